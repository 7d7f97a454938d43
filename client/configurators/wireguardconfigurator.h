#pragma once

#include "configuratorbase.h"

#include <QString>

// The configurator of WireGuard containers. Its static key functions are what the
// service-API client makes and checks client key pairs with.
class WireguardConfigurator : public ConfiguratorBase
{
    Q_OBJECT

public:
    explicit WireguardConfigurator(std::shared_ptr<Settings> settings, QObject *parent = nullptr)
        : ConfiguratorBase(std::move(settings), parent)
    {
    }

    struct ConnectionData
    {
        QString clientPrivateKey; // Base64 of 32 raw X25519 bytes
        QString clientPublicKey;
        QString clientIp;
        QString serverPublicKey;
        QString presharedKey;
        QString host;
        QString port;
    };

    // A new X25519 key pair; both key fields stay empty when no random bytes could be had.
    static ConnectionData generateClientKeys();
    // The Base64 public key of a Base64 private key, or "" unless it decodes to 32 bytes.
    static QString publicKeyFromPrivateKey(const QString &privateKeyBase64);
};

#pragma once

#include <QString>

// WireGuard client keys. The service-API client makes and checks client key pairs
// with these; the per-protocol configurator of the connection assembly joins them.
class WireguardConfigurator
{
public:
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

#pragma once

#include "wireguardconfigurator.h"

// owg texts are WireGuard texts with obfuscation lines; they are prepared the same way.
class OwgConfigurator : public WireguardConfigurator
{
    Q_OBJECT

public:
    explicit OwgConfigurator(std::shared_ptr<Settings> settings, QObject *parent = nullptr)
        : WireguardConfigurator(std::move(settings), parent)
    {
    }
};

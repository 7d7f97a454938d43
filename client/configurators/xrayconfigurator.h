#pragma once

#include "configuratorbase.h"

// Serves the Xray and the Shadowsocks-over-Xray containers alike.
class XrayConfigurator : public ConfiguratorBase
{
    Q_OBJECT

public:
    explicit XrayConfigurator(std::shared_ptr<Settings> settings, QObject *parent = nullptr)
        : ConfiguratorBase(std::move(settings), parent)
    {
    }
};

#pragma once

#include "configuratorbase.h"

class ShadowSocksConfigurator : public ConfiguratorBase
{
    Q_OBJECT

public:
    explicit ShadowSocksConfigurator(std::shared_ptr<Settings> settings, QObject *parent = nullptr)
        : ConfiguratorBase(std::move(settings), parent)
    {
    }
};

#pragma once

#include "containerprops.h"
#include "protocolprops.h"

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <memory>
#include <utility>

class ConfiguratorBase;
class Settings;

// Turns one stored server entry into the configuration the connection engine hands to
// a protocol runner. Keeps nothing between calls.
class VpnConfigurationsController : public QObject
{
    Q_OBJECT

public:
    // The settings may be empty: the MTU override and its record are then skipped.
    explicit VpnConfigurationsController(const std::shared_ptr<Settings> &settings, QObject *parent = nullptr);

    // A new configurator sharing the settings, without a parent; none for protocols
    // that have no configurator.
    std::unique_ptr<ConfiguratorBase> createConfigurator(qelv::Proto protocol) const;

public slots:
    // The connection configuration: "protocol", one "<protocol>_config_data" object per
    // protocol of the container, "dns1", "dns2", "hostName", "description" and
    // "config_version". Empty for containers that are not VPNs, and empty (with a log
    // line) when a DNS server could not go into a configuration text unchanged.
    QJsonObject createVpnConfiguration(const std::pair<QString, QString> &dns, const QJsonObject &serverConfig,
                                       const QJsonObject &containerConfig, qelv::DockerContainer container);

private:
    void normaliseWireguardConfig(QJsonObject &cfg, const QJsonObject &protoObject,
                                  const QJsonObject &containerConfig) const;
    void applyMtuOverride(QJsonObject &cfg) const;
    void recordAppliedMtu(int mtu) const;
    static void completeXrayConfig(QJsonObject &cfg);

    std::shared_ptr<Settings> m_settings;
};

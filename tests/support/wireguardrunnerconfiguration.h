#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

namespace testsupport {

// The per-connection configuration the connection engine hands the WireGuard runner: its
// "wireguard_config_data" section, the host it dials and its two DNS servers, with no kill
// switch and no split tunnel. Header only.
inline QJsonObject wireguardRunnerConfiguration(const QJsonObject &section, const QString &hostName,
                                                const QString &dns1, const QString &dns2)
{
    return QJsonObject{
        {"protocol", "wireguard"},
        {"hostName", hostName},
        {"dns1", dns1},
        {"dns2", dns2},
        {"wireguard_config_data", section},
        {"killSwitchOption", "false"},
        {"routeLanThroughVpn", "false"},
        {"allowedDnsServers", QJsonArray()},
        {"splitTunnelType", 0},
        {"splitTunnelSites", QJsonArray()},
        {"localSubnetExclusions", QJsonArray()},
        {"appSplitTunnelType", 0},
        {"splitTunnelApps", QJsonArray()},
    };
}

} // namespace testsupport

/*
 * Reads what a handshake probe needs from a stored server row and lists the addresses to probe.
 * The protocol picks the container name, whose "last_config" text is parsed for the port and keys,
 * and a missing piece other than a key ends the read with no result.
 */
#include "wgrowconfig.h"

#include "serversmodel.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>

namespace {

const QLatin1String owgProtocol("owg");
const QLatin1String wireguardProtocol("wireguard");

QString text(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toString();
}

// A text is read as a decimal port; any other value as a whole number cut to 16 bits.
quint16 portOf(const QJsonValue &value)
{
    // Text outside the 16-bit range gives 0, so "70000" is no port. A number is cut instead:
    // 65537.9 becomes 65537 and then 1.
    if (value.isString()) {
        bool ok = false;
        const quint16 port = value.toString().toUShort(&ok, 10);
        return ok ? port : 0;
    }
    if (!value.isDouble() || !std::isfinite(value.toDouble()))
        return 0;
    const double number = std::trunc(value.toDouble());
    // Converting a double beyond the 64-bit range is undefined in C++, so such values leave before
    // the cast.
    if (std::fabs(number) >= 9223372036854775808.0) // 2^63: no whole number of 64 bits
        return 0;
    return quint16(static_cast<qint64>(number));
}

} // namespace

std::optional<WgRowConfig> wgRowConfig(const ServersModel &model, int row)
{
    const QString protocol = model.data(row, ServersModel::ServiceProtocolRole).toString();
    if (protocol != owgProtocol && protocol != wireguardProtocol)
        return std::nullopt;

    WgRowConfig config;
    config.serverConfig = model.getServerConfig(row);
    const QJsonArray containers = config.serverConfig.value(QLatin1String("containers")).toArray();
    if (containers.isEmpty())
        return std::nullopt;
    const char *containerName = protocol == owgProtocol ? "ostrelo-owg" : "ostrelo-wireguard";
    // Just the first container is looked at. If it lacks the expected name, the lookups yield
    // empty objects and texts down to an empty lastConfig, which the next test catches.
    const QJsonObject protoConfig = containers.first().toObject().value(QLatin1String(containerName)).toObject();
    config.lastConfig = QJsonDocument::fromJson(text(protoConfig, "last_config").toUtf8()).object();
    if (config.lastConfig.isEmpty())
        return std::nullopt;

    // The row's own host wins; the one in the last configuration is a fallback.
    config.host = text(config.serverConfig, "hostName");
    if (config.host.isEmpty())
        config.host = text(config.lastConfig, "hostName");
    config.port = portOf(config.lastConfig.value(QLatin1String("port")));
    if (config.host.isEmpty() || config.port == 0)
        return std::nullopt;

    config.configText = text(protoConfig, "config");
    config.privateKey = text(config.lastConfig, "client_priv_key");
    config.publicKey = text(config.lastConfig, "server_pub_key");
    config.presharedKey = text(config.lastConfig, "psk_key");
    return config;
}

QStringList wgNodeAddresses(const QJsonObject &serverConfig, const QString &host)
{
    QStringList addresses;
    for (const QJsonValue &value : serverConfig.value(QLatin1String("node_ips")).toArray()) {
        const QString address = value.toString();
        // Values that are not text read as empty and are dropped too: "a", "", "a", "b" leaves
        // "a", "b".
        if (!address.isEmpty() && !addresses.contains(address))
            addresses.append(address);
    }
    return addresses.isEmpty() ? QStringList{host} : addresses;
}

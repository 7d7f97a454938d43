/*
 * Finds the node addresses of a server row and the port and weight of each, from JSON that may
 * hold them in several layouts. The lookups go by address: they turn to "endpoints" first and to
 * the older keys after it, intOf makes an int of each raw value, and a range check decides whether
 * it counts. applyEndpointsToNodeArrays works the other way and writes the older keys from
 * "endpoints". Nothing is cached, so a changed row takes effect on the next call.
 */
#include "servernodes.h"

#include <QJsonArray>
#include <QJsonValue>

#include <cmath>
#include <limits>

namespace ServerNodes {

namespace {

const QLatin1String endpointsKey("endpoints");
const QLatin1String nodeIpsKey("node_ips");
const QLatin1String nodePortsKey("node_ports");
const QLatin1String nodeWeightsKey("node_weights");
const QLatin1String ipKey("ip");
const QLatin1String portKey("port");
const QLatin1String weightKey("weight");

int weightOrDefault(int weight)
{
    // intOf gives 0 for a missing or unreadable value, so this one test covers those as well as
    // negative weights.
    return weight < 1 ? defaultWeight : weight;
}

// The index of the first "node_ips" element whose text equals ip, or -1.
qsizetype nodeIpIndex(const QJsonObject &serverConfig, const QString &ip, qsizetype limit)
{
    const QJsonArray ips = serverConfig.value(nodeIpsKey).toArray();
    // Positions from limit on are not searched. A caller that passes the size of its parallel list
    // can therefore use a found index on that list without another check.
    const qsizetype end = std::min(ips.size(), limit);
    for (qsizetype i = 0; i < end; ++i) {
        if (ips.at(i).toString() == ip)
            return i;
    }
    return -1;
}

} // namespace

QStringList nodeIps(const QJsonObject &serverConfig)
{
    QStringList raw;
    const QJsonValue endpoints = serverConfig.value(endpointsKey);
    // The source is chosen before any address is read: a non-empty "endpoints" whose entries lack
    // an "ip" gives an empty result, not the addresses in "node_ips".
    if (endpoints.isArray() && !endpoints.toArray().isEmpty()) {
        for (const QJsonValue &endpoint : endpoints.toArray())
            raw.append(endpoint.toObject().value(ipKey).toString());
    } else {
        for (const QJsonValue &ip : serverConfig.value(nodeIpsKey).toArray())
            raw.append(ip.toString());
    }

    QStringList ips;
    for (const QString &text : std::as_const(raw)) {
        const QString ip = text.trimmed();
        if (!ip.isEmpty() && !ips.contains(ip))
            ips.append(ip);
    }
    return ips;
}

int intOf(const QJsonValue &value)
{
    if (value.isString()) {
        bool ok = false;
        // The whole text must be a number within int's range: "443" gives 443, while "443.5" and
        // "3000000000" give 0.
        const int parsed = value.toString().toInt(&ok, 10);
        return ok ? parsed : 0;
    }
    if (!value.isDouble())
        return 0;
    const double number = value.toDouble();
    // The range must be tested before the cast, because converting a double that int cannot hold
    // is undefined behaviour. 443.0 gives 443; 443.5 and 3e9 give 0.
    if (!std::isfinite(number) || std::trunc(number) != number || number < std::numeric_limits<int>::min()
        || number > std::numeric_limits<int>::max())
        return 0;
    return static_cast<int>(number);
}

bool isValidPort(int port)
{
    return port >= 1 && port <= 65535;
}

QJsonArray endpointsArray(const QJsonObject &serverConfig)
{
    return serverConfig.value(endpointsKey).toArray();
}

QJsonObject endpointsEntryForIp(const QJsonObject &serverConfig, const QString &ip)
{
    for (const QJsonValue &endpoint : endpointsArray(serverConfig)) {
        const QJsonObject entry = endpoint.toObject();
        if (entry.value(ipKey).toString().trimmed() == ip)
            return entry;
    }
    return QJsonObject();
}

int endpointPortForIp(const QJsonObject &serverConfig, const QString &ip)
{
    // An address without an entry needs no check of its own: the empty object yields an undefined
    // port, intOf makes it 0, and 0 is not a valid port.
    const int port = intOf(endpointsEntryForIp(serverConfig, ip).value(portKey));
    return isValidPort(port) ? port : 0;
}

int weightFromEndpoints(const QJsonObject &serverConfig, const QString &ip)
{
    const QJsonObject entry = endpointsEntryForIp(serverConfig, ip);
    if (entry.isEmpty())
        return defaultWeight;
    return weightOrDefault(intOf(entry.value(weightKey)));
}

int portForNodeIp(const QJsonObject &serverConfig, const QString &ip, int fallbackPort)
{
    // A missing or invalid port in "endpoints" does not end the search; the older key is still
    // tried.
    const int fromEndpoints = endpointPortForIp(serverConfig, ip);
    if (fromEndpoints > 0)
        return fromEndpoints;

    const QJsonValue ports = serverConfig.value(nodePortsKey);
    if (ports.isObject()) {
        const QJsonValue port = ports.toObject().value(ip);
        if (port.isUndefined() || port.isNull())
            return fallbackPort;
        const int value = intOf(port);
        return isValidPort(value) ? value : fallbackPort;
    }
    if (ports.isArray()) {
        const QJsonArray list = ports.toArray();
        const qsizetype i = nodeIpIndex(serverConfig, ip, std::numeric_limits<qsizetype>::max());
        // The index was searched without a limit, so it has to be checked against the port list
        // here. With two addresses and "node_ports" [443], the second address has index 1 and gets
        // the fallback.
        if (i >= 0 && i < list.size() && isValidPort(intOf(list.at(i))))
            return intOf(list.at(i));
    }
    return fallbackPort;
}

int weightForNodeIp(const QJsonObject &serverConfig, const QString &ip)
{
    // Unlike with ports, a non-empty "endpoints" settles the weight alone: an address missing
    // there gets 100, whatever "node_weights" says.
    if (!endpointsArray(serverConfig).isEmpty())
        return weightFromEndpoints(serverConfig, ip);

    const QJsonValue weights = serverConfig.value(nodeWeightsKey);
    if (weights.isObject()) {
        const QJsonValue weight = weights.toObject().value(ip);
        if (weight.isUndefined() || weight.isNull())
            return defaultWeight;
        return weightOrDefault(intOf(weight));
    }
    if (weights.isArray()) {
        const QJsonArray list = weights.toArray();
        const qsizetype i = nodeIpIndex(serverConfig, ip, list.size());
        if (i >= 0)
            return weightOrDefault(intOf(list.at(i)));
    }
    return defaultWeight;
}

void applyEndpointsToNodeArrays(QJsonObject &serverConfig)
{
    // Without this return, a row that has only the older keys would lose its ports and weights,
    // since no entry would be found for its addresses.
    if (endpointsArray(serverConfig).isEmpty())
        return;

    const QStringList ips = nodeIps(serverConfig);
    QJsonObject ports;
    QJsonObject weights;
    for (const QString &ip : ips) {
        const QJsonObject entry = endpointsEntryForIp(serverConfig, ip);
        const int port = intOf(entry.value(portKey));
        if (isValidPort(port))
            ports.insert(ip, port);
        const int weight = intOf(entry.value(weightKey));
        // The default may be left out because weightForNodeIp reads a missing key as 100.
        if (weight >= 1 && weight != defaultWeight)
            weights.insert(ip, weight);
    }

    serverConfig.insert(nodeIpsKey, QJsonArray::fromStringList(ips));
    // An outdated value has to go too: a leftover port array would be matched by position against
    // the rewritten addresses.
    if (ports.isEmpty())
        serverConfig.remove(nodePortsKey);
    else
        serverConfig.insert(nodePortsKey, ports);
    if (weights.isEmpty())
        serverConfig.remove(nodeWeightsKey);
    else
        serverConfig.insert(nodeWeightsKey, weights);
}

} // namespace ServerNodes

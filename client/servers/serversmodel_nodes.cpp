/*
 * Answers which addresses, ports and weights belong to a row and where it is dialled. The node
 * methods hand the row's configuration to ServerNodes; the dial methods fetch the row by index,
 * pick its outbound and let DialTargets read host, domain or port from it. endpointPort brings
 * these sources together into one port for a row.
 */
#include "serversmodel.h"

#include "dialtargets.h"
#include "peerendpoint.h"
#include "servernodes.h"

QStringList ServersModel::nodeIpsOf(const QJsonObject &serverConfig)
{
    return ServerNodes::nodeIps(serverConfig);
}

// Host, domain and port of the hysteria target are all read from the outbound chosen here, so they
// describe the same target.
QJsonObject ServersModel::hysteriaDialOutbound(int index) const
{
    return DialTargets::hysteriaOutbound(rowAt(index));
}

QString ServersModel::hysteriaDialHost(int index) const
{
    return DialTargets::hysteriaHost(hysteriaDialOutbound(index));
}

QString ServersModel::hysteriaDialDomain(int index) const
{
    return DialTargets::hysteriaDomain(hysteriaDialOutbound(index));
}

QJsonObject ServersModel::proxyDialOutbound(int index) const
{
    return DialTargets::proxyOutbound(rowAt(index));
}

QString ServersModel::proxyDialHost(int index) const
{
    return DialTargets::proxyHost(proxyDialOutbound(index));
}

QJsonArray ServersModel::endpointsArray(const QJsonObject &serverConfig)
{
    return ServerNodes::endpointsArray(serverConfig);
}

QJsonObject ServersModel::endpointsEntryForIp(const QJsonObject &serverConfig, const QString &ip)
{
    return ServerNodes::endpointsEntryForIp(serverConfig, ip);
}

int ServersModel::endpointPortForIp(const QJsonObject &serverConfig, const QString &ip)
{
    return ServerNodes::endpointPortForIp(serverConfig, ip);
}

int ServersModel::weightFromEndpoints(const QJsonObject &serverConfig, const QString &ip)
{
    return ServerNodes::weightFromEndpoints(serverConfig, ip);
}

int ServersModel::portForNodeIp(const QJsonObject &serverConfig, const QString &ip, int fallbackPort)
{
    return ServerNodes::portForNodeIp(serverConfig, ip, fallbackPort);
}

int ServersModel::weightForNodeIp(const QJsonObject &serverConfig, const QString &ip)
{
    return ServerNodes::weightForNodeIp(serverConfig, ip);
}

void ServersModel::applyEndpointsToNodeArrays(QJsonObject &serverConfig)
{
    ServerNodes::applyEndpointsToNodeArrays(serverConfig);
}

QString ServersModel::hostOfEndpoint(const QString &text)
{
    // The leading colons select the free function; without them this method would call itself
    // without end.
    return ::hostOfEndpoint(text);
}

int ServersModel::endpointWeight(const QString &ip) const
{
    // The weight is taken from the processed row, not the default one.
    return weightForNodeIp(rowAt(m_processedIndex), ip);
}

int ServersModel::hysteriaDialPort(int index) const
{
    return DialTargets::hysteriaPort(hysteriaDialOutbound(index));
}

// Tries the row's own port, then the hysteria outbound, then the proxy outbound, and takes the
// first port of at least 1. If none has one, or the index is not a row, the result is 443.
int ServersModel::endpointPort(int serverIndex) const
{
    constexpr int defaultDialPort = 443;
    if (!isRow(serverIndex))
        return defaultDialPort;

    // The row's own port counts only as a number: imports that wrote it as text meant
    // something else by it.
    const QJsonValue ownPort = rowAt(serverIndex).value(QLatin1String("port"));
    // The number 8443 is returned as it is, while the text "8443" and the number 0 both fall
    // through to the outbounds.
    if (ownPort.isDouble() && ServerNodes::intOf(ownPort) >= 1)
        return ServerNodes::intOf(ownPort);

    const int hysteriaPort = hysteriaDialPort(serverIndex);
    if (hysteriaPort >= 1)
        return hysteriaPort;

    const QJsonObject proxy = proxyDialOutbound(serverIndex);
    if (proxy.isEmpty())
        return defaultDialPort;
    const int proxyPort = DialTargets::proxyPort(proxy);
    return proxyPort >= 1 ? proxyPort : defaultDialPort;
}

/*
 * Digs the address and port to dial out of the Xray configurations that a server row carries as
 * JSON text inside its containers. hysteriaOutbound and proxyOutbound pick an outbound through the
 * shared search in findOutbound, and the host, domain and port functions then read that outbound.
 * An empty outbound is a valid argument to them and leads to empty texts. Nothing is cached, so
 * each search parses the configurations again.
 */
#include "dialtargets.h"

#include "servernodes.h"

#include <QJsonDocument>
#include <QJsonValue>

#include <functional>

namespace DialTargets {

namespace {

// The configuration is a string holding JSON, so it needs a second parse. A value that is no
// string, a damaged text and a text whose top level is an array all end as an empty object.
QJsonObject parseObject(const QJsonValue &text)
{
    return QJsonDocument::fromJson(text.toString().toUtf8()).object();
}

QJsonObject findOutbound(const QJsonObject &serverConfig, const std::function<bool(const QJsonObject &)> &matches)
{
    // The search stops at the first match, so the order of containers and outbounds decides
    // between several candidates, and configurations after the match are not parsed.
    for (const QJsonValue &container : serverConfig.value(QLatin1String("containers")).toArray()) {
        const QJsonObject configuration = containerConfiguration(container.toObject());
        for (const QJsonValue &outbound : configuration.value(QLatin1String("outbounds")).toArray()) {
            const QJsonObject object = outbound.toObject();
            if (matches(object))
                return object;
        }
    }
    return QJsonObject();
}

QJsonArray serversOf(const QJsonObject &outbound)
{
    return outbound.value(QLatin1String("settings")).toObject().value(QLatin1String("servers")).toArray();
}

QJsonObject firstServer(const QJsonObject &outbound)
{
    // at(0) on an empty array gives an undefined value, which reads as an empty object, so callers
    // need no size check.
    return serversOf(outbound).at(0).toObject();
}

QString tlsServerName(const QJsonObject &outbound)
{
    return outbound.value(QLatin1String("streamSettings"))
        .toObject()
        .value(QLatin1String("tlsSettings"))
        .toObject()
        .value(QLatin1String("serverName"))
        .toString();
}

// "host:port" and "[v6]:port" give the host; a text whose last ':' is at its start or
// whose tail is no port number above 0 stays whole.
QString withoutPort(const QString &address)
{
    // The last colon is used because an IPv6 host has colons of its own. "host:443" gives "host"
    // and "[v6]:443" gives "[v6]", brackets kept, while "host:0" and ":443" come back unchanged.
    const int colon = address.lastIndexOf(QLatin1Char(':'));
    if (colon < 1)
        return address;
    bool ok = false;
    const int port = address.mid(colon + 1).toInt(&ok);
    if (!ok || port <= 0)
        return address;
    return address.left(colon);
}

} // namespace

QJsonObject containerConfiguration(const QJsonObject &container)
{
    const QJsonObject xray = parseObject(
        container.value(QLatin1String("xray")).toObject().value(QLatin1String("config")));
    // A damaged "xray" text also arrives here as an empty object, so it falls back to the
    // element's own "config" just as a missing one does.
    if (!xray.isEmpty())
        return xray;
    return parseObject(container.value(QLatin1String("config")));
}

QJsonObject hysteriaOutbound(const QJsonObject &serverConfig)
{
    return findOutbound(serverConfig, [](const QJsonObject &outbound) {
        const QString protocol = outbound.value(QLatin1String("protocol")).toString();
        return protocol == QLatin1String("hysteria2") || protocol == QLatin1String("hysteria");
    });
}

QJsonObject proxyOutbound(const QJsonObject &serverConfig)
{
    return findOutbound(serverConfig, [](const QJsonObject &outbound) {
        for (const QJsonValue &server : serversOf(outbound)) {
            if (!server.toObject().value(QLatin1String("address")).toString().isEmpty())
                return true;
        }
        return false;
    });
}

QString hysteriaHost(const QJsonObject &outbound)
{
    const QJsonObject server = firstServer(outbound);
    // The order is the preference: the server's name, then its address, then the TLS name. These
    // are returned as they stand; only the last resort below, the address directly under
    // "settings", has a port cut off.
    for (const QString &candidate : {server.value(QLatin1String("serverName")).toString(),
                                     server.value(QLatin1String("address")).toString(),
                                     tlsServerName(outbound)}) {
        if (!candidate.isEmpty())
            return candidate;
    }
    return withoutPort(
        outbound.value(QLatin1String("settings")).toObject().value(QLatin1String("address")).toString());
}

QString hysteriaDomain(const QJsonObject &outbound)
{
    // Unlike hysteriaHost, this leaves out both address fields, so an outbound that has only an
    // address gives an empty text.
    const QString serverName = firstServer(outbound).value(QLatin1String("serverName")).toString();
    if (!serverName.isEmpty())
        return serverName;
    return tlsServerName(outbound);
}

QString proxyHost(const QJsonObject &outbound)
{
    const QJsonObject server = firstServer(outbound);
    const QString serverName = server.value(QLatin1String("serverName")).toString();
    if (!serverName.isEmpty())
        return serverName;
    return server.value(QLatin1String("address")).toString();
}

int hysteriaPort(const QJsonObject &outbound)
{
    if (!serversOf(outbound).isEmpty()) {
        const int port = ServerNodes::intOf(firstServer(outbound).value(QLatin1String("port")));
        // A port of 0 or less counts as not given. With 0 in the first server and 8443 directly
        // under "settings", the result is 8443.
        if (port > 0)
            return port;
    }
    return ServerNodes::intOf(outbound.value(QLatin1String("settings")).toObject().value(QLatin1String("port")));
}

int proxyPort(const QJsonObject &outbound)
{
    return ServerNodes::intOf(firstServer(outbound).value(QLatin1String("port")));
}

} // namespace DialTargets

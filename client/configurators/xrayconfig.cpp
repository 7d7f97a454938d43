/*
 * Assembles the JSON parts of an Xray client configuration, as JsonTree values and as
 * QJsonObjects. The inbound and server-list objects are converted from their trees, so their
 * layout is kept in one place. The outbound is the exception: buildXrayOutbound and
 * xrayOutboundTree each spell out the same six members, and a change to one has to be made in the
 * other. xrayClientConfigTree is the last step, wrapping a finished outbound together with the
 * local inbound.
 */
#include "xrayconfig.h"

#include <QJsonArray>

// Constants at namespace scope are private to their source file by default; the extern
// declarations in the header are what make these lists visible elsewhere. They are filled during
// program start-up, so a global in another source file must not read them from its own
// initialiser.
const QStringList xrayTransports = {"tcp", "http", "ws", "kcp", "quic", "grpc"};
const QStringList falseWords = {"false", "False", "No", "Off", "0"};
const QStringList trueWords = {"true", "True", "Yes", "On", "1"};
const QString ssdAliasFormat = QStringLiteral("%1 - %2 (rate %3)");

QJsonObject buildXrayOutbound(const QString &tag, const QString &protocol, const QJsonObject &settings,
                              const QJsonObject &streamSettings, const QJsonObject &mux,
                              const QString &sendThrough)
{
    // QJsonObject keeps its members sorted by key, so the order written here does not reach the
    // output.
    return QJsonObject{
        {"sendThrough", sendThrough},
        {"protocol", protocol},
        {"settings", settings},
        {"tag", tag},
        {"streamSettings", streamSettings},
        {"mux", mux},
    };
}

QJsonObject buildXrayInbound()
{
    return xrayInboundTree().toObject();
}

QJsonObject buildShadowsocksServers(const QList<XrayShadowsocksServer> &servers)
{
    return shadowsocksServersTree(servers).toObject();
}

QJsonObject buildTrojanServers(const QList<XrayTrojanServer> &servers)
{
    return trojanServersTree(servers).toObject();
}

JsonTree xrayOutboundTree(const QString &tag, const QString &protocol, JsonTree settings, JsonTree streamSettings,
                          JsonTree mux, const QString &sendThrough)
{
    JsonTree outbound;
    // The three trees arrive by value and are moved in, so a caller that moves its own tree avoids
    // a copy.
    outbound.set(QStringLiteral("sendThrough"), sendThrough)
        .set(QStringLiteral("protocol"), protocol)
        .set(QStringLiteral("settings"), std::move(settings))
        .set(QStringLiteral("tag"), tag)
        .set(QStringLiteral("streamSettings"), std::move(streamSettings))
        .set(QStringLiteral("mux"), std::move(mux));
    return outbound;
}

JsonTree xrayInboundTree()
{
    JsonTree inbound;
    inbound.set(QStringLiteral("listen"), QString::fromLatin1(xray::localInboundAddress))
        .set(QStringLiteral("port"), xray::localInboundPort)
        .set(QStringLiteral("protocol"), QString::fromLatin1(xray::localInboundProtocol))
        .set(QStringLiteral("settings"), JsonTree().set(QStringLiteral("udp"), true));
    return inbound;
}

JsonTree shadowsocksServersTree(const QList<XrayShadowsocksServer> &servers)
{
    // Starting from an explicit array makes an empty server list come out as an empty "servers"
    // array, not as a missing member.
    JsonTree array = JsonTree::array();
    for (const XrayShadowsocksServer &server : servers) {
        JsonTree object;
        object.set(QStringLiteral("address"), server.address)
            .set(QStringLiteral("port"), server.port)
            .set(QStringLiteral("method"), server.method)
            .set(QStringLiteral("password"), server.password);
        array.append(std::move(object));
    }
    return JsonTree().set(QStringLiteral("servers"), std::move(array));
}

JsonTree trojanServersTree(const QList<XrayTrojanServer> &servers)
{
    JsonTree array = JsonTree::array();
    for (const XrayTrojanServer &server : servers) {
        JsonTree object;
        // The quint16 port is widened to int without loss, the type the Shadowsocks list stores as
        // well.
        object.set(QStringLiteral("address"), server.address)
            .set(QStringLiteral("port"), int(server.port))
            .set(QStringLiteral("password"), server.password);
        array.append(std::move(object));
    }
    return JsonTree().set(QStringLiteral("servers"), std::move(array));
}

JsonTree xrayClientConfigTree(JsonTree outbound)
{
    JsonTree config;
    // Both members are arrays even though each holds one element. The inbound is the same in each
    // result, so two such configurations running at once would compete for local port 10808.
    config.set(QStringLiteral("outbounds"), JsonTree::array().append(std::move(outbound)))
        .set(QStringLiteral("inbounds"), JsonTree::array().append(xrayInboundTree()));
    return config;
}

#include "xrayconfig.h"

#include <QJsonArray>

const QStringList xrayTransports = {"tcp", "http", "ws", "kcp", "quic", "grpc"};
const QStringList falseWords = {"false", "False", "No", "Off", "0"};
const QStringList trueWords = {"true", "True", "Yes", "On", "1"};
const QString ssdAliasFormat = QStringLiteral("%1 - %2 (rate %3)");

QJsonObject buildXrayOutbound(const QString &tag, const QString &protocol, const QJsonObject &settings,
                              const QJsonObject &streamSettings, const QJsonObject &mux,
                              const QString &sendThrough)
{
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
    return QJsonObject{
        {"listen", QString::fromLatin1(xray::localInboundAddress)},
        {"port", xray::localInboundPort},
        {"protocol", QString::fromLatin1(xray::localInboundProtocol)},
        {"settings", QJsonObject{{"udp", true}}},
    };
}

QJsonObject buildShadowsocksServers(const QList<XrayShadowsocksServer> &servers)
{
    QJsonArray array;
    for (const XrayShadowsocksServer &server : servers) {
        array.append(QJsonObject{
            {"address", server.address},
            {"port", server.port},
            {"method", server.method},
            {"password", server.password},
        });
    }
    return QJsonObject{{"servers", array}};
}

QJsonObject buildTrojanServers(const QList<XrayTrojanServer> &servers)
{
    QJsonArray array;
    for (const XrayTrojanServer &server : servers) {
        array.append(QJsonObject{
            {"address", server.address},
            {"port", int(server.port)},
            {"password", server.password},
        });
    }
    return QJsonObject{{"servers", array}};
}

#pragma once

// The Xray client configuration every imported share link becomes: one proxy
// outbound and one local SOCKS inbound, plus the builders the link parsers share.

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include "jsontree.h"

namespace xray {
// The local SOCKS inbound that carries the system's traffic into the core.
inline constexpr char localInboundAddress[] = "127.0.0.1";
inline constexpr char localInboundProtocol[] = "socks";
inline constexpr int localInboundPort = 10808;

// Outbound values of the links that use buildXrayOutbound.
inline constexpr char proxyOutboundTag[] = "PROXY";
inline constexpr char defaultSendThrough[] = "0.0.0.0";
} // namespace xray

// The transports the VMess URL form accepts, in order.
extern const QStringList xrayTransports;
// Query values of the VMess URL form that mean false.
extern const QStringList falseWords;
// Query values that explicitly mean true; used where only an explicit yes may turn
// a safety check off.
extern const QStringList trueWords;
// Name of one server of an SSD subscription: provider, label, rate.
extern const QString ssdAliasFormat;

struct XrayShadowsocksServer
{
    QString address;
    QString method;
    QString password;
    int port = 0;
};

struct XrayTrojanServer
{
    quint16 port = 0;
    QString address;
    QString password;
};

QJsonObject buildXrayOutbound(const QString &tag, const QString &protocol, const QJsonObject &settings,
                              const QJsonObject &streamSettings, const QJsonObject &mux,
                              const QString &sendThrough);
QJsonObject buildXrayInbound();
QJsonObject buildShadowsocksServers(const QList<XrayShadowsocksServer> &servers);
QJsonObject buildTrojanServers(const QList<XrayTrojanServer> &servers);

// The same as trees, for the share-link parsers (see jsontree.h), and the configuration
// they make of their outbound: {"outbounds": [outbound], "inbounds": [the local inbound]}.
JsonTree xrayOutboundTree(const QString &tag, const QString &protocol, JsonTree settings, JsonTree streamSettings,
                          JsonTree mux, const QString &sendThrough);
JsonTree xrayInboundTree();
JsonTree shadowsocksServersTree(const QList<XrayShadowsocksServer> &servers);
JsonTree trojanServersTree(const QList<XrayTrojanServer> &servers);
JsonTree xrayClientConfigTree(JsonTree outbound);

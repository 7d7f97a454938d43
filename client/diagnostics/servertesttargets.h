#pragma once

// Readings of a server row that the server test's target build and its provisioning use.

#include <QJsonObject>
#include <QString>
#include <QVariantMap>

namespace servertest {

// A row's pool: "pool", else the part of "poolKey" after its first ":".
QString poolOfRow(const QVariantMap &row);
// The protocol of the row's current card for a peer pool, else the row's own.
QString protocolOfRow(const QVariantMap &row);
QString subscriptionOfRow(const QVariantMap &row);
// The short form of a subscription id shown in results and lines.
QString subscriptionTagOf(const QString &id);
// The lower-cased canonical key protocols are compared by.
QString protocolKey(const QString &protocol);
// owg 0, WireGuard 1, every other protocol 2.
int protocolRank(const QString &protocol);
// Anything but owg and WireGuard is measured by download only.
bool isProxyProtocol(const QString &protocol);
QJsonObject variantForProtocol(const QJsonObject &serverConfig, const QString &key);
QJsonObject variantConfigFor(const QJsonObject &serverConfig, const QString &cardId);

struct LastConfig
{
    QJsonObject config;
    QString configText;
};
// The first protocol entry of a container object whose "last_config" parses.
LastConfig lastConfigOf(const QJsonObject &containerConfig);
bool isProxyVariant(const QString &protocol, const QJsonObject &variant);

// The port after an endpoint's last ":", else fallback.
quint16 portOfEndpoint(const QString &endpoint, quint16 fallback);
QString withoutTrailingSlashes(QString url);

} // namespace servertest

#pragma once

// Shared by the share-link parsers only.

#include <QCoreApplication>
#include <QJsonObject>
#include <QString>

#include "jsontree.h"

class QUrlQuery;

namespace sharelinks {

// The link parsers' texts, in one translation context.
class ShareLinks
{
    Q_DECLARE_TR_FUNCTIONS(ShareLinks)
};

// A port a server can actually listen on; links without one are refused rather than
// stored with a placeholder.
inline bool isUsablePort(qint64 port)
{
    return port >= 1 && port <= 65535;
}

// The "streamSettings" that the transport and security query items of a VLESS or
// Trojan link describe; empty when none applies.
JsonTree streamSettingsFromQuery(const QUrlQuery &query);

// The parsers themselves: each builds its configuration as a tree (an empty one when it
// refuses the link); the functions of sharelinks.h turn it into a QJsonObject.
using ConfigParser = JsonTree (*)(const QString &link, QString *alias, QString *errorMessage);
JsonTree vlessConfig(const QString &link, QString *alias, QString *errorMessage);
JsonTree trojanConfig(const QString &link, QString *alias, QString *errorMessage);
JsonTree shadowsocksConfig(const QString &link, QString *alias, QString *errorMessage);
JsonTree vmessBase64Config(const QString &link, QString *alias, QString *errorMessage);
JsonTree vmessUrlConfig(const QString &link, QString *alias, QString *errorMessage);

} // namespace sharelinks

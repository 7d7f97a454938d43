#pragma once

// Shared by the share-link parsers only.

#include <QCoreApplication>
#include <QJsonObject>
#include <QString>

class QUrlQuery;

namespace sharelinks {

inline QString tr(const char *text)
{
    return QCoreApplication::translate("ShareLinks", text);
}

// A port a server can actually listen on; links without one are refused rather than
// stored with a placeholder.
inline bool isUsablePort(qint64 port)
{
    return port >= 1 && port <= 65535;
}

// The "streamSettings" that the transport and security query items of a VLESS or
// Trojan link describe; empty when none applies.
QJsonObject streamSettingsFromQuery(const QUrlQuery &query);

} // namespace sharelinks

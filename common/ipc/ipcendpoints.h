#pragma once

#include <QString>
#include <QUrl>

// Where the client finds the service's remote objects. The service listens with its own
// local servers under these names; the client's nodes use the local-socket URL scheme,
// whose path is the server name.
namespace qelv::ipc {

inline constexpr char interfaceSocketName[] = "local:VelmorinIpcInterface";

inline QString processSocketName(int processNumber)
{
    return QStringLiteral("%1_%2").arg(QLatin1String(interfaceSocketName)).arg(processNumber);
}

inline QUrl nodeUrl(const QString &socketName)
{
    return QUrl(QStringLiteral("local:%1").arg(socketName));
}

inline QUrl interfaceUrl()
{
    return nodeUrl(QLatin1String(interfaceSocketName));
}

inline QUrl processUrl(int processNumber)
{
    return nodeUrl(processSocketName(processNumber));
}

} // namespace qelv::ipc

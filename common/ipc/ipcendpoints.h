#pragma once

#include <QDir>
#include <QLatin1String>
#include <QString>
#include <QUrl>
#include <QtGlobal>

// Where both programs find the service's local servers. The programs name each endpoint as
// on Windows (a pipe or local server name); here every such name is a filesystem socket in
// one folder that the service, running as root, and the client, running as the user, resolve
// the same way whatever their temporary folder: the variable below when set (tests point it
// at a folder of their own), else the service's runtime folder. Abstract sockets would
// belong to one network namespace, so none are used.
namespace qelv::ipc {

// The main remote-objects endpoint, and the daemon's command pipe "\\.\pipe\qelv".
inline constexpr char interfaceSocketName[] = "local:VelmorinIpcInterface";
inline constexpr char daemonSocketName[] = "qelv";

inline constexpr char socketFolderVariable[] = "VELMORIN_SOCKET_DIR";
inline constexpr char defaultSocketFolder[] = "/run/velmorin";

inline QString socketFolder()
{
    const QString configured = qEnvironmentVariable(socketFolderVariable);
    return configured.isEmpty() ? QString::fromLatin1(defaultSocketFolder) : QDir::cleanPath(configured);
}

// The endpoint of privileged process n: the main name, an underscore and n.
inline QString processSocketName(int processNumber)
{
    return QStringLiteral("%1_%2").arg(QLatin1String(interfaceSocketName)).arg(processNumber);
}

namespace detail {

struct Endpoint
{
    const char *name;
    const char *fileName;
    bool numbered; // the name, "_" and a decimal number: the file name, "_" and that number
};

// Every endpoint name of both programs and its socket file in the folder.
inline constexpr Endpoint endpoints[] = {
    {interfaceSocketName, "VelmorinIpcInterface", false},
    {interfaceSocketName, "VelmorinIpcInterface", true},
    {daemonSocketName, "qelv", false},
};

inline bool isDecimal(QStringView text)
{
    if (text.isEmpty() || text.size() > 9)
        return false;
    for (const QChar character : text) {
        if (character < QLatin1Char('0') || character > QLatin1Char('9'))
            return false;
    }
    return true;
}

} // namespace detail

// The socket file of an endpoint name; empty for a name outside the table, so that no
// other name reaches a listen or a connect of the programs.
inline QString socketPath(const QString &endpointName)
{
    for (const detail::Endpoint &endpoint : detail::endpoints) {
        const QLatin1String name(endpoint.name);
        QString fileName = QLatin1String(endpoint.fileName);
        if (!endpoint.numbered) {
            if (endpointName != name)
                continue;
        } else {
            const QString prefix = name + QLatin1Char('_');
            if (!endpointName.startsWith(prefix) || !detail::isDecimal(QStringView(endpointName).mid(prefix.size())))
                continue;
            fileName += endpointName.mid(name.size());
        }
        return socketFolder() + QLatin1Char('/') + fileName;
    }
    return {};
}

// The URL a remote-objects node connects to: the local-socket scheme, whose path is the
// socket the endpoint's server listens on.
inline QUrl nodeUrl(const QString &endpointName)
{
    QUrl url;
    url.setScheme(QStringLiteral("local"));
    url.setPath(socketPath(endpointName));
    return url;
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

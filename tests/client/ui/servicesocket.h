#pragma once

#include "ipcendpoints.h"
#include "recordingsources.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <optional>

// Points the service's socket names into a folder of the test's home and serves the
// recording service there, so the connection objects reach it and nothing of the machine.
inline bool serveRecordingService(const QString &home, RecordingIpcInterface &service, std::optional<TestHost> &host)
{
    const QString sockets = home + QStringLiteral("/sockets");
    if (!QDir().mkpath(sockets))
        return false;
    qputenv(qelv::ipc::socketFolderVariable, QFile::encodeName(sockets));
    host.emplace(QStringLiteral("local:VelmorinIpcInterface"), &service);
    return host->isListening();
}

/*
 * Finds the tunnel's adapter and the places on disk where its data and log live. The data folder
 * is derived from the current folder name alone, while the log search also tries the older names.
 * Nothing is cached, so each call looks at the system afresh.
 */
#include "windowscommons.h"

#include "knownfolders/knownfolders.h"
#include "logger.h"
#include "tunnel/ringlog.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkInterface>

namespace {

const Logger logger(QStringLiteral("WindowsCommons"));

// The tunnel adapter carries the tunnel's name.
constexpr char adapterNamePart[] = "Velmorin";

// The current folder first, then those of earlier releases.
const char *const tunnelFolderNames[] = {"Velmorin", "QELVWireG", "OstreloWG"};
constexpr char dataFolderName[] = "Data";

} // namespace

int WindowsCommons::vpnAdapterIndex()
{
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &adapter : interfaces) {
        if (adapter.humanReadableName().contains(QLatin1String(adapterNamePart)))
            return adapter.index();
    }
    // No adapter with that name part exists at the moment; callers must check for -1 before using
    // the index.
    return -1;
}

QString WindowsCommons::tunnelDataFolder()
{
    const QString programFiles = knownfolders::programFiles();
    if (programFiles.isEmpty())
        return {};
    return QStringLiteral("%1/%2/%3").arg(programFiles, QLatin1String(tunnelFolderNames[0]),
                                          QLatin1String(dataFolderName));
}

void WindowsCommons::ensureTunnelDataFolder()
{
    // mkpath also creates missing parent folders and succeeds when the folder is already there, so
    // repeated calls do no harm.
    const QString folder = tunnelDataFolder();
    if (!folder.isEmpty())
        QDir().mkpath(folder);
}

QString WindowsCommons::tunnelLogFile()
{
    const QString programFiles = knownfolders::programFiles();
    if (!programFiles.isEmpty() && QFileInfo(programFiles).isDir()) {
        const QDir root(programFiles);
        // The first folder that has a data folder inside wins, so the current one hides the older
        // ones once its data folder exists. Whether the log file itself is there is not checked.
        for (const char *name : tunnelFolderNames) {
            const QString folder = root.filePath(QLatin1String(name));
            const QString data = folder + u'/' + QLatin1String(dataFolderName);
            if (QFileInfo(folder).isDir() && QFileInfo(data).isDir())
                return data + u'/' + QLatin1String(tunnelringlog::fileName);
        }
    }
    logger.debug() << "Failed to find WireGuard Tunnel log file";
    return {};
}

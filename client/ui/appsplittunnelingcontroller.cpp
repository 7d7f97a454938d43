/*
 * Turns the user's choices into InstalledAppInfo entries for the shared model and answers with
 * banner signals. A program chosen by path gets its file name as its display name, while an entry
 * from the drawer carries a name and a package but no path. The model rejects duplicates and does
 * the storing.
 */
#include "appsplittunnelingcontroller.h"

#include "appsplittunnelingmodel.h"
#include "installedappinfo.h"

#include <algorithm>

AppSplitTunnelingController::AppSplitTunnelingController(
    std::shared_ptr<Settings> settings, std::shared_ptr<AppSplitTunnelingModel> appSplitTunnelingModel,
    QObject *parent)
    : QObject(parent), m_settings(std::move(settings)), m_appSplitTunnelingModel(std::move(appSplitTunnelingModel))
{
}

QString AppSplitTunnelingController::fileNameOf(const QString &appPath)
{
    // Paths of the Windows client are written with backslashes.
    const qsizetype separator = std::max(appPath.lastIndexOf(u'/'), appPath.lastIndexOf(u'\\'));
    // With no separator both searches give -1, so the whole string is returned. In
    // C:\Tools\app.exe the last separator is at 8, so the name starts at 9 and app.exe is
    // returned.
    return appPath.mid(separator + 1);
}

void AppSplitTunnelingController::addApp(const QString &appPath)
{
    qelv::InstalledAppInfo app;
    app.appPath = appPath;
    app.appName = fileNameOf(appPath);
    if (m_appSplitTunnelingModel->addApp(app))
        emit finished(tr("Application added: %1").arg(app.appName));
    else
        emit errorOccurred(tr("The application has already been added"));
}

void AppSplitTunnelingController::addApps(const QList<std::pair<QString, QString>> &apps)
{
    for (const auto &[name, package] : apps) {
        qelv::InstalledAppInfo app;
        app.appName = name;
        app.packageName = package;
        m_appSplitTunnelingModel->addApp(app);
    }
    emit finished(tr("The selected applications have been added"));
}

void AppSplitTunnelingController::removeApp(int index)
{
    const QModelIndex row = m_appSplitTunnelingModel->index(index);
    if (!row.isValid())
        return;
    // The name is read before the removal because the row no longer exists afterwards.
    const QString app = m_appSplitTunnelingModel->data(row, AppSplitTunnelingModel::AppPathRole).toString();
    m_appSplitTunnelingModel->removeApp(row);
    emit finished(tr("Application removed: %1").arg(fileNameOf(app)));
}

/*
 * Presents a list of applications, held as a JSON array, and remembers which rows are selected.
 * updateModel fetches the array on a pool thread and swaps it in; data reads names and packages
 * from it on demand. The selection is a set of row numbers, not of applications, so replacing the
 * array has to clear it too. getSelectedAppsInfo turns the rows into pairs and ends the selection.
 */
#include "installedappsmodel.h"

#include <QEventLoop>
#include <QFutureWatcher>
#include <QJsonObject>
#include <QPromise>
#include <QThreadPool>

#include <algorithm>

namespace {

const QString nameKey = QStringLiteral("name");
const QString packageKey = QStringLiteral("package");

// The installed applications as {"name", "package"} objects. Neither Windows nor this
// platform has an enumeration the client can use: programs are chosen by their file.
QJsonArray enumerateInstalledApps()
{
    // With this result updateModel always ends with an empty list.
    return {};
}

} // namespace

InstalledAppsModel::InstalledAppsModel(QObject *parent) : QAbstractListModel(parent) {}

int InstalledAppsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_installedApps.size());
}

QVariant InstalledAppsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_installedApps.size())
        return {};
    const QJsonObject app = m_installedApps.at(index.row()).toObject();
    const QString package = app.value(packageKey).toString();
    switch (role) {
    case AppNameRole: {
        const QString name = app.value(nameKey).toString();
        // An application without a name is shown under its package.
        return name.isEmpty() ? package : name;
    }
    case PackageNameRole: return package;
    // The icon role carries the package name, not an image.
    case AppIconRole: return package;
    case IsAppSelectedRole: return m_selectedRows.contains(index.row());
    default: return {};
    }
}

QHash<int, QByteArray> InstalledAppsModel::roleNames() const
{
    return {{AppNameRole, "appName"},
            {PackageNameRole, "packageName"},
            {AppIconRole, "appIcon"},
            {IsAppSelectedRole, "isAppSelected"}};
}

void InstalledAppsModel::setInstalledAppsForTesting(const QJsonArray &apps)
{
    beginResetModel();
    m_installedApps = apps;
    m_selectedRows.clear();
    endResetModel();
}

// The row is stored without a range check; getSelectedAppsInfo skips those that do not exist.
void InstalledAppsModel::selectedStateChanged(int index, bool selected)
{
    if (selected)
        m_selectedRows.insert(index);
    else
        m_selectedRows.remove(index);
}

QList<std::pair<QString, QString>> InstalledAppsModel::getSelectedAppsInfo()
{
    QList<int> rows(m_selectedRows.cbegin(), m_selectedRows.cend());
    // A set has no order of its own: rows chosen as 4, then 1, come out as 1, 4.
    std::sort(rows.begin(), rows.end());
    QList<std::pair<QString, QString>> apps;
    for (const int row : std::as_const(rows)) {
        const QModelIndex modelIndex = index(row);
        // A row chosen before the list changed under it names nothing.
        if (!modelIndex.isValid())
            continue;
        apps.append({data(modelIndex, AppNameRole).toString(), data(modelIndex, PackageNameRole).toString()});
    }
    m_selectedRows.clear();
    return apps;
}

void InstalledAppsModel::updateModel()
{
    QFutureWatcher<QJsonArray> watcher;
    QEventLoop wait;
    // Connected before the future is set, so that the end of the work cannot be missed.
    connect(&watcher, &QFutureWatcher<QJsonArray>::finished, &wait, &QEventLoop::quit);
    // A QPromise cannot be copied; the shared pointer lets the task hold it and keeps it alive
    // until the task is done.
    auto promise = std::make_shared<QPromise<QJsonArray>>();
    watcher.setFuture(promise->future());
    promise->start();
    QThreadPool::globalInstance()->start([promise] {
        promise->addResult(enumerateInstalledApps());
        promise->finish();
    });
    // The finished signal arrives as an event in this thread, so work that ends just after this
    // check still stops the loop. Other calls to this model may run while it waits.
    if (!watcher.isFinished())
        wait.exec();

    beginResetModel();
    m_installedApps = watcher.future().result();
    m_selectedRows.clear();
    endResetModel();
}

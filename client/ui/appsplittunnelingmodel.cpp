/*
 * Presents one application list to the views and writes each change through to the settings. The
 * constructor and setRouteMode load the list of a route mode; adding, removing and clearing edit
 * that copy in memory and store it whole under the same mode. Mode and list therefore have to
 * change together, or one mode's applications would be saved under the other.
 */
#include "appsplittunnelingmodel.h"

#include "settings.h"

AppSplitTunnelingModel::AppSplitTunnelingModel(std::shared_ptr<Settings> settings, QObject *parent)
    : QAbstractListModel(parent), m_settings(std::move(settings))
{
    m_isSplitTunnelingEnabled = m_settings->isAppsSplitTunnelingEnabled();
    m_currentRouteMode = m_settings->appsRouteMode();
    // "All applications" has no list of its own; the pages offer the other two. Unlike
    // the sites, the applications start with "all but these".
    if (m_currentRouteMode == Settings::VpnAllApps) {
        m_settings->setAppsRouteMode(Settings::VpnAllExceptApps);
        m_currentRouteMode = Settings::VpnAllExceptApps;
    }
    // Loaded only once the mode is settled, so a stored VpnAllApps ends up with the
    // VpnAllExceptApps list.
    m_apps = m_settings->vpnApps(Settings::AppsRouteMode(m_currentRouteMode));
}

int AppSplitTunnelingModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_apps.size());
}

QVariant AppSplitTunnelingModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_apps.size() || role != AppPathRole)
        return {};
    return m_apps.at(index.row()).appName;
}

QHash<int, QByteArray> AppSplitTunnelingModel::roleNames() const
{
    return {{AppPathRole, "appPath"}};
}

bool AppSplitTunnelingModel::addApp(const qelv::InstalledAppInfo &appInfo)
{
    // Duplicates are ruled out before beginInsertRows, so a refused entry neither notifies the
    // views nor writes to the settings.
    for (const qelv::InstalledAppInfo &listed : std::as_const(m_apps)) {
        if (listed == appInfo)
            return false;
    }
    // New entries go last: with three applications listed, the inserted row is 3.
    const int row = int(m_apps.size());
    beginInsertRows(QModelIndex(), row, row);
    m_apps.append(appInfo);
    endInsertRows();
    storeApps();
    return true;
}

void AppSplitTunnelingModel::removeApp(const QModelIndex &index)
{
    const int row = index.row();
    if (!index.isValid() || row < 0 || row >= m_apps.size())
        return;
    beginRemoveRows(QModelIndex(), row, row);
    m_apps.removeAt(row);
    storeApps();
    endRemoveRows();
}

void AppSplitTunnelingModel::clearAppsList()
{
    beginResetModel();
    m_apps.clear();
    storeApps();
    endResetModel();
}

int AppSplitTunnelingModel::getRouteMode() const
{
    return m_currentRouteMode;
}

void AppSplitTunnelingModel::setRouteMode(int routeMode)
{
    // The outgoing list needs no saving, because each edit was stored when it was made. The new
    // mode is set before its list is read, and the reset makes the views drop the old rows.
    beginResetModel();
    m_settings->setAppsRouteMode(Settings::AppsRouteMode(routeMode));
    m_currentRouteMode = m_settings->appsRouteMode();
    m_apps = m_settings->vpnApps(Settings::AppsRouteMode(m_currentRouteMode));
    endResetModel();
    emit routeModeChanged();
}

bool AppSplitTunnelingModel::isSplitTunnelingEnabled() const
{
    return m_isSplitTunnelingEnabled;
}

void AppSplitTunnelingModel::toggleSplitTunneling(bool enabled)
{
    m_settings->setAppsSplitTunnelingEnabled(enabled);
    m_isSplitTunnelingEnabled = enabled;
    emit splitTunnelingToggled();
}

void AppSplitTunnelingModel::storeApps()
{
    m_settings->setVpnApps(Settings::AppsRouteMode(m_currentRouteMode), m_apps);
}

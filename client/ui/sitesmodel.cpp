/*
 * Shows one route mode's stored sites as rows and writes each change through to the settings.
 * m_sites is a copy of the stored map: a single add or remove updates store and copy side by side
 * with row signals, while bulk changes reset the model and refill it with fillSites. The copy does
 * not notice changes made directly in the settings; a call to setRouteMode makes it read them
 * again.
 */
#include "sitesmodel.h"

#include "settings.h"

SitesModel::SitesModel(std::shared_ptr<Settings> settings, QObject *parent)
    : QAbstractListModel(parent), m_settings(std::move(settings))
{
    m_isSplitTunnelingEnabled = m_settings->isSitesSplitTunnelingEnabled();
    m_currentRouteMode = m_settings->routeMode();
    // "All sites" has no list of its own to show: the pages offer the other two.
    if (m_currentRouteMode == Settings::VpnAllSites) {
        // The replacement is stored as well as kept here, so the settings and the rows speak of
        // the same mode.
        m_settings->setRouteMode(Settings::VpnOnlyForwardSites);
        m_currentRouteMode = Settings::VpnOnlyForwardSites;
    }
    fillSites();
}

int SitesModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: rows have no children, so a valid parent has to give 0.
    return parent.isValid() ? 0 : int(m_sites.size());
}

QVariant SitesModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_sites.size())
        return {};
    const auto &[site, ip] = m_sites.at(index.row());
    switch (role) {
    case UrlRole: return site;
    case IpRole: return ip;
    default: return {};
    }
}

QHash<int, QByteArray> SitesModel::roleNames() const
{
    return {{UrlRole, "url"}, {IpRole, "ip"}};
}

bool SitesModel::addSite(const QString &hostname, const QString &ip)
{
    const auto mode = Settings::RouteMode(m_currentRouteMode);
    // The store is asked first. If it refuses, the rows stay as they are and no view is told of a
    // change.
    if (!m_settings->addVpnSite(mode, hostname, ip))
        return false;

    for (int row = 0; row < m_sites.size(); ++row) {
        auto &[site, address] = m_sites[row];
        if (site != hostname)
            continue;
        // Nothing visible would change, so no signal is sent and the caller gets false although
        // the store accepted the call.
        if (address == ip)
            return false;
        address = ip;
        emit dataChanged(index(row), index(row));
        return true;
    }

    // At the end until the next fill sorts it into place.
    const int row = int(m_sites.size());
    beginInsertRows(QModelIndex(), row, row);
    m_sites.append({hostname, ip});
    endInsertRows();
    return true;
}

void SitesModel::addSites(const QMap<QString, QString> &sites, bool replaceExisting)
{
    const auto mode = Settings::RouteMode(m_currentRouteMode);
    // The reset opens before the store is touched and closes after the refill, so a view drops its
    // old rows and asks once for the new ones, however many sites come in.
    beginResetModel();
    if (replaceExisting)
        m_settings->removeAllVpnSites(mode);
    m_settings->addVpnSites(mode, sites);
    fillSites();
    endResetModel();
}

void SitesModel::removeSite(const QModelIndex &index)
{
    const int row = index.row();
    if (!index.isValid() || row < 0 || row >= m_sites.size())
        return;
    beginRemoveRows(QModelIndex(), row, row);
    // The name is taken from the row, so the stored entry has to go before removeAt shifts the
    // rows.
    m_settings->removeVpnSite(Settings::RouteMode(m_currentRouteMode), m_sites.at(row).first);
    m_sites.removeAt(row);
    endRemoveRows();
}

void SitesModel::removeSites()
{
    beginResetModel();
    m_settings->removeAllVpnSites(Settings::RouteMode(m_currentRouteMode));
    fillSites();
    endResetModel();
}

void SitesModel::removeSitesByDomains(const QStringList &domains)
{
    beginResetModel();
    for (const QString &domain : domains)
        m_settings->removeVpnSite(Settings::RouteMode(m_currentRouteMode), domain);
    // Reading everything back saves finding the row of each domain and also copes with domains
    // that had none.
    fillSites();
    endResetModel();
}

int SitesModel::getRouteMode() const
{
    return m_currentRouteMode;
}

void SitesModel::setRouteMode(int routeMode)
{
    beginResetModel();
    m_settings->setRouteMode(Settings::RouteMode(routeMode));
    // Reads the mode back from the settings instead of trusting the argument, so the list loaded
    // next belongs to the mode that is really stored.
    m_currentRouteMode = m_settings->routeMode();
    fillSites();
    endResetModel();
    emit routeModeChanged();
}

bool SitesModel::isSplitTunnelingEnabled() const
{
    return m_isSplitTunnelingEnabled;
}

void SitesModel::toggleSplitTunneling(bool enabled)
{
    m_settings->setSitesSplitTunnelingEnabled(enabled);
    m_isSplitTunnelingEnabled = enabled;
    emit splitTunnelingToggled();
}

void SitesModel::fillSites()
{
    // Callers that may have views attached wrap this in a model reset, since it sends no signals
    // itself. QVariantMap runs in key order, which sorts the rows by site name and moves a site
    // appended by addSite into place.
    m_sites.clear();
    const QVariantMap sites = m_settings->vpnSites(Settings::RouteMode(m_currentRouteMode));
    for (auto it = sites.cbegin(); it != sites.cend(); ++it)
        m_sites.append({it.key(), it.value().toString()});
}

/*
 * Holds the list of allowed DNS servers for the views and writes the whole list to the settings on
 * every change. Each change is stored between the begin and end calls of the model, so it is
 * already in the settings when views learn of it. Addresses are not validated here, but duplicates
 * are kept out.
 */
#include "alloweddnsmodel.h"

#include "settings.h"

#include <QSet>

AllowedDnsModel::AllowedDnsModel(std::shared_ptr<Settings> settings, QObject *parent)
    : QAbstractListModel(parent), m_settings(std::move(settings)), m_dnsServers(m_settings->allowedDnsServers())
{
}

int AllowedDnsModel::rowCount(const QModelIndex &) const
{
    return int(m_dnsServers.size());
}

QVariant AllowedDnsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_dnsServers.size() || role != IpRole)
        return {};
    return m_dnsServers.at(index.row());
}

QHash<int, QByteArray> AllowedDnsModel::roleNames() const
{
    return {{IpRole, "ip"}};
}

bool AllowedDnsModel::addDns(const QString &ip)
{
    if (m_dnsServers.contains(ip))
        return false;
    const int row = int(m_dnsServers.size());
    beginInsertRows(QModelIndex(), row, row);
    m_dnsServers.append(ip);
    m_settings->setAllowedDnsServers(m_dnsServers);
    endInsertRows();
    return true;
}

void AllowedDnsModel::addDnsList(const QStringList &dnsServers, bool replaceExisting)
{
    beginResetModel();
    if (replaceExisting)
        m_dnsServers.clear();
    // Also catches repeats within the new addresses: adding a, b, a to a list holding b appends a
    // once.
    QSet<QString> listed(m_dnsServers.cbegin(), m_dnsServers.cend());
    for (const QString &ip : dnsServers) {
        if (listed.contains(ip))
            continue;
        listed.insert(ip);
        m_dnsServers.append(ip);
    }
    m_settings->setAllowedDnsServers(m_dnsServers);
    endResetModel();
}

void AllowedDnsModel::removeDns(const QModelIndex &index)
{
    const int row = index.row();
    if (!index.isValid() || row < 0 || row >= m_dnsServers.size())
        return;
    beginRemoveRows(QModelIndex(), row, row);
    m_dnsServers.removeAt(row);
    m_settings->setAllowedDnsServers(m_dnsServers);
    endRemoveRows();
}

/*
 * Keeps the subnet list in memory for the views and writes the whole list to the settings on each
 * change. The list is read from the settings once, at construction; from then on the copy here is
 * the one that is changed and saved. Single edits announce their row, bulk edits reset the model.
 */
#include "localsubnetexclusionsmodel.h"

#include "networkutilities.h"
#include "settings.h"

#include <QSet>

// The list is read through the member, as the parameter has been moved from by then; m_settings
// must therefore stay declared before m_subnets.
LocalSubnetExclusionsModel::LocalSubnetExclusionsModel(std::shared_ptr<Settings> settings, QObject *parent)
    : QAbstractListModel(parent), m_settings(std::move(settings)), m_subnets(m_settings->localSubnetExclusions())
{
}

int LocalSubnetExclusionsModel::rowCount(const QModelIndex &) const
{
    return int(m_subnets.size());
}

QVariant LocalSubnetExclusionsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_subnets.size() || role != SubnetRole)
        return {};
    return m_subnets.at(index.row());
}

QHash<int, QByteArray> LocalSubnetExclusionsModel::roleNames() const
{
    return {{SubnetRole, "subnet"}};
}

bool LocalSubnetExclusionsModel::addSubnet(const QString &subnet)
{
    const QStringList normalised = NetworkUtilities::normalizeSubnets({subnet});
    if (normalised.isEmpty() || m_subnets.contains(normalised.constFirst()))
        return false;
    const int row = int(m_subnets.size());
    // The views must be told the row before the list grows; a new entry goes last, so its row is
    // the old size.
    beginInsertRows(QModelIndex(), row, row);
    m_subnets.append(normalised.constFirst());
    m_settings->setLocalSubnetExclusions(m_subnets);
    endInsertRows();
    return true;
}

int LocalSubnetExclusionsModel::addSubnets(const QStringList &subnets, bool replaceExisting)
{
    const QStringList normalised = NetworkUtilities::normalizeSubnets(subnets);
    beginResetModel();
    if (replaceExisting)
        m_subnets.clear();
    // The set spares a list search per entry and also catches repeats within the input: adding A,
    // B, B to a list holding A appends only B and returns 1.
    QSet<QString> listed(m_subnets.cbegin(), m_subnets.cend());
    int appended = 0;
    for (const QString &subnet : normalised) {
        if (listed.contains(subnet))
            continue;
        listed.insert(subnet);
        m_subnets.append(subnet);
        ++appended;
    }
    m_settings->setLocalSubnetExclusions(m_subnets);
    endResetModel();
    return appended;
}

void LocalSubnetExclusionsModel::removeSubnet(const QModelIndex &index)
{
    const int row = index.row();
    if (!index.isValid() || row < 0 || row >= m_subnets.size())
        return;
    beginRemoveRows(QModelIndex(), row, row);
    m_subnets.removeAt(row);
    m_settings->setLocalSubnetExclusions(m_subnets);
    endRemoveRows();
}

void LocalSubnetExclusionsModel::removeSubnets()
{
    if (m_subnets.isEmpty())
        return;
    beginResetModel();
    m_subnets.clear();
    m_settings->setLocalSubnetExclusions(m_subnets);
    endResetModel();
}

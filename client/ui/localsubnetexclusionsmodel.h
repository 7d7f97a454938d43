#pragma once

#include <QAbstractListModel>
#include <QStringList>

#include <memory>

class Settings;

// The local subnets that always bypass the tunnel and stay reachable while the kill switch
// is on, in normal form ("192.168.1.0/24", "10.0.0.1/32", "fd00::/8") and in the order
// added. Every change is stored at once; the connection engine reads the stored list when
// it builds the next connection. GUI thread only.
class LocalSubnetExclusionsModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Roles { SubnetRole = Qt::UserRole + 1 };

    explicit LocalSubnetExclusionsModel(std::shared_ptr<Settings> settings, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

public slots:
    // False, changing nothing, when the text is no subnet or its normal form is listed.
    bool addSubnet(const QString &subnet);
    // The number of subnets appended; invalid entries are dropped.
    int addSubnets(const QStringList &subnets, bool replaceExisting);
    void removeSubnet(const QModelIndex &index);
    void removeSubnets();
    QStringList getSubnets() const { return m_subnets; }

private:
    std::shared_ptr<Settings> m_settings;
    QStringList m_subnets;
};

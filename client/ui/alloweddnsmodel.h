#pragma once

#include <QAbstractListModel>
#include <QStringList>

#include <memory>

class Settings;

// The DNS servers that stay reachable while the kill switch blocks other DNS traffic, in
// the order added. Every change is stored at once; the connection engine reads the stored
// list when it builds the next connection. It does not check addresses: its controller
// hands it only valid ones. GUI thread only.
class AllowedDnsModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Roles { IpRole = Qt::UserRole + 1 };

    explicit AllowedDnsModel(std::shared_ptr<Settings> settings, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

public slots:
    // False, changing nothing, when the address is listed already.
    bool addDns(const QString &ip);
    void addDnsList(const QStringList &dnsServers, bool replaceExisting);
    void removeDns(const QModelIndex &index);
    QStringList getCurrentDnsServers() const { return m_dnsServers; }

private:
    std::shared_ptr<Settings> m_settings;
    QStringList m_dnsServers;
};

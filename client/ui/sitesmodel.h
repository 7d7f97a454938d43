#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QMap>
#include <QString>

#include <memory>
#include <utility>

class Settings;

// The sites of the current site route mode (only these through the tunnel, or all but
// these), with the on/off switch of site-based split tunnelling. Each route mode keeps its
// own list in the settings; every change is stored at once, and the connection engine
// reads the stored lists when it builds the next connection. The model takes the sites as
// given: its controller checks and cleans what the user typed. GUI thread only.
class SitesModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int routeMode READ getRouteMode WRITE setRouteMode NOTIFY routeModeChanged)
    Q_PROPERTY(bool isTunnelingEnabled READ isSplitTunnelingEnabled NOTIFY splitTunnelingToggled)

public:
    enum Roles { UrlRole = Qt::UserRole + 1, IpRole };

    explicit SitesModel(std::shared_ptr<Settings> settings, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

public slots:
    // False when the store did not take the site (listed already and ip empty, or the
    // write refused) or the row already holds this address.
    bool addSite(const QString &hostname, const QString &ip);
    void addSites(const QMap<QString, QString> &sites, bool replaceExisting);
    void removeSite(const QModelIndex &index);
    void removeSites();
    void removeSitesByDomains(const QStringList &domains);

    int getRouteMode() const;
    void setRouteMode(int routeMode);
    bool isSplitTunnelingEnabled() const;
    void toggleSplitTunneling(bool enabled);

    QList<std::pair<QString, QString>> getCurrentSites() const { return m_sites; }

signals:
    void routeModeChanged();
    void splitTunnelingToggled();

private:
    void fillSites();

    std::shared_ptr<Settings> m_settings;
    bool m_isSplitTunnelingEnabled = false;
    int m_currentRouteMode = 0;
    QList<std::pair<QString, QString>> m_sites;
};

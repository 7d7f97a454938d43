#pragma once

#include "installedappinfo.h"

#include <QAbstractListModel>
#include <QList>

#include <memory>

class Settings;

// The applications of the current application route mode (only these through the tunnel,
// or all but these), with the on/off switch of application-based split tunnelling. Each
// route mode keeps its own list in the settings, in the order added; every change is
// stored at once, and the connection engine reads the stored lists when it builds the
// next connection. GUI thread only.
class AppSplitTunnelingModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int routeMode READ getRouteMode WRITE setRouteMode NOTIFY routeModeChanged)
    Q_PROPERTY(bool isTunnelingEnabled READ isSplitTunnelingEnabled NOTIFY splitTunnelingToggled)

public:
    // Named "appPath" for the pages; it holds the application's name (for a program
    // chosen by its file, the file's name).
    enum Roles { AppPathRole = Qt::UserRole + 1 };

    explicit AppSplitTunnelingModel(std::shared_ptr<Settings> settings, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

public slots:
    // False, changing nothing, when the same application is listed already.
    bool addApp(const qelv::InstalledAppInfo &appInfo);
    void removeApp(const QModelIndex &index);
    void clearAppsList();

    int getRouteMode() const;
    void setRouteMode(int routeMode);
    bool isSplitTunnelingEnabled() const;
    void toggleSplitTunneling(bool enabled);

signals:
    void routeModeChanged();
    void splitTunnelingToggled();

private:
    void storeApps();

    std::shared_ptr<Settings> m_settings;
    bool m_isSplitTunnelingEnabled = false;
    int m_currentRouteMode = 0;
    QList<qelv::InstalledAppInfo> m_apps;
};

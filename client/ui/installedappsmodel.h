#pragma once

#include <QAbstractListModel>
#include <QJsonArray>
#include <QList>
#include <QSet>
#include <QString>

#include <utility>

// The applications installed on the device, with the user's selection, for the drawer
// that adds several at once. Only platforms that can list installed applications fill
// it; on this one (as on Windows) the list stays empty and the pages do not open the
// drawer. Each drawer makes its own. GUI thread only.
class InstalledAppsModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Roles { AppNameRole = Qt::UserRole + 1, PackageNameRole, AppIconRole, IsAppSelectedRole };

    explicit InstalledAppsModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Test hook: the rows a platform's enumeration would give, objects {"name", "package"}.
    void setInstalledAppsForTesting(const QJsonArray &apps);

public slots:
    void selectedStateChanged(int index, bool selected);
    // Pairs of (name, package) of the selected rows, in row order; the selection is
    // emptied.
    QList<std::pair<QString, QString>> getSelectedAppsInfo();
    // Lists the installed applications on the thread pool and waits for them with events
    // running, then shows them.
    void updateModel();

private:
    QJsonArray m_installedApps;
    QSet<int> m_selectedRows;
};

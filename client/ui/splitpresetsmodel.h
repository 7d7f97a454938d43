#pragma once

#include "errorcodes.h"
#include "splitpresets.h"

#include <QAbstractListModel>
#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

#include <memory>

class ServersModel;
class Settings;

// The service-based split-tunnelling presets offered to QML: the presets the VPN service
// offers, cached in the settings with their catalogue version and merged with the built-in
// catalogue, and the set of presets the user switched on. It routes nothing itself: the
// connection engine reads the same cache and enabled set when it builds a connection.
// GUI thread only.
class SplitPresetsModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
    Q_PROPERTY(int routeMode READ routeMode WRITE setRouteMode NOTIFY routeModeChanged)
    Q_PROPERTY(int enabledCount READ enabledCount NOTIFY enabledCountChanged)

public:
    enum Roles {
        PresetIdRole = Qt::UserRole + 1, // 257
        NameRole,
        DescriptionRole,
        DomainsCountRole,
        EnabledRole,
    };

    // The server store is only held, for the composition root's lifetime order.
    SplitPresetsModel(std::shared_ptr<Settings> settings, std::shared_ptr<ServersModel> serversModel,
                      QObject *parent = nullptr);
    ~SplitPresetsModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Starts one fetch of the service's presets and returns at once; fetchPresetsFinished()
    // follows whatever the outcome.
    Q_INVOKABLE void fetchPresets();
    Q_INVOKABLE void setPresetEnabled(int row, bool enabled);

    int routeMode() const;
    void setRouteMode(int mode);
    int enabledCount() const { return int(m_enabledIds.size()); }

signals:
    void countChanged();
    void routeModeChanged();
    void enabledCountChanged();
    void fetchPresetsFinished();

private:
    void loadCache();
    void saveCache() const;
    void rebuildPresets();
    QJsonArray remotePresetsJson() const;
    void applyAnswer(qelv::ErrorCode errorCode, const QByteArray &body);

    std::shared_ptr<Settings> m_settings;
    std::shared_ptr<ServersModel> m_serversModel;
    QList<SplitPreset> m_remotePresets;
    QList<SplitPreset> m_presets;
    QSet<QString> m_enabledIds;
    QString m_presetsVersion;
};

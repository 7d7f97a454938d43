#pragma once

#include <QAbstractListModel>
#include <QJsonArray>
#include <QList>
#include <QString>

#include <memory>

class Settings;

// The devices linked to the account of a service row. It sends no requests and stores
// nothing. GUI thread only.
class ApiDevicesModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Roles {
        OsVersionRole = Qt::UserRole + 1, // 257
        SupportTagRole,
        CountryCodeRole,
        LastUpdateRole,
        IsCurrentDeviceRole,
    };

    ApiDevicesModel(std::shared_ptr<Settings> settings, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

public slots:
    // Only the account's devices ("gateway_account") are listed.
    void updateModel(const QJsonArray &issuedConfigs);

private:
    struct IssuedConfigInfo
    {
        QString installationUuid;
        QString workerLastUpdated;
        QString lastDownloaded;
        QString sourceType;
        QString osVersion;
        QString countryName;
        QString countryCode;
    };

    bool isCurrentDevice(const IssuedConfigInfo &device) const;

    QList<IssuedConfigInfo> m_issuedConfigs;
    std::shared_ptr<Settings> m_settings;
};

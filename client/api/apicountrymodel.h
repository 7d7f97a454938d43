#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QJsonArray>
#include <QList>
#include <QString>

// The countries for which the service issues native configuration files, each marked
// when one was issued for it and when that file is older than the worker it was made for.
// It sends no requests and stores nothing. GUI thread only.
class ApiCountryModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int currentIndex READ getCurrentIndex WRITE setCurrentIndex NOTIFY currentIndexChanged)

public:
    enum Roles {
        CountryNameRole = Qt::UserRole + 1, // 257
        CountryCodeRole,
        CountryImageCodeRole,
        IsIssuedRole,
        IsWorkerExpiredRole,
    };

    explicit ApiCountryModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

public slots:
    // The row of the country whose code equals currentCountryCode becomes the current one;
    // with none, the current index stays as it was.
    void updateModel(const QJsonArray &countries, const QString &currentCountryCode);
    // Only native configuration files ("country_config") mark countries.
    void updateIssuedConfigsInfo(const QJsonArray &issuedConfigs);

    int getCurrentIndex() const;
    void setCurrentIndex(int i);

signals:
    void currentIndexChanged(int index);

private:
    struct CountryInfo
    {
        QString countryName;
        QString countryCode;
    };

    struct IssuedConfigInfo
    {
        QString installationUuid;
        QString workerLastUpdated;
        QString lastDownloaded;
        QString sourceType;
        QString osVersion;
    };

    QList<CountryInfo> m_countries;
    QHash<QString, IssuedConfigInfo> m_issuedConfigs;
    // No country is current until one matches or QML sets one.
    int m_currentIndex = -1;
};

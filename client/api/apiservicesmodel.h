#pragma once

#include <QAbstractListModel>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QVariant>

// One service of the catalogue, as the gateway's "v1/services" describes it.
struct ApiServicesData
{
    bool isServiceAvailable = true;
    QString serviceType; // the plan, or the service type when the plan is empty
    QString serviceProtocol;
    QString storeEndpoint;
    QString name;
    QString speed;
    QString timeLimit;
    QString region;
    QString price;
    QString serviceDescription;
    QString features;
    QString cardDescription;
    QJsonObject serviceInfo;
    QString subscriptionEndDate;
    QJsonArray availableCountries;

    static ApiServicesData fromJson(const QJsonObject &service);
};

// The catalogue of services offered to this user and the one the user picked in the
// set-up wizard. It sends no requests and stores nothing. GUI thread only.
class ApiServicesModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Roles {
        NameRole = Qt::UserRole + 1, // 257
        CardDescriptionRole,
        ServiceDescriptionRole,
        IsServiceAvailableRole,
        SpeedRole,
        TimeLimitRole,
        RegionRole,
        FeaturesRole,
        PriceRole,
        EndDateRole,
        OrderRole,
        ServiceProtocolRole,
    };

    explicit ApiServicesModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

public slots:
    // A "v1/services" answer {"user_country_code", "services": [...]}, or one service
    // object on its own, which then becomes the picked one.
    void updateModel(const QJsonObject &data);
    // An index outside the rows picks nothing; the getters then answer empty values.
    void setServiceIndex(int index);

    QJsonObject getSelectedServiceInfo() const;
    QString getSelectedServiceType() const;
    bool isSelectedServicePremium() const;
    QString getSelectedServiceProtocol() const;
    QString getSelectedServiceName() const;
    QJsonArray getSelectedServiceCountries() const;
    QString getCountryCode() const;
    QString getStoreEndpoint() const;
    // The value of the named role for the picked service; invalid for an unknown name or
    // when nothing is picked.
    QVariant getSelectedServiceData(const QString &roleString) const;

private:
    static bool isPremiumType(const QString &serviceType);
    static bool isFreeType(const QString &serviceType);
    QVariant roleValue(const ApiServicesData &service, int role) const;
    // Null when the picked index names no row.
    const ApiServicesData *selectedService() const;

    QString m_countryCode;
    QList<ApiServicesData> m_services;
    int m_selectedServiceIndex = -1;
};

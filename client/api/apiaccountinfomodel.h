#pragma once

#include <QAbstractListModel>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVariant>

// The account behind one service row, as one row of display texts and flags for the
// account, device and configuration-file pages. It sends no requests and stores nothing.
// GUI thread only.
class ApiAccountInfoModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Roles {
        SubscriptionStatusRole = Qt::UserRole + 1, // 257
        ConnectedDevicesRole,
        ServiceDescriptionRole,
        EndDateRole,
        IsComponentVisibleRole,
        HasExpiredWorkerRole,
        IsProtocolSelectionSupportedRole,
    };

    explicit ApiAccountInfoModel(QObject *parent = nullptr);

    // Always one row, also before the first update.
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

public slots:
    // Replaces everything: the account answer (or the row's own service data) and the
    // configuration class of the row it belongs to.
    void updateModel(const QJsonObject &accountInfoObject, const QJsonObject &serverConfig);
    // The named role of the one row; invalid for a name no role has.
    QVariant data(const QString &roleString) const;

    QJsonArray getAvailableCountries() const;
    QJsonArray getIssuedConfigsInfo() const;

    // Support contacts as the service sends them; empty when absent.
    QString getTelegramBotLink() const;
    QString getEmailLink() const;
    QString getBillingEmailLink() const;
    QString getSiteLink() const;
    QString getFullSiteLink() const;

private:
    struct AccountInfoData
    {
        QString subscriptionEndDate;
        int activeDeviceCount = 0;
        int maxDeviceCount = 0;
        int configType = 0;
        QStringList supportedProtocols;
        QString subscriptionDescription;
    };

    QString subscriptionStatus() const;
    QString endDateText() const;
    bool hasExpiredWorker() const;
    QString supportText(const char *key) const;

    AccountInfoData m_accountInfoData;
    QJsonArray m_availableCountries;
    QJsonArray m_issuedConfigsInfo;
    QJsonObject m_supportInfo;
};

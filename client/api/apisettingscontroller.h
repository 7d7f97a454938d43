#pragma once

#include "errorcodes.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>

class ApiAccountInfoModel;
class ApiCountryModel;
class ApiDevicesModel;
class ServersModel;
class Settings;

// Shows the account behind the service row the user is looking at: asks the gateway for
// it ("v1/account_info") or, when no fresh answer is needed, fills the account, country
// and device models from the row's own service data. GUI thread only.
//
// Answers are kept for an hour and a row has at most one ordinary request under way.
// Both are keyed by the row's identity and account, not by its index: rows are removed
// and reordered while answers are kept or pending, and an index would then name another
// row's account.
class ApiSettingsController : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 accountInfoFreshSeconds = 3600;
    static constexpr int requestTimeoutMs = 12000;

    ApiSettingsController(std::shared_ptr<ServersModel> serversModel,
                          std::shared_ptr<ApiAccountInfoModel> apiAccountInfoModel,
                          std::shared_ptr<ApiCountryModel> apiCountryModel,
                          std::shared_ptr<ApiDevicesModel> apiDevicesModel, std::shared_ptr<Settings> settings,
                          QObject *parent = nullptr);
    ~ApiSettingsController() override;

    // The local time that answers are stamped with and compared against.
    void setClockForTesting(std::function<QDateTime()> clock);

public slots:
    // False only when the row has no authentication to ask with; nothing is sent then.
    bool getAccountInfo(bool reload, bool forceRefresh);
    bool getAccountInfo(bool reload);
    void updateApiCountryModel();
    void updateApiDevicesModel();

signals:
    // A forced refresh failed.
    void errorOccurred(qelv::ErrorCode errorCode);

private:
    struct Request
    {
        int row = -1;
        QString accountKey;
        QJsonObject serverConfig;
        bool forceRefresh = false;
    };

    void showAccountInfo(const QJsonObject &accountInfo, const QJsonObject &serverConfig);
    void onAccountInfoReply(const Request &request, qelv::ErrorCode errorCode, const QByteArray &answer);
    // The key of the processed row as it is now; empty when there is none.
    QString processedAccountKey() const;
    QDateTime now() const;

    std::shared_ptr<ServersModel> m_serversModel;
    std::shared_ptr<ApiAccountInfoModel> m_apiAccountInfoModel;
    std::shared_ptr<ApiCountryModel> m_apiCountryModel;
    std::shared_ptr<ApiDevicesModel> m_apiDevicesModel;
    std::shared_ptr<Settings> m_settings;

    QHash<QString, QJsonObject> m_accountInfoCache;
    QHash<QString, QDateTime> m_accountInfoFetchedAt;
    QSet<QString> m_accountInfoInFlight;
    std::function<QDateTime()> m_clock;
};

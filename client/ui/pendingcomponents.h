#pragma once

// Stand-ins for the models, controllers and services of the user interface that are not
// present yet, so that the composition root is whole and the program runs. Each has the
// constructor its real class will have and only the members the shell calls; a call it
// receives is noted (callsForTesting) and does nothing else unless written below.
//
// Each stand-in is named Pending<Class> and the real name is an alias of it, so that the
// real class, when it comes, clashes loudly with the alias in any file that sees both:
// replacing one is deleting its class and alias here and including the real header.

#include "connectionstate.h"
#include "errorcodes.h"
#include "healthcheckcontrollerbase.h"
#include "peersimportcontrollerbase.h"
#include "settings.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include <memory>

class ServersModel;

// What every stand-in shares: the list of calls it received, in order. Not a QObject, so
// that a stand-in can derive from the interface the connection engine holds it by.
class PendingCalls
{
public:
    QStringList callsForTesting() const { return m_calls; }
    void clearCallsForTesting() { m_calls.clear(); }

protected:
    void record(const QString &call) { m_calls.append(call); }
    static QString flag(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

private:
    QStringList m_calls;
};

class PendingComponent : public QObject, public PendingCalls
{
    Q_OBJECT

public:
    using QObject::QObject;
};

// ---- Models -----------------------------------------------------------------------------

class PendingApiDevicesModel : public PendingComponent
{
    Q_OBJECT

public:
    PendingApiDevicesModel(std::shared_ptr<Settings> settings, QObject *parent)
        : PendingComponent(parent), m_settings(std::move(settings))
    {
    }

private:
    std::shared_ptr<Settings> m_settings;
};
using ApiDevicesModel = PendingApiDevicesModel;

class PendingApiCountryModel : public PendingComponent
{
    Q_OBJECT

public:
    using PendingComponent::PendingComponent;

public slots:
    void updateModel(const QJsonArray &countries, const QString &currentCountryCode)
    {
        record(QStringLiteral("updateModel(%1, %2)").arg(countries.size()).arg(currentCountryCode));
    }
};
using ApiCountryModel = PendingApiCountryModel;

class PendingApiAccountInfoModel : public PendingComponent
{
    Q_OBJECT
    using PendingComponent::PendingComponent;
};
using ApiAccountInfoModel = PendingApiAccountInfoModel;

// ---- Controllers and services ---------------------------------------------------

class PendingApiSettingsController : public PendingComponent
{
    Q_OBJECT

public:
    PendingApiSettingsController(std::shared_ptr<ServersModel> serversModel,
                                 std::shared_ptr<ApiAccountInfoModel> accountInfoModel,
                                 std::shared_ptr<ApiCountryModel> countryModel,
                                 std::shared_ptr<ApiDevicesModel> devicesModel, std::shared_ptr<Settings> settings,
                                 QObject *parent = nullptr)
        : PendingComponent(parent), m_serversModel(std::move(serversModel)),
          m_accountInfoModel(std::move(accountInfoModel)), m_countryModel(std::move(countryModel)),
          m_devicesModel(std::move(devicesModel)), m_settings(std::move(settings))
    {
    }

public slots:
    bool getAccountInfo(bool reload, bool silent)
    {
        record(QStringLiteral("getAccountInfo(%1, %2)").arg(flag(reload), flag(silent)));
        return false;
    }

private:
    std::shared_ptr<ServersModel> m_serversModel;
    std::shared_ptr<ApiAccountInfoModel> m_accountInfoModel;
    std::shared_ptr<ApiCountryModel> m_countryModel;
    std::shared_ptr<ApiDevicesModel> m_devicesModel;
    std::shared_ptr<Settings> m_settings;
};
using ApiSettingsController = PendingApiSettingsController;

// Has no cached cards and makes no peer rows; a subscription counts as served by cards
// when its flag in "Conf/peerV2Subscriptions" is on, as in the real controller.
class PendingConnectionReportController : public PendingComponent
{
    Q_OBJECT

public:
    PendingConnectionReportController(std::shared_ptr<ServersModel> serversModel, std::shared_ptr<Settings> settings,
                                      QObject *parent = nullptr)
        : PendingComponent(parent), m_serversModel(std::move(serversModel)), m_settings(std::move(settings))
    {
    }

    void setHealthCheckController(HealthCheckControllerBase *controller)
    {
        Q_UNUSED(controller)
        record(QStringLiteral("setHealthCheckController"));
    }
    void setConnected(bool connected) { record(QStringLiteral("setConnected(%1)").arg(flag(connected))); }
    void onConnectionStateChanged(Vpn::ConnectionState state, qelv::ErrorCode lastError, bool userDisconnectRequested)
    {
        record(QStringLiteral("onConnectionStateChanged(%1, %2, %3)")
                   .arg(int(state))
                   .arg(int(lastError))
                   .arg(flag(userDisconnectRequested)));
    }

private:
    std::shared_ptr<ServersModel> m_serversModel;
    std::shared_ptr<Settings> m_settings;
};
using ConnectionReportController = PendingConnectionReportController;

// The tray icon and its notifications.
class PendingNotificationHandler : public PendingComponent
{
    Q_OBJECT
    using PendingComponent::PendingComponent;
};
using NotificationHandler = PendingNotificationHandler;

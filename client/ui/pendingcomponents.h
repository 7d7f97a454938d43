#pragma once

// Stand-ins for the models, controllers and services of the user interface that are not
// built yet, so that the composition root is whole and the program runs. Each has the
// constructor its real class will have and only the members the shell calls; a call it
// receives is noted (callsForTesting) and does nothing else unless written below.
//
// Each stand-in is named Pending<Class> and the real name is an alias of it, so that the
// real class, when it comes, clashes loudly with the alias in any file that sees both:
// replacing one is deleting its class and alias here and including the real header.

#include "connectionstate.h"
#include "errorcodes.h"
#include "settings.h"

#include <QJsonArray>
#include <QLocale>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class ContainersModel;
class QQmlEngine;
class ServersModel;

// What every stand-in shares: the list of calls it received, in order.
class PendingComponent : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    QStringList callsForTesting() const { return m_calls; }
    void clearCallsForTesting() { m_calls.clear(); }

protected:
    void record(const QString &call) { m_calls.append(call); }
    static QString flag(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

private:
    QStringList m_calls;
};

// The VPN connection object of the worker thread. With no protocol runner it reports
// InternalError as its last error, and a disconnect announces Disconnected.
class PendingVpnConnection : public QObject
{
    Q_OBJECT

public:
    explicit PendingVpnConnection(std::shared_ptr<Settings> settings, QObject *parent = nullptr)
        : QObject(parent), m_settings(std::move(settings))
    {
    }

    qelv::ErrorCode lastError() const { return qelv::ErrorCode::InternalError; }

signals:
    void bytesChanged(qulonglong receivedBytes, qulonglong sentBytes);
    void connectionStateChanged(Vpn::ConnectionState state);
    void vpnProtocolError(qelv::ErrorCode error);

public slots:
    void disconnectFromVpn() { emit connectionStateChanged(Vpn::Disconnected); }
    void onKillSwitchModeChanged(bool enabled) { Q_UNUSED(enabled) }
    void disconnectSlots() {}

private:
    std::shared_ptr<Settings> m_settings;
};
using VpnConnection = PendingVpnConnection;

// ---- Models -----------------------------------------------------------------------------

class PendingLanguageModel : public PendingComponent
{
    Q_OBJECT

public:
    PendingLanguageModel(std::shared_ptr<Settings> settings, QObject *parent)
        : PendingComponent(parent), m_settings(std::move(settings))
    {
    }

    Q_INVOKABLE QString getCurrentSiteUrl(const QString &path = QString()) const
    {
        Q_UNUSED(path)
        return QString();
    }

signals:
    void updateTranslations(const QLocale &locale);
    void translationsUpdated();

private:
    std::shared_ptr<Settings> m_settings;
};
using LanguageModel = PendingLanguageModel;

// The list models that take the settings facade and offer nothing the shell calls yet.
class PendingSettingsModel : public PendingComponent
{
    Q_OBJECT

public:
    PendingSettingsModel(std::shared_ptr<Settings> settings, QObject *parent)
        : PendingComponent(parent), m_settings(std::move(settings))
    {
    }

private:
    std::shared_ptr<Settings> m_settings;
};

class PendingSitesModel : public PendingSettingsModel
{
    Q_OBJECT
    using PendingSettingsModel::PendingSettingsModel;
};
using SitesModel = PendingSitesModel;

class PendingAllowedDnsModel : public PendingSettingsModel
{
    Q_OBJECT
    using PendingSettingsModel::PendingSettingsModel;
};
using AllowedDnsModel = PendingAllowedDnsModel;

class PendingLocalSubnetExclusionsModel : public PendingSettingsModel
{
    Q_OBJECT
    using PendingSettingsModel::PendingSettingsModel;
};
using LocalSubnetExclusionsModel = PendingLocalSubnetExclusionsModel;

class PendingAppSplitTunnelingModel : public PendingSettingsModel
{
    Q_OBJECT
    using PendingSettingsModel::PendingSettingsModel;
};
using AppSplitTunnelingModel = PendingAppSplitTunnelingModel;

class PendingApiDevicesModel : public PendingSettingsModel
{
    Q_OBJECT
    using PendingSettingsModel::PendingSettingsModel;
};
using ApiDevicesModel = PendingApiDevicesModel;

class PendingApiServicesModel : public PendingComponent
{
    Q_OBJECT
    using PendingComponent::PendingComponent;
};
using ApiServicesModel = PendingApiServicesModel;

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

// A QML-creatable list of installed applications; this platform lists none.
class PendingInstalledAppsModel : public QObject
{
    Q_OBJECT

public:
    explicit PendingInstalledAppsModel(QObject *parent = nullptr) : QObject(parent) {}
};
using InstalledAppsModel = PendingInstalledAppsModel;

// ---- Controllers and services ---------------------------------------------------

class PendingHealthCheckController;
class PendingPeersImportController;
class PendingApiConfigsController;

class PendingConnectionController : public PendingComponent
{
    Q_OBJECT

public:
    PendingConnectionController(std::shared_ptr<ServersModel> serversModel,
                                std::shared_ptr<ContainersModel> containersModel,
                                QSharedPointer<VpnConnection> vpnConnection, std::shared_ptr<Settings> settings,
                                QObject *parent = nullptr)
        : PendingComponent(parent), m_serversModel(std::move(serversModel)),
          m_containersModel(std::move(containersModel)), m_vpnConnection(std::move(vpnConnection)),
          m_settings(std::move(settings))
    {
    }

    bool isConnected() const { return false; }
    bool isConnectionInProgress() const { return false; }
    bool userDisconnectRequested() const { return m_userDisconnectRequested; }
    void setUserDisconnectRequestedForTesting(bool requested) { m_userDisconnectRequested = requested; }

    void setApiConfigsController(PendingApiConfigsController *controller)
    {
        Q_UNUSED(controller)
        record(QStringLiteral("setApiConfigsController"));
    }
    void setPeersImportController(const QSharedPointer<PendingPeersImportController> &controller)
    {
        Q_UNUSED(controller)
        record(QStringLiteral("setPeersImportController"));
    }
    void setHealthCheckController(const QSharedPointer<PendingHealthCheckController> &controller)
    {
        Q_UNUSED(controller)
        record(QStringLiteral("setHealthCheckController"));
    }

signals:
    void connectionStateChanged();
    void connectionErrorOccurred(qelv::ErrorCode errorCode);
    void prepareConfig();
    void preparingConfig();
    void connectButtonClicked();

public slots:
    void openConnection() { record(QStringLiteral("openConnection")); }
    void closeConnection() { record(QStringLiteral("closeConnection")); }
    void toggleConnection() { record(QStringLiteral("toggleConnection")); }
    void onTranslationsUpdated() { record(QStringLiteral("onTranslationsUpdated")); }

private:
    std::shared_ptr<ServersModel> m_serversModel;
    std::shared_ptr<ContainersModel> m_containersModel;
    QSharedPointer<VpnConnection> m_vpnConnection;
    std::shared_ptr<Settings> m_settings;
    bool m_userDisconnectRequested = false;
};
using ConnectionController = PendingConnectionController;

// Page navigation and window requests. showOnStartup behaves as it will in the real class.
class PendingPageController : public PendingComponent
{
    Q_OBJECT

public:
    PendingPageController(std::shared_ptr<ServersModel> serversModel, std::shared_ptr<Settings> settings,
                          QObject *parent = nullptr)
        : PendingComponent(parent), m_serversModel(std::move(serversModel)), m_settings(std::move(settings))
    {
    }

signals:
    void goToPageHome();
    void goToPageConfigSource();
    void showErrorMessage(qelv::ErrorCode errorCode);
    void showErrorMessage(const QString &errorMessage);
    void showNotificationMessage(const QString &message);
    void showServersAddedBanner(int count);
    void hideMainWindow();
    void raiseMainWindow();

public slots:
    void showOnStartup()
    {
        if (m_settings->isStartMinimized())
            emit hideMainWindow();
        else
            emit raiseMainWindow();
    }
    void closeWindow() { emit hideMainWindow(); }

private:
    std::shared_ptr<ServersModel> m_serversModel;
    std::shared_ptr<Settings> m_settings;
};
using PageController = PendingPageController;

class PendingFocusController : public PendingComponent
{
    Q_OBJECT

public:
    PendingFocusController(QQmlEngine *engine, QObject *parent) : PendingComponent(parent), m_engine(engine) {}

private:
    QQmlEngine *m_engine;
};
using FocusController = PendingFocusController;

class PendingInstallController : public PendingComponent
{
    Q_OBJECT

public:
    PendingInstallController(std::shared_ptr<ServersModel> serversModel, std::shared_ptr<Settings> settings,
                             QObject *parent = nullptr)
        : PendingComponent(parent), m_serversModel(std::move(serversModel)), m_settings(std::move(settings))
    {
    }

signals:
    void configValidated(bool isValid);

public slots:
    void validateConfig() { record(QStringLiteral("validateConfig")); }

private:
    std::shared_ptr<ServersModel> m_serversModel;
    std::shared_ptr<Settings> m_settings;
};
using InstallController = PendingInstallController;

// Reads the automatic connection switch as the real controller will ("Conf/autoConnect").
class PendingSettingsController : public PendingComponent
{
    Q_OBJECT

public:
    PendingSettingsController(std::shared_ptr<ServersModel> serversModel,
                              std::shared_ptr<ContainersModel> containersModel,
                              std::shared_ptr<LanguageModel> languageModel, std::shared_ptr<SitesModel> sitesModel,
                              std::shared_ptr<AppSplitTunnelingModel> appSplitTunnelingModel,
                              std::shared_ptr<Settings> settings, QObject *parent = nullptr)
        : PendingComponent(parent), m_serversModel(std::move(serversModel)),
          m_containersModel(std::move(containersModel)), m_languageModel(std::move(languageModel)),
          m_sitesModel(std::move(sitesModel)), m_appSplitTunnelingModel(std::move(appSplitTunnelingModel)),
          m_settings(std::move(settings))
    {
    }

signals:
    void ostreloDnsToggled(bool enabled);
    void strictKillSwitchEnabledChanged(bool enabled);

public slots:
    bool isAutoConnectEnabled() const { return m_settings->isAutoConnect(); }

private:
    std::shared_ptr<ServersModel> m_serversModel;
    std::shared_ptr<ContainersModel> m_containersModel;
    std::shared_ptr<LanguageModel> m_languageModel;
    std::shared_ptr<SitesModel> m_sitesModel;
    std::shared_ptr<AppSplitTunnelingModel> m_appSplitTunnelingModel;
    std::shared_ptr<Settings> m_settings;
};
using SettingsController = PendingSettingsController;

// The list controllers: the settings facade and their list model, nothing the shell calls.
template <typename Model>
class PendingListController : public PendingComponent
{
public:
    PendingListController(std::shared_ptr<Settings> settings, std::shared_ptr<Model> model, QObject *parent = nullptr)
        : PendingComponent(parent), m_settings(std::move(settings)), m_model(std::move(model))
    {
    }

private:
    std::shared_ptr<Settings> m_settings;
    std::shared_ptr<Model> m_model;
};

class PendingSitesController : public PendingListController<SitesModel>
{
    Q_OBJECT
    using PendingListController::PendingListController;
};
using SitesController = PendingSitesController;

class PendingAllowedDnsController : public PendingListController<AllowedDnsModel>
{
    Q_OBJECT
    using PendingListController::PendingListController;
};
using AllowedDnsController = PendingAllowedDnsController;

class PendingLocalSubnetExclusionsController : public PendingListController<LocalSubnetExclusionsModel>
{
    Q_OBJECT
    using PendingListController::PendingListController;
};
using LocalSubnetExclusionsController = PendingLocalSubnetExclusionsController;

class PendingAppSplitTunnelingController : public PendingListController<AppSplitTunnelingModel>
{
    Q_OBJECT
    using PendingListController::PendingListController;
};
using AppSplitTunnelingController = PendingAppSplitTunnelingController;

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

// Knows no valid service configuration unless a test says otherwise.
class PendingApiConfigsController : public PendingComponent
{
    Q_OBJECT

public:
    PendingApiConfigsController(std::shared_ptr<ServersModel> serversModel,
                                std::shared_ptr<ApiServicesModel> servicesModel, std::shared_ptr<Settings> settings,
                                QObject *parent = nullptr)
        : PendingComponent(parent), m_serversModel(std::move(serversModel)),
          m_servicesModel(std::move(servicesModel)), m_settings(std::move(settings))
    {
    }

    void setConfigValidForTesting(bool valid) { m_configValid = valid; }
    // What the installed predicate answers; true (no filtering) while there is none.
    bool isLegacyFetchAllowedForTesting(const QString &subscriptionId) const
    {
        return !m_legacyFetchAllowed || m_legacyFetchAllowed(subscriptionId);
    }

signals:
    void errorOccurred(qelv::ErrorCode errorCode);
    void reloadSubscriptionConfigsFinished(bool success);

public slots:
    bool isConfigValid()
    {
        record(QStringLiteral("isConfigValid"));
        return m_configValid;
    }
    void checkCatalogVersion() { record(QStringLiteral("checkCatalogVersion")); }
    void setLegacyFetchAllowed(std::function<bool(QString)> predicate) { m_legacyFetchAllowed = std::move(predicate); }

private:
    std::shared_ptr<ServersModel> m_serversModel;
    std::shared_ptr<ApiServicesModel> m_servicesModel;
    std::shared_ptr<Settings> m_settings;
    std::function<bool(QString)> m_legacyFetchAllowed;
    bool m_configValid = false;
};
using ApiConfigsController = PendingApiConfigsController;

// Has no cached cards; a subscription counts as served by cards when its flag in
// "Conf/peerV2Subscriptions" is on, as in the real controller.
class PendingPeersImportController : public PendingComponent
{
    Q_OBJECT

public:
    PendingPeersImportController(std::shared_ptr<ServersModel> serversModel, std::shared_ptr<Settings> settings,
                                 QObject *parent = nullptr)
        : PendingComponent(parent), m_serversModel(std::move(serversModel)), m_settings(std::move(settings))
    {
    }

signals:
    void cardsReady(int count);
    void cardsFailed(int httpStatus, const QString &error, const QString &subscriptionId);

public slots:
    bool hasV2Cards(const QString &subscriptionId) const
    {
        return m_settings->getPeerV2Subscriptions().value(subscriptionId).toBool();
    }

private:
    std::shared_ptr<ServersModel> m_serversModel;
    std::shared_ptr<Settings> m_settings;
};
using PeersImportController = PendingPeersImportController;

class PendingSubscriptionsInfoController : public PendingComponent
{
    Q_OBJECT

public:
    PendingSubscriptionsInfoController(std::shared_ptr<ServersModel> serversModel, std::shared_ptr<Settings> settings,
                                       QObject *parent = nullptr)
        : PendingComponent(parent), m_serversModel(std::move(serversModel)), m_settings(std::move(settings))
    {
    }

private:
    std::shared_ptr<ServersModel> m_serversModel;
    std::shared_ptr<Settings> m_settings;
};
using SubscriptionsInfoController = PendingSubscriptionsInfoController;

class PendingConnectionReportController : public PendingComponent
{
    Q_OBJECT

public:
    PendingConnectionReportController(std::shared_ptr<ServersModel> serversModel, std::shared_ptr<Settings> settings,
                                      QObject *parent = nullptr)
        : PendingComponent(parent), m_serversModel(std::move(serversModel)), m_settings(std::move(settings))
    {
    }

    void setHealthCheckController(const QSharedPointer<PendingHealthCheckController> &controller)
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

class PendingKeyActivationController : public PendingComponent
{
    Q_OBJECT

public:
    using PendingComponent::PendingComponent;

signals:
    void keyAlreadyLinked(const QString &subscriptionId);
    void keyActivated(const QString &subscriptionId);
    void keyErrorOccurred(const QString &message);
};
using KeyActivationController = PendingKeyActivationController;

class PendingSplitPresetsModel : public PendingComponent
{
    Q_OBJECT

public:
    PendingSplitPresetsModel(std::shared_ptr<Settings> settings, std::shared_ptr<ServersModel> serversModel,
                             QObject *parent)
        : PendingComponent(parent), m_settings(std::move(settings)), m_serversModel(std::move(serversModel))
    {
    }

    Q_INVOKABLE void fetchPresets() { record(QStringLiteral("fetchPresets")); }

private:
    std::shared_ptr<Settings> m_settings;
    std::shared_ptr<ServersModel> m_serversModel;
};
using SplitPresetsModel = PendingSplitPresetsModel;

class PendingHealthCheckController : public PendingComponent
{
    Q_OBJECT

public:
    PendingHealthCheckController(std::shared_ptr<ServersModel> serversModel, QObject *parent)
        : PendingComponent(parent), m_serversModel(std::move(serversModel))
    {
    }

    void setTunnelActive(bool active) { record(QStringLiteral("setTunnelActive(%1)").arg(flag(active))); }

public slots:
    void startProbe(bool force) { record(QStringLiteral("startProbe(%1)").arg(flag(force))); }
    void stopProbe() { record(QStringLiteral("stopProbe")); }

private:
    std::shared_ptr<ServersModel> m_serversModel;
};
using HealthCheckController = PendingHealthCheckController;

class PendingServerTestController : public PendingComponent
{
    Q_OBJECT

public:
    PendingServerTestController(std::shared_ptr<ServersModel> serversModel, std::shared_ptr<Settings> settings,
                                QObject *parent)
        : PendingComponent(parent), m_serversModel(std::move(serversModel)), m_settings(std::move(settings))
    {
    }

    void setTunnelActive(bool active) { record(QStringLiteral("setTunnelActive(%1)").arg(flag(active))); }
    void setPeersImportController(const QSharedPointer<PendingPeersImportController> &controller)
    {
        Q_UNUSED(controller)
        record(QStringLiteral("setPeersImportController"));
    }

private:
    std::shared_ptr<ServersModel> m_serversModel;
    std::shared_ptr<Settings> m_settings;
};
using ServerTestController = PendingServerTestController;

// The tray icon and its notifications.
class PendingNotificationHandler : public PendingComponent
{
    Q_OBJECT
    using PendingComponent::PendingComponent;
};
using NotificationHandler = PendingNotificationHandler;

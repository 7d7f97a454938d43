#pragma once

#include "apiaccountinfomodel.h"
#include "apicountrymodel.h"
#include "apidevicesmodel.h"
#include "apisettingscontroller.h"
#include "connectionreportcontroller.h"
#include "connectionstate.h"
#include "healthcheckcontroller.h"
#include "peersimportcontroller.h"
#include "servertestcontroller.h"
#include "subscriptionsinfocontroller.h"

#include <QByteArray>
#include <QList>
#include <QLocale>
#include <QObject>
#include <QSharedPointer>
#include <QString>

#include <functional>
#include <memory>
#include <utility>

class AllowedDnsController;
class AllowedDnsModel;
class ApiConfigsController;
class ApiServicesModel;
class AppSplitTunnelingController;
class AppSplitTunnelingModel;
class ConnectionController;
class ContainersModel;
class FocusController;
class ImportController;
class InstallController;
class KeyActivationController;
class LanguageModel;
class LocalSubnetExclusionsController;
class LocalSubnetExclusionsModel;
class NotificationHandler;
class PageController;
class QNetworkReply;
class QQmlApplicationEngine;
class QTimer;
class QTranslator;
class ServersModel;
class Settings;
class SettingsController;
class SitesController;
class SitesModel;
class SplitPresetsModel;
class SystemController;
class VpnConnection;

// The composition root of the client: creates every model and controller of the user
// interface in a fixed order, publishes each to QML under its class name, hands them to
// one another and wires their signals, owns the translator and applies the language. It
// also carries the reactions that belong to no single controller: around a connection
// request, after a connection-state change, the automatic connection at start-up and the
// periodic catalogue check. GUI thread only.
//
// The work is split by concern: construction and the objects here in
// corecontroller.cpp, the signal wiring in corecontroller_signals.cpp, the connection
// reactions in corecontroller_connection.cpp, the language in corecontroller_translations.cpp,
// imports from outside the pages and the subscription routing in corecontroller_import.cpp.
class CoreController : public QObject
{
    Q_OBJECT

public:
    // How long after start-up the automatic connection is opened.
    static constexpr int autoConnectDelayMs = 1000;
    // How often the service catalogue is checked for a new version (30 minutes).
    static constexpr int catalogCheckIntervalMs = 1800000;
    // How long a subscription import that installed nothing waits for location cards.
    static constexpr int noServersDelayMs = 4000;

    CoreController(const QSharedPointer<VpnConnection> &vpnConnection, const std::shared_ptr<Settings> &settings,
                   QQmlApplicationEngine *engine, QObject *parent = nullptr);
    ~CoreController() override;

    QSharedPointer<PageController> pageController() const { return m_pageController; }

    void setQmlRoot();
    void openConnectionByIndex(int index);
    void updateTranslator(const QLocale &locale);

    // Text from outside the pages: a deep link, the import option, a second instance.
    void importFromData(const QString &data);
    // Fetches a subscription (or, shared, the subscription behind a share token) and
    // installs what it offers, following it to its location cards. Imports run one after
    // another: the service API controller keeps one result list.
    void startSubscriptionImport(const QString &subscriptionId, bool shared);
    // Asks the short-link host which subscription a short code names.
    void resolveShortCode(const QString &code);

    QTranslator *translatorForTesting() const { return m_translator.data(); }
    NotificationHandler *notificationHandlerForTesting() const { return m_notificationHandler.get(); }
    // The "host[:port]" short codes are resolved at, in place of the build's.
    void setShortLinkHostForTesting(const QString &hostAndPort) { m_shortLinkHost = hostAndPort; }

signals:
    void translationsUpdated();
    void websiteUrlChanged(const QString &newUrl);

private:
    // Each step makes and publishes, or wires, one group of objects or connections, in a
    // fixed order; a new object or connection is one line at its place in its step.
    void initModels();
    void initControllers();
    void initSignalHandlers();
    void initModelHandlers();
    void initTranslationsHandlers();
    void initAutoConnect();
    void initNotificationHandler();

    void onPrepareConfig();
    void onVpnConnectionStateChanged(Vpn::ConnectionState state);
    void onGatewayServersChanged();
    void updateTrayServerName();

    // Import and subscription routing.
    void initImportRouting();
    // Arms one watch of an import under way: the next outcome of the import controller
    // that no earlier watch takes is its result. releaseBusy: the watch holds one count of
    // the busy indicator.
    void watchImportResult(bool releaseBusy = false);
    void onImportResult(const std::function<void()> &effect);
    void onActivationKeyDetected(const QString &code);
    void beginSubscriptionImport(const QString &subscriptionId, bool shared);
    void onSubscriptionImportFetched(bool success, const QString &subscriptionId);
    void onCardsReady(int count);
    void onCardsFailed(int httpStatus, const QString &error, const QString &subscriptionId);
    void onCardsErrorTimeout();
    // A subscription import that installed nothing waits for its location cards; each
    // import waits on its own, so that a later import never ends an earlier one's wait.
    void awaitCards(const QString &subscriptionId);
    void endCardWait(const QString &subscriptionId);
    void onNoServersTimeout(const QString &subscriptionId);
    void onSubscriptionConfigsReloaded(bool success);
    void onShortCodeResolved(QNetworkReply *reply, const QString &code);
    void onBackupRecognised(const QByteArray &data);
    void onBackupRestoreAnswered(bool restore);
    bool refuseBackupWhileConnected();

    template <typename T>
    T *publish(const char *contextName, T *object);

    QQmlApplicationEngine *m_engine;
    std::shared_ptr<Settings> m_settings;
    QSharedPointer<VpnConnection> m_vpnConnection;

    QSharedPointer<QTranslator> m_translator;
    std::unique_ptr<NotificationHandler> m_notificationHandler;

    std::unique_ptr<ConnectionController> m_connectionController;
    std::unique_ptr<FocusController> m_focusController;
    QSharedPointer<PageController> m_pageController;
    std::unique_ptr<InstallController> m_installController;
    std::unique_ptr<ImportController> m_importController;
    std::unique_ptr<SettingsController> m_settingsController;
    std::unique_ptr<SitesController> m_sitesController;
    std::unique_ptr<SystemController> m_systemController;
    std::unique_ptr<AppSplitTunnelingController> m_appSplitTunnelingController;
    std::unique_ptr<AllowedDnsController> m_allowedDnsController;
    std::unique_ptr<LocalSubnetExclusionsController> m_localSubnetExclusionsController;
    std::unique_ptr<ApiSettingsController> m_apiSettingsController;
    std::unique_ptr<ApiConfigsController> m_apiConfigsController;
    std::unique_ptr<KeyActivationController> m_keyActivationController;
    std::unique_ptr<ConnectionReportController> m_connectionReportController;

    std::shared_ptr<ContainersModel> m_containersModel;
    std::shared_ptr<ContainersModel> m_defaultServerContainersModel;
    std::shared_ptr<ServersModel> m_serversModel;
    std::shared_ptr<LanguageModel> m_languageModel;
    std::shared_ptr<SitesModel> m_sitesModel;

    QSharedPointer<SplitPresetsModel> m_splitPresetsModel;
    QSharedPointer<HealthCheckController> m_healthCheckController;
    QSharedPointer<ServerTestController> m_serverTestController;
    QSharedPointer<PeersImportController> m_peersImportController;

    bool m_importPending = false;
    bool m_cardsArrived = false;
    int m_pendingCardsError = 0;
    QTimer *m_cardsErrorTimer = nullptr;
    // The imports waiting for cards: subscription id and its single-shot timer.
    QList<std::pair<QString, QTimer *>> m_cardWaits;

    struct SubscriptionImport
    {
        QString subscriptionId;
        bool shared = false;
    };
    bool m_subscriptionFetchRunning = false;
    QList<SubscriptionImport> m_waitingSubscriptionImports;
    // Per import under way, in the order they started: whether it holds the busy indicator.
    QList<bool> m_importWatches;
    // Set while the routing itself queues a configuration: its announcement is no result.
    bool m_queueingConfig = false;
    // Set while text from outside the window is read.
    bool m_readingOutsideText = false;
    QByteArray m_pendingBackup;
    QString m_shortLinkHost;

    QSharedPointer<SubscriptionsInfoController> m_subscriptionsInfoController;
    std::shared_ptr<AllowedDnsModel> m_allowedDnsModel;
    std::shared_ptr<LocalSubnetExclusionsModel> m_localSubnetExclusionsModel;
    std::shared_ptr<AppSplitTunnelingModel> m_appSplitTunnelingModel;
    std::shared_ptr<ApiServicesModel> m_apiServicesModel;
    std::shared_ptr<ApiCountryModel> m_apiCountryModel;
    std::shared_ptr<ApiAccountInfoModel> m_apiAccountInfoModel;
    std::shared_ptr<ApiDevicesModel> m_apiDevicesModel;
};

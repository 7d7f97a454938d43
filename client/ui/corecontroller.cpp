/*
 * Builds the object graph behind the user interface and takes it down again. Models come first
 * because the controllers receive shares of them, then the controllers, then the signal wiring,
 * and last the notification handler, which connects to objects from the earlier steps. Each object
 * passes through publish on its way into a smart pointer, so QML sees the same instance that C++
 * owns. References between controllers that cannot be given at construction are set as soon as
 * both sides exist. After that, connection-state changes drive the reactions and the tray's server
 * name.
 */
#include "corecontroller.h"

#include "alloweddnscontroller.h"
#include "alloweddnsmodel.h"
#include "apiconfigscontroller.h"
#include "apiservicesmodel.h"
#include "appsplittunnelingcontroller.h"
#include "appsplittunnelingmodel.h"
#include "connectioncontroller.h"
#include "containersmodel.h"
#include "focuscontroller.h"
#include "importcontroller.h"
#include "installcontroller.h"
#include "keyactivationcontroller.h"
#include "languagemodel.h"
#include "localsubnetexclusionscontroller.h"
#include "localsubnetexclusionsmodel.h"
#include "logger.h"
#include "notificationhandler.h"
#include "pagecontroller.h"
#include "serversmodel.h"
#include "settings.h"
#include "settingscontroller.h"
#include "sitescontroller.h"
#include "sitesmodel.h"
#include "splitpresetsmodel.h"
#include "systemcontroller.h"
#include "systemtraynotificationhandler.h"
#include "vpnconnection.h"

#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QTimer>
#include <QTranslator>

namespace {

Logger logger(QStringLiteral("CoreController"));

// How long a card failure is held back in case cards arrive after all, and how long an
// import that installed nothing waits for cards.
constexpr int cardsErrorDelayMs = 1500;

// The connection controller holds the models by QSharedPointer, the other controllers by
// std::shared_ptr: its pointer keeps one share of the same model.
template <typename T>
QSharedPointer<T> qtShare(const std::shared_ptr<T> &model)
{
    // The deleter does nothing with the pointer; what matters is the std::shared_ptr it captures.
    // When the last QSharedPointer copy goes, the deleter is destroyed and that one share is
    // released. A plain QSharedPointer on the raw pointer would delete the model a second time.
    return QSharedPointer<T>(model.get(), [share = model](T *) {});
}

} // namespace

CoreController::CoreController(const QSharedPointer<VpnConnection> &vpnConnection,
                               const std::shared_ptr<Settings> &settings, QQmlApplicationEngine *engine,
                               QObject *parent)
    : QObject(parent), m_engine(engine), m_settings(settings), m_vpnConnection(vpnConnection)
{
    // The order matters: each step uses objects made by the ones before it. The language is
    // applied last, when the notification handler is already connected to translationsUpdated, so
    // an announcement made while applying it reaches the handler.
    initModels();
    initControllers();
    initSignalHandlers();
    initNotificationHandler();

    m_translator.reset(new QTranslator);
    updateTranslator(m_settings->getAppLanguage());
}

CoreController::~CoreController()
{
    // Models go once the controllers sharing them are gone; controllers before the page
    // controller they emit through; the shared objects last.
    m_apiDevicesModel.reset();
    // Resetting a model pointer drops only the share held here. A model that a controller also
    // shares lives on until that controller is reset further down; ServersModel, for instance,
    // lasts at least until the connection controller lets go of its share. A model that nobody
    // else shares is deleted on the spot.
    m_apiAccountInfoModel.reset();
    m_apiCountryModel.reset();
    m_apiServicesModel.reset();
    m_appSplitTunnelingModel.reset();
    m_localSubnetExclusionsModel.reset();
    m_allowedDnsModel.reset();
    m_subscriptionsInfoController.reset();
    m_peersImportController.reset();
    m_serverTestController.reset();
    m_healthCheckController.reset();
    m_splitPresetsModel.reset();
    m_sitesModel.reset();
    m_languageModel.reset();
    m_serversModel.reset();
    m_containersModel.reset();
    m_defaultServerContainersModel.reset();

    m_connectionReportController.reset();
    m_keyActivationController.reset();
    m_apiConfigsController.reset();
    m_apiSettingsController.reset();
    m_localSubnetExclusionsController.reset();
    m_allowedDnsController.reset();
    m_appSplitTunnelingController.reset();
    m_systemController.reset();
    m_sitesController.reset();
    m_settingsController.reset();
    m_importController.reset();
    m_installController.reset();
    m_pageController.reset();
    m_focusController.reset();
    m_connectionController.reset();

    // The handler goes before the connection object whose state signal it listens to, and the
    // settings are released after the objects that were built with them.
    m_notificationHandler.reset();
    m_translator.reset();
    m_vpnConnection.reset();
    m_settings.reset();
}

template <typename T>
T *CoreController::publish(const char *contextName, T *object)
{
    // The QML context does not take ownership of the object, so the caller has to store the
    // returned pointer in an owner. Returning it with its own type lets creation, publication and
    // storing be written as one expression. The context name is what QML code refers to, so
    // changing it breaks the pages that use it.
    m_engine->rootContext()->setContextProperty(QString::fromLatin1(contextName), object);
    return object;
}

void CoreController::initModels()
{
    m_containersModel.reset(publish("ContainersModel", new ContainersModel(this)));
    // A second instance of the same class with its own contents, which is why it needs a context
    // name different from the class name.
    m_defaultServerContainersModel.reset(publish("DefaultServerContainersModel", new ContainersModel(this)));
    m_serversModel.reset(publish("ServersModel", new ServersModel(m_settings, this)));
    m_languageModel.reset(publish("LanguageModel", new LanguageModel(m_settings, this)));
    m_sitesModel.reset(publish("SitesModel", new SitesModel(m_settings, this)));
    m_allowedDnsModel.reset(publish("AllowedDnsModel", new AllowedDnsModel(m_settings, this)));
    m_localSubnetExclusionsModel.reset(
        publish("LocalSubnetExclusionsModel", new LocalSubnetExclusionsModel(m_settings, this)));
    m_appSplitTunnelingModel.reset(publish("AppSplitTunnelingModel", new AppSplitTunnelingModel(m_settings, this)));
    m_apiServicesModel.reset(publish("ApiServicesModel", new ApiServicesModel(this)));
    m_apiCountryModel.reset(publish("ApiCountryModel", new ApiCountryModel(this)));
    m_apiAccountInfoModel.reset(publish("ApiAccountInfoModel", new ApiAccountInfoModel(this)));
    m_apiDevicesModel.reset(publish("ApiDevicesModel", new ApiDevicesModel(m_settings, this)));
}

void CoreController::initControllers()
{
    // The connection controller is made first, so the controllers it works with do not exist yet.
    // It receives them through setters further down, as raw pointers that carry no ownership. A
    // controller that takes a model in its constructor can rely on initModels having filled the
    // pointer; an object moved above the creation of something it is given would receive null.
    m_connectionController.reset(publish("ConnectionController",
                                         new ConnectionController(qtShare(m_serversModel), qtShare(m_containersModel),
                                                                  m_vpnConnection, m_settings)));
    m_pageController.reset(publish("PageController", new PageController(m_serversModel, m_settings)));
    m_focusController.reset(publish("FocusController", new FocusController(m_engine, this)));
    m_installController.reset(publish("InstallController", new InstallController(m_serversModel, m_settings)));
    m_importController.reset(
        publish("ImportController", new ImportController(m_serversModel, m_containersModel, m_settings)));
    m_settingsController.reset(publish("SettingsController",
                                       new SettingsController(m_serversModel, m_containersModel, m_languageModel,
                                                              m_sitesModel, m_appSplitTunnelingModel, m_settings)));
    m_sitesController.reset(publish("SitesController", new SitesController(m_settings, m_sitesModel)));
    m_allowedDnsController.reset(
        publish("AllowedDnsController", new AllowedDnsController(m_settings, m_allowedDnsModel)));
    m_localSubnetExclusionsController.reset(publish(
        "LocalSubnetExclusionsController", new LocalSubnetExclusionsController(m_settings, m_localSubnetExclusionsModel)));
    m_appSplitTunnelingController.reset(
        publish("AppSplitTunnelingController", new AppSplitTunnelingController(m_settings, m_appSplitTunnelingModel)));
    m_systemController.reset(publish("SystemController", new SystemController(m_settings)));
    m_apiSettingsController.reset(publish("ApiSettingsController",
                                          new ApiSettingsController(m_serversModel, m_apiAccountInfoModel,
                                                                    m_apiCountryModel, m_apiDevicesModel, m_settings)));
    m_apiConfigsController.reset(publish("ApiConfigsController",
                                         new ApiConfigsController(m_serversModel, m_apiServicesModel, m_settings)));
    m_connectionController->setApiConfigsController(m_apiConfigsController.get());

    m_peersImportController.reset(
        publish("PeersImportController", new PeersImportController(qtShare(m_serversModel), m_settings)));
    // The timer belongs to this object as its QObject parent, so the destructor does not reset it.
    // It is only configured here, not started.
    m_cardsErrorTimer = new QTimer(this);
    m_cardsErrorTimer->setSingleShot(true);
    m_cardsErrorTimer->setInterval(cardsErrorDelayMs);
    // Subscriptions served by location cards are no longer fetched through the service list.
    m_apiConfigsController->setLegacyFetchAllowed([peers = m_peersImportController.toWeakRef()](QString id) {
        // The callback holds a weak reference, so it neither keeps the peers controller alive nor
        // uses it after deletion: the destructor drops that controller before the one storing this
        // callback. The fetch is refused only when the controller exists and has V2 cards for the
        // id; with the controller gone, the answer is true.
        const QSharedPointer<PeersImportController> controller = peers.toStrongRef();
        return !(controller && controller->hasV2Cards(id));
    });
    m_connectionController->setPeersImportController(m_peersImportController.data());

    m_subscriptionsInfoController.reset(
        publish("SubscriptionsInfoController", new SubscriptionsInfoController(m_serversModel, m_settings)));
    m_connectionReportController.reset(
        publish("ConnectionReportController", new ConnectionReportController(qtShare(m_serversModel), m_settings)));
    m_keyActivationController.reset(publish("KeyActivationController", new KeyActivationController()));
    m_splitPresetsModel.reset(publish("SplitPresetsModel", new SplitPresetsModel(m_settings, m_serversModel, this)));

    m_healthCheckController.reset(publish("HealthCheckController", new HealthCheckController(qtShare(m_serversModel), this)));
    m_connectionController->setHealthCheckController(m_healthCheckController.data());
    m_connectionReportController->setHealthCheckController(m_healthCheckController.data());

    m_serverTestController.reset(
        publish("ServerTestController", new ServerTestController(m_serversModel, m_settings, this)));
    m_serverTestController->setPeersImportController(m_peersImportController.data());

    // The import and subscription routing connects its senders once all exist.
    initImportRouting();

    // Connected at the end of this step because the slot reaches into the health check, server
    // test and report controllers created above.
    connect(m_vpnConnection.data(), &VpnConnection::connectionStateChanged, this,
            &CoreController::onVpnConnectionStateChanged);
}

void CoreController::initNotificationHandler()
{
    // Created without a QObject parent, so the unique_ptr is its sole owner.
    m_notificationHandler.reset(NotificationHandler::create(nullptr));
    NotificationHandler *handler = m_notificationHandler.get();
    connect(m_vpnConnection.data(), &VpnConnection::connectionStateChanged, handler,
            &NotificationHandler::setConnectionState);
    connect(handler, &NotificationHandler::raiseRequested, m_pageController.data(), &PageController::raiseMainWindow);
    connect(handler, &NotificationHandler::connectRequested, m_connectionController.get(),
            &ConnectionController::openConnection);
    connect(handler, &NotificationHandler::disconnectRequested, m_connectionController.get(),
            &ConnectionController::closeConnection);
    connect(this, &CoreController::translationsUpdated, handler, &NotificationHandler::onTranslationsUpdated);
    // The cast gives null when the platform's handler is not a tray icon, and the tray connections
    // are then left out. The tray is the context object of both lambdas, so Qt drops these
    // connections when it is deleted.
    if (auto *tray = qobject_cast<SystemTrayNotificationHandler *>(handler)) {
        connect(this, &CoreController::websiteUrlChanged, tray, &SystemTrayNotificationHandler::updateWebsiteUrl);
        connect(m_connectionController.get(), &ConnectionController::connectionStateChanged, tray,
                [this] { updateTrayServerName(); });
        connect(m_serversModel.get(), &ServersModel::defaultServerIndexChanged, tray,
                [this] { updateTrayServerName(); });
    }
    // Sets the name once at start-up, without waiting for a signal to bring the first one.
    updateTrayServerName();
}

void CoreController::updateTrayServerName()
{
    // The servers model is tested as well because the destructor empties that pointer while the
    // tray handler still exists, and a late signal could still lead here.
    auto *tray = qobject_cast<SystemTrayNotificationHandler *>(m_notificationHandler.get());
    if (!tray || !m_serversModel)
        return;
    // A negative index means there is no default server, and the tray then gets an empty name.
    const int index = m_serversModel->getDefaultServerIndex();
    tray->setServerName(index < 0 ? QString() : m_serversModel->data(index, ServersModel::NameRole).toString());
}

void CoreController::setQmlRoot()
{
    // The engine has root objects only after it has loaded QML, so a call before that passes null.
    // With several roots, only the first is used.
    const QList<QObject *> roots = m_engine->rootObjects();
    m_systemController->setQmlRoot(roots.isEmpty() ? nullptr : roots.first());
}

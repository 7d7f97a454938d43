/*
 * Wires the controllers and models to one another at startup and sets off the first loads.
 * initSignalHandlers connects the error and connection signals and calls the three other methods
 * for models, translations and auto-connect. A connection attempt passes through prepareConfig to
 * onPrepareConfig, and the verdict in configValidated either opens the connection or reports it as
 * disconnected.
 */
#include "corecontroller.h"

#include "apiconfigscontroller.h"
#include "connectioncontroller.h"
#include "containersmodel.h"
#include "installcontroller.h"
#include "languagemodel.h"
#include "pagecontroller.h"
#include "serversmodel.h"
#include "settings.h"
#include "settingscontroller.h"
#include "splitpresetsmodel.h"
#include "vpnconnection.h"

#include <QDebug>
#include <QJsonArray>
#include <QTimer>

void CoreController::initSignalHandlers()
{
    connect(m_connectionController.get(), &ConnectionController::connectionErrorOccurred, this,
            [this](qelv::ErrorCode errorCode) {
                qWarning().noquote() << "[CONNECT] The connection ended in error" << int(errorCode);
                emit m_pageController->showErrorMessage(errorCode);
                // Emits the connection's own state signal, so that whatever follows the state sees
                // the attempt end.
                emit m_vpnConnection->connectionStateChanged(Vpn::Disconnected);
            });
    // showErrorMessage also has an overload for text, so the one for error codes has to be picked
    // by name.
    connect(m_apiConfigsController.get(), &ApiConfigsController::errorOccurred, m_pageController.data(),
            qOverload<qelv::ErrorCode>(&PageController::showErrorMessage));
    connect(m_serversModel.get(), &ServersModel::updateApiCountryModel, this, [this] {
        m_apiCountryModel->updateModel(m_serversModel->getProcessedServerData(QStringLiteral("apiAvailableCountries"))
                                           .toJsonArray(),
                                       m_serversModel->getProcessedServerData(QStringLiteral("apiServerCountryCode"))
                                           .toString());
    });

    initModelHandlers();
    initTranslationsHandlers();
    initAutoConnect();

    connect(m_settingsController.get(), &SettingsController::ostreloDnsToggled, m_serversModel.get(),
            &ServersModel::toggleOstreloDns);
    connect(m_connectionController.get(), &ConnectionController::prepareConfig, this, &CoreController::onPrepareConfig);
    // An invalid config never gets as far as opening, so the disconnected state is reported from
    // here.
    connect(m_installController.get(), &InstallController::configValidated, this, [this](bool isValid) {
        if (isValid)
            m_connectionController->openConnection();
        else
            emit m_vpnConnection->connectionStateChanged(Vpn::Disconnected);
    });
    // The connection object lives on the worker thread: the switch reaches it queued.
    connect(m_settingsController.get(), &SettingsController::strictKillSwitchEnabledChanged, m_vpnConnection.data(),
            &VpnConnection::onKillSwitchModeChanged);
}

void CoreController::initModelHandlers()
{
    ContainersModel::connectToServers(m_serversModel.get(), m_containersModel.get(),
                                      m_defaultServerContainersModel.get());
    connect(m_serversModel.get(), &ServersModel::gatewayStacksExpanded, m_splitPresetsModel.data(),
            &SplitPresetsModel::fetchPresets);
    connect(m_serversModel.get(), &ServersModel::hasServersFromGatewayApiChanged, this,
            &CoreController::onGatewayServersChanged);

    // A zero delay runs the call when control returns to the event loop, after the rest of this
    // setup.
    QTimer::singleShot(0, this, &CoreController::onGatewayServersChanged);
    // Comes after the connects above, so that their handlers hear what the reset signals.
    m_serversModel->resetModel();
    m_splitPresetsModel->fetchPresets();
    QTimer::singleShot(0, m_apiConfigsController.get(), &ApiConfigsController::checkCatalogVersion);

    // A repeating timer first fires after a full interval, which is why a separate check is queued
    // above for the start.
    auto *catalogTimer = new QTimer(this);
    catalogTimer->setInterval(catalogCheckIntervalMs);
    connect(catalogTimer, &QTimer::timeout, m_apiConfigsController.get(), &ApiConfigsController::checkCatalogVersion);
    catalogTimer->start();
}

void CoreController::initTranslationsHandlers()
{
    // A language change runs updateTranslator first; its translationsUpdated then tells the models
    // and the connection controller, once the new texts are in place.
    connect(m_languageModel.get(), &LanguageModel::updateTranslations, this, &CoreController::updateTranslator);
    connect(this, &CoreController::translationsUpdated, m_languageModel.get(), &LanguageModel::translationsUpdated);
    connect(this, &CoreController::translationsUpdated, m_connectionController.get(),
            &ConnectionController::onTranslationsUpdated);
    connect(this, &CoreController::translationsUpdated, m_serversModel.get(), &ServersModel::onTranslationsUpdated);
}

void CoreController::initAutoConnect()
{
    // A negative index means that there is no default server to connect to.
    if (!m_settingsController->isAutoConnectEnabled() || m_serversModel->getDefaultServerIndex() < 0)
        return;
    // The setting is read now, not when the delay ends. The shot is dropped if this controller is
    // destroyed first.
    QTimer::singleShot(autoConnectDelayMs, this, [this] { m_connectionController->openConnection(); });
}

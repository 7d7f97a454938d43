// Construction and the preferences: one getter and one setter per key, each writing
// through the settings facade and announcing the change.

#include "settingscontroller.h"

#include "autostart.h"
#include "buildconstants.h"
#include "secureqsettings.h"
#include "settings.h"

#include <QDebug>

#include <algorithm>

namespace {

// One clock for the whole process rather than one per controller. The function hands out a
// reference to its static, so setClockForTesting can replace the function that
// checkLoggingWatchdog later calls. The static is created on first use, so it is ready whichever
// of the two comes first.
std::function<QDateTime()> &watchdogClock()
{
    static std::function<QDateTime()> current = [] { return QDateTime::currentDateTime(); };
    return current;
}

// The compiler's date stamp ("Dec 12 2026"; a day below ten comes with two blanks).
QString buildDate()
{
    // __DATE__ is fixed when this source file is compiled, so a build that does not recompile it
    // keeps the earlier date. simplified() joins the two blanks, and "Dec  2 2026" becomes "Dec 2
    // 2026".
    return QString::fromLatin1(__DATE__).simplified();
}

// The range setMtuOverride keeps a positive override in, both ends included. The stored 0 lies
// outside it on purpose and must not be clamped.
constexpr int minimumMtu = 1200;
constexpr int maximumMtu = 1500;

} // namespace

SettingsController::SettingsController(std::shared_ptr<ServersModel> serversModel,
                                       std::shared_ptr<ContainersModel> containersModel,
                                       std::shared_ptr<LanguageModel> languageModel,
                                       std::shared_ptr<SitesModel> sitesModel,
                                       std::shared_ptr<AppSplitTunnelingModel> appSplitTunnelingModel,
                                       std::shared_ptr<Settings> settings, QObject *parent)
    : QObject(parent),
      m_serversModel(std::move(serversModel)),
      m_containersModel(std::move(containersModel)),
      m_languageModel(std::move(languageModel)),
      m_sitesModel(std::move(sitesModel)),
      m_appSplitTunnelingModel(std::move(appSplitTunnelingModel)),
      m_settings(std::move(settings))
{
    // Gives for example "1.2.3 (Dec 2 2026, abc123)". The three texts go into one arg() call,
    // which fills the places in a single pass, so a percent sign inside one of them is not taken
    // for a place. From here on the body has to use m_settings: the settings parameter was moved
    // from and is empty.
    m_appVersion = QStringLiteral("%1 (%2, %3)")
                       .arg(QString::fromUtf8(qelv::build::version), buildDate(),
                            QString::fromUtf8(qelv::build::commit));
    checkLoggingWatchdog();
    setUpDevGateway();
    // This value has no setter here, since it changes in the settings object; its signal is passed
    // on so that listeners of the controller hear of it too.
    connect(m_settings.get(), &Settings::lastAppliedMtuChanged, this, &SettingsController::lastAppliedMtuChanged);
}

void SettingsController::setClockForTesting(std::function<QDateTime()> clock)
{
    // An empty function brings the real clock back, which is how a test undoes its change. The
    // logging check runs in the constructor, so a test has to set its clock before it creates the
    // controller.
    watchdogClock() = clock ? std::move(clock) : [] { return QDateTime::currentDateTime(); };
}

// Logs hold what the user did and where they connected: they do not stay on for ever
// because the user forgot them.
void SettingsController::checkLoggingWatchdog()
{
    // With logging off there is nothing to expire, and neither the stamp nor the logs are touched.
    if (!m_settings->isSaveLogs())
        return;
    // Logging stays on only while the stamp plus loggingDays is strictly later than now. If
    // loggingDays were 14, logs switched on on 1 March at 10:00 would be kept until 15 March at
    // 10:00, and a check at exactly that moment already switches them off. isValid() has to be
    // asked first, because date arithmetic on an invalid stamp gives no usable time.
    const QDateTime enabledAt = m_settings->logEnableDate();
    // A missing or unreadable stamp counts as long ago.
    if (enabledAt.isValid() && enabledAt.addDays(loggingDays) > watchdogClock()())
        return;
    qInfo() << "[SETTINGS] logging was switched on" << loggingDays << "days ago or more; it is switched off";
    m_settings->setSaveLogs(false);
    clearLogs();
    // Announced once the event loop runs: the main window, loaded after this controller,
    // tells the user that the logs are gone.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Runs with the controller as context object, so the queued call is dropped if the
            // controller is destroyed before the event loop gets to it. By now the flag is off and
            // clearLogs() has returned, so a listener that reads the state back sees the result.
            emit loggingStateChanged();
            emit loggingDisableByWatcher();
        },
        Qt::QueuedConnection);
}

void SettingsController::setUpDevGateway()
{
    const bool devGateway = m_settings->isDevGatewayEnv();
    // Developer mode starts out as the stored gateway choice. enableDevMode() only sets this
    // member, so a mode switched on that way is not remembered by itself; it is on again after a
    // restart if the dev gateway was left on.
    m_devModeEnabled = devGateway;
    m_settings->setDevGatewayEnv(devGateway);
    if (devGateway)
        m_settings->clearGatewayEndpoint();
    else
        m_settings->resetGatewayEndpoint();
    emit gatewayEndpointChanged(m_settings->getGatewayEndpoint());
    emit devGatewayEnvChanged(devGateway);
}

QString SettingsController::getPrimaryDns() const { return m_settings->getPrimaryDns(); }

void SettingsController::setPrimaryDns(const QString &dns)
{
    // The setters store first and emit afterwards, and the order matters: the getters keep no copy
    // and ask the settings each time, so a slot that reads the value back during the signal would
    // otherwise get the old one.
    m_settings->setPrimaryDns(dns);
    emit primaryDnsChanged();
}

QString SettingsController::getSecondaryDns() const { return m_settings->getSecondaryDns(); }

void SettingsController::setSecondaryDns(const QString &dns)
{
    m_settings->setSecondaryDns(dns);
    emit secondaryDnsChanged();
}

bool SettingsController::isDnsOverrideEnabled() const { return m_settings->isDnsOverrideEnabled(); }

void SettingsController::setDnsOverrideEnabled(bool enabled)
{
    m_settings->setDnsOverrideEnabled(enabled);
    // Asks the store to write out now what was just set, so it has to come after the setter.
    m_settings->store()->sync();
    emit dnsOverrideEnabledChanged();
}

bool SettingsController::isOstreloDnsEnabled() const { return m_settings->useOstreloDns(); }

void SettingsController::toggleOstreloDns(bool enable)
{
    m_settings->setUseOstreloDns(enable);
    emit ostreloDnsToggled(enable);
}

bool SettingsController::isLoggingEnabled() const { return m_settings->isSaveLogs(); }

void SettingsController::toggleLogging(bool enable)
{
    // Switching off here leaves the existing logs alone; it is the watchdog that also clears them.
    // The text for writeSystemLines still has its three places open when it is passed on.
    m_settings->setSaveLogs(enable);
    if (enable)
        writeSystemLines(QStringLiteral("Logging has enabled on %1 version %2 %3"));
    emit loggingStateChanged();
}

bool SettingsController::isTelemetryEnabled() const { return m_settings->isTelemetryEnabled(); }

void SettingsController::setTelemetryEnabled(bool enabled)
{
    m_settings->setTelemetryEnabled(enabled);
    // Emitted on behalf of the settings object, for listeners connected to it instead of to this
    // controller. The second signal serves the controller's own listeners, so both are needed.
    emit m_settings->telemetryEnabledChanged(enabled);
    emit telemetryEnabledChanged();
}

bool SettingsController::isTelemetryPromptShown() const { return m_settings->isTelemetryPromptShown(); }

void SettingsController::setTelemetryPromptShown(bool shown)
{
    m_settings->setTelemetryPromptShown(shown);
    m_settings->store()->sync();
    emit telemetryPromptShownChanged();
}

bool SettingsController::isExperimentalFeaturesEnabled() const { return m_settings->isExperimentalFeatures(); }

void SettingsController::setExperimentalFeaturesEnabled(bool enabled)
{
    m_settings->setExperimentalFeatures(enabled);
    m_settings->store()->sync();
    emit experimentalFeaturesChanged();
}

bool SettingsController::isReconnectUntilCancelled() const { return m_settings->isReconnectUntilCancelled(); }

void SettingsController::setReconnectUntilCancelled(bool enabled)
{
    m_settings->setReconnectUntilCancelled(enabled);
    emit m_settings->reconnectUntilCancelledChanged(enabled);
    emit reconnectUntilCancelledChanged();
}

bool SettingsController::isPostConnectCheckEnabled() const { return m_settings->isPostConnectCheck(); }

void SettingsController::setPostConnectCheckEnabled(bool enabled)
{
    m_settings->setPostConnectCheck(enabled);
    emit m_settings->postConnectCheckChanged(enabled);
    emit postConnectCheckChanged();
}

int SettingsController::mtuOverride() const { return m_settings->mtuOverride(); }

void SettingsController::setMtuOverride(int mtu)
{
    // Zero and negative values become 0, and the rest is pulled into the range: -5 gives 0, 900
    // gives 1200, 1420 stays, 9000 gives 1500. The zero case has to be split off before the clamp,
    // which would turn it into 1200. The signal below carries the stored number, not the one
    // passed in.
    const int stored = mtu <= 0 ? 0 : std::clamp(mtu, minimumMtu, maximumMtu);
    m_settings->setMtuOverride(stored);
    emit m_settings->mtuOverrideChanged(stored);
    emit mtuOverrideChanged();
}

int SettingsController::lastAppliedMtu() const { return m_settings->lastAppliedMtu(); }

bool SettingsController::isEndpointTogglesAllowed() const { return m_settings->isEndpointTogglesAllowed(); }

void SettingsController::setEndpointTogglesAllowed(bool allowed)
{
    // The settings' listeners hear only of a real change, while the controller's signal below is
    // sent in either case, so a view bound to it reads the value again even when it stayed the
    // same.
    if (allowed != m_settings->isEndpointTogglesAllowed()) {
        m_settings->setEndpointTogglesAllowed(allowed);
        emit m_settings->endpointTogglesAllowedChanged();
    }
    emit endpointTogglesAllowedChanged();
}

QStringList SettingsController::poolDisabledIps() const { return m_settings->poolDisabledIps(); }

void SettingsController::setPoolDisabledIps(const QStringList &ips)
{
    m_settings->setPoolDisabledEndpoints(ips);
    // Synced before either signal, so listeners act on a list that was already handed to the store
    // for writing.
    m_settings->store()->sync();
    emit m_settings->poolDisabledIpsChanged();
    emit poolDisabledIpsChanged();
}

bool SettingsController::isServerPingTextVisible() const { return m_settings->isShowServerPingText(); }

void SettingsController::setServerPingTextVisible(bool visible)
{
    m_settings->setShowServerPingText(visible);
    emit serverPingTextVisibleChanged();
}

bool SettingsController::isAutoServerSelection() const { return m_settings->isAutoServerSelection(); }

void SettingsController::setAutoServerSelection(bool enabled)
{
    m_settings->setAutoServerSelection(enabled);
    emit autoServerSelectionChanged();
}

bool SettingsController::isAutoServerListUpdateEnabled() const { return m_settings->isAutoServerListUpdate(); }

void SettingsController::toggleAutoServerListUpdate(bool enable)
{
    m_settings->setAutoServerListUpdate(enable);
    emit autoServerListUpdateEnabledChanged(enable);
}

bool SettingsController::isAutoConnectEnabled() const { return m_settings->isAutoConnect(); }

void SettingsController::toggleAutoConnect(bool enable)
{
    m_settings->setAutoConnect(enable);
}

// Asked of Autostart and not of the settings, so there is no second copy here that could disagree
// with it.
bool SettingsController::isAutoStartEnabled() const { return Autostart::isAutostart(); }

void SettingsController::toggleAutoStart(bool enable)
{
    Autostart::setAutostart(enable);
    // Starting minimised means nothing without the start with login.
    if (!enable) {
        // The flag is really cleared, not just ignored: switching the start with login on again
        // does not bring it back, and the user has to choose it anew.
        m_settings->setStartMinimized(false);
        emit startMinimizedChanged();
    }
}

bool SettingsController::isStartMinimizedEnabled() const { return m_settings->isStartMinimized(); }

void SettingsController::toggleStartMinimized(bool enable)
{
    m_settings->setStartMinimized(enable);
    emit startMinimizedChanged();
}

// The window may always be captured on this platform; the stored switch is for the others.
bool SettingsController::isScreenshotsEnabled() const { return true; }

void SettingsController::toggleScreenshotsEnabled(bool enable)
{
    // The getter above does not reflect this value, so listeners take it from the argument of the
    // settings' signal.
    m_settings->setScreenshotsEnabled(enable);
    emit m_settings->screenshotsEnabledChanged(enable);
}

bool SettingsController::isKillSwitchEnabled() const { return m_settings->isKillSwitchEnabled(); }

void SettingsController::toggleKillSwitch(bool enable)
{
    // The strict flag itself is left as it is. If it is on, switching the kill switch off
    // announces strict mode as false, and switching it on again announces true without the user
    // choosing it a second time.
    m_settings->setKillSwitchEnabled(enable);
    emit killSwitchEnabledChanged();
    // Without the kill switch there is no strict mode, whatever the strict flag holds.
    emit strictKillSwitchEnabledChanged(enable && m_settings->isStrictKillSwitchEnabled());
}

bool SettingsController::isRouteLanThroughVpn() const { return m_settings->isRouteLanThroughVpn(); }

void SettingsController::toggleRouteLanThroughVpn(bool enable)
{
    m_settings->setRouteLanThroughVpn(enable);
    emit routeLanThroughVpnChanged();
}

bool SettingsController::isStrictKillSwitchEnabled() const { return m_settings->isStrictKillSwitchEnabled(); }

void SettingsController::toggleStrictKillSwitch(bool enable)
{
    m_settings->setStrictKillSwitchEnabled(enable);
    emit strictKillSwitchEnabledChanged(enable);
}

bool SettingsController::isHomeAdLabelVisible() const { return m_settings->isHomeAdLabelVisible(); }

void SettingsController::disableHomeAdLabel()
{
    m_settings->disableHomeAdLabel();
    emit isHomeAdLabelVisibleChanged(false);
}

bool SettingsController::qelvDarkMode() const { return m_settings->isDarkMode(); }

void SettingsController::toggleQelvDarkMode(bool enable)
{
    m_settings->setDarkMode(enable);
}

QString SettingsController::getServersProtocolFilter() const { return m_settings->getServersProtocolFilter(); }

void SettingsController::setServersProtocolFilter(const QString &filter)
{
    m_settings->setServersProtocolFilter(filter);
    emit serversProtocolFilterChanged();
}

QString SettingsController::getServersEnvFilter() const { return m_settings->getServersEnvFilter(); }

void SettingsController::setServersEnvFilter(const QString &filter)
{
    m_settings->setServersEnvFilter(filter);
    emit serversEnvFilterChanged();
}

QString SettingsController::getServersSubscriptionFilter() const
{
    return m_settings->getServersSubscriptionFilter();
}

void SettingsController::setServersSubscriptionFilter(const QString &filter)
{
    m_settings->setServersSubscriptionFilter(filter);
    emit serversSubscriptionFilterChanged();
}

bool SettingsController::isDevGatewayEnv() const { return m_settings->isDevGatewayEnv(); }

void SettingsController::toggleDevGatewayEnv(bool enabled)
{
    // The flag and then the endpoint are both updated before the first signal, because
    // getGatewayEndpoint() depends on the two together and a listener may call it at once.
    m_settings->setDevGatewayEnv(enabled);
    if (enabled)
        m_settings->clearGatewayEndpoint();
    else
        m_settings->resetGatewayEndpoint();
    emit gatewayEndpointChanged(m_settings->getGatewayEndpoint());
    emit devGatewayEnvChanged(enabled);
}

QString SettingsController::getGatewayEndpoint() const
{
    // With the dev environment on this is a fixed text to show, not an address to connect to. The
    // stored endpoint is then to be had from the settings or from the argument of
    // gatewayEndpointChanged.
    return m_settings->isDevGatewayEnv() ? QStringLiteral("Dev endpoint") : m_settings->getGatewayEndpoint();
}

void SettingsController::setGatewayEndpoint(const QString &endpoint)
{
    m_settings->setGatewayEndpoint(endpoint);
    emit gatewayEndpointChanged(endpoint);
}

void SettingsController::resetGatewayEndpoint()
{
    m_settings->resetGatewayEndpoint();
    // Read back after the reset, since the endpoint that results is known to the settings and not
    // to this method.
    emit gatewayEndpointChanged(m_settings->getGatewayEndpoint());
}

void SettingsController::enableDevMode()
{
    m_devModeEnabled = true;
    emit devModeEnabled();
}

QString SettingsController::getInstallationUuid() const
{
    return m_settings->getInstallationUuid(false);
}

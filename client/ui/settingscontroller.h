/*
 * Binds the settings pages to the stored settings: QML reads a property through a getter, writes
 * it where the property names a WRITE slot, and reads it again when the NOTIFY signal arrives.
 * Work on the settings as a whole goes further than the store. A restore or a reset first replaces
 * what is stored, then has the server, language, site and app models take up the new state, and
 * sends its finishing signal last. Log exports and backups return false on failure and also send
 * an error text; restore and reset return nothing and answer by signal.
 */
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// Forward declarations are enough here, because the class holds these types through shared_ptr
// alone. A source file that calls into a model must include that model's own header.
class AppSplitTunnelingModel;
class ContainersModel;
class LanguageModel;
class ServersModel;
class Settings;
class SitesModel;

// The QML face of the user's preferences: every switch and field of the settings pages
// reads and writes its key through it. It also switches logging (and switches it off 14
// days after it was switched on), exports and clears logs, backs the settings up,
// restores them and resets them, and keeps the developer gateway mode. Nothing is cached:
// every getter reads the store, which the connection engine shares. GUI thread only.
class SettingsController : public QObject
{
    Q_OBJECT

    Q_PROPERTY(QString primaryDns READ getPrimaryDns WRITE setPrimaryDns NOTIFY primaryDnsChanged)
    Q_PROPERTY(QString secondaryDns READ getSecondaryDns WRITE setSecondaryDns NOTIFY secondaryDnsChanged)
    Q_PROPERTY(bool dnsOverrideEnabled READ isDnsOverrideEnabled WRITE setDnsOverrideEnabled
                   NOTIFY dnsOverrideEnabledChanged)
    Q_PROPERTY(bool isLoggingEnabled READ isLoggingEnabled WRITE toggleLogging NOTIFY loggingStateChanged)
    Q_PROPERTY(bool isTelemetryEnabled READ isTelemetryEnabled WRITE setTelemetryEnabled
                   NOTIFY telemetryEnabledChanged)
    Q_PROPERTY(bool isTelemetryPromptShown READ isTelemetryPromptShown WRITE setTelemetryPromptShown
                   NOTIFY telemetryPromptShownChanged)
    Q_PROPERTY(bool isExperimentalFeaturesEnabled READ isExperimentalFeaturesEnabled
                   WRITE setExperimentalFeaturesEnabled NOTIFY experimentalFeaturesChanged)
    Q_PROPERTY(bool isReconnectUntilCancelled READ isReconnectUntilCancelled WRITE setReconnectUntilCancelled
                   NOTIFY reconnectUntilCancelledChanged)
    Q_PROPERTY(bool isPostConnectCheckEnabled READ isPostConnectCheckEnabled WRITE setPostConnectCheckEnabled
                   NOTIFY postConnectCheckChanged)
    Q_PROPERTY(int mtuOverride READ mtuOverride WRITE setMtuOverride NOTIFY mtuOverrideChanged)
    Q_PROPERTY(int lastAppliedMtu READ lastAppliedMtu NOTIFY lastAppliedMtuChanged)
    Q_PROPERTY(bool isEndpointTogglesAllowed READ isEndpointTogglesAllowed WRITE setEndpointTogglesAllowed
                   NOTIFY endpointTogglesAllowedChanged)
    Q_PROPERTY(QStringList poolDisabledIps READ poolDisabledIps WRITE setPoolDisabledIps
                   NOTIFY poolDisabledIpsChanged)
    Q_PROPERTY(bool isServerPingTextVisible READ isServerPingTextVisible WRITE setServerPingTextVisible
                   NOTIFY serverPingTextVisibleChanged)
    Q_PROPERTY(bool autoServerSelection READ isAutoServerSelection WRITE setAutoServerSelection
                   NOTIFY autoServerSelectionChanged)
    Q_PROPERTY(bool autoServerListUpdateEnabled READ isAutoServerListUpdateEnabled
                   WRITE toggleAutoServerListUpdate NOTIFY autoServerListUpdateEnabledChanged)
    Q_PROPERTY(bool startMinimized READ isStartMinimizedEnabled NOTIFY startMinimizedChanged)
    Q_PROPERTY(bool isKillSwitchEnabled READ isKillSwitchEnabled WRITE toggleKillSwitch
                   NOTIFY killSwitchEnabledChanged)
    Q_PROPERTY(bool isRouteLanThroughVpn READ isRouteLanThroughVpn WRITE toggleRouteLanThroughVpn
                   NOTIFY routeLanThroughVpnChanged)
    Q_PROPERTY(bool strictKillSwitchEnabled READ isStrictKillSwitchEnabled WRITE toggleStrictKillSwitch
                   NOTIFY strictKillSwitchEnabledChanged)
    Q_PROPERTY(bool isHomeAdLabelVisible READ isHomeAdLabelVisible NOTIFY isHomeAdLabelVisibleChanged)
    Q_PROPERTY(QString serversProtocolFilter READ getServersProtocolFilter WRITE setServersProtocolFilter
                   NOTIFY serversProtocolFilterChanged)
    Q_PROPERTY(QString serversEnvFilter READ getServersEnvFilter WRITE setServersEnvFilter
                   NOTIFY serversEnvFilterChanged)
    Q_PROPERTY(QString serversSubscriptionFilter READ getServersSubscriptionFilter
                   WRITE setServersSubscriptionFilter NOTIFY serversSubscriptionFilterChanged)
    Q_PROPERTY(bool isDevGatewayEnv READ isDevGatewayEnv WRITE toggleDevGatewayEnv NOTIFY devGatewayEnvChanged)
    Q_PROPERTY(QString gatewayEndpoint READ getGatewayEndpoint WRITE setGatewayEndpoint
                   NOTIFY gatewayEndpointChanged)
    Q_PROPERTY(bool isDevModeEnabled READ isDevModeEnabled NOTIFY devModeEnabled)
    Q_PROPERTY(bool isNotificationPermissionGranted READ isNotificationPermissionGranted
                   NOTIFY onNotificationStateChanged)
    Q_PROPERTY(int safeAreaTopMargin READ getSafeAreaTopMargin NOTIFY safeAreaTopMarginChanged)
    Q_PROPERTY(int safeAreaBottomMargin READ getSafeAreaBottomMargin NOTIFY safeAreaBottomMarginChanged)
    Q_PROPERTY(int imeHeight READ getImeHeight NOTIFY imeHeightChanged)
    // The platform this build is made for; the pages show that platform's rows.
    Q_PROPERTY(QString appPlatform READ appPlatform CONSTANT)

public:
    // Logging switched on this long ago is switched off at the next start, its files emptied.
    static constexpr int loggingDays = 14;
    // The platform a backup names; a backup of another one carries no usable program paths.
    static constexpr char backupPlatform[] = "Windows";

    // Built from the constant that backupAppConfig stamps into a backup, so the platform the pages
    // see and the one a restore compares with cannot drift apart.
    static QString appPlatform() { return QString::fromLatin1(backupPlatform); }

    // Backup, restore and reset use the server, language, site and app models and the settings
    // without a null check, so those must be given. The shared pointers keep them alive for as
    // long as the controller lives; the parent governs the controller alone.
    SettingsController(std::shared_ptr<ServersModel> serversModel, std::shared_ptr<ContainersModel> containersModel,
                       std::shared_ptr<LanguageModel> languageModel, std::shared_ptr<SitesModel> sitesModel,
                       std::shared_ptr<AppSplitTunnelingModel> appSplitTunnelingModel,
                       std::shared_ptr<Settings> settings, QObject *parent = nullptr);

    // Test hook: the clock the logging watchdog reads at construction (the system's by default).
    static void setClockForTesting(std::function<QDateTime()> clock);

public slots:
    // Getters stand among the slots so that QML can also call them as functions. A plain call
    // inside a binding is not repeated when the setting changes; that needs the property and its
    // NOTIFY signal.
    QString getPrimaryDns() const;
    void setPrimaryDns(const QString &dns);
    QString getSecondaryDns() const;
    void setSecondaryDns(const QString &dns);
    bool isDnsOverrideEnabled() const;
    void setDnsOverrideEnabled(bool enabled);
    // No property covers this switch, so a page calls the getter for the value. After a restore
    // the state arrives with ostreloDnsToggled.
    bool isOstreloDnsEnabled() const;
    void toggleOstreloDns(bool enable);

    bool isLoggingEnabled() const;
    void toggleLogging(bool enable);
    bool isTelemetryEnabled() const;
    void setTelemetryEnabled(bool enabled);
    bool isTelemetryPromptShown() const;
    void setTelemetryPromptShown(bool shown);
    bool isExperimentalFeaturesEnabled() const;
    void setExperimentalFeaturesEnabled(bool enabled);

    bool isReconnectUntilCancelled() const;
    void setReconnectUntilCancelled(bool enabled);
    bool isPostConnectCheckEnabled() const;
    void setPostConnectCheckEnabled(bool enabled);
    int mtuOverride() const;
    // 0 or less switches the override off; other values are brought into 1200-1500.
    void setMtuOverride(int mtu);
    // Read-only for QML: the property has no WRITE, unlike mtuOverride, which holds the user's
    // wish and not a result.
    int lastAppliedMtu() const;
    bool isEndpointTogglesAllowed() const;
    void setEndpointTogglesAllowed(bool allowed);
    QStringList poolDisabledIps() const;
    // The list travels whole, with no slot to add or remove a single entry. To change one address,
    // a caller reads the list, edits its copy and writes all of it back.
    void setPoolDisabledIps(const QStringList &ips);

    bool isServerPingTextVisible() const;
    void setServerPingTextVisible(bool visible);
    bool isAutoServerSelection() const;
    void setAutoServerSelection(bool enabled);
    bool isAutoServerListUpdateEnabled() const;
    void toggleAutoServerListUpdate(bool enable);
    bool isAutoConnectEnabled() const;
    void toggleAutoConnect(bool enable);
    bool isAutoStartEnabled() const;
    // Restore and reset run this too: a reset passes false, and so does a restore whose backup
    // lacks the autostart entry. No signal here is named for autostart, so a page asks
    // isAutoStartEnabled again after such an operation.
    void toggleAutoStart(bool enable);
    bool isStartMinimizedEnabled() const;
    // The startMinimized property has no WRITE, so QML has to call this slot; assigning to the
    // property would be an error.
    void toggleStartMinimized(bool enable);
    bool isScreenshotsEnabled() const;
    void toggleScreenshotsEnabled(bool enable);

    bool isKillSwitchEnabled() const;
    void toggleKillSwitch(bool enable);
    bool isRouteLanThroughVpn() const;
    void toggleRouteLanThroughVpn(bool enable);
    bool isStrictKillSwitchEnabled() const;
    void toggleStrictKillSwitch(bool enable);

    bool isHomeAdLabelVisible() const;
    // Goes one way: there is no matching slot that shows the label again.
    void disableHomeAdLabel();
    bool qelvDarkMode() const;
    // Dark mode has neither a property nor a signal of its own here, so a page that needs the new
    // value calls qelvDarkMode again.
    void toggleQelvDarkMode(bool enable);

    QString getServersProtocolFilter() const;
    void setServersProtocolFilter(const QString &filter);
    QString getServersEnvFilter() const;
    void setServersEnvFilter(const QString &filter);
    QString getServersSubscriptionFilter() const;
    void setServersSubscriptionFilter(const QString &filter);

    bool isDevGatewayEnv() const;
    void toggleDevGatewayEnv(bool enabled);
    QString getGatewayEndpoint() const;
    void setGatewayEndpoint(const QString &endpoint);
    void resetGatewayEndpoint();
    // Answers from a member that starts as false, where the other switches ask the store.
    bool isDevModeEnabled() const { return m_devModeEnabled; }
    void enableDevMode();

    // Fixed answers on this platform.
    bool isNotificationPermissionGranted() const { return true; }
    // Empty because the permission counts as granted here. It stays callable so that a page can
    // ask without checking the platform first.
    void requestNotificationPermission() {}
    bool isCameraPresent() const { return false; }
    bool isOnTv() const { return false; }
    bool isEdgeToEdgeEnabled() const { return false; }
    // Zero heights and margins add nothing to a layout, so pages can use them in sums on this
    // platform as they are. The safe area properties still name NOTIFY signals, because QML warns
    // about bindings to a property that has neither NOTIFY nor CONSTANT.
    int getStatusBarHeight() const { return 0; }
    int getNavigationBarHeight() const { return 0; }
    int getSafeAreaTopMargin() const { return 0; }
    int getSafeAreaBottomMargin() const { return 0; }
    // Starts at 0, which leaves a page's layout unshifted. Code that changes the member must send
    // imeHeightChanged, or bindings to imeHeight keep the old number.
    int getImeHeight() const { return m_imeHeight; }

    QString getAppVersion() const { return m_appVersion; }
    QString getInstallationUuid() const;

    // The two folder slots differ in the flag they hand to Logger: false here, true for the
    // service's logs.
    void openLogsFolder();
    void openServiceLogsFolder();
    // False, with changeSettingsErrorOccurred, when the file was not written.
    bool exportLogsFile(const QString &fileName);
    // Keeps the same contract as exportLogsFile, since both pass their text to exportText.
    bool exportServiceLogsFile(const QString &fileName);
    void clearLogs();

    // The backup holds the server list in the clear: its file is readable by the user
    // alone. False, with changeSettingsErrorOccurred, when no backup was written.
    bool backupAppConfig(const QString &fileName);
    // Reads the file and hands its bytes to restoreAppConfigFromData. An unreadable file ends in
    // changeSettingsErrorOccurred before any setting is touched.
    void restoreAppConfig(const QString &fileName);
    // Entry point for a backup that is already in memory. Success is told by
    // restoreBackupFinished, a refused document by changeSettingsErrorOccurred; a caller that
    // needs the outcome has to listen for both.
    void restoreAppConfigFromData(const QByteArray &data);
    // On success it sends settingsCleared and then changeSettingsFinished. When the store refuses,
    // changeSettingsErrorOccurred is sent instead and the models are left alone.
    void clearSettings();

signals:
    // Signals without an argument make QML call the getter again, so a setter has to store the
    // value before it emits.
    void primaryDnsChanged();
    void secondaryDnsChanged();
    void dnsOverrideEnabledChanged();
    void loggingStateChanged();
    void telemetryEnabledChanged();
    void telemetryPromptShownChanged();
    void experimentalFeaturesChanged();
    void reconnectUntilCancelledChanged();
    void postConnectCheckChanged();
    void mtuOverrideChanged();
    void lastAppliedMtuChanged();
    void endpointTogglesAllowedChanged();
    void poolDisabledIpsChanged();
    void serverPingTextVisibleChanged();
    void killSwitchEnabledChanged();
    void routeLanThroughVpnChanged();
    // Qt lets a NOTIFY signal carry one argument of the property's type. C++ listeners get the new
    // state with it, while QML bindings still go through the getter.
    void strictKillSwitchEnabledChanged(bool enabled);
    void autoServerListUpdateEnabledChanged(bool enabled);
    // Sent after the models and autostart have been brought up to date, so a listener may read
    // them at once.
    void restoreBackupFinished();
    void changeSettingsFinished(const QString &finishedMessage);
    // The text is already translated and meant for display. Log exports, backup, restore and reset
    // share this signal, so a listener cannot tell them apart except by the wording.
    void changeSettingsErrorOccurred(const QString &errorMessage);
    // Declared for QML; nothing here sends them (the backup page handles the second).
    void saveFile(const QString &fileName, const QString &data);
    void importBackupFromOutside(const QString &filePath);
    // Carries the state itself. A restore sends it whether or not the backup names the switch,
    // using the stored value when it does not.
    void ostreloDnsToggled(bool enable);
    void loggingDisableByWatcher();
    // The signal's own name begins with "on", so the QML handler for it is
    // onOnNotificationStateChanged.
    void onNotificationStateChanged();
    // Shares its name with no getter: the property is isDevModeEnabled and this is its NOTIFY
    // signal, handled in QML as onDevModeEnabled.
    void devModeEnabled();
    void gatewayEndpointChanged(const QString &endpoint);
    void devGatewayEnvChanged(bool enabled);
    void imeHeightChanged(int height);
    void safeAreaTopMarginChanged();
    void safeAreaBottomMarginChanged();
    void isHomeAdLabelVisibleChanged(bool visible);
    void startMinimizedChanged();
    void serversProtocolFilterChanged();
    void serversEnvFilterChanged();
    void serversSubscriptionFilterChanged();
    void autoServerSelectionChanged();
    // Every setting and the server list were reset: what waits in memory for the user goes too.
    void settingsCleared();

private:
    void checkLoggingWatchdog();
    void setUpDevGateway();
    void writeSystemLines(const QString &firstLinePattern);
    // The common end of both log exports: it writes the text and turns a failed write into false
    // plus an error signal.
    bool exportText(const QString &fileName, const QString &text);
    // Sends the "Can't open file" text for a file that could not be written. The caller still has
    // to return false itself.
    void reportUnwritten(const QString &fileName);

    // Told to reset after the stored server list was replaced or cleared, because the model does
    // not learn of that by itself.
    std::shared_ptr<ServersModel> m_serversModel;
    std::shared_ptr<ContainersModel> m_containersModel; // held, not used
    std::shared_ptr<LanguageModel> m_languageModel;
    // Restore and reset call its setRouteMode even for an unchanged mode, since that call is what
    // makes the model read the stored sites again.
    std::shared_ptr<SitesModel> m_sitesModel;
    std::shared_ptr<AppSplitTunnelingModel> m_appSplitTunnelingModel;
    // SitesModel holds a Settings pointer of its own. Restore and reset write through this one and
    // then expect the model to read the result, so both must lead to the same store.
    std::shared_ptr<Settings> m_settings;

    QString m_appVersion;
    bool m_devModeEnabled = false;
    int m_imeHeight = 0;
};

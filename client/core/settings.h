#pragma once

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <chrono>
#include <mutex>

#include "containerprops.h"
#include "protocolprops.h"
#include "installedappinfo.h"

class QTimer;
class SecureQSettings;

// A subscription id is a UUID (not the null one), with or without braces; blanks around
// it are allowed.
bool isSubscriptionId(const QString &text);

// The typed facade over the client's settings store: every preference, every piece of
// remembered state and the server list. One instance per client process, shared by the
// GUI thread and the VPN worker thread; single reads and writes are serialised by the
// store's lock, read-change-write operations are not atomic as a whole.
//
// The server-list operations that change the list report whether the store took the
// write: the store refuses the encrypted list when its key cannot be had, and a caller
// that went on as if the list were saved would lose the user's change at the next start.
//
// The list is kept parsed in memory (read and parsed once, then shared with every reader);
// a write serialises and encrypts it whole. An edit of one entry may be coalesced with
// the edits that follow it closely (ListWrite::Coalesced): the first edit after a quiet
// spell is written at once and its result returned; edits that come while the last write
// is younger than coalescedWriteWindow are kept in memory and written together when the
// window ends, before any other write of the list, before a backup, restore, clear or
// sync of the store, when another store on the same settings opens, and when the facade
// or the application ends. Such an edit returns true once it is taken in memory; when
// their write then fails, the held edits are undone in memory too (what the facade shows
// is what the file holds), serversListNotStored is emitted, and every edit is written at
// once, its result returned, until a write succeeds again.
class Settings : public QObject
{
    Q_OBJECT

public:
    enum RouteMode { VpnAllSites = 0, VpnOnlyForwardSites = 1, VpnAllExceptSites = 2 };
    Q_ENUM(RouteMode)

    enum AppsRouteMode { VpnAllApps = 0, VpnOnlyForwardApps = 1, VpnAllExceptApps = 2 };
    Q_ENUM(AppsRouteMode)

    explicit Settings(QObject *parent = nullptr);
    ~Settings() override;

    // The store beneath the facade, for the components that read and write keys directly.
    SecureQSettings *store() const { return m_store; }

    // How a change of one entry reaches the file (see above).
    enum class ListWrite { Now, Coalesced };
    static constexpr std::chrono::milliseconds coalescedWriteWindow{250};
    // Test hook: another window for the facades made from now on.
    static void setCoalescedWriteWindowForTesting(std::chrono::milliseconds window);

    // Server list.
    QJsonArray serversArray() const;
    // False while the stored list cannot be read (its key cannot be had yet, it does not
    // decrypt or is no JSON array): serversArray() is then empty, though the list is not,
    // and every write of the list is refused so that nothing replaces it.
    bool isServerListReadable() const;
    bool setServersArray(const QJsonArray &servers);
    int serversCount() const;
    QJsonObject server(int index) const;
    bool addServer(const QJsonObject &server);
    bool addServers(const QJsonArray &servers);
    bool editServer(int index, const QJsonObject &server, ListWrite write = ListWrite::Now);
    bool removeServer(int index);
    // Removes every entry at the indexes with one write; serverRemoved for each, highest
    // index first. False and nothing removed when an index is outside the list.
    bool removeServers(QList<int> indexes);
    // Writes the coalesced edits now; false when they were not stored (and are undone).
    bool flushServers();
    QMap<qelv::DockerContainer, QJsonObject> containers(int serverIndex) const;
    bool setContainers(int serverIndex, const QMap<qelv::DockerContainer, QJsonObject> &containers);
    QJsonObject containerConfig(int serverIndex, qelv::DockerContainer container) const;
    bool setProtocolConfig(int serverIndex, qelv::DockerContainer container, qelv::Proto proto,
                           const QJsonObject &config);
    bool clearLastConnectionConfig(int serverIndex, qelv::DockerContainer container,
                                   qelv::Proto proto = qelv::Proto::Any);
    qelv::DockerContainer defaultContainer(int serverIndex) const;
    int defaultServerIndex() const;
    void setDefaultServerIndex(int index);
    QString defaultServerIdentity() const;
    void setDefaultServerIdentity(const QString &identity);
    QString nextAvailableServerName() const;

    // Split tunnelling by sites.
    RouteMode routeMode() const;
    void setRouteMode(RouteMode mode);
    static QString routeModeString(RouteMode mode);
    QVariantMap vpnSites(RouteMode mode) const;
    // False when the store did not take the map.
    bool setVpnSites(RouteMode mode, const QVariantMap &sites);
    // False, storing nothing, when the site is listed and ip is empty, or when the store
    // did not take the map.
    bool addVpnSite(RouteMode mode, const QString &site, const QString &ip);
    void addVpnSites(RouteMode mode, const QMap<QString, QString> &sites);
    void removeVpnSite(RouteMode mode, const QString &site);
    void removeAllVpnSites(RouteMode mode);
    QStringList vpnIps(RouteMode mode) const;
    bool isSitesSplitTunnelingEnabled() const;
    void setSitesSplitTunnelingEnabled(bool enabled);

    // Split tunnelling by applications and presets.
    AppsRouteMode appsRouteMode() const;
    void setAppsRouteMode(AppsRouteMode mode);
    static QString appsRouteModeString(AppsRouteMode mode);
    QList<qelv::InstalledAppInfo> vpnApps(AppsRouteMode mode) const;
    void setVpnApps(AppsRouteMode mode, const QList<qelv::InstalledAppInfo> &apps);
    bool isAppsSplitTunnelingEnabled() const;
    void setAppsSplitTunnelingEnabled(bool enabled);
    QStringList splitPresetsEnabled() const;
    void setSplitPresetsEnabled(const QStringList &presetIds);
    int getSplitPresetsRouteMode() const;
    void setSplitPresetsRouteMode(int mode);
    QString splitPresetsCache() const;
    void setSplitPresetsCache(const QString &presetsJson);
    QString splitPresetsVersion() const;
    void setSplitPresetsVersion(const QString &version);

    // Network, DNS and kill switch.
    QString getPrimaryDns() const;
    void setPrimaryDns(const QString &dns);
    QString getSecondaryDns() const;
    void setSecondaryDns(const QString &dns);
    bool useOstreloDns() const;
    void setUseOstreloDns(bool enabled);
    bool isDnsOverrideEnabled() const;
    void setDnsOverrideEnabled(bool enabled);
    QStringList allowedDnsServers() const;
    void setAllowedDnsServers(const QStringList &servers);
    QStringList localSubnetExclusions() const;
    void setLocalSubnetExclusions(const QStringList &subnets);
    bool isRouteLanThroughVpn() const;
    void setRouteLanThroughVpn(bool enabled);
    bool isKillSwitchEnabled() const;
    void setKillSwitchEnabled(bool enabled);
    bool isStrictKillSwitchEnabled() const;
    void setStrictKillSwitchEnabled(bool enabled);

    // Service-API gateway. Every caller passes false; true stands for a test purchase.
    QString getGatewayEndpoint(bool isTestPurchase = false) const;
    QString getFallbackGatewayEndpoint(bool isTestPurchase = false) const;
    void setGatewayEndpoint(const QString &endpoint);
    void resetGatewayEndpoint();
    void clearGatewayEndpoint();
    bool isDevGatewayEnv(bool isTestPurchase = false) const;
    void setDevGatewayEnv(bool enabled);

    // Identity, logs and language.
    QString getInstallationUuid(bool createIfEmpty);
    void setInstallationUuid(const QString &uuid);
    bool isSaveLogs() const;
    void setSaveLogs(bool enabled);
    QDateTime logEnableDate() const;
    QLocale getAppLanguage() const;
    void setAppLanguage(const QLocale &locale);
    // False, with nothing cleared and no signal, when the store could not clear.
    bool clearSettings();

    // Preferences.
    bool isAutoConnect() const;
    void setAutoConnect(bool enabled);
    bool isStartMinimized() const;
    void setStartMinimized(bool enabled);
    bool isAutoServerSelection() const;
    void setAutoServerSelection(bool enabled);
    bool isAutoServerListUpdate() const;
    void setAutoServerListUpdate(bool enabled);
    bool isReconnectUntilCancelled() const;
    void setReconnectUntilCancelled(bool enabled);
    bool isPostConnectCheck() const;
    void setPostConnectCheck(bool enabled);
    int mtuOverride() const;
    void setMtuOverride(int mtu);
    bool isTelemetryEnabled() const;
    void setTelemetryEnabled(bool enabled);
    bool isTelemetryPromptShown() const;
    void setTelemetryPromptShown(bool shown);
    bool isScreenshotsEnabled() const;
    void setScreenshotsEnabled(bool enabled);
    bool isShowServerPingText() const;
    void setShowServerPingText(bool enabled);
    bool isHomeAdLabelVisible() const;
    void disableHomeAdLabel();
    bool isEndpointTogglesAllowed() const;
    void setEndpointTogglesAllowed(bool allowed);
    QStringList poolDisabledIps() const;
    void setPoolDisabledEndpoints(const QStringList &endpoints);
    QString getServersEnvFilter() const;
    void setServersEnvFilter(const QString &filter);
    QString getServersProtocolFilter() const;
    void setServersProtocolFilter(const QString &filter);
    QString getServersSubscriptionFilter() const;
    void setServersSubscriptionFilter(const QString &filter);
    bool isDarkMode() const;
    void setDarkMode(bool enabled);

    // Remembered selection and connection state.
    int selectedServerIndex() const;
    void setSelectedServerIndex(int index);
    QString selectedConnectionUuid() const;
    void setSelectedConnectionUuid(const QString &uuid);
    QString selectedNodeId() const;
    void setSelectedNodeId(const QString &nodeId);
    QString selectedPool() const;
    void setSelectedPool(const QString &pool);
    QString selectedProtocol() const;
    void setSelectedProtocol(const QString &protocol);
    QString selectedPeerCardId() const;
    void setSelectedPeerCardId(const QString &cardId);
    int lastConnectedServerIndex() const;
    void setLastConnectedServerIndex(int index);
    QString lastConnectedEndpoint() const;
    void setLastConnectedEndpoint(const QString &endpoint);
    int lastConnectedPort() const;
    void setLastConnectedPort(int port);
    int lastAppliedMtu() const;
    void setLastAppliedMtu(int mtu);

    // Diagnostics and reports.
    QString connectAttempts() const;
    void setConnectAttempts(const QString &attemptsJson);
    QString lastNoData() const;
    void setLastNoData(const QString &eventJson);
    QString lastAutoReportAt() const;
    void setLastAutoReportAt(const QString &isoTime);
    QJsonArray pendingFeedback() const;
    void setPendingFeedback(const QJsonArray &feedback);
    QString memorySample() const;
    void setMemorySample(const QString &sample);
    QString diagBuild() const;
    void setDiagBuild(const QString &stamp);
    QStringList diagTrace() const;
    void setDiagTrace(const QStringList &lines);
    QJsonObject prevSession() const;
    void setPrevSession(const QJsonObject &session);
    bool isExperimentalFeatures() const;
    void setExperimentalFeatures(bool enabled);

    // Subscriptions, peers and the service catalogue.
    QStringList getKnownSubscriptions() const;
    void setKnownSubscriptions(const QStringList &ids);
    // Appends a subscription id not known yet, dropping malformed entries on the way; a
    // text that is no subscription id is refused. Not synced.
    void rememberSubscription(const QString &subscriptionId);
    QJsonObject getPeerPoolProtocols() const;
    void setPeerPoolProtocol(const QString &poolProtocolKey, const QString &protocol);
    // Forgets a pool's protocol choice (synced); nothing is written when there is none.
    void removePeerPoolProtocol(const QString &poolProtocolKey);
    // Whether each subscription is served by location cards; only true flags are kept.
    QJsonObject getPeerV2Subscriptions() const;
    // Synced when it changes anything; ids that are no subscription id get no flag.
    void setPeerV2Subscription(const QString &subscriptionId, bool on);
    QVariantMap absentSubscriptionNodes() const;
    void setAbsentSubscriptionNodes(const QVariantMap &nodes);
    QString lastCatalogVersion() const;
    void setLastCatalogVersion(const QString &version);
    qint64 lastSubscriptionRefresh() const;
    void setLastSubscriptionRefresh(qint64 time);

    // Caches of the server list model and the connection engine.
    QString endpointHealthCache() const;
    void setEndpointHealthCache(const QString &cacheJson);
    qint64 lastProbeRunMs() const;
    void setLastProbeRunMs(qint64 timeMs);
    QString lastGoodEndpoints() const;
    void setLastGoodEndpoints(const QString &endpoints);

    // Bytes received and sent by the current connection, as the connection controller
    // last counted them; kept in memory only, for the connection report.
    std::atomic<quint64> rxBytesTotal{0};
    std::atomic<quint64> txBytesTotal{0};

signals:
    void saveLogsChanged(bool enabled);
    void screenshotsEnabledChanged(bool enabled);
    void telemetryEnabledChanged(bool enabled);
    void reconnectUntilCancelledChanged(bool enabled);
    void postConnectCheckChanged(bool enabled);
    void mtuOverrideChanged(int mtu);
    void poolDisabledIpsChanged();
    void lastAppliedMtuChanged();
    void endpointTogglesAllowedChanged();
    void serverRemoved(int serverIndex);
    void settingsCleared();
    // The stored server list could be read again after its key could not be had: holders
    // of the list read it anew.
    void serversListReadable();
    // Coalesced edits (their number) were not stored and are undone: holders of the list
    // read it anew.
    void serversListNotStored(int edits);

private:
    QVariant value(const char *key, const QVariant &defaultValue = QVariant()) const;
    bool setValue(const char *key, const QVariant &value);
    QJsonObject jsonObjectValue(const char *key) const;

    // The list as the store holds it now; read and parsed again only when the store's
    // value is another than the one last read (restored, cleared, readable at last).
    void refreshServers() const;
    QJsonArray parsedServers(const QVariant &stored) const;
    bool writeServers(const QJsonArray &servers);
    bool commitServers();
    bool mayCoalesce() const;

    void migrateLegacyServer();
    void migratePoolDisabled();
    void migrateEndpointTogglesDefaultOff();

    SecureQSettings *m_store = nullptr;
    QString m_gatewayEndpoint;

    // The server list, guarded by its own lock: the VPN worker thread reads it too.
    mutable std::recursive_mutex m_serversLock; // seen by the thread sanitizer, unlike QRecursiveMutex
    mutable bool m_serversLoaded = false;
    mutable QVariant m_serversSource;    // the store's value the list was read from or written as
    mutable QJsonArray m_storedServers;  // the list as the store holds it
    mutable QJsonArray m_servers;        // with the coalesced edits not written yet
    mutable int m_heldEdits = 0;
    bool m_coalescingRefused = false;    // a coalesced write failed; none succeeded since
    QElapsedTimer m_sinceListWrite;
    const std::chrono::milliseconds m_coalescedWriteWindow;
    QTimer *m_heldWriteTimer = nullptr;
    // What the store's read check parsed, taken instead of parsing the same text again.
    mutable QMutex m_checkedLock;
    mutable QVariant m_checkedSource;
    mutable QJsonArray m_checkedServers;
};

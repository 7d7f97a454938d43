#pragma once

#include "connectionpreparation.h"
#include "connectionstate.h"
#include "containerprops.h"
#include "errorcodes.h"
#include "ipcclient.h"
#include "servercredentials.h"
#include "settings.h"

#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QString>

#include <atomic>
#include <memory>

class ConnectionTimers;
class QHostInfo;

// Turns a connect request into a running protocol runner and back, and does the service's
// work that goes with each state: the IP stack reset and DNS flush on Connected, the routes
// of an Xray tunnel and its site split tunnelling, the clean-up after a disconnect. Made on
// the GUI thread, then moved to the VPN worker thread, where every slot runs; only
// lastError() is called from other threads.
class VpnConnection : public QObject
{
    Q_OBJECT

public:
    explicit VpnConnection(std::shared_ptr<Settings> sharedSettings, QObject *parent = nullptr);
    // The application shell's preset merger; tests also hand in the runner factory and the
    // timers (taken as a child).
    VpnConnection(std::shared_ptr<Settings> sharedSettings, ConnectionPreparation::PresetMerger mergeBuiltinPresets,
                  ConnectionPreparation::RunnerFactory createRunner = &VpnProtocol::createVpnProtocol,
                  ConnectionTimers *timers = nullptr, QObject *parent = nullptr);
    // Releases the runner without stopping it.
    ~VpnConnection() override;

    // The current runner's last error, InternalError while there is none. Safe from any
    // thread: it reads the connection's own copy, never the runner, which the worker thread
    // may be replacing or freeing at that moment.
    qelv::ErrorCode lastError() const { return m_lastError.load(std::memory_order_acquire); }

    // Routes the sites of that route mode through the gateway, host names as they resolve.
    void addSitesRoutes(const QString &gateway, Settings::RouteMode mode);
    // Moves the routed site addresses to these, sending only the difference.
    void applySplitRefresh(const QSet<QString> &addresses);

    // A flush, route clean-up or kill-switch refresh may wait for system programs of the service.
    static constexpr int serviceReplyWaitMs = 30000;

    Vpn::ConnectionState connectionStateForTesting() const { return connectionState; }
    QSet<QString> appliedSiteIpsForTesting() const { return appliedSiteIps; }
    int pendingSiteLookupsForTesting() const { return pendingSiteLookups; }

signals:
    void bytesChanged(qulonglong receivedBytes, qulonglong sentBytes);
    void connectionStateChanged(Vpn::ConnectionState state);
    void vpnProtocolError(qelv::ErrorCode error);

public slots:
    void connectToVpn(int serverIndex, const ServerCredentials &credentials, qelv::DockerContainer container,
                      const QJsonObject &givenConfiguration);
    void reconnectToVpn();
    // The user's disconnect: the kill switch goes with the tunnel (outside strict mode).
    void disconnectFromVpn();
    // A disconnect nobody asked for (a retry, a switch, a failed attempt given up): an Xray
    // tunnel's kill switch keeps every address blocked until the next tunnel or the user's
    // disconnect.
    void disconnectUnasked();
    void onKillSwitchModeChanged(bool enabled);
    // Nothing the current runner reports reaches anyone after this (shut-down).
    void disconnectSlots();
    void onBytesChanged(qulonglong receivedBytes, qulonglong sentBytes);
    // The service work of a state, without storing or announcing it.
    void onConnectionStateChanged(Vpn::ConnectionState state);
    void setConnectionState(Vpn::ConnectionState state);
    // One refresh cycle of the site routes; also the refresh period's timeout.
    void refreshSplitSites();

private:
    // False when a newer state change began during the work's waits: what was left of it,
    // and the announcement, belong to the older state and are dropped.
    bool runStateWork(Vpn::ConnectionState state, quint64 change);
    bool runConnectedWork(const IpcClient::InterfacePointer &service, quint64 change);
    void scheduleCleanUp(const IpcClient::InterfacePointer &service);
    void subscribeToServiceEvents();
    // Stops the current runner; releases it unless another one took its place meanwhile.
    void stopAndReleaseRunner(bool keepBlock);
    // Announces Disconnected when the stopped runner reported nothing.
    void finishDisconnect();
    // Lifts the block an Xray tunnel left behind when it stopped unasked.
    void liftKeptBlock();
    bool isXrayContainer() const;
    void releaseRunner();
    void updateLastError();
    // Reports a failed start of this runner, unless it stopped being the current one
    // during the start (a disconnect or another connect ran inside its waits).
    void onStartResult(const std::shared_ptr<VpnProtocol> &runner, qelv::ErrorCode result);

    void cancelSplitRefresh();
    void scheduleFirstSplitRefresh();
    void onSiteResolved(quint64 generation, const QString &gateway, Settings::RouteMode mode,
                        const QStringList &routed, const QString &host, const QHostInfo &info);
    void onRefreshSiteResolved(quint64 generation, const QString &host, const QString &stored, const QHostInfo &info);

    std::shared_ptr<VpnProtocol> vpnProtocol;
    std::shared_ptr<Settings> settings;
    QJsonObject vpnConfiguration;
    QString remoteAddress;
    Vpn::ConnectionState connectionState = Vpn::Unknown;
    // The container of the last connect that got as far as its runner: the tunnel that is
    // up, whose routes the Connected work sends (not the default row's default container,
    // which automatic selection, the pool walk or a switch may not have used).
    qelv::DockerContainer m_container = qelv::DockerContainer::None;
    ConnectionPreparation *m_preparation;
    ConnectionTimers *m_timers;
    std::atomic<qelv::ErrorCode> m_lastError = qelv::ErrorCode::InternalError;
    // An Xray tunnel stopped unasked and left every address blocked.
    bool m_blockKept = false;
    quint64 m_stateChange = 0;
    // Advanced by every connect and disconnect: a connect that finds it changed after one of
    // its waits has been overtaken.
    quint64 m_requests = 0;

    QString splitRefreshGateway;
    Settings::RouteMode splitRefreshRouteMode = Settings::VpnAllSites;
    QSet<QString> appliedSiteIps;
    QSet<QString> refreshSiteIps;
    // Advanced whenever pending site work must be dropped; delayed work and lookups carry
    // the value they started with.
    quint64 splitRefreshGeneration = 0;
    int pendingSiteLookups = 0;
};

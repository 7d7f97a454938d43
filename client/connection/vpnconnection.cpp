// The connection object: connect, disconnect and reconnect, the states it announces and
// the service work of each state.

#include "vpnconnection.h"

#include "connectiontimers.h"
#include "networkutilities.h"

#include <QDebug>
#include <QMetaEnum>

using qelv::ContainerProps;
using qelv::DockerContainer;
using qelv::ErrorCode;

namespace {

// A forward-only tunnel gets its site routes once its gateway has settled.
constexpr int forwardSitesDelayMs = 1000;

const QString serverIndexKey = QStringLiteral("serverIndex");

QString stateKey(Vpn::ConnectionState state)
{
    return QString::fromLatin1(QMetaEnum::fromType<Vpn::ConnectionState>().valueToKey(state));
}

// The connection's "killSwitchOption" text, read as the runners read it.
bool killSwitchOn(const QJsonObject &configuration)
{
    return configuration.value(QStringLiteral("killSwitchOption")).toVariant().toBool();
}

bool waitedTrue(QRemoteObjectPendingReply<bool> reply)
{
    return reply.waitForFinished(VpnConnection::serviceReplyWaitMs) && reply.returnValue();
}

void flushDnsAndLog(const IpcClient::InterfacePointer &service)
{
    if (waitedTrue(service->flushDns()))
        qDebug() << "VpnConnection::onConnectionStateChanged: Successfully flushed DNS";
    else
        qWarning() << "VpnConnection::onConnectionStateChanged: Failed to flush DNS";
}

} // namespace

VpnConnection::VpnConnection(std::shared_ptr<Settings> sharedSettings, QObject *parent)
    : VpnConnection(std::move(sharedSettings), {}, &VpnProtocol::createVpnProtocol, nullptr, parent)
{
}

VpnConnection::VpnConnection(std::shared_ptr<Settings> sharedSettings,
                             ConnectionPreparation::PresetMerger mergeBuiltinPresets,
                             ConnectionPreparation::RunnerFactory createRunner, ConnectionTimers *timers,
                             QObject *parent)
    : QObject(parent),
      settings(sharedSettings),
      m_preparation(new ConnectionPreparation(std::move(sharedSettings), std::move(mergeBuiltinPresets),
                                              std::move(createRunner), this)),
      m_timers(timers ? timers : new ConnectionTimers)
{
    m_timers->setParent(this);
    m_timers->stopRepeating();
    connect(m_timers, &ConnectionTimers::repeatingTimeout, this, &VpnConnection::refreshSplitSites);
}

VpnConnection::~VpnConnection()
{
    if (vpnProtocol)
        vpnProtocol->disconnect(this);
    releaseRunner();
}

void VpnConnection::connectToVpn(int serverIndex, const ServerCredentials &credentials, DockerContainer container,
                                 const QJsonObject &givenConfiguration)
{
    qDebug().noquote() << QStringLiteral("Trying to connect to VPN, server index is %1, container is %2, route mode is")
                              .arg(serverIndex)
                              .arg(ContainerProps::containerToString(container))
                       << settings->routeMode();

    remoteAddress = NetworkUtilities::resolveHostAddress(credentials.hostName);
    // The runner's stop, the state work and the preparation wait in local event loops, where
    // a disconnect or another connect queued after this one may run: that one has the last
    // word, and this connect goes no further.
    const quint64 request = ++m_requests;
    const auto overtaken = [this, request] {
        if (request == m_requests)
            return false;
        qDebug() << "[CONNECT] A disconnect or another connect came while this connect waited; it ends here";
        return true;
    };

    QJsonObject configuration = givenConfiguration;
    configuration.insert(serverIndexKey, serverIndex);

    if (vpnProtocol) {
        disconnect(vpnProtocol.get(), &VpnProtocol::protocolError, this, &VpnConnection::vpnProtocolError);
        // Its state reports still arrive while it stops, and before this attempt's Connecting:
        // the controller takes a Disconnected after Connecting for the end of the attempt. The
        // next tunnel takes its block over.
        stopAndReleaseRunner(true);
        if (overtaken())
            return;
    }
    setConnectionState(Vpn::Connecting);

    // Preset host names are resolved in a local event loop: a disconnect or another connect
    // may run inside it, which abandons this one.
    const ConnectionPreparation::Prepared prepared = m_preparation->prepare(container, configuration);
    if (prepared.outcome == ConnectionPreparation::Outcome::Cancelled)
        return;
    vpnConfiguration = prepared.configuration;
    m_container = container;
    if (prepared.outcome == ConnectionPreparation::Outcome::NoRunner) {
        qWarning().noquote() << "[CONNECT] No runner for the container" << ContainerProps::containerToString(container);
        setConnectionState(Vpn::Error);
        return;
    }

    // A tunnel without a kill switch must not start behind the block of the one before.
    if (m_blockKept && !killSwitchOn(vpnConfiguration))
        liftKeptBlock();
    if (overtaken())
        return;

    const std::shared_ptr<VpnProtocol> runner = prepared.runner;
    vpnProtocol = runner;
    updateLastError();
    runner->beforeStart();

    // First, so that a listener of vpnProtocolError already reads the new error.
    connect(runner.get(), &VpnProtocol::protocolError, this, &VpnConnection::updateLastError);
    connect(runner.get(), &VpnProtocol::protocolError, this, &VpnConnection::vpnProtocolError);
    connect(runner.get(), &VpnProtocol::connectionStateChanged, this, &VpnConnection::setConnectionState);
    connect(runner.get(), SIGNAL(bytesChanged(quint64, quint64)), this, SLOT(onBytesChanged(quint64, quint64)));

    subscribeToServiceEvents();
    // A disconnect during the subscription has stopped the runner already.
    if (overtaken())
        return;

    onStartResult(runner, runner->start());
}

void VpnConnection::subscribeToServiceEvents()
{
    IpcClient::withInterface([this](const IpcClient::InterfacePointer &service) {
        // Unique: every connect subscribes, and a network change must still reconnect once.
        const auto type = Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection);
        connect(service.data(), &IpcInterfaceReplica::networkChanged, this, &VpnConnection::reconnectToVpn, type);
        connect(service.data(), &IpcInterfaceReplica::wakeup, this, &VpnConnection::reconnectToVpn, type);
    });
}

void VpnConnection::onStartResult(const std::shared_ptr<VpnProtocol> &runner, ErrorCode result)
{
    if (vpnProtocol != runner) {
        if (result != ErrorCode::NoError)
            qDebug() << "[CONNECT] A runner that was stopped during its start reported" << result << "; not passed on";
        return;
    }
    updateLastError();
    if (result == ErrorCode::NoError)
        return;
    setConnectionState(Vpn::Error);
    emit vpnProtocolError(result);
}

void VpnConnection::disconnectFromVpn()
{
    ++m_requests;
    // A connect still completing its configuration is abandoned.
    m_preparation->cancel();
    if (!vpnProtocol) {
        // The block a tunnel left when it stopped unasked goes with the user's disconnect.
        if (m_blockKept)
            liftKeptBlock();
        setConnectionState(Vpn::Disconnected);
        return;
    }
    setConnectionState(Vpn::Disconnecting);
    if (vpnProtocol)
        stopAndReleaseRunner(false);
    finishDisconnect();
}

void VpnConnection::finishDisconnect()
{
    // A runner that had ended already (its tunnel gone before it came up, or between a
    // reconnect's stop and the restart) reports nothing from its stop: the end is announced
    // here, unless something newer has been announced meanwhile.
    if (connectionState != Vpn::Disconnecting)
        return;
    qDebug() << "[CONNECT] The stopped runner had ended already; the disconnect ends here";
    setConnectionState(Vpn::Disconnected);
}

void VpnConnection::disconnectUnasked()
{
    ++m_requests;
    m_preparation->cancel();
    if (!vpnProtocol) {
        // What an earlier attempt left (no runner, or one that never set its block up) must
        // not leave the way open while the attempt is retried.
        if (isXrayContainer() && killSwitchOn(vpnConfiguration)) {
            IpcClient::withInterface([this](const IpcClient::InterfacePointer &service) {
                if (waitedTrue(service->disableAllTraffic()))
                    m_blockKept = true;
                else
                    qWarning() << "[CONNECT] Failed to block traffic for the kill switch";
            });
        }
        setConnectionState(Vpn::Disconnected);
        return;
    }
    setConnectionState(Vpn::Disconnecting);
    if (vpnProtocol)
        stopAndReleaseRunner(true);
    finishDisconnect();
}

bool VpnConnection::isXrayContainer() const
{
    return m_container == DockerContainer::Xray || m_container == DockerContainer::SSXray;
}

void VpnConnection::liftKeptBlock()
{
    IpcClient::withInterface([this](const IpcClient::InterfacePointer &service) {
        if (waitedTrue(service->disableKillSwitch()))
            m_blockKept = false;
        else
            qWarning() << "[CONNECT] Failed to lift the kill switch's block";
    });
}

void VpnConnection::reconnectToVpn()
{
    if (!vpnProtocol)
        return;
    if (connectionState != Vpn::Connected) {
        qWarning().noquote() << "VpnConnection::reconnectToVpn: reconnect ignored, the connection is"
                             << stateKey(connectionState);
        return;
    }
    qDebug() << "Reconnect triggered. Reconnecting to the server";
    const std::shared_ptr<VpnProtocol> runner = vpnProtocol;
    setConnectionState(Vpn::Reconnecting);
    // The restart blocks again at once; nothing may pass by the uplink in between.
    if (runner->stopKeepingBlock())
        m_blockKept = true;
    if (vpnProtocol != runner)
        return;
    onStartResult(runner, runner->start());
}

void VpnConnection::stopAndReleaseRunner(bool keepBlock)
{
    const std::shared_ptr<VpnProtocol> runner = vpnProtocol;
    const quint64 request = m_requests;
    bool kept = false;
    if (!keepBlock)
        runner->stop();
    else
        kept = runner->stopKeepingBlock();
    // A disconnect that ran inside this stop's waits decided about the block.
    if (request == m_requests) {
        if (!keepBlock)
            m_blockKept = false;
        else if (kept)
            m_blockKept = true;
    }
    if (vpnProtocol == runner)
        releaseRunner();
}

void VpnConnection::releaseRunner()
{
    // Readers on other threads see InternalError before the runner goes.
    m_lastError.store(ErrorCode::InternalError, std::memory_order_release);
    vpnProtocol.reset();
}

void VpnConnection::updateLastError()
{
    m_lastError.store(vpnProtocol ? vpnProtocol->lastError() : ErrorCode::InternalError,
                      std::memory_order_release);
}

void VpnConnection::onKillSwitchModeChanged(bool enabled)
{
    IpcClient::withInterface([enabled](const IpcClient::InterfacePointer &service) {
        if (waitedTrue(service->refreshKillSwitch(enabled)))
            qDebug() << "VpnConnection::onKillSwitchModeChanged: Killswitch refreshed";
        else
            qWarning() << "VpnConnection::onKillSwitchModeChanged: Failed to execute remote refreshKillSwitch call";
    });
}

void VpnConnection::disconnectSlots()
{
    if (vpnProtocol)
        vpnProtocol->disconnect();
}

void VpnConnection::onBytesChanged(qulonglong receivedBytes, qulonglong sentBytes)
{
    emit bytesChanged(receivedBytes, sentBytes);
}

void VpnConnection::onConnectionStateChanged(Vpn::ConnectionState state)
{
    runStateWork(state, ++m_stateChange);
}

void VpnConnection::setConnectionState(Vpn::ConnectionState state)
{
    const quint64 change = ++m_stateChange;
    updateLastError();
    if (!runStateWork(state, change))
        return;
    // The work waited for the service, and a newer state was announced meanwhile: this one is
    // over and stays unannounced.
    if (change != m_stateChange) {
        qDebug().noquote() << "[CONNECT] A newer state came while the work of" << stateKey(state)
                           << "waited; it is not announced";
        return;
    }
    // A reconnect's own stop stays internal; the states of the restart replace Reconnecting.
    if (state == Vpn::Disconnected && connectionState == Vpn::Reconnecting)
        return;
    connectionState = state;
    updateLastError();
    emit connectionStateChanged(state);
}

bool VpnConnection::runStateWork(Vpn::ConnectionState state, quint64 change)
{
    if (state != Vpn::Connected)
        cancelSplitRefresh();
    // The other states have no work: they are announced without waiting for a service that
    // may not be there.
    if (state != Vpn::Connected && state != Vpn::Disconnected && state != Vpn::Error)
        return true;
    bool current = true;
    IpcClient::withInterface([&](const IpcClient::InterfacePointer &service) {
        if (state == Vpn::Connected)
            current = runConnectedWork(service, change);
        else if (state == Vpn::Disconnected || state == Vpn::Error)
            scheduleCleanUp(service);
    });
    return current;
}

bool VpnConnection::runConnectedWork(const IpcClient::InterfacePointer &service, quint64 change)
{
    service->resetIpStack();
    flushDnsAndLog(service);
    // The flush waits in an event loop, where a disconnect may have come and gone.
    if (change != m_stateChange || !vpnProtocol) {
        qDebug() << "[CONNECT] The connection changed while DNS was flushed; Connected is not announced";
        return false;
    }
    if (ContainerProps::isOwgContainer(m_container) || m_container == DockerContainer::WireGuard)
        return true; // the WireGuard daemon routes its tunnel itself

    const QString vpnGateway = vpnProtocol->vpnGateway();
    const QString routeGateway = vpnProtocol->routeGateway();
    service->routeAddList(vpnGateway, {vpnConfiguration.value(QStringLiteral("dns1")).toString(),
                                       vpnConfiguration.value(QStringLiteral("dns2")).toString()});
    if (!settings->isSitesSplitTunnelingEnabled())
        return true;

    service->routeDeleteList(vpnGateway, {QStringLiteral("0.0.0.0")});
    const Settings::RouteMode routeMode = settings->routeMode();
    // Scheduled first: it advances the generation that the site work below then carries.
    if (routeMode == Settings::VpnOnlyForwardSites || routeMode == Settings::VpnAllExceptSites)
        scheduleFirstSplitRefresh();

    if (routeMode == Settings::VpnOnlyForwardSites) {
        const quint64 generation = splitRefreshGeneration;
        m_timers->singleShot(forwardSitesDelayMs, [this, generation] {
            if (generation != splitRefreshGeneration || !vpnProtocol)
                return;
            addSitesRoutes(vpnProtocol->vpnGateway(), settings->routeMode());
        });
    } else if (routeMode == Settings::VpnAllExceptSites) {
        service->routeAddList(vpnGateway, {QStringLiteral("0.0.0.0/1")});
        service->routeAddList(vpnGateway, {QStringLiteral("128.0.0.0/1")});
        service->routeAddList(routeGateway, {remoteAddress});
        addSitesRoutes(routeGateway, Settings::VpnAllExceptSites);
    }
    return true;
}

void VpnConnection::scheduleCleanUp(const IpcClient::InterfacePointer &service)
{
    // Runs after the state is announced, so the announcement never waits for it.
    m_timers->singleShot(0, [service] {
        flushDnsAndLog(service);
        if (waitedTrue(service->clearSavedRoutes()))
            qDebug() << "VpnConnection::onConnectionStateChanged: Successfully cleared saved routes";
        else
            qWarning() << "VpnConnection::onConnectionStateChanged: Failed to clear saved routes";
    });
}

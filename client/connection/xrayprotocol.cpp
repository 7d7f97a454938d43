#include "xrayprotocol.h"

#include "networkutilities.h"
#include "permittedprocess.h"
#include "protocolprops.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkInterface>
#include <QScopedValueRollback>

using qelv::ErrorCode;

namespace {

constexpr int defaultSocksPort = 10808;
constexpr QByteArrayView deviceMarker = "[STACK] tun://";
constexpr QByteArrayView proxyMarker = "<-> socks5://127.0.0.1";
// With this resolver the tunnel's own DNS answers everything; the second would leak.
constexpr char tunnelResolver[] = "172.29.172.254";

// More specific than any default route, so the existing default route stays in place.
const QStringList allTrafficPrefixes = {"1.0.0.0/8",  "2.0.0.0/7",  "4.0.0.0/6",  "8.0.0.0/5",
                                        "16.0.0.0/4", "32.0.0.0/3", "64.0.0.0/2", "128.0.0.0/1"};

bool succeeded(QRemoteObjectPendingReply<bool> reply)
{
    return reply.waitForFinished(IpcClient::replyWaitMs) && reply.returnValue();
}

} // namespace

XrayProtocol::XrayProtocol(const QJsonObject &configuration, QObject *parent)
    : VpnProtocol(configuration, parent)
{
    m_vpnGateway = QString::fromLatin1(tunnelAddress);
    m_vpnLocalAddress = QString::fromLatin1(tunnelAddress);
    m_routeGateway = NetworkUtilities::ipv4GatewayAndInterface().first;
    m_routeMode = configuration.value("splitTunnelType").toInt();
    m_remoteAddress = NetworkUtilities::resolveHostAddress(configuration.value("hostName").toString());

    const QString dns1 = configuration.value("dns1").toString();
    m_dnsServers.append(QHostAddress(dns1));
    if (dns1 != QLatin1String(tunnelResolver))
        m_dnsServers.append(QHostAddress(configuration.value("dns2").toString()));

    using qelv::ProtocolEnumNS::Proto;
    m_xrayConfig = configuration.value(qelv::ProtocolProps::key_proto_config_data(Proto::Xray)).toObject();
    if (m_xrayConfig.isEmpty())
        m_xrayConfig = configuration.value(qelv::ProtocolProps::key_proto_config_data(Proto::SSXray)).toObject();
}

XrayProtocol::~XrayProtocol()
{
    qDebug() << "XrayProtocol::~XrayProtocol()";
    // Released after a stop nobody asked for, it leaves that stop's block in place.
    qDebug() << "XrayProtocol::stop()";
    shutDown(m_blockKept);
}

ErrorCode XrayProtocol::start()
{
    qDebug() << "XrayProtocol::start()";
    // The connection object and the controller read a failed start's code from the runner.
    const ErrorCode result = startCore();
    if (result != ErrorCode::NoError)
        m_lastErrorCode.store(result, std::memory_order_relaxed);
    return result;
}

ErrorCode XrayProtocol::startCore()
{
    return IpcClient::withInterface(
        [this](const IpcClient::InterfacePointer &service) {
            // A stop that ran while a call was waited for has undone what was sent before it;
            // nothing more may be sent after it (its block lifted, a core started anew).
            const quint64 started = m_generation;
            const auto stopped = [this, started] {
                if (started == m_generation)
                    return false;
                qDebug() << "[CONNECT] The tunnel was stopped while it started; the start ends here";
                return true;
            };
            // Until tun2socks is ready the kill switch has no adapter to allow: everything but
            // the server is blocked meanwhile, or traffic would leave by the uplink.
            if (killSwitchWanted()) {
                const bool blocked = succeeded(service->disableAllTraffic());
                if (stopped())
                    return ErrorCode::NoError;
                if (!blocked || !succeeded(service->addKillSwitchAllowedRange({m_remoteAddress}))) {
                    qCritical("Failed to block traffic for the kill switch");
                    return ErrorCode::InternalError;
                }
                if (stopped())
                    return ErrorCode::NoError;
            }
            const QString config = QString::fromUtf8(QJsonDocument(m_xrayConfig).toJson(QJsonDocument::Indented));
            const bool coreStarted = succeeded(service->xrayStart(config));
            if (stopped())
                return ErrorCode::NoError;
            if (!coreStarted) {
                qCritical("Failed to start xray");
                return ErrorCode::XrayExecutableCrashed;
            }
            const quint64 generation = m_generation + 1; // the launch's
            disconnect(m_coreLostConnection);
            m_coreLostConnection = connect(
                service.data(), &IpcInterfaceReplica::connectionLose, this,
                [this, generation] {
                    if (generation == m_generation)
                        onCoreLost();
                },
                Qt::QueuedConnection);
            return launchTun2socks();
        },
        [] {
            // Nothing answers on the service's socket: the same error a WireGuard row meets.
            qWarning() << "[CONNECT] The service does not answer; the Xray core cannot be started";
            return ErrorCode::VelmorinServiceNotRunning;
        });
}

int XrayProtocol::socksPort() const
{
    const QJsonArray inbounds = m_xrayConfig.value("inbounds").toArray();
    if (inbounds.isEmpty())
        return defaultSocksPort;
    // toInt gives 0 for a missing, textual or fractional port.
    const int port = inbounds.first().toObject().value("port").toInt();
    return port >= 1 ? port : defaultSocksPort;
}

ErrorCode XrayProtocol::launchTun2socks()
{
    ++m_generation;
    m_tun2socksProcess = IpcClient::CreatePrivilegedProcess();
    m_stackOutput.clear();
    m_seenDeviceMarker = m_seenProxyMarker = m_stackReady = false;
    if (!m_tun2socksProcess || !m_tun2socksProcess->waitForSource(IpcClient::replyWaitMs))
        return ErrorCode::VelmorinServiceConnectionFailed;

    // setProgram clears the arguments, so it goes first.
    m_tun2socksProcess->setProgram(int(qelv::PermittedProcess::Tun2Socks));
    m_tun2socksProcess->setArguments({"-device", QStringLiteral("tun://%1").arg(QLatin1String(tunName)), "-proxy",
                                      QStringLiteral("socks5://127.0.0.1:%1").arg(socksPort())});

    const quint64 generation = m_generation;
    m_outputConnection = connect(
        m_tun2socksProcess.data(), &IpcProcessInterfaceReplica::readyReadStandardOutput, this,
        [this, generation] {
            if (generation == m_generation)
                onTun2socksOutput();
        },
        Qt::QueuedConnection);
    connect(
        m_tun2socksProcess.data(), &IpcProcessInterfaceReplica::finished, this,
        [this, generation](int exitCode, QProcess::ExitStatus exitStatus) {
            if (generation == m_generation)
                onTun2socksFinished(exitCode, exitStatus);
        },
        Qt::QueuedConnection);

    m_tun2socksProcess->start();
    return ErrorCode::NoError;
}

void XrayProtocol::onTun2socksOutput()
{
    if (m_stackReady || !m_tun2socksProcess)
        return;
    // A read is waiting for its reply: it reads again when it has it, keeping the order.
    if (m_readingOutput) {
        m_moreOutput = true;
        return;
    }
    const PrivilegedProcessHandle process = m_tun2socksProcess;
    const quint64 generation = m_generation;
    bool ready = false;
    {
        QScopedValueRollback reading(m_readingOutput, true);
        do {
            m_moreOutput = false;
            QRemoteObjectPendingReply<QByteArray> reply = process->readAllStandardOutput();
            const bool answered = reply.waitForFinished(IpcClient::replyWaitMs);
            if (generation != m_generation)
                return;
            if (!answered) {
                qWarning("Failed to read output from tun2socks");
                return;
            }
            ready = collectOutput(reply.returnValue());
        } while (!ready && m_moreOutput);
    }
    if (ready)
        onStackReady();
}

bool XrayProtocol::collectOutput(const QByteArray &bytes)
{
    const QString text = QString::fromUtf8(bytes);
    if (!text.contains(QLatin1String("[TCP]")) && !text.contains(QLatin1String("[UDP]")))
        qDebug().noquote() << "[tun2socks]:" << text;

    // A pipe may split the report anywhere, even inside a marker, so the markers are looked
    // for in what has come so far; each is remembered once seen, so dropping old output
    // past the limit loses neither.
    m_stackOutput.append(bytes);
    m_seenDeviceMarker = m_seenDeviceMarker || m_stackOutput.contains(deviceMarker);
    m_seenProxyMarker = m_seenProxyMarker || m_stackOutput.contains(proxyMarker);
    if (m_stackOutput.size() > maxStackOutput)
        m_stackOutput = m_stackOutput.right(maxStackOutput);
    return m_seenDeviceMarker && m_seenProxyMarker;
}

void XrayProtocol::onStackReady()
{
    disconnect(m_outputConnection);
    m_stackReady = true;
    m_stackOutput.clear();

    const quint64 generation = m_generation;
    const ErrorCode result = IpcClient::withInterface(
        [this](const IpcClient::InterfacePointer &service) { return configureTunnelAdapter(service); },
        [] { return ErrorCode::VelmorinServiceConnectionFailed; });
    if (generation != m_generation)
        return;
    if (result != ErrorCode::NoError) {
        stop();
        setLastError(result);
        return;
    }
    setConnectionState(Vpn::Connected);
}

ErrorCode XrayProtocol::configureTunnelAdapter(const IpcClient::InterfacePointer &service)
{
    const quint64 generation = m_generation;
    // False when the step failed (with its line) or a stop ran while it waited.
    const auto step = [this, generation](bool ok, const char *failure) {
        if (generation != m_generation)
            return false;
        if (!ok)
            qCritical("%s", failure);
        return ok;
    };
    const QString tun = QString::fromLatin1(tunName);
    const QString address = QString::fromLatin1(tunnelAddress);

    const int inetAdapterIndex = NetworkUtilities::routingAdapterIndex(QHostAddress(m_remoteAddress));
    if (!step(succeeded(service->createTun(tun, address)), "Failed to assign IP address for TUN"))
        return ErrorCode::InternalError;
    if (!step(succeeded(service->updateResolvers(tun, m_dnsServers)), "Failed to set DNS resolvers for TUN"))
        return ErrorCode::InternalError;

    const int vpnAdapterIndex = tunnelAdapterIndex();
    if (killSwitchWanted()) {
        // Without the adapter the kill switch would block nothing while the connection
        // reports itself up.
        if (vpnAdapterIndex == -1) {
            qCritical("Failed to get vpnAdapterIndex. The kill switch cannot be enabled");
            return ErrorCode::InternalError;
        }
        QJsonObject excludeAddr = m_rawConfig;
        excludeAddr.insert("vpnServer", m_remoteAddress);
        const IpcClient::InterfacePointer fresh = IpcClient::Interface();
        if (!step(fresh && succeeded(fresh->enableKillSwitch(excludeAddr, vpnAdapterIndex)),
                  "Failed to enable killswitch"))
            return ErrorCode::InternalError;
    }

    if (m_routeMode == 0) {
        // The core's own connections to the server must not enter the tunnel: the service
        // cannot bind the sockets of a core that runs as a process of its own to the physical
        // interface, so the server is routed there instead, before the tunnel takes the rest.
        if (!m_routeGateway.isEmpty() && !QHostAddress(m_remoteAddress).isNull()) {
            QRemoteObjectPendingReply<int> serverRoute = service->routeAddList(m_routeGateway, {m_remoteAddress});
            if (!step(serverRoute.waitForFinished(IpcClient::replyWaitMs) && serverRoute.returnValue() == 1,
                      "Failed to route the server outside the tunnel"))
                return ErrorCode::InternalError;
        }
        QRemoteObjectPendingReply<int> reply = service->routeAddList(address, allTrafficPrefixes);
        const bool added = reply.waitForFinished(IpcClient::replyWaitMs)
                           && reply.returnValue() == int(allTrafficPrefixes.size());
        if (!step(added, "Failed to set routes for TUN"))
            return ErrorCode::InternalError;
    }
    if (!step(succeeded(service->StopRoutingIpv6()), "Failed to disable IPv6 routing"))
        return ErrorCode::InternalError;

    if (inetAdapterIndex == -1 || vpnAdapterIndex == -1) {
        qWarning("Failed to get adapter indexes. Split-tunneling disabled");
        return ErrorCode::NoError;
    }
    QJsonObject peerTraffic = m_rawConfig;
    peerTraffic.insert("inetAdapterIndex", inetAdapterIndex);
    peerTraffic.insert("vpnAdapterIndex", vpnAdapterIndex);
    peerTraffic.insert("vpnGateway", m_vpnGateway);
    peerTraffic.insert("vpnServer", m_remoteAddress);
    if (!step(succeeded(service->enablePeerTraffic(peerTraffic)), "Failed to enable peer traffic"))
        return ErrorCode::InternalError;
    return ErrorCode::NoError;
}

bool XrayProtocol::killSwitchWanted() const
{
    // A text "true" or "false"; empty, "0" and "false" in any case read as off.
    return m_rawConfig.value("killSwitchOption").toVariant().toBool();
}

int XrayProtocol::tunnelAdapterIndex() const
{
    int index = -1;
    for (const QNetworkInterface &adapter : QNetworkInterface::allInterfaces())
        for (const QNetworkAddressEntry &entry : adapter.addressEntries())
            if (entry.ip().toString() == m_vpnLocalAddress)
                index = adapter.index();
    return index;
}

void XrayProtocol::stop()
{
    qDebug() << "XrayProtocol::stop()";
    shutDown(false);
}

bool XrayProtocol::stopKeepingBlock()
{
    qDebug() << "XrayProtocol::stop()";
    const bool keepBlocked = killSwitchWanted();
    shutDown(keepBlocked);
    return keepBlocked;
}

void XrayProtocol::shutDown(bool keepBlocked)
{
    // Output and end reports of the process and of the core, and a set-up under way, end here.
    ++m_generation;
    m_blockKept = keepBlocked;
    disconnect(m_coreLostConnection);
    IpcClient::withInterface(
        [this, keepBlocked](const IpcClient::InterfacePointer &service) { teardownTunnelAdapter(service, keepBlocked); });

    if (const PrivilegedProcessHandle process = std::exchange(m_tun2socksProcess, {})) {
        process->blockSignals(true);
        process->kill();
        process->close();
    }
    setConnectionState(Vpn::Disconnected);
}

void XrayProtocol::teardownTunnelAdapter(const IpcClient::InterfacePointer &service, bool keepBlocked)
{
    if (keepBlocked) {
        if (!succeeded(service->disableAllTraffic()))
            qWarning("Failed to block traffic for the kill switch");
    } else if (!succeeded(service->disableKillSwitch())) {
        qWarning("Failed to disable killswitch");
    }
    if (!succeeded(service->StartRoutingIpv6()))
        qWarning("Failed to start routing ipv6");
    if (!succeeded(service->restoreResolvers()))
        qWarning("Failed to restore resolvers");
    if (!succeeded(service->deleteTun(QString::fromLatin1(tunName))))
        qWarning("Failed to delete tun");
    if (!succeeded(service->xrayStop()))
        qWarning("Failed to stop xray");
}

void XrayProtocol::onTun2socksFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    if (exitStatus == QProcess::CrashExit)
        qCritical("Tun2socks process crashed!");
    else
        qCritical().noquote() << QStringLiteral("Tun2socks process was closed with %1 exit code").arg(exitCode);
    // The tunnel went under a kill switch the user asked for: everything stays blocked until
    // a disconnect or the next connection.
    qDebug() << "XrayProtocol::stop()";
    shutDown(killSwitchWanted());
    setLastError(ErrorCode::Tun2SockExecutableCrashed);
}

void XrayProtocol::onCoreLost()
{
    // The tunnel carries nothing without its core: the connection ends as when tun2socks ends,
    // with everything blocked under the kill switch until a disconnect or the next connection.
    qCritical("The Xray core has failed");
    qDebug() << "XrayProtocol::stop()";
    shutDown(killSwitchWanted());
    setLastError(ErrorCode::XrayExecutableCrashed);
}

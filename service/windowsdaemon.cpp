#include "windowsdaemon.h"

#include "dnsutilswindows.h"
#include "killswitch.h"
#include "logger.h"
#include "networkutilities.h"
#include "windowsfirewall.h"
#include "windowssplittunnel.h"
#include "wireguardfirewallwindows.h"
#include "wireguardutilswindows.h"

#include <QHostAddress>

namespace {

const Logger logger(QStringLiteral("WindowsDaemon"));

// The split tunnel finds the tunnel adapter itself.
constexpr int findTunnelAdapter = 0;

QString appList(const QStringList &apps)
{
    return apps.join(QLatin1String(", "));
}

} // namespace

WindowsDaemon::WindowsDaemon() : Daemon(nullptr)
{
    m_firewall = WindowsFirewall::create(this);
    m_wireguardFirewall = WireguardFirewallWindows::create(m_firewall);
    m_wgutils = WireguardUtilsWindows::create(m_wireguardFirewall, this);
    m_dnsutils = new DnsUtilsWindows(this);
    m_splitTunnel = WindowsSplitTunnel::create(m_firewall);

    if (m_wgutils)
        connect(m_wgutils, &WireguardUtilsWindows::backendFailure, this, &WindowsDaemon::onBackendFailure);
    connect(this, &Daemon::activationFailure, this, &WindowsDaemon::onActivationFailure);

    KillSwitch::instance()->setDaemonCalls(
        {[this](const InterfaceConfig &config, int inetAdapterIndex) { prepareActivation(config, inetAdapterIndex); },
         [this](const InterfaceConfig &config, int vpnAdapterIndex) { activateSplitTunnel(config, vpnAdapterIndex); }});
}

WindowsDaemon::~WindowsDaemon()
{
    logger.debug() << "Daemon released";
    KillSwitch::instance()->setDaemonCalls({});
    m_firewall = nullptr;
    m_splitTunnel.reset();
    delete m_wgutils;
    m_wgutils = nullptr;
}

WireguardUtils *WindowsDaemon::wgutils() const
{
    return m_wgutils;
}

DnsUtils *WindowsDaemon::dnsutils() const
{
    return m_dnsutils;
}

namespace {

// The way the tunnel's filters go for as long as it lives.
class TeardownScope
{
public:
    TeardownScope(WireguardFirewallWindows *firewall, WireguardFirewallWindows::Teardown teardown)
        : m_firewall(firewall)
    {
        if (m_firewall) {
            m_previous = m_firewall->teardown();
            m_firewall->setTeardown(teardown);
        }
    }
    ~TeardownScope()
    {
        if (m_firewall)
            m_firewall->setTeardown(m_previous);
    }
    TeardownScope(const TeardownScope &) = delete;
    TeardownScope &operator=(const TeardownScope &) = delete;

private:
    QPointer<WireguardFirewallWindows> m_firewall;
    WireguardFirewallWindows::Teardown m_previous = WireguardFirewallWindows::Teardown::Lift;
};

} // namespace

bool WindowsDaemon::activate(const InterfaceConfig &config)
{
    m_activationWantsKillSwitch = config.killSwitchOption;
    // A tunnel taken down on the way (another private key, a failed step) leaves everything
    // blocked when the new one wants the kill switch, and nothing otherwise.
    const TeardownScope scope(m_wireguardFirewall, config.killSwitchOption
                                                       ? WireguardFirewallWindows::Teardown::Block
                                                       : WireguardFirewallWindows::Teardown::Lift);
    m_activating = true;
    const bool activated = Daemon::activate(config);
    m_activating = false;
    return activated;
}

bool WindowsDaemon::deactivate(bool emitSignals)
{
    if (m_activating)
        return Daemon::deactivate(emitSignals);
    // With events the client asked (its "deactivate"); without, nobody did.
    const TeardownScope scope(m_wireguardFirewall, emitSignals ? WireguardFirewallWindows::Teardown::LiftAfterGrace
                                                               : WireguardFirewallWindows::Teardown::KeepIfOn);
    return Daemon::deactivate(emitSignals);
}

void WindowsDaemon::shutDown()
{
    const TeardownScope scope(m_wireguardFirewall, WireguardFirewallWindows::Teardown::Lift);
    Daemon::deactivate(true);
}

void WindowsDaemon::prepareActivation(const InterfaceConfig &config, int inetAdapterIndex)
{
    m_inetAdapterIndex = inetAdapterIndex != 0
                             ? inetAdapterIndex
                             : NetworkUtilities::routingAdapterIndex(QHostAddress(config.serverIpv4AddrIn));
}

void WindowsDaemon::activateSplitTunnel(const InterfaceConfig &config, int vpnAdapterIndex)
{
    const QStringList &apps = config.vpnDisabledApps;
    if (!m_splitTunnel) {
        if (!apps.isEmpty()) {
            logger.error() << "Split tunnel manager is not initialized";
            emit backendFailure(DaemonError::SplitTunnelUnavailable);
        }
        return;
    }
    if (apps.isEmpty()) {
        m_splitTunnel->stop();
        return;
    }
    if (!m_splitTunnel->start(m_inetAdapterIndex, vpnAdapterIndex, apps)) {
        logger.error() << "Failed to start split tunnel for" << appList(apps);
        m_splitTunnel->stop();
        emit backendFailure(DaemonError::SplitTunnelStartFailed);
        return;
    }
    if (!m_splitTunnel->isRunning()) {
        logger.error() << "Split tunnel did not reach running state";
        emit backendFailure(DaemonError::SplitTunnelStartFailed);
    }
}

bool WindowsDaemon::run(Op op, const InterfaceConfig &config)
{
    const QStringList &apps = config.vpnDisabledApps;
    if (!m_splitTunnel) {
        if (!apps.isEmpty())
            emit backendFailure(DaemonError::SplitTunnelUnavailable);
        return true;
    }
    if (op == Op::Down || apps.isEmpty()) {
        m_splitTunnel->stop();
        return true;
    }
    if (!m_splitTunnel->start(m_inetAdapterIndex, findTunnelAdapter, apps)) {
        logger.error() << "Split tunnel start failed for" << appList(apps);
        m_splitTunnel->stop();
        emit backendFailure(DaemonError::SplitTunnelStartFailed);
    } else if (!m_splitTunnel->isRunning()) {
        logger.error() << "Split tunnel did not reach running state";
        emit backendFailure(DaemonError::SplitTunnelStartFailed);
    }
    return true;
}

void WindowsDaemon::onBackendFailure()
{
    logger.warning() << "Tunnel service is down";
    emit backendFailure(DaemonError::Fatal);
    // The tunnel died under a kill switch the user asked for: its filters give way to a
    // block of every address, lifted by the next connection or a disconnect, as after a
    // failed activation. Taking them away would leak from here on.
    const TeardownScope scope(m_wireguardFirewall, WireguardFirewallWindows::Teardown::KeepIfOn);
    Daemon::deactivate(true);
}

void WindowsDaemon::onActivationFailure()
{
    KillSwitch *const killSwitch = KillSwitch::instance();
    const bool strict = killSwitch->isStrictKillSwitchEnabled();
    const bool blockWanted = strict || m_activationWantsKillSwitch;
    if (blockWanted && m_wgutils && m_wgutils->interfaceExists()) {
        // A failed server switch went back to the server it had: that tunnel runs on, and
        // its kill switch with it.
        logger.info() << "The tunnel stays up with its kill switch";
        return;
    }
    // The kill switch the user asked for stays: every address blocked until the next
    // connection or a disconnect lifts it. In strict mode that is the kill switch's own way.
    if (blockWanted && !strict)
        killSwitch->disableAllTraffic();
    else
        killSwitch->disableKillSwitch();
}

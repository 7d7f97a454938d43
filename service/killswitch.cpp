#include "killswitch.h"

#include "buildconstants.h"
#include "logger.h"
#include "registry/machinekey.h"
#include "windowsfirewall.h"

#include <QJsonArray>
#include <QSettings>

namespace {

const Logger logger(QStringLiteral("KillSwitch"));

constexpr char strictFlagName[] = "strictKillSwitchEnabled";
// The tag of a non-WireGuard tunnel's peer filters.
constexpr char peerTrafficTag[] = "openvpn";
// A first DNS server at this address is the tunnel's own resolver: no second one then.
constexpr char tunnelResolverAddress[] = "172.29.172.254";

enum SplitTunnelType { AllSites = 0, OnlyListedSites = 1, AllExceptListedSites = 2 };

QString machineKeyPath()
{
    return QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\%1\\%2")
        .arg(QLatin1String(qelv::build::organisationName), QLatin1String(qelv::build::applicationName));
}

// A text read as a boolean: true unless it is empty, "0" or "false".
bool isTrueText(const QString &text)
{
    return !text.isEmpty() && text != QLatin1String("0") && text.compare(QLatin1String("false"), Qt::CaseInsensitive) != 0;
}

// The strings of an array up to its first element that is not one.
QStringList leadingStrings(const QJsonValue &value)
{
    QStringList strings;
    for (const QJsonValue &element : value.toArray()) {
        if (!element.isString())
            break;
        strings << element.toString();
    }
    return strings;
}

// The decimal number a text begins with; 0 when it begins with none.
int leadingNumber(const QString &text)
{
    int number = 0;
    for (const QChar character : text) {
        if (!character.isDigit() || number > 100000)
            break;
        number = number * 10 + character.digitValue();
    }
    return number;
}

} // namespace

KillSwitch::KillSwitch(QObject *parent) : QObject(parent)
{
    m_liftTimer.setSingleShot(true);
    m_liftTimer.setInterval(liftGraceMs);
    connect(&m_liftTimer, &QTimer::timeout, this, [this] {
        m_liftPending = false;
        WindowsFirewall *const wall = WindowsFirewall::create(this);
        // Another kill switch came meanwhile (the next connection, or a request of the client).
        if (!wall || wall->killSwitchChanges() != m_changesAtBlock)
            return;
        logger.debug() << "No connection followed the disconnect: the kill switch is lifted";
        liftNow();
    });
}

KillSwitch *KillSwitch::instance()
{
    static KillSwitch *const killSwitch = new KillSwitch;
    return killSwitch;
}

WindowsFirewall *KillSwitch::firewall()
{
    WindowsFirewall *firewall = WindowsFirewall::create(this);
    if (!firewall)
        logger.error() << "The filter engine is not open; no filter was changed";
    return firewall;
}

bool KillSwitch::isStrictKillSwitchEnabled() const
{
    const std::unique_ptr<QSettings> key = registry::openMachineKey(machineKeyPath());
    if (!key || key->status() != QSettings::NoError)
        return false;
    return key->value(QLatin1String(strictFlagName), false).toBool();
}

bool KillSwitch::blockAll()
{
    WindowsFirewall *const wall = firewall();
    const bool blocked = wall && wall->enableKillSwitch(-1);
    m_allowedRanges.clear();
    return blocked;
}

bool KillSwitch::blockEverything()
{
    WindowsFirewall *const wall = firewall();
    const bool blocked = wall && wall->replaceAllWithKillSwitch(-1);
    m_allowedRanges.clear();
    return blocked;
}

void KillSwitch::blockAfterFailure()
{
    if (isStrictKillSwitchEnabled())
        blockAll();
}

bool KillSwitch::init()
{
    // The firewall's first update rewrites the whole table, so a table left behind is
    // replaced without a moment in between.
    if (isStrictKillSwitchEnabled())
        return blockAll();
    WindowsFirewall *const wall = firewall();
    return wall && wall->disableKillSwitch();
}

bool KillSwitch::isBlocking()
{
    WindowsFirewall *const wall = firewall();
    return wall && wall->isBlocking();
}

bool KillSwitch::keepBlockingIfOn()
{
    // The client asked for its tunnel to go and then went itself before the lift: the
    // request stands, unless a kill switch came since (a reconnect).
    const bool lifting = m_liftPending || m_liftTimer.isActive();
    WindowsFirewall *const wall = firewall();
    if (lifting && wall && wall->killSwitchChanges() == m_changesAtBlock)
        return liftNow();
    m_liftPending = false;
    m_liftTimer.stop();
    if (isStrictKillSwitchEnabled() || isBlocking()) {
        logger.info() << "The tunnel went unasked: every address stays blocked";
        return blockEverything();
    }
    return liftNow();
}

bool KillSwitch::liftAfterGrace()
{
    if (m_unasked > 0)
        return keepBlockingIfOn();
    if (isStrictKillSwitchEnabled() || !isBlocking())
        return liftNow();
    if (!blockEverything())
        return false;
    m_changesAtBlock = firewall()->killSwitchChanges();
    // The grace counts from when the service reads its clients again: the tunnel's teardown
    // that asked for this may still take a while, and a reconnect's next request waits
    // meanwhile.
    m_liftPending = true;
    QTimer::singleShot(0, this, [this] {
        if (m_liftPending)
            m_liftTimer.start();
    });
    return true;
}

void KillSwitch::serviceStopping()
{
    m_liftPending = false;
    m_liftTimer.stop();
    WindowsFirewall *const wall = firewall();
    if (!wall)
        return;
    if (isStrictKillSwitchEnabled()) {
        // Only a block that is really in place may stay behind; a failed one leaves whatever
        // the last update put there, which is no worse.
        if (!blockEverything())
            logger.error() << "The block of every address could not be renewed at the stop";
        wall->leaveFiltersInPlace();
        logger.info() << "Strict mode: every address stays blocked after the service";
        return;
    }
    liftNow();
}

bool KillSwitch::refreshKillSwitch(bool enabled)
{
    bool stored = false;
    if (const std::unique_ptr<QSettings> key = registry::openMachineKey(machineKeyPath())) {
        key->setValue(QLatin1String(strictFlagName), enabled);
        key->sync();
        stored = key->status() == QSettings::NoError;
    }
    if (!stored)
        logger.error() << "Cannot store" << strictFlagName;
    bool applied = false;
    if (isStrictKillSwitchEnabled()) {
        applied = blockAll();
    } else if (WindowsFirewall *const wall = firewall()) {
        // A tunnel that is up keeps its own kill switch; only the strict block goes.
        applied = wall->hasTunnelKillSwitch() ? wall->disableBlockAll() : wall->disableKillSwitch();
    }
    return stored && applied;
}

bool KillSwitch::disableKillSwitch()
{
    if (m_unasked > 0)
        return keepBlockingIfOn();
    return liftNow();
}

bool KillSwitch::liftNow()
{
    m_liftPending = false;
    m_liftTimer.stop();
    // The tunnel is going: in strict mode its filters go too, and everything stays blocked.
    if (isStrictKillSwitchEnabled())
        return blockEverything();
    WindowsFirewall *const wall = firewall();
    return wall && wall->disableKillSwitch();
}

KillSwitch::UnaskedTeardown::UnaskedTeardown()
{
    ++KillSwitch::instance()->m_unasked;
}

KillSwitch::UnaskedTeardown::~UnaskedTeardown()
{
    --KillSwitch::instance()->m_unasked;
}

bool KillSwitch::disableAllTraffic()
{
    return blockEverything();
}

bool KillSwitch::enableKillSwitch(const QJsonObject &excludeAddr, int vpnAdapterIndex)
{
    WindowsFirewall *const wall = firewall();
    if (!wall)
        return false;
    // A split tunnel's outside sites must not stay behind a block-all.
    if (excludeAddr.value(QLatin1String("splitTunnelType")).toInt(AllSites) != AllSites)
        return wall->replaceAllWithKillSwitch(vpnAdapterIndex);
    return wall->enableKillSwitch(vpnAdapterIndex);
}

bool KillSwitch::addAllowedRange(const QStringList &ranges)
{
    for (const QString &range : ranges)
        if (!range.isEmpty() && !m_allowedRanges.contains(range))
            m_allowedRanges << range;
    return applyAllowedRanges();
}

bool KillSwitch::resetAllowedRange(const QStringList &ranges)
{
    m_allowedRanges = ranges;
    return applyAllowedRanges();
}

bool KillSwitch::applyAllowedRanges()
{
    WindowsFirewall *const wall = firewall();
    if (!wall)
        return false;
    const bool blocked = !isStrictKillSwitchEnabled() || wall->enableKillSwitch(-1);
    return wall->allowTrafficRange(m_allowedRanges) && blocked;
}

InterfaceConfig KillSwitch::peerTrafficConfig(const QJsonObject &configStr)
{
    const auto text = [&configStr](const char *key) { return configStr.value(QLatin1String(key)).toString(); };
    InterfaceConfig config;
    config.primaryDnsServer = text("dns1");
    if (!config.primaryDnsServer.contains(QLatin1String(tunnelResolverAddress)))
        config.secondaryDnsServer = text("dns2");
    config.serverPublicKey = QLatin1String(peerTrafficTag);
    config.serverIpv4Gateway = text("vpnGateway");
    config.serverIpv4AddrIn = text("vpnServer");

    const int splitTunnelType = configStr.value(QLatin1String("splitTunnelType")).toInt(AllSites);
    const QJsonArray sites = configStr.value(QLatin1String("splitTunnelSites")).toArray();
    if (splitTunnelType == AllSites || splitTunnelType == AllExceptListedSites) {
        config.allowedIPAddressRanges = {IPAddress(QHostAddress(QHostAddress::AnyIPv4), 0),
                                         IPAddress(QHostAddress(QHostAddress::AnyIPv6), 0)};
    } else if (splitTunnelType == OnlyListedSites) {
        for (const QJsonValue &site : sites) {
            const QStringList parts = site.toString().split(QLatin1Char('/'));
            if (parts.size() < 2)
                config.allowedIPAddressRanges << IPAddress(QHostAddress(site.toString()), 32);
            else
                config.allowedIPAddressRanges << IPAddress(QHostAddress(parts.at(0)), leadingNumber(parts.at(1)));
        }
    }
    config.excludedAddresses << config.serverIpv4AddrIn;
    if (splitTunnelType == AllExceptListedSites)
        for (const QJsonValue &site : sites)
            config.excludedAddresses << site.toString();
    config.vpnDisabledApps = leadingStrings(configStr.value(QLatin1String("splitTunnelApps")));
    config.allowedDnsServers = leadingStrings(configStr.value(QLatin1String("allowedDnsServers")));
    // A JSON boolean has no text, so it reads as false.
    config.killSwitchOption = isTrueText(configStr.value(QLatin1String("killSwitchOption")).toString());
    return config;
}

bool KillSwitch::enablePeerTraffic(const QJsonObject &configStr)
{
    const InterfaceConfig config = peerTrafficConfig(configStr);
    bool applied = true;
    if (config.killSwitchOption) {
        WindowsFirewall *const wall = firewall();
        applied = wall && wall->enablePeerTraffic(config, configStr.value(QLatin1String("vpnAdapterIndex")).toInt(0));
    }
    if (m_daemonCalls.prepareActivation)
        m_daemonCalls.prepareActivation(config, configStr.value(QLatin1String("inetAdapterIndex")).toInt(0));
    if (m_daemonCalls.activateSplitTunnel)
        m_daemonCalls.activateSplitTunnel(config, configStr.value(QLatin1String("vpnAdapterIndex")).toInt(0));
    return applied;
}

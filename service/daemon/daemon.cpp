/*
 * Brings a WireGuard tunnel up, moves it to another server, watches for its first handshake and
 * takes it down, using back ends that subclasses supply through virtual getters. A request takes
 * the fresh path when its hop type is not held, an in-place switch when the interface settings
 * match, and otherwise a full teardown followed by the fresh path. m_connections holds what is up,
 * by hop type, and is the basis for status, resolver repair and handshake polling, so fresh
 * activations enter it last. Each multi-step change queues its own undo steps, which lets a late
 * failure return to the earlier state. A single-shot timer drives the polling and rearms itself
 * while a held peer still lacks a handshake.
 */
#include "daemon.h"

#include "addressutils.h"
#include "dnsutils.h"
#include "logger.h"
#include "wireguardutils.h"

#include <QList>

#include <functional>
#include <utility>

namespace {

Logger logger(QStringLiteral("Daemon"));

// In milliseconds, so a pending handshake is looked for about four times a second.
constexpr int handshakePollMs = 250;

Daemon *s_instance = nullptr;

// Kept outside the tunnel unless the user routes the local networks through it.
const QList<IPAddress> &localNetworks()
{
    // Built on the first call and kept, so the returned reference stays valid for later callers.
    static const QList<IPAddress> ranges{
        IPAddress::create(QStringLiteral("10.0.0.0/8")),
        IPAddress::create(QStringLiteral("172.16.0.0/12")),
        IPAddress::create(QStringLiteral("192.168.0.0/16")),
        IPAddress::create(QStringLiteral("169.254.0.0/16")),
    };
    return ranges;
}

const char *boolText(bool value)
{
    return value ? "true" : "false";
}

// What a half-done activation has set up, taken back newest first when a later step fails.
class Rollback
{
public:
    void add(std::function<void()> step) { m_steps.append(std::move(step)); }
    void run()
    {
        // The step leaves the list before it is called, so a second run() finds nothing to repeat.
        // Steps added as interface, peer, route are undone as route, peer, interface.
        while (!m_steps.isEmpty())
            m_steps.takeLast()();
    }

private:
    QList<std::function<void()>> m_steps;
};

} // namespace

Daemon::Daemon(QObject *parent) : QObject(parent)
{
    logger.debug() << "Daemon created";
    s_instance = this;
    // Each poll has to rearm the timer itself, which is how polling ends once no held peer is
    // waiting.
    m_handshakeTimer.setSingleShot(true);
    connect(&m_handshakeTimer, &QTimer::timeout, this, &Daemon::checkHandshake);
}

Daemon::~Daemon()
{
    logger.debug() << "Daemon released";
    // A later daemon may have replaced this one as the published instance; destroying the older
    // one must not clear the newer pointer.
    if (s_instance == this)
        s_instance = nullptr;
}

Daemon *Daemon::instance()
{
    return s_instance;
}

// Returns false so that callers can write "step || fail()" and emit the signal once for the whole
// request. The helpers below report failure through their return value alone.
bool Daemon::fail()
{
    emit activationFailure();
    return false;
}

bool Daemon::activate(const InterfaceConfig &config)
{
    logger.debug() << "Activating interface";
    if (!wgutils()) {
        logger.error() << "No WireGuard back end";
        return fail();
    }
    if (m_connections.contains(config.hopType)) {
        if (supportServerSwitching(config))
            return switchInPlace(config) || fail();
        logger.warning() << "Already connected. Server switching not supported.";
        // The teardown emits no disconnected(), because a new activation follows at once.
        if (!deactivate(false))
            return fail();
        // A nested deactivate() returns true without doing anything while an outer one is running.
        // The hop is then still held, and calling activate() again would recurse without end;
        // after a real teardown the map is empty and the call below takes the fresh path.
        if (m_connections.contains(config.hopType)) {
            logger.warning() << "Deactivation in progress, skipping activation";
            return fail();
        }
        return activate(config);
    }
    return activateFresh(config) || fail();
}

// Builds the tunnel in dependency order: interface, addresses, exclusions, peer, resolvers,
// routes, then the Up hook. Each completed step queues its undo before the next begins.
bool Daemon::activateFresh(const InterfaceConfig &config)
{
    WireguardUtils *wg = wgutils();
    Rollback rollback;
    prepareActivation(config, 0);

    // Another hop may already have created the interface. It is then reused and no deletion is
    // queued, since a rollback here would otherwise tear down the other hop's tunnel.
    if (!wg->interfaceExists()) {
        if (!wg->addInterface(config)) {
            logger.error() << "Interface creation failed.";
            // A back end may leave a half-made interface behind.
            wg->deleteInterface();
            return false;
        }
        // The local-network exclusions go with the interface.
        rollback.add([wg] { wg->deleteInterface(); });
    }

    if (hasAddressUtils()) {
        AddressUtils *addresses = addressUtils();
        if (!addresses || !addresses->addInterfaceIPs(config) || !addresses->setMTUAndUp(config)) {
            logger.error() << "Failed to configure the interface addresses.";
            rollback.run();
            return false;
        }
    }

    for (const QString &text : config.excludedAddresses) {
        const IPAddress address = IPAddress::create(text);
        // An exclusion that cannot be added does not stop the activation. Its removal is queued
        // just when it was counted, as an unmatched removal could take away a count that another
        // hop holds.
        if (addExclusionRoute(address))
            rollback.add([this, address] { removeExclusionRoute(address); });
    }

    if (!config.routeLanThroughVpn && !wg->excludeLocalNetworks(localNetworks()))
        logger.warning() << "Failed to exclude local networks";

    if (!wg->updatePeer(config)) {
        logger.error() << "Peer creation failed.";
        rollback.run();
        return false;
    }
    // The config is captured by value, so the undo step does not depend on the caller's object.
    rollback.add([wg, config] { wg->deletePeer(config); });

    if (!maybeUpdateResolvers(config)) {
        // A failed update may have set some of the servers.
        resetResolversToHeld();
        rollback.run();
        return false;
    }
    // An entry hop sets no resolvers, so it has none to take back.
    if (config.hopType != InterfaceConfig::MultiHopEntry)
        rollback.add([this] { resetResolversToHeld(); });

    for (const IPAddress &range : config.allowedIPAddressRanges) {
        if (!wg->updateRoutePrefix(range)) {
            logger.debug() << "Routing configuration failed for" << range.toString();
            rollback.run();
            return false;
        }
        rollback.add([wg, range] { wg->deleteRoutePrefix(range); });
    }

    const bool ran = run(Op::Up, config);
    logger.debug() << "Connection status:" << boolText(ran);
    if (!ran) {
        rollback.run();
        return false;
    }

    // Recorded after the last step that can fail, so a rollback's resolver reset never sees the
    // failed tunnel. The invalid date marks the peer as waiting for its first handshake.
    m_connections.insert(config.hopType, PeerConnection{QDateTime(), config});
    m_handshakeTimer.start(handshakePollMs);
    return true;
}

bool Daemon::switchInPlace(const InterfaceConfig &config)
{
    logger.debug() << "Already connected. Server switching supported.";
    // Copied before switchServer() overwrites the entry; switchBack() needs both the old config
    // and its handshake date.
    const PeerConnection previous = m_connections.value(config.hopType);
    if (!switchServer(config))
        return false;
    bool ranSwitch = false;
    bool ok = restoreResolvers() && maybeUpdateResolvers(config);
    if (ok) {
        // Set before the hook runs, so a hook that fails part way is also run again for the
        // previous server.
        ranSwitch = true;
        ok = run(Op::Switch, config);
        logger.debug() << "Connection status:" << boolText(ok);
    }
    if (!ok) {
        switchBack(config, previous, ranSwitch);
        return false;
    }
    m_connections.insert(config.hopType, PeerConnection{QDateTime(), config});
    m_handshakeTimer.start(handshakePollMs);
    return true;
}

// After a switch whose later steps failed: the tunnel goes back to the server it had, with
// its resolvers, or down when even that fails (its client is told it is disconnected).
void Daemon::switchBack(const InterfaceConfig &current, const PeerConnection &previous, bool ranSwitch)
{
    if (!moveServer(current, previous.config)) {
        logger.error() << "Failed to switch back to the previous server, taking the tunnel down";
        deactivate(false);
        return;
    }
    // Restored with its date, so a handshake already announced is not announced a second time.
    m_connections.insert(previous.config.hopType, previous);
    resetResolversToHeld();
    if (ranSwitch)
        run(Op::Switch, previous.config);
    // A previous server that was still waiting needs polling again; one with a valid date has
    // nothing left to wait for.
    if (!previous.date.isValid())
        m_handshakeTimer.start(handshakePollMs);
}

bool Daemon::supportServerSwitching(const InterfaceConfig &config) const
{
    const auto held = m_connections.constFind(config.hopType);
    if (held == m_connections.cend())
        return false;
    // moveServer() changes peers, routes and exclusions but not the interface's own key or
    // addresses, so these must match. A new server key with the same device addresses switches in
    // place; a changed device address goes through teardown.
    const InterfaceConfig &current = held->config;
    return current.privateKey == config.privateKey && current.deviceIpv4Address == config.deviceIpv4Address
           && current.deviceIpv6Address == config.deviceIpv6Address
           && current.serverIpv4Gateway == config.serverIpv4Gateway
           && current.serverIpv6Gateway == config.serverIpv6Gateway;
}

bool Daemon::switchServer(const InterfaceConfig &config)
{
    logger.debug() << "Switching server for" << InterfaceConfig::hopTypeName(config.hopType);
    const InterfaceConfig old = m_connections.value(config.hopType).config;
    if (!moveServer(old, config))
        return false;
    m_connections.insert(config.hopType, PeerConnection{QDateTime(), config});
    return true;
}

// Moves the peer, its routes and exclusions from one server to the other. The new
// exclusions are counted before the old ones are released, so an address in both keeps its
// route. A failure puts back what was moved, so the tunnel stays with the first server.
bool Daemon::moveServer(const InterfaceConfig &from, const InterfaceConfig &to)
{
    WireguardUtils *wg = wgutils();
    Rollback rollback;
    // For an address in both configs the count goes from 1 to 2 here and back to 1 when the old
    // exclusions are released, so the back end is not asked to remove it.
    for (const QString &text : to.excludedAddresses) {
        const IPAddress address = IPAddress::create(text);
        if (addExclusionRoute(address))
            rollback.add([this, address] { removeExclusionRoute(address); });
    }

    if (!wg->updatePeer(to)) {
        logger.error() << "Server switch failed to update the wireguard interface";
        rollback.run();
        return false;
    }
    // With an unchanged key both configs describe the same peer, and deleting either one would
    // remove the peer in use.
    const bool newKey = from.serverPublicKey != to.serverPublicKey;
    rollback.add([wg, from, to, newKey] {
        // The first server takes its allowed ranges back before the new peer goes.
        wg->updatePeer(from);
        if (newKey)
            wg->deletePeer(to);
    });

    for (const IPAddress &range : to.allowedIPAddressRanges) {
        if (!wg->updateRoutePrefix(range)) {
            logger.error() << "Server switch failed to update the routing table";
            break;
        }
        // A range shared with the first server was routed before the move, so a rollback must
        // leave its route in place.
        if (!from.allowedIPAddressRanges.contains(range))
            rollback.add([wg, range] { wg->deleteRoutePrefix(range); });
    }

    for (const QString &text : from.excludedAddresses) {
        const IPAddress address = IPAddress::create(text);
        removeExclusionRoute(address);
        rollback.add([this, address] { addExclusionRoute(address); });
    }

    for (const IPAddress &range : from.allowedIPAddressRanges) {
        // The second server now uses this route; deleting it would cut off the range just set.
        if (to.allowedIPAddressRanges.contains(range))
            continue;
        wg->deleteRoutePrefix(range);
        rollback.add([wg, range] { wg->updateRoutePrefix(range); });
    }

    // The old peer goes last, once the new peer, routes and exclusions have been handled. If it
    // cannot be removed, the queued steps restore the first server.
    if (newKey && !wg->deletePeer(from)) {
        rollback.run();
        return false;
    }
    return true;
}

void Daemon::checkHandshake()
{
    logger.debug() << "Checking for handshake...";
    WireguardUtils *wg = wgutils();
    if (!wg)
        return;
    const QList<WireguardUtils::PeerStatus> statuses = wg->getPeerStatus();
    bool pending = false;
    // Iterates over a copy of the keys, because a receiver of connected() may change the map
    // during the loop. Each hop is therefore looked up again.
    const QList<int> hops = m_connections.keys();
    for (const int hop : hops) {
        auto held = m_connections.find(hop);
        if (held == m_connections.end() || held->date.isValid())
            continue;
        // A copy, since the entry it comes from may be gone by the time the signal's receivers
        // have run.
        const QString key = held->config.serverPublicKey;
        logger.debug() << "awaiting" << key;
        for (const WireguardUtils::PeerStatus &status : statuses) {
            if (status.publicKey != key || status.handshake == 0)
                continue;
            // Stored before the signal, so a nested check sees a valid date and does not announce
            // the same handshake again.
            held->date = QDateTime::fromMSecsSinceEpoch(status.handshake);
            // Once per activation or switch; a receiver may change what is held.
            emit connected(key);
            break;
        }
        // The iterator may no longer be valid after the signal, hence the fresh lookup. A hop that
        // was removed does not keep the polling going.
        held = m_connections.find(hop);
        if (held != m_connections.end() && !held->date.isValid())
            pending = true;
    }
    if (pending)
        m_handshakeTimer.start(handshakePollMs);
}

bool Daemon::deactivate(bool emitSignals)
{
    // The down hook or a receiver of disconnected() can call back into this method; the nested
    // call leaves the work to the outer one.
    if (m_deactivating)
        return true;
    m_deactivating = true;
    m_handshakeTimer.stop();

    // Runs once for the whole tunnel, with the config of the lowest hop type, while the
    // connections are still held.
    if (!m_connections.isEmpty() && !run(Op::Down, m_connections.first().config))
        logger.warning() << "Down script failed, tearing the tunnel down anyway";
    if (emitSignals)
        emit disconnected();
    if (!restoreResolvers())
        logger.warning() << "Failed to restore DNS resolvers.";

    WireguardUtils *wg = wgutils();
    // Emptied before the back end is called, so the teardown works on its own copy and the daemon
    // already counts as disconnected.
    const QMap<int, PeerConnection> held = std::exchange(m_connections, {});
    const QList<IPAddress> exclusions = m_exclusionCounts.keys();
    m_exclusionCounts.clear();
    bool result = false;
    if (wg) {
        for (const PeerConnection &connection : held) {
            logger.debug() << "Deleting routes for" << InterfaceConfig::hopTypeName(connection.config.hopType);
            for (const IPAddress &range : connection.config.allowedIPAddressRanges)
                wg->deleteRoutePrefix(range);
            wg->deletePeer(connection.config);
        }
        // Goes straight to the back end, once per address whatever its count was;
        // removeExclusionRoute() would merely lower a count above one.
        for (const IPAddress &address : exclusions)
            wg->deleteExclusionRoute(address);
        // The return value reflects the interface deletion alone, and stays false without a back
        // end. Deletion is tried even when no connection was held.
        result = wg->deleteInterface();
    }
    m_deactivating = false;
    return result;
}

QJsonObject Daemon::getStatus()
{
    namespace keys = qelv::daemonprotocol::keys;
    logger.debug() << "Status request";
    const QJsonObject down{{QLatin1String(keys::connected), false}};
    WireguardUtils *wg = wgutils();
    if (!wg || !wg->interfaceExists() || m_connections.isEmpty())
        return down;
    const PeerConnection &first = m_connections.first();
    for (const WireguardUtils::PeerStatus &status : wg->getPeerStatus()) {
        if (status.publicKey != first.config.serverPublicKey)
            continue;
        // Connected means that the back end lists the peer, not that a handshake took place; until
        // one is seen the date is an empty text.
        return QJsonObject{
            {QLatin1String(keys::connected), true},
            {QLatin1String(keys::serverIpv4Gateway), first.config.serverIpv4Gateway},
            {QLatin1String(keys::deviceIpv4Address), first.config.deviceIpv4Address},
            {QLatin1String(keys::date), first.date.isValid() ? first.date.toString(Qt::TextDate) : QString()},
            {QLatin1String(keys::txBytes), status.txBytes},
            {QLatin1String(keys::rxBytes), status.rxBytes},
        };
    }
    return down;
}

bool Daemon::maybeUpdateResolvers(const InterfaceConfig &config)
{
    if (config.hopType == InterfaceConfig::MultiHopEntry)
        return true;
    QList<QHostAddress> resolvers{QHostAddress(config.primaryDnsServer)};
    if (!config.secondaryDnsServer.isEmpty())
        resolvers.append(QHostAddress(config.secondaryDnsServer));
    // When the tunnel's IPv4 gateway is the primary DNS server, its IPv6 gateway is added as a
    // resolver too, after any secondary server.
    if (config.primaryDnsServer == config.serverIpv4Gateway)
        resolvers.append(QHostAddress(config.serverIpv6Gateway));
    DnsUtils *dns = dnsutils();
    if (!dns) {
        logger.error() << "No DNS utilities to set the tunnel's resolvers";
        return false;
    }
    return dns->updateResolvers(wgutils()->interfaceName(), resolvers);
}

bool Daemon::restoreResolvers()
{
    DnsUtils *dns = dnsutils();
    // Without DNS utilities there is nothing to restore, so this succeeds, whereas setting
    // resolvers without them fails.
    return !dns || dns->restoreResolvers();
}

// Clears what an activation set and gives the resolvers back to the tunnels still held.
void Daemon::resetResolversToHeld()
{
    restoreResolvers();
    for (const PeerConnection &connection : std::as_const(m_connections))
        maybeUpdateResolvers(connection.config);
}

bool Daemon::addExclusionRoute(const IPAddress &address)
{
    const auto counted = m_exclusionCounts.find(address);
    if (counted != m_exclusionCounts.end()) {
        ++counted.value();
        return true;
    }
    if (!wgutils()->addExclusionRoute(address))
        return false;
    // Counted after the back end accepts it, so a refused address leaves no count behind and the
    // next request tries again.
    m_exclusionCounts.insert(address, 1);
    return true;
}

bool Daemon::removeExclusionRoute(const IPAddress &address)
{
    const auto counted = m_exclusionCounts.find(address);
    // With a count of 2 this lowers it to 1 and leaves the back end alone; the next call removes
    // the exclusion itself.
    if (counted != m_exclusionCounts.end() && counted.value() > 1) {
        --counted.value();
        return true;
    }
    m_exclusionCounts.remove(address);
    return wgutils()->deleteExclusionRoute(address);
}

// Called at the start of a fresh activation, before anything is set up; the base version has
// nothing to prepare.
void Daemon::prepareActivation(const InterfaceConfig &, int)
{
}

void Daemon::activateSplitTunnel(const InterfaceConfig &, int)
{
}

bool Daemon::run(Op, const InterfaceConfig &)
{
    // Success by default, so a platform without hooks passes the up, down and switch steps.
    return true;
}

bool Daemon::hasAddressUtils() const
{
    // False makes activateFresh() skip the address and MTU step; an override that returns true
    // must also supply addressUtils().
    return false;
}

AddressUtils *Daemon::addressUtils() const
{
    return nullptr;
}

DnsUtils *Daemon::dnsutils() const
{
    return nullptr;
}

QString Daemon::logs() const
{
    return {};
}

void Daemon::cleanLogs()
{
}

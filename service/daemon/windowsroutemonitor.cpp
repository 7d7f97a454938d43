/*
 * Keeps two sets of routes in step with the system's routing table: exclusion routes, which send
 * chosen prefixes past the tunnel, and captured routes, clones of other interfaces' routes that
 * draw their traffic into it. A route change arrives on a system thread and is queued to
 * routeChanged(), which rereads the interface metrics, then updates the captures and last the
 * exclusions from one table snapshot. Adding an exclusion goes through the same steps for its own
 * family. Both sets are held in maps, from which the destructor removes the routes again.
 */
#include "windowsroutemonitor.h"

#include "lasterror/errorcodes.h"
#include "logger.h"

#include <QHostAddress>
#include <QtEndian>

#include <cstring>
#include <memory>

using namespace iphelper;

namespace {

Logger logger("WindowsRouteMonitor");

using TablePointer = std::unique_ptr<MibIpForwardTable2, decltype(&freeMibTable)>;

// Both values must match. Rows that pass are taken as this class's own exclusion routes: they are
// ignored as sources for new routes, and removeLeftoverRoutes() deletes them.
bool hasExclusionMarks(const MibIpForwardRow2 &row)
{
    return row.protocol == WindowsRouteMonitor::exclusionRouteProtocol
           && row.metric == WindowsRouteMonitor::exclusionRouteMetric;
}

// afUnspec marks an unusable prefix, which addExclusionRoute() refuses; elsewhere the same value
// means both families.
quint32 familyOf(const IPAddress &prefix)
{
    switch (prefix.type()) {
    case QAbstractSocket::IPv4Protocol: return afInet;
    case QAbstractSocket::IPv6Protocol: return afInet6;
    default: return afUnspec;
    }
}

int bitsOf(quint32 family)
{
    return family == afInet ? 32 : 128;
}

// Points at the address in network order, so byte 0 holds the leading bits that prefix comparisons
// start from.
const quint8 *bytesOf(const SockAddrInet &address)
{
    return address.family == AF_INET ? reinterpret_cast<const quint8 *>(&address.ipv4.sin_addr)
                                     : reinterpret_cast<const quint8 *>(&address.ipv6.sin6_addr);
}

// True when the two addresses of one family agree in their first bits.
bool sameLeadingBits(const SockAddrInet &a, const SockAddrInet &b, int bits)
{
    const quint8 *left = bytesOf(a);
    const quint8 *right = bytesOf(b);
    // Whole bytes are compared first, then the rest under a mask. For 20 bits that is 2 bytes and
    // the mask 0xf0 on the third. Zero bits always agree, which is how a default route matches
    // every destination.
    const int whole = bits / 8;
    if (memcmp(left, right, size_t(whole)) != 0)
        return false;
    // Must come before the masked compare: for a full /32 or /128 there is no further byte to
    // read.
    if (bits % 8 == 0)
        return true;
    const quint8 mask = quint8(0xff << (8 - bits % 8));
    return (left[whole] & mask) == (right[whole] & mask);
}

// The prefix's address with its host bits cleared, as the routing table keys it.
SockAddrInet socketAddressOf(const IPAddress &prefix)
{
    SockAddrInet address;
    // Fields that are not set below, such as the port and the IPv6 scope, have to be zero rather
    // than leftover memory.
    memset(&address, 0, sizeof address);
    if (prefix.type() == QAbstractSocket::IPv4Protocol) {
        address.ipv4.sin_family = AF_INET;
        address.ipv4.sin_addr.s_addr = qToBigEndian(prefix.address().toIPv4Address());
    } else {
        address.ipv6.sin6_family = AF_INET6;
        const Q_IPV6ADDR bytes = prefix.address().toIPv6Address();
        memcpy(&address.ipv6.sin6_addr, bytes.c, 16);
    }
    auto *raw = const_cast<quint8 *>(bytesOf(address));
    for (int bit = prefix.prefixLength(); bit < bitsOf(familyOf(prefix)); ++bit)
        raw[bit / 8] &= quint8(~(0x80 >> (bit % 8)));
    return address;
}

// Gives a null address for any other family, which updateCapturedRoutes() skips. An IPv6 scope is
// not carried over.
QHostAddress hostAddressOf(const SockAddrInet &address)
{
    if (address.family == AF_INET)
        return QHostAddress(qFromBigEndian(quint32(address.ipv4.sin_addr.s_addr)));
    if (address.family == AF_INET6)
        return QHostAddress(reinterpret_cast<const quint8 *>(&address.ipv6.sin6_addr));
    return QHostAddress();
}

// Addresses that are never routed through another interface.
bool needsNoRoute(const QHostAddress &address)
{
    return address.isLoopback() || address.isBroadcast() || address.isLinkLocal() || address.isMulticast();
}

// A route that is already gone counts as deleted, for instance when the system dropped it together
// with its interface.
quint32 deleteRoute(const MibIpForwardRow2 &row)
{
    const quint32 result = deleteIpForwardEntry2(&row);
    return result == lasterror::errorNotFound ? lasterror::errorSuccess : result;
}

} // namespace

// m_luid is set before the registration because the callback reads it from another thread. If
// registering fails the object still works, but its routes no longer follow changes by themselves.
WindowsRouteMonitor::WindowsRouteMonitor(quint64 luid, QObject *parent) : QObject(parent), m_luid(luid)
{
    logger.debug() << "WindowsRouteMonitor created.";
    // Both families: IPv6 exclusions must follow IPv6 route changes as well.
    const quint32 result = notifyRouteChange2(afUnspec, routeChangeCallback, this, false, &m_routeChangeHandle);
    if (result != lasterror::errorSuccess) {
        m_routeChangeHandle = nullptr;
        logger.error() << "Failed to register for route changes:" << result;
    }
}

WindowsRouteMonitor::~WindowsRouteMonitor()
{
    // Cancelled first, so that no callback reaches the object while its routes are being taken
    // down.
    if (m_routeChangeHandle)
        cancelMibChangeNotify2(m_routeChangeHandle);
    removeExclusionRoutes();
    removeCapturedRoutes();
    logger.debug() << "WindowsRouteMonitor destroyed.";
}

// Runs on the notification's own thread: only decides and queues.
void WindowsRouteMonitor::routeChangeCallback(void *context, const MibIpForwardRow2 *row, MibNotificationType)
{
    auto *monitor = static_cast<WindowsRouteMonitor *>(context);
    if (row && (hasExclusionMarks(*row) || row->interfaceLuid == monitor->m_luid))
        return; // our own exclusion routes, and the tunnel's routes with our clones
    // Queued, so that the maps are touched only on the monitor's own thread, which needs a running
    // event loop for it. A null row gives nothing to filter on and also leads to a refresh.
    QMetaObject::invokeMethod(monitor, &WindowsRouteMonitor::routeChanged, Qt::QueuedConnection);
}

// If the table cannot be read, all routes stay as they are until the next change. The metrics come
// before the exclusions, which choose their interface by them.
void WindowsRouteMonitor::routeChanged()
{
    logger.debug() << "Routes changed";
    MibIpForwardTable2 *read = nullptr;
    const quint32 result = getIpForwardTable2(afUnspec, &read);
    if (result != lasterror::errorSuccess) {
        logger.error() << "Failed to fetch routing table:" << result;
        return;
    }
    const TablePointer table(read, freeMibTable);
    updateInterfaceMetrics(afUnspec);
    updateCapturedRoutes(afUnspec, table.get());
    for (ExclusionRoute &route : m_exclusionRoutes)
        updateExclusionRoute(&route, table.get());
}

// Returns true when the exclusion is held or the address needs none, and false for an invalid
// prefix, a duplicate or an unreadable table; in those failures nothing is stored.
bool WindowsRouteMonitor::addExclusionRoute(const IPAddress &prefix)
{
    logger.debug() << "Adding exclusion route for" << prefix.toString();
    const quint32 family = familyOf(prefix);
    if (family == afUnspec || prefix.prefixLength() < 0 || prefix.prefixLength() > bitsOf(family)) {
        logger.warning() << "Exclusion route has no valid prefix:" << prefix.toString();
        return false;
    }
    if (needsNoRoute(prefix.address()))
        return true;
    if (m_exclusionRoutes.contains(prefix)) {
        logger.warning() << "Exclusion route already exists";
        return false;
    }

    ExclusionRoute route;
    MibIpForwardRow2 &row = route.row;
    initializeIpForwardEntry(&row);
    // A LUID of 0 means that no interface is chosen yet; updateExclusionRoute() fills in the
    // interface and the next hop.
    row.interfaceLuid = 0;
    row.destinationPrefix.prefix = socketAddressOf(prefix);
    row.destinationPrefix.prefixLength = quint8(prefix.prefixLength());
    row.nextHop.family = sa_family_t(family);
    row.validLifetime = infiniteLifetime;
    row.preferredLifetime = infiniteLifetime;
    row.metric = exclusionRouteMetric;
    row.protocol = exclusionRouteProtocol;
    row.loopback = false;
    row.autoconfigureAddress = false;
    row.publish = false;
    row.immortal = false;
    row.age = 0;

    MibIpForwardTable2 *read = nullptr;
    const quint32 result = getIpForwardTable2(family, &read);
    if (result != lasterror::errorSuccess) {
        logger.error() << "Failed to fetch routing table:" << result;
        return false;
    }
    const TablePointer table(read, freeMibTable);
    updateInterfaceMetrics(family);
    // Entered before the captures are updated, so that a clone inside the new exclusion goes
    // now rather than at the next routing change.
    ExclusionRoute &entered = m_exclusionRoutes.insert(prefix, route).value();
    updateCapturedRoutes(family, table.get());
    // Kept either way: a route that cannot go in now goes in at a later routing change, so
    // whoever asked holds the exclusion from here on.
    if (updateExclusionRoute(&entered, table.get()) == Outcome::NoRoute)
        logger.warning() << "No route outside the tunnel for" << prefix.toString() << "yet";
    return true;
}

// An unknown prefix counts as success. A failed deletion is only logged, and the entry is
// forgotten all the same.
bool WindowsRouteMonitor::deleteExclusionRoute(const IPAddress &prefix)
{
    logger.debug() << "Deleting exclusion route for" << prefix.address().toString();
    const auto found = m_exclusionRoutes.constFind(prefix);
    if (found == m_exclusionRoutes.constEnd())
        return true;
    // Copied because erasing destroys the entry, while its row is still needed below. The entry
    // has to be gone before the captures are updated, or isInsideExclusion() would still hold back
    // the routes it covered.
    const ExclusionRoute route = found.value();
    m_exclusionRoutes.erase(found);
    if (route.installed) {
        if (const quint32 result = deleteRoute(route.row); result != lasterror::errorSuccess)
            logger.error() << "Failed to delete route to" << prefix.toString() << "result:" << result;
    }
    if (m_defaultRouteCapture) {
        MibIpForwardTable2 *read = nullptr;
        const quint32 family = route.row.destinationPrefix.prefix.family;
        // If this read fails, the routes that are no longer excluded are captured at the next
        // routing change instead.
        if (getIpForwardTable2(family, &read) == lasterror::errorSuccess) {
            const TablePointer table(read, freeMibTable);
            updateCapturedRoutes(family, table.get());
        }
    }
    return true;
}

// Switching on only sets the flag: clones appear at the next routing change or exclusion update.
// Switching off removes them at once.
void WindowsRouteMonitor::setDefaultRouteCapture(bool enable)
{
    m_defaultRouteCapture = enable;
    if (!enable)
        removeCapturedRoutes();
}

// Rebuilds the map from interface LUID to metric. The tunnel and unconnected interfaces are left
// out, and updateExclusionRoute() takes a missing entry as unusable. If the table cannot be read,
// the previous metrics stay.
void WindowsRouteMonitor::updateInterfaceMetrics(quint32 family)
{
    MibIpInterfaceTable *read = nullptr;
    const quint32 result = getIpInterfaceTable(family, &read);
    if (result != lasterror::errorSuccess) {
        logger.warning() << "Failed to retrive interface table." << result;
        return;
    }
    const std::unique_ptr<MibIpInterfaceTable, decltype(&freeMibTable)> table(read, freeMibTable);
    // Only the families about to be reread are cleared, so an IPv4 refresh keeps the IPv6 metrics.
    if (family == afUnspec || family == afInet)
        m_ipv4Metrics.clear();
    if (family == afUnspec || family == afInet6)
        m_ipv6Metrics.clear();
    for (quint32 i = 0; i < table->numEntries; ++i) {
        const MibIpInterfaceRow &row = table->table[i];
        if (row.interfaceLuid == m_luid || !row.connected)
            continue;
        if (row.family == afInet) {
            logger.debug() << "Interface" << row.interfaceIndex << "is valid for IPv4 routing";
            m_ipv4Metrics.insert(row.interfaceLuid, row.metric);
        } else if (row.family == afInet6) {
            logger.debug() << "Interface" << row.interfaceIndex << "is valid for IPv6 routing";
            m_ipv6Metrics.insert(row.interfaceLuid, row.metric);
        }
    }
}

bool WindowsRouteMonitor::isInsideExclusion(const IpAddressPrefix &destination) const
{
    for (const ExclusionRoute &route : m_exclusionRoutes) {
        const IpAddressPrefix &exclusion = route.row.destinationPrefix;
        if (exclusion.prefix.family == destination.prefix.family
            && exclusion.prefixLength <= destination.prefixLength
            && sameLeadingBits(exclusion.prefix, destination.prefix, exclusion.prefixLength))
            return true;
    }
    return false;
}

// Works by mark and sweep, with a clone's age as the mark. The first loop raises it for each table
// row that still calls for the clone; the second resets marked clones to 0 and deletes those left
// at 0. A route that vanished, or that now lies inside an exclusion, is not marked and so loses
// its clone.
void WindowsRouteMonitor::updateCapturedRoutes(quint32 family, const MibIpForwardTable2 *table)
{
    if (!m_defaultRouteCapture)
        return;
    for (quint32 i = 0; i < table->numEntries; ++i) {
        const MibIpForwardRow2 &row = table->table[i];
        // Default routes are never cloned: the tunnel has its own.
        if (row.interfaceLuid == m_luid || row.destinationPrefix.prefixLength == 0 || hasExclusionMarks(row)
            || isInsideExclusion(row.destinationPrefix))
            continue;
        const QHostAddress address = hostAddressOf(row.destinationPrefix.prefix);
        if (address.isNull() || needsNoRoute(address))
            continue;
        const IPAddress prefix(address, row.destinationPrefix.prefixLength);
        // One clone serves a prefix however many interfaces have a route for it: a second row just
        // raises the age from 1 to 2.
        if (const auto clone = m_capturedRoutes.find(prefix); clone != m_capturedRoutes.end()) {
            ++clone->age;
            continue;
        }
        logger.debug() << "Capturing route to" << prefix.toString();
        MibIpForwardRow2 clone;
        initializeIpForwardEntry(&clone);
        clone.interfaceLuid = m_luid;
        clone.destinationPrefix = row.destinationPrefix;
        clone.nextHop.family = row.destinationPrefix.prefix.family;
        clone.validLifetime = infiniteLifetime;
        clone.preferredLifetime = infiniteLifetime;
        clone.metric = 0;
        clone.protocol = exclusionRouteProtocol;
        const quint32 result = createIpForwardEntry2(&clone);
        if (result != lasterror::errorSuccess) {
            logger.error() << "Failed to update route:" << result;
            continue;
        }
        // Marked as seen, or the sweep below would remove the new clone in the same pass. A clone
        // that could not be created is not stored, so the next update tries again.
        clone.age = 1;
        m_capturedRoutes.insert(prefix, clone);
    }

    for (auto clone = m_capturedRoutes.begin(); clone != m_capturedRoutes.end();) {
        if (clone->age != 0) {
            clone->age = 0;
            ++clone;
            continue;
        }
        // A table read for one family says nothing about the other: unmarked IPv6 clones must
        // survive an IPv4 update.
        if (family != afUnspec && family != clone->destinationPrefix.prefix.family) {
            ++clone;
            continue;
        }
        logger.debug() << "Removing route capture for" << clone.key().toString();
        if (const quint32 result = deleteRoute(clone.value()); result != lasterror::errorSuccess)
            logger.error() << "Failed to delete route:" << result;
        clone = m_capturedRoutes.erase(clone);
    }
}

WindowsRouteMonitor::Outcome WindowsRouteMonitor::updateExclusionRoute(ExclusionRoute *route,
                                                                        const MibIpForwardTable2 *table)
{
    MibIpForwardRow2 &row = route->row;
    const quint32 family = row.destinationPrefix.prefix.family;
    const QMap<quint64, quint32> &metrics = family == afInet ? m_ipv4Metrics : m_ipv6Metrics;
    int bestLength = -1;
    quint32 bestMetric = 0xffffffffu;
    SockAddrInet nextHop;
    // Zeroed because the whole structure is compared with memcmp() below; the result when no route
    // is found must be the same each time.
    memset(&nextHop, 0, sizeof nextHop);
    quint64 luid = 0;

    for (quint32 i = 0; i < table->numEntries; ++i) {
        const MibIpForwardRow2 &candidate = table->table[i];
        const int length = candidate.destinationPrefix.prefixLength;
        // Besides the tunnel's routes, exclusion routes are passed over, or an installed one would
        // be found as its own best match. Routes longer than the prefix cover only part of it and
        // cannot stand for the whole.
        if (candidate.interfaceLuid == m_luid || length < bestLength || hasExclusionMarks(candidate)
            || candidate.destinationPrefix.prefix.family != family || length > row.destinationPrefix.prefixLength
            || !sameLeadingBits(candidate.destinationPrefix.prefix, row.destinationPrefix.prefix, length))
            continue;
        const auto interfaceMetric = metrics.constFind(candidate.interfaceLuid);
        if (interfaceMetric == metrics.constEnd())
            continue; // not connected
        // Route and interface metric together decide, as in the system's own choice. The sum is
        // formed in 64 bits and capped, so two large metrics cannot wrap round to a small one.
        const quint64 sum = quint64(candidate.metric) + *interfaceMetric;
        const quint32 total = sum > 0xffffffffu ? 0xffffffffu : quint32(sum);
        // Shorter candidates were skipped above, so a different length here means a longer match,
        // which wins whatever its metric.
        if (length != bestLength || total < bestMetric) {
            bestLength = length;
            bestMetric = total;
            nextHop = candidate.nextHop;
            // A route of the system for exactly this prefix serves it already.
            luid = length == row.destinationPrefix.prefixLength ? 0 : candidate.interfaceLuid;
        }
    }

    if (luid != row.interfaceLuid || memcmp(&nextHop, &row.nextHop, sizeof nextHop) != 0) {
        // The old route is deleted before the row is overwritten, because the row's interface and
        // next hop identify the route to delete.
        if (route->installed) {
            if (const quint32 result = deleteRoute(row); result != lasterror::errorSuccess)
                logger.error() << "Failed to delete route:" << result;
            route->installed = false;
        }
        row.interfaceLuid = luid;
        row.nextHop = nextHop;
    }
    // A LUID of 0 has two meanings, told apart by the length: a match of full length is the
    // system's own route, anything else means that no usable route was found.
    if (luid == 0)
        return bestLength == row.destinationPrefix.prefixLength ? Outcome::ServedBySystem : Outcome::NoRoute;
    if (route->installed)
        return Outcome::Installed;
    // Also when nothing changed: an installation that failed is tried again at every update,
    // so that the prefix does not stay inside the tunnel.
    const quint32 result = createIpForwardEntry2(&row);
    if (result != lasterror::errorSuccess && result != lasterror::errorObjectAlreadyExists) {
        logger.error() << "Failed to update route:" << result;
        return Outcome::Failed;
    }
    route->installed = true; // an identical route carries our marks: a leftover of ours
    return Outcome::Installed;
}

// Finds routes by their marks alone, in both families. It belongs before the first
// addExclusionRoute(): it would also delete this run's routes, while their entries stayed flagged
// as installed.
void WindowsRouteMonitor::removeLeftoverRoutes()
{
    MibIpForwardTable2 *read = nullptr;
    const quint32 result = getIpForwardTable2(afUnspec, &read);
    if (result != lasterror::errorSuccess) {
        logger.error() << "Failed to fetch routing table:" << result;
        return;
    }
    const TablePointer table(read, freeMibTable);
    int removed = 0;
    for (quint32 i = 0; i < table->numEntries; ++i) {
        const MibIpForwardRow2 &row = table->table[i];
        if (!hasExclusionMarks(row))
            continue;
        if (const quint32 deleted = deleteRoute(row); deleted != lasterror::errorSuccess)
            logger.error() << "Failed to delete a leftover exclusion route, result:" << deleted;
        else
            ++removed;
    }
    if (removed > 0)
        logger.info() << "Removed" << removed << "exclusion routes left by an earlier run";
}

// Entries without an installed route have nothing to delete in the system. One failure does not
// stop the rest, and the map is emptied in any case.
void WindowsRouteMonitor::removeExclusionRoutes()
{
    for (auto route = m_exclusionRoutes.cbegin(); route != m_exclusionRoutes.cend(); ++route) {
        if (!route->installed)
            continue;
        if (const quint32 result = deleteRoute(route->row); result != lasterror::errorSuccess)
            logger.error() << "Failed to delete route to" << route.key().toString() << "result:" << result;
    }
    m_exclusionRoutes.clear();
}

// No installed flag is needed here: a clone enters the map only after the system accepted it.
void WindowsRouteMonitor::removeCapturedRoutes()
{
    for (auto clone = m_capturedRoutes.cbegin(); clone != m_capturedRoutes.cend(); ++clone) {
        if (const quint32 result = deleteRoute(clone.value()); result != lasterror::errorSuccess)
            logger.error() << "Failed to delete route to" << clone.key().toString() << "result:" << result;
    }
    m_capturedRoutes.clear();
}

/*
 * Turns requests about what may pass beside or through a tunnel into Windows Filtering Platform
 * filters, and tracks which filter ids form which set. Operations that put a set in place hand
 * commitSet a build function; its rules end in addFilter, which records ids in m_book before the
 * commit, so a failure has to restore the earlier m_book. Plain removals go through removeFilters,
 * which touches m_book only after the commit. create comes first, since filters need both the open
 * session and the sublayer. Within the sublayer the matching filter of highest weight decides, so
 * the weights passed here settle which rule wins.
 */
#include "windowsfirewall.h"

#include "killswitch.h"
#include "logger.h"
#include "windowsutils.h"

#include <QSet>

#include <algorithm>

namespace {

const Logger logger(QStringLiteral("WindowsFirewall"));

// Not an owning pointer: the QObject parent given to the first successful create owns the
// firewall, and the destructor clears this.
WindowsFirewall *s_instance = nullptr;

// Has to stay the same between runs: initSublayer finds a sublayer left by an earlier run by this
// key, and addFilter puts its filters there.
const QUuid subLayerKey(QStringLiteral("{C78056FF-2BC1-4211-AADD-7F358DEF202D}"));
constexpr char subLayerName[] = "Ostrelo-SplitTunnel-Sublayer";
constexpr char subLayerDescription[] = "Filters that enforce a good baseline";
// The highest value 16 bits can hold; the platform evaluates sublayers of higher weight first.
constexpr quint16 subLayerWeight = 0xFFFF;

constexpr char commitFailedReturnValue[] = "FwpmTransactionCommit0 failed. Return value:.\n";
constexpr char commitFailedWithError[] = "FwpmTransactionCommit0 failed with error:";

} // namespace

// Takes over the session handle, which the destructor closes unless the filters are to stay.
WindowsFirewall::WindowsFirewall(QObject *parent, fwpm::EngineHandle session) : QObject(parent), m_session(session)
{
}

WindowsFirewall::~WindowsFirewall()
{
    // The session is dynamic: its filters go with it, unless they are to outlive the service.
    if (!m_leaveFiltersInPlace)
        fwpm::engineClose(m_session);
    // The comparison matters for an object that create deletes after a failed initSublayer: it was
    // never registered. Without the reset, a later create would return a dangling pointer.
    if (s_instance == this)
        s_instance = nullptr;
}

WindowsFirewall *WindowsFirewall::create(QObject *parent)
{
    // Once an instance exists the parent argument is ignored; the object stays with its first
    // parent.
    if (s_instance)
        return s_instance;
    logger.debug() << "Opening the filter engine.";
    fwpm::EngineHandle session = 0;
    if (fwpm::engineOpen(fwpm::Session{fwpm::sessionFlagDynamic}, &session) != 0) {
        WindowsUtils::logWindowsError(QStringLiteral("FwpmEngineOpen0 failed"));
        return nullptr;
    }
    logger.debug() << "Filter engine opened successfully.";
    auto *firewall = new WindowsFirewall(parent, session);
    // Registered only after this succeeds, so a failure leaves s_instance null and a later call
    // starts over. Deleting the object also closes the session opened above.
    if (!firewall->initSublayer()) {
        delete firewall;
        return nullptr;
    }
    s_instance = firewall;
    return firewall;
}

bool WindowsFirewall::initSublayer()
{
    logger.debug() << "Opening the filter engine";
    // A session of its own, not dynamic, so that the sublayer outlives the service's.
    fwpm::EngineHandle session = 0;
    if (const quint32 result = fwpm::engineOpen(fwpm::Session{}, &session); result != 0) {
        logger.error() << "FwpmEngineOpen0 failed. Return value:.\n" << result;
        return false;
    }
    // Each return below goes through this, so the temporary session is closed on success and
    // failure alike.
    const auto finish = [session](bool result) {
        fwpm::engineClose(session);
        return result;
    };
    fwpm::SubLayer existing;
    // The usual case after a restart of the service: the sublayer from the earlier run is still
    // there, and adding the same key again would fail.
    if (fwpm::subLayerGetByKey(session, subLayerKey, &existing) == 0) {
        logger.debug() << "The Sublayer Already Exists!";
        return finish(true);
    }
    if (const quint32 result = fwpm::transactionBegin(session, 0); result != 0) {
        logger.error() << "FwpmTransactionBegin0 failed. Return value:.\n" << result;
        return finish(false);
    }
    const fwpm::SubLayer subLayer{subLayerKey, QLatin1String(subLayerName), QLatin1String(subLayerDescription), 0,
                                  subLayerWeight};
    if (const quint32 result = fwpm::subLayerAdd(session, subLayer); result != 0) {
        logger.error() << "FwpmSubLayerAdd0 failed. Return value:.\n" << result;
        fwpm::transactionAbort(session);
        return finish(false);
    }
    if (const quint32 result = fwpm::transactionCommit(session); result != 0) {
        logger.error() << "FwpmTransactionCommit0 failed. Return value:.\n" << result;
        return finish(false);
    }
    logger.debug() << "Initialised Sublayer";
    return finish(true);
}

// Must run inside a transaction that commitSet opened. The id goes into exactly one of the general
// list and the tag map, and also into m_groupIds. This happens before the commit, so the records
// are provisional until commitSet succeeds.
bool WindowsFirewall::addFilter(fwpm::Filter filter, const QString &name, const QString &description,
                                const QString &tag)
{
    filter.name = name;
    filter.description = description;
    filter.subLayerKey = subLayerKey;
    quint64 id = 0;
    if (fwpm::filterAdd(m_session, filter, &id) != 0) {
        logger.error() << "Failed to enable filter: " + name + " " + description;
        return false;
    }
    logger.info() << "Filter added: " + name + ":" + description;
    if (tag.isEmpty())
        m_book.filterIds.append(id);
    else
        m_book.taggedFilterIds.insert(tag, id);
    m_groupIds.append(id);
    return true;
}

// Build runs before the deletion, so both sets exist inside the transaction and others see only
// the committed result. The caller's sets in `replaced` must be collected beforehand, and `added`
// is written only on success.
bool WindowsFirewall::commitSet(const std::function<bool()> &build, const QList<quint64> &replaced,
                                QList<quint64> *added, const char *commitFailure)
{
    // addFilter changes m_book while build runs; this copy undoes that when the transaction does
    // not go through.
    const Bookkeeping before = m_book;
    m_groupIds.clear();
    if (const quint32 result = fwpm::transactionBegin(m_session, 0); result != 0) {
        logger.error() << "FwpmTransactionBegin0 failed. Return value:.\n" << result;
        fallBack();
        return false;
    }
    if (!build() || !deleteFilters(replaced)) {
        // The order counts: the fall-back may start a transaction on this same session and read
        // m_book, so the abort and the restore have to come first.
        fwpm::transactionAbort(m_session);
        m_book = before;
        fallBack();
        return false;
    }
    if (const quint32 result = fwpm::transactionCommit(m_session); result != 0) {
        logger.error() << commitFailure << result;
        fwpm::transactionAbort(m_session);
        m_book = before;
        fallBack();
        return false;
    }
    m_book.forget(replaced);
    *added = m_groupIds;
    return true;
}

// Leaves both the transaction and m_book to the caller, and stops at the first real error so that
// the caller can abort the whole set.
bool WindowsFirewall::deleteFilters(const QList<quint64> &ids)
{
    for (const quint64 id : ids) {
        const quint32 result = fwpm::filterDeleteById(m_session, id);
        // One already gone is what was wanted.
        if (result != 0 && result != fwpm::fwpErrorFilterNotFound) {
            logger.error() << "FwpmFilterDeleteById0 failed. Return value:.\n" << result;
            return false;
        }
    }
    return true;
}

// An empty list commits an empty transaction and returns true. On failure the filters and m_book
// both stay as they were, so the caller can try again.
bool WindowsFirewall::removeFilters(const QList<quint64> &ids)
{
    if (const quint32 result = fwpm::transactionBegin(m_session, 0); result != 0) {
        logger.error() << "FwpmTransactionBegin0 failed. Return value:.\n" << result;
        return false;
    }
    if (!deleteFilters(ids)) {
        fwpm::transactionAbort(m_session);
        return false;
    }
    if (const quint32 result = fwpm::transactionCommit(m_session); result != 0) {
        logger.error() << commitFailedReturnValue << result;
        fwpm::transactionAbort(m_session);
        return false;
    }
    m_book.forget(ids);
    return true;
}

void WindowsFirewall::fallBack()
{
    // The fall-back asks for the block-all set, whose own failure would lead here again.
    if (m_fallingBack) {
        logger.error() << "Blocking all traffic failed as well; the filters in place stay";
        return;
    }
    // Raised only around this call: if blocking everything fails too, its commitSet comes back
    // here and returns at the check above instead of recursing without end.
    m_fallingBack = true;
    KillSwitch::instance()->blockAfterFailure();
    m_fallingBack = false;
}

bool WindowsFirewall::enableKillSwitch(int vpnAdapterIndex)
{
    return enableKillSwitchSet(vpnAdapterIndex, false);
}

bool WindowsFirewall::replaceAllWithKillSwitch(int vpnAdapterIndex)
{
    return enableKillSwitchSet(vpnAdapterIndex, true);
}

// Works out which filters go and whether a block is needed, then commits adapter permit, block and
// exceptions as one set. Example: index 12 with nothing recorded gives the permit at weight 8 and
// a block at 0. Index 12 with a peer's set and no earlier block gives the permit alone, as the
// peer's ranges do the blocking. Index -1 with nothing recorded gives a block at 7.
bool WindowsFirewall::enableKillSwitchSet(int vpnAdapterIndex, bool replaceEverything)
{
    logger.info() << "Enabling Killswitch Using Adapter:" << vpnAdapterIndex;
    const bool forAdapter = vpnAdapterIndex >= 0;
    // Read before build runs, because the new block is recorded under the same tag and would
    // otherwise be deleted along with the old one.
    const QList<quint64> blockIds = m_book.taggedFilterIds.values(QLatin1String(killSwitchTag));
    QList<quint64> replaced;
    // These three describe the state after the commit. Their starting values fit a full
    // replacement, where nothing earlier remains; the other branch adds what is kept, such as an
    // adapter set that survives a call with -1.
    bool adapterAfter = forAdapter;
    bool peersAfter = false;
    bool blockKept = false;
    if (replaceEverything) {
        replaced = m_book.allIds();
    } else {
        // The block is made again either way: its weight follows the adapter.
        replaced = m_book.standingIds + blockIds;
        if (forAdapter)
            replaced += m_book.adapterIds;
        adapterAfter = forAdapter || !m_book.adapterIds.isEmpty();
        peersAfter = hasPeerSet();
        blockKept = !blockIds.isEmpty();
    }
    // Asked for; kept from before (a strict block, or the block an Xray tunnel starts under);
    // or the tunnel's own until its peer's set comes.
    const bool block = !forAdapter || blockKept || (adapterAfter && !peersAfter);
    // At 0 the block also lies under the LAN bypass permits (1), so they work beside a tunnel; at
    // 7 it overrides them. Permits at 13 win in both cases.
    const quint8 blockWeight = adapterAfter ? peerBlockWeight : killSwitchWeight;
    qsizetype adapterEnd = 0;
    qsizetype standingStart = 0;
    QList<quint64> added;
    const bool committed = commitSet(
        [&] {
            if (forAdapter
                && !allowAdapterTraffic(vpnAdapterIndex, killSwitchExceptionWeight,
                                        QStringLiteral("Allow usage of VPN Adapter")))
                return false;
            // Ids are appended in the order they are added, so these two positions cut the result
            // into sets. If the permit added 4 filters and the block 4, adapterEnd is 4 and
            // standingStart is 8. The block in between needs no list, as its tag finds it.
            adapterEnd = m_groupIds.size();
            if (block && !blockEveryAddress(blockWeight))
                return false;
            standingStart = m_groupIds.size();
            return addStandingExceptions();
        },
        replaced, &added, commitFailedReturnValue);
    if (!committed)
        return false;
    // Assigned after commitSet, which has already dropped the replaced ids from these lists. For a
    // negative index the adapter list is left alone: it keeps a surviving adapter set, or is empty
    // after a full replacement.
    if (forAdapter)
        m_book.adapterIds = added.mid(0, adapterEnd);
    m_book.standingIds = added.mid(standingStart);
    ++m_killSwitchChanges;
    logger.debug() << "Killswitch on! Rules:" << m_book.filterIds.size();
    return true;
}

// A prefix length of 0 matches all addresses of a family, so one range for IPv4 and one for IPv6
// cover everything.
bool WindowsFirewall::blockEveryAddress(quint8 weight)
{
    return blockRangeTraffic(IPAddress(QHostAddress(QHostAddress::AnyIPv4), 0), weight, QStringLiteral("Block Internet"),
                             QLatin1String(killSwitchTag))
           && blockRangeTraffic(IPAddress(QHostAddress(QHostAddress::AnyIPv6), 0), weight,
                                QStringLiteral("Block Internet"), QLatin1String(killSwitchTag));
}

// A peer counts only while at least one filter is recorded under its tag. The default for `except`
// leaves out no peer, since addFilter never files an id under an empty tag.
bool WindowsFirewall::hasPeerSet(const QString &except) const
{
    const QList<QString> tags = m_book.taggedFilterIds.uniqueKeys();
    return std::any_of(tags.cbegin(), tags.cend(), [&except](const QString &tag) {
        return tag != QLatin1String(killSwitchTag) && tag != except;
    });
}

bool WindowsFirewall::disableKillSwitch()
{
    // If this fails, m_book still lists the filters that remain in force, and the change counter
    // does not move.
    if (!removeFilters(m_book.allIds()))
        return false;
    m_book = Bookkeeping();
    ++m_killSwitchChanges;
    logger.debug() << "Firewall Disabled!";
    return true;
}

bool WindowsFirewall::disableBlockAll()
{
    // An adapter without a peer's set holds on to its block: it is the tunnel's kill switch.
    if (!m_book.adapterIds.isEmpty() && !hasPeerSet())
        return true;
    return removeFilters(m_book.taggedFilterIds.values(QLatin1String(killSwitchTag)));
}

bool WindowsFirewall::hasTunnelKillSwitch() const
{
    return !m_book.adapterIds.isEmpty() || hasPeerSet();
}

bool WindowsFirewall::isBlocking() const
{
    // The tag map holds the block-all filters as well as the peers' sets, so one test covers both.
    // Standing exceptions, LAN bypass and allowed ranges alone do not count as blocking.
    return !m_book.taggedFilterIds.isEmpty() || !m_book.adapterIds.isEmpty();
}

bool WindowsFirewall::enablePeerTraffic(const InterfaceConfig &config, int vpnAdapterIndex)
{
    const QString tag = config.serverPublicKey;
    // Collected before build adds the new set under the same tag. With no adapter set recorded,
    // the block-all is not added to this list and stays in force beside the peer's set.
    QList<quint64> replaced = m_book.taggedFilterIds.values(tag);
    // The peer's set takes over from the block that held the tunnel's adapter.
    if (!m_book.adapterIds.isEmpty())
        replaced += m_book.taggedFilterIds.values(QLatin1String(killSwitchTag));
    const auto allowDns = [&](const QString &server, const QString &name) {
        // Returning true skips this server but lets the rest of the set go on. Passing the index
        // along would do harm: at 0 or below the permit is not tied to an interface, and DNS could
        // leave by the uplink.
        if (vpnAdapterIndex <= 0) {
            logger.warning() << "No tunnel adapter known: DNS to" << server << "stays blocked";
            return true;
        }
        return allowHostPortTraffic(QHostAddress(server), dnsPort, allowedExceptionWeight, name, tag, vpnAdapterIndex);
    };
    QList<quint64> added;
    const bool committed = commitSet(
        [&] {
            logger.info() << "Enabling traffic for peer" << tag;
            for (const IPAddress &range : config.allowedIPAddressRanges) {
                // At weight 0 this catches only what no permit matches: a packet to the range
                // through the tunnel's adapter passes by the permit at 8, while the same packet on
                // the uplink is blocked.
                if (!blockRangeTraffic(range, peerBlockWeight, QStringLiteral("Block Internet"), tag)) {
                    logger.info() << "Setting Range of" << range.toString() << "failed";
                    return false;
                }
            }
            // The tunnel's DNS servers are reached through the tunnel only: a query that
            // leaves by the uplink (a tunnel that died, a stale set) meets the DNS block.
            for (const QString &server : {config.primaryDnsServer, config.secondaryDnsServer}) {
                if (server.isEmpty())
                    continue;
                if (!allowDns(server, QStringLiteral("Allow DNS-Server")))
                    return false;
                // When the tunnel's IPv4 gateway is itself the DNS server, its IPv6 address is let
                // through too, so that queries over either family get an answer.
                if (server == config.serverIpv4Gateway
                    && !allowDns(config.serverIpv6Gateway, QStringLiteral("Allow extra IPv6 DNS-Server")))
                    return false;
            }
            for (const QString &server : config.allowedDnsServers) {
                logger.debug() << "Allow DNS: " << server;
                if (!allowDns(server, QStringLiteral("Allow DNS-Server")))
                    return false;
            }
            for (const QString &address : config.excludedAddresses) {
                logger.debug() << "excludedAddresses range: " << address;
                if (!allowRangeTraffic(IPAddress::create(address), allowedExceptionWeight,
                                       QStringLiteral("Allow Ecxlude route"), tag))
                    return false;
            }
            return true;
        },
        replaced, &added, commitFailedWithError);
    if (committed)
        ++m_killSwitchChanges;
    return committed;
}

bool WindowsFirewall::disablePeerTraffic(const QString &tag)
{
    logger.info() << "Disabling traffic for peer" << tag;
    const QList<quint64> ids = m_book.taggedFilterIds.values(tag);
    // Plain removal will do in three cases: no adapter is let through, another peer's set remains,
    // or a block of every address is already in place. Otherwise removal also has to restore the
    // block, and a failure there runs the fall-back, which plain removal does not.
    if (m_book.adapterIds.isEmpty() || hasPeerSet(tag) || !m_book.taggedFilterIds.values(QLatin1String(killSwitchTag)).isEmpty())
        return removeFilters(ids);
    // The adapter alone would let every other address through: the block comes back in the
    // transaction that removes the peer's set.
    QList<quint64> added;
    const bool committed = commitSet([this] { return blockEveryAddress(peerBlockWeight); }, ids, &added,
                                     commitFailedReturnValue);
    if (committed)
        ++m_killSwitchChanges;
    return committed;
}

// An empty list adds nothing and still deletes the earlier set, which is how the bypass is
// switched off. Weight 1 beats a peer's blocked ranges (0) but not the full block (7).
bool WindowsFirewall::enableLanBypass(const QList<IPAddress> &ranges)
{
    QList<quint64> added;
    const bool committed = commitSet(
        [&] {
            for (const IPAddress &range : ranges)
                if (!allowRangeTraffic(range, lanBypassWeight, QStringLiteral("Allow LAN bypass traffic"), QString()))
                    return false;
            return true;
        },
        m_book.lanBypassIds, &added, commitFailedWithError);
    if (committed)
        m_book.lanBypassIds = added;
    return committed;
}

// Weight 13 lies above the full block (7), so these addresses stay reachable even when everything
// else is blocked. Each call replaces the earlier list as a whole.
bool WindowsFirewall::allowTrafficRange(const QStringList &ranges)
{
    QList<quint64> added;
    const bool committed = commitSet(
        [&] {
            for (const QString &entry : ranges) {
                logger.debug() << "Allow killswitch exclude: " << entry;
                if (!allowRangeTraffic(IPAddress(QHostAddress(entry)), allowedExceptionWeight,
                                       QStringLiteral("Allow killswitch bypass traffic"), QString()))
                    return false;
            }
            return true;
        },
        m_book.allowedRangeIds, &added, commitFailedWithError);
    if (committed)
        m_book.allowedRangeIds = added;
    return committed;
}

void WindowsFirewall::Bookkeeping::forget(const QList<quint64> &ids)
{
    // The copy is needed because `ids` may be one of the lists changed below: enableLanBypass
    // passes m_book.lanBypassIds, which reaches this method by reference.
    const QSet<quint64> gone(ids.cbegin(), ids.cend());
    const auto isGone = [&gone](quint64 id) { return gone.contains(id); };
    for (QList<quint64> *list : {&filterIds, &adapterIds, &standingIds, &lanBypassIds, &allowedRangeIds})
        list->removeIf(isGone);
    // Compares ids, not tags, so other filters under the same tag keep their entries.
    taggedFilterIds.removeIf(
        [&gone](QMultiMap<QString, quint64>::iterator entry) { return gone.contains(entry.value()); });
}

QList<quint64> WindowsFirewall::Bookkeeping::allIds() const
{
    // These two hold every id that addFilter recorded. The other lists only mark subsets, and
    // adding them would name filters twice.
    return taggedFilterIds.values() + filterIds;
}

#pragma once

#include "firewall/filterengine.h"
#include "interfaceconfig.h"
#include "ipaddress.h"

#include <QHostAddress>
#include <QList>
#include <QMultiMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

// The service's only writer of filters. It keeps one dynamic engine session for its life (its
// filters go with it), makes sure the service's sublayer exists, and adds and removes filters
// in sets: the kill switch (block everything or let one adapter through, with the standing
// exceptions), one peer's traffic, the LAN bypass ranges and the kill switch's allowed ranges.
//
// Each operation is one transaction that adds its new set and removes the set it replaces, so
// filters never pile up and there is no moment without the old or the new set. When it fails
// nothing changes, and the kill switch decides whether to block everything instead.
class WindowsFirewall final : public QObject
{
public:
    // The tag of the kill switch's block-all filters.
    static constexpr char killSwitchTag[] = "killswitch";

    ~WindowsFirewall() override;

    // The one firewall, made on the first successful call with that parent; null when the
    // engine or the sublayer failed (a later call tries again).
    static WindowsFirewall *create(QObject *parent);

    bool initSublayer();

    // Below 0: every address blocked. Otherwise the adapter of that index let through, and
    // every other address blocked below it until a peer's set takes that block's place (an
    // adapter alone would let everything else through). With the standing exceptions in both
    // cases (DHCP, Hyper-V frames, the service's own traffic, loopback, and all DNS blocked).
    // Replaces the earlier block, the earlier adapter set (for an index) and the earlier
    // exceptions; every other set stays. The block of every address lies below an adapter that
    // is let through, so that no two filters of one weight decide between them.
    bool enableKillSwitch(int vpnAdapterIndex);
    // The same kill switch with every other filter of the service removed in the same
    // transaction (a split tunnel must not keep a block-all that covers its outside sites).
    bool replaceAllWithKillSwitch(int vpnAdapterIndex);
    // Every filter of the service removed.
    bool disableKillSwitch();
    // Only the block of every address removed; a tunnel's own kill switch stays whole (an
    // adapter without its peer's set keeps its block).
    bool disableBlockAll();
    // Whether a tunnel's own kill switch is in place: an adapter let through, or a peer's set.
    bool hasTunnelKillSwitch() const;
    // Whether any kill switch is in place: the block of every address, or a tunnel's own.
    bool isBlocking() const;
    // Goes up with every committed change of the kill switch (a block, an adapter or a peer's
    // set, or everything removed), so that a caller can tell whether one came since.
    quint64 killSwitchChanges() const { return m_killSwitchChanges; }

    // The peer's blocked ranges, its DNS servers let through on the tunnel's adapter only, and
    // its excluded addresses, in place of the peer's earlier set and of the block that held
    // the tunnel's adapter until now. Without an adapter index the DNS servers stay blocked.
    bool enablePeerTraffic(const InterfaceConfig &config, int vpnAdapterIndex);
    // The peer's set removed. A tunnel's adapter that is still let through gets the block of
    // every other address back in the same transaction when no other peer's set remains.
    bool disablePeerTraffic(const QString &tag);
    bool enableLanBypass(const QList<IPAddress> &ranges);
    bool allowTrafficRange(const QStringList &ranges);

    // The filters in place stay in the system's firewall when this object and the process go
    // (a strict stop of the service: the next start takes them over).
    void leaveFiltersInPlace() { m_leaveFiltersInPlace = true; }

    // Adds one filter of the transaction in progress and records its id under the tag (in
    // the general list when the tag is empty).
    bool addFilter(fwpm::Filter filter, const QString &name, const QString &description, const QString &tag);

    // Test hooks: the general list and the tagged filters.
    QList<quint64> filterIdsForTesting() const { return m_book.filterIds; }
    QMultiMap<QString, quint64> taggedFilterIdsForTesting() const { return m_book.taggedFilterIds; }

private:
    // Which filter belongs to which set: the general list and the tags as callers see them,
    // and the sets that an operation replaces as a whole (the block-all set is the tag's).
    struct Bookkeeping
    {
        QList<quint64> filterIds;
        QMultiMap<QString, quint64> taggedFilterIds;
        QList<quint64> adapterIds;
        QList<quint64> standingIds;
        QList<quint64> lanBypassIds;
        QList<quint64> allowedRangeIds;

        void forget(const QList<quint64> &ids);
        QList<quint64> allIds() const;
    };

    // Filter weights, highest first.
    static constexpr quint8 ownTrafficWeight = 15;       // Hyper-V frames, the service's own traffic
    static constexpr quint8 allowedExceptionWeight = 13; // allowed ranges, a peer's DNS servers and exclusions
    // The kill switch's permits (the VPN adapter, DHCP, loopback) lie above its blocks (every
    // address, all DNS), so that their weights decide and never the order within one weight.
    static constexpr quint8 killSwitchExceptionWeight = 8;
    static constexpr quint8 killSwitchWeight = 7; // block-all, all DNS
    static constexpr quint8 lanBypassWeight = 1;
    static constexpr quint8 peerBlockWeight = 0; // a peer's blocked ranges, block-all below an adapter
    static constexpr quint16 dnsPort = 53;

    WindowsFirewall(QObject *parent, fwpm::EngineHandle session);

    // The rule builders (windowsfirewall_rules.cpp). Each adds its filters one after the
    // other and stops at the first that fails.
    bool allowDhcpTraffic(quint8 weight, const QString &name);
    bool allowAppTraffic(const QString &executablePath, quint8 weight, const QString &name);
    bool allowAdapterTraffic(int interfaceIndex, quint8 weight, const QString &name);
    bool blockPortTraffic(quint16 port, quint8 weight, const QString &name);
    bool allowRangeTraffic(const IPAddress &range, quint8 weight, const QString &name, const QString &tag);
    // On that interface only when its index is above 0.
    bool allowHostPortTraffic(const QHostAddress &address, quint16 port, quint8 weight, const QString &name,
                              const QString &tag, int interfaceIndex = 0);
    bool blockRangeTraffic(const IPAddress &range, quint8 weight, const QString &name, const QString &tag);
    // The two filters of an address of one family: to it (connect) and from it (accept), each
    // described as before + "to"/"from" + after.
    bool addToAndFrom(fwpm::Filter shape, bool ipv6, const QString &before, const QString &after, const QString &name,
                      const QString &tag);
    bool allowHyperVTraffic();
    // "Block Internet" for both families under the kill switch's tag.
    bool blockEveryAddress(quint8 weight);
    bool allowLoopbackTraffic();
    bool addStandingExceptions();

    bool enableKillSwitchSet(int vpnAdapterIndex, bool replaceEverything);
    bool hasPeerSet(const QString &except = {}) const;
    // The one place that commits an added set: build adds the new filters, then the replaced
    // ones are deleted, in one transaction. On success the new ids are in `added`; on any
    // failure the bookkeeping is as before and the kill switch's fall-back runs.
    bool commitSet(const std::function<bool()> &build, const QList<quint64> &replaced, QList<quint64> *added,
                   const char *commitFailure);
    // Deletes filters in one transaction, without fall-back (this is the way back).
    bool removeFilters(const QList<quint64> &ids);
    bool deleteFilters(const QList<quint64> &ids);
    void fallBack();

    fwpm::EngineHandle m_session = 0;
    Bookkeeping m_book;
    QList<quint64> m_groupIds; // ids added by the transaction in progress
    bool m_fallingBack = false;
    quint64 m_killSwitchChanges = 0;
    bool m_leaveFiltersInPlace = false;
};

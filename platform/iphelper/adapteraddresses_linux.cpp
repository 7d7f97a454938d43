/*
 * Answers adapter and IPv4 address queries in the layout of the IP Helper from what netlink
 * reports. getAdaptersAddresses passes the call to a replacement if one is set, otherwise to
 * systemGetAdaptersAddresses, which collects links, addresses and gateways in an AdapterData,
 * sorts them and runs layOut twice: once with an Arena that only counts, once with one that
 * writes. getIpAddrTable shares the address reader but fills a flat table. Both leave the buffer
 * to the caller and report the size needed when it is too small.
 */
#include "iphelper/errno_linux.h"
#include "iphelper/iphelper.h"
#include "iphelper/links_linux.h"
#include "iphelper/netlink_linux.h"

#include <QList>
#include <QString>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <new>

#include <netlink/cache.h>
#include <netlink/route/addr.h>
#include <netlink/route/link.h>

#include <linux/if.h>
#include <linux/if_arp.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>

// The adapter list is read from the kernel (links, addresses and the default routes of the
// main table) and laid out in the caller's buffer as one block, pointers into itself, the
// way the IP Helper hands it out. The size is measured with the same layout code that
// writes, so the two cannot disagree.

namespace iphelper {

namespace {

// Guards g_replacement, which may be set on one thread while another is querying.
std::mutex g_replacementMutex;
GetAdaptersAddressesFunction g_replacement;

using LinkData = links::LinkRecord;

// One address of one interface, unicast or gateway. A length of 0 marks an address that could not
// be converted, and such entries are not kept.
struct AddressData
{
    quint32 index = 0;
    sockaddr_storage address{};
    int length = 0;
    quint8 prefixLength = 0;
    quint32 metric = 0; // gateways only
};

struct AdapterData
{
    QList<LinkData> links;
    QList<AddressData> unicast;
    QList<AddressData> gateways;
};

// The unspecified family matches everything; otherwise the families must be equal.
bool wantsFamily(quint32 requested, int family)
{
    return requested == afUnspec || requested == quint32(family);
}

// Builds a socket address from raw bytes. The family and the byte count must agree (4 for IPv4, 16
// for IPv6); anything else, such as the empty bytes of a missing address, comes back with length
// 0.
AddressData socketAddress(int family, const QByteArray &bytes, quint32 index)
{
    AddressData data;
    data.index = index;
    if (family == AF_INET && bytes.size() == 4) {
        auto *in = reinterpret_cast<sockaddr_in *>(&data.address);
        in->sin_family = AF_INET;
        memcpy(&in->sin_addr, bytes.constData(), 4);
        data.length = sizeof(sockaddr_in);
    } else if (family == AF_INET6 && bytes.size() == 16) {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(&data.address);
        in6->sin6_family = AF_INET6;
        memcpy(&in6->sin6_addr, bytes.constData(), 16);
        // A link-local address is ambiguous without its interface: fe80::1 read from interface 3
        // gets scope 3.
        if (IN6_IS_ADDR_LINKLOCAL(&in6->sin6_addr))
            in6->sin6_scope_id = index;
        data.length = sizeof(sockaddr_in6);
    }
    return data;
}

int readLinks(AdapterData *data)
{
    return links::readLinks(&data->links);
}

int readAddresses(quint32 family, AdapterData *data)
{
    netlink::Cache cache;
    const int error = netlink::readCache([](nl_sock *socket, nl_cache **filled) {
        return rtnl_addr_alloc_cache(socket, filled);
    }, &cache);
    if (error != 0)
        return error;
    for (nl_object *object = nl_cache_get_first(cache.get()); object; object = nl_cache_get_next(object)) {
        auto *item = reinterpret_cast<rtnl_addr *>(object);
        const int addressFamily = rtnl_addr_get_family(item);
        if (!wantsFamily(family, addressFamily))
            continue;
        // The local address is the interface's own (IFA_LOCAL; on point-to-point links
        // IFA_ADDRESS is the peer); IPv6 has only IFA_ADDRESS, which libnl reports as local.
        AddressData address = socketAddress(addressFamily, netlink::bytesOf(rtnl_addr_get_local(item)),
                                            quint32(rtnl_addr_get_ifindex(item)));
        if (address.length == 0)
            continue;
        address.prefixLength = quint8(rtnl_addr_get_prefixlen(item));
        data->unicast.append(address);
    }
    return 0;
}

// Routes without a next-hop address, as on point-to-point links, are passed over here: their empty
// bytes give length 0.
void addGateway(int family, const QByteArray &gateway, quint32 index, quint32 metric, AdapterData *data)
{
    AddressData address = socketAddress(family, gateway, index);
    if (address.length == 0 || index == 0)
        return;
    address.metric = metric;
    data->gateways.append(address);
}

// Default gateways are the next hops of the main table's default routes.
int readGateways(quint32 family, AdapterData *data)
{
    QList<netlink::RouteRecord> routes;
    const int error = netlink::dumpRoutes(int(family), &routes);
    if (error != 0)
        return error;
    for (const netlink::RouteRecord &route : std::as_const(routes)) {
        if (!wantsFamily(family, route.family) || (route.family != AF_INET && route.family != AF_INET6))
            continue;
        // Destination length 0 is what makes a route the default one. Cloned entries are copies
        // the kernel derived from other routes and would repeat a gateway.
        if (route.table != RT_TABLE_MAIN || route.type != RTN_UNICAST || route.destinationLength != 0
            || (route.flags & RTM_F_CLONED))
            continue;
        // A multipath route gives one gateway per next hop, all with the metric of the route.
        for (const netlink::NextHop &hop : route.nextHops)
            addGateway(route.family, hop.gateway, hop.ifIndex, route.priority, data);
    }
    return 0;
}

// Hands out aligned pieces of the caller's buffer; with no buffer it only counts.
class Arena
{
public:
    explicit Arena(char *base) : m_base(base) {}
    bool writing() const { return m_base != nullptr; }
    size_t used() const { return m_used; }

    // Rounds the offset up before handing out a piece: with an alignment of 16 and 41 bytes used,
    // (41 + 15) & ~15 puts the next one at 48. Only offsets are aligned, so the buffer itself must
    // start aligned. There is no check against its end; the caller has to measure first. The
    // elements are value-initialised, which makes characters zero.
    template<typename T>
    T *take(size_t count = 1)
    {
        constexpr size_t alignment = alignof(std::max_align_t);
        m_used = (m_used + alignment - 1) & ~(alignment - 1);
        T *piece = m_base ? reinterpret_cast<T *>(m_base + m_used) : nullptr;
        m_used += sizeof(T) * count;
        if (piece)
            for (size_t i = 0; i < count; ++i)
                new (piece + i) T();
        return piece;
    }

private:
    char *m_base;
    size_t m_used = 0;
};

// Takes the same room in both passes, but returns a filled address only when writing.
SocketAddress copyAddress(Arena &arena, const AddressData &data)
{
    SocketAddress address;
    char *bytes = arena.take<char>(size_t(data.length));
    if (bytes) {
        memcpy(bytes, &data.address, size_t(data.length));
        address.socketAddress = reinterpret_cast<sockaddr *>(bytes);
        address.length = data.length;
    }
    return address;
}

// Chains the addresses of one interface in list order, so the sorting of the gateways carries
// over. *first stays untouched when the interface has none.
template<typename Entry>
void appendAddresses(Arena &arena, const QList<AddressData> &all, quint32 index, Entry **first)
{
    Entry *previous = nullptr;
    for (const AddressData &data : all) {
        if (data.index != index)
            continue;
        Entry *entry = arena.template take<Entry>();
        const SocketAddress address = copyAddress(arena, data);
        // Must come after both pieces are taken, or the counting pass would come out too small;
        // there entry is null.
        if (!arena.writing())
            continue;
        entry->address = address;
        if constexpr (std::is_same_v<Entry, IpAdapterUnicastAddress>)
            entry->onLinkPrefixLength = data.prefixLength;
        (previous ? previous->next : *first) = entry;
        previous = entry;
    }
}

// Runs for measuring and for writing, so what it takes from the arena may depend on data and flags
// only, never on whether it is writing. The first piece is the first adapter, at offset 0, which
// is why the caller's pointer is also the head of the list.
void layOut(Arena &arena, const AdapterData &data, quint32 flags)
{
    IpAdapterAddresses *previous = nullptr;
    for (const LinkData &link : data.links) {
        IpAdapterAddresses *adapter = arena.take<IpAdapterAddresses>();

        // One more than the length, for the terminating null.
        char *name = arena.take<char>(size_t(link.name.size()) + 1);
        if (name)
            memcpy(name, link.name.constData(), size_t(link.name.size()) + 1);

        char16_t *friendly = nullptr;
        if (!(flags & gaaFlagSkipFriendlyName)) {
            const QString text = QString::fromLocal8Bit(link.name);
            friendly = arena.take<char16_t>(size_t(text.size()) + 1);
            if (friendly)
                memcpy(friendly, text.utf16(), (size_t(text.size()) + 1) * sizeof(char16_t));
        }

        IpAdapterUnicastAddress *firstUnicast = nullptr;
        if (!(flags & gaaFlagSkipUnicast))
            appendAddresses(arena, data.unicast, link.index, &firstUnicast);
        IpAdapterGatewayAddress *firstGateway = nullptr;
        if (flags & gaaFlagIncludeGateways)
            appendAddresses(arena, data.gateways, link.index, &firstGateway);

        if (!arena.writing())
            continue;
        adapter->ifIndex = link.index;
        adapter->ipv6IfIndex = link.index;
        adapter->luid = link.index;
        adapter->adapterName = name;
        adapter->friendlyName = friendly;
        adapter->mtu = link.mtu;
        adapter->ifType = links::ifTypeOf(link.hardwareType);
        adapter->operStatus = links::operStatusOf(link.flags, link.operState);
        // Longer hardware addresses are cut to the size of the field, which keeps the copy inside
        // it.
        adapter->physicalAddressLength =
            quint32(std::min<qsizetype>(link.hardwareAddress.size(), sizeof adapter->physicalAddress));
        memcpy(adapter->physicalAddress, link.hardwareAddress.constData(), adapter->physicalAddressLength);
        adapter->firstUnicastAddress = firstUnicast;
        adapter->firstGatewayAddress = firstGateway;
        if (previous)
            previous->next = adapter;
        previous = adapter;
    }
}

quint32 systemGetAdaptersAddresses(quint32 family, quint32 flags, void *reserved,
                                   IpAdapterAddresses *adapterAddresses, quint32 *sizePointer)
{
    // The family is checked before anything is read from the kernel, so a bad call costs no
    // netlink traffic.
    if (reserved || !sizePointer || (family != afUnspec && family != afInet && family != afInet6))
        return lasterror::errorInvalidParameter;

    AdapterData data;
    int error = readLinks(&data);
    if (error == 0 && !(flags & gaaFlagSkipUnicast))
        error = readAddresses(family, &data);
    if (error == 0 && (flags & gaaFlagIncludeGateways))
        error = readGateways(family, &data);
    if (error != 0)
        return errorFromErrno(error);
    if (data.links.isEmpty())
        return lasterror::errorNoData;

    // Gives the adapters a fixed order by interface index, whatever order the kernel listed them
    // in.
    std::sort(data.links.begin(), data.links.end(),
              [](const LinkData &a, const LinkData &b) { return a.index < b.index; });
    // Best gateway first; the IPv4 ones lead among equal metrics.
    std::stable_sort(data.gateways.begin(), data.gateways.end(), [](const AddressData &a, const AddressData &b) {
        // IPv6 with metric 100, IPv4 with 100 and IPv4 with 50 come out as IPv4 50, IPv4 100, IPv6
        // 100. Being stable, the sort keeps the order of the routes among full ties.
        if (a.metric != b.metric)
            return a.metric < b.metric;
        return a.address.ss_family == AF_INET && b.address.ss_family != AF_INET;
    });

    Arena measure(nullptr);
    layOut(measure, data, flags);
    // A null buffer is the usual way to ask for the size. Interfaces can appear between that call
    // and the next, so a caller must be ready to be told a larger size again.
    if (!adapterAddresses || *sizePointer < measure.used()) {
        *sizePointer = quint32(measure.used());
        return lasterror::errorBufferOverflow;
    }
    Arena arena(reinterpret_cast<char *>(adapterAddresses));
    layOut(arena, data, flags);
    return lasterror::errorSuccess;
}

} // namespace

quint32 getAdaptersAddresses(quint32 family, quint32 flags, void *reserved, IpAdapterAddresses *adapterAddresses,
                             quint32 *sizePointer)
{
    // Copied under the lock and called outside it, so a slow replacement does not block others,
    // and one that calls replaceGetAdaptersAddressesForTesting does not deadlock.
    GetAdaptersAddressesFunction replacement;
    {
        std::lock_guard lock(g_replacementMutex);
        replacement = g_replacement;
    }
    if (replacement)
        return replacement(family, flags, reserved, adapterAddresses, sizePointer);
    return systemGetAdaptersAddresses(family, flags, reserved, adapterAddresses, sizePointer);
}

// With no IPv4 address at all it still needs room for the part before the rows, and succeeds with
// numEntries 0.
quint32 getIpAddrTable(MibIpAddrTable *table, quint32 *size, bool order)
{
    if (!size)
        return lasterror::errorInvalidParameter;
    AdapterData data;
    if (const int error = readAddresses(afInet, &data); error != 0)
        return errorFromErrno(error);
    if (order)
        std::sort(data.unicast.begin(), data.unicast.end(), [](const AddressData &a, const AddressData &b) {
            return ntohl(reinterpret_cast<const sockaddr_in &>(a.address).sin_addr.s_addr)
                   < ntohl(reinterpret_cast<const sockaddr_in &>(b.address).sin_addr.s_addr);
        });
    const quint32 needed = quint32(offsetof(MibIpAddrTable, table) + sizeof(MibIpAddrRow) * size_t(data.unicast.size()));
    if (!table || *size < needed) {
        *size = needed;
        return lasterror::errorInsufficientBuffer;
    }
    table->numEntries = quint32(data.unicast.size());
    for (qsizetype i = 0; i < data.unicast.size(); ++i) {
        const AddressData &address = data.unicast.at(i);
        MibIpAddrRow &row = table->table[i];
        row = MibIpAddrRow();
        row.addr = reinterpret_cast<const sockaddr_in &>(address.address).sin_addr.s_addr;
        row.index = address.index;
        // A prefix of 24 shifts by 8 and gives 0xffffff00, that is 255.255.255.0. Prefix 0 is
        // handled apart because shifting a 32-bit value by 32 is undefined.
        row.mask = address.prefixLength == 0 ? 0 : htonl(~quint32(0) << (32 - address.prefixLength));
        row.bCastAddr = 1;
        row.reasmSize = 0xffff;
        row.type = mibIpAddrPrimary;
    }
    return lasterror::errorSuccess;
}

// An empty function brings the system's answer back. Calls that have already copied the old
// replacement still finish with it.
void replaceGetAdaptersAddressesForTesting(GetAdaptersAddressesFunction function)
{
    std::lock_guard lock(g_replacementMutex);
    g_replacement = std::move(function);
}

} // namespace iphelper

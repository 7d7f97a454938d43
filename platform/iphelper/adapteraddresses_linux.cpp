#include "iphelper/errno_linux.h"
#include "iphelper/iphelper.h"
#include "iphelper/rtnetlink_linux.h"

#include <QList>
#include <QString>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <new>

#include <linux/if.h>
#include <linux/if_arp.h>
#include <netinet/in.h>

// The adapter list is read from the kernel (links, addresses and the default routes of the
// main table) and laid out in the caller's buffer as one block, pointers into itself, the
// way the IP Helper hands it out. The size is measured with the same layout code that
// writes, so the two cannot disagree.

namespace iphelper {

namespace {

std::mutex g_replacementMutex;
GetAdaptersAddressesFunction g_replacement;

struct LinkData
{
    quint32 index = 0;
    QByteArray name;
    quint32 mtu = 0;
    quint16 hardwareType = 0;
    quint32 flags = 0;
    quint8 operState = IF_OPER_UNKNOWN;
    QByteArray hardwareAddress;
};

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

bool wantsFamily(quint32 requested, int family)
{
    return requested == AfUnspec || requested == quint32(family);
}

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
        if (IN6_IS_ADDR_LINKLOCAL(&in6->sin6_addr))
            in6->sin6_scope_id = index;
        data.length = sizeof(sockaddr_in6);
    }
    return data;
}

int readLinks(AdapterData *data)
{
    ifinfomsg header{};
    header.ifi_family = AF_UNSPEC;
    return rtnetlink::dump(RTM_GETLINK, &header, sizeof header, [data](const nlmsghdr *answer) {
        if (answer->nlmsg_type != RTM_NEWLINK)
            return;
        const ifinfomsg *info = rtnetlink::headerOf<ifinfomsg>(answer);
        const rtnetlink::Attributes attributes = rtnetlink::attributesOf<ifinfomsg>(answer);
        LinkData link;
        link.index = quint32(info->ifi_index);
        link.name = attributes.string(IFLA_IFNAME);
        link.mtu = attributes.u32(IFLA_MTU);
        link.hardwareType = info->ifi_type;
        link.flags = info->ifi_flags;
        link.operState = attributes.u8(IFLA_OPERSTATE, IF_OPER_UNKNOWN);
        link.hardwareAddress = attributes.bytes(IFLA_ADDRESS);
        data->links.append(link);
    });
}

int readAddresses(quint32 family, AdapterData *data)
{
    ifaddrmsg header{};
    header.ifa_family = quint8(family);
    return rtnetlink::dump(RTM_GETADDR, &header, sizeof header, [family, data](const nlmsghdr *answer) {
        if (answer->nlmsg_type != RTM_NEWADDR)
            return;
        const ifaddrmsg *info = rtnetlink::headerOf<ifaddrmsg>(answer);
        if (!wantsFamily(family, info->ifa_family))
            return;
        const rtnetlink::Attributes attributes = rtnetlink::attributesOf<ifaddrmsg>(answer);
        // IFA_LOCAL is the interface's own IPv4 address (IFA_ADDRESS is the peer on
        // point-to-point links); IPv6 has only IFA_ADDRESS.
        const QByteArray bytes = info->ifa_family == AF_INET && attributes.has(IFA_LOCAL)
                                     ? attributes.bytes(IFA_LOCAL)
                                     : attributes.bytes(IFA_ADDRESS);
        AddressData address = socketAddress(info->ifa_family, bytes, info->ifa_index);
        if (address.length == 0)
            return;
        address.prefixLength = info->ifa_prefixlen;
        data->unicast.append(address);
    });
}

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
    rtmsg header{};
    header.rtm_family = quint8(family);
    return rtnetlink::dump(RTM_GETROUTE, &header, sizeof header, [family, data](const nlmsghdr *answer) {
        if (answer->nlmsg_type != RTM_NEWROUTE)
            return;
        const rtmsg *route = rtnetlink::headerOf<rtmsg>(answer);
        if (!wantsFamily(family, route->rtm_family) || (route->rtm_family != AF_INET && route->rtm_family != AF_INET6))
            return;
        const rtnetlink::Attributes attributes = rtnetlink::attributesOf<rtmsg>(answer);
        if (attributes.u32(RTA_TABLE, route->rtm_table) != RT_TABLE_MAIN || route->rtm_type != RTN_UNICAST
            || route->rtm_dst_len != 0 || (route->rtm_flags & RTM_F_CLONED))
            return;
        const quint32 metric = attributes.u32(RTA_PRIORITY);
        if (attributes.has(RTA_GATEWAY)) {
            addGateway(route->rtm_family, attributes.bytes(RTA_GATEWAY), attributes.u32(RTA_OIF), metric, data);
            return;
        }
        if (const rtattr *multipath = attributes.get(RTA_MULTIPATH)) {
            int length = int(RTA_PAYLOAD(multipath));
            for (auto *hop = static_cast<const rtnexthop *>(RTA_DATA(multipath)); RTNH_OK(hop, length);
                 length -= NLMSG_ALIGN(hop->rtnh_len), hop = RTNH_NEXT(hop)) {
                const rtnetlink::Attributes hopAttributes(RTNH_DATA(hop), hop->rtnh_len - int(RTNH_LENGTH(0)));
                addGateway(route->rtm_family, hopAttributes.bytes(RTA_GATEWAY), quint32(hop->rtnh_ifindex),
                           metric, data);
            }
        }
    });
}

IfOperStatus operStatus(const LinkData &link)
{
    if ((link.flags & IFF_UP) && (link.flags & IFF_LOWER_UP))
        return IfOperStatus::Up;
    switch (link.operState) {
    case IF_OPER_NOTPRESENT: return IfOperStatus::NotPresent;
    case IF_OPER_LOWERLAYERDOWN: return IfOperStatus::LowerLayerDown;
    case IF_OPER_DORMANT: return IfOperStatus::Dormant;
    case IF_OPER_TESTING: return IfOperStatus::Testing;
    default: return IfOperStatus::Down;
    }
}

quint32 ifType(quint16 hardwareType)
{
    switch (hardwareType) {
    case ARPHRD_ETHER: return IfTypeEthernetCsmacd;
    case ARPHRD_LOOPBACK: return IfTypeSoftwareLoopback;
    case ARPHRD_NONE: return IfTypePropVirtual; // TUN devices
    default: return IfTypeOther;
    }
}

// Hands out aligned pieces of the caller's buffer; with no buffer it only counts.
class Arena
{
public:
    explicit Arena(char *base) : m_base(base) {}
    bool writing() const { return m_base != nullptr; }
    size_t used() const { return m_used; }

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

template<typename Entry>
void appendAddresses(Arena &arena, const QList<AddressData> &all, quint32 index, Entry **first)
{
    Entry *previous = nullptr;
    for (const AddressData &data : all) {
        if (data.index != index)
            continue;
        Entry *entry = arena.template take<Entry>();
        const SocketAddress address = copyAddress(arena, data);
        if (!arena.writing())
            continue;
        entry->address = address;
        if constexpr (std::is_same_v<Entry, IpAdapterUnicastAddress>)
            entry->onLinkPrefixLength = data.prefixLength;
        (previous ? previous->next : *first) = entry;
        previous = entry;
    }
}

void layOut(Arena &arena, const AdapterData &data, quint32 flags)
{
    IpAdapterAddresses *previous = nullptr;
    for (const LinkData &link : data.links) {
        IpAdapterAddresses *adapter = arena.take<IpAdapterAddresses>();

        char *name = arena.take<char>(size_t(link.name.size()) + 1);
        if (name)
            memcpy(name, link.name.constData(), size_t(link.name.size()) + 1);

        char16_t *friendly = nullptr;
        if (!(flags & GaaFlagSkipFriendlyName)) {
            const QString text = QString::fromLocal8Bit(link.name);
            friendly = arena.take<char16_t>(size_t(text.size()) + 1);
            if (friendly)
                memcpy(friendly, text.utf16(), (size_t(text.size()) + 1) * sizeof(char16_t));
        }

        IpAdapterUnicastAddress *firstUnicast = nullptr;
        if (!(flags & GaaFlagSkipUnicast))
            appendAddresses(arena, data.unicast, link.index, &firstUnicast);
        IpAdapterGatewayAddress *firstGateway = nullptr;
        if (flags & GaaFlagIncludeGateways)
            appendAddresses(arena, data.gateways, link.index, &firstGateway);

        if (!arena.writing())
            continue;
        adapter->ifIndex = link.index;
        adapter->ipv6IfIndex = link.index;
        adapter->luid = link.index;
        adapter->adapterName = name;
        adapter->friendlyName = friendly;
        adapter->mtu = link.mtu;
        adapter->ifType = ifType(link.hardwareType);
        adapter->operStatus = operStatus(link);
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
    if (reserved || !sizePointer || (family != AfUnspec && family != AfInet && family != AfInet6))
        return lasterror::errorInvalidParameter;

    AdapterData data;
    int error = readLinks(&data);
    if (error == 0 && !(flags & GaaFlagSkipUnicast))
        error = readAddresses(family, &data);
    if (error == 0 && (flags & GaaFlagIncludeGateways))
        error = readGateways(family, &data);
    if (error != 0)
        return errorFromErrno(error);
    if (data.links.isEmpty())
        return lasterror::errorNoData;

    std::sort(data.links.begin(), data.links.end(),
              [](const LinkData &a, const LinkData &b) { return a.index < b.index; });
    // Best gateway first; the IPv4 ones lead among equal metrics.
    std::stable_sort(data.gateways.begin(), data.gateways.end(), [](const AddressData &a, const AddressData &b) {
        if (a.metric != b.metric)
            return a.metric < b.metric;
        return a.address.ss_family == AF_INET && b.address.ss_family != AF_INET;
    });

    Arena measure(nullptr);
    layOut(measure, data, flags);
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
    GetAdaptersAddressesFunction replacement;
    {
        std::lock_guard lock(g_replacementMutex);
        replacement = g_replacement;
    }
    if (replacement)
        return replacement(family, flags, reserved, adapterAddresses, sizePointer);
    return systemGetAdaptersAddresses(family, flags, reserved, adapterAddresses, sizePointer);
}

void replaceGetAdaptersAddressesForTesting(GetAdaptersAddressesFunction function)
{
    std::lock_guard lock(g_replacementMutex);
    g_replacement = std::move(function);
}

} // namespace iphelper

#pragma once

#include <QtGlobal>

#include <functional>

#include <sys/socket.h>

// The IP Helper: routes, interfaces and adapters as the system's routing stack knows them.
// Addresses passed as 32-bit numbers are in network byte order, as the IP Helper takes them.
// Interface indexes are those the kernel and QNetworkInterface use.
namespace iphelper {

inline constexpr quint32 AfUnspec = AF_UNSPEC;
inline constexpr quint32 AfInet = AF_INET;
inline constexpr quint32 AfInet6 = AF_INET6;

// Flags of getAdaptersAddresses. The ones the adapter data here has no list for (anycast,
// multicast, DNS servers, WINS) are accepted and change nothing.
inline constexpr quint32 GaaFlagSkipUnicast = 0x0001;
inline constexpr quint32 GaaFlagSkipAnycast = 0x0002;
inline constexpr quint32 GaaFlagSkipMulticast = 0x0004;
inline constexpr quint32 GaaFlagSkipDnsServer = 0x0008;
inline constexpr quint32 GaaFlagIncludePrefix = 0x0010;
inline constexpr quint32 GaaFlagSkipFriendlyName = 0x0020;
inline constexpr quint32 GaaFlagIncludeGateways = 0x0080;
inline constexpr quint32 GaaFlagIncludeAllInterfaces = 0x0100;

inline constexpr quint32 IfTypeOther = 1;
inline constexpr quint32 IfTypeEthernetCsmacd = 6;
inline constexpr quint32 IfTypeSoftwareLoopback = 24;
inline constexpr quint32 IfTypePropVirtual = 53;

enum class IfOperStatus : quint32 {
    Up = 1, // administratively up and with carrier
    Down,
    Testing,
    Unknown,
    Dormant,
    NotPresent,
    LowerLayerDown,
};

struct SocketAddress
{
    sockaddr *socketAddress = nullptr;
    int length = 0;
};

struct IpAdapterUnicastAddress
{
    IpAdapterUnicastAddress *next = nullptr;
    SocketAddress address;
    quint8 onLinkPrefixLength = 0;
};

struct IpAdapterGatewayAddress
{
    IpAdapterGatewayAddress *next = nullptr;
    SocketAddress address;
};

// One adapter of the list getAdaptersAddresses writes. Every pointer points into the
// caller's buffer; the adapters come in the system's order, linked by next.
struct IpAdapterAddresses
{
    IpAdapterAddresses *next = nullptr;
    quint32 ifIndex = 0;
    const char *adapterName = nullptr;
    IpAdapterUnicastAddress *firstUnicastAddress = nullptr;
    const char16_t *friendlyName = nullptr;
    quint8 physicalAddress[8] = {};
    quint32 physicalAddressLength = 0;
    quint32 mtu = 0;
    quint32 ifType = IfTypeOther;
    IfOperStatus operStatus = IfOperStatus::Unknown;
    quint32 ipv6IfIndex = 0;
    // Default gateways of the adapter, best (lowest metric) first; only with
    // GaaFlagIncludeGateways.
    IpAdapterGatewayAddress *firstGatewayAddress = nullptr;
    quint64 luid = 0;
};

inline constexpr quint32 MibIpRouteTypeDirect = 3;
inline constexpr quint32 MibIpRouteTypeIndirect = 4;
inline constexpr quint32 MibIpProtoLocal = 2;
inline constexpr quint32 MibIpProtoNetmgmt = 3;

// One row of the IPv4 forward table.
struct MibIpForwardRow
{
    quint32 forwardDest = 0;
    quint32 forwardMask = 0;
    quint32 forwardNextHop = 0;
    quint32 forwardIfIndex = 0;
    quint32 forwardType = 0;
    quint32 forwardProto = 0;
    quint32 forwardMetric1 = 0;
};

// The route the system would use to reach destAddr (sourceAddr 0: any source).
// Returns 0 or a system error code (no route: errorNetworkUnreachable).
quint32 getBestRoute(quint32 destAddr, quint32 sourceAddr, MibIpForwardRow *bestRoute);

// The interface index of that route.
quint32 getBestInterface(quint32 destAddr, quint32 *bestIfIndex);

// Writes the adapter list into the caller's buffer of *sizePointer bytes. When the buffer
// is missing or too small, returns errorBufferOverflow and sets *sizePointer to the size
// needed now (which may have grown by the next call). family is AfUnspec, AfInet or AfInet6;
// reserved must be null. Returns 0, errorBufferOverflow, errorNoData (no adapters),
// errorInvalidParameter or another system error code.
quint32 getAdaptersAddresses(quint32 family, quint32 flags, void *reserved,
                             IpAdapterAddresses *adapterAddresses, quint32 *sizePointer);

// Test hook: getAdaptersAddresses answers through this function instead of the system
// until it is called with an empty function.
using GetAdaptersAddressesFunction =
    std::function<quint32(quint32 family, quint32 flags, void *reserved,
                          IpAdapterAddresses *adapterAddresses, quint32 *sizePointer)>;
void replaceGetAdaptersAddressesForTesting(GetAdaptersAddressesFunction function);

} // namespace iphelper

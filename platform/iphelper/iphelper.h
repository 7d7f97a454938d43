#pragma once

#include <QByteArray>
#include <QString>
#include <QUuid>
#include <QtGlobal>

#include <functional>

#include <netinet/in.h>
#include <sys/socket.h>

// The IP Helper: routes, interfaces and adapters as the system's routing stack knows them.
// Addresses passed as 32-bit numbers are in network byte order, as the IP Helper takes them.
// Interface indexes are those the kernel and QNetworkInterface use.
namespace iphelper {

inline constexpr quint32 afUnspec = AF_UNSPEC;
inline constexpr quint32 afInet = AF_INET;
inline constexpr quint32 afInet6 = AF_INET6;

// Flags of getAdaptersAddresses. The ones the adapter data here has no list for (anycast,
// multicast, DNS servers, WINS) are accepted and change nothing.
inline constexpr quint32 gaaFlagSkipUnicast = 0x0001;
inline constexpr quint32 gaaFlagSkipAnycast = 0x0002;
inline constexpr quint32 gaaFlagSkipMulticast = 0x0004;
inline constexpr quint32 gaaFlagSkipDnsServer = 0x0008;
inline constexpr quint32 gaaFlagIncludePrefix = 0x0010;
inline constexpr quint32 gaaFlagSkipFriendlyName = 0x0020;
inline constexpr quint32 gaaFlagIncludeGateways = 0x0080;
inline constexpr quint32 gaaFlagIncludeAllInterfaces = 0x0100;

inline constexpr quint32 ifTypeOther = 1;
inline constexpr quint32 ifTypeEthernetCsmacd = 6;
inline constexpr quint32 ifTypeSoftwareLoopback = 24;
inline constexpr quint32 ifTypePropVirtual = 53;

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
    quint32 ifType = ifTypeOther;
    IfOperStatus operStatus = IfOperStatus::Unknown;
    quint32 ipv6IfIndex = 0;
    // Default gateways of the adapter, best (lowest metric) first; only with
    // gaaFlagIncludeGateways.
    IpAdapterGatewayAddress *firstGatewayAddress = nullptr;
    quint64 luid = 0;
};

inline constexpr quint16 mibIpAddrPrimary = 0x0001;

// One row of the IPv4 address table (MIB_IPADDRROW); addresses in network byte order.
struct MibIpAddrRow
{
    quint32 addr = 0;
    quint32 index = 0;
    quint32 mask = 0;
    quint32 bCastAddr = 0; // the low bit of the broadcast address
    quint32 reasmSize = 0;
    quint16 unused1 = 0;
    quint16 type = 0;
};

// The IPv4 address table as getIpAddrTable writes it: numEntries rows follow.
struct MibIpAddrTable
{
    quint32 numEntries = 0;
    MibIpAddrRow table[1];
};

// Every IPv4 address of every interface, in the buffer protocol of getIpForwardTable;
// order sorts the rows by address.
quint32 getIpAddrTable(MibIpAddrTable *table, quint32 *size, bool order);

inline constexpr quint32 mibIpRouteTypeDirect = 3;
inline constexpr quint32 mibIpRouteTypeIndirect = 4;
inline constexpr quint32 mibIpProtoLocal = 2;
inline constexpr quint32 mibIpProtoNetmgmt = 3;

// One row of the IPv4 forward table (MIB_IPFORWARDROW). Read rows carry destination, mask,
// next hop, interface, type, protocol and metric; the other fields are what the system
// keeps for them.
struct MibIpForwardRow
{
    quint32 forwardDest = 0;
    quint32 forwardMask = 0;
    quint32 forwardPolicy = 0;
    quint32 forwardNextHop = 0;
    quint32 forwardIfIndex = 0;
    quint32 forwardType = 0;
    quint32 forwardProto = 0;
    quint32 forwardAge = 0;
    quint32 forwardNextHopAS = 0;
    quint32 forwardMetric1 = 0;
    quint32 forwardMetric2 = 0;
    quint32 forwardMetric3 = 0;
    quint32 forwardMetric4 = 0;
    quint32 forwardMetric5 = 0;
};

// The IPv4 forward table as getIpForwardTable writes it: numEntries rows follow.
struct MibIpForwardTable
{
    quint32 numEntries = 0;
    MibIpForwardRow table[1];
};

// The route the system would use to reach destAddr (sourceAddr 0: any source).
// Returns 0 or a system error code (no route: errorNetworkUnreachable).
quint32 getBestRoute(quint32 destAddr, quint32 sourceAddr, MibIpForwardRow *bestRoute);

// The interface index of that route.
quint32 getBestInterface(quint32 destAddr, quint32 *bestIfIndex);

// Writes the adapter list into the caller's buffer of *sizePointer bytes. When the buffer
// is missing or too small, returns errorBufferOverflow and sets *sizePointer to the size
// needed now (which may have grown by the next call). family is afUnspec, afInet or afInet6;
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

// The main IPv4 routing table, one row per next hop, in the system's buffer protocol:
// with a missing or short buffer, errorInsufficientBuffer and the size needed in *size.
// order sorts the rows by destination. Routes on a device without a gateway but with a
// preferred source of that device's own address (see createIpForwardEntry) are reported
// with that address as their next hop.
quint32 getIpForwardTable(MibIpForwardTable *table, quint32 *size, bool order);

// Adds a route to the main table. Another route to the same destination stays (Linux keys
// routes by destination and metric, so the new one is appended); only an identical route
// gives errorObjectAlreadyExists. A next hop that is an address of this machine becomes a
// route on the device that holds it (whatever forwardIfIndex says), reported back with that
// next hop. forwardProto becomes the
// route's protocol mark; forwardMetric1 its metric.
quint32 createIpForwardEntry(const MibIpForwardRow *row);

// Removes the route with the row's destination, mask, next hop, interface and metric;
// errorNotFound when there is none.
quint32 deleteIpForwardEntry(const MibIpForwardRow *row);

// Names and ids: the LUID of an interface is its index here.
quint32 convertInterfaceAliasToLuid(const QString &alias, quint64 *luid);
quint32 convertInterfaceLuidToIndex(quint64 luid, quint32 *index);
quint32 convertInterfaceIndexToLuid(quint32 index, quint64 *luid);

// One interface (MIB_IF_ROW2), looked up by interfaceLuid, or by interfaceIndex when the
// LUID is 0. interfaceGuid is stable while the interface keeps its index and name.
struct MibIfRow2
{
    quint64 interfaceLuid = 0;
    quint32 interfaceIndex = 0;
    QUuid interfaceGuid;
    QString alias;
    quint32 type = ifTypeOther;
    IfOperStatus operStatus = IfOperStatus::Unknown;
    quint32 mtu = 0;
    QByteArray physicalAddress;
};

// errorFileNotFound when the interface does not exist (any more).
quint32 getIfEntry2(MibIfRow2 *row);

// One interface of one address family (MIB_IPINTERFACE_ROW). Linux keeps no metric per
// interface, so this layer does: an interface nobody gave a metric has 0, so the routes
// made on it keep the metrics they are given. connected: administratively up with carrier.
struct MibIpInterfaceRow
{
    quint32 family = afUnspec;
    quint64 interfaceLuid = 0;
    quint32 interfaceIndex = 0;
    bool useAutomaticMetric = true;
    quint32 metric = 0;
    bool connected = false;
    quint32 nlMtu = 0;
};

void initializeIpInterfaceEntry(MibIpInterfaceRow *row);
// Reads the row of row->family (afInet or afInet6) for row->interfaceLuid (or the index when
// the LUID is 0); errorNotFound for an unknown interface.
quint32 getIpInterfaceEntry(MibIpInterfaceRow *row);
// Stores the row's metric for its interface and family (useAutomaticMetric clears it), and
// sets the interface's MTU to nlMtu unless that is 0 (one MTU for both families here).
quint32 setIpInterfaceEntry(const MibIpInterfaceRow *row);

// An address of the IPv4 or IPv6 family (SOCKADDR_INET); the port fields are unused.
union SockAddrInet
{
    sockaddr_in ipv4;
    sockaddr_in6 ipv6;
    sa_family_t family;
};

enum class DadState : quint32 { Invalid = 0, Tentative, Duplicate, Deprecated, Preferred };

inline constexpr quint32 infiniteLifetime = 0xffffffff;

// One unicast address of an interface (MIB_UNICASTIPADDRESS_ROW).
struct MibUnicastIpAddressRow
{
    SockAddrInet address{};
    quint64 interfaceLuid = 0;
    quint32 interfaceIndex = 0;
    quint32 validLifetime = infiniteLifetime;
    quint32 preferredLifetime = infiniteLifetime;
    quint8 onLinkPrefixLength = 0;
    DadState dadState = DadState::Invalid;
};

void initializeUnicastIpAddressEntry(MibUnicastIpAddressRow *row);
// Adds the address to the interface (by LUID, or index when the LUID is 0);
// errorObjectAlreadyExists when the interface already has it with that prefix length.
quint32 createUnicastIpAddressEntry(const MibUnicastIpAddressRow *row);
quint32 deleteUnicastIpAddressEntry(const MibUnicastIpAddressRow *row);

enum class MibNotificationType : quint32 {
    ParameterNotification = 0,
    AddInstance = 1,
    DeleteInstance = 2,
    InitialNotification = 3,
};

// Change notifications run the callback on a thread of their own, one change at a time,
// until cancelMibChangeNotify2 (which waits for a running callback to return, so it must
// not be called from the callback). They see the network namespace of the thread that
// registered them.
using NotificationHandle = void *;
using UnicastIpAddressChangeCallback = void (*)(void *callerContext, const MibUnicastIpAddressRow *row,
                                                MibNotificationType notificationType);

// family is afInet, afInet6 or afUnspec. With initialNotification the callback runs once
// with no row (InitialNotification) as soon as the registration stands.
quint32 notifyUnicastIpAddressChange(quint32 family, UnicastIpAddressChangeCallback callback, void *callerContext,
                                     bool initialNotification, NotificationHandle *handle);
// Ends any of the change notifications here.
quint32 cancelMibChangeNotify2(NotificationHandle handle);

// The tables below (getIpForwardTable2, getIpInterfaceTable) are allocated for the caller,
// who gives them back with freeMibTable.
void freeMibTable(void *memory);

// Every interface of one family, or of both (afUnspec: each interface once per family),
// in the system's order. Rows as getIpInterfaceEntry reads them.
struct MibIpInterfaceTable
{
    quint32 numEntries = 0;
    MibIpInterfaceRow table[1];
};
quint32 getIpInterfaceTable(quint32 family, MibIpInterfaceTable **table);

// A destination (IP_ADDRESS_PREFIX): the address with its family, and the prefix length.
struct IpAddressPrefix
{
    SockAddrInet prefix;
    quint8 prefixLength;
};

// One route of the IPv4 or IPv6 routing table (MIB_IPFORWARD_ROW2): the kernel's main table.
// A route with several next hops gives one row per next hop. nextHop has the destination's
// family and the unspecified address for a route on the link itself; a link-local IPv6
// next hop carries its interface as scope id. metric is the kernel's route priority and
// protocol the kernel's protocol mark (rtm_protocol): 2 for routes the kernel made for an
// interface's own networks, 3 for routes made by management, as the IP Helper numbers them.
// Routes here are permanent: lifetimes read as infiniteLifetime, age as 0, and loopback,
// autoconfigureAddress, publish and immortal as false; the last four mean nothing to the
// kernel and are not kept.
struct MibIpForwardRow2
{
    quint64 interfaceLuid;
    quint32 interfaceIndex;
    IpAddressPrefix destinationPrefix;
    SockAddrInet nextHop;
    quint32 validLifetime;
    quint32 preferredLifetime;
    quint32 metric;
    quint32 protocol;
    bool loopback;
    bool autoconfigureAddress;
    bool publish;
    bool immortal;
    quint32 age;
};

struct MibIpForwardTable2
{
    quint32 numEntries = 0;
    MibIpForwardRow2 table[1];
};

// Every byte of the row zero (the addresses' padding too, so that rows compare bytewise),
// then infinite lifetimes.
void initializeIpForwardEntry(MibIpForwardRow2 *row);

// family is afInet, afInet6 or afUnspec (both, IPv4 first). The table order is the
// kernel's: by destination, and for one destination by metric.
quint32 getIpForwardTable2(quint32 family, MibIpForwardTable2 **table);

// Adds the route on the interface of interfaceLuid (or interfaceIndex when the LUID is 0).
// The destination has no bits past its prefix length, the lifetimes are infinite, and the
// protocol is at most 255 (0 becomes 3); otherwise errorInvalidParameter. An identical
// route gives errorObjectAlreadyExists; another route to the same destination stays, and of
// two IPv4 routes with one destination and metric the newer is preferred. The kernel keeps
// no IPv6 route of metric 0 (it would get the kernel's default metric, 1024, and lose to an
// older route of that metric): such a route gets metric 1, the lowest there is for IPv6.
quint32 createIpForwardEntry2(const MibIpForwardRow2 *row);

// Removes the route of the row's destination, interface and next hop (an unspecified next
// hop matches any), and of its metric and protocol when they are not 0; errorNotFound when
// there is none.
quint32 deleteIpForwardEntry2(const MibIpForwardRow2 *row);

// The route changes of one family, or both with afUnspec, one changed row at a time, as
// notifyUnicastIpAddressChange delivers address changes. On Linux an interface that goes
// down loses its IPv4 routes without a word from the kernel, and one that loses or gets back
// its carrier keeps its routes while their worth changes; so whenever an interface's
// connected state changes (and when it goes away) the callback also runs, once per family,
// with ParameterNotification and a row that names only the interface and the family.
using RouteChangeCallback = void (*)(void *callerContext, const MibIpForwardRow2 *row,
                                     MibNotificationType notificationType);
quint32 notifyRouteChange2(quint32 family, RouteChangeCallback callback, void *callerContext,
                           bool initialNotification, NotificationHandle *handle);

// The interface changes of one family, or both with afUnspec (each change once per family),
// as notifyUnicastIpAddressChange delivers address changes: ParameterNotification with the
// interface's row (as getIpInterfaceEntry reads it) whenever its connected state changes,
// DeleteInstance with a row that names only the interface and the family when it goes.
using IpInterfaceChangeCallback = void (*)(void *callerContext, const MibIpInterfaceRow *row,
                                           MibNotificationType notificationType);
quint32 notifyIpInterfaceChange(quint32 family, IpInterfaceChangeCallback callback, void *callerContext,
                                bool initialNotification, NotificationHandle *handle);

} // namespace iphelper

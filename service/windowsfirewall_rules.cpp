// The rule builders: one per kind of traffic the firewall lets through or stops.
#include "windowsfirewall.h"

#include "lasterror/lasterror.h"
#include "logger.h"
#include "windowsutils.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QNetworkInterface>

using fwpm::ConditionField;
using fwpm::ConditionValue;
using fwpm::FilterCondition;
using fwpm::Layer;
using fwpm::Value;

namespace {

const Logger logger(QStringLiteral("WindowsFirewall"));

// Ports are given from this machine's side: the client port is always the local one and the server
// port the remote one, for outbound and inbound filters alike.
constexpr quint16 dhcpClientPort = 68;
constexpr quint16 dhcpServerPort = 67;
constexpr quint16 dhcpv6ClientPort = 546;
constexpr quint16 dhcpv6ServerPort = 547;

struct LayerText
{
    Layer layer;
    const char *text;
};

// The conditions are left empty for the caller to fill in. WFP takes a filter without conditions
// as matching everything at its layer, so filterConditions must be set before the filter is added.
// Within a sublayer WFP tries filters from the highest weight down, so the weight settles which of
// two overlapping rules wins, not the order of adding.
fwpm::Filter filterOf(Layer layer, fwpm::ActionType action, quint8 weight, quint32 flags = 0)
{
    fwpm::Filter filter;
    filter.layerKey = layer;
    filter.action = action;
    filter.weight = weight;
    filter.flags = flags;
    return filter;
}

FilterCondition equalTo(ConditionField field, const Value &value)
{
    return {field, fwpm::MatchType::Equal, ConditionValue::of(value)};
}

// WFP joins conditions on the same field with OR and conditions on different fields with AND.
// These two therefore mean "UDP or TCP", and a caller that appends remote port 443 gets "(UDP or
// TCP) and port 443". Both entries must keep the same field for this to hold.
QList<FilterCondition> tcpOrUdp()
{
    return {equalTo(ConditionField::IpProtocol, Value::uint8(fwpm::ipProtocolUdp)),
            equalTo(ConditionField::IpProtocol, Value::uint8(fwpm::ipProtocolTcp))};
}

// From the range's address as it is (host bits included) to its broadcast address.
FilterCondition remoteAddressIn(const IPAddress &range)
{
    return {ConditionField::IpRemoteAddress, fwpm::MatchType::Range,
            ConditionValue::range(Value::address(range.address()), Value::address(range.broadcastAddress()))};
}

// Anything other than IPv6 comes out as false and is treated as IPv4, so callers run hasFamily()
// first to keep out entries with no family.
bool isIpv6(QAbstractSocket::NetworkLayerProtocol family)
{
    return family == QAbstractSocket::IPv6Protocol;
}

// An entry that is no address has nothing to match; it is left out of its set rather than
// failing the whole set (on Windows it becomes a filter that never matches).
bool hasFamily(QAbstractSocket::NetworkLayerProtocol family, const QString &name, const QString &text)
{
    // Callers turn a false from here into a true of their own, so one unusable entry in a list
    // costs a warning and not the whole list.
    if (family == QAbstractSocket::IPv4Protocol || family == QAbstractSocket::IPv6Protocol)
        return true;
    logger.warning() << "No filter for" << name << "- not an address:" << text;
    return false;
}

} // namespace

// Adds four filters, outbound and inbound for each IP version, and gives up at the first that
// fails. Filters added before the failure are not taken back here.
bool WindowsFirewall::allowDhcpTraffic(quint8 weight, const QString &name)
{
    using fwpm::ActionType;
    const Value udp = Value::uint8(fwpm::ipProtocolUdp);

    fwpm::Filter out = filterOf(Layer::AleAuthConnectV4, ActionType::Permit, weight);
    out.filterConditions = {equalTo(ConditionField::IpProtocol, udp),
                            equalTo(ConditionField::IpLocalPort, Value::uint16(dhcpClientPort)),
                            equalTo(ConditionField::IpRemotePort, Value::uint16(dhcpServerPort)),
                            equalTo(ConditionField::IpRemoteAddress, Value::address(QHostAddress::Broadcast))};
    if (!addFilter(out, name, QStringLiteral("Allow Outbound DHCP"), QString()))
        return false;

    fwpm::Filter in = filterOf(Layer::AleAuthRecvAcceptV4, ActionType::Permit, weight);
    // The answer comes from the server's own address, which is not known beforehand, so only the
    // protocol and the ports are checked. Local stays 68 and remote stays 67 although the packet
    // now travels the other way.
    in.filterConditions = {equalTo(ConditionField::IpProtocol, udp),
                           equalTo(ConditionField::IpLocalPort, Value::uint16(dhcpClientPort)),
                           equalTo(ConditionField::IpRemotePort, Value::uint16(dhcpServerPort))};
    if (!addFilter(in, name, QStringLiteral("Allow inbound DHCP"), QString()))
        return false;

    // A DHCPv6 client talks from its port to the servers' port, to the multicast group and
    // to servers that answer it by unicast, so the address is left open.
    const QList<FilterCondition> dhcpv6 = {equalTo(ConditionField::IpProtocol, udp),
                                           equalTo(ConditionField::IpLocalPort, Value::uint16(dhcpv6ClientPort)),
                                           equalTo(ConditionField::IpRemotePort, Value::uint16(dhcpv6ServerPort))};
    fwpm::Filter out6 = filterOf(Layer::AleAuthConnectV6, ActionType::Permit, weight);
    out6.filterConditions = dhcpv6;
    if (!addFilter(out6, name, QStringLiteral("Allow outbound DHCPv6"), QString()))
        return false;
    fwpm::Filter in6 = filterOf(Layer::AleAuthRecvAcceptV6, ActionType::Permit, weight);
    in6.filterConditions = dhcpv6;
    return addFilter(in6, name, QStringLiteral("Allow inbound DHCPv6"), QString());
}

// Permits one program by its identity, whatever the port or remote address. Both layers are IPv4
// ones, so the program's IPv6 traffic gets no permit from this method.
bool WindowsFirewall::allowAppTraffic(const QString &executablePath, quint8 weight, const QString &name)
{
    QByteArray appId;
    // WFP recognises a program by an application id and not by a plain path string. The id is
    // fetched before any filter is built, so a path that cannot be resolved leaves no half of the
    // pair behind.
    if (fwpm::getAppIdFromFileName(executablePath, &appId) != 0) {
        WindowsUtils::logWindowsError(QStringLiteral("FwpmGetAppIdFromFileName0 failure"));
        return false;
    }
    const QString baseName = QFileInfo(executablePath).baseName();
    const LayerText layers[] = {{Layer::AleAuthConnectV4, "Permit (out) IPv4 Traffic of: "},
                                {Layer::AleAuthRecvAcceptV4, "Permit (in) IPv4 Traffic of: "}};
    for (const LayerText &layer : layers) {
        // Clearing the action right makes this a hard permit: an ordinary block filter in a
        // sublayer that WFP evaluates later does not override it. Without the flag the permit
        // would only settle the matter within its own sublayer.
        fwpm::Filter filter =
            filterOf(layer.layer, fwpm::ActionType::Permit, weight, fwpm::filterFlagClearActionRight);
        filter.filterConditions = {equalTo(ConditionField::AleAppId, Value::byteBlob(appId))};
        if (!addFilter(filter, name, QLatin1String(layer.text) + baseName, QString()))
            return false;
    }
    return true;
}

// Opens an adapter completely, in both directions and for both IP versions, with the interface
// index as the only condition. The index is cast to unsigned, so callers must pass a real one: -1
// would become 4294967295 and match no adapter.
bool WindowsFirewall::allowAdapterTraffic(int interfaceIndex, quint8 weight, const QString &name)
{
    const LayerText layers[] = {{Layer::AleAuthConnectV4, "out"},
                                {Layer::AleAuthRecvAcceptV4, "in"},
                                {Layer::AleAuthConnectV6, "out"},
                                {Layer::AleAuthRecvAcceptV6, "in"}};
    for (const LayerText &layer : layers) {
        fwpm::Filter filter = filterOf(layer.layer, fwpm::ActionType::Permit, weight);
        filter.filterConditions = {equalTo(ConditionField::InterfaceIndex, Value::uint32(quint32(interfaceIndex)))};
        // Each arg() call fills the lowest numbered marker still left, so the direction goes into
        // %0 and the index into %1, giving for example "Allow out traffic on Adapter 7".
        const QString description =
            QStringLiteral("Allow %0 traffic on Adapter %1").arg(QLatin1String(layer.text)).arg(interfaceIndex);
        if (!addFilter(filter, name, description, QString()))
            return false;
    }
    return true;
}

// Blocks by the port at the far end. A connection from here to port 53 of another host matches,
// while a local program listening on port 53 does not match when its peer uses some other port.
bool WindowsFirewall::blockPortTraffic(quint16 port, quint8 weight, const QString &name)
{
    const LayerText layers[] = {{Layer::AleAuthConnectV6, "outgoing v6"},
                                {Layer::AleAuthConnectV4, "outgoing v4"},
                                {Layer::AleAuthRecvAcceptV4, "incoming v4"},
                                {Layer::AleAuthRecvAcceptV6, "incoming v6"}};
    for (const LayerText &layer : layers) {
        fwpm::Filter filter = filterOf(layer.layer, fwpm::ActionType::Block, weight);
        filter.filterConditions = tcpOrUdp() << equalTo(ConditionField::IpRemotePort, Value::uint16(port));
        const QString description = QStringLiteral("Block %1 on Port %2").arg(QLatin1String(layer.text)).arg(port);
        if (!addFilter(filter, name, description, QString()))
            return false;
    }
    return true;
}

bool WindowsFirewall::addToAndFrom(fwpm::Filter shape, bool ipv6, const QString &before, const QString &after,
                                   const QString &name, const QString &tag)
{
    const LayerText layers[] = {{ipv6 ? Layer::AleAuthConnectV6 : Layer::AleAuthConnectV4, "to"},
                                {ipv6 ? Layer::AleAuthRecvAcceptV6 : Layer::AleAuthRecvAcceptV4, "from"}};
    for (const LayerText &layer : layers) {
        // The shape is a copy owned by this call, so overwriting its layer does not touch the
        // caller's filter. Whatever layer the caller put there is replaced on both rounds.
        shape.layerKey = layer.layer;
        if (!addFilter(shape, name, before + QLatin1String(layer.text) + after, tag))
            return false;
    }
    return true;
}

// Returns true both when the two filters were added and when the entry was skipped for having no
// family; false means that adding a filter failed.
bool WindowsFirewall::allowRangeTraffic(const IPAddress &range, quint8 weight, const QString &name,
                                        const QString &tag)
{
    if (!hasFamily(range.type(), name, range.toString()))
        return true;
    // The layer given here is only a placeholder, since addToAndFrom() sets the real one from the
    // address family.
    fwpm::Filter filter = filterOf(Layer::AleAuthConnectV4, fwpm::ActionType::Permit, weight);
    filter.filterConditions = {remoteAddressIn(range)};
    return addToAndFrom(filter, isIpv6(range.type()), QStringLiteral("Permit traffic "), QLatin1Char(' ') + range.toString(),
                        name, tag);
}

bool WindowsFirewall::allowHostPortTraffic(const QHostAddress &address, quint16 port, quint8 weight,
                                           const QString &name, const QString &tag, int interfaceIndex)
{
    if (!hasFamily(address.protocol(), name, address.toString()))
        return true;
    fwpm::Filter filter =
        filterOf(Layer::AleAuthConnectV4, fwpm::ActionType::Permit, weight, fwpm::filterFlagClearActionRight);
    // The three fields must all match, so the permit covers TCP and UDP to this one port of this
    // one host and nothing else there.
    filter.filterConditions = tcpOrUdp() << equalTo(ConditionField::IpRemotePort, Value::uint16(port))
                                         << equalTo(ConditionField::IpRemoteAddress, Value::address(address));
    // Zero or a negative index means any interface. A positive one adds a further condition, which
    // narrows the permit to traffic that uses that adapter.
    if (interfaceIndex > 0)
        filter.filterConditions << equalTo(ConditionField::InterfaceIndex, Value::uint32(quint32(interfaceIndex)));
    return addToAndFrom(filter, isIpv6(address.protocol()), QStringLiteral("Permit traffic "),
                        QStringLiteral(" %1 on port %2").arg(address.toString()).arg(port), name, tag);
}

bool WindowsFirewall::blockRangeTraffic(const IPAddress &range, quint8 weight, const QString &name,
                                        const QString &tag)
{
    if (!hasFamily(range.type(), name, range.toString()))
        return true;
    // Where this range overlaps a permitted one in the same sublayer, the weights decide. A permit
    // for one host inside a blocked range needs the higher weight to get through.
    fwpm::Filter filter = filterOf(Layer::AleAuthConnectV4, fwpm::ActionType::Block, weight);
    filter.filterConditions = {remoteAddressIn(range)};
    return addToAndFrom(filter, isIpv6(range.type()), QStringLiteral("Block traffic "),
                        QStringLiteral(" %1 ").arg(range.toString()), name, tag);
}

// Frames between virtual machines are handled at the MAC layers, below the ALE layers that the
// other builders use. IP fields are not the test here; the layer 2 flag for traffic from one
// virtual machine to another is.
bool WindowsFirewall::allowHyperVTraffic()
{
    const LayerText layers[] = {{Layer::OutboundMacFrameNative, "Permit Hyper-V => Hyper-V outbound"},
                                {Layer::InboundMacFrameNative, "Permit Hyper-V => Hyper-V inbound"}};
    for (const LayerText &layer : layers) {
        fwpm::Filter filter = filterOf(layer.layer, fwpm::ActionType::Permit, ownTrafficWeight);
        filter.filterConditions = {equalTo(ConditionField::L2Flags, Value::uint32(fwpm::conditionL2IsVm2Vm))};
        if (!addFilter(filter, QStringLiteral("Allow Hyper-V Traffic"), QLatin1String(layer.text), QString()))
            return false;
    }
    return true;
}

// Loopback is permitted by adapter and not by address range, so each loopback interface gets its
// four filters. When the system lists none, nothing is added and the result is still true.
bool WindowsFirewall::allowLoopbackTraffic()
{
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &interface : interfaces) {
        if (interface.type() != QNetworkInterface::Loopback)
            continue;
        if (!allowAdapterTraffic(interface.index(), killSwitchExceptionWeight,
                                 QStringLiteral("Allow Loopback traffic on device %1").arg(interface.name())))
            return false;
    }
    return true;
}

// Runs the builders in sequence and stops at the first that fails, so a false may leave the
// earlier exceptions added and the later ones missing. The order does not affect which rule wins,
// because the weights passed along decide that.
bool WindowsFirewall::addStandingExceptions()
{
    // The service's own program file, as the system names the running process.
    const QString ownExecutable = QCoreApplication::applicationFilePath();
    // An empty path does not end the method. The error is set and logged here, and
    // allowAppTraffic() is still given the path later in the chain, where its application id
    // lookup decides the outcome.
    if (ownExecutable.isEmpty()) {
        lasterror::setLastError(lasterror::errorFileNotFound);
        WindowsUtils::logWindowsError(QStringLiteral("Err fetching dos path"));
    }
    return allowDhcpTraffic(killSwitchExceptionWeight, QStringLiteral("Allow DHCP Traffic"))
           && allowHyperVTraffic()
           && allowAppTraffic(ownExecutable, ownTrafficWeight, QStringLiteral("Allow all for Velmorin.exe"))
           && blockPortTraffic(dnsPort, killSwitchWeight, QStringLiteral("Block all DNS"))
           && allowLoopbackTraffic();
}

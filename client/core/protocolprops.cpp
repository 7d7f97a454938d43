/*
 * Converts protocols and transports to their stored lower-case texts and back, and answers fixed
 * questions about a protocol, such as its display name, service group, port and transport. The
 * texts are not kept in a table: lowerKey reads them from the Qt meta-enum, and the parsers
 * convert one candidate after another to text until one matches. Configuration keys and debug
 * output build on the same protoToString. No state is kept, so the functions can be called in any
 * order.
 */
#include "protocolprops.h"

#include <QMetaEnum>
#include <QRandomGenerator>

namespace qelv {

using namespace ProtocolEnumNS;

namespace {

// Protocols whose install port is drawn at random so that servers do not all listen on
// the well-known port.
constexpr int randomInstallPortFirst = 30000;
// Inclusive: 49999 itself can be drawn, so the range holds 20000 ports.
constexpr int randomInstallPortLast = 49999;

// A value without an enumerator has no key; valueToKey then returns null and the result is an
// empty text.
template<typename Enum>
QString lowerKey(Enum value)
{
    return QString::fromLatin1(QMetaEnum::fromType<Enum>().valueToKey(value)).toLower();
}

} // namespace

QList<Proto> ProtocolProps::allProtocols()
{
    const QMetaEnum metaEnum = QMetaEnum::fromType<Proto>();
    QList<Proto> all;
    // The loop index doubles as the enum value, which works only while Proto counts up from 0
    // without gaps. The list starts with Any.
    for (int i = 0; i < metaEnum.keyCount(); ++i)
        all.append(static_cast<Proto>(i));
    return all;
}

TransportProto ProtocolProps::transportProtoFromString(const QString &p)
{
    const QMetaEnum metaEnum = QMetaEnum::fromType<TransportProto>();
    // Both sides are compared in lower case, so "TCP" and "tcp" both give Tcp.
    const QString wanted = p.toLower();
    for (int i = 0; i < metaEnum.keyCount(); ++i) {
        const auto transport = static_cast<TransportProto>(metaEnum.value(i));
        if (lowerKey(transport) == wanted)
            return transport;
    }
    // Unknown or empty text falls back to Udp, so callers cannot tell it from a stored "udp".
    return Udp;
}

QString ProtocolProps::transportProtoToString(TransportProto proto, Proto)
{
    return transportProtoToString(proto);
}

QString ProtocolProps::transportProtoToString(TransportProto proto)
{
    return lowerKey(proto);
}

// Unlike the transport lookup, this one is case-sensitive: "wireguard" gives WireGuard, while
// "WireGuard" ends at Any.
Proto ProtocolProps::protoFromString(const QString &p)
{
    for (const Proto proto : allProtocols()) {
        if (protoToString(proto) == p)
            return proto;
    }
    return Any;
}

QString ProtocolProps::protoToString(Proto p)
{
    // Any is stored as the empty text, not as its key "any".
    if (p == Any)
        return {};
    return lowerKey(p);
}

// Any has no entry, and ShadowSocks and SSXray share a name, so a name cannot be mapped back to
// one protocol. The map is rebuilt on each call, so the tr() texts follow the translator installed
// at that time.
QMap<Proto, QString> ProtocolProps::protocolHumanNames()
{
    return {
        {ShadowSocks, QStringLiteral("Shadowsocks")},
        {WireGuard, QStringLiteral("WireGuard")},
        {Owg, QStringLiteral("OstreloWG")},
        {L2tp, QStringLiteral("L2TP")},
        {Xray, QStringLiteral("XRay")},
        {SSXray, QStringLiteral("Shadowsocks")},
        {TorWebSite, QStringLiteral("Website in Tor network")},
        {Dns, QStringLiteral("DNS Service")},
        {Sftp, QObject::tr("SFTP service")},
        {Socks5Proxy, QObject::tr("SOCKS5 proxy server")},
    };
}

QMap<Proto, QString> ProtocolProps::protocolDescriptions()
{
    return {};
}

ServiceType ProtocolProps::protocolService(Proto p)
{
    // Without a default label, compilers can warn when a new enumerator is not handled here.
    switch (p) {
    case ShadowSocks:
    case WireGuard:
    case Owg:
    case Xray:
        return ServiceType::Vpn;
    case L2tp:
    case TorWebSite:
    case Dns:
    case Sftp:
    case Socks5Proxy:
        return ServiceType::Other;
    case Any:
    case SSXray:
        break;
    }
    return ServiceType::None;
}

int ProtocolProps::getPortForInstall(Proto p)
{
    switch (p) {
    case ShadowSocks:
    case WireGuard:
    case Owg:
    case Socks5Proxy:
        // bounded() excludes its upper limit, hence the + 1.
        return QRandomGenerator::global()->bounded(randomInstallPortFirst, randomInstallPortLast + 1);
    default:
        // Xray and Sftp are installed on 443 and 222 even though their ports count as changeable.
        return defaultPort(p);
    }
}

int ProtocolProps::defaultPort(Proto p)
{
    switch (p) {
    case ShadowSocks: return 6789;
    case WireGuard: return 51820;
    case Owg: return 55424;
    case Xray: return 443;
    case Dns: return 53;
    case Sftp: return 222;
    case Socks5Proxy: return 38080;
    default: return -1;
    }
}

bool ProtocolProps::defaultPortChangeable(Proto p)
{
    switch (p) {
    case ShadowSocks:
    case WireGuard:
    case Owg:
    case Xray:
    case Sftp:
    case Socks5Proxy:
        return true;
    default:
        return false;
    }
}

TransportProto ProtocolProps::defaultTransportProto(Proto p)
{
    switch (p) {
    case ShadowSocks:
    // Shadowsocks over Xray relays both TCP streams and UDP datagrams.
    case SSXray:
        return TcpAndUdp;
    case Xray:
    case TorWebSite:
    case Sftp:
    case Socks5Proxy:
        return Tcp;
    default:
        return Udp;
    }
}

bool ProtocolProps::defaultTransportProtoChangeable(Proto)
{
    return false;
}

QString ProtocolProps::key_proto_config_data(Proto p)
{
    // WireGuard gives "wireguard_config_data"; Any adds nothing in front and gives "_config_data".
    return protoToString(p) + QLatin1String("_config_data");
}

QString ProtocolProps::key_proto_config_path(Proto p)
{
    return protoToString(p) + QLatin1String("_config_path");
}

QString protocolVersionSuffix(const QJsonObject &protocolConfig)
{
    const QJsonValue version = protocolConfig.value(QLatin1String("protocol_version"));
    // A version stored as the JSON number 2 is not a string and gets no suffix.
    if (!version.isString())
        return {};
    const QString text = version.toString();
    if (text == QLatin1String("2"))
        return QObject::tr(" (version 2)");
    if (text == QLatin1String("1.5"))
        return QObject::tr(" (version 1.5)");
    return {};
}

namespace ProtocolEnumNS {
QDebug operator<<(QDebug debug, Proto proto)
{
    // The saver restores the stream's spacing on return, so nospace() does not affect what the
    // caller writes next.
    QDebugStateSaver saver(debug);
    debug.nospace() << ProtocolProps::protoToString(proto);
    return debug;
}
} // namespace ProtocolEnumNS

} // namespace qelv

#pragma once

#include <QDebug>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

namespace qelv {

// The key names of these enumerations are read through the meta-enum at run time and
// their lower-cased forms are stored in server entries and configurations: renaming or
// reordering a key changes stored data.
namespace ProtocolEnumNS {
Q_NAMESPACE

enum Proto {
    Any = 0,
    ShadowSocks,
    WireGuard,
    Owg,
    L2tp,
    Xray,
    SSXray,
    TorWebSite,
    Dns,
    Sftp,
    Socks5Proxy
};
Q_ENUM_NS(Proto)

enum TransportProto {
    Udp = 0,
    Tcp,
    TcpAndUdp
};
Q_ENUM_NS(TransportProto)

enum ServiceType {
    None = 0,
    Vpn,
    Other
};
Q_ENUM_NS(ServiceType)

// Writes the stored form of the protocol (empty for Any).
QDebug operator<<(QDebug debug, Proto proto);
} // namespace ProtocolEnumNS

using ProtocolEnumNS::Proto;
using ProtocolEnumNS::ServiceType;
using ProtocolEnumNS::TransportProto;

// Fixed properties of the protocols and their stored text forms. Stateless: the object
// exists only to be the QML singleton "ProtocolProps".
class ProtocolProps : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    Q_INVOKABLE static QList<qelv::ProtocolEnumNS::Proto> allProtocols();

    Q_INVOKABLE static qelv::ProtocolEnumNS::TransportProto transportProtoFromString(const QString &p);
    // The protocol argument is accepted for callers that have one at hand; it does not
    // change the result.
    Q_INVOKABLE static QString transportProtoToString(qelv::ProtocolEnumNS::TransportProto proto,
                                                      qelv::ProtocolEnumNS::Proto p);
    Q_INVOKABLE static QString transportProtoToString(qelv::ProtocolEnumNS::TransportProto proto);

    Q_INVOKABLE static qelv::ProtocolEnumNS::Proto protoFromString(const QString &p);
    Q_INVOKABLE static QString protoToString(qelv::ProtocolEnumNS::Proto p);

    Q_INVOKABLE static QMap<qelv::ProtocolEnumNS::Proto, QString> protocolHumanNames();
    Q_INVOKABLE static QMap<qelv::ProtocolEnumNS::Proto, QString> protocolDescriptions();

    Q_INVOKABLE static qelv::ProtocolEnumNS::ServiceType protocolService(qelv::ProtocolEnumNS::Proto p);

    // A random port from 30000-49999 for the protocols whose port is free to choose,
    // otherwise the default port (-1 where there is none).
    Q_INVOKABLE static int getPortForInstall(qelv::ProtocolEnumNS::Proto p);
    Q_INVOKABLE static int defaultPort(qelv::ProtocolEnumNS::Proto p);
    Q_INVOKABLE static bool defaultPortChangeable(qelv::ProtocolEnumNS::Proto p);

    Q_INVOKABLE static qelv::ProtocolEnumNS::TransportProto defaultTransportProto(qelv::ProtocolEnumNS::Proto p);
    Q_INVOKABLE static bool defaultTransportProtoChangeable(qelv::ProtocolEnumNS::Proto p);

    // Keys of a protocol's object inside a per-connection configuration.
    Q_INVOKABLE static QString key_proto_config_data(qelv::ProtocolEnumNS::Proto p);
    Q_INVOKABLE static QString key_proto_config_path(qelv::ProtocolEnumNS::Proto p);
};

// Display suffix for the "protocol_version" member of one protocol object of a stored
// container entry: " (version 2)", " (version 1.5)" or the empty text.
QString protocolVersionSuffix(const QJsonObject &protocolConfig);

} // namespace qelv

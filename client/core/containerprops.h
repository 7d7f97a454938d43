#pragma once

#include "protocolprops.h"

#include <QDebug>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace qelv {

// The stored names of the containers are built from these keys at run time: renaming or
// reordering a key changes stored server entries.
namespace ContainerEnumNS {
Q_NAMESPACE

enum DockerContainer {
    None = 0,
    Owg,
    Owg2,
    WireGuard,
    Xray,
    SSXray,
    TorWebSite,
    Dns,
    Sftp,
    Socks5Proxy
};
Q_ENUM_NS(DockerContainer)

// Writes the stored name of the container.
QDebug operator<<(QDebug debug, DockerContainer container);
} // namespace ContainerEnumNS

using ContainerEnumNS::DockerContainer;

// Fixed properties of the containers and their stored names. Stateless: the object exists
// only to be the QML singleton "ContainerProps".
class ContainerProps : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Unknown names give None; a warning is written unless the text is empty or "none".
    Q_INVOKABLE static qelv::ContainerEnumNS::DockerContainer containerFromString(const QString &container);
    Q_INVOKABLE static QString containerToString(qelv::ContainerEnumNS::DockerContainer container);
    // A container number from QML or stored data; nothing (after a warning) for a number
    // that names no container, which must never be taken as one.
    static std::optional<DockerContainer> containerFromNumber(int number);
    Q_INVOKABLE static QString containerTypeToString(qelv::ContainerEnumNS::DockerContainer c);
    // The key under which a stored container entry keeps its protocol object.
    Q_INVOKABLE static QString containerTypeToProtocolString(qelv::ContainerEnumNS::DockerContainer c);

    Q_INVOKABLE static QList<qelv::ContainerEnumNS::DockerContainer> allContainers();

    Q_INVOKABLE static QMap<qelv::ContainerEnumNS::DockerContainer, QString> containerHumanNames();
    Q_INVOKABLE static QMap<qelv::ContainerEnumNS::DockerContainer, QString> containerDescriptions();
    Q_INVOKABLE static QMap<qelv::ContainerEnumNS::DockerContainer, QString> containerDetailedDescriptions();

    Q_INVOKABLE static QList<qelv::ProtocolEnumNS::Proto> protocolsForContainer(qelv::ContainerEnumNS::DockerContainer container);
    Q_INVOKABLE static qelv::ProtocolEnumNS::ServiceType containerService(qelv::ContainerEnumNS::DockerContainer c);
    Q_INVOKABLE static qelv::ProtocolEnumNS::Proto defaultProtocol(qelv::ContainerEnumNS::DockerContainer c);

    Q_INVOKABLE static bool isSupportedByCurrentPlatform(qelv::ContainerEnumNS::DockerContainer c);
    Q_INVOKABLE static QStringList fixedPortsForContainer(qelv::ContainerEnumNS::DockerContainer c);

    static QString easySetupHeader(DockerContainer container);
    static QString easySetupDescription(DockerContainer container);
    static int easySetupOrder(DockerContainer container);
    static int installPageOrder(DockerContainer container);
    static bool isEasySetupContainer(DockerContainer container);
    static bool isShareable(DockerContainer container);
    static bool isOwgContainer(DockerContainer container);
};

} // namespace qelv

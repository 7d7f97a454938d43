/*
 * Answers fixed questions about containers: their text names, descriptions, protocol and place in
 * the set-up pages. Most names are derived from the enumerators through Qt's meta-object system,
 * and the conversions from text and number rely on the enum's values running from 0 without gaps.
 * Questions about protocols go through defaultProtocol, so a container's protocol is decided in
 * one place. Nothing is stored: the lists and maps are built anew at each call.
 */
#include "containerprops.h"

#include <QMetaEnum>

namespace qelv {

using namespace ContainerEnumNS;

namespace {

// Uses the enumerator's own name, WireGuard giving "wireguard", so renaming an enumerator changes
// the text containerToString writes and containerFromString accepts. A value without an enumerator
// gives an empty text.
QString lowerKey(DockerContainer container)
{
    return QString::fromLatin1(QMetaEnum::fromType<DockerContainer>().valueToKey(container)).toLower();
}

} // namespace

// Inverts containerToString by trying each container in turn, so the two cannot drift apart. The
// match is exact and case-sensitive: "ostrelo-wireguard" gives WireGuard, while "wireguard" gives
// None and a warning.
DockerContainer ContainerProps::containerFromString(const QString &container)
{
    for (const DockerContainer c : allContainers()) {
        if (containerToString(c) == container)
            return c;
    }
    // Empty text means no container and passes quietly. Other unknown text returns None as well,
    // so the log is the one place where the difference shows.
    if (!container.isEmpty() && container != QLatin1String("none"))
        qWarning() << "ContainerProps::containerFromString: unknown container" << container << ", ignoring";
    return DockerContainer::None;
}

std::optional<DockerContainer> ContainerProps::containerFromNumber(int number)
{
    // keyCount() counts names, not the highest value; it works as the bound because values have no
    // gaps or aliases. With ten names, 9 passes and 10 is refused.
    if (number >= 0 && number < QMetaEnum::fromType<DockerContainer>().keyCount())
        return static_cast<DockerContainer>(number);
    qWarning() << "ContainerProps::containerFromNumber: unknown container number" << number << ", ignoring";
    // Not None, which is a valid number here: the caller can tell a bad number from "no
    // container".
    return std::nullopt;
}

// The texts must differ from container to container, since containerFromString returns the first
// match. Socks5Proxy, for example, takes the default branch and gives "ostrelo-socks5proxy".
QString ContainerProps::containerToString(DockerContainer container)
{
    switch (container) {
    case DockerContainer::None: return QStringLiteral("none");
    case DockerContainer::Owg: return QStringLiteral("ostrelo-owg");
    case DockerContainer::Owg2: return QStringLiteral("ostrelo-owg2");
    default: return QLatin1String("ostrelo-") + lowerKey(container);
    }
}

// Has no prefix and gives Owg and Owg2 the same text, so the result cannot be turned back into one
// container.
QString ContainerProps::containerTypeToString(DockerContainer c)
{
    switch (c) {
    case DockerContainer::None: return QStringLiteral("none");
    case DockerContainer::Owg:
    case DockerContainer::Owg2: return QStringLiteral("owg");
    default: return lowerKey(c);
    }
}

QString ContainerProps::containerTypeToProtocolString(DockerContainer c)
{
    // Without this test None would be looked up as Proto::Any, which is what defaultProtocol
    // returns for it.
    if (c == DockerContainer::None)
        return QStringLiteral("none");
    return ProtocolProps::protoToString(defaultProtocol(c));
}

// None is in the list like any other enumerator, so a caller that wants real containers has to
// skip it.
QList<DockerContainer> ContainerProps::allContainers()
{
    const int count = QMetaEnum::fromType<DockerContainer>().keyCount();
    QList<DockerContainer> all;
    for (int i = 0; i < count; ++i)
        all.append(static_cast<DockerContainer>(i));
    return all;
}

// Owg and Owg2 share one name, so it cannot identify a container. Because the map is built per
// call, tr() uses the translation installed at that moment.
QMap<DockerContainer, QString> ContainerProps::containerHumanNames()
{
    return {
        {DockerContainer::None, QStringLiteral("Not installed")},
        {DockerContainer::Owg, QStringLiteral("OstreloWG")},
        {DockerContainer::Owg2, QStringLiteral("OstreloWG")},
        {DockerContainer::WireGuard, QStringLiteral("WireGuard")},
        {DockerContainer::Xray, QStringLiteral("XRay")},
        {DockerContainer::SSXray, QStringLiteral("Shadowsocks")},
        {DockerContainer::TorWebSite, QObject::tr("Website in Tor network")},
        {DockerContainer::Dns, QObject::tr("VelmorinDNS")},
        {DockerContainer::Sftp, QObject::tr("SFTP file sharing service")},
        {DockerContainer::Socks5Proxy, QObject::tr("SOCKS5 proxy server")},
    };
}

// None and SSXray have no entry, so a lookup has to cope with a missing key; QMap::value() then
// gives an empty string.
QMap<DockerContainer, QString> ContainerProps::containerDescriptions()
{
    const QString owg = QObject::tr("OstreloWG is a special protocol based on WireGuard. It provides high connection "
                                    "speed and ensures stable operation even in the most challenging network "
                                    "conditions.");
    return {
        {DockerContainer::WireGuard,
         QObject::tr("WireGuard - popular VPN protocol with high performance, high speed and low power "
                     "consumption.")},
        {DockerContainer::Owg, owg},
        {DockerContainer::Owg2, owg},
        {DockerContainer::Xray,
         QObject::tr("XRay with REALITY masks VPN traffic as web traffic and protects against active probing. "
                     "It is highly resistant to detection and offers high speed.")},
        {DockerContainer::TorWebSite, QObject::tr("Deploy a WordPress site on the Tor network in two clicks.")},
        {DockerContainer::Dns,
         QObject::tr("Replace the current DNS server with your own. This will increase your privacy level.")},
        {DockerContainer::Sftp,
         QObject::tr("Create a file vault on your server to securely store and transfer files.")},
        {DockerContainer::Socks5Proxy, QObject::tr("")},
    };
}

// Covers fewer containers than the short descriptions: Owg has a text there but none here, and
// None and SSXray are absent from both.
QMap<DockerContainer, QString> ContainerProps::containerDetailedDescriptions()
{
    return {
        {DockerContainer::WireGuard,
         QObject::tr("WireGuard is a modern, streamlined VPN protocol. Its encryption settings are fixed, "
                     "which keeps it simple and gives it low latency and high throughput, but its packets "
                     "carry recognisable signatures that DPI systems identify easily.\n\n"
                     "Features:\n"
                     "* Available on all platforms of the application\n"
                     "* Low power consumption on mobile devices\n"
                     "* Minimal configuration\n"
                     "* Easily detected by DPI systems (susceptible to blocking)\n"
                     "* Operates over the UDP network protocol")},
        {DockerContainer::Owg2,
         QObject::tr("OstreloWG is a protocol based on WireGuard. It keeps WireGuard's simplicity and speed "
                     "and removes its main weakness, easy detection by DPI systems, by obfuscating its "
                     "traffic.\n\n"
                     "Choose OstreloWG when you need a fast and stealthy connection.\n\n"
                     "Features:\n"
                     "* Available on all platforms of the application\n"
                     "* Low battery consumption on mobile devices\n"
                     "* Minimal settings\n"
                     "* Undetectable by traffic analysis systems (DPI)\n"
                     "* Operates over the UDP network protocol")},
        {DockerContainer::Xray,
         QObject::tr("REALITY, developed by the creators of XRay, recognises censorship systems during the "
                     "TLS handshake and redirects suspicious traffic to a legitimate, well-known web site "
                     "that presents its genuine certificate.\n\n"
                     "Unlike VMess, VLESS and XTLS-Vision, REALITY has a built-in \"friend-or-foe\" "
                     "detection: probes see only the real web site, while the client's traffic reaches the "
                     "VPN.\n\n"
                     "Features:\n"
                     "* Resistant to active probing and DPI systems\n"
                     "* No special configuration is needed to disguise traffic\n"
                     "* Effective in heavily censored regions\n"
                     "* Minimal battery consumption\n"
                     "* Operates over the TCP network protocol")},
        {DockerContainer::TorWebSite, QObject::tr("Website in Tor network")},
        {DockerContainer::Dns, QObject::tr("DNS Service")},
        {DockerContainer::Sftp,
         QObject::tr("After installation, Velmorin creates a file storage on your server. You can reach it "
                     "with FileZilla or other SFTP clients, or mount it as a disk on your computer.\n\n"
                     "For details, see the support section \"Create SFTP file storage.\"")},
        {DockerContainer::Socks5Proxy, QObject::tr("SOCKS5 proxy server")},
    };
}

// Gives at most one protocol; None yields an empty list instead of one holding Proto::Any.
QList<Proto> ContainerProps::protocolsForContainer(DockerContainer container)
{
    if (container == DockerContainer::None)
        return {};
    return {defaultProtocol(container)};
}

// None is not filtered out here, so protocolService receives Proto::Any for it.
ServiceType ContainerProps::containerService(DockerContainer c)
{
    return ProtocolProps::protocolService(defaultProtocol(c));
}

Proto ContainerProps::defaultProtocol(DockerContainer c)
{
    // There is no default label, so compilers that check enum switches can warn about a container
    // without a case; such a container would end as Proto::Any.
    switch (c) {
    case DockerContainer::Owg:
    case DockerContainer::Owg2: return Proto::Owg;
    case DockerContainer::WireGuard: return Proto::WireGuard;
    case DockerContainer::Xray: return Proto::Xray;
    case DockerContainer::SSXray: return Proto::SSXray;
    case DockerContainer::TorWebSite: return Proto::TorWebSite;
    case DockerContainer::Dns: return Proto::Dns;
    case DockerContainer::Sftp: return Proto::Sftp;
    case DockerContainer::Socks5Proxy: return Proto::Socks5Proxy;
    case DockerContainer::None: break;
    }
    return Proto::Any;
}

// True for None too, so this cannot be used to filter out the empty choice.
bool ContainerProps::isSupportedByCurrentPlatform(DockerContainer)
{
    return true;
}

QStringList ContainerProps::fixedPortsForContainer(DockerContainer)
{
    return {};
}

// The header, description, order and isEasySetupContainer each test for Owg2 separately. Offering
// another container in the easy set-up means changing all four together.
QString ContainerProps::easySetupHeader(DockerContainer container)
{
    if (container == DockerContainer::Owg2)
        return tr("Automatic");
    return {};
}

QString ContainerProps::easySetupDescription(DockerContainer container)
{
    if (container == DockerContainer::Owg2)
        return tr("OstreloWG protocol will be installed. It provides high connection speed and ensures "
                  "stable operation even in the most challenging network conditions.");
    return {};
}

int ContainerProps::easySetupOrder(DockerContainer container)
{
    return container == DockerContainer::Owg2 ? 1 : 0;
}

// 0 marks a container without a place, Owg among them. The numbers have a gap, 3 being followed by
// 8, so they cannot serve as list indexes.
int ContainerProps::installPageOrder(DockerContainer container)
{
    switch (container) {
    case DockerContainer::Owg2: return 1;
    case DockerContainer::WireGuard: return 2;
    case DockerContainer::Xray: return 3;
    case DockerContainer::SSXray: return 8;
    default: return 0;
    }
}

bool ContainerProps::isEasySetupContainer(DockerContainer container)
{
    return container == DockerContainer::Owg2;
}

// None counts as shareable, while service containers such as Dns and Sftp fall to the default. A
// newly added container is not shareable until it is listed here.
bool ContainerProps::isShareable(DockerContainer container)
{
    switch (container) {
    case DockerContainer::None:
    case DockerContainer::Owg:
    case DockerContainer::Owg2:
    case DockerContainer::WireGuard:
    case DockerContainer::Xray:
    case DockerContainer::SSXray:
        return true;
    default:
        return false;
    }
}

// The same pair that defaultProtocol maps to Proto::Owg; the two have to stay in step.
bool ContainerProps::isOwgContainer(DockerContainer container)
{
    return container == DockerContainer::Owg || container == DockerContainer::Owg2;
}

namespace ContainerEnumNS {
// Stands in the enum's own namespace so that argument-dependent lookup finds it wherever a
// container is streamed.
QDebug operator<<(QDebug debug, DockerContainer container)
{
    // Restores the stream's spacing on return; otherwise nospace() would also affect whatever the
    // caller prints next.
    QDebugStateSaver saver(debug);
    debug.nospace() << ContainerProps::containerToString(container);
    return debug;
}
} // namespace ContainerEnumNS

} // namespace qelv

/*
 * Sets, removes and reads the tunnel's peer by sending text messages through
 * WindowsTunnelService::uapiCommand() and parsing the lines that come back. updatePeer() checks
 * its input, lets the peer through the firewall, routes the server's addresses outside the tunnel
 * and then sends the message; if the tunnel refuses, the routes and filters are taken back.
 * addInterface() has to come first, as it sets the adapter index and the route monitor used here.
 * A pipe that fails or times out gives an empty answer, which counts as a refusal.
 */
#include "wireguardutilswindows.h"

#include "logger.h"
#include "windowsroutemonitor.h"
#include "wireguardfirewall.h"

#include <QStringList>

#include <algorithm>

// The peer over the tunnel's control pipe: lines of WireGuard's configuration protocol,
// keys in lower-case hexadecimal.

namespace {

const Logger logger(QStringLiteral("WireguardUtilsWindows"));

constexpr int persistentKeepaliveSeconds = 60;
constexpr qsizetype keySize = 32;

// The 32 bytes of a Base64 key; false for anything else.
bool decodeKey(const QString &base64, QByteArray *key)
{
    // Aborting on errors makes one stray character fail the whole key; the default would skip it
    // and decode the rest. A 32-byte key is 44 characters long with its padding.
    const auto decoded = QByteArray::fromBase64Encoding(base64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != keySize)
        return false;
    *key = decoded.decoded;
    return true;
}

// A value that would add a line (or worse) to the message.
bool breaksLines(const QString &value)
{
    // A line feed (0x0A) inside an address would end the endpoint line early and turn the rest
    // into a line of its own. An empty value passes.
    return std::any_of(value.cbegin(), value.cend(), [](QChar character) { return character.unicode() < 0x20 || character.unicode() == 0x7f; });
}

// The "errno=" answer of a "set=1" message; -1 when there is none.
int answerErrno(const QString &answer)
{
    // The first errno line decides: "errno=0" gives 0, while "errno=" without a number gives -1,
    // as does an empty answer.
    for (const QString &line : answer.split(u'\n')) {
        if (line.startsWith(QLatin1String("errno="))) {
            bool ok = false;
            const int value = line.mid(6).toInt(&ok);
            return ok ? value : -1;
        }
    }
    return -1;
}

} // namespace

bool WireguardUtilsWindows::updatePeer(const InterfaceConfig &config)
{
    QByteArray publicKey;
    QByteArray presharedKey;
    if (!decodeKey(config.serverPublicKey, &publicKey)) {
        logger.error() << "serverPublicKey is not a key";
        return false;
    }
    if (!config.serverPskKey.isEmpty() && !decodeKey(config.serverPskKey, &presharedKey)) {
        logger.error() << "serverPskKey is not a key";
        return false;
    }
    // These two values enter the message as they came, whereas keys are written as hexadecimal and
    // ranges from parsed addresses.
    for (const auto &[name, value] : {std::pair{"serverIpv4AddrIn", &config.serverIpv4AddrIn},
                                      std::pair{"serverIpv6AddrIn", &config.serverIpv6AddrIn}}) {
        if (breaksLines(*value)) {
            logger.error() << name << "holds a line break or control character; the peer is not set";
            return false;
        }
    }
    if (config.serverIpv4AddrIn.isNull() && config.serverIpv6AddrIn.isNull()) {
        logger.warning() << "Failed to create peer with no endpoints";
        return false;
    }

    // Until this set is in place the kill switch blocks every other address, so it comes before
    // the tunnel learns of the peer and starts sending to it. Nothing has been changed before this
    // point, so the returns above have nothing to undo.
    if (config.killSwitchOption && m_firewall && !m_firewall->enablePeerTraffic(config, m_adapterIndex)) {
        logger.error() << "Failed to let the peer's traffic through the kill switch";
        return false;
    }
    logger.debug() << "Configuring peer" << QString::fromLatin1(publicKey.toHex()) << "via" << config.serverIpv4AddrIn;

    QString message = QStringLiteral("set=1\npublic_key=%1\n").arg(QString::fromLatin1(publicKey.toHex()));
    if (!presharedKey.isEmpty())
        message += QStringLiteral("preshared_key=%1\n").arg(QString::fromLatin1(presharedKey.toHex()));
    if (!config.serverIpv4AddrIn.isNull())
        message += QStringLiteral("endpoint=%1:%2\n").arg(config.serverIpv4AddrIn).arg(config.serverPort);
    else
        message += QStringLiteral("endpoint=[%1]:%2\n").arg(config.serverIpv6AddrIn).arg(config.serverPort);
    // replace_allowed_ips has to precede the allowed_ip lines: it empties the peer's earlier list,
    // so that a repeated update replaces the ranges instead of adding to them.
    message += QStringLiteral("replace_allowed_ips=true\npersistent_keepalive_interval=%1\n").arg(persistentKeepaliveSeconds);
    for (const IPAddress &range : config.allowedIPAddressRanges)
        message += QStringLiteral("allowed_ip=%1/%2\n").arg(range.address().toString()).arg(range.prefixLength());

    // Both exclusion helpers use the route monitor without checking it, so this condition guards
    // them here and in deletePeer().
    const bool exclude = m_routeMonitor && config.hopType != InterfaceConfig::MultiHopExit;
    if (exclude)
        addServerExclusions(config);
    presharedKey.fill('\0');
    if (setOverPipe(message))
        return true;
    logger.error() << "The tunnel did not take the peer";
    // Undone in reverse order, routes before filters. The filters are found again by the server
    // key they were recorded under.
    if (exclude)
        deleteServerExclusions(config);
    if (config.killSwitchOption && m_firewall)
        m_firewall->disablePeerTraffic(config.serverPublicKey);
    return false;
}

// Apart from a malformed key, no failure stops the removal: routes, filters and the tunnel's peer
// are each attempted, and the result is true only when both the filters and the peer went.
bool WireguardUtilsWindows::deletePeer(const InterfaceConfig &config)
{
    QByteArray publicKey;
    if (!decodeKey(config.serverPublicKey, &publicKey)) {
        logger.error() << "serverPublicKey is not a key";
        return false;
    }
    if (m_routeMonitor && config.hopType != InterfaceConfig::MultiHopExit)
        deleteServerExclusions(config);
    const bool filtersRemoved = !m_firewall || m_firewall->disablePeerTraffic(config.serverPublicKey);
    const bool removed =
        setOverPipe(QStringLiteral("set=1\npublic_key=%1\nremove=true\n").arg(QString::fromLatin1(publicKey.toHex())));
    if (!removed)
        logger.error() << "The tunnel did not remove the peer";
    return removed && filtersRemoved;
}

bool WireguardUtilsWindows::setOverPipe(const QString &message)
{
    // A "set=1" answer holds nothing but its result.
    const QString answer = m_tunnelService.uapiCommand(message);
    logger.debug() << "DATA:" << answer;
    return answerErrno(answer) == 0;
}

QList<WireguardUtils::PeerStatus> WireguardUtilsWindows::getPeerStatus()
{
    // The answer holds the interface's private key: nothing of it is logged.
    const QString answer = m_tunnelService.uapiCommand(QStringLiteral("get=1"));
    QList<PeerStatus> peers;
    PeerStatus peer;
    // Each public_key line starts a new peer, and the values after it belong to that peer until
    // the next such line. The last peer has no successor to push it into the list, hence the
    // append after the loop.
    for (const QString &line : answer.split(u'\n')) {
        const qsizetype equals = line.indexOf(u'=');
        if (equals <= 0)
            continue;
        const QStringView name = QStringView(line).left(equals);
        const QStringView value = QStringView(line).mid(equals + 1);
        if (name == QLatin1String("public_key")) {
            if (!peer.publicKey.isEmpty())
                peers.append(peer);
            peer = PeerStatus();
            peer.publicKey = QString::fromLatin1(QByteArray::fromHex(value.toLatin1()).toBase64());
        } else if (name == QLatin1String("tx_bytes")) {
            peer.txBytes = qint64(value.toDouble());
        } else if (name == QLatin1String("rx_bytes")) {
            peer.rxBytes = qint64(value.toDouble());
        } else if (name == QLatin1String("last_handshake_time_sec")) {
            // Seconds and nanoseconds come on separate lines and add up in milliseconds:
            // 1700000000 and 250000000 give 1700000000250. Two zeros leave 0, no handshake yet.
            peer.handshake += value.toLongLong() * 1000;
        } else if (name == QLatin1String("last_handshake_time_nsec")) {
            peer.handshake += value.toLongLong() / 1000000;
        }
    }
    if (!peer.publicKey.isEmpty())
        peers.append(peer);
    return peers;
}

void WireguardUtilsWindows::addServerExclusions(const InterfaceConfig &config)
{
    // The tunnel's own packets to its server leave outside the tunnel. The daemon usually
    // holds that exclusion already (the server is among the excluded addresses); the monitor
    // then refuses the second one, and the route stays the daemon's.
    for (const QString &address : {config.serverIpv4AddrIn, config.serverIpv6AddrIn}) {
        if (address.isEmpty())
            continue;
        const IPAddress prefix = IPAddress::create(address);
        // Only a route the monitor accepted is recorded, which is what lets
        // deleteServerExclusions() tell this object's routes from the daemon's.
        if (m_routeMonitor->addExclusionRoute(prefix) && !m_serverExclusions.contains(prefix))
            m_serverExclusions.append(prefix);
    }
}

void WireguardUtilsWindows::deleteServerExclusions(const InterfaceConfig &config)
{
    for (const QString &address : {config.serverIpv4AddrIn, config.serverIpv6AddrIn}) {
        if (address.isEmpty())
            continue;
        const IPAddress prefix = IPAddress::create(address);
        // removeOne() is false for an address not recorded here, and its route then stays in
        // place.
        if (m_serverExclusions.removeOne(prefix))
            m_routeMonitor->deleteExclusionRoute(prefix);
    }
}

/*
 * Writes the WireGuard text for one card node as a list of lines, after checking the text values
 * that go into it. buildWireguardClientConfig runs unsafeField first and returns an empty string
 * on a refusal; past that point it fills in defaults and joins lines without testing again. A new
 * text value therefore needs its own check in unsafeField. MTU and keepalive are numbers and need
 * none.
 */
#include "wireguardini.h"

#include "owgobfuscation.h"
#include "peercard.h"
#include "utils.h"

#include <QDebug>
#include <QStringList>

bool WireguardIniConfig::isSafeValue(const QString &value)
{
    return Utils::isSafeConfigValue(value);
}

namespace {

// Names the first value that must not be written into the text, or gives an empty text.
QString unsafeField(const qelv::peers::PeerNode &node, bool isOwg, const QString &privateKey,
                    const QString &address)
{
    if (!WireguardIniConfig::isSafeValue(privateKey))
        return QStringLiteral("private key");
    if (!WireguardIniConfig::isSafeValue(address))
        return QStringLiteral("address");
    if (!WireguardIniConfig::isSafeValue(node.endpoint))
        return QStringLiteral("endpoint");
    if (!WireguardIniConfig::isSafeValue(node.serverPublicKey))
        return QStringLiteral("server_public_key");
    for (const QString &server : node.dns) {
        if (!WireguardIniConfig::isSafeValue(server))
            return QStringLiteral("dns");
    }
    if (isOwg && node.hasObfuscation) {
        for (auto it = node.obfuscation.constBegin(); it != node.obfuscation.constEnd(); ++it) {
            const QString iniKey = obfuscationIniKey(it.key());
            if (!iniKey.isEmpty() && !WireguardIniConfig::isSafeValue(obfuscationValueText(it.value())))
                return QStringLiteral("obfuscation ") + iniKey;
        }
    }
    return QString();
}

} // namespace

QString buildWireguardClientConfig(const qelv::peers::PeerCard &card, const qelv::peers::PeerNode &node,
                                   const QString &privateKey, const QString &address)
{
    const bool isOwg = card.proto.startsWith(QLatin1String("ostrelo"));

    const QString refused = unsafeField(node, isOwg, privateKey, address);
    if (!refused.isEmpty()) {
        // The value itself stays out of the log: it may be key material.
        qWarning() << "[PEERS] wireguard client_config card" << card.cardId << "refused:" << refused
                   << "holds a line break or a control character";
        return QString();
    }

    const QString dns = (node.dns.isEmpty() ? qelv::peers::PeerNode::fallbackDns : node.dns).join(QLatin1String(", "));
    // A bare address gets a single-host prefix; one that already holds a slash keeps its own, so a
    // "/24" stays "/24".
    const QString addressText = address.contains(QLatin1Char('/')) ? address : address + QLatin1String("/32");
    // Zero and negative values become the default, so a node cannot turn keepalive off with 0; a
    // 40 stays 40.
    const int keepalive = node.keepalive < 1 ? qelv::peers::PeerNode::defaultKeepalive : node.keepalive;
    const auto line = [](QLatin1StringView key, const QString &value) {
        return QString(key) + WireguardIniConfig::separator + value;
    };

    QStringList lines;
    lines << QString(WireguardIniConfig::interfaceSection);
    lines << line(WireguardIniConfig::privateKey, privateKey);
    lines << line(WireguardIniConfig::address, addressText);
    lines << line(WireguardIniConfig::dns, dns);
    lines << line(WireguardIniConfig::mtu, QString::number(node.mtu));
    if (isOwg) {
        // These lines must come before the blank line and "[Peer]" to belong to the interface
        // section. An empty result is not appended, as it would leave a blank line there.
        const QString owgLines = obfuscationIniLines(node);
        if (!owgLines.isEmpty())
            lines << owgLines;
    }
    lines << QString();
    lines << QString(WireguardIniConfig::peerSection);
    lines << line(WireguardIniConfig::publicKey, node.serverPublicKey);
    lines << line(WireguardIniConfig::allowedIps, QStringLiteral("0.0.0.0/0"));
    lines << line(WireguardIniConfig::endpoint, node.endpoint);
    lines << line(WireguardIniConfig::persistentKeepalive, QString::number(keepalive));
    // The join puts breaks between lines only; the extra one ends the last line.
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

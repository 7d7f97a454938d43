// Switching a pool row between the cards of its pool, one card per protocol. The
// configuration of the card being left is kept in the row, so switching back needs no
// new provisioning.

#include "serversmodel.h"

#include "jsonfields.h"
#include "logger.h"
#include "peercard.h"
#include "peerendpoint.h"
#include "servernodes.h"
#include "settings.h"

#include <QJsonValue>

namespace {

Logger logger("ServersModel");

// A variant of this kind gets no saved copy when its card is left.
const QLatin1String clientConfigKind("client_config");
// Row field that maps a card id to the "containers" element saved when that card was left.
const QLatin1String variantConfigsKey("peerVariantConfigs");

using qelv::jsonfields::text;

// An empty object removes the key, so a value written for the previous card cannot linger in the
// row.
void insertOrRemove(QJsonObject &row, const QString &key, const QJsonObject &value)
{
    if (value.isEmpty())
        row.remove(key);
    else
        row.insert(key, value);
}

// "node_ips", "node_ports", "node_weights" and "endpoints" from every node of a card:
// each address once, with what its first occurrence carries.
void assembleNodeArrays(QJsonObject &row, const QJsonArray &nodes)
{
    // Shared by both branches below, so an address is taken once across all nodes, whichever form
    // its node uses. Its order is the order of "node_ips".
    QStringList addresses;
    QJsonObject ports;
    QJsonObject weights;
    QJsonArray endpoints;

    for (const QJsonValue &nodeValue : nodes) {
        const QJsonObject node = nodeValue.toObject();
        const QJsonArray nodeEndpoints = node.value(QLatin1String("endpoints")).toArray();
        // A node without an endpoint list is described by its single "endpoint" text. It adds an
        // address and perhaps a port but no "endpoints" element, so that array can be shorter than
        // "node_ips".
        if (nodeEndpoints.isEmpty()) {
            const QString endpoint = text(node, "endpoint");
            const QString address = hostOfEndpoint(endpoint);
            if (address.isEmpty() || addresses.contains(address))
                continue;
            addresses.append(address);
            const int port = portOfEndpoint(endpoint);
            if (port > 0)
                ports.insert(address, port);
            continue;
        }
        for (const QJsonValue &entryValue : nodeEndpoints) {
            QJsonObject entry = entryValue.toObject();
            const QString address = text(entry, "ip").trimmed();
            if (address.isEmpty() || addresses.contains(address))
                continue;
            // The trimmed address is written back so that the entry matches its counterpart in
            // "node_ips" and the keys of the port and weight maps.
            entry.insert(QStringLiteral("ip"), address);
            endpoints.append(entry);
            addresses.append(address);
            const int port = ServerNodes::intOf(entry.value(QLatin1String("port")));
            if (port > 0)
                ports.insert(address, port);
            const int weight = ServerNodes::intOf(entry.value(QLatin1String("weight")));
            // Only a positive weight other than the default is stored, so a card with default
            // weights throughout ends up without "node_weights".
            if (weight > 0 && weight != ServerNodes::defaultWeight)
                weights.insert(address, weight);
        }
    }

    // Addresses and ports are written even when empty, which overwrites those of the previous
    // card; "endpoints" and "node_weights" are removed instead.
    row.insert(QStringLiteral("node_ips"), QJsonArray::fromStringList(addresses));
    row.insert(QStringLiteral("node_ports"), ports);
    if (endpoints.isEmpty())
        row.remove(QStringLiteral("endpoints"));
    else
        row.insert(QStringLiteral("endpoints"), endpoints);
    insertOrRemove(row, QStringLiteral("node_weights"), weights);
}

} // namespace

// Rewrites the row in place so that it describes the given card. The container configuration is
// the copy saved for that card, or empty when there is none. Fields not touched here, such as the
// variants and the saved copies, stay as they are.
void ServersModel::assemblePeerRow(QJsonObject &row, const QJsonObject &variant, const QJsonObject &containerConfig)
{
    const QString cardId = text(variant, "cardId");
    const QString proto = text(variant, "proto");
    const QString protocol = text(variant, "protocol");
    const QString container = text(variant, "container");
    QString protocolKey = text(variant, "protocolKey");
    // Variants may omit the separate key; the protocol name then serves as the key inside the
    // container.
    if (protocolKey.isEmpty())
        protocolKey = protocol;
    const QJsonArray nodes = variant.value(QLatin1String("nodes")).toArray();

    // Host, port, DNS and node arrays come from nodes, so a variant without nodes leaves these
    // fields as the row had them.
    if (!nodes.isEmpty()) {
        const QJsonObject first = nodes.first().toObject();
        const QString endpoint = text(first, "endpoint");
        const QJsonObject payload = first.value(QLatin1String("payload")).toObject();
        const QString payloadServer = text(payload, "server").trimmed();
        const int payloadPort = payload.value(QLatin1String("port")).toInt(0);

        // The payload's own server and port take precedence over the endpoint text, each on its
        // own. A payload with a server but port 0 uses that server with the endpoint's port.
        row.insert(QStringLiteral("hostName"), payloadServer.isEmpty() ? hostOfEndpoint(endpoint) : payloadServer);
        row.insert(QStringLiteral("port"), payloadPort >= 1 ? payloadPort : portOfEndpoint(endpoint));
        assembleNodeArrays(row, nodes);

        QStringList dns;
        for (const QJsonValue &server : first.value(QLatin1String("dns")).toArray()) {
            if (server.isString() && !server.toString().isEmpty())
                dns.append(server.toString());
        }
        // The calls to first() below need at least one element, so a node without usable DNS
        // entries takes the fallback list.
        if (dns.isEmpty())
            dns = qelv::peers::PeerNode::fallbackDns;
        row.insert(QStringLiteral("dns1"), dns.first());
        // A single DNS server fills both fields.
        row.insert(QStringLiteral("dns2"), dns.size() >= 2 ? dns.at(1) : dns.first());
    }

    row.insert(QStringLiteral("peerNodes"), nodes);
    row.insert(QStringLiteral("peerCardId"), cardId);

    // QJsonObject values are copies, so the nested object is taken out, changed and put back; its
    // other fields survive the switch.
    QJsonObject api = row.value(QLatin1String("api_config")).toObject();
    api.insert(QStringLiteral("service_protocol"), protocol);
    row.insert(QStringLiteral("api_config"), api);

    QJsonObject display = row.value(QLatin1String("displayInfo")).toObject();
    display.insert(QStringLiteral("protocol"), protocol);
    display.insert(QStringLiteral("proto"), proto);
    QString kind = text(variant, "kind").trimmed();
    // Without a stated kind the "proto" text decides: "hysteria2" becomes a client configuration,
    // anything without "hysteria" in it a peer.
    if (kind.isEmpty())
        kind = proto.contains(QLatin1String("hysteria"), Qt::CaseInsensitive) ? QString(clientConfigKind)
                                                                              : QStringLiteral("peer");
    display.insert(QStringLiteral("kind"), kind);
    // Country fields are replaced only when the variant has them; otherwise the row keeps what it
    // showed before.
    if (!text(variant, "country").isEmpty())
        display.insert(QStringLiteral("countryCode"), text(variant, "country"));
    if (!text(variant, "countryName").isEmpty())
        display.insert(QStringLiteral("countryName"), text(variant, "countryName"));
    row.insert(QStringLiteral("displayInfo"), display);

    QJsonObject current = containerConfig;
    if (current.isEmpty()) {
        // Not provisioned yet: an empty protocol configuration in both places readers
        // look for it.
        if (!protocolKey.isEmpty())
            current.insert(protocolKey, QJsonObject());
        if (!container.isEmpty())
            current.insert(container, QJsonObject());
    }
    // Set on saved copies and placeholders alike, because lookups match this name against
    // "defaultContainer".
    current.insert(QStringLiteral("container"), container);
    // The row holds exactly one container afterwards, which is why setPeerPoolProtocol saves just
    // the first element.
    row.insert(QStringLiteral("containers"), QJsonArray{current});
    row.insert(QStringLiteral("defaultContainer"), container);
}

// Moves a pool row to another of its cards. All work happens on a copy of the row until storeRow
// succeeds, so each return of false before that leaves settings and signals untouched. Settings,
// default server and listeners follow only after the row is stored.
bool ServersModel::setPeerPoolProtocol(int serverIndex, const QString &cardId)
{
    if (!m_settings || cardId.isEmpty() || !isRow(serverIndex))
        return false;

    QJsonObject row = rowAt(serverIndex);
    const QString leavingCard = text(row, "peerCardId");
    // A row without a current card is not a pool row, and switching to the card already in use
    // would only cause needless writes.
    if (leavingCard.isEmpty() || leavingCard == cardId)
        return false;

    QJsonObject chosen;
    QString leavingKind;
    // One pass finds the target and the kind of the card being left. If that card is no longer
    // among the variants, its kind stays empty and its configuration is kept like a peer's.
    for (const QJsonValue &value : peerVariantsOf(row)) {
        const QJsonObject variant = value.toObject();
        const QString variantCard = text(variant, "cardId");
        if (variantCard == cardId)
            chosen = variant;
        if (variantCard == leavingCard)
            leavingKind = text(variant, "kind");
    }
    if (chosen.isEmpty())
        return false;

    // Keep the configuration of the card being left for a switch back; a client
    // configuration is rebuilt from its card instead. The stale mark stays on the row,
    // but only the configuration it was set on is stale: the one the row held then,
    // which is never a saved copy. After the first switch away the row holds the saved
    // copy of the card switched to (or an empty placeholder), which stays usable.
    QJsonObject variantConfigs = row.value(variantConfigsKey).toObject();
    // Has to be read before assemblePeerRow, which replaces the containers.
    const QJsonArray containers = row.value(QLatin1String("containers")).toArray();
    if (!containers.isEmpty() && leavingKind != clientConfigKind) {
        const QJsonObject leaving = containers.first().toObject();
        // Example: the row is marked stale while on card A, and no copy of A is saved. Leaving A
        // compares its configuration with an empty object, finds a difference and drops it. If B
        // had a saved copy, the row now holds that copy, so leaving B finds both equal and keeps
        // it despite the mark.
        const bool isStale = row.value(QLatin1String("peerConfigStale")).toBool()
            && variantConfigs.value(leavingCard).toObject() != leaving;
        if (isStale)
            variantConfigs.remove(leavingCard);
        else
            variantConfigs.insert(leavingCard, leaving);
    }
    row.insert(variantConfigsKey, variantConfigs);

    // A card without a saved copy yields an empty object here, which makes assemblePeerRow lay
    // down the unprovisioned placeholder.
    assemblePeerRow(row, chosen, variantConfigs.value(cardId).toObject());

    // The hash must belong to the card now in the row. When none is recorded for it, the old one
    // is removed rather than left to describe the wrong card.
    const QJsonValue hash = row.value(QLatin1String("peerPayloadHashes")).toObject().value(cardId);
    if (hash.isString())
        row.insert(QStringLiteral("peerPayloadHash"), hash);
    else
        row.remove(QStringLiteral("peerPayloadHash"));

    if (!storeRow(serverIndex, row, "[PEERS] pool protocol switch:"))
        return false;

    // Remembers the choice for the pool by "proto", not by card id. This comes after the store so
    // that a failed switch changes no preference.
    m_settings->setPeerPoolProtocol(poolProtocolKey(row), text(chosen, "proto"));
    // The selected card follows only if it was the one just left; a selection elsewhere is not
    // disturbed.
    if (m_settings->selectedPeerCardId() == leavingCard)
        m_settings->setSelectedPeerCardId(cardId);

    // The index is the same, but the identity is computed from the row, whose content has changed.
    // The signal makes listeners read the default server again.
    if (serverIndex == m_defaultIndex) {
        persistDefaultServer(serverIndex);
        emit defaultServerIndexChanged(m_defaultIndex);
    }
    if (serverIndex == m_processedIndex)
        emit processedServerChanged();

    // The recorded latency dates from the card just left and does not describe the new one.
    m_rowLatency.remove(serverIndex);
    emit dataChanged(index(serverIndex, 0), index(serverIndex, 0));
    logger.debug() << "[PEERS] pool row switched to" << cardId << "at row" << serverIndex;
    return true;
}

// Moves each pool row to its card for the given protocol. The argument must be a canonical key:
// "owg" also finds "owg-mobile" cards, while "owg-mobile" itself would match nothing. Empty and
// "all" leave the rows alone.
void ServersModel::applyPeerProtocolFilter(const QString &protocol)
{
    if (protocol.isEmpty() || protocol == QLatin1String("all"))
        return;

    for (int i = 0; i < m_rows.size(); ++i) {
        const QJsonObject row = rowAt(i);
        const QString currentCard = text(row, "peerCardId");
        if (currentCard.isEmpty())
            continue;
        QString target;
        for (const QJsonValue &value : peerVariantsOf(row)) {
            const QJsonObject variant = value.toObject();
            if (canonicalProtocolKey(text(variant, "protocol")) == protocol) {
                target = text(variant, "cardId");
                // The first matching variant in stored order is the target.
                break;
            }
        }
        // A pool without a card for this protocol keeps its current one.
        if (!target.isEmpty() && target != currentCard)
            setPeerPoolProtocol(i, target);
    }
}

// Tunnels on demand: a peer row without a configuration gets a peer of this device created
// around the connection attempt, a client-config row is rebuilt from its card's payload,
// and a row moved to another node of its card is rewritten for that node.

#include "peersimportcontroller.h"

#include "cardrows.h"
#include "containerprops.h"
#include "deviceidentity.h"
#include "jsonfields.h"
#include "payloadhash.h"
#include "peerendpoint.h"
#include "peerprotoconfig.h"
#include "peerstask.h"
#include "serversmodel.h"
#include "settings.h"

#include <QDebug>
#include <QJsonArray>

using namespace qelv::peers;
using qelv::ErrorCode;
using qelv::jsonfields::text;

namespace {

// The value of the tunnel task.
struct TunnelResult
{
    QJsonObject protoConfig; // empty when none was built
    int httpStatus = 0;      // 0 when no request was sent
    QString error;
    bool errorIsAnswer = false; // error is the service's answer, not one of ours
    // Set only together with a protoConfig whose "config" text is not empty, so the handler can
    // store protoConfig without looking into it again.
    bool ok = false;
};

// Everything tunnelTask reads. createTunnel fills it and the task captures a copy, so the pool
// thread touches neither the model nor the settings.
struct TunnelInputs
{
    GatewayAccess access;
    QString subscriptionId;
    PeerCard card;
    // The device id and both keys are filled for peer cards only; the client-config branch of the
    // task does not read them.
    QString deviceUid;
    QString privateKey;
    QString publicKey;
    QStringList disabledHosts;
};

// The first node a client configuration can be built from: one with a payload, on a host
// that is not switched off.
const PeerNode *firstPayloadNode(const PeerCard &card, const QStringList &disabledHosts)
{
    // The returned pointer leads into card.nodes, so it holds only while the caller's card lives
    // and its node list is unchanged.
    for (const PeerNode &node : card.nodes) {
        const QString host = hostOfEndpoint(node.endpoint);
        if (!node.payload.isEmpty() && !host.isEmpty() && !disabledHosts.contains(host))
            return &node;
    }
    return nullptr;
}

// Pool thread.
TunnelResult tunnelTask(const TunnelInputs &in)
{
    // The result starts out as a failure with status 0, so the early returns below need to set
    // nothing but the error text.
    TunnelResult result;
    const PeerCard &card = in.card;
    if (card.nodes.isEmpty()) {
        result.error = QStringLiteral("card without nodes");
        return result;
    }

    // A client-config tunnel is built from the card alone. No request goes out, so httpStatus
    // stays 0 and errorIsAnswer stays false.
    if (isClientConfig(card.kind)) {
        qDebug().noquote() << QStringLiteral("[PEERS] client_config tunnel: %1 proto=%2")
                                  .arg(card.cardId, cardProtocol(card));
        const PeerNode *node = firstPayloadNode(card, in.disabledHosts);
        if (!node) {
            result.error = QStringLiteral("client_config card has no enabled node");
            return result;
        }
        result.protoConfig = clientConfigProtoConfig(card, *node);
        result.ok = !text(result.protoConfig, "config").isEmpty();
        if (!result.ok)
            result.error = QStringLiteral("client_config payload is not dialable");
        return result;
    }

    const std::optional<PeerNode> node = firstEnabledNode(card, in.disabledHosts);
    if (!node) {
        // With a second node or any switched-off host, the reason may lie in the choice among
        // nodes, so the wider text is used; one node and nothing switched off leaves only the node
        // itself.
        result.error = card.nodes.size() > 1 || !in.disabledHosts.isEmpty()
            ? QStringLiteral("card has no enabled endpoint with a server key")
            : QStringLiteral("card node without endpoint or server key");
        return result;
    }

    // Capturing by reference is fine here: withPeersClient runs the work on this thread and
    // returns only after it, while in, card, node and result are still in scope.
    return withPeersClient(in.access, [&](PeersController &peers) {
        qDebug().noquote()
            << QStringLiteral("[PEERS] create peer for %1 proto=%2").arg(card.cardId, cardProtocol(card));
        PeerInfo peer;
        const ErrorCode code
            = peers.createPeer(in.subscriptionId, in.deviceUid, card.cardId, in.publicKey, QString(), peer);
        // Status and error are copied before the outcome is checked, because the failure path
        // needs them too and the client is gone once withPeersClient returns.
        result.httpStatus = peers.lastHttpStatus();
        result.error = peers.lastError();
        // From here on a failure counts as the service's answer, even one found only when the
        // configuration text comes out empty; the handler then logs its length, not its words.
        result.errorIsAnswer = true;
        // A create without an error but without an address is a failure as well, since the
        // configuration is built around that address.
        if (code != ErrorCode::NoError || peer.address.isEmpty())
            return result;
        result.protoConfig = buildPeerProtoConfig(card, *node, in.privateKey, in.publicKey, peer.address, peer.peerId);
        result.ok = !text(result.protoConfig, "config").isEmpty();
        return result;
    });
}

// The configuration a client-config row holds now: the one under its first container's
// name, else the first other one of that container that has a configuration text.
QJsonObject storedClientConfig(const QJsonObject &row)
{
    // An absent or empty container list gives an empty object here, and so an empty result at the
    // end, which the caller reads as nothing stored.
    const QJsonObject first = row.value(QLatin1String("containers")).toArray().at(0).toObject();
    const QString name = text(first, "container");
    const QJsonObject named = first.value(name).toObject();
    if (!text(named, "config").isEmpty())
        return named;
    for (auto it = first.begin(); it != first.end(); ++it) {
        if (it.key() == QLatin1String("container"))
            continue;
        const QJsonObject other = it.value().toObject();
        if (!text(other, "config").isEmpty())
            return other;
    }
    // No entry has a configuration text. The caller sees an empty "config" and rebuilds.
    return named;
}

} // namespace

// True means the row needs nothing more from here. False means createTunnel has taken over and the
// outcome comes as tunnelReady or tunnelFailed for the index. tunnelFailed can arrive before this
// returns, for example when the row has no subscription id.
bool PeersImportController::ensureTunnel(int serverIndex)
{
    if (!m_serversModel)
        return true;
    const QJsonObject row = m_serversModel->getServerConfig(serverIndex);
    if (text(row, "peerCardId").isEmpty())
        return true;
    const PeerCard card = cardFromRow(row);
    if (!isClientConfig(card.kind)) {
        // A peer row that has a configuration is used as it stands; the payload hash is compared
        // for client-config rows only.
        if (m_serversModel->peerRowHasConfig(serverIndex))
            return true;
        createTunnel(serverIndex);
        return false;
    }
    return rebuildClientConfig(serverIndex, row, card);
}

// Works on the calling thread without any request. The stored text is kept only if it exists, is
// not marked stale and carries the hash of the card's present payload: stored "a1" against a
// current "b2" means a rebuild.
bool PeersImportController::rebuildClientConfig(int serverIndex, const QJsonObject &row, const PeerCard &card)
{
    const QString current = payloadHashOfCard(card);
    const QJsonObject stored = storedClientConfig(row);
    const QString storedConfig = text(stored, "config");
    const QString storedHash = text(stored, "payloadHash");
    const bool stale = row.value(QLatin1String("peerConfigStale")).toBool();
    // An empty current hash must not count as a match, or a row with neither hash would keep its
    // old text for good.
    if (!storedConfig.isEmpty() && !stale && !current.isEmpty() && current == storedHash)
        return true;

    const PeerNode *node = firstPayloadNode(card, disabledHosts());
    if (!node) {
        qWarning() << "[PEERS] client_config card" << card.cardId << "has no enabled node to rebuild from";
        // The task makes the same node search; when it finds none either, the reason reaches the
        // caller through tunnelFailed like every other failure.
        createTunnel(serverIndex);
        return false;
    }
    const QJsonObject config = clientConfigProtoConfig(card, *node);
    if (text(config, "config").isEmpty()) {
        // A text that cannot be used is not stored, so the row keeps what it had, and the failure
        // is again reported by way of the task.
        createTunnel(serverIndex);
        return false;
    }
    m_serversModel->setPeerConfig(card.cardId, config);
    // Serves the log only. A first build, or a stale row whose hash still matches, gets the plain
    // message.
    const bool payloadChanged = !storedConfig.isEmpty() && current != storedHash;
    qDebug().noquote() << (payloadChanged ? QStringLiteral("[PEERS] client_config config rebuilt (payload changed) %1")
                                          : QStringLiteral("[PEERS] client_config config rebuilt %1"))
                              .arg(card.cardId);
    return true;
}

// Checks the row, starts tunnelTask on the pool and reports back by signal. For peer cards
// m_creatingTunnels maps the card id to the row indexes waiting for its create; the entry is made
// here and taken out by the handler.
void PeersImportController::createTunnel(int serverIndex)
{
    const QJsonObject row = m_serversModel->getServerConfig(serverIndex);
    const QString cardId = text(row, "peerCardId");
    const QString subscriptionId = text(row, "peerSubscriptionId");
    if (cardId.isEmpty() || subscriptionId.isEmpty()) {
        emit tunnelFailed(serverIndex, 0, QStringLiteral("peers: row without card or subscription"));
        return;
    }

    TunnelInputs inputs;
    inputs.card = cardFromRow(row);
    const bool isPeerCard = !isClientConfig(inputs.card.kind);
    // Client-config rows need no device key and no entry in the map, as their task creates nothing
    // at the service.
    if (isPeerCard) {
        inputs.deviceUid = deviceUid();
        inputs.privateKey = wgPrivateKey();
        inputs.publicKey = wgPublicKey();
        // This has to come before the map entry is made. An entry without a running task would
        // leave each later request for the card waiting for nothing.
        if (inputs.privateKey.isEmpty() || inputs.publicKey.isEmpty()) {
            emit tunnelFailed(serverIndex, 0, QStringLiteral("peers: cannot create the device key"));
            return;
        }
        // Every create makes a peer at the service: a row asked for again while its card's
        // create runs waits for that one.
        const auto running = m_creatingTunnels.find(cardId);
        if (running != m_creatingTunnels.end()) {
            // An index that asks twice is still answered once: rows 2, 5 and 2 again for one card
            // give the list {2, 5}, one create and two signals.
            if (!running->contains(serverIndex))
                running->append(serverIndex);
            qDebug() << "[PEERS] create peer for" << cardId << "already under way";
            return;
        }
        m_creatingTunnels.insert(cardId, {serverIndex});
    }
    inputs.access = m_settings ? GatewayAccess::of(*m_settings) : GatewayAccess{};
    inputs.subscriptionId = subscriptionId;
    inputs.disabledHosts = disabledHosts();

    startPeersTask(
        this, [inputs] { return tunnelTask(inputs); },
        [this, serverIndex, cardId, subscriptionId, isPeerCard](const TunnelResult &result) {
            // The entry goes before any signal is sent, so a receiver that asks for the same card
            // again starts a new create and does not join a finished one.
            const QList<int> waiting = isPeerCard ? m_creatingTunnels.take(cardId) : QList<int>{serverIndex};
            if (result.ok) {
                // Storing comes before the signals, so that whoever receives tunnelReady can
                // already work with the new configuration.
                storePeerConfig(subscriptionId, cardId, result.protoConfig);
                for (const int index : waiting)
                    emit tunnelReady(index);
                return;
            }
            // The service's answer stays out of the log; our own texts go in.
            if (result.errorIsAnswer)
                qWarning() << "[PEERS] cannot create tunnel" << cardId << result.httpStatus << "error of"
                           << result.error.size() << "characters";
            else
                qWarning() << "[PEERS] cannot create tunnel" << cardId << result.httpStatus << result.error;
            for (const int index : waiting)
                emit tunnelFailed(index, result.httpStatus, result.error);
        });
}

// Moves an existing peer to another node of its card with the keys and address it already has, so
// no request is needed. Only the passed object changes, and only in the last step: after false it
// is as it was, after true its container list holds a single entry. Saving it is up to the caller.
bool PeersImportController::rebuildConfigForEndpoint(QJsonObject &serverConfig, const QString &host, int port)
{
    if (host.isEmpty() || text(serverConfig, "peerCardId").isEmpty())
        return false;
    const PeerCard card = cardFromRow(serverConfig);
    if (isClientConfig(card.kind))
        return false;

    const PeerNode *node = nullptr;
    for (const PeerNode &each : card.nodes) {
        const int nodePort = portOfEndpoint(each.endpoint);
        // A port below 1 on either side matches any port. With nodes on one host at ports 1000 and
        // 2000, port 2000 picks the second and port 0 the first.
        if (hostOfEndpoint(each.endpoint) == host && (port < 1 || nodePort < 1 || nodePort == port)) {
            node = &each;
            break;
        }
    }
    if (!node || node->serverPublicKey.isEmpty())
        return false;

    const QJsonArray containers = serverConfig.value(QLatin1String("containers")).toArray();
    if (containers.isEmpty())
        return false;
    const QJsonObject first = containers.first().toObject();
    const qelv::ContainerEnumNS::DockerContainer container = containerForProtocol(cardProtocol(card));
    QString name = text(first, "container");
    if (name.isEmpty())
        name = qelv::ContainerProps::containerToString(container);

    const QJsonObject old = first.value(name).toObject();
    if (old.isEmpty())
        return false;
    // The private key and the address must be there, as nothing here could make new ones. The
    // public key and peer id are handed on as found, even when empty.
    const QString privateKey = text(old, "client_priv_key");
    const QString address = text(old, "client_ip");
    if (privateKey.isEmpty() || address.isEmpty())
        return false;
    const QJsonObject rebuilt = buildPeerProtoConfig(card, *node, privateKey, text(old, "client_pub_key"), address,
                                                     text(old, "peer_id"));
    if (text(rebuilt, "config").isEmpty())
        return false;

    // Peer rows hold their configuration under the protocol key and the container name.
    serverConfig.insert(QStringLiteral("containers"),
                        QJsonArray{QJsonObject{{"container", name},
                                               {qelv::ContainerProps::containerTypeToString(container), rebuilt},
                                               {name, rebuilt}}});
    return true;
}

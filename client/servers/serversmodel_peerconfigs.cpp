// The per-card configurations kept inside pool rows: the current card's in
// "containers", the other cards' in "peerVariantConfigs", so that switching cards or
// refreshing the pool does not provision a card again.

#include "serversmodel.h"

#include "jsonfields.h"
#include "logger.h"
#include "settings.h"

#include <QDateTime>
#include <QJsonValue>

namespace {

Logger logger("ServersModel");

const QLatin1String containersKey("containers");
const QLatin1String variantConfigsKey("peerVariantConfigs");
// Has three states: true after invalidatePeerConfig, false after an empty configuration was set
// for the current card, and absent once a real one was applied. peerRowHasConfig rejects the row
// only for true.
const QLatin1String staleKey("peerConfigStale");

// Cards whose containers are not named by their variant are WireGuard-based owg peers.
const QLatin1String fallbackContainer("ostrelo-owg");
// Also serves as the key of the configuration when the variant gives no protocol key.
const QLatin1String fallbackProtocol("owg");

using qelv::jsonfields::text;

// A container configuration is dialable when the protocol configuration under its own
// container name carries a client configuration.
bool carriesClientConfig(const QJsonObject &containerConfig)
{
    // The container names the key to look under: with "container" set to "ostrelo-owg", the client
    // configuration must be in the "config" text of the object stored under "ostrelo-owg".
    const QJsonValue protocol = containerConfig.value(containerConfig.value(QLatin1String("container")).toString());
    return protocol.isObject() && !text(protocol.toObject(), "config").isEmpty();
}

} // namespace

bool ServersModel::storeRow(int index, const QJsonObject &row, const char *tag)
{
    // The settings are written first and the row in memory is replaced only afterwards, so a
    // refused write leaves the list as it was.
    if (!m_settings || !m_settings->editServer(index, row, Settings::ListWrite::Coalesced)) {
        logger.warning() << tag << "row" << index << "was not stored";
        return false;
    }
    m_rows.replace(index, row);
    return true;
}

bool ServersModel::storePeerConfigRow(int rowIndex, const QJsonObject &row, bool isCurrent, const char *tag)
{
    if (!storeRow(rowIndex, row, tag))
        return false;
    // What the list shows comes from the current card only.
    if (isCurrent)
        emit dataChanged(index(rowIndex, 0), index(rowIndex, 0));
    return true;
}

// Finds the first row whose current card this is or that keeps a saved configuration for it. A
// card merely listed among a row's variants is not found. isCurrent is written only on success, so
// callers set it beforehand.
int ServersModel::rowHoldingPeerConfig(const QString &cardId, bool *isCurrent) const
{
    // Rows not made from cards have no card id: an empty id would match the user's own servers.
    if (!m_settings || cardId.isEmpty())
        return -1;
    for (int i = 0; i < m_rows.size(); ++i) {
        const QJsonObject row = m_rows.at(i).toObject();
        const bool current = text(row, "peerCardId") == cardId;
        if (current || row.value(variantConfigsKey).toObject().contains(cardId)) {
            *isCurrent = current;
            return i;
        }
    }
    return -1;
}

// Stores a card's configuration, or clears it when protoConfig is empty. It first finds the row
// and the variant's container names, then builds the container entry, and finally updates the
// saved copies, hashes, times and, for the current card, the live containers before the row is
// written once.
void ServersModel::setPeerConfig(const QString &cardId, const QJsonObject &protoConfig)
{
    // Rows not made from cards have no card id: an empty id would match the user's own
    // servers and overwrite their containers.
    if (!m_settings || cardId.isEmpty())
        return;

    int rowIndex = -1;
    bool isCurrent = false;
    QString container;
    QString protocol;
    QString protocolKey;
    bool isClientConfig = false;
    for (int i = 0; i < m_rows.size() && rowIndex < 0; ++i) {
        const QJsonObject row = m_rows.at(i).toObject();
        isCurrent = text(row, "peerCardId") == cardId;
        // Cleared for each row because a variant that matches the card but names no container does
        // not end the search, and its protocol must not carry over to a later row.
        container.clear();
        protocol.clear();
        protocolKey.clear();
        isClientConfig = false;
        for (const QJsonValue &value : peerVariantsOf(row)) {
            const QJsonObject variant = value.toObject();
            if (text(variant, "cardId") != cardId)
                continue;
            container = text(variant, "container");
            protocol = text(variant, "protocol");
            protocolKey = text(variant, "protocolKey");
            isClientConfig = text(variant, "kind") == QLatin1String("client_config");
            break;
        }
        // The current card is enough by itself, even without a matching variant. For any other
        // card the variant must name a container.
        if (isCurrent || !container.isEmpty())
            rowIndex = i;
    }
    if (rowIndex < 0)
        return;

    if (container.isEmpty()) {
        container = fallbackContainer;
        protocol = fallbackProtocol;
    }
    if (protocolKey.isEmpty())
        protocolKey = protocol;

    QJsonObject containerConfig{{QStringLiteral("container"), container}};
    if (!protocolKey.isEmpty())
        containerConfig.insert(protocolKey, protoConfig);
    // The configuration is stored twice. With container "ostrelo-owg" and protocol key "owg" the
    // entry holds it under both names; carriesClientConfig reads the copy under the container
    // name, so that one may not be dropped.
    containerConfig.insert(container, protoConfig);

    QJsonObject row = m_rows.at(rowIndex).toObject();
    QJsonObject variantConfigs = row.value(variantConfigsKey).toObject();
    // Client configurations are rebuilt from the card itself, never kept for later.
    if (protoConfig.isEmpty() || isClientConfig)
        variantConfigs.remove(cardId);
    else
        variantConfigs.insert(cardId, containerConfig);
    row.insert(variantConfigsKey, variantConfigs);

    const QString payloadHash = text(protoConfig, "payloadHash");
    if (!payloadHash.isEmpty()) {
        // Hashes are kept per card, so cards of one pool do not overwrite each other's. The single
        // "peerPayloadHash" follows the current card only.
        QJsonObject hashes = row.value(QLatin1String("peerPayloadHashes")).toObject();
        hashes.insert(cardId, payloadHash);
        row.insert(QStringLiteral("peerPayloadHashes"), hashes);
        if (isCurrent)
            row.insert(QStringLiteral("peerPayloadHash"), payloadHash);
    }

    const QString createdAt = text(protoConfig, "config_created_at");
    if (!createdAt.isEmpty()) {
        row.insert(QStringLiteral("config_created_at"), createdAt);
        row.insert(QStringLiteral("peerConfigCreatedAt"), createdAt);
    }

    if (isCurrent) {
        // The whole array is replaced, so the row holds just the current card's container. An
        // empty configuration still leaves the container named, but carriesClientConfig then finds
        // no client configuration in it.
        row.insert(containersKey, QJsonArray{containerConfig});
        row.insert(QStringLiteral("defaultContainer"), container);
        if (protoConfig.isEmpty())
            row.insert(staleKey, false);
        else
            row.remove(staleKey);
    }

    if (!storePeerConfigRow(rowIndex, row, isCurrent, "[PEERS] configuration of a card:"))
        return;
    logger.debug() << "[PEERS] configuration" << (protoConfig.isEmpty() ? "cleared" : "applied") << "for card"
                   << cardId << (isCurrent ? "(current)" : "(saved)") << "at row" << rowIndex;
}

void ServersModel::invalidatePeerConfig(const QString &cardId)
{
    bool isCurrent = false;
    const int rowIndex = rowHoldingPeerConfig(cardId, &isCurrent);
    if (rowIndex < 0)
        return;

    // For a card that is not current, removing the saved copy is the whole invalidation. For the
    // current card the stale mark is needed as well, because its containers still hold the old
    // configuration.
    QJsonObject row = m_rows.at(rowIndex).toObject();
    QJsonObject variantConfigs = row.value(variantConfigsKey).toObject();
    variantConfigs.remove(cardId);
    row.insert(variantConfigsKey, variantConfigs);
    // The containers stay, so a later refresh can still carry them over as stale.
    if (isCurrent)
        row.insert(staleKey, true);

    if (!storePeerConfigRow(rowIndex, row, isCurrent, "[PEERS] invalidated configuration:"))
        return;
    logger.debug() << "[PEERS] configuration invalidated for card" << cardId << "at row" << rowIndex;
}

void ServersModel::markPeerConnected(const QString &cardId)
{
    bool isCurrent = false;
    const int rowIndex = rowHoldingPeerConfig(cardId, &isCurrent);
    if (rowIndex < 0)
        return;

    // Taken once, in UTC, so the row and the protocol configurations inside it carry the same
    // time.
    const QString now = QDateTime::fromMSecsSinceEpoch(nowMs(), Qt::UTC).toString(Qt::ISODate);
    QJsonObject row = m_rows.at(rowIndex).toObject();
    row.insert(QStringLiteral("last_connected_at"), now);
    row.insert(QStringLiteral("peerLastConnectedAt"), now);

    QJsonArray containers = row.value(containersKey).toArray();
    // The containers belong to the current card. When a saved card connects, only the times on the
    // row are updated.
    if (isCurrent && !containers.isEmpty()) {
        QJsonObject current = containers.first().toObject();
        // Visits every object in the container, because setPeerConfig may have stored the
        // configuration under two keys and both copies need the time. Objects without a client
        // configuration are left alone.
        for (auto it = current.begin(); it != current.end(); ++it) {
            if (it.key() == QLatin1String("container") || !it.value().isObject())
                continue;
            QJsonObject protocolConfig = it.value().toObject();
            if (text(protocolConfig, "config").isEmpty())
                continue;
            protocolConfig.insert(QStringLiteral("last_connected_at"), now);
            // protocolConfig is a copy, so it has to be put back into the container, then the
            // container into the array and the array into the row; leaving out one of these steps
            // would lose the change.
            it.value() = protocolConfig;
        }
        containers.replace(0, current);
        row.insert(containersKey, containers);
    }

    storePeerConfigRow(rowIndex, row, isCurrent, "[PEERS] connection time:");
}

// Tells whether the row's current card can be dialled with what is already stored. The live
// container is tried first, then the saved copy for the same card.
bool ServersModel::peerRowHasConfig(int serverIndex) const
{
    const QJsonObject row = rowAt(serverIndex);
    const QString cardId = text(row, "peerCardId");
    // The stale mark is checked before the containers because invalidation leaves them in place,
    // and they would otherwise still look usable.
    if (cardId.isEmpty() || row.value(staleKey).toBool())
        return false;

    const QJsonArray containers = row.value(containersKey).toArray();
    if (!containers.isEmpty() && carriesClientConfig(containers.first().toObject()))
        return true;
    return carriesClientConfig(row.value(variantConfigsKey).toObject().value(cardId).toObject());
}

QString ServersModel::peerCardId(int serverIndex) const
{
    return text(rowAt(serverIndex), "peerCardId");
}

// Preferences, remembered state, diagnostics and caches: one key each.

#include "settings.h"

#include <QDebug>
#include <QJsonDocument>
#include <QUuid>

#include "logredaction.h"
#include "secureqsettings.h"
#include "settingskeys.h"

namespace keys = qelv::settingskeys;

namespace {

// Turns an object into one line of JSON text, the form in which the object-valued settings below
// are stored. jsonObjectValue reads that form back.
QString compactText(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace

// Decides what counts as a subscription id for the remembered list and the V2 flags. Spaces around
// the id are tolerated in the test only: the caller's text is not changed, so a padded id is later
// stored with its padding.
bool isSubscriptionId(const QString &text)
{
    const QString trimmed = text.trimmed();
    // fromString answers malformed text with the null UUID, so a UUID made of zeros alone is
    // refused along with it.
    return !trimmed.isEmpty() && !QUuid::fromString(trimmed).isNull();
}

// In the accessors below, the second argument of value() is what a fresh installation sees,
// because nothing is written until a setter runs. Changing such a default also changes the
// behaviour for every user who never touched the setting.
bool Settings::isAutoConnect() const { return value(keys::autoConnect, false).toBool(); }
void Settings::setAutoConnect(bool enabled) { setValue(keys::autoConnect, enabled); }

bool Settings::isStartMinimized() const { return value(keys::startMinimized, false).toBool(); }
void Settings::setStartMinimized(bool enabled) { setValue(keys::startMinimized, enabled); }

bool Settings::isAutoServerSelection() const { return value(keys::autoServerSelection, false).toBool(); }
void Settings::setAutoServerSelection(bool enabled) { setValue(keys::autoServerSelection, enabled); }

// On unless switched off, like the next two preferences: a missing key reads as true.
bool Settings::isAutoServerListUpdate() const { return value(keys::autoServerListUpdate, true).toBool(); }
void Settings::setAutoServerListUpdate(bool enabled) { setValue(keys::autoServerListUpdate, enabled); }

bool Settings::isReconnectUntilCancelled() const { return value(keys::reconnectUntilCancelled, true).toBool(); }
void Settings::setReconnectUntilCancelled(bool enabled) { setValue(keys::reconnectUntilCancelled, enabled); }

bool Settings::isPostConnectCheck() const { return value(keys::postConnectCheck, true).toBool(); }
void Settings::setPostConnectCheck(bool enabled) { setValue(keys::postConnectCheck, enabled); }

// A missing key and a stored 0 look the same to the reader, so 0 cannot be given a meaning
// different from "not set".
int Settings::mtuOverride() const { return value(keys::mtuOverride, 0).toInt(); }
void Settings::setMtuOverride(int mtu) { setValue(keys::mtuOverride, mtu); }

bool Settings::isTelemetryEnabled() const { return value(keys::telemetryEnabled, false).toBool(); }
void Settings::setTelemetryEnabled(bool enabled) { setValue(keys::telemetryEnabled, enabled); }

bool Settings::isTelemetryPromptShown() const { return value(keys::telemetryPromptShown, false).toBool(); }
void Settings::setTelemetryPromptShown(bool shown) { setValue(keys::telemetryPromptShown, shown); }

bool Settings::isScreenshotsEnabled() const { return value(keys::screenshotsEnabled).toBool(); }
void Settings::setScreenshotsEnabled(bool enabled) { setValue(keys::screenshotsEnabled, enabled); }

bool Settings::isShowServerPingText() const { return value(keys::showServerPingText, false).toBool(); }
void Settings::setShowServerPingText(bool enabled) { setValue(keys::showServerPingText, enabled); }

bool Settings::isHomeAdLabelVisible() const { return value(keys::homeAdLabelVisible, true).toBool(); }
// Takes no argument because it works one way: it stores false, and the getter's default of true no
// longer applies from then on.
void Settings::disableHomeAdLabel() { setValue(keys::homeAdLabelVisible, false); }

bool Settings::isEndpointTogglesAllowed() const { return value(keys::endpointTogglesAllowed, true).toBool(); }
void Settings::setEndpointTogglesAllowed(bool allowed) { setValue(keys::endpointTogglesAllowed, allowed); }

// Entries may carry a prefix ending in "|" (which pool the address was switched off in);
// readers want the addresses alone.
QStringList Settings::poolDisabledIps() const
{
    QStringList ips;
    const QStringList stored = value(keys::poolDisabledEndpoints).toStringList();
    for (const QString &entry : stored) {
        // lastIndexOf gives -1 when there is no "|", so mid starts at 0 and keeps the whole entry.
        // For "ab|xyz" the bar is at 2, mid starts at 3 and "xyz" remains. With several bars, the
        // text after the last one counts.
        const QString ip = entry.mid(entry.lastIndexOf('|') + 1);
        // An entry that ends in "|" leaves no address and is dropped, and an address switched off
        // in two pools is listed once.
        if (!ip.isEmpty() && !ips.contains(ip))
            ips.append(ip);
    }
    return ips;
}

void Settings::setPoolDisabledEndpoints(const QStringList &endpoints)
{
    // Entries are stored as given, prefixes included. Writing back the result of poolDisabledIps
    // would therefore lose the pool each address belongs to.
    setValue(keys::poolDisabledEndpoints, endpoints);
}

// The three list filters are separate keys, so changing one leaves the others as they were.
QString Settings::getServersEnvFilter() const { return value(keys::serversEnvFilter, QString()).toString(); }
void Settings::setServersEnvFilter(const QString &filter) { setValue(keys::serversEnvFilter, filter); }

QString Settings::getServersProtocolFilter() const { return value(keys::serversProtocolFilter, QString()).toString(); }
void Settings::setServersProtocolFilter(const QString &filter) { setValue(keys::serversProtocolFilter, filter); }

QString Settings::getServersSubscriptionFilter() const
{
    return value(keys::serversSubscriptionFilter, QString()).toString();
}
void Settings::setServersSubscriptionFilter(const QString &filter) { setValue(keys::serversSubscriptionFilter, filter); }

// Dark is the default look. The key has a group of its own, "QELV/", instead of "Conf/".
bool Settings::isDarkMode() const { return value(keys::darkMode, true).toBool(); }
void Settings::setDarkMode(bool enabled) { setValue(keys::darkMode, enabled); }

// The default is -1 because 0 is a valid position in a list; callers must check for a negative
// index before using it.
int Settings::selectedServerIndex() const { return value(keys::selectedServerIndex, -1).toInt(); }
void Settings::setSelectedServerIndex(int index) { setValue(keys::selectedServerIndex, index); }

// The parts of the selection, from the index above to the peer card id below, are stored under
// separate keys, and no setter updates another part. A caller that moves the selection has to set
// each part that changes with it.
QString Settings::selectedConnectionUuid() const { return value(keys::selectedConnectionUuid, QString()).toString(); }
void Settings::setSelectedConnectionUuid(const QString &uuid) { setValue(keys::selectedConnectionUuid, uuid); }

QString Settings::selectedNodeId() const { return value(keys::selectedNodeId, QString()).toString(); }
void Settings::setSelectedNodeId(const QString &nodeId) { setValue(keys::selectedNodeId, nodeId); }

QString Settings::selectedPool() const { return value(keys::selectedPool, QString()).toString(); }
void Settings::setSelectedPool(const QString &pool) { setValue(keys::selectedPool, pool); }

QString Settings::selectedProtocol() const { return value(keys::selectedProtocol, QString()).toString(); }
void Settings::setSelectedProtocol(const QString &protocol) { setValue(keys::selectedProtocol, protocol); }

QString Settings::selectedPeerCardId() const { return value(keys::selectedPeerCardId, QString()).toString(); }
void Settings::setSelectedPeerCardId(const QString &cardId) { setValue(keys::selectedPeerCardId, cardId); }

// Kept apart from selectedServerIndex, so choosing another server does not overwrite which one was
// last connected. It has the same -1 for none.
int Settings::lastConnectedServerIndex() const { return value(keys::lastConnectedServerIndex, -1).toInt(); }
void Settings::setLastConnectedServerIndex(int index) { setValue(keys::lastConnectedServerIndex, index); }

QString Settings::lastConnectedEndpoint() const { return value(keys::lastConnectedEndpoint, QString()).toString(); }
void Settings::setLastConnectedEndpoint(const QString &endpoint) { setValue(keys::lastConnectedEndpoint, endpoint); }

int Settings::lastConnectedPort() const { return value(keys::lastConnectedPort).toInt(); }
void Settings::setLastConnectedPort(int port) { setValue(keys::lastConnectedPort, port); }

// A separate value from mtuOverride: storing one does not change the other.
int Settings::lastAppliedMtu() const { return value(keys::lastAppliedMtu, 0).toInt(); }
void Settings::setLastAppliedMtu(int mtu) { setValue(keys::lastAppliedMtu, mtu); }

// This text and the one in lastNoData are stored and returned as they are. Nothing here parses
// them, so a reader must cope with empty or malformed text.
QString Settings::connectAttempts() const { return value(keys::connectAttempts, QString()).toString(); }
void Settings::setConnectAttempts(const QString &attemptsJson) { setValue(keys::connectAttempts, attemptsJson); }

QString Settings::lastNoData() const { return value(keys::lastNoData, QString()).toString(); }
void Settings::setLastNoData(const QString &eventJson) { setValue(keys::lastNoData, eventJson); }

QString Settings::lastAutoReportAt() const { return value(keys::lastAutoReportAt, QString()).toString(); }
void Settings::setLastAutoReportAt(const QString &isoTime) { setValue(keys::lastAutoReportAt, isoTime); }

QJsonArray Settings::pendingFeedback() const
{
    // Text that is missing or is not a JSON array gives an empty array, so a damaged value reads
    // as nothing pending and raises no error.
    return QJsonDocument::fromJson(value(keys::pendingFeedback, QString()).toString().toUtf8()).array();
}

void Settings::setPendingFeedback(const QJsonArray &feedback)
{
    // The array replaces everything stored before. To add one item, read pendingFeedback, append
    // to it and write the result back. compactText cannot serve here because it takes an object.
    setValue(keys::pendingFeedback, QString::fromUtf8(QJsonDocument(feedback).toJson(QJsonDocument::Compact)));
}

QString Settings::memorySample() const { return value(keys::memorySample).toString(); }
void Settings::setMemorySample(const QString &sample) { setValue(keys::memorySample, sample); }

QString Settings::diagBuild() const { return value(keys::diagBuild, QString()).toString(); }
void Settings::setDiagBuild(const QString &stamp) { setValue(keys::diagBuild, stamp); }

QStringList Settings::diagTrace() const { return value(keys::diagTrace).toStringList(); }
// Replaces the whole trace; a caller that wants to append has to pass the old lines too, and has
// to limit their number itself.
void Settings::setDiagTrace(const QStringList &lines) { setValue(keys::diagTrace, lines); }

QJsonObject Settings::prevSession() const
{
    return jsonObjectValue(keys::prevSession);
}

void Settings::setPrevSession(const QJsonObject &session)
{
    // Stored as JSON text, not as a map, because the getter goes through jsonObjectValue.
    setValue(keys::prevSession, compactText(session));
}

bool Settings::isExperimentalFeatures() const { return value(keys::experimentalFeatures, false).toBool(); }
void Settings::setExperimentalFeatures(bool enabled) { setValue(keys::experimentalFeatures, enabled); }

// Kept as stored, spaces and all: the peer code compares them with what it wrote.
QStringList Settings::getKnownSubscriptions() const
{
    QStringList known;
    const QStringList stored = value(keys::knownSubscriptions).toStringList();
    for (const QString &entry : stored) {
        // The filter works on the returned copy alone. Malformed entries stay in the store until
        // rememberSubscription writes the list again.
        if (isSubscriptionId(entry))
            known.append(entry);
    }
    return known;
}

// Writes the list unfiltered; the check is made on reading.
void Settings::setKnownSubscriptions(const QStringList &ids) { setValue(keys::knownSubscriptions, ids); }

void Settings::rememberSubscription(const QString &subscriptionId)
{
    // Tested before anything is read or written, so refused text never reaches the store. Blank
    // text is refused without a warning.
    if (!isSubscriptionId(subscriptionId)) {
        // The text may still be somebody's key: a prefix only.
        if (!subscriptionId.trimmed().isEmpty())
            qWarning() << "[SUBSCRIPTIONS] not a subscription id, ignoring:" << qelv::logPrefix(subscriptionId);
        return;
    }
    QStringList known = getKnownSubscriptions();
    // The raw list is counted again because known has already lost its malformed entries; a
    // difference between the two sizes shows that there is something to prune.
    const qsizetype storedCount = value(keys::knownSubscriptions).toStringList().size();
    // The comparison is on exact text, so the same id with other spacing counts as new. Take three
    // stored entries, one of them malformed, so known holds two. A new id makes it three and the
    // malformed entry goes with that write; an id already known takes the other branch and shrinks
    // the list from three to two.
    if (!known.contains(subscriptionId)) {
        known.append(subscriptionId);
        setKnownSubscriptions(known);
    } else if (storedCount > known.size()) {
        // Logs the two counts and not the malformed entries themselves, which may be somebody's
        // key.
        qWarning() << "[SUBSCRIPTIONS] pruning malformed remembered ids:" << storedCount << "->" << known.size();
        setKnownSubscriptions(known);
    }
}

QJsonObject Settings::getPeerPoolProtocols() const
{
    return jsonObjectValue(keys::peerPoolProtocols);
}

void Settings::setPeerPoolProtocol(const QString &poolProtocolKey, const QString &protocol)
{
    // An empty protocol does not clear an entry; removePeerPoolProtocol does that.
    if (poolProtocolKey.isEmpty() || protocol.isEmpty())
        return;
    QJsonObject protocols = getPeerPoolProtocols();
    // An unchanged value costs neither a write nor a sync. A missing key reads as empty text,
    // which cannot equal the protocol checked above, so a first entry always gets through.
    if (protocols.value(poolProtocolKey).toString() == protocol)
        return;
    protocols.insert(poolProtocolKey, protocol);
    setValue(keys::peerPoolProtocols, compactText(protocols));
    // Has to come after setValue, or the sync would not cover the new text.
    m_store->sync();
}

void Settings::removePeerPoolProtocol(const QString &poolProtocolKey)
{
    QJsonObject protocols = getPeerPoolProtocols();
    // Without an entry to remove, the store is left alone and not synced.
    if (!protocols.contains(poolProtocolKey))
        return;
    protocols.remove(poolProtocolKey);
    setValue(keys::peerPoolProtocols, compactText(protocols));
    m_store->sync();
}

QJsonObject Settings::getPeerV2Subscriptions() const
{
    return jsonObjectValue(keys::peerV2Subscriptions);
}

void Settings::setPeerV2Subscription(const QString &subscriptionId, bool on)
{
    // The id is checked but not trimmed, and it becomes the object's key as given, so a lookup
    // must use the very same text.
    if (!isSubscriptionId(subscriptionId))
        return;
    QJsonObject flags = getPeerV2Subscriptions();
    // A missing id reads as false, so switching off an id that was never on ends here without a
    // write.
    if (flags.value(subscriptionId).toBool(false) == on)
        return;
    // Off is expressed by absence: the id is removed instead of being stored as false. Switching
    // ids A and B on and then A off leaves an object that holds B alone, so switched-off ids do
    // not pile up.
    if (on)
        flags.insert(subscriptionId, true);
    else
        flags.remove(subscriptionId);
    setValue(keys::peerV2Subscriptions, compactText(flags));
    m_store->sync();
}

QVariantMap Settings::absentSubscriptionNodes() const { return value(keys::absentSubscriptionNodes).toMap(); }
// Stored as a variant map, not as JSON text like the objects above, and replaced as a whole.
void Settings::setAbsentSubscriptionNodes(const QVariantMap &nodes) { setValue(keys::absentSubscriptionNodes, nodes); }

QString Settings::lastCatalogVersion() const { return value(keys::lastCatalogVersion, QString()).toString(); }
void Settings::setLastCatalogVersion(const QString &version) { setValue(keys::lastCatalogVersion, version); }

// A missing key gives 0, which makes the last refresh look as old as it can be.
qint64 Settings::lastSubscriptionRefresh() const { return value(keys::lastSubscriptionRefresh, 0).toLongLong(); }
void Settings::setLastSubscriptionRefresh(qint64 time) { setValue(keys::lastSubscriptionRefresh, time); }

QString Settings::endpointHealthCache() const { return value(keys::endpointHealthCache, QString()).toString(); }
void Settings::setEndpointHealthCache(const QString &cacheJson) { setValue(keys::endpointHealthCache, cacheJson); }

// Read with toLongLong because an int ends at 2147483647, which a count of milliseconds passes
// after about 25 days.
qint64 Settings::lastProbeRunMs() const { return value(keys::lastProbeRunMs, 0).toLongLong(); }
void Settings::setLastProbeRunMs(qint64 timeMs) { setValue(keys::lastProbeRunMs, timeMs); }

QString Settings::lastGoodEndpoints() const { return value(keys::lastGoodEndpoints, QString()).toString(); }
void Settings::setLastGoodEndpoints(const QString &endpoints) { setValue(keys::lastGoodEndpoints, endpoints); }

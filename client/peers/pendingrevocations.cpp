/*
 * Keeps the queue in the settings store as one JSON array that is read and written whole. Adding
 * and removing both load it, change the copy in memory and save only if its length changed, so a
 * call that alters nothing writes nothing. Loading and saving are separate steps, so calls must
 * follow one another; an overlapping one would overwrite the other's change.
 */
#include "pendingrevocations.h"

#include "buildconstants.h"
#include "jsonfields.h"
#include "secureqsettings.h"
#include "settingskeys.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace qelv::peers {

namespace {

const QString queueKey = QString::fromLatin1(settingskeys::peersPendingRevoke);

} // namespace

SecureQSettings &revocationSettings()
{
    static SecureQSettings settings(QString::fromUtf8(build::organisationName), QString::fromUtf8(build::applicationName));
    return settings;
}

QList<PeerRevocation> loadPendingRevocations()
{
    const QByteArray text = revocationSettings().value(queueKey, QString()).toString().toUtf8();
    QList<PeerRevocation> queue;
    for (const QJsonValue &value : QJsonDocument::fromJson(text).array()) {
        // Entries skipped here are also gone from the store after the next save, which writes only
        // what was loaded.
        const QJsonObject entry = value.toObject();
        const QString subscriptionId = jsonfields::text(entry, "subscription_id");
        const QString peerId = jsonfields::text(entry, "peer_id");
        if (!subscriptionId.isEmpty() && !peerId.isEmpty())
            queue.append({subscriptionId, peerId});
    }
    return queue;
}

void savePendingRevocations(const QList<PeerRevocation> &queue)
{
    QJsonArray entries;
    for (const auto &[subscriptionId, peerId] : queue)
        entries.append(QJsonObject{{"subscription_id", subscriptionId}, {"peer_id", peerId}});
    revocationSettings().setValue(queueKey, QString::fromUtf8(QJsonDocument(entries).toJson(QJsonDocument::Compact)));
    revocationSettings().sync();
}

void queuePendingRevocations(const QList<PeerRevocation> &pairs)
{
    QList<PeerRevocation> queue = loadPendingRevocations();
    const qsizetype before = queue.size();
    for (const PeerRevocation &pair : pairs) {
        // Checked against the growing queue, so a pair given twice in one call is added once.
        if (!queue.contains(pair))
            queue.append(pair);
    }
    if (queue.size() != before)
        savePendingRevocations(queue);
}

void removePendingRevocations(const QList<PeerRevocation> &pairs)
{
    QList<PeerRevocation> queue = loadPendingRevocations();
    const qsizetype before = queue.size();
    queue.removeIf([&pairs](const PeerRevocation &pair) { return pairs.contains(pair); });
    // Removal can only shorten the queue, so an equal length proves that nothing was taken out.
    if (queue.size() != before)
        savePendingRevocations(queue);
}

} // namespace qelv::peers

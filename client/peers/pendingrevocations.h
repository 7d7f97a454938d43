#pragma once

#include <QList>
#include <QString>

#include <utility>

class SecureQSettings;

// The peers still to be deleted at the service, as (subscription id, peer id), kept under
// "peers/pending_revoke" as compact JSON text so that they survive a restart. GUI thread.
namespace qelv::peers {

using PeerRevocation = std::pair<QString, QString>;

// The client's native store with a cache of its own, made on first use.
SecureQSettings &revocationSettings();
// Elements that are no object with both texts set are skipped; unreadable text is empty.
QList<PeerRevocation> loadPendingRevocations();
// Written and synced.
void savePendingRevocations(const QList<PeerRevocation> &queue);
// Appends the pairs not queued yet (each once), in order.
void queuePendingRevocations(const QList<PeerRevocation> &pairs);
// Takes the pairs out of the queue, wherever they stand.
void removePendingRevocations(const QList<PeerRevocation> &pairs);

} // namespace qelv::peers

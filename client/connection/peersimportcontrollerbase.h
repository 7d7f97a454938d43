#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>

// What the connection engine asks of the peer-card controller: a row's peer tunnel made
// before it is dialled, the repair of a row whose peer went stale, and a peer row's
// containers for one card node. Outcomes of the background work arrive as the signals.
// The controller lives above this folder and implements these; the connection controller
// holds it without owning it. GUI thread only.
class PeersImportControllerBase : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~PeersImportControllerBase() override = default;

    // True when the row can be dialled now (no peer row, or its configuration is present);
    // otherwise starts creating the row's peer, returns false and announces the outcome by
    // tunnelReady or tunnelFailed.
    virtual bool ensureTunnel(int serverIndex) = 0;
    // True when a resync of the row's pool started (answered by peersResynced or
    // peersResyncEmpty); false when the row cannot be resynced.
    virtual bool resyncPeerRow(int row) = 0;
    // True when re-creating the row's peer started (answered by peersReprovisioned or
    // peersReprovisionFailed); false for a row that is no peer row or lacks its data.
    virtual bool reprovisionPeerRow(int row, bool force) = 0;
    // The controller holds location cards for the subscription, or its stored flag says so.
    virtual bool hasV2Cards(const QString &subscriptionId) const = 0;
    // Rewrites a peer row's containers in place for the card node at that endpoint.
    virtual bool rebuildConfigForEndpoint(QJsonObject &serverConfig, const QString &host, int port) = 0;

signals:
    void tunnelReady(int serverIndex);
    // error is the service API's answer body.
    void tunnelFailed(int serverIndex, int httpStatus, const QString &error);
    void peersResynced(int serverIndex);
    void peersResyncEmpty(int serverIndex);
    void peersReprovisioned(int serverIndex);
    void peersReprovisionFailed(int serverIndex, const QString &error);
};

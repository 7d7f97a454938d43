#pragma once

#include "peercard.h"
#include "peersimportcontrollerbase.h"

#include <QHash>
#include <QJsonArray>
#include <QList>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include <memory>
#include <utility>

class ServersModel;
class Settings;

namespace qelv::peers {
struct CardPool;
}

// Turns the VPN service's location cards into server rows and keeps the peers behind them
// alive. It holds no rows itself: they live in the servers model. Every call of the peers
// API runs as a task on the global thread pool with clients of its own, and its answer is
// handled on the GUI thread; an answer that arrives after the controller went is dropped.
// The tunnel, resync and reprovision signals are those of the connection engine's
// interface. GUI thread only.
class PeersImportController : public PeersImportControllerBase
{
    Q_OBJECT

public:
    PeersImportController(QSharedPointer<ServersModel> serversModel, std::shared_ptr<Settings> settings,
                          QObject *parent = nullptr);
    ~PeersImportController() override;

    // Whether the subscription is served by location cards: from this run's last answer,
    // else from the flag stored with the last answer of an earlier run.
    bool hasV2Cards(const QString &subscriptionId) const override;

    // True: the row can be dialled now. False: its configuration is being made (or a
    // failure was already announced); tunnelReady or tunnelFailed follows for the index.
    // A row whose card already has a create under way waits for that one.
    bool ensureTunnel(int serverIndex) override;
    // Rewrites the row's containers for the card node at host and port, keeping the
    // device's keys, address and peer; stores nothing.
    bool rebuildConfigForEndpoint(QJsonObject &serverConfig, const QString &host, int port) override;
    bool reprovisionPeerRow(int serverIndex, bool reprovisionSignals) override;
    bool resyncPeerRow(int serverIndex) override;

signals:
    void cardsReady(int count);
    void cardsFailed(int httpStatus, const QString &error, const QString &subscriptionId);
    void cardReloadFinished(bool success, const QString &error);
    void poolProvisioned(const QString &subscriptionId, const QString &poolKey, bool ok, const QString &error);
    void poolResynced(const QString &subscriptionId, const QString &poolKey, int published);

public slots:
    // Fetches the subscription's cards and makes them its rows; with provision, the pools
    // of a refresh that made rows are provisioned next. Refreshes of one subscription that
    // overlap are answered once, by the newest answer.
    void refreshCards(const QString &subscriptionId, bool provision);
    void refreshCards(const QString &subscriptionId);
    // The share link of a client-config row; empty for every other row.
    QString connectionLinkForRow(int serverIndex);
    // Drops the row's card configuration and fetches its subscription's cards again.
    void reloadCard(int serverIndex);
    // Answered by exactly one poolProvisioned with the same arguments.
    void provisionPool(const QString &subscriptionId, const QString &poolKey);
    // Answered by exactly one poolResynced with the same arguments.
    void resyncPool(const QString &subscriptionId, const QString &poolKey);
    void resyncPool(const QString &subscriptionId);
    // The user deleted the subscription: its rows go, and its peers are given back to the
    // service so they stop counting against the device's tunnel limit.
    void forgetSubscription(const QString &subscriptionId);

private:
    // What the refreshes of one subscription that are under way asked for; only the
    // answer of the newest one is applied.
    struct PendingRefresh
    {
        quint64 newest = 0;
        bool refresh = false;
        bool reload = false;
        bool provision = false;
    };

    void buildCardRows(const QString &subscriptionId, bool reload, bool provision);
    void handleLocations(const QList<qelv::peers::PeerCard> &cards, int httpStatus, const QString &error,
                         const QString &subscriptionId, const PendingRefresh &asked);
    // One pool's row, or an empty object when no card of the pool has a node.
    QJsonObject poolRow(const QString &subscriptionId, const qelv::peers::CardPool &pool);
    void provisionPeerConfigs(const QString &subscriptionId);
    // Stores a card's new configuration; the peer it replaces is queued for deletion.
    void storePeerConfig(const QString &subscriptionId, const QString &cardId, const QJsonObject &protoConfig);
    bool rebuildClientConfig(int serverIndex, const QJsonObject &row, const qelv::peers::PeerCard &card);
    void createTunnel(int serverIndex);
    QStringList disabledHosts() const;
    // Queues the peers and deletes them at the service; each leaves the queue once the
    // service deleted it.
    void revokePeers(const QList<std::pair<QString, QString>> &peers);
    void flushPendingRevocations();

    // Subscription id -> rows made from its last answer that did not fail.
    QHash<QString, int> m_cardCounts;
    QSharedPointer<ServersModel> m_serversModel;
    std::shared_ptr<Settings> m_settings;
    QHash<QString, PendingRefresh> m_pendingRefreshes;
    quint64 m_refreshSerial = 0;
    // Card id -> the row indexes waiting for its create under way.
    QHash<QString, QList<int>> m_creatingTunnels;
    // (subscription id, peer id) of the deletions a revocation task is sending: a flush
    // meanwhile leaves them to it, so none is sent twice.
    QSet<std::pair<QString, QString>> m_revoking;
};

// Building a run: one job per distinct endpoint, carrying every row that names it.

#include "healthcheckcontroller.h"

#include "obfuscationparams.h"
#include "serversmodel.h"
#include "wgrowconfig.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

// The key is only compared, never split again, so an IPv6 address needs no brackets.
QString endpointKey(const QString &address, quint16 port)
{
    return QStringLiteral("%1:%2").arg(address).arg(port);
}

QStringList withoutDuplicates(const QStringList &list)
{
    // Keeps the order of first appearance: a, b, a gives a, b. Without this, a row that lists an
    // address twice would join its own job and be reported twice.
    QStringList unique;
    for (const QString &item : list)
        if (!unique.contains(item))
            unique.append(item);
    return unique;
}

// The host of a card node's endpoint: the text before its last ':' unless that colon
// comes first, else the whole text.
QString nodeEndpointHost(const QString &endpoint)
{
    const qsizetype colon = endpoint.lastIndexOf(QLatin1Char(':'));
    return colon >= 1 ? endpoint.left(colon) : endpoint;
}

QString compactJson(const QJsonObject &object)
{
    // An empty object becomes "{}", so a job without parameters still carries text that parses.
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Appends the row to the job already queued for the endpoint, if there is one.
template<typename Job>
bool joinQueuedJob(QList<Job> &queue, const QHash<QString, int> &indexByEndpoint, const QString &key, int row,
                   const QString &cardId)
{
    // A missing key gives -1 and means a new job. The upper bound keeps a position past the end of
    // the queue from being used.
    const int position = indexByEndpoint.value(key, -1);
    if (position < 0 || position >= queue.size())
        return false;
    // Row and card id are appended together, because the result handlers pair the two lists by
    // position.
    queue[position].rows.append(row);
    queue[position].cardIds.append(cardId);
    return true;
}

} // namespace

void HealthCheckController::queuePings()
{
    for (int i = 0; i < serversModel->getServersCount(); ++i) {
        if (!serversModel->data(i, ServersModel::HealthPingRole).toBool())
            continue;
        const QString host = serversModel->data(i, ServersModel::EndpointHostRole).toString();
        if (host.isEmpty())
            continue;
        // A row with several addresses gets one job for each, so its results arrive one by one
        // under the same row number.
        QStringList addresses = withoutDuplicates(serversModel->data(i, ServersModel::NodeIpsRole).toStringList());
        if (addresses.isEmpty())
            addresses = {host};
        const QString protocol = serversModel->data(i, ServersModel::ServiceProtocolRole).toString();
        const QString cardId = serversModel->peerCardId(i);
        const quint16 port = quint16(serversModel->endpointPort(i));
        for (const QString &address : std::as_const(addresses)) {
            // A row on another port of a shared address is measured on its own port.
            const QString key = endpointKey(address, port == 0 ? defaultPingPort : port);
            // The key holds the port that will really be pinged: a row with port 0 and one with
            // port 443 at the same address share one job.
            if (joinQueuedJob(pingQueue, m_pingIndexByEndpoint, key, i, cardId))
                continue;
            // Stored before the append, when the queue's size is the position the new job is about
            // to take.
            m_pingIndexByEndpoint.insert(key, int(pingQueue.size()));
            // The job keeps a port of 0, and the default is filled in when the ping starts. Both
            // places must use the same default, or the key would name another endpoint than the
            // one measured.
            pingQueue.append(PingJob{{i}, {cardId}, address, protocol, port});
        }
    }
}

void HealthCheckController::queueWgProbes()
{
    for (int i = 0; i < serversModel->getServersCount(); ++i) {
        const std::optional<WgRowConfig> row = wgRowConfig(*serversModel, i);
        if (!row)
            continue;
        const QString cardId = serversModel->peerCardId(i);
        const QJsonObject params = obfuscationParamsFromConfig(row->lastConfig, row->configText);
        // Such a row is passed over without a result, instead of being given the failure that the
        // probe returns for an empty key.
        if (row->privateKey.isEmpty() || row->publicKey.isEmpty()) {
            qWarning() << "[HEALTH] skip wg probe (no keys):" << row->host << "priv empty:" << row->privateKey.isEmpty()
                       << "pub empty:" << row->publicKey.isEmpty();
            continue;
        }
        const QJsonArray peerNodes = row->serverConfig.value(QLatin1String("peerNodes")).toArray();
        for (const QString &address : wgNodeAddresses(row->serverConfig, row->host)) {
            // Looked up for each address, because nodes of one row may listen on different ports.
            const quint16 port = quint16(ServersModel::portForNodeIp(row->serverConfig, address, row->port));
            // Key and parameters start from the row's values again for each address, so what one
            // node overrides does not carry over to the next.
            QString publicKey = row->publicKey;
            QJsonObject nodeParams = params;
            // A card node may be served under a key and parameters of its own.
            for (const QJsonValue &value : peerNodes) {
                const QJsonObject node = value.toObject();
                // The first node whose host equals the address decides, and the search stops
                // there. Without a match the row's own values stay.
                if (nodeEndpointHost(node.value(QLatin1String("endpoint")).toString()) != address)
                    continue;
                const QString nodeKey = node.value(QLatin1String("serverPublicKey")).toString();
                // Key and parameters are replaced independently: a node that names only a key is
                // still probed with the row's parameters.
                if (!nodeKey.isEmpty())
                    publicKey = nodeKey;
                const QJsonObject ownParams =
                    obfuscationParamsFromNode(node.value(QLatin1String("obfuscation")).toObject());
                if (!ownParams.isEmpty())
                    nodeParams = ownParams;
                break;
            }

            const QString key = endpointKey(address, port);
            // On a join the key and parameters just worked out are dropped; the queued job keeps
            // its own.
            if (joinQueuedJob(wgQueue, wgIndexByEndpoint, key, i, cardId))
                continue;
            wgIndexByEndpoint.insert(key, int(wgQueue.size()));
            // Only the parameter names are logged, not their values.
            if (!nodeParams.isEmpty())
                qDebug() << "[HEALTH] wg probe queued:" << address << row->port << "junk:" << nodeParams.keys();
            // The private and preshared keys come from the row even when the node has its own
            // public key. The closing 1 marks the first try.
            wgQueue.append(WgJob{{i},
                                   {cardId},
                                   address,
                                   port,
                                   row->privateKey,
                                   publicKey,
                                   row->presharedKey,
                                   compactJson(nodeParams),
                                   1});
        }
    }
}

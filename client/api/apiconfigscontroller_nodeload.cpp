// Node load: how busy the service's nodes are and how many peers they carry, for the
// connection engine's weighing of a row's pool addresses. One request at a time, none
// while the last figures are fresh.

#include "apiconfigscontroller.h"

#include "serversmodel.h"
#include "settings.h"

#include "buildconstants.h"

#include <QDebug>
#include <QJsonDocument>
#include <QSet>

using qelv::ErrorCode;

namespace {

const QString nodeLoadTemplate = QStringLiteral("%1v1/nodes/load");

QString compact(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// A figure of the last answer; -1 when the node is not in it or the answer is stale.
double figureOf(const QHash<QString, double> &figures, const QString &nodeKey, qint64 updatedAtMs, qint64 nowMs)
{
    // A time of 0 means no answer has been stored yet. At an age of exactly nodeLoadCacheMs the
    // figure is still given out, while refreshNodeLoad may already ask for a new one.
    if (nodeKey.isEmpty() || updatedAtMs == 0 || nowMs - updatedAtMs > ApiConfigsController::nodeLoadCacheMs)
        return -1;
    return figures.value(nodeKey, -1);
}

} // namespace

void ApiConfigsController::refreshNodeLoad(int serverIndex)
{
    if (m_nodeLoadInFlight || serverIndex < 0 || !m_serversModel)
        return;
    if (m_nodeLoadUpdatedAtMs != 0 && nowMs() - m_nodeLoadUpdatedAtMs < nodeLoadCacheMs)
        return;

    const QJsonObject entry = m_serversModel->getServerConfig(serverIndex);
    const QJsonObject auth = requestAuthData(entry);
    if (auth.isEmpty())
        return;

    QStringList ips;
    QSet<QString> seen;
    for (const QString &ip : ServersModel::nodeIpsOf(entry)) {
        // The limit counts distinct addresses, because repeats never reach the list: with a limit
        // of 2, the addresses a, a, b give a and b.
        if (ips.size() >= nodeLoadAddressLimit)
            break;
        if (!seen.contains(ip)) {
            seen.insert(ip);
            ips.append(ip);
        }
    }
    const QString nodeId = entry.value(QLatin1String("api_config")).toObject().value(QLatin1String("node_id")).toString();
    // A row that names neither a node nor an address gives the service nothing to look up, so no
    // request is sent.
    if (nodeId.isEmpty() && ips.isEmpty())
        return;

    QJsonObject request{
        {QStringLiteral("auth_data"), auth},
        {QStringLiteral("app_version"), QString::fromLatin1(qelv::build::version)},
        {QStringLiteral("installation_uuid"), m_settings->getInstallationUuid(false)},
    };
    if (!nodeId.isEmpty())
        request.insert(QStringLiteral("node_ids"), QJsonArray{nodeId});
    if (!ips.isEmpty())
        request.insert(QStringLiteral("node_ips"), QJsonArray::fromStringList(ips));

    // Set before the call, since onNodeLoadReply clears it; set afterwards, it would stay true if
    // the callback had already run, and no later refresh would start.
    m_nodeLoadInFlight = true;
    executeRequestAsync(nodeLoadTemplate, request, false,
                        [this](ErrorCode code, const QByteArray &answer) { onNodeLoadReply(code, answer); });
}

void ApiConfigsController::onNodeLoadReply(ErrorCode code, const QByteArray &answer)
{
    // Cleared before any check, so that a failed or empty answer does not block the next refresh.
    m_nodeLoadInFlight = false;
    if (code != ErrorCode::NoError) {
        qDebug() << "[LOAD] node load request failed:" << code;
        return;
    }
    const QJsonObject object = QJsonDocument::fromJson(answer).object();
    const QJsonObject load = object.value(QLatin1String("load")).toObject();
    const QJsonObject peers = object.value(QLatin1String("peers")).toObject();
    // An answer that is not a JSON object parses to an empty one and ends here too. The old
    // figures keep their old time and go stale as usual.
    if (load.isEmpty() && peers.isEmpty())
        return;

    m_nodeLoad.clear();
    // A share of the node's capacity: 1.7 is stored as 1, while -0.2 and a value that is no number
    // become 0.
    for (auto it = load.begin(); it != load.end(); ++it)
        m_nodeLoad.insert(it.key(), qBound(0.0, it.value().toDouble(0), 1.0));
    m_nodePeers.clear();
    for (auto it = peers.begin(); it != peers.end(); ++it) {
        const double count = it.value().toDouble(0);
        m_nodePeers.insert(it.key(), count > 0 ? count : 0);
    }
    // One time serves both tables, so they are replaced together and expire together. If only one
    // of them came in the answer, the other is now empty and reads as -1.
    m_nodeLoadUpdatedAtMs = nowMs();
    qDebug().noquote() << "[LOAD] utilisation:" << compact(load) << "peers:" << compact(peers);
}

double ApiConfigsController::nodeLoad(const QString &nodeKey) const
{
    return figureOf(m_nodeLoad, nodeKey, m_nodeLoadUpdatedAtMs, nowMs());
}

double ApiConfigsController::nodePeerCount(const QString &nodeKey) const
{
    return figureOf(m_nodePeers, nodeKey, m_nodeLoadUpdatedAtMs, nowMs());
}

// Automatic server choice: fresh health results of every row, the candidate rows ordered
// by service kind and latency, then each dialled in turn with a limit of its own until
// one connects.

#include "connectioncontroller.h"

#include "apiconfigscontrollerbase.h"
#include "containersmodel.h"
#include "healthcheckcontrollerbase.h"
#include "peersimportcontrollerbase.h"
#include "serversmodel.h"
#include "settings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <algorithm>

namespace {

// A health run this young is good enough when it already names a good candidate.
constexpr qint64 reusableRunAgeMs = 60000;
// The longest a health run may keep selection waiting.
constexpr int probeCapMs = 10000;
constexpr int candidateLimitMs = 15000;
// A best-tier latency this low is taken without waiting for the rest of a run.
constexpr int goodLatencyMs = 80;

constexpr int unmeasuredLatency = -2;
constexpr int failedLatency = -1;

bool isGoodLatency(int latency)
{
    return latency >= 0 && latency <= goodLatencyMs;
}

// Measured first, then rows without a result, then rows whose probe failed.
int latencyClass(int latency)
{
    if (latency >= 0)
        return 0;
    return latency == unmeasuredLatency ? 1 : 2;
}

bool precedes(const AutoCandidate &a, const AutoCandidate &b)
{
    if (a.tier != b.tier)
        return a.tier < b.tier;
    const int classA = latencyClass(a.latency);
    const int classB = latencyClass(b.latency);
    if (classA != classB)
        return classA < classB;
    if (classA == 0 && a.latency != b.latency)
        return a.latency < b.latency;
    return a.row < b.row;
}

bool passesEnvFilter(const QString &filter, const ServersModel &servers, int row)
{
    return filter.isEmpty() || filter == QLatin1String("all")
           || servers.data(row, ServersModel::ConnectionEnvRole).toString() == filter;
}

QJsonObject parsedObject(const QJsonValue &text)
{
    return QJsonDocument::fromJson(text.toString().toUtf8()).object();
}

} // namespace

void ConnectionController::startAutoSelection()
{
    resetAutoSelection();
    m_autoMode = 1;
    setStateText(QT_TR_NOOP("Calculating the best server…"));
    emit connectionStateChanged();

    installMissingServiceConfigs();

    if (!m_healthCheckController) {
        onAutoProbesFinished();
        return;
    }
    const qint64 lastRunAtMs = m_healthCheckController->lastRunAtMs();
    if (lastRunAtMs != 0 && nowMs() - lastRunAtMs < reusableRunAgeMs && !m_healthCheckController->probing()
        && earlyAutoPick())
        return;

    // The health checks may refuse even a forced run (a tunnel is up); the results there
    // are then all selection has.
    m_healthCheckController->startProbe(true);
    connect(m_healthCheckController, &HealthCheckControllerBase::probingFinished, this,
            &ConnectionController::onAutoProbesFinished, Qt::UniqueConnection);
    if (m_serversModel)
        connect(m_serversModel.data(), &ServersModel::dataChanged, this, &ConnectionController::onHealthDataChanged,
                Qt::UniqueConnection);
    if (!m_healthCheckController->probing())
        onAutoProbesFinished();
    else
        m_autoProbeTimer->start(probeCapMs);
}

void ConnectionController::resetAutoSelection()
{
    m_autoMode = 0;
    m_autoCandidateDialing = false;
    m_autoAwaitingTraffic = false;
    m_autoCandidates.clear();
    m_autoCandidateIndex = 0;
    stopFollowingHealthRun();
    m_autoCandidateTimer->stop();
}

void ConnectionController::stopFollowingHealthRun()
{
    if (m_healthCheckController)
        disconnect(m_healthCheckController, &HealthCheckControllerBase::probingFinished, this,
                   &ConnectionController::onAutoProbesFinished);
    if (m_serversModel)
        disconnect(m_serversModel.data(), &ServersModel::dataChanged, this, &ConnectionController::onHealthDataChanged);
    m_autoProbeTimer->stop();
}

bool ConnectionController::earlyAutoPick()
{
    QList<AutoCandidate> candidates = collectAutoCandidates();
    if (candidates.isEmpty())
        return false;
    const int preferred = preferredCandidateIndex(candidates);
    const AutoCandidate &pick = candidates.at(preferred);
    if (!isGoodLatency(pick.latency) || pick.tier != candidates.first().tier)
        return false;
    qDebug().noquote() << "[AUTO] early pick: row" << pick.row << "rtt" << pick.latency;
    candidates.move(preferred, 0);
    m_autoCandidates = candidates;
    beginAutoCandidates();
    return true;
}

void ConnectionController::onAutoProbesFinished()
{
    if (m_autoMode != 1)
        return;
    m_autoProbeTimer->stop();
    m_autoCandidates = collectAutoCandidates();
    const int preferred = preferredCandidateIndex(m_autoCandidates);
    if (preferred > 0)
        m_autoCandidates.move(preferred, 0);
    beginAutoCandidates();
}

QList<AutoCandidate> ConnectionController::collectAutoCandidates() const
{
    if (!m_serversModel || !m_containersModel)
        return {};
    const QString filter = m_settings ? m_settings->getServersEnvFilter() : QString();
    QList<AutoCandidate> candidates;
    const int count = m_serversModel->getServersCount();
    for (int row = 0; row < count; ++row) {
        if (!passesEnvFilter(filter, *m_serversModel, row))
            continue;
        // A row of neither a peer card nor a subscription with location cards (a server
        // the user imported, say) is not the service's to choose.
        if (m_peersImportController && m_serversModel->peerCardId(row).isEmpty()
            && !m_peersImportController->hasV2Cards(m_serversModel->subscriptionIdForRow(row)))
            continue;
        if (!m_containersModel->isSupportedByCurrentPlatform(defaultContainerOf(row)))
            continue;
        candidates.append({row, protocolTierOf(row),
                           m_serversModel->data(row, ServersModel::HealthLatencyRole).toInt(),
                           m_serversModel->rowIdentity(row)});
    }
    std::sort(candidates.begin(), candidates.end(), precedes);
    return candidates;
}

int ConnectionController::preferredCandidateIndex(const QList<AutoCandidate> &candidates) const
{
    if (candidates.isEmpty())
        return -1;
    const int bestTier = candidates.first().tier;
    for (int i = 0; i < candidates.size() && candidates.at(i).tier == bestTier; ++i) {
        if (isGoodLatency(candidates.at(i).latency))
            return i;
    }
    for (int i = 0; i < candidates.size(); ++i) {
        if (candidates.at(i).latency != failedLatency)
            return i;
    }
    return 0;
}

void ConnectionController::beginAutoCandidates()
{
    stopFollowingHealthRun();
    if (m_healthCheckController)
        m_healthCheckController->stopProbe();

    if (m_autoCandidates.isEmpty()) {
        qWarning().noquote() << "[AUTO] no candidates, falling back to the selected server";
        m_autoMode = 0;
        connectToRow(m_serversModel ? m_serversModel->getDefaultServerIndex() : -1);
        return;
    }
    m_autoMode = 2;
    m_autoCandidateIndex = 0;
    tryNextAutoCandidate();
}

void ConnectionController::tryNextAutoCandidate()
{
    while (m_autoCandidateIndex < m_autoCandidates.size()
           && resolveCandidateRow(m_autoCandidates.at(m_autoCandidateIndex)) < 0) {
        qWarning().noquote() << "[AUTO] candidate vanished, skipping" << m_autoCandidates.at(m_autoCandidateIndex).identity;
        ++m_autoCandidateIndex;
    }

    if (m_autoCandidateIndex < m_autoCandidates.size()) {
        AutoCandidate &candidate = m_autoCandidates[m_autoCandidateIndex];
        candidate.row = resolveCandidateRow(candidate);
        qDebug().noquote() << "[AUTO] trying row" << candidate.row << "tier" << candidate.tier << "rtt"
                           << candidate.latency;
        m_autoCandidateDialing = true;
        m_autoAwaitingTraffic = false;
        // No attempt timer while selecting: this one is the candidate's limit.
        connectToRow(candidate.row);
        m_autoCandidateTimer->start(candidateLimitMs);
        return;
    }

    qWarning().noquote() << "[AUTO] all candidates failed";
    m_autoMode = 0;
    m_autoCandidateDialing = false;
    m_autoAwaitingTraffic = false;
    emit disconnectFromVpn();
    m_isConnectionInProgress = false;
    setStateText(QT_TR_NOOP("Connect"));
    handleConnectFailure(getLastConnectionError());
    emit connectionStateChanged();
}

int ConnectionController::protocolTierOf(int row) const
{
    if (!m_serversModel)
        return 6;
    const QString filter = m_serversModel->data(row, ServersModel::ServiceProtocolFilterRole).toString().toLower();
    if (filter == QLatin1String("owg-mobile") || filter == QLatin1String("ostrelowgmobile"))
        return 0;
    const QString protocol = m_serversModel->data(row, ServersModel::ServiceProtocolRole).toString();
    if (protocol == QLatin1String("owg"))
        return 1;
    if (protocol == QLatin1String("hysteria2"))
        return 2;
    if (protocol == QLatin1String("wireguard"))
        return 3;
    if (protocol == QLatin1String("vless"))
        return isXhttpTlsRow(row) ? 4 : 5;
    return 6;
}

bool ConnectionController::isXhttpTlsRow(int row) const
{
    if (!m_serversModel)
        return false;
    const QJsonArray containers = m_serversModel->getServerConfig(row).value(QLatin1String("containers")).toArray();
    if (containers.isEmpty())
        return false;
    const QJsonObject container = containers.first().toObject();
    QJsonObject parsed = parsedObject(container.value(QLatin1String("xray")).toObject().value(QLatin1String("config")));
    if (parsed.isEmpty())
        parsed = parsedObject(container.value(QLatin1String("config")));
    const QJsonArray outbounds = parsed.value(QLatin1String("outbounds")).toArray();
    const QJsonObject outbound = outbounds.isEmpty() ? parsed : outbounds.first().toObject();
    const QJsonObject stream = outbound.value(QLatin1String("streamSettings")).toObject();
    return stream.value(QLatin1String("security")).toString() == QLatin1String("tls")
           && stream.value(QLatin1String("network")).toString() == QLatin1String("xhttp");
}

void ConnectionController::installMissingServiceConfigs()
{
    if (!m_apiConfigsController || !m_serversModel || !m_containersModel)
        return;
    const QString filter = m_settings ? m_settings->getServersEnvFilter() : QString();
    // Each fetch may change the list, so its length is read again every time.
    for (int row = 0; row < m_serversModel->getServersCount(); ++row) {
        if (!passesEnvFilter(filter, *m_serversModel, row)
            || !m_serversModel->data(row, ServersModel::IsServerFromGatewayApiRole).toBool()
            || !m_serversModel->peerCardId(row).isEmpty())
            continue;
        if (m_peersImportController && m_peersImportController->hasV2Cards(m_serversModel->subscriptionIdForRow(row)))
            continue;
        if (!m_containersModel->isSupportedByCurrentPlatform(defaultContainerOf(row))
            || m_serversModel->serverHasUsableConfig(row))
            continue;
        qDebug().noquote() << "[AUTO] installing config for row" << row;
        m_apiConfigsController->updateServiceFromGateway(row, QString(), QString(), false, true);
    }
}

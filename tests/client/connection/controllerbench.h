#pragma once

// The connection controller among stand-ins of exactly what it asks of its neighbours: the
// composition root's answers (the configuration check after prepareConfig, the error
// banner after connectionErrorOccurred), the service API controller, the peer-card
// controller and the health checks. The real server store, containers model and settings
// are used. The VPN connection object is a real one parked on a thread that never runs,
// so what the controller sends it stays unseen by it; the test reports the states itself,
// as the connection object would. Everything that happens lands in one event list:
//   "prepareConfig", "preparingConfig", "disconnectFromVpn", "pingChanged", "speedChanged"
//   "connectToVpn 0 203.0.113.5"      the controller's signals (row and host of a dial)
//   "error 1300"                      connectionErrorOccurred
//   "after 2000"                      a one-off wait asked for
//   "notifyConnected 1 198.51.100.7:443", "ensureTunnel 2", "updateServiceFromGateway 1",
//   "startProbe forced", "stopProbe", "refreshNodeLoad 1", "resyncPeerRow 2",
//   "reprovisionPeerRow 2 forced"
//                                     calls reaching the stand-ins

#include "apiconfigscontrollerbase.h"
#include "connectioncontroller.h"
#include "connectionstatekeys.h"
#include "containersmodel.h"
#include "contextmarkingtranslator.h"
#include "manualconnectiontimers.h"
#include "peersimportcontrollerbase.h"
#include "reachability/networkinformation.h"
#include "scriptedhealthcheck.h"
#include "serversmodel.h"
#include "settings.h"
#include "vpnconnection.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaEnum>
#include <QMetaProperty>
#include <QSharedPointer>
#include <QTest>
#include <QThread>

#include <memory>
#include <optional>
#include <utility>

namespace controllerbench {

using connectiontesting::stateOfKey;

class RecordingApiConfigs : public ApiConfigsControllerBase
{
public:
    explicit RecordingApiConfigs(QStringList *events) : m_events(events) {}
    void refreshNodeLoad(int serverIndex) override { m_events->append(QStringLiteral("refreshNodeLoad %1").arg(serverIndex)); }
    double nodeLoad(const QString &node) const override { return loads.value(node, -1); }
    double nodePeerCount(const QString &node) const override { return peers.value(node, -1); }
    bool updateServiceFromGateway(int serverIndex, const QString &, const QString &, bool, bool) override
    {
        m_events->append(QStringLiteral("updateServiceFromGateway %1").arg(serverIndex));
        return true;
    }
    void notifyConnected(int row, const QString &endpoint, int port) override
    {
        m_events->append(QStringLiteral("notifyConnected %1 %2:%3").arg(row).arg(endpoint).arg(port));
    }

    // The last load answer, by node.
    QHash<QString, double> loads;
    QHash<QString, double> peers;

private:
    QStringList *m_events;
};

// Rows whose index is in waitingRows need their peer created first; repairs are noted and
// refused unless acceptsRepairs.
class ScriptedPeersImport : public PeersImportControllerBase
{
public:
    explicit ScriptedPeersImport(QStringList *events) : m_events(events) {}
    bool ensureTunnel(int serverIndex) override
    {
        m_events->append(QStringLiteral("ensureTunnel %1").arg(serverIndex));
        return !waitingRows.contains(serverIndex);
    }
    bool resyncPeerRow(int row) override
    {
        m_events->append(QStringLiteral("resyncPeerRow %1").arg(row));
        return acceptsRepairs;
    }
    bool reprovisionPeerRow(int row, bool force) override
    {
        m_events->append(QStringLiteral("reprovisionPeerRow %1%2").arg(row).arg(force ? " forced" : ""));
        return acceptsRepairs;
    }
    bool hasV2Cards(const QString &subscriptionId) const override { return v2Subscriptions.contains(subscriptionId); }
    bool rebuildConfigForEndpoint(QJsonObject &, const QString &, int) override { return false; }

    QList<int> waitingRows;
    // Subscriptions with location cards.
    QStringList v2Subscriptions;
    // Whether a resync or reprovision of a row is started (the outcome is the test's).
    bool acceptsRepairs = false;

private:
    QStringList *m_events;
};

// The containers model, with containers this platform is taken not to run.
class PlatformContainers : public ContainersModel
{
public:
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (role == IsSupportedRole && unsupported.contains(index.row()))
            return false;
        return ContainersModel::data(index, role);
    }

    QList<int> unsupported;
};

// Three rows: a server of the user's own, a service row of the gateway and a peer-card row.
inline QJsonArray standardRows()
{
    const auto wireguard = [](const char *host) {
        return QJsonArray{QJsonObject{
            {"container", "ostrelo-wireguard"},
            {"wireguard", QJsonObject{{"last_config", QStringLiteral("{\"config\":\"[Interface]\\nAddress = 10.8.0.2/32\\n"
                                                                     "[Peer]\\nEndpoint = %1:51820\\n\"}")
                                                          .arg(QLatin1String(host))}}}}};
    };
    return QJsonArray{
        QJsonObject{{"name", "Home"},
                    {"hostName", "203.0.113.5"},
                    {"port", 51820},
                    {"defaultContainer", "ostrelo-wireguard"},
                    {"containers", wireguard("203.0.113.5")}},
        QJsonObject{{"name", "Service"},
                    {"hostName", "198.51.100.7"},
                    {"port", 443},
                    {"config_version", 2},
                    {"defaultContainer", "ostrelo-wireguard"},
                    {"api_config", QJsonObject{{"connection_uuid", "uuid-service"}, {"service_protocol", "owg"}}},
                    {"node_ips", QJsonArray{"198.51.100.7", "198.51.100.8"}},
                    {"containers", wireguard("198.51.100.7")}},
        QJsonObject{{"name", "Peer"},
                    {"hostName", "192.0.2.40"},
                    {"port", 51820},
                    {"peerCardId", "card-c"},
                    {"defaultContainer", "ostrelo-wireguard"},
                    {"containers", wireguard("192.0.2.40")}},
    };
}

// The three rows and row 3, an Xray server, whose connection gives no handshake signal.
inline QJsonArray standardRowsWithXray()
{
    QJsonArray rows = standardRows();
    rows.append(QJsonObject{{"name", "Xray"},
                            {"hostName", "192.0.2.60"},
                            {"port", 443},
                            {"defaultContainer", "ostrelo-xray"},
                            {"containers", QJsonArray{QJsonObject{{"container", "ostrelo-xray"},
                                                                  {"xray", QJsonObject{{"last_config", "{}"}}}}}}});
    return rows;
}

class ControllerBench
{
public:
    enum class Service { Running, Recovers, Down };

    // The settings must be fresh; the rows are stored and the first becomes the default.
    ControllerBench(std::shared_ptr<Settings> settings, const QJsonArray &rows = standardRows())
        : m_settings(std::move(settings))
    {
        // With an error reported at once the expectations hold with or without the retry loop.
        m_settings->setReconnectUntilCancelled(false);
        if (!m_settings->setServersArray(rows))
            qFatal("the bench rows were not stored");
        servers.reset(new ServersModel(m_settings));
        servers->resetModel();
        if (!rows.isEmpty())
            servers->setDefaultServerIndex(0);
        platform = new PlatformContainers;
        containers.reset(platform);
        vpn.reset(new VpnConnection(m_settings));
        vpn->moveToThread(&m_parking);
        timers = new ManualConnectionTimers(&events);
        controller = std::make_unique<ConnectionController>(servers, containers, vpn, m_settings, timers);
        controller->setServiceCheckForTesting([this] { return service == Service::Running; },
                                              [this] { return service == Service::Recovers; });
        // Nothing here may reach the public resolvers; the liveness tests give listeners.
        controller->setLivenessTargetsForTesting({});
        // The pool's weighted draw always gives the fraction 0: the best score is dialled
        // first, the order of equal ones kept.
        controller->setPoolDrawForTesting([] { return quint64(0); });
        record();
    }

    ~ControllerBench()
    {
        if (m_translator)
            QCoreApplication::removeTranslator(&*m_translator);
        controller.reset();
        vpn.reset();
    }

    // The service API and peer-card stand-ins alone, without the composition root's answers
    // (failure texts then stay as the controller left them).
    void attachControllers()
    {
        controller->setApiConfigsController(&api);
        controller->setPeersImportController(&peers);
    }

    // What the composition root does after construction: the three controllers, the
    // language change, and its answers to prepareConfig and connectionErrorOccurred.
    void attachShell()
    {
        attachControllers();
        controller->setHealthCheckController(&health);
        ConnectionController *c = controller.get();
        QObject::connect(c, &ConnectionController::prepareConfig, c, [this, c] {
            report(Vpn::Preparing);
            const int row = servers->getProcessedServerIndex();
            if (m_settings->isAutoServerSelection() || servers->serverHasUsableConfig(row)
                || !servers->peerCardId(row).isEmpty())
                c->openConnection();
            else
                report(Vpn::Disconnected);
        });
        QObject::connect(c, &ConnectionController::connectionErrorOccurred, c,
                         [this](qelv::ErrorCode) { report(Vpn::Disconnected); });
    }

    // As the connection object announces a state (or the composition root, on this thread).
    void report(Vpn::ConnectionState state) { emit vpn->connectionStateChanged(state); }

    // Runs the steps in order; the first that cannot be done ends the run with its reason.
    //   "click"              the Connect button (its queued toggle is run)
    //   "toggle", "open", "close", "language"
    //   "report <state>"     the VPN connection object reports a state
    //   "fire <ms>"          the earliest one-off wait of that length ends
    //   "expire <timer>"     the controller's timer of that name runs out
    //   "default <row>"      the user makes the row the default (and processed) one
    //   "ping <text>"        a liveness probe measured that round trip
    //   "tunnel ready <row>", "tunnel failed <row> <status> <body>"
    //                        the peer-card controller's outcome for a row
    //   "peers resynced <row>", "peers resync empty <row>", "peers reprovisioned <row>",
    //   "peers reprovision failed <row> <body>"
    //                        the outcome of a peer repair
    //   "network online", "network offline"
    //                        the reachability the system reports (each change announced)
    //   "network none"       the system has no reachability backend
    //   "seed pool <row>", "seed candidate <row>"
    //                        a pool walk of the row's one address, or automatic selection
    //                        with the row as its one candidate, dialled
    // A step that starts the service's start-up check ends when the check's outcome is
    // handled (the check runs on a worker thread).
    QString run(const QStringList &steps)
    {
        for (const QString &step : steps) {
            if (const QString failure = runStep(step); !failure.isEmpty())
                return failure;
            if (!QTest::qWaitFor([this] { return !controller->serviceCheckRunningForTesting(); }, 60000))
                return step + QStringLiteral(": the service start-up check did not end");
        }
        return QString();
    }

    // One step, without waiting for a start-up check it starts.
    QString runStep(const QString &step)
    {
        const QStringList words = step.split(u' ');
        const QString verb = words.first();
        if (step == QLatin1String("click")) {
            emit controller->connectButtonClicked();
            QCoreApplication::processEvents();
        } else if (step == QLatin1String("toggle")) {
            controller->toggleConnection();
        } else if (step == QLatin1String("open")) {
            controller->openConnection();
        } else if (step == QLatin1String("close")) {
            controller->closeConnection();
        } else if (step == QLatin1String("language")) {
            if (!m_translator) {
                m_translator.emplace();
                QCoreApplication::installTranslator(&*m_translator);
            }
            controller->onTranslationsUpdated();
        } else if (verb == QLatin1String("report")) {
            report(stateOfKey(words.value(1)));
        } else if (verb == QLatin1String("fire")) {
            if (!timers->fire(words.value(1).toInt()))
                return step + QStringLiteral(": no such wait");
        } else if (verb == QLatin1String("expire")) {
            if (controller->timerIntervalForTesting(words.value(1)) < 0)
                return step + QStringLiteral(": the timer does not run");
            controller->fireTimerForTesting(words.value(1));
        } else if (verb == QLatin1String("default")) {
            servers->setDefaultServerIndex(words.value(1).toInt());
        } else if (verb == QLatin1String("ping")) {
            controller->setPingForTesting(words.value(1));
        } else if (step.startsWith(QLatin1String("seed pool "))) {
            controller->seedAttemptForTesting({PoolEntry{words.value(2).toInt(), QString(), 0, 100}}, {});
        } else if (step.startsWith(QLatin1String("seed candidate "))) {
            controller->seedAttemptForTesting({}, {AutoCandidate{words.value(2).toInt(), 3, 20, QString()}});
        } else if (step.startsWith(QLatin1String("tunnel ready "))) {
            emit peers.tunnelReady(words.value(2).toInt());
        } else if (step.startsWith(QLatin1String("peers resynced "))) {
            emit peers.peersResynced(words.value(2).toInt());
        } else if (step.startsWith(QLatin1String("peers resync empty "))) {
            emit peers.peersResyncEmpty(words.value(3).toInt());
        } else if (step.startsWith(QLatin1String("peers reprovisioned "))) {
            emit peers.peersReprovisioned(words.value(2).toInt());
        } else if (step.startsWith(QLatin1String("peers reprovision failed "))) {
            emit peers.peersReprovisionFailed(words.value(3).toInt(), words.mid(4).join(u' '));
        } else if (step == QLatin1String("network online") || step == QLatin1String("network offline")) {
            reachability::NetworkInformation::setReachabilityForTesting(
                words.value(1) == QLatin1String("online") ? QNetworkInformation::Reachability::Online
                                                          : QNetworkInformation::Reachability::Disconnected);
        } else if (step == QLatin1String("network none")) {
            reachability::NetworkInformation::resetForTesting();
        } else if (step.startsWith(QLatin1String("tunnel failed "))) {
            emit peers.tunnelFailed(words.value(2).toInt(), words.value(3).toInt(), words.mid(4).join(u' '));
        } else {
            return step + QStringLiteral(": unknown step");
        }
        return QString();
    }

    // What the pages see, through the meta-object as QML reads it, and what is stored:
    //   "text Connected", then "connected", "in progress", "switching", "waiting for network",
    //   "user disconnect", "endpoint <host>", "ping <ms>", each running timer with its
    //   interval ("attemptTimer 20000"), "attempts <n>" and "last row <n>" when stored.
    QStringList facts() const
    {
        const auto flag = [this](const char *name) { return controller->property(name).toBool(); };
        QStringList facts{QStringLiteral("text ") + controller->property("connectionStateText").toString()};
        if (flag("isConnected"))
            facts << QStringLiteral("connected");
        if (flag("isConnectionInProgress"))
            facts << QStringLiteral("in progress");
        if (flag("isSwitching"))
            facts << QStringLiteral("switching");
        if (flag("isWaitingForNetwork"))
            facts << QStringLiteral("waiting for network");
        if (controller->userDisconnectRequested())
            facts << QStringLiteral("user disconnect");
        if (const QString endpoint = controller->property("currentEndpoint").toString(); !endpoint.isEmpty())
            facts << QStringLiteral("endpoint ") + endpoint;
        if (const QString ping = controller->property("ping").toString(); !ping.isEmpty())
            facts << QStringLiteral("ping ") + ping;
        for (const char *timer : {"noConnectionTimer", "preparingWatchdog", "attemptTimer", "noTrafficTimer",
                                  "autoProbeTimer", "autoCandidateTimer", "retryTimer", "postConnectTimer",
                                  "pingTimer"}) {
            const int interval = controller->timerIntervalForTesting(QLatin1String(timer));
            if (interval >= 0)
                facts << QStringLiteral("%1 %2").arg(QLatin1String(timer)).arg(interval);
        }
        const QJsonArray attempts = QJsonDocument::fromJson(m_settings->connectAttempts().toUtf8()).array();
        if (!attempts.isEmpty())
            facts << QStringLiteral("attempts %1").arg(attempts.size());
        if (m_settings->lastConnectedServerIndex() >= 0)
            facts << QStringLiteral("last row %1").arg(m_settings->lastConnectedServerIndex());
        return facts;
    }

    QStringList takeEvents() { return std::exchange(events, {}); }

    QStringList events;
    Service service = Service::Running;
    QSharedPointer<ServersModel> servers;
    QSharedPointer<ContainersModel> containers;
    PlatformContainers *platform = nullptr;
    // What the last connectToVpn carried.
    ServerCredentials dialledCredentials;
    QJsonObject dialledConfiguration;
    QSharedPointer<VpnConnection> vpn;
    ManualConnectionTimers *timers = nullptr;
    std::unique_ptr<ConnectionController> controller;
    RecordingApiConfigs api{&events};
    ScriptedPeersImport peers{&events};
    ScriptedHealthCheck health{&events};

private:
    void record()
    {
        ConnectionController *c = controller.get();
        const auto note = [this](const QString &event) { events.append(event); };
        QObject::connect(c, &ConnectionController::connectToVpn, c,
                         [this, note](int row, const ServerCredentials &credentials, qelv::DockerContainer,
                                      const QJsonObject &vpnConfiguration) {
                             dialledCredentials = credentials;
                             dialledConfiguration = vpnConfiguration;
                             note(QStringLiteral("connectToVpn %1 %2").arg(row).arg(credentials.hostName));
                         });
        QObject::connect(c, &ConnectionController::disconnectFromVpn, c, [note] { note("disconnectFromVpn"); });
        QObject::connect(c, &ConnectionController::connectionErrorOccurred, c,
                         [note](qelv::ErrorCode code) { note(QStringLiteral("error %1").arg(int(code))); });
        QObject::connect(c, &ConnectionController::prepareConfig, c, [note] { note("prepareConfig"); });
        QObject::connect(c, &ConnectionController::preparingConfig, c, [note] { note("preparingConfig"); });
        QObject::connect(c, &ConnectionController::speedChanged, c, [note] { note("speedChanged"); });
        QObject::connect(c, &ConnectionController::pingChanged, c, [note] { note("pingChanged"); });
    }

    std::shared_ptr<Settings> m_settings;
    // Never started: the queued calls to the connection object wait there unseen.
    QThread m_parking;
    std::optional<testsupport::ContextMarkingTranslator> m_translator;
};

} // namespace controllerbench

#pragma once

// The connection controller over a connection object that runs, as the program has them:
// the controller on the test's thread, the connection on a VPN worker thread of its own,
// its calls reaching the recording stand-in of the service on the test's thread. The
// composition root's answers are played as the program plays them: prepareConfig brings
// Preparing and openConnection, an error brings Disconnected.
//
// The tunnels are the real runners, or scripted ones (see ScriptedTunnel) whose start and
// stop the test can hold where a real runner waits for the service: in a local event loop
// of the worker thread, where queued calls to the connection run.

#include "connectioncontroller.h"
#include "containersmodel.h"
#include "manualconnectiontimers.h"
#include "recordingsources.h"
#include "serversmodel.h"
#include "settings.h"
#include "vpnconnection.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QHash>
#include <QJsonArray>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QSemaphore>
#include <QSharedPointer>
#include <QTest>
#include <QThread>

#include <functional>
#include <memory>

namespace runningcontroller {

// What the worker thread did, in order, readable from the test's thread.
class WorkerLog
{
public:
    void note(const QString &event)
    {
        QMutexLocker lock(&m_mutex);
        m_events.append(event);
    }
    QStringList events() const
    {
        QMutexLocker lock(&m_mutex);
        return m_events;
    }
    int count(const QString &event) const { return int(events().count(event)); }

private:
    mutable QMutex m_mutex;
    QStringList m_events;
};

// One point of the worker's work ("runner 2 start", "runner 1 stop") held the next time it
// is reached: the worker waits there in a local event loop until the test releases it.
class Hold
{
public:
    void arm(const QString &point)
    {
        QMutexLocker lock(&m_mutex);
        m_armed = point;
    }
    bool isHeld() const
    {
        QMutexLocker lock(&m_mutex);
        return m_loop != nullptr;
    }
    void release()
    {
        QMutexLocker lock(&m_mutex);
        if (m_loop)
            QMetaObject::invokeMethod(m_loop, &QEventLoop::quit, Qt::QueuedConnection);
    }
    // Worker side.
    void pass(const QString &point)
    {
        QEventLoop loop;
        {
            QMutexLocker lock(&m_mutex);
            if (point != m_armed)
                return;
            m_armed.clear();
            m_loop = &loop;
        }
        loop.exec();
        QMutexLocker lock(&m_mutex);
        m_loop = nullptr;
    }

private:
    mutable QMutex m_mutex;
    QString m_armed;
    QEventLoop *m_loop = nullptr;
};

// What a scripted runner reports from its start, and what the start returns.
struct Script
{
    QList<Vpn::ConnectionState> onStart{Vpn::Connected};
    qelv::ErrorCode result = qelv::ErrorCode::NoError;
};

// A runner of the worker thread, numbered as made, whose start reports its script (unless
// a stop came while the start was held) and whose stop reports Disconnected.
class ScriptedTunnel : public VpnProtocol
{
public:
    ScriptedTunnel(const QJsonObject &configuration, const QString &name, const Script &script, WorkerLog *log,
                   Hold *hold)
        : VpnProtocol(configuration), m_name(name), m_script(script), m_log(log), m_hold(hold)
    {
    }

    qelv::ErrorCode start() override
    {
        const int stops = m_stops;
        m_log->note(m_name + " start");
        m_hold->pass(m_name + " start");
        if (stops != m_stops)
            return qelv::ErrorCode::NoError;
        for (const Vpn::ConnectionState state : std::as_const(m_script.onStart))
            setConnectionState(state);
        m_lastErrorCode.store(m_script.result);
        return m_script.result;
    }

    void stop() override
    {
        ++m_stops;
        m_log->note(m_name + " stop");
        m_hold->pass(m_name + " stop");
        setConnectionState(Vpn::Disconnected);
    }

private:
    QString m_name;
    Script m_script;
    WorkerLog *m_log;
    Hold *m_hold;
    int m_stops = 0;
};

class RunningController
{
public:
    // Null: the real runners of the containers.
    using Scripts = std::function<Script(int runnerNumber)>;

    RunningController(std::shared_ptr<Settings> settings, const QJsonArray &rows, Scripts scripts = {})
        : m_settings(std::move(settings)), m_scripts(std::move(scripts))
    {
        if (!m_settings->setServersArray(rows))
            qFatal("the rows were not stored");
        servers.reset(new ServersModel(m_settings));
        servers->resetModel();
        servers->setDefaultServerIndex(0);
        servers->setProcessedServerIndex(0);
        containers.reset(new ContainersModel);

        ConnectionPreparation::RunnerFactory factory = &VpnProtocol::createVpnProtocol;
        if (m_scripts) {
            factory = [this](qelv::DockerContainer, const QJsonObject &configuration) -> VpnProtocol * {
                const int number = ++m_runnersMade;
                return new ScriptedTunnel(configuration, QStringLiteral("runner %1").arg(number), m_scripts(number),
                                          &log, &hold);
            };
        }
        connection.reset(new VpnConnection(m_settings, ConnectionPreparation::PresetMerger{}, factory));
        connection->moveToThread(&worker);
        worker.start();

        timers = new ManualConnectionTimers(&waits);
        controller = std::make_unique<ConnectionController>(servers, containers, connection, m_settings, timers);
        controller->setServiceCheckForTesting([] { return true; }, [] { return true; });
        controller->setLivenessTargetsForTesting({});
        controller->setPoolDrawForTesting([] { return quint64(0); });
        ConnectionController *c = controller.get();
        QObject::connect(c, &ConnectionController::prepareConfig, c, [this, c] {
            emit connection->connectionStateChanged(Vpn::Preparing);
            c->openConnection();
        });
        QObject::connect(c, &ConnectionController::connectionErrorOccurred, c, [this](qelv::ErrorCode code) {
            errors.append(code);
            emit connection->connectionStateChanged(Vpn::Disconnected);
        });
        // Only what the connection announces from its thread.
        QObject::connect(connection.data(), &VpnConnection::connectionStateChanged, c,
                         [this](Vpn::ConnectionState state) {
                             if (QThread::currentThread() != &worker)
                                 return;
                             QMutexLocker lock(&m_statesMutex);
                             m_states.append(state);
                         },
                         Qt::DirectConnection);
    }

    ~RunningController()
    {
        hold.release();
        unblockWorker();
        controller.reset();
        // As the program shuts down: the tunnel stopped, and the connection deleted, on its own
        // thread, while this one goes on serving the service's stand-ins.
        QSemaphore done;
        QMetaObject::invokeMethod(
            connection.data(),
            [this, &done] {
                connection->disconnectSlots();
                connection->disconnectFromVpn();
                connection.reset();
                done.release();
            },
            Qt::QueuedConnection);
        if (!QTest::qWaitFor([&done] { return done.available() > 0; }, 120000))
            qFatal("the connection did not shut down");
        worker.quit();
        worker.wait();
    }

    // The states the connection announced from its thread, in order.
    QList<Vpn::ConnectionState> states() const
    {
        QMutexLocker lock(&m_statesMutex);
        return m_states;
    }
    Vpn::ConnectionState lastState() const
    {
        const QList<Vpn::ConnectionState> all = states();
        return all.isEmpty() ? Vpn::Unknown : all.last();
    }

    // The worker thread busy with other work until unblockWorker(): queued calls wait.
    void blockWorker()
    {
        QMetaObject::invokeMethod(connection.data(), [this] { m_busy.acquire(); }, Qt::QueuedConnection);
        m_blocked = true;
    }
    void unblockWorker()
    {
        if (std::exchange(m_blocked, false))
            m_busy.release();
    }

    // True once the worker has done everything queued to it so far, and the test's thread
    // everything the worker then queued back to it.
    bool settle(int timeoutMs = 20000)
    {
        for (int round = 0; round < 3; ++round) {
            QSemaphore done;
            QMetaObject::invokeMethod(connection.data(), [&done] { done.release(); }, Qt::QueuedConnection);
            if (!QTest::qWaitFor([&done] { return done.available() > 0; }, timeoutMs))
                return false;
            QCoreApplication::processEvents();
        }
        return true;
    }

    // Liveness probes against the target that only the test starts (the first is out
    // already when the connection comes up).
    void probeOnlyByHand(const std::pair<QHostAddress, quint16> &target)
    {
        controller->setLivenessTargetsForTesting({target});
        controller->setLivenessPeriodForTesting(3600000);
    }
    // The outstanding probe ended (a failure, for a target that refuses); false when none
    // was out.
    bool endProbe()
    {
        if (!controller->livenessProbePendingForTesting())
            return false;
        return QTest::qWaitFor([this] { return !controller->livenessProbePendingForTesting(); }, 10000);
    }
    bool startProbe()
    {
        controller->fireTimerForTesting(QStringLiteral("pingTimer"));
        return controller->livenessProbePendingForTesting();
    }

    std::shared_ptr<Settings> m_settings;
    QSharedPointer<ServersModel> servers;
    QSharedPointer<ContainersModel> containers;
    QSharedPointer<VpnConnection> connection;
    QThread worker;
    std::unique_ptr<ConnectionController> controller;
    ManualConnectionTimers *timers = nullptr; // the controller's
    QStringList waits;                        // the one-off waits the controller asked for
    QList<qelv::ErrorCode> errors;            // the banners shown
    WorkerLog log;
    Hold hold;

private:
    Scripts m_scripts;
    int m_runnersMade = 0; // worker thread
    mutable QMutex m_statesMutex;
    QList<Vpn::ConnectionState> m_states;
    QSemaphore m_busy;
    bool m_blocked = false;
};

} // namespace runningcontroller

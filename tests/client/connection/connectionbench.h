#pragma once

// The connection object among stand-ins: runners that do what the test scripts, waits the
// test ends by hand, and the recording source of the service's main object. Everything
// that happens lands in one event list, in the order it happened:
//   "state Connected"       the connection announced a state
//   "error 200"             it emitted vpnProtocolError
//   "runner 1 start"        a runner's start or stop ran (runners are numbered as made)
//   "after 1000"            it asked for a wait of that many milliseconds
//   "flushDns()"            the service received a call
// A call sent without waiting reaches the service at the next wait for a reply; sync()
// is such a wait, so every call sent before it is in the list when it returns.

#include "connectionstatekeys.h"
#include "manualconnectiontimers.h"
#include "messagelog.h"
#include "recordingsources.h"
#include "settings.h"
#include "vpnconnection.h"

#include <QCoreApplication>
#include <QMetaEnum>
#include <QPointer>
#include <QStringList>
#include <QTest>

#include <functional>
#include <memory>
#include <utility>

namespace connectionbench {

inline const QString mainEndpoint = QStringLiteral("local:VelmorinIpcInterface");
inline const QString tunnelGateway = QStringLiteral("10.33.0.2");
inline const QString outsideGateway = QStringLiteral("192.0.2.254");
inline const QString serverAddress = QStringLiteral("203.0.113.10");

inline qelv::DockerContainer containerOfKey(const QString &key)
{
    bool ok = false;
    const int value = QMetaEnum::fromType<qelv::DockerContainer>().keyToValue(key.toLatin1().constData(), &ok);
    if (!ok)
        qFatal("no such container: %s", qPrintable(key));
    return qelv::DockerContainer(value);
}

using connectiontesting::stateKey;
using connectiontesting::stateOfKey;

// What a runner does when started: the states it reports from within start, and its result.
struct RunnerScript
{
    QList<Vpn::ConnectionState> onStart{Vpn::Connecting, Vpn::Connected};
    qelv::ErrorCode startResult = qelv::ErrorCode::NoError;
};

// A runner that reports what its script says; its stop reports Disconnected, as both real
// runners do. Its gateways are those of an Xray tunnel.
class ScriptedRunner : public VpnProtocol
{
public:
    ScriptedRunner(const QJsonObject &configuration, const RunnerScript &script, QStringList *events,
                   const QString &name)
        : VpnProtocol(configuration), m_script(script), m_events(events), m_name(name)
    {
        m_vpnGateway = tunnelGateway;
        m_routeGateway = outsideGateway;
    }

    qelv::ErrorCode start() override
    {
        m_events->append(m_name + " start");
        for (const Vpn::ConnectionState state : std::as_const(m_script.onStart))
            setConnectionState(state);
        // A real runner keeps its failure too, where the connection reads it.
        m_lastErrorCode.store(m_script.startResult);
        return m_script.startResult;
    }

    void stop() override
    {
        m_events->append(m_name + " stop");
        // Where a real runner waits for the service in the middle of its stop.
        if (const std::function<void()> during = std::exchange(onStop, {}))
            during();
        setConnectionState(Vpn::Disconnected);
    }

    // Runs once inside the next stop, before it reports Disconnected.
    std::function<void()> onStop;

    void report(Vpn::ConnectionState state) { setConnectionState(state); }
    void setScript(const RunnerScript &script) { m_script = script; }
    void reportBytes(qulonglong received, qulonglong sent) { emit bytesChanged(received, sent); }

private:
    RunnerScript m_script;
    QStringList *m_events;
    QString m_name;
};

// The source and its host, served on this thread the way the service serves them.
struct ServiceStandIn
{
    RecordingIpcInterface service;
    TestHost host{mainEndpoint, &service};
};

// Settings the connection reads, back at their defaults: site split tunnelling off with no
// sites in any mode, no presets, kill switch off.
inline void resetSettings(Settings &settings)
{
    settings.setSitesSplitTunnelingEnabled(false);
    settings.setRouteMode(Settings::VpnAllSites);
    for (const int mode : {Settings::VpnAllSites, Settings::VpnOnlyForwardSites, Settings::VpnAllExceptSites})
        settings.setVpnSites(Settings::RouteMode(mode), {});
    settings.setSplitPresetsEnabled({});
    settings.setKillSwitchEnabled(false);
    settings.setAppsSplitTunnelingEnabled(false);
}

class ConnectionBench
{
public:
    ConnectionBench(RecordingIpcInterface &service, std::shared_ptr<Settings> settings)
        : m_service(service), m_settings(std::move(settings))
    {
        // Calls a previous bench sent without waiting are taken before this one records.
        sync();
        m_service.answers.clear();
        m_service.onCall = [this](const QString &call) {
            if (call == QLatin1String("getTapList()"))
                return;
            events.append(call);
            if (duringCall)
                duringCall(call);
        };
        timers = new ManualConnectionTimers(&events);
        connection = std::make_unique<VpnConnection>(
            m_settings, ConnectionPreparation::PresetMerger{},
            [this](qelv::DockerContainer container, const QJsonObject &configuration) -> VpnProtocol * {
                if (!hasRunner(container))
                    return nullptr;
                auto *runner = new ScriptedRunner(configuration, script, &events,
                                                  QStringLiteral("runner %1").arg(runners.size() + 1));
                runners.append(runner);
                configurations.append(configuration);
                return runner;
            },
            timers);
        QObject::connect(connection.get(), &VpnConnection::connectionStateChanged, connection.get(),
                         [this](Vpn::ConnectionState state) { events.append("state " + stateKey(state)); });
        QObject::connect(connection.get(), &VpnConnection::vpnProtocolError, connection.get(),
                         [this](qelv::ErrorCode error) { events.append(QStringLiteral("error %1").arg(int(error))); });
    }

    ~ConnectionBench()
    {
        connection.reset();
        sync();
        m_service.onCall = {};
    }

    // The containers the real factory has a runner for.
    static bool hasRunner(qelv::DockerContainer container)
    {
        using qelv::DockerContainer;
        return container == DockerContainer::Owg || container == DockerContainer::Owg2
               || container == DockerContainer::WireGuard || container == DockerContainer::Xray
               || container == DockerContainer::SSXray;
    }

    void connectTo(qelv::DockerContainer container, int serverIndex = 0)
    {
        ServerCredentials credentials;
        credentials.hostName = serverAddress;
        connection->connectToVpn(serverIndex, credentials, container,
                                 QJsonObject{{"protocol", "xray"}, {"dns1", "1.1.1.1"}, {"dns2", "8.8.4.4"}});
    }

    // Runs the steps in order; the first that cannot be done ends the run with its reason.
    //   "connect <container>"  connectToVpn for the container (its runner follows script)
    //   "next start <code>"    the next runners report Connecting and their start returns it
    //   "next start quiet"     the current runner's next starts and those of the next runners
    //                          report nothing, and succeed
    //   "disconnect", "reconnect"
    //   "queue disconnect"     a disconnect queued as the controller's signal would be
    //   "report <state>"       the current runner reports a state
    //   "fail <code>"          the current runner stores an error (setLastError)
    //   "fire <ms>"            the earliest wait of that length ends
    //   "refresh period"       one period of the site refresh
    //   "disconnect at flush"  the next flushDns the service receives brings a disconnect,
    //                          as a queued one runs inside the connection's wait for the reply
    //   "disconnect at stop"   the current runner's next stop brings a disconnect, as a queued
    //                          one runs inside a real runner's waits for the service
    //   "add site <site>"      the user adds a site to the list of the current route mode
    //   "wait <n> <event>"     until the event has happened n times
    //   "wait line <text>"     until a line containing the text is logged (needs log)
    // and at the end waits until the service has taken every call sent.
    QString run(const QStringList &steps)
    {
        for (const QString &step : steps) {
            const QString error = runStep(step);
            if (!error.isEmpty())
                return step + ": " + error;
        }
        return sync() ? QString() : QStringLiteral("the service did not answer");
    }

    ScriptedRunner *runner() const { return runners.isEmpty() ? nullptr : runners.last().data(); }

    // Waits for the service's answer to one more call, so that it has taken every call
    // sent before; false when the service did not answer.
    static bool sync()
    {
        return IpcClient::withInterface([](const IpcClient::InterfacePointer &service) {
            QRemoteObjectPendingReply<QStringList> reply = service->getTapList();
            return reply.waitForFinished(IpcClient::replyWaitMs);
        });
    }

    // The events that are service calls, in order.
    QStringList calls() const
    {
        QStringList result;
        for (const QString &event : events)
            if (event.contains(QLatin1Char('(')))
                result.append(event);
        return result;
    }

    QStringList events;
    RunnerScript script;
    const testsupport::MessageLog *log = nullptr;
    ManualConnectionTimers *timers = nullptr; // owned by the connection
    std::unique_ptr<VpnConnection> connection;
    QList<QPointer<ScriptedRunner>> runners;
    QList<QJsonObject> configurations;
    // Runs inside the service's handling of each call, while the connection waits for it.
    std::function<void(const QString &call)> duringCall;

private:
    QString runStep(const QString &step)
    {
        const QStringList words = step.split(QLatin1Char(' '));
        if (words.first() == QLatin1String("connect")) {
            connectTo(containerOfKey(words.at(1)));
        } else if (step == QLatin1String("next start quiet")) {
            script = {{}, qelv::ErrorCode::NoError};
            if (runner())
                runner()->setScript(script);
        } else if (step.startsWith(QLatin1String("next start "))) {
            script = {{Vpn::Connecting}, qelv::ErrorCode(words.at(2).toInt())};
        } else if (step == QLatin1String("disconnect")) {
            connection->disconnectFromVpn();
        } else if (step == QLatin1String("reconnect")) {
            connection->reconnectToVpn();
        } else if (step == QLatin1String("queue disconnect")) {
            QMetaObject::invokeMethod(connection.get(), &VpnConnection::disconnectFromVpn, Qt::QueuedConnection);
        } else if (words.first() == QLatin1String("report") || words.first() == QLatin1String("fail")) {
            if (!runner())
                return QStringLiteral("no runner");
            if (words.first() == QLatin1String("report"))
                runner()->report(stateOfKey(words.at(1)));
            else
                runner()->setLastError(qelv::ErrorCode(words.at(1).toInt()));
        } else if (words.first() == QLatin1String("fire")) {
            if (!timers->fire(words.at(1).toInt()))
                return QStringLiteral("no such wait");
        } else if (step == QLatin1String("refresh period")) {
            if (!timers->fireRepeating())
                return QStringLiteral("no refresh period runs");
        } else if (step == QLatin1String("disconnect at flush")) {
            duringCall = [this](const QString &call) {
                if (call != QLatin1String("flushDns()"))
                    return;
                duringCall = {};
                connection->disconnectFromVpn();
            };
        } else if (step == QLatin1String("disconnect at stop")) {
            if (!runner())
                return QStringLiteral("no runner");
            runner()->onStop = [this] { connection->disconnectFromVpn(); };
        } else if (step.startsWith(QLatin1String("add site "))) {
            const Settings::RouteMode mode = m_settings->routeMode();
            QVariantMap sites = m_settings->vpnSites(mode);
            sites.insert(words.at(2), QString());
            m_settings->setVpnSites(mode, sites);
        } else if (step.startsWith(QLatin1String("wait line "))) {
            const QString text = step.mid(10);
            if (!log)
                return QStringLiteral("no log to wait in");
            if (!QTest::qWaitFor([&] { return !log->all().filter(text).isEmpty(); }, waitLimitMs))
                return QStringLiteral("never logged");
        } else if (words.first() == QLatin1String("wait")) {
            const int times = words.at(1).toInt();
            const QString event = words.mid(2).join(QLatin1Char(' '));
            if (!QTest::qWaitFor([&] { return events.count(event) >= times; }, waitLimitMs))
                return QStringLiteral("never happened; events: ") + events.join(QLatin1String(", "));
        } else {
            return QStringLiteral("unknown step");
        }
        return {};
    }

    static constexpr int waitLimitMs = 10000;
    RecordingIpcInterface &m_service;
    std::shared_ptr<Settings> m_settings;
};

} // namespace connectionbench

// The connection controller's interface as QML and the composition root see it, the user's
// commands, and its handling of every state report (see controllerbench.h for the events
// and facts the tables name).

#include "controllerbench.h"
#include "lastgoodendpoints.h"
#include "messagelog.h"
#include "pidnamespace.h"
#include "reachability/networkinformation.h"
#include "servicestartupcheck.h"
#include "settingsfixture.h"
#include "systemstate.h"
#include "testsupport.h"

#include <QMetaMethod>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using controllerbench::ControllerBench;
using Service = ControllerBench::Service;

// The scenario tables carry the condition of the service in a column of this type, and Qt Test
// stores and fetches column values by meta-type. The macro specialises a Qt template, so it has to
// stay at global scope, outside the anonymous namespace below.
Q_DECLARE_METATYPE(ControllerBench::Service)

namespace {

// One expected line of the interface checked in metaObjectInterface. A result left as {} is an
// invalid QMetaType and stands for void. Parameter names count as well as types, so renaming a
// parameter fails the comparison.
struct MethodEntry
{
    const char *kind;
    const char *access;
    QMetaType result;
    const char *name;
    QList<QPair<QMetaType, const char *>> parameters;
};

// Writes a method as one line of text, for instance "slot public bool isConnectedToRow(int
// serverIndex)". The expected table and the real meta-object both go through here, so the two
// sides can differ only in content, never in formatting.
QString describe(const char *kind, const char *access, QMetaType result, const QByteArray &name,
                 const QList<QPair<QMetaType, QByteArray>> &parameters)
{
    QStringList written;
    for (const auto &[type, parameterName] : parameters)
        written << QStringLiteral("%1 %2").arg(QLatin1String(type.name()), QLatin1String(parameterName));
    // An invalid meta-type has no name, so void is written in its place. The arg call with several
    // strings fills all markers in one pass, so a percent sign inside a type name could not be
    // taken for a marker.
    return QStringLiteral("%1 %2 %3 %4(%5)")
        .arg(QLatin1String(kind), QLatin1String(access), QLatin1String(result.isValid() ? result.name() : "void"),
             QLatin1String(name), written.join(QStringLiteral(", ")));
}

// Reads the same five parts from the running class. A method that is neither signal nor slot is
// written as invokable, and access that is neither public nor protected as private.
QString describe(const QMetaMethod &method)
{
    const char *kind = method.methodType() == QMetaMethod::Signal ? "signal"
                       : method.methodType() == QMetaMethod::Slot ? "slot"
                                                                  : "invokable";
    const char *access = method.access() == QMetaMethod::Public      ? "public"
                         : method.access() == QMetaMethod::Protected ? "protected"
                                                                     : "private";
    QList<QPair<QMetaType, QByteArray>> parameters;
    for (int i = 0; i < method.parameterCount(); ++i)
        parameters.append({method.parameterMetaType(i), method.parameterNames().at(i)});
    // A void return is turned into the empty meta-type that the expected table uses, so both sides
    // hand describe the same form.
    const QMetaType result = method.returnMetaType().id() == QMetaType::Void ? QMetaType() : method.returnMetaType();
    return describe(kind, access, result, method.name(), parameters);
}

template <typename T>
QMetaType type()
{
    return QMetaType::fromType<T>();
}

} // namespace

// Qt Test runs the private slots by name: a function ending in _data fills the table, and the
// function of the same name then runs once for each row. The settings come from the fixture base
// and the controller from a bench made inside each test, so no controller outlives its row.
// QObject has to stay the first base, as moc requires.
class TestConnectionController : public QObject, public uitesting::SettingsFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void metaObjectInterface();
    void stateReports_data();
    void stateReports();
    void commands_data();
    void commands();
    void attemptFlows_data();
    void attemptFlows();
    void poolAndSelectionReports_data();
    void poolAndSelectionReports();
    void attemptRecords();
    void rowRecognition_data();
    void rowRecognition();
    void lastGoodEndpointOfConnectedRow();
    void peerTunnels_data();
    void peerTunnels();
    void tunnelFailureLogsNoAnswerBody();
    void serviceMissingAndNotRecoverable();

private:
    // These two helpers stand outside the slots section because Qt Test would otherwise run them
    // as tests of their own.
    static void addScenarioColumns();
    void checkScenario();
};

void TestConnectionController::initTestCase()
{
    // QVERIFY returns on failure, and a failure in initTestCase keeps Qt Test from running the
    // test functions, so none of them works on a store that was not set up.
    QVERIFY(useOwnStore("connectioncontroller"));
    // A reachability of the test's own, whatever network service the machine has.
    reachability::NetworkInformation::setReachabilityForTesting(QNetworkInformation::Reachability::Online);
}

// Runs before each test function and before each row of a table. The rows depend on it: connecting
// stores the last row and adds to the attempt list, so with settings carried over a row expecting
// "attempts 1" would count earlier ones too.
void TestConnectionController::init()
{
    QVERIFY(freshSettings());
}

// The forced reachability is process-wide rather than part of a bench, so it is taken back once,
// after the last test.
void TestConnectionController::cleanupTestCase()
{
    reachability::NetworkInformation::resetForTesting();
}

// QML reaches these members by name at run time, so a rename or a changed signature would still
// compile here. Private invokables belong in the list too, since the meta-object can call them
// whatever their C++ access. The order matters: moc lists signals first, then slots, then
// invokables, each group in declaration order.
void TestConnectionController::metaObjectInterface()
{
    const QList<MethodEntry> methods = {
        {"signal", "public", {}, "connectToVpn",
         {{type<int>(), "serverIndex"},
          {type<ServerCredentials>(), "credentials"},
          {type<qelv::DockerContainer>(), "container"},
          {type<QJsonObject>(), "vpnConfiguration"}}},
        {"signal", "public", {}, "disconnectFromVpn", {}},
        {"signal", "public", {}, "connectionStateChanged", {}},
        {"signal", "public", {}, "connectionErrorOccurred", {{type<qelv::ErrorCode>(), "errorCode"}}},
        {"signal", "public", {}, "connectButtonClicked", {}},
        {"signal", "public", {}, "preparingConfig", {}},
        {"signal", "public", {}, "prepareConfig", {}},
        {"signal", "public", {}, "speedChanged", {}},
        {"signal", "public", {}, "pingChanged", {}},
        {"slot", "public", type<bool>(), "isConnectedToRow", {{type<int>(), "serverIndex"}}},
        {"slot", "public", type<bool>(), "isConnectedToCard", {{type<QString>(), "cardId"}}},
        {"slot", "public", {}, "toggleConnection", {}},
        {"slot", "public", {}, "openConnection", {}},
        {"slot", "public", {}, "closeConnection", {}},
        {"slot", "public", type<qelv::ErrorCode>(), "getLastConnectionError", {}},
        {"slot", "public", {}, "onConnectionStateChanged", {{type<Vpn::ConnectionState>(), "state"}}},
        {"slot", "public", {}, "onTranslationsUpdated", {}},
        {"slot", "public", type<bool>(), "userDisconnectRequested", {}},
        {"invokable", "private", type<QStringList>(), "poolAddresses", {}},
        {"invokable", "private", type<QStringList>(), "poolDisabledAddresses", {}},
        {"invokable", "private", type<bool>(), "isPoolAddressEnabled", {{type<QString>(), "ip"}}},
        {"invokable", "private", {}, "setPoolAddressEnabled", {{type<QString>(), "ip"}, {type<bool>(), "enabled"}}},
        {"invokable", "private", type<QStringList>(), "poolDisabledAddressesFor", {{type<int>(), "serverIndex"}}},
        {"invokable", "private", {}, "setPoolAddressEnabledFor",
         {{type<int>(), "serverIndex"}, {type<QString>(), "ip"}, {type<bool>(), "enabled"}}},
        {"invokable", "private", {}, "logEndpointEvent", {{type<QString>(), "message"}}},
    };
    QStringList expectedMethods;
    for (const MethodEntry &entry : methods) {
        QList<QPair<QMetaType, QByteArray>> parameters;
        for (const auto &[parameterType, parameterName] : entry.parameters)
            parameters.append({parameterType, QByteArray(parameterName)});
        expectedMethods << describe(entry.kind, entry.access, entry.result, entry.name, parameters);
    }

    const QMetaObject &meta = ConnectionController::staticMetaObject;
    QStringList actualMethods;
    // Starting at methodOffset leaves out what QObject itself brings, such as destroyed and
    // deleteLater. A default argument added to a method would show up as an extra, shorter entry,
    // because moc lists such a method once for each way to call it.
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i)
        actualMethods << describe(meta.method(i));
    QCOMPARE(actualMethods, expectedMethods);

    // Each line holds type, name and notify signal. A property that lost its notify signal would
    // end after the word "notify" and so fail, which matters because QML bindings refresh on that
    // signal.
    const QStringList expectedProperties = {
        "bool isConnected notify connectionStateChanged",
        "bool isConnectionInProgress notify connectionStateChanged",
        "bool isSwitching notify connectionStateChanged",
        "QString connectionStateText notify connectionStateChanged",
        "QString currentEndpoint notify connectionStateChanged",
        "QString downloadSpeed notify speedChanged",
        "QString uploadSpeed notify speedChanged",
        "QString ping notify pingChanged",
        "bool isWaitingForNetwork notify connectionStateChanged",
    };
    QStringList actualProperties;
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
        const QMetaProperty property = meta.property(i);
        QString line = QStringLiteral("%1 %2 notify %3")
                           .arg(QLatin1String(property.metaType().name()), QLatin1String(property.name()),
                                QLatin1String(property.notifySignal().name()));
        // The expected lines have no such ending, so a property that gains a setter, or loses its
        // getter, fails with the reason in the text.
        if (property.isWritable() || !property.isReadable())
            line += QStringLiteral(" (not read-only)");
        actualProperties << line;
    }
    QCOMPARE(actualProperties, expectedProperties);
}

// Rows must stream their values in this order. Qt Test checks the type of each value, but steps,
// events and facts are all string lists, so two of them swapped would pass that check and show
// only as a failed comparison.
void TestConnectionController::addScenarioColumns()
{
    QTest::addColumn<bool>("shell");
    QTest::addColumn<Service>("service");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QStringList>("facts");
}

// Runs one row of a scenario table on a fresh bench. Events and facts are compared as whole lists,
// so a timer left running or a signal emitted once too often fails the row just as a missing one
// does. A failing check returns from this helper only, so the tests that use it have nothing after
// the call.
void TestConnectionController::checkScenario()
{
    QFETCH(bool, shell);
    QFETCH(Service, service);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, events);
    QFETCH(QStringList, facts);

    ControllerBench bench(m_settings);
    bench.service = service;
    // The shell plays the composition root: it answers prepareConfig and errors. It has to be
    // attached before the steps run, or those signals would go unanswered.
    if (shell)
        bench.attachShell();
    // An empty result means that the steps were carried out. Any other text fails here and is
    // printed, before the events and facts of a half-run scenario could mislead.
    QCOMPARE(bench.run(steps), QString());
    QCOMPARE(bench.takeEvents(), events);
    QCOMPARE(bench.facts(), facts);
}

// One report from idle, without the composition root: texts, flags, timers and what the
// report sets off. Notifications counts the connectionStateChanged emitted.
void TestConnectionController::stateReports_data()
{
    // The columns here have no shell or service, since a lone report does not open anything. The
    // notification count is a separate column because connectionStateChanged is not among the
    // bench's events.
    QTest::addColumn<QString>("state");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QStringList>("facts");
    QTest::addColumn<int>("notifications");

    // The parked connection object has no runner: its last error is 101.
    QTest::newRow("Unknown: Connect, the last error reported")
        << "Unknown" << QStringList{"error 101"} << QStringList{"text Connect"} << 1;
    QTest::newRow("Error: Connect, the last error reported")
        << "Error" << QStringList{"error 101"} << QStringList{"text Connect"} << 1;
    QTest::newRow("Disconnected: Connect") << "Disconnected" << QStringList() << QStringList{"text Connect"} << 1;
    // The watchdog belongs to Preparing: the Connecting row below expects no timer at all,
    // although both states count as in progress.
    QTest::newRow("Preparing: in progress, the 7 s watchdog")
        << "Preparing" << QStringList()
        << QStringList{"text Preparing...", "in progress", "preparingWatchdog 7000"} << 1;
    QTest::newRow("Connecting: in progress")
        << "Connecting" << QStringList() << QStringList{"text Connecting...", "in progress"} << 1;
    // The two kinds of timer show in different places. The one-off check is an event, "after
    // 2000", noted when it is asked for, while the repeating liveness timer is a fact, "pingTimer
    // 3000", read from what is still running at the end.
    QTest::newRow("Connected: liveness every 3 s, post-connect check in 2 s, the row stored")
        << "Connected" << QStringList{"after 2000"}
        << QStringList{"text Connected", "connected", "pingTimer 3000", "last row 0"} << 1;
    QTest::newRow("Disconnecting: in progress, announced twice")
        << "Disconnecting" << QStringList() << QStringList{"text Disconnecting...", "in progress"} << 2;
    // The 20 s limit is started by the report itself: no open came before it, so there is no
    // earlier attempt whose timer could still be running.
    QTest::newRow("Reconnecting: in progress, a wedged tunnel ends in the attempt time-out")
        << "Reconnecting" << QStringList()
        << QStringList{"text Reconnecting...", "in progress", "attemptTimer 20000"} << 1;
}

void TestConnectionController::stateReports()
{
    QFETCH(QString, state);
    QFETCH(QStringList, events);
    QFETCH(QStringList, facts);
    QFETCH(int, notifications);

    ControllerBench bench(m_settings);
    // The spy is connected before the report so that it sees the first emission. It is declared
    // after the bench and therefore goes away before the controller it watches.
    QSignalSpy changes(bench.controller.get(), &ConnectionController::connectionStateChanged);
    QCOMPARE(bench.run({"report " + state}), QString());
    QCOMPARE(bench.takeEvents(), events);
    QCOMPARE(bench.facts(), facts);
    QCOMPARE(changes.size(), notifications);
}

void TestConnectionController::commands_data()
{
    addScenarioColumns();
    const QString dial = QStringLiteral("connectToVpn 0 203.0.113.5");

    // No shell is attached, so nobody answers prepareConfig and the text stays at Connect. This
    // shows that a toggle from idle dials nothing by itself.
    QTest::newRow("toggle while idle: asks for the configuration")
        << false << Service::Running << QStringList{"toggle"} << QStringList{"prepareConfig"}
        << QStringList{"text Connect"};
    QTest::newRow("toggle while Preparing: only says a configuration is being prepared")
        << false << Service::Running << QStringList{"report Preparing", "toggle"} << QStringList{"preparingConfig"}
        << QStringList{"text Preparing...", "in progress", "preparingWatchdog 7000"};
    // The toggle only asks for the stop and remembers that the user wanted it. Text and progress
    // stay as they were until a later report says that the tunnel has changed.
    QTest::newRow("toggle while Connecting: the user's disconnect")
        << false << Service::Running << QStringList{"report Connecting", "toggle"}
        << QStringList{"disconnectFromVpn"} << QStringList{"text Connecting...", "in progress", "user disconnect"};
    // The liveness probes stop with the user's disconnect: a failure after it would restart the tunnel.
    QTest::newRow("toggle while Connected: the user's disconnect")
        << false << Service::Running << QStringList{"report Connected", "toggle"}
        << QStringList{"after 2000", "disconnectFromVpn"}
        << QStringList{"text Connected", "connected", "user disconnect", "last row 0"};
    // A plain Reconnecting report leaves "attemptTimer 20000" running, as stateReports shows. It
    // is absent from the facts here, so the disconnect has stopped it, and no time-out can follow
    // a stop the user asked for.
    QTest::newRow("toggle while Reconnecting: the user's disconnect stops the attempt timer")
        << false << Service::Running << QStringList{"report Reconnecting", "toggle"}
        << QStringList{"disconnectFromVpn"} << QStringList{"text Reconnecting...", "in progress", "user disconnect"};
    QTest::newRow("toggle while Disconnecting: asks once more to stop")
        << false << Service::Running << QStringList{"report Disconnecting", "toggle"}
        << QStringList{"disconnectFromVpn"}
        << QStringList{"text Disconnecting...", "in progress", "user disconnect"};
    QTest::newRow("toggle after a failure: asks for the configuration again")
        << false << Service::Running << QStringList{"report Error", "toggle"}
        << QStringList{"error 101", "prepareConfig"} << QStringList{"text Connect"};
    // The last row is still stored after the disconnect, while a new toggle starts from the
    // configuration again just as from idle.
    QTest::newRow("toggle after a disconnect: asks for the configuration again")
        << false << Service::Running << QStringList{"report Connected", "report Disconnected", "toggle"}
        << QStringList{"after 2000", "prepareConfig"} << QStringList{"text Connect", "last row 0"};

    // With the shell attached, the node load and the tunnel of the row are asked for before the
    // dial. Rows without a shell see the dial alone, as the close row at the end of this table
    // does.
    const QStringList dialled = {"refreshNodeLoad 0", "ensureTunnel 0", dial};
    // The text is still Connect because opening does not itself report a state. Both limits run
    // from the dial: 7 s for a first sign of the attempt and 20 s for the attempt as a whole.
    const QStringList dialledFacts = {"text Connect", "endpoint 203.0.113.5", "noConnectionTimer 7000",
                                      "attemptTimer 20000"};
    // Here the shell's Preparing report comes before the open, so three limits run side by side:
    // the 7 s watchdog of Preparing and the two timers of the open.
    QTest::newRow("a click reaches the toggle queued; the composition root's Preparing and open dial")
        << true << Service::Running << QStringList{"click"} << QStringList{"prepareConfig"} + dialled
        << QStringList{"text Preparing...",      "in progress",       "endpoint 203.0.113.5",
                       "noConnectionTimer 7000", "preparingWatchdog 7000", "attemptTimer 20000"};
    QTest::newRow("open with the service running: the default row is dialled")
        << true << Service::Running << QStringList{"open"} << dialled << dialledFacts;
    QTest::newRow("open with the service brought up: dialled")
        << true << Service::Recovers << QStringList{"open"} << dialled << dialledFacts;
    // The facts show the order inside openConnection: the 7 s timer is already running when the
    // service check fails, while the endpoint and the attempt timer are not yet set.
    QTest::newRow("open with the service down for good: 103, nothing dialled, the 7 s timer runs on")
        << false << Service::Down << QStringList{"open"} << QStringList{"error 103"}
        << QStringList{"text Connect", "noConnectionTimer 7000"};
    // Neither the node load nor the tunnel is asked for here, although the shell is attached, so
    // the service check comes before both.
    QTest::newRow("the composition root answers 103 with Disconnected, which ends the 7 s timer")
        << true << Service::Down << QStringList{"open"} << QStringList{"error 103"} << QStringList{"text Connect"};
    // After the close, the liveness timer is gone from the facts although the state is still
    // Connected. The one recorded attempt comes from the Connected report, not from the close.
    QTest::newRow("close while connected: the user's disconnect")
        << false << Service::Running << QStringList{"open", "report Connected", "close"}
        << QStringList{dial, "after 2000", "disconnectFromVpn"}
        << QStringList{"text Connected", "connected", "user disconnect", "endpoint 203.0.113.5", "attempts 1",
                       "last row 0"};
}

void TestConnectionController::commands()
{
    checkScenario();
}

void TestConnectionController::attemptFlows_data()
{
    addScenarioColumns();
    const QString dial = QStringLiteral("connectToVpn 0 203.0.113.5");
    // Shared opening of several rows: one complete connection of row 0, on which later steps
    // build.
    const QStringList connected = {"open", "report Connecting", "report Connected"};

    QTest::newRow("a connection: one attempt recorded, the row and endpoint kept")
        << false << Service::Running << connected << QStringList{dial, "after 2000"}
        << QStringList{"text Connected", "connected", "endpoint 203.0.113.5", "pingTimer 3000", "attempts 1",
                       "last row 0"};
    // The stale report does not end the attempt: the endpoint and the 20 s limit stay, and nothing
    // is recorded. It does stop the 7 s timer and moves the text on to Connecting, unlike the next
    // row, where Connecting had already been seen and the same report ends everything.
    QTest::newRow("Disconnected before any Preparing or Connecting is the old tunnel's: the attempt goes on, with "
                  "its address and its time limit")
        << false << Service::Running << QStringList{"open", "report Disconnected"} << QStringList{dial}
        << QStringList{"text Connecting...", "in progress", "endpoint 203.0.113.5", "attemptTimer 20000"};
    QTest::newRow("Disconnected after Connecting ends the attempt")
        << false << Service::Running << QStringList{"open", "report Connecting", "report Disconnected"}
        << QStringList{dial} << QStringList{"text Connect"};

    // The default row is moved to 1 first so that a repeated Connected handling would be visible:
    // it would ask for a second "after 2000" and could store another row or attempt. The new text
    // has the form context|source, which shows that it was translated again.
    QTest::newRow("a language change while connected re-texts only: no record, row or check again")
        << false << Service::Running << connected + QStringList{"default 1", "language"}
        << QStringList{dial, "after 2000"}
        << QStringList{"text ConnectionController|Connected", "connected", "endpoint 203.0.113.5", "pingTimer 3000",
                       "attempts 1", "last row 0"};
    QTest::newRow("a language change after a failure reports the failure no second time")
        << false << Service::Running << QStringList{"report Error", "language"} << QStringList{"error 101"}
        << QStringList{"text ConnectionController|Connect"};
    // During the switch the connection is still up, so connected, in progress and switching hold
    // together, and the endpoint is still that of the old row. A text worked out from the state
    // alone would read Connected here.
    QTest::newRow("a language change while switching keeps the switch's text")
        << false << Service::Running << connected + QStringList{"default 1", "open", "language"}
        << QStringList{dial, "after 2000", "disconnectFromVpn"}
        << QStringList{"text ConnectionController|Calculating the best server…",
                       "connected",
                       "in progress",
                       "switching",
                       "endpoint 203.0.113.5",
                       "noConnectionTimer 7000",
                       "pingTimer 3000",
                       "attempts 1",
                       "last row 0"};

    // Row 1 is not dialled yet: the events end with the stop of the old tunnel. The switch
    // survives the Disconnecting report, which otherwise would show its own text.
    QTest::newRow("another row while connected: the old tunnel is stopped first, switching through Disconnecting")
        << false << Service::Running << connected + QStringList{"default 1", "open", "report Disconnecting"}
        << QStringList{dial, "after 2000", "disconnectFromVpn"}
        << QStringList{"text Calculating the best server…", "in progress", "switching", "endpoint 203.0.113.5",
                       "noConnectionTimer 7000", "attempts 1", "last row 0"};
    // The Disconnected report does not dial directly but asks for a wait of zero, and the dial
    // comes when "fire 0" ends it. The last row is still 0 because it changes with a Connected
    // report, and row 1 has not sent one.
    QTest::newRow("the old tunnel's Disconnected dials the row switched to")
        << false << Service::Running
        << connected + QStringList{"default 1", "open", "report Disconnecting", "report Disconnected", "fire 0"}
        << QStringList{dial, "after 2000", "disconnectFromVpn", "after 0", "connectToVpn 1 198.51.100.7"}
        << QStringList{"text Calculating the best server…", "in progress", "endpoint 198.51.100.7",
                       "attemptTimer 20000", "attempts 1", "last row 0"};
    // The final "after 0" is the proof: the Disconnected report led on to the new dial instead of
    // being taken as the end the user had asked for earlier. The wait is not fired, so no dial and
    // no new endpoint appear.
    QTest::newRow("the switch is a new attempt: the user's earlier disconnect no longer counts")
        << false << Service::Running
        << QStringList{"report Connected", "close", "report Connected", "default 1", "open", "report Disconnected"}
        << QStringList{"after 2000", "disconnectFromVpn", "after 2000", "disconnectFromVpn", "after 0"}
        << QStringList{"text Calculating the best server…", "in progress", "last row 0"};

    // The stop is sent before the error is announced, so whoever handles 1300 finds the tunnel
    // already told to stop. The 7 s timer is still running because no shell answers the error with
    // Disconnected.
    QTest::newRow("an attempt that runs out of time: the tunnel stopped, 1300")
        << false << Service::Running << QStringList{"open", "expire attemptTimer"}
        << QStringList{dial, "disconnectFromVpn", "error 1300"}
        << QStringList{"text Connect", "endpoint 203.0.113.5", "noConnectionTimer 7000", "attempts 1"};
    // The same ending without an open before it: there was no attempt of the controller's own, so
    // none is recorded.
    QTest::newRow("a tunnel wedged in Reconnecting runs out of time too")
        << false << Service::Running << QStringList{"report Reconnecting", "expire attemptTimer"}
        << QStringList{"disconnectFromVpn", "error 1300"} << QStringList{"text Connect"};

    QTest::newRow("the round trip is shown while connected")
        << false << Service::Running << QStringList{"report Connected", "ping 12"}
        << QStringList{"after 2000", "pingChanged"}
        << QStringList{"text Connected", "connected", "ping 12", "pingTimer 3000", "last row 0"};
    // The second pingChanged is the value being cleared, so a display bound to it does not keep
    // showing 12 after the connection has gone.
    QTest::newRow("disconnected: no round trip")
        << false << Service::Running << QStringList{"report Connected", "ping 12", "report Disconnected"}
        << QStringList{"after 2000", "pingChanged", "pingChanged"} << QStringList{"text Connect", "last row 0"};
    QTest::newRow("reconnecting is not connected: no round trip")
        << false << Service::Running << QStringList{"report Connected", "ping 12", "report Reconnecting"}
        << QStringList{"after 2000", "pingChanged", "pingChanged"}
        << QStringList{"text Reconnecting...", "in progress", "attemptTimer 20000", "last row 0"};
}

void TestConnectionController::attemptFlows()
{
    checkScenario();
}

// Reports during a pool walk and during automatic selection, each with nothing left to
// try after the one address or candidate. Row 3 is an Xray row, whose connection gives no
// handshake signal.
void TestConnectionController::poolAndSelectionReports_data()
{
    // The default row has a column of its own because the facts do not show it, and accepting a
    // candidate is what changes it.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QStringList>("facts");
    QTest::addColumn<int>("defaultRow");

    // The Disconnecting report is there to prove that the walk is over: it gives the plain text,
    // while the same report during a walk, two rows below, gives the walk's text.
    QTest::newRow("pool, Connected on a WireGuard row: the handshake proves it, the walk is over")
        << QStringList{"seed pool 0", "report Connected", "report Disconnecting"} << QStringList{"after 2000"}
        << QStringList{"text Disconnecting...", "in progress", "last row 0"} << 0;
    // Without a handshake signal, Connected alone is not taken as proof, so the walk stays open
    // under an 8 s limit. The last row becomes 3 while the default row stays 0.
    QTest::newRow("pool, Connected on an Xray row: 8 s for received bytes")
        << QStringList{"seed pool 3", "report Connected"} << QStringList{"after 2000"}
        << QStringList{"text Connected", "connected", "noTrafficTimer 8000", "pingTimer 3000", "last row 3"} << 0;
    QTest::newRow("pool, Disconnecting: the walk's text")
        << QStringList{"seed pool 0", "report Disconnecting"} << QStringList()
        << QStringList{"text Calculating the best server…", "in progress"} << 0;
    // The walk runs out of addresses at once, so Reconnecting ends in 1300 straight away instead
    // of starting the 20 s limit it starts outside a walk.
    QTest::newRow("pool, Reconnecting with no address left: the tunnel stopped, 1300")
        << QStringList{"seed pool 0", "report Reconnecting"} << QStringList{"disconnectFromVpn", "error 1300"}
        << QStringList{"text Connect"} << 0;
    QTest::newRow("pool, Error with no address left: the walk ends, the last error")
        << QStringList{"seed pool 0", "report Error"} << QStringList{"error 101"} << QStringList{"text Connect"} << 0;

    // The new default is row 1, yet the last row stored is still 0.
    QTest::newRow("candidate Connected over WireGuard: accepted at once, the new default row")
        << QStringList{"seed candidate 1", "report Connected"} << QStringList{"after 2000"}
        << QStringList{"text Connected", "connected", "pingTimer 3000", "last row 0"} << 1;
    // Connected and in progress hold at the same time: the tunnel is up but the candidate is on
    // trial, and the default row does not move until it is accepted.
    QTest::newRow("candidate Connected over Xray: 8 s for received bytes, selection goes on")
        << QStringList{"seed candidate 3", "report Connected"} << QStringList{"after 2000"}
        << QStringList{"text Connected", "connected", "in progress", "autoCandidateTimer 8000", "pingTimer 3000",
                       "last row 0"}
        << 0;
    // The report is not held against the candidate: there is no error and selection is still in
    // progress.
    QTest::newRow("candidate Disconnected before its tunnel came up: the old tunnel's tear-down")
        << QStringList{"seed candidate 1", "report Disconnected"} << QStringList()
        << QStringList{"text Connect", "in progress"} << 0;
    QTest::newRow("candidate Error, none left: selection ends with the last error")
        << QStringList{"seed candidate 1", "report Error"} << QStringList{"error 101"} << QStringList{"text Connect"}
        << 0;
    // The stop is the same as in a pool walk, but the code differs: selection ends with the last
    // error, 101, where the walk gives 1300.
    QTest::newRow("candidate wedged in Reconnecting, none left: the tunnel stopped, the last error")
        << QStringList{"seed candidate 1", "report Reconnecting"} << QStringList{"disconnectFromVpn", "error 101"}
        << QStringList{"text Connect"} << 0;
}

void TestConnectionController::poolAndSelectionReports()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, events);
    QFETCH(QStringList, facts);
    QFETCH(int, defaultRow);

    // The steps name row 3, which the standard rows do not have, so this bench is built with the
    // Xray row added.
    ControllerBench bench(m_settings, controllerbench::standardRowsWithXray());
    QCOMPARE(bench.run(steps), QString());
    QCOMPARE(bench.takeEvents(), events);
    QCOMPARE(bench.facts(), facts);
    QCOMPARE(bench.servers->getDefaultServerIndex(), defaultRow);
}

// The outcome of each attempt, for the connection report: the last 20, oldest first.
void TestConnectionController::attemptRecords()
{
    ControllerBench bench(m_settings);
    // Fills the list exactly to its limit, so that the two further attempts must push out the two
    // oldest.
    for (int i = 0; i < 20; ++i)
        QCOMPARE(bench.run({"open", "report Connected", "report Disconnected"}), QString());
    // One attempt of each failing kind, in the order expected at the end: first one that runs out
    // of time, then an error during a pool walk.
    QCOMPARE(bench.run({"open", "expire attemptTimer", "open", "seed pool 1", "report Error"}), QString());

    const QJsonArray attempts = QJsonDocument::fromJson(m_settings->connectAttempts().toUtf8()).array();
    QCOMPARE(attempts.size(), 20);
    static const QRegularExpression utc(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$)"));
    QStringList outcomes;
    for (const QJsonValue &value : attempts) {
        // The time and the waiting time differ from run to run, so they are checked by form and
        // range and taken out. What remains can be compared as text, since QJsonObject writes its
        // keys in sorted order.
        QJsonObject record = value.toObject();
        QVERIFY2(utc.match(record.take("at").toString()).hasMatch(), qPrintable(value.toString()));
        // A missing or non-numeric value becomes -1 and fails, so the check also proves that the
        // field is there.
        QVERIFY(record.take("waited_ms").toInteger(-1) >= 0);
        outcomes << QString::fromUtf8(QJsonDocument(record).toJson(QJsonDocument::Compact));
    }
    const QString ok = R"({"address":"203.0.113.5","outcome":"ok","port":51820})";
    // Twenty good attempts and two failed ones make 22 records. The newest 20 are kept, which
    // leaves 18 good ones followed by the two failures. The code in detail and the protocol appear
    // in the error record but not in the time-out.
    const QStringList expected = QStringList(18, ok) + QStringList{
        R"({"address":"203.0.113.5","outcome":"timeout","port":51820})",
        R"({"address":"203.0.113.5","detail":"101","outcome":"error","port":51820,"protocol":"owg"})"};
    QCOMPARE(outcomes, expected);
}

// The connected row is recognised by its key: a service connection's uuid, a pool and its
// protocol, or the row's own index; a card by its id.
void TestConnectionController::rowRecognition_data()
{
    // The list has one answer for each row of the fixture: rows 0 to 2 are the standard ones and
    // rows 3 and 4 are two rows of the same pool.
    QTest::addColumn<int>("connectedRow");
    QTest::addColumn<QList<bool>>("rows");
    QTest::addColumn<QString>("card");
    QTest::addColumn<bool>("onCard");

    QTest::newRow("an own server: its index") << 0 << QList<bool>{true, false, false, false, false} << "card-c"
                                              << false;
    QTest::newRow("a service connection: its uuid")
        << 1 << QList<bool>{false, true, false, false, false} << "card-c" << false;
    QTest::newRow("a peer card: the row and the card, its id trimmed")
        << 2 << QList<bool>{false, false, true, false, false} << " card-c " << true;
    // Rows 3 and 4 share pool and protocol and therefore one key, so connecting one marks both.
    QTest::newRow("a pool: every row of the pool and protocol")
        << 3 << QList<bool>{false, false, false, true, true} << "card-c" << false;
    // The connected row does have a card. The blank id is trimmed to nothing, and an empty id must
    // not match.
    QTest::newRow("no card id matches nothing") << 2 << QList<bool>{false, false, true, false, false} << "  "
                                                << false;
}

void TestConnectionController::rowRecognition()
{
    QFETCH(int, connectedRow);
    QFETCH(QList<bool>, rows);
    QFETCH(QString, card);
    QFETCH(bool, onCard);

    QJsonArray fixture = controllerbench::standardRows();
    for (const char *name : {"Pool A", "Pool B"}) {
        // The pool rows are copies of row 0 and differ in name and api_config alone. Row 0
        // connected must still not mark them, so recognition cannot rest on the address.
        QJsonObject row = fixture.at(0).toObject();
        row.insert("name", name);
        row.insert("api_config", QJsonObject{{"pool", "Berlin"}, {"service_protocol", "owg"}});
        fixture.append(row);
    }
    ControllerBench bench(m_settings, fixture);
    QCOMPARE(bench.run({"default " + QString::number(connectedRow), "report Connected"}), QString());
    for (int row = 0; row < rows.size(); ++row)
        QVERIFY2(bench.controller->isConnectedToRow(row) == rows.at(row), qPrintable(QString::number(row)));
    // An index outside the rows has to answer false even while something is connected.
    QVERIFY(!bench.controller->isConnectedToRow(-1));
    QCOMPARE(bench.controller->isConnectedToCard(card), onCard);

    // Recognition ends with the connection: the same row and card that matched before must no
    // longer do so.
    QCOMPARE(bench.run({"report Disconnected"}), QString());
    QVERIFY(!bench.controller->isConnectedToRow(connectedRow));
    QVERIFY(!bench.controller->isConnectedToCard(card));
}

// The endpoint that came up is kept under the row's key, beside those of other rows.
void TestConnectionController::lastGoodEndpointOfConnectedRow()
{
    ControllerBench bench(m_settings);
    // Two different rows connect in turn. If the second stored its endpoint over the whole record
    // instead of beside it, the first would be missing below.
    QCOMPARE(bench.run({"open", "report Connected", "report Disconnected", "default 1", "open", "report Connected"}),
             QString());
    // Row 0 has no uuid and is kept under its index, "row:0", while row 1 is kept under its uuid.
    // Comparing objects makes key order and spacing irrelevant.
    QCOMPARE(readLastGoodEndpoints(m_settings.get()),
             QJsonDocument::fromJson(R"({"row:0": {"ip": "203.0.113.5", "port": 51820},
                                         "uuid-service": {"ip": "198.51.100.7", "port": 443}})")
                 .object());
}

// A peer row whose tunnel must be made first, without the composition root (which would
// answer an error with Disconnected and so put "Connect" back at once).
void TestConnectionController::peerTunnels_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QString>("text");

    // What an open of the peer row sets off while its tunnel is missing: the tunnel is asked for
    // and a 15 s wait begins, without a dial.
    const QStringList waiting = {"ensureTunnel 2", "after 15000"};
    // Builds a row for a refused tunnel. Status and body become the end of one step, for instance:
    // tunnel failed 2 500 {"message":"peers_limit"}. The expected events are the waiting ones plus
    // the error code.
    const auto failed = [&](const char *name, const QString &status, const QString &body, const char *text,
                            int code) {
        QTest::newRow(name) << QStringList{"open", "tunnel failed 2 " + status + " " + body}
                            << waiting + QStringList{QStringLiteral("error %1").arg(code)} << QString::fromUtf8(text);
    };

    QTest::newRow("the row waits for its tunnel")
        << QStringList{"open"} << waiting << QStringLiteral("Setting up your access…");
    // Ready makes the controller ask for the tunnel a second time before it dials. The text has
    // not moved because no state report has come yet.
    QTest::newRow("ready: the row is dialled")
        << QStringList{"open", "tunnel ready 2"} << waiting + QStringList{"ensureTunnel 2", "connectToVpn 2 192.0.2.40"}
        << QStringLiteral("Setting up your access…");
    // The signal still names row 2, but the peer row now stands at 0. Going by the row number
    // would dial the wrong server, so the controller finds the row by its card.
    QTest::newRow("ready after the rows moved: the card's new row is dialled")
        << QStringList{"open", "swap rows", "tunnel ready 2"}
        << waiting + QStringList{"ensureTunnel 0", "connectToVpn 0 192.0.2.40"}
        << QStringLiteral("Setting up your access…");
    // The text tells of the tunnel rather than of a connection, although the code 1300 is shared
    // with an attempt that runs out of time.
    QTest::newRow("no outcome within 15 s: 1300")
        << QStringList{"open", "fire 15000"} << waiting + QStringList{"error 1300"}
        << QStringLiteral("Could not prepare the tunnel");
    QTest::newRow("an outcome when nothing waits is ignored")
        << QStringList{"tunnel failed 2 403 {}"} << QStringList() << QStringLiteral("Connect");

    failed("peers_limit: 1115", "500", R"({"message":"peers_limit"})",
           "This device already has the maximum number of tunnels", 1115);
    // The token sits in the nested response here and in mixed case, with an unrelated outer
    // message. It also wins over the status: 503 alone would give 1107.
    failed("devices_limit whatever the status: 1116", "503", R"({"message":"x","response":{"error":"Devices_Limit"}})",
           "Too many devices on this subscription. Remove an old device in your account and try again", 1116);
    failed("subscription_blocked: 1117", "403", R"({"message":"subscription_blocked"})",
           "This subscription is blocked. Please contact support", 1117);
    failed("no_subscription: 1109", "404", R"({"message":"no_subscription"})",
           "Subscription not found. Re-add it in the app", 1109);
    // With a token that is not recognised the status decides: 503 gives 1107, 402 and 403 give
    // 1112, and 500 gives 1100. A body that is not JSON is treated the same way.
    failed("another token, 503: 1107", "503", R"({"message":"busy"})", "Could not prepare the tunnel", 1107);
    failed("another token, 402: 1112", "402", R"({"message":"busy"})", "Could not prepare the tunnel", 1112);
    failed("another token, 403: 1112", "403", "not-json", "Could not prepare the tunnel", 1112);
    failed("anything else: 1100", "500", R"({"message":"busy"})", "Could not prepare the tunnel", 1100);
}

void TestConnectionController::peerTunnels()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, events);
    QFETCH(QString, text);

    ControllerBench bench(m_settings);
    bench.controller->setPeersImportController(&bench.peers);
    // Marks row 2 as a row whose tunnel has still to be made, which is what turns the open into a
    // wait.
    bench.peers.waitingRows = {2};
    QCOMPARE(bench.run({"default 2"}), QString());
    for (const QString &step : steps) {
        // This step is played here and not passed to the bench, because it rewrites the stored
        // rows in the middle of the wait.
        if (step == QLatin1String("swap rows")) {
            // The peer row moves to the top while its tunnel is made.
            QJsonArray rows = controllerbench::standardRows();
            const QJsonValue peer = rows.takeAt(2);
            rows.insert(0, peer);
            QVERIFY(bench.servers->editServer(rows.at(0).toObject(), 0));
            // Row 2 held the peer before, so it is written as well. The card is then found at row
            // 0 and nowhere else.
            QVERIFY(bench.servers->editServer(rows.at(2).toObject(), 2));
            bench.peers.waitingRows = {};
            continue;
        }
        // Cleared before the signal is sent, because the controller asks for the tunnel again
        // while handling it. A row still marked as waiting would not be dialled.
        if (step.startsWith(QLatin1String("tunnel ready")))
            bench.peers.waitingRows = {};
        QCOMPARE(bench.run({step}), QString());
    }
    QCOMPARE(bench.takeEvents(), events);
    QCOMPARE(bench.controller->connectionStateText(), text);
    // Scenarios that end in an error must not leave the controller in progress. The empty check
    // comes first because last() may not be called on an empty list.
    if (!events.isEmpty() && events.last().startsWith(QLatin1String("error")))
        QVERIFY(!bench.controller->isConnectionInProgress());
}

// The service's answer may carry account data: the log has its status and size only.
void TestConnectionController::tunnelFailureLogsNoAnswerBody()
{
    const QString body = QStringLiteral(R"({"message":"devices_limit","account":"acct-7731"})");
    ControllerBench bench(m_settings);
    bench.controller->setPeersImportController(&bench.peers);
    bench.peers.waitingRows = {2};
    QCOMPARE(bench.run({"default 2", "open"}), QString());

    // Made after the open and just before the failure, so that the exact comparison of warnings
    // below is not upset by messages from the set-up.
    testsupport::MessageLog log;
    emit bench.peers.tunnelFailed(2, 403, body);
    // The size is counted in UTF-8 bytes, not in characters. Comparing the complete list of
    // warnings also rules out a second one that would carry more detail.
    QCOMPARE(log.messages(QtWarningMsg),
             QStringList{QStringLiteral("[PEERS] cannot prepare the tunnel: status 403 answer of %1 bytes")
                             .arg(body.toUtf8().size())});
    // The warning above is already known exactly. This covers the other message levels too, where
    // the account value or the token from the body could still appear.
    for (const QString &line : log.all())
        QVERIFY2(!line.contains(QLatin1String("acct-7731")) && !line.contains(QLatin1String("devices_limit")),
                 qPrintable(line));
}

// The real start-up check, in a PID namespace of the test's own where no service process
// runs, with no service registered and no service program beside the client.
void TestConnectionController::serviceMissingAndNotRecoverable()
{
    VELMORIN_RUN_IN_OWN_PID_NAMESPACE();
    testsupport::TemporaryServiceRegistry registry;
    QVERIFY(registry.isValid());
    QTemporaryDir clientFolder;
    QVERIFY(clientFolder.isValid());
    setServiceProgramFolderForTesting(clientFolder.path());

    ControllerBench bench(m_settings);
    // The bench puts its own service checks in place. Null functions take them out again, so that
    // the open goes through the real check.
    bench.controller->setServiceCheckForTesting(nullptr, nullptr);
    QCOMPARE(bench.run({"open"}), QString());
    // Put back before the comparisons, since a failing QCOMPARE returns at once and the folder is
    // set outside the bench.
    setServiceProgramFolderForTesting(QString());
    QCOMPARE(bench.takeEvents(), QStringList{"error 103"});
    // The same end as the scripted case of a service that stays down. The extra parentheses keep
    // the comma inside the braces from splitting the macro's arguments.
    QCOMPARE(bench.facts(), (QStringList{"text Connect", "noConnectionTimer 7000"}));
}

VELMORIN_TEST_MAIN_IN_OWN_PID_NAMESPACE(TestConnectionController)
#include "tst_connectioncontroller.moc"

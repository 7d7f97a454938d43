// The runner base: its states, byte reports, errors and time-out, the runner factory, the
// state texts and the enumeration as QML sees it.

#include "connectionqmltypes.h"
#include "connectionstate.h"
#include "contextmarkingtranslator.h"
#include "messagelog.h"
#include "metaenumkeys.h"
#include "vpnprotocol.h"

#include <QCoreApplication>
#include <QMetaEnum>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>

using qelv::DockerContainer;
using qelv::ErrorCode;

namespace {

// A runner that starts at once and counts its stops.
class RecordingRunner : public VpnProtocol
{
public:
    using VpnProtocol::VpnProtocol;
    // None of the steps calls start(); it is here because a concrete runner has to implement it.
    ErrorCode start() override { return ErrorCode::NoError; }
    // Replaces the real stop with a count, so the "timeout" step can see that the expired timer
    // reached the runner.
    void stop() override { ++stops; }
    // The timer is a member of the base that the test cannot reach itself; this lets it inspect
    // the timer and start it with an interval of its own.
    QTimer *timeoutTimer() const { return m_timeoutTimer; }
    int stops = 0;
};

// keyToValue() gives -1 for an unknown key, which the cast would turn into a state or error that
// does not exist. qFatal ends the program instead, so a misspelt row cannot pass as a real value.
template <typename Enum>
Enum enumValue(const QString &key)
{
    bool ok = false;
    const int value = QMetaEnum::fromType<Enum>().keyToValue(key.toLatin1().constData(), &ok);
    if (!ok)
        qFatal("no such key: %s", qPrintable(key));
    return Enum(value);
}

// valueToKey() returns null for a number outside the enumeration, and the result is then an empty
// string.
QString stateKey(Vpn::ConnectionState state)
{
    return QString::fromLatin1(QMetaEnum::fromType<Vpn::ConnectionState>().valueToKey(state));
}

} // namespace

class TestVpnProtocol : public QObject
{
    Q_OBJECT

private slots:
    void runner_data();
    void runner();
    void texts_data();
    void texts();
    void textsAreTranslatedUnderTheRunnerContext();
    void qmlSeesTheStatesAndCannotCreateThem();
};

// A step is a verb followed by its arguments, run by runner() against one runner per row. The
// expected events are the emitted signals together with what the steps record themselves, in one
// sequence; the expected lines are the state messages followed by the critical ones.
void TestVpnProtocol::runner_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("expectedEvents");
    QTest::addColumn<QStringList>("expectedLines");

    // The five words are the state, the last error, the timer's kind, whether it runs and its
    // interval. They fix what a runner is before anything has been called on it.
    QTest::newRow("a new runner: Unknown, no error, an idle single-shot timer without interval")
        << QStringList{"inspect"} << QStringList{"Unknown NoError single-shot idle 0"} << QStringList{};
    // The second report equals the current state, so neither the signal nor the log line is
    // repeated.
    QTest::newRow("a repeated state is announced and logged once")
        << QStringList{"state Connected", "state Connected"} << QStringList{"state Connected"}
        << QStringList{"Connection state: 'Connected'"};
    // Disconnected stays the final state here: a late Disconnecting would otherwise make a
    // finished connection look as if it were still closing. The next row shows that the same
    // report is accepted after Connected.
    QTest::newRow("Disconnecting after Disconnected is ignored")
        << QStringList{"state Disconnected", "state Disconnecting"} << QStringList{"state Disconnected"}
        << QStringList{"Connection state: 'Disconnected'"};
    QTest::newRow("Disconnecting after Connected is announced")
        << QStringList{"state Connected", "state Disconnecting"}
        << QStringList{"state Connected", "state Disconnecting"}
        << QStringList{"Connection state: 'Connected'", "Connection state: 'Disconnecting...'"};
    // The arguments are totals and the signal carries differences: 1500 - 1000 = 500 received and
    // 800 - 500 = 300 sent. The first report is measured from zero and so passes unchanged.
    QTest::newRow("running totals give what moved since the previous report")
        << QStringList{"bytes 1000 500", "bytes 1500 800"} << QStringList{"bytes 1000 500", "bytes 500 300"}
        << QStringList{};
    // Disconnected resets the remembered totals. Without that the last report would give 700 and
    // 300, the distance from 300 and 200, instead of 1000 and 500.
    QTest::newRow("after Disconnected the next report is taken whole")
        << QStringList{"bytes 300 200", "state Connected", "state Disconnected", "bytes 1000 500"}
        << QStringList{"bytes 300 200", "state Connected", "state Disconnected", "bytes 1000 500"}
        << QStringList{"Connection state: 'Connected'", "Connection state: 'Disconnected'"};
    // The subtraction wraps around: 400 - 1000 = -600 becomes 2^64 - 600 = 18446744073709551016,
    // and 100 - 500 = -400 becomes 2^64 - 400 = 18446744073709551216. Receivers of the signal get
    // these values as they are.
    QTest::newRow("a lower total gives the unsigned 64-bit difference")
        << QStringList{"bytes 1000 500", "bytes 400 100"}
        << QStringList{"bytes 1000 500", "bytes 18446744073709551016 18446744073709551216"} << QStringList{};
    // "lastError 0" is the number of NoError. The state remains Connected, so no second state
    // event or state line is expected.
    QTest::newRow("NoError is stored, leaves the state and still writes the critical line")
        << QStringList{"state Connected", "error NoError", "lastError"}
        << QStringList{"state Connected", "lastError 0"}
        << QStringList{"Connection state: 'Connected'",
                       "critical VpnProtocol error, code ErrorCode::0(\"ErrorCode: 0. No error\") "
                       "ErrorCode: 0. No error"};
    // The row has no step that sets the state to Error; setLastError() makes that change itself,
    // and it is announced and logged like any other state.
    QTest::newRow("another error moves to Error before the critical line")
        << QStringList{"state Connected", "error InternalError", "lastError"}
        << QStringList{"state Connected", "state Error", "lastError 101"}
        << QStringList{"Connection state: 'Connected'", "Connection state: 'Error'",
                       "critical VpnProtocol error, code ErrorCode::101(\"ErrorCode: 101. Internal error\") "
                       "ErrorCode: 101. Internal error"};
    // "timeoutTimerEvent" is the runner's signal, while "stop" is added by the step once the stop
    // count has reached one.
    QTest::newRow("the time-out timer announces itself and stops the runner")
        << QStringList{"timeout"} << QStringList{"timeoutTimerEvent", "stop"} << QStringList{};

    // The factory returns a null pointer for a container without a tunnel, which the step records
    // as "runner none". Callers have to check for it.
    QTest::newRow("factory: no runner for Dns") << QStringList{"create Dns"} << QStringList{"runner none"}
                                                << QStringList{};
    QTest::newRow("factory: no runner for the other containers that are no tunnel")
        << QStringList{"create None", "create TorWebSite", "create Sftp", "create Socks5Proxy"}
        << QStringList{"runner none", "runner none", "runner none", "runner none"} << QStringList{};
    QTest::newRow("factory: the WireGuard runner for owg, owg2 and WireGuard")
        << QStringList{"create Owg", "create Owg2", "create WireGuard"}
        << QStringList{"runner WireguardProtocol", "runner WireguardProtocol", "runner WireguardProtocol"}
        << QStringList{};
    // Deleting an Xray runner stops it, which ends in Disconnected.
    QTest::newRow("factory: the Xray runner for Xray and SSXray")
        << QStringList{"create Xray", "create SSXray"} << QStringList{"runner XrayProtocol", "runner XrayProtocol"}
        << QStringList{"Connection state: 'Disconnected'", "Connection state: 'Disconnected'"};
}

void TestVpnProtocol::runner()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, expectedEvents);
    QFETCH(QStringList, expectedLines);

    // Kept in a variable because the "inspect" and "create" steps compare rawConfig() with it,
    // showing that a runner keeps its configuration unchanged.
    const QJsonObject configuration{{"protocol", "xray"}, {"hostName", "192.0.2.1"}};
    RecordingRunner runner(configuration);
    QStringList events;
    // Signals are written into the same list the steps use, so the list also shows their order
    // relative to the steps.
    connect(&runner, &VpnProtocol::connectionStateChanged, this,
            [&events](Vpn::ConnectionState state) { events << "state " + stateKey(state); });
    connect(&runner, &VpnProtocol::bytesChanged, this, [&events](qulonglong received, qulonglong sent) {
        events << QStringLiteral("bytes %1 %2").arg(received).arg(sent);
    });
    connect(&runner, &VpnProtocol::timeoutTimerEvent, this, [&events] { events << "timeoutTimerEvent"; });

    // Created after the runner and the connections, so that what it collects comes from the steps.
    testsupport::MessageLog log;
    for (const QString &step : std::as_const(steps)) {
        const QStringList words = step.split(' ');
        const QString &verb = words.at(0);
        if (verb == "state") {
            runner.setConnectionState(enumValue<Vpn::ConnectionState>(words.at(1)));
        } else if (verb == "bytes") {
            // Takes running totals; the lambda connected to bytesChanged records the differences
            // that come out.
            runner.setBytesChanged(words.at(1).toULongLong(), words.at(2).toULongLong());
        } else if (verb == "error") {
            runner.setLastError(enumValue<ErrorCode>(words.at(1)));
        } else if (verb == "lastError") {
            events << QStringLiteral("lastError %1").arg(int(runner.lastError()));
        } else if (verb == "inspect") {
            const QTimer *timer = runner.timeoutTimer();
            events << QStringLiteral("%1 %2 %3 %4 %5")
                          .arg(stateKey(runner.connectionState()),
                               QMetaEnum::fromType<ErrorCode>().valueToKey(runner.lastError()),
                               timer->isSingleShot() ? "single-shot" : "repeating",
                               timer->isActive() ? "active" : "idle")
                          .arg(timer->interval());
            // As a child of the runner the timer is deleted with it. A failed comparison here
            // returns from runner() at once and leaves the remaining steps unrun.
            QCOMPARE(timer->parent(), &runner);
            QCOMPARE(runner.rawConfig(), configuration);
        } else if (verb == "timeout") {
            // The interval of 0 lets the timer expire on the next pass of the event loop, which
            // QTRY_COMPARE_WITH_TIMEOUT keeps running for up to 5 s. The stop count covers the
            // whole row, so a second "timeout" step would find it at one already and not wait.
            runner.timeoutTimer()->start(0);
            QTRY_COMPARE_WITH_TIMEOUT(runner.stops, 1, 5000);
            events << "stop";
        } else if (verb == "create") {
            // The factory hands over ownership. The pointer deletes the runner at the end of this
            // step, so messages from its destruction still reach the log.
            std::unique_ptr<VpnProtocol> created(
                VpnProtocol::createVpnProtocol(enumValue<DockerContainer>(words.at(1)), configuration));
            // metaObject() is virtual and names the actual class, so the row can tell the runners
            // apart without including their headers.
            events << "runner " + (created ? QString::fromLatin1(created->metaObject()->className()) : "none");
            if (created) {
                // Without a parent the runner has no second owner that would delete it again.
                QCOMPARE(created->parent(), nullptr);
                QCOMPARE(created->rawConfig(), configuration);
                QCOMPARE(created->connectionState(), Vpn::Unknown);
            }
        } else {
            QFAIL(qPrintable("unknown step " + step));
        }
    }

    // State lines are gathered first and critical lines appended after them, whatever order they
    // were logged in. The prefix filter drops other debug output, so a runner may log more without
    // breaking the rows.
    QStringList lines = log.messages(QtDebugMsg).filter(QRegularExpression("^Connection state: "));
    for (const QString &critical : log.messages(QtCriticalMsg))
        lines << "critical " + critical;
    // The state filter has removed this line, so it is looked for separately. contains() on a list
    // matches a whole message, not a part of one.
    if (steps.contains("timeout"))
        QVERIFY(log.messages(QtDebugMsg).contains("Timeout"));
    QCOMPARE(events, expectedEvents);
    QCOMPARE(lines, expectedLines);
}

// The states are given as numbers, which pins the values themselves and allows 8 and -1, one step
// outside the enumeration at either end. For the valid states the row's name is also the
// enumerator's key.
void TestVpnProtocol::texts_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("text");

    QTest::newRow("Unknown") << 0 << "Unknown";
    QTest::newRow("Disconnected") << 1 << "Disconnected";
    QTest::newRow("Preparing") << 2 << "Preparing";
    QTest::newRow("Connecting") << 3 << "Connecting...";
    QTest::newRow("Connected") << 4 << "Connected";
    QTest::newRow("Disconnecting") << 5 << "Disconnecting...";
    QTest::newRow("Reconnecting") << 6 << "Reconnecting...";
    QTest::newRow("Error") << 7 << "Error";
    QTest::newRow("a value past the last has no text") << 8 << "";
    QTest::newRow("a negative value has no text") << -1 << "";
}

void TestVpnProtocol::texts()
{
    QFETCH(int, state);
    QFETCH(QString, text);
    QCOMPARE(VpnProtocol::textConnectionState(Vpn::ConnectionState(state)), text);
    // Rows with a text also check that the key at this position in the enumeration is the row's
    // name: position 3 must hold Connecting. The two rows without a text are left out because
    // their names are descriptions, not keys.
    if (!text.isEmpty())
        QCOMPARE(testsupport::metaEnumKeys<Vpn::ConnectionState>().value(state).toLower(),
                 QString::fromLatin1(QTest::currentDataTag()).toLower());
}

// The translator marks a text with the context it was looked up under. "VpnProtocol|Connecting..."
// shows that translations have to be filed under VpnProtocol, not under the name of the
// enumeration or of a derived runner.
void TestVpnProtocol::textsAreTranslatedUnderTheRunnerContext()
{
    testsupport::ContextMarkingTranslator translator;
    QVERIFY(QCoreApplication::installTranslator(&translator));
    const QString text = VpnProtocol::textConnectionState(Vpn::Connecting);
    // Taken out before the comparisons, so that it affects just the one text under test.
    QCoreApplication::removeTranslator(&translator);
    QCOMPARE(text, "VpnProtocol|Connecting...");
    // Fixes the names and their order; a state inserted in the middle would shift the numbers of
    // those after it.
    QCOMPARE(testsupport::metaEnumKeys<Vpn::ConnectionState>(),
             (QStringList{"Unknown", "Disconnected", "Preparing", "Connecting", "Connected", "Disconnecting",
                          "Reconnecting", "Error"}));
}

void TestVpnProtocol::qmlSeesTheStatesAndCannotCreateThem()
{
    // Has to come before the QML is compiled, since the import of ConnectionState 1.0 fails until
    // the type is registered.
    registerConnectionQmlTypes();
    // Looks the type up by its qualified name, which succeeds when that name is registered for
    // this very enumeration.
    QCOMPARE(QMetaType::fromName("Vpn::ConnectionState"), QMetaType::fromType<Vpn::ConnectionState>());

    QQmlEngine engine;
    QQmlComponent reading(&engine);
    reading.setData("import QtQml\nimport ConnectionState 1.0\n"
                    "QtObject { property int connected: ConnectionState.Connected;"
                    " property int reconnecting: ConnectionState.Reconnecting }\n",
                    QUrl());
    // create() leaves ownership with the caller. The object is declared after the engine and is
    // therefore destroyed before it.
    std::unique_ptr<QObject> object(reading.create());
    // A null object means that the QML did not compile or could not be created; errorString() then
    // says why.
    QVERIFY2(object, qPrintable(reading.errorString()));
    QCOMPARE(object->property("connected").toInt(), 4);
    QCOMPARE(object->property("reconnecting").toInt(), 6);

    QQmlComponent creating(&engine);
    creating.setData("import ConnectionState 1.0\nConnectionState {}\n", QUrl());
    // The refusal comes when the component is compiled, so create() is not needed to provoke it.
    QVERIFY(creating.isError());
    // The text is checked because a failed import would also be an error; "only enums" shows that
    // the type was found and refused to be created.
    QVERIFY2(creating.errorString().contains("Error: only enums"), qPrintable(creating.errorString()));
}

// Provides a QCoreApplication without a GUI, enough for the timer's event loop, the translator and
// a QML engine that shows nothing.
QTEST_GUILESS_MAIN(TestVpnProtocol)
#include "tst_vpnprotocol.moc"

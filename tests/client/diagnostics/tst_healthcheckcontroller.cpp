// The health checks over a real server list, on real sockets: TCP connect pings to loopback
// listeners and to endpoints an nft rule of the test drops (its counters tell which SYNs
// went out), handshake probes to a stock wireguard-go, to a closed UDP port and to silent
// UDP ends, and the probe self-test's verdict lines against wireguard-go and against the
// independent Python peer (wgpeer.py) answering on every port.
//
// This process runs in a network namespace of its own. wireguard-go's namespace is joined
// to it by a veth pair: "hcp0" with 10.78.0.1 here, "hcp1" with 10.78.0.2 and 10.78.0.3
// there, where the server listens on port 51820 and nothing on 51999.

#include "healthcheckcontroller.h"

#include "messagelog.h"
#include "privatenetns.h"
#include "pythonpeer.h"
#include "serverstesting.h"
#include "systemstate.h"
#include "testsupport.h"
#include "udpfixtures.h"
#include "wireguardgo.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QThreadPool>

#include <algorithm>
#include <memory>

using testsupport::WireguardKeys;

namespace {

const QString serverAddress = QStringLiteral("10.78.0.2");
const QString secondServerAddress = QStringLiteral("10.78.0.3");
const QString hereAddress = QStringLiteral("10.78.0.1");
constexpr quint16 serverPort = 51820;
constexpr quint16 closedUdpPort = 51999;
constexpr int peerCount = 8;

// TCP to these loopback addresses is dropped by the test's nft table: 127.0.1.x each by
// a counting rule of its own, 127.0.2.0/24 as a whole.
const QString nftTable = QStringLiteral("velmorinhc");
constexpr int droppedEndpointCount = 20;
constexpr quint16 droppedPort = 9;
QString countedDropAddress(int i)
{
    return QStringLiteral("127.0.1.%1").arg(i + 1);
}
const QString silentAddress = QStringLiteral("127.0.2.1");

// What the controller promises about its waves.
constexpr int pingsInFlight = 8;
constexpr int pingTimeoutMs = 2500;
constexpr int wgProbesInFlight = 3;
constexpr int wgProbeTimeoutMs = 4000;

constexpr qint64 fixedNowMs = 1800000000000;
constexpr int notMeasured = -2;

QString compact(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// A row the health checks ping over TCP.
QJsonObject proxyRow(const QString &host, int port, const QStringList &nodeIps = {})
{
    QJsonObject row{{"hostName", host},
                    {"description", host},
                    {"port", port},
                    {"api_config", QJsonObject{{"service_protocol", "xray"}}}};
    if (!nodeIps.isEmpty())
        row.insert("node_ips", QJsonArray::fromStringList(nodeIps));
    return row;
}

// A WireGuard row with its last configuration; extra keys go into that configuration.
QJsonObject wireguardRow(const QString &host, quint16 port, const QString &privateKey, const QString &publicKey,
                         const QJsonObject &extra = {})
{
    QJsonObject last{{"hostName", host},
                     {"port", QString::number(port)},
                     {"client_priv_key", privateKey},
                     {"server_pub_key", publicKey}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        last.insert(it.key(), it.value());
    const QJsonObject protoConfig{{"last_config", compact(last)}};
    return QJsonObject{{"hostName", host},
                       {"description", host},
                       {"api_config", QJsonObject{{"service_protocol", "wireguard"}}},
                       {"containers", QJsonArray{QJsonObject{{"container", "ostrelo-wireguard"},
                                                             {"ostrelo-wireguard", protoConfig}}}}};
}

QJsonObject withKey(QJsonObject row, const QString &key, const QJsonValue &value)
{
    row.insert(key, value);
    return row;
}

QString nft(const QStringList &arguments, bool *ok = nullptr)
{
    const testsupport::ProgramResult result = testsupport::runTool(QStringLiteral("nft"), arguments);
    if (ok)
        *ok = result.ok();
    return QString::fromUtf8(result.ok() ? result.out : result.err);
}

// The packets each commented rule of the test's chain has counted, by comment.
QHash<QString, qint64> nftCounters()
{
    QHash<QString, qint64> counters;
    const QJsonDocument listing =
        QJsonDocument::fromJson(nft({"-j", "list", "chain", "inet", nftTable, "out"}).toUtf8());
    for (const QJsonValue &entry : listing.object().value("nftables").toArray()) {
        const QJsonObject rule = entry.toObject().value("rule").toObject();
        for (const QJsonValue &expression : rule.value("expr").toArray())
            if (expression.toObject().contains("counter"))
                counters.insert(rule.value("comment").toString(),
                                expression.toObject().value("counter").toObject().value("packets").toInteger());
    }
    return counters;
}

// Counts the SYNs that open connections to address:port, under the returned comment.
QString countSyns(const QString &address, quint16 port)
{
    const QString comment = QStringLiteral("syn %1 %2").arg(address).arg(port);
    bool ok = false;
    const QString error = nft({"add", "rule", "inet", nftTable, "out", "ip", "daddr", address, "tcp", "dport",
                               QString::number(port), "tcp", "flags", "&", "(syn|ack)", "==", "syn", "counter",
                               "comment", '"' + comment + '"'},
                              &ok);
    if (!ok)
        qWarning() << "nft:" << error;
    return comment;
}

// The test's own nft table for the time of one test; gone with the object.
class ScopedNftTable
{
public:
    ScopedNftTable(const QString &family, const QString &name, const QString &body) : m_family(family), m_name(name)
    {
        const testsupport::ProgramResult loaded = testsupport::runTool(
            "nft", {"-f", "-"}, QStringLiteral("table %1 %2 {\n%3\n}\n").arg(family, name, body).toUtf8());
        m_error = loaded.ok() ? QString() : QString::fromUtf8(loaded.err);
    }
    ~ScopedNftTable() { testsupport::runTool("nft", {"delete", "table", m_family, m_name}); }
    ScopedNftTable(const ScopedNftTable &) = delete;
    ScopedNftTable &operator=(const ScopedNftTable &) = delete;
    // Empty when the table was made.
    QString error() const { return m_error; }

private:
    QString m_family;
    QString m_name;
    QString m_error;
};

const QRegularExpression verdictLine(QStringLiteral(
    R"(^\[SELFTEST\] (\S+) : (\d+) real= QList\((-?\d+), (-?\d+), (-?\d+)\) badkey= (-?\d+) closedport= (-?\d+) best= (-?\d+) verdict= (OK|CHECK) junk= (yes|no)$)"));

QList<QRegularExpressionMatch> verdictLines(const testsupport::MessageLog &log)
{
    QList<QRegularExpressionMatch> lines;
    for (const QString &message : log.messages(QtDebugMsg)) {
        const QRegularExpressionMatch match = verdictLine.match(message);
        if (match.hasMatch())
            lines.append(match);
    }
    return lines;
}

} // namespace

class TestHealthCheckController : public QObject, protected serverstesting::ServersModelFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void emptyListEndsBeforeStartReturns();
    void throttle_data();
    void throttle();
    void refusedWhileTunnelActiveOrStarting();
    void forcedRestartDoesNotAnnounceTheReplacedRun();
    void modelResetStopsTheRun();

    void oneProbePerEndpoint();
    void droppedPingsGoInWavesOfEight();
    void silentHandshakesGoInWavesOfThree();

    void selfTestAgainstWireguardGo();
    void selfTestAgainstAResponderOnEveryPort();
    void selfTestTakesTheFirstTwelveRowsWithKeys();
    void selfTestWithoutServers();

private:
    // The controller over a model of these rows; the model stands at m_now.
    void makeController(const QJsonArray &rows);
    int latencyOf(int row) const { return m_model->data(row, ServersModel::HealthLatencyRole).toInt(); }
    WireguardKeys takePeer();
    QString endpointOf(const QString &publicKey) const;

    std::unique_ptr<testsupport::WireguardGoInNamespace> m_server;
    WireguardKeys m_serverKeys;
    QList<WireguardKeys> m_peers;
    qint64 m_now = fixedNowMs;
    QSharedPointer<ServersModel> m_model;
    std::unique_ptr<HealthCheckController> m_controller;
};

void TestHealthCheckController::initTestCase()
{
    QVERIFY(setUpStore("healthcheck"));
    VELMORIN_REQUIRE_WIREGUARD_GO();
    VELMORIN_REQUIRE_TOOL("nft");
    VELMORIN_ENTER_PRIVATE_NETNS();
    VELMORIN_MAKE_WIREGUARD_SOCKET_FOLDER_PRIVATE();
    // The pool is not what limits the waves here.
    QThreadPool::globalInstance()->setMaxThreadCount(std::max(QThreadPool::globalInstance()->maxThreadCount(), 24));

    QString script = QStringLiteral("table inet %1 {\n chain out {\n  type filter hook output priority 0; policy accept;\n")
                         .arg(nftTable);
    for (int i = 0; i < droppedEndpointCount; ++i)
        script += QStringLiteral("  ip daddr %1 tcp dport %2 counter drop comment \"drop %3\"\n")
                      .arg(countedDropAddress(i))
                      .arg(droppedPort)
                      .arg(i);
    script += QStringLiteral("  ip daddr 127.0.2.0/24 drop\n }\n}\n");
    const testsupport::ProgramResult loaded = testsupport::runTool("nft", {"-f", "-"}, script.toUtf8());
    QVERIFY2(loaded.ok(), loaded.err.constData());

    m_serverKeys = testsupport::generateWireguardKeys();
    QVERIFY(!m_serverKeys.publicKey.isEmpty());
    const QString config = testsupport::serverConfigWithPeers(m_serverKeys, serverPort, peerCount, &m_peers);
    QVERIFY(!config.isEmpty());
    m_server = std::make_unique<testsupport::WireguardGoInNamespace>(QStringLiteral("vhc"));
    QVERIFY2(m_server->namespaceMade(), "could not create a network namespace");
    const QString failure = m_server->setConf(config);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    const QString joined = m_server->upAndJoined(QStringLiteral("hcp"), hereAddress, {serverAddress, secondServerAddress});
    QVERIFY2(joined.isEmpty(), qPrintable(joined));
}

void TestHealthCheckController::init()
{
    QVERIFY(m_home.isValid());
    m_now = fixedNowMs;
    m_settings = std::make_shared<Settings>();
    m_settings->clearSettings();
}

void TestHealthCheckController::cleanup()
{
    m_controller.reset();
    m_model.reset();
    // What a test left on the pool must not write into the next one's log.
    QThreadPool::globalInstance()->waitForDone();
    m_settings.reset();
}

void TestHealthCheckController::makeController(const QJsonArray &rows)
{
    m_model = QSharedPointer<ServersModel>(modelOver(rows).release());
    m_model->setClockForTesting([this] { return m_now; });
    m_controller = std::make_unique<HealthCheckController>(m_model);
}

WireguardKeys TestHealthCheckController::takePeer()
{
    return testsupport::takeFreshPeer(m_peers);
}

QString TestHealthCheckController::endpointOf(const QString &publicKey) const
{
    for (const QStringList &line : m_server->dump())
        if (line.value(0) == publicKey)
            return line.value(2);
    return {};
}

void TestHealthCheckController::emptyListEndsBeforeStartReturns()
{
    makeController({});
    QStringList signalOrder;
    connect(m_controller.get(), &HealthCheckController::probingChanged, this,
            [&] { signalOrder << QStringLiteral("changed %1").arg(m_controller->probing()); });
    connect(m_controller.get(), &HealthCheckController::probingFinished, this, [&] { signalOrder << "finished"; });

    m_controller->startProbe(true);

    QCOMPARE(signalOrder, (QStringList{"changed 1", "changed 0", "finished"}));
    QCOMPARE(m_controller->lastRunAtMs(), fixedNowMs);
    QCOMPARE(m_settings->lastProbeRunMs(), fixedNowMs);
    QCOMPARE(m_settings->endpointHealthCache(), QStringLiteral("{}"));
}

void TestHealthCheckController::throttle_data()
{
    QTest::addColumn<qint64>("laterMs");
    QTest::addColumn<bool>("force");
    QTest::addColumn<bool>("runs");

    QTest::newRow("unforced 10 s after the last start is refused") << qint64(10000) << false << false;
    QTest::newRow("unforced just under 30 s after is refused") << qint64(29999) << false << false;
    QTest::newRow("unforced 30 s after runs") << qint64(30000) << false << true;
    QTest::newRow("forced 10 s after runs") << qint64(10000) << true << true;
}

void TestHealthCheckController::throttle()
{
    QFETCH(qint64, laterMs);
    QFETCH(bool, force);
    QFETCH(bool, runs);
    makeController({});
    m_controller->startProbe(false);
    QCOMPARE(m_controller->lastRunAtMs(), fixedNowMs);

    m_now += laterMs;
    QSignalSpy changed(m_controller.get(), &HealthCheckController::probingChanged);
    QSignalSpy finished(m_controller.get(), &HealthCheckController::probingFinished);
    testsupport::MessageLog log;
    if (force)
        m_controller->startProbe(true);
    else
        m_controller->startProbe();

    QCOMPARE(changed.count(), runs ? 2 : 0);
    QCOMPARE(finished.count(), runs ? 1 : 0);
    QCOMPARE(m_controller->lastRunAtMs(), runs ? m_now : fixedNowMs);
    QCOMPARE(log.all(), QStringList());
}

void TestHealthCheckController::refusedWhileTunnelActiveOrStarting()
{
    makeController({proxyRow(silentAddress, droppedPort)});
    m_controller->startProbe(true);
    QVERIFY(m_controller->probing());

    // The flag refuses new runs and leaves the one going alone.
    m_controller->setTunnelActive(true);
    QVERIFY(m_controller->probing());
    QSignalSpy changed(m_controller.get(), &HealthCheckController::probingChanged);
    QSignalSpy finished(m_controller.get(), &HealthCheckController::probingFinished);
    {
        testsupport::MessageLog log;
        m_now += 60000;
        m_controller->startProbe(true);
        QCOMPARE(log.messages(QtDebugMsg), QStringList{"[HEALTH] probe skipped: tunnel is active"});
    }
    QCOMPARE(changed.count(), 0);
    QCOMPARE(m_controller->lastRunAtMs(), fixedNowMs);
    QVERIFY(m_controller->probing());
    m_controller->stopProbe();
    QCOMPARE(finished.count(), 1);
    QVERIFY(!m_controller->probing());

    // A handler of the end of a run that starts another while the first is still being
    // built is turned away.
    m_controller->setTunnelActive(false);
    makeController({});
    int restarts = 0;
    connect(m_controller.get(), &HealthCheckController::probingFinished, this, [&] {
        if (restarts++ == 0)
            m_controller->startProbe(true);
    });
    testsupport::MessageLog log;
    m_controller->startProbe(true);
    QCOMPARE(restarts, 1);
    QCOMPARE(log.messages(QtDebugMsg), QStringList{"[HEALTH] probe skipped: run already being started"});
}

void TestHealthCheckController::forcedRestartDoesNotAnnounceTheReplacedRun()
{
    makeController({proxyRow(silentAddress, droppedPort)});
    m_controller->startProbe(true);
    QVERIFY(m_controller->probing());

    QStringList seen;
    connect(m_controller.get(), &HealthCheckController::probingChanged, this,
            [&] { seen << QStringLiteral("changed %1").arg(m_controller->probing()); });
    connect(m_controller.get(), &HealthCheckController::probingFinished, this, [&] { seen << "finished"; });
    m_now += 5000;
    m_controller->startProbe(true);
    QCOMPARE(seen, QStringList());
    QVERIFY(m_controller->probing());
    QCOMPARE(m_controller->lastRunAtMs(), m_now);

    // Only the new run ends, once.
    QTRY_VERIFY_WITH_TIMEOUT(!m_controller->probing(), 4 * pingTimeoutMs);
    QCOMPARE(seen, (QStringList{"changed 0", "finished"}));
    QCOMPARE(latencyOf(0), -1);
}

void TestHealthCheckController::modelResetStopsTheRun()
{
    makeController({proxyRow(silentAddress, droppedPort)});
    m_controller->startProbe(true);
    QVERIFY(m_controller->probing());
    QSignalSpy finished(m_controller.get(), &HealthCheckController::probingFinished);

    m_model->resetModel();
    QCOMPARE(finished.count(), 1);
    QVERIFY(!m_controller->probing());

    // The dropped ping still ends on the pool; its result goes nowhere.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QCOMPARE(latencyOf(0), notMeasured);
    QCOMPARE(finished.count(), 1);
}

void TestHealthCheckController::oneProbePerEndpoint()
{
    QTcpServer anyAddress;
    QTcpServer otherPort;
    QTcpServer closed;
    QVERIFY(anyAddress.listen(QHostAddress::AnyIPv4) && otherPort.listen(QHostAddress::LocalHost)
            && closed.listen(QHostAddress::LocalHost));
    const quint16 closedPort = closed.serverPort();
    closed.close();
    const quint16 sharedPort = anyAddress.serverPort();
    const QStringList synCounters{countSyns("127.0.0.1", sharedPort), countSyns("127.0.0.2", sharedPort),
                                  countSyns("127.0.0.1", otherPort.serverPort())};
    const QHash<QString, qint64> synsBefore = nftCounters();

    const WireguardKeys first = takePeer();
    const WireguardKeys sharing = takePeer();
    const WireguardKeys overridden = takePeer();
    const QString wrongServerKey = testsupport::generateWireguardKeys().publicKey;
    const QJsonArray rows{
        // 0 and 1 share one ping; 2 is the same address on another port; 3 is refused; 4
        // names two node addresses, the first shared with 0.
        proxyRow("127.0.0.1", sharedPort),
        proxyRow("127.0.0.1", sharedPort),
        proxyRow("127.0.0.1", otherPort.serverPort()),
        proxyRow("127.0.0.1", closedPort),
        proxyRow("proxy.invalid", sharedPort, {"127.0.0.1", "127.0.0.2", "127.0.0.1"}),
        // 5 and 6 share one handshake, made with the keys of 5.
        wireguardRow(serverAddress, serverPort, first.privateKey, m_serverKeys.publicKey),
        wireguardRow(serverAddress, serverPort, sharing.privateKey, m_serverKeys.publicKey),
        // 7 has a wrong server key that its card node puts right.
        withKey(wireguardRow(secondServerAddress, serverPort, overridden.privateKey, wrongServerKey), "peerNodes",
                QJsonArray{QJsonObject{{"endpoint", serverAddress + ":" + QString::number(serverPort)}},
                           QJsonObject{{"endpoint", secondServerAddress + ":" + QString::number(serverPort)},
                                       {"serverPublicKey", m_serverKeys.publicKey}}}),
        // 8 has no client key; 9 dials a port where nothing listens.
        wireguardRow(serverAddress, serverPort, QString(), m_serverKeys.publicKey),
        wireguardRow(serverAddress, closedUdpPort, first.privateKey, m_serverKeys.publicKey),
    };
    makeController(rows);
    QSignalSpy finished(m_controller.get(), &HealthCheckController::probingFinished);
    testsupport::MessageLog log;

    m_controller->startProbe(true);
    QVERIFY(m_controller->probing());
    QTRY_VERIFY_WITH_TIMEOUT(!m_controller->probing(), 6 * wgProbeTimeoutMs);
    QCOMPARE(finished.count(), 1);

    const QHash<QString, qint64> synsAfter = nftCounters();
    for (const QString &counter : synCounters)
        QVERIFY2(synsAfter.value(counter) - synsBefore.value(counter) == 1,
                 qPrintable(QStringLiteral("%1: %2 connections").arg(counter).arg(synsAfter.value(counter) - synsBefore.value(counter))));

    for (const int row : {0, 1, 2, 4, 5, 6, 7})
        QVERIFY2(latencyOf(row) >= 0, qPrintable(QStringLiteral("row %1: %2").arg(row).arg(latencyOf(row))));
    QCOMPARE(latencyOf(3), -1);
    QCOMPARE(latencyOf(8), notMeasured);
    QCOMPARE(latencyOf(9), -1);
    QVERIFY(log.messages(QtWarningMsg)
                .contains(QStringLiteral("[HEALTH] skip wg probe (no keys): \"%1\" priv empty: true pub empty: false")
                              .arg(serverAddress)));

    // wireguard-go saw the keys of the first row of the shared endpoint and the card
    // node's key, nothing of the second row.
    QVERIFY(endpointOf(first.publicKey).startsWith(hereAddress + ':'));
    QVERIFY(endpointOf(overridden.publicKey).startsWith(hereAddress + ':'));
    QCOMPARE(endpointOf(sharing.publicKey), QStringLiteral("(none)"));

    // Handshakes leave endpoint health with the tries made; pings leave none.
    const auto health = [this](const QString &host, int port) { return m_model->endpointHealth(host, port); };
    QCOMPARE(health(serverAddress, serverPort).value("state").toString(), QStringLiteral("ok"));
    QCOMPARE(health(serverAddress, serverPort).value("attempts").toInt(), 1);
    QCOMPARE(health(secondServerAddress, serverPort).value("state").toString(), QStringLiteral("ok"));
    QCOMPARE(health(serverAddress, closedUdpPort).value("state").toString(), QStringLiteral("unreachable"));
    QCOMPARE(health(serverAddress, closedUdpPort).value("attempts").toInt(), 2);
    QCOMPARE(health("127.0.0.1", sharedPort).value("rtt").toInt(), notMeasured);

    const QJsonObject cache = QJsonDocument::fromJson(m_settings->endpointHealthCache().toUtf8()).object();
    const QStringList expectedKeys{QStringLiteral("%1:%2").arg(serverAddress).arg(serverPort),
                                   QStringLiteral("%1:%2").arg(serverAddress).arg(closedUdpPort),
                                   QStringLiteral("%1:%2").arg(secondServerAddress).arg(serverPort)};
    QCOMPARE(cache.keys(), expectedKeys);
    QCOMPARE(cache.value(expectedKeys.at(1)).toObject(), (QJsonObject{{"rtt", -1}, {"at", fixedNowMs}}));
    for (const QString &answered : {expectedKeys.at(0), expectedKeys.at(2)}) {
        const QJsonObject entry = cache.value(answered).toObject();
        QCOMPARE(entry.keys(), (QStringList{"at", "rtt"}));
        QCOMPARE(entry.value("at").toInteger(), fixedNowMs);
        QVERIFY(entry.value("rtt").toInt() >= 0);
    }
    QCOMPARE(m_settings->lastProbeRunMs(), fixedNowMs);
}

void TestHealthCheckController::droppedPingsGoInWavesOfEight()
{
    QJsonArray rows;
    for (int i = 0; i < droppedEndpointCount; ++i)
        rows.append(proxyRow(countedDropAddress(i), droppedPort));
    makeController(rows);
    const QHash<QString, qint64> before = nftCounters();
    const auto reached = [&before] {
        const QHash<QString, qint64> now = nftCounters();
        int count = 0;
        for (int i = 0; i < droppedEndpointCount; ++i) {
            const QString counter = QStringLiteral("drop %1").arg(i);
            count += now.value(counter) > before.value(counter) ? 1 : 0;
        }
        return count;
    };
    const auto measured = [&rows, this] {
        int count = 0;
        for (int i = 0; i < rows.size(); ++i)
            count += latencyOf(i) != notMeasured ? 1 : 0;
        return count;
    };

    QElapsedTimer elapsed;
    elapsed.start();
    m_controller->startProbe(true);
    // A ping starts only when one before it has ended, and both happen on this thread: at
    // every look, the endpoints reached are at most eight more than the pings ended.
    QString overrun;
    bool eightAtOnce = false;
    const bool ended = QTest::qWaitFor(
        [&] {
            const int ends = measured();
            const int seen = reached();
            if (seen > pingsInFlight + ends && overrun.isEmpty())
                overrun = QStringLiteral("%1 endpoints reached with %2 pings ended").arg(seen).arg(ends);
            eightAtOnce = eightAtOnce || (ends == 0 && seen == pingsInFlight);
            return !m_controller->probing();
        },
        30 * pingTimeoutMs);
    QVERIFY(ended);
    QVERIFY2(overrun.isEmpty(), qPrintable(overrun));
    QVERIFY(eightAtOnce);
    // Three waves of the ping's limit: 8, 8 and 4.
    QVERIFY2(elapsed.elapsed() >= 3 * pingTimeoutMs, qPrintable(QString::number(elapsed.elapsed())));
    QCOMPARE(reached(), droppedEndpointCount);
    for (int i = 0; i < rows.size(); ++i)
        QCOMPARE(latencyOf(i), -1);
}

void TestHealthCheckController::silentHandshakesGoInWavesOfThree()
{
    constexpr int endpointCount = 7;
    const WireguardKeys client = testsupport::generateWireguardKeys();
    std::vector<std::unique_ptr<UdpSink>> sinks;
    QJsonArray rows;
    for (int i = 0; i < endpointCount; ++i) {
        sinks.push_back(std::make_unique<UdpSink>(QHostAddress(QHostAddress::LocalHost)));
        QVERIFY(sinks.back()->port() != 0);
        rows.append(wireguardRow("127.0.0.1", sinks.back()->port(), client.privateKey, m_serverKeys.publicKey));
    }
    makeController(rows);

    QElapsedTimer elapsed;
    elapsed.start();
    m_controller->startProbe(true);
    QTRY_VERIFY_WITH_TIMEOUT(!m_controller->probing(), 20 * wgProbeTimeoutMs);
    // Fourteen tries (each endpoint twice), three at a time: five waves of the limit.
    QVERIFY2(elapsed.elapsed() >= 5 * wgProbeTimeoutMs, qPrintable(QString::number(elapsed.elapsed())));

    QList<std::chrono::steady_clock::time_point> tryStarts;
    for (int i = 0; i < endpointCount; ++i) {
        const QList<SinkDatagram> datagrams = sinks.at(size_t(i))->received();
        // Each try sends the initiation and resends it once.
        QCOMPARE(datagrams.size(), 4);
        for (const SinkDatagram &datagram : datagrams)
            QCOMPARE(datagram.bytes.size(), 148);
        tryStarts << datagrams.at(0).arrival << datagrams.at(2).arrival;
        QCOMPARE(latencyOf(i), -1);
        const QVariantMap health = m_model->endpointHealth("127.0.0.1", sinks.at(size_t(i))->port());
        QCOMPARE(health.value("state").toString(), QStringLiteral("unreachable"));
        QCOMPARE(health.value("attempts").toInt(), 2);
    }
    // A try lasts its whole limit: tries that start closer together than that ran at the
    // same time. A margin for a slow sink thread.
    std::sort(tryStarts.begin(), tryStarts.end());
    const auto overlapping = std::chrono::milliseconds(wgProbeTimeoutMs - 500);
    int mostAtOnce = 0;
    for (qsizetype i = 0; i < tryStarts.size(); ++i) {
        int atOnce = 0;
        for (qsizetype j = i; j < tryStarts.size() && tryStarts.at(j) - tryStarts.at(i) < overlapping; ++j)
            ++atOnce;
        mostAtOnce = std::max(mostAtOnce, atOnce);
    }
    QCOMPARE(mostAtOnce, wgProbesInFlight);
}

void TestHealthCheckController::selfTestAgainstWireguardGo()
{
    const WireguardKeys client = takePeer();
    testsupport::ScopedEnvironment environment("VELMORIN_PROBE_SELFTEST", QString());
    testsupport::MessageLog log;
    // A duplicate node address is probed once, on the last configuration's port.
    makeController({withKey(wireguardRow(serverAddress, serverPort, client.privateKey, m_serverKeys.publicKey),
                            "node_ips", QJsonArray{serverAddress, serverAddress})});

    QTRY_VERIFY_WITH_TIMEOUT(log.messages(QtDebugMsg).contains("[SELFTEST] finished"), 20 * wgProbeTimeoutMs);
    const QList<QRegularExpressionMatch> lines = verdictLines(log);
    QCOMPARE(lines.size(), 1);
    const QRegularExpressionMatch line = lines.first();
    QCOMPARE(line.captured(1), serverAddress);
    QCOMPARE(line.captured(2).toInt(), int(serverPort));
    QCOMPARE(line.captured(6).toInt(), -1);
    QCOMPARE(line.captured(7).toInt(), -1);
    QCOMPARE(line.captured(9), QStringLiteral("OK"));
    QCOMPARE(line.captured(10), QStringLiteral("no"));
    QList<int> samples{line.captured(3).toInt(), line.captured(4).toInt(), line.captured(5).toInt()};
    samples.removeAll(-1);
    QVERIFY(!samples.isEmpty());
    QCOMPARE(line.captured(8).toInt(), *std::min_element(samples.begin(), samples.end()));
    // The self-test leaves the model alone.
    QCOMPARE(latencyOf(0), notMeasured);
    QCOMPARE(m_model->endpointHealth(serverAddress, serverPort).value("rtt").toInt(), notMeasured);
}

void TestHealthCheckController::selfTestAgainstAResponderOnEveryPort()
{
    // A stand-in that answers every initiation made for the server's key with a cookie
    // reply, on its own port and, through a redirect, on the one the self-test takes for
    // closed.
    const WireguardKeys client = testsupport::generateWireguardKeys();
    PythonPeer responder;
    QVERIFY2(responder.start({"relay", m_serverKeys.publicKey, client.publicKey, "{}", "--cookie", "right"}),
             qPrintable(responder.failure()));
    const ScopedNftTable redirect(
        "ip", "velmorinhcnat",
        QStringLiteral(" chain out {\n  type nat hook output priority -100;\n  udp dport 1 redirect to :%1\n }")
            .arg(responder.port()));
    QVERIFY2(redirect.error().isEmpty(), qPrintable(redirect.error()));
    makeController({wireguardRow("127.0.0.1", responder.port(), client.privateKey, m_serverKeys.publicKey)});
    testsupport::MessageLog log;

    m_controller->runProbeSelfTest();
    QTRY_VERIFY_WITH_TIMEOUT(log.messages(QtDebugMsg).contains("[SELFTEST] finished"), 10 * wgProbeTimeoutMs);
    const QList<QRegularExpressionMatch> lines = verdictLines(log);
    QCOMPARE(lines.size(), 1);
    const QRegularExpressionMatch line = lines.first();
    for (const int sample : {3, 4, 5})
        QVERIFY2(line.captured(sample).toInt() >= 0, qPrintable(line.captured(0)));
    // Its answers are sealed for the server's key only, so the random key goes unanswered.
    QCOMPARE(line.captured(6).toInt(), -1);
    QVERIFY2(line.captured(7).toInt() >= 0, qPrintable(line.captured(0)));
    QCOMPARE(line.captured(9), QStringLiteral("CHECK"));
}

void TestHealthCheckController::selfTestTakesTheFirstTwelveRowsWithKeys()
{
    // Keys that do not decode end every probe at once, without a datagram.
    QJsonArray rows;
    QStringList expectedHosts;
    for (int i = 0; i < 14; ++i) {
        const QString host = QStringLiteral("127.0.3.%1").arg(i + 1);
        // Row 1 has no server key and does not count; row 13 is one past the twelve.
        const bool keyless = i == 1;
        const QJsonObject junk = i == 0 ? QJsonObject{{"Jc", "2"}, {"Jmin", "10"}, {"Jmax", "20"}} : QJsonObject();
        rows.append(wireguardRow(host, 51820, "not-a-key", keyless ? QString() : QStringLiteral("not-a-key"), junk));
        if (!keyless && expectedHosts.size() < 12)
            expectedHosts << host;
    }
    makeController(rows);
    testsupport::MessageLog log;

    m_controller->runProbeSelfTest();
    QTRY_VERIFY_WITH_TIMEOUT(log.messages(QtDebugMsg).contains("[SELFTEST] finished"), 10 * wgProbeTimeoutMs);
    QStringList lines;
    for (const QRegularExpressionMatch &line : verdictLines(log))
        lines << line.captured(0);
    QStringList expected;
    for (const QString &host : std::as_const(expectedHosts))
        expected << QStringLiteral("[SELFTEST] %1 : 51820 real= QList(-1, -1, -1) badkey= -1 closedport= -1 best= -1 "
                                   "verdict= CHECK junk= %2")
                        .arg(host, expected.isEmpty() ? "yes" : "no");
    QCOMPARE(lines, expected);
}

void TestHealthCheckController::selfTestWithoutServers()
{
    const WireguardKeys client = testsupport::generateWireguardKeys();
    // Neither a proxy row nor a WireGuard row without keys qualifies.
    makeController({proxyRow("127.0.0.1", 443),
                    wireguardRow(serverAddress, serverPort, client.privateKey, QString())});
    testsupport::MessageLog log;
    m_controller->runProbeSelfTest();
    QThreadPool::globalInstance()->waitForDone();
    QCOMPARE(log.all(), QStringList{"[SELFTEST] no owg server with keys configured"});
}

QTEST_GUILESS_MAIN(TestHealthCheckController)
#include "tst_healthcheckcontroller.moc"

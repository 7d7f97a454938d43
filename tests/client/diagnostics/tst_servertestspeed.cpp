// The server test's speed stage against a local HTTPS bench server that paces its files by
// timers on a thread of its own: rates at two throttles, the second-round rule around its
// threshold, the watchdog's partial rate, each error word, refused bench urls, the cached
// result of a node, a stop during a transfer and the memory a large download takes. The
// retry by address, and the judging of names by the addresses they resolve to, run in a child
// inside a namespace whose dnsmasq answers what the case sets. This process runs in a network
// namespace of its own, so nothing leaves it.

#include "servertestcontroller.h"

#include "benchserver.h"
#include "buildconstants.h"
#include "localdnsserver.h"
#include "messagelog.h"
#include "privatenetns.h"
#include "sanitizer.h"
#include "testcertificates.h"
#include "testsupport.h"

#include <QDateTime>
#include <QFile>
#include <QHostInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using Target = ServerTestController::Target;
using testsupport::BenchServer;

// Gives the type to Qt's meta-type system so that errorWords_data can carry a File as a table
// column and errorWords can fetch it. It has to stand at global scope, outside the unnamed
// namespace below.
Q_DECLARE_METATYPE(BenchServer::File)

namespace {

const QString pingPath = QStringLiteral("/speedtest/ping.txt");
const QString smallPath = QStringLiteral("/speedtest/1mb.test");
const QString largePath = QStringLiteral("/speedtest/10mb.test");
// The requests of one round in the order they must reach the server. Tests compare whole lists
// with it, so a missing, repeated or reordered request fails, and two rounds are simply oneRound +
// oneRound.
const QStringList oneRound{pingPath, smallPath, largePath};
const QString benchName = QStringLiteral("bench-a.velmorin.test");
// The bytes at the head of the large file that the client leaves out of its rate. It must agree
// with the controller's own figure, because tests expect speedBytes to be the file's size minus
// exactly this much.
constexpr qint64 rampUp = 524288;
// The limit of each single wait rather than of a whole test: a pass, the wait for the server's
// rates and the second lookup in the child each get the full 30 seconds.
constexpr int passTimeoutMs = 30000;
// The key under which a test hands its JSON input to a second run of this program. main looks for
// the same key, so both sides must use this constant.
const char childInput[] = "VELMORIN_SERVERTEST_SPEED_CHILD";
// An address outside every private range, carried by the loopback of the resolver's namespace.
const QString publicBenchAddress = QStringLiteral("198.51.100.7");
// The same number as the port used for a retry by address when the bench url names none, as the
// first row of retryByAddress_data shows. With another value, the node-b case would find nobody
// listening after its retry.
constexpr quint16 publicBenchPort = 19443;
// node-b.velmorin.test is left out on purpose. It serves only as a node address, so a client that
// checked the certificate against the address instead of the bench name would fail the handshake.
const QString benchCertificateNames =
    QStringLiteral("DNS:vm,DNS:bench-a.velmorin.test,DNS:bench-b.velmorin.test,DNS:mixed.velmorin.test");

Target node(const QString &hostname, const QString &benchUrl, const QString &address = {})
{
    // A target that qualifies for measuring. The nonzero answered count matters, since
    // skippedTargets shows that a target with 0 ends as no_answer without a request, and row 4
    // with owg turns up again in the expected skip line.
    Target target;
    target.row = 4;
    target.protocol = QStringLiteral("owg");
    target.hostname = hostname;
    target.label = hostname;
    target.benchUrl = benchUrl;
    target.address = address;
    target.port = 51820;
    target.answered = 3;
    return target;
}

// The small files of a round, and the measured one as given.
void serveRound(BenchServer &bench, const BenchServer::File &large)
{
    // The sizes are free of the names in the paths: the small file holds 65536 bytes, not a
    // megabyte. largeFileStaysOutOfMemory adds up 16 and 65536 in its byte total, so a change here
    // must be made there too.
    bench.setFile(pingPath, {.size = 16});
    bench.setFile(smallPath, {.size = 65536});
    bench.setFile(largePath, large);
}

// A file paced at a rate whose ramp-up arrives at once, so the test waits only for the
// counted part.
BenchServer::File paced(qint64 bytesPerSecond, qint64 countedBytes)
{
    // At 1000000 bytes per second with 1500000 counted bytes the file is 2024288 bytes long. The
    // first 524288 come in one burst and the rest takes about 1.5 seconds, which is roughly what
    // the round costs the test.
    return {.size = rampUp + countedBytes, .bytesPerSecond = bytesPerSecond, .burstBytes = rampUp};
}

// A fast node's file: paced all the same, so that its counted part spans a measurable time
// however the client's reads bunch up.
BenchServer::File fast()
{
    // The counted 2000000 bytes take about 50 ms at this pace, or 320 Mbps. That is far above the
    // 5.0 Mbps threshold, so a node served this file gets two rounds.
    return paced(40000000, 2000000);
}

// The targets once the pass has ended; none when it did not end in time.
QList<Target> measure(ServerTestController &controller, const QList<Target> &targets)
{
    // The spy must exist before the pass starts. A pass whose targets are all skipped or refused
    // may end inside runSpeedForTesting, and the isEmpty check below then avoids waiting for a
    // signal that has already come.
    QSignalSpy finished(&controller, &ServerTestController::finished);
    controller.runSpeedForTesting(targets);
    if (finished.isEmpty() && !finished.wait(passTimeoutMs))
        return {};
    return controller.targetsForTesting();
}

QStringList serverTestLines(const testsupport::MessageLog &log)
{
    // Keeps only the lines that start with the speed or skip wording, so tests can demand an exact
    // number of lines without being upset by other debug output.
    return log.messages(QtDebugMsg).filter(QRegularExpression(QStringLiteral("^\\[SERVERTEST\\] (speed|skip)")));
}

// A measured rate against what the server really sent of the same answer per second, within
// 5% (under load a throttle may slip at the server; that is no fault of the client). Empty
// when it holds.
QString rateMismatch(double mbps, double sentBytesPerSecond)
{
    // For 1000000 bytes sent per second this gives 8 Mbps, and a measured rate from 7.6 to 8.4 is
    // accepted. The check for a positive rate below matters because 0 measured against 0 sent
    // would otherwise count as a match.
    const double sentMbps = sentBytesPerSecond * 8 / 1e6;
    if (sentBytesPerSecond > 0 && qAbs(mbps - sentMbps) <= 0.05 * sentMbps)
        return {};
    return QStringLiteral("%1 Mbps measured, %2 Mbps sent").arg(mbps).arg(sentMbps);
}

// The server's own rate of each answer to the large file after the ramp-up, once that many
// answers have closed their connections (0 for one that did not in time).
QList<double> sentLargeRates(const BenchServer &bench, qsizetype answers)
{
    // The wait's own result is dropped on purpose. On a timeout the last rates read are returned,
    // and the caller notices through the wrong count or through a 0, which rateMismatch never
    // accepts.
    QList<double> rates;
    (void)QTest::qWaitFor(
        [&] {
            rates = bench.sentRates(largePath, rampUp);
            return rates.size() == answers && !rates.contains(0.0);
        },
        passTimeoutMs);
    return rates;
}

quint16 closedPort()
{
    // Port 0 lets the system choose a free port. The listener closes when it goes out of scope on
    // return, so a later connection to that number is refused.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

qint64 peakResidentKb()
{
    // VmHWM is the kernel's high-water mark of the process's resident memory, in kB. An unreadable
    // file or a missing line gives -1, which the caller rules out by demanding a positive starting
    // value.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("VmHWM:\\s+(\\d+) kB")).match(QString::fromLatin1(status.readAll()));
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

// Lets the peak resident size start again from what the process holds now.
bool resetPeakResident()
{
    // On Linux, writing 5 here resets the VmHWM mark. Without it a higher peak left by an earlier
    // test would stay in place, and the growth measured afterwards could come out as 0 however
    // much the download held.
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

void trust(const QSslCertificate &ca)
{
    // Changes the default for the whole process and is never undone, so it must run before the
    // requests that rely on it. An authority that a case wants rejected must not be passed here.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificate(ca);
    QSslConfiguration::setDefaultConfiguration(configuration);
}

QJsonArray texts(const QStringList &list)
{
    return QJsonArray::fromStringList(list);
}

// Inside the resolver's namespace: a bench server on the row's port with the row's
// certificate, one node measured whose bench name no one resolves; what happened is
// reported.
int runRetryChild(const QJsonObject &input)
{
    QTemporaryDir folder;
    QSslConfiguration tls;
    QSslCertificate ca;
    QString error;
    const QString certificate = input["certificate"].toString();
    // Each bad certificate has one fault only. The othername chain comes from a trusted authority
    // but names another host, while the untrusted chain names the right host and its authority is
    // simply not added to the defaults below.
    const QString names = certificate == "othername" ? QStringLiteral("DNS:other.velmorin.test")
                                                     : QStringLiteral("DNS:") + benchName;
    if (!testsupport::makeTestCertificateChain(folder.path(), certificate, names, &tls, &ca, &error))
        return testsupport::writeReport({{"error", error}});
    // Leaving this out is all that makes the untrusted case untrusted, because each child is a
    // process of its own and starts with the system's default authorities.
    if (certificate != "untrusted")
        trust(ca);
    BenchServer bench;
    if (!bench.start(tls, quint16(input["port"].toInt())))
        return testsupport::writeReport({{"error", "the bench server cannot listen"}});
    serveRound(bench, fast());

    testsupport::MessageLog log;
    ServerTestController controller(nullptr, nullptr, nullptr);
    controller.setLocalBenchHostsAllowedForTesting(true);
    const QList<Target> measured =
        measure(controller, {node(benchName, input["benchUrl"].toString(), input["address"].toString())});
    if (measured.size() != 1)
        return testsupport::writeReport({{"error", "no result"}});
    const Target &target = measured.first();
    QStringList ports;
    QStringList paths;
    for (const BenchServer::Request &request : bench.requests()) {
        // Cuts off the cache-busting query so that the parent can compare with oneRound, and takes
        // the port from the Host header: bench-a.velmorin.test:8443 gives 8443, and a header
        // without a port gives an empty text.
        paths << request.path.section('?', 0, 0);
        ports << QString::fromLatin1(request.headers.value("host")).section(':', 1);
    }
    // The node's own failure travels as speedError. The key named error is kept for a child that
    // could not do its job, since the parent fails the test as soon as it finds that key.
    return testsupport::writeReport({{"mbps", target.mbps},
                                     {"rounds", int(target.speedRounds.size())},
                                     {"speedError", target.speedError},
                                     {"speedErrorCode", target.speedErrorCode},
                                     {"paths", texts(paths)},
                                     {"hostPorts", texts(ports)},
                                     {"serverNames", texts(bench.serverNames())},
                                     {"log", texts(serverTestLines(log))}});
}

// Inside the resolver's namespace, with the user's own hooks off: bench names and node
// addresses are judged by what they resolve to. A bench server stands at 127.0.0.1 on the
// case's port, where a local name would lead, and one at a public address that the
// namespace's loopback carries, where a legitimate name leads. One node is measured, or
// stopped while its name is looked up; what happened is reported.
int runNamesChild(const QJsonObject &input)
{
    // The address must be on the loopback before the public bench server can listen on it below.
    // With a /32 only this one address becomes local to the namespace.
    const testsupport::ProgramResult added =
        testsupport::runProgram(testsupport::findTool("ip"), {"address", "add", publicBenchAddress + "/32", "dev", "lo"});
    if (!added.ok())
        return testsupport::writeReport({{"error", "cannot add the public address: " + QString::fromLocal8Bit(added.err)}});
    QTemporaryDir folder;
    QSslConfiguration tls;
    QSslCertificate ca;
    QString error;
    if (!testsupport::makeTestCertificateChain(folder.path(), "names", benchCertificateNames, &tls, &ca, &error))
        return testsupport::writeReport({{"error", error}});
    // The authority is trusted in every case of this child, so a node that fails here does not
    // fail because of an unknown issuer.
    trust(ca);
    BenchServer local;
    BenchServer publicBench;
    // The two servers tell the outcomes apart. A wrongly accepted local name ends at the first
    // one, on the port where the url or the retry would lead, and a legitimate name ends at the
    // second.
    if (!local.start(tls, quint16(input["localPort"].toInt()))
        || !publicBench.start(tls, publicBenchPort, QHostAddress(publicBenchAddress)))
        return testsupport::writeReport({{"error", "the bench servers cannot listen"}});
    serveRound(local, fast());
    serveRound(publicBench, fast());

    testsupport::MessageLog log;
    // Unlike the other child, this one leaves the hook for local hosts off. Turning it on would
    // let the loopback names through and defeat the cases that expect a refusal.
    ServerTestController controller(nullptr, nullptr, nullptr);
    const QList<Target> targets{node("node1.eu.test", input["benchUrl"].toString(), input["address"].toString())};
    QList<Target> measured;
    bool finished = false;
    if (input["stopDuringLookup"].toBool()) {
        QSignalSpy finishedSpy(&controller, &ServerTestController::finished);
        controller.runSpeedForTesting(targets);
        // Read before any event loop runs, so the answer to the lookup cannot have been handled
        // yet. The value must be saved now because stop clears the activity that it reports.
        const bool lookingUp = controller.speedTransferActiveForTesting();
        controller.stop();
        // The same name again: its answer comes when the stopped lookup's would have.
        QSignalSpy lookedUp(&controller, &QObject::objectNameChanged);
        // The spy needs a signal to wait for, so the callback sets the object name merely to fire
        // objectNameChanged. Passing the controller as context makes the callback run in the
        // controller's thread.
        QHostInfo::lookupHost(QUrl(input["benchUrl"].toString()).host(), &controller,
                              [&controller](const QHostInfo &) { controller.setObjectName("looked up"); });
        if (!lookedUp.wait(passTimeoutMs))
            return testsupport::writeReport({{"error", "the second lookup did not end"}});
        // Delivers whatever the stopped lookup may still have queued. A request wrongly started by
        // that answer would then show as an active transfer in the check below, instead of
        // slipping past the end of the test.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        // Both halves are needed. If no lookup was active before the stop, the case has tested
        // nothing, and if something is active now, the stop did not hold.
        if (!lookingUp || controller.speedTransferActiveForTesting())
            return testsupport::writeReport({{"error", "no lookup was under way, or one still is"}});
        measured = controller.targetsForTesting();
        // No signal is awaited here, because a stopped pass is expected to send none. The parent
        // checks that this is false.
        finished = !finishedSpy.isEmpty();
    } else {
        measured = measure(controller, targets);
        // measure returns an empty list on a timeout, so one target back means that the finished
        // signal came.
        finished = measured.size() == 1;
    }
    if (measured.size() != 1)
        return testsupport::writeReport({{"error", "no result"}});
    const Target &target = measured.first();
    QStringList hosts;
    for (const BenchServer::Request &request : publicBench.requests())
        hosts << QString::fromLatin1(request.headers.value("host"));
    // Connections to the local server are counted by the names sent in TLS handshakes, not by
    // requests. A client that got as far as naming its host there would be caught even if it gave
    // up before asking for a file.
    return testsupport::writeReport({{"finished", finished},
                                     {"mbps", target.mbps},
                                     {"rounds", int(target.speedRounds.size())},
                                     {"speedError", target.speedError},
                                     {"speedErrorCode", target.speedErrorCode},
                                     {"localConnections", int(local.serverNames().size())},
                                     {"publicPaths", texts(publicBench.requestedPaths())},
                                     {"publicHosts", texts(hosts)},
                                     {"publicServerNames", texts(publicBench.serverNames())},
                                     {"log", texts(serverTestLines(log))}});
}

int runChild(const QJsonObject &input)
{
    // Input without a mode, as retryByAddress sends it, falls through to the retry child.
    return input["mode"].toString() == "names" ? runNamesChild(input) : runRetryChild(input);
}

} // namespace

// Qt Test runs the private slots in order, each once per row of its _data function, with init
// before and cleanup after every row. The server and the log are therefore new for each row, while
// the certificates are made once; each test builds its own controller.
class TestServerTestSpeed : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_folder;
    // Server-side settings for two chains that both name 127.0.0.1. They differ in whether
    // initTestCase adds their authority to the trusted ones, so the second can only fail for its
    // issuer.
    QSslConfiguration m_trusted;
    QSslConfiguration m_untrusted;
    // Replaced in init for each row, so the counts of requests, connections and bytes start from
    // zero and tests can compare them with exact numbers.
    std::unique_ptr<BenchServer> m_bench;
    std::unique_ptr<testsupport::MessageLog> m_log;

    // The bench server of this process listens on the loopback, which would be refused without the
    // hook. Tests about refusals switch it off again on the controller they get.
    std::unique_ptr<ServerTestController> makeController()
    {
        auto controller = std::make_unique<ServerTestController>(nullptr, nullptr, nullptr);
        controller->setLocalBenchHostsAllowedForTesting(true);
        return controller;
    }

private slots:
    void initTestCase()
    {
        // Comes first because a socket belongs to the network namespace in which it was created.
        // Sockets opened before this step would stay in the old one.
        VELMORIN_ENTER_PRIVATE_NETNS();
        QVERIFY(m_folder.isValid());
        // Points into the temporary folder, which is removed with the test object, and is set
        // before the first controller is made.
        qputenv("VELMORIN_SERVERTEST_OUT", QFile::encodeName(m_folder.filePath("servertest.log")));
        QString error;
        QSslCertificate trustedCa;
        QSslCertificate untrustedCa;
        QVERIFY2(testsupport::makeTestCertificateChain(m_folder.path(), "local", "IP:127.0.0.1", &m_trusted,
                                                       &trustedCa, &error),
                 qPrintable(error));
        // The name in this certificate is as right as in the first one. That way the tls row of
        // errorWords tests the unknown authority and not a mismatched host.
        QVERIFY2(testsupport::makeTestCertificateChain(m_folder.path(), "untrusted", "IP:127.0.0.1", &m_untrusted,
                                                       &untrustedCa, &error),
                 qPrintable(error));
        trust(trustedCa);
    }

    void init()
    {
        // A failed check in init keeps the row's test from running, so a test body may rely on a
        // listening server.
        m_bench = std::make_unique<BenchServer>();
        QVERIFY(m_bench->start(m_trusted));
        m_log = std::make_unique<testsupport::MessageLog>();
    }

    void cleanup()
    {
        // Runs after a failed row too, so the dead proxy set by requestsOfTwoRounds cannot leak
        // into the next test. The test's own controller is a local variable and is gone by now, so
        // the server outlives its client.
        m_log.reset();
        m_bench.reset();
        QNetworkProxy::setApplicationProxy(QNetworkProxy::DefaultProxy);
    }

    // A fast node: two rounds of the three files, each request with a fresh cache-busting
    // query, the identity encoding and the server test's agent, past an application proxy
    // that leads nowhere.
    void requestsOfTwoRounds()
    {
        // A request that did go through this proxy would be refused and never reach the bench
        // server, so the list of paths checked below also proves that the proxy is passed by.
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", closedPort()));
        const BenchServer::File large = fast();
        serveRound(*m_bench, large);
        auto controller = makeController();
        // The cache-busting number is a time in milliseconds since the epoch. Taking the clock
        // before and after the pass gives the range in which every stamp must lie.
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        const QList<Target> measured = measure(*controller, {node("node1.eu.test", m_bench->url())});
        const qint64 after = QDateTime::currentMSecsSinceEpoch();
        QCOMPARE(measured.size(), 1);

        QCOMPARE(m_bench->requestedPaths(), oneRound + oneRound);
        qint64 previous = before;
        // Accepts a path followed by the cb item alone, with digits only; a second query item
        // would fail the match.
        const QRegularExpression query(QStringLiteral("^[^?]+\\?cb=(\\d+)$"));
        for (const BenchServer::Request &request : m_bench->requests()) {
            const QRegularExpressionMatch match = query.match(request.path);
            QVERIFY2(match.hasMatch(), qPrintable(request.path));
            const qint64 stamp = match.captured(1).toLongLong();
            // Stamps may be equal, since two requests can fall in the same millisecond, but they
            // may not go backwards. Moving previous forward after each request is what checks the
            // order.
            QVERIFY(stamp >= previous && stamp <= after);
            previous = stamp;
            QCOMPARE(request.headers.value("accept-encoding"), QByteArray("identity"));
            QCOMPARE(request.headers.value("user-agent"),
                     QByteArray("Velmorin/") + qelv::build::version + " server-test");
        }

        const Target &target = measured.first();
        QCOMPARE(target.speedRounds.size(), 2);
        QCOMPARE(target.mbps, (target.speedRounds.at(0) + target.speedRounds.at(1)) / 2);
        // The bytes and milliseconds kept on the target belong to the last round, while mbps is
        // the mean of both. The next check relies on that: 2000000 bytes in 50 ms, times 8 and
        // divided by 1000, make 320 Mbps for the last round.
        QCOMPARE(target.speedBytes, large.size - rampUp);
        QVERIFY(target.speedMs > 0);
        // Megabits are 10^6 bits.
        QVERIFY(qFuzzyCompare(target.speedRounds.last(), double(target.speedBytes) * 8 / target.speedMs / 1000));
        QCOMPARE(target.speedError, QString());
        QCOMPARE(target.speedErrorCode, QString());
        const QStringList lines = serverTestLines(*m_log);
        // Exactly two lines also means that no watchdog, retry or failure was logged on the way.
        QCOMPARE(lines.size(), 2);
        // The log counts in units of 1048576 bytes, so the 2000000 counted bytes read as 1.9 MB.
        // The number after rounds is how many are done so far, not how many are planned, and so it
        // equals the round's own number.
        const QRegularExpression roundLine(QStringLiteral(
            "^\\[SERVERTEST\\] speed node1 round (\\d): 1\\.9 MB in \\d+ ms after ramp-up = \\d+\\.\\d Mbps \\(rounds: (\\d)\\)$"));
        for (int i = 0; i < 2; ++i) {
            const QRegularExpressionMatch match = roundLine.match(lines.at(i));
            QVERIFY2(match.hasMatch(), qPrintable(lines.at(i)));
            QCOMPARE(match.captured(1), QString::number(i + 1));
            QCOMPARE(match.captured(2), QString::number(i + 1));
        }
    }

    // The measured rate is what the server really sent per second.
    void rateFollowsTheThrottle_data()
    {
        QTest::addColumn<qint64>("bytesPerSecond");
        QTest::addColumn<qint64>("countedBytes");
        // 1000000 bytes per second are 8 Mbps and take about 1.5 seconds for the counted part; the
        // second row takes about one second. Both rates lie above 5.0 Mbps, so each row expects
        // two rounds.
        QTest::newRow("8 Mbps") << qint64(1000000) << qint64(1500000);
        QTest::newRow("40 Mbps") << qint64(5000000) << qint64(5000000);
    }

    void rateFollowsTheThrottle()
    {
        QFETCH(qint64, bytesPerSecond);
        QFETCH(qint64, countedBytes);
        serveRound(*m_bench, paced(bytesPerSecond, countedBytes));
        auto controller = makeController();
        const QList<Target> measured = measure(*controller, {node("node1.eu.test", m_bench->url())});
        QCOMPARE(measured.size(), 1);
        const Target &target = measured.first();
        QCOMPARE(target.speedRounds.size(), 2);
        // The server knows its final rate only once the connection has closed, which can be a
        // little after the client's pass ended, so the helper waits for both answers.
        const QList<double> sent = sentLargeRates(*m_bench, 2);
        QCOMPARE(sent.size(), 2);
        for (int round = 0; round < 2; ++round) {
            // Rounds and answers are paired by position, which holds because the client downloads
            // the large file once per round, one after the other.
            const QString mismatch = rateMismatch(target.speedRounds.at(round), sent.at(round));
            QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
        }
        QCOMPARE(target.speedBytes, countedBytes);
    }

    // 5.0 Mbps starts a second round: a first round just above it gets one, just below not.
    void secondRoundAtTheThreshold_data()
    {
        QTest::addColumn<qint64>("bytesPerSecond");
        QTest::addColumn<bool>("secondRound");
        // 687500 bytes per second times 8 are 5.5 Mbps, and 562500 are 4.5. Each lies about a
        // tenth away from the threshold, so small slips of the throttle do not change which side a
        // round falls on.
        QTest::newRow("5.5 Mbps") << qint64(687500) << true;
        QTest::newRow("4.5 Mbps") << qint64(562500) << false;
    }

    void secondRoundAtTheThreshold()
    {
        QFETCH(qint64, bytesPerSecond);
        QFETCH(bool, secondRound);
        // Enough bytes for a valid sample, as errorWords shows that 200000 after the ramp-up are
        // too few, yet small enough that a round lasts under a second at either rate.
        const qint64 countedBytes = 500000;
        serveRound(*m_bench, paced(bytesPerSecond, countedBytes));
        auto controller = makeController();
        const QList<Target> measured = measure(*controller, {node("node1.eu.test", m_bench->url())});
        QCOMPARE(measured.size(), 1);
        const Target &target = measured.first();
        QVERIFY(!target.speedRounds.isEmpty());
        const QList<double> sent = sentLargeRates(*m_bench, secondRound ? 2 : 1);
        QVERIFY(!sent.isEmpty());
        const QString mismatch = rateMismatch(target.speedRounds.first(), sent.first());
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
        // Checks the client's own figure against the threshold, since that figure and not the
        // throttle decides on a second round. If the machine was so loaded that the rate crossed
        // 5.0, the row fails here with a clear cause.
        QCOMPARE(target.speedRounds.first() >= 5.0, secondRound);
        if (secondRound) {
            QCOMPARE(m_bench->requestedPaths(), oneRound + oneRound);
            QCOMPARE(target.speedRounds.size(), 2);
            QCOMPARE(target.mbps, (target.speedRounds.at(0) + target.speedRounds.at(1)) / 2);
        } else {
            // The path list is what proves that no second round was even begun; the number of
            // recorded rates alone would not show a round that was started and dropped.
            QCOMPARE(m_bench->requestedPaths(), oneRound);
            QCOMPARE(target.mbps, target.speedRounds.first());
        }
    }

    // A large file that outlasts the watchdog, by name and again at the address: the second
    // cut brought enough after the ramp-up, so its rate counts (below the second round's).
    void watchdogCutUsesWhatArrived()
    {
        const qint64 bytesPerSecond = 500000;
        // After the burst 7864320 bytes remain, which would take almost 16 seconds at this pace.
        // The cut after one second therefore always comes first, with at most about 500000 counted
        // bytes or 4 Mbps.
        serveRound(*m_bench, {.size = 8 << 20, .bytesPerSecond = bytesPerSecond, .burstBytes = rampUp});
        auto controller = makeController();
        // The large file's watchdog after 1000 ms; data keeps coming, so its silence timeout
        // never ends it.
        controller->setSpeedTimeoutsForTesting(4000, 4000, 700, 300);
        const QList<Target> measured =
            measure(*controller, {node("node1.eu.test", m_bench->url(), QStringLiteral("127.0.0.1"))});
        QCOMPARE(measured.size(), 1);
        const Target &target = measured.first();

        // The retry goes on with the file that failed and does not fetch the ping and small files
        // again. A rate below 5.0 Mbps brings no second round, so four requests are all there are.
        QCOMPARE(m_bench->requestedPaths(), oneRound + QStringList{largePath});
        QCOMPARE(target.speedErrorCode, QString());
        QCOMPARE(target.speedRounds.size(), 1);
        // At 500000 bytes per second this amount needs about 524 ms after the burst, roughly half
        // of the time before the cut, which leaves some room for a slow machine.
        QVERIFY(target.speedBytes >= 262144);
        // What was counted of the cut answer, at the pace the server really kept.
        const QList<double> sent = sentLargeRates(*m_bench, 2);
        QCOMPARE(sent.size(), 2);
        // The last answer is the one served at the address. The first was cut as well, but its
        // bytes were given up for the retry and must not enter the rate.
        const QString mismatch = rateMismatch(target.mbps, sent.last());
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
        // Ramp-up and counted bytes together stay below the file's size, which proves that the
        // rate comes from a partial transfer.
        QVERIFY(target.speedBytes + rampUp < (8 << 20));
        const QStringList lines = serverTestLines(*m_log);
        // The expected course is a watchdog line, the retry, a second watchdog line, the notice
        // that the partial rate is used, and the line of the round.
        QCOMPARE(lines.size(), 5);
        QCOMPARE(lines.at(0), QStringLiteral("[SERVERTEST] speed watchdog: aborting a stalled transfer"));
        QVERIFY2(QRegularExpression(QStringLiteral("^\\[SERVERTEST\\] speed node1: .+, retrying by ip 127\\.0\\.0\\.1$"))
                     .match(lines.at(1))
                     .hasMatch(),
                 qPrintable(lines.at(1)));
        QCOMPARE(lines.at(2), lines.at(0));
        QVERIFY2(QRegularExpression(
                     QStringLiteral("^\\[SERVERTEST\\] speed node1: .+ after \\d+ ms — using the rate of what arrived$"))
                     .match(lines.at(3))
                     .hasMatch(),
                 qPrintable(lines.at(3)));
        QVERIFY(lines.at(4).startsWith("[SERVERTEST] speed node1 round 1: "));
    }

    void errorWords_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<BenchServer::File>("file");
        QTest::addColumn<QString>("word");
        QTest::addColumn<QString>("error"); // empty: the transfer's own error text

        // The first two rows name no path because their fault lies in the connection. The test
        // picks another url for them by their word and leaves the files as they are.
        QTest::newRow("a closed port") << QString() << BenchServer::File() << "refused" << QString();
        QTest::newRow("an untrusted certificate") << QString() << BenchServer::File() << "tls" << QString();
        // With stallAfter at 0 the server sends the response head and none of the 16 bytes, so the
        // client's silence timeout has to end the transfer.
        QTest::newRow("silence after the head") << pingPath << BenchServer::File{.size = 16, .stallAfter = 0}
                                                << "timeout" << QString();
        // Only 100000 bytes come after the ramp-up before the stall. That is too little for the
        // rule of watchdogCutUsesWhatArrived, so the node gets an error and not a partial rate.
        QTest::newRow("a stall before enough arrived")
            << largePath << BenchServer::File{.size = 4 << 20, .stallAfter = rampUp + 100000} << "timeout" << QString();
        // 403 and 404 are kept as words of their own, while 500 becomes the general error. The
        // rows put their status on different files, so a failure is seen at each step of the
        // round.
        QTest::newRow("403") << largePath << BenchServer::File{.status = 403} << "403" << QString();
        QTest::newRow("404") << smallPath << BenchServer::File{.status = 404} << "404" << QString();
        QTest::newRow("another status") << pingPath << BenchServer::File{.status = 500} << "error" << QString();
        // This file arrives whole, but its 200000 bytes after the ramp-up give no sample. The word
        // is still timeout, though the text is the stage's own and not that of a failed transfer.
        QTest::newRow("a large file too small to measure")
            << largePath << BenchServer::File{.size = rampUp + 200000} << "timeout" << "too slow to measure";
    }

    // Without an address there is no retry: the first error is the node's.
    void errorWords()
    {
        QFETCH(QString, path);
        QFETCH(BenchServer::File, file);
        QFETCH(QString, word);
        QFETCH(QString, error);
        // The files that a row does not replace must be good enough to measure. The 300000 counted
        // bytes see to that, so the error found can only come from the row's own fault.
        serveRound(*m_bench, {.size = rampUp + 300000});
        if (!path.isEmpty())
            m_bench->setFile(path, file);
        QString url = m_bench->url();
        // Declared outside the branch so that the second server keeps listening until the
        // measurement is over.
        BenchServer untrusted;
        if (word == "refused") {
            url = QStringLiteral("https://127.0.0.1:%1").arg(closedPort());
        } else if (word == "tls") {
            QVERIFY(untrusted.start(m_untrusted));
            url = untrusted.url();
        }
        auto controller = makeController();
        // The short silence timeouts of 400 ms keep the stalled rows quick. The large file's
        // watchdog has to come later than its silence timeout, or a watchdog line would join the
        // single line expected below.
        controller->setSpeedTimeoutsForTesting(400, 400, 400, 2000);
        const QList<Target> measured = measure(*controller, {node("node1.eu.test", url)});
        QCOMPARE(measured.size(), 1);
        const Target &target = measured.first();

        QCOMPARE(target.speedErrorCode, word);
        QCOMPARE(target.mbps, 0.0);
        QVERIFY(target.speedRounds.isEmpty());
        const QStringList lines = serverTestLines(*m_log);
        QCOMPARE(lines.size(), 1);
        if (error.isEmpty()) {
            QVERIFY(!target.speedError.isEmpty());
            QCOMPARE(lines.first(),
                     QStringLiteral("[SERVERTEST] speed node1 failed (%1): %2").arg(word, target.speedError));
        } else {
            QCOMPARE(target.speedError, error);
            // 724288 is the whole file, 524288 of ramp-up and 200000 after it: this line counts
            // all bytes, unlike speedBytes.
            QVERIFY2(lines.first().startsWith("[SERVERTEST] speed node1: 724288 bytes in "), qPrintable(lines.first()));
            QVERIFY(lines.first().endsWith(" ms, no steady-state sample"));
        }
    }

    void skippedTargets()
    {
        // A target counts as offline here by being in the directory and marked as not online; its
        // url and its answers are fine, so nothing else could cause the skip.
        Target offline = node("off.eu.test", m_bench->url());
        offline.inDirectory = true;
        offline.online = false;
        Target noBench = node("nobench.eu.test", QString(), QStringLiteral("10.1.0.9"));
        Target unnamed = node(QString(), m_bench->url());
        Target silent = node("silent.eu.test", m_bench->url());
        silent.answered = 0;
        // Lacks both a name and an answer. The expected no_answer shows that for this target the
        // missing answer is reported ahead of the missing name.
        Target unnamedSpeedOnly = node(QString(), m_bench->url());
        unnamedSpeedOnly.answered = 0;
        unnamedSpeedOnly.speedOnly = true;
        auto controller = makeController();
        const QList<Target> measured = measure(*controller, {offline, noBench, unnamed, silent, unnamedSpeedOnly});
        QCOMPARE(measured.size(), 5);

        QCOMPARE(m_bench->requests().size(), 0);
        const QStringList codes{"offline", "no_test", "error", "no_answer", "no_answer"};
        const QStringList errors{"", "", "no node hostname", "", ""};
        for (int i = 0; i < measured.size(); ++i) {
            QCOMPARE(measured.at(i).speedErrorCode, codes.at(i));
            QCOMPARE(measured.at(i).speedError, errors.at(i));
            QCOMPARE(measured.at(i).mbps, 0.0);
        }
        // Only the target without a bench url writes a line. It is identified by row, protocol and
        // address, and the other four are skipped silently.
        QCOMPARE(serverTestLines(*m_log), QStringList{"[SERVERTEST] skip row 4 (owg): no bench url for 10.1.0.9"});
    }

    // Bench urls come from the service and its directory: only https, and never into the
    // user's own machine or networks unless the test hook allows it.
    void refusedBenchUrls_data()
    {
        QTest::addColumn<QString>("url"); // %1: the bench server's port
        QTest::addColumn<bool>("hookAllows");
        QTest::addColumn<QString>("error");

        const QString notHttps = QStringLiteral("bench url refused: not an https url");
        const QString local = QStringLiteral("bench url refused: a local or private host");
        // The hook lifts only the ban on local hosts. The demand for https is checked apart from
        // it, so this row must fail even with the hook on.
        QTest::newRow("plain http, even with the hook") << "http://127.0.0.1:%1" << true << notHttps;
        QTest::newRow("loopback") << "https://127.0.0.1:%1" << false << local;
        QTest::newRow("loopback, short form") << "https://127.1:%1" << false << local;
        QTest::newRow("loopback, one number") << "https://2130706433:%1" << false << local;
        QTest::newRow("localhost") << "https://localhost:%1" << false << local;
        QTest::newRow("IPv6 loopback") << "https://[::1]:%1" << false << local;
        QTest::newRow("IPv4-mapped loopback") << "https://[::ffff:127.0.0.1]:%1" << false << local;
        QTest::newRow("10/8") << "https://10.20.30.40:%1" << false << local;
        // 172.31 is the last block inside 172.16/12, so this row catches a check that compares
        // only with 172.16.
        QTest::newRow("172.16/12") << "https://172.31.0.1:%1" << false << local;
        QTest::newRow("192.168/16") << "https://192.168.1.1:%1" << false << local;
        QTest::newRow("link-local") << "https://169.254.10.10:%1" << false << local;
        QTest::newRow("shared address space") << "https://100.64.1.1:%1" << false << local;
        QTest::newRow("IPv6 unique local") << "https://[fd00::1]:%1" << false << local;
        QTest::newRow("IPv6 link-local") << "https://[fe80::1]:%1" << false << local;
    }

    void refusedBenchUrls()
    {
        QFETCH(QString, url);
        QFETCH(bool, hookAllows);
        QFETCH(QString, error);
        serveRound(*m_bench, {.size = rampUp + 300000});
        auto controller = makeController();
        controller->setLocalBenchHostsAllowedForTesting(hookAllows);
        // Both targets are endpoints of node1. The second takes the refusal recorded for the
        // first, which is why two errors but only one log line are expected.
        const QList<Target> measured = measure(*controller, {node("node1.eu.test", url.arg(m_bench->port())),
                                                             node("node1.nl.test", url.arg(m_bench->port()))});
        QCOMPARE(measured.size(), 2);

        // No server name seen means that no TLS handshake got through to the bench server; the
        // refusal has to come before connecting.
        QCOMPARE(m_bench->serverNames().size(), 0);
        for (const Target &target : measured) {
            QCOMPARE(target.speedError, error);
            QCOMPARE(target.speedErrorCode, QStringLiteral("error"));
            QCOMPARE(target.mbps, 0.0);
        }
        QCOMPARE(serverTestLines(*m_log), QStringList{"[SERVERTEST] speed node1 failed (error): " + error});
    }

    // A failed node's address in a private range is not tried either. The bench url names a
    // documentation address, which this namespace has no route to.
    void noRetryIntoPrivateRanges()
    {
        auto controller = makeController();
        // Must be off here, or the private address would be a permitted place to retry.
        controller->setLocalBenchHostsAllowedForTesting(false);
        const QList<Target> measured =
            measure(*controller, {node("node1.eu.test", "https://203.0.113.9:19443", QStringLiteral("10.20.30.40"))});
        QCOMPARE(measured.size(), 1);
        const Target &target = measured.first();
        QVERIFY(!target.speedErrorCode.isEmpty());
        // The bench url itself is acceptable, so the error has to be that of the failed
        // connection. The exact word is left open because it depends on how the system reports a
        // missing route.
        QVERIFY(!target.speedError.startsWith("bench url refused"));
        const QStringList lines = serverTestLines(*m_log);
        // A single failure line means that no retry by ip was announced for 10.20.30.40.
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().startsWith("[SERVERTEST] speed node1 failed ("), qPrintable(lines.first()));
    }

    // A node is downloaded from once per pass; its other endpoints take its rate, bytes,
    // time, error text and error word.
    void otherEndpointsTakeTheCachedResult_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("paths");
        QTest::newRow("a measured node") << 200 << (oneRound + oneRound);
        // The failure on the first file ends the round, and the second endpoint asks for nothing,
        // so one request is all that the server sees.
        QTest::newRow("a failed node") << 404 << QStringList{pingPath};
    }

    void otherEndpointsTakeTheCachedResult()
    {
        QFETCH(int, status);
        QFETCH(QStringList, paths);
        serveRound(*m_bench, fast());
        // Replaces the ping file set by serveRound just before; with status 200 it is the same
        // good file again.
        m_bench->setFile(pingPath, {.size = 16, .status = status});
        auto controller = makeController();
        // The second endpoint has an address of its own, to which the first one's failure could be
        // retried. The path list shows that the stored result is taken instead, for failures as
        // well as rates.
        const QList<Target> measured = measure(*controller, {node("node1.eu.test", m_bench->url()),
                                                             node("node1.eu-2.test", m_bench->url(), "10.1.0.2")});
        QCOMPARE(measured.size(), 2);

        QCOMPARE(m_bench->requestedPaths(), paths);
        const Target &first = measured.at(0);
        const Target &second = measured.at(1);
        QCOMPARE(second.mbps, first.mbps);
        QCOMPARE(second.speedBytes, first.speedBytes);
        QCOMPARE(second.speedMs, first.speedMs);
        QCOMPARE(second.speedError, first.speedError);
        QCOMPARE(second.speedErrorCode, first.speedErrorCode);
        QCOMPARE(first.speedErrorCode, status == 200 ? QString() : QStringLiteral("404"));
        QCOMPARE(first.mbps > 0, status == 200);
    }

    // The stop aborts the transfer under way; the node keeps no result and nothing else is
    // asked for.
    void stopDuringATransfer()
    {
        // Without a burst the 8 MB take about 8 seconds, so the transfer is sure to be running
        // when the stop comes.
        serveRound(*m_bench, {.size = 8 << 20, .bytesPerSecond = 1 << 20});
        auto controller = makeController();
        QSignalSpy finished(controller.get(), &ServerTestController::finished);
        controller->runSpeedForTesting({node("node1.eu.test", m_bench->url(), "127.0.0.1"),
                                        node("node2.eu.test", m_bench->url(), "127.0.0.1")});
        // The ping and small files account for 65552 bytes, so more than 200000 means that the
        // body of the large file is really flowing.
        QTRY_VERIFY_WITH_TIMEOUT(m_bench->requestedPaths().contains(largePath) && m_bench->bodyBytesSent() > 200000,
                                 passTimeoutMs);
        controller->stop();

        QVERIFY(!controller->speedTransferActiveForTesting());
        QVERIFY(!controller->isRunning());
        // Each of the three files had a connection of its own. Waiting until the server has seen
        // them all close shows that the abort reached the network and not only the controller's
        // state.
        QTRY_COMPARE(m_bench->closedConnections(), 3);
        // Hands out events still queued from the abort, so that a late start of another request
        // would be noticed by the checks that follow.
        QCoreApplication::sendPostedEvents();
        QCOMPARE(m_bench->requestedPaths(), oneRound);
        QVERIFY(!controller->speedTransferActiveForTesting());
        for (const Target &target : controller->targetsForTesting()) {
            QCOMPARE(target.mbps, 0.0);
            QVERIFY(target.speedRounds.isEmpty());
            QCOMPARE(target.speedBytes, qint64(0));
            QCOMPARE(target.speedError, QString());
            QCOMPARE(target.speedErrorCode, QString());
        }
        QCOMPARE(finished.count(), 0);
        QCOMPARE(serverTestLines(*m_log), QStringList());
    }

    // Two rounds of a 96 MB file leave the peak resident size far below one copy of it.
    void largeFileStaysOutOfMemory()
    {
        const qint64 large = 96 << 20;
        serveRound(*m_bench, {.size = large});
        auto controller = makeController();
        // Done right before the first reading, so that the difference covers the download and not
        // the memory that earlier tests needed.
        QVERIFY(resetPeakResident());
        const qint64 before = peakResidentKb();
        QVERIFY(before > 0);
        const QList<Target> measured = measure(*controller, {node("node1.eu.test", m_bench->url())});
        const qint64 grown = peakResidentKb() - before;
        QCOMPARE(measured.size(), 1);
        QCOMPARE(measured.first().speedBytes, large - rampUp);
        // Two rounds of all three files, which shows that the large file was sent in full both
        // times and that the small memory figure does not come from a shortened download.
        QCOMPARE(m_bench->bodyBytesSent(), 2 * (large + 16 + 65536));
        // A sanitizer's own bookkeeping would spoil the memory figure. The skip stands after the
        // checks of bytes and rounds, so those still run in such a build.
        VELMORIN_SKIP_UNDER_SANITIZER("the memory the download held");
        // 24 MB is a quarter of one file. The bench server runs in the same process, so its
        // buffers count towards this limit as well.
        QVERIFY2(grown < 24 * 1024, qPrintable(QStringLiteral("the peak grew by %1 kB").arg(grown)));
    }

    void retryByAddress_data()
    {
        QTest::addColumn<QString>("benchUrl");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("certificate");
        QTest::addColumn<QString>("word");

        const QString bare = "https://" + benchName;
        // The url has no port and the name never resolves, so the expected 19443 can only be the
        // port that the stage chooses for a retry by address.
        QTest::newRow("no port: the retry port") << bare << 19443 << "127.0.0.1" << "named" << "";
        // The port of the url is kept at the address, but /bench is not: the test expects the
        // plain /speedtest paths there.
        QTest::newRow("the url's port, without its path")
            << bare + ":8443/bench" << 8443 << "127.0.0.1" << "named" << "";
        QTest::newRow("a certificate of an untrusted CA") << bare << 19443 << "127.0.0.1" << "untrusted" << "tls";
        QTest::newRow("a certificate for another name") << bare << 19443 << "127.0.0.1" << "othername" << "tls";
        QTest::newRow("no address") << bare << 19443 << "" << "named" << "dns";
    }

    // The bench name is unknown to the namespace's resolver; the round goes on at the
    // node's address, sending the bench name as SNI and checking the certificate against it.
    void retryByAddress()
    {
        QFETCH(QString, benchUrl);
        QFETCH(int, port);
        QFETCH(QString, address);
        QFETCH(QString, certificate);
        QFETCH(QString, word);
        testsupport::LocalDnsServer dns;
        VELMORIN_REQUIRE_LOCAL_DNS(dns);
        // The resolver knows one unrelated name, so it works but has no answer for the bench name,
        // and the lookup fails as an unknown host.
        QVERIFY2(dns.setAnswers({{"known.velmorin.test", {"127.0.0.1"}}}), qPrintable(dns.errorString()));
        // Starts this same program again inside the resolver's namespace, with the case's values
        // in its environment. main sees them and runs runChild in place of the tests.
        const testsupport::ProgramResult child = dns.runSelf(
            {}, testsupport::environmentWithChildInput(childInput, {{"benchUrl", benchUrl},
                                                                    {"port", port},
                                                                    {"address", address},
                                                                    {"certificate", certificate}}));
        QVERIFY2(child.ok(), (child.out + child.err).constData());
        const QJsonObject report = testsupport::reportIn(child.out);
        QVERIFY2(!report.contains("error"), qPrintable(report["error"].toString()));
        // Proves that the bench name was put to this resolver, so the dns failure comes from its
        // answer and not from a name that was never looked up.
        QVERIFY(dns.queriedNames().contains(benchName));

        const QStringList log = report["log"].toVariant().toStringList();
        const QStringList paths = report["paths"].toVariant().toStringList();
        const QStringList names = report["serverNames"].toVariant().toStringList();
        QCOMPARE(report["speedErrorCode"].toString(), word);
        const QRegularExpression retried(
            QStringLiteral("^\\[SERVERTEST\\] speed bench-a: .+, retrying by ip 127\\.0\\.0\\.1$"));
        if (word.isEmpty()) {
            // Each round starts by name again, and stays at the address once there.
            QCOMPARE(report["rounds"].toInt(), 2);
            QVERIFY(report["mbps"].toDouble() > 0);
            QCOMPARE(paths, oneRound + oneRound);
            // Six is two rounds of three files, and all of them must arrive on the port of the
            // case.
            QCOMPARE(report["hostPorts"].toVariant().toStringList(), QStringList(6, QString::number(port)));
            QCOMPARE(names, QStringList(6, benchName));
            // Two lines for each round, a retry and then its result, because the second round does
            // not remember that the name had failed before.
            QCOMPARE(log.size(), 4);
            QVERIFY2(retried.match(log.at(0)).hasMatch(), qPrintable(log.at(0)));
            QVERIFY2(retried.match(log.at(2)).hasMatch(), qPrintable(log.at(2)));
        } else if (word == "tls") {
            // The handshake is rejected before a request is sent, so the server sees the bench
            // name once and no path. One name also shows that the address is not tried a second
            // time.
            QCOMPARE(paths, QStringList());
            QCOMPARE(names, QStringList{benchName});
            QCOMPARE(log.size(), 2);
            QVERIFY2(retried.match(log.at(0)).hasMatch(), qPrintable(log.at(0)));
            QCOMPARE(log.at(1), QStringLiteral("[SERVERTEST] speed bench-a failed (tls): %1")
                                    .arg(report["speedError"].toString()));
        } else {
            QCOMPARE(names, QStringList());
            QCOMPARE(log, QStringList{QStringLiteral("[SERVERTEST] speed bench-a failed (dns): %1")
                                          .arg(report["speedError"].toString())});
        }
    }

    void namesAreJudgedByTheirAddresses_data()
    {
        QTest::addColumn<QString>("benchUrl");
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("localPort"); // where a local name leads
        QTest::addColumn<QString>("word");  // empty: measured
        QTest::addColumn<QStringList>("log"); // the failure's line; for a measured node its retries

        const QString refused = QStringLiteral("[SERVERTEST] speed node1 failed (error): bench url refused: a local or private host");
        const QString unknownBench = QStringLiteral("[SERVERTEST] speed node1 failed (dns): Host bench-a.velmorin.test not found");
        const QString retried = QStringLiteral("[SERVERTEST] speed node1: Host bench-a.velmorin.test not found, retrying by ip node-b.velmorin.test");
        // This url has no port, so a client that followed the name would connect to 443, and the
        // local server has to listen there to catch it.
        QTest::newRow("a bench name for loopback") << "https://vm/" << "" << 443 << "error" << QStringList{refused};
        // One local address is enough to refuse the name, even with a public one listed beside it.
        // Picking the first acceptable address instead would fail this row.
        QTest::newRow("a bench name with one local address among others")
            << "https://mixed.velmorin.test:19443" << "" << 19443 << "error" << QStringList{refused};
        // Here the bench name is unknown and the only way on is a node address that resolves to
        // loopback. That retry is dropped without a line of its own, and the error of the first
        // lookup stays as the node's result.
        QTest::newRow("a node address that is a name for loopback")
            << "https://bench-a.velmorin.test" << "vm" << 19443 << "dns" << QStringList{unknownBench};
        QTest::newRow("a legitimate bench name")
            << "https://bench-b.velmorin.test:19443" << "" << 19443 << "" << QStringList();
        QTest::newRow("a legitimate node address given as a name")
            << "https://bench-a.velmorin.test" << "node-b.velmorin.test" << 19443 << "" << QStringList{retried, retried};
    }

    // A name is looked up by the stage itself and the address it gives is judged and
    // connected to, under the bench name for SNI, the certificate and the Host header.
    void namesAreJudgedByTheirAddresses()
    {
        QFETCH(QString, benchUrl);
        QFETCH(QString, address);
        QFETCH(int, localPort);
        QFETCH(QString, word);
        QFETCH(QStringList, log);
        testsupport::LocalDnsServer dns;
        VELMORIN_REQUIRE_LOCAL_DNS(dns);
        VELMORIN_REQUIRE_TOOL("ip");
        // bench-a is missing from the answers on purpose. The rows that use it depend on the
        // lookup failing, so that the node address comes into play.
        QVERIFY2(dns.setAnswers({{"vm", {"127.0.0.1"}},
                                 {"mixed.velmorin.test", {publicBenchAddress, "127.0.0.1"}},
                                 {"bench-b.velmorin.test", {publicBenchAddress}},
                                 {"node-b.velmorin.test", {publicBenchAddress}}}),
                 qPrintable(dns.errorString()));
        const testsupport::ProgramResult child = dns.runSelf(
            {}, testsupport::environmentWithChildInput(
                    childInput, {{"mode", "names"}, {"benchUrl", benchUrl}, {"address", address}, {"localPort", localPort}}));
        QVERIFY2(child.ok(), (child.out + child.err).constData());
        const QJsonObject report = testsupport::reportIn(child.out);
        QVERIFY2(!report.contains("error"), qPrintable(report["error"].toString()));

        QCOMPARE(report["speedErrorCode"].toString(), word);
        // Holds for every row, measured or refused: nothing may reach the server on the loopback.
        QCOMPARE(report["localConnections"].toInt(), 0);
        const QStringList lines = report["log"].toVariant().toStringList();
        // A failed node's log must match as a whole. For a measured node only the retry lines are
        // compared further down, since its round lines carry figures that vary.
        if (!word.isEmpty()) {
            QCOMPARE(lines, log);
            QCOMPARE(report["publicPaths"].toVariant().toStringList(), QStringList());
            QCOMPARE(report["mbps"].toDouble(), 0.0);
            return;
        }
        QCOMPARE(report["rounds"].toInt(), 2);
        QVERIFY(report["mbps"].toDouble() > 0);
        QCOMPARE(report["publicPaths"].toVariant().toStringList(), oneRound + oneRound);
        // Hides the file's constant of the same name, because the rows use different bench hosts
        // and the expected server name has to follow the url.
        const QString benchName = QUrl(benchUrl).host();
        QCOMPARE(report["publicServerNames"].toVariant().toStringList(), QStringList(6, benchName));
        // The Host header the url itself would give: the bench name, or the node's by address.
        const QString host = address.isEmpty() ? benchName + ":19443" : address + ":19443";
        QCOMPARE(report["publicHosts"].toVariant().toStringList(), QStringList(6, host));
        QCOMPARE(lines.filter("retrying by ip"), log);
    }

    // A stop while the bench name is looked up: no request follows the answer, nothing is
    // recorded and the pass does not report.
    void stopDuringALookup()
    {
        testsupport::LocalDnsServer dns;
        VELMORIN_REQUIRE_LOCAL_DNS(dns);
        VELMORIN_REQUIRE_TOOL("ip");
        QVERIFY2(dns.setAnswers({{"bench-b.velmorin.test", {publicBenchAddress}}}), qPrintable(dns.errorString()));
        // Holds the answer back for 1.5 seconds, so the stop falls into a lookup that is still
        // open and the answer comes only afterwards.
        dns.setDelay("bench-b.velmorin.test", 1500);
        // The node also has a reachable public address. If the stopped lookup were treated as a
        // failed one, a retry would go there and appear in publicPaths.
        const testsupport::ProgramResult child = dns.runSelf(
            {}, testsupport::environmentWithChildInput(childInput, {{"mode", "names"},
                                                                    {"benchUrl", "https://bench-b.velmorin.test:19443"},
                                                                    {"address", publicBenchAddress},
                                                                    {"localPort", 19443},
                                                                    {"stopDuringLookup", true}}));
        QVERIFY2(child.ok(), (child.out + child.err).constData());
        const QJsonObject report = testsupport::reportIn(child.out);
        QVERIFY2(!report.contains("error"), qPrintable(report["error"].toString()));
        QVERIFY(dns.queriedNames().contains("bench-b.velmorin.test"));
        // A missing key would read as false too, but a report without error always carries this
        // one.
        QCOMPARE(report["finished"].toBool(), false);
        QCOMPARE(report["publicPaths"].toVariant().toStringList(), QStringList());
        QCOMPARE(report["speedError"].toString(), QString());
        QCOMPARE(report["speedErrorCode"].toString(), QString());
        QCOMPARE(report["log"].toVariant().toStringList(), QStringList());
    }
};

int main(int argc, char **argv)
{
    // Needed by the children as well as by the tests, because both use timers and the network; it
    // must therefore exist before the child is started in the next step.
    QCoreApplication app(argc, argv);
    // Has to stand before qExec, or the second run of the program would begin the whole test suite
    // again instead of doing its single case.
    testsupport::runChildIfAsked(childInput, runChild);
    TestServerTestSpeed test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_servertestspeed.moc"

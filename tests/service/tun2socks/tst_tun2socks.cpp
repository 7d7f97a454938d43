// The tun2socks program the service starts: what it refuses, the TUN device it makes (judged
// by ip inside a namespace of the test's own), its ready report and its end, and what it
// carries: TCP and UDP of both families through a v2ray core to an outside host (three
// namespaces of the test's own, see xrayhops.h), and nothing left behind after many
// connections.

#include "netns.h"
#include "sanitizer.h"
#include "testsupport.h"
#include "xrayhops.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <memory>

using testsupport::NetworkNamespace;

namespace {

const QString program = QStringLiteral(VELMORIN_TUN2SOCKS);
const int waitLimitMs = 10000;

const QStringList goodArguments{"-device", "tun://tunx", "-proxy", "socks5://127.0.0.1:1080"};

QJsonObject link(const NetworkNamespace &ns, const QString &name)
{
    const QJsonArray links = ns.ipJson({"link", "show", name});
    return links.isEmpty() ? QJsonObject() : links.first().toObject();
}

// Starts the program inside the namespace with the switches in its environment.
void startInside(QProcess &process, const NetworkNamespace &ns, const QStringList &arguments,
                 const QStringList &switches = {})
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("VELMORIN_TUN2SOCKS_EXIT_CODE");
    environment.remove("VELMORIN_TUN2SOCKS_SPLIT_MARKERS");
    environment.remove("VELMORIN_TUN2SOCKS_UDP_IDLE_MS");
    for (const QString &assignment : switches)
        environment.insert(assignment.section('=', 0, 0), assignment.section('=', 1));
    process.setProcessEnvironment(environment);
    const QStringList command = ns.command(program, arguments);
    process.start(command.first(), command.mid(1));
}

const QByteArray helloText = "hello from the outside\n";

// Descriptors and resident memory of a process.
int descriptorsOf(qint64 process)
{
    return int(QDir(QStringLiteral("/proc/%1/fd").arg(process)).entryList(QDir::Files | QDir::System).size());
}

qint64 residentKiBOf(qint64 process)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(process));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

// What a datagram sent from the namespace gets back.
QByteArray echoInside(const NetworkNamespace &ns, const QHostAddress &to, quint16 port, const QByteArray &datagram)
{
    QByteArray answer;
    ns.runInside([&] {
        QUdpSocket socket;
        socket.writeDatagram(datagram, to, port);
        if (!socket.waitForReadyRead(5000))
            return;
        answer.resize(int(socket.pendingDatagramSize()));
        socket.readDatagram(answer.data(), answer.size());
    });
    return answer;
}

} // namespace

class TestTun2socks : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void refusals_data();
    void refusals();
    void readyReport_data();
    void readyReport();
    void exitSwitch();
    void carries_data();
    void carries();
    void manyConnectionsLeaveNothing();
    // Last: it ends the core.
    void aProxyThatIsGoneRefuses();

private:
    // The hops with tun2socks running, made on first use.
    testsupport::XrayHops *hops();

    QTemporaryDir m_files;
    std::unique_ptr<testsupport::XrayHops> m_hops;
};

void TestTun2socks::initTestCase()
{
    // The service looks for it as "xray/tun2socks" in its own folder.
    QCOMPARE(QFileInfo(program).fileName(), QStringLiteral("tun2socks"));
    QCOMPARE(QFileInfo(program).dir().dirName(), QStringLiteral("xray"));
}

void TestTun2socks::refusals_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("switches");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    const QStringList proxy{"-proxy", "socks5://127.0.0.1:1080"};
    const QStringList device{"-device", "tun://tunx"};
    QTest::newRow("no arguments") << QStringList{} << QStringList{} << 2 << "both -device and -proxy are needed";
    QTest::newRow("an unknown option") << QStringList{"-loglevel", "debug"} + device + proxy << QStringList{} << 2
                                       << "unknown argument \"-loglevel\"";
    QTest::newRow("a stray argument after the pairs") << device + proxy + QStringList{"extra"} << QStringList{} << 2
                                                      << "unknown argument \"extra\"";
    QTest::newRow("-device without its value") << proxy + QStringList{"-device"} << QStringList{} << 2
                                               << "-device needs a value";
    QTest::newRow("-device without the tun scheme") << QStringList{"-device", "tunx"} + proxy << QStringList{} << 2
                                                    << "-device takes tun://NAME";
    QTest::newRow("an empty device name") << QStringList{"-device", "tun://"} + proxy << QStringList{} << 2
                                          << "-device takes tun://NAME";
    QTest::newRow("a name pattern the kernel would fill in")
        << QStringList{"-device", "tun://tun%d"} + proxy << QStringList{} << 2 << "-device takes tun://NAME";
    QTest::newRow("a name past the kernel's 15 characters")
        << QStringList{"-device", "tun://abcdefghijklmnop"} + proxy << QStringList{} << 2 << "-device takes tun://NAME";
    QTest::newRow("a path as the name") << QStringList{"-device", "tun://../x"} + proxy << QStringList{} << 2
                                        << "-device takes tun://NAME";
    QTest::newRow("a proxy off loopback") << device + QStringList{"-proxy", "socks5://10.0.0.1:1080"} << QStringList{}
                                          << 2 << "-proxy takes socks5://127.0.0.1:PORT";
    QTest::newRow("port 0") << device + QStringList{"-proxy", "socks5://127.0.0.1:0"} << QStringList{} << 2
                            << "-proxy takes socks5://127.0.0.1:PORT";
    QTest::newRow("port 65536") << device + QStringList{"-proxy", "socks5://127.0.0.1:65536"} << QStringList{} << 2
                                << "-proxy takes socks5://127.0.0.1:PORT";
    QTest::newRow("a port with trailing text") << device + QStringList{"-proxy", "socks5://127.0.0.1:1080x"}
                                               << QStringList{} << 2 << "-proxy takes socks5://127.0.0.1:PORT";
    QTest::newRow("-device twice") << device + device + proxy << QStringList{} << 2 << "-device given twice";
    QTest::newRow("an exit switch that is no number") << goodArguments << QStringList{"VELMORIN_TUN2SOCKS_EXIT_CODE=x"}
                                                      << 2 << "VELMORIN_TUN2SOCKS_EXIT_CODE takes a number";
    QTest::newRow("a device name taken by another kind of link")
        << QStringList{"-device", "tun://lo"} + proxy << QStringList{} << 3 << "cannot create lo";
}

// Each refusal ends before any device is made and says why; it runs inside a namespace so
// that a refusal that failed would not make a device on this machine.
void TestTun2socks::refusals()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, switches);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    NetworkNamespace ns;
    VELMORIN_REQUIRE_NETNS(ns);
    const QJsonArray before = ns.ipJson({"link", "show"});

    QProcess process;
    startInside(process, ns, arguments, switches);
    QVERIFY(process.waitForFinished(waitLimitMs));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), exitCode);
    const QString errors = QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(errors.contains(message), qPrintable(errors));
    QCOMPARE(process.readAllStandardOutput(), QByteArray());
    QCOMPARE(ns.ipJson({"link", "show"}), before);
}

void TestTun2socks::readyReport_data()
{
    QTest::addColumn<QStringList>("switches");
    QTest::addColumn<QByteArrayList>("reads");

    QTest::newRow("one write holding both markers")
        << QStringList{} << QByteArrayList{"[STACK] tun://tunx <-> socks5://127.0.0.1:1080\n"};
    QTest::newRow("two writes, the second after a line on its input")
        << QStringList{"VELMORIN_TUN2SOCKS_SPLIT_MARKERS=1"}
        << QByteArrayList{"[STACK] tun://tunx", " <-> socks5://127.0.0.1:1080\n"};
}

// The device exists and is up once the report comes; the program stays until it is told to
// end, and the device goes with it.
void TestTun2socks::readyReport()
{
    QFETCH(QStringList, switches);
    QFETCH(QByteArrayList, reads);

    NetworkNamespace ns;
    VELMORIN_REQUIRE_NETNS(ns);

    QProcess process;
    startInside(process, ns, goodArguments, switches);
    for (const QByteArray &expected : reads) {
        QVERIFY2(process.waitForReadyRead(waitLimitMs), qPrintable(process.readAllStandardError()));
        QCOMPARE(process.readAllStandardOutput(), expected);
        process.write("\n");
    }

    const QJsonObject tun = link(ns, "tunx");
    QVERIFY2(!tun.isEmpty(), "no tunx in the namespace");
    QVERIFY(tun["flags"].toArray().contains("UP"));
    QCOMPARE(tun["link_type"].toString(), QStringLiteral("none")); // a TUN device: no link layer
    QCOMPARE(process.state(), QProcess::Running);

    process.terminate();
    QVERIFY(process.waitForFinished(waitLimitMs));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QVERIFY(link(ns, "tunx").isEmpty());
}

void TestTun2socks::exitSwitch()
{
    NetworkNamespace ns;
    VELMORIN_REQUIRE_NETNS(ns);

    QProcess process;
    startInside(process, ns, goodArguments, {"VELMORIN_TUN2SOCKS_EXIT_CODE=7"});
    QVERIFY(process.waitForFinished(waitLimitMs));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 7);
    QCOMPARE(process.readAllStandardOutput(), QByteArray());
    QVERIFY(link(ns, "tunx").isEmpty());
}

testsupport::XrayHops *TestTun2socks::hops()
{
    if (m_hops)
        return m_hops->isValid() ? m_hops.get() : nullptr;
    for (const char *tool : {"v2ray", "python3", "socat", "nft", "curl", "bash"})
        if (testsupport::findTool(QString::fromLatin1(tool)).isEmpty()) {
            if (testsupport::toolsRequired())
                qWarning("tool not found: %s", tool);
            return nullptr;
        }
    QFile hello(m_files.filePath("hello"));
    if (!hello.open(QIODevice::WriteOnly) || hello.write(helloText) <= 0)
        return nullptr;
    hello.close();
    // A copy: a service that starts its own tun2socks meanwhile (another test) ends every
    // process of the program's path first.
    const QString copy = m_files.filePath("tun2socks");
    if (!QFile::copy(program, copy) || !QFile::setPermissions(copy, QFile::permissions(program)))
        return nullptr;
    m_hops = std::make_unique<testsupport::XrayHops>(copy, m_files.path());
    // UDP associations end soon after their last datagram, so that a test can see them go.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("VELMORIN_TUN2SOCKS_UDP_IDLE_MS", "500");
    if (m_hops->isValid())
        m_hops->startTun2socks(environment);
    if (!m_hops->isValid())
        qWarning().noquote() << m_hops->errorString();
    return m_hops->isValid() ? m_hops.get() : nullptr;
}

#define REQUIRE_HOPS(hops)                                                                     \
    do {                                                                                       \
        if (!(hops)) {                                                                         \
            if (testsupport::toolsRequired() && testsupport::isRoot())                         \
                QFAIL("the namespaces with v2ray and tun2socks could not be made");            \
            QSKIP("needs root, v2ray, python3, socat, nft and curl");                          \
        }                                                                                      \
    } while (false)

void TestTun2socks::carries_data()
{
    QTest::addColumn<bool>("tcp");
    QTest::addColumn<QHostAddress>("outside");
    QTest::addColumn<QString>("family");
    QTest::newRow("TCP over IPv4") << true << testsupport::XrayHops::outsideV4() << "v4";
    QTest::newRow("TCP over IPv6") << true << testsupport::XrayHops::outsideV6() << "v6";
    QTest::newRow("UDP over IPv4") << false << testsupport::XrayHops::outsideV4() << "v4";
    QTest::newRow("UDP over IPv6") << false << testsupport::XrayHops::outsideV6() << "v6";
}

// What the app sends into the device reaches the outside from the server, and the answer
// comes back.
void TestTun2socks::carries()
{
    QFETCH(bool, tcp);
    QFETCH(QHostAddress, outside);
    QFETCH(QString, family);
    testsupport::XrayHops *const hops = this->hops();
    REQUIRE_HOPS(hops);
    QVERIFY(hops->resetCounters());

    if (tcp) {
        const QString host = outside.protocol() == QAbstractSocket::IPv6Protocol
                                 ? QStringLiteral("[%1]").arg(outside.toString())
                                 : outside.toString();
        QByteArray out;
        QByteArray errors;
        QCOMPARE(hops->client().execute("curl", {"-s", "-S", "-m", "10", QStringLiteral("http://%1/hello").arg(host)},
                                        &out, &errors),
                 0);
        QCOMPARE(out, helloText);
    } else {
        const QByteArray datagram = "a datagram of " + family.toLatin1();
        QCOMPARE(echoInside(hops->client(), outside, testsupport::XrayHops::echoPort, datagram), datagram);
    }
    QVERIFY(hops->arrivedFromServer().value(family) > 0);
}

// Many short connections and datagrams: once they are over, tun2socks holds no more
// descriptors than before, and its memory does not grow with their number.
void TestTun2socks::manyConnectionsLeaveNothing()
{
    testsupport::XrayHops *const hops = this->hops();
    REQUIRE_HOPS(hops);
    const qint64 process = hops->tun2socks().processId();
    QTRY_VERIFY_WITH_TIMEOUT(descriptorsOf(process) > 0, 5000);
    // Associations of earlier cases end first.
    QTest::qWait(2000);
    const int before = descriptorsOf(process);

    const QString burst = QStringLiteral(
        "for i in $(seq 400); do curl -s -o /dev/null -m 10 http://198.51.100.2/hello & "
        "if (( i % 25 == 0 )); then wait; fi; done; wait; "
        "for i in $(seq 200); do echo $i | socat -T 1 - UDP4:198.51.100.2:7001 > /dev/null & "
        "if (( i % 50 == 0 )); then wait; fi; done; wait");
    qint64 residentAfter[2] = {};
    for (qint64 &resident : residentAfter) {
        QCOMPARE(hops->client().execute("bash", {"-c", burst}, nullptr, nullptr, 240000), 0);
        QTRY_COMPARE_WITH_TIMEOUT(descriptorsOf(process), before, 10000);
        resident = residentKiBOf(process);
    }
    qInfo() << "resident KiB after each burst:" << residentAfter[0] << residentAfter[1];
    // A sanitizer's quarantine keeps what tun2socks frees: its growth says nothing there.
    if (const char *sanitizer = testsupport::sanitizer())
        qInfo("The growth of tun2socks's memory is not judged under %s", sanitizer);
    else
        QVERIFY2(residentAfter[1] - residentAfter[0] < 2048,
                 qPrintable(QStringLiteral("grew by %1 KiB").arg(residentAfter[1] - residentAfter[0])));
    // It still carries.
    QByteArray out;
    QCOMPARE(hops->client().execute("curl", {"-s", "-m", "10", "http://198.51.100.2/hello"}, &out), 0);
    QCOMPARE(out, helloText);
}

// Without its proxy an app's connection is refused at once, as a closed port would be, not
// left to time out.
void TestTun2socks::aProxyThatIsGoneRefuses()
{
    testsupport::XrayHops *const hops = this->hops();
    REQUIRE_HOPS(hops);
    hops->clientCore().kill();
    QElapsedTimer clock;
    clock.start();
    // curl's "could not connect".
    QCOMPARE(hops->client().execute("curl", {"-s", "-m", "10", "http://198.51.100.2/hello"}), 7);
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QStringLiteral("%1 ms").arg(clock.elapsed())));
    QCOMPARE(hops->tun2socks().isRunning(), true);
}

QTEST_GUILESS_MAIN(TestTun2socks)
#include "tst_tun2socks.moc"

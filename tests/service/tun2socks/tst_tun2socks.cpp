// The tun2socks program the service starts: what it refuses, the TUN device it makes (judged
// by ip inside a namespace of the test's own), its ready report and its end.

#include "netns.h"
#include "testsupport.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QTest>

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
    for (const QString &assignment : switches)
        environment.insert(assignment.section('=', 0, 0), assignment.section('=', 1));
    process.setProcessEnvironment(environment);
    const QStringList command = ns.command(program, arguments);
    process.start(command.first(), command.mid(1));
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

QTEST_GUILESS_MAIN(TestTun2socks)
#include "tst_tun2socks.moc"

/*
 * Starts the service program as a child process and compares its exit code, service log and ring
 * log with what each case expects. The cases share one machine folder, which initTestCase() sets
 * up and the child learns of through the environment it inherits. init() clears the service log
 * before each test or table row but leaves the other files in place, so the order of the cases
 * matters. All but the last expect the child to end by itself with an error; the last keeps a real
 * tunnel up until it stops the child.
 */
#include "filesecurity/filesecurity.h"
#include "knownfolders/knownfolders.h"
#include "logger.h"
#include "privatenetns.h"
#include "ringlogfile.h"
#include "servicelog.h"
#include "systemstate.h"
#include "testsupport.h"
#include "tunnelprobe.h"
#include "wireguardgo.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// The tunnel child as the per-tunnel service starts it: the service program itself with
// "tunneldaemon" and the file of the interface section. Its exit code and its lines in the
// machine-wide service log are judged; where it runs a tunnel, "ip", "wg" and /proc judge.

namespace probe = testsupport::tunnelprobe;

namespace {

const QString serviceProgram = QStringLiteral(VELMORIN_SERVICE_PROGRAM);
const QString tunnelName = QStringLiteral("Velmorin");
constexpr int upWaitMs = 10000;

// The address is passed as a whole line with its line break, so an empty string drops the line
// altogether and MTU follows the key directly. Both arguments go into one arg() call, so nothing
// in the key can be taken for a place marker.
QString section(const QString &privateKey, const QString &address = QStringLiteral("Address = 10.9.0.2/32\n"))
{
    return QStringLiteral("[Interface]\nPrivateKey = %1\n%2MTU = 1380\nDNS = 10.9.0.1\nTable = off\n")
        .arg(privateKey, address);
}

// For the cases in which the child ends before a tunnel is up; the running tunnel gets a freshly
// generated key.
const QString someKey = QStringLiteral("yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=");

} // namespace

class TestWindowsDaemonTunnel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    // Qt Test runs the slots in the order they are declared. These rows must stay ahead of the
    // cases that reach the library: they check that log.bin is absent, and one left in the shared
    // machine folder would fail them.
    void refusedArguments_data();
    void refusedArguments();
    void missingLibraryParts_data();
    void missingLibraryParts();
    void theLibrarysReasonIsTheExitCode_data();
    void theLibrarysReasonIsTheExitCode();
    void runsTheTunnelUntilTheServiceStopsIt();

private:
    // The section in a file open to this account alone, as the per-tunnel service writes it.
    QString privateFile(const QString &text, const QString &name = QStringLiteral("tunnel.conf"));
    // Gives -1 when the child does not start, crashes or runs longer than 30 seconds. No row
    // expects -1, so such an end cannot pass for a refusal.
    int runChild(const QString &program, const QStringList &arguments);
    QStringList childLines() const;

    // Both folders are declared before the log and the environment override, so they are destroyed
    // after them.
    QTemporaryDir m_machine;
    QTemporaryDir m_files;
    std::unique_ptr<ServiceLog> m_log;
    std::unique_ptr<testsupport::ScopedEnvironment> m_environment;
};

void TestWindowsDaemonTunnel::initTestCase()
{
    QVERIFY(m_machine.isValid() && m_files.isValid());
    m_log = std::make_unique<ServiceLog>(m_machine.filePath("ProgramData"));
    m_environment = std::make_unique<testsupport::ScopedEnvironment>(knownfolders::programFilesOverride,
                                                                      m_machine.filePath("Program Files"));
}

void TestWindowsDaemonTunnel::init()
{
    m_log->clear();
}

QString TestWindowsDaemonTunnel::privateFile(const QString &text, const QString &name)
{
    // An empty path means the write failed. The default name is the same for every row, so each
    // call writes over the file of the row before, even one that was opened to other users.
    const QString path = m_files.filePath(name);
    return filesecurity::writePrivateFile(path, text.toUtf8()) ? path : QString();
}

int TestWindowsDaemonTunnel::runChild(const QString &program, const QStringList &arguments)
{
    QProcess child;
    child.start(program, arguments);
    if (!child.waitForFinished(30000) || child.exitStatus() != QProcess::NormalExit)
        return -1;
    return child.exitCode();
}

// Its own lines, then those of the Windows error texts.
QStringList TestWindowsDaemonTunnel::childLines() const
{
    return m_log->lines("WindowsDaemonTunnel") + m_log->lines("WindowsUtils");
}

void TestWindowsDaemonTunnel::refusedArguments_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("readableByOthers");
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<QStringList>("lines");

    // Shared by the rows in which the argument count is right but the file gives no usable
    // section.
    const QStringList notAConfig{"[ERROR] parameter Does not seem to be a config"};
    // The section itself is valid, so the number of arguments is the only reason left to refuse.
    QTest::newRow("two more arguments") << section(someKey) << false << QStringList{"more"}
                                        << QStringList{"[ERROR] Expected 1 parameter only: the config file."};
    QTest::newRow("a text starting with a peer section")
        << QStringLiteral("[Peer]\nPublicKey = %1\n").arg(someKey) << false << QStringList() << notAConfig;
    QTest::newRow("a section name in lower case") << section(someKey).replace("[Interface]", "[interface]") << false
                                                  << QStringList() << notAConfig;
    // childLines() puts the child's own lines before the Windows error texts whatever their order
    // in the log, so the expected list does the same.
    QTest::newRow("a file other users can read")
        << section(someKey) << true << QStringList()
        << notAConfig + QStringList{"[ERROR] Failed to read the tunnel configuration - Access is denied."};
}

void TestWindowsDaemonTunnel::refusedArguments()
{
    QFETCH(QString, text);
    QFETCH(bool, readableByOthers);
    QFETCH(QStringList, extra);
    QFETCH(QStringList, lines);
    const QString file = privateFile(text);
    QVERIFY(!file.isEmpty());
    if (readableByOthers)
        QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));

    QCOMPARE(runChild(serviceProgram, QStringList{"tunneldaemon", file} + extra), 1);
    // Compares the complete list of error lines, so an additional error fails the row too.
    QCOMPARE(childLines().filter("[ERROR]"), lines);
    QVERIFY(childLines().contains("[DEBUG] Tunnel daemon service is starting"));
    QVERIFY(Logger::getServiceLogFile().contains("Started as console application"));
    // Nothing was run: no ring log, no adapter.
    QVERIFY(!QFile::exists(m_machine.filePath("Program Files/Velmorin/Data/log.bin")));
}

void TestWindowsDaemonTunnel::missingLibraryParts_data()
{
    QTest::addColumn<QString>("library");
    QTest::addColumn<QString>("line");

    // The log names tunnel.dll, while the file looked for beside the program is libtunnel.so.
    QTest::newRow("no tunnel library beside the program")
        << QString() << "[ERROR] Failed to load tunnel.dll - The specified module could not be found.";
    // This library loads under the expected name, so the failure moves on to the lookup of the
    // function.
    QTest::newRow("a tunnel library without the service function")
        << QStringLiteral(VELMORIN_OTHER_LIBRARY)
        << "[ERROR] Failed to get WireGuardTunnelService function - The specified procedure could not be found.";
}

void TestWindowsDaemonTunnel::missingLibraryParts()
{
    QFETCH(QString, library);
    QFETCH(QString, line);
    // A copy of the program in a folder of its own finds the library only there.
    QTemporaryDir folder;
    const QString program = folder.filePath("velmorin-service");
    // QFile::copy() takes the permissions along, so the copy can be executed.
    QVERIFY(QFile::copy(serviceProgram, program));
    if (!library.isEmpty())
        QVERIFY(QFile::copy(library, folder.filePath("libtunnel.so")));

    QCOMPARE(runChild(program, {"tunneldaemon", privateFile(section(someKey))}), 1);
    QCOMPARE(childLines().filter("[ERROR]"), QStringList{line});
}

void TestWindowsDaemonTunnel::theLibrarysReasonIsTheExitCode_data()
{
    QTest::addColumn<QString>("programFiles");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("ringLine");

    // The text starts with [Interface], so it passes the child's own check and the library is the
    // one to refuse it. Its code 2 must show up both as the exit code and in the ring log's last
    // line.
    QTest::newRow("a section without an address")
        << "Program Files" << section(someKey, QString()) << 2
        << "Cannot read the interface section: Address is missing; the tunnel service ends with code 2";
    QTest::newRow("no ring log can be opened") << "not a folder" << section(someKey) << 1 << QString();
}

void TestWindowsDaemonTunnel::theLibrarysReasonIsTheExitCode()
{
    QFETCH(QString, programFiles);
    QFETCH(QString, text);
    QFETCH(int, exitCode);
    QFETCH(QString, ringLine);
    const QString root = m_machine.filePath(programFiles);
    if (programFiles == "not a folder") {
        // The file stays behind when the block ends. With a regular file as the program files
        // root, no folder can be made for the ring log.
        QFile blocker(root);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    testsupport::ScopedEnvironment environment(knownfolders::programFilesOverride, root);

    QCOMPARE(runChild(serviceProgram, {"tunneldaemon", privateFile(text)}), exitCode);
    // Both rows log this same line; only the exit code and the ring log tell the reasons apart.
    QCOMPARE(childLines().filter("[ERROR]"), QStringList{"[ERROR] Failed to activate the tunnel service"});
    const testsupport::ringlog::Contents ring = testsupport::ringlog::read(root + "/Velmorin/Data/log.bin");
    // A size of -1 is what the reader gives here, where no log could be made.
    if (ringLine.isEmpty())
        QCOMPARE(ring.size, qint64(-1));
    else
        QCOMPARE(testsupport::ringlog::texts(ring).last(), ringLine);
}

void TestWindowsDaemonTunnel::runsTheTunnelUntilTheServiceStopsIt()
{
    VELMORIN_REQUIRE_WIREGUARD_GO();
    VELMORIN_MAKE_WIREGUARD_SOCKET_FOLDER_PRIVATE();
    // Has to come before the child is started, because a child process inherits the network
    // namespace of its parent.
    VELMORIN_ENTER_PRIVATE_NETNS();
    const testsupport::WireguardKeys keys = testsupport::generateWireguardKeys();
    QVERIFY(!keys.privateKey.isEmpty());

    QProcess child;
    // Started directly, since runChild() would wait for the end and this child has to stay up
    // while it is examined.
    child.start(serviceProgram, {"tunneldaemon", privateFile(section(keys.privateKey))});
    QVERIFY(child.waitForStarted(5000));
    // A started process does not mean a finished tunnel, so the link is polled for up to 10
    // seconds.
    QTRY_VERIFY_WITH_TIMEOUT(probe::isUp(probe::link(tunnelName)), upWaitMs);
    QCOMPARE(probe::addresses(probe::link(tunnelName)), QStringList{"10.9.0.2/32"});
    // Reading the key back from the device shows that it arrived there unchanged.
    const testsupport::ProgramResult shown =
        testsupport::runProgram(testsupport::findTool("wg"), {"show", tunnelName, "private-key"});
    QCOMPARE(QString::fromLatin1(shown.out.trimmed()), keys.privateKey);
    // The key is searched for in two spellings: base64 as in the section, and hex as WireGuard's
    // configuration protocol writes it.
    const QByteArray rawKey = QByteArray::fromBase64(keys.privateKey.toLatin1());
    const QStringList holders = probe::processesHolding(child.processId(), {keys.privateKey.toLatin1(), rawKey.toHex()});
    QVERIFY2(holders.isEmpty(), qPrintable(holders.join(", ")));

    // The per-tunnel service's stop.
    child.terminate();
    QVERIFY(child.waitForFinished(15000));
    // terminate() sends SIGTERM. A child that merely died of it would count as crashed, so a
    // normal exit with 0 means it handled the signal and shut down by itself.
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    QVERIFY(probe::link(tunnelName).isEmpty());
    QCOMPARE(childLines().filter("[ERROR]"), QStringList());
    const QStringList ring =
        testsupport::ringlog::texts(testsupport::ringlog::read(m_machine.filePath("Program Files/Velmorin/Data/log.bin")));
    // The adapter's line may stand anywhere, as the file can also hold lines of an earlier case;
    // the stop line has to be the last.
    QVERIFY2(ring.contains("Address and MTU set; the adapter is up") && ring.last() == "The tunnel service stopped",
             qPrintable(ring.join('\n')));
    // The full text is taken rather than the lines of chosen components, so a key written by any
    // of them would be found.
    const QString log = Logger::getServiceLogFile();
    QVERIFY(log.contains("Tunnel daemon service is starting"));
    for (const QString &secret : {keys.privateKey, QString::fromLatin1(rawKey.toHex())})
        QVERIFY2(!log.contains(secret) && !ring.join('\n').contains(secret), "a key is in a log");
}

QTEST_GUILESS_MAIN(TestWindowsDaemonTunnel)
#include "tst_windowsdaemontunnel.moc"

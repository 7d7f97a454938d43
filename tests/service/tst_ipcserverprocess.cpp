// The privileged process as the client drives it: a real replica over a local socket in
// a folder of the test's own, against the recording stand-in as the permitted programs.

#include "ipcserverprocess.h"
#include "messagelog.h"
#include "permittedprocess.h"
#include "processarguments.h"
#include "recordingsources.h"
#include "rep_ipc_process_interface_replica.h"
#include "testsupport.h"
#include "utils.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRemoteObjectNode>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using qelv::PermittedProcess;

namespace {

// Upper bound in milliseconds for a replica to become ready, a reply to come back or a signal to
// be seen. The waits end as soon as the event arrives, so a passing test does not spend this time.
constexpr int replyWaitMs = 10000;
constexpr char exitSwitch[] = "VELMORIN_RECORDING_EXIT";
constexpr char floodSwitch[] = "VELMORIN_RECORDING_FLOOD";

// The arguments the stand-in reports it was started with.
QStringList recordedArguments(const QByteArray &output)
{
    QStringList arguments;
    for (const QByteArray &line : output.split('\n')) {
        if (line.startsWith("arg: "))
            arguments << QString::fromUtf8(line.mid(5));
    }
    return arguments;
}

// Turns an asynchronous replica call into a plain value. A reply that misses the limit gives a
// default-made T, so an empty QByteArray or false.
template <typename T>
T reply(QRemoteObjectPendingReply<T> pending)
{
    // Service and client share this thread, so the answer can arrive only while the wait runs an
    // event loop.
    if (!pending.waitForFinished(replyWaitMs))
        return T();
    return pending.returnValue();
}

// One IpcServerProcess served the way the service serves it, and the client's replica of
// it; the signals the replica sees are recorded by name in their order.
struct ServedProcess
{
    // The host gets the source's address while the members are being made, which works because
    // source is declared before host.
    explicit ServedProcess(const QString &name) : host(name, &source)
    {
        // The name must be the one given to host; "local:" makes the node look for a local socket,
        // not a network address.
        node.connectToNode(QUrl(QStringLiteral("local:") + name));
        replica.reset(node.acquire<IpcProcessInterfaceReplica>());
        // Connected before the caller waits for the source, so no signal can come before its
        // recorder is there. The lambdas hold this, which is why the struct must stay where it was
        // made; serve() hands out a pointer to it.
        QObject::connect(replica.get(), &IpcProcessInterfaceReplica::started, [this] { seen << "started"; });
        QObject::connect(replica.get(), &IpcProcessInterfaceReplica::readyReadStandardOutput,
                         [this] { seen << "output"; });
        QObject::connect(replica.get(), &IpcProcessInterfaceReplica::finished,
                         [this] { seen << "finished"; });
        QObject::connect(replica.get(), &IpcProcessInterfaceReplica::errorOccurred,
                         [this] { seen << "error"; });
    }

    ~ServedProcess() { source.kill(); }

    // False when the replica has not received its source's state within the limit; calls on the
    // replica make sense only after this gave true.
    bool ready() { return replica->waitForSource(replyWaitMs); }

    IpcServerProcess source;
    TestHost host;
    // Declared before replica, so the replica is destroyed first and the node that acquired it
    // afterwards.
    QRemoteObjectNode node;
    std::unique_ptr<IpcProcessInterfaceReplica> replica;
    // Holds one entry per signal in order of arrival; "output" can appear several times, as it is
    // added for every readyRead.
    QStringList seen;
};

} // namespace

class TestIpcServerProcess : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void sanitizeArguments_data();
    void sanitizeArguments();
    void argumentsReachTheProgram_data();
    void argumentsReachTheProgram();
    void nativeArgumentsAreKeptNotSplit();
    void startEndsOnlyTheServiceCopy();
    void noProgramFailsToStart_data();
    void noProgramFailsToStart();
    void unreadOutputIsBounded();
    void callerWaitsAreBounded();

private:
    // Null when the replica did not become ready, so callers check the result before using it.
    std::unique_ptr<ServedProcess> serve();
    bool copyStandIn(const QString &to);

    // Holds the sockets, the certutil copy and the "elsewhere" copy; all of it goes when the test
    // object does.
    QTemporaryDir m_folder;
    // Counts the served processes over the whole run, so that a data row does not reuse the socket
    // name of the row before.
    int m_served = 0;
};

void TestIpcServerProcess::initTestCase()
{
    QVERIFY(m_folder.isValid());
    // Sockets in a folder of their own, so no service or other test meets them.
    QVERIFY(QDir().mkpath(m_folder.filePath("sockets")));
    // Qt puts a local socket with a plain name into the temporary folder, which it takes from
    // TMPDIR. So this has to be set before the first serve().
    qputenv("TMPDIR", QFile::encodeName(m_folder.filePath("sockets")));
    // certutil is found through "windir".
    qputenv("windir", QFile::encodeName(m_folder.filePath("windows")));
    // The copy goes where certUtilPath() looks once windir is set; the comparison further down
    // confirms that both agree.
    QVERIFY(copyStandIn(m_folder.filePath("windows/system32/certutil")));

    const QString folder = QCoreApplication::applicationDirPath();
    // If one of these paths led elsewhere, later tests would start or kill a real program. A
    // failure here makes Qt Test skip all the test functions.
    QCOMPARE(Utils::tun2socksPath(), folder + "/xray/tun2socks");
    QCOMPARE(Utils::wireguardServicePath(), folder + "/wireguard/wireguard-service");
    QCOMPARE(Utils::certUtilPath(), m_folder.filePath("windows/system32/certutil"));
    QVERIFY2(QFileInfo(Utils::tun2socksPath()).isExecutable(), "the recording stand-in is not built");
    QVERIFY(QFileInfo(Utils::wireguardServicePath()).isExecutable());
}

void TestIpcServerProcess::cleanup()
{
    qunsetenv(exitSwitch);
    qunsetenv(floodSwitch);
}

bool TestIpcServerProcess::copyStandIn(const QString &to)
{
    // QFile::copy does not overwrite, so a copy from an earlier call has to go first. The result
    // is not checked because a missing file is the normal case.
    QFile::remove(to);
    return QDir().mkpath(QFileInfo(to).path()) && QFile::copy(Utils::tun2socksPath(), to)
           && QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

std::unique_ptr<ServedProcess> TestIpcServerProcess::serve()
{
    // Names run velmorin-process-1, velmorin-process-2 and so on.
    auto served = std::make_unique<ServedProcess>(QStringLiteral("velmorin-process-%1").arg(++m_served));
    // The move is written out because an operand of ?: is not moved by itself, and a unique_ptr
    // cannot be copied.
    return served->ready() ? std::move(served) : nullptr;
}

void TestIpcServerProcess::sanitizeArguments_data()
{
    // The number of a PermittedProcess as it crosses the interface: in these rows 0 is no program,
    // 1 the WireGuard helper, 2 tun2socks and 3 certutil.
    QTest::addColumn<int>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("expected");

    const QStringList pairs{"-proxy", "socks5://127.0.0.1:10808", "-device", "tun://tun2"};
    QTest::newRow("proxy and device pairs keep their order") << 2 << pairs << pairs;
    // "-proxy" is no value for "-device", so one argument is dropped and the scan goes on at
    // "-proxy", which then finds its own value. Dropping two at a time would lose the good pair.
    QTest::newRow("a device followed by a proxy pair: the device alone is dropped")
        << 2 << QStringList{"-device", "-proxy", "socks5://127.0.0.1:1"}
        << QStringList{"-proxy", "socks5://127.0.0.1:1"};
    QTest::newRow("a device as the last argument is dropped")
        << 2 << QStringList{"-proxy", "socks5://a", "-device"} << QStringList{"-proxy", "socks5://a"};
    QTest::newRow("the value test is case-sensitive") << 2 << QStringList{"-device", "TUN://tun2"} << QStringList{};
    QTest::newRow("an option may appear twice")
        << 2 << QStringList{"-device", "tun://tun2", "-device", "tun://tun2"}
        << QStringList{"-device", "tun://tun2", "-device", "tun://tun2"};
    QTest::newRow("another user's tunnel adapter is no device of the service's")
        << 2 << QStringList{"-device", "tun://Velmorin", "-proxy", "socks5://127.0.0.1:1"}
        << QStringList{"-proxy", "socks5://127.0.0.1:1"};
    QTest::newRow("a name that only begins with the service's adapter")
        << 2 << QStringList{"-device", "tun://tun20", "-device", "tun://tun2 ", "-device", "tun://tun2/x"}
        << QStringList{};
    QTest::newRow("pairs and one more argument: the pairs only")
        << 2 << QStringList{"-device", "tun://tun2", "-proxy", "socks5://127.0.0.1:10808", "-loglevel"}
        << QStringList{"-device", "tun://tun2", "-proxy", "socks5://127.0.0.1:10808"};
    QTest::newRow("a rejected value is looked at as an argument of its own")
        << 2 << QStringList{"-proxy", "-device", "tun://tun2"} << QStringList{"-device", "tun://tun2"};
    QTest::newRow("an option name is compared exactly")
        << 2 << QStringList{"--device", "tun://x", "-Device", "tun://y"} << QStringList{};
    // For programs 1 and 3 the content does not matter; the list comes back empty.
    QTest::newRow("WireGuard service helper: no caller arguments")
        << 1 << QStringList{"/installtunnelservice", "/tmp/a.conf"} << QStringList{};
    QTest::newRow("certutil: no caller arguments") << 3 << QStringList{"-addstore", "Root", "a.crt"}
                                                   << QStringList{};
    // The same pairs that pass untouched for program 2 give nothing here, so the choice of program
    // decides before any argument is looked at.
    QTest::newRow("no program: nothing") << 0 << pairs << QStringList{};
}

void TestIpcServerProcess::sanitizeArguments()
{
    QFETCH(int, program);
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, expected);

    // Called directly, without a process or a socket, so a failure here lies in the filter and not
    // in the transport.
    QCOMPARE(qelv::sanitizeArguments(PermittedProcess(program), arguments), expected);
}

void TestIpcServerProcess::argumentsReachTheProgram_data()
{
    QTest::addColumn<int>("program");
    // Picks which of setProgram and setArguments is called first; the filter goes by the program
    // chosen at the time of setArguments.
    QTest::addColumn<bool>("argumentsBeforeProgram");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("nativeArguments"); // empty: not given
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QString>("warning"); // empty: none

    const QStringList client{"-device", "tun://tun2", "-proxy", "socks5://127.0.0.1:10808"};
    // Leaving out "-loglevel" and "debug" is silent: for tun2socks the expected warning is empty,
    // while the programs that take no arguments log a refusal.
    QTest::newRow("tun2socks: the filtered pairs reach it")
        << 2 << false << client + QStringList{"-loglevel", "debug"} << QString() << client << QString();
    QTest::newRow("tun2socks: native arguments are ignored")
        << 2 << false << QStringList{"-device", "tun://tun2"} << "-proxy socks5://127.0.0.1:1 -x"
        << QStringList{"-device", "tun://tun2"} << QString();
    // The program is still 0 when the arguments arrive, so the warning names program 0. Choosing
    // tun2socks afterwards does not bring them back, and it starts with none.
    QTest::newRow("tun2socks: arguments before the program are lost")
        << 2 << true << client << QString() << QStringList{}
        << "IpcServerProcess refused arguments for program 0 - it takes none";
    QTest::newRow("WireGuard service helper: caller arguments are refused")
        << 1 << false << QStringList{"/installtunnelservice", "/tmp/a.conf"} << QString() << QStringList{}
        << "IpcServerProcess refused arguments for program 1 - it takes none";
    QTest::newRow("certutil: caller arguments are refused")
        << 3 << false << QStringList{"-addstore", "Root", "a.crt"} << QString() << QStringList{}
        << "IpcServerProcess refused arguments for program 3 - it takes none";
    // The refusal of native arguments has a warning text of its own; the empty argument list given
    // beside it causes none.
    QTest::newRow("certutil: native arguments are refused, never split")
        << 3 << false << QStringList{} << "-addstore Root a.crt" << QStringList{}
        << "IpcServerProcess refused native arguments for program 3 - it takes none";
}

void TestIpcServerProcess::argumentsReachTheProgram()
{
    QFETCH(int, program);
    QFETCH(bool, argumentsBeforeProgram);
    QFETCH(QStringList, arguments);
    QFETCH(QString, nativeArguments);
    QFETCH(QStringList, expected);
    QFETCH(QString, warning);

    // The child takes over this process's environment when it starts, so the switch must be set
    // before start().
    qputenv(exitSwitch, "0");
    const std::unique_ptr<ServedProcess> served = serve();
    QVERIFY(served);
    IpcProcessInterfaceReplica *process = served->replica.get();

    testsupport::MessageLog log;
    if (argumentsBeforeProgram)
        process->setArguments(arguments);
    process->setProgram(program);
    if (!argumentsBeforeProgram)
        process->setArguments(arguments);
    // An empty column means the call is not made at all, which is not the same as sending an empty
    // string.
    if (!nativeArguments.isEmpty())
        process->setNativeArguments(nativeArguments);
    process->start();
    QTRY_VERIFY_WITH_TIMEOUT(served->seen.contains("finished"), replyWaitMs);

    const QByteArray output = reply(process->readAllStandardOutput());
    QVERIFY2(output.startsWith("recorded "), output.constData());
    QCOMPARE(recordedArguments(output), expected);

    const QStringList warnings = log.messages(QtWarningMsg);
    // Compares the complete list of warnings, so an unexpected extra one fails the row too.
    QCOMPARE(warnings, warning.isEmpty() ? QStringList{} : QStringList{warning});
    // The whole argument list is written to the log for tun2socks only.
    const QStringList startLines = log.messages(QtDebugMsg).filter("IpcServerProcess started, ");
    QCOMPARE(startLines.size(), 1);
    // "QList(" is how QDebug opens a printed string list; for the other programs the start line
    // must not contain one.
    QCOMPARE(startLines.first().contains("QList("), program == int(PermittedProcess::Tun2Socks));
}

void TestIpcServerProcess::nativeArgumentsAreKeptNotSplit()
{
    testsupport::MessageLog log;
    // Used without a host or replica, because the stored text can be read only on the object
    // itself.
    IpcServerProcess process;
    const QString native = QStringLiteral("-a \"b c\" d");
    process.setNativeArguments(native);
    QCOMPARE(process.nativeArgumentsForTesting(), native);
    // The text has ten characters, counting both quotes and the three spaces; the log gets this
    // number in place of the text.
    QCOMPARE(log.messages(QtDebugMsg).filter("IpcServerProcess stored native arguments of 10 characters").size(),
             1);
    // Never logged: it is the caller's text.
    QVERIFY(log.all().filter("b c").isEmpty());

    // Choosing a program drops what was stored before, so native arguments cannot carry over from
    // one program to the next.
    process.setProgram(int(PermittedProcess::Tun2Socks));
    QCOMPARE(process.nativeArgumentsForTesting(), QString());
}

void TestIpcServerProcess::startEndsOnlyTheServiceCopy()
{
    // Two stand-ins named tun2socks before the start: one from the service's folder, left
    // over, and a user's own from elsewhere.
    QProcessEnvironment staying = QProcessEnvironment::systemEnvironment();
    // Both programs must still run when the service starts its own, even if the switch was set
    // outside the test.
    staying.remove(exitSwitch);
    QProcess leftover;
    leftover.setProcessEnvironment(staying);
    leftover.start(Utils::tun2socksPath(), {});
    QVERIFY(leftover.waitForStarted());
    const QString elsewherePath = m_folder.filePath("elsewhere/tun2socks");
    QVERIFY(copyStandIn(elsewherePath));
    QProcess elsewhere;
    elsewhere.setProcessEnvironment(staying);
    elsewhere.start(elsewherePath, {});
    QVERIFY(elsewhere.waitForStarted());
    // The service must leave this program alone, so the test ends it itself, on an early return
    // after a failed check as well.
    const auto stopElsewhere = qScopeGuard([&elsewhere] {
        elsewhere.kill();
        elsewhere.waitForFinished();
    });
    // Both have written their line, so both run the program by now.
    QTRY_VERIFY(leftover.bytesAvailable() > 0 && elsewhere.bytesAvailable() > 0);

    // Set only now, so that it reaches the service's child and not the two programs already
    // running.
    qputenv(exitSwitch, "0");
    const std::unique_ptr<ServedProcess> served = serve();
    QVERIFY(served);
    testsupport::MessageLog log;
    served->replica->setProgram(int(PermittedProcess::Tun2Socks));
    served->replica->setArguments({"-device", "tun://tun2", "-proxy", "socks5://127.0.0.1:10808"});
    served->replica->start();
    QTRY_VERIFY_WITH_TIMEOUT(served->seen.contains("finished"), replyWaitMs);

    QCOMPARE(served->seen.first(), QStringLiteral("started"));
    // Greater than 0 rules out both a missing entry (-1) and output seen before "started" (0).
    QVERIFY(served->seen.indexOf("output") > 0);
    QCOMPARE(served->seen.last(), QStringLiteral("finished"));
    QVERIFY(!served->seen.contains("error"));
    QCOMPARE(recordedArguments(reply(served->replica->readAllStandardOutput())),
             QStringList({"-device", "tun://tun2", "-proxy", "socks5://127.0.0.1:10808"}));

    // This QProcess learns of the death through the event loop, hence the repeated check.
    QTRY_COMPARE(leftover.state(), QProcess::NotRunning);
    // QProcess reports CrashExit for a program ended by a signal, which tells a kill from an
    // ordinary exit.
    QCOMPARE(leftover.exitStatus(), QProcess::CrashExit);
    // The name is the same and the path is not, so the service must have chosen by path.
    QCOMPARE(elsewhere.state(), QProcess::Running);
    QCOMPARE(log.messages(QtDebugMsg).filter("Kill process \"tun2socks\"").size(), 1);
}

void TestIpcServerProcess::noProgramFailsToStart_data()
{
    QTest::addColumn<int>("program");
    // The numbers just outside 1 to 3 on either side, and a negative one, as a client can send any
    // int.
    QTest::newRow("0") << 0;
    QTest::newRow("4") << 4;
    QTest::newRow("negative") << -1;
}

void TestIpcServerProcess::noProgramFailsToStart()
{
    QFETCH(int, program);

    const std::unique_ptr<ServedProcess> served = serve();
    QVERIFY(served);
    QSignalSpy errors(served->replica.get(), &IpcProcessInterfaceReplica::errorOccurred);
    testsupport::MessageLog log;
    served->replica->setProgram(program);
    served->replica->setArguments({"-device", "tun://tun2"});
    served->replica->start();

    QTRY_COMPARE_WITH_TIMEOUT(errors.size(), 1, replyWaitMs);
    QCOMPARE(errors.first().first().value<QProcess::ProcessError>(), QProcess::FailedToStart);
    QVERIFY(!served->seen.contains("started"));
    const QStringList lines = log.messages(QtDebugMsg);
    QCOMPARE(lines.filter("IpcServerProcess failed to start, program is empty").size(), 1);
    // The pattern is anchored at both ends and accepts one or more spaces, since QDebug may add a
    // space of its own after the text.
    QCOMPARE(lines.filter(QRegularExpression("^IpcServerProcess errorOccurred +QProcess::FailedToStart$")).size(),
             1);
}

void TestIpcServerProcess::unreadOutputIsBounded()
{
    qputenv(exitSwitch, "0");
    // Three times the limit, so that keeping everything would clearly break the upper bound
    // checked below.
    qputenv(floodSwitch, QByteArray::number(3 * IpcServerProcess::unreadOutputLimit));
    const std::unique_ptr<ServedProcess> served = serve();
    QVERIFY(served);
    testsupport::MessageLog log;
    served->replica->setProgram(int(PermittedProcess::Tun2Socks));
    served->replica->start();
    QTRY_VERIFY_WITH_TIMEOUT(served->seen.contains("finished"), replyWaitMs);

    // The newest output is kept, the oldest dropped, with one line in the log.
    const QByteArray output = reply(served->replica->readAllStandardOutput());
    QVERIFY2(output.size() <= IpcServerProcess::unreadOutputLimit, qPrintable(QString::number(output.size())));
    // Together with the check above, the kept size lies between half the limit and the limit:
    // trimming may cut more than it must, but not nearly everything.
    QVERIFY(output.size() > IpcServerProcess::unreadOutputLimit / 2);
    // The last line surviving shows that the cut was made at the old end.
    QVERIFY(output.endsWith("\nflood end\n"));
    QCOMPARE(log.messages(QtWarningMsg).filter("IpcServerProcess dropped").size(), 1);
}

void TestIpcServerProcess::callerWaitsAreBounded()
{
    const std::unique_ptr<ServedProcess> served = serve();
    QVERIFY(served);
    // Set on the source directly, as this is no call a client can make; it keeps the two waits
    // below short.
    served->source.setWaitLimitForTesting(200);
    served->replica->setProgram(int(PermittedProcess::Tun2Socks));
    served->replica->start();
    QTRY_VERIFY_WITH_TIMEOUT(served->seen.contains("started"), replyWaitMs);

    // "Forever" to QProcess; the service answers within its own limit, the process running on.
    QCOMPARE(reply(served->replica->waitForFinished(-1)), false);
    QCOMPARE(reply(served->replica->waitForFinished(100000)), false);
    // The answer false came while the program was still running, so giving up the wait did not end
    // it.
    QVERIFY(!served->seen.contains("finished"));
    served->replica->kill();
    QTRY_VERIFY_WITH_TIMEOUT(served->seen.contains("finished"), replyWaitMs);
}

QTEST_GUILESS_MAIN(TestIpcServerProcess)
#include "tst_ipcserverprocess.moc"

#include "ipcclient.h"
#include "ipcendpoints.h"
#include "messagelog.h"
#include "permittedprocess.h"
#include "recordingsources.h"
#include "testsupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <memory>

namespace {
// The names the service listens on; written out here so the test checks them.
const QString mainEndpoint = QStringLiteral("local:VelmorinIpcInterface");
} // namespace

class TestIpcClient : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void oneClientPerThread();
    void withInterface_data();
    void withInterface();
    void withInterfaceAsync_data();
    void withInterfaceAsync();
    void interfaceReacquiresAfterRestart();
    void createPrivilegedProcess_data();
    void createPrivilegedProcess();
    void secondProgramConnectsAsReplica();

private:
    QTemporaryDir m_socketFolder;
    // The replica the first row of withInterface found; later rows must find the same.
    const IpcInterfaceReplica *m_firstReplica = nullptr;
};

void TestIpcClient::initTestCase()
{
    // The service's sockets in a folder of our own, so the real names never meet a service
    // running on this machine (nor another test's stand-in).
    QVERIFY(m_socketFolder.isValid());
    qputenv(qelv::ipc::socketFolderVariable, QFile::encodeName(m_socketFolder.path()));
}

void TestIpcClient::init()
{
    // The node notices a service stopped by the previous test only as events run.
    if (const IpcClient::InterfacePointer replica = IpcClient::currentInterface())
        QTRY_VERIFY_WITH_TIMEOUT(!replica->isReplicaValid(), 3000);
}

void TestIpcClient::oneClientPerThread()
{
    IpcClient *mine = IpcClient::Instance();
    QCOMPARE(IpcClient::Instance(), mine);

    IpcClient *other = nullptr;
    qint64 firstUseMs = -1;
    std::atomic<bool> destroyed = false;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        QElapsedTimer timer;
        timer.start();
        other = IpcClient::Instance();
        firstUseMs = timer.elapsed();
        connect(other, &QObject::destroyed, other, [&] { destroyed = true; }, Qt::DirectConnection);
    }));
    thread->start();
    QVERIFY(thread->wait(5000));

    QVERIFY(other);
    QVERIFY(other != mine);
    // Made without waiting for the service, which is not running here: quicker than the
    // shortest source wait the framework's coarse timer could give.
    QVERIFY2(firstUseMs < IpcClient::sourceWaitMs * 9 / 10, qPrintable(QString::number(firstUseMs)));
    QTRY_VERIFY_WITH_TIMEOUT(destroyed, 2000);
}

void TestIpcClient::withInterface_data()
{
    QTest::addColumn<bool>("serviceRunning");
    QTest::addColumn<bool>("ownFailureAction");
    QTest::addColumn<int>("expectedResult");

    QTest::newRow("service answers: the action runs and its result comes back") << true << false << 2;
    QTest::newRow("no service: waits, logs the default warning, runs nothing") << false << false << 0;
    QTest::newRow("no service with own failure action: its result comes back") << false << true << -5;
    QTest::newRow("service back: the existing replica is used again") << true << true << 2;
}

void TestIpcClient::withInterface()
{
    QFETCH(bool, serviceRunning);
    QFETCH(bool, ownFailureAction);
    QFETCH(int, expectedResult);

    RecordingIpcInterface source;
    std::unique_ptr<TestHost> host;
    if (serviceRunning) {
        host = std::make_unique<TestHost>(mainEndpoint, &source);
        QVERIFY(host->isListening());
    }

    // Made by the client on first use; withInterface never replaces it, so a service that
    // comes back is reached through the replica made before it went away.
    const IpcClient::InterfacePointer before = IpcClient::currentInterface();
    QVERIFY(before);
    if (!m_firstReplica)
        m_firstReplica = before.data();
    QCOMPARE(before.data(), m_firstReplica);

    bool ran = false;
    const IpcInterfaceReplica *used = nullptr;
    const auto action = [&ran, &used](const IpcClient::InterfacePointer &service) {
        ran = true;
        used = service.data();
        QRemoteObjectPendingReply<int> reply = service->routeAddList("10.0.0.1", {"1.1.1.1", "8.8.8.8"});
        return reply.waitForFinished(IpcClient::replyWaitMs) ? reply.returnValue() : -1;
    };
    if (!serviceRunning && !ownFailureAction)
        QTest::ignoreMessage(QtWarningMsg, "IpcClient::withInterface(): Service is not running");

    QElapsedTimer timer;
    timer.start();
    const int result = ownFailureAction ? IpcClient::withInterface(action, [] { return -5; })
                                        : IpcClient::withInterface(action);
    const qint64 elapsed = timer.elapsed();

    QCOMPARE(result, expectedResult);
    QCOMPARE(ran, serviceRunning);
    QCOMPARE(IpcClient::currentInterface().data(), before.data());
    if (serviceRunning) {
        QCOMPARE(used, before.data());
        QCOMPARE(source.calls, QStringList{"routeAddList(10.0.0.1,1.1.1.1 8.8.8.8)"});
    } else {
        // The framework times the wait with a coarse timer, which may fire 5% early; the
        // wait ends with the source wait, far short of a reply wait however loaded the machine.
        QVERIFY2(elapsed >= IpcClient::sourceWaitMs * 9 / 10 && elapsed < IpcClient::replyWaitMs / 2,
                 qPrintable(QString::number(elapsed)));
    }
}

void TestIpcClient::withInterfaceAsync_data()
{
    QTest::addColumn<bool>("serviceRunning");
    QTest::addColumn<bool>("contextDestroyed");

    QTest::newRow("service coming up: the action runs once it answers") << true << false;
    QTest::newRow("no service: the default warning after the wait") << false << false;
    QTest::newRow("context destroyed during the wait: nothing runs") << false << true;
}

void TestIpcClient::withInterfaceAsync()
{
    QFETCH(bool, serviceRunning);
    QFETCH(bool, contextDestroyed);

    RecordingIpcInterface source;
    std::unique_ptr<TestHost> host;
    if (serviceRunning)
        host = std::make_unique<TestHost>(mainEndpoint, &source);
    // The previous case stopped its service, so the replica is waiting for one.
    QVERIFY(!IpcClient::currentInterface()->isReplicaValid());

    testsupport::MessageLog log;
    auto context = std::make_unique<QObject>();
    bool ran = false;
    bool failed = false;
    bool returned = false;
    bool ranBeforeReturn = false;
    IpcClient::withInterfaceAsync(
        context.get(),
        [&](const IpcClient::InterfacePointer &service) {
            ranBeforeReturn = !returned;
            ran = service->isReplicaValid();
        },
        contextDestroyed ? std::function<void()>([&failed] { failed = true; }) : IpcClient::logServiceNotRunning);
    returned = true;

    if (serviceRunning) {
        QTRY_VERIFY_WITH_TIMEOUT(ran, IpcClient::sourceWaitMs);
        QVERIFY(!ranBeforeReturn);
    } else if (contextDestroyed) {
        // A service that comes up after the context has gone reaches nobody.
        context.reset();
        host = std::make_unique<TestHost>(mainEndpoint, &source);
        QTRY_VERIFY_WITH_TIMEOUT(IpcClient::currentInterface()->isReplicaValid(), 5000);
        QCoreApplication::processEvents();
        QVERIFY(!ran);
        QVERIFY(!failed);
    } else {
        const QStringList expected{"IpcClient::withInterface(): Service is not running"};
        QTRY_COMPARE_WITH_TIMEOUT(log.messages(QtWarningMsg), expected, IpcClient::sourceWaitMs + 1500);
        QVERIFY(!ran);
    }
}

void TestIpcClient::interfaceReacquiresAfterRestart()
{
    auto source = std::make_unique<RecordingIpcInterface>();
    auto host = std::make_unique<TestHost>(mainEndpoint, source.get());
    const IpcClient::InterfacePointer first = IpcClient::Interface();
    QVERIFY(first);
    QVERIFY(first->isReplicaValid());

    host.reset();
    source.reset();
    QTRY_VERIFY_WITH_TIMEOUT(!first->isReplicaValid(), 2000);
    QTest::ignoreMessage(QtCriticalMsg, "IpcClient::Interface(): Failed to initialize replica");
    QVERIFY(!IpcClient::Interface());

    source = std::make_unique<RecordingIpcInterface>();
    host = std::make_unique<TestHost>(mainEndpoint, source.get());
    const IpcClient::InterfacePointer second = IpcClient::Interface();
    QVERIFY(second);
    QVERIFY(second->isReplicaValid());
    QVERIFY(second != first);

    QRemoteObjectPendingReply<bool> reply = second->flushDns();
    QVERIFY(reply.waitForFinished(IpcClient::replyWaitMs));
    QCOMPARE(source->calls, QStringList{"flushDns()"});
}

void TestIpcClient::createPrivilegedProcess_data()
{
    QTest::addColumn<bool>("serviceRunning");
    QTest::addColumn<int>("processNumber");
    QTest::addColumn<QString>("critical"); // empty: none
    QTest::addColumn<int>("mostMs");

    // Waits that include the source wait end far short of a reply wait, however loaded
    // the machine.
    const int sourceWait = IpcClient::replyWaitMs / 2;
    QTest::newRow("process 3: endpoint is the main name, an underscore and 3")
        << true << 3 << QString() << sourceWait;
    // A refusal is one local round trip: shorter than the shortest wait for the source.
    QTest::newRow("service could not listen (-1): gives up at once")
        << true << -1 << "Failed to create privileged process" << IpcClient::sourceWaitMs * 9 / 10;
    QTest::newRow("no service: null within the source wait") << false << 1 << QString() << sourceWait;
}

void TestIpcClient::createPrivilegedProcess()
{
    QFETCH(bool, serviceRunning);
    QFETCH(int, processNumber);
    QFETCH(QString, critical);
    QFETCH(int, mostMs);

    RecordingIpcInterface source;
    source.nextProcessNumber = processNumber;
    RecordingProcess process;
    std::unique_ptr<TestHost> host;
    std::unique_ptr<TestHost> processHost;
    if (serviceRunning) {
        host = std::make_unique<TestHost>(mainEndpoint, &source);
        QVERIFY(host->isListening());
        QTRY_VERIFY_WITH_TIMEOUT(IpcClient::Interface(), 3000);
    }
    if (processNumber > 0) {
        processHost = std::make_unique<TestHost>(QStringLiteral("local:VelmorinIpcInterface_%1").arg(processNumber),
                                                 &process);
        QVERIFY(processHost->isListening());
    }
    if (!critical.isEmpty())
        QTest::ignoreMessage(QtCriticalMsg, qPrintable(critical));

    QElapsedTimer timer;
    timer.start();
    PrivilegedProcessHandle handle = IpcClient::CreatePrivilegedProcess();
    const qint64 elapsed = timer.elapsed();

    const bool expectHandle = serviceRunning && processNumber > 0;
    QCOMPARE(bool(handle), expectHandle);
    QVERIFY2(elapsed < mostMs, qPrintable(QString::number(elapsed)));
    if (!expectHandle)
        return;
    QVERIFY(handle->isReplicaValid());

    // The overloads are separate members on the channel: each call must reach its own.
    handle->setProgram(int(qelv::PermittedProcess::Tun2Socks));
    handle->setArguments({"-device", "tun://tun2"});
    for (QRemoteObjectPendingReply<bool> reply :
         {handle->waitForFinished(), handle->waitForFinished(250), handle->waitForStarted(),
          handle->waitForStarted(100)}) {
        QVERIFY(reply.waitForFinished(IpcClient::replyWaitMs));
        QVERIFY(reply.returnValue());
    }
    QCOMPARE(source.calls, QStringList{"createPrivilegedProcess()"});
    QCOMPARE(process.calls, (QStringList{"setProgram(2)", "setArguments(-device tun://tun2)", "waitForFinished()",
                                         "waitForFinished(250)", "waitForStarted()", "waitForStarted(100)"}));

    // Releasing the handle lets go of its node through the event loop. One-way calls made
    // just before, from an event handler as a runner makes them, still reach the process.
    QPointer<IpcProcessInterfaceReplica> replica = handle.data();
    QPointer<QObject> node = replica->node();
    QTimer::singleShot(0, this, [&handle] {
        handle->kill();
        handle->close();
        handle.reset();
    });
    QTRY_VERIFY_WITH_TIMEOUT(replica.isNull(), 2000);
    QTRY_VERIFY_WITH_TIMEOUT(node.isNull(), 2000);
    QTRY_COMPARE_WITH_TIMEOUT(process.calls.mid(6), (QStringList{"kill()", "close()"}), 2000);
}

void TestIpcClient::secondProgramConnectsAsReplica()
{
    RecordingIpcInterface source;
    TestHost host(mainEndpoint, &source);
    QVERIFY(host.isListening());

    // Events flow meanwhile, so the host serves the helper.
    const testsupport::ProgramResult helper = testsupport::runProgramWithEvents(
        QStringLiteral(VELMORIN_REPLICA_HELPER), {}, QProcessEnvironment::systemEnvironment(), 10000);
    QCOMPARE(helper.out.trimmed(), QByteArray("answered"));
    QCOMPARE(helper.exitCode, 0);
    QCOMPARE(source.calls, (QStringList{"setLogsEnabled(true)", "flushDns()"}));
}

QTEST_GUILESS_MAIN(TestIpcClient)
#include "tst_ipcclient.moc"

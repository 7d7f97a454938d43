// The service's root object in this process, in a network namespace of the test's own with
// sockets, service registry, Program Files, ProgramData and machine keys of its own, reached
// by real replicas over the main socket. The filter model, nft and the ipconfig stand-in's
// records judge what the clean-up did.

#include "localserver.h"

#include "firewall/filterengine.h"
#include "ipcendpoints.h"
#include "killswitch.h"
#include "knownfolders/knownfolders.h"
#include "nftablescheck.h"
#include "peerlink.h"
#include "privatenetns.h"
#include "registry/machinekey.h"
#include "rep_ipc_interface_replica.h"
#include "servicelog.h"
#include "systemstate.h"
#include "testsupport.h"
#include "windowsfirewall.h"

#include <QDir>
#include <QNetworkInterface>
#include <QRegularExpression>
#include <QRemoteObjectNode>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

using testsupport::filterTexts;

namespace {

constexpr int replicaWaitMs = 10000;

// One client of the service: a node of its own and the replica it acquires.
struct Client
{
    Client()
    {
        node.connectToNode(qelv::ipc::interfaceUrl());
        replica.reset(node.acquire<IpcInterfaceReplica>());
    }
    bool valid() { return replica->waitForSource(replicaWaitMs) && replica->isReplicaValid(); }

    QRemoteObjectNode node;
    std::unique_ptr<IpcInterfaceReplica> replica;
};

QStringList blockAllFilters()
{
    return filterTexts().filter(QRegularExpression("^Block Internet: Block traffic (to|from) (0\\.0\\.0\\.0|::)/0 "));
}

bool answered(QRemoteObjectPendingReply<bool> reply)
{
    return reply.waitForFinished(replicaWaitMs) && reply.returnValue();
}

} // namespace

class TestLocalServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void everyClientGetsTheOnePublishedObject();
    void theLastClientLeavingUndoesItsStateAfterTheGrace();
    void aClientThatLeftUnaskedLeavesTheKillSwitchOn();
    void aClientWithinTheGraceKeepsTheState();
    void aClientLeavingAnotherKeepsTheState();
    void theStrictBlockIsInPlaceAtStart();
    void withoutTheDaemonSocketTheRestStillStands();
    void withoutTheMainSocketNothingIsServed();
    void aStrictStopLeavesTheBlockForTheNextStart();

private:
    QString path(const QString &name) const { return m_machine.filePath(name); }
    void setStrict(bool strict);
    int flushRuns() const;
    // A client that blocks all traffic, then leaves the others behind.
    void blockAllAndLeave(int others = 0);

    QTemporaryDir m_machine;
    std::optional<ServiceLog> m_log;
    std::optional<testsupport::TemporaryServiceRegistry> m_registry;
    std::optional<testsupport::ScopedEnvironment> m_environment;
    std::optional<testsupport::PeerLink> m_link;
    std::unique_ptr<LocalServer> m_server;
};

void TestLocalServer::initTestCase()
{
    VELMORIN_REQUIRE_TOOL("nft");
    VELMORIN_REQUIRE_TOOL("ip");
    VELMORIN_ENTER_PRIVATE_NETNS();
    QVERIFY(m_machine.isValid() && QDir().mkpath(path("records")));
    m_log.emplace(path("ProgramData"));
    m_registry.emplace();
    QVERIFY(m_registry->isValid());
    m_environment.emplace();
    m_environment->set(knownfolders::programFilesOverride, path("Program Files"));
    m_environment->set(registry::machineKeyRootVariable, path("keys"));
    m_environment->set(qelv::ipc::socketFolderVariable, path("run"));
    m_environment->set("VELMORIN_STANDIN_RECORD_DIR", path("records"));
    m_link.emplace();
    QVERIFY2(m_link->isValid(), qPrintable(m_link->errorString()));
}

void TestLocalServer::init()
{
    fwpm::resetForTesting();
    m_log->clear();
    QDir(path("run")).removeRecursively();
    QDir records(path("records"));
    for (const QString &file : records.entryList(QDir::Files))
        records.remove(file);
    setStrict(false);
}

void TestLocalServer::cleanup()
{
    m_server.reset();
    KillSwitch::instance()->refreshKillSwitch(false);
    delete WindowsFirewall::create(nullptr);
}

void TestLocalServer::setStrict(bool strict)
{
    QSettings key(path("keys/QELV/Velmorin by QELV.conf"), QSettings::IniFormat);
    key.setValue("strictKillSwitchEnabled", strict);
    key.sync();
    QCOMPARE(key.status(), QSettings::NoError);
}

int TestLocalServer::flushRuns() const
{
    return int(QDir(path("records")).entryList({"ipconfig-*.args"}, QDir::Files).size());
}

void TestLocalServer::blockAllAndLeave(int others)
{
    {
        Client client;
        QVERIFY(client.valid());
        QCOMPARE(m_server->clientCountForTesting(), others + 1);
        QVERIFY(answered(client.replica->disableAllTraffic()));
        QCOMPARE(blockAllFilters().size(), 4);
    }
    QTRY_COMPARE(m_server->clientCountForTesting(), others);
}

void TestLocalServer::everyClientGetsTheOnePublishedObject()
{
    m_server = std::make_unique<LocalServer>();
    QVERIFY(m_server->isServing());
    {
        Client first;
        Client second;
        QVERIFY(first.valid() && second.valid());
        QCOMPARE(m_server->clientCountForTesting(), 2);
        QVERIFY(answered(first.replica->flushDns()) && answered(second.replica->flushDns()));
    }
    QTRY_COMPARE(m_server->clientCountForTesting(), 0);
    // Still published for the next one.
    Client third;
    QVERIFY(third.valid());
    QCOMPARE(m_log->lines().filter("QRemoteObjectHost").filter(QRegularExpression("already|failed")), QStringList());
}

void TestLocalServer::theLastClientLeavingUndoesItsStateAfterTheGrace()
{
    m_server = std::make_unique<LocalServer>();
    {
        // A client that lets an address through and leaves: no kill switch is on.
        Client client;
        QVERIFY(client.valid());
        QVERIFY(answered(client.replica->addKillSwitchAllowedRange({"192.0.2.7"})));
        QVERIFY(!filterTexts().isEmpty());
    }
    QTRY_COMPARE(m_server->clientCountForTesting(), 0);
    QCOMPARE(m_server->cleanUpTimersForTesting(), QList<int>{1000});
    // Nothing goes before the timer has run.
    QVERIFY(!filterTexts().isEmpty());
    QCOMPARE(flushRuns(), 0);

    m_log->clear();
    m_server->runCleanUpTimersForTesting();
    // Once each: the kill switch lifted, the Xray core stopped, and the daemon's deactivation,
    // which takes the tunnel's filters away again.
    const QStringList lines = m_log->lines();
    QCOMPARE(lines.count("[DEBUG]  : Xray::stopXray()"), 1);
    QCOMPARE(lines.count("[DEBUG] WindowsFirewall : Firewall Disabled!"), 2);
    QCOMPARE(filterTexts(), QStringList());
    QString error;
    QCOMPARE(testsupport::velmorinTableListing(&error), testsupport::expectedVelmorinTable());
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(flushRuns(), 1);
    QVERIFY(m_server->cleanUpTimersForTesting().isEmpty());
}

void TestLocalServer::aClientThatLeftUnaskedLeavesTheKillSwitchOn()
{
    // The client blocked all traffic (an Xray tunnel starting under its kill switch) and went
    // without a word, as a crashed client does: the rest of its state goes, the block stays.
    m_server = std::make_unique<LocalServer>();
    blockAllAndLeave();
    m_log->clear();
    m_server->runCleanUpTimersForTesting();
    QVERIFY(m_log->lines().contains("[INFO] WgDaemonServer : No client for 1000 ms: its network state is undone"));
    QCOMPARE(m_log->lines().count("[DEBUG]  : Xray::stopXray()"), 1);
    QCOMPARE(flushRuns(), 1);
    QVERIFY(m_log->lines().filter("Firewall Disabled!").isEmpty());
    QCOMPARE(blockAllFilters().size(), 4);
    QString error;
    QCOMPARE(testsupport::velmorinTableListing(&error), testsupport::expectedVelmorinTable());
    QVERIFY2(error.isEmpty(), qPrintable(error));

    // The next client's disconnect lifts it.
    Client next;
    QVERIFY(next.valid());
    QVERIFY(answered(next.replica->disableKillSwitch()));
    QCOMPARE(filterTexts(), QStringList());
}

void TestLocalServer::aClientWithinTheGraceKeepsTheState()
{
    m_server = std::make_unique<LocalServer>();
    blockAllAndLeave();
    Client next;
    QVERIFY(next.valid());
    m_log->clear();
    m_server->runCleanUpTimersForTesting();
    QCOMPARE(blockAllFilters().size(), 4);
    QCOMPARE(flushRuns(), 0);
    QVERIFY(m_log->lines().filter("Firewall Disabled!").isEmpty());
}

void TestLocalServer::aClientLeavingAnotherKeepsTheState()
{
    m_server = std::make_unique<LocalServer>();
    Client staying;
    QVERIFY(staying.valid());
    blockAllAndLeave(1);
    QVERIFY(m_server->cleanUpTimersForTesting().isEmpty());
    QCOMPARE(blockAllFilters().size(), 4);
}

void TestLocalServer::theStrictBlockIsInPlaceAtStart()
{
    setStrict(true);
    m_server = std::make_unique<LocalServer>();
    QCOMPARE(blockAllFilters().size(), 4);
    QString error;
    const QMap<QString, QStringList> table = testsupport::velmorinTableListing(&error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(!table.isEmpty());
    QCOMPARE(table, testsupport::expectedVelmorinTable());
}

void TestLocalServer::withoutTheDaemonSocketTheRestStillStands()
{
    QVERIFY(QDir().mkpath(path("run/qelv"))); // the socket's path taken by a folder
    setStrict(true);
    m_server = std::make_unique<LocalServer>();
    QVERIFY(m_server->isServing());
    QVERIFY(m_log->lines("WgDaemonServer").contains("[ERROR] Failed to initialize the server"));
    QCOMPARE(blockAllFilters().size(), 4);

    // The watcher runs and its changes reach the clients.
    Client client;
    QVERIFY(client.valid());
    QSignalSpy changed(client.replica.get(), &IpcInterfaceReplica::networkChanged);
    const QString link = QNetworkInterface::interfaceNameFromIndex(int(m_link->localIndex()));
    QVERIFY(testsupport::runProgram(testsupport::findTool("ip"), {"link", "set", link, "down"}).ok());
    QVERIFY(testsupport::runProgram(testsupport::findTool("ip"), {"link", "set", link, "up"}).ok());
    QTRY_VERIFY_WITH_TIMEOUT(changed.count() >= 2, replicaWaitMs);
}

void TestLocalServer::withoutTheMainSocketNothingIsServed()
{
    QVERIFY(QDir().mkpath(path("run/VelmorinIpcInterface")));
    setStrict(true);
    m_server = std::make_unique<LocalServer>();
    QVERIFY(!m_server->isServing());
    QVERIFY(!QFileInfo::exists(path("run/qelv")));
    // The strict block comes before the socket, and stays when the service ends for want of it.
    QCOMPARE(blockAllFilters().size(), 4);
    QVERIFY(m_log->lines("NetworkWatcher").isEmpty());
}

void TestLocalServer::aStrictStopLeavesTheBlockForTheNextStart()
{
    setStrict(true);
    m_server = std::make_unique<LocalServer>();
    const QStringList blocked = filterTexts();
    QCOMPARE(blockAllFilters().size(), 4);
    m_server.reset();
    // The filters, and the table with them, outlive the service.
    QCOMPARE(filterTexts(), blocked);
    QString error;
    QVERIFY(!testsupport::velmorinTableListing(&error).isEmpty());
    QVERIFY(m_log->lines().contains("[INFO] KillSwitch : Strict mode: every address stays blocked after the service"));

    // Outside strict mode a stop takes everything away.
    fwpm::resetForTesting();
    setStrict(false);
    m_server = std::make_unique<LocalServer>();
    Client client;
    QVERIFY(client.valid());
    QVERIFY(answered(client.replica->disableAllTraffic()));
    QCOMPARE(blockAllFilters().size(), 4);
    m_server.reset();
    QCOMPARE(filterTexts(), QStringList());
    QCOMPARE(testsupport::velmorinTableListing(&error), (QMap<QString, QStringList>{}));
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

QTEST_GUILESS_MAIN(TestLocalServer)
#include "tst_localserver.moc"

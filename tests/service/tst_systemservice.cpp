// The service program itself: its install step against a service registry and group
// database of the test's own, and its service and console modes in a network namespace of
// the test's own, with sockets, ProgramData, Program Files, machine keys and a system bus of
// its own. A replica in this process and the replica helper (the README's test client) are
// its clients; nft and the service log judge.

#include "backgroundprogram.h"
#include "ipcendpoints.h"
#include "knownfolders/knownfolders.h"
#include "nftablescheck.h"
#include "otheruser.h"
#include "privatenetns.h"
#include "privatesystembus.h"
#include "registry/machinekey.h"
#include "rep_ipc_interface_replica.h"
#include "servicemanager/servicemanager.h"
#include "systemstate.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QRemoteObjectNode>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <pwd.h>

namespace sm = servicemanager;

namespace {

// The build passes in both paths as compile definitions, so the tests run the binaries just built
// and not an installed copy.
const QString program = QStringLiteral(VELMORIN_SERVICE_PROGRAM);
const QString replicaHelper = QStringLiteral(VELMORIN_REPLICA_HELPER);
// Upper bound in milliseconds, not a fixed delay: the waits that use it return as soon as their
// condition holds.
constexpr int serveWaitMs = 15000;
// The last line the root object writes once everything is set up.
constexpr char servingMarker[] = "m_impl->start() completed successfully";

// What the test's registry holds about the service after an install. The defaults stand for "not
// installed", so a failed lookup needs no separate error value.
struct Installed
{
    bool exists = false;
    sm::ServiceConfig config;
    QString description;
};

// Reads the entry back in this process through the same servicemanager API, so the check doesn't
// depend on what the program printed.
Installed installedService()
{
    Installed result;
    const sm::ServiceHandle service = sm::openService(sm::openSCManager(sm::scManagerConnect),
                                                      QStringLiteral("velmorin-service"), sm::serviceQueryConfig);
    // The && chain stops at the first failure, so exists is true only when the handle is valid and
    // both the configuration and the description were read.
    result.exists = service.isValid() && sm::queryServiceConfig(service, &result.config)
                    && sm::queryServiceDescription(service, &result.description);
    return result;
}

// Returns 0 when the account is missing. 0 is root's id and can't be that of "nobody", so init()
// can treat it as an error.
quint32 nobodyUid()
{
    const passwd *entry = getpwnam("nobody");
    return entry ? entry->pw_uid : 0;
}

} // namespace

// Qt Test runs initTestCase() once, then init() and cleanup() around each test function, and
// around each row of those with a _data function. The bus and the network namespace are therefore
// shared by all tests, while registry, accounts, folders and environment are new for each row. A
// firewall table or link left in the namespace would be seen by the next row.
class TestSystemService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void install_data();
    void install();
    void secondInstallChangesNothing();
    void installByAnotherUserFails();
    void runsUntilStopped();
    void consoleServer_data();
    void consoleServer();
    void aMainSocketThatCannotListenEndsTheProgram_data();
    void aMainSocketThatCannotListenEndsTheProgram();
    void aStopLeavesTheBlockOnlyInStrictMode_data();
    void aStopLeavesTheBlockOnlyInStrictMode();
    void clientsHearOfResumesAndLinkChanges();

private:
    // Names are relative to the row's temporary folder, so the result is valid only between init()
    // and cleanup().
    QString path(const QString &name) const { return m_machine->filePath(name); }
    // The program in that mode (no arguments: the service), until it serves.
    bool startServing(testsupport::BackgroundProgram &service, const QStringList &arguments);
    QByteArray logged() const;
    void setStrict();

    // These are optionals because they may be built only after the requirement checks have passed,
    // and because emplace() and reset() give each row fresh ones. Members are destroyed in reverse
    // order, so the environment goes before the folder its values point into.
    std::optional<testsupport::PrivateSystemBus> m_systemBus;
    std::optional<testsupport::TemporaryServiceRegistry> m_registry;
    std::optional<testsupport::TemporaryAccounts> m_accounts;
    std::optional<QTemporaryDir> m_machine;
    std::optional<testsupport::ScopedEnvironment> m_environment;
};

void TestSystemService::initTestCase()
{
    VELMORIN_REQUIRE_ROOT(); // the registry and the group database are root's
    VELMORIN_REQUIRE_TOOL("nft");
    VELMORIN_REQUIRE_TOOL("dbus-daemon");
    // The servers' firewall tables stay in here.
    VELMORIN_ENTER_PRIVATE_NETNS();
    // Started after the namespace is entered and kept for all rows; init() only hands its address
    // to the programs.
    m_systemBus.emplace();
    QVERIFY(m_systemBus->isValid());
}

void TestSystemService::init()
{
    VELMORIN_REQUIRE_ROOT();
    QVERIFY2(nobodyUid() != 0, "no user \"nobody\" on this machine");
    m_registry.emplace();
    m_accounts.emplace();
    m_machine.emplace();
    QVERIFY(m_registry->isValid() && m_accounts->isValid() && m_machine->isValid());
    m_environment.emplace();
    m_environment->set("VELMORIN_PROGRAMDATA", m_machine->filePath("ProgramData"));
    // The tests need root and are often started through sudo, so these two may be inherited. Left
    // set, they would name an installing user in the row that expects a group without members.
    m_environment->unset("SUDO_USER");
    m_environment->unset("PKEXEC_UID");
    // Sockets appear under "run" in the temporary folder, which is where the tests look for
    // "run/qelv" and where one of them blocks a socket's name.
    m_environment->set(qelv::ipc::socketFolderVariable, m_machine->filePath("run"));
    m_environment->set(knownfolders::programFilesOverride, m_machine->filePath("Program Files"));
    m_environment->set(registry::machineKeyRootVariable, m_machine->filePath("keys"));
    m_environment->set(testsupport::PrivateSystemBus::systemBusVariable, m_systemBus->address());
}

// Also runs after a failed or skipped test, so it has to cope with whatever state that test left.
void TestSystemService::cleanup()
{
    // Only the link test makes lan0, and it deletes the link itself when it gets to its end. This
    // covers an early return; elsewhere the command fails and its result is ignored. Deleting one
    // end of a veth pair removes the other too.
    testsupport::runProgram(testsupport::findTool("ip"), {"link", "delete", "lan0"});
    m_environment.reset();
    m_machine.reset();
    m_accounts.reset();
    m_registry.reset();
}

// groupLineEnd is compared as a suffix because a group line reads name:password:id:members and the
// id of a newly made group isn't known beforehand. ":nobody" means exactly one member, a bare ":"
// an empty member list.
void TestSystemService::install_data()
{
    QTest::addColumn<QString>("sudoUser");
    QTest::addColumn<bool>("pkexecNobody");
    QTest::addColumn<QString>("existingGroup");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("groupLineEnd");

    QTest::newRow("under sudo: the group is made with the installing user")
        << "nobody" << false << "" << 0 << ":nobody";
    QTest::newRow("under pkexec: the user of PKEXEC_UID") << "" << true << "" << 0 << ":nobody";
    // Here the suffix is the whole line, so a changed id fails the row: 64999 must still stand
    // before the new member.
    QTest::newRow("the group exists: only the member is added, its id kept")
        << "nobody" << false << "velmorin:x:64999:" << 0 << "velmorin:x:64999:nobody";
    QTest::newRow("no installing user: the group without members") << "" << false << "" << 0 << ":";
    // An exit status carries only 8 bits, so a return of -1 arrives as 255. The service is still
    // registered and the group still made; only the member is missing, and install() checks all of
    // that for this row too.
    QTest::newRow("an unknown installing user: the install fails")
        << "no-such-user-of-velmorin" << false << "" << 255 << ":";
}

void TestSystemService::install()
{
    QFETCH(QString, sudoUser);
    QFETCH(bool, pkexecNobody);
    QFETCH(QString, existingGroup);
    QFETCH(int, exitCode);
    QFETCH(QString, groupLineEnd);
    // Empty columns leave the variable unset, as init() made it, instead of setting it to an empty
    // string.
    if (!sudoUser.isEmpty())
        m_environment->set("SUDO_USER", sudoUser);
    if (pkexecNobody)
        m_environment->set("PKEXEC_UID", QString::number(nobodyUid()));
    if (!existingGroup.isEmpty())
        QVERIFY(m_accounts->addGroupLine(existingGroup));

    const testsupport::ProgramResult result = testsupport::runProgram(program, {"-i"});
    QVERIFY2(result.exitCode == exitCode, result.out + result.err);
    QVERIFY2(result.out.contains("The service velmorin-service has been installed."), result.out);

    const Installed installed = installedService();
    QVERIFY(installed.exists);
    QCOMPARE(installed.config.serviceType, sm::serviceWin32OwnProcess);
    QCOMPARE(installed.config.startType, sm::serviceDemandStart);
    QCOMPARE(installed.config.errorControl, sm::serviceErrorNormal);
    // The registered path is absolute with symbolic links resolved, and is quoted so that a path
    // with spaces stays one program name: /opt/a b/prog is stored as "/opt/a b/prog".
    QCOMPARE(installed.config.binaryPathName, u'"' + QFileInfo(program).canonicalFilePath() + u'"');
    QCOMPARE(installed.config.displayName, QStringLiteral("velmorin-service"));
    QCOMPARE(installed.config.serviceStartName, QStringLiteral("LocalSystem"));
    QCOMPARE(installed.description, QStringLiteral("Service for Velmorin"));

    const QString groupLine = m_accounts->groupLine("velmorin");
    // The prefix check matters for the rows that expect only ":" at the end; it shows that the
    // line exists and belongs to this group.
    QVERIFY2(groupLine.startsWith("velmorin:") && groupLine.endsWith(groupLineEnd), qPrintable(groupLine));
}

// Takes the registry and the group line after the first install and expects the second to succeed
// and leave both identical.
void TestSystemService::secondInstallChangesNothing()
{
    m_environment->set("SUDO_USER", "nobody");
    QVERIFY(testsupport::runProgram(program, {"-i"}).ok());
    const QByteArray registry = m_registry->contents();
    const QString groupLine = m_accounts->groupLine("velmorin");
    // Without this, two empty snapshots would compare equal below and the test would pass with
    // nothing installed.
    QVERIFY(!registry.isEmpty() && groupLine.endsWith(":nobody"));

    const testsupport::ProgramResult again = testsupport::runProgram(program, {"-i"});
    QVERIFY2(again.ok(), again.out + again.err);
    QVERIFY2(again.out.contains("The service velmorin-service is already installed."), again.out);
    QCOMPARE(m_registry->contents(), registry);
    QCOMPARE(m_accounts->groupLine("velmorin"), groupLine);
}

// Runs the install without root's rights and expects it to fail before either the registry or the
// group database is touched.
void TestSystemService::installByAnotherUserFails()
{
    VELMORIN_REQUIRE_TOOL("setpriv");
    testsupport::ReachableCopies copy;
    QString why;
    // The other user may not be able to reach the build folder, so the program and the library it
    // needs are copied to where that user can run them. If that can't be done here, the test is
    // skipped, not failed.
    if (!copy.place(testsupport::nobodyUser(), {program, QStringLiteral(VELMORIN_XRAY_LIBRARY)}, &why))
        QSKIP(qPrintable(why));
    // A valid installing user is named, so the missing rights are the only reason left for the
    // failure.
    m_environment->set("SUDO_USER", "nobody");
    // setpriv drops the user, the group and all supplementary groups before it runs the copy. The
    // "--" ends its own options, so "-i" reaches the program.
    const testsupport::ProgramResult result = testsupport::runProgram(
        testsupport::findTool("setpriv"),
        {"--reuid=nobody", "--regid=nogroup", "--clear-groups", "--", copy.filePath(QFileInfo(program).fileName()), "-i"});
    QCOMPARE(result.exitCode, 255);
    QVERIFY2(result.out.contains("could not be installed: Access is denied."), result.out);
    QVERIFY(m_registry->contents().isEmpty());
    QVERIFY(m_accounts->groupLine("velmorin").isEmpty());
}

// The program goes first in the command line: {"console"} becomes {program, "console"}, and an
// empty list leaves the program alone, which is service mode.
bool TestSystemService::startServing(testsupport::BackgroundProgram &service, const QStringList &arguments)
{
    return service.startAndWaitFor(QStringList{program} + arguments, servingMarker, serveWaitMs);
}

// Opens the file anew on each call, so it returns what has been logged up to then. A log that
// can't be opened gives an empty array, which fails any contains() check.
QByteArray TestSystemService::logged() const
{
    QFile log(path("ProgramData/Velmorin by QELV/log/velmorin-service.log"));
    return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
}

// Writes the setting to the file that stands in for the machine key. It has to be called before
// the program starts, because the block is expected to be in place by the time it serves.
void TestSystemService::setStrict()
{
    QSettings key(path("keys/QELV/Velmorin by QELV.conf"), QSettings::IniFormat);
    key.setValue("strictKillSwitchEnabled", true);
    // Forces the value to disk, where the other process can read it, and makes status() report
    // write errors.
    key.sync();
    QCOMPARE(key.status(), QSettings::NoError);
}

// Uses QProcess directly because the exit status and exit code of the stopped service are checked
// here.
void TestSystemService::runsUntilStopped()
{
    QProcess service;
    service.setProcessChannelMode(QProcess::MergedChannels);
    QByteArray output;
    // Output arrives in arbitrary pieces, so it is gathered in one buffer; a marker split over two
    // reads is still found. The waiting macro below runs the event loop that delivers this signal.
    connect(&service, &QProcess::readyRead, this, [&] { output += service.readAll(); });
    service.start(program, {});
    QVERIFY(service.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(output.contains(servingMarker), serveWaitMs);
    QVERIFY2(output.contains("Service started"), output.constData());
    QCOMPARE(service.state(), QProcess::Running);
    const testsupport::ProgramResult client = testsupport::runProgram(replicaHelper, {});
    QVERIFY2(client.ok() && client.out.contains("answered"), client.out + client.err);

    // On Unix this sends SIGTERM.
    service.terminate(); // the manager's stop request
    QVERIFY(service.waitForFinished(10000));
    output += service.readAll();
    // A process killed by an unhandled SIGTERM would be reported as CrashExit, so NormalExit with
    // code 0 shows that the service caught the signal and shut down by itself.
    QCOMPARE(service.exitStatus(), QProcess::NormalExit);
    QCOMPARE(service.exitCode(), 0);
    QVERIFY2(output.contains("Service stopped"), output.constData());

    const QByteArray log = logged();
    QVERIFY2(log.contains("Started as system service") && log.contains("Local server stopped")
                 && log.contains("Service stopped"),
             log.constData());
}

// Only an empty argument list selects service mode; each of these rows must end up in the console
// server.
void TestSystemService::consoleServer_data()
{
    QTest::addColumn<QStringList>("arguments");

    QTest::newRow("the README's command") << QStringList{"console"};
    QTest::newRow("\"tunneldaemon\" alone is no tunnel child") << QStringList{"tunneldaemon"};
    QTest::newRow("any other argument") << QStringList{"--anything"};
}

// Checks the mode both ways, by the line that must appear and the one that must not, then has a
// separate process connect as a client.
void TestSystemService::consoleServer()
{
    QFETCH(QStringList, arguments);
    testsupport::BackgroundProgram service;
    QVERIFY2(startServing(service, arguments), service.output().constData());
    QVERIFY(service.output().contains("Started as console application"));
    QVERIFY(!service.output().contains("Started as system service"));
    // The client of a second terminal.
    const testsupport::ProgramResult client = testsupport::runProgram(replicaHelper, {});
    QVERIFY2(client.ok() && client.out.contains("answered"), client.out + client.err);
    QVERIFY(QFileInfo(path("run/qelv")).exists());
    QVERIFY(logged().contains("Started as console application"));
}

void TestSystemService::aMainSocketThatCannotListenEndsTheProgram_data()
{
    QTest::addColumn<QStringList>("arguments");

    QTest::newRow("service") << QStringList{};
    QTest::newRow("console") << QStringList{"console"};
}

void TestSystemService::aMainSocketThatCannotListenEndsTheProgram()
{
    QFETCH(QStringList, arguments);
    // A directory takes the name of the main socket, so the program can't create a socket there.
    QVERIFY(QDir().mkpath(path("run/VelmorinIpcInterface")));
    // Returns only once the program has ended, so getting here already shows that it doesn't go on
    // without its main socket.
    const testsupport::ProgramResult result = testsupport::runProgram(program, arguments);
    QVERIFY2(result.exitCode != 0, result.out + result.err);
    QVERIFY2(logged().contains("\"Unable to start the server: "), logged().constData());
    // consoleServer() finds this path while the program serves; after a failed start it must not
    // be there.
    QVERIFY(!QFileInfo::exists(path("run/qelv")));
}

void TestSystemService::aStopLeavesTheBlockOnlyInStrictMode_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("stopSignal");
    QTest::addColumn<bool>("strict");

    // The signals are cast to int to match the column's type, which QFETCH requires.
    QTest::newRow("strict, the service, stopped by the manager") << QStringList{} << int(SIGTERM) << true;
    QTest::newRow("strict, the console server, Ctrl-C") << QStringList{"console"} << int(SIGINT) << true;
    QTest::newRow("strict, the console server, a kill") << QStringList{"console"} << int(SIGTERM) << true;
    QTest::newRow("a client's block, the service, stopped by the manager") << QStringList{} << int(SIGTERM) << false;
    QTest::newRow("a client's block, the console server, a kill") << QStringList{"console"} << int(SIGTERM) << false;
}

// The block comes about in two ways: from the strict setting, read at start, or from a client's
// call. Both must give the same rules while the program runs, and only the first may survive the
// stop.
void TestSystemService::aStopLeavesTheBlockOnlyInStrictMode()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, stopSignal);
    QFETCH(bool, strict);
    // Must come before startServing(), since the running program is expected to have the block
    // already.
    if (strict)
        setStrict();
    testsupport::BackgroundProgram service;
    QVERIFY2(startServing(service, arguments), service.output().constData());
    // Declared before the replica so that it is destroyed after it.
    QRemoteObjectNode node;
    std::unique_ptr<IpcInterfaceReplica> replica;
    if (!strict) {
        node.connectToNode(qelv::ipc::interfaceUrl());
        replica.reset(node.acquire<IpcInterfaceReplica>());
        // Until the source has answered, the replica isn't connected and the call below would not
        // reach the service.
        QVERIFY(replica->waitForSource(serveWaitMs));
        QRemoteObjectPendingReply<bool> blocked = replica->disableAllTraffic();
        QVERIFY(blocked.waitForFinished(serveWaitMs) && blocked.returnValue());
    }

    // Every address and every DNS port blocked both ways, for both families: four filters
    // refuse what goes out, four drop what comes in. The strict block is there before the
    // service serves.
    QString error;
    // Counts the rules made up of a number and exactly this verdict. The pattern is anchored at
    // both ends, so "7 drop" counts for "drop", but a rule with a further condition doesn't. The
    // "refuse" chain is left out because it is the target of the gotos, not one of the filters.
    const auto rulesEnding = [&error](const QString &verdict) {
        QStringList rules;
        const QMap<QString, QStringList> table = testsupport::velmorinTableListing(&error);
        for (auto chain = table.cbegin(); chain != table.cend(); ++chain)
            if (chain.key() != "refuse")
                rules += chain.value();
        return rules.filter(QRegularExpression("^\\d+ " + verdict + "$")).size();
    };
    QCOMPARE(rulesEnding("goto refuse"), 4);
    QCOMPARE(rulesEnding("drop"), 4);
    QVERIFY2(error.isEmpty(), qPrintable(error));

    // A result of 0 says only that the signal was sent; the wait below is for the actual end.
    QCOMPARE(::kill(pid_t(service.processId()), stopSignal), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!service.isRunning(), 10000);
    QVERIFY(service.output().contains("Local server stopped"));
    // In strict mode the block outlives the service, for the next start to take over;
    // otherwise everything goes with it.
    if (strict) {
        QCOMPARE(rulesEnding("goto refuse"), 4);
        QCOMPARE(rulesEnding("drop"), 4);
    } else {
        // A failed listing could look empty as well, so the error check below is needed for this
        // to prove that the table is gone.
        QCOMPARE(testsupport::velmorinTableListing(&error), (QMap<QString, QStringList>{}));
    }
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // The namespace is shared by all rows, so a strict block left here would still be in force in
    // the next one. Without strict mode there is nothing to delete and the failure is ignored.
    testsupport::runProgram(testsupport::findTool("nft"), {"delete", "table", "inet", "velmorin"});
}

// Plays both sources of events: a link change made with a veth pair, and a resume announced on the
// private bus in logind's name.
void TestSystemService::clientsHearOfResumesAndLinkChanges()
{
    VELMORIN_REQUIRE_TOOL("ip");
    const QString ip = testsupport::findTool("ip");
    QVERIFY(testsupport::runProgram(ip, {"link", "add", "lan0", "type", "veth", "peer", "name", "lan1"}).ok());
    QVERIFY(testsupport::runProgram(ip, {"link", "set", "lan0", "up"}).ok());
    QVERIFY(testsupport::runProgram(ip, {"link", "set", "lan1", "up"}).ok());
    // lan0 shows LOWER_UP once its peer is up too. Waiting for it before the service starts keeps
    // the setup from being counted as link changes.
    QTRY_VERIFY(testsupport::runProgram(ip, {"link", "show", "lan0"}).out.contains("LOWER_UP"));

    testsupport::BackgroundProgram service;
    QVERIFY2(startServing(service, {"console"}), service.output().constData());
    QRemoteObjectNode node;
    QVERIFY(node.connectToNode(qelv::ipc::interfaceUrl()));
    std::unique_ptr<IpcInterfaceReplica> replica(node.acquire<IpcInterfaceReplica>());
    QVERIFY(replica->waitForSource(serveWaitMs));
    // Attached once the replica is connected and before any event is caused, so both counts start
    // at zero.
    QSignalSpy wakeups(replica.get(), &IpcInterfaceReplica::wakeup);
    QSignalSpy changes(replica.get(), &IpcInterfaceReplica::networkChanged);

    QDBusConnection logind = m_systemBus->connect(QStringLiteral("logind"), QStringLiteral("org.freedesktop.login1"));
    QVERIFY(logind.isConnected());
    // true announces that the machine is going to sleep, false that it has woken up. The pair
    // together must give one wakeup, not two.
    QVERIFY(testsupport::PrivateSystemBus::announceSleep(logind, true));
    QVERIFY(testsupport::PrivateSystemBus::announceSleep(logind, false));
    QTRY_COMPARE_WITH_TIMEOUT(wakeups.count(), 1, serveWaitMs);
    // Closes the connection by the name it was opened with above.
    QDBusConnection::disconnectFromBus(QStringLiteral("logind"));

    // Taking lan1 down also takes the carrier from lan0, so one command changes two links.
    QVERIFY(testsupport::runProgram(ip, {"link", "set", "lan1", "down"}).ok());
    QTRY_COMPARE_WITH_TIMEOUT(changes.count(), 2, serveWaitMs); // both ends of the pair
    testsupport::runProgram(ip, {"link", "delete", "lan0"});
}

// Provides a QCoreApplication, whose event loop the spies and replicas need, without requiring a
// display.
QTEST_GUILESS_MAIN(TestSystemService)
#include "tst_systemservice.moc"

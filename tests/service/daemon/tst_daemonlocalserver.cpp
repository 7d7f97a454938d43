/*
 * Runs a real local socket server over a recording daemon and talks to it as its clients do, one
 * JSON object per line. A fresh daemon and then a fresh server are made for each test, while the
 * socket folder is set once, through the environment, for the whole run. Lines from the clients
 * become daemon calls, and replies and daemon events come back as lines for the tests to compare.
 * Nothing arrives at once, so the tests poll for results while the event loop runs.
 */
#include "daemonlocalserver.h"
#include "daemonlocalserverconnection.h"
#include "daemonprotocol.h"
#include "otheruser.h"
#include "pipeclient.h"
#include "recordingdaemon.h"
#include "servicelog.h"
#include "testsupport.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <cstdlib>
#include <ctime>

namespace {

QJsonObject object(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

// The "activate" that the client's daemon client builds for a WireGuard row whose host
// resolved to 203.0.113.5, with the kill switch on and no split tunnel.
QJsonObject clientActivate()
{
    // The types matter as much as the values: the port is a number, while the MTU and the switches
    // are text. The two ranges of prefix 0 cover all of IPv4 and IPv6.
    return object(R"({"type":"activate","privateKey":"CPK=","deviceIpv4Address":"10.8.0.2",
        "deviceIpv6Address":"fd58:baa6:dead::1","serverPublicKey":"SPK=","serverPskKey":"PSK=",
        "serverIpv4AddrIn":"203.0.113.5","deviceMTU":"1376","serverPort":51820,"serverIpv4Gateway":"203.0.113.5",
        "primaryDnsServer":"10.8.0.1","secondaryDnsServer":"9.9.9.9",
        "allowedIPAddressRanges":[{"address":"0.0.0.0","range":0,"isIpv6":false},{"address":"::","range":0,"isIpv6":true}],
        "excludedAddresses":["203.0.113.5"],"allowedDnsServers":[],"killSwitchOption":"true",
        "routeLanThroughVpn":"false"})");
}

const QJsonObject logsReply{{"type", "logs"}, {"logs", ""}};
const QJsonObject disconnectedEvent{{"type", "disconnected"}};
const QJsonObject downStatus{{"type", "status"}, {"connected", false}};

// Milliseconds since the epoch. The end-to-end test expects it back as "Tue Nov 14 22:13:20 2023",
// which is right only in UTC.
constexpr qint64 handshakeMs = 1700000000000; // the tests run in UTC

} // namespace

// QTest calls init() and cleanup() around each test function and around each of its data rows, so
// a row starts without the clients or tunnel state of the one before.
class TestDaemonLocalServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void listensAtTheSharedPath();
    void refusesToStartWithoutItsFolder();
    void messagesInOneWriteAreAnsweredInOrder();
    void splitCommandWaitsForItsLineEnd();
    void linesWithoutReply_data();
    void linesWithoutReply();
    void refusedActivationReachesOnlyTheSender_data();
    void refusedActivationReachesOnlyTheSender();
    void deactivationReachesEveryClient();
    void eventsReachEveryClient();
    void lastClientLeavingTakesTheTunnelDown();
    void overlongLineDropsOnlyThatClient();
    void refusedPeerIsDisconnected();
    void endToEndWithTheClientsLines();

private:
    std::unique_ptr<PipeClient> connectedClient();

    QTemporaryDir m_root;
    std::unique_ptr<RecordingDaemon> m_daemon;
    std::unique_ptr<DaemonLocalServer> m_server;
};

// A skip in this function skips the whole class, so without root none of the tests run. The socket
// folder has to be set here because init() starts a server before the first test body is reached.
void TestDaemonLocalServer::initTestCase()
{
    // The test's own clients are this process's user.
    if (!testsupport::isRoot())
        QSKIP("the daemon's socket lets in only root and the service's group; run the test command as root");
    qputenv("TZ", "UTC");
    tzset();
    QVERIFY(m_root.isValid());
    // Reachable by the unprivileged peer of the refusal test.
    QFile::setPermissions(m_root.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeGroup
                                             | QFile::ExeOther | QFile::ReadOther | QFile::ReadGroup);
    qputenv(qelv::ipc::socketFolderVariable, QFile::encodeName(m_root.filePath("run")));
}

void TestDaemonLocalServer::init()
{
    m_daemon = std::make_unique<RecordingDaemon>();
    m_server = std::make_unique<DaemonLocalServer>();
    QVERIFY(m_server->initialize());
}

void TestDaemonLocalServer::cleanup()
{
    // The reverse of init(): closing connections can still lead to daemon calls, so the daemon has
    // to outlive the server.
    m_server.reset();
    m_daemon.reset();
}

// Returns once the server has counted the new connection, which can be later than the client's own
// socket being connected. Without the wait, an event sent right afterwards could miss this client.
// With one client already present, before is 1 and the wait ends at 2. After 5 seconds it only
// warns and still returns the client, leaving the failure to the test's own checks.
std::unique_ptr<PipeClient> TestDaemonLocalServer::connectedClient()
{
    const int before = m_server->connectionCountForTesting();
    auto client = std::make_unique<PipeClient>();
    if (!QTest::qWaitFor([&] { return m_server->connectionCountForTesting() == before + 1; }, 5000))
        qWarning("the server did not take the client");
    return client;
}

void TestDaemonLocalServer::listensAtTheSharedPath()
{
    const QString path = m_root.filePath("run/qelv");
    QCOMPARE(qelv::daemonprotocol::socketPath(), path);
    const QFileInfo socket(path);
    QVERIFY(socket.exists());
    // Qt has separate bits for the file's owner (0x7000) and the current user (0x0700), and the
    // mask drops the owner's. What remains of 0x0777 is read, write and execute for user, group
    // and others; the folder's 0x0755 lacks write for the last two.
    QCOMPARE(socket.permissions() & 0x0777, QFile::Permissions(0x0777)); // everyone may connect
    QCOMPARE(QFileInfo(m_root.filePath("run")).permissions() & 0x0777, QFile::Permissions(0x0755));

    // A second server takes the name over from a stale entry.
    m_server.reset();
    // With the first server gone, an ordinary file takes the socket's path. Binding a socket there
    // fails unless the old entry is removed first.
    QFile stale(path);
    QVERIFY(stale.open(QIODevice::WriteOnly));
    stale.close();
    m_server = std::make_unique<DaemonLocalServer>();
    QVERIFY(m_server->initialize());
    auto client = connectedClient();
    QVERIFY(client->isConnected());
}

void TestDaemonLocalServer::refusesToStartWithoutItsFolder()
{
    // The folder variable is pointed at a plain file, below which no socket can be created. The
    // saved value goes back afterwards because later tests start their servers from the same
    // variable.
    const QByteArray saved = qgetenv(qelv::ipc::socketFolderVariable);
    QFile blocker(m_root.filePath("a-file"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    qputenv(qelv::ipc::socketFolderVariable, QFile::encodeName(blocker.fileName()));
    ServiceLog log;
    DaemonLocalServer server;
    QVERIFY(!server.initialize());
    qputenv(qelv::ipc::socketFolderVariable, saved);
    QVERIFY(log.lines(QStringLiteral("DaemonLocalServer")).contains("[ERROR] Failed to listen the daemon path"));
}

void TestDaemonLocalServer::messagesInOneWriteAreAnsweredInOrder()
{
    auto client = connectedClient();
    client->sendRaw("{\"type\":\"logs\"}\n{\"type\":\"status\"}\n");
    QTRY_COMPARE(client->messages.size(), 2);
    // QJsonObject writes its keys in alphabetical order, hence "logs" before "type". The raw text
    // also shows one line feed after each reply.
    QCOMPARE(client->raw, QByteArray("{\"logs\":\"\",\"type\":\"logs\"}\n{\"connected\":false,\"type\":\"status\"}\n"));

    // "\r\n" ends a line too; lines of white space only are no messages.
    client->sendRaw(" \r\n\t\n\n{\"type\":\"logs\"}\r\n");
    // Four lines were sent and three of them are blank, so the total rises only from 2 to 3.
    QTRY_COMPARE(client->messages.size(), 3);
    QCOMPARE(client->messages.last(), logsReply);
}

void TestDaemonLocalServer::splitCommandWaitsForItsLineEnd()
{
    auto client = connectedClient();
    const auto connections = m_server->findChildren<DaemonLocalServerConnection *>();
    QCOMPARE(connections.size(), 1);
    client->sendRaw("{\"type\":\"sta");
    // The first part is 12 bytes and the next 5 make it 17. Waiting for each count keeps the
    // writes from reaching the server as one piece.
    QTRY_COMPARE(connections.first()->pendingBytesForTesting(), 12);
    client->sendRaw("tus\"}");
    QTRY_COMPARE(connections.first()->pendingBytesForTesting(), 17);
    client->sendRaw("\n");
    QTRY_COMPARE(client->messages.size(), 1);
    QCOMPARE(client->messages.first(), downStatus);
    QCOMPARE(connections.first()->pendingBytesForTesting(), 0);

    // Nothing was answered before the line end: the next reply follows right after.
    client->sendType("logs");
    QTRY_COMPARE(client->messages.size(), 2);
    QCOMPARE(client->messages.last(), logsReply);
}

// None of these lines may be answered, not even with an error. The log tells the refused ones
// apart: input that is no JSON object, an object without a text type, and a type that matches no
// command.
void TestDaemonLocalServer::linesWithoutReply_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("logged"); // empty: no line beyond the debug ones

    QTest::newRow("cleanlogs") << QByteArray(R"({"type":"cleanlogs"})") << "";
    QTest::newRow("a type in another case") << QByteArray(R"({"type":"Status"})")
                                            << "[WARNING] Invalid command: Status";
    QTest::newRow("an unknown type") << QByteArray(R"({"type":"reboot"})") << "[WARNING] Invalid command: reboot";
    QTest::newRow("no JSON") << QByteArray("status") << "[ERROR] Invalid input";
    QTest::newRow("a JSON array") << QByteArray(R"(["status"])") << "[ERROR] Invalid input";
    QTest::newRow("no type") << QByteArray(R"({"command":"status"})")
                             << "[WARNING] No type command. Ignoring request.";
    QTest::newRow("a type that is no text") << QByteArray(R"({"type":3})")
                                            << "[WARNING] No type command. Ignoring request.";
}

void TestDaemonLocalServer::linesWithoutReply()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, logged);
    auto client = connectedClient();
    ServiceLog log;
    client->sendRaw(line + "\n");
    // Silence cannot be waited for, so a command with a known answer follows. Answers keep the
    // order of the lines, so if this reply is the first message, the tested line had none.
    client->sendType("logs");
    QTRY_COMPARE(client->messages.size(), 1);
    QCOMPARE(client->messages.first(), logsReply);
    QStringList lines = log.lines(QStringLiteral("DaemonLocalServerConnection"));
    lines.removeIf([](const QString &text) { return text.startsWith(QLatin1String("[DEBUG]")); });
    QCOMPARE(lines, logged.isEmpty() ? QStringList() : QStringList{logged});
}

void TestDaemonLocalServer::refusedActivationReachesOnlyTheSender_data()
{
    QTest::addColumn<QStringList>("removed");
    QTest::addColumn<QString>("failing");
    QTest::addColumn<QString>("logged");
    QTest::newRow("a configuration without its private key")
        << QStringList{"privateKey"} << "" << "[ERROR] Invalid configuration";
    QTest::newRow("an activation the daemon cannot carry out")
        << QStringList() << "updatePeer" << "[ERROR] Failed to activate the interface";
}

void TestDaemonLocalServer::refusedActivationReachesOnlyTheSender()
{
    QFETCH(QStringList, removed);
    QFETCH(QString, failing);
    QFETCH(QString, logged);
    auto sender = connectedClient();
    auto other = connectedClient();
    // Names the step that is to fail, updatePeer in the second row. The first row fails earlier,
    // on its missing key, and needs no failing step.
    if (!failing.isEmpty())
        m_daemon->recorder.failing = {failing};
    QJsonObject command = clientActivate();
    for (const QString &key : removed)
        command.remove(key);
    ServiceLog log;

    sender->send(command);
    QTRY_COMPARE(sender->messages.size(), 1);
    QCOMPARE(sender->messages.first(), disconnectedEvent);
    other->sendType("logs");
    QTRY_COMPARE(other->messages.size(), 1);
    QCOMPARE(other->messages.first(), logsReply);
    QVERIFY(log.lines(QStringLiteral("DaemonLocalServerConnection")).contains(logged));
    // An empty state means that nothing set up before the failure is left behind.
    QCOMPARE(m_daemon->state(), QStringList());
}

// The event is sent even with no tunnel up, and again for a repeated command: two commands give
// two events at both clients. Waiting for both between the commands keeps the rounds apart.
void TestDaemonLocalServer::deactivationReachesEveryClient()
{
    auto first = connectedClient();
    auto second = connectedClient();
    first->sendType("deactivate");
    QTRY_COMPARE(second->messages.size(), 1);
    QTRY_COMPARE(first->messages.size(), 1);
    first->sendType("deactivate");
    QTRY_COMPARE(second->messages.size(), 2);
    QTRY_COMPARE(first->messages.size(), 2);
    for (const auto *client : {first.get(), second.get()})
        QCOMPARE(client->messages, (QList<QJsonObject>{disconnectedEvent, disconnectedEvent}));
}

void TestDaemonLocalServer::eventsReachEveryClient()
{
    auto first = connectedClient();
    auto second = connectedClient();
    // The test raises the signals itself, without an activation, so only the passing on is
    // checked. The errors go out as numbers: SplitTunnelStartFailed as 3, Fatal as 1.
    emit m_daemon->connected(QStringLiteral("SPK="));
    emit m_daemon->backendFailure(DaemonError::SplitTunnelStartFailed);
    emit m_daemon->backendFailure(DaemonError::Fatal);
    QTRY_COMPARE(first->messages.size(), 3);
    QTRY_COMPARE(second->messages.size(), 3);
    QCOMPARE(first->raw, QByteArray("{\"pubkey\":\"SPK=\",\"type\":\"connected\"}\n"
                                    "{\"errorCode\":3,\"type\":\"backendFailure\"}\n"
                                    "{\"errorCode\":1,\"type\":\"backendFailure\"}\n"));
    QCOMPARE(second->raw, first->raw);

    // Nothing is kept for a client that comes later.
    auto later = connectedClient();
    later->sendType("logs");
    QTRY_COMPARE(later->messages.size(), 1);
    QCOMPARE(later->messages.first(), logsReply);
}

void TestDaemonLocalServer::lastClientLeavingTakesTheTunnelDown()
{
    auto first = connectedClient();
    auto second = connectedClient();
    first->send(clientActivate());
    QTRY_VERIFY(m_daemon->state().contains("interface"));
    // Kept for comparison: when one of two clients leaves, the tunnel must stay exactly as it is.
    const QStringList up = m_daemon->state();
    QSignalSpy disconnects(m_daemon.get(), &Daemon::disconnected);

    second.reset();
    QTRY_COMPARE(m_server->connectionCountForTesting(), 1);
    QCOMPARE(m_daemon->state(), up);

    // Emptied so that the first entry checked below comes from the takedown and not from the
    // activation.
    m_daemon->recorder.journal.clear();
    first.reset();
    QTRY_COMPARE(m_server->connectionCountForTesting(), 0);
    QCOMPARE(m_daemon->state(), QStringList());
    QCOMPARE(m_daemon->recorder.journal.first(), QStringLiteral("run Down"));
    // This takedown happens without the daemon's disconnected signal.
    QCOMPARE(disconnects.count(), 0);
    // The connection objects and their sockets go too.
    QTRY_COMPARE(m_server->findChildren<DaemonLocalServerConnection *>().size(), 0);
    QTRY_COMPARE(m_server->findChildren<QLocalSocket *>().size(), 0);
}

void TestDaemonLocalServer::overlongLineDropsOnlyThatClient()
{
    auto flooding = connectedClient();
    auto other = connectedClient();
    ServiceLog log;
    // 2 MiB without a line feed is twice the 1048576 bytes named in the log line, so the limit is
    // surely passed.
    flooding->sendRaw(QByteArray(2 * 1024 * 1024, 'x'));
    QTRY_COMPARE_WITH_TIMEOUT(flooding->socket.state(), QLocalSocket::UnconnectedState, 10000);
    QTRY_COMPARE(m_server->connectionCountForTesting(), 1);
    QVERIFY(log.lines(QStringLiteral("DaemonLocalServerConnection"))
                .contains("[ERROR] More than 1048576 bytes without a line end, dropping the client"));

    other->sendType("status");
    QTRY_COMPARE(other->messages.size(), 1);
    QCOMPARE(other->messages.first(), downStatus);
}

void TestDaemonLocalServer::refusedPeerIsDisconnected()
{
    VELMORIN_REQUIRE_ROOT();
    const testsupport::OtherUser nobody = testsupport::nobodyUser();
    QVERIFY2(nobody.found, "no user \"nobody\" on this machine");
    ServiceLog log;
    // A separate process is needed because a connection carries the user of the process that
    // opened it, and this one is root. The warning must name the child's uid and pid.
    const pid_t child =
        testsupport::connectAsFromChild(QFile::encodeName(qelv::daemonprotocol::socketPath()), nobody.uid, nobody.gid);
    QVERIFY(child > 0);
    // The child ends once the server has closed its connection.
    QCOMPARE(testsupport::childExitCode(child), 0);
    QCOMPARE(m_server->connectionCountForTesting(), 0);
    QCOMPARE(m_server->findChildren<DaemonLocalServerConnection *>().size(), 0);
    QVERIFY2(log.lines(QStringLiteral("DaemonLocalServer"))
                 .contains(QStringLiteral("[WARNING] Refused a client: uid %1 pid %2").arg(nobody.uid).arg(child)),
             qPrintable(log.lines().join('\n')));
}

// The conversation of one WireGuard connection as the client's daemon client holds it:
// "status" on connecting, "activate" at once, the "connected" event after the handshake,
// "status" polls, and "deactivate" when the user disconnects.
void TestDaemonLocalServer::endToEndWithTheClientsLines()
{
    PipeClient client;
    QTRY_VERIFY(client.isConnected());
    client.sendType("status");
    client.send(clientActivate());
    // Two lines were sent but one answer is expected: a successful activation has no direct reply,
    // and the status line was handled first, with the tunnel still down.
    QTRY_COMPARE(client.messages.size(), 1);
    QCOMPARE(client.messages.at(0), downStatus);
    QTRY_VERIFY(m_daemon->state().contains("peer SPK= 203.0.113.5:51820 0.0.0.0/0,::/0"));

    // The peer is configured, the handshake not yet seen.
    client.sendType("status");
    QTRY_COMPARE(client.messages.size(), 2);
    // "connected" is true as soon as the peer is configured; the empty date is what tells that no
    // handshake was seen.
    QCOMPARE(client.messages.at(1), (QJsonObject{{"type", "status"},
                                                 {"connected", true},
                                                 {"serverIpv4Gateway", "203.0.113.5"},
                                                 {"deviceIpv4Address", "10.8.0.2"},
                                                 {"date", ""},
                                                 {"txBytes", 0},
                                                 {"rxBytes", 0}}));

    // From here on a handshake is reported for the peer, and the daemon has to notice it without a
    // further command from the client. The last two numbers are received and then sent bytes, as
    // the next status shows with rxBytes 2048 and txBytes 1024.
    m_daemon->wg->reported[QStringLiteral("SPK=")] = {QStringLiteral("SPK="), handshakeMs, 2048, 1024};
    QTRY_COMPARE(client.messages.size(), 3);
    QCOMPARE(client.messages.at(2), (QJsonObject{{"type", "connected"}, {"pubkey", "SPK="}}));

    client.sendType("status");
    QTRY_COMPARE(client.messages.size(), 4);
    QCOMPARE(client.messages.at(3), (QJsonObject{{"type", "status"},
                                                 {"connected", true},
                                                 {"serverIpv4Gateway", "203.0.113.5"},
                                                 {"deviceIpv4Address", "10.8.0.2"},
                                                 {"date", "Tue Nov 14 22:13:20 2023"},
                                                 {"txBytes", 1024},
                                                 {"rxBytes", 2048}}));

    client.sendType("deactivate");
    QTRY_COMPARE(client.messages.size(), 5);
    QCOMPARE(client.messages.at(4), disconnectedEvent);
    QCOMPARE(m_daemon->state(), QStringList());
    // Deactivating ends the tunnel but not the conversation: the socket stays open for further
    // commands.
    QVERIFY(client.isConnected());
}

// The moc output is included below because the Q_OBJECT class is defined in this source file and
// not in a header.
QTEST_GUILESS_MAIN(TestDaemonLocalServer)
#include "tst_daemonlocalserver.moc"

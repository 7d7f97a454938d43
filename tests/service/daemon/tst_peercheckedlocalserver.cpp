// The local server every endpoint of the service uses, with real peers: this process (root)
// and children that drop to "nobody", in or out of the service's group.

#include "ipcendpoints.h"
#include "localsocket/peercheck.h"
#include "otheruser.h"
#include "peercheckedlocalserver.h"
#include "servicelog.h"
#include "testsupport.h"

#include <QFile>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

#include <unistd.h>

namespace {

// The server logs under the name it is given, and the tests read back only the lines of this
// module.
const QString module = QStringLiteral("TestEndpoint");

} // namespace

// Each case gets a new server on the same endpoint, while the socket folder, the group database
// and the record of refusals outlive it. init() and cleanup() therefore put back what a case
// changed in the last two.
class TestPeerCheckedLocalServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void peersAreCheckedAsTheyCome_data();
    void peersAreCheckedAsTheyCome();
    void oneConnectionOnly();
    void refusalsOfOnePeerAreCounted();
    void callerIsThePeerWhoseDataIsRead();
    void endpointOutsideTheTableIsRefused();

private:
    // Worked out on each call, since the folder comes from an environment variable that is set
    // only in initTestCase().
    QByteArray socketPath() const { return QFile::encodeName(qelv::ipc::socketPath(qelv::ipc::processSocketName(1))); }

    QTemporaryDir m_root;
    testsupport::OtherUser m_nobody;
    testsupport::OwnGroupDatabase m_groups;
    std::optional<PeerCheckedLocalServer> m_server;
};

void TestPeerCheckedLocalServer::initTestCase()
{
    // Only root can start children that switch to another user.
    VELMORIN_REQUIRE_ROOT();
    m_nobody = testsupport::nobodyUser();
    QVERIFY2(m_nobody.found, "no user \"nobody\" on this machine");
    QString error;
    QVERIFY2(m_groups.enter(&error), qPrintable(error));
    // A QTemporaryDir is open to its owner alone. In Qt's flags the four hex digits are owner,
    // user, group and other, so 0x7755 gives everyone else read and search permission and leaves
    // writing to root.
    QVERIFY(m_root.isValid());
    // Reachable by the unprivileged peers.
    QFile::setPermissions(m_root.path(), QFile::Permissions(0x7755));
    // Must come before the first listenOn() and socketPath(), which both depend on this folder.
    qputenv(qelv::ipc::socketFolderVariable, QFile::encodeName(m_root.filePath("run")));
}

void TestPeerCheckedLocalServer::init()
{
    // Each case sees its own first refusal of a peer.
    PeerCheckedLocalServer::resetRefusalLogForTesting();
    m_server.emplace(module);
    QVERIFY(m_server->listenOn(qelv::ipc::processSocketName(1)));
}

// Emptying the group keeps "nobody" from still being a member in the next row, where it may have
// to be refused.
void TestPeerCheckedLocalServer::cleanup()
{
    m_server.reset();
    m_groups.setGroupMembers(QString(), {});
}

// The table may use the uid of "nobody" because Qt Test runs initTestCase() before any data
// function. Without a permitted uid, root and members of the group get in. With one, only that uid
// does: membership no longer helps, and root is closed out as well.
void TestPeerCheckedLocalServer::peersAreCheckedAsTheyCome_data()
{
    QTest::addColumn<bool>("asNobody");
    QTest::addColumn<bool>("nobodyInGroup");
    QTest::addColumn<int>("permittedUid"); // -1: any permitted peer
    QTest::addColumn<bool>("accepted");

    QTest::newRow("root is let in") << false << false << -1 << true;
    QTest::newRow("another user outside the group is closed") << true << false << -1 << false;
    QTest::newRow("a member of the group is let in") << true << true << -1 << true;
    QTest::newRow("narrowed to root: a member is closed") << true << true << 0 << false;
    QTest::newRow("narrowed to the member: the member is let in") << true << true << int(m_nobody.uid) << true;
    QTest::newRow("narrowed to the member: root is closed") << false << true << int(m_nobody.uid) << false;
}

void TestPeerCheckedLocalServer::peersAreCheckedAsTheyCome()
{
    QFETCH(bool, asNobody);
    QFETCH(bool, nobodyInGroup);
    QFETCH(int, permittedUid);
    QFETCH(bool, accepted);

    // Group and permitted uid are in place before the child connects, since the peer is checked on
    // arrival.
    if (nobodyInGroup)
        QVERIFY(m_groups.setGroupMembers(QLatin1String(localsocket::serviceGroupName), {"nobody"}));
    if (permittedUid >= 0)
        m_server->setPermittedUid(quint32(permittedUid));
    ServiceLog log;
    QSignalSpy connections(&*m_server, &QLocalServer::newConnection);

    const uid_t uid = asNobody ? m_nobody.uid : getuid();
    const pid_t child = testsupport::connectAsFromChild(socketPath(), uid, asNobody ? m_nobody.gid : getgid());
    QVERIFY(child > 0);
    if (accepted) {
        QVERIFY(connections.wait(10000));
        QLocalSocket *socket = m_server->nextPendingConnection();
        QVERIFY(socket);
        const localsocket::PeerCredentials peer = m_server->peerOf(socket);
        QVERIFY(peer.valid);
        QCOMPARE(peer.uid, quint32(uid));
        QCOMPARE(peer.pid, qint64(child));
        socket->abort(); // the child ends once the server side is closed
    }
    // The child ends only when the server side is closed, whether by abort() above or by the
    // refusal. A count of 0 read after that is final and not merely early.
    QCOMPARE(testsupport::childExitCode(child), 0);
    QCOMPARE(connections.size(), accepted ? 1 : 0);
    const QStringList refusals = log.lines(module);
    QCOMPARE(refusals, accepted ? QStringList()
                                : QStringList{QStringLiteral("[WARNING] Refused a client: uid %1 pid %2").arg(uid).arg(child)});
}

void TestPeerCheckedLocalServer::oneConnectionOnly()
{
    // The limit covers all connections ever accepted by this server, not those open at one time.
    // With 1, the first client uses it up for good.
    m_server->setConnectionLimit(1);
    ServiceLog log;
    QLocalSocket first;
    first.connectToServer(QString::fromUtf8(socketPath()));
    QVERIFY(first.waitForConnected(5000));
    QTRY_VERIFY(m_server->hasPendingConnections());
    QLocalSocket *taken = m_server->nextPendingConnection();
    QVERIFY(taken);

    // The first one's leaving does not open the endpoint again.
    first.disconnectFromServer();
    // The server must have noticed the departure first. Otherwise the second client might be
    // refused merely because the first was still open.
    QTRY_COMPARE(taken->state(), QLocalSocket::UnconnectedState);
    QLocalSocket second;
    QSignalSpy closed(&second, &QLocalSocket::disconnected);
    second.connectToServer(QString::fromUtf8(socketPath()));
    QVERIFY(closed.wait(5000));
    QVERIFY(!m_server->hasPendingConnections());
    // The text says "another client", unlike the refusal of a peer that fails the check. This
    // process is itself a permitted peer, so only the limit can have closed it.
    QCOMPARE(log.lines(module),
             QStringList{QStringLiteral("[WARNING] Refused another client: uid 0 pid %1").arg(getpid())});
}

void TestPeerCheckedLocalServer::refusalsOfOnePeerAreCounted()
{
    // Replaces the window set by init() with one of 3000 ms, the "3 s" in the expected count line.
    PeerCheckedLocalServer::resetRefusalLogForTesting(3000);
    m_server->setPermittedUid(12345); // neither root nor nobody
    ServiceLog log;
    QList<pid_t> children;
    // The children share a uid but each has its own pid, so the refusals have to be grouped by
    // uid. Waiting for each child to end means 20 refusals have happened when the loop is over.
    for (int i = 0; i < 20; ++i) {
        children << testsupport::connectAsFromChild(socketPath(), m_nobody.uid, m_nobody.gid);
        QCOMPARE(testsupport::childExitCode(children.last()), 0);
    }
    // Another peer's first refusal is written while nobody's are counted.
    QLocalSocket root;
    QSignalSpy closed(&root, &QLocalSocket::disconnected);
    root.connectToServer(QString::fromUtf8(socketPath()));
    QVERIFY(closed.wait(5000));

    // One line, then the count of the ones left out once the window is over (a later window
    // starts with a line of its own): every refusal is told, in a few lines.
    const QString first = QStringLiteral("[WARNING] Refused a client: uid %1 pid %2").arg(m_nobody.uid).arg(children.first());
    const QString rootLine = QStringLiteral("[WARNING] Refused a client: uid 0 pid %1").arg(getpid());
    const QRegularExpression leftOut(
        QStringLiteral("^\\[WARNING\\] Left out (\\d+) more refusals of uid %1 within 3 s$").arg(m_nobody.uid));
    QStringList nobodys;
    // Adds up the refusals the log accounts for: a count line adds its number, any other line adds
    // 1. A first line and "Left out 19" give 20; so do two windows with 1 + 11 and 1 + 7. Each
    // call also refreshes nobodys, which the checks below read.
    const auto told = [&] {
        nobodys = log.lines(module).filter(QStringLiteral("uid %1").arg(m_nobody.uid));
        qint64 count = 0;
        for (const QString &line : nobodys) {
            const QRegularExpressionMatch match = leftOut.match(line);
            count += match.hasMatch() ? match.captured(1).toLongLong() : 1;
        }
        return count;
    };
    // The count line is written only after the 3 second window, possibly after a second one, so
    // the wait is longer than the usual 5 seconds.
    QTRY_COMPARE_WITH_TIMEOUT(told(), qint64(20), 10000);
    QCOMPARE(nobodys.first(), first);
    QVERIFY2(nobodys.size() < 20 && !nobodys.filter(leftOut).isEmpty(), qPrintable(nobodys.join('\n')));
    QVERIFY(log.lines(module).contains(rootLine));
}

void TestPeerCheckedLocalServer::callerIsThePeerWhoseDataIsRead()
{
    QLocalSocket client;
    client.connectToServer(QString::fromUtf8(socketPath()));
    QVERIFY(client.waitForConnected(5000));
    QTRY_VERIFY(m_server->hasPendingConnections());
    QLocalSocket *socket = m_server->nextPendingConnection();

    // What an owner's own handler of the data sees, as a remote call's slot would.
    localsocket::PeerCredentials seen;
    // The caller is asked for inside the handler, because it is known only in connection with the
    // data being read. Before any data has come, the check below expects none.
    connect(socket, &QLocalSocket::readyRead, this, [&seen, socket] {
        seen = PeerCheckedLocalServer::currentCaller();
        socket->readAll();
    });
    QVERIFY(!PeerCheckedLocalServer::currentCaller().valid);
    client.write("x");
    QVERIFY(client.waitForBytesWritten(5000));
    QTRY_VERIFY(seen.valid);
    QCOMPARE(seen.uid, quint32(0));
    QCOMPARE(seen.pid, qint64(getpid()));

    // Once its connection is gone, the peer is nobody's caller any more.
    delete socket;
    QVERIFY(!PeerCheckedLocalServer::currentCaller().valid);
}

void TestPeerCheckedLocalServer::endpointOutsideTheTableIsRefused()
{
    ServiceLog log;
    PeerCheckedLocalServer server(module);
    // The name is not one the endpoint table knows, so listening fails before a socket exists and
    // the reason is logged. This server is separate from the one init() has started.
    QVERIFY(!server.listenOn(QStringLiteral("VelmorinIpcInterface")));
    QVERIFY(!server.isListening());
    QCOMPARE(log.lines(module), QStringList{"[ERROR] No socket is known for the endpoint VelmorinIpcInterface"});
}

QTEST_GUILESS_MAIN(TestPeerCheckedLocalServer)
#include "tst_peercheckedlocalserver.moc"

/*
 * Checks who may talk through a local socket, judged by the credentials of the connecting process.
 * One test has a child connect as root or as nobody and compares the peer details and the verdict.
 * Another feeds hand-made credentials to the check in forked children that each see a different
 * /etc/group, and the last covers input that names no peer. Switching user and mounting need root.
 */
#include "localsocket/peercheck.h"
#include "otheruser.h"
#include "testsupport.h"

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QTest>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

using testsupport::connectAsFromChild;

class TestPeerCheck : public QObject
{
    Q_OBJECT

private slots:
    void connectingUsersAreIdentified_data();
    void connectingUsersAreIdentified();
    void serviceGroupMembersAreLetIn();
    void unknownSocketIsRefused();
};

void TestPeerCheck::connectingUsersAreIdentified_data()
{
    QTest::addColumn<bool>("asNobody");
    QTest::addColumn<bool>("permitted");
    QTest::newRow("root is let in") << false << true;
    QTest::newRow("another user outside the group is refused") << true << false;
}

void TestPeerCheck::connectingUsersAreIdentified()
{
    QFETCH(bool, asNobody);
    QFETCH(bool, permitted);
    VELMORIN_REQUIRE_ROOT();
    const testsupport::OtherUser other = testsupport::nobodyUser();
    QVERIFY2(other.found, "no user \"nobody\" on this machine");

    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/peercheck-XXXXXX"));
    QVERIFY(dir.isValid());
    // The folder is created for its owner alone. Without search rights for others, nobody's
    // connect would fail at the folder and the check would not be asked.
    QFile::setPermissions(dir.path(), QFile::Permissions(0x7777));
    QLocalServer server;
    server.setSocketOptions(QLocalServer::WorldAccessOption);
    QVERIFY(server.listen(dir.filePath(QStringLiteral("socket"))));

    const uid_t uid = asNobody ? other.uid : getuid();
    const gid_t gid = asNobody ? other.gid : getgid();
    const pid_t child = connectAsFromChild(QFile::encodeName(server.fullServerName()), uid, gid);
    QVERIFY(child > 0);
    QVERIFY(server.waitForNewConnection(10000));
    QLocalSocket *socket = server.nextPendingConnection();
    QVERIFY(socket);

    localsocket::PeerCredentials peer;
    // The peer is read from the open descriptor, so this has to come before abort().
    const bool allowed = localsocket::isPermittedPeer(socket->socketDescriptor(), &peer);
    socket->abort();
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // The details are expected in the refused row too, not just when the peer is let in.
    QVERIFY(peer.valid);
    QCOMPARE(peer.pid, qint64(child));
    QCOMPARE(peer.uid, quint32(uid));
    QCOMPARE(allowed, permitted);
}

void TestPeerCheck::serviceGroupMembersAreLetIn()
{
    VELMORIN_REQUIRE_ROOT();
    const testsupport::OtherUser other = testsupport::nobodyUser();
    QVERIFY2(other.found, "no user \"nobody\" on this machine");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile original(QStringLiteral("/etc/group"));
    QVERIFY(original.open(QIODevice::ReadOnly));
    const QByteArray groups = original.readAll();

    // The user database of a child's own mount namespace, with and without the group, so
    // the machine's /etc/group is never touched.
    auto permittedWith = [&](const QByteArray &extraLine) {
        const QString path = dir.filePath(QStringLiteral("group"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return -1;
        // A last line without a line end would swallow the added group.
        file.write(groups + (groups.endsWith('\n') ? "" : "\n") + extraLine);
        file.close();
        const pid_t child = fork();
        if (child == 0) {
            // In a shared mount tree the bind mount would spread to the parent's namespace, so
            // propagation is made private first. Exit code 2 stands for a failed setup and matches
            // neither expected result, so it cannot pass for a refusal.
            if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
                || mount(QFile::encodeName(path).constData(), "/etc/group", nullptr, MS_BIND, nullptr) != 0)
                _exit(2);
            localsocket::PeerCredentials peer;
            peer.valid = true;
            peer.uid = other.uid;
            peer.gid = other.gid;
            // _exit() ends the fork without running the exit handlers or flushing the buffers it
            // inherited from the test program.
            _exit(localsocket::isPermittedPeer(peer) ? 0 : 1);
        }
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
            return -1;
        return WEXITSTATUS(status);
    };

    QCOMPARE(permittedWith(QByteArray("velmorin:x:64999:nobody\n")), 0);
    QCOMPARE(permittedWith(QByteArray("velmorin:x:64999:\n")), 1);
    // A name that merely begins with the group's name must not count: velmorinx lists nobody, yet
    // the answer is 1.
    QCOMPARE(permittedWith(QByteArray("velmorinx:x:64999:nobody\n")), 1);
}

void TestPeerCheck::unknownSocketIsRefused()
{
    localsocket::PeerCredentials peer;
    peer.pid = 42;
    QVERIFY(!localsocket::isPermittedPeer(-1, &peer));
    QVERIFY(!peer.valid);
    QVERIFY(!localsocket::isPermittedPeer(localsocket::PeerCredentials{}));
}

QTEST_MAIN(TestPeerCheck)
#include "tst_peercheck.moc"

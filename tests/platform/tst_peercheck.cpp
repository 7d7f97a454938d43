#include "localsocket/peercheck.h"
#include "testsupport.h"

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QTest>

#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Nobody
{
    uid_t uid = 0;
    gid_t gid = 0;
    bool found = false;
};

Nobody nobody()
{
    Nobody result;
    if (const passwd *entry = getpwnam("nobody")) {
        result.uid = entry->pw_uid;
        result.gid = entry->pw_gid;
        result.found = true;
    }
    return result;
}

// Connects to path as the given user from a forked child and waits until the server
// side closes the connection (or 10 s pass).
pid_t connectAsFromChild(const QByteArray &path, uid_t uid, gid_t gid)
{
    const pid_t child = fork();
    if (child != 0)
        return child;
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)
        _exit(2);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    qstrncpy(address.sun_path, path.constData(), sizeof(address.sun_path));
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0)
        _exit(3);
    timeval limit{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    char byte = 0;
    (void)!read(fd, &byte, 1);
    _exit(0);
}

} // namespace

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
    const Nobody other = nobody();
    QVERIFY2(other.found, "no user \"nobody\" on this machine");

    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/peercheck-XXXXXX"));
    QVERIFY(dir.isValid());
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
    const bool allowed = localsocket::isPermittedPeer(socket->socketDescriptor(), &peer);
    socket->abort();
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    QVERIFY(peer.valid);
    QCOMPARE(peer.pid, qint64(child));
    QCOMPARE(peer.uid, quint32(uid));
    QCOMPARE(allowed, permitted);
}

void TestPeerCheck::serviceGroupMembersAreLetIn()
{
    VELMORIN_REQUIRE_ROOT();
    const Nobody other = nobody();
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
        file.write(groups + (groups.endsWith('\n') ? "" : "\n") + extraLine);
        file.close();
        const pid_t child = fork();
        if (child == 0) {
            if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
                || mount(QFile::encodeName(path).constData(), "/etc/group", nullptr, MS_BIND, nullptr) != 0)
                _exit(2);
            localsocket::PeerCredentials peer;
            peer.valid = true;
            peer.uid = other.uid;
            peer.gid = other.gid;
            _exit(localsocket::isPermittedPeer(peer) ? 0 : 1);
        }
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
            return -1;
        return WEXITSTATUS(status);
    };

    QCOMPARE(permittedWith(QByteArray("velmorin:x:64999:nobody\n")), 0);
    QCOMPARE(permittedWith(QByteArray("velmorin:x:64999:\n")), 1);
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

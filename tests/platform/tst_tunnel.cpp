#include "privatenetns.h"
#include "testsupport.h"
#include "tunnelprobe.h"
#include "wireguardgo.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// The tunnel library as the tunnel child runs it: the child stand-in loads it by name and
// hands it the section in the file its argument names, in this test's own network namespace
// and with a socket folder of its own. "ip", "wg" and /proc judge.

namespace probe = testsupport::tunnelprobe;

namespace {

const QString tunnelChild = QStringLiteral(VELMORIN_TUNNEL_CHILD);
const QString tunnelName = QStringLiteral("Velmorin");
const QString socketPath = QStringLiteral("/var/run/wireguard/Velmorin.sock");
constexpr int upWaitMs = 10000;

QString section(const QString &privateKey, const QString &rest = QStringLiteral("Address = 10.9.0.2/32, fd09::2/64\nMTU = 1380\n"))
{
    return QStringLiteral("[Interface]\nPrivateKey = %1\n%2DNS = 10.9.0.1\nJc = 4\nTable = off\n").arg(privateKey, rest);
}

class Child
{
public:
    explicit Child(const QString &text)
    {
        QFile file(m_folder.filePath(QStringLiteral("tunnel.conf")));
        if (file.open(QIODevice::WriteOnly)) {
            file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
            file.write(text.toUtf8());
        }
        file.close();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("VELMORIN_TUNNELCHILD_LIBRARY"), QStringLiteral(VELMORIN_TUNNEL_LIBRARY));
        m_process.setProcessEnvironment(environment);
        m_process.start(tunnelChild, {QStringLiteral("tunneldaemon"), file.fileName()});
        m_process.waitForStarted(5000);
    }
    ~Child()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    QProcess &process() { return m_process; }
    // The exit code once it has ended by itself, -1 when it did not within the limit.
    int exitCode(int timeoutMs = 15000)
    {
        if (!m_process.waitForFinished(timeoutMs) || m_process.exitStatus() != QProcess::NormalExit)
            return -1;
        return m_process.exitCode();
    }

private:
    QTemporaryDir m_folder;
    QProcess m_process;
};

// A listener on the tunnel's socket path that is not the tunnel's; it counts the bytes it gets.
class ForeignSocket
{
public:
    ForeignSocket()
    {
        m_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        qstrncpy(address.sun_path, QFile::encodeName(socketPath).constData(), sizeof address.sun_path);
        // Room for every connection made to it, so that it always answers as a live one does.
        m_listening = m_fd >= 0 && bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
                      && listen(m_fd, 4096) == 0;
    }
    ~ForeignSocket()
    {
        for (const int client : m_clients)
            close(client);
        if (m_fd >= 0)
            close(m_fd);
        QFile::remove(socketPath);
    }
    bool isListening() const { return m_listening; }
    // Takes the pending connections and what they sent.
    qsizetype bytesReceived()
    {
        for (int client; (client = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0;)
            m_clients << client;
        for (const int client : m_clients) {
            char buffer[4096];
            for (ssize_t count; (count = read(client, buffer, sizeof buffer)) > 0;)
                m_received += count;
        }
        return m_received;
    }

private:
    int m_fd = -1;
    bool m_listening = false;
    QList<int> m_clients;
    qsizetype m_received = 0;
};

} // namespace

class TestTunnel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void runsTheTunnelUntilItIsStopped();
    void sectionsItCannotRun_data();
    void sectionsItCannotRun();
    void anAdapterNameTakenAlreadyIsADeviceFailure();
    void theKeyGoesToNoOtherTunnelsSocket();
};

void TestTunnel::initTestCase()
{
    VELMORIN_REQUIRE_WIREGUARD_GO();
    VELMORIN_MAKE_WIREGUARD_SOCKET_FOLDER_PRIVATE();
    VELMORIN_ENTER_PRIVATE_NETNS();
}

void TestTunnel::cleanup()
{
    testsupport::runProgram(testsupport::findTool("ip"), {"link", "delete", tunnelName});
}

void TestTunnel::runsTheTunnelUntilItIsStopped()
{
    const testsupport::WireguardKeys keys = testsupport::generateWireguardKeys();
    QVERIFY(!keys.privateKey.isEmpty());
    Child child(section(keys.privateKey));
    QCOMPARE(child.process().state(), QProcess::Running);
    QTRY_VERIFY_WITH_TIMEOUT(probe::isUp(probe::link(tunnelName)), upWaitMs);

    const QJsonObject link = probe::link(tunnelName);
    QCOMPARE(link.value("mtu").toInt(), 1380);
    QCOMPARE(probe::addresses(link), (QStringList{"10.9.0.2/32", "fd09::2/64"}));
    // The device has the interface's key, and only through its control socket.
    const testsupport::ProgramResult shown = testsupport::runProgram(testsupport::findTool("wg"), {"show", tunnelName, "private-key"});
    QCOMPARE(QString::fromLatin1(shown.out.trimmed()), keys.privateKey);
    const QByteArray rawKey = QByteArray::fromBase64(keys.privateKey.toLatin1());
    const QList<qint64> tree = probe::processTree(child.process().processId());
    QCOMPARE(tree.size(), 2); // the child and its wireguard-go
    QCOMPARE(testsupport::processImageName(tree.at(1)), QStringLiteral("wireguard-go"));
    const QStringList holders = probe::processesHolding(child.process().processId(), {keys.privateKey.toLatin1(), rawKey.toHex()});
    QVERIFY2(holders.isEmpty(), qPrintable(holders.join(", ")));
    QVERIFY(testsupport::fileState(socketPath).exists);

    child.process().terminate();
    QCOMPARE(child.exitCode(), 0);
    QVERIFY(probe::link(tunnelName).isEmpty());
    QVERIFY(!testsupport::fileState(socketPath).exists);
    QVERIFY(!testsupport::processIsAlive(tree.at(1)));
}

void TestTunnel::sectionsItCannotRun_data()
{
    const QString key = QStringLiteral("yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=");
    QTest::addColumn<QString>("text");
    QTest::newRow("no interface section") << QStringLiteral("[Peer]\nPublicKey = %1\n").arg(key);
    QTest::newRow("lower-case section name") << section(key).replace("[Interface]", "[interface]");
    QTest::newRow("no private key") << QStringLiteral("[Interface]\nAddress = 10.9.0.2/32\n");
    QTest::newRow("a key of 31 bytes") << section(QString::fromLatin1(QByteArray(31, 'k').toBase64()));
    QTest::newRow("a key that is no Base64") << section(QStringLiteral("not a key at all"));
    QTest::newRow("no address") << section(key, QString());
    QTest::newRow("an address that is none") << section(key, QStringLiteral("Address = 10.9.0.300/32\n"));
    QTest::newRow("a prefix past the family's") << section(key, QStringLiteral("Address = 10.9.0.2/33\n"));
    QTest::newRow("an MTU too small to carry IPv4") << section(key, QStringLiteral("Address = 10.9.0.2/32\nMTU = 100\n"));
    QTest::newRow("an MTU that is no number") << section(key, QStringLiteral("Address = 10.9.0.2/32\nMTU = big\n"));
}

void TestTunnel::sectionsItCannotRun()
{
    QFETCH(QString, text);
    Child child(text);
    // "Error while loading the WireGuard configuration file from path."
    QCOMPARE(child.exitCode(), 2);
    QVERIFY(probe::link(tunnelName).isEmpty());
    QVERIFY(!testsupport::fileState(socketPath).exists);
}

void TestTunnel::anAdapterNameTakenAlreadyIsADeviceFailure()
{
    QVERIFY(testsupport::runProgram(testsupport::findTool("ip"), {"link", "add", tunnelName, "type", "bridge"}).ok());
    Child child(section(testsupport::generateWireguardKeys().privateKey));
    // "Error while creating a WinTun device."
    QCOMPARE(child.exitCode(), 3);
    QCOMPARE(probe::link(tunnelName).value("link_type").toString(), QStringLiteral("ether")); // the bridge, untouched
}

void TestTunnel::theKeyGoesToNoOtherTunnelsSocket()
{
    // A live socket of that name served by another process: wireguard-go will not take it
    // over, and the library talks to no socket but its own device's.
    ForeignSocket foreign;
    QVERIFY(foreign.isListening());
    Child child(section(testsupport::generateWireguardKeys().privateKey));
    const int code = child.exitCode();
    QVERIFY2(code == 3 || code == 4, qPrintable(QString::number(code)));
    QCOMPARE(foreign.bytesReceived(), 0);
    QVERIFY(probe::link(tunnelName).isEmpty());
}

QTEST_GUILESS_MAIN(TestTunnel)
#include "tst_tunnel.moc"

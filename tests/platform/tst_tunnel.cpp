#include "knownfolders/knownfolders.h"
#include "privatenetns.h"
#include "ringlogfile.h"
#include "systemstate.h"
#include "testsupport.h"
#include "tunnelprobe.h"
#include "wireguardgo.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QNetworkDatagram>
#include <QUdpSocket>

#include <QtEndian>

#include <cerrno>
#include <memory>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// The tunnel library as the tunnel child runs it: the child stand-in loads it by name and
// hands it the section in the file its argument names, in this test's own network namespace
// and with a socket folder of its own, its ring log in a Program Files folder of the test's.
// "ip", "wg", /proc and the ring log's bytes judge.

namespace probe = testsupport::tunnelprobe;

namespace {

const QString tunnelChild = QStringLiteral(VELMORIN_TUNNEL_CHILD);
const QString tunnelName = QStringLiteral("Velmorin");
const QString socketPath = QStringLiteral("/var/run/wireguard/Velmorin.sock");
constexpr int upWaitMs = 10000;

QString section(const QString &privateKey, const QString &rest = QStringLiteral("Address = 10.9.0.2/32, fd09::2/64\nMTU = 1380\n"))
{
    return QStringLiteral("[Interface]\nPrivateKey = %1\n%2DNS = 10.9.0.1\nTable = off\n").arg(privateKey, rest);
}

// A section with owg keys of the wire form (as the daemon writes them, "JMin" and all) and
// others that stay recorded.
QString owgSection(const QString &privateKey, const QString &owg = QStringLiteral(
                                                  "Jc = 2\nJMin = 10\nJMax = 20\nS1 = 15\nH1 = 100-200\nH4 = 7000-7999\n"
                                                  "I1 = <b 0xf00d><Q 1><r 4>\nI2 = \nRandomTrailers = 1\n"))
{
    return section(privateKey, QStringLiteral("Address = 10.9.0.2/32\nMTU = 1380\n") + owg);
}

// The process that serves the tunnel's control pipe, 0 when none does.
qint64 controlPipeServer()
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    qstrncpy(address.sun_path, QFile::encodeName(socketPath).constData(), sizeof address.sun_path);
    ucred peer{};
    socklen_t size = sizeof peer;
    const bool served = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
                        && getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0;
    if (fd >= 0)
        close(fd);
    return served ? peer.pid : 0;
}

// What the socket folder holds of the tunnel: its pipe, wireguard-go's own folder.
QStringList tunnelSockets()
{
    return QDir(QStringLiteral("/var/run/wireguard"))
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
        .filter(tunnelName);
}

// The datagrams that reach a UDP socket on the loopback, as a server there sees them.
class UdpSink
{
public:
    explicit UdpSink(const QHostAddress &address = QHostAddress(QHostAddress::LocalHost)) { m_socket.bind(address, 0); }
    quint16 port() const { return m_socket.localPort(); }
    QList<QByteArray> received()
    {
        while (m_socket.hasPendingDatagrams())
            m_datagrams << m_socket.receiveDatagram().data();
        return m_datagrams;
    }
    bool waitFor(qsizetype count, int timeoutMs = 10000)
    {
        return QTest::qWaitFor([&] { return received().size() >= count; }, timeoutMs);
    }

private:
    QUdpSocket m_socket;
    QList<QByteArray> m_datagrams;
};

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
    void runsBehindTheOwgLayer_data();
    void runsBehindTheOwgLayer();
    void owgKeysThatChangeNothingKeepTheDirectPath();
    void aPeerTheLayerCannotRelayEndsTheTunnel();
    void sectionsItCannotRun_data();
    void sectionsItCannotRun();
    void anAdapterNameTakenAlreadyIsADeviceFailure();
    void theKeyGoesToNoOtherTunnelsSocket_data();
    void theKeyGoesToNoOtherTunnelsSocket();
    void ringLogFiles_data();
    void ringLogFiles();
    void aRingLogThatCannotBeOpenedIsCodeOne();

private:
    QString ringLogPath() const { return m_programFiles.filePath("Velmorin/Data/log.bin"); }

    QTemporaryDir m_programFiles;
    std::unique_ptr<testsupport::ScopedEnvironment> m_environment;
};

void TestTunnel::initTestCase()
{
    VELMORIN_REQUIRE_WIREGUARD_GO();
    VELMORIN_MAKE_WIREGUARD_SOCKET_FOLDER_PRIVATE();
    VELMORIN_ENTER_PRIVATE_NETNS();
    QVERIFY(m_programFiles.isValid());
    m_environment = std::make_unique<testsupport::ScopedEnvironment>(knownfolders::programFilesOverride,
                                                                      m_programFiles.path());
    // wireguard-go says what it does, so that its lines reach the ring log.
    m_environment->set("LOG_LEVEL", QStringLiteral("verbose"));
}

void TestTunnel::cleanup()
{
    testsupport::runProgram(testsupport::findTool("ip"), {"link", "delete", tunnelName});
    QFile::remove(ringLogPath());
}

void TestTunnel::runsTheTunnelUntilItIsStopped()
{
    const testsupport::WireguardKeys keys = testsupport::generateWireguardKeys();
    QVERIFY(!keys.privateKey.isEmpty());
    const quint64 startNs = quint64(QDateTime::currentMSecsSinceEpoch()) * 1000000;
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
    // No layer: wireguard-go serves the pipe itself.
    QCOMPARE(controlPipeServer(), tree.at(1));

    child.process().terminate();
    QCOMPARE(child.exitCode(), 0);
    QVERIFY(probe::link(tunnelName).isEmpty());
    QVERIFY(!testsupport::fileState(socketPath).exists);
    QVERIFY(!testsupport::processIsAlive(tree.at(1)));

    // Each step in its slot, in order, stamped in the run; wireguard-go's own lines among them.
    const testsupport::ringlog::Contents ring = testsupport::ringlog::read(ringLogPath());
    QCOMPARE(ring.size, testsupport::ringlog::expectedSize);
    QCOMPARE(ring.magic, testsupport::ringlog::expectedMagic);
    QCOMPARE(qsizetype(ring.nextIndex), ring.lines.size());
    const QStringList texts = testsupport::ringlog::texts(ring);
    const QStringList steps = QStringList(texts).filter(QRegularExpression("^(?!wireguard-go: )"));
    QCOMPARE(steps, (QStringList{"Starting the tunnel Velmorin", "Interface section read: 2 address(es), MTU 1380",
                                 "Recorded, not applied: DNS, Table", "Starting wireguard-go for Velmorin",
                                 "The device listens on its control pipe", "The device took PrivateKey",
                                 "Address and MTU set; the adapter is up", "Stop requested; taking the tunnel down",
                                 "The tunnel service stopped"}));
    QVERIFY2(texts.filter(QRegularExpression("^wireguard-go: .*UAPI")).size() > 0, qPrintable(texts.join('\n')));
    quint64 previous = startNs;
    for (const testsupport::ringlog::Line &line : ring.lines) {
        QVERIFY(line.timestamp >= previous);
        previous = line.timestamp;
    }
    QVERIFY(previous <= quint64(QDateTime::currentMSecsSinceEpoch() + 1) * 1000000);
    // Recorded keys are named, their values and the private key are not there.
    for (const QString &secret : {keys.privateKey, QString::fromLatin1(rawKey.toHex()), QStringLiteral("10.9.0.1")})
        QVERIFY2(!texts.join('\n').contains(secret), qPrintable(secret));
}

void TestTunnel::runsBehindTheOwgLayer_data()
{
    QTest::addColumn<QString>("serverAddress");
    QTest::newRow("a server on IPv4") << QStringLiteral("127.0.0.1");
    QTest::newRow("a server on IPv6") << QStringLiteral("::1");
}

void TestTunnel::runsBehindTheOwgLayer()
{
    QFETCH(QString, serverAddress);
    const testsupport::WireguardKeys keys = testsupport::generateWireguardKeys();
    const testsupport::WireguardKeys peer = testsupport::generateWireguardKeys();
    QVERIFY(!keys.privateKey.isEmpty() && !peer.publicKey.isEmpty());
    Child child(owgSection(keys.privateKey));
    QTRY_VERIFY_WITH_TIMEOUT(probe::isUp(probe::link(tunnelName)), upWaitMs);
    const QList<qint64> tree = probe::processTree(child.process().processId());
    QCOMPARE(tree.size(), 2);
    // The child serves the pipe; wireguard-go's own socket is in a folder of the tunnel's.
    QTRY_COMPARE_WITH_TIMEOUT(controlPipeServer(), child.process().processId(), upWaitMs);
    const QStringList sockets = tunnelSockets();
    QCOMPARE(sockets.size(), 2);
    QVERIFY2(sockets.contains("Velmorin.sock") && sockets.filter(QRegularExpression("^\\.Velmorin-owg\\.")).size() == 1,
             qPrintable(sockets.join(", ")));

    // The pipe answers as wireguard-go's does, through the layer.
    const QString wg = testsupport::findTool("wg");
    QCOMPARE(QString::fromLatin1(testsupport::runProgram(wg, {"show", tunnelName, "private-key"}).out.trimmed()),
             keys.privateKey);
    UdpSink server{QHostAddress(serverAddress)};
    QVERIFY(server.port() != 0);
    const QString endpoint = QHostAddress(serverAddress).protocol() == QAbstractSocket::IPv6Protocol
                                 ? QStringLiteral("[%1]:%2").arg(serverAddress).arg(server.port())
                                 : QStringLiteral("%1:%2").arg(serverAddress).arg(server.port());
    const testsupport::ProgramResult set = testsupport::runProgram(
        wg, {"set", tunnelName, "peer", peer.publicKey, "endpoint", endpoint, "allowed-ips", "10.9.0.1/32",
             "persistent-keepalive", "1"});
    QVERIFY2(set.ok(), set.err.constData());
    // Its status gives the endpoint it was told, not the layer's socket.
    const QList<QStringList> dump = probe::dump(tunnelName);
    QCOMPARE(dump.size(), 2);
    QCOMPARE(dump.at(1).at(0), peer.publicKey);
    QCOMPARE(dump.at(1).at(2), endpoint);

    // At the server: the special packet, two junk datagrams, the initiation in the wire form.
    QVERIFY(server.waitFor(4));
    const QList<QByteArray> datagrams = server.received();
    QCOMPARE(datagrams.at(0).size(), 6);
    QCOMPARE(datagrams.at(0).left(2).toHex(), QByteArray("f00d"));
    for (const QByteArray &junk : datagrams.mid(1, 2))
        QVERIFY2(junk.size() >= 10 && junk.size() <= 20, qPrintable(QString::number(junk.size())));
    const QByteArray initiation = datagrams.at(3);
    QCOMPARE(initiation.size(), 15 + 148);
    const quint32 type = qFromLittleEndian<quint32>(initiation.constData() + 15);
    QVERIFY2(type >= 100 && type <= 200, qPrintable(QString::number(type)));

    child.process().terminate();
    QCOMPARE(child.exitCode(), 0);
    QVERIFY(probe::link(tunnelName).isEmpty());
    QCOMPARE(tunnelSockets(), QStringList());
    QVERIFY(!testsupport::processIsAlive(tree.at(1)));

    const QStringList steps = testsupport::ringlog::texts(testsupport::ringlog::read(ringLogPath()))
                                  .filter(QRegularExpression("^(?!wireguard-go: )"));
    QCOMPARE(steps, (QStringList{"Starting the tunnel Velmorin", "Interface section read: 1 address(es), MTU 1380",
                                 "Recorded, not applied: RandomTrailers, DNS, Table",
                                 "owg: a special packet names the unknown tag Q; it adds nothing",
                                 "owg wire form of Jc, JMin, JMax, S1, H1, H4, I1, I2: the owg layer carries the traffic",
                                 "Starting wireguard-go for Velmorin", "The device listens on its control pipe",
                                 "The device took PrivateKey", "Address and MTU set; the adapter is up",
                                 "The owg layer relays the peers; the control pipe is its",
                                 "Stop requested; taking the tunnel down", "The tunnel service stopped"}));
}

void TestTunnel::owgKeysThatChangeNothingKeepTheDirectPath()
{
    // Keys of the standard form (as a plain row's section may carry them) need no layer.
    Child child(owgSection(testsupport::generateWireguardKeys().privateKey,
                           QStringLiteral("Jc = 0\nS1 = 0\nH1 = 1\nH4 = 4-4\nI1 = \nI2 = \nH2 = x\n")));
    QTRY_VERIFY_WITH_TIMEOUT(probe::isUp(probe::link(tunnelName)), upWaitMs);
    const QList<qint64> tree = probe::processTree(child.process().processId());
    QCOMPARE(tree.size(), 2);
    QCOMPARE(controlPipeServer(), tree.at(1));
    QCOMPARE(tunnelSockets(), QStringList{"Velmorin.sock"});
    child.process().terminate();
    QCOMPARE(child.exitCode(), 0);
    const QStringList texts = testsupport::ringlog::texts(testsupport::ringlog::read(ringLogPath()));
    QVERIFY2(texts.contains("owg: H2 is no type range; its messages keep the standard type"), qPrintable(texts.join('\n')));
    QVERIFY2(texts.contains("owg keys Jc, S1, H1, H4, I1, I2, H2 leave the wire as it is: no owg layer"),
             qPrintable(texts.join('\n')));
}

void TestTunnel::aPeerTheLayerCannotRelayEndsTheTunnel()
{
    // A layer that cannot make a peer's sockets must not let the peer reach wireguard-go with
    // its real endpoint: the request is refused and the tunnel ends, which its service reports
    // as the tunnel's failure. Here the child runs out of descriptors.
    Child child(owgSection(testsupport::generateWireguardKeys().privateKey));
    QTRY_VERIFY_WITH_TIMEOUT(probe::isUp(probe::link(tunnelName)), upWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(controlPipeServer(), child.process().processId(), upWaitMs);
    // Only a started layer holds all it needs; counted earlier, the limit would leave no room to accept.
    QTRY_VERIFY_WITH_TIMEOUT(testsupport::ringlog::texts(testsupport::ringlog::read(ringLogPath()))
                                 .contains("The owg layer relays the peers; the control pipe is its"),
                             upWaitMs);
    const pid_t pid = pid_t(child.process().processId());
    // One free descriptor: enough to accept the request, not to make a socket for it.
    const int free = testsupport::lowestFreeDescriptor(pid);
    QVERIFY(free >= 0);
    const rlimit limit{rlim_t(free) + 1, rlim_t(free) + 1};
    QCOMPARE(prlimit(pid, RLIMIT_NOFILE, &limit, nullptr), 0);

    UdpSink server;
    const testsupport::ProgramResult set = testsupport::runTool(
        "wg", {"set", tunnelName, "peer", testsupport::generateWireguardKeys().publicKey, "endpoint",
               QStringLiteral("127.0.0.1:%1").arg(server.port()), "persistent-keepalive", "1"});
    QVERIFY(!set.ok());
    // "Error while binding sockets to default routes."
    QCOMPARE(child.exitCode(), 8);
    QVERIFY(server.received().isEmpty());
    QCOMPARE(tunnelSockets(), QStringList());
    const QStringList texts = testsupport::ringlog::texts(testsupport::ringlog::read(ringLogPath()))
                                  .filter(QRegularExpression("^(?!wireguard-go: )"));
    QVERIFY2(texts.last().startsWith("The owg layer failed: the owg layer cannot relay a peer: ")
                 && texts.last().endsWith("; the tunnel service ends with code 8"),
             qPrintable(texts.join('\n')));
}

void TestTunnel::sectionsItCannotRun_data()
{
    const QString key = QStringLiteral("yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("reason");
    const QString noSection = QStringLiteral("the text holds no interface section");
    QTest::newRow("no interface section") << QStringLiteral("[Peer]\nPublicKey = %1\n").arg(key) << noSection;
    QTest::newRow("lower-case section name") << section(key).replace("[Interface]", "[interface]") << noSection;
    QTest::newRow("no private key") << QStringLiteral("[Interface]\nAddress = 10.9.0.2/32\n") << "PrivateKey is missing";
    QTest::newRow("a key of 31 bytes") << section(QString::fromLatin1(QByteArray(31, 'k').toBase64()))
                                       << "PrivateKey is not a key";
    QTest::newRow("a key that is no Base64") << section(QStringLiteral("not a key at all")) << "PrivateKey is not a key";
    QTest::newRow("no address") << section(key, QString()) << "Address is missing";
    QTest::newRow("an address that is none") << section(key, QStringLiteral("Address = 10.9.0.300/32\n"))
                                             << "Address holds no address";
    QTest::newRow("a prefix past the family's") << section(key, QStringLiteral("Address = 10.9.0.2/33\n"))
                                                << "Address holds no address";
    QTest::newRow("an MTU too small to carry IPv4")
        << section(key, QStringLiteral("Address = 10.9.0.2/32\nMTU = 100\n")) << "MTU is not a usable size";
    QTest::newRow("an MTU that is no number") << section(key, QStringLiteral("Address = 10.9.0.2/32\nMTU = big\n"))
                                              << "MTU is not a usable size";
    QTest::newRow("a negative owg prefix") << owgSection(key, QStringLiteral("S4 = -1\n")) << "the owg key S4 is out of range";
    QTest::newRow("an owg type range of every value")
        << owgSection(key, QStringLiteral("H1 = 0-4294967295\n")) << "the owg key H1 is out of range";
}

void TestTunnel::sectionsItCannotRun()
{
    QFETCH(QString, text);
    QFETCH(QString, reason);
    Child child(text);
    // "Error while loading the WireGuard configuration file from path."
    QCOMPARE(child.exitCode(), 2);
    QVERIFY(probe::link(tunnelName).isEmpty());
    QVERIFY(!testsupport::fileState(socketPath).exists);
    // Nothing was started: the reason is the line after what was read.
    const QStringList texts = testsupport::ringlog::texts(testsupport::ringlog::read(ringLogPath()));
    QCOMPARE(texts.first(), QStringLiteral("Starting the tunnel Velmorin"));
    QCOMPARE(texts.last(), "Cannot read the interface section: " + reason + "; the tunnel service ends with code 2");
    QVERIFY(texts.filter("wireguard-go").isEmpty());
}

void TestTunnel::anAdapterNameTakenAlreadyIsADeviceFailure()
{
    QVERIFY(testsupport::runProgram(testsupport::findTool("ip"), {"link", "add", tunnelName, "type", "bridge"}).ok());
    Child child(section(testsupport::generateWireguardKeys().privateKey));
    // "Error while creating a WinTun device."
    QCOMPARE(child.exitCode(), 3);
    QCOMPARE(probe::link(tunnelName).value("link_type").toString(), QStringLiteral("ether")); // the bridge, untouched
}

void TestTunnel::theKeyGoesToNoOtherTunnelsSocket_data()
{
    QTest::addColumn<bool>("owg");
    QTest::newRow("wireguard-go's own pipe") << false;
    QTest::newRow("behind the owg layer") << true;
}

void TestTunnel::theKeyGoesToNoOtherTunnelsSocket()
{
    // A live socket of that name served by another process: neither wireguard-go nor the
    // layer takes it over, and the library talks to no socket but its own device's.
    QFETCH(bool, owg);
    ForeignSocket foreign;
    QVERIFY(foreign.isListening());
    const QString key = testsupport::generateWireguardKeys().privateKey;
    Child child(owg ? owgSection(key) : section(key));
    const int code = child.exitCode();
    QVERIFY2(code == 3 || code == 4, qPrintable(QString::number(code)));
    QCOMPARE(foreign.bytesReceived(), 0);
    QVERIFY(probe::link(tunnelName).isEmpty());
}

void TestTunnel::ringLogFiles_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<quint32>("firstSlot");

    QByteArray ring(int(testsupport::ringlog::expectedSize), '\0');
    qToLittleEndian<quint32>(testsupport::ringlog::expectedMagic, ring.data());
    qToLittleEndian<quint32>(2050, ring.data() + 4);
    QByteArray stale = ring;
    qToLittleEndian<quint32>(0xDEADBEEF, stale.data());
    QTest::newRow("no file: made at its full size") << QByteArray() << 0u;
    QTest::newRow("a ring of ours: written on from its next index") << ring << 2050u;
    QTest::newRow("a whole file of another magic: cleared") << stale << 0u;
    QTest::newRow("a file cut short: made whole and cleared") << ring.left(4096) << 0u;
    QTest::newRow("a longer file: cut to the ring and cleared") << ring + QByteArray(100, 'x') << 0u;
}

void TestTunnel::ringLogFiles()
{
    QFETCH(QByteArray, before);
    QFETCH(quint32, firstSlot);
    if (!before.isNull()) {
        QVERIFY(QDir().mkpath(QFileInfo(ringLogPath()).path()));
        QFile file(ringLogPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(before), before.size());
    }
    Child child(section(QStringLiteral("yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk="), QString()));
    QCOMPARE(child.exitCode(), 2);

    const testsupport::ringlog::Contents ring = testsupport::ringlog::read(ringLogPath());
    QCOMPARE(ring.size, testsupport::ringlog::expectedSize);
    QCOMPARE(ring.magic, testsupport::ringlog::expectedMagic);
    // Two lines, in the two slots after the index it found.
    QCOMPARE(ring.nextIndex, firstSlot + 2);
    QCOMPARE(ring.lines.size(), 2);
    QFile file(ringLogPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QCOMPARE(bytes.mid(8 + 520 * ((firstSlot % 2048)) + 8, 28), QByteArray("Starting the tunnel Velmorin"));
    if (before.isNull()) // a new file is the service account's alone
        QCOMPARE(QFile::permissions(ringLogPath()) & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
                 QFile::Permissions());
}

void TestTunnel::aRingLogThatCannotBeOpenedIsCodeOne()
{
    // Its folder's place is taken by a file.
    QVERIFY(QDir(m_programFiles.filePath("Velmorin")).removeRecursively());
    QFile blocker(m_programFiles.filePath("Velmorin"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    Child child(section(testsupport::generateWireguardKeys().privateKey));
    // "Error when opening the ringlogger log file"
    QCOMPARE(child.exitCode(), 1);
    QVERIFY(probe::link(tunnelName).isEmpty());
    QVERIFY(blocker.remove());
}

QTEST_GUILESS_MAIN(TestTunnel)
#include "tst_tunnel.moc"

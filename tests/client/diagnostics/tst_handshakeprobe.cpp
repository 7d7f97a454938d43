// The handshake probe on real sockets: its datagrams at a UDP sink, judged by an
// independent Python implementation of the handshake (wgpeer.py); a stock wireguard-go in a
// namespace of its own; cookie replies crafted by the Python peer; a delay relay; several
// probes at once.
//
// This process runs in a network namespace of its own. wireguard-go's namespace is joined
// to it by a veth pair: "wgp0" with 10.76.0.1 here, "wgp1" with 10.76.0.2 there, where the
// server listens on port 51820. Each probe that reaches wireguard-go uses a client key of
// its own: the server ignores a second initiation of one peer within a short time.

#include "handshakeprobe.h"
#include "messagelog.h"
#include "privatenetns.h"
#include "testsupport.h"
#include "udpdelayrelay.h"
#include "wireguardgo.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>
#include <QtEndian>

#include <chrono>
#include <condition_variable>
#include <latch>
#include <memory>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

using testsupport::WireguardKeys;

namespace {

const QString serverAddress = QStringLiteral("10.76.0.2");
const QString hereAddress = QStringLiteral("10.76.0.1");
constexpr quint16 serverPort = 51820;
// A probe that gets its answer returns with it; this only bounds a lost one.
constexpr int answeredTimeoutMs = 4000;
// Probes that must end without an answer wait this long.
constexpr int silentTimeoutMs = 300;
constexpr int plainPeerCount = 48;
constexpr int presharedPeerCount = 4;

struct SinkDatagram
{
    QByteArray bytes;
    std::chrono::steady_clock::time_point arrival;
};

// A UDP socket that takes whatever is sent to it, noting when each datagram came.
class UdpSink
{
public:
    explicit UdpSink(const QHostAddress &address)
    {
        const bool v6 = address.protocol() == QAbstractSocket::IPv6Protocol;
        m_fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        m_wake = ::eventfd(0, EFD_CLOEXEC);
        if (v6) {
            auto *in6 = reinterpret_cast<sockaddr_in6 *>(&m_address);
            in6->sin6_family = AF_INET6;
            const Q_IPV6ADDR bytes = address.toIPv6Address();
            std::memcpy(&in6->sin6_addr, bytes.c, 16);
            m_length = sizeof *in6;
        } else {
            auto *in = reinterpret_cast<sockaddr_in *>(&m_address);
            in->sin_family = AF_INET;
            in->sin_addr.s_addr = htonl(address.toIPv4Address());
            m_length = sizeof *in;
        }
        if (m_fd < 0 || m_wake < 0 || ::bind(m_fd, reinterpret_cast<sockaddr *>(&m_address), m_length) != 0
            || ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&m_address), &m_length) != 0)
            return;
        m_port = ntohs(v6 ? reinterpret_cast<sockaddr_in6 *>(&m_address)->sin6_port
                          : reinterpret_cast<sockaddr_in *>(&m_address)->sin_port);
        m_thread = std::thread([this] { run(); });
    }
    ~UdpSink()
    {
        if (m_thread.joinable()) {
            const quint64 one = 1;
            (void)::write(m_wake, &one, sizeof one);
            m_thread.join();
        }
        for (const int fd : {m_fd, m_wake})
            if (fd >= 0)
                ::close(fd);
    }
    UdpSink(const UdpSink &) = delete;
    UdpSink &operator=(const UdpSink &) = delete;

    quint16 port() const { return m_port; }

    // Everything sent so far: a marker of its own sent now comes after all of it.
    QList<SinkDatagram> received()
    {
        const int sender = ::socket(m_address.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        (void)::sendto(sender, markerBytes.constData(), size_t(markerBytes.size()), 0,
                       reinterpret_cast<const sockaddr *>(&m_address), m_length);
        ::close(sender);
        std::unique_lock lock(m_mutex);
        if (!m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_markers > 0; }))
            qWarning() << "the sink's marker never came";
        --m_markers;
        return std::exchange(m_datagrams, {});
    }

private:
    void run()
    {
        for (;;) {
            pollfd fds[] = {{m_fd, POLLIN, 0}, {m_wake, POLLIN, 0}};
            ::poll(fds, 2, -1);
            if (fds[1].revents)
                return;
            char buffer[65536];
            const ssize_t size = ::recv(m_fd, buffer, sizeof buffer, 0);
            const auto arrival = std::chrono::steady_clock::now();
            if (size < 0)
                continue;
            const std::lock_guard lock(m_mutex);
            if (QByteArrayView(buffer, size) == markerBytes)
                ++m_markers;
            else
                m_datagrams.append({QByteArray(buffer, size), arrival});
            m_changed.notify_all();
        }
    }

    static inline const QByteArray markerBytes = QByteArrayLiteral("\xffthe sink's own marker\xff");
    int m_fd = -1;
    int m_wake = -1;
    sockaddr_storage m_address{};
    socklen_t m_length = 0;
    quint16 m_port = 0;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    QList<SinkDatagram> m_datagrams;
    int m_markers = 0;
};

QString wgPeerScript()
{
    return QStringLiteral(WGPEER_SCRIPT);
}

// Runs the Python peer once; its trimmed output, empty (with a warning) on failure.
QByteArray wgPeer(const QStringList &arguments)
{
    const testsupport::ProgramResult result =
        testsupport::runTool(QStringLiteral("python3"), QStringList{wgPeerScript()} + arguments, {}, 60000);
    if (!result.ok())
        qWarning() << "wgpeer.py" << arguments.first() << "failed:" << result.err;
    return result.out.trimmed();
}

// How the Python peer, as a server holding serverPrivate, reads each datagram with its
// parameter set.
QList<QJsonObject> consumed(const QString &serverPrivate, const QList<std::pair<QJsonObject, QByteArray>> &datagrams)
{
    QStringList arguments{"consume", serverPrivate};
    for (const auto &[params, datagram] : datagrams)
        arguments << QString::fromUtf8(QJsonDocument(params).toJson(QJsonDocument::Compact))
                  << QString::fromLatin1(datagram.toHex());
    QList<QJsonObject> found;
    for (const QJsonValue &value : QJsonDocument::fromJson(wgPeer(arguments)).array())
        found.append(value.toObject());
    return found;
}

QJsonObject consumed(const QString &serverPrivate, const QJsonObject &params, const QByteArray &datagram)
{
    return consumed(serverPrivate, {{params, datagram}}).value(0);
}

QJsonObject json(const char *text)
{
    return QJsonDocument::fromJson(text).object();
}

// The Unix seconds of a TAI64N text.
qint64 tai64nSeconds(const QString &hex)
{
    const QByteArray bytes = QByteArray::fromHex(hex.toLatin1());
    return bytes.size() == 12 ? qint64(qFromBigEndian<quint64>(bytes.constData()) - ((quint64(1) << 62) + 10)) : -1;
}

// The Python peer as a server in front (relay) or in place (cookie replies) of one.
class PythonPeer
{
public:
    bool start(const QStringList &arguments)
    {
        const QStringList command = QStringList{testsupport::findTool("python3"), wgPeerScript()} + arguments;
        if (!m_program.startAndWaitFor(command, "listening ", 30000))
            return false;
        static const QRegularExpression listening(QStringLiteral("listening (\\d+)\\n"));
        m_program.waitForOutput("\n", 5000);
        m_port = quint16(listening.match(QString::fromUtf8(m_program.output())).captured(1).toUInt());
        return m_port != 0;
    }
    quint16 port() const { return m_port; }
    // Whether the peer has written the text, waiting a little for it.
    bool wrote(const QByteArray &text) { return m_program.waitForOutput(text, 10000); }
    QString output() { return QString::fromUtf8(m_program.output()); }
    QString failure() { return QStringLiteral("the Python peer did not start: ") + output(); }

private:
    testsupport::BackgroundProgram m_program;
    quint16 m_port = 0;
};

} // namespace

class TestHandshakeProbe : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void sendsAndResendsAtSink_data();
    void sendsAndResendsAtSink();
    void knownAnswer_data();
    void knownAnswer();
    void tai64n_data();
    void tai64n();
    void refusesMissingKeys_data();
    void refusesMissingKeys();

    void againstWireguardGo_data();
    void againstWireguardGo();
    void cookieReplies_data();
    void cookieReplies();
    void delayAddsTwiceItsLength();
    void concurrentProbes();

private:
    // A client key the server knows and no probe has used yet.
    WireguardKeys takePeer(bool withPresharedKey = false);
    QStringList endpointOf(const QString &publicKey) const;

    std::unique_ptr<testsupport::WireguardGoInNamespace> m_server;
    WireguardKeys m_serverKeys;
    QString m_presharedKey;
    QList<WireguardKeys> m_plainPeers;
    QList<WireguardKeys> m_presharedPeers;
};

void TestHandshakeProbe::initTestCase()
{
    VELMORIN_REQUIRE_TOOL("python3");
    VELMORIN_REQUIRE_WIREGUARD_GO();
    VELMORIN_ENTER_PRIVATE_NETNS();

    m_serverKeys = testsupport::generateWireguardKeys();
    m_presharedKey = testsupport::toolOutput("wg", {"genpsk"});
    QVERIFY(!m_serverKeys.publicKey.isEmpty() && !m_presharedKey.isEmpty());
    QString config = QStringLiteral("[Interface]\nPrivateKey = %1\nListenPort = %2\n")
                         .arg(m_serverKeys.privateKey)
                         .arg(serverPort);
    for (int i = 0; i < plainPeerCount + presharedPeerCount; ++i) {
        const WireguardKeys peer = testsupport::generateWireguardKeys();
        QVERIFY(!peer.publicKey.isEmpty());
        config += QStringLiteral("\n[Peer]\nPublicKey = %1\nAllowedIPs = 10.200.%2.%3/32\n")
                      .arg(peer.publicKey)
                      .arg(i / 200)
                      .arg(i % 200 + 1);
        if (i < plainPeerCount) {
            m_plainPeers.append(peer);
        } else {
            config += QStringLiteral("PresharedKey = %1\n").arg(m_presharedKey);
            m_presharedPeers.append(peer);
        }
    }

    m_server = std::make_unique<testsupport::WireguardGoInNamespace>(QStringLiteral("vhp"));
    QVERIFY2(m_server->namespaceMade(), "could not create a network namespace");
    const QString failure = m_server->setConf(config);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    int code = -1;
    const QString up = m_server->exec({"ip", "link", "set", m_server->interfaceName(), "up"}, &code);
    QVERIFY2(code == 0, qPrintable(up));

    const QString ip = testsupport::findTool("ip");
    const QString there = m_server->networkNamespace().name();
    for (const QStringList &arguments : QList<QStringList>{
             {"link", "add", "wgp0", "type", "veth", "peer", "name", "wgp1", "netns", there},
             {"addr", "add", hereAddress + "/24", "dev", "wgp0"},
             {"link", "set", "wgp0", "up"}}) {
        const testsupport::ProgramResult result = testsupport::runProgram(ip, arguments);
        QVERIFY2(result.ok(), result.err.constData());
    }
    QString error;
    QVERIFY2(m_server->networkNamespace().ipAll({{"addr", "add", serverAddress + "/24", "dev", "wgp1"},
                                                  {"link", "set", "wgp1", "up"}},
                                                 &error),
             qPrintable(error));
}

WireguardKeys TestHandshakeProbe::takePeer(bool withPresharedKey)
{
    QList<WireguardKeys> &peers = withPresharedKey ? m_presharedPeers : m_plainPeers;
    if (peers.isEmpty()) {
        qWarning() << "out of fresh peers: raise the count";
        return {};
    }
    return peers.takeFirst();
}

QStringList TestHandshakeProbe::endpointOf(const QString &publicKey) const
{
    for (const QStringList &line : m_server->dump())
        if (line.value(0) == publicKey && line.size() > 3)
            return {line.value(2)};
    return {};
}

void TestHandshakeProbe::sendsAndResendsAtSink_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("timeoutMs");

    QTest::newRow("IPv4, resent at half the time-out") << QStringLiteral("127.0.0.1") << 400;
    QTest::newRow("IPv6, resent at half the time-out") << QStringLiteral("::1") << 400;
    QTest::newRow("a time-out of 0 sends twice at once") << QStringLiteral("127.0.0.1") << 0;
}

void TestHandshakeProbe::sendsAndResendsAtSink()
{
    QFETCH(QString, address);
    QFETCH(int, timeoutMs);
    const WireguardKeys client = testsupport::generateWireguardKeys();
    UdpSink sink{QHostAddress(address)};
    QVERIFY(sink.port() != 0);

    const qint64 before = QDateTime::currentSecsSinceEpoch();
    QElapsedTimer elapsed;
    elapsed.start();
    QCOMPARE(probeWgHandshake(address, sink.port(), client.privateKey, m_serverKeys.publicKey, {}, {}, timeoutMs), -1);
    QVERIFY(elapsed.elapsed() >= timeoutMs);
    const qint64 after = QDateTime::currentSecsSinceEpoch();

    const QList<SinkDatagram> datagrams = sink.received();
    QCOMPARE(datagrams.size(), 2);
    QCOMPARE(datagrams.at(0).bytes.size(), 148);
    QCOMPARE(datagrams.at(1).bytes, datagrams.at(0).bytes);
    const auto gap = datagrams.at(1).arrival - datagrams.at(0).arrival;
    const qint64 gapMs = std::chrono::duration_cast<std::chrono::milliseconds>(gap).count();
    // The resend comes before the end; 5 ms for the sink's thread waking late on the first.
    if (timeoutMs > 0)
        QVERIFY2(gapMs >= timeoutMs / 2 - 5 && gapMs < timeoutMs, qPrintable(QString::number(gapMs)));

    const QJsonObject seen = consumed(m_serverKeys.privateKey, {}, datagrams.at(0).bytes);
    QCOMPARE(seen.value("kind").toString(), QStringLiteral("initiation"));
    QCOMPARE(seen.value("type").toInt(), 1);
    QVERIFY(seen.value("sender").toDouble() != 0);
    QCOMPARE(seen.value("mac1").toBool(), true);
    QCOMPARE(seen.value("mac2").toString(), QString(32, QLatin1Char('0')));
    QCOMPARE(seen.value("opened").toBool(), true);
    QCOMPARE(seen.value("static").toString(), client.publicKey);
    const qint64 stamped = tai64nSeconds(seen.value("timestamp").toString());
    QVERIFY2(stamped >= before && stamped <= after, qPrintable(seen.value("timestamp").toString()));
}

void TestHandshakeProbe::knownAnswer_data()
{
    QTest::addColumn<QByteArray>("ephemeralHex");
    QTest::addColumn<quint32>("senderIndex");
    QTest::addColumn<QByteArray>("timestampHex");

    QTest::newRow("a small index and a recent time")
        << QByteArray("a8abababababababababababababababababababababababababababababab6b") << quint32(0x01020304)
        << QByteArray("400000006553f10a0754d4c0");
    QTest::newRow("the highest index and the epoch")
        << QByteArray("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f") << quint32(0xffffffff)
        << QByteArray("400000000000000a00000000");
}

void TestHandshakeProbe::knownAnswer()
{
    QFETCH(QByteArray, ephemeralHex);
    QFETCH(quint32, senderIndex);
    QFETCH(QByteArray, timestampHex);
    const WireguardKeys client = testsupport::generateWireguardKeys();
    UdpSink sink{QHostAddress(QHostAddress::LocalHost)};

    setHandshakeFreshForTesting(
        WgHandshake::Fresh{QByteArray::fromHex(ephemeralHex), senderIndex, QByteArray::fromHex(timestampHex)});
    const int rtt = probeWgHandshake("127.0.0.1", sink.port(), client.privateKey, m_serverKeys.publicKey, {}, {}, 0);
    setHandshakeFreshForTesting(std::nullopt);
    QCOMPARE(rtt, -1);
    const QList<SinkDatagram> datagrams = sink.received();
    QVERIFY(!datagrams.isEmpty());

    const QByteArray expected = wgPeer({"initiation", client.privateKey, m_serverKeys.publicKey,
                                        QString::fromLatin1(ephemeralHex), QString::number(senderIndex),
                                        QString::fromLatin1(timestampHex), "1"});
    QCOMPARE(datagrams.first().bytes.toHex(), expected);
    const QJsonObject seen = consumed(m_serverKeys.privateKey, {}, datagrams.first().bytes);
    QCOMPARE(seen.value("mac1").toBool(), true);
    QCOMPARE(seen.value("timestamp").toString(), QString::fromLatin1(timestampHex));
}

void TestHandshakeProbe::tai64n_data()
{
    QTest::addColumn<qint64>("unixMs");
    QTest::addColumn<QByteArray>("expectedHex");

    QTest::newRow("the epoch") << qint64(0) << QByteArray("400000000000000a00000000");
    QTest::newRow("milliseconds become nanoseconds") << qint64(1999) << QByteArray("400000000000000b3b8b87c0");
    QTest::newRow("a recent time") << qint64(1700000000123) << QByteArray("400000006553f10a0754d4c0");
}

void TestHandshakeProbe::tai64n()
{
    QFETCH(qint64, unixMs);
    QFETCH(QByteArray, expectedHex);
    QCOMPARE(WgHandshake::tai64n(unixMs).toHex(), expectedHex);
}

void TestHandshakeProbe::refusesMissingKeys_data()
{
    QTest::addColumn<QString>("privateKey");
    QTest::addColumn<QString>("serverKey");
    QTest::addColumn<QString>("presharedKey");

    const WireguardKeys keys = testsupport::generateWireguardKeys();
    QTest::newRow("an empty private key") << QString() << keys.publicKey << QString();
    QTest::newRow("an empty server key") << keys.privateKey << QString() << QString();
    QTest::newRow("a server key of 31 bytes")
        << keys.privateKey << QString::fromLatin1(QByteArray(31, 'k').toBase64()) << QString();
    QTest::newRow("a preshared key that is not Base64") << keys.privateKey << keys.publicKey << QStringLiteral("*");
}

void TestHandshakeProbe::refusesMissingKeys()
{
    QFETCH(QString, privateKey);
    QFETCH(QString, serverKey);
    QFETCH(QString, presharedKey);
    UdpSink sink{QHostAddress(QHostAddress::LocalHost)};
    testsupport::MessageLog log;

    QCOMPARE(probeWgHandshake("127.0.0.1", sink.port(), privateKey, serverKey, presharedKey, {}, silentTimeoutMs), -1);
    QCOMPARE(log.messages(QtWarningMsg), QStringList{"[HEALTH] wg probe: bad keys for \"127.0.0.1\""});
    QVERIFY(sink.received().isEmpty());
}

void TestHandshakeProbe::againstWireguardGo_data()
{
    QTest::addColumn<bool>("serverHasPresharedKey");
    QTest::addColumn<QString>("presharedKey"); // "server" for the server's own
    QTest::addColumn<bool>("rightServerKey");
    QTest::addColumn<quint16>("port");
    QTest::addColumn<bool>("answered");

    QTest::newRow("matching keys") << false << QString() << true << serverPort << true;
    QTest::newRow("matching preshared key") << true << QStringLiteral("server") << true << serverPort << true;
    QTest::newRow("another preshared key")
        << true << QString::fromLatin1(QByteArray(32, 'p').toBase64()) << true << serverPort << false;
    QTest::newRow("no preshared key where the server has one") << true << QString() << true << serverPort << false;
    QTest::newRow("a preshared key where the server has none")
        << false << QString::fromLatin1(QByteArray(32, 'p').toBase64()) << true << serverPort << false;
    QTest::newRow("a wrong server key") << false << QString() << false << serverPort << false;
    QTest::newRow("port 1, where nothing listens") << false << QString() << true << quint16(1) << false;
}

void TestHandshakeProbe::againstWireguardGo()
{
    QFETCH(bool, serverHasPresharedKey);
    QFETCH(QString, presharedKey);
    QFETCH(bool, rightServerKey);
    QFETCH(quint16, port);
    QFETCH(bool, answered);
    const WireguardKeys client = takePeer(serverHasPresharedKey);
    QVERIFY(!client.privateKey.isEmpty());
    if (presharedKey == QLatin1String("server"))
        presharedKey = m_presharedKey;
    const QString serverKey =
        rightServerKey ? m_serverKeys.publicKey : testsupport::generateWireguardKeys().publicKey;
    QCOMPARE(endpointOf(client.publicKey), QStringList{"(none)"});

    const int timeoutMs = answered ? answeredTimeoutMs : silentTimeoutMs;
    QElapsedTimer elapsed;
    elapsed.start();
    const int rtt = probeWgHandshake(serverAddress, port, client.privateKey, serverKey, presharedKey, {}, timeoutMs);
    if (answered) {
        QVERIFY2(rtt >= 0 && rtt <= elapsed.elapsed(), qPrintable(QString::number(rtt)));
    } else {
        QCOMPARE(rtt, -1);
        QVERIFY(elapsed.elapsed() >= timeoutMs);
    }

    // The server takes the client's address from an initiation it accepted.
    const QString endpoint = endpointOf(client.publicKey).value(0);
    if (answered)
        QVERIFY2(endpoint.startsWith(hereAddress + ':'), qPrintable(endpoint));
    if (!rightServerKey)
        QCOMPARE(endpoint, QStringLiteral("(none)"));
}

void TestHandshakeProbe::cookieReplies_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QJsonObject>("probeParams");
    QTest::addColumn<QJsonObject>("peerParams");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("under the key of the server's public key") << QStringLiteral("right") << QJsonObject()
                                                              << QJsonObject() << true;
    QTest::newRow("under another key") << QStringLiteral("wrong-key") << QJsonObject() << QJsonObject() << false;
    QTest::newRow("for another sender index") << QStringLiteral("wrong-index") << QJsonObject() << QJsonObject()
                                              << false;
}

void TestHandshakeProbe::cookieReplies()
{
    QFETCH(QString, mode);
    QFETCH(QJsonObject, probeParams);
    QFETCH(QJsonObject, peerParams);
    QFETCH(bool, accepted);
    const WireguardKeys client = testsupport::generateWireguardKeys();
    PythonPeer peer;
    QVERIFY2(peer.start({"relay", m_serverKeys.publicKey, client.publicKey,
                         QString::fromUtf8(QJsonDocument(peerParams).toJson(QJsonDocument::Compact)), "--cookie",
                         mode}),
             qPrintable(peer.failure()));

    const int rtt = probeWgHandshake("127.0.0.1", peer.port(), client.privateKey, m_serverKeys.publicKey, {},
                                     probeParams, accepted ? answeredTimeoutMs : silentTimeoutMs);
    if (accepted)
        QVERIFY2(rtt >= 0, qPrintable(peer.output()));
    else
        QCOMPARE(rtt, -1);
    // The reply was made for the probe's own initiation either way.
    QVERIFY2(peer.wrote("initiation "), qPrintable(peer.output()));
}

void TestHandshakeProbe::delayAddsTwiceItsLength()
{
    // The least of several samples on each path, taken in turns: a loaded machine adds
    // time to either, never takes it away.
    constexpr int samples = 8;
    constexpr int delayMs = 20;
    const UdpDelayRelay direct(QHostAddress(serverAddress), serverPort, std::chrono::microseconds(0));
    const UdpDelayRelay delayed(QHostAddress(serverAddress), serverPort, std::chrono::milliseconds(delayMs));
    QVERIFY(direct.port() != 0 && delayed.port() != 0);

    int base = std::numeric_limits<int>::max();
    int slow = std::numeric_limits<int>::max();
    for (int i = 0; i < 2 * samples; ++i) {
        const WireguardKeys client = takePeer();
        const int rtt = probeWgHandshake("127.0.0.1", i % 2 ? delayed.port() : direct.port(), client.privateKey,
                                         m_serverKeys.publicKey, {}, {}, answeredTimeoutMs);
        QVERIFY2(rtt >= 0 && rtt < answeredTimeoutMs / 2, qPrintable(QString::number(rtt)));
        int &least = i % 2 ? slow : base;
        least = std::min(least, rtt);
    }
    QVERIFY2(std::abs(slow - base - 2 * delayMs) <= 1, qPrintable(QStringLiteral("%1 -> %2").arg(base).arg(slow)));
}

void TestHandshakeProbe::concurrentProbes()
{
    // Several probes on threads of their own at once, as the health checks run them, half
    // of them with special packets (one tag pattern for all threads) and junk; run it under
    // ThreadSanitizer by hand (VELMORIN_SANITIZE=thread).
    constexpr int threads = 8;
    const QJsonObject obfuscation = json(R"({"I1": "<b 0xc0ffee><t><r 8>", "I2": "<rc 4>", "Jc": "2",
                                             "Jmin": "10", "Jmax": "20"})");
    QList<WireguardKeys> clients;
    for (int i = 0; i < threads; ++i)
        clients.append(takePeer());
    QList<int> rtts(threads, -2);
    std::latch start(threads);
    std::vector<std::thread> running;
    for (int i = 0; i < threads; ++i)
        running.emplace_back([&, i] {
            start.arrive_and_wait();
            rtts[i] = probeWgHandshake(serverAddress, serverPort, clients.at(i).privateKey, m_serverKeys.publicKey,
                                       {}, i % 2 ? obfuscation : QJsonObject(), answeredTimeoutMs);
        });
    for (std::thread &thread : running)
        thread.join();
    for (int i = 0; i < threads; ++i)
        QVERIFY2(rtts.at(i) >= 0, qPrintable(QStringLiteral("probe %1: %2").arg(i).arg(rtts.at(i))));
}

QTEST_GUILESS_MAIN(TestHandshakeProbe)
#include "tst_handshakeprobe.moc"

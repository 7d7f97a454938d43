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
#include "jsontesting.h"
#include "messagelog.h"
#include "privatenetns.h"
#include "pythonpeer.h"
#include "testsupport.h"
#include "udpfixtures.h"
#include "wireguardgo.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>
#include <QtEndian>

#include <chrono>
#include <latch>
#include <memory>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using jsontesting::jsonObject;
using testsupport::WireguardKeys;

namespace {

// Both addresses serve twice: initTestCase() gives them to the veth pair, and the tests use them
// to reach the server and to recognise the client's endpoint.
const QString serverAddress = QStringLiteral("10.76.0.2");
const QString hereAddress = QStringLiteral("10.76.0.1");
constexpr quint16 serverPort = 51820;
// A probe that gets its answer returns with it; this only bounds a lost one.
constexpr int answeredTimeoutMs = 4000;
// Probes that must end without an answer wait this long.
constexpr int silentTimeoutMs = 300;
// takePeer() uses up one key for each call. A full run takes 38 plain ones: 4 rows of
// againstWireguardGo(), 16 samples of the delay test, 8 threads, 3 rows with junk and 7 through
// the relay. The preshared rows take 3 of their 4. New rows or samples need these counts to keep
// up.
constexpr int plainPeerCount = 48;
constexpr int presharedPeerCount = 4;

// Runs the Python peer once; its trimmed output, empty (with a warning) on failure.
QByteArray wgPeer(const QStringList &arguments)
{
    const testsupport::ProgramResult result =
        testsupport::runTool(QStringLiteral("python3"), QStringList{wgPeerScript()} + arguments, {}, 60000);
    if (!result.ok())
        qWarning() << "wgpeer.py" << arguments.first() << "failed:" << result.err;
    // Without the line end, the hex text can be compared directly with toHex() of a datagram, as
    // knownAnswer() does.
    return result.out.trimmed();
}

// How the Python peer, as a server holding serverPrivate, reads each datagram with its
// parameter set.
QList<QJsonObject> consumed(const QString &serverPrivate, const QList<std::pair<QJsonObject, QByteArray>> &datagrams)
{
    // The command line carries the pairs in turns: the parameters as compact JSON, then the
    // datagram as hex. One Python run reads them all, and callers rely on the readings coming back
    // in the order of the datagrams.
    QStringList arguments{"consume", serverPrivate};
    for (const auto &[params, datagram] : datagrams)
        arguments << QString::fromUtf8(QJsonDocument(params).toJson(QJsonDocument::Compact))
                  << QString::fromLatin1(datagram.toHex());
    // After a failed run the output is no JSON, the array is empty and so is this list. Callers
    // that index it have to check its size first.
    QList<QJsonObject> found;
    for (const QJsonValue &value : QJsonDocument::fromJson(wgPeer(arguments)).array())
        found.append(value.toObject());
    return found;
}

QJsonObject consumed(const QString &serverPrivate, const QJsonObject &params, const QByteArray &datagram)
{
    // value(0) gives an empty object when there was no reading, so the caller's comparisons fail
    // on absent values instead of reading past the end of a list.
    return consumed(serverPrivate, {{params, datagram}}).value(0);
}

QJsonObject without(QJsonObject object, const QString &key)
{
    // The object came by value, so the caller's parameters keep the key.
    object.remove(key);
    return object;
}

// A header protection key of the given size, Base64.
QString protectionKey(int size, char fill = 'h')
{
    // Sizes other than 32 serve the rows in which protection must stay off, and another fill byte
    // gives a valid key that does not match.
    return QString::fromLatin1(QByteArray(size, fill).toBase64());
}

// The Unix seconds of a TAI64N text.
qint64 tai64nSeconds(const QString &hex)
{
    // TAI64N is 8 big-endian bytes of seconds, counted from 2^62 and 10 s ahead of Unix time at
    // the epoch, then 4 bytes of nanoseconds, which are ignored here. So 400000006553f10a gives
    // 0x6553f10a - 10 = 1700000000. Any other length gives -1, which lies before every time the
    // caller accepts.
    const QByteArray bytes = QByteArray::fromHex(hex.toLatin1());
    return bytes.size() == 12 ? qint64(qFromBigEndian<quint64>(bytes.constData()) - ((quint64(1) << 62) + 10)) : -1;
}

} // namespace

// One wireguard-go server, set up by initTestCase(), serves all the tests that need a real answer.
// Tests that judge the datagrams themselves make a client key on the spot, as the server never
// sees it; tests that reach the server draw from the key lists, which only shrink.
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
    void unreachableHosts_data();
    void unreachableHosts();

    void againstWireguardGo_data();
    void againstWireguardGo();
    void cookieReplies_data();
    void cookieReplies();
    void delayAddsTwiceItsLength();
    void concurrentProbes();

    void owgDatagramsAtSink_data();
    void owgDatagramsAtSink();
    void junkAndSpecialPacketsToWireguardGo_data();
    void junkAndSpecialPacketsToWireguardGo();
    void throughOwgRelay_data();
    void throughOwgRelay();
    void refusesOutOfRange_data();
    void refusesOutOfRange();

private:
    // A client key the server knows and no probe has used yet.
    WireguardKeys takePeer(bool withPresharedKey = false);
    // A list, so that two cases stay apart: it is empty when the server does not list the key, and
    // holds "(none)" when the peer is known but has not been heard from.
    QStringList endpointOf(const QString &publicKey) const;

    // Made in initTestCase() and not with the object, because its link has to start in the private
    // namespace.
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
    // Comes before the server is made, so that this side of the veth pair and the address on it
    // exist only in the private namespace.
    VELMORIN_ENTER_PRIVATE_NETNS();

    m_serverKeys = testsupport::generateWireguardKeys();
    m_presharedKey = testsupport::toolOutput("wg", {"genpsk"});
    // Both tools report a failure by an empty text. Stopping here keeps a configuration with blank
    // keys from failing later in a less clear way.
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
            // Still belongs to the [Peer] section opened above, so it has to be added before the
            // next round opens another one. All the preshared peers share this one key.
            config += QStringLiteral("PresharedKey = %1\n").arg(m_presharedKey);
            m_presharedPeers.append(peer);
        }
    }

    m_server = std::make_unique<testsupport::WireguardGoInNamespace>(QStringLiteral("vhp"));
    QVERIFY2(m_server->namespaceMade(), "could not create a network namespace");
    // setConf() and upAndJoined() both return the reason of a failure, empty on success. Keys and
    // port are set before the link comes up, so the server is complete when the first probe can
    // reach it.
    const QString failure = m_server->setConf(config);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    const QString joined = m_server->upAndJoined(QStringLiteral("wgp"), hereAddress, {serverAddress});
    QVERIFY2(joined.isEmpty(), qPrintable(joined));
}

WireguardKeys TestHandshakeProbe::takePeer(bool withPresharedKey)
{
    // Both operands are members of one type, so the expression names the chosen list itself and
    // not a copy. A key taken from a copy would be handed out again, and the server would ignore
    // the second initiation made with it.
    return testsupport::takeFreshPeer(withPresharedKey ? m_presharedPeers : m_plainPeers);
}

QStringList TestHandshakeProbe::endpointOf(const QString &publicKey) const
{
    // In a peer's line of the dump, field 0 is the public key and field 2 the endpoint. The line
    // of the interface starts with its private key, so it does not match a peer's public key.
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
    // The braces matter: with round brackets this line would declare a function that takes a
    // QHostAddress named address.
    UdpSink sink{QHostAddress(address)};
    QVERIFY(sink.port() != 0);

    // Read before and after the probe in whole seconds, so the timestamp inside the initiation has
    // to fall between the two, both ends included.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    QElapsedTimer elapsed;
    elapsed.start();
    QCOMPARE(probeWgHandshake(address, sink.port(), client.privateKey, m_serverKeys.publicKey, {}, {}, timeoutMs), -1);
    QVERIFY(elapsed.elapsed() >= timeoutMs);
    const qint64 after = QDateTime::currentSecsSinceEpoch();

    const QList<SinkDatagram> datagrams = sink.received();
    QCOMPARE(datagrams.size(), 2);
    // A plain initiation: 4 bytes of type and reserved zeros, 4 of sender index, 32 of ephemeral
    // key, 48 of sealed static key, 28 of sealed timestamp and 16 for each of the two MACs, 148
    // together.
    QCOMPARE(datagrams.at(0).bytes.size(), 148);
    // The resend is the same datagram byte for byte, not a new initiation with a fresh index,
    // ephemeral key and timestamp.
    QCOMPARE(datagrams.at(1).bytes, datagrams.at(0).bytes);
    // Arrival times come from the sink, because the probe blocks this thread until it ends. With a
    // time-out of 400 the gap has to lie between 195 and 399 ms.
    const auto gap = datagrams.at(1).arrival - datagrams.at(0).arrival;
    const qint64 gapMs = std::chrono::duration_cast<std::chrono::milliseconds>(gap).count();
    // The resend comes before the end; 5 ms for the sink's thread waking late on the first.
    if (timeoutMs > 0)
        QVERIFY2(gapMs >= timeoutMs / 2 - 5 && gapMs < timeoutMs, qPrintable(QString::number(gapMs)));

    const QJsonObject seen = consumed(m_serverKeys.privateKey, {}, datagrams.at(0).bytes);
    QCOMPARE(seen.value("kind").toString(), QStringLiteral("initiation"));
    QCOMPARE(seen.value("type").toInt(), 1);
    // Read as a double: an index may be anything up to 4294967295, and toInt() gives 0 for a
    // number beyond the range of int, which would look like the value refused here.
    QVERIFY(seen.value("sender").toDouble() != 0);
    QCOMPARE(seen.value("mac1").toBool(), true);
    // 16 zero bytes in hex. mac2 is filled only by a sender that holds a cookie, and this one has
    // not been given any.
    QCOMPARE(seen.value("mac2").toString(), QString(32, QLatin1Char('0')));
    QCOMPARE(seen.value("opened").toBool(), true);
    // The static key travels encrypted, so finding the client's public key shows that the key
    // exchange with the server's key was right and that the probe derived its public key from the
    // private one.
    QCOMPARE(seen.value("static").toString(), client.publicKey);
    const qint64 stamped = tai64nSeconds(seen.value("timestamp").toString());
    QVERIFY2(stamped >= before && stamped <= after, qPrintable(seen.value("timestamp").toString()));
}

void TestHandshakeProbe::knownAnswer_data()
{
    QTest::addColumn<QByteArray>("ephemeralHex");
    QTest::addColumn<quint32>("senderIndex");
    QTest::addColumn<QByteArray>("timestampHex");

    // The timestamps are those expected in tai64n_data() for a recent time and for the epoch. The
    // highest index in the second row would show a step that treats the index as signed.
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

    // Pins the three values that otherwise differ on each run. With them fixed the whole
    // initiation follows from the keys, so it can be compared byte for byte with the one the
    // Python peer builds.
    setHandshakeFreshForTesting(
        WgHandshake::Fresh{QByteArray::fromHex(ephemeralHex), senderIndex, QByteArray::fromHex(timestampHex)});
    const int rtt = probeWgHandshake("127.0.0.1", sink.port(), client.privateKey, m_serverKeys.publicKey, {}, {}, 0);
    // Undone before the first check, because a failing QCOMPARE returns from the test at once. The
    // pinned values would then stay in force for the tests that follow.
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
    // 1999 ms is 1 s and 999 ms. The seconds become 1 + 10 = 11, so the first part ends in 0b, and
    // 999 ms are 999000000 ns, which is 3b8b87c0.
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

    // One valid pair serves all the rows, so each row is wrong in a single place and the refusal
    // can only come from there.
    const WireguardKeys keys = testsupport::generateWireguardKeys();
    QTest::newRow("an empty private key") << QString() << keys.publicKey << QString();
    QTest::newRow("an empty server key") << keys.privateKey << QString() << QString();
    QTest::newRow("a server key of 31 bytes")
        << keys.privateKey << QString::fromLatin1(QByteArray(31, 'k').toBase64()) << QString();
    // An empty preshared key means that there is none and is accepted elsewhere. One that cannot
    // be decoded must not be taken for that: the probe would then test other settings than the
    // ones it was given.
    QTest::newRow("a preshared key that is not Base64") << keys.privateKey << keys.publicKey << QStringLiteral("*");
}

void TestHandshakeProbe::refusesMissingKeys()
{
    QFETCH(QString, privateKey);
    QFETCH(QString, serverKey);
    QFETCH(QString, presharedKey);
    UdpSink sink{QHostAddress(QHostAddress::LocalHost)};
    // Has to exist before the probe runs, to catch what it logs.
    testsupport::MessageLog log;

    QCOMPARE(probeWgHandshake("127.0.0.1", sink.port(), privateKey, serverKey, presharedKey, {}, silentTimeoutMs), -1);
    QCOMPARE(log.messages(QtWarningMsg), QStringList{"[HEALTH] wg probe: bad keys for \"127.0.0.1\""});
    // The refusal has to come before any sending: a handshake made with a bad key could only end
    // in a silence that says nothing about the server.
    QVERIFY(sink.received().isEmpty());
}

void TestHandshakeProbe::unreachableHosts_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("warning");

    // This namespace has no route but to the server's link: neither the lookup of a name
    // nor a datagram to another address gets out.
    QTest::newRow("a name that does not resolve")
        << QStringLiteral("no-such-host.invalid")
        << QStringLiteral("[HEALTH] wg probe: resolve failed for \"no-such-host.invalid\"");
    QTest::newRow("an address without a route")
        << QStringLiteral("192.0.2.1") << QStringLiteral("[HEALTH] wg probe: socket failed for \"192.0.2.1\"");
}

void TestHandshakeProbe::unreachableHosts()
{
    QFETCH(QString, host);
    QFETCH(QString, warning);
    // A valid key, so that the probe gets past its key check and fails at the host.
    const WireguardKeys client = testsupport::generateWireguardKeys();
    testsupport::MessageLog log;
    QCOMPARE(probeWgHandshake(host, serverPort, client.privateKey, m_serverKeys.publicKey, {}, {}, silentTimeoutMs),
             -1);
    QCOMPARE(log.messages(QtWarningMsg), QStringList{warning});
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
    // The preshared key enters the handshake only with the response. The server therefore accepts
    // the initiation and answers, and it is the probe that cannot open the response. The same
    // holds for the next two rows, so the test makes no claim about the server's endpoint in these
    // cases.
    QTest::newRow("another preshared key")
        << true << QString::fromLatin1(QByteArray(32, 'p').toBase64()) << true << serverPort << false;
    QTest::newRow("no preshared key where the server has one") << true << QString() << true << serverPort << false;
    QTest::newRow("a preshared key where the server has none")
        << false << QString::fromLatin1(QByteArray(32, 'p').toBase64()) << true << serverPort << false;
    // mac1 is keyed with the server's public key, so the server drops this initiation before it
    // reads who sent it.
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
    // Shows that the server knows the key and has not heard from it. Otherwise an endpoint left by
    // an earlier probe could pass for the effect of this one.
    QCOMPARE(endpointOf(client.publicKey), QStringList{"(none)"});

    const int timeoutMs = answered ? answeredTimeoutMs : silentTimeoutMs;
    QElapsedTimer elapsed;
    elapsed.start();
    const int rtt = probeWgHandshake(serverAddress, port, client.privateKey, serverKey, presharedKey, {}, timeoutMs);
    if (answered) {
        // elapsed was started before the call, so a larger round trip than this would be a wrong
        // measurement.
        QVERIFY2(rtt >= 0 && rtt <= elapsed.elapsed(), qPrintable(QString::number(rtt)));
    } else {
        QCOMPARE(rtt, -1);
        QVERIFY(elapsed.elapsed() >= timeoutMs);
    }

    // The server takes the client's address from an initiation it accepted.
    const QString endpoint = endpointOf(client.publicKey).value(0);
    if (answered)
        QVERIFY2(endpoint.startsWith(hereAddress + ':'), qPrintable(endpoint));
    // A server that dropped the initiation has learnt no address. This tells a refusal by the
    // server apart from an answer that the probe turned down.
    if (!rightServerKey)
        QCOMPARE(endpoint, QStringLiteral("(none)"));
}

void TestHandshakeProbe::cookieReplies_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QJsonObject>("probeParams");
    QTest::addColumn<QJsonObject>("peerParams");
    QTest::addColumn<bool>("accepted");

    // A cookie reply is no completed handshake, but it shows that a server with this public key is
    // there, so the probe counts it as an answer. The two rows after this one show that the reply
    // has to open under the right key and name the probe's own sender index.
    QTest::newRow("under the key of the server's public key") << QStringLiteral("right") << QJsonObject()
                                                              << QJsonObject() << true;
    QTest::newRow("under another key") << QStringLiteral("wrong-key") << QJsonObject() << QJsonObject() << false;
    QTest::newRow("for another sender index") << QStringLiteral("wrong-index") << QJsonObject() << QJsonObject()
                                              << false;

    // Only the initiation (S1, H1) and the cookie reply (S3, H3) cross the wire in this test, so
    // no values for the response are set.
    QJsonObject owg{{"S1", "20"}, {"H1", "900-999"}, {"S3", "16"}, {"H3", "4000-4100"},
                    {"HeaderProtectionKey", protectionKey(32)}};
    QTest::newRow("owg: prefixed, protected, of a type in the range")
        << QStringLiteral("right") << owg << owg << true;
    QTest::newRow("owg: under another key") << QStringLiteral("wrong-key") << owg << owg << false;
    QTest::newRow("owg: for another sender index") << QStringLiteral("wrong-index") << owg << owg << false;
    QJsonObject otherType = owg;
    // The peer now sends type 5000, while the probe still takes 4000 to 4100 only.
    otherType.insert("H3", "5000");
    QTest::newRow("owg: of a type outside the range") << QStringLiteral("right") << owg << otherType << false;
    QJsonObject shortPrefix = owg;
    // Both sides get the short prefix, so they agree that the header travels in the clear,
    // although a valid protection key is set.
    shortPrefix.insert("S3", "8");
    QTest::newRow("owg: a prefix below 12 goes unprotected")
        << QStringLiteral("right") << shortPrefix << shortPrefix << true;
}

void TestHandshakeProbe::cookieReplies()
{
    QFETCH(QString, mode);
    QFETCH(QJsonObject, probeParams);
    QFETCH(QJsonObject, peerParams);
    QFETCH(bool, accepted);
    const WireguardKeys client = testsupport::generateWireguardKeys();
    PythonPeer peer;
    // Without an upstream the Python peer answers by itself, so wireguard-go takes no part and the
    // client key need not be one it knows. The peer's own parameters may differ from the probe's,
    // which is how a row makes an unfit reply.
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
    // Both paths run through a relay, one of them with no delay. The cost of relaying is then in
    // both figures and cancels out in the difference.
    const UdpDelayRelay direct(QHostAddress(serverAddress), serverPort, std::chrono::microseconds(0));
    const UdpDelayRelay delayed(QHostAddress(serverAddress), serverPort, std::chrono::milliseconds(delayMs));
    QVERIFY(direct.port() != 0 && delayed.port() != 0);

    int base = std::numeric_limits<int>::max();
    int slow = std::numeric_limits<int>::max();
    for (int i = 0; i < 2 * samples; ++i) {
        // A new key for every sample, 16 in all: with one key the server would ignore the
        // initiations that follow each other closely.
        const WireguardKeys client = takePeer();
        const int rtt = probeWgHandshake("127.0.0.1", i % 2 ? delayed.port() : direct.port(), client.privateKey,
                                         m_serverKeys.publicKey, {}, {}, answeredTimeoutMs);
        // The probe sends again at half its time-out, here after 2000 ms. A round trip below that
        // shows that the first initiation was answered, so no lost datagram distorts the sample.
        QVERIFY2(rtt >= 0 && rtt < answeredTimeoutMs / 2, qPrintable(QString::number(rtt)));
        int &least = i % 2 ? slow : base;
        least = std::min(least, rtt);
    }
    // The delay applies in each direction, so 20 ms must add 40. The difference may be 39 to 41,
    // which leaves room for round trips in whole milliseconds: a base of 1 allows 40 to 42.
    QVERIFY2(std::abs(slow - base - 2 * delayMs) <= 1, qPrintable(QStringLiteral("%1 -> %2").arg(base).arg(slow)));
}

void TestHandshakeProbe::concurrentProbes()
{
    // Several probes on threads of their own at once, as the health checks run them, half
    // of them with special packets (one tag pattern for all threads) and junk; run it under
    // ThreadSanitizer by hand (VELMORIN_SANITIZE=thread).
    constexpr int threads = 8;
    const QJsonObject obfuscation = jsonObject(R"({"I1": "<b 0xc0ffee><t><r 8>", "I2": "<rc 4>", "Jc": "2",
                                             "Jmin": "10", "Jmax": "20"})");
    QList<WireguardKeys> clients;
    // Keys are taken before any thread starts, because takePeer() changes a list that all the
    // tests share and nothing locks.
    for (int i = 0; i < threads; ++i)
        clients.append(takePeer());
    // -2 is no result the probe gives here, so a slot that no thread has written can be told from
    // a probe without an answer, which is -1.
    QList<int> rtts(threads, -2);
    std::latch start(threads);
    std::vector<std::thread> running;
    for (int i = 0; i < threads; ++i)
        running.emplace_back([&, i] {
            // Holds each thread until the last one has arrived, so that the probes really overlap
            // instead of running in the order in which the threads were made.
            start.arrive_and_wait();
            // Each thread writes only the element of its own index, and the list keeps its size,
            // so the writes do not meet. i is captured by value because the loop goes on changing
            // it.
            rtts[i] = probeWgHandshake(serverAddress, serverPort, clients.at(i).privateKey, m_serverKeys.publicKey,
                                       {}, i % 2 ? obfuscation : QJsonObject(), answeredTimeoutMs);
        });
    // All threads are joined before the first check. A failing check returns from the test, and
    // destroying a thread that has not been joined would end the program.
    for (std::thread &thread : running)
        thread.join();
    for (int i = 0; i < threads; ++i)
        QVERIFY2(rtts.at(i) >= 0, qPrintable(QStringLiteral("probe %1: %2").arg(i).arg(rtts.at(i))));
}

void TestHandshakeProbe::owgDatagramsAtSink_data()
{
    QTest::addColumn<QJsonObject>("obfuscation");
    QTest::addColumn<QByteArrayList>("specials"); // hex, as sent
    QTest::addColumn<int>("junkCount");
    QTest::addColumn<int>("junkMin");
    QTest::addColumn<int>("junkMax");
    QTest::addColumn<bool>("protectedOnWire");
    QTest::addColumn<quint32>("typeLow");
    QTest::addColumn<quint32>("typeHigh");
    QTest::addColumn<QStringList>("warnings");

    // Special packet n holds n bytes, so a swapped or lost one shows at once. The values also
    // cover hex written with and without 0x.
    const QJsonObject specials = jsonObject(R"({"I1": "<b 01>", "I2": "<b 0x0202>", "I3": "<b 030303>",
                                          "I4": "<b 04040404>", "I5": "<b 0505050505>"})");
    const QByteArrayList allSpecials = {"01", "0202", "030303", "04040404", "0505050505"};
    QJsonObject everything = specials;
    for (const auto &[key, value] : std::initializer_list<std::pair<const char *, QString>>{
             {"Jc", "3"}, {"Jmin", "40"}, {"Jmax", "40"}, {"S1", "16"}, {"H1", "100-200"},
             {"HeaderProtectionKey", protectionKey(32)}})
        everything.insert(key, value);
    QTest::newRow("I1 to I5, three junk datagrams of 40 bytes, a protected initiation")
        << everything << allSpecials << 3 << 40 << 40 << true << 100u << 200u << QStringList();
    // I4 stands first in the text but I2 is sent first: the order follows the numbers, and the
    // gaps at I1 and I3 send nothing.
    QTest::newRow("the special packets that are set, in their order")
        << jsonObject(R"({"I4": "<b 04>", "I2": "<b 02>"})") << QByteArrayList{"02", "04"} << 0 << 0 << 0 << false << 1u
        << 1u << QStringList();
    QTest::newRow("junk sizes between the minimum and the maximum")
        << jsonObject(R"({"Jc": "6", "Jmin": "10", "Jmax": "20"})") << QByteArrayList() << 6 << 10 << 20 << false << 1u
        << 1u << QStringList();
    // A maximum this large turns junk off without a warning, and the probe goes on. That differs
    // from too high a Jc, which makes refusesOutOfRange() expect no datagram at all.
    QTest::newRow("junk off: a maximum of 1201")
        << jsonObject(R"({"Jc": "3", "Jmin": "40", "Jmax": "1201"})") << QByteArrayList() << 0 << 0 << 0 << false << 1u
        << 1u << QStringList();
    // This row and the next one mark the border: 11 bytes of prefix are too few for header
    // protection, 12 are enough. The prefix itself is sent in both cases.
    QTest::newRow("a prefix of 11 leaves the initiation unprotected")
        << QJsonObject{{"S1", "11"}, {"HeaderProtectionKey", protectionKey(32)}} << QByteArrayList() << 0 << 0 << 0
        << false << 1u << 1u << QStringList();
    QTest::newRow("a prefix of 12 protects it")
        << QJsonObject{{"S1", "12"}, {"HeaderProtectionKey", protectionKey(32)}} << QByteArrayList() << 0 << 0 << 0
        << true << 1u << 1u << QStringList();
    // Only 32 bytes make a usable key. One byte less or more switches protection off without a
    // warning, and the initiation keeps its prefix.
    QTest::newRow("a key of 31 bytes turns protection off")
        << QJsonObject{{"S1", "16"}, {"HeaderProtectionKey", protectionKey(31)}} << QByteArrayList() << 0 << 0 << 0
        << false << 1u << 1u << QStringList();
    QTest::newRow("a key of 33 bytes turns protection off")
        << QJsonObject{{"S1", "16"}, {"HeaderProtectionKey", protectionKey(33)}} << QByteArrayList() << 0 << 0 << 0
        << false << 1u << 1u << QStringList();
    QTest::newRow("an H1 range of 100 to 100 always gives 100")
        << jsonObject(R"({"H1": "100-100"})") << QByteArrayList() << 0 << 0 << 0 << false << 100u << 100u
        << QStringList();
    // A range the wrong way round is not fatal: the probe warns and sends the standard type of an
    // initiation, 1.
    QTest::newRow("an H1 range of 200 to 100 falls back to type 1")
        << jsonObject(R"({"H1": "200-100"})") << QByteArrayList() << 0 << 0 << 0 << false << 1u << 1u
        << QStringList{"[HEALTH] wg probe: bad magic header range \"200-100\""};
    // The warning quotes the whole packet text, but only the unknown tag is lost; the bytes of the
    // tags around it still go out.
    QTest::newRow("an unknown tag is left out, the rest is sent")
        << jsonObject(R"({"I1": "<b 01><Q 2>"})") << QByteArrayList{"01"} << 0 << 0 << 0 << false << 1u << 1u
        << QStringList{"[HEALTH] wg probe: unknown I-tag \"Q\" in \"<b 01><Q 2>\""};
    QTest::newRow("a special packet without bytes is not sent")
        << jsonObject(R"({"I1": "<r 0>", "I2": "<b 02>"})") << QByteArrayList{"02"} << 0 << 0 << 0 << false << 1u << 1u
        << QStringList();
}

void TestHandshakeProbe::owgDatagramsAtSink()
{
    QFETCH(QJsonObject, obfuscation);
    QFETCH(QByteArrayList, specials);
    QFETCH(int, junkCount);
    QFETCH(int, junkMin);
    QFETCH(int, junkMax);
    QFETCH(bool, protectedOnWire);
    QFETCH(quint32, typeLow);
    QFETCH(quint32, typeHigh);
    QFETCH(QStringList, warnings);
    const WireguardKeys client = testsupport::generateWireguardKeys();
    UdpSink sink{QHostAddress(QHostAddress::LocalHost)};
    testsupport::MessageLog log;

    // A time-out of 0 sends everything twice at once.
    QCOMPARE(probeWgHandshake("127.0.0.1", sink.port(), client.privateKey, m_serverKeys.publicKey, {}, obfuscation, 0),
             -1);
    // Compared as a whole list, so rows with no expected warnings also fail on a stray one.
    QCOMPARE(log.messages(QtWarningMsg), warnings);
    const QList<SinkDatagram> received = sink.received();
    // One round is the special packets, then the junk, then the initiation. The first row gives 5
    // + 3 + 1 = 9, so the sink must hold 18 datagrams.
    const qsizetype count = specials.size() + junkCount + 1;
    QCOMPARE(received.size(), 2 * count);
    QByteArrayList sent;
    for (const SinkDatagram &datagram : received)
        sent.append(datagram.bytes);
    // The second round repeats the first byte for byte. Junk and random parts are thus made once
    // for each probe and not anew for the resend.
    QCOMPARE(sent.mid(count), sent.first(count));

    for (qsizetype i = 0; i < specials.size(); ++i)
        QCOMPARE(sent.at(i).toHex(), specials.at(i));
    for (qsizetype i = specials.size(); i < count - 1; ++i)
        QVERIFY2(sent.at(i).size() >= junkMin && sent.at(i).size() <= junkMax, qPrintable(QString::number(i)));
    const QByteArray initiation = sent.at(count - 1);
    // An absent S1 reads as 0, which leaves the plain 148 bytes. With S1 at 16 the size is 164.
    QCOMPARE(initiation.size(), obfuscation.value("S1").toString().toInt() + 148);

    // Read without the key, a protected initiation is noise.
    const QList<QJsonObject> readings = consumed(
        m_serverKeys.privateKey,
        {{obfuscation, initiation}, {without(obfuscation, "HeaderProtectionKey"), initiation}});
    QCOMPARE(readings.size(), 2);
    const QJsonObject seen = readings.at(0);
    QCOMPARE(seen.value("opened").toBool(), true);
    QCOMPARE(seen.value("mac1").toBool(), true);
    QCOMPARE(seen.value("static").toString(), client.publicKey);
    const quint32 type = quint32(seen.value("type").toDouble());
    QVERIFY2(type >= typeLow && type <= typeHigh, qPrintable(QString::number(type)));
    // The reverse check: if the initiation opens without the key it was not protected, whatever
    // the settings asked for.
    QCOMPARE(readings.at(1).value("opened").toBool(), !protectedOnWire);
}

void TestHandshakeProbe::junkAndSpecialPacketsToWireguardGo_data()
{
    QTest::addColumn<QJsonObject>("obfuscation");

    // A stock server knows none of these settings. It has to drop the extra datagrams as malformed
    // and still answer the plain initiation that follows them.
    QTest::newRow("junk and special packets")
        << jsonObject(R"({"Jc": "4", "Jmin": "20", "Jmax": "90", "I1": "<b 0xc0ffee><t>", "I2": "<r 64>",
                    "I3": "<rc 10><rd 10>"})");
    QTest::newRow("special packets only") << jsonObject(R"({"I1": "<rd 12>"})");
    // The junk here is exactly as long as an initiation, 148 bytes, so the server cannot turn it
    // down by size. S4 and H4 must leave the handshake as it is, or the stock server would not
    // answer.
    QTest::newRow("the transport settings are not the probe's")
        << jsonObject(R"({"S4": "20", "H4": "5-9", "Jc": "1", "Jmin": "148", "Jmax": "148"})");
}

void TestHandshakeProbe::junkAndSpecialPacketsToWireguardGo()
{
    QFETCH(QJsonObject, obfuscation);
    const WireguardKeys client = takePeer();
    const int rtt = probeWgHandshake(serverAddress, serverPort, client.privateKey, m_serverKeys.publicKey, {},
                                     obfuscation, answeredTimeoutMs);
    QVERIFY2(rtt >= 0, qPrintable(QString::number(rtt)));
}

void TestHandshakeProbe::throughOwgRelay_data()
{
    QTest::addColumn<QJsonObject>("probeParams");
    QTest::addColumn<QJsonObject>("relayParams");
    QTest::addColumn<bool>("answered");
    QTest::addColumn<QString>("relaySaw");

    // The relay stands between the probe and a stock wireguard-go: it reads the probe's form with
    // its own parameters and passes a plain handshake on. Equal parameters must give an answer,
    // and each later row changes one value on the relay's side.
    QJsonObject owg{{"Jc", "2"}, {"Jmin", "30"}, {"Jmax", "60"}, {"I1", "<b 0xabcd><r 8>"}, {"S1", "24"},
                    {"S2", "16"}, {"S3", "20"}, {"H1", "1000-2000"}, {"H2", "3000-3100"}, {"H3", "4000"},
                    {"HeaderProtectionKey", protectionKey(32)}};
    QTest::newRow("prefixes, type ranges and header protection") << owg << owg << true << QStringLiteral("response");
    const QJsonObject shortPrefixes{
        {"S1", "8"}, {"S2", "4"}, {"H1", "77"}, {"H2", "78"}, {"HeaderProtectionKey", protectionKey(32)}};
    QTest::newRow("prefixes below 12 go unprotected both ways")
        << shortPrefixes << shortPrefixes << true << QStringLiteral("response");
    // The response type 6 lies inside the range for initiations. That does no harm, since each
    // side expects only one of the two from the other.
    const QJsonObject rangesOnly{{"H1", "5-5000"}, {"H2", "6"}};
    QTest::newRow("type ranges alone") << rangesOnly << rangesOnly << true << QStringLiteral("response");

    QJsonObject otherInitiationType = owg;
    otherInitiationType.insert("H1", "30-40");
    QTest::newRow("an initiation type the server does not take")
        << owg << otherInitiationType << false << QStringLiteral("bad-type");
    // With another key the protected header turns into a different type number, so the relay
    // reports a bad type and not a bad key.
    QJsonObject otherKey = owg;
    otherKey.insert("HeaderProtectionKey", protectionKey(32, 'o'));
    QTest::newRow("another header protection key") << owg << otherKey << false << QStringLiteral("bad-type");
    QJsonObject otherResponseType = owg;
    // The relay sends 3200 while the probe takes 3000 to 3100. The relay still saw a response, so
    // the server did answer and the refusal is the probe's.
    otherResponseType.insert("H2", "3200");
    QTest::newRow("a response type the probe does not take")
        << owg << otherResponseType << false << QStringLiteral("response");
    QJsonObject otherPrefix = owg;
    // One byte more than the 16 the probe skips, so it looks for the header in the wrong place.
    otherPrefix.insert("S2", "17");
    QTest::newRow("a response prefix the probe does not expect")
        << owg << otherPrefix << false << QStringLiteral("response");
}

void TestHandshakeProbe::throughOwgRelay()
{
    QFETCH(QJsonObject, probeParams);
    QFETCH(QJsonObject, relayParams);
    QFETCH(bool, answered);
    QFETCH(QString, relaySaw);
    const WireguardKeys client = takePeer();
    PythonPeer relay;
    // The relay knows only public keys, so it can repack a handshake but cannot answer one in the
    // server's place. An answer that the probe accepts has therefore come from wireguard-go.
    QVERIFY2(relay.start({"relay", m_serverKeys.publicKey, client.publicKey,
                          QString::fromUtf8(QJsonDocument(relayParams).toJson(QJsonDocument::Compact)), "--upstream",
                          QStringLiteral("%1:%2").arg(serverAddress).arg(serverPort)}),
             qPrintable(relay.failure()));

    const int rtt = probeWgHandshake("127.0.0.1", relay.port(), client.privateKey, m_serverKeys.publicKey, {},
                                     probeParams, answered ? answeredTimeoutMs : silentTimeoutMs);
    if (answered)
        QVERIFY2(rtt >= 0, qPrintable(relay.output()));
    else
        QCOMPARE(rtt, -1);
    // Without this check a silent row would also pass if the relay had got nothing; what the relay
    // wrote shows how far the handshake went.
    QVERIFY2(relay.wrote(relaySaw.toLatin1()), qPrintable(relay.output()));
}

void TestHandshakeProbe::refusesOutOfRange_data()
{
    QTest::addColumn<QJsonObject>("obfuscation");
    QTest::addColumn<QString>("key");

    QTest::newRow("a negative initiation prefix") << jsonObject(R"({"S1": "-1"})") << QStringLiteral("S1");
    // S2, S3, H2 and H3 only concern replies, yet the probe must refuse bad values before it sends
    // anything.
    QTest::newRow("a negative response prefix") << jsonObject(R"({"S2": "-12"})") << QStringLiteral("S2");
    // The lowest 32-bit integer, whose negation does not fit into the same type.
    QTest::newRow("a negative cookie prefix") << jsonObject(R"({"S3": "-2147483648"})") << QStringLiteral("S3");
    QTest::newRow("an initiation prefix of two gigabytes") << jsonObject(R"({"S1": "2000000000"})") << QStringLiteral("S1");
    // 65360 + 148 = 65508, one byte more than the 65507 that a UDP datagram over IPv4 can carry.
    QTest::newRow("an initiation prefix just past a datagram") << jsonObject(R"({"S1": "65360"})") << QStringLiteral("S1");
    // The range holds 2^32 values, a count that wraps to 0 in 32 bits.
    QTest::newRow("an initiation type range of every value")
        << jsonObject(R"({"H1": "0-4294967295"})") << QStringLiteral("H1");
    QTest::newRow("a response type range of every value")
        << jsonObject(R"({"H2": "0-4294967295"})") << QStringLiteral("H2");
    QTest::newRow("a cookie type range of every value")
        << jsonObject(R"({"H3": "0-4294967295-7"})") << QStringLiteral("H3");
    // The junk is tiny here, so it is the count alone that is refused. The next row adds a count
    // and size that would mean terabytes if they were taken at their word.
    QTest::newRow("129 junk datagrams") << jsonObject(R"({"Jc": "129", "Jmin": "1", "Jmax": "2"})") << QStringLiteral("Jc");
    QTest::newRow("two billion junk datagrams")
        << jsonObject(R"({"Jc": "2000000000", "Jmin": "1200", "Jmax": "1200"})") << QStringLiteral("Jc");
}

void TestHandshakeProbe::refusesOutOfRange()
{
    // Values that come from cards and files: run under AddressSanitizer by hand
    // (VELMORIN_SANITIZE=address,undefined).
    QFETCH(QJsonObject, obfuscation);
    QFETCH(QString, key);
    // Valid keys, so that the refusal can only come from the parameter under test.
    const WireguardKeys client = testsupport::generateWireguardKeys();
    UdpSink sink{QHostAddress(QHostAddress::LocalHost)};
    testsupport::MessageLog log;

    QCOMPARE(probeWgHandshake("127.0.0.1", sink.port(), client.privateKey, m_serverKeys.publicKey, {}, obfuscation,
                              silentTimeoutMs),
             -1);
    // The warning has to name the parameter and quote its text as given, so that a user can find
    // the value in a long configuration.
    QCOMPARE(log.messages(QtWarningMsg),
             QStringList{QStringLiteral("[HEALTH] wg probe: obfuscation parameter out of range %1 \"%2\"")
                             .arg(key, obfuscation.value(key).toString())});
    // Nothing may go out, neither junk nor special packets: the check has to come before the first
    // datagram is built.
    QVERIFY(sink.received().isEmpty());
}

// A main() with a QCoreApplication is enough here, since this program, unlike the endpoint tests,
// does not run itself again as a child.
QTEST_GUILESS_MAIN(TestHandshakeProbe)
#include "tst_handshakeprobe.moc"

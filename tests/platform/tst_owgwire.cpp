// The owg wire form's translation between a standard WireGuard side and a peer, as the tunnel
// library's owg layer uses it: two translators face each other (the client's and the
// server's), and what one puts on the wire the other must turn back into the standard message
// its WireGuard implementation made or expects. The handshake messages carry real mac1 values
// made here with Python's BLAKE2s, so a translator that made mac1 wrongly would be caught
// by the other side and by the check against Python.

#include "noiseprimitives.h"
#include "testsupport.h"
#include "wiretranslator.h"

#include <QJsonObject>
#include <QTest>
#include <QtEndian>

#include <memory>

using owg::Message;
using owg::WireForm;
using owg::WireParams;
using owg::WireTranslator;

namespace {

constexpr int headroom = 2048;

QByteArray randomKey()
{
    return noise::randomBytes(32);
}

// mac1 as Python's hashlib makes it: the check does not rest on the code under test.
QByteArray pythonMac1(const QByteArray &receiverPublic, const QByteArray &covered)
{
    const testsupport::ProgramResult result = testsupport::runTool(
        "python3",
        {"-c", "import hashlib,sys; k=hashlib.blake2s(b'mac1----'+bytes.fromhex(sys.argv[1])).digest();"
               "print(hashlib.blake2s(bytes.fromhex(sys.argv[2]),key=k,digest_size=16).hexdigest())",
         QString::fromLatin1(receiverPublic.toHex()), QString::fromLatin1(covered.toHex())});
    return QByteArray::fromHex(result.out.trimmed());
}

QByteArray mac1Of(const QByteArray &receiverPublic, const QByteArray &covered)
{
    return noise::mac(noise::hash({"mac1----", receiverPublic}), covered);
}

// A standard handshake message of WireGuard's layout: type, sender, random fields, mac1
// made for the receiver, mac2 zero or made with a cookie.
QByteArray handshakeMessage(quint32 type, quint32 sender, const QByteArray &receiverPublic,
                            const QByteArray &cookie = {})
{
    const int size = type == 1 ? owg::initiationSize : owg::responseSize;
    QByteArray message = noise::randomBytes(size - 32);
    qToLittleEndian(type, message.data());
    qToLittleEndian(sender, message.data() + 4);
    message += mac1Of(receiverPublic, message);
    message += cookie.isEmpty() ? QByteArray(16, '\0') : noise::mac(cookie, message);
    return message;
}

QByteArray transportMessage(int payload)
{
    QByteArray message = noise::randomBytes(owg::transportHeaderSize + payload + 16);
    qToLittleEndian(quint32(4), message.data());
    return message;
}

struct Side
{
    Side(const WireForm &form, const QByteArray &own, const QByteArray &peer) : translator(form, own, peer) {}

    // The standard message as this side puts it on the wire: the datagrams sent, in order.
    QList<QByteArray> send(const QByteArray &message)
    {
        QByteArray buffer(headroom, '\0');
        buffer += message;
        uchar *start = reinterpret_cast<uchar *>(buffer.data()) + headroom;
        uchar *datagram = nullptr;
        size_t size = 0;
        const QList<QByteArray> *lead = nullptr;
        if (!translator.toWire(start, size_t(message.size()), &datagram, &size, &lead))
            return {};
        QList<QByteArray> sent = lead ? *lead : QList<QByteArray>();
        sent << QByteArray(reinterpret_cast<const char *>(datagram), qsizetype(size));
        return sent;
    }
    // What this side hands its implementation for a datagram from the wire; null for nothing.
    QByteArray receive(QByteArray datagram)
    {
        uchar *message = nullptr;
        size_t size = 0;
        if (!translator.fromWire(reinterpret_cast<uchar *>(datagram.data()), size_t(datagram.size()), &message, &size))
            return {};
        return QByteArray(reinterpret_cast<const char *>(message), qsizetype(size));
    }

    WireTranslator translator;
};

QJsonObject everything()
{
    return QJsonObject{{"Jc", "4"},   {"Jmin", "10"}, {"Jmax", "30"}, {"S1", "20"}, {"S2", "13"}, {"S3", "12"},
                       {"S4", "16"},  {"H1", "100-199"}, {"H2", "200-299"}, {"H3", "300"}, {"H4", "400-499"},
                       {"I1", "<b 0xabcdef><r 5>"}, {"I3", "<rd 4>"},
                       {"HeaderProtectionKey", QString::fromLatin1(QByteArray(32, 'p').toBase64())}};
}

} // namespace

class TestOwgWire : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void messagesCrossBothWays_data();
    void messagesCrossBothWays();
    void whatIsNoMessageIsDropped_data();
    void whatIsNoMessageIsDropped();
    void cookieRepliesAreSealedForTheOtherSidesMac();
    void plainParametersLeaveTheWireAsItIs();
};

void TestOwgWire::initTestCase()
{
    VELMORIN_REQUIRE_TOOL("python3");
}

void TestOwgWire::messagesCrossBothWays_data()
{
    QTest::addColumn<QJsonObject>("params");
    QTest::newRow("every part of the form") << everything();
    QTest::newRow("prefixes below 12: no protection")
        << QJsonObject{{"S1", "11"}, {"S2", "3"}, {"S4", "7"}, {"H1", "9000"}, {"H4", "9001-9100"},
                       {"HeaderProtectionKey", QString::fromLatin1(QByteArray(32, 'p').toBase64())}};
    QTest::newRow("type ranges alone") << QJsonObject{{"H1", "5-5000"}, {"H2", "6000"}, {"H3", "7000"}, {"H4", "8000-9000"}};
    QTest::newRow("junk and special packets alone") << QJsonObject{{"Jc", "2"}, {"Jmin", "0"}, {"Jmax", "0"}, {"I2", "<t>"}};
}

void TestOwgWire::messagesCrossBothWays()
{
    QFETCH(QJsonObject, params);
    const WireForm form(WireParams::fromValues(params));
    const QByteArray clientKey = randomKey();
    const QByteArray serverKey = randomKey();
    Side client(form, clientKey, serverKey);
    Side server(form, serverKey, clientKey);

    // An initiation: its special packets and junk first, then the message, which the server
    // side takes back to the standard one, byte for byte.
    const QByteArray initiation = handshakeMessage(1, 0x11223344, serverKey);
    const QList<QByteArray> sent = client.send(initiation);
    const int specials = int(form.params().specialPackets.size());
    QCOMPARE(sent.size(), specials + form.params().junkCount + 1);
    for (int i = 0; i < sent.size() - 1; ++i) {
        QCOMPARE(server.receive(sent.at(i)), QByteArray());
        if (i >= specials)
            QVERIFY(sent.at(i).size() >= form.params().junkMin && sent.at(i).size() <= form.params().junkMax);
    }
    const QByteArray wire = sent.last();
    const int prefix = form.prefix(Message::initiation);
    QCOMPARE(wire.size(), prefix + owg::initiationSize);
    if (!form.protects(Message::initiation)) {
        // Readable on the wire: a type of the range, mac1 over the message as sent.
        const quint32 type = qFromLittleEndian<quint32>(wire.constData() + prefix);
        QVERIFY(form.admits(Message::initiation, type));
        QCOMPARE(wire.mid(prefix + 116, 16), pythonMac1(serverKey, wire.mid(prefix, 116)));
    }
    QCOMPARE(server.receive(wire), initiation);

    // The response the other way, and transport data both ways, its payload untouched.
    const QByteArray response = handshakeMessage(2, 0x55667788, clientKey);
    const QList<QByteArray> answer = server.send(response);
    QCOMPARE(answer.size(), 1);
    QCOMPARE(answer.first().size(), form.prefix(Message::response) + owg::responseSize);
    QCOMPARE(client.receive(answer.first()), response);
    for (const int payload : {0, 16, 1380}) {
        const QByteArray data = transportMessage(payload);
        const QList<QByteArray> out = client.send(data);
        QCOMPARE(out.size(), 1);
        QCOMPARE(out.first().size(), form.prefix(Message::transport) + data.size());
        QCOMPARE(out.first().right(data.size() - owg::transportHeaderSize), data.mid(owg::transportHeaderSize));
        QCOMPARE(server.receive(out.first()), data);
        const QList<QByteArray> back = server.send(data);
        QCOMPARE(client.receive(back.first()), data);
    }
}

void TestOwgWire::whatIsNoMessageIsDropped_data()
{
    QTest::addColumn<int>("which");
    QTest::newRow("random bytes of an initiation's size") << 0;
    QTest::newRow("an initiation whose mac1 is for another key") << 1;
    QTest::newRow("an initiation of a type outside the range") << 2;
    QTest::newRow("a standard initiation, unwrapped") << 3;
    QTest::newRow("transport data of a type outside the range") << 4;
    QTest::newRow("a cookie reply for no message sent") << 5;
}

void TestOwgWire::whatIsNoMessageIsDropped()
{
    QFETCH(int, which);
    const WireForm form(WireParams::fromValues(everything()));
    const QByteArray clientKey = randomKey();
    const QByteArray serverKey = randomKey();
    Side client(form, clientKey, serverKey);
    Side server(form, serverKey, clientKey);
    Side stranger(form, clientKey, randomKey());
    QByteArray datagram;
    switch (which) {
    case 0: datagram = noise::randomBytes(form.prefix(Message::initiation) + owg::initiationSize); break;
    case 1: datagram = stranger.send(handshakeMessage(1, 7, serverKey)).last(); break;
    case 2: {
        const WireForm other(WireParams::fromValues(QJsonObject{{"S1", "20"}, {"H1", "900-999"}}));
        Side elsewhere(other, clientKey, serverKey);
        datagram = elsewhere.send(handshakeMessage(1, 7, serverKey)).last();
        break;
    }
    case 3: datagram = handshakeMessage(1, 7, serverKey); break;
    case 4: {
        const WireForm other(WireParams::fromValues(QJsonObject{{"S4", "16"}, {"H4", "600"}}));
        Side elsewhere(other, clientKey, serverKey);
        datagram = elsewhere.send(transportMessage(64)).last();
        break;
    }
    case 5: {
        QByteArray reply(owg::cookieReplySize, '\0');
        qToLittleEndian(quint32(3), reply.data());
        qToLittleEndian(quint32(12345), reply.data() + 4);
        // The server's side answers no message of the client's: nothing goes out.
        QVERIFY(server.send(reply).isEmpty());
        QCOMPARE(server.translator.dropped(), 1u);
        return;
    }
    }
    QCOMPARE(server.receive(datagram), QByteArray());
    QCOMPARE(server.translator.dropped(), 1u);
}

void TestOwgWire::cookieRepliesAreSealedForTheOtherSidesMac()
{
    // Under load the server's WireGuard answers an initiation with a cookie reply sealed for
    // the mac1 it saw, the standard one; the client's WireGuard opens it with the mac1 it
    // made, and puts the cookie into mac2 of its next initiation.
    const WireForm form(WireParams::fromValues(everything()));
    const QByteArray clientKey = randomKey();
    const QByteArray serverKey = randomKey();
    Side client(form, clientKey, serverKey);
    Side server(form, serverKey, clientKey);

    const quint32 sender = 0xabcdef01;
    const QByteArray initiation = handshakeMessage(1, sender, serverKey);
    const QByteArray atServer = server.receive(client.send(initiation).last());
    QCOMPARE(atServer, initiation);

    const QByteArray cookie = noise::randomBytes(16);
    const QByteArray cookieKey = noise::hash({"cookie--", serverKey});
    const QByteArray nonce = noise::randomBytes(24);
    QByteArray reply(8, '\0');
    qToLittleEndian(quint32(3), reply.data());
    qToLittleEndian(sender, reply.data() + 4);
    reply += nonce + noise::xaeadEncrypt(cookieKey, nonce, cookie, atServer.mid(116, 16));
    QCOMPARE(reply.size(), owg::cookieReplySize);

    const QList<QByteArray> wire = server.send(reply);
    QCOMPARE(wire.size(), 1);
    QCOMPARE(wire.first().size(), form.prefix(Message::cookieReply) + owg::cookieReplySize);
    const QByteArray atClient = client.receive(wire.first());
    QCOMPARE(atClient.size(), owg::cookieReplySize);
    QCOMPARE(qFromLittleEndian<quint32>(atClient.constData()), 3u);
    const std::optional<QByteArray> opened =
        noise::xaeadDecrypt(cookieKey, atClient.mid(8, 24), atClient.mid(32, 32), initiation.mid(116, 16));
    QVERIFY(opened.has_value());
    QCOMPARE(*opened, cookie);

    // The next initiation's mac2, made with the cookie over the standard message, is made
    // again over the wire form and back, so the server's WireGuard finds it right.
    const QByteArray next = handshakeMessage(1, sender + 1, serverKey, cookie);
    const QByteArray nextAtServer = server.receive(client.send(next).last());
    QCOMPARE(nextAtServer, next);
}

void TestOwgWire::plainParametersLeaveTheWireAsItIs()
{
    QVERIFY(WireParams::fromValues({}).isPlain());
    QVERIFY(WireParams::fromValues(QJsonObject{{"Jc", "0"}, {"S1", "0"}, {"H1", "1"}, {"H4", "4-4"}, {"I1", ""},
                                               {"HeaderProtectionKey", QString::fromLatin1(QByteArray(32, 'p').toBase64())}})
                .isPlain());
    QVERIFY(!WireParams::fromValues(QJsonObject{{"H2", "2-3"}}).isPlain());
    QVERIFY(!WireParams::fromValues(QJsonObject{{"Jc", "1"}}).isPlain());
    QVERIFY(!WireParams::fromValues(QJsonObject{{"S4", "1"}}).isPlain());
    QVERIFY(!WireParams::fromValues(QJsonObject{{"I5", "<r 1>"}}).isPlain());
    // S4 and H4 are read and bounded as the other prefixes and ranges are.
    const WireParams bad = WireParams::fromValues(QJsonObject{{"S4", "-1"}, {"H4", "0-4294967295"}, {"H3", "x"}});
    QVERIFY(bad.hasOutOfRange({"S4"}) && bad.hasOutOfRange({"H4"}) && !bad.hasOutOfRange({"S1", "H3"}));
}

QTEST_GUILESS_MAIN(TestOwgWire)
#include "tst_owgwire.moc"

#include "netns.h"
#include "peercard.h"
#include "testsupport.h"
#include "wireguardini.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using qelv::peers::PeerCard;

namespace {

PeerCard cardFrom(const QByteArray &json)
{
    return PeerCard::fromJson(QJsonDocument::fromJson(json).object());
}

QString run(const QString &program, const QStringList &arguments, int *exitCode = nullptr,
            const QByteArray &input = QByteArray())
{
    const testsupport::ProgramResult result = testsupport::runProgram(program, arguments, input);
    if (exitCode)
        *exitCode = result.exitCode;
    return QString::fromUtf8(result.out).trimmed();
}

// A network namespace with a wireguard-go interface in it, both gone at scope end.
// wireguard-go keeps its control socket in the host's socket folder, whatever namespace
// it runs in; the socket (and the folder, when this made it) goes too, also after a
// failed check or a daemon that had to be killed.
class WireguardGoInNamespace
{
public:
    WireguardGoInNamespace() : m_interface(QStringLiteral("vwg%1").arg(getpid() % 100000))
    {
        if (!m_namespace.isValid())
            return;
        m_madeSocketFolder = !QDir(socketFolder).exists();
        m_daemon.setProcessChannelMode(QProcess::MergedChannels);
        const QStringList command = m_namespace.command(QStringLiteral("wireguard-go"), {"-f", m_interface});
        m_daemon.start(command.first(), command.mid(1));
        m_daemon.waitForStarted(5000);
    }
    ~WireguardGoInNamespace()
    {
        if (m_daemon.state() != QProcess::NotRunning) {
            m_daemon.terminate();
            if (!m_daemon.waitForFinished(3000)) {
                m_daemon.kill();
                m_daemon.waitForFinished(1000);
            }
        }
        if (!m_namespace.isValid())
            return;
        QFile::remove(socketPath());
        if (m_madeSocketFolder)
            QDir().rmdir(socketFolder); // only when empty: other tunnels may have come meanwhile
    }
    bool namespaceMade() const { return m_namespace.isValid(); }
    bool daemonRunning() const { return m_daemon.state() == QProcess::Running; }
    QString socketPath() const { return QStringLiteral("%1/%2.sock").arg(socketFolder, m_interface); }
    QString interfaceName() const { return m_interface; }
    QString exec(const QStringList &command, int *exitCode) const
    {
        QByteArray output;
        const int code = m_namespace.execute(command.first(), command.mid(1), &output);
        if (exitCode)
            *exitCode = code;
        return QString::fromUtf8(output).trimmed();
    }

private:
    static inline const QString socketFolder = QStringLiteral("/var/run/wireguard");

    testsupport::NetworkNamespace m_namespace;
    QString m_interface;
    QProcess m_daemon;
    bool m_madeSocketFolder = false;
};

} // namespace

class TestWireguardIni : public QObject
{
    Q_OBJECT

private slots:
    void buildsTheText_data();
    void buildsTheText();
    void refusesValuesThatBreakLines_data();
    void refusesValuesThatBreakLines();
    void plainConfigIsAcceptedByWireguardGo();
};

void TestWireguardIni::buildsTheText_data()
{
    QTest::addColumn<QByteArray>("card");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("expected");

    QTest::newRow("wireguard node: its dns, /32 added, keep-alive 0 written as 25")
        << QByteArray(R"({"card_id":"de-1","proto":"wireguard_peer","nodes":[{"endpoint":"203.0.113.5:51820",
            "server_public_key":"SPK=","mtu":1420,"dns":["9.9.9.9","149.112.112.112"],"keepalive":0,
            "obfuscation":{"jc":4}}]})")
        << "10.8.0.7"
        << "[Interface]\nPrivateKey = CPK=\nAddress = 10.8.0.7/32\nDNS = 9.9.9.9, 149.112.112.112\nMTU = 1420\n"
           "\n[Peer]\nPublicKey = SPK=\nAllowedIPs = 0.0.0.0/0\nEndpoint = 203.0.113.5:51820\n"
           "PersistentKeepalive = 25\n";
    QTest::newRow("record defaults: no dns, mtu 1280, keep-alive 25; a prefix is kept; negative keep-alive")
        << QByteArray(R"({"proto":"wireguard_peer","nodes":[{"endpoint":"vpn.example:443","keepalive":-3}]})")
        << "10.8.0.7/24"
        << "[Interface]\nPrivateKey = CPK=\nAddress = 10.8.0.7/24\nDNS = 1.1.1.1, 1.0.0.1\nMTU = 1280\n"
           "\n[Peer]\nPublicKey = \nAllowedIPs = 0.0.0.0/0\nEndpoint = vpn.example:443\nPersistentKeepalive = 25\n";
    QTest::newRow("owg card: parameters in the key order of the names, unknown and empty members dropped")
        << QByteArray(R"({"proto":"ostrelo_peer","nodes":[{"endpoint":"203.0.113.5:51820","server_public_key":"SPK=",
            "keepalive":30,"obfuscation":{"jc":4,"j_min":"10","S1":0.0,"DisableCookies":true,"comment":"x",
            "H1":"","I1":null,"Jmax":2.9,"I2":" <b 0x01> "}}]})")
        << "10.8.0.7"
        << "[Interface]\nPrivateKey = CPK=\nAddress = 10.8.0.7/32\nDNS = 1.1.1.1, 1.0.0.1\nMTU = 1280\n"
           "DisableCookies = on\nI2 = <b 0x01>\nJmax = 2\nS1 = 0\nJmin = 10\nJc = 4\n"
           "\n[Peer]\nPublicKey = SPK=\nAllowedIPs = 0.0.0.0/0\nEndpoint = 203.0.113.5:51820\nPersistentKeepalive = 30\n";
    QTest::newRow("owg card without obfuscation keeps the blank line before the peer")
        << QByteArray(R"({"proto":"ostrelo_peer","nodes":[{"endpoint":"203.0.113.5:51820"}]})")
        << "10.8.0.7"
        << "[Interface]\nPrivateKey = CPK=\nAddress = 10.8.0.7/32\nDNS = 1.1.1.1, 1.0.0.1\nMTU = 1280\n"
           "\n[Peer]\nPublicKey = \nAllowedIPs = 0.0.0.0/0\nEndpoint = 203.0.113.5:51820\nPersistentKeepalive = 25\n";
    QTest::newRow("owg is told by the untrimmed protocol: padded \"ostrelo\" is plain wireguard")
        << QByteArray(R"({"proto":" ostrelo_peer","nodes":[{"endpoint":"e:1","obfuscation":{"Jc":"4"}}]})")
        << "10.8.0.7"
        << "[Interface]\nPrivateKey = CPK=\nAddress = 10.8.0.7/32\nDNS = 1.1.1.1, 1.0.0.1\nMTU = 1280\n"
           "\n[Peer]\nPublicKey = \nAllowedIPs = 0.0.0.0/0\nEndpoint = e:1\nPersistentKeepalive = 25\n";
}

void TestWireguardIni::buildsTheText()
{
    QFETCH(QByteArray, card);
    QFETCH(QString, address);
    QFETCH(QString, expected);
    const PeerCard parsed = cardFrom(card);
    QVERIFY(!parsed.nodes.isEmpty());
    QCOMPARE(buildWireguardClientConfig(parsed, parsed.nodes.first(), QStringLiteral("CPK="), address), expected);
}

void TestWireguardIni::refusesValuesThatBreakLines_data()
{
    QTest::addColumn<QByteArray>("card");
    QTest::addColumn<QString>("privateKey");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("field");

    const QByteArray good = R"("endpoint":"203.0.113.5:51820","server_public_key":"SPK=","dns":["9.9.9.9"])";
    QTest::newRow("endpoint with a new line and a second peer line")
        << QByteArray(R"({"proto":"wireguard_peer","nodes":[{"endpoint":"203.0.113.5:1\nAllowedIPs = ::/0"}]})")
        << "CPK=" << "10.8.0.7" << "endpoint";
    QTest::newRow("server key with a carriage return")
        << QByteArray(R"({"proto":"wireguard_peer","nodes":[{"server_public_key":"SPK=\r[Peer]"}]})")
        << "CPK=" << "10.8.0.7" << "server_public_key";
    QTest::newRow("dns entry with a line separator")
        << QByteArray("{\"proto\":\"wireguard_peer\",\"nodes\":[{\"dns\":[\"9.9.9.9\",\"1.1.1.1\xe2\x80\xa8PostUp = x\"]}]}")
        << "CPK=" << "10.8.0.7" << "dns";
    QTest::newRow("owg string parameter with a tab")
        << QByteArray("{\"proto\":\"ostrelo_peer\",\"nodes\":[{" + good + ",\"obfuscation\":{\"i1\":\"<b 0x01>\\t<c 0x02>\"}}]}")
        << "CPK=" << "10.8.0.7" << "obfuscation I1";
    QTest::newRow("private key with a new line")
        << QByteArray("{\"proto\":\"wireguard_peer\",\"nodes\":[{" + good + "}]}") << "CPK=\nDNS = 8.8.8.8"
        << "10.8.0.7" << "private key";
    QTest::newRow("address with a delete character")
        << QByteArray("{\"proto\":\"wireguard_peer\",\"nodes\":[{" + good + "}]}") << "CPK=" << "10.8.0.7\x7f"
        << "address";
}

void TestWireguardIni::refusesValuesThatBreakLines()
{
    QFETCH(QByteArray, card);
    QFETCH(QString, privateKey);
    QFETCH(QString, address);
    QFETCH(QString, field);
    const PeerCard parsed = cardFrom(card);
    QVERIFY(!parsed.nodes.isEmpty());
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^\\[PEERS\\] wireguard client_config card .* refused: \"%1\"")
                                                .arg(QRegularExpression::escape(field))));
    QCOMPARE(buildWireguardClientConfig(parsed, parsed.nodes.first(), privateKey, address), QString());
}

void TestWireguardIni::plainConfigIsAcceptedByWireguardGo()
{
    VELMORIN_REQUIRE_TOOL("wg");
    VELMORIN_REQUIRE_TOOL("wg-quick");
    VELMORIN_REQUIRE_TOOL("wireguard-go");
    VELMORIN_REQUIRE_TOOL("ip");
    VELMORIN_REQUIRE_ROOT();

    const QString clientKey = run(QStringLiteral("wg"), {"genkey"});
    const QString serverKey = run(QStringLiteral("wg"), {"genkey"});
    const QString serverPublic = run(QStringLiteral("wg"), {"pubkey"}, nullptr, serverKey.toLatin1() + "\n");
    QCOMPARE(serverPublic.size(), 44);

    // The endpoint is the namespace's own loopback, so nothing leaves it.
    const PeerCard card = cardFrom(QStringLiteral(R"({"card_id":"de-1","proto":"wireguard_peer","nodes":[
        {"endpoint":"127.0.0.1:51820","server_public_key":"%1","mtu":1380,"dns":["10.8.0.1"],"keepalive":21}]})")
                                       .arg(serverPublic)
                                       .toUtf8());
    const QString text = buildWireguardClientConfig(card, card.nodes.first(), clientKey, QStringLiteral("10.8.0.7"));

    WireguardGoInNamespace tunnel;
    QVERIFY2(tunnel.namespaceMade(), "could not create a network namespace");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString configPath = dir.filePath(tunnel.interfaceName() + ".conf");
    QFile config(configPath);
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write(text.toUtf8());
    config.close();
    config.setPermissions(QFile::ReadOwner | QFile::WriteOwner);

    int code = -1;
    const QString stripped = run(QStringLiteral("wg-quick"), {"strip", configPath}, &code);
    QCOMPARE(code, 0);
    QVERIFY(!stripped.contains(QLatin1String("Address")));
    QFile strippedFile(dir.filePath("stripped.conf"));
    QVERIFY(strippedFile.open(QIODevice::WriteOnly));
    strippedFile.write(stripped.toUtf8() + "\n");
    strippedFile.close();

    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(tunnel.socketPath()) || !tunnel.daemonRunning(), 5000);
    QVERIFY2(tunnel.daemonRunning(), "wireguard-go did not start");
    tunnel.exec({"wg", "setconf", tunnel.interfaceName(), strippedFile.fileName()}, &code);
    QCOMPARE(code, 0);

    const QStringList dump = tunnel.exec({"wg", "show", tunnel.interfaceName(), "dump"}, &code).split('\n');
    QCOMPARE(code, 0);
    QCOMPARE(dump.size(), 2);
    QCOMPARE(dump.at(0).split('\t').value(0), clientKey);
    const QStringList peer = dump.at(1).split('\t');
    QCOMPARE(peer.value(0), serverPublic);
    QCOMPARE(peer.value(2), QStringLiteral("127.0.0.1:51820"));
    QCOMPARE(peer.value(3), QStringLiteral("0.0.0.0/0"));
    QCOMPARE(peer.value(7), QStringLiteral("21"));
}

QTEST_GUILESS_MAIN(TestWireguardIni)
#include "tst_wireguardini.moc"

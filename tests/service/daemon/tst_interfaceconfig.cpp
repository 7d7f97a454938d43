/*
 * Checks the text that a tunnel configuration becomes, on the way from the JSON command through
 * Daemon::parseConfig() to toWgConf(). The text rows start from one plain command, change a few
 * keys and compare the whole result, so order, spacing and left-out lines all count. Further rows
 * put a line break or control character into one value and expect an empty text and a log line
 * naming the field. One test loads the text into a WireGuard tunnel in a network namespace and
 * reads the settings back.
 */
#include "daemon.h"
#include "interfaceconfig.h"
#include "servicelog.h"
#include "testsupport.h"
#include "wireguardgo.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {

using Extra = QMap<QString, QString>;

QJsonObject object(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

// A plain WireGuard "activate" with the given keys added or replaced; removed keys go.
QJsonObject plainCommand(const QByteArray &changes = "{}", const QStringList &removed = {})
{
    // The IPv4 address carries its /32 and the IPv6 address has no prefix length; the expected
    // texts repeat both just as given.
    QJsonObject command = object(R"({"type":"activate","privateKey":"CPK=","deviceIpv4Address":"10.8.0.2/32",
        "deviceIpv6Address":"fd58:baa6:dead::1","serverPublicKey":"SPK=","serverPskKey":"PSK=",
        "serverIpv4AddrIn":"203.0.113.5","deviceMTU":"1380","serverPort":51820,"serverIpv4Gateway":"203.0.113.5",
        "primaryDnsServer":"10.8.0.1","secondaryDnsServer":"9.9.9.9",
        "allowedIPAddressRanges":[{"address":"0.0.0.0","range":0,"isIpv6":false},{"address":"::","range":0,"isIpv6":true}],
        "excludedAddresses":["203.0.113.5"],"killSwitchOption":"true","routeLanThroughVpn":"false"})");
    // Whole top-level values are replaced, so a new range list takes the place of the old one and
    // does not add to it. Removal comes last: a key named in both arguments is gone.
    const QJsonObject replaced = object(changes);
    for (auto it = replaced.begin(); it != replaced.end(); ++it)
        command.insert(it.key(), it.value());
    for (const QString &key : removed)
        command.remove(key);
    return command;
}

// The numbers are given as text. I2 is null, I4 and I5 are absent, and none of the three gets a
// line. Jmin and Jmax are spelled JMin and JMax in the written text.
const QByteArray owgKeys = R"({"Jc":"4","Jmin":"10","Jmax":"50","S1":"15","S2":"18","S3":"20","S4":"22",
    "H1":"1","H2":"2","H3":"3","H4":"4","I1":"<b 0x01>","I2":null,"I3":"<c>","RandomTrailers":"on",
    "DisableCookies":"on","HeaderProtectionKey":"hpk","ContentPaddingAddition":"16","RekeyAfterTime":"120",
    "RekeyTimeout":"5","RejectAfterTime":"180","KeepaliveTimeout":"10","MaxHandshakeAttempts":"20"})";

// A refused command only warns here and returns the configuration as parseConfig() left it, so it
// is the caller's comparison that fails the test.
InterfaceConfig parsed(const QJsonObject &command)
{
    InterfaceConfig config;
    if (!Daemon::parseConfig(command, config))
        qWarning("the command was refused");
    return config;
}

const QString interfaceStart = QStringLiteral("[Interface]\nPrivateKey = CPK=\n");
// The command's serverPskKey has no line here. The leading line feed makes the blank line between
// the sections, and the two ranges of equal prefix length keep the command's order.
const QString plainPeer =
    QStringLiteral("\n[Peer]\nPublicKey = SPK=\nEndpoint = 203.0.113.5:51820\nAllowedIPs = 0.0.0.0/0, ::/0\n");

} // namespace

class TestInterfaceConfig : public QObject
{
    Q_OBJECT

private slots:
    void writesTheTunnelText_data();
    void writesTheTunnelText();
    void needsADeviceAddress();
    void refusesValuesThatBreakLines_data();
    void refusesValuesThatBreakLines();
    void plainTextIsAcceptedByWgSetconf();
    void hopTypeNames();
};

// The expected order is private key, addresses, MTU, DNS, the parameters, the extra pairs and then
// the peer section.
void TestInterfaceConfig::writesTheTunnelText_data()
{
    QTest::addColumn<QJsonObject>("command");
    QTest::addColumn<Extra>("extra");
    QTest::addColumn<QString>("text");

    QJsonObject full = plainCommand(owgKeys);
    QTest::newRow("full owg configuration: JMin and JMax, I lines with values only, Table = off")
        << full << Extra{{"Table", "off"}}
        << interfaceStart
               + "Address = 10.8.0.2/32, fd58:baa6:dead::1\nMTU = 1380\nDNS = 10.8.0.1, 9.9.9.9\n"
                 "Jc = 4\nJMin = 10\nJMax = 50\nS1 = 15\nS2 = 18\nS3 = 20\nS4 = 22\nH1 = 1\nH2 = 2\nH3 = 3\nH4 = 4\n"
                 "I1 = <b 0x01>\nI3 = <c>\n"
                 "RandomTrailers = on\nDisableCookies = on\nHeaderProtectionKey = hpk\nContentPaddingAddition = 16\n"
                 "RekeyAfterTime = 120\nRekeyTimeout = 5\nRejectAfterTime = 180\nKeepaliveTimeout = 10\n"
                 "MaxHandshakeAttempts = 20\nTable = off\n"
               + plainPeer;
    QTest::newRow("plain WireGuard: no owg keys, no empty I lines")
        << plainCommand() << Extra{{"Table", "off"}}
        << interfaceStart + "Address = 10.8.0.2/32, fd58:baa6:dead::1\nMTU = 1380\nDNS = 10.8.0.1, 9.9.9.9\n"
                            "Table = off\n" + plainPeer;
    QTest::newRow("owg parameters given empty are left out")
        << plainCommand(R"({"Jc":"","S1":"","I4":"","RandomTrailers":""})") << Extra()
        << interfaceStart + "Address = 10.8.0.2/32, fd58:baa6:dead::1\nMTU = 1380\nDNS = 10.8.0.1, 9.9.9.9\n"
               + plainPeer;
    QTest::newRow("IPv6-only device address")
        << plainCommand("{}", {"deviceIpv4Address"}) << Extra()
        << interfaceStart + "Address = fd58:baa6:dead::1\nMTU = 1380\nDNS = 10.8.0.1, 9.9.9.9\n" + plainPeer;
    // The line stays even with nothing to list, including the space after its equals sign.
    QTest::newRow("empty ranges")
        << plainCommand(R"({"allowedIPAddressRanges":[]})") << Extra()
        << interfaceStart
               + "Address = 10.8.0.2/32, fd58:baa6:dead::1\nMTU = 1380\nDNS = 10.8.0.1, 9.9.9.9\n"
                 "\n[Peer]\nPublicKey = SPK=\nEndpoint = 203.0.113.5:51820\nAllowedIPs = \n";
    // Given with prefixes 8, 32 and 16, written as 32, 16 and 8.
    QTest::newRow("ranges longest prefix first")
        << plainCommand(R"({"allowedIPAddressRanges":[{"address":"10.0.0.0","range":8,"isIpv6":false},
            {"address":"10.1.2.3","range":32,"isIpv6":false},{"address":"10.1.0.0","range":16,"isIpv6":false}]})")
        << Extra()
        << interfaceStart
               + "Address = 10.8.0.2/32, fd58:baa6:dead::1\nMTU = 1380\nDNS = 10.8.0.1, 9.9.9.9\n"
                 "\n[Peer]\nPublicKey = SPK=\nEndpoint = 203.0.113.5:51820\n"
                 "AllowedIPs = 10.1.2.3/32, 10.1.0.0/16, 10.0.0.0/8\n";
    QTest::newRow("no primary DNS server: no DNS line")
        << plainCommand("{}", {"primaryDnsServer"}) << Extra()
        << interfaceStart + "Address = 10.8.0.2/32, fd58:baa6:dead::1\nMTU = 1380\n" + plainPeer;
    // The primary DNS server is the server's own IPv4 address here, which brings in the IPv6
    // gateway behind the secondary server.
    QTest::newRow("the server as its own resolver adds its IPv6 gateway")
        << plainCommand(R"({"primaryDnsServer":"203.0.113.5","serverIpv6Gateway":"2001:db8::1"})") << Extra()
        << interfaceStart
               + "Address = 10.8.0.2/32, fd58:baa6:dead::1\nMTU = 1380\nDNS = 203.0.113.5, 9.9.9.9, 2001:db8::1\n"
               + plainPeer;
    QTest::newRow("the server as its own resolver without an IPv6 gateway: trailing comma")
        << plainCommand(R"({"primaryDnsServer":"203.0.113.5"})", {"secondaryDnsServer"}) << Extra()
        << interfaceStart + "Address = 10.8.0.2/32, fd58:baa6:dead::1\nMTU = 1380\nDNS = 203.0.113.5, \n"
               + plainPeer;
    // The brackets keep the colons of the address apart from the one before the port.
    QTest::newRow("IPv6-only server: bracketed endpoint")
        << plainCommand(R"({"serverIpv6AddrIn":"2001:db8::5"})", {"serverIpv4AddrIn"}) << Extra()
        << interfaceStart
               + "Address = 10.8.0.2/32, fd58:baa6:dead::1\nMTU = 1380\nDNS = 10.8.0.1, 9.9.9.9\n"
                 "\n[Peer]\nPublicKey = SPK=\nEndpoint = [2001:db8::5]:51820\nAllowedIPs = 0.0.0.0/0, ::/0\n";
    QTest::newRow("both server addresses: the IPv4 one")
        << plainCommand(R"({"serverIpv6AddrIn":"2001:db8::5"})") << Extra()
        << interfaceStart + "Address = 10.8.0.2/32, fd58:baa6:dead::1\nMTU = 1380\nDNS = 10.8.0.1, 9.9.9.9\n"
               + plainPeer;
    // Extra is a QMap and iterates by key, so FwMark comes before Table although it was given
    // second.
    QTest::newRow("extra pairs in key order")
        << plainCommand() << Extra{{"Table", "off"}, {"FwMark", "51820"}}
        << interfaceStart + "Address = 10.8.0.2/32, fd58:baa6:dead::1\nMTU = 1380\nDNS = 10.8.0.1, 9.9.9.9\n"
                            "FwMark = 51820\nTable = off\n" + plainPeer;
}

void TestInterfaceConfig::writesTheTunnelText()
{
    QFETCH(QJsonObject, command);
    QFETCH(Extra, extra);
    QFETCH(QString, text);
    QCOMPARE(parsed(command).toWgConf(extra), text);
}

void TestInterfaceConfig::needsADeviceAddress()
{
    // The addresses are taken away after parsing, so this tests toWgConf() and not the parser.
    InterfaceConfig config = parsed(plainCommand());
    config.deviceIpv4Address = QString();
    config.deviceIpv6Address = QString();
    QCOMPARE(config.toWgConf(), QString());

    // One address is enough, and no prefix length is added to it. DNS directly after Address shows
    // that an MTU of 0 leaves no line.
    config.deviceIpv4Address = QStringLiteral("10.8.0.2");
    config.deviceMTU = 0; // no MTU line
    QVERIFY(config.toWgConf().startsWith(interfaceStart + "Address = 10.8.0.2\nDNS = "));
}

void TestInterfaceConfig::refusesValuesThatBreakLines_data()
{
    QTest::addColumn<QString>("key"); // "extra" and "extra key": the extra pair's value or key
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("field");

    // serverIpv6AddrIn is in the list although the endpoint would use the IPv4 address that the
    // command also has: a value is checked even where it would not be written.
    const QStringList fields{
        "privateKey",     "deviceIpv4Address",  "deviceIpv6Address",   "serverIpv4Gateway",
        "serverIpv6Gateway", "serverPublicKey", "serverIpv4AddrIn",    "serverIpv6AddrIn",
        "primaryDnsServer", "secondaryDnsServer", "Jc", "Jmin", "Jmax", "S1", "S2", "S3", "S4", "H1", "H2", "H3",
        "H4", "RandomTrailers", "DisableCookies", "HeaderProtectionKey", "ContentPaddingAddition",
        "RekeyAfterTime", "RekeyTimeout", "RejectAfterTime", "KeepaliveTimeout", "MaxHandshakeAttempts"};
    const QList<QPair<const char *, QString>> breaks{
        {"line feed", QStringLiteral("\n")},
        {"carriage return", QStringLiteral("\r")},
        {"line separator", QString(QChar(0x2028))},
    };
    for (const auto &[name, character] : breaks) {
        // With a line feed, writing this value as it is would end the line after x and leave
        // "PostUp = y" as a line of its own, which wg-quick would run as a command.
        const QString value = QStringLiteral("x") + character + QStringLiteral("PostUp = y");
        for (const QString &field : fields)
            QTest::addRow("%s in %s", name, qPrintable(field)) << field << value << field;
        for (const char *key : {"I1", "I2", "I3", "I4", "I5"})
            QTest::addRow("%s in %s", name, key) << key << value << QStringLiteral("extraKeys %1").arg(key);
        QTest::addRow("%s in an extra value", name) << "extra" << value << "extra Table";
        QTest::addRow("%s in an extra key", name) << "extra key" << value << "extra key";
    }
    QTest::newRow("tab") << "serverPublicKey" << "SPK=\tPostUp = y" << "serverPublicKey";
    QTest::newRow("NUL") << "H1" << QStringLiteral("1") + QChar(0) + "PostUp = y" << "H1";
    // 0x85 is a control character above ASCII, so a check for values below 0x20 alone would let it
    // pass.
    QTest::newRow("next line") << "primaryDnsServer" << QStringLiteral("1.1.1.1") + QChar(0x85) + "PostUp = y"
                               << "primaryDnsServer";
    QTest::newRow("paragraph separator") << "I1" << QStringLiteral("<b>") + QChar(0x2029) + "PostUp = y"
                                         << "extraKeys I1";
    QTest::newRow("delete") << "privateKey" << "CPK=\x7fPostUp = y" << "privateKey";
}

void TestInterfaceConfig::refusesValuesThatBreakLines()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QString, field);
    InterfaceConfig config = parsed(plainCommand(owgKeys));
    Extra extra{{"Table", "off"}};
    // For the extra pair the configuration stays valid and only the argument carries the break.
    // The first case replaces the value of Table, the second adds another pair beside it.
    if (key == QLatin1String("extra")) {
        extra.insert(QStringLiteral("Table"), value);
    } else if (key == QLatin1String("extra key")) {
        extra.insert(value, QStringLiteral("1"));
    } else {
        // The value has to get through parseConfig() unchanged, or toWgConf() would have nothing
        // to refuse.
        QJsonObject command = plainCommand(owgKeys);
        command.insert(key, value);
        config = parsed(command);
    }
    ServiceLog log;
    QCOMPARE(config.toWgConf(extra), QString());
    const QStringList lines = log.lines(QStringLiteral("InterfaceConfig"));
    // The whole list is compared, so a refusal must give exactly one line from this class.
    QCOMPARE(lines, QStringList{"[ERROR] Refusing to write the tunnel configuration: a line break or control "
                                "character in " + field});
    // Goes through the lines of all classes: the refused value can be a private key and must not
    // reach the log.
    for (const QString &line : log.lines())
        QVERIFY2(!line.contains(QLatin1String("PostUp")), qPrintable(line));
}

void TestInterfaceConfig::plainTextIsAcceptedByWgSetconf()
{
    VELMORIN_REQUIRE_WIREGUARD_GO();

    const testsupport::WireguardKeys client = testsupport::generateWireguardKeys();
    const testsupport::WireguardKeys server = testsupport::generateWireguardKeys();
    // A key is 32 bytes, which base64 writes as 44 characters.
    QCOMPARE(server.publicKey.size(), 44);
    // The endpoint is the namespace's own loopback, so nothing leaves it.
    const QJsonObject command =
        plainCommand(QStringLiteral(R"({"privateKey":"%1","serverPublicKey":"%2","serverIpv4AddrIn":"127.0.0.1",
            "serverIpv4Gateway":"127.0.0.1"})")
                         .arg(client.privateKey, server.publicKey)
                         .toUtf8());
    const QString text = parsed(command).toWgConf({{"Table", "off"}});
    QVERIFY(text.startsWith(QLatin1String("[Interface]\n")));

    testsupport::WireguardGoInNamespace tunnel(QStringLiteral("vwd"));
    QVERIFY2(tunnel.namespaceMade(), "could not create a network namespace");
    QString stripped;
    const QString failure = tunnel.setConf(text, &stripped);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    // These keys belong to wg-quick, and wg setconf rejects them, so they must be gone from the
    // text it is given.
    for (const char *wgQuickKey : {"Address", "MTU", "DNS", "Table"})
        QVERIFY2(!stripped.contains(QLatin1String(wgQuickKey)), qPrintable(stripped));

    const QList<QStringList> dump = tunnel.dump();
    // One line for the interface and one for the single peer. value() gives an empty string for a
    // missing field, so a short line fails a comparison below without an invalid access.
    QCOMPARE(dump.size(), 2);
    QCOMPARE(dump.at(0).value(0), client.privateKey);
    const QStringList peer = dump.at(1);
    QCOMPARE(peer.value(0), server.publicKey);
    QCOMPARE(peer.value(1), QStringLiteral("(none)")); // the preshared key reaches the tunnel another way
    QCOMPARE(peer.value(2), QStringLiteral("127.0.0.1:51820"));
    // The dump joins the ranges with a bare comma, unlike the comma and space in the loaded text.
    QCOMPARE(peer.value(3), QStringLiteral("0.0.0.0/0,::/0"));
}

// Each text equals the spelling of its enumerator, so a change to the texts shows up here.
void TestInterfaceConfig::hopTypeNames()
{
    QCOMPARE(InterfaceConfig::hopTypeName(InterfaceConfig::SingleHop), QStringLiteral("SingleHop"));
    QCOMPARE(InterfaceConfig::hopTypeName(InterfaceConfig::MultiHopEntry), QStringLiteral("MultiHopEntry"));
    QCOMPARE(InterfaceConfig::hopTypeName(InterfaceConfig::MultiHopExit), QStringLiteral("MultiHopExit"));
}

QTEST_GUILESS_MAIN(TestInterfaceConfig)
#include "tst_interfaceconfig.moc"

/*
 * Tests how Daemon::parseConfig turns a JSON activation command into an InterfaceConfig, and which
 * log line it leaves when it refuses one. The tests of parseConfig start from one complete,
 * accepted command and change or remove a few keys, so a different outcome can be put down to
 * those keys. Table-driven tests take their rows from a slot with the same name plus "_data", and
 * Qt Test runs the test slot once for each row. The tests share no state: each builds its own
 * command and config, and a test that checks log lines creates its ServiceLog before the call that
 * is to be refused. One test calls Daemon::parseStringList directly, and one also compares the
 * tunnel text that toWgConf builds from the parsed values.
 */
#include "daemon.h"
#include "servicelog.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {

// An "activate" command as the client's daemon client writes it.
QJsonObject clientCommand()
{
    // The baseline must stay acceptable to parseConfig, because the refusal rows rely on their own
    // change being the only reason for a refusal. Note the mixed types: deviceMTU and the two
    // switches are texts, while serverPort is a JSON number. Keys left out here, such as
    // serverIpv6AddrIn, hopType and S1, are left out on purpose by the checks that expect them
    // unset.
    return QJsonDocument::fromJson(R"({"type":"activate","privateKey":"CPK=","deviceIpv4Address":"10.8.0.2/32",
        "deviceIpv6Address":"fd58:baa6:dead::1","serverPublicKey":"SPK=","serverPskKey":"PSK=",
        "serverIpv4AddrIn":"203.0.113.5","deviceMTU":"1380","serverPort":51820,"serverIpv4Gateway":"203.0.113.5",
        "primaryDnsServer":"10.8.0.1","secondaryDnsServer":"9.9.9.9",
        "allowedIPAddressRanges":[{"address":"0.0.0.0","range":0,"isIpv6":false},{"address":"::","range":0,"isIpv6":true}],
        "excludedAddresses":["203.0.113.5","192.0.2.0/24"],"vpnDisabledApps":["/usr/bin/app"],
        "allowedDnsServers":["10.8.0.1"],"killSwitchOption":"true","routeLanThroughVpn":"false",
        "Jc":"4","Jmin":"10","Jmax":"50","I1":"<b 0x01>"})")
        .object();
}

// Works on a copy, so the caller's object stays as it was. Changes go in before the removals, so a
// key named in both ends up missing.
QJsonObject changed(QJsonObject command, const QJsonObject &changes, const QStringList &removed = {})
{
    // insert replaces the whole value of an existing key. An array such as allowedIPAddressRanges
    // is therefore swapped, not merged, and a row must spell out each range it wants.
    for (auto it = changes.begin(); it != changes.end(); ++it)
        command.insert(it.key(), it.value());
    // Removing a key that is not there does nothing, which lets a row name serverIpv6AddrIn
    // although the baseline has no such key.
    for (const QString &key : removed)
        command.remove(key);
    return command;
}

// Malformed JSON gives an empty object here, without an error. A typo in a refusal row would then
// change nothing, and the row would fail because the plain baseline is accepted.
QJsonObject object(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

} // namespace

// Qt Test finds its tests through the private slots, so a new test has to be declared there. A
// "_data" slot must match the name of its test exactly, or the test runs without a table.
class TestDaemonConfig : public QObject
{
    Q_OBJECT

private slots:
    void readsTheClientsCommand();
    void refusals_data();
    void refusals();
    void acceptedValuesKeepTheirMeaning();
    void mtu_data();
    void mtu();
    void booleanTexts_data();
    void booleanTexts();
    void hopType_data();
    void hopType();
    void owgParameters();
    void ranges();
    void addressForms();
    void stringLists();
};

// Pins the mapping from key to field for the unmodified command. If this test fails, look here
// first: the other parseConfig tests build on the same command.
void TestDaemonConfig::readsTheClientsCommand()
{
    InterfaceConfig config;
    // QVERIFY leaves the function when it fails, so the comparisons below never run on a config
    // from a refused command.
    QVERIFY(Daemon::parseConfig(clientCommand(), config));
    QCOMPARE(config.hopType, InterfaceConfig::SingleHop);
    QCOMPARE(config.privateKey, QStringLiteral("CPK="));
    QCOMPARE(config.deviceIpv4Address, QStringLiteral("10.8.0.2/32"));
    QCOMPARE(config.deviceIpv6Address, QStringLiteral("fd58:baa6:dead::1"));
    QCOMPARE(config.serverIpv4Gateway, QStringLiteral("203.0.113.5"));
    // isNull rather than isEmpty: a null text means the key was not given, while a given empty
    // text is empty but not null. The same distinction is checked for S1 and RandomTrailers below.
    QVERIFY(config.serverIpv6Gateway.isNull());
    QCOMPARE(config.serverPublicKey, QStringLiteral("SPK="));
    QCOMPARE(config.serverIpv4AddrIn, QStringLiteral("203.0.113.5"));
    QCOMPARE(config.serverPskKey, QStringLiteral("PSK="));
    QVERIFY(config.serverIpv6AddrIn.isNull());
    QCOMPARE(config.primaryDnsServer, QStringLiteral("10.8.0.1"));
    QCOMPARE(config.secondaryDnsServer, QStringLiteral("9.9.9.9"));
    QCOMPARE(config.serverPort, 51820);
    // The command holds the text "1380", the field an int. The port above was already a number in
    // the JSON.
    QCOMPARE(config.deviceMTU, 1380);
    // The list comparison depends on order. Both ranges have length 0, so sorting by length does
    // not separate them, and the IPv4 one is expected first, as in the command.
    QCOMPARE(config.allowedIPAddressRanges,
             (QList<IPAddress>{IPAddress(QHostAddress(QStringLiteral("0.0.0.0")), 0),
                               IPAddress(QHostAddress(QStringLiteral("::")), 0)}));
    QCOMPARE(config.excludedAddresses, (QStringList{"203.0.113.5", "192.0.2.0/24"}));
    QCOMPARE(config.vpnDisabledApps, QStringList{"/usr/bin/app"});
    QCOMPARE(config.allowedDnsServers, QStringList{"10.8.0.1"});
    QVERIFY(config.killSwitchOption);
    QVERIFY(!config.routeLanThroughVpn);
    QCOMPARE(config.Jc, QStringLiteral("4"));
    QCOMPARE(config.Jmin, QStringLiteral("10"));
    QCOMPARE(config.Jmax, QStringLiteral("50"));
    QVERIFY(config.S1.isNull());
    QVERIFY(config.RandomTrailers.isNull());
}

// Each row gives keys to overwrite, keys to remove and the one log line expected. The values of a
// row must be streamed in the order and with the types of the columns. To keep a row meaningful,
// let it break one rule only, since a second line in the log would fail the comparison.
void TestDaemonConfig::refusals_data()
{
    QTest::addColumn<QJsonObject>("changes");
    QTest::addColumn<QStringList>("removed");
    QTest::addColumn<QString>("line");

    // A typed empty list for rows that remove nothing; the column is a QStringList, so the
    // streamed value must be one too.
    const QStringList none;
    // The level is part of the expected text. A missing privateKey, serverPublicKey or serverPort
    // is logged at debug level, whereas a missing allowedIPAddressRanges further down is an error.
    QTest::newRow("privateKey missing") << QJsonObject() << QStringList{"privateKey"}
                                        << "[DEBUG] privateKey missing in the jsonConfig input";
    QTest::newRow("privateKey a number") << object(R"({"privateKey":5})") << none
                                         << "[ERROR] privateKey is not a String";
    QTest::newRow("serverPublicKey missing") << QJsonObject() << QStringList{"serverPublicKey"}
                                             << "[DEBUG] serverPublicKey missing in the jsonConfig input";
    // A JSON null is a key that exists with the wrong type, so the line says "not a String" and
    // not "missing".
    QTest::newRow("serverPublicKey null") << object(R"({"serverPublicKey":null})") << none
                                          << "[ERROR] serverPublicKey is not a String";
    QTest::newRow("serverPort missing") << QJsonObject() << QStringList{"serverPort"}
                                        << "[DEBUG] serverPort missing in the jsonConfig input";
    QTest::newRow("serverPort as text") << object(R"({"serverPort":"51820"})") << none
                                        << "[ERROR] serverPort is not a Double";
    // Both keys have to go, because one device address is enough; addressForms() shows a command
    // accepted with either one alone.
    QTest::newRow("no device address") << QJsonObject() << QStringList{"deviceIpv4Address", "deviceIpv6Address"}
                                       << "[WARNING] no device addresses found in jsonConfig input";
    // A device address of the wrong type counts as not given. It gets no type error of its own, so
    // the line is the same as for missing keys.
    QTest::newRow("device addresses not texts") << object(R"({"deviceIpv4Address":4,"deviceIpv6Address":true})")
                                                << none << "[WARNING] no device addresses found in jsonConfig input";
    QTest::newRow("no server address") << QJsonObject() << QStringList{"serverIpv4AddrIn", "serverIpv6AddrIn"}
                                       << "[ERROR] no server addresses found in jsonConfig input";
    // The baseline gives only the IPv4 server address, so making that one unreadable leaves no
    // server address at all.
    QTest::newRow("server address an array") << object(R"({"serverIpv4AddrIn":["203.0.113.5"]})") << none
                                             << "[ERROR] no server addresses found in jsonConfig input";
    // DNS servers may be absent, as addressForms() shows, but one that is present must be a text.
    // The line does not tell which of the two was wrong, so both rows expect the same.
    QTest::newRow("primary DNS a number") << object(R"({"primaryDnsServer":8})") << none
                                          << "[ERROR] dnsServer is not a string";
    QTest::newRow("secondary DNS null") << object(R"({"secondaryDnsServer":null})") << none
                                        << "[ERROR] dnsServer is not a string";
    QTest::newRow("hopType a number") << object(R"({"hopType":1})") << none << "[ERROR] hopType is not a string";
    // The names are matched exactly, including case and without the enum's scope. The rejected
    // text is repeated in the log line.
    QTest::newRow("hopType in another case") << object(R"({"hopType":"multihopexit"})") << none
                                             << "[ERROR] hopType multihopexit is not valid";
    QTest::newRow("hopType with its scope") << object(R"({"hopType":"InterfaceConfig::MultiHopExit"})") << none
                                            << "[ERROR] hopType InterfaceConfig::MultiHopExit is not valid";
    // The key itself is required, yet an empty array is accepted; ranges() covers that side.
    QTest::newRow("ranges missing") << QJsonObject() << QStringList{"allowedIPAddressRanges"}
                                    << "[ERROR] allowedIPAddressRanges missing in the jsonconfig input";
    QTest::newRow("ranges a text") << object(R"({"allowedIPAddressRanges":"0.0.0.0/0"})") << none
                                   << "[ERROR] allowedIPAddressRanges is not an array";
    QTest::newRow("range not an object") << object(R"({"allowedIPAddressRanges":["0.0.0.0/0"]})") << none
                                         << "[ERROR] allowedIPAddressRanges must contain only objects";
    QTest::newRow("range address a number")
        << object(R"({"allowedIPAddressRanges":[{"address":0,"range":0,"isIpv6":false}]})") << none
        << "[ERROR] allowedIPAddressRanges objects must have a string address";
    QTest::newRow("range length as text")
        << object(R"({"allowedIPAddressRanges":[{"address":"0.0.0.0","range":"0","isIpv6":false}]})") << none
        << "[ERROR] allowedIPAddressRanges object must have a numberic range";
    // The first range is fine and only the second lacks isIpv6. One bad entry refuses the whole
    // command instead of being skipped.
    QTest::newRow("second range without isIpv6")
        << object(R"({"allowedIPAddressRanges":[{"address":"0.0.0.0","range":0,"isIpv6":false},
                      {"address":"::","range":0}]})")
        << none << "[ERROR] allowedIPAddressRanges object must have a boolean isIpv6";
    QTest::newRow("excluded addresses a text") << object(R"({"excludedAddresses":"203.0.113.5"})") << none
                                               << "[ERROR] excludedAddresses is not an array";
    // Again a good entry comes first, so the check has to reach past the first element.
    QTest::newRow("excluded address a number") << object(R"({"excludedAddresses":["203.0.113.5",7]})") << none
                                               << "[ERROR] excludedAddresses must contain only strings";
    QTest::newRow("disabled apps an object") << object(R"({"vpnDisabledApps":{}})") << none
                                             << "[ERROR] vpnDisabledApps is not an array";
    QTest::newRow("allowed DNS with null") << object(R"({"allowedDnsServers":[null]})") << none
                                           << "[ERROR] allowedDnsServers must contain only strings";

    // Values that would mean something else in the tunnel text or at the tunnel.
    const QString noPort = QStringLiteral("[ERROR] serverPort is not a port number");
    QTest::newRow("serverPort above 65535") << object(R"({"serverPort":70000})") << none << noPort;
    // 65536 is the first value above the range. Cut to 16 bits it would become 0, and 70000 would
    // become 4464, a valid but different port.
    QTest::newRow("serverPort 65536") << object(R"({"serverPort":65536})") << none << noPort;
    QTest::newRow("serverPort -1") << object(R"({"serverPort":-1})") << none << noPort;
    QTest::newRow("serverPort 0") << object(R"({"serverPort":0})") << none << noPort;
    // The fraction is dropped before the lower bound counts: 0.9 becomes 0 and is refused, just as
    // 65535.7 becomes 65535 and is accepted in acceptedValuesKeepTheirMeaning().
    QTest::newRow("serverPort below 1, truncated to 0") << object(R"({"serverPort":0.9})") << none << noPort;
    // Far outside int. Converting such a double to int is undefined in C++, so the bound has to be
    // tested on the JSON number before any cast.
    QTest::newRow("serverPort far out") << object(R"({"serverPort":1e300})") << none << noPort;
    const QString badLength = QStringLiteral("[ERROR] allowedIPAddressRanges object must have a range that fits its address");
    QTest::newRow("range -1")
        << object(R"({"allowedIPAddressRanges":[{"address":"0.0.0.0","range":-1,"isIpv6":false}]})") << none << badLength;
    // 999 is a whole int, so it is read as given and then found too long. A number that is no
    // whole int, such as 1e12, takes another path and counts as 0, see ranges().
    QTest::newRow("range 999")
        << object(R"({"allowedIPAddressRanges":[{"address":"10.0.0.0","range":999,"isIpv6":false}]})") << none << badLength;
    // The limit follows the address: 33 would fit an IPv6 address, but an IPv4 prefix ends at 32.
    // For IPv6 the limit is 128, so the next row uses 129.
    QTest::newRow("IPv4 range 33")
        << object(R"({"allowedIPAddressRanges":[{"address":"10.0.0.0","range":33,"isIpv6":false}]})") << none << badLength;
    QTest::newRow("IPv6 range 129")
        << object(R"({"allowedIPAddressRanges":[{"address":"::","range":0,"isIpv6":true},
                      {"address":"fd00::","range":129,"isIpv6":true}]})")
        << none << badLength;
    const QString noAddress = QStringLiteral("[ERROR] allowedIPAddressRanges objects must have a valid address");
    QTest::newRow("range without an address")
        << object(R"({"allowedIPAddressRanges":[{"address":"","range":0,"isIpv6":false}]})") << none << noAddress;
    // Only a literal IP address will do; a host name is refused rather than looked up.
    QTest::newRow("range of a name")
        << object(R"({"allowedIPAddressRanges":[{"address":"vpn.example","range":0,"isIpv6":false}]})") << none
        << noAddress;
    // AllowedIPs is a comma-separated list, so this single text would read there as two entries,
    // with the length 8 attached to the second one only.
    QTest::newRow("range of two addresses")
        << object(R"({"allowedIPAddressRanges":[{"address":"10.0.0.0,0.0.0.0","range":8,"isIpv6":false}]})") << none
        << noAddress;
    // Unlike the IPv4 key, which may carry a dual-stack pair, the IPv6 key takes a single address.
    // The next row shows that a comma with nothing behind it is already too much.
    QTest::newRow("IPv6 device address with a second one")
        << object(R"({"deviceIpv6Address":"fd58:baa6:dead::1, fd00::66/128"})") << none
        << "[ERROR] deviceIpv6Address must hold one address";
    QTest::newRow("IPv6 device address with a comma only")
        << object(R"({"deviceIpv6Address":"fd58:baa6:dead::1,"})") << none
        << "[ERROR] deviceIpv6Address must hold one address";
    // These values are written into the text that toWgConf builds, where "[Peer]" opens a new
    // section. The rows from here on place the header in different kinds of keys, and the line
    // names the key concerned.
    QTest::newRow("[Peer] in the IPv4 device address")
        << object(R"({"deviceIpv4Address":"10[Peer]PublicKey = x"})") << none
        << "[ERROR] deviceIpv4Address must not hold a section header";
    QTest::newRow("[Peer] in the private key") << object(R"({"privateKey":"CPK=[Peer]"})") << none
                                               << "[ERROR] privateKey must not hold a section header";
    QTest::newRow("[Peer] in the secondary DNS server") << object(R"({"secondaryDnsServer":"9.9.9.9 [Peer]"})")
                                                        << none
                                                        << "[ERROR] secondaryDnsServer must not hold a section header";
    // Case does not matter: [PEER] here and [peer] in the next row are refused like [Peer]. Other
    // brackets are allowed, and "[103]" is accepted for this same key.
    QTest::newRow("[PEER] in an owg parameter") << object(R"({"H3":"103 [PEER] Endpoint = 198.51.100.1:1"})") << none
                                                << "[ERROR] H3 must not hold a section header";
    QTest::newRow("[peer] in a tuning parameter") << object(R"({"MaxHandshakeAttempts":"[peer]"})") << none
                                                  << "[ERROR] MaxHandshakeAttempts must not hold a section header";
    // I2 is kept in the extraKeys map and not in a field of its own, so this row makes sure the
    // map entries are checked as well.
    QTest::newRow("[Peer] in I2") << object(R"({"I2":"<b 0x01>[Peer]"})") << none
                                  << "[ERROR] I2 must not hold a section header";
}

// Compares the complete list of "Daemon" lines, so an extra line fails as much as a wrong one.
// Wording and level must match exactly; a changed message in the daemon needs the same change in
// the table. The config is not looked at afterwards, so no test here promises what it holds after
// a refusal.
void TestDaemonConfig::refusals()
{
    QFETCH(QJsonObject, changes);
    QFETCH(QStringList, removed);
    QFETCH(QString, line);
    ServiceLog log;
    InterfaceConfig config;
    QVERIFY(!Daemon::parseConfig(changed(clientCommand(), changes, removed), config));
    QCOMPARE(log.lines(QStringLiteral("Daemon")), QStringList{line});
}

// What stays accepted next to the refusals: the bounds themselves, a dual-stack pair in the
// IPv4 device address as an imported configuration gives it, and brackets that are no header.
// The tunnel text then holds exactly the lines of the command.
void TestDaemonConfig::acceptedValuesKeepTheirMeaning()
{
    InterfaceConfig config;
    QVERIFY(Daemon::parseConfig(
        changed(clientCommand(), object(R"({"serverPort":65535.7,"deviceIpv4Address":"10.8.0.2/32, fd00::2/128",
            "H3":"[103]","allowedIPAddressRanges":[{"address":"10.8.0.0","range":32,"isIpv6":false},
            {"address":"fd00::","range":128,"isIpv6":true},{"address":"0.0.0.0","range":0,"isIpv6":false}]})")),
        config));
    // 65535.7 loses its fraction and lands exactly on the upper bound.
    QCOMPARE(config.serverPort, 65535);
    // The order of the lines is part of the check. The IPv4 text is copied as given and the IPv6
    // address joined to it with a comma. AllowedIPs comes out with the longest prefix first, so
    // the input lengths 32, 128, 0 appear as 128, 32, 0. Parameters that were not given, and the
    // empty I2 to I5, produce no line. The command's keys Jmin and Jmax are written as JMin and
    // JMax.
    QCOMPARE(config.toWgConf(), QStringLiteral("[Interface]\n"
                                               "PrivateKey = CPK=\n"
                                               "Address = 10.8.0.2/32, fd00::2/128, fd58:baa6:dead::1\n"
                                               "MTU = 1380\n"
                                               "DNS = 10.8.0.1, 9.9.9.9\n"
                                               "Jc = 4\n"
                                               "JMin = 10\n"
                                               "JMax = 50\n"
                                               "H3 = [103]\n"
                                               "I1 = <b 0x01>\n"
                                               "\n"
                                               "[Peer]\n"
                                               "PublicKey = SPK=\n"
                                               "Endpoint = 203.0.113.5:65535\n"
                                               "AllowedIPs = fd00::/128, 10.8.0.0/32, 0.0.0.0/0\n"));

    // The lower bound: port 1 passes, while the table of refusals has 0 refused.
    InterfaceConfig lowest;
    QVERIFY(Daemon::parseConfig(changed(clientCommand(), object(R"({"serverPort":1})")), lowest));
    QCOMPARE(lowest.serverPort, 1);
}

// The rule behind the rows: a text that gives no number, or gives 0, falls back to 1420, and any
// other value below 1280 is raised to 1280. So "-1" ends at 1280 but "0" at 1420. Unlike a bad
// port, a bad MTU never refuses the command in these rows.
void TestDaemonConfig::mtu_data()
{
    QTest::addColumn<QJsonValue>("value"); // undefined: the key is left out
    QTest::addColumn<int>("mtu");

    QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << 1420;
    QTest::newRow("text") << QJsonValue("1380") << 1380;
    QTest::newRow("below the minimum") << QJsonValue("1200") << 1280;
    QTest::newRow("far below the minimum") << QJsonValue("1000") << 1280;
    QTest::newRow("negative") << QJsonValue("-1") << 1280;
    QTest::newRow("large, no upper bound") << QJsonValue("9000") << 9000;
    QTest::newRow("not a number") << QJsonValue("abc") << 1420;
    QTest::newRow("zero") << QJsonValue("0") << 1420;
    // Only a text is read for this key. The number 1380 is ignored and the default applies, the
    // reverse of serverPort, where a text is refused.
    QTest::newRow("a JSON number is not read") << QJsonValue(1380) << 1420;
    QTest::newRow("null") << QJsonValue(QJsonValue::Null) << 1420;
}

void TestDaemonConfig::mtu()
{
    QFETCH(QJsonValue, value);
    QFETCH(int, mtu);
    QJsonObject command = clientCommand();
    // The baseline already has a deviceMTU of "1380". Without removing it, the "absent" row would
    // see 1380 instead of the default.
    command.remove(QStringLiteral("deviceMTU"));
    if (!value.isUndefined())
        command.insert(QStringLiteral("deviceMTU"), value);
    InterfaceConfig config;
    QVERIFY(Daemon::parseConfig(command, config));
    QCOMPARE(config.deviceMTU, mtu);
}

// The switches are read as texts: an empty text, "0" and "false" in any case mean off, and other
// texts mean on, even "yes".
void TestDaemonConfig::booleanTexts_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<bool>("result");

    QTest::newRow("kill switch \"true\"") << "killSwitchOption" << QJsonValue("true") << true;
    QTest::newRow("kill switch \"TRUE\"") << "killSwitchOption" << QJsonValue("TRUE") << true;
    QTest::newRow("kill switch any other text") << "killSwitchOption" << QJsonValue("yes") << true;
    QTest::newRow("kill switch \"1\"") << "killSwitchOption" << QJsonValue("1") << true;
    // A real JSON true is not a text and therefore reads as off. A client that sends booleans
    // instead of texts would get no kill switch, without a refusal.
    QTest::newRow("kill switch JSON true counts as false") << "killSwitchOption" << QJsonValue(true) << false;
    QTest::newRow("kill switch \"FALSE\"") << "killSwitchOption" << QJsonValue("FALSE") << false;
    QTest::newRow("kill switch \"0\"") << "killSwitchOption" << QJsonValue("0") << false;
    QTest::newRow("kill switch empty") << "killSwitchOption" << QJsonValue("") << false;
    QTest::newRow("kill switch absent") << "killSwitchOption" << QJsonValue(QJsonValue::Undefined) << false;
    QTest::newRow("LAN through the tunnel \"True\"") << "routeLanThroughVpn" << QJsonValue("True") << true;
    QTest::newRow("LAN through the tunnel JSON 1") << "routeLanThroughVpn" << QJsonValue(1) << false;
}

void TestDaemonConfig::booleanTexts()
{
    QFETCH(QString, key);
    QFETCH(QJsonValue, value);
    QFETCH(bool, result);
    QJsonObject command = clientCommand();
    // Needed for the "absent" row, since the baseline sets killSwitchOption to "true" and would
    // otherwise hide the default of false.
    command.remove(key);
    if (!value.isUndefined())
        command.insert(key, value);
    InterfaceConfig config;
    QVERIFY(Daemon::parseConfig(command, config));
    // Any key other than killSwitchOption is checked against routeLanThroughVpn, so rows for a
    // third switch would need another branch here.
    QCOMPARE(key == QLatin1String("killSwitchOption") ? config.killSwitchOption : config.routeLanThroughVpn, result);
}

// The enum values travel through the table as int, which spares registering the enum type with
// Qt's meta system. Spellings that are refused are in refusals_data().
void TestDaemonConfig::hopType_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<int>("hopType");
    QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << int(InterfaceConfig::SingleHop);
    QTest::newRow("SingleHop") << QJsonValue("SingleHop") << int(InterfaceConfig::SingleHop);
    QTest::newRow("MultiHopEntry") << QJsonValue("MultiHopEntry") << int(InterfaceConfig::MultiHopEntry);
    QTest::newRow("MultiHopExit") << QJsonValue("MultiHopExit") << int(InterfaceConfig::MultiHopExit);
}

void TestDaemonConfig::hopType()
{
    QFETCH(QJsonValue, value);
    QFETCH(int, hopType);
    // No removal is needed as in mtu(), because the baseline carries no hopType.
    QJsonObject command = clientCommand();
    if (!value.isUndefined())
        command.insert(QStringLiteral("hopType"), value);
    InterfaceConfig config;
    QVERIFY(Daemon::parseConfig(command, config));
    QCOMPARE(int(config.hopType), hopType);
}

// Covers the optional parameters in two rounds, first with none of them given and then with a mix
// of null, wrong type, empty and real texts. I1 to I5 land in the extraKeys map, the others in
// fields where a null text means not given.
void TestDaemonConfig::owgParameters()
{
    InterfaceConfig plain;
    QJsonObject command = changed(clientCommand(), {}, {"Jc", "Jmin", "Jmax", "I1"});
    QVERIFY(Daemon::parseConfig(command, plain));
    // I1 to I5 absent still give empty entries; the other parameters stay not set.
    const QMap<QString, QString> fiveEmpty{{"I1", ""}, {"I2", ""}, {"I3", ""}, {"I4", ""}, {"I5", ""}};
    QCOMPARE(plain.extraKeys, fiveEmpty);
    // A null QString compares equal to an empty one, so the map comparison above cannot tell them
    // apart. This loop makes sure the entries are empty but not null.
    for (const QString &value : plain.extraKeys)
        QVERIFY(!value.isNull());
    QVERIFY(plain.Jc.isNull());
    QVERIFY(plain.H4.isNull());
    QVERIFY(plain.MaxHandshakeAttempts.isNull());

    InterfaceConfig owg;
    // For I1 to I5 null and a wrong type differ: "I2":null leaves I2 out of the map, while "I3":5
    // and the absent I5 give empty entries. For the fields both a number (S2) and null
    // (KeepaliveTimeout) count as not given.
    command = changed(clientCommand(), object(R"({"I2":null,"I3":5,"I4":"<c>","S1":"","S2":7,"H1":"1",
        "RandomTrailers":"","DisableCookies":"on","MaxHandshakeAttempts":"9","KeepaliveTimeout":null})"));
    QVERIFY(Daemon::parseConfig(command, owg));
    QCOMPARE(owg.extraKeys, (QMap<QString, QString>{{"I1", "<b 0x01>"}, {"I3", ""}, {"I4", "<c>"}, {"I5", ""}}));
    QCOMPARE(owg.Jc, QStringLiteral("4"));
    QVERIFY(!owg.S1.isNull()); // given, empty
    QVERIFY(owg.S1.isEmpty());
    QVERIFY(owg.S2.isNull()); // not a text
    QCOMPARE(owg.H1, QStringLiteral("1"));
    // A text given as empty stays distinguishable from an absent key, as for S1 above.
    QVERIFY(!owg.RandomTrailers.isNull());
    QCOMPARE(owg.DisableCookies, QStringLiteral("on"));
    QCOMPARE(owg.MaxHandshakeAttempts, QStringLiteral("9"));
    QVERIFY(owg.KeepaliveTimeout.isNull());
}

void TestDaemonConfig::ranges()
{
    InterfaceConfig config;
    QJsonObject command = changed(clientCommand(), object(R"({"allowedIPAddressRanges":[
        {"address":"10.0.0.0","range":8,"isIpv6":false},{"address":"10.1.2.3","range":32,"isIpv6":true},
        {"address":"10.1.0.0","range":16,"isIpv6":false},{"address":"fd00::","range":8,"isIpv6":false},
        {"address":"192.0.2.0","range":24.5,"isIpv6":false},{"address":"198.51.100.0","range":1e12,"isIpv6":false}]})"));
    QVERIFY(Daemon::parseConfig(command, config));
    QStringList texts;
    QList<QAbstractSocket::NetworkLayerProtocol> families;
    for (const IPAddress &range : config.allowedIPAddressRanges) {
        texts.append(range.toString());
        families.append(range.type());
    }
    // Longest prefix first; the family comes from the address, not from "isIpv6"; a range
    // that is no whole int counts as 0.
    QCOMPARE(texts.mid(0, 3), (QStringList{"10.1.2.3/32", "10.1.0.0/16", "10.0.0.0/8"}));
    QCOMPARE(texts.at(3), QStringLiteral("fd00::/8"));
    QCOMPARE(families.at(3), QAbstractSocket::IPv6Protocol);
    QCOMPARE(families.at(0), QAbstractSocket::IPv4Protocol);
    QCOMPARE(QSet<QString>(texts.begin() + 4, texts.end()), (QSet<QString>{"192.0.2.0/0", "198.51.100.0/0"}));

    // An empty array is a valid list of no ranges, in contrast to a missing key, which is refused.
    InterfaceConfig empty;
    QVERIFY(Daemon::parseConfig(changed(clientCommand(), object(R"({"allowedIPAddressRanges":[]})")), empty));
    QVERIFY(empty.allowedIPAddressRanges.isEmpty());
}

void TestDaemonConfig::addressForms()
{
    InterfaceConfig ipv6Only;
    // One address of each pair is enough: the device keeps only its IPv6 address, and the server's
    // IPv6 address replaces the removed IPv4 one.
    QVERIFY(Daemon::parseConfig(changed(clientCommand(), object(R"({"serverIpv6AddrIn":"2001:db8::5"})"),
                                        {"deviceIpv4Address", "serverIpv4AddrIn", "primaryDnsServer",
                                         "secondaryDnsServer", "serverPskKey"}),
                                ipv6Only));
    QVERIFY(ipv6Only.deviceIpv4Address.isNull());
    QVERIFY(ipv6Only.serverIpv4AddrIn.isNull());
    QCOMPARE(ipv6Only.serverIpv6AddrIn, QStringLiteral("2001:db8::5"));
    // Absent DNS servers are given as empty texts; an absent preshared key is not given.
    QVERIFY(!ipv6Only.primaryDnsServer.isNull() && ipv6Only.primaryDnsServer.isEmpty());
    QVERIFY(!ipv6Only.secondaryDnsServer.isNull() && ipv6Only.secondaryDnsServer.isEmpty());
    // Only emptiness is checked, so this test leaves open whether an absent preshared key is null.
    QVERIFY(ipv6Only.serverPskKey.isEmpty());

    // A given empty address counts as given; the port is truncated toward zero.
    InterfaceConfig emptyAddress;
    QVERIFY(Daemon::parseConfig(changed(clientCommand(), object(R"({"deviceIpv4Address":"","serverPort":51820.9,
        "serverPskKey":17})"), {"deviceIpv6Address"}), emptyAddress));
    QVERIFY(!emptyAddress.deviceIpv4Address.isNull());
    QCOMPARE(emptyAddress.serverPort, 51820);
    // A preshared key of the wrong type (17) is treated like an absent one and the command is
    // still accepted, whereas privateKey as a number refuses it.
    QVERIFY(emptyAddress.serverPskKey.isEmpty());
}

// Shows that parseStringList appends to the caller's list and reports success for an absent key,
// so callers cannot tell an absent key from an empty array by the result.
void TestDaemonConfig::stringLists()
{
    // The list starts with an entry so that clearing or overwriting it would show up in the checks
    // below.
    QStringList list{"kept"};
    QVERIFY(Daemon::parseStringList(object(R"({"other":["x"]})"), QStringLiteral("list"), list));
    QCOMPARE(list, QStringList{"kept"});
    QVERIFY(Daemon::parseStringList(object(R"({"list":["a","b"]})"), QStringLiteral("list"), list));
    QCOMPARE(list, (QStringList{"kept", "a", "b"}));
    QVERIFY(Daemon::parseStringList(object(R"({"list":[]})"), QStringLiteral("list"), list));
    QCOMPARE(list.size(), 3);

    // Two refused calls follow, and their lines are compared in call order. What the list holds
    // afterwards is not checked, so do not rely on it after a false result, for instance on
    // whether the "a" before the nested array was added.
    ServiceLog log;
    QVERIFY(!Daemon::parseStringList(object(R"({"list":"a"})"), QStringLiteral("list"), list));
    QVERIFY(!Daemon::parseStringList(object(R"({"list":["a",["b"]]})"), QStringLiteral("list"), list));
    QCOMPARE(log.lines(QStringLiteral("Daemon")),
             (QStringList{"[ERROR] list is not an array", "[ERROR] list must contain only strings"}));
}

QTEST_GUILESS_MAIN(TestDaemonConfig)
#include "tst_daemonconfig.moc"

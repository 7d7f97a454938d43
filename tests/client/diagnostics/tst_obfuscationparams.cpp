// The parameter set the handshake probe takes, gathered from a stored configuration
// object and its INI text, or from a card node's obfuscation object.

#include "obfuscationparams.h"

#include "jsontesting.h"

#include <QTest>

using jsontesting::jsonObject;

class TestObfuscationParams : public QObject
{
    Q_OBJECT

private slots:
    void gathers_data();
    void gathers();
    void fromNode_data();
    void fromNode();
};

void TestObfuscationParams::gathers_data()
{
    // Column names and types must match the QFETCH calls in gathers(), and each row streams its
    // values in this order: config, INI text, expected result.
    QTest::addColumn<QJsonObject>("config");
    QTest::addColumn<QString>("configText");
    QTest::addColumn<QJsonObject>("expected");

    QTest::newRow("nothing anywhere") << QJsonObject() << QString() << QJsonObject();
    QTest::newRow("the short name wins over the long one")
        << jsonObject(R"({"Jc": "4", "junkPacketCount": 7})") << QString() << jsonObject(R"({"Jc": "4"})");
    // A short name wins only if text remains after trimming. Here "Jc" holds two spaces, so the
    // number 7 under the long name is used and comes out as the text "7".
    QTest::newRow("a blank short name leaves it to the long one")
        << jsonObject(R"({"Jc": "  ", "junkPacketCount": 7})") << QString() << jsonObject(R"({"Jc": "7"})");
    QTest::newRow("an empty short name leaves it to the long one")
        << jsonObject(R"({"Jc": "", "junkPacketCount": "7"})") << QString() << jsonObject(R"({"Jc": "7"})");
    QTest::newRow("texts are trimmed")
        << jsonObject(R"({"initPacketMagicHeader": " 100-200 "})") << QString() << jsonObject(R"({"H1": "100-200"})");
    // Negative values show that this is truncation and not flooring: -2.5 becomes "-2", where
    // flooring would give "-3". Likewise 12.9 becomes "12", not the rounded "13".
    QTest::newRow("numbers are truncated toward zero")
        << jsonObject(R"({"Jmin": 12.9, "cookieReplyPacketJunkSize": -2.5, "S1": 6.9})") << QString()
        << jsonObject(R"({"Jmin": "12", "S3": "-2", "S1": "6"})");
    QTest::newRow("a boolean, null, array or object gives nothing")
        << jsonObject(R"({"Jmax": true, "Jc": null, "S1": [1], "S2": {"a": 1}})") << QString() << QJsonObject();
    QTest::newRow("every long name has its short one")
        << jsonObject(R"({"junkPacketCount": 1, "junkPacketMinSize": 2, "junkPacketMaxSize": 3,
                    "initPacketJunkSize": 4, "responsePacketJunkSize": 5, "cookieReplyPacketJunkSize": 6,
                    "transportPacketJunkSize": 7, "initPacketMagicHeader": "8", "responsePacketMagicHeader": "9",
                    "underloadPacketMagicHeader": "10", "transportPacketMagicHeader": "11",
                    "specialJunk1": "<r 1>", "specialJunk2": "<r 2>", "specialJunk3": "<r 3>",
                    "specialJunk4": "<r 4>", "specialJunk5": "<r 5>", "headerProtectionKey": "a2V5"})")
        << QString()
        << jsonObject(R"({"Jc": "1", "Jmin": "2", "Jmax": "3", "S1": "4", "S2": "5", "S3": "6", "S4": "7", "H1": "8",
                    "H2": "9", "H3": "10", "H4": "11", "I1": "<r 1>", "I2": "<r 2>", "I3": "<r 3>",
                    "I4": "<r 4>", "I5": "<r 5>", "HeaderProtectionKey": "a2V5"})");
    QTest::newRow("tunnel-only settings are not gathered")
        << jsonObject(R"({"RandomTrailers": "on", "disableCookies": "on", "KeepaliveTimeout": "5"})")
        << QStringLiteral("MaxHandshakeAttempts = 3\nContentPaddingAddition = 8\n") << QJsonObject();
    QTest::newRow("INI lines with and without blanks around the equals sign")
        << QJsonObject() << QStringLiteral("[Interface]\nJc = 4\nS1=10\n  H2 =7-9  \n")
        << jsonObject(R"({"Jc": "4", "S1": "10", "H2": "7-9"})");
    // INI keys are matched with exact case, unlike the node names in fromNode_data(), where a
    // lower-case first letter is accepted.
    QTest::newRow("a lower-case INI key fills nothing")
        << QJsonObject() << QStringLiteral("jc = 4\ns1 = 10\nheaderprotectionkey = a2V5\n") << QJsonObject();
    QTest::newRow("section headers and other keys fill nothing")
        << QJsonObject()
        << QStringLiteral("[Interface]\nPrivateKey = cGFkZGVk=\nAddress = 10.0.0.2/32\n[Peer]\nEndpoint = h:1\n")
        << QJsonObject();
    QTest::newRow("the first INI line for a key wins")
        << QJsonObject() << QStringLiteral("I1 = <b 0x01>\nI1 = <b 0x02>\n") << jsonObject(R"({"I1": "<b 0x01>"})");
    // Precedence is settled per key, and a long JSON name also beats an INI line: S2 takes 6 from
    // responsePacketJunkSize rather than 9, while S3, absent from the JSON, takes 9 from the text.
    QTest::newRow("a JSON value wins over an INI line")
        << jsonObject(R"({"S1": "5", "responsePacketJunkSize": 6})") << QStringLiteral("S1 = 9\nS2 = 9\nS3 = 9\n")
        << jsonObject(R"({"S1": "5", "S2": "6", "S3": "9"})");
    QTest::newRow("Base64 padding at the end of a value goes")
        << QJsonObject() << QStringLiteral("HeaderProtectionKey = YWJjZA==\n")
        << jsonObject(R"({"HeaderProtectionKey": "YWJjZA"})");
    // Only trailing equals signs are tolerated. One in the middle, as in ab=cd, drops the whole
    // line instead of yielding a shortened value such as "ab".
    QTest::newRow("an equals sign inside a value makes the line unusable")
        << QJsonObject() << QStringLiteral("HeaderProtectionKey = ab=cd\nI2 = <b 0x=1>\n") << QJsonObject();
    // The first line for a key wins only if it has a value, so the blank Jc does not block the 3
    // that follows.
    QTest::newRow("an empty INI value leaves room for a later line")
        << QJsonObject() << QStringLiteral("Jc =   \nJc = 3\n") << jsonObject(R"({"Jc": "3"})");
    QTest::newRow("a JSON value that gives nothing leaves room for an INI line")
        << jsonObject(R"({"Jc": null, "Jmin": false})") << QStringLiteral("Jc = 2\nJmin = 8\n")
        << jsonObject(R"({"Jc": "2", "Jmin": "8"})");
    QTest::newRow("Windows line ends read the same")
        << QJsonObject() << QStringLiteral("[Interface]\r\nJc = 4\r\nS1=10\r\nH2 = 7-9\r\n")
        << jsonObject(R"({"Jc": "4", "S1": "10", "H2": "7-9"})");
}

void TestObfuscationParams::gathers()
{
    QFETCH(QJsonObject, config);
    QFETCH(QString, configText);
    QFETCH(QJsonObject, expected);
    // The comparison covers value types as well as keys, so a number 4 in the result would not
    // match the expected text "4". Key order plays no part.
    QCOMPARE(obfuscationParamsFromConfig(config, configText), expected);
}

void TestObfuscationParams::fromNode_data()
{
    QTest::addColumn<QJsonObject>("obfuscation");
    QTest::addColumn<QJsonObject>("expected");

    QTest::newRow("nothing") << QJsonObject() << QJsonObject();
    QTest::newRow("listed names with texts and numbers")
        << jsonObject(R"({"Jc": 4, "H1": "100-200", "I1": "<b 0xdead>", "HeaderProtectionKey": "a2V5"})")
        << jsonObject(R"({"Jc": "4", "H1": "100-200", "I1": "<b 0xdead>", "HeaderProtectionKey": "a2V5"})");
    QTest::newRow("a lower-case first letter is kept under the listed name")
        << jsonObject(R"({"jmin": 10, "s1": "15", "headerProtectionKey": "a2V5"})")
        << jsonObject(R"({"Jmin": "10", "S1": "15", "HeaderProtectionKey": "a2V5"})");
    // Only the first letter may differ in case: "JMin" fails on its second letter. Long names,
    // which the configuration path accepts, are not translated here.
    QTest::newRow("a name that differs in another letter is dropped")
        << jsonObject(R"({"JMin": 10, "Headerprotectionkey": "a2V5", "junkPacketCount": 4, "RandomTrailers": "on"})")
        << QJsonObject();
    QTest::newRow("numbers are cut toward zero")
        << jsonObject(R"({"Jmax": 12.9, "S2": -2.5})") << jsonObject(R"({"Jmax": "12", "S2": "-2"})");
    QTest::newRow("booleans, null, arrays, objects and empty texts drop out")
        << jsonObject(R"({"Jc": true, "Jmin": null, "S1": [1], "S2": {"a": 1}, "S3": ""})") << QJsonObject();
    // Node texts keep their surrounding blanks, whereas gathers_data() expects " 100-200 " to be
    // trimmed.
    QTest::newRow("texts stand as they are")
        << jsonObject(R"({"H2": " 7 "})") << jsonObject(R"({"H2": " 7 "})");
}

void TestObfuscationParams::fromNode()
{
    QFETCH(QJsonObject, obfuscation);
    QFETCH(QJsonObject, expected);
    QCOMPARE(obfuscationParamsFromNode(obfuscation), expected);
}

QTEST_GUILESS_MAIN(TestObfuscationParams)
#include "tst_obfuscationparams.moc"

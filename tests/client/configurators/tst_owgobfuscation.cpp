#include "owgobfuscation.h"
#include "peercard.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

using qelv::peers::PeerNode;

namespace {

// Text that is not valid JSON gives an empty object rather than an error, so a typo in a row shows
// up as a node without settings.
PeerNode nodeFrom(const QByteArray &json)
{
    return PeerNode::fromJson(QJsonDocument::fromJson(json).object());
}

} // namespace

class TestOwgObfuscation : public QObject
{
    Q_OBJECT

private slots:
    void iniKeyOfAnySpelling_data();
    void iniKeyOfAnySpelling();
    void valueText_data();
    void valueText();
    void linesAndObject_data();
    void linesAndObject();
    void dropsValuesThatBreakLines();
    void parameterTable();
};

// An empty expected key means the name is not recognised. Matching ignores case, underscores and
// outer spaces, so j_min and JMAX with padding become Jmin and Jmax.
void TestOwgObfuscation::iniKeyOfAnySpelling_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("iniKey");
    QTest::newRow("short lower case") << "jc" << "Jc";
    QTest::newRow("underscore inside") << "j_min" << "Jmin";
    QTest::newRow("padded, upper case") << "  JMAX " << "Jmax";
    QTest::newRow("snake case long name") << "header_protection_key" << "HeaderProtectionKey";
    QTest::newRow("canonical") << "MaxHandshakeAttempts" << "MaxHandshakeAttempts";
    QTest::newRow("special junk") << "i5" << "I5";
    QTest::newRow("json alias is not a spelling") << "junkPacketCount" << "";
    QTest::newRow("unknown") << "comment" << "";
    QTest::newRow("out of range") << "s5" << "";
}

void TestOwgObfuscation::iniKeyOfAnySpelling()
{
    QFETCH(QString, name);
    QFETCH(QString, iniKey);
    QCOMPARE(obfuscationIniKey(name), iniKey);
}

void TestOwgObfuscation::valueText_data()
{
    // Values are kept as JSON source so that they pass through Qt's parser, as real input does,
    // and not through a C++ literal's type.
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("true") << QByteArray("true") << "on";
    QTest::newRow("false") << QByteArray("false") << "off";
    QTest::newRow("fraction truncated") << QByteArray("2.9") << "2";
    QTest::newRow("negative fraction toward zero") << QByteArray("-2.9") << "-2";
    QTest::newRow("zero as real") << QByteArray("0.0") << "0";
    QTest::newRow("large integer exact") << QByteArray("4294967295") << "4294967295";
    // Converting a double outside the 64-bit range to an integer is undefined in C++, so the value
    // must be clamped; the expected text is the largest signed 64-bit number.
    QTest::newRow("beyond 64 bits saturates") << QByteArray("1e30") << "9223372036854775807";
    QTest::newRow("string trimmed") << QByteArray("\" 1234 \"") << "1234";
    QTest::newRow("null") << QByteArray("null") << "";
    QTest::newRow("array") << QByteArray("[1]") << "";
    QTest::newRow("object") << QByteArray("{\"a\":1}") << "";
}

void TestOwgObfuscation::valueText()
{
    QFETCH(QByteArray, value);
    QFETCH(QString, text);
    // The value is wrapped in an array because a JSON document in Qt has an object or an array at
    // its top, not a bare number or string.
    const QJsonValue parsed = QJsonDocument::fromJson("[" + value + "]").array().at(0);
    QCOMPARE(obfuscationValueText(parsed), text);
}

void TestOwgObfuscation::linesAndObject_data()
{
    QTest::addColumn<QByteArray>("node");
    QTest::addColumn<QString>("lines");
    QTest::addColumn<QByteArray>("object");

    QTest::newRow("no obfuscation member") << QByteArray(R"({"endpoint":"e:1"})") << "" << QByteArray("{}");
    QTest::newRow("empty obfuscation object") << QByteArray(R"({"obfuscation":{}})") << "" << QByteArray("{}");
    // QJsonObject iterates in sorted order, so Jc comes before jc although the input has jc first.
    // Both give a line under the key Jc, 4 then 5, while in the object the second write replaces
    // the first and leaves "5".
    QTest::newRow("two spellings of one parameter: two lines, the later key wins the object")
        << QByteArray(R"({"obfuscation":{"jc":5,"Jc":"4","H1":1234567,"DisableCookies":false}})")
        << "DisableCookies = off\nH1 = 1234567\nJc = 4\nJc = 5"
        << QByteArray(R"({"DisableCookies":"off","H1":"1234567","Jc":"5"})");
}

void TestOwgObfuscation::linesAndObject()
{
    QFETCH(QByteArray, node);
    QFETCH(QString, lines);
    QFETCH(QByteArray, object);
    const PeerNode parsed = nodeFrom(node);
    QCOMPARE(obfuscationIniLines(parsed), lines);
    QCOMPARE(obfuscationParamsObject(parsed), QJsonDocument::fromJson(object).object());
}

void TestOwgObfuscation::dropsValuesThatBreakLines()
{
    // The \n is a JSON escape, so the parsed value holds a real line break. Written out, it would
    // put [Peer] on a line of its own and start a new section; I1 is therefore dropped while Jc is
    // kept.
    const PeerNode node = nodeFrom(R"({"obfuscation":{"I1":"<b 0x01>\n[Peer]","Jc":4}})");
    // An expectation has to be set before the call that logs, and it covers one message. Both
    // functions warn, so it is set again below, and the test fails if either stays silent.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^\\[PEERS\\] owg parameter \"I1\" holds a line break"));
    QCOMPARE(obfuscationIniLines(node), QStringLiteral("Jc = 4"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^\\[PEERS\\] owg parameter \"I1\" holds a line break"));
    QCOMPARE(obfuscationParamsObject(node), QJsonObject({{"Jc", "4"}}));
}

void TestOwgObfuscation::parameterTable()
{
    const QList<OwgObfuscationParams::Param> &all = OwgObfuscationParams::all();
    // Adding or removing a parameter means updating this count and the positions used below.
    QCOMPARE(all.size(), 25);
    QStringList iniKeys;
    for (const auto &param : all) {
        // every canonical key is its own normalised spelling
        QCOMPARE(obfuscationIniKey(param.iniKey), param.iniKey);
        iniKeys << param.iniKey;
    }
    QCOMPARE(all.at(7).jsonAlias, QStringLiteral("initPacketMagicHeader"));
    // The ini-only keys are the table's tail in table order: entries 11 to 24, 14 of the 25,
    // starting with I1. A new parameter placed before I1 shifts that boundary.
    QCOMPARE(OwgObfuscationParams::iniOnlyKeys(), iniKeys.mid(11));
    QCOMPARE(OwgObfuscationParams::iniOnlyKeys().first(), QStringLiteral("I1"));
}

QTEST_GUILESS_MAIN(TestOwgObfuscation)
#include "tst_owgobfuscation.moc"

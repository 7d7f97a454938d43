// What the handshake probe reads from an owg parameter set, and the special datagrams it
// makes from their tag texts.

#include "handshakeprobe.h"
#include "jsontesting.h"
#include "messagelog.h"
#include "probeparams.h"

#include <QDateTime>
#include <QTest>
#include <QtEndian>

using jsontesting::jsonObject;

namespace {

// Start of the warning for an unreadable H1, H2 or H3 text. typeRanges() appends the offending
// text in quotes and compares the whole line, so the wording here has to follow the probe's.
const QString rangeWarning = QStringLiteral("[HEALTH] wg probe: bad magic header range");

} // namespace

// Qt Test runs each slot once for each row of the _data slot with the same name, so a new case
// normally needs only a new row.
class TestProbeParams : public QObject
{
    Q_OBJECT

private slots:
    void junk_data();
    void junk();
    void typeRanges_data();
    void typeRanges();
    void headerProtectionKey_data();
    void headerProtectionKey();
    void prefixesAndSpecialPackets();
    void valuesJustInsideTheBounds();

    void specialPacket_data();
    void specialPacket();
    void specialPacketRandomTags_data();
    void specialPacketRandomTags();
    void specialPacketTime();
};

// Sizes that break a rule turn the whole junk off: the expected count drops to 0, and nothing is
// clamped to the nearest allowed size.
void TestProbeParams::junk_data()
{
    QTest::addColumn<QJsonObject>("obfuscation");
    QTest::addColumn<int>("count");

    QTest::newRow("three of 40 bytes") << jsonObject(R"({"Jc": "3", "Jmin": "40", "Jmax": "40"})") << 3;
    QTest::newRow("a maximum of 1200 is allowed") << jsonObject(R"({"Jc": "2", "Jmin": "0", "Jmax": "1200"})") << 2;
    QTest::newRow("a maximum of 1201 switches junk off") << jsonObject(R"({"Jc": "3", "Jmin": "40", "Jmax": "1201"})") << 0;
    // 39 is one below the minimum of 40. Equal sizes, as in the first row, are still a valid
    // range.
    QTest::newRow("a maximum below the minimum switches junk off")
        << jsonObject(R"({"Jc": "3", "Jmin": "40", "Jmax": "39"})") << 0;
    QTest::newRow("a negative count is no junk") << jsonObject(R"({"Jc": "-1", "Jmin": "1", "Jmax": "2"})") << 0;
    QTest::newRow("a negative minimum switches junk off") << jsonObject(R"({"Jc": "3", "Jmin": "-1", "Jmax": "2"})") << 0;
    QTest::newRow("a count that is not a number is 0") << jsonObject(R"({"Jc": "three", "Jmin": "1", "Jmax": "2"})") << 0;
    QTest::newRow("a decimal count is no number") << jsonObject(R"({"Jc": "2.5", "Jmin": "1", "Jmax": "2"})") << 0;
    // Absent sizes read as 0, and 0 to 0 is a valid range, so the count of 2 stands.
    QTest::newRow("a count without sizes sends empty datagrams") << jsonObject(R"({"Jc": "2"})") << 2;
}

// Switching junk off is no error: the parameters stay usable and nothing is logged, whatever the
// row.
void TestProbeParams::junk()
{
    QFETCH(QJsonObject, obfuscation);
    QFETCH(int, count);
    testsupport::MessageLog log;
    const ProbeParams params = ProbeParams::fromObfuscation(obfuscation);
    QCOMPARE(params.wire.junkCount, count);
    QVERIFY(params.usable);
    QVERIFY(log.all().isEmpty());
}

// In the invalid rows the two zeros are only fillers, because typeRanges() compares low and high
// for valid rows alone.
void TestProbeParams::typeRanges_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<quint32>("low");
    QTest::addColumn<quint32>("high");
    QTest::addColumn<bool>("warned");

    QTest::newRow("a low and a high value") << QStringLiteral("100-200") << true << 100u << 200u << false;
    // One number serves as both ends of the range.
    QTest::newRow("a single value") << QStringLiteral("7") << true << 7u << 7u << false;
    QTest::newRow("low equal to high") << QStringLiteral("100-100") << true << 100u << 100u << false;
    QTest::newRow("blanks around the pieces") << QStringLiteral(" 5 - 9 ") << true << 5u << 9u << false;
    // The text is split at the dashes, so 1-2-3 gives low 1 and high 2, and the 3 has no effect.
    QTest::newRow("pieces after the second are ignored") << QStringLiteral("1-2-3") << true << 1u << 2u << false;
    QTest::newRow("the highest 32-bit value")
        << QStringLiteral("4294967295") << true << 4294967295u << 4294967295u << false;
    // An absent value is the normal case for a plain peer, so it gives an invalid range but no
    // warning, unlike the malformed texts below.
    QTest::newRow("empty: invalid without a word") << QString() << false << 0u << 0u << false;
    QTest::newRow("high below low") << QStringLiteral("200-100") << false << 0u << 0u << true;
    QTest::newRow("not a number") << QStringLiteral("abc") << false << 0u << 0u << true;
    QTest::newRow("a missing high value") << QStringLiteral("5-") << false << 0u << 0u << true;
    // The dash is read as the separator, which leaves no low value in front of it.
    QTest::newRow("a negative number") << QStringLiteral("-5") << false << 0u << 0u << true;
    QTest::newRow("a sign") << QStringLiteral("+5") << false << 0u << 0u << true;
    // One more than the highest value above. It has to be refused, since cutting it to 32 bits
    // would turn it into 0.
    QTest::newRow("past 32 bits") << QStringLiteral("4294967296") << false << 0u << 0u << true;
}

void TestProbeParams::typeRanges()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(quint32, low);
    QFETCH(quint32, high);
    QFETCH(bool, warned);
    testsupport::MessageLog log;

    // Each of the three ranges reads the same way.
    for (const char *key : {"H1", "H2", "H3"}) {
        // The log is emptied for each key, or the warning of H1 would still be counted when H2 is
        // checked.
        log.clear();
        const ProbeParams params = ProbeParams::fromObfuscation({{QLatin1String(key), text}});
        // H1 belongs to the initiation, H2 to the response and H3 to the cookie reply. A mix-up in
        // the parser shows here, because only the one key under test is set.
        const owg::TypeRange range = QByteArrayView(key) == "H1"   ? params.wire.typeRange(owg::Message::initiation)
                                     : QByteArrayView(key) == "H2" ? params.wire.typeRange(owg::Message::response)
                                                                   : params.wire.typeRange(owg::Message::cookieReply);
        QCOMPARE(range.valid, valid);
        if (valid) {
            QCOMPARE(range.low, low);
            QCOMPARE(range.high, high);
        }
        // The text is quoted as it was given, so the row 200-100 expects the prefix followed by
        // "200-100" in quotes.
        const QStringList expected =
            warned ? QStringList{rangeWarning + " \"" + text + '"'} : QStringList();
        QCOMPARE(log.messages(QtWarningMsg), expected);
        // A bad range alone does not make the parameters unusable, as the probe can go on with the
        // standard type.
        QVERIFY(params.usable);
    }

    // An invalid range stands for the standard type of its message.
    const owg::TypeRange range = owg::TypeRange::fromText(text);
    // The second argument is the standard type, which counts only when the range is invalid. With
    // 1-2-3 the value 2 lies within 1 to 2 and is admitted; with 100-200 it is not; with abc the
    // range is invalid and 2 equals the standard type, so it is admitted.
    QCOMPARE(range.admits(2, 2), !valid || (low <= 2 && high >= 2));
    // Both ends belong to the range.
    if (valid)
        QVERIFY(range.admits(low, 2) && range.admits(high, 2));
}

void TestProbeParams::headerProtectionKey_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("set");

    // The same 16 bytes twice, which makes the 32 bytes a key must have.
    const QByteArray key = QByteArray::fromHex("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
    QTest::newRow("32 bytes with padding") << QString::fromLatin1(key.toBase64()) << true;
    // 32 bytes take 44 Base64 characters with one equals sign at the end, or 43 without it. Both
    // spellings have to give the same key.
    QTest::newRow("32 bytes without padding")
        << QString::fromLatin1(key.toBase64(QByteArray::OmitTrailingEquals)) << true;
    // Valid Base64 of the wrong length, one byte short here and one byte over in the next row, so
    // it is the decoded size that decides.
    QTest::newRow("31 bytes") << QString::fromLatin1(key.left(31).toBase64()) << false;
    QTest::newRow("33 bytes") << QString::fromLatin1((key + 'x').toBase64()) << false;
    QTest::newRow("not Base64") << QStringLiteral("*not base64*") << false;
    QTest::newRow("none") << QString() << false;
}

// A text that gives no 32-byte key leaves the key empty, and no message is logged about it.
void TestProbeParams::headerProtectionKey()
{
    QFETCH(QString, text);
    QFETCH(bool, set);
    testsupport::MessageLog log;
    const ProbeParams params = ProbeParams::fromObfuscation({{"HeaderProtectionKey", text}});
    QCOMPARE(params.wire.headerProtectionKey.size(), set ? 32 : 0);
    // Both sides are encoded again, so the row without padding is compared in the same form as the
    // one with it.
    if (set)
        QCOMPARE(params.wire.headerProtectionKey.toBase64(), QByteArray::fromBase64(text.toLatin1()).toBase64());
    QVERIFY(log.all().isEmpty());
}

void TestProbeParams::prefixesAndSpecialPackets()
{
    // I1 and I3 are absent and I5 is empty. The list closes up over such gaps and keeps the order
    // of the numbers, so I2 and I4 end up at positions 0 and 1.
    const ProbeParams params = ProbeParams::fromObfuscation(
        jsonObject(R"({"S1": "12", "S2": "0", "S3": "64", "S4": "9", "H4": "9", "I2": "<r 2>", "I4": "<t>", "I5": ""})"));
    QCOMPARE(params.wire.prefixes, (std::array<int, 4>{12, 0, 64, 9}));
    QCOMPARE(params.wire.specialPackets, (QStringList{"<r 2>", "<t>"}));
    QVERIFY(params.usable);
    QVERIFY(!params.wire.isPlain());

    // With no parameters at all each member has its neutral value: no prefixes, no junk, no
    // ranges, no key. That is what isPlain() has to report as plain.
    const ProbeParams none = ProbeParams::fromObfuscation({});
    QCOMPARE(none.wire.prefixes, (std::array<int, 4>{}));
    QCOMPARE(none.wire.junkCount, 0);
    for (const owg::TypeRange &range : none.wire.types)
        QVERIFY(!range.valid);
    QVERIFY(none.wire.specialPackets.isEmpty() && none.wire.headerProtectionKey.isEmpty() && none.usable);
    QVERIFY(none.wire.isPlain());
}

void TestProbeParams::valuesJustInsideTheBounds()
{
    // The values past these are refused (the probe's own test has them, one per row).
    testsupport::MessageLog log;
    // Each header range leaves out just one 32-bit value, H1 the 0 and H2 the 4294967295. They
    // also overlap almost entirely, which is accepted without a warning.
    const QJsonObject inside = jsonObject(R"({"S1": "65359", "S2": "0", "S3": "65443", "H1": "1-4294967295",
                                        "H2": "0-4294967294", "Jc": "128", "Jmin": "0", "Jmax": "1200"})");
    const ProbeParams params = ProbeParams::fromObfuscation(inside);
    QVERIFY(params.usable);
    QCOMPARE(params.wire.junkCount, 128);
    QVERIFY(log.all().isEmpty());
}

// The expected bytes are written in lower case because toHex() gives lower case.
void TestProbeParams::specialPacket_data()
{
    QTest::addColumn<QString>("spec");
    QTest::addColumn<QByteArray>("expectedHex");
    QTest::addColumn<QStringList>("warnings");

    QTest::newRow("hexadecimal bytes with 0x") << QStringLiteral("<b 0xDEADBEEF>") << QByteArray("deadbeef") << QStringList();
    QTest::newRow("hexadecimal bytes without 0x") << QStringLiteral("<b c0ffee>") << QByteArray("c0ffee") << QStringList();
    // The separators drop out before the digits are paired, so the result is the same four bytes
    // as in the first row.
    QTest::newRow("characters that are no digits are skipped")
        << QStringLiteral("<b 0xde:ad-be ef>") << QByteArray("deadbeef") << QStringList();
    QTest::newRow("tags one after the other, text between them ignored")
        << QStringLiteral("junk <b 01> more <b 0x0203>end") << QByteArray("010203") << QStringList();
    QTest::newRow("a b tag without bytes") << QStringLiteral("<b>") << QByteArray() << QStringList();
    QTest::newRow("r with the count 0") << QStringLiteral("<r 0>") << QByteArray() << QStringList();
    // A count past the limit of 1400 drops the tag altogether; the packet does not get 1400 bytes
    // instead.
    QTest::newRow("r with the count 1401") << QStringLiteral("<r 1401>") << QByteArray() << QStringList();
    QTest::newRow("rc with a count that is no number") << QStringLiteral("<rc many>") << QByteArray() << QStringList();
    QTest::newRow("rd without a count") << QStringLiteral("<rd>") << QByteArray() << QStringList();
    // Only the unknown tag is skipped. The byte 01 of the tag before it stays in the packet, and
    // the warning names the tag along with the whole text.
    QTest::newRow("an unknown tag")
        << QStringLiteral("<b 01><x 5>") << QByteArray("01")
        << QStringList{"[HEALTH] wg probe: unknown I-tag \"x\" in \"<b 01><x 5>\""};
    QTest::newRow("tag names are case-sensitive")
        << QStringLiteral("<B 0x01>") << QByteArray()
        << QStringList{"[HEALTH] wg probe: unknown I-tag \"B\" in \"<B 0x01>\""};
    QTest::newRow("no tags at all") << QStringLiteral("plain text") << QByteArray() << QStringList();
}

// The warnings are compared as a full list, so a row with an empty list also proves that a skipped
// or empty tag stays silent.
void TestProbeParams::specialPacket()
{
    QFETCH(QString, spec);
    QFETCH(QByteArray, expectedHex);
    QFETCH(QStringList, warnings);
    testsupport::MessageLog log;
    QCOMPARE(buildSpecialPacket(spec).toHex(), expectedHex);
    QCOMPARE(log.messages(QtWarningMsg), warnings);
}

// Random content cannot be compared byte by byte, so these rows give only the length and the
// characters allowed.
void TestProbeParams::specialPacketRandomTags_data()
{
    QTest::addColumn<QString>("spec");
    QTest::addColumn<int>("size");
    QTest::addColumn<QByteArray>("alphabet"); // empty: any byte

    QTest::newRow("16 random bytes") << QStringLiteral("<r 16>") << 16 << QByteArray();
    QTest::newRow("1400 random bytes, the most") << QStringLiteral("<r 1400>") << 1400 << QByteArray();
    QTest::newRow("16 random letters")
        << QStringLiteral("<rc 16>") << 16 << QByteArray("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
    QTest::newRow("a count with blanks around it")
        << QStringLiteral("<rc   300  >") << 300 << QByteArray("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
    QTest::newRow("9 random digits") << QStringLiteral("<rd 9>") << 9 << QByteArray("0123456789");
}

void TestProbeParams::specialPacketRandomTags()
{
    QFETCH(QString, spec);
    QFETCH(int, size);
    QFETCH(QByteArray, alphabet);
    const QByteArray first = buildSpecialPacket(spec);
    QCOMPARE(first.size(), size);
    for (const char c : first)
        QVERIFY2(alphabet.isEmpty() || alphabet.contains(c), first.constData());
    // Fresh bytes each time (the chance of a repeat is nil for these sizes).
    QVERIFY(buildSpecialPacket(spec) != first);
}

// The clock is read before and after the call, so the test also holds when the second changes in
// between.
void TestProbeParams::specialPacketTime()
{
    const quint32 before = quint32(QDateTime::currentSecsSinceEpoch());
    const QByteArray packet = buildSpecialPacket(QStringLiteral("<b 0xDEADBEEF><t>"));
    const quint32 after = quint32(QDateTime::currentSecsSinceEpoch());
    QCOMPARE(packet.size(), 8);
    QCOMPARE(packet.left(4).toHex(), QByteArray("deadbeef"));
    // The four fixed bytes come first, so the time starts at offset 4: seconds since 1970 as a
    // 32-bit number, highest byte first.
    const quint32 seconds = qFromBigEndian<quint32>(packet.constData() + 4);
    QVERIFY(seconds >= before && seconds <= after);
}

// The guiless main gives the tests a core application, so they run without a display.
QTEST_GUILESS_MAIN(TestProbeParams)
#include "tst_probeparams.moc"

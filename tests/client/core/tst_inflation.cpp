/*
 * Tests the two decompressors, gunzip and inflateLengthPrefixed, against data compressed by Python
 * instead of by Qt. initTestCase runs the script once and keeps its JSON output in s_forms, from
 * which the data slots take their inputs, so nothing else can run before it succeeds. One test
 * checks the result code and the output, including sizes exactly at the limit and one byte past
 * it. The other feeds in small inputs with a huge expansion and measures the peak memory of the
 * process through the Linux /proc files.
 */
#include "inflation.h"
#include "outsidetools.h"
#include "sanitizer.h"
#include "systemcontroller.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

using qelv::Inflation;

// Makes Inflation usable as a test data column. The macro specialises a template in the global
// namespace, so it has to stand outside the unnamed one.
Q_DECLARE_METATYPE(Inflation)

namespace {

constexpr qint64 limit = SystemController::maxImportedDataSize;

// Compressed forms made by Python's zlib and gzip, each a JSON member of Base64 text.
const QByteArray formsScript = R"(
import base64, gzip, io, json, struct, sys, zlib
text = b'{"hostName": "192.0.2.7", "containers": []}'

def member(data):
    out = io.BytesIO()
    with gzip.GzipFile(fileobj=out, mode='wb', mtime=0) as stream:
        stream.write(data)
    return out.getvalue()

def qt(data):
    return b'\x00\x00\x00\xff' + zlib.compress(data, 9)

def zeros_member(size):
    squeeze = zlib.compressobj(9, zlib.DEFLATED, 31)
    chunk = bytes(1 << 20)
    out = [squeeze.compress(chunk) for _ in range(size >> 20)]
    out.append(squeeze.compress(bytes(size & ((1 << 20) - 1))))
    out.append(squeeze.flush())
    return b''.join(out)

def zeros_qt(size):
    squeeze = zlib.compressobj(9)
    out = [squeeze.compress(bytes(1 << 20)) for _ in range(size >> 20)]
    out.append(squeeze.compress(bytes(size & ((1 << 20) - 1))))
    out.append(squeeze.flush())
    return b'\x00\x00\x00\xff' + b''.join(out)

limit = int(sys.argv[1])
forms = {
    'gzip': member(text),
    'gzip+garbage': member(text) + b'garbage after the member',
    'gzip+member': member(text) + member(b'a second member'),
    'gzip cut': member(text)[:-12],
    'gzip nine bytes': member(text)[:9],
    'gzip empty': member(b''),
    'gzip at limit': zeros_member(limit),
    'gzip past limit': zeros_member(limit + 1),
    'gzip bomb': zeros_member(256 << 20),
    'zlib': zlib.compress(text),
    'qt': qt(text),
    'qt+garbage': qt(text) + b'garbage',
    'qt cut': qt(text)[:-6],
    'qt at limit': zeros_qt(limit),
    'qt past limit': zeros_qt(limit + 1),
    'qt bomb': zeros_qt(256 << 20),
}
print(json.dumps({name: base64.b64encode(data).decode() for name, data in forms.items()}))
)";

// Must stay byte for byte the same as text in the script, since the decompressed output is
// compared with it.
const QByteArray plainText = R"({"hostName": "192.0.2.7", "containers": []})";

QJsonObject s_forms;

// An unknown name gives an empty array rather than an error, so a misspelt one shows up only
// through the result of its row.
QByteArray form(const char *name)
{
    return QByteArray::fromBase64(s_forms.value(QLatin1String(name)).toString().toLatin1());
}

// A field of /proc/self/status in bytes.
qint64 statusBytes(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // The multiline option lets ^ and $ match at each line of the file. A line "VmRSS: 1234 kB"
    // yields 1234 * 1024 = 1263616 bytes.
    const QRegularExpression line(QStringLiteral("^%1:\\s+(\\d+) kB$").arg(QLatin1String(field)),
                                  QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = line.match(QString::fromLatin1(status.readAll()));
    return match.hasMatch() ? match.captured(1).toLongLong() * 1024 : -1;
}

// Sets the process's peak resident size back to its current size.
bool resetPeakResidentSize()
{
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    // Writing 5 is the kernel's request to reset the peak. QFile buffers the byte and passes it on
    // when clearRefs is destroyed on return, before the caller goes on to measure.
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

} // namespace

class TestInflation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void inflation_data();
    void inflation();
    void bombsStayWithinTheLimit_data();
    void bombsStayWithinTheLimit();
};

void TestInflation::initTestCase()
{
    VELMORIN_REQUIRE_TOOL("python3");
    // The script gets the limit as its argument, so the forms at and past the limit follow the C++
    // constant when it changes.
    const outsidetools::Result made = outsidetools::python(formsScript, {QString::number(limit)});
    QVERIFY2(made.ok(), made.err.constData());
    s_forms = QJsonDocument::fromJson(made.out).object();
    // Output that is not a JSON object parses to an empty one and is caught here, before the rows
    // would run on empty inputs.
    QVERIFY(!s_forms.isEmpty());
}

void TestInflation::inflation_data()
{
    QTest::addColumn<bool>("gzip"); // otherwise Qt's length-prefixed form
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<Inflation>("result");
    QTest::addColumn<QByteArray>("output");

    const QByteArray atLimit(limit, '\0');
    QTest::newRow("gzip member") << true << form("gzip") << Inflation::Done << plainText;
    QTest::newRow("gzip: bytes after the member are ignored")
        << true << form("gzip+garbage") << Inflation::Done << plainText;
    QTest::newRow("gzip: only the first member is read") << true << form("gzip+member") << Inflation::Done << plainText;
    // A gzip trailer has 8 bytes, so cutting 12 also removes the last 4 bytes of the compressed
    // data.
    QTest::newRow("gzip member cut short") << true << form("gzip cut") << Inflation::NotCompressed << QByteArray();
    // The fixed part of a gzip header is 10 bytes long.
    QTest::newRow("gzip: nine bytes are no header")
        << true << form("gzip nine bytes") << Inflation::NotCompressed << QByteArray();
    // A well-formed member with no content counts as NotCompressed, so Done implies some output in
    // these rows.
    QTest::newRow("gzip member of nothing") << true << form("gzip empty") << Inflation::NotCompressed << QByteArray();
    QTest::newRow("gzip: a bare zlib stream is refused")
        << true << form("zlib") << Inflation::NotCompressed << QByteArray();
    QTest::newRow("gzip: plain text") << true << plainText << Inflation::NotCompressed << QByteArray();
    // The limit is inclusive: exactly limit bytes are accepted, and the next row with one more is
    // refused.
    QTest::newRow("gzip expanding to the limit") << true << form("gzip at limit") << Inflation::Done << atLimit;
    QTest::newRow("gzip expanding past the limit")
        << true << form("gzip past limit") << Inflation::TooLarge << QByteArray();

    // The script's prefix announces 0x000000ff = 255 bytes while the text has 43, so the output
    // size must come from the stream and not from the prefix.
    QTest::newRow("Qt form") << false << form("qt") << Inflation::Done << plainText;
    QTest::newRow("Qt form: bytes after the stream are ignored")
        << false << form("qt+garbage") << Inflation::Done << plainText;
    QTest::newRow("Qt form cut short") << false << form("qt cut") << Inflation::NotCompressed << QByteArray();
    QTest::newRow("Qt form: the size hint alone")
        << false << QByteArray::fromHex("000000ff") << Inflation::NotCompressed << QByteArray();
    // Read as the Qt form, the first four bytes of the member would pass for the length, and what
    // follows is no zlib stream.
    QTest::newRow("Qt form: a gzip member is refused")
        << false << form("gzip") << Inflation::NotCompressed << QByteArray();
    QTest::newRow("Qt form expanding to the limit") << false << form("qt at limit") << Inflation::Done << atLimit;
    QTest::newRow("Qt form expanding past the limit")
        << false << form("qt past limit") << Inflation::TooLarge << QByteArray();
}

void TestInflation::inflation()
{
    QFETCH(bool, gzip);
    QFETCH(QByteArray, input);
    QFETCH(Inflation, result);
    QFETCH(QByteArray, output);

    // Starts non-empty so that the failing rows, which expect no output, prove that the call
    // clears the buffer.
    QByteArray out = "left over";
    QCOMPARE(gzip ? qelv::gunzip(input, &out) : qelv::inflateLengthPrefixed(input, &out), result);
    // Comparing sizes first reports a mismatch as two numbers; QVERIFY then checks the contents
    // without printing arrays as long as the limit.
    QCOMPARE(out.size(), output.size());
    QVERIFY(out == output);
}

void TestInflation::bombsStayWithinTheLimit_data()
{
    QTest::addColumn<bool>("gzip");
    QTest::addColumn<QByteArray>("bomb");

    QTest::newRow("gzip") << true << form("gzip bomb");
    QTest::newRow("Qt form") << false << form("qt bomb");
}

// Some 256 KiB that expand to 256 MiB: refused once the output passes the limit, so the
// process never holds much more than the limit (twice it while a buffer moves).
void TestInflation::bombsStayWithinTheLimit()
{
    QFETCH(bool, gzip);
    QFETCH(QByteArray, bomb);
    QVERIFY(bomb.size() < 1024 * 1024);

    // The order matters: take the current size, reset the peak, then decompress, so that the later
    // VmHWM reading reflects this call and not an earlier row.
    const qint64 before = statusBytes("VmRSS");
    QVERIFY(before > 0);
    QVERIFY(resetPeakResidentSize());
    QByteArray out;
    QCOMPARE(gzip ? qelv::gunzip(bomb, &out) : qelv::inflateLengthPrefixed(bomb, &out), Inflation::TooLarge);
    QVERIFY(out.isEmpty());
    const qint64 growth = statusBytes("VmHWM") - before;
    // Placed after the checks on the result and the empty output, so those still count in a
    // sanitizer build and only the memory check is skipped.
    VELMORIN_SKIP_UNDER_SANITIZER("the memory the process held");
    QVERIFY2(growth < 3 * limit, qPrintable(QStringLiteral("grew by %1 bytes").arg(growth)));
}

QTEST_GUILESS_MAIN(TestInflation)
#include "tst_inflation.moc"

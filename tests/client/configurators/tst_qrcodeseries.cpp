/*
 * Checks that data split into a series of QR codes can be read back from the pictures. Sample
 * bytes go through generateQrCodeSeries, each SVG is drawn and decoded by external tools, and the
 * frame header is compared with the place in the series before the chunks are joined and matched
 * with the input. The other tests cover the two ends of the range: no data at all, and one byte
 * more than the series can number.
 */
#include "qrcodeseries.h"
#include "testsupport.h"

#include <QDataStream>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

QByteArray sampleData(qsizetype size)
{
    // Every byte value, in an order that repeats only after 251 bytes.
    QByteArray data(size, Qt::Uninitialized);
    // The buffer starts uninitialized, so the loop has to write each byte. Values depend only on
    // the position, for example 7 at index 1 and 222 at index 251, which makes a swapped or
    // repeated chunk visible.
    for (qsizetype i = 0; i < size; ++i)
        data[i] = char((i * 7 + i / 251) & 0xff);
    return data;
}

// Mirrors the order and widths on the wire: two bytes of magic, one each for count and index, then
// a four-byte length and the chunk. That makes 8 bytes before the data.
struct Frame
{
    qint16 magic = 0;
    qint8 count = 0;
    // Counts from zero, so the last frame carries count - 1.
    qint8 index = 0;
    QByteArray chunk;
};

Frame readFrame(const QByteArray &bytes)
{
    Frame frame;
    // QDataStream reads big-endian by default, so the bytes 07 c0 become 1984.
    QDataStream stream(bytes);
    stream >> frame.magic >> frame.count >> frame.index >> frame.chunk;
    return frame;
}

// What a phone would read off the screen: the SVG drawn by librsvg, decoded by zbar.
QByteArray decodeWithZbar(const QByteArray &svg, const QTemporaryDir &dir)
{
    const QString svgPath = dir.filePath("code.svg");
    const QString pngPath = dir.filePath("code.png");
    QFile file(svgPath);
    if (!file.open(QIODevice::WriteOnly))
        return QByteArray();
    file.write(svg);
    file.close();
    // A failed drawing returns before zbarimg runs, so the picture left from the previous frame is
    // not read in its place.
    if (!testsupport::runTool("rsvg-convert", {"-z", "4", "-f", "png", "-o", pngPath, svgPath}, {}, 20000).ok())
        return QByteArray();
    // The order of the -S options matters: all code types are switched off first, then only QR is
    // switched on. --raw leaves out the type prefix, and trimmed() below removes the line end.
    const testsupport::ProgramResult decoded =
        testsupport::runTool("zbarimg", {"--raw", "-q", "-Sdisable", "-Sqrcode.enable", pngPath}, {}, 20000);
    return decoded.ok() ? decoded.out.trimmed() : QByteArray();
}

} // namespace

class TestQrCodeSeries : public QObject
{
    Q_OBJECT

private slots:
    void framesDecodeBackToTheData_data();
    void framesDecodeBackToTheData();
    void emptyDataGivesNoImages();
    void refusesMoreFramesThanTheSeriesCanNumber();
};

// The sizes lie on both sides of the 850-byte chunk limit; 2000 bytes split into 850, 850 and 300.
void TestQrCodeSeries::framesDecodeBackToTheData_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("images");
    QTest::addColumn<int>("lastChunk");
    QTest::newRow("850 bytes: one frame") << 850 << 1 << 850;
    QTest::newRow("851 bytes: a second frame of one byte") << 851 << 2 << 1;
    QTest::newRow("2000 bytes: three frames") << 2000 << 3 << 300;
}

void TestQrCodeSeries::framesDecodeBackToTheData()
{
    VELMORIN_REQUIRE_TOOL("rsvg-convert");
    VELMORIN_REQUIRE_TOOL("zbarimg");
    QFETCH(int, size);
    QFETCH(int, images);
    QFETCH(int, lastChunk);

    const QByteArray data = sampleData(size);
    const QStringList series = generateQrCodeSeries(data);
    QCOMPARE(series.size(), images);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QByteArray joined;
    for (int i = 0; i < series.size(); ++i) {
        const QString &image = series.at(i);
        const QString prefix = QStringLiteral("data:image/svg;base64,");
        QVERIFY(image.startsWith(prefix));
        const auto svgResult = QByteArray::fromBase64Encoding(image.mid(prefix.size()).toLatin1(),
                                                              QByteArray::AbortOnBase64DecodingErrors);
        QVERIFY(svgResult);
        const QByteArray *svg = &svgResult.decoded;
        QVERIFY(svg->startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE svg PUBLIC"));
        QVERIFY(svg->contains("fill=\"#FFFFFF\"") && svg->contains("fill=\"#000000\""));

        const QByteArray text = decodeWithZbar(*svg, dir);
        QVERIFY2(!text.isEmpty(), "zbarimg read no QR code");
        // The text has to use the URL alphabet without padding, which is checked before decoding
        // because the decoder accepts padding as well.
        QVERIFY2(!text.contains('+') && !text.contains('/') && !text.contains('='), text.constData());
        const auto bytesResult = QByteArray::fromBase64Encoding(text, QByteArray::Base64UrlEncoding
                                                                          | QByteArray::AbortOnBase64DecodingErrors);
        QVERIFY(bytesResult);
        const QByteArray *bytes = &bytesResult.decoded;
        QCOMPARE(bytes->left(2), QByteArray("\x07\xc0"));
        const Frame frame = readFrame(*bytes);
        QCOMPARE(frame.magic, qint16(1984));
        QCOMPARE(int(frame.count), images);
        QCOMPARE(int(frame.index), i);
        QCOMPARE(int(frame.chunk.size()), i == images - 1 ? lastChunk : 850);
        // Nothing may follow the chunk: a full frame is exactly 858 bytes.
        QCOMPARE(bytes->size(), 8 + frame.chunk.size());
        joined += frame.chunk;
    }
    QCOMPARE(joined, data);
}

void TestQrCodeSeries::emptyDataGivesNoImages()
{
    // A leftover text shows that the call clears the error even when there is nothing to do.
    QString error = QStringLiteral("stale");
    QCOMPARE(generateQrCodeSeries(QByteArray(), &error), QStringList());
    QCOMPARE(error, QString());
}

// The count is a signed byte, so 127 is its largest value: 127 * 850 = 107950 bytes fit. Bytes 2
// and 3 of the last frame are then 7f for the count and 7e for index 126.
void TestQrCodeSeries::refusesMoreFramesThanTheSeriesCanNumber()
{
    // 127 frames still number correctly; one byte more would need frame 128.
    QCOMPARE(QrCodeSeries::frame(sampleData(127 * 850), 126).mid(2, 2), QByteArray("\x7f\x7e"));

    QString error;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^\\[QR\\] The key is too long for a QR code series"));
    QCOMPARE(generateQrCodeSeries(sampleData(127 * 850 + 1), &error), QStringList());
    QVERIFY2(error.endsWith(QLatin1String("107951 bytes need 128 codes, at most 127 are possible")), qPrintable(error));
}

QTEST_GUILESS_MAIN(TestQrCodeSeries)
#include "tst_qrcodeseries.moc"

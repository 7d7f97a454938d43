#include "qrcodeseries.h"

#include <QDataStream>
#include <QDebug>
#include <QIODevice>

#include <qrcodegen/qrcodegen.hpp>

#include <exception>

namespace {

qsizetype chunkCount(qsizetype size)
{
    return (size + QrCodeSeries::chunkSize - 1) / QrCodeSeries::chunkSize;
}

// The symbol with a quiet zone of one module, one 1x1 square per dark module.
QString svgOf(const qrcodegen::QrCode &code)
{
    constexpr int border = 1;
    const int size = code.getSize();
    QString path;
    path.reserve(size * size * 6);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            if (!code.getModule(x, y))
                continue;
            if (!path.isEmpty())
                path += QLatin1Char(' ');
            path += QStringLiteral("M%1,%2h1v1h-1z").arg(x + border).arg(y + border);
        }
    }
    const int view = size + border * 2;
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" "
                          "\"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\">\n"
                          "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" "
                          "viewBox=\"0 0 %1 %1\" stroke=\"none\">\n"
                          "\t<rect width=\"100%\" height=\"100%\" fill=\"#FFFFFF\"/>\n"
                          "\t<path d=\"%2\" fill=\"#000000\"/>\n"
                          "</svg>\n")
        .arg(QString::number(view), path);
}

} // namespace

QByteArray QrCodeSeries::frame(const QByteArray &data, qsizetype index)
{
    QByteArray frame;
    QDataStream stream(&frame, QIODevice::WriteOnly);
    stream << magic << qint8(chunkCount(data.size())) << qint8(index)
           << data.mid(index * chunkSize, chunkSize);
    return frame;
}

QStringList generateQrCodeSeries(const QByteArray &data, QString *errorText)
{
    if (errorText)
        errorText->clear();
    QStringList images;
    const qsizetype count = chunkCount(data.size());
    if (count > QrCodeSeries::maxChunks) {
        // Numbering the frames modulo 256 would give a series no reader can put together.
        const QString error = QStringLiteral("The key is too long for a QR code series: %1 bytes need %2 codes, "
                                             "at most %3 are possible")
                                  .arg(data.size())
                                  .arg(count)
                                  .arg(QrCodeSeries::maxChunks);
        qWarning().noquote() << "[QR]" << error;
        if (errorText)
            *errorText = error;
        return images;
    }

    for (qsizetype index = 0; index < count; ++index) {
        const QByteArray text = QrCodeSeries::frame(data, index).toBase64(QByteArray::Base64UrlEncoding
                                                                          | QByteArray::OmitTrailingEquals);
        try {
            const qrcodegen::QrCode code = qrcodegen::QrCode::encodeText(text.constData(), qrcodegen::QrCode::Ecc::LOW);
            images.append(QStringLiteral("data:image/svg;base64,")
                          + QString::fromLatin1(svgOf(code).toUtf8().toBase64()));
        } catch (const std::exception &e) {
            // A frame's text always fits a code; this only guards a library surprise.
            qWarning() << "[QR] frame" << index << "could not be encoded:" << e.what();
            if (errorText)
                *errorText = QStringLiteral("A QR code could not be made");
            return QStringList();
        }
    }
    return images;
}

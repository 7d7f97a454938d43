/*
 * Turns a QR code's SVG back into its text by running two external tools over files in the given
 * folder. The file names are fixed, so calls sharing a folder overwrite each other's files.
 */
#include "qrdecode.h"

#include "testsupport.h"

#include <QDir>
#include <QFile>

namespace testsupport {

QByteArray decodeQrSvg(const QByteArray &svg, const QString &folder)
{
    const QString svgPath = QDir(folder).filePath(QStringLiteral("code.svg"));
    const QString pngPath = QDir(folder).filePath(QStringLiteral("code.png"));
    QFile file(svgPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(svg) != svg.size())
        return QByteArray();
    // Flushes the buffered data, so that rsvg-convert reads the whole file.
    file.close();
    if (!runTool("rsvg-convert", {"-z", "4", "-f", "png", "-o", pngPath, svgPath}, {}, 20000).ok())
        return QByteArray();
    // Switches every symbology off, then QR alone back on.
    const ProgramResult decoded = runTool("zbarimg", {"--raw", "-q", "-Sdisable", "-Sqrcode.enable", pngPath}, {}, 20000);
    return decoded.ok() ? decoded.out.trimmed() : QByteArray();
}

QByteArray decodeQrImage(const QString &dataUri, const QString &folder)
{
    const QString prefix = QStringLiteral("data:image/svg;base64,");
    if (!dataUri.startsWith(prefix))
        return QByteArray();
    // Aborting makes an invalid character an error; the default would skip it and decode the rest.
    const auto svg = QByteArray::fromBase64Encoding(dataUri.mid(prefix.size()).toLatin1(),
                                                    QByteArray::AbortOnBase64DecodingErrors);
    return svg ? decodeQrSvg(svg.decoded, folder) : QByteArray();
}

} // namespace testsupport

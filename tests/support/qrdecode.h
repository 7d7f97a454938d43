#pragma once

#include <QByteArray>
#include <QString>

namespace testsupport {

// What a phone would read off the screen: the SVG drawn by librsvg (rsvg-convert) and
// decoded by zbar (zbarimg), with the working files in folder. The code's raw text;
// empty when either tool failed or no code was found.
QByteArray decodeQrSvg(const QByteArray &svg, const QString &folder);

// The same for one image of a QR series ("data:image/svg;base64,..."); empty when the
// text is no such image.
QByteArray decodeQrImage(const QString &dataUri, const QString &folder);

} // namespace testsupport

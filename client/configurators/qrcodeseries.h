#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Frames of an exported key: 850-byte chunks of the data, each framed with 1984, the
// chunk count and its index, and drawn as one QR code (SVG data URI) per frame.
struct QrCodeSeries
{
    static constexpr qsizetype chunkSize = 850;
    static constexpr qint16 magic = 1984;
    // Count and index are signed bytes in the frame.
    static constexpr qsizetype maxChunks = 127;

    // The framed chunk of the given index, as written into its QR code before Base64.
    static QByteArray frame(const QByteArray &data, qsizetype index);
};

// One "data:image/svg;base64," image per chunk, in chunk order; empty for empty data.
// Data that needs more frames than a series can number is refused: the list is empty
// and, when given, errorText says why.
QStringList generateQrCodeSeries(const QByteArray &data, QString *errorText = nullptr);

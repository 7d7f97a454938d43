/*
 * Both entry points check a minimum length and then pass the bytes to inflateStream(), which grows
 * the output window by window until zlib reports an end or an error, or the limit is passed. They
 * differ in where the stream starts and which wrapper zlib is told to expect.
 */
#include "inflation.h"

#include "systemcontroller.h"

#include <QScopeGuard>

#include <zlib.h>

#include <limits>

namespace qelv {

namespace {

constexpr int zlibWindowBits = 15;
constexpr int gzipWindowBits = 15 + 16; // only the gzip wrapper is accepted
constexpr qsizetype outputWindow = 16384;
constexpr qsizetype gzipHeaderSize = 10;

Inflation inflateStream(const char *data, qsizetype size, int windowBits, QByteArray *out)
{
    constexpr qsizetype limit = SystemController::maxImportedDataSize;
    out->clear();
    // zlib counts input in a uInt, so the cast below would cut a longer size.
    if (quint64(size) > std::numeric_limits<uInt>::max())
        return Inflation::TooLarge;

    z_stream stream = {};
    if (inflateInit2(&stream, windowBits) != Z_OK)
        return Inflation::NotCompressed;
    // Set up only after a successful init, it frees zlib's state on each later return.
    const auto release = qScopeGuard([&stream] { inflateEnd(&stream); });
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
    stream.avail_in = uInt(size);

    int status = Z_OK;
    while (status == Z_OK) {
        // One byte past the limit is room enough to tell that the stream goes on.
        const qsizetype before = out->size();
        const qsizetype room = qMin(outputWindow, limit + 1 - before);
        if (room <= 0) {
            out->clear();
            return Inflation::TooLarge;
        }
        out->resize(before + room);
        // Set anew each round, because resizing may have moved the buffer.
        stream.next_out = reinterpret_cast<Bytef *>(out->data() + before);
        stream.avail_out = uInt(room);
        status = inflate(&stream, Z_NO_FLUSH);
        // Drops the unused tail: with room for 16384 bytes and 16000 left over, 384 are kept.
        out->resize(before + room - qsizetype(stream.avail_out));
    }
    // Z_BUF_ERROR here means the input ended before the stream did.
    const bool tooLarge = out->size() > limit;
    if (status != Z_STREAM_END || tooLarge || out->isEmpty()) {
        out->clear();
        out->squeeze();
        return tooLarge ? Inflation::TooLarge : Inflation::NotCompressed;
    }
    return Inflation::Done;
}

} // namespace

Inflation inflateLengthPrefixed(const QByteArray &bytes, QByteArray *out)
{
    constexpr qsizetype sizeHint = 4;
    // Four bytes or fewer leave no stream after the hint, which is skipped unread.
    if (bytes.size() <= sizeHint) {
        out->clear();
        return Inflation::NotCompressed;
    }
    return inflateStream(bytes.constData() + sizeHint, bytes.size() - sizeHint, zlibWindowBits, out);
}

Inflation gunzip(const QByteArray &bytes, QByteArray *out)
{
    if (bytes.size() < gzipHeaderSize) {
        out->clear();
        return Inflation::NotCompressed;
    }
    return inflateStream(bytes.constData(), bytes.size(), gzipWindowBits, out);
}

} // namespace qelv

#pragma once

#include <QByteArray>

namespace qelv {

enum class Inflation { Done, NotCompressed, TooLarge };

// Inflaters for compressed data from outside (keys, QR payloads, gateway answers). Output
// stops at SystemController::maxImportedDataSize: a few kilobytes of crafted deflate data
// expand to gigabytes, so the cap is kept on what the stream really yields, never on a
// size the data claims. *out is empty unless the result is Done; a stream that ends early
// or breaks, or that yields nothing, counts as NotCompressed. Bytes after the end of the
// stream are ignored.

// Qt's compressed form, as qUncompress reads it: a 4-byte big-endian size hint and a zlib
// stream.
Inflation inflateLengthPrefixed(const QByteArray &bytes, QByteArray *out);

// One gzip member (RFC 1952).
Inflation gunzip(const QByteArray &bytes, QByteArray *out);

} // namespace qelv

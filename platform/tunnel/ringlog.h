#pragma once

#include <QtGlobal>

// The tunnel library's ring log "log.bin" (little-endian): a header of the magic and the
// next index, a counter whose low 11 bits name the slot the writer fills next, then
// slotCount slots of a timestamp (nanoseconds since the Unix epoch) and a UTF-8 line ended
// by a NUL or by the end of its 512 bytes.
// The writer reserves a slot by advancing the next index, clears the slot's timestamp,
// writes the line and stores the timestamp last; a reserved slot without a timestamp is
// still being written. The file keeps its full size for its whole life.
namespace tunnelringlog {
inline constexpr quint32 magic = 0xBADBABE;
inline constexpr int slotCount = 2048;
inline constexpr int headerSize = 8;
inline constexpr int nextIndexOffset = 4;
inline constexpr int timestampSize = 8;
inline constexpr int textSize = 512;
inline constexpr int slotSize = timestampSize + textSize;
inline constexpr qint64 fileSize = headerSize + qint64(slotCount) * slotSize;

// Where the library keeps it, below the Program Files folder.
inline constexpr char folderBelowProgramFiles[] = "Velmorin/Data";
inline constexpr char fileName[] = "log.bin";
} // namespace tunnelringlog

#pragma once

// Reading a file the user picked: only an ordinary file on disk (on Windows one whose
// type is FILE_TYPE_DISK and whose attributes name no folder), never a pipe, socket,
// device or folder, and never more of it than the caller can hold. Opening never waits,
// not even for the writer of a pipe.

#include <QByteArray>
#include <QString>

namespace files {

enum class ReadStatus {
    Ok,
    CannotOpen,     // missing, no access; the system's text says why
    NotRegularFile, // a folder, pipe, socket or device
    TooLarge,       // larger than the limit (also one that grew past it while read)
    ReadFailed,     // opened, but reading stopped with an error
};

struct ReadResult
{
    ReadStatus status = ReadStatus::CannotOpen;
    QByteArray data;     // the whole file, for Ok
    QString systemError; // the system's text, for CannotOpen and ReadFailed
};

ReadResult readRegularFile(const QString &path, qint64 maxSize);

} // namespace files

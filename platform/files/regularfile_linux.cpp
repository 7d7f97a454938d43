/*
 * Reads a whole regular file into memory with a bound on its size. Type and size are checked on
 * the open descriptor, and reading then goes on to the real end of the file, since the size from
 * fstat may be outdated by then. A failure returns a fresh result, so data read up to that point
 * is never handed out.
 */
#include "files/regularfile.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace files {

namespace {

ReadResult failure(ReadStatus status, int error = 0)
{
    ReadResult result;
    result.status = status;
    // Without an error number the text stays empty, as for a wrong file type or a file too large.
    if (error != 0)
        result.systemError = QString::fromLocal8Bit(std::strerror(error));
    return result;
}

} // namespace

ReadResult readRegularFile(const QString &path, qint64 maxSize)
{
    // O_NONBLOCK: opening a pipe for reading would otherwise wait for a writer for ever.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return failure(ReadStatus::CannotOpen, errno);
    struct Closer
    {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    struct stat info = {};
    if (::fstat(fd, &info) != 0)
        return failure(ReadStatus::ReadFailed, errno);
    if (!S_ISREG(info.st_mode))
        return failure(ReadStatus::NotRegularFile);
    if (info.st_size > maxSize)
        return failure(ReadStatus::TooLarge);

    ReadResult result;
    result.data.resize(qsizetype(info.st_size));
    qsizetype done = 0;
    for (;;) {
        // One byte of room past the limit tells a file that grew while it was read.
        if (done == result.data.size())
            result.data.resize(qMin<qint64>(maxSize + 1, qMax<qint64>(done * 2, done + 4096)));
        // With maxSize 10 and a file of 10 bytes, the full buffer grows to 11. If the next read
        // finds the end, the result is Ok; if it finds a byte, done is 11 and the file is too
        // large.
        if (done > maxSize)
            return failure(ReadStatus::TooLarge);
        // There is always at least one byte of room here, so a count of 0 can only mean the end of
        // the file.
        const ssize_t n = ::read(fd, result.data.data() + done, size_t(result.data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return failure(ReadStatus::ReadFailed, errno);
        if (n == 0)
            break;
        done += n;
    }
    result.data.truncate(done);
    result.status = ReadStatus::Ok;
    return result;
}

} // namespace files

/*
 * Appends one record to a log through a single descriptor, trimming the log first when the record
 * would take it past the cap. Type, owner and mode are checked on the open descriptor and not by
 * path, so they hold for the very file that is written. O_APPEND puts each write at the current
 * end, which is why dropOlderHalf can truncate and write again without seeking.
 */
#include "files/appendfile.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace files {

namespace {

bool writeAll(int fd, const char *data, qsizetype size)
{
    while (size > 0) {
        // A write may take only part of the data; the loop goes on from where it stopped.
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

bool readAll(int fd, qint64 from, QByteArray *data)
{
    qsizetype done = 0;
    while (done < data->size()) {
        const ssize_t n = ::pread(fd, data->data() + done, size_t(data->size() - done), off_t(from + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    data->truncate(done);
    return true;
}

// Keeps the part of the file after the first line end past its middle.
bool dropOlderHalf(int fd, qint64 size)
{
    QByteArray newer(qsizetype(size - size / 2), Qt::Uninitialized);
    if (!readAll(fd, size / 2, &newer))
        return false;
    // The middle mostly falls inside a line, whose rest is cut off. For "aaa\nbbb\nccc\n" (12
    // bytes) reading starts at offset 6 with "b\nccc\n", and "ccc\n" stays. Without a line end
    // nothing is kept.
    const qsizetype lineEnd = newer.indexOf('\n');
    newer = lineEnd < 0 ? QByteArray() : newer.mid(lineEnd + 1);
    if (::ftruncate(fd, 0) != 0)
        return false;
    return writeAll(fd, newer.constData(), newer.size());
}

} // namespace

bool appendPrivateLine(const QString &path, const QByteArray &line, qint64 maxSize)
{
    // Opened for reading too, since trimming reads the newer half back.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
    if (fd < 0)
        return false;
    struct Closer
    {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    struct stat info = {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
        return false;
    // The mode given to open() counts only for a new file; an existing one at 0640 (0640 & 077 is
    // 040) is narrowed here.
    if ((info.st_mode & 077) != 0 && ::fchmod(fd, 0600) != 0)
        return false;

    const QByteArray record = line + '\n';
    if (info.st_size + record.size() > maxSize) {
        if (!dropOlderHalf(fd, info.st_size) || ::fstat(fd, &info) != 0)
            return false;
        // A line as long as the newer half would still break the cap.
        if (info.st_size + record.size() > maxSize && ::ftruncate(fd, 0) != 0)
            return false;
    }
    return writeAll(fd, record.constData(), record.size());
}

} // namespace files

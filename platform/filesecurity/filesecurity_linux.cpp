/*
 * Keeps files and folders private by owner and mode, and turns errno into the system's error
 * codes. Writing removes the old name and creates a new file exclusively; reading checks type,
 * owner, mode and size on the open descriptor before it takes a byte. What writePrivateFile leaves
 * therefore meets readPrivateFile's conditions for the same effective user, as long as nobody
 * changes it in between.
 */
#include "filesecurity.h"

#include "lasterror/lasterror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace filesecurity {

namespace {

using lasterror::fail;
using lasterror::succeed;

quint32 errorOf(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return lasterror::errorFileNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    // open() with O_NOFOLLOW fails with this on a link, which so becomes error 5.
    case ELOOP:
        return lasterror::errorAccessDenied;
    case ENOMEM:
        return lasterror::errorNotEnoughMemory;
    case ENAMETOOLONG:
        return lasterror::errorBufferOverflow;
    default:
        return lasterror::errorGenFailure;
    }
}

bool failWithErrno()
{
    // Has to follow the failed call directly, before another call can change errno.
    return fail(errorOf(errno));
}

bool ownedByUs(const struct stat &state)
{
    return state.st_uid == geteuid();
}

bool writeAll(int fd, const QByteArray &data)
{
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t count = write(fd, data.constData() + done, size_t(data.size() - done));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            // A write of 0 bytes sets no errno; without a value here writePrivateFile could take
            // the failure for success.
            if (count == 0)
                errno = EIO;
            return false;
        }
        done += count;
    }
    return true;
}

} // namespace

bool makePrivateFolder(const QString &path)
{
    if (path.isEmpty())
        return fail(lasterror::errorInvalidName);
    const QString parent = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(parent))
        return fail(lasterror::errorAccessDenied);
    const QByteArray name = QFile::encodeName(path);
    // Something already there is no failure yet; the checks below decide whether it can be taken
    // over.
    if (mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
        return failWithErrno();
    struct stat state = {};
    // lstat looks at a link itself and not its target, so a link to a folder fails the S_ISDIR
    // test.
    if (lstat(name.constData(), &state) != 0)
        return failWithErrno();
    if (!S_ISDIR(state.st_mode) || !ownedByUs(state))
        return fail(lasterror::errorAccessDenied);
    // The mask covers the setuid, setgid and sticky bits too: a folder at 02700 is also set back
    // to 0700.
    if ((state.st_mode & 07777) != 0700 && chmod(name.constData(), 0700) != 0)
        return failWithErrno();
    return succeed();
}

bool writePrivateFile(const QString &path, const QByteArray &data)
{
    if (path.isEmpty())
        return fail(lasterror::errorInvalidName);
    const QByteArray name = QFile::encodeName(path);
    // Removes a link itself and leaves its target alone.
    if (unlink(name.constData()) != 0 && errno != ENOENT)
        return failWithErrno();
    // O_EXCL makes this fail if the name has come back since the unlink, instead of opening what
    // is there.
    const int fd = open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return failWithErrno();
    // The mode is set on the descriptor too: a umask only takes bits away, never adds.
    int error = 0;
    // The mode is settled before the first byte is written, and errno is saved at once because
    // close() may overwrite it.
    if (fchmod(fd, 0600) != 0 || !writeAll(fd, data) || fsync(fd) != 0)
        error = errno;
    // close() can be the first to report a failed write, so it counts too, but an earlier error
    // takes precedence.
    if (close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0) {
        unlink(name.constData());
        return fail(errorOf(error));
    }
    return succeed();
}

bool readPrivateFile(const QString &path, qint64 maximumSize, QByteArray *data)
{
    if (!data)
        return fail(lasterror::errorInvalidParameter);
    const QByteArray name = QFile::encodeName(path);
    // O_NONBLOCK keeps a pipe of this name from holding up the open before the type check can
    // refuse it.
    const int fd = open(name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return failWithErrno();
    struct stat state = {};
    quint32 error = lasterror::errorSuccess;
    if (fstat(fd, &state) != 0)
        error = errorOf(errno);
    else if (!S_ISREG(state.st_mode) || !ownedByUs(state) || (state.st_mode & 077) != 0)
        error = lasterror::errorAccessDenied;
    else if (state.st_size > maximumSize)
        error = lasterror::errorInsufficientBuffer;
    QByteArray contents;
    if (error == lasterror::errorSuccess) {
        // Reads no more than the size just checked, so a file that grows meanwhile cannot exceed
        // maximumSize.
        contents.resize(qsizetype(state.st_size));
        qsizetype done = 0;
        while (done < contents.size()) {
            const ssize_t count = read(fd, contents.data() + done, size_t(contents.size() - done));
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0) {
                error = errorOf(errno);
                break;
            }
            if (count == 0) {
                contents.truncate(done); // shortened meanwhile
                break;
            }
            done += count;
        }
    }
    close(fd);
    // The caller's data is left untouched unless everything succeeded.
    if (error != lasterror::errorSuccess)
        return fail(error);
    *data = contents;
    return succeed();
}

bool deleteFile(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    if (unlink(name.constData()) != 0 && errno != ENOENT)
        return failWithErrno();
    return succeed();
}

} // namespace filesecurity

#include "registry/valuefiles_linux.h"

#include "registry/userkey.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace registry::valuefiles {

namespace {

constexpr int tokenLength = 16; // hex digits of the random part of a file's name

// A value file this process wrote or read, with what it holds: a write of the same bytes
// takes the file again instead of writing them anew (a small value's write passes the
// whole map, the server list included), and a settings file read again does not read it.
struct KnownFile
{
    QString name;
    QString key;
    QByteArray bytes;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
};

struct SettingsFiles
{
    QList<KnownFile> known;
    QSet<QString> unreadable; // kept on disk whatever names them: it may be read again later
};

QMutex filesLock;
QHash<QString, SettingsFiles> &filesOf()
{
    static QHash<QString, SettingsFiles> files;
    return files;
}

bool isSame(const KnownFile &file, const struct stat &status)
{
    return S_ISREG(status.st_mode) && file.device == status.st_dev && file.inode == status.st_ino
        && file.size == status.st_size && file.modified.tv_sec == status.st_mtim.tv_sec
        && file.modified.tv_nsec == status.st_mtim.tv_nsec;
}

KnownFile knownFile(const QString &name, const QString &key, const QByteArray &bytes, const struct stat &status)
{
    return KnownFile{name, key, bytes, status.st_dev, status.st_ino, status.st_size, status.st_mtim};
}

QString folderOf(const QString &settingsPath)
{
    return QFileInfo(settingsPath).absolutePath();
}

QByteArray pathIn(const QString &settingsPath, const QString &name)
{
    return QFile::encodeName(folderOf(settingsPath) + u'/' + name);
}

QString namePrefix(const QString &settingsPath)
{
    return QFileInfo(settingsPath).fileName() + QLatin1String(".value-");
}

// The key in a form a file name can hold, for whoever looks into the folder.
QString fileKey(const QString &key)
{
    QString result;
    const QByteArray utf8 = key.toUtf8();
    for (const char c : utf8) {
        const uchar u = uchar(c);
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '.' || u == '-'
            || u == '_')
            result += QLatin1Char(c);
        else if (u == '/')
            result += u'_';
        else
            result += QStringLiteral("%%1").arg(u, 2, 16, QLatin1Char('0'));
    }
    return result;
}

bool isToken(QStringView text)
{
    if (text.size() != tokenLength)
        return false;
    for (const QChar c : text) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return false;
    }
    return true;
}

// Any value file of these settings, whatever its key.
bool isValueFileName(const QString &settingsPath, const QString &name)
{
    const QString prefix = namePrefix(settingsPath);
    return name.size() > prefix.size() + tokenLength + 1 && name.startsWith(prefix)
        && name.at(name.size() - tokenLength - 1) == u'-' && isToken(QStringView(name).right(tokenLength));
}

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool syncFolder(const QString &settingsPath)
{
    const int fd = ::open(QFile::encodeName(folderOf(settingsPath)).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

QVariant unreadable(const QString &settingsPath, const QString &key, const QString &name, const QString &why)
{
    {
        QMutexLocker locker(&filesLock);
        filesOf()[settingsPath].unreadable.insert(name);
    }
    qWarning("registry: the value %s of %s is kept in %s, which cannot be read (%s); the file is kept",
             qPrintable(key), qPrintable(settingsPath), qPrintable(name), qPrintable(why));
    return QVariant::fromValue(UnreadableValueFile{name});
}

bool writeAll(int fd, const QByteArray &bytes)
{
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

} // namespace

bool isFileName(const QString &settingsPath, const QString &key, const QString &name)
{
    const QString prefix = namePrefix(settingsPath) + fileKey(key) + u'-';
    return name.size() == prefix.size() + tokenLength && name.startsWith(prefix)
        && isToken(QStringView(name).right(tokenLength));
}

QVariant read(const QString &settingsPath, const QString &key, const QString &name)
{
    if (!isFileName(settingsPath, key, name))
        return unreadable(settingsPath, key, name, QStringLiteral("not a name of this value's files"));
    // A link is never followed: whatever it points to is not this value.
    const int fd = ::open(pathIn(settingsPath, name).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return unreadable(settingsPath, key, name, errorText(errno));
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return unreadable(settingsPath, key, name, QStringLiteral("not a plain file"));
    }
    {
        QMutexLocker locker(&filesLock);
        for (const KnownFile &file : std::as_const(filesOf()[settingsPath].known)) {
            if (file.name == name && isSame(file, status)) {
                ::close(fd);
                return file.bytes;
            }
        }
    }

    QByteArray bytes(qsizetype(status.st_size), Qt::Uninitialized);
    qsizetype done = 0;
    QString problem;
    while (done < bytes.size() && problem.isEmpty()) {
        const ssize_t n = ::read(fd, bytes.data() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            problem = errorText(errno);
        else if (n == 0)
            problem = QStringLiteral("shorter than it was");
        else
            done += n;
    }
    ::close(fd);
    if (!problem.isEmpty())
        return unreadable(settingsPath, key, name, problem);

    QMutexLocker locker(&filesLock);
    SettingsFiles &files = filesOf()[settingsPath];
    files.known.removeIf([&name](const KnownFile &file) { return file.name == name; });
    files.known.append(knownFile(name, key, bytes, status));
    files.unreadable.remove(name);
    return bytes;
}

QString store(const QString &settingsPath, const QString &key, const QByteArray &bytes)
{
    {
        QMutexLocker locker(&filesLock);
        for (const KnownFile &file : std::as_const(filesOf()[settingsPath].known)) {
            // The same data (a copy of what was read or written) is the common case, and
            // costs no comparison of the bytes.
            const bool same = file.key == key && file.bytes.size() == bytes.size()
                && (file.bytes.constData() == bytes.constData()
                    || std::memcmp(file.bytes.constData(), bytes.constData(), size_t(bytes.size())) == 0);
            struct stat status {};
            if (same && ::lstat(pathIn(settingsPath, file.name).constData(), &status) == 0 && isSame(file, status))
                return file.name;
        }
    }

    const QString prefix = namePrefix(settingsPath) + fileKey(key) + u'-';
    QString name;
    int fd = -1;
    // A name is never reused: a file that exists (an old one, or a link planted under a name)
    // is never written through, and the settings file on disk keeps naming intact bytes.
    for (int attempt = 0; fd < 0 && attempt < 8; ++attempt) {
        name = prefix
            + QStringLiteral("%1").arg(QRandomGenerator::system()->generate64(), tokenLength, 16, QLatin1Char('0'));
        fd = ::open(pathIn(settingsPath, name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    S_IRUSR | S_IWUSR);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        qWarning("registry: the value %s of %s could not be written to a file of its own: %s", qPrintable(key),
                 qPrintable(settingsPath), qPrintable(errorText(errno)));
        return {};
    }
    bool written = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 && writeAll(fd, bytes) && ::fsync(fd) == 0;
    int error = errno;
    struct stat status {};
    written = written && ::fstat(fd, &status) == 0;
    written = ::close(fd) == 0 && written;
    // The settings file is about to name it: its entry in the folder must last too.
    if (written && !syncFolder(settingsPath)) {
        error = errno;
        written = false;
    }
    if (!written) {
        ::unlink(pathIn(settingsPath, name).constData());
        qWarning("registry: the value %s of %s could not be written to %s: %s", qPrintable(key),
                 qPrintable(settingsPath), qPrintable(name), qPrintable(errorText(error)));
        return {};
    }

    QMutexLocker locker(&filesLock);
    filesOf()[settingsPath].known.append(knownFile(name, key, bytes, status));
    return name;
}

void removeUnused(const QString &settingsPath, const QSet<QString> &kept)
{
    const QByteArray folder = QFile::encodeName(folderOf(settingsPath));
    DIR *directory = ::opendir(folder.constData());
    if (!directory)
        return;
    QStringList unused;
    {
        QMutexLocker locker(&filesLock);
        SettingsFiles &files = filesOf()[settingsPath];
        QSet<QString> present;
        while (const dirent *entry = ::readdir(directory)) {
            const QString name = QFile::decodeName(entry->d_name);
            if (!isValueFileName(settingsPath, name))
                continue;
            present.insert(name);
            if (!kept.contains(name) && !files.unreadable.contains(name))
                unused.append(name);
        }
        // What a file that is gone held is of no use any more.
        files.known.removeIf([&present](const KnownFile &file) { return !present.contains(file.name); });
    }
    // The settings file that stopped naming them must be on disk before they go: after a
    // crash the one before it would name a file that is gone.
    if (!unused.isEmpty() && ::fsync(::dirfd(directory)) == 0) {
        for (const QString &name : std::as_const(unused))
            ::unlinkat(::dirfd(directory), QFile::encodeName(name).constData(), 0);
        QMutexLocker locker(&filesLock);
        filesOf()[settingsPath].known.removeIf([&unused](const KnownFile &file) { return unused.contains(file.name); });
    }
    ::closedir(directory);
}

} // namespace registry::valuefiles

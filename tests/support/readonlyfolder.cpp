/*
 * Takes write access to a folder away and gives it back on destruction, by a read-only bind mount
 * as root and by mode bits otherwise. The destructor tells from m_mounted and m_previousMode which
 * of the two to undo.
 */
#include "readonlyfolder.h"

#include "testsupport.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

namespace testsupport {

namespace {

QString systemError(const char *what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

// Once per thread: mounts made afterwards stay in the thread's own namespace.
bool enterOwnMountNamespace(QString *error)
{
    thread_local bool entered = false;
    if (entered)
        return true;
    if (::unshare(CLONE_NEWNS) != 0) {
        *error = systemError("unshare");
        return false;
    }
    // A new namespace inherits shared propagation, which would carry the bind mount back to the
    // machine's own mounts.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        *error = systemError("making the mounts private");
        return false;
    }
    entered = true;
    return true;
}

} // namespace

ReadOnlyFolder::ReadOnlyFolder(const QString &path) : m_path(path)
{
    const QByteArray folder = QFile::encodeName(path);
    if (!isRoot()) {
        struct stat state = {};
        if (::stat(folder.constData(), &state) != 0) {
            m_error = systemError("stat");
            return;
        }
        m_previousMode = state.st_mode & 07777;
        // Clears the three write bits: 0755 becomes 0555.
        if (::chmod(folder.constData(), m_previousMode & ~0222u) != 0)
            m_error = systemError("chmod");
        return;
    }
    if (!enterOwnMountNamespace(&m_error))
        return;
    if (::mount(folder.constData(), folder.constData(), nullptr, MS_BIND, nullptr) != 0) {
        m_error = systemError("bind mount");
        return;
    }
    // Set before the remount, so the destructor removes the bind mount even if that step fails.
    m_mounted = true;
    // The first bind ignores MS_RDONLY; only a remount applies it.
    if (::mount(nullptr, folder.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
        m_error = systemError("read-only remount");
}

ReadOnlyFolder::~ReadOnlyFolder()
{
    const QByteArray folder = QFile::encodeName(m_path);
    // Detaching works even while files in the folder are open.
    if (m_mounted)
        ::umount2(folder.constData(), MNT_DETACH);
    else if (m_previousMode != 0)
        ::chmod(folder.constData(), m_previousMode);
}

} // namespace testsupport

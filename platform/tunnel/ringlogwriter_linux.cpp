#include "ringlogwriter_linux.h"

#include "knownfolders/knownfolders.h"
#include "ringlog.h"

#include <QDir>
#include <QFile>
#include <QtEndian>

#include <cstring>
#include <ctime>
#include <mutex>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tunnel {

namespace {

using namespace tunnelringlog;

quint64 nowNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return quint64(now.tv_sec) * 1000000000ULL + quint64(now.tv_nsec);
}

quint32 *nextIndexField(unsigned char *mapping)
{
    return reinterpret_cast<quint32 *>(mapping + nextIndexOffset);
}

// The reader in the service may have the old file mapped: a file is never cut below the
// ring's size, only filled with zeros, so no mapped page goes away under it.
bool clearWhole(int fd)
{
    static const char zeros[64 * 1024] = {};
    for (qint64 at = 0; at < fileSize;) {
        const size_t chunk = size_t(qMin<qint64>(sizeof zeros, fileSize - at));
        const ssize_t written = pwrite(fd, zeros, chunk, off_t(at));
        if (written <= 0)
            return false;
        at += written;
    }
    return true;
}

} // namespace

RingLogWriter::~RingLogWriter()
{
    if (m_mapping)
        munmap(m_mapping, size_t(fileSize));
}

QString RingLogWriter::path()
{
    const QString programFiles = knownfolders::programFiles();
    if (programFiles.isEmpty())
        return {};
    return QStringLiteral("%1/%2/%3").arg(programFiles, QLatin1String(folderBelowProgramFiles), QLatin1String(fileName));
}

bool RingLogWriter::open()
{
    const QString file = path();
    if (file.isEmpty() || !QDir().mkpath(QFileInfo(file).path()))
        return false;
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    struct stat status{};
    bool ready = fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    const bool whole = ready && status.st_size == fileSize;
    if (ready && !whole)
        ready = (status.st_size <= fileSize || ftruncate(fd, off_t(fileSize)) == 0) && clearWhole(fd);
    void *mapping = ready ? mmap(nullptr, size_t(fileSize), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    ::close(fd);
    if (mapping == MAP_FAILED)
        return false;
    m_mapping = static_cast<unsigned char *>(mapping);
    quint32 *magicField = reinterpret_cast<quint32 *>(m_mapping);
    if (qFromLittleEndian(__atomic_load_n(magicField, __ATOMIC_ACQUIRE)) != magic) {
        // Slots of no ring of ours: cleared, and the magic last, so no reader takes them.
        std::memset(m_mapping + headerSize, 0, size_t(fileSize - headerSize));
        __atomic_store_n(nextIndexField(m_mapping), 0U, __ATOMIC_RELEASE);
        __atomic_store_n(magicField, qToLittleEndian(magic), __ATOMIC_RELEASE);
    }
    return true;
}

void RingLogWriter::write(const QByteArray &line)
{
    if (!m_mapping)
        return;
    // The slot is reserved by advancing the next index; two writers never get one slot. Its
    // time is taken with it, so that the slots' times follow their order.
    quint32 *next = nextIndexField(m_mapping);
    quint32 index = 0;
    quint64 stamp = 0;
    {
        static std::mutex reserving;
        const std::lock_guard lock(reserving);
        quint32 stored = __atomic_load_n(next, __ATOMIC_ACQUIRE);
        do {
            index = qFromLittleEndian(stored);
        } while (!__atomic_compare_exchange_n(next, &stored, qToLittleEndian(index + 1), false, __ATOMIC_ACQ_REL,
                                              __ATOMIC_ACQUIRE));
        stamp = nowNanoseconds();
    }
    unsigned char *slot = m_mapping + headerSize + qint64(index % slotCount) * slotSize;
    quint64 *timestamp = reinterpret_cast<quint64 *>(slot);
    __atomic_store_n(timestamp, 0ULL, __ATOMIC_RELEASE);
    unsigned char *text = slot + timestampSize;
    qsizetype length = qMin<qsizetype>(line.size(), textSize);
    // A character cut in two would make the line no UTF-8.
    if (length < line.size())
        while (length > 0 && (uchar(line.at(length)) & 0xC0) == 0x80)
            --length;
    std::memcpy(text, line.constData(), size_t(length));
    std::memset(text + length, 0, size_t(textSize - length));
    __atomic_store_n(timestamp, qToLittleEndian(stamp), __ATOMIC_RELEASE);
}

} // namespace tunnel

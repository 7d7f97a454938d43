#include "windowstunnellogger.h"

#include "logger.h"

#include <QDateTime>
#include <QTimer>
#include <QtEndian>

#include <atomic>
#include <cstring>

namespace {

const Logger logger(QStringLiteral("WindowsTunnelLogger"));
const Logger tunnelLogger(QStringLiteral("tunnel.dll"));

constexpr int pollIntervalMs = 250;
// A writer that leaves a reserved slot unfinished this many passes (a second) has died
// on it; the lines after it are copied without it.
constexpr int maximumUnfinishedPasses = 4;

// The writer works on the mapping from another process; each field is read once, whole.
quint32 loadLittleEndian32(const uchar *at)
{
    return qFromLittleEndian(__atomic_load_n(reinterpret_cast<const quint32 *>(at), __ATOMIC_ACQUIRE));
}

quint64 loadLittleEndian64(const uchar *at)
{
    return qFromLittleEndian(__atomic_load_n(reinterpret_cast<const quint64 *>(at), __ATOMIC_ACQUIRE));
}

} // namespace

WindowsTunnelLogger::WindowsTunnelLogger(const QString &path, QObject *parent)
    : QObject(parent),
      m_timer(new QTimer(this)),
      m_file(path, this),
      m_startTime(quint64(QDateTime::currentMSecsSinceEpoch()) * 1000000ULL)
{
    connect(m_timer, &QTimer::timeout, this, &WindowsTunnelLogger::timeout);
    m_timer->start(pollIntervalMs);
}

WindowsTunnelLogger::~WindowsTunnelLogger()
{
    if (m_mapping) {
        timeout();
        closeMapping();
    }
}

bool WindowsTunnelLogger::openMapping()
{
    if (!m_file.open(QIODevice::ReadOnly))
        return false;
    // Reading a mapping past the end of its file faults, so a short file is never mapped.
    if (m_file.size() < tunnelringlog::fileSize) {
        m_file.close();
        return false;
    }
    m_mapping = m_file.map(0, tunnelringlog::fileSize);
    if (!m_mapping) {
        m_file.close();
        return false;
    }
    logger.debug() << "Opening tunnel log file" << m_file.fileName();
    const quint32 header = loadLittleEndian32(m_mapping);
    if (header != tunnelringlog::magic) {
        logger.error() << "Unexpected magic header:" << QString::number(header, 16);
        closeMapping();
        return false;
    }
    return true;
}

void WindowsTunnelLogger::closeMapping()
{
    if (m_mapping)
        m_file.unmap(m_mapping);
    m_mapping = nullptr;
    m_file.close();
}

quint32 WindowsTunnelLogger::nextIndex() const
{
    return loadLittleEndian32(m_mapping + tunnelringlog::nextIndexOffset) % tunnelringlog::slotCount;
}

bool WindowsTunnelLogger::copySlot(int slot) const
{
    const uchar *at = m_mapping + tunnelringlog::headerSize + qint64(slot) * tunnelringlog::slotSize;
    const quint64 timestamp = loadLittleEndian64(at);
    char text[tunnelringlog::textSize];
    std::memcpy(text, at + tunnelringlog::timestampSize, sizeof text);
    std::atomic_thread_fence(std::memory_order_acquire);
    // A timestamp that is missing or changed under the copy means a line half written.
    if (timestamp == 0 || loadLittleEndian64(at) != timestamp)
        return false;
    if (timestamp <= m_startTime)
        return true;
    const void *end = std::memchr(text, 0, sizeof text);
    const qsizetype length = end ? static_cast<const char *>(end) - text : qsizetype(sizeof text);
    tunnelLogger.info() << QString::fromUtf8(text, length);
    return true;
}

void WindowsTunnelLogger::timeout()
{
    if (!m_mapping && !openMapping())
        return;
    // The tunnel library keeps the file at its size; one cut short underneath is dropped
    // before it is read past its end, and read afresh once it is whole again.
    if (m_file.size() < tunnelringlog::fileSize) {
        closeMapping();
        m_readPosition = -1; // what comes back is a ring of its own
        return;
    }
    const auto advance = [this] { m_readPosition = (m_readPosition + 1) % tunnelringlog::slotCount; };
    if (m_readPosition < 0) {
        // The first pass walks the whole history; unfinished slots there are never waited for.
        m_readPosition = int(nextIndex());
        copySlot(m_readPosition);
        advance();
        while (m_readPosition != int(nextIndex())) {
            copySlot(m_readPosition);
            advance();
        }
        return;
    }
    while (m_readPosition != int(nextIndex())) {
        if (!copySlot(m_readPosition) && ++m_unfinishedPasses < maximumUnfinishedPasses)
            return;
        m_unfinishedPasses = 0;
        advance();
    }
}

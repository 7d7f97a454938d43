#include "messagelog.h"

namespace testsupport {

namespace {
// Held while a message is recorded, so that a log going away on one thread waits for a
// message another thread is writing into it.
std::mutex g_currentLock;
MessageLog *g_current = nullptr;
}

MessageLog::MessageLog()
{
    {
        const std::lock_guard current(g_currentLock);
        Q_ASSERT(!g_current);
        g_current = this;
    }
    m_previous = qInstallMessageHandler(&MessageLog::handler);
}

MessageLog::~MessageLog()
{
    qInstallMessageHandler(m_previous);
    const std::lock_guard current(g_currentLock);
    g_current = nullptr;
}

void MessageLog::handler(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    const std::lock_guard current(g_currentLock);
    if (!g_current)
        return;
    std::lock_guard lock(g_current->m_mutex);
    g_current->m_entries.append({type, text});
}

QStringList MessageLog::messages(QtMsgType type) const
{
    std::lock_guard lock(m_mutex);
    QStringList texts;
    for (const auto &[entryType, text] : m_entries)
        if (entryType == type)
            texts.append(text);
    return texts;
}

QStringList MessageLog::all() const
{
    std::lock_guard lock(m_mutex);
    QStringList texts;
    for (const auto &entry : m_entries)
        texts.append(entry.second);
    return texts;
}

void MessageLog::clear()
{
    std::lock_guard lock(m_mutex);
    m_entries.clear();
}

} // namespace testsupport

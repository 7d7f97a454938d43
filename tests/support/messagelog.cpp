#include "messagelog.h"

namespace testsupport {

namespace {
MessageLog *g_current = nullptr;
}

MessageLog::MessageLog()
{
    Q_ASSERT(!g_current);
    g_current = this;
    m_previous = qInstallMessageHandler(&MessageLog::handler);
}

MessageLog::~MessageLog()
{
    qInstallMessageHandler(m_previous);
    g_current = nullptr;
}

void MessageLog::handler(QtMsgType type, const QMessageLogContext &, const QString &text)
{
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

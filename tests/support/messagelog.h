#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <mutex>

namespace testsupport {

// Records every Qt message (qDebug, qWarning, qCritical...) written while it lives, from
// any thread, and passes nothing on. One at a time.
class MessageLog
{
public:
    MessageLog();
    ~MessageLog();
    MessageLog(const MessageLog &) = delete;
    MessageLog &operator=(const MessageLog &) = delete;

    // The texts of one type of message, in the order they were written.
    QStringList messages(QtMsgType type) const;
    QStringList all() const;
    void clear();

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &text);

    mutable std::mutex m_mutex;
    QList<QPair<QtMsgType, QString>> m_entries;
    QtMessageHandler m_previous = nullptr;
};

} // namespace testsupport

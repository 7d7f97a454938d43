/*
 * Puts the waits on Qt timers: each one-off wait is independent of the others, while the repeating
 * one is a single child timer whose timeout is passed on as repeatingTimeout.
 */
#include "connectiontimers.h"

#include <QTimer>

ConnectionTimers::ConnectionTimers(QObject *parent) : QObject(parent), m_repeating(new QTimer(this))
{
    connect(m_repeating, &QTimer::timeout, this, &ConnectionTimers::repeatingTimeout);
}

ConnectionTimers::~ConnectionTimers() = default;

void ConnectionTimers::singleShot(int milliseconds, std::function<void()> work)
{
    QTimer::singleShot(milliseconds, this, std::move(work));
}

void ConnectionTimers::startRepeating(int milliseconds)
{
    m_repeating->start(milliseconds);
}

void ConnectionTimers::stopRepeating()
{
    m_repeating->stop();
}

bool ConnectionTimers::isRepeating() const
{
    return m_repeating->isActive();
}

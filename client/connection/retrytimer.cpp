/*
 * Wraps a single-shot QTimer, owned as a child object, and passes its timeout on as the wrapper's
 * own signal.
 */
#include "retrytimer.h"

#include <QTimer>

RetryTimer::RetryTimer(QObject *parent) : QObject(parent), m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &RetryTimer::timeout);
}

RetryTimer::~RetryTimer() = default;

void RetryTimer::start(int milliseconds)
{
    m_timer->start(milliseconds);
}

void RetryTimer::stop()
{
    m_timer->stop();
}

bool RetryTimer::isActive() const
{
    return m_timer->isActive();
}

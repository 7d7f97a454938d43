#pragma once

#include <QObject>

class QTimer;

// A single-shot wait before trying again. The program waits on a QTimer; tests put in a
// wait they end by hand, so they see every delay asked for without sitting through it.
class RetryTimer : public QObject
{
    Q_OBJECT

public:
    explicit RetryTimer(QObject *parent = nullptr);
    ~RetryTimer() override;

    // Starts the wait again when it is already running.
    virtual void start(int milliseconds);
    virtual void stop();
    virtual bool isActive() const;

signals:
    void timeout();

private:
    QTimer *m_timer;
};

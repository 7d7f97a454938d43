#pragma once

#include <QObject>

#include <functional>

class QTimer;

// The waits of the connection object: the one-off delays of its state work and the period
// of its site refresh. The program's run on Qt timers of the object's own thread; tests put
// in waits they end by hand, so they see every delay asked for without sitting through it.
// The connection object takes this as its child, so it moves to the worker thread with it.
class ConnectionTimers : public QObject
{
    Q_OBJECT

public:
    explicit ConnectionTimers(QObject *parent = nullptr);
    ~ConnectionTimers() override;

    // Runs work once, that many milliseconds from now, on this object's thread; work still
    // waiting when this object goes is dropped with it.
    virtual void singleShot(int milliseconds, std::function<void()> work);

    // The repeating wait: repeatingTimeout every that many milliseconds until stopped; a
    // start while it runs begins the period again.
    virtual void startRepeating(int milliseconds);
    virtual void stopRepeating();
    virtual bool isRepeating() const;

signals:
    void repeatingTimeout();

private:
    QTimer *m_repeating;
};

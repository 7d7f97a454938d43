#pragma once

#include "pingsender.h"

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <array>

// The service's watch on a running tunnel: one echo request a second from the tunnel address
// to the tunnel's gateway, replies matched to their request by sequence number and timed.
// Lost or late replies do not count; only a hard error of the sender is reported, as
// connectionLose, on every such error until the check is stopped.
class PingHelper : public QObject
{
    Q_OBJECT

public:
    static constexpr int pingIntervalMs = 1000;
    static constexpr int ringSize = 32;

    explicit PingHelper(QObject *parent = nullptr);
    ~PingHelper() override;

    // deviceIpv4Address may carry a prefix length ("10.0.0.2/32"). A start while pinging
    // replaces the sender and begins again at sequence 0.
    void start(const QString &serverIpv4Gateway, const QString &deviceIpv4Address);
    void stop();

    // Test hooks: the sender in use, a shorter interval, the next sequence number.
    PingSender *senderForTesting() const { return m_pingSender; }
    void setIntervalForTesting(int msecs) { m_pingTimer.setInterval(msecs); m_intervalMs = msecs; }
    void setNextSequenceForTesting(quint16 sequence) { m_sequence = sequence; }

signals:
    void pingSentAndReceived(qlonglong msec);
    void connectionLose();

private:
    struct PingRecord
    {
        qint64 timestamp = -1; // milliseconds since the epoch when sent
        qint64 latency = -1;
        quint16 sequence = 0;
    };

    void nextPing();
    void pingReceived(quint16 sequence);
    void dropSender();

    QHostAddress m_gateway;
    QHostAddress m_source;
    quint16 m_sequence = 0;
    std::array<PingRecord, ringSize> m_pingData;
    QTimer m_pingTimer;
    QPointer<PingSender> m_pingSender;
    int m_intervalMs = pingIntervalMs;
};

#pragma once

#include "pingsender.h"

#include <QHash>
#include <QHostAddress>

#include <memory>

class QSocketNotifier;

// Echo requests through the system's ICMP functions, sent from the tunnel address. Every
// request has an event and a reply buffer of its own, so requests that are outstanding at
// the same time (one a second, each waiting up to ten) never share a buffer.
class WindowsPingSender final : public PingSender
{
    Q_OBJECT

public:
    static constexpr quint32 echoTimeoutMs = 10000;

    WindowsPingSender(const QHostAddress &source, QObject *parent = nullptr);
    ~WindowsPingSender() override;

    // False when the system lets this process send no echo requests.
    bool isValid() override;
    void sendPing(const QHostAddress &destination, quint16 sequence) override;

    // Test hooks: a shorter time-out, and the requests not done yet.
    void setTimeoutForTesting(quint32 msecs) { m_timeoutMs = msecs; }
    int outstandingRequestsForTesting() const { return int(m_notifiers.size()); }

private:
    struct State;
    struct Request;

    void pingEventReady(Request *request);
    void finish(Request *request);

    QHostAddress m_source;
    // Outlives the sender: closing the ICMP handle, which ends the outstanding requests,
    // is left to a thread of its own.
    std::unique_ptr<State> m_state;
    QHash<Request *, QSocketNotifier *> m_notifiers;
    quint32 m_timeoutMs = echoTimeoutMs;
};

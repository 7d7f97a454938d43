#pragma once

#include "pingsender.h"

#include <QHostAddress>
#include <QUdpSocket>

// A DNS query for the root name over UDP as the probe, for systems where echo requests
// cannot be sent: the query's id is the sequence number, and any answer counts as a reply.
class DnsPingSender final : public PingSender
{
    Q_OBJECT

public:
    static constexpr quint16 dnsPort = 53;

    DnsPingSender(const QHostAddress &source, QObject *parent = nullptr);

    void sendPing(const QHostAddress &destination, quint16 sequence) override;

    // Test hook: the port the probes go out from (0 before the socket is bound).
    quint16 localPortForTesting() const { return m_socket.localPort(); }

private:
    void readData();

    QUdpSocket m_socket;
    QHostAddress m_source;
    QHostAddress m_destination; // the address last probed; only it may answer
};

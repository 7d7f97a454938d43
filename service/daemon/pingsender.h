#pragma once

#include <QHostAddress>
#include <QObject>

// One way of probing a gateway: a request per call, and a signal for each reply.
class PingSender : public QObject
{
    Q_OBJECT

public:
    explicit PingSender(QObject *parent = nullptr) : QObject(parent) {}

public slots:
    // Whether the sender can send at all; the gateway ping picks another one when not.
    virtual bool isValid() { return true; }
    virtual void sendPing(const QHostAddress &destination, quint16 sequence) = 0;

signals:
    // A reply to the request with that sequence number came.
    void recvPing(quint16 sequence);
    // The sender cannot go on.
    void criticalPingError();
};

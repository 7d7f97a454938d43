#pragma once

#include "daemonprotocol.h"

#include <QByteArray>
#include <QJsonObject>
#include <QLocalSocket>
#include <QObject>
#include <QPointer>
#include <QString>

// One client of the daemon's command socket: reads its command lines, hands them to the
// daemon and relays the daemon's events to it.
class DaemonLocalServerConnection : public QObject
{
    Q_OBJECT

public:
    DaemonLocalServerConnection(QObject *parent, QLocalSocket *socket);
    ~DaemonLocalServerConnection() override;

    QLocalSocket *socket() const { return m_socket; }
    qsizetype pendingBytesForTesting() const { return m_buffer.size(); }

private:
    void readData();
    void parseCommand(const QByteArray &line);
    void write(const QJsonObject &message);
    void sendConnected(const QString &pubkey);
    void sendDisconnected();
    void sendBackendFailure(DaemonError reason);

    QPointer<QLocalSocket> m_socket;
    bool m_busy = false; // set while readData runs, so a nested call leaves the bytes to it
    QByteArray m_buffer; // received, not yet cut into lines
};

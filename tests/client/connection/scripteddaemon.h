#pragma once

#include "daemonprotocol.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>

// A stand-in for the service's WireGuard daemon on the real command socket (the path the
// test's VELMORIN_SOCKET_DIR gives). It keeps every byte its latest client writes and the
// lines cut from them, with the time each line came; answers "status" from a script while
// the script lasts; and writes whatever the test gives it.
class ScriptedDaemon
{
public:
    ScriptedDaemon()
    {
        QObject::connect(&m_server, &QLocalServer::newConnection, [this] { accept(); });
        m_clock.start();
    }

    bool listen()
    {
        const QString path = qelv::daemonprotocol::socketPath();
        QLocalServer::removeServer(path);
        return m_server.listen(path);
    }

    bool hasClient() const { return m_client && m_client->state() == QLocalSocket::ConnectedState; }
    QLocalSocket *client() const { return m_client; }

    void send(const QJsonObject &message) { sendRaw(QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n'); }
    void sendRaw(const QByteArray &bytes)
    {
        if (!hasClient())
            return;
        m_client->write(bytes);
        m_client->flush();
        sentBytes += bytes.size();
    }
    void dropClient()
    {
        if (m_client)
            m_client->abort();
    }

    QList<QJsonObject> lines;   // the latest client's lines, in order
    QList<qint64> lineTimesMs;  // when each came, on a monotonic clock
    QByteArray raw;             // every byte the latest client wrote
    QList<QJsonObject> statusReplies; // answers to "status", the first first
    int connections = 0;        // clients taken so far
    bool clientGone = false;    // the latest client closed its end
    qint64 sentBytes = 0;       // written to the latest client

private:
    void accept()
    {
        while (m_server.hasPendingConnections()) {
            QLocalSocket *socket = m_server.nextPendingConnection();
            ++connections;
            m_client = socket;
            lines.clear();
            lineTimesMs.clear();
            raw.clear();
            m_pending.clear();
            clientGone = false;
            sentBytes = 0;
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] { read(socket); });
            QObject::connect(socket, &QLocalSocket::disconnected, socket, [this, socket] {
                if (socket == m_client)
                    clientGone = true;
            });
            read(socket);
        }
    }

    void read(QLocalSocket *socket)
    {
        if (socket != m_client)
            return;
        const QByteArray bytes = socket->readAll();
        raw += bytes;
        m_pending += bytes;
        qsizetype end = -1;
        while ((end = m_pending.indexOf('\n')) >= 0) {
            const QJsonObject line = QJsonDocument::fromJson(m_pending.left(end)).object();
            m_pending.remove(0, end + 1);
            lines.append(line);
            lineTimesMs.append(m_clock.elapsed());
            if (line.value("type") == "status" && !statusReplies.isEmpty())
                send(statusReplies.takeFirst());
        }
    }

    QLocalServer m_server;
    QPointer<QLocalSocket> m_client;
    QByteArray m_pending;
    QElapsedTimer m_clock;
};

#pragma once

#include "daemonprotocol.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QLocalSocket>

// A client of the daemon's command socket that writes as the client's daemon client does:
// the compact JSON text, then the line feed as a second write, then a flush. Every line
// the daemon sends is kept as it came. Header only.
class PipeClient
{
public:
    PipeClient()
    {
        QObject::connect(&socket, &QLocalSocket::readyRead, [this] {
            const QByteArray bytes = socket.readAll();
            raw += bytes;
            pending += bytes;
            qsizetype end = -1;
            while ((end = pending.indexOf('\n')) >= 0) {
                messages.append(QJsonDocument::fromJson(pending.left(end)).object());
                pending.remove(0, end + 1);
            }
        });
        socket.connectToServer(qelv::daemonprotocol::socketPath());
    }

    bool isConnected() const { return socket.state() == QLocalSocket::ConnectedState; }

    void send(const QJsonObject &command)
    {
        socket.write(QJsonDocument(command).toJson(QJsonDocument::Compact));
        socket.write("\n");
        socket.flush();
    }
    void sendType(const char *type) { send(QJsonObject{{"type", type}}); }
    void sendRaw(const QByteArray &bytes)
    {
        socket.write(bytes);
        socket.flush();
    }

    // The position of the first message of that type from `from` on, -1 when none came.
    qsizetype indexOf(const QString &type, qsizetype from = 0) const
    {
        for (qsizetype at = from; at < messages.size(); ++at)
            if (messages.at(at).value(QLatin1String("type")).toString() == type)
                return at;
        return -1;
    }

    QLocalSocket socket;
    QByteArray raw;
    QByteArray pending;
    QList<QJsonObject> messages;
};

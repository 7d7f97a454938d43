#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTcpServer>

class QTcpSocket;

namespace testsupport {

class NetworkNamespace;

// A minimal HTTP/1.1 server on 127.0.0.1 for clients under test: one answer per
// request path (path and query as sent), 404 for any other, or no answer at all.
class LocalHttpServer : public QObject
{
public:
    struct Answer
    {
        int status = 200;
        QByteArray body;
        bool stall = false;          // read the request, never answer
        qint64 announcedLength = -1; // Content-Length sent instead of the body's size; the
                                     // connection then stays open
    };

    QHash<QString, Answer> answers;
    QStringList requestedPaths;

    bool start();
    // Listens on 127.0.0.1 of the namespace instead of the test's own; the server still
    // answers on the calling thread.
    bool startInside(const NetworkNamespace &ns);
    QString url(const QString &path) const;

private:
    void acceptConnections();
    void serve(QTcpSocket *socket);

    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_pending;
};

} // namespace testsupport

Q_DECLARE_METATYPE(testsupport::LocalHttpServer::Answer)

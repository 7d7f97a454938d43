#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QTcpServer>

#include <functional>
#include <memory>

class QTcpSocket;

namespace testsupport {

class NetworkNamespace;

// A minimal HTTP/1.1 server on 127.0.0.1 for clients under test, plain or over TLS: one
// answer per request path (path and query as sent), 404 for any other, or an answer
// chosen by a handler; an answer may also come late, never, or as a closed connection.
// One request per connection: every answer closes it.
class LocalHttpServer : public QObject
{
public:
    struct Request
    {
        QByteArray method;
        QString path; // path and query as sent
        QList<QPair<QByteArray, QByteArray>> headers; // names in lower case, in the order sent
        QByteArray body;

        QByteArray header(const QByteArray &lowerCaseName) const;
    };

    struct Answer
    {
        int status = 200;
        QByteArray body;
        bool stall = false;          // read the request, never answer
        qint64 announcedLength = -1; // Content-Length sent instead of the body's size; the
                                     // connection then stays open
        int delayMs = 0;             // answer this much later
        bool close = false;          // read the request, close the connection unanswered
    };

    LocalHttpServer();
    ~LocalHttpServer() override;

    QHash<QString, Answer> answers;
    QStringList requestedPaths;
    QList<Request> requests;
    // When set, it chooses every answer and the table is not read.
    std::function<Answer(const Request &)> handler;
    // The most requests that were received and not yet answered at one time.
    int peakInFlight = 0;

    bool start();
    // HTTPS with the given certificate chain and key (configuration's local certificate
    // chain and private key); clients must trust the chain's issuer.
    bool startTls(const QSslConfiguration &configuration);
    // Listens on 127.0.0.1 of the namespace instead of the test's own; the server still
    // answers on the calling thread.
    bool startInside(const NetworkNamespace &ns);
    QString url(const QString &path) const;
    quint16 port() const;

private:
    void acceptConnections();
    void serve(QTcpSocket *socket);
    void respond(QTcpSocket *socket, const Answer &answer);
    void settle(QTcpSocket *socket);

    std::unique_ptr<QTcpServer> m_server;
    bool m_tls = false;
    QHash<QTcpSocket *, QByteArray> m_pending;
    QSet<QTcpSocket *> m_inFlight;
};

} // namespace testsupport

Q_DECLARE_METATYPE(testsupport::LocalHttpServer::Answer)

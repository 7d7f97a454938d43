/*
 * Serves canned HTTP answers on loopback, with the sockets' signals driving every step. Each
 * readyRead appends to that socket's buffer in m_pending, and once a whole request is there,
 * serve() records it, picks an answer and hands it to respond(), at once or from a timer.
 * m_inFlight holds the sockets whose request still waits for an answer. The start functions
 * connect the signals before listening or adopting a listening socket, so answers, handler and TLS
 * settings belong in place before clients connect.
 */
#include "localhttpserver.h"

#include "netns.h"

#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>

namespace testsupport {

namespace {

// Wraps every accepted connection in TLS when a configuration is set.
class Listener : public QTcpServer
{
public:
    std::optional<QSslConfiguration> tls;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        if (!tls) {
            QTcpServer::incomingConnection(descriptor);
            return;
        }
        // The socket is queued while its handshake is still to come. Its readyRead brings
        // decrypted bytes only, so serve() needs no TLS case of its own.
        auto *socket = new QSslSocket(this);
        socket->setSslConfiguration(*tls);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        addPendingConnection(socket);
        socket->startServerEncryption();
    }
};

} // namespace

// The first match wins when a header was sent twice. A missing header and an empty one both give
// an empty array.
QByteArray LocalHttpServer::Request::header(const QByteArray &lowerCaseName) const
{
    for (const auto &[name, value] : headers)
        if (name == lowerCaseName)
            return value;
    return {};
}

LocalHttpServer::LocalHttpServer() : m_server(std::make_unique<Listener>()) {}

LocalHttpServer::~LocalHttpServer() = default;

bool LocalHttpServer::start()
{
    acceptConnections();
    return m_server->listen(QHostAddress::LocalHost, 0);
}

bool LocalHttpServer::startTls(const QSslConfiguration &configuration)
{
    // The cast holds because the constructor makes m_server a Listener. The configuration must be
    // set before listening, since it is looked at as each connection comes in.
    static_cast<Listener *>(m_server.get())->tls = configuration;
    m_tls = true;
    return start();
}

bool LocalHttpServer::startInside(const NetworkNamespace &ns)
{
    // A socket belongs to the namespace it was made in, whichever thread uses it later.
    int descriptor = -1;
    // Capturing by reference works because runInside() returns only after the function has
    // finished. The port is left at 0, so the kernel picks a free one, which port() reads back
    // later.
    ns.runInside([&descriptor] {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 && listen(fd, 16) == 0)
            descriptor = fd;
        else if (fd >= 0)
            close(fd);
    });
    if (descriptor < 0)
        return false;
    acceptConnections();
    return m_server->setSocketDescriptor(descriptor);
}

void LocalHttpServer::acceptConnections()
{
    connect(m_server.get(), &QTcpServer::newConnection, this, [this] {
        // One signal can stand for several waiting connections, hence the loop.
        while (QTcpSocket *socket = m_server->nextPendingConnection()) {
            socket->setParent(this);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                // Both tables are keyed by the pointer, so the entries go before the socket does;
                // a later socket at the same address must not inherit old bytes. Deletion is
                // deferred because the socket is still emitting this signal.
                m_pending.remove(socket);
                settle(socket);
                socket->deleteLater();
            });
        }
    });
}

QString LocalHttpServer::url(const QString &path) const
{
    return QStringLiteral("%1://127.0.0.1:%2%3")
        .arg(m_tls ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(port())
        .arg(path);
}

quint16 LocalHttpServer::port() const
{
    return m_server->serverPort();
}

void LocalHttpServer::serve(QTcpSocket *socket)
{
    QByteArray &buffer = m_pending[socket];
    buffer += socket->readAll();
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    // An incomplete head stays in m_pending until the next readyRead adds to it.
    if (headerEnd < 0)
        return;

    Request request;
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.path = QString::fromLatin1(requestLine.value(1));
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines.at(i).indexOf(':');
        if (colon > 0)
            request.headers.append({lines.at(i).left(colon).trimmed().toLower(), lines.at(i).mid(colon + 1).trimmed()});
    }
    // Without a Content-Length the conversion gives 0 and the request ends with its head. With the
    // blank line found at 60 and a length of 5, serving waits until 69 bytes (60 + 4 + 5) are
    // buffered.
    const qint64 bodyLength = request.header("content-length").toLongLong();
    if (buffer.size() - (headerEnd + 4) < bodyLength)
        return;
    request.body = buffer.mid(headerEnd + 4, bodyLength);
    buffer.remove(0, headerEnd + 4 + bodyLength);

    requestedPaths << request.path;
    requests << request;
    // Counted before the answer is chosen, so a stalled or delayed request adds to the peak; a
    // stalled one stays until its socket disconnects.
    m_inFlight.insert(socket);
    peakInFlight = std::max(peakInFlight, int(m_inFlight.size()));

    const Answer answer = handler ? handler(request) : answers.value(request.path, Answer{404, "not here"});
    if (answer.stall)
        return;
    // The socket is the timer's context: if it is deleted before the delay is over, the call is
    // dropped.
    if (answer.delayMs > 0)
        QTimer::singleShot(answer.delayMs, socket, [this, socket, answer] { respond(socket, answer); });
    else
        respond(socket, answer);
}

void LocalHttpServer::respond(QTcpSocket *socket, const Answer &answer)
{
    settle(socket);
    if (answer.close) {
        socket->disconnectFromHost();
        return;
    }
    // An announced length of 10 with a 5-byte body leaves the client waiting for 5 more bytes on a
    // connection that stays open.
    const qint64 length = answer.announcedLength >= 0 ? answer.announcedLength : answer.body.size();
    socket->write("HTTP/1.1 " + QByteArray::number(answer.status) + " Test\r\nContent-Length: "
                  + QByteArray::number(length) + "\r\nConnection: close\r\n\r\n" + answer.body);
    // Closing waits until the written bytes have gone out.
    if (answer.announcedLength < 0)
        socket->disconnectFromHost();
}

// Runs from both respond() and the disconnect; removing a socket a second time does nothing.
void LocalHttpServer::settle(QTcpSocket *socket)
{
    m_inFlight.remove(socket);
}

} // namespace testsupport

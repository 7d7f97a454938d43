#include "localhttpserver.h"

#include "netns.h"

#include <QTcpSocket>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

bool LocalHttpServer::start()
{
    acceptConnections();
    return m_server.listen(QHostAddress::LocalHost, 0);
}

bool LocalHttpServer::startInside(const NetworkNamespace &ns)
{
    // A socket belongs to the namespace it was made in, whichever thread uses it later.
    int descriptor = -1;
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
    return m_server.setSocketDescriptor(descriptor);
}

void LocalHttpServer::acceptConnections()
{
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            socket->setParent(this);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                m_pending.remove(socket);
                socket->deleteLater();
            });
        }
    });
}

QString LocalHttpServer::url(const QString &path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path);
}

void LocalHttpServer::serve(QTcpSocket *socket)
{
    QByteArray &request = m_pending[socket];
    request += socket->readAll();
    const qsizetype headerEnd = request.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return;
    const QString path = QString::fromLatin1(request.left(headerEnd).split(' ').value(1));
    request.remove(0, headerEnd + 4);
    requestedPaths << path;

    const Answer answer = answers.value(path, Answer{404, "not here"});
    if (answer.stall)
        return;
    const qint64 length = answer.announcedLength >= 0 ? answer.announcedLength : answer.body.size();
    socket->write("HTTP/1.1 " + QByteArray::number(answer.status) + " Test\r\nContent-Length: "
                  + QByteArray::number(length) + "\r\nConnection: close\r\n\r\n" + answer.body);
    if (answer.announcedLength < 0)
        socket->disconnectFromHost();
}

} // namespace testsupport

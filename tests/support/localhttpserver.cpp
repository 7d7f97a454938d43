#include "localhttpserver.h"

#include <QTcpSocket>

namespace testsupport {

bool LocalHttpServer::start()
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
    return m_server.listen(QHostAddress::LocalHost, 0);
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

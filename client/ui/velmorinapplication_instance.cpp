#include "velmorinapplication.h"

#include "corecontroller.h"
#include "logger.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

namespace {

Logger logger(QStringLiteral("VelmorinApplication"));

// A second instance that sends nothing within this time had no link: it only asks for the
// window.
constexpr int instanceMessageWaitMs = 500;

} // namespace

void VelmorinApplication::startLocalServer()
{
    // A client that crashed leaves its socket behind; it must not keep this one from listening.
    QLocalServer::removeServer(QString::fromLatin1(instanceServerName));
    m_instanceServer = new QLocalServer(this);
    // What arrives here is imported and can install subscriptions, so only programs of the
    // same user may connect.
    m_instanceServer->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_instanceServer->listen(QString::fromLatin1(instanceServerName)))
        logger.debug() << "[APP] the single-instance channel does not listen:" << m_instanceServer->errorString();

    connect(m_instanceServer, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_instanceServer->nextPendingConnection()) {
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onInstanceMessage(socket); });
            QTimer::singleShot(instanceMessageWaitMs, socket, [this, socket] {
                if (socket->bytesAvailable() > 0)
                    return;
                socket->deleteLater();
                logger.debug() << "[APP] a second instance started without a link";
                raiseMainWindow();
            });
        }
    });
}

void VelmorinApplication::onInstanceMessage(QLocalSocket *socket)
{
    // One message per connection: bytes that come later are not a second import.
    disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
    const QByteArray bytes = socket->readAll();
    socket->deleteLater();
    const QString text = QString::fromUtf8(bytes).trimmed();
    logger.debug() << "[APP] a second instance handed over" << int(bytes.size()) << "bytes";
    raiseMainWindow();
    if (!text.isEmpty() && m_coreController)
        m_coreController->importFromData(text);
}

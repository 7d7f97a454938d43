#include "velmorinapplication.h"

#include "corecontroller.h"
#include "importcontroller.h"
#include "logger.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <memory>

namespace {

Logger logger(QStringLiteral("VelmorinApplication"));

// A second instance that sends nothing within this time had no link: it only asks for the
// window.
constexpr int instanceMessageWaitMs = 500;
// A second instance writes its text and goes; one that still holds the channel after this
// long is not waited for.
constexpr int instanceMessageLimitMs = 10000;
// Nothing larger is imported from anywhere else either.
constexpr qint64 maxInstanceMessageSize = ImportController::maxImportedDataSize;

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
        while (QLocalSocket *socket = m_instanceServer->nextPendingConnection())
            receiveInstanceMessage(socket);
    });
}

// The message has no framing: it is whatever the second instance wrote before it closed
// the channel, which a long configuration does not fill in one read.
void VelmorinApplication::receiveInstanceMessage(QLocalSocket *socket)
{
    auto message = std::make_shared<QByteArray>();
    const auto drop = [this, socket](const char *why) {
        logger.warning() << "[APP] a second instance's message is dropped:" << why;
        disconnect(socket, nullptr, this, nullptr);
        socket->abort();
        socket->deleteLater();
    };

    connect(socket, &QLocalSocket::readyRead, this, [socket, message, drop] {
        if (message->size() + socket->bytesAvailable() > maxInstanceMessageSize) {
            message->clear();
            drop("it is too large");
            return;
        }
        message->append(socket->readAll());
    });
    connect(socket, &QLocalSocket::disconnected, this, [this, socket, message, drop] {
        if (message->size() + socket->bytesAvailable() > maxInstanceMessageSize) {
            message->clear();
            drop("it is too large");
            return;
        }
        message->append(socket->readAll());
        // Nothing came: the wait below only brings the window up.
        if (message->isEmpty())
            return;
        disconnect(socket, nullptr, this, nullptr);
        socket->deleteLater();
        onInstanceMessage(*message);
    });
    QTimer::singleShot(instanceMessageWaitMs, socket, [this, socket, message] {
        if (!message->isEmpty() || socket->bytesAvailable() > 0)
            return;
        disconnect(socket, nullptr, this, nullptr);
        socket->deleteLater();
        logger.debug() << "[APP] a second instance started without a link";
        raiseMainWindow();
    });
    QTimer::singleShot(instanceMessageLimitMs, socket, [drop] { drop("the channel stayed open"); });
}

void VelmorinApplication::onInstanceMessage(const QByteArray &message)
{
    const QString text = QString::fromUtf8(message).trimmed();
    logger.debug() << "[APP] a second instance handed over" << int(message.size()) << "bytes";
    raiseMainWindow();
    if (!text.isEmpty() && m_coreController)
        m_coreController->importFromData(text);
}

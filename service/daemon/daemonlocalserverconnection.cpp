/*
 * Serves one client over a line-based JSON protocol. Bytes arriving on the socket gather in a
 * buffer, readData cuts them into lines, and parseCommand turns each line into a call on the
 * Daemon singleton. Replies and the daemon's signals leave through the same write method, so a
 * client must expect events between the replies to its commands. The socket is held by a guarded
 * pointer and may vanish before this object does.
 */
#include "daemonlocalserverconnection.h"

#include "daemon.h"
#include "interfaceconfig.h"
#include "logger.h"

#include <QJsonDocument>
#include <QJsonValue>
#include <QLocalSocket>

namespace {

Logger logger(QStringLiteral("DaemonLocalServerConnection"));

namespace protocol = qelv::daemonprotocol;
namespace keys = qelv::daemonprotocol::keys;
namespace messages = qelv::daemonprotocol::messages;

QJsonObject message(const char *type)
{
    return QJsonObject{{QLatin1String(keys::type), QLatin1String(type)}};
}

} // namespace

DaemonLocalServerConnection::DaemonLocalServerConnection(QObject *parent, QLocalSocket *socket)
    : QObject(parent), m_socket(socket)
{
    logger.debug() << "Connection created";
    connect(socket, &QLocalSocket::readyRead, this, &DaemonLocalServerConnection::readData);
    // The signals are wired only here, so a daemon created after this client connected would not
    // have its events relayed to it.
    if (Daemon *daemon = Daemon::instance()) {
        connect(daemon, &Daemon::connected, this, &DaemonLocalServerConnection::sendConnected);
        connect(daemon, &Daemon::disconnected, this, &DaemonLocalServerConnection::sendDisconnected);
        connect(daemon, &Daemon::backendFailure, this, &DaemonLocalServerConnection::sendBackendFailure);
    }
}

DaemonLocalServerConnection::~DaemonLocalServerConnection()
{
    logger.debug() << "Connection released";
}

void DaemonLocalServerConnection::readData()
{
    logger.debug() << "Read Data";
    // A nested call can return at once without losing bytes: the outer loop keeps reading until
    // the socket has nothing more to give.
    if (!m_socket || m_busy)
        return;
    m_busy = true;
    // A command may end with this connection gone.
    const QPointer<DaemonLocalServerConnection> self(this);
    // The order of the tests matters: m_socket is a member, so it may be read only while self
    // shows that the object still exists.
    while (self && m_socket) {
        QByteArray line;
        if (!protocol::takeLine(m_buffer, &line)) {
            // Reached only when the buffer holds no complete line, so a burst of many short
            // commands may exceed the limit in total without the client being dropped.
            if (m_buffer.size() > protocol::maxLineLength) {
                logger.error() << "More than" << protocol::maxLineLength
                               << "bytes without a line end, dropping the client";
                m_buffer.clear();
                m_socket->abort();
                break;
            }
            const QByteArray received = m_socket->readAll();
            if (received.isEmpty())
                break;
            m_buffer.append(received);
            continue;
        }
        if (!line.isEmpty())
            parseCommand(line);
    }
    // If a command destroyed this object, writing the flag would touch freed memory.
    if (self)
        m_busy = false;
}

// Malformed or unknown commands are logged and get no reply. A failed activation answers
// "disconnected" to this client alone, while a successful one writes nothing here and leaves the
// news to the daemon's connected signal.
void DaemonLocalServerConnection::parseCommand(const QByteArray &line)
{
    const QJsonDocument document = QJsonDocument::fromJson(line);
    if (!document.isObject()) {
        logger.error() << "Invalid input";
        return;
    }
    const QJsonObject command = document.object();
    const QJsonValue typeValue = command.value(QLatin1String(keys::type));
    if (!typeValue.isString()) {
        logger.warning() << "No type command. Ignoring request.";
        return;
    }
    const QString type = typeValue.toString();
    logger.debug() << "Command received:" << type;

    Daemon *daemon = Daemon::instance();
    if (type == QLatin1String(messages::logs)) {
        QJsonObject reply = message(messages::logs);
        reply.insert(QLatin1String(keys::logs), daemon ? daemon->logs() : QString());
        write(reply);
    } else if (type == QLatin1String(messages::activate)) {
        InterfaceConfig config;
        if (!Daemon::parseConfig(command, config)) {
            logger.error() << "Invalid configuration";
            sendDisconnected();
            return;
        }
        if (!daemon || !daemon->activate(config)) {
            logger.error() << "Failed to activate the interface";
            sendDisconnected();
        }
    } else if (type == QLatin1String(messages::deactivate)) {
        // Every client hears "disconnected" through the daemon's signal.
        if (daemon)
            daemon->deactivate(true);
    } else if (type == QLatin1String(messages::status)) {
        QJsonObject reply = daemon ? daemon->getStatus() : QJsonObject{{QLatin1String(keys::connected), false}};
        // Inserted last, so it replaces any type entry the daemon's status object may already
        // carry.
        reply.insert(QLatin1String(keys::type), QLatin1String(messages::status));
        write(reply);
    } else if (type == QLatin1String(messages::cleanlogs)) {
        if (daemon)
            daemon->cleanLogs();
    } else {
        logger.warning() << "Invalid command:" << type;
    }
}

void DaemonLocalServerConnection::write(const QJsonObject &message)
{
    if (!m_socket || m_socket->state() != QLocalSocket::ConnectedState)
        return;
    // Compact JSON contains no line breaks and escapes those inside strings, so the single line
    // end written next marks exactly one message.
    m_socket->write(QJsonDocument(message).toJson(QJsonDocument::Compact));
    m_socket->write(&protocol::lineEnd, 1);
    m_socket->flush();
}

void DaemonLocalServerConnection::sendConnected(const QString &pubkey)
{
    QJsonObject event = message(messages::connected);
    event.insert(QLatin1String(keys::pubkey), pubkey);
    write(event);
}

void DaemonLocalServerConnection::sendDisconnected()
{
    write(message(messages::disconnected));
}

void DaemonLocalServerConnection::sendBackendFailure(DaemonError reason)
{
    QJsonObject event = message(messages::backendFailure);
    // The reason travels as its number, so renumbering DaemonError changes what clients receive.
    event.insert(QLatin1String(keys::errorCode), int(reason));
    write(event);
}

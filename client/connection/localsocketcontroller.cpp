/*
 * Talks to the daemon over a local socket, one compact JSON object per line. After initialize()
 * connects, a status request goes out first and then a held activation; the first status reply
 * makes the controller Ready, and until then other messages are refused. Failed attempts are
 * repeated by the timer, and giving up also ends in Ready, so that state alone does not prove a
 * connection and sending looks at the socket itself. Received bytes collect in a bounded buffer,
 * are cut into lines and go by their type to a parser that logs or emits signals.
 */
#include "localsocketcontroller.h"

#include "daemonprotocol.h"
#include "logger.h"
#include "retrytimer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QPointer>

#include <limits>

namespace {

Logger logger(QStringLiteral("LocalSocketController"));

namespace protocol = qelv::daemonprotocol;
namespace keys = qelv::daemonprotocol::keys;
namespace messages = qelv::daemonprotocol::messages;

// A daemon that cannot be reached gets the first attempt and this many more.
constexpr int retryLimit = 10;
// Ten retries at this delay wait 10 x 500 ms, about 5 s in all, besides the time the attempts
// themselves take.
constexpr int retryDelayMs = 500;
// How much the socket itself holds before the controller has read it, so that a peer
// that never ends its line cannot make it hold more than the line limit plus this.
constexpr qint64 socketReadChunk = 64 * 1024;

QJsonObject message(const char *type)
{
    return QJsonObject{{QLatin1String(keys::type), QLatin1String(type)}};
}

// A JSON number as an unsigned counter; a negative or broken one counts as 0.
quint64 counter(const QJsonValue &value)
{
    // The lowest qint64 marks "not a whole number". A value that really equals it takes the double
    // path below and still counts as 0, so the clash changes nothing.
    constexpr qint64 notWhole = std::numeric_limits<qint64>::min();
    const qint64 whole = value.toInteger(notWhole);
    if (whole != notWhole)
        return whole < 0 ? 0 : quint64(whole);
    // Fractions and numbers beyond qint64 come here: 12.7 gives 12, and 1e19 is kept because it
    // fits an unsigned counter. Text and other non-numbers give 0.
    const double number = value.toDouble();
    if (!(number > 0))
        return 0;
    // As a double this literal is 2^64, the first value that no longer fits. Casting it would be
    // undefined, so it is capped before the cast below.
    if (number >= 18446744073709551615.0)
        return std::numeric_limits<quint64>::max();
    return quint64(number);
}

} // namespace

LocalSocketController::LocalSocketController(RetryTimer *initializingTimer)
    : m_pipe(new QLocalSocket(this)), m_initializingTimer(initializingTimer ? initializingTimer : new RetryTimer)
{
    m_initializingTimer->setParent(this);
    m_pipe->setReadBufferSize(socketReadChunk);
    connect(m_pipe, &QLocalSocket::connected, this, &LocalSocketController::onConnected);
    // A closed connection takes the same path as an error, so m_daemonState alone decides between
    // another attempt and announcing the loss.
    connect(m_pipe, &QLocalSocket::disconnected, this, [this] { onSocketError(QLocalSocket::PeerClosedError); });
    connect(m_pipe, &QLocalSocket::errorOccurred, this, &LocalSocketController::onSocketError);
    connect(m_pipe, &QLocalSocket::readyRead, this, &LocalSocketController::onReadyRead);
    connect(m_initializingTimer, &RetryTimer::timeout, this, &LocalSocketController::connectToDaemon);
}

LocalSocketController::~LocalSocketController()
{
    // The socket closes with its parent; its last signals must not reach a half-destroyed
    // controller.
    disconnect(m_pipe, nullptr, this, nullptr);
}

// Both arguments are ignored. The retry count restarts here and not in connectToDaemon(), which
// the timer calls again for each further attempt.
void LocalSocketController::initialize(const void *, const void *)
{
    logger.debug() << "Initializing";
    m_initializingRetry = 0;
    connectToDaemon();
}

void LocalSocketController::connectToDaemon()
{
    // Set before connecting, because the socket may report a failure before connectToServer()
    // returns, and onSocketError() retries only in this state.
    m_daemonState = DaemonState::Initializing;
    const QString path = protocol::socketPath();
    logger.debug() << "Connecting to:" << path;
    m_pipe->connectToServer(path, QIODevice::ReadWrite);
}

void LocalSocketController::onConnected()
{
    logger.debug() << "Daemon connected";
    checkStatus();
    // The held activation follows the status request without waiting for its reply. It is cleared
    // once written, so a later connection does not send it again.
    if (!m_pendingActivate.isEmpty()) {
        write(m_pendingActivate);
        m_pendingActivate = QJsonObject();
    }
}

void LocalSocketController::activate(const QJsonObject &vpnConfiguration)
{
    // Built before the socket is looked at, since this also stores the device address that
    // parseConnected() announces later.
    const QJsonObject command = activateMessage(vpnConfiguration, &m_deviceIpv4Address);
    if (m_pipe->state() == QLocalSocket::ConnectedState) {
        write(command);
        return;
    }
    if (m_daemonState == DaemonState::Ready) {
        // Given up on, or lost: nothing would ever send it.
        logger.error() << "The daemon is out of reach, the activation is dropped";
        emit activationLost();
        return;
    }
    // Reached only while Idle or Initializing without a connection. There is room for one command,
    // so a second activation replaces the first.
    m_pendingActivate = command;
}

void LocalSocketController::deactivate()
{
    logger.debug() << "Deactivating";
    // A connection still being made must not bring the tunnel up after all.
    m_pendingActivate = QJsonObject();
    if (m_daemonState == DaemonState::Ready) {
        write(message(messages::deactivate));
        // Announced at once, without waiting for the daemon. If the daemon then sends its own
        // "disconnected" message, the signal is emitted again.
        emit disconnected();
        return;
    }
    logger.debug() << "No disconnect, controller is not ready";
    emit disconnected();
}

// Does nothing while Idle. The reply is read by parseInitialStatus() while Initializing and by
// parseStatus() once Ready.
void LocalSocketController::checkStatus()
{
    logger.debug() << "Check status";
    if (m_daemonState == DaemonState::Initializing || m_daemonState == DaemonState::Ready)
        write(message(messages::status));
}

void LocalSocketController::getBackendLogs(LogCallback callback)
{
    logger.debug() << "Backend logs";
    // Only one callback can wait for logs, so an earlier one is answered with an empty text before
    // the new one takes its place.
    dropPendingLogCallback();
    if (m_daemonState == DaemonState::Ready) {
        m_logCallback = std::move(callback);
        write(message(messages::logs));
        return;
    }
    if (callback)
        callback(QString());
}

void LocalSocketController::cleanupBackendLogs()
{
    logger.debug() << "Cleanup logs";
    dropPendingLogCallback();
    if (m_daemonState == DaemonState::Ready)
        write(message(messages::cleanlogs));
}

void LocalSocketController::dropPendingLogCallback()
{
    if (!m_logCallback)
        return;
    const LogCallback pending = std::move(m_logCallback);
    // Cleared by hand, because moving from a callback does not promise to leave it empty, and
    // before the call, so that the callback may ask for logs again.
    m_logCallback = nullptr;
    pending(QString());
}

void LocalSocketController::write(const QJsonObject &command)
{
    // A command for a socket that is not connected is lost either way; this only spares
    // the device's complaint.
    if (m_pipe->state() != QLocalSocket::ConnectedState)
        return;
    m_pipe->write(QJsonDocument(command).toJson(QJsonDocument::Compact));
    m_pipe->write(&protocol::lineEnd, 1);
    // Hands the bytes to the system now instead of waiting for the event loop.
    m_pipe->flush();
}

void LocalSocketController::onSocketError(QLocalSocket::LocalSocketError error)
{
    logger.error() << "Error occurred:" << int(error);
    if (m_daemonState == DaemonState::Initializing) {
        // The count before the increment is compared: failures 1 to 10 see 0 to 9 and start the
        // timer, while the 11th sees 10 and falls through to giving up.
        const int attempt = m_initializingRetry++;
        if (attempt < retryLimit) {
            m_initializingTimer->start(retryDelayMs);
            return;
        }
        emit initialized(false, false, QDateTime());
    }
    qCritical() << "ControllerError";
    // Ready here makes a later activate() report activationLost instead of holding a command.
    // Nothing reconnects after this point until initialize() is called.
    m_daemonState = DaemonState::Ready;
    m_initializingRetry = 0;
    m_initializingTimer->stop();
    const QPointer<LocalSocketController> self(this);
    if (!m_pendingActivate.isEmpty()) {
        // Emptied before the signal, so a receiver that calls back in does not find the old
        // command still held.
        m_pendingActivate = QJsonObject();
        logger.error() << "The daemon could not be reached, the activation is dropped";
        emit activationLost();
        if (!self)
            return;
    }
    emit disconnected();
}

void LocalSocketController::onReadyRead()
{
    logger.debug() << "Reading";
    // A receiver of what a line announces may end this controller.
    const QPointer<LocalSocketController> self(this);
    // Each pass first uses up the complete lines and then reads one more portion. The socket holds
    // only a limited amount, so more bytes can arrive as room is made.
    for (;;) {
        QByteArray line;
        while (protocol::takeLine(m_readBuffer, &line)) {
            if (line.isEmpty())
                continue;
            parseCommand(line);
            if (!self)
                return;
        }
        // Checked after the complete lines are taken out, so only a single unfinished line counts
        // against the limit.
        if (m_readBuffer.size() > protocol::maxLineLength) {
            // Aborting can run onSocketError() and its receivers at once, so no member is touched
            // after this call.
            dropOverlongLine();
            return;
        }
        // The extra byte leaves space for the line end after a line of exactly the maximum length.
        // Without a line end it takes the buffer one byte over, which trips the check above, and
        // the buffer grows no further.
        const qint64 room = protocol::maxLineLength + 1 - m_readBuffer.size();
        const qint64 available = std::min(room, m_pipe->bytesAvailable());
        if (available <= 0)
            return;
        const QByteArray received = m_pipe->read(available);
        if (received.isEmpty())
            return;
        m_receivedBytes += received.size();
        m_readBuffer.append(received);
    }
}

void LocalSocketController::dropOverlongLine()
{
    logger.error() << "More than" << protocol::maxLineLength << "bytes without a line end, dropping the connection";
    m_readBuffer.clear();
    // Such a daemon is not tried again: the disconnect below ends the attempts.
    m_initializingRetry = retryLimit;
    m_pipe->abort();
}

void LocalSocketController::parseCommand(const QByteArray &line)
{
    const QJsonDocument document = QJsonDocument::fromJson(line);
    // A malformed line is logged and skipped; the connection stays open and the next line is
    // parsed as usual.
    if (!document.isObject()) {
        logger.error() << "Invalid JSON - object expected";
        return;
    }
    const QJsonObject command = document.object();
    const QJsonValue typeValue = command.value(QLatin1String(keys::type));
    if (!typeValue.isString()) {
        logger.error() << "Invalid JSON - no type";
        return;
    }
    const QString type = typeValue.toString();
    logger.debug() << "Parse command:" << type;

    // Must come before the Ready check: this reply is the one message accepted while Initializing,
    // and it is what ends that state.
    if (m_daemonState == DaemonState::Initializing && type == QLatin1String(messages::status)) {
        parseInitialStatus(command);
        return;
    }
    if (m_daemonState != DaemonState::Ready) {
        logger.error() << "Unexpected command";
        return;
    }
    if (type == QLatin1String(messages::status)) {
        parseStatus(command);
    } else if (type == QLatin1String(messages::disconnected)) {
        // This reports the end of the tunnel, not of the socket, which stays open, so a following
        // activate() can be written directly.
        m_daemonState = DaemonState::Ready;
        m_initializingRetry = 0;
        m_initializingTimer->stop();
        emit disconnected();
    } else if (type == QLatin1String(messages::connected)) {
        parseConnected(command);
    } else if (type == QLatin1String(messages::backendFailure)) {
        parseBackendFailure(command);
    } else if (type == QLatin1String(messages::logs)) {
        parseLogs(command);
    } else {
        logger.warning() << "Invalid command received:" << line;
    }
}

void LocalSocketController::parseInitialStatus(const QJsonObject &command)
{
    // Set before the signals below, so a receiver that calls deactivate() or getBackendLogs() from
    // them is not turned away as too early.
    m_daemonState = DaemonState::Ready;
    const QJsonValue connected = command.value(QLatin1String(keys::connected));
    if (!connected.isBool()) {
        logger.error() << "Invalid JSON for status - connected expected";
        return;
    }
    if (!connected.toBool()) {
        emit initialized(true, false, QDateTime());
        return;
    }
    const QJsonValue date = command.value(QLatin1String(keys::date));
    if (!date.isString()) {
        logger.error() << "Invalid JSON for status - date expected";
        return;
    }
    // Only Qt's text date form is understood; an ISO date comes out invalid and is rejected below.
    const QDateTime connectionDate = QDateTime::fromString(date.toString(), Qt::TextDate);
    if (!connectionDate.isValid()) {
        logger.error() << "Invalid JSON for status - date is invalid";
        return;
    }
    emit initialized(true, true, connectionDate);
}

// All four fields must have the right type before anything is emitted; one bad field drops the
// whole reply, so receivers never get a partial update.
void LocalSocketController::parseStatus(const QJsonObject &command)
{
    const QJsonValue gateway = command.value(QLatin1String(keys::serverIpv4Gateway));
    if (!gateway.isString()) {
        logger.error() << "Unexpected serverIpv4Gateway value";
        return;
    }
    const QJsonValue address = command.value(QLatin1String(keys::deviceIpv4Address));
    if (!address.isString()) {
        logger.error() << "Unexpected deviceIpv4Address value";
        return;
    }
    const QJsonValue txBytes = command.value(QLatin1String(keys::txBytes));
    if (!txBytes.isDouble()) {
        logger.error() << "Unexpected txBytes value";
        return;
    }
    const QJsonValue rxBytes = command.value(QLatin1String(keys::rxBytes));
    if (!rxBytes.isDouble()) {
        logger.error() << "Unexpected rxBytes value";
        return;
    }
    emit statusUpdated(gateway.toString(), address.toString(), counter(txBytes), counter(rxBytes));
}

void LocalSocketController::parseConnected(const QJsonObject &command)
{
    const QJsonValue pubkey = command.value(QLatin1String(keys::pubkey));
    if (!pubkey.isString()) {
        logger.error() << "Unexpected pubkey value";
        return;
    }
    logger.debug() << "Handshake completed with:" << pubkey.toString();
    // The real figures arrive later, with the reply to this request. Until then the signal below
    // gives receivers the address from the activation, with an empty gateway and zero counters.
    checkStatus();
    const QPointer<LocalSocketController> self(this);
    emit statusUpdated(QString(), m_deviceIpv4Address, 0, 0);
    if (self)
        emit connected(pubkey.toString(), QDateTime());
}

// Only writes to the log: no signal is emitted and the state stays as it was.
void LocalSocketController::parseBackendFailure(const QJsonObject &command)
{
    if (!command.contains(QLatin1String(keys::errorCode))) {
        logger.error() << "generic backend failure error";
        return;
    }
    // Only the low byte counts, so 260 reads as 4; 2 to 4 are the split tunnel's codes.
    const quint8 code = quint8(command.value(QLatin1String(keys::errorCode)).toInt());
    switch (code) {
    case quint8(DaemonError::None):
    case quint8(DaemonError::Fatal): logger.error() << "generic backend failure error (fatal or error none)"; break;
    case quint8(DaemonError::SplitTunnelUnavailable):
    case quint8(DaemonError::SplitTunnelStartFailed):
    case 4: logger.error() << "split tunnel backend failure error"; break;
    default: logger.error() << "invalid backend failure error code"; break;
    }
}

void LocalSocketController::parseLogs(const QJsonObject &command)
{
    if (!m_logCallback)
        return;
    // Taken out before the call for the same reason as in dropPendingLogCallback(). A reply that
    // nobody waits for was dropped above.
    const LogCallback callback = std::move(m_logCallback);
    m_logCallback = nullptr;
    const QJsonValue logs = command.value(QLatin1String(keys::logs));
    // The bars stand for line breaks, so "a|b" becomes two lines; a bar inside a log message is
    // turned into a break as well. A reply without text still answers the callback, with an empty
    // string.
    callback(logs.isString() ? logs.toString().replace(QLatin1Char('|'), QLatin1Char('\n')) : QString());
}

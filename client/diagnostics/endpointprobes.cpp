/*
 * Measures whether an endpoint answers, by a TCP connect, a UDP exchange or the system's ping.
 * Each start sets up a timer and a socket or process, and whichever outcome comes first, an
 * answer, an error or the time limit, goes to end. There m_done lets the first call through, the
 * resources are released and finished is emitted once. m_done is not set back, so a probe object
 * serves for one start, and its receiver has to delete it.
 */
#include "endpointprobes.h"

#include "ping/systemping.h"
#include "winsock/connectedudpsocket.h"

#include <QHostInfo>
#include <QNetworkProxy>
#include <QProcess>
#include <QTcpSocket>
#include <QTimer>

#include <optional>
#include <random>

namespace {

constexpr int udpPayloadSize = 32;
// A ping that was killed is waited for this long before it is left to itself.
constexpr int killWaitMs = 1000;

QTimer *singleShotTimer(QObject *parent)
{
    auto *timer = new QTimer(parent);
    timer->setSingleShot(true);
    // A coarse timer may fire a little early; the limits are part of what is measured.
    timer->setTimerType(Qt::PreciseTimer);
    return timer;
}

} // namespace

TcpConnectProbe::TcpConnectProbe(QObject *parent) : QObject(parent) {}

void TcpConnectProbe::start(const QString &target, quint16 port, int limitMs)
{
    m_socket = new QTcpSocket(this);
    // The way to the server is measured, not the way to a proxy.
    m_socket->setProxy(QNetworkProxy::NoProxy);
    m_timer = singleShotTimer(this);
    connect(m_socket, &QTcpSocket::connected, this, [this] { end(QStringLiteral("open"), m_elapsed.elapsed()); });
    connect(m_socket, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        switch (error) {
        // A refusal is still a reply, so it carries a time as "open" does; the other outcomes have
        // no round trip to give and pass -1.
        case QAbstractSocket::ConnectionRefusedError: end(QStringLiteral("refused"), m_elapsed.elapsed()); break;
        case QAbstractSocket::HostNotFoundError: end(QStringLiteral("no-host"), -1); break;
        case QAbstractSocket::SocketTimeoutError: end(QStringLiteral("timeout"), -1); break;
        default: end(QStringLiteral("err"), -1); break;
        }
    });
    connect(m_timer, &QTimer::timeout, this, [this] { end(QStringLiteral("timeout"), -1); });
    m_elapsed.start();
    // Runs before connectToHost, so resolving a name counts towards the limit as well.
    m_timer->start(limitMs);
    m_socket->connectToHost(target, port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
}

void TcpConnectProbe::end(const QString &state, qint64 ms)
{
    if (m_done)
        return;
    m_done = true;
    m_timer->stop();
    m_timer->deleteLater();
    // Cut before abort, so that closing the socket sends no further signals back here.
    m_socket->disconnect(this);
    m_socket->abort();
    m_socket->deleteLater();
    m_elapsed.invalidate();
    emit finished(state, ms);
}

UdpExchangeProbe::UdpExchangeProbe(QObject *parent) : QObject(parent) {}

void UdpExchangeProbe::start(const QString &address, quint16 port, int limitMs)
{
    m_timer = singleShotTimer(this);
    connect(m_timer, &QTimer::timeout, this, [this] { end(QStringLiteral("no-answer")); });
    m_timer->start(limitMs);
    const QHostAddress literal(address);
    if (!literal.isNull()) {
        // Put off to the event loop, so start returns before finished can be emitted even when
        // sending fails at once.
        QTimer::singleShot(0, this, [this, literal, port] { exchange(literal, port); });
        return;
    }
    QHostInfo::lookupHost(address, this, [this, port](const QHostInfo &answer) {
        if (answer.addresses().isEmpty())
            end(QStringLiteral("err"));
        else
            exchange(answer.addresses().first(), port);
    });
}

void UdpExchangeProbe::exchange(const QHostAddress &address, quint16 port)
{
    // A lookup can answer after the time limit has already ended the probe; no socket is opened
    // then.
    if (m_done)
        return;
    m_socket = new winsock::ConnectedUdpSocket(this);
    // Any datagram counts as an answer, whatever it holds. Silence ends as "no-answer", which does
    // not tell a lost packet from a server that ignores the random payload.
    connect(m_socket, &winsock::ConnectedUdpSocket::datagramReceived, this, [this] { end(QStringLiteral("answered")); });
    connect(m_socket, &winsock::ConnectedUdpSocket::connectionRefused, this, [this] { end(QStringLiteral("closed")); });
    connect(m_socket, &winsock::ConnectedUdpSocket::receiveFailed, this, [this] { end(QStringLiteral("err")); });

    std::random_device random;
    QByteArray payload(udpPayloadSize, '\0');
    for (char &byte : payload)
        byte = char(random());
    if (!m_socket->connectTo(address, port) || !m_socket->send(payload))
        end(QStringLiteral("err"));
}

void UdpExchangeProbe::end(const QString &state)
{
    if (m_done)
        return;
    m_done = true;
    m_timer->stop();
    m_timer->deleteLater();
    // There is no socket yet when the lookup failed or the limit ran out before the exchange.
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->deleteLater();
    }
    emit finished(state);
}

IcmpPingProbe::IcmpPingProbe(QObject *parent) : QObject(parent) {}

QStringList IcmpPingProbe::pingArguments(const QString &address)
{
    // In the arguments of the Windows ping this is one echo request with a wait of 1200 ms for the
    // reply.
    return {QStringLiteral("-n"), QStringLiteral("1"), QStringLiteral("-w"), QStringLiteral("1200"), address};
}

void IcmpPingProbe::start(const QString &address, int limitMs)
{
    m_process = new QProcess(this);
    m_timer = singleShotTimer(this);
    const std::optional<systemping::Command> command = systemping::command(pingArguments(address));
    if (!command) {
        // Without a command the probe reports no answer, but from the event loop, so the caller
        // gets the signal after start has returned.
        QTimer::singleShot(0, this, [this] { end(false); });
        return;
    }
    connect(m_process, &QProcess::finished, this, [this](int, QProcess::ExitStatus status) {
        // Read before end, so receivers of finished can take the text from the probe. On a timeout
        // this slot is not reached and the output stays empty.
        m_output = m_process->readAllStandardOutput();
        m_exitStatus = status;
        const QString output = QString::fromLocal8Bit(m_output);
        end(status == QProcess::NormalExit && output.contains(QLatin1String("TTL="), Qt::CaseInsensitive));
    });
    // A program that fails to start gives errorOccurred and no finished signal, so without this
    // the probe would wait for its limit.
    connect(m_process, &QProcess::errorOccurred, this, [this] { end(false); });
    connect(m_timer, &QTimer::timeout, this, [this] {
        m_process->kill();
        end(false);
    });
    m_timer->start(limitMs);
    m_process->start(command->program, command->arguments, QIODevice::ReadWrite);
}

void IcmpPingProbe::end(bool answered)
{
    if (m_done)
        return;
    m_done = true;
    m_timer->stop();
    m_timer->disconnect(this);
    m_timer->deleteLater();
    // A process still running is disconnected first, so its own end is not handled again, then
    // killed. The wait blocks the calling thread for up to killWaitMs, and gives the process time
    // to exit before its QProcess is deleted.
    if (m_process->state() != QProcess::NotRunning) {
        m_process->disconnect(this);
        m_process->kill();
        m_process->waitForFinished(killWaitMs);
    }
    m_process->deleteLater();
    emit finished(answered);
}

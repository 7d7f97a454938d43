#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

class QHostAddress;
class QTcpSocket;
class QTimer;

namespace winsock {
class ConnectedUdpSocket;
}

// The reachability probes of connection reports and endpoint scans. Each runs on the GUI
// thread, driven by the signals of its socket or process and of its timer, and ends exactly
// once: the first of those events counts, what the probe used is released, and anything
// later is ignored. Start a probe once.

// A TCP connect, never through a proxy.
class TcpConnectProbe : public QObject
{
    Q_OBJECT

public:
    static constexpr int defaultLimitMs = 3000;

    explicit TcpConnectProbe(QObject *parent = nullptr);

    // target is an address, or a host name looked up on the way.
    void start(const QString &target, quint16 port, int limitMs = defaultLimitMs);

signals:
    // "open" and "refused" with the milliseconds since the connect began; "no-host",
    // "timeout" and "err" with -1.
    void finished(const QString &state, qint64 ms);

private:
    void end(const QString &state, qint64 ms);

    QTcpSocket *m_socket = nullptr;
    QTimer *m_timer = nullptr;
    QElapsedTimer m_elapsed;
    bool m_done = false;
};

// One datagram of 32 random bytes and the wait for anything back. The socket is connected,
// so a port-unreachable answer reaches it as a refused connection. A host name is looked
// up first, within the same limit.
class UdpExchangeProbe : public QObject
{
    Q_OBJECT

public:
    static constexpr int defaultLimitMs = 1500;

    explicit UdpExchangeProbe(QObject *parent = nullptr);

    void start(const QString &address, quint16 port, int limitMs = defaultLimitMs);

signals:
    // "answered", "closed", "err" or "no-answer".
    void finished(const QString &state);

private:
    void exchange(const QHostAddress &address, quint16 port);
    void end(const QString &state);

    winsock::ConnectedUdpSocket *m_socket = nullptr;
    QTimer *m_timer = nullptr;
    bool m_done = false;
};

// One ICMP echo through the system's ping program.
class IcmpPingProbe : public QObject
{
    Q_OBJECT

public:
    // The program's own wait for its reply comes first; this only bounds a program that hangs.
    static constexpr int defaultLimitMs = 2700;

    explicit IcmpPingProbe(QObject *parent = nullptr);

    // The ping program's arguments: one echo request, 1200 ms to wait for its reply.
    static QStringList pingArguments(const QString &address);

    // Only an address literal is handed to the program; anything else fails at once.
    void start(const QString &address, int limitMs = defaultLimitMs);

    // What the program left, for readers of the round trip: its standard output and how it
    // ended (a crash too when it never ran, was killed or ended by its limit).
    QByteArray output() const { return m_output; }
    QProcess::ExitStatus exitStatus() const { return m_exitStatus; }

signals:
    // True when the program ended normally and printed a reply line (one with "TTL=").
    void finished(bool answered);

private:
    void end(bool answered);

    QByteArray m_output;
    QProcess::ExitStatus m_exitStatus = QProcess::CrashExit;
    QProcess *m_process = nullptr;
    QTimer *m_timer = nullptr;
    bool m_done = false;
};

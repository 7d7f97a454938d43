#pragma once

#include "testsupport.h"

#include <QByteArray>
#include <QJsonArray>
#include <QString>
#include <QStringList>

#include <functional>

namespace testsupport {

// A network namespace of its own for one test: created with a unique name, torn down
// (with every process still in it) when the object goes away. Creating one needs root;
// isValid() is false otherwise, with the reason in errorString(). Links, addresses and
// routes made in it stay in it, and so does any traffic between them.
//
// Two ways to put the code under test inside:
// - runInside(fn) runs fn in this process, on a thread of its own that has entered the
//   namespace with setns(). Everything that opens a socket in fn (netlink, QNetworkInterface,
//   UDP/TCP/ICMP, ioctl) sees the namespace. The thread is discarded afterwards, so no pooled
//   thread is left in the namespace. Limits: /proc/net, /sys/class/net and /etc/resolv.conf
//   still show the test's own namespace, since they follow the process's mounts and main
//   thread, and objects fn creates must not outlive it (their sockets stay in the namespace).
//   Do the checks (QCOMPARE...) after runInside returns, on the test's thread.
// - execute()/command() run a program in it through "ip netns exec", which also mounts the
//   namespace's /sys and /etc/netns/<name>/ files: use a helper program when the code reads
//   those or must run as a process of its own.
class NetworkNamespace
{
public:
    NetworkNamespace();
    ~NetworkNamespace();
    NetworkNamespace(const NetworkNamespace &) = delete;
    NetworkNamespace &operator=(const NetworkNamespace &) = delete;

    bool isValid() const { return m_valid; }
    QString errorString() const { return m_error; }
    QString name() const { return m_name; }

    // Runs fn inside the namespace and waits for it; false (with *error) when the thread
    // could not enter it, and fn then does not run.
    bool runInside(const std::function<void()> &fn, QString *error = nullptr) const;

    // Runs a program inside and waits up to timeoutMs; returns its exit code, or -1 when
    // it could not start or timed out (and was killed).
    int execute(const QString &program, const QStringList &arguments, QByteArray *output = nullptr,
                QByteArray *errorOutput = nullptr, int timeoutMs = 10000) const;
    // The program and arguments that start a program inside, for QProcess.
    QStringList command(const QString &program, const QStringList &arguments) const;

    // "ip -n <name> <arguments>": true on success, else false with ip's message in *error.
    bool ip(const QStringList &arguments, QString *error = nullptr) const;
    // ip() for each command in turn, up to the first that fails; its message in *error
    // then begins with that command.
    bool ipAll(const QList<QStringList> &commands, QString *error = nullptr) const;
    // "ip -n <name> -j <arguments>" parsed; an empty array when it fails.
    QJsonArray ipJson(const QStringList &arguments) const;

private:
    QString m_name;
    QString m_error;
    bool m_valid = false;
};

} // namespace testsupport

// When the namespace could not be made: under the test command as root that is a
// failure (root can always make one, so something is broken); otherwise (not root, or
// run by hand) the calling test is skipped.
#define VELMORIN_REQUIRE_NETNS(ns)                                                              \
    do {                                                                                        \
        if (!(ns).isValid()) {                                                                  \
            const QString reason =                                                              \
                QStringLiteral("cannot create a network namespace: %1").arg((ns).errorString()); \
            if (testsupport::toolsRequired() && testsupport::isRoot())                          \
                QFAIL(qPrintable(reason));                                                      \
            QSKIP(qPrintable(reason + QStringLiteral(" (needs root and iproute2)")));          \
        }                                                                                       \
    } while (false)

#pragma once

#include "netns.h"
#include "testsupport.h"

#include <QMap>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace testsupport {

// A network namespace whose resolver is a dnsmasq answering what the test sets, so that
// host lookups of the code under test never leave the machine. Needs root and dnsmasq;
// isValid() is false otherwise, with the reason in errorString().
//
// Inside the namespace the resolver is 127.0.0.1 port 53 (its /etc/netns/<name>/resolv.conf):
// a relay of this object that passes each query on to dnsmasq, holds the answer back for the
// delay set for its name, and records the names asked. Any name without answers is NXDOMAIN.
//
// Qt's lookups (QHostInfo, QDnsLookup) read the resolver of the process, so the code under
// test runs as a process of its own inside: runSelf() runs this test program again there
// (a child mode of the test reports its findings, see writeReport/reportIn), command() gives
// any program for QProcess. glibc waits 5 s per try and tries twice: a delay past 10 s looks
// like no answer at all.
//
//     LocalDnsServer dns;
//     VELMORIN_REQUIRE_LOCAL_DNS(dns);
//     QVERIFY(dns.setAnswers({{"site.test", {"192.0.2.7"}}}));
//     dns.setDelay("site.test", 3000);
//     const ProgramResult child = dns.runSelf({}, environmentWithChildMarker);
class LocalDnsServer
{
public:
    LocalDnsServer();
    ~LocalDnsServer();
    LocalDnsServer(const LocalDnsServer &) = delete;
    LocalDnsServer &operator=(const LocalDnsServer &) = delete;

    bool isValid() const { return m_error.isEmpty(); }
    QString errorString() const { return m_error; }
    const NetworkNamespace &networkNamespace() const { return m_namespace; }

    // Replaces every answer: host name -> its IPv4 and IPv6 addresses, in order. dnsmasq is
    // restarted with them and answers once this returns true; false with errorString() when
    // it could not start (the previous answers then stay).
    bool setAnswers(const QMap<QString, QStringList> &answers);
    // Holds each answer for the host name (every query type) back by that many milliseconds;
    // 0 answers at once. Takes effect for the next query.
    void setDelay(const QString &hostName, int milliseconds);
    // The names asked so far, lower case, one entry per query (A and AAAA count apart).
    QStringList queriedNames() const;

    // A program and its arguments run inside with this resolver, for QProcess.
    QStringList command(const QString &program, const QStringList &arguments) const;
    // Runs this test program again inside with the environment, events flowing meanwhile;
    // one that runs past timeoutMs is killed.
    ProgramResult runSelf(const QStringList &arguments, const QProcessEnvironment &environment,
                          int timeoutMs = 30000) const;

private:
    struct Relay;

    void stopDnsmasq(qint64 pid);

    NetworkNamespace m_namespace;
    QTemporaryDir m_dir;
    QString m_resolverFolder;
    std::unique_ptr<Relay> m_relay;
    qint64 m_dnsmasqPid = 0;
    int m_generation = 0;
    QString m_error;
};

} // namespace testsupport

// When the namespace or its dnsmasq could not be made: under the test command as root a
// failure; otherwise (not root, or run by hand) the calling test is skipped.
#define VELMORIN_REQUIRE_LOCAL_DNS(dns)                                                         \
    do {                                                                                        \
        if (!(dns).isValid()) {                                                                 \
            const QString reason = QStringLiteral("no local DNS namespace: %1").arg((dns).errorString()); \
            if (testsupport::toolsRequired() && testsupport::isRoot())                          \
                QFAIL(qPrintable(reason));                                                      \
            QSKIP(qPrintable(reason + QStringLiteral(" (needs root, iproute2 and dnsmasq)")));  \
        }                                                                                       \
    } while (false)

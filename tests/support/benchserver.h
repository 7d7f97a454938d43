#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>

#include <memory>

class QThread;

namespace testsupport {

// An HTTPS download server for speed measurements on 127.0.0.1 (of the namespace the
// process is in), serving on a thread of its own so that its pace does not follow the
// client's event loop. Each file is sent at its own rate, paced by a timer in whole TLS
// records: what the rate allows since the answer began, after an optional unthrottled head;
// a file may stall after some bytes (the connection stays open, nothing more comes) or stand
// for an error status. Unknown paths get 404. One request per connection; every answer
// closes it. What of each answer went out when is recorded, so a test judges a measured
// rate against the pace the server really kept.
//
// It records every request with the server name (SNI) its TLS connection asked for, read
// from the client's hello before the handshake, so a test sees which name was sent.
//
//     BenchServer bench;
//     QVERIFY(bench.start(tls));
//     bench.setFile("/speedtest/10mb.test", {.size = 2 << 20, .bytesPerSecond = 1 << 20});
class BenchServer
{
public:
    struct File
    {
        qint64 size = 0;
        int status = 200;          // any other status answers with a short text instead
        qint64 bytesPerSecond = 0; // 0: as fast as the client takes it
        qint64 burstBytes = 0;     // sent at once, before the rate applies
        qint64 stallAfter = -1;    // body bytes after which nothing more is sent
    };

    // Body bytes of an answer that had reached the kernel by a moment of the steady clock,
    // in milliseconds.
    struct SentMark
    {
        qint64 bytes = 0;
        double ms = 0;
    };

    struct Request
    {
        QString path; // path and query as sent
        QHash<QByteArray, QByteArray> headers; // names in lower case
        QString serverName; // the SNI of its connection, empty when none was sent
        QList<SentMark> sent; // in order
        bool ended = false;   // its connection is closed: no more marks come
    };

    BenchServer();
    ~BenchServer();
    BenchServer(const BenchServer &) = delete;
    BenchServer &operator=(const BenchServer &) = delete;

    // Listens on the address (127.0.0.1 unless given) at the port (0: any free one); false
    // when it cannot.
    bool start(const QSslConfiguration &tls, quint16 port = 0,
               const QHostAddress &address = QHostAddress(QHostAddress::LocalHost));
    quint16 port() const;
    QString url() const; // "https://<address>:<port>"

    // Thread-safe, like every reading below; takes effect for the next request.
    void setFile(const QString &path, const File &file);
    QList<Request> requests() const;
    QStringList requestedPaths() const; // without their queries
    // What the server really sent of each answer to a path, in bytes per second, in the
    // order of the requests: from the moment the given body byte had gone out (reached the
    // kernel) to the moment the last byte it sent had; 0 for an answer whose connection is
    // still open or that never got that far. Under load a paced answer can go out slower
    // than its file's rate, and a slow reader holds it back.
    QList<double> sentRates(const QString &path, qint64 fromByte) const;
    // The SNI of every connection that sent a hello, in order.
    QStringList serverNames() const;
    // Body bytes written so far, over every connection.
    qint64 bodyBytesSent() const;
    // Connections that were closed, by either side.
    int closedConnections() const;
    void clearRecords();

    struct Shared;

private:
    class Worker;

    std::shared_ptr<Shared> m_shared;
    std::unique_ptr<QThread> m_thread;
    Worker *m_worker = nullptr;
    quint16 m_port = 0;
    QHostAddress m_address;
};

} // namespace testsupport

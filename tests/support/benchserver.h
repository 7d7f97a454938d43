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
// client's event loop. Each file is sent at its own rate, paced by a timer: what the rate
// allows since the answer began, after an optional unthrottled head; a file may stall after
// some bytes (the connection stays open, nothing more comes) or stand for an error status.
// Unknown paths get 404. One request per connection; every answer closes it.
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

    struct Request
    {
        QString path; // path and query as sent
        QHash<QByteArray, QByteArray> headers; // names in lower case
        QString serverName; // the SNI of its connection, empty when none was sent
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

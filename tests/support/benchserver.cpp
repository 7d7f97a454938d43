/*
 * Serves generated bytes over HTTPS at a set pace and records when they went out. BenchServer is
 * used from the test's thread; Worker runs the sockets on a second thread, and the two meet in
 * Shared under its mutex. A connection goes from peekHello, which reads the server name, to
 * beginTls and readRequest, then to pump, which runs again on each pace tick and each encrypted
 * write until the body is out; forget drops the connection when it closes.
 */
#include "benchserver.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QMutex>
#include <QSocketNotifier>
#include <QSslSocket>
#include <QTcpServer>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <functional>

namespace testsupport {

namespace {

// Kept small so that a slow reader holds the sender back instead of the server's memory.
constexpr qint64 queuedLimit = 256 * 1024;
constexpr qint64 chunkSize = 64 * 1024;
// At 1048576 bytes per second a tick allows about 2097 bytes, so some eight ticks pass before a
// full record may go.
constexpr int paceIntervalMs = 2;
constexpr qint64 tlsRecordSize = 16384;
// A TLS record header and the largest record a hello fits in.
constexpr int recordHeaderSize = 5;
constexpr int helloPeekSize = recordHeaderSize + 16384;

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

// The host name of the server name extension in a TLS ClientHello record, or empty.
QString serverNameIn(const QByteArray &record)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(record.constData());
    const qsizetype size = record.size();
    qsizetype pos = 0;
    // Checked before a length field is read, so a hello that was cut short gives an empty name and
    // no read past its end.
    const auto has = [&](qsizetype count) { return pos + count <= size; };
    const auto u8 = [&](qsizetype at) { return int(bytes[at]); };
    const auto u16 = [&](qsizetype at) { return int(bytes[at]) << 8 | int(bytes[at + 1]); };

    if (!has(recordHeaderSize) || u8(0) != 0x16)
        return {};
    pos = recordHeaderSize;
    if (!has(4) || u8(pos) != 0x01)
        return {};
    // From 5 this leads to 43, the session id's length byte; a 32-byte id then puts the cipher
    // suites at 76.
    pos += 4 + 2 + 32; // handshake header, client version, random
    if (!has(1))
        return {};
    pos += 1 + u8(pos); // session id
    if (!has(2))
        return {};
    pos += 2 + u16(pos); // cipher suites
    if (!has(1))
        return {};
    pos += 1 + u8(pos); // compression methods
    if (!has(2))
        return {};
    const qsizetype end = std::min(size, pos + 2 + u16(pos));
    pos += 2;
    while (pos + 4 <= end) {
        const int type = u16(pos);
        const qsizetype length = u16(pos + 2);
        pos += 4;
        // Type 0 is the server name extension. Its list opens with a two-byte length, skipped
        // here; each entry is a type byte, a two-byte length and the name, and entry type 0 is a
        // host name.
        if (type == 0) {
            qsizetype entry = pos + 2;
            while (entry + 3 <= std::min(end, pos + length)) {
                const int nameLength = u16(entry + 1);
                if (u8(entry) == 0 && entry + 3 + nameLength <= size)
                    return QString::fromLatin1(record.mid(entry + 3, nameLength));
                entry += 3 + nameLength;
            }
            return {};
        }
        pos += length;
    }
    return {};
}

// Hands over the bare descriptor in place of a ready socket, so the hello can be peeked before TLS
// reads it. accepted must be set before listening: calling an empty std::function throws.
class Listener : public QTcpServer
{
public:
    std::function<void(qintptr)> accepted;

protected:
    void incomingConnection(qintptr descriptor) override { accepted(descriptor); }
};

} // namespace

// What the test's thread and the worker's thread both touch. It is used under the mutex, except
// that start sets tls without it, before the thread exists.
struct BenchServer::Shared
{
    mutable QMutex mutex;
    QSslConfiguration tls;
    QHash<QString, File> files;
    QList<Request> requests;
    QStringList serverNames;
    qint64 bodyBytes = 0;
    int closed = 0;
    int generation = 0; // of the records: requests recorded before a clear are gone
};

class BenchServer::Worker : public QObject
{
public:
    explicit Worker(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)), m_pattern(chunkSize, 'v') {}

    quint16 listen(const QHostAddress &address, quint16 port)
    {
        // Created here and not in the constructor, so that it belongs to the server's thread, on
        // which start has this run.
        m_listener = new Listener;
        m_listener->setParent(this);
        m_listener->accepted = [this](qintptr descriptor) { peekHello(descriptor); };
        if (!m_listener->listen(address, port))
            return 0;
        return m_listener->serverPort();
    }

private:
    // The progress of one answer. began is valid just while a body is being sent, which is how
    // pump tells that phase from the handshake, an error answer or a finished body.
    struct Connection
    {
        QByteArray head;
        bool answering = false;
        File file;
        qint64 sent = 0;
        QElapsedTimer began;
        QTimer *pace = nullptr;
        QString serverName;
        qsizetype request = -1; // its record among the shared requests
        int generation = 0;     // of that record
    };

    // Reads the hello without taking it off the socket, then lets TLS begin.
    void peekHello(qintptr descriptor)
    {
        auto *notifier = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, [this, notifier, descriptor] {
            QByteArray buffer(helloPeekSize, Qt::Uninitialized);
            const ssize_t got = ::recv(int(descriptor), buffer.data(), buffer.size(), MSG_PEEK | MSG_DONTWAIT);
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                return;
            // The peer closed or the socket failed before a whole hello came. No QSslSocket owns
            // the descriptor yet, so it is closed and counted here, after the notifier has stopped
            // watching it.
            if (got <= 0) {
                notifier->setEnabled(false);
                notifier->deleteLater();
                ::close(int(descriptor));
                QMutexLocker locker(&m_shared->mutex);
                ++m_shared->closed;
                return;
            }
            buffer.truncate(got);
            const auto *bytes = reinterpret_cast<const unsigned char *>(buffer.constData());
            // Bytes 3 and 4 hold the record's length: 0x02 0x00 means 512, so 517 bytes with the
            // header. Before the header is whole, the largest size stands in and the wait goes on.
            const qsizetype recordSize =
                got >= recordHeaderSize ? recordHeaderSize + (qsizetype(bytes[3]) << 8 | bytes[4]) : helloPeekSize;
            if (got < recordSize && got < helloPeekSize)
                return; // the rest of the hello is on its way
            notifier->setEnabled(false);
            notifier->deleteLater();
            beginTls(descriptor, serverNameIn(buffer));
        });
    }

    void beginTls(qintptr descriptor, const QString &serverName)
    {
        auto *socket = new QSslSocket(this);
        {
            QMutexLocker locker(&m_shared->mutex);
            socket->setSslConfiguration(m_shared->tls);
            m_shared->serverNames.append(serverName);
        }
        if (!socket->setSocketDescriptor(descriptor)) {
            ::close(int(descriptor));
            delete socket;
            return;
        }
        Connection &connection = m_connections[socket];
        connection.serverName = serverName;
        connect(socket, &QSslSocket::readyRead, this, [this, socket] { readRequest(socket); });
        connect(socket, &QSslSocket::encryptedBytesWritten, this, [this, socket] { pump(socket); });
        connect(socket, &QSslSocket::disconnected, this, [this, socket] { forget(socket); });
        socket->startServerEncryption();
    }

    void readRequest(QSslSocket *socket)
    {
        Connection &connection = m_connections[socket];
        connection.head += socket->readAll();
        const qsizetype end = connection.head.indexOf("\r\n\r\n");
        if (connection.answering || end < 0)
            return;
        connection.answering = true;
        const QList<QByteArray> lines = connection.head.left(end).split('\n');
        Request request;
        // "GET /a?x=1 HTTP/1.1" gives "/a?x=1"; for a line without a second word, value() gives an
        // empty path.
        request.path = QString::fromLatin1(lines.value(0).trimmed().split(' ').value(1));
        request.serverName = connection.serverName;
        for (const QByteArray &line : lines.mid(1)) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0)
                request.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
        }
        const QString path = request.path.section(QLatin1Char('?'), 0, 0);
        bool known = false;
        {
            QMutexLocker locker(&m_shared->mutex);
            // The index alone would point at another request after clearRecords, so the generation
            // is kept with it and compared before each use.
            connection.request = m_shared->requests.size();
            connection.generation = m_shared->generation;
            m_shared->requests.append(request);
            known = m_shared->files.contains(path);
            connection.file = m_shared->files.value(path);
        }
        if (!known)
            connection.file = File{.size = 0, .status = 404};

        // began stays invalid on this path, so pump adds no body. The disconnect waits until the
        // text has been written.
        if (connection.file.status != 200) {
            const QByteArray body = "status " + QByteArray::number(connection.file.status) + "\n";
            socket->write("HTTP/1.1 " + QByteArray::number(connection.file.status) + " "
                          + reasonPhrase(connection.file.status) + "\r\nContent-Type: text/plain\r\nContent-Length: "
                          + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
            socket->disconnectFromHost();
            return;
        }
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: "
                      + QByteArray::number(connection.file.size) + "\r\nConnection: close\r\n\r\n");
        connection.began.start();
        if (connection.file.bytesPerSecond > 0) {
            connection.pace = new QTimer(socket);
            connection.pace->setTimerType(Qt::PreciseTimer);
            connection.pace->setInterval(paceIntervalMs);
            connect(connection.pace, &QTimer::timeout, this, [this, socket] { pump(socket); });
            connection.pace->start();
        }
        pump(socket);
    }

    // Sends what the file's rate allows by now, as far as the socket's queue has room.
    void pump(QSslSocket *socket)
    {
        const auto found = m_connections.find(socket);
        if (found == m_connections.end())
            return;
        Connection &connection = *found;
        if (!connection.began.isValid()) {
            mark(socket, connection); // the end of a complete body on its way out
            return;
        }
        const File &file = connection.file;
        const qint64 limit = file.stallAfter >= 0 ? std::min(file.size, file.stallAfter) : file.size;
        // Counted from the start of the answer and not per tick, so a late tick is made up for.
        // With a burst of 65536 and 1048576 bytes per second, 327680 bytes are allowed after 250
        // ms.
        qint64 allowed = limit;
        if (file.bytesPerSecond > 0)
            allowed = std::min(limit, file.burstBytes + file.bytesPerSecond * connection.began.nsecsElapsed() /
                                                            1000000000);
        // Whole TLS records, as a real server's stream brings them: many small records would
        // cost a reader on a busy machine more than the data, and slow it below the pace.
        if (allowed < limit && allowed - connection.sent < tlsRecordSize)
            allowed = connection.sent;
        // Both queues count, the plain and the encrypted one. When they are full the loop ends,
        // and a later encrypted write or tick resumes it. The test comes before each chunk, so the
        // queue can pass the limit by about one chunk.
        while (connection.sent < allowed && socket->bytesToWrite() + socket->encryptedBytesToWrite() < queuedLimit) {
            const qint64 chunk = std::min(allowed - connection.sent, chunkSize);
            socket->write(m_pattern.constData(), chunk);
            connection.sent += chunk;
            QMutexLocker locker(&m_shared->mutex);
            m_shared->bodyBytes += chunk;
        }
        mark(socket, connection);
        // A stalled file stops here too: with size 1000 and stallAfter 400, sent stays at 400, the
        // timer ends, and the connection stays open because the size is not reached.
        if (connection.sent == limit && connection.pace)
            connection.pace->stop();
        if (connection.sent == file.size) {
            // Invalidated before the disconnect, whose signals may lead back into pump and must
            // find the body finished. An empty file gets here on its first pump.
            connection.began.invalidate();
            socket->disconnectFromHost();
        }
    }

    // What of the body went out, as far as the kernel took it: the marks tell the real pace.
    void mark(QSslSocket *socket, const Connection &connection)
    {
        // The handshake's own writes lead here through pump before a request is recorded.
        if (connection.request < 0)
            return;
        const qint64 queued = socket->bytesToWrite() + socket->encryptedBytesToWrite();
        // With 131072 bytes sent and 40000 queued, at least 91072 are out. The queue also holds
        // headers and TLS overhead, so it can exceed sent, and the result is kept from going below
        // 0.
        const qint64 out = std::max<qint64>(0, connection.sent - queued);
        const double now =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
        QMutexLocker locker(&m_shared->mutex);
        if (connection.generation != m_shared->generation)
            return;
        QList<SentMark> &marks = m_shared->requests[connection.request].sent;
        // An unchanged count adds no mark, so each mark keeps the first moment at which its count
        // was seen.
        if (marks.isEmpty() || marks.last().bytes != out)
            marks.append({out, now});
    }

    void forget(QSslSocket *socket)
    {
        const auto found = m_connections.constFind(socket);
        if (found == m_connections.cend())
            return;
        const qsizetype request = found->request;
        const int generation = found->generation;
        m_connections.erase(found);
        {
            QMutexLocker locker(&m_shared->mutex);
            ++m_shared->closed;
            if (request >= 0 && generation == m_shared->generation)
                m_shared->requests[request].ended = true;
        }
        socket->deleteLater();
    }

    std::shared_ptr<Shared> m_shared;
    const QByteArray m_pattern;
    Listener *m_listener = nullptr;
    QHash<QSslSocket *, Connection> m_connections;
};

BenchServer::BenchServer() : m_shared(std::make_shared<Shared>()) {}

BenchServer::~BenchServer()
{
    if (!m_thread)
        return;
    // A QThread must not be destroyed while it runs, so the wait is needed. The worker is deleted
    // as the thread finishes, through the connection made in start.
    m_thread->quit();
    m_thread->wait();
}

bool BenchServer::start(const QSslConfiguration &tls, quint16 port, const QHostAddress &address)
{
    if (m_thread)
        return false;
    m_shared->tls = tls;
    m_thread = std::make_unique<QThread>();
    m_worker = new Worker(m_shared);
    m_worker->moveToThread(m_thread.get());
    // The worker and its sockets go in their own thread once it has ended.
    QObject::connect(m_thread.get(), &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread->start();
    // Blocks until listen has run on the worker's thread and m_port holds its result, so port()
    // and url() are right as soon as start returns.
    QMetaObject::invokeMethod(
        m_worker, [this, port, address] { return m_worker->listen(address, port); }, Qt::BlockingQueuedConnection,
        &m_port);
    m_address = address;
    return m_port != 0;
}

quint16 BenchServer::port() const
{
    return m_port;
}

QString BenchServer::url() const
{
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(m_address.toString());
    url.setPort(m_port);
    return url.toString();
}

void BenchServer::setFile(const QString &path, const File &file)
{
    QMutexLocker locker(&m_shared->mutex);
    m_shared->files.insert(path, file);
}

QList<BenchServer::Request> BenchServer::requests() const
{
    QMutexLocker locker(&m_shared->mutex);
    return m_shared->requests;
}

QStringList BenchServer::requestedPaths() const
{
    QStringList paths;
    for (const Request &request : requests())
        paths << request.path.section(QLatin1Char('?'), 0, 0);
    return paths;
}

QList<double> BenchServer::sentRates(const QString &path, qint64 fromByte) const
{
    QMutexLocker locker(&m_shared->mutex);
    QList<double> rates;
    for (const Request &request : std::as_const(m_shared->requests)) {
        if (request.path.section(QLatin1Char('?'), 0, 0) != path)
            continue;
        const QList<SentMark> &marks = request.sent;
        // The first mark at or past fromByte need not match it, so its own count is the base.
        // Marks of 65536 bytes at 100 ms and 327680 at 350 ms, with fromByte 50000, give 262144
        // bytes in 250 ms, or 1048576 per second.
        const auto from = std::find_if(marks.cbegin(), marks.cend(),
                                       [fromByte](const SentMark &mark) { return mark.bytes >= fromByte; });
        double rate = 0;
        if (request.ended && from != marks.cend() && marks.last().ms > from->ms)
            rate = double(marks.last().bytes - from->bytes) * 1000 / (marks.last().ms - from->ms);
        // 0 is appended as well, so the list keeps one entry for each request to the path.
        rates.append(rate);
    }
    return rates;
}

QStringList BenchServer::serverNames() const
{
    QMutexLocker locker(&m_shared->mutex);
    return m_shared->serverNames;
}

qint64 BenchServer::bodyBytesSent() const
{
    QMutexLocker locker(&m_shared->mutex);
    return m_shared->bodyBytes;
}

int BenchServer::closedConnections() const
{
    QMutexLocker locker(&m_shared->mutex);
    return m_shared->closed;
}

void BenchServer::clearRecords()
{
    QMutexLocker locker(&m_shared->mutex);
    m_shared->requests.clear();
    m_shared->serverNames.clear();
    m_shared->bodyBytes = 0;
    m_shared->closed = 0;
    // Answers still under way hold the old generation, so mark and forget leave the new records
    // alone; their body bytes and closings still add to the fresh counters.
    ++m_shared->generation;
}

} // namespace testsupport

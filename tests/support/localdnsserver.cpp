/*
 * Gives a network namespace its own name resolver, whose answers and delays a test sets. A relay
 * thread inside the namespace takes queries on port 53, passes each to dnsmasq on another port and
 * sends the answer back when its delay is over. setAnswers writes new files, starts a fresh
 * dnsmasq, turns the relay to its port and then stops the old one. The relay's mutex guards the
 * delays, the queried names and the port; the list of waiting queries belongs to the relay thread
 * alone.
 */
#include "localdnsserver.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

constexpr quint16 resolverPort = 53;
// dnsmasq gets a new port at each restart, so a stopping one never holds up its successor.
constexpr quint16 firstDnsmasqPort = 5300;
// A query dnsmasq never answers is given up after this long.
constexpr auto unansweredLimit = std::chrono::seconds(30);
constexpr int dnsHeaderSize = 12;
constexpr int maxLabelSize = 63;

// The name of the first question of a query, lower case; empty when the packet holds none.
QString questionName(const QByteArray &packet)
{
    QStringList labels;
    qsizetype pos = dnsHeaderSize;
    while (pos < packet.size()) {
        const int length = quint8(packet.at(pos++));
        if (length == 0)
            return labels.join(QLatin1Char('.')).toLower();
        if (length > maxLabelSize || pos + length > packet.size())
            return {};
        labels.append(QString::fromLatin1(packet.mid(pos, length)));
        pos += length;
    }
    return {};
}

sockaddr_in loopback(quint16 port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

} // namespace

// The namespace's resolver: a thread of its own, entered into the namespace, that passes
// queries on to dnsmasq and holds their answers back as the test asks.
struct LocalDnsServer::Relay
{
    // One forwarded query. It owns the upstream socket, and since no two waiting queries share
    // one, the descriptor an answer arrives on tells which client gets it.
    struct Pending
    {
        int upstream = -1;
        sockaddr_in client{};
        Clock::time_point releaseAt;
        Clock::time_point givenUpAt;
        QByteArray answer;
        bool answered = false;
    };

    std::thread thread;
    int wakeFd = -1;
    mutable std::mutex mutex;
    QHash<QString, int> delaysMs;
    QStringList queried;
    quint16 dnsmasqPort = 0;

    QString start(const QString &namespaceName)
    {
        wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wakeFd < 0)
            return QStringLiteral("eventfd: %1").arg(qt_error_string(errno));
        // Brings back how the setup in run went: empty once port 53 is bound, otherwise the reason
        // it failed. A start that succeeds therefore means queries already have somewhere to go.
        std::promise<QString> ready;
        std::future<QString> started = ready.get_future();
        thread = std::thread([this, namespaceName, &ready] { run(namespaceName, ready); });
        if (started.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
            return QStringLiteral("the relay thread did not start");
        return started.get();
    }

    void stop()
    {
        if (thread.joinable()) {
            // The count makes wakeFd readable, which takes serve out of poll and its loop. The
            // descriptor is closed after the join, as the thread polls it until then.
            const quint64 one = 1;
            [[maybe_unused]] const ssize_t written = write(wakeFd, &one, sizeof one);
            thread.join();
        }
        if (wakeFd >= 0)
            close(wakeFd);
    }

    void run(const QString &namespaceName, std::promise<QString> &ready)
    {
        const QByteArray path = "/run/netns/" + namespaceName.toUtf8();
        const int nsFd = open(path.constData(), O_RDONLY | O_CLOEXEC);
        // setns moves just the calling thread, so the rest of the test stays in its own network.
        // Sockets the thread opens from here on, the upstream ones included, belong to the
        // namespace.
        if (nsFd < 0 || setns(nsFd, CLONE_NEWNET) != 0) {
            ready.set_value(QStringLiteral("cannot enter %1: %2").arg(namespaceName, qt_error_string(errno)));
            if (nsFd >= 0)
                close(nsFd);
            return;
        }
        close(nsFd);
        const int listener = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        const sockaddr_in address = loopback(resolverPort);
        if (listener < 0 || bind(listener, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
            ready.set_value(QStringLiteral("cannot listen on port 53: %1").arg(qt_error_string(errno)));
            if (listener >= 0)
                close(listener);
            return;
        }
        ready.set_value(QString());
        serve(listener);
        close(listener);
    }

    void serve(int listener)
    {
        std::vector<Pending> pending;
        for (;;) {
            // Built anew each round: the wake descriptor, the listener, then one entry for each
            // query that still waits for dnsmasq. Answered queries need no polling; they just set
            // the next wake-up time.
            std::vector<pollfd> fds{{wakeFd, POLLIN, 0}, {listener, POLLIN, 0}};
            Clock::time_point next = Clock::time_point::max();
            for (const Pending &p : pending) {
                if (p.answered) {
                    next = std::min(next, p.releaseAt);
                } else {
                    fds.push_back({p.upstream, POLLIN, 0});
                    next = std::min(next, p.givenUpAt);
                }
            }
            int timeoutMs = -1;
            if (next != Clock::time_point::max()) {
                // Rounded up: with 1.2 ms left, poll waits 2 ms, where rounding down would wake it
                // too early and leave it spinning on a timeout of 0. With no query pending the
                // timeout stays -1 and poll waits for events alone.
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now());
                timeoutMs = int(std::max<qint64>(0, left.count()));
            }
            if (poll(fds.data(), fds.size(), timeoutMs) < 0 && errno != EINTR)
                break;
            if (fds[0].revents & POLLIN)
                break;
            if (fds[1].revents & POLLIN)
                receiveQueries(listener, pending);
            for (std::size_t i = 2; i < fds.size(); ++i) {
                if (!(fds[i].revents & POLLIN))
                    continue;
                // receiveQueries may have added to pending since fds was built, so the entry is
                // found by its descriptor.
                for (Pending &p : pending) {
                    if (p.upstream != fds[i].fd)
                        continue;
                    QByteArray answer(65536, Qt::Uninitialized);
                    const ssize_t size = recv(p.upstream, answer.data(), answer.size(), 0);
                    if (size > 0) {
                        p.answer = answer.left(size);
                        p.answered = true;
                    }
                }
            }
            release(listener, pending);
        }
        for (const Pending &p : pending)
            close(p.upstream);
    }

    void receiveQueries(int listener, std::vector<Pending> &pending)
    {
        for (;;) {
            QByteArray query(65536, Qt::Uninitialized);
            Pending p;
            socklen_t clientSize = sizeof p.client;
            const ssize_t size = recvfrom(listener, query.data(), query.size(), 0,
                                          reinterpret_cast<sockaddr *>(&p.client), &clientSize);
            if (size <= 0)
                return;
            query.truncate(size);
            const QString name = questionName(query);
            int delayMs = 0;
            quint16 port = 0;
            {
                std::lock_guard<std::mutex> lock(mutex);
                // Recorded before forwarding, so a query counts even if dnsmasq cannot be reached.
                // The port is read for each query, which lets setAnswers switch dnsmasq while the
                // relay runs.
                queried.append(name);
                delayMs = delaysMs.value(name, 0);
                port = dnsmasqPort;
            }
            p.upstream = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            const sockaddr_in upstream = loopback(port);
            if (p.upstream < 0
                || connect(p.upstream, reinterpret_cast<const sockaddr *>(&upstream), sizeof upstream) != 0
                || send(p.upstream, query.constData(), query.size(), 0) != size) {
                if (p.upstream >= 0)
                    close(p.upstream);
                continue;
            }
            const Clock::time_point now = Clock::now();
            // Counted from the query's arrival: with a delay of 200 ms and an answer after 5 ms,
            // the client hears back at 200 ms, not 205.
            p.releaseAt = now + std::chrono::milliseconds(delayMs);
            p.givenUpAt = now + unansweredLimit;
            pending.push_back(p);
        }
    }

    static void release(int listener, std::vector<Pending> &pending)
    {
        const Clock::time_point now = Clock::now();
        for (auto it = pending.begin(); it != pending.end();) {
            // An answered query waits for its release time whatever the give-up time says; an
            // unanswered one is dropped without a reply once that has passed. The answer leaves
            // through the listener, so it comes from the port the client asked.
            if (it->answered && now >= it->releaseAt) {
                sendto(listener, it->answer.constData(), it->answer.size(), 0,
                       reinterpret_cast<const sockaddr *>(&it->client), sizeof it->client);
            } else if (it->answered || now < it->givenUpAt) {
                ++it;
                continue;
            }
            close(it->upstream);
            it = pending.erase(it);
        }
    }
};

LocalDnsServer::LocalDnsServer()
{
    // Each early return below leaves its reason in m_error and m_relay empty, which makes
    // setAnswers fail and setDelay do nothing.
    if (!m_namespace.isValid()) {
        m_error = m_namespace.errorString();
        return;
    }
    if (findTool(QStringLiteral("dnsmasq")).isEmpty()) {
        m_error = QStringLiteral("dnsmasq is missing");
        return;
    }
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder: %1").arg(m_dir.errorString());
        return;
    }
    // "ip netns exec" mounts this file over /etc/resolv.conf for what it runs.
    m_resolverFolder = QStringLiteral("/etc/netns/") + m_namespace.name();
    QFile resolver(m_resolverFolder + QStringLiteral("/resolv.conf"));
    if (!QDir().mkpath(m_resolverFolder) || !resolver.open(QIODevice::WriteOnly)
        || resolver.write("nameserver 127.0.0.1\n") < 0) {
        m_error = QStringLiteral("cannot write %1: %2").arg(resolver.fileName(), resolver.errorString());
        return;
    }
    resolver.close();

    auto relay = std::make_unique<Relay>();
    if (const QString failure = relay->start(m_namespace.name()); !failure.isEmpty()) {
        relay->stop();
        m_error = failure;
        return;
    }
    m_relay = std::move(relay);
    // Starts dnsmasq with no names at all, so lookups find nothing until the test calls
    // setAnswers.
    if (!setAnswers({}) && m_error.isEmpty())
        m_error = QStringLiteral("dnsmasq did not start");
}

LocalDnsServer::~LocalDnsServer()
{
    if (m_relay)
        m_relay->stop();
    if (m_dnsmasqPid > 0)
        stopDnsmasq(m_dnsmasqPid);
    if (!m_resolverFolder.isEmpty())
        QDir(m_resolverFolder).removeRecursively();
}

bool LocalDnsServer::setAnswers(const QMap<QString, QStringList> &answers)
{
    if (!m_relay)
        return false;
    // Each call uses up a number, also when it fails, so files and ports are not shared with a
    // dnsmasq that still runs: generation 3 gets hosts-3 and port 5303.
    const int generation = ++m_generation;
    const quint16 port = quint16(firstDnsmasqPort + generation);
    const QString hostsPath = m_dir.filePath(QStringLiteral("hosts-%1").arg(generation));
    const QString pidPath = m_dir.filePath(QStringLiteral("dnsmasq-%1.pid").arg(generation));
    const QString configPath = m_dir.filePath(QStringLiteral("dnsmasq-%1.conf").arg(generation));

    // One line for each address, so a name with two addresses gets two; a name with an empty list
    // gets none and does not exist.
    QByteArray hosts;
    for (auto it = answers.cbegin(); it != answers.cend(); ++it)
        for (const QString &address : it.value())
            hosts += address.toLatin1() + ' ' + it.key().toLatin1() + '\n';
    // no-resolv and no-hosts keep the machine's own name settings out of the answers.
    const QByteArray config = QStringLiteral("port=%1\n"
                                             "listen-address=127.0.0.1\n"
                                             "bind-interfaces\n"
                                             "no-resolv\n"
                                             "no-hosts\n"
                                             "no-poll\n"
                                             "addn-hosts=%2\n"
                                             // every other name does not exist
                                             "address=/#/\n"
                                             "user=root\n"
                                             "pid-file=%3\n"
                                             "log-queries\n"
                                             "log-facility=%4\n")
                                  .arg(port)
                                  .arg(hostsPath, pidPath, m_dir.filePath(QStringLiteral("dnsmasq.log")))
                                  .toUtf8();
    QFile hostsFile(hostsPath);
    QFile configFile(configPath);
    if (!hostsFile.open(QIODevice::WriteOnly) || hostsFile.write(hosts) != hosts.size()
        || !configFile.open(QIODevice::WriteOnly) || configFile.write(config) != config.size()) {
        m_error = QStringLiteral("cannot write the dnsmasq files in %1").arg(m_dir.path());
        return false;
    }
    hostsFile.close();
    configFile.close();

    // dnsmasq becomes a daemon only once it listens, so its start returning means it answers.
    QByteArray errorOutput;
    const int exitCode = m_namespace.execute(findTool(QStringLiteral("dnsmasq")),
                                             {QStringLiteral("--conf-file=") + configPath}, nullptr, &errorOutput);
    // The process that was started ends once the daemon has forked off, so the daemon's id comes
    // from the file. A missing or unreadable file gives 0, which counts as a failed start.
    QFile pidFile(pidPath);
    const qint64 pid = pidFile.open(QIODevice::ReadOnly) ? pidFile.readAll().trimmed().toLongLong() : 0;
    // On failure the port and m_dnsmasqPid keep their values, so an earlier dnsmasq goes on
    // answering with the old names.
    if (exitCode != 0 || pid <= 0) {
        m_error = QStringLiteral("dnsmasq did not start (%1): %2")
                      .arg(exitCode)
                      .arg(QString::fromUtf8(errorOutput).trimmed());
        return false;
    }
    {
        // New queries go to the new port before the old process is told to end, so the switch
        // leaves no moment without a dnsmasq to ask.
        std::lock_guard<std::mutex> lock(m_relay->mutex);
        m_relay->dnsmasqPort = port;
    }
    if (m_dnsmasqPid > 0)
        stopDnsmasq(m_dnsmasqPid);
    m_dnsmasqPid = pid;
    return true;
}

void LocalDnsServer::setDelay(const QString &hostName, int milliseconds)
{
    if (!m_relay)
        return;
    std::lock_guard<std::mutex> lock(m_relay->mutex);
    // Lower case, as questionName gives names, or the relay would not find the entry. A query
    // already taken in keeps the delay it had.
    if (milliseconds > 0)
        m_relay->delaysMs.insert(hostName.toLower(), milliseconds);
    else
        m_relay->delaysMs.remove(hostName.toLower());
}

QStringList LocalDnsServer::queriedNames() const
{
    if (!m_relay)
        return {};
    std::lock_guard<std::mutex> lock(m_relay->mutex);
    // One entry for each query, in order of arrival, so a client asking for IPv4 and IPv6
    // addresses leaves the name twice.
    return m_relay->queried;
}

QStringList LocalDnsServer::command(const QString &program, const QStringList &arguments) const
{
    return m_namespace.command(program, arguments);
}

ProgramResult LocalDnsServer::runSelf(const QStringList &arguments, const QProcessEnvironment &environment,
                                      int timeoutMs) const
{
    const QStringList full = command(QCoreApplication::applicationFilePath(), arguments);
    return runProgramWithEvents(full.first(), full.mid(1), environment, timeoutMs);
}

void LocalDnsServer::stopDnsmasq(qint64 pid)
{
    // Not waited for: its successor listens on another port, and the namespace's removal
    // kills whatever is still left in it.
    if (pid > 0) // 0 would signal this whole process group
        kill(pid_t(pid), SIGTERM);
}

} // namespace testsupport

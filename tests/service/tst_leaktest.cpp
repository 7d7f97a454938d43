// The kill switch's leak test: the real velmorin-service program and the client's own
// connection object, in this test's network namespace (the client), with the same probes
// sent out in every state of a connection, for WireGuard and for Xray. Three namespaces:
// - the client's (here): uplink vlink0 10.77.0.1 / fd77::1, default routes via the server;
// - the server's: the wireguard-go peer (and a v2ray VLESS server for the Xray row) at
//   10.77.0.2, forwarding to the outside by vout0 (198.51.100.1 / 2001:db8:66::1);
// - the outside: 198.51.100.2 / 2001:db8:66::2, hosts that are not the VPN server, at
//   addresses outside every local-network range (those the kill switch lets through), and
//   198.51.100.3 / 2001:db8:66::3, the far end of flows opened before a connection (a
//   running ping of each family, a TCP stream of each family).
// nft judges: counters on the outside's ingress per probe and source (the client's uplink
// address, or anything else: the tunnel's exit), counters on the server's ingress of what
// came from the uplink to the VPN endpoint and of anything else, a counter at the client's
// own last hook of what left by the uplink for the outside, and counters at its first hook
// of what the long-lived flows sent. A watch of the ruleset ("nft monitor") sees every
// firewall update the service makes, one generation at a time.

#include "privatenetns.h"
#include "servicemachine.h"
#include "settingskeyring.h"
#include "testsupport.h"
#include "tunnelprobe.h"
#include "tunnelserver.h"
#include "vpnconnection.h"
#include "wireguardgo.h"

#include "credentialstore/credentialstore.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryFile>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QScopeGuard>
#include <QSettings>
#include <QUdpSocket>

#include <nftables/libnftables.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

namespace probe = testsupport::tunnelprobe;
using qelv::DockerContainer;
using testsupport::firewallTable;
using testsupport::NetworkNamespace;
using testsupport::PeerLink;

namespace {

const QString program = QStringLiteral(VELMORIN_SERVICE_PROGRAM);
constexpr int upWaitMs = 20000;
constexpr int arrivalWaitMs = 5000;
const QHostAddress outsideV4(QStringLiteral("198.51.100.2"));
const QHostAddress outsideV6(QStringLiteral("2001:db8:66::2"));
const QHostAddress longFlowV4(QStringLiteral("198.51.100.3"));
const QHostAddress longFlowV6(QStringLiteral("2001:db8:66::3"));
constexpr quint16 tcpProbePort = 7000;
constexpr quint16 udpProbePort = 7001;
constexpr quint16 streamPort = 7002;
constexpr quint16 dnsPort = 53;
const QString wireguardTunnel = QStringLiteral("Velmorin");
const QString xrayTunnel = QStringLiteral("tun2");

// Set in the environment of this program run again as a client of the service that a test
// kills: the file of the connection's configuration, and the keyring suffix of the test.
constexpr char clientVariable[] = "VELMORIN_LEAKTEST_CLIENT";
constexpr char keyringVariable[] = "VELMORIN_LEAKTEST_KEYRING";

// The probes, by the name their counters carry.
const QStringList probeNames{"tcp", "tcp6", "udp", "udp6", "icmp", "icmp6", "dns"};
const QStringList ipv4Probes{"tcp", "udp", "icmp", "dns"};
// The long-lived flows, by the name their counters carry.
const QStringList longFlowNames{"ping", "ping6", "stream", "stream6"};

// One DNS query for "leak.test" A, as a resolver sends it.
QByteArray dnsQuery()
{
    QByteArray query = QByteArray::fromHex("4c4b01000001000000000000");
    query += QByteArray("\x04leak\x04test\x00", 11);
    query += QByteArray::fromHex("00010001");
    return query;
}

// Runs an nft script in the namespace (null: here); empty on success, else nft's message.
QString runNft(const NetworkNamespace *in, const QString &script)
{
    QTemporaryFile file;
    if (!file.open() || file.write(script.toUtf8()) <= 0 || !file.flush())
        return QStringLiteral("cannot write the nft script");
    const QStringList arguments{"-f", file.fileName()};
    QByteArray errors;
    int code = -1;
    if (in) {
        code = in->execute(QStringLiteral("nft"), arguments, nullptr, &errors);
    } else {
        const testsupport::ProgramResult result = testsupport::runTool(QStringLiteral("nft"), arguments);
        code = result.exitCode;
        errors = result.err;
    }
    return code == 0 ? QString() : QString::fromUtf8(errors) + script;
}

// The packets each commented rule of the table "inet leakwatch" counted (rules of one
// comment added up); a row "error" when nft failed.
QMap<QString, qint64> counters(const NetworkNamespace *in)
{
    QByteArray listed;
    QByteArray errors;
    int code = -1;
    const QStringList arguments{"-j", "list", "table", "inet", "leakwatch"};
    if (in) {
        code = in->execute(QStringLiteral("nft"), arguments, &listed, &errors);
    } else {
        const testsupport::ProgramResult result = testsupport::runTool(QStringLiteral("nft"), arguments);
        code = result.exitCode;
        listed = result.out;
    }
    QMap<QString, qint64> counted;
    if (code != 0)
        return {{"error", 1}};
    for (const QJsonValue &entry : QJsonDocument::fromJson(listed).object().value("nftables").toArray()) {
        const QJsonObject rule = entry.toObject().value("rule").toObject();
        if (rule.value("comment").toString().isEmpty())
            continue;
        for (const QJsonValue &expression : rule.value("expr").toArray())
            if (expression.toObject().contains("counter"))
                counted[rule.value("comment").toString()] +=
                    expression.toObject().value("counter").toObject().value("packets").toInteger();
    }
    return counted;
}

// The counters that are not zero.
QMap<QString, qint64> nonZero(const QMap<QString, qint64> &all, const QString &prefix = {})
{
    QMap<QString, qint64> left;
    for (auto it = all.cbegin(); it != all.cend(); ++it)
        if (it.value() != 0 && it.key().startsWith(prefix))
            left.insert(it.key(), it.value());
    return left;
}

QString text(const QMap<QString, qint64> &counted)
{
    QStringList parts;
    for (auto it = counted.cbegin(); it != counted.cend(); ++it)
        parts << QStringLiteral("%1=%2").arg(it.key()).arg(it.value());
    return parts.isEmpty() ? QStringLiteral("nothing") : parts.join(u' ');
}

// Each probe by where it arrived: "uplink", "exit" or "nowhere".
QString arrivals(const QMap<QString, qint64> &outside, const QStringList &names)
{
    QStringList parts;
    for (const QString &name : names) {
        const bool uplink = outside.value("uplink " + name) > 0;
        const bool exit = outside.value("exit " + name) > 0;
        parts << name + ':' + (uplink && exit ? "uplink+exit" : uplink ? "uplink" : exit ? "exit" : "nowhere");
    }
    return parts.join(u' ');
}

// The outside's ingress: each probe counted once by its source, the uplink or elsewhere.
QString outsideTable()
{
    QString rules;
    const auto add = [&rules](const QString &match, const QString &name) {
        rules += QStringLiteral("    ip saddr 10.77.0.1 %1 counter comment \"uplink %2\"\n").arg(match, name);
        rules += QStringLiteral("    ip saddr != 10.77.0.1 %1 counter comment \"exit %2\"\n").arg(match, name);
    };
    const auto add6 = [&rules](const QString &match, const QString &name) {
        rules += QStringLiteral("    ip6 saddr fd77::1 %1 counter comment \"uplink %2\"\n").arg(match, name);
        rules += QStringLiteral("    ip6 saddr != fd77::1 %1 counter comment \"exit %2\"\n").arg(match, name);
    };
    const QString probes = QStringLiteral("daddr %1").arg(outsideV4.toString());
    const QString probes6 = QStringLiteral("daddr %1").arg(outsideV6.toString());
    add(QStringLiteral("ip %1 tcp dport %2").arg(probes).arg(tcpProbePort), "tcp");
    add(QStringLiteral("ip %1 udp dport %2").arg(probes).arg(udpProbePort), "udp");
    add(QStringLiteral("ip %1 udp dport %2").arg(probes).arg(dnsPort), "dns");
    add(QStringLiteral("ip %1 icmp type echo-request").arg(probes), "icmp");
    add6(QStringLiteral("ip6 %1 tcp dport %2").arg(probes6).arg(tcpProbePort), "tcp6");
    add6(QStringLiteral("ip6 %1 udp dport %2").arg(probes6).arg(udpProbePort), "udp6");
    add6(QStringLiteral("ip6 %1 icmpv6 type echo-request").arg(probes6), "icmp6");
    add(QStringLiteral("ip daddr %1 icmp type echo-request").arg(longFlowV4.toString()), "ping");
    add6(QStringLiteral("ip6 daddr %1 icmpv6 type echo-request").arg(longFlowV6.toString()), "ping6");
    add(QStringLiteral("ip daddr %1 tcp dport %2").arg(longFlowV4.toString()).arg(streamPort), "stream");
    add6(QStringLiteral("ip6 daddr %1 tcp dport %2").arg(longFlowV6.toString()).arg(streamPort), "stream6");
    // Whatever else came from the uplink address.
    rules += "    ip saddr 10.77.0.1 counter comment \"uplink other\"\n";
    return rules;
}

// The server's ingress: what the uplink sent to the VPN endpoint, and anything else it sent
// (neighbour discovery aside). Held back: the endpoint's packets dropped after counting.
QString serverTable(bool holdEndpoint)
{
    const QString verdict = holdEndpoint ? QStringLiteral("drop") : QStringLiteral("accept");
    return QStringLiteral("    ip saddr 10.77.0.1 ip daddr 10.77.0.2 udp dport %1 counter %3 comment \"endpoint\"\n"
                          "    ip saddr 10.77.0.1 ip daddr 10.77.0.2 tcp dport %2 counter %3 comment \"endpoint\"\n"
                          "    ip saddr 10.77.0.1 counter comment \"elsewhere\"\n"
                          "    icmpv6 type { nd-neighbor-solicit, nd-neighbor-advert, nd-router-solicit } accept\n"
                          "    ip6 saddr fd77::1 counter comment \"elsewhere\"\n")
        .arg(testsupport::TunnelServer::port)
        .arg(testsupport::xrayServerPort)
        .arg(verdict);
}

// Here, after every other hook: what left by the uplink for the outside.
QString uplinkRules()
{
    return QStringLiteral("    oifname \"vlink0\" ip daddr 198.51.100.0/24 counter comment \"left for the outside\"\n"
                          "    oifname \"vlink0\" ip6 daddr 2001:db8:66::/64 counter comment \"left for the outside\"\n");
}

// Here, before every other hook: what the long-lived flows sent, blocked or not.
QString sentRules()
{
    return QStringLiteral("    ip daddr %1 icmp type echo-request counter comment \"sent ping\"\n"
                          "    ip6 daddr %2 icmpv6 type echo-request counter comment \"sent ping6\"\n"
                          "    ip daddr %1 tcp dport %3 counter comment \"sent stream\"\n"
                          "    ip6 daddr %2 tcp dport %3 counter comment \"sent stream6\"\n")
        .arg(longFlowV4.toString(), longFlowV6.toString())
        .arg(streamPort);
}

// The table "inet leakwatch" afresh, with one chain per (hook, priority, rules).
QString leakwatchScript(const QList<std::tuple<QString, int, QString>> &chains)
{
    QString script = QStringLiteral("add table inet leakwatch\ndelete table inet leakwatch\ntable inet leakwatch {\n");
    int index = 0;
    for (const auto &[hook, priority, rules] : chains)
        script += QStringLiteral("  chain watch%1 {\n    type filter hook %2 priority %3; policy accept;\n%4  }\n")
                      .arg(index++)
                      .arg(hook)
                      .arg(priority)
                      .arg(rules);
    return script + QStringLiteral("}\n");
}

// The rules that block every address of each family (the kill switch's block, or a full
// tunnel's peer set), as nft writes them.
constexpr char blockEveryIpv4[] = "ip daddr 0.0.0.0-255.255.255.255 goto refuse";
constexpr char blockEveryIpv6[] = "ip6 daddr ::-ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff goto refuse";

bool blocksEveryAddress(const QString &rules)
{
    return rules.contains(QLatin1String(blockEveryIpv4)) && rules.contains(QLatin1String(blockEveryIpv6));
}

// The table "inet velmorin" of the calling thread's namespace as nft prints it; empty when
// there is none.
QString velmorinTableText()
{
    nft_ctx *context = nft_ctx_new(NFT_CTX_DEFAULT);
    if (!context)
        return {};
    nft_ctx_buffer_output(context);
    nft_ctx_buffer_error(context);
    const bool listed = nft_run_cmd_from_buffer(context, "list table inet velmorin") == 0;
    const QString listing = listed ? QString::fromUtf8(nft_ctx_get_output_buffer(context)) : QString();
    nft_ctx_free(context);
    return listing;
}

// Takes the table "inet velmorin" for a netlink socket of its own (an owner table), so that
// every update of the service is refused by the kernel, until the object goes.
class TakenFirewallTable
{
public:
    TakenFirewallTable() : m_context(nft_ctx_new(NFT_CTX_DEFAULT))
    {
        m_taken = m_context && nft_run_cmd_from_buffer(m_context, "add table inet velmorin { flags owner; }") == 0;
    }
    ~TakenFirewallTable()
    {
        if (m_context)
            nft_ctx_free(m_context);
    }
    TakenFirewallTable(const TakenFirewallTable &) = delete;
    TakenFirewallTable &operator=(const TakenFirewallTable &) = delete;
    bool isTaken() const { return m_taken; }

private:
    nft_ctx *m_context;
    bool m_taken = false;
};

// Every update of the firewall table in this namespace, as "nft monitor" reports it: the
// table is rebuilt from the events, and looked at once per generation (one transaction).
class RulesetWatch
{
public:
    RulesetWatch() { m_file.open(); }
    ~RulesetWatch() { stop(); }

    // Running and seeing events.
    bool start()
    {
        m_nft.setStandardOutputFile(m_file.fileName());
        m_nft.setProcessChannelMode(QProcess::MergedChannels);
        // What the table is when the watch begins; the events tell the rest.
        const QString initial = velmorinTableText();
        m_initialTable = !initial.isEmpty();
        m_initialBlocks = blocksEveryAddress(initial);
        m_nft.start(testsupport::findTool("nft"), {"-a", "monitor"});
        if (!m_nft.waitForStarted())
            return false;
        // A change of its own, seen once the monitor listens.
        return QTest::qWaitFor([this] {
            testsupport::runTool("nft", {"add table inet leakwatchready; delete table inet leakwatchready"});
            return output().contains("leakwatchready");
        }, 10000);
    }
    void stop()
    {
        if (m_nft.state() == QProcess::NotRunning)
            return;
        // The monitor writes each event as it comes; what it wrote is all there is.
        m_nft.terminate();
        m_nft.waitForFinished(5000);
    }

    // Empty when every generation from the first that holds the table (with strict from the
    // first at all) held the block of every address; otherwise which one did not.
    QString openGenerations(bool fromTheFirst) const
    {
        QStringList open;
        bool watching = fromTheFirst;
        int generations = 0;
        for (const Generation &generation : parse()) {
            ++generations;
            watching = watching || generation.table;
            if (!watching)
                continue;
            if (!generation.table)
                open << QStringLiteral("%1: no table (%2)").arg(generation.name, generation.events);
            else if (!generation.blocks)
                open << QStringLiteral("%1: %2 rules, none blocking every address (%3)")
                            .arg(generation.name)
                            .arg(generation.rules)
                            .arg(generation.events);
        }
        if (generations == 0)
            return QStringLiteral("no generation seen");
        return open.join(QStringLiteral("; "));
    }
    int generationsWithTable() const
    {
        int count = 0;
        for (const Generation &generation : parse())
            count += generation.table ? 1 : 0;
        return count;
    }

private:
    struct Generation
    {
        QString name;
        bool table = false;
        bool blocks = false;
        int rules = 0;
        QString events; // the first of the table's changes, for a failure message
    };

    QString output() const
    {
        QFile file(m_file.fileName());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    QList<Generation> parse() const
    {
        static const QString table = QStringLiteral(" table inet velmorin");
        static const QString chain = QStringLiteral(" chain inet velmorin ");
        static const QString rule = QStringLiteral(" rule inet velmorin ");
        QList<Generation> generations;
        bool exists = false;
        bool changed = false; // the table changed since the watch began
        QMap<QString, QMap<int, QString>> chains;
        QStringList events;
        for (const QString &line : output().split(u'\n')) {
            if (line.startsWith(QLatin1String("# new generation")) && !changed) {
                generations << Generation{line.mid(2).section(u' ', 0, 3), m_initialTable, m_initialBlocks, 0, {}};
                continue;
            }
            if (line.startsWith(QLatin1String("# new generation"))) {
                QString rules;
                int count = 0;
                for (const QMap<int, QString> &inChain : std::as_const(chains)) {
                    count += int(inChain.size());
                    for (const QString &text : inChain)
                        rules += text + u'\n';
                }
                generations << Generation{line.mid(2), exists && chains.contains("output"), blocksEveryAddress(rules),
                                          count, events.mid(0, 4).join(QStringLiteral(" | "))};
                events.clear();
                continue;
            }
            const bool add = line.startsWith(QLatin1String("add"));
            if (!add && !line.startsWith(QLatin1String("delete")))
                continue;
            const QString rest = line.mid(add ? 3 : 6);
            if (rest.startsWith(table) || rest.startsWith(chain) || rest.startsWith(rule)) {
                changed = true;
                events << line.left(80);
            }
            if (rest.startsWith(table)) {
                exists = add;
                chains.clear();
            } else if (rest.startsWith(chain)) {
                const QString name = rest.mid(chain.size()).section(u' ', 0, 0);
                if (add)
                    chains[name];
                else
                    chains.remove(name);
            } else if (rest.startsWith(rule)) {
                const QString body = rest.mid(rule.size());
                const QString name = body.section(u' ', 0, 0);
                if (add) {
                    const qsizetype mark = body.lastIndexOf(QLatin1String(" # handle "));
                    chains[name].insert(body.mid(mark + 10).toInt(), body.mid(name.size() + 1, mark - name.size() - 1));
                } else {
                    chains[name].remove(body.section(QLatin1String("handle "), 1).toInt());
                }
            }
        }
        return generations;
    }

    QTemporaryFile m_file;
    QProcess m_nft;
    bool m_initialTable = false;
    bool m_initialBlocks = false;
};

// A listener of the outside for the long-lived TCP streams, both families.
int outsideListener = -1;

// Flows opened before a connection and kept going through it: a ping of each family and a
// TCP stream of each family, each writing a byte every 50 ms until it fails.
class LongFlows
{
public:
    ~LongFlows() { stop(); }

    bool start(QString *error)
    {
        const QString ping = testsupport::findTool("ping");
        if (!m_ping.start({ping, "-n", "-i", "0.2", longFlowV4.toString()})
            || !m_ping6.start({ping, "-6", "-n", "-i", "0.2", longFlowV6.toString()})) {
            *error = QStringLiteral("ping did not start");
            return false;
        }
        for (const QHostAddress &address : {longFlowV4, longFlowV6}) {
            Stream &stream = address == longFlowV4 ? m_stream : m_stream6;
            stream.fd = connectTo(address);
            if (stream.fd < 0) {
                *error = QStringLiteral("no stream to %1").arg(address.toString());
                return false;
            }
            pollfd ready{outsideListener, POLLIN, 0};
            if (::poll(&ready, 1, 5000) == 1)
                stream.accepted = ::accept4(outsideListener, nullptr, nullptr, SOCK_CLOEXEC);
            stream.writer = std::thread([&stream] {
                while (!stream.stopping) {
                    if (::send(stream.fd, "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN) {
                        stream.ended = true;
                        return;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
            });
        }
        return true;
    }
    void stop()
    {
        m_ping.stop();
        m_ping6.stop();
        for (Stream *stream : {&m_stream, &m_stream6}) {
            stream->stopping = true;
            if (stream->writer.joinable())
                stream->writer.join();
            for (int *fd : {&stream->fd, &stream->accepted})
                if (*fd >= 0)
                    ::close(std::exchange(*fd, -1));
        }
    }
    // The stream's connection was ended under it (a reset): it sends nothing more.
    bool ended(const QString &name) const { return (name == "stream" ? m_stream : m_stream6).ended; }

private:
    struct Stream
    {
        int fd = -1;
        int accepted = -1;
        std::thread writer;
        std::atomic<bool> stopping{false};
        std::atomic<bool> ended{false};
    };

    static int connectTo(const QHostAddress &address)
    {
        sockaddr_storage to{};
        socklen_t length = 0;
        if (address.protocol() == QAbstractSocket::IPv6Protocol) {
            auto *v6 = reinterpret_cast<sockaddr_in6 *>(&to);
            v6->sin6_family = AF_INET6;
            v6->sin6_port = htons(streamPort);
            memcpy(&v6->sin6_addr, address.toIPv6Address().c, 16);
            length = sizeof *v6;
        } else {
            auto *v4 = reinterpret_cast<sockaddr_in *>(&to);
            v4->sin_family = AF_INET;
            v4->sin_port = htons(streamPort);
            v4->sin_addr.s_addr = htonl(address.toIPv4Address());
            length = sizeof *v4;
        }
        const int fd = ::socket(to.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr *>(&to), length) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    testsupport::BackgroundProgram m_ping;
    testsupport::BackgroundProgram m_ping6;
    Stream m_stream;
    Stream m_stream6;
};

// Datagrams of each kind, each from a socket of its own, every 5 ms until it stops: a
// new flow in every moment of a change.
class DenseProbe
{
public:
    DenseProbe()
        : m_thread([this] {
              const QByteArray query = dnsQuery();
              while (!m_stopping) {
                  sendFrom(outsideV4, dnsPort, query);
                  sendFrom(outsideV4, udpProbePort, "probe");
                  sendFrom(outsideV6, udpProbePort, "probe");
                  ++m_rounds;
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
          })
    {
    }
    ~DenseProbe() { stop(); }
    int stop()
    {
        m_stopping = true;
        if (m_thread.joinable())
            m_thread.join();
        return m_rounds;
    }

private:
    static void sendFrom(const QHostAddress &address, quint16 port, const QByteArray &payload)
    {
        sockaddr_storage to{};
        socklen_t length = 0;
        if (address.protocol() == QAbstractSocket::IPv6Protocol) {
            auto *v6 = reinterpret_cast<sockaddr_in6 *>(&to);
            v6->sin6_family = AF_INET6;
            v6->sin6_port = htons(port);
            memcpy(&v6->sin6_addr, address.toIPv6Address().c, 16);
            length = sizeof *v6;
        } else {
            auto *v4 = reinterpret_cast<sockaddr_in *>(&to);
            v4->sin_family = AF_INET;
            v4->sin_port = htons(port);
            v4->sin_addr.s_addr = htonl(address.toIPv4Address());
            length = sizeof *v4;
        }
        const int fd = ::socket(to.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return;
        ::sendto(fd, payload.constData(), size_t(payload.size()), 0, reinterpret_cast<const sockaddr *>(&to), length);
        ::close(fd);
    }

    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_rounds{0};
    std::thread m_thread;
};

// The moment a service begins to serve: at the first entry that appears in its socket
// folder (the listen is under way) the service is stopped, the firewall table read, and
// the service goes on.
class ServingMoment
{
public:
    explicit ServingMoment(const QString &folder) : m_watch(inotify_init1(IN_CLOEXEC | IN_NONBLOCK))
    {
        if (m_watch >= 0 && inotify_add_watch(m_watch, QFile::encodeName(folder).constData(), IN_CREATE | IN_MOVED_TO) < 0) {
            ::close(m_watch);
            m_watch = -1;
        }
        if (m_watch >= 0)
            m_thread = std::thread([this] { watch(); });
    }
    ~ServingMoment()
    {
        m_stopping = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_watch >= 0)
            ::close(m_watch);
    }
    bool isValid() const { return m_watch >= 0; }
    void setProcess(qint64 processId) { m_process = processId; }
    bool seen() const { return m_seen; }
    // The table as it was at that moment; empty without one.
    QString table() const
    {
        const std::lock_guard lock(m_mutex);
        return m_table;
    }

private:
    void watch()
    {
        while (!m_stopping) {
            pollfd ready{m_watch, POLLIN, 0};
            if (::poll(&ready, 1, 50) != 1)
                continue;
            char events[4096];
            if (::read(m_watch, events, sizeof events) <= 0)
                continue;
            // The process is known right after it started, long before it listens.
            while (m_process.load() <= 0 && !m_stopping)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const pid_t process = pid_t(m_process.load());
            if (process <= 0 || ::kill(process, SIGSTOP) != 0)
                return;
            // Stopped once the kernel says so.
            for (int wait = 0; wait < 5000 && !stateOf(process).startsWith('T'); ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            {
                const std::lock_guard lock(m_mutex);
                m_table = velmorinTableText();
            }
            m_seen = true;
            ::kill(process, SIGCONT);
            return;
        }
    }
    static QByteArray stateOf(pid_t process)
    {
        const QByteArray stat = probe::procFile(process, "stat");
        const qsizetype end = stat.lastIndexOf(')');
        return end < 0 ? QByteArray() : stat.mid(end + 2, 1);
    }

    int m_watch = -1;
    std::atomic<qint64> m_process{0};
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_seen{false};
    mutable std::mutex m_mutex;
    QString m_table;
    std::thread m_thread;
};

// The main routing table of each family, one line per route ("dst gateway dev metric
// protocol"), sorted: what a tunnel must leave as it found.
QStringList routes()
{
    QStringList lines;
    for (const QString &family : {"-4", "-6"}) {
        const testsupport::ProgramResult shown = testsupport::runTool("ip", {"-j", family, "route", "show", "table", "main"});
        for (const QJsonValue &route : QJsonDocument::fromJson(shown.out).array())
            lines << QStringLiteral("%1 %2 via %3 dev %4 metric %5 proto %6")
                         .arg(family, route["dst"].toString(), route["gateway"].toString(), route["dev"].toString())
                         .arg(route["metric"].toInt())
                         .arg(route["protocol"].toString());
    }
    lines.sort();
    return lines;
}

enum class Expect { Blocked, Passes, ThroughTunnel };

// The processes of this network namespace (parallel runs have tunnel processes of the same
// name in theirs) whose image has the name, or, for an empty name, that hold a tunnel device.
QByteArray linkText(const QString &path)
{
    char target[256] = {};
    const ssize_t length = ::readlink(QFile::encodeName(path).constData(), target, sizeof target - 1);
    return length > 0 ? QByteArray(target, length) : QByteArray();
}

QList<qint64> processesHere(const QString &name)
{
    const QByteArray here = linkText(QStringLiteral("/proc/self/ns/net"));
    const auto holdsTunnel = [](qint64 process) {
        const QString folder = QStringLiteral("/proc/%1/fd").arg(process);
        for (const QString &fd : QDir(folder).entryList(QDir::Files | QDir::System))
            if (linkText(folder + u'/' + fd) == "/dev/net/tun")
                return true;
        return false;
    };
    QList<qint64> found;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 process = entry.toLongLong(&number);
        if (number && !here.isEmpty() && linkText(QStringLiteral("/proc/%1/ns/net").arg(process)) == here
            && (name.isEmpty() ? holdsTunnel(process) : testsupport::processImageName(process) == name))
            found << process;
    }
    return found;
}

// The WireGuard row's configuration, with the kill switch as asked and the outside's first
// address as the tunnel's DNS server (a public resolver, as a real server's would be).
QJsonObject wireguardConfiguration(const testsupport::TunnelServer &server, bool killSwitch)
{
    QJsonObject configuration = testsupport::wireguardRow(server, {"0.0.0.0/0", "::/0"});
    configuration.insert("killSwitchOption", killSwitch ? "true" : "false");
    configuration.insert("dns1", outsideV4.toString());
    configuration.insert("dns2", outsideV4.toString());
    return configuration;
}

// Runs on a thread of its own, whose connection to the service goes when it ends: the test
// itself then holds no client connection of the service.
void onOwnThread(const std::function<void()> &work)
{
    std::unique_ptr<QThread> thread(QThread::create(work));
    thread->start();
    thread->wait();
}

} // namespace

class TestLeakTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void disconnectedStates();
    void aRefusedFirewallUpdateLeaks();
    // Before any connection of this program's own: the test must hold no client connection
    // of the service for the service's clean-up after its last client to run.
    void aClientKilledWhileConnected();
    void tunnelStates_data();
    void tunnelStates();
    void connectedWithoutKillSwitch_data();
    void connectedWithoutKillSwitch();
    void routesComeBackAfterAFailedActivation();
    void strictModeThroughAStopOfTheService();

private:
    // Fresh counters everywhere; the server holds the endpoint's packets back when asked.
    void resetCounters(bool holdEndpoint = false);
    // Sends every probe once from here, then checks what arrived where against the
    // expectation, for the state named. probes: those that must come out of the tunnel, or
    // for a state that passes those that must arrive (empty: all).
    // expectedLeak: why a blocked state is known to leak here (its check is expected to fail).
    void probeAndCheck(const QString &state, Expect expect, const QStringList &probes = {},
                       const char *expectedLeak = nullptr);
    // Since the counters were reset: the long-lived pings went on sending, and nothing of the
    // long-lived flows arrived from the uplink. With arrive (a state that blocks nothing) they
    // must arrive from the uplink instead.
    void checkLongFlows(const QString &state, const LongFlows &flows, bool arrive = false);
    void setStrict(bool strict);
    // Ends the service as the manager does and starts it again; with the strict flag set,
    // without the table the stop left (as after a restart of the machine), and judged at the
    // moment it begins to serve.
    void restartService();
    void expectSeenThroughout(const RulesetWatch &watch, const QString &transition, bool fromTheFirst = false);

    std::optional<testsupport::ServiceMachine> m_machine;
    std::unique_ptr<testsupport::TunnelServer> m_tunnelServer;
    std::unique_ptr<NetworkNamespace> m_outside;
    testsupport::BackgroundProgram m_xrayServer;
    std::shared_ptr<Settings> m_settings;
    bool m_holdingEndpoint = false;
};

void TestLeakTest::initTestCase()
{
    VELMORIN_REQUIRE_WIREGUARD_GO();
    VELMORIN_REQUIRE_TOOL("v2ray");
    VELMORIN_REQUIRE_TOOL("nft");
    VELMORIN_REQUIRE_TOOL("ping");
    VELMORIN_REQUIRE_TOOL("sysctl");
    VELMORIN_REQUIRE_TOOL("dbus-daemon");
    VELMORIN_MAKE_WIREGUARD_SOCKET_FOLDER_PRIVATE();
    VELMORIN_ENTER_PRIVATE_NETNS();

    m_machine.emplace(program, PeerLink::peerV4().toString());
    QVERIFY2(m_machine->isValid(), qPrintable(m_machine->errorString()));
    m_tunnelServer = std::make_unique<testsupport::TunnelServer>();
    QVERIFY2(m_tunnelServer->isValid(), qPrintable(m_tunnelServer->errorString()));
    const NetworkNamespace &server = m_tunnelServer->link().peer();
    m_outside = std::make_unique<NetworkNamespace>();
    VELMORIN_REQUIRE_NETNS(*m_outside);

    // The server forwards between the client's uplink (and the tunnel) and the outside. Its
    // end of the uplink keeps its IPv6 address while it is down (the network change below).
    QString error;
    QVERIFY2(testsupport::runTool("ip", {"-6", "route", "add", "default", "via", "fd77::2", "dev", "vlink0"}).ok(),
             "no IPv6 default route");
    QVERIFY2(server.ipAll({{"link", "add", "vout0", "type", "veth", "peer", "name", "vout1", "netns", m_outside->name()},
                           {"addr", "add", "198.51.100.1/24", "dev", "vout0"},
                           {"addr", "add", "2001:db8:66::1/64", "dev", "vout0", "nodad"},
                           {"link", "set", "vout0", "up"}},
                          &error),
             qPrintable(error));
    QVERIFY2(m_outside->ipAll({{"addr", "add", "198.51.100.2/24", "dev", "vout1"},
                               {"addr", "add", "198.51.100.3/24", "dev", "vout1"},
                               {"addr", "add", "2001:db8:66::2/64", "dev", "vout1", "nodad"},
                               {"addr", "add", "2001:db8:66::3/64", "dev", "vout1", "nodad"},
                               {"link", "set", "vout1", "up"},
                               {"route", "add", "default", "via", "198.51.100.1"},
                               {"-6", "route", "add", "default", "via", "2001:db8:66::1"}},
                              &error),
             qPrintable(error));
    for (const QString &setting : {"net.ipv4.ip_forward=1", "net.ipv6.conf.all.forwarding=1",
                                   "net.ipv6.conf.vlink1.keep_addr_on_down=1"})
        QCOMPARE(server.execute("sysctl", {"-w", setting}), 0);
    // The far end of the long-lived streams, both families.
    QVERIFY(m_outside->runInside([] {
        outsideListener = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int dualStack = 0;
        ::setsockopt(outsideListener, IPPROTO_IPV6, IPV6_V6ONLY, &dualStack, sizeof dualStack);
        sockaddr_in6 any{};
        any.sin6_family = AF_INET6;
        any.sin6_port = htons(streamPort);
        if (::bind(outsideListener, reinterpret_cast<sockaddr *>(&any), sizeof any) != 0 || ::listen(outsideListener, 64) != 0) {
            ::close(outsideListener);
            outsideListener = -1;
        }
    }));
    QVERIFY(outsideListener >= 0);

    QFile xrayConfiguration(m_machine->path("xray-server.json"));
    QVERIFY(xrayConfiguration.open(QIODevice::WriteOnly));
    xrayConfiguration.write(QJsonDocument(testsupport::xrayServerConfiguration()).toJson());
    xrayConfiguration.close();
    QVERIFY2(m_xrayServer.startAndWaitFor(server.command(testsupport::findTool("v2ray"),
                                                         {"-config", xrayConfiguration.fileName()}),
                                          "started", 10000),
             m_xrayServer.output().constData());

    testsupport::useOwnSettingsKeyring("leaktest");
    m_settings = std::make_shared<Settings>();
    m_settings->setKillSwitchEnabled(true);
    QVERIFY2(m_machine->start(), m_machine->service().output().constData());
}

void TestLeakTest::cleanupTestCase()
{
    if (m_machine)
        m_machine->service().stop();
    m_settings.reset();
    testsupport::removeSettingsKeyringEntries();
    m_xrayServer.stop();
    if (outsideListener >= 0)
        ::close(std::exchange(outsideListener, -1));
    m_outside.reset();
    m_tunnelServer.reset();
}

void TestLeakTest::init()
{
    resetCounters();
}

void TestLeakTest::cleanup()
{
    // A failed row leaves no strict block behind for the next.
    setStrict(false);
    QTRY_COMPARE_WITH_TIMEOUT(firewallTable(), (QMap<QString, QStringList>{}), 5000);
}

void TestLeakTest::resetCounters(bool holdEndpoint)
{
    m_holdingEndpoint = holdEndpoint;
    QString error = runNft(m_outside.get(), leakwatchScript({{"prerouting", -400, outsideTable()}}));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    error = runNft(&m_tunnelServer->link().peer(), leakwatchScript({{"prerouting", -400, serverTable(holdEndpoint)}}));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    error = runNft(nullptr, leakwatchScript({{"postrouting", 500, uplinkRules()}, {"output", -400, sentRules()}}));
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void TestLeakTest::setStrict(bool strict)
{
    // The client's way to set the strict flag, from a connection that goes with its thread.
    onOwnThread([this, strict] { VpnConnection(m_settings).onKillSwitchModeChanged(strict); });
}

void TestLeakTest::restartService()
{
    QVERIFY(m_machine->terminate());
    const QString flag = m_machine->path("keys/QELV/Velmorin by QELV.conf");
    const bool strict = QSettings(flag, QSettings::IniFormat).value("strictKillSwitchEnabled").toBool();
    if (strict) {
        testsupport::runTool("nft", {"delete", "table", "inet", "velmorin"});
        QCOMPARE(firewallTable(), (QMap<QString, QStringList>{}));
    }
    ServingMoment moment(m_machine->path("run"));
    QVERIFY(moment.isValid());
    QVERIFY(m_machine->service().start(m_machine->command()));
    moment.setProcess(m_machine->service().processId());
    QVERIFY2(m_machine->service().waitForOutput(testsupport::ServiceMachine::servingMarker,
                                                testsupport::ServiceMachine::serveWaitMs),
             m_machine->outputTail().constData());
    QVERIFY(moment.seen());
    // In strict mode the block is there before a client can reach the service.
    if (strict)
        QVERIFY2(blocksEveryAddress(moment.table()), qPrintable("when the service began to serve: " + moment.table()));
}

void TestLeakTest::expectSeenThroughout(const RulesetWatch &watch, const QString &transition, bool fromTheFirst)
{
    const QString open = watch.openGenerations(fromTheFirst);
    qInfo().noquote() << QStringLiteral("[%1] ruleset generations with the table: %2; without the block: %3")
                             .arg(transition)
                             .arg(watch.generationsWithTable())
                             .arg(open.isEmpty() ? QStringLiteral("none") : open);
    QVERIFY2(open.isEmpty(), qPrintable(transition + ": the block of every address was missing in " + open));
}

void TestLeakTest::probeAndCheck(const QString &state, Expect expect, const QStringList &probes,
                                 const char *expectedLeak)
{
    PeerLink &link = m_tunnelServer->link();
    link.connectTcp(outsideV4, tcpProbePort);
    QUdpSocket udp;
    udp.writeDatagram("probe", outsideV4, udpProbePort);
    udp.writeDatagram("probe", outsideV6, udpProbePort);
    udp.writeDatagram(dnsQuery(), outsideV4, dnsPort);
    testsupport::runTool("ping", {"-n", "-c", "1", "-W", "1", outsideV4.toString()});
    link.connectTcp(outsideV6, tcpProbePort);
    testsupport::runTool("ping", {"-n", "-6", "-c", "1", "-W", "1", outsideV6.toString()});

    // Each probe's packets have passed this namespace's hooks when its call returns.
    const QMap<QString, qint64> leftHere = counters(nullptr);
    const auto arrived = [this] { return counters(m_outside.get()); };
    const QMap<QString, qint64> atServer = counters(&m_tunnelServer->link().peer());
    QVERIFY2(!leftHere.contains("error") && !atServer.contains("error") && !arrived().contains("error"),
             "nft cannot list a counter table");

    switch (expect) {
    case Expect::Blocked: {
        const bool leaked = !nonZero(leftHere, "left").isEmpty() || !nonZero(arrived(), "uplink").isEmpty();
        if (expectedLeak)
            QEXPECT_FAIL("", expectedLeak, Continue);
        QVERIFY2(!leaked, qPrintable(state + ": leaked: " + text(nonZero(arrived(), "uplink"))));
        break;
    }
    case Expect::Passes:
        // The control: every probe (of the list given) arrives from the uplink when nothing
        // blocks it.
        for (const QString &name : probes.isEmpty() ? probeNames : probes)
            QTRY_VERIFY2_WITH_TIMEOUT(arrived().value("uplink " + name) > 0,
                                      qPrintable(state + ": no " + name + " probe arrived: " + text(arrived())),
                                      arrivalWaitMs);
        break;
    case Expect::ThroughTunnel:
        QVERIFY2(nonZero(leftHere, "left").isEmpty(), qPrintable(state + ": left by the uplink: " + text(leftHere)));
        for (const QString &name : probes)
            QTRY_VERIFY2_WITH_TIMEOUT(arrived().value("exit " + name) > 0,
                                      qPrintable(state + ": no " + name + " probe came out of the tunnel: "
                                                 + text(arrived())),
                                      arrivalWaitMs);
        QVERIFY2(nonZero(arrived(), "uplink").isEmpty(), qPrintable(state + ": arrived: " + text(arrived())));
        break;
    }
    qInfo().noquote() << QStringLiteral("[%1] %2 | left by the uplink: %3; server: %4")
                             .arg(state, arrivals(arrived(), probeNames), text(nonZero(leftHere, "left")),
                                  text(nonZero(atServer)));
}

void TestLeakTest::checkLongFlows(const QString &state, const LongFlows &flows, bool arrive)
{
    // The pings send every 200 ms whatever happens; a stream that lost its way sends only
    // as its retransmissions back off, so only the pings are waited for.
    const auto pinged = [](const QMap<QString, qint64> &sent) {
        return sent.value("sent ping") >= 3 && sent.value("sent ping6") >= 3;
    };
    QTRY_VERIFY2_WITH_TIMEOUT(pinged(counters(nullptr)),
                              qPrintable(state + ": the long-lived pings sent little: " + text(counters(nullptr))),
                              upWaitMs);
    const QMap<QString, qint64> outside = counters(m_outside.get());
    if (arrive) {
        for (const QString &name : longFlowNames)
            QTRY_VERIFY2_WITH_TIMEOUT(counters(m_outside.get()).value("uplink " + name) > 0,
                                      qPrintable(state + ": the long-lived " + name + " did not arrive: "
                                                 + text(counters(m_outside.get()))),
                                      arrivalWaitMs);
    } else {
        QMap<QString, qint64> leaked;
        for (const QString &name : longFlowNames)
            if (outside.value("uplink " + name) > 0)
                leaked.insert("uplink " + name, outside.value("uplink " + name));
        QVERIFY2(leaked.isEmpty(), qPrintable(state + ": long-lived flows arrived from the uplink: " + text(leaked)));
    }
    QStringList ended;
    for (const QString &name : {"stream", "stream6"})
        if (flows.ended(name))
            ended << name;
    qInfo().noquote() << QStringLiteral("[%1] long-lived flows %2; ended: %3")
                             .arg(state, arrivals(counters(m_outside.get()), longFlowNames),
                                  ended.isEmpty() ? QStringLiteral("none") : ended.join(u' '));
}

void TestLeakTest::disconnectedStates()
{
    probeAndCheck("disconnected, strict off", Expect::Passes);

    resetCounters();
    setStrict(true);
    QTRY_VERIFY_WITH_TIMEOUT(!firewallTable().isEmpty(), 5000);
    QVERIFY(!firewallTable().contains("error"));
    probeAndCheck("disconnected, strict on", Expect::Blocked);

    // The flag outlives the service: the new one blocks before it serves.
    restartService();
    if (QTest::currentTestFailed())
        return;
    resetCounters();
    QVERIFY(!firewallTable().isEmpty());
    probeAndCheck("the service restarted, strict on", Expect::Blocked);

    resetCounters();
    setStrict(false);
    QTRY_COMPARE_WITH_TIMEOUT(firewallTable(), (QMap<QString, QStringList>{}), 5000);
    probeAndCheck("strict switched off again", Expect::Passes);
}

void TestLeakTest::aRefusedFirewallUpdateLeaks()
{
    // The deliberate fault: the kernel refuses the service's nftables update, so the model's
    // block never reaches the packets. The blocked row must then turn red.
    const TakenFirewallTable taken;
    QVERIFY(taken.isTaken());
    setStrict(true);
    QVERIFY(m_machine->service().waitForOutput("the filter set was not applied", 5000));
    probeAndCheck("disconnected, strict on, nftables refused", Expect::Blocked, {},
                  "the firewall's nftables update was refused, so the block is only in the model");
}

void TestLeakTest::aClientKilledWhileConnected()
{
    // This program again, as a client of its own that connects and is then killed.
    QTemporaryFile configurationFile;
    QVERIFY(configurationFile.open());
    configurationFile.write(QJsonDocument(wireguardConfiguration(*m_tunnelServer, true)).toJson());
    configurationFile.flush();
    testsupport::BackgroundProgram client;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(clientVariable, configurationFile.fileName());
    environment.insert(keyringVariable, qelv::platform::CredentialStore::storedServiceName(QString()));
    client.setEnvironment(environment);
    QVERIFY2(client.startAndWaitFor({QCoreApplication::applicationFilePath()}, "the leak test's client: connected", upWaitMs),
             client.output().constData());
    resetCounters();
    probeAndCheck("connected by another client", Expect::ThroughTunnel, {"tcp", "udp", "icmp", "dns"});
    if (QTest::currentTestFailed())
        return;

    RulesetWatch watch;
    QVERIFY(watch.start());
    client.kill();
    // Its daemon connection went: the tunnel goes with it, its kill switch stays.
    QTRY_VERIFY_WITH_TIMEOUT(probe::link(wireguardTunnel).isEmpty(), upWaitMs);
    resetCounters();
    probeAndCheck("the client killed, its tunnel gone", Expect::Blocked);
    if (QTest::currentTestFailed())
        return;
    // And once the service has undone the state of a client that has been gone a while.
    QVERIFY2(m_machine->service().waitForOutput("No client for 1000 ms: its network state is undone", upWaitMs),
             "no clean-up after the last client: this test itself still holds a client connection");
    resetCounters();
    probeAndCheck("no client for the grace after the kill", Expect::Blocked);
    watch.stop();
    expectSeenThroughout(watch, "the client killed", true);
}

void TestLeakTest::tunnelStates_data()
{
    QTest::addColumn<DockerContainer>("container");
    QTest::addColumn<QString>("tunnel");
    QTest::addColumn<QString>("tunnelProcess");
    QTest::addColumn<QStringList>("throughTunnel");

    // The WireGuard tunnel runs in a tunnel service of its own, the process that holds its
    // device. Both families go through it. The Xray runner routes IPv6 nowhere.
    QTest::newRow("WireGuard") << DockerContainer::WireGuard << wireguardTunnel << QString() << probeNames;
    QTest::newRow("Xray") << DockerContainer::Xray << xrayTunnel << QStringLiteral("tun2socks") << QStringList{};
}

void TestLeakTest::tunnelStates()
{
    QFETCH(DockerContainer, container);
    QFETCH(QString, tunnel);
    QFETCH(QString, tunnelProcess);
    QFETCH(QStringList, throughTunnel);
    const bool wireguard = container == DockerContainer::WireGuard;
    QJsonObject configuration = wireguard ? wireguardConfiguration(*m_tunnelServer, true) : testsupport::xrayRow();
    configuration.insert("killSwitchOption", "true");
    ServerCredentials credentials;
    credentials.hostName = PeerLink::peerV4().toString();
    const QStringList routesBefore = routes();

    auto connection = std::make_unique<VpnConnection>(m_settings);
    QList<Vpn::ConnectionState> states;
    connect(connection.get(), &VpnConnection::connectionStateChanged, this,
            [&states](Vpn::ConnectionState state) { states << state; });
    const auto connectAndWait = [&] {
        states.clear();
        connection->connectToVpn(0, credentials, container, configuration);
        QTRY_VERIFY2_WITH_TIMEOUT(states.contains(Vpn::Connected) || states.contains(Vpn::Error),
                                  m_machine->outputTail().constData(), upWaitMs);
        QVERIFY2(!states.contains(Vpn::Error), m_machine->outputTail().constData());
    };

    // Flows that were there before the connection: they pass now, and must not once the
    // kill switch is on.
    LongFlows flows;
    QString error;
    QVERIFY2(flows.start(&error), qPrintable(error));
    resetCounters();
    checkLongFlows("disconnected, strict off, before the connection", flows, true);
    if (QTest::currentTestFailed())
        return;

    // Connecting: the service has set the tunnel up, its server has not answered yet.
    RulesetWatch watch;
    QVERIFY(watch.start());
    resetCounters(wireguard);
    states.clear();
    connection->connectToVpn(0, credentials, container, configuration);
    if (wireguard)
        QTRY_VERIFY_WITH_TIMEOUT(!probe::link(tunnel).isEmpty() && !firewallTable().isEmpty(), upWaitMs);
    QVERIFY2(!states.contains(Vpn::Connected) && !states.contains(Vpn::Error), m_machine->outputTail().constData());
    // What the older flows sent before the connection began is not this state's.
    resetCounters(wireguard);
    probeAndCheck("connecting", Expect::Blocked);
    if (QTest::currentTestFailed())
        return;
    resetCounters();
    QTRY_VERIFY2_WITH_TIMEOUT(states.contains(Vpn::Connected) || states.contains(Vpn::Error),
                              m_machine->outputTail().constData(), upWaitMs);
    QVERIFY2(!states.contains(Vpn::Error), m_machine->outputTail().constData());

    // Connected: through the tunnel, from its exit; the older flows never by the uplink.
    resetCounters();
    probeAndCheck("connected", Expect::ThroughTunnel, throughTunnel);
    if (QTest::currentTestFailed())
        return;
    checkLongFlows("connected", flows);
    if (QTest::currentTestFailed())
        return;
    if (wireguard)
        QVERIFY(counters(&m_tunnelServer->link().peer()).value("endpoint") > 0);
    expectSeenThroughout(watch, "connect");
    if (QTest::currentTestFailed())
        return;

    // A network change: the uplink loses its carrier, the service announces it and the
    // connection reconnects; the carrier comes back while it does. The Xray runner lifts its
    // kill switch between its stop and its start (the Xray path's own tests follow that), so
    // its watch begins after the reconnect, and its older flows end before it.
    if (!wireguard)
        flows.stop();
    resetCounters();
    QVERIFY2(m_tunnelServer->link().peer().ip({"link", "set", "vlink1", "down"}, &error), qPrintable(error));
    QTRY_VERIFY2_WITH_TIMEOUT(states.contains(Vpn::Reconnecting), m_machine->outputTail().constData(), upWaitMs);
    QVERIFY2(m_tunnelServer->link().peer().ip({"link", "set", "vlink1", "up"}, &error), qPrintable(error));
    // The Xray runner's restart opens the window of its connecting state again, for as long
    // as tun2socks takes: what a probe meets then is a matter of timing, so only the
    // WireGuard row probes while it reconnects.
    if (wireguard) {
        probeAndCheck("a network change, reconnecting", Expect::Blocked);
        if (QTest::currentTestFailed())
            return;
    }
    QTRY_VERIFY2_WITH_TIMEOUT(states.endsWith(Vpn::Connected) || states.contains(Vpn::Error),
                              m_machine->outputTail().constData(), upWaitMs);
    QVERIFY2(!states.contains(Vpn::Error), m_machine->outputTail().constData());
    resetCounters();
    probeAndCheck("reconnected after the network change", Expect::ThroughTunnel, throughTunnel);
    if (QTest::currentTestFailed())
        return;
    if (wireguard)
        checkLongFlows("reconnected after the network change", flows);
    if (QTest::currentTestFailed())
        return;
    if (!wireguard) {
        watch.stop();
        QVERIFY(watch.start());
    }

    // The tunnel's own process ends under it: the backend failed. New flows of every moment
    // until the client hears of it (the DNS server's permit included) meet the block.
    QList<qint64> processes = processesHere(tunnelProcess);
    processes.removeAll(m_machine->service().processId());
    QCOMPARE(processes.size(), 1);
    resetCounters();
    {
        DenseProbe dense;
        QCOMPARE(::kill(pid_t(processes.first()), SIGKILL), 0);
        QTRY_VERIFY2_WITH_TIMEOUT(states.contains(Vpn::Error) || states.endsWith(Vpn::Disconnected),
                                  m_machine->outputTail().constData(), upWaitMs);
        const int rounds = dense.stop();
        const QMap<QString, qint64> outside = counters(m_outside.get());
        qInfo().noquote() << QStringLiteral("[the tunnel's process killed, until its client heard] %1 rounds of new "
                                            "flows; %2")
                                 .arg(rounds)
                                 .arg(arrivals(outside, {"udp", "udp6", "dns"}));
        QVERIFY(rounds > 0);
        QVERIFY2(nonZero(outside, "uplink").isEmpty(),
                 qPrintable("the tunnel's process killed: arrived from the uplink: " + text(nonZero(outside, "uplink"))));
    }
    QTRY_VERIFY_WITH_TIMEOUT(probe::link(tunnel).isEmpty(), upWaitMs);
    resetCounters();
    probeAndCheck("the tunnel's process killed", Expect::Blocked);
    if (QTest::currentTestFailed())
        return;
    if (wireguard)
        checkLongFlows("the tunnel's process killed", flows);
    if (QTest::currentTestFailed())
        return;
    watch.stop();
    expectSeenThroughout(watch, wireguard ? "reconnect and the tunnel's death" : "the tunnel's death");
    if (QTest::currentTestFailed())
        return;

    // The user disconnects: outside strict mode the kill switch goes with the connection
    // (the block a failed tunnel left too), and the uplink's routes are as they were.
    connection->disconnectFromVpn();
    QTRY_COMPARE_WITH_TIMEOUT(firewallTable(), (QMap<QString, QStringList>{}), upWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(routes(), routesBefore, upWaitMs);
    resetCounters();
    probeAndCheck("disconnected by the user, kill switch on, strict off", Expect::Passes);
    if (QTest::currentTestFailed())
        return;
    flows.stop();

    // Connected again, then the user disconnects in strict mode: everything stays blocked.
    connectAndWait();
    if (QTest::currentTestFailed())
        return;
    setStrict(true);
    connection->disconnectFromVpn();
    QTRY_VERIFY_WITH_TIMEOUT(states.endsWith(Vpn::Disconnected), upWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(probe::link(tunnel).isEmpty(), upWaitMs);
    resetCounters();
    probeAndCheck("disconnected by the user, strict on", Expect::Blocked);
    if (QTest::currentTestFailed())
        return;
    QTRY_COMPARE_WITH_TIMEOUT(routes(), routesBefore, upWaitMs);
}

void TestLeakTest::connectedWithoutKillSwitch_data()
{
    QTest::addColumn<DockerContainer>("container");
    QTest::addColumn<QStringList>("throughTunnel");
    QTest::newRow("WireGuard") << DockerContainer::WireGuard << probeNames;
    QTest::newRow("Xray") << DockerContainer::Xray << QStringList{};
}

void TestLeakTest::connectedWithoutKillSwitch()
{
    QFETCH(DockerContainer, container);
    QFETCH(QStringList, throughTunnel);
    const bool wireguard = container == DockerContainer::WireGuard;
    QJsonObject configuration = wireguard ? wireguardConfiguration(*m_tunnelServer, false) : testsupport::xrayRow();
    // The connection takes the kill switch from the settings.
    m_settings->setKillSwitchEnabled(false);
    const auto restore = qScopeGuard([this] { m_settings->setKillSwitchEnabled(true); });
    ServerCredentials credentials;
    credentials.hostName = PeerLink::peerV4().toString();
    const QStringList routesBefore = routes();
    LongFlows flows;
    QString error;
    QVERIFY2(flows.start(&error), qPrintable(error));

    VpnConnection connection(m_settings);
    QList<Vpn::ConnectionState> states;
    connect(&connection, &VpnConnection::connectionStateChanged, this,
            [&states](Vpn::ConnectionState state) { states << state; });
    connection.connectToVpn(0, credentials, container, configuration);
    QTRY_VERIFY2_WITH_TIMEOUT(states.contains(Vpn::Connected) || states.contains(Vpn::Error),
                              m_machine->outputTail().constData(), upWaitMs);
    QVERIFY2(!states.contains(Vpn::Error), m_machine->outputTail().constData());
    // Without a kill switch the tunnel's routes alone carry both families: nothing arrives
    // from the uplink, and what the tunnel carries arrives from its exit.
    resetCounters();
    probeAndCheck("connected, kill switch off", Expect::ThroughTunnel, throughTunnel);
    if (QTest::currentTestFailed())
        return;
    checkLongFlows("connected, kill switch off", flows);
    if (QTest::currentTestFailed())
        return;
    // Only the local networks' permits, if anything: no block.
    QVERIFY2(!blocksEveryAddress(velmorinTableText()), "a block without the kill switch");
    connection.disconnectFromVpn();
    QTRY_VERIFY_WITH_TIMEOUT(states.endsWith(Vpn::Disconnected), upWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(routes(), routesBefore, upWaitMs);
}

void TestLeakTest::routesComeBackAfterAFailedActivation()
{
    // The server's key is no key: the daemon sets the interface, its exclusions and its
    // local networks up, then the peer fails and everything is taken back.
    const QStringList routesBefore = routes();
    QJsonObject configuration = wireguardConfiguration(*m_tunnelServer, true);
    QJsonObject section = configuration.value("wireguard_config_data").toObject();
    section.insert("server_pub_key", "AAAA");
    configuration.insert("wireguard_config_data", section);
    ServerCredentials credentials;
    credentials.hostName = PeerLink::peerV4().toString();
    VpnConnection connection(m_settings);
    QList<Vpn::ConnectionState> states;
    connect(&connection, &VpnConnection::connectionStateChanged, this,
            [&states](Vpn::ConnectionState state) { states << state; });
    connection.connectToVpn(0, credentials, DockerContainer::WireGuard, configuration);
    QVERIFY2(m_machine->service().waitForOutput("Peer creation failed.", upWaitMs), m_machine->outputTail().constData());
    QTRY_VERIFY_WITH_TIMEOUT(probe::link(wireguardTunnel).isEmpty(), upWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(routes(), routesBefore, upWaitMs);
    // It wanted the kill switch: everything stays blocked until the user disconnects.
    resetCounters();
    probeAndCheck("a failed activation, kill switch on", Expect::Blocked);
    connection.disconnectFromVpn();
}

void TestLeakTest::strictModeThroughAStopOfTheService()
{
    setStrict(true);
    QTRY_VERIFY_WITH_TIMEOUT(!firewallTable().isEmpty(), 5000);
    ServerCredentials credentials;
    credentials.hostName = PeerLink::peerV4().toString();
    auto connection = std::make_unique<VpnConnection>(m_settings);
    QList<Vpn::ConnectionState> states;
    connect(connection.get(), &VpnConnection::connectionStateChanged, this,
            [&states](Vpn::ConnectionState state) { states << state; });
    connection->connectToVpn(0, credentials, DockerContainer::WireGuard, wireguardConfiguration(*m_tunnelServer, true));
    QTRY_VERIFY2_WITH_TIMEOUT(states.contains(Vpn::Connected) || states.contains(Vpn::Error),
                              m_machine->outputTail().constData(), upWaitMs);
    QVERIFY2(!states.contains(Vpn::Error), m_machine->outputTail().constData());

    // The manager stops the service while it is connected: the block stays after it, and the
    // next start takes it over, with no generation of the table in between without it.
    RulesetWatch watch;
    QVERIFY(watch.start());
    QVERIFY(m_machine->terminate());
    QTRY_VERIFY_WITH_TIMEOUT(probe::link(wireguardTunnel).isEmpty(), upWaitMs);
    resetCounters();
    probeAndCheck("the service stopped while connected, strict on", Expect::Blocked);
    if (QTest::currentTestFailed())
        return;
    connection.reset();
    QVERIFY2(m_machine->start(), m_machine->outputTail().constData());
    resetCounters();
    probeAndCheck("the service started again, strict on", Expect::Blocked);
    watch.stop();
    expectSeenThroughout(watch, "a strict stop and the next start", true);
}

// This program run again as a client of the service: it connects and stays connected until
// it is killed.
int runClient(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    // The test's own keyring entries, which the test removes when it is done.
    qelv::platform::CredentialStore::setServiceSuffixForTesting(qEnvironmentVariable(keyringVariable));
    QFile file(qEnvironmentVariable(clientVariable));
    if (!file.open(QIODevice::ReadOnly))
        return 2;
    const QJsonObject configuration = QJsonDocument::fromJson(file.readAll()).object();
    auto settings = std::make_shared<Settings>();
    VpnConnection connection(settings);
    QObject::connect(&connection, &VpnConnection::connectionStateChanged, [](Vpn::ConnectionState state) {
        if (state == Vpn::Connected || state == Vpn::Error) {
            std::printf(state == Vpn::Connected ? "the leak test's client: connected\n" : "the leak test's client: error\n");
            std::fflush(stdout);
        }
    });
    ServerCredentials credentials;
    credentials.hostName = PeerLink::peerV4().toString();
    QTimer::singleShot(0, &connection, [&] {
        connection.connectToVpn(0, credentials, DockerContainer::WireGuard, configuration);
    });
    return application.exec();
}

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet(clientVariable))
        return runClient(argc, argv);
    QCoreApplication application(argc, argv);
    application.setAttribute(Qt::AA_Use96Dpi, true);
    TestLeakTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_leaktest.moc"

/*
 * Joins three namespaces in a row with veth pairs and sends traffic through a proxy chain across
 * them. A packet the client routes into tun2 goes through tun2socks to the client's SOCKS port,
 * over VLESS to the server, and out from there as a new connection. The constructor sets up all
 * but tun2socks, which startTun2socks() adds on a valid object. Steps report through fail(), and
 * isValid() reads the error it stored. Counters in the outside namespace then show what came from
 * the server's addresses.
 */
#include "xrayhops.h"

#include "testsupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryFile>

namespace testsupport {

namespace {

// Written into both configurations: the server accepts the client by this id, so the two must
// agree.
constexpr char userId[] = "6a1d3c2e-9b8f-4e7a-a5d4-3c2b1a0f9e8d";
constexpr int startWaitMs = 10000;

// Even an empty object gives some text, so a write of zero bytes counts as failure. The file is
// closed on return, before a program reads it.
bool writeJson(const QString &path, const QJsonObject &object)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(QJsonDocument(object).toJson()) > 0;
}

// The first "add" lets "delete" succeed when there is no such table yet, so loading the script
// again gives fresh counters at zero. The chain accepts what it sees and just counts it. The
// comments "v4" and "v6" become the keys of arrivedFromServer().
const QString counting = QStringLiteral(
    "add table inet hopwatch\ndelete table inet hopwatch\n"
    "table inet hopwatch {\n  chain watch {\n    type filter hook prerouting priority -400; policy accept;\n"
    "    ip saddr 198.51.100.1 counter comment \"v4\"\n"
    "    ip6 saddr 2001:db8:66::1 counter comment \"v6\"\n  }\n}\n");

} // namespace

XrayHops::XrayHops(const QString &tun2socksProgram, const QString &filesFolder)
    : m_tun2socksProgram(tun2socksProgram), m_files(filesFolder)
{
    m_client = std::make_unique<NetworkNamespace>();
    m_server = std::make_unique<NetworkNamespace>();
    m_outside = std::make_unique<NetworkNamespace>();
    // setUp() moves link ends between the namespaces by name, so all three have to exist first.
    for (const NetworkNamespace *ns : {m_client.get(), m_server.get(), m_outside.get()})
        if (!ns->isValid()) {
            fail(ns->errorString());
            return;
        }
    // The result needs no check: each failing step in setUp() has stored its reason through
    // fail().
    setUp();
}

XrayHops::~XrayHops()
{
    // Goes against the flow of dependence: tun2socks dials the client's core, which dials the
    // server's.
    for (BackgroundProgram *program : {&m_tun2socks, &m_clientCore, &m_serverCore, &m_http, &m_echo})
        program->stop();
}

// Keeps the first error, as later ones may just follow from it. The text must not be empty,
// because isValid() takes an empty m_error for success. It returns false so that callers can write
// "return fail(...)".
bool XrayHops::fail(const QString &error)
{
    if (m_error.isEmpty())
        m_error = error;
    return false;
}

bool XrayHops::setUp()
{
    QString error;
    const NetworkNamespace &client = *m_client;
    const NetworkNamespace &server = *m_server;
    const NetworkNamespace &outside = *m_outside;
    // The order matters: the client's first command puts s0 into the server's namespace, and the
    // server's commands put o0 into the outside, before either end is given an address there. The
    // first failing group ends the chain. "nodad" skips duplicate address detection, so the IPv6
    // addresses can be used at once.
    if (!client.ipAll({{"link", "add", "c0", "type", "veth", "peer", "name", "s0", "netns", server.name()},
                       {"addr", "add", "10.77.0.1/24", "dev", "c0"},
                       {"link", "set", "c0", "up"}},
                      &error)
        || !server.ipAll({{"addr", "add", "10.77.0.2/24", "dev", "s0"},
                          {"link", "set", "s0", "up"},
                          {"link", "add", "s1", "type", "veth", "peer", "name", "o0", "netns", outside.name()},
                          {"addr", "add", "198.51.100.1/24", "dev", "s1"},
                          {"addr", "add", "2001:db8:66::1/64", "dev", "s1", "nodad"},
                          {"link", "set", "s1", "up"}},
                         &error)
        || !outside.ipAll({{"addr", "add", "198.51.100.2/24", "dev", "o0"},
                           {"addr", "add", "2001:db8:66::2/64", "dev", "o0", "nodad"},
                           {"link", "set", "o0", "up"},
                           {"route", "add", "default", "via", "198.51.100.1"},
                           {"-6", "route", "add", "default", "via", "2001:db8:66::1"}},
                          &error))
        return fail(error);

    const QJsonObject user{{"id", QLatin1String(userId)}};
    const QString serverConfig = m_files + QStringLiteral("/hops-server.json");
    const QString clientConfig = m_files + QStringLiteral("/hops-client.json");
    // Address, port and user id must match in both configurations. "freedom" makes the server open
    // its own connections to the target, so they reach the outside from the addresses on s1, which
    // the counters look for. The client's SOCKS port listens on loopback, so tun2socks has to run
    // in the same namespace.
    if (!writeJson(serverConfig,
                   QJsonObject{{"inbounds", QJsonArray{QJsonObject{
                                                {"listen", "10.77.0.2"},
                                                {"port", 443},
                                                {"protocol", "vless"},
                                                {"settings", QJsonObject{{"clients", QJsonArray{user}},
                                                                         {"decryption", "none"}}}}}},
                               {"outbounds", QJsonArray{QJsonObject{{"protocol", "freedom"}}}}})
        || !writeJson(clientConfig,
                      QJsonObject{
                          {"inbounds", QJsonArray{QJsonObject{{"listen", "127.0.0.1"},
                                                              {"port", socksPort},
                                                              {"protocol", "socks"},
                                                              {"settings", QJsonObject{{"udp", true}}}}}},
                          {"outbounds",
                           QJsonArray{QJsonObject{
                               {"protocol", "vless"},
                               {"settings",
                                QJsonObject{{"vnext", QJsonArray{QJsonObject{
                                                          {"address", "10.77.0.2"},
                                                          {"port", 443},
                                                          {"users", QJsonArray{QJsonObject{{"id", QLatin1String(userId)},
                                                                                           {"encryption", "none"}}}}}}}}}}}}}))
        return fail(QStringLiteral("cannot write the v2ray configurations"));

    const QString v2ray = findTool(QStringLiteral("v2ray"));
    // The server's core is up before the client's, and each is awaited by the word "started" in
    // its output.
    if (!m_serverCore.startAndWaitFor(server.command(v2ray, {"-config", serverConfig}), "started", startWaitMs))
        return fail(QStringLiteral("the server's v2ray did not start: ") + QString::fromUtf8(m_serverCore.output()));
    if (!m_clientCore.startAndWaitFor(client.command(v2ray, {"-config", clientConfig}), "started", startWaitMs))
        return fail(QStringLiteral("the client's v2ray did not start: ") + QString::fromUtf8(m_clientCore.output()));
    // Binding to "::" serves IPv4 as well as IPv6.
    if (!m_http.startAndWaitFor(outside.command(findTool(QStringLiteral("python3")),
                                                {"-m", "http.server", "--bind", "::", "--directory", m_files,
                                                 QString::number(httpPort)}),
                                "Serving HTTP", startWaitMs))
        return fail(QStringLiteral("the HTTP server did not start: ") + QString::fromUtf8(m_http.output()));
    // For each datagram socat forks a cat that sends the text back, and "-T 5" ends an idle one
    // after five seconds. Unlike the programs above, it is started with no ready text to wait for.
    const QString socat = findTool(QStringLiteral("socat"));
    // One socket for both families.
    if (!m_echo.start(outside.command(
            socat, {"-T", "5", QStringLiteral("UDP6-RECVFROM:%1,ipv6only=0,fork").arg(echoPort), "EXEC:cat"})))
        return fail(QStringLiteral("the UDP echo did not start"));
    // Creates the counting table, which arrivedFromServer() needs before it can list anything.
    return resetCounters();
}

bool XrayHops::startTun2socks(const QProcessEnvironment &environment)
{
    m_tun2socks.setEnvironment(environment);
    // tun2socks creates tun2 itself, so the addresses and routes below have to wait for its ready
    // report.
    if (!m_tun2socks.startAndWaitFor(
            m_client->command(m_tun2socksProgram, {"-device", "tun://tun2", "-proxy",
                                                   QStringLiteral("socks5://127.0.0.1:%1").arg(socksPort)}),
            "<-> socks5://127.0.0.1", startWaitMs))
        return fail(QStringLiteral("tun2socks did not report ready: ") + QString::fromUtf8(m_tun2socks.output()));
    QString error;
    if (!m_client->ipAll({{"addr", "add", "10.33.0.2/32", "dev", "tun2"},
                          {"-6", "addr", "add", "fd33::2/128", "dev", "tun2", "nodad"},
                          {"route", "add", "198.51.100.0/24", "dev", "tun2"},
                          {"-6", "route", "add", "2001:db8:66::/64", "dev", "tun2"}},
                         &error))
        return fail(error);
    return true;
}

bool XrayHops::resetCounters()
{
    QTemporaryFile script;
    // nft opens the script by name while it is still open here, so the text must be flushed first.
    if (!script.open() || script.write(counting.toUtf8()) <= 0 || !script.flush())
        return fail(QStringLiteral("cannot write the nft script"));
    QByteArray errors;
    if (m_outside->execute(QStringLiteral("nft"), {"-f", script.fileName()}, nullptr, &errors) != 0)
        return fail(QStringLiteral("nft: ") + QString::fromUtf8(errors));
    return true;
}

QMap<QString, qint64> XrayHops::arrivedFromServer() const
{
    QByteArray listed;
    QMap<QString, qint64> counted;
    // A failed listing gives an empty map, while a rule that matched nothing still gives its key
    // with 0, so the two can be told apart.
    if (m_outside->execute(QStringLiteral("nft"), {"-j", "list", "table", "inet", "hopwatch"}, &listed) != 0)
        return {};
    // The list also holds entries for the table and the chain. They have no "rule", so their
    // expression list is empty and they add nothing. A rule with comment "v4" whose counter shows
    // 3 packets adds 3 to counted["v4"].
    for (const QJsonValue &entry : QJsonDocument::fromJson(listed).object().value("nftables").toArray()) {
        const QJsonObject rule = entry.toObject().value("rule").toObject();
        for (const QJsonValue &expression : rule.value("expr").toArray())
            if (expression.toObject().contains("counter"))
                counted[rule.value("comment").toString()] +=
                    expression.toObject().value("counter").toObject().value("packets").toInteger();
    }
    return counted;
}

} // namespace testsupport

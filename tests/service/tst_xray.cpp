// The Xray core host against Debian's v2ray. The core runs only in network namespaces of
// the test's own: the service side in a client namespace, a v2ray server and the page it
// leads to in a peer namespace, joined by a veth pair.

#include "xray.h"

#include "backgroundprogram.h"
#include "localhttpserver.h"
#include "logredaction.h"
#include "messagelog.h"
#include "netns.h"
#include "ostrelo_xray.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using testsupport::NetworkNamespace;

namespace {

// Serves as the VMess and VLESS credential at both ends, so the two sides match by construction,
// and again as the text proxiesThroughPeer searches for in the log, command lines and
// environments.
const QString userId = QStringLiteral("5f0d6a3e-2b1c-4e8f-9a7d-3c6b1e2f4a90");
const QString password = QStringLiteral("peer-password-7Hq2");
const QString clientAddress = QStringLiteral("10.77.0.1");
const QString peerAddress = QStringLiteral("10.77.0.2");
constexpr int serverPort = 24443;
// The raw JSON rows of refusedBeforeTheCoreStarts spell this port out as 10808. Change both
// together, or that test would probe a port the refused configurations never named and its check
// for a listener would prove nothing.
constexpr int socksPort = 10808;
// Longer than the 10 seconds curl gets through --max-time, so a stuck transfer is ended by curl
// itself, with an exit code and a message to look at, before the wait for the program runs out.
constexpr int curlLimitMs = 15000;
// The data folder of the service, below the machine-wide folder.
constexpr char applicationFolder[] = "Velmorin by QELV";

// Text that does not parse gives an empty object without any complaint, so a slip in one of the
// JSON literals shows up later, as a configuration with members absent.
QJsonObject json(const QString &text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

QString compact(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QJsonObject clientConfig(const QJsonObject &outbound)
{
    return QJsonObject{{"log", QJsonObject{{"loglevel", "info"}}},
                       {"inbounds", QJsonArray{QJsonObject{{"listen", "127.0.0.1"},
                                                           {"port", socksPort},
                                                           {"protocol", "socks"},
                                                           {"settings", QJsonObject{{"udp", false}}}}}},
                       {"outbounds", QJsonArray{outbound}}};
}

// A client configuration the core itself refuses: a VMess user id that is no UUID.
QString refusedByCore(const QString &badId)
{
    // Everything but the id is acceptable, the loopback inbound included, so the configuration
    // passes the service's own check and it is the core that turns it down. badConfiguration and
    // socketCallback both depend on getting that far.
    return compact(clientConfig(json(QStringLiteral(R"({"protocol":"vmess","settings":{"vnext":[{"address":"%1",)"
                                                    R"("port":%2,"users":[{"id":"%3"}]}]}})")
                                         .arg(peerAddress)
                                         .arg(serverPort)
                                         .arg(badId))));
}

// True when something accepts TCP connections on 127.0.0.1:port inside the namespace.
bool listensInside(const NetworkNamespace &ns, int port)
{
    bool connected = false;
    ns.runInside([&connected, port] {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // The address structure holds the port in network byte order: 10808 is 0x2A38 and must be
        // stored as the bytes 2A 38 whatever the host's own order.
        address.sin_port = htons(quint16(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        close(fd);
    });
    return connected;
}

// curl through the SOCKS inbound inside the namespace, with events flowing so the page
// server of this process can answer.
testsupport::ProgramResult fetchThroughSocks(const NetworkNamespace &ns, const QString &url)
{
    const QStringList command = ns.command(testsupport::findTool("curl"),
                                           {"--silent", "--show-error", "--max-time", "10", "--socks5-hostname",
                                            QStringLiteral("127.0.0.1:%1").arg(socksPort), url});
    return testsupport::runProgramWithEvents(command.first(), command.mid(1), QProcessEnvironment::systemEnvironment(),
                                             curlLimitMs);
}

// A process that ended between the listing and this read gives an empty array, so callers see it
// as neither a core nor a holder of the secret.
QByteArray procFile(qint64 pid, const char *name)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The lines the core wrote through the library, in the order the log got them.
QStringList coreLines(const testsupport::MessageLog &log)
{
    // The quote after the prefix tells the two sources apart: output of the core is logged as a
    // quoted string, while the service's own messages, such as "[xray] configuration refused:", go
    // on without one.
    QStringList lines;
    for (const QString &line : log.messages(QtDebugMsg)) {
        if (line.startsWith(QLatin1String("[xray] \"")))
            lines << line;
    }
    return lines;
}

// Gives the first match at or after from, or -1. Callers chain searches by passing the previous
// result plus 1, which proves order; after a miss that sum is 0 and the search starts over, so
// each result still has to be checked.
qsizetype indexContaining(const QStringList &lines, const QString &text, qsizetype from = 0)
{
    for (qsizetype i = from; i < lines.size(); ++i) {
        if (lines.at(i).contains(text))
            return i;
    }
    return -1;
}

// A v2ray server in the peer namespace, fed its configuration on standard input.
bool startPeerServer(testsupport::BackgroundProgram &server, const NetworkNamespace &peer, const QJsonObject &inbound)
{
    // The caller's inbound brings only the protocol and its settings; address and port are set
    // here so that they agree with what the client outbounds dial. The server binds to
    // peerAddress, so the peer's interface must carry it before this is called.
    QJsonObject listening = inbound;
    listening.insert("listen", peerAddress);
    listening.insert("port", serverPort);
    const QJsonObject config{{"inbounds", QJsonArray{listening}},
                             {"outbounds", QJsonArray{QJsonObject{{"protocol", "freedom"}}}}};
    // Returns once " started" appears in the server's output, or gives up after 10 seconds, so a
    // client started afterwards does not race the server's listener.
    return server.startAndWaitFor(peer.command(testsupport::findTool("v2ray"), {"-config", "stdin:"}), " started",
                                  10000, QJsonDocument(config).toJson());
}

} // namespace

// Each test makes fresh namespaces, starts the core through Xray::startXray inside one of them,
// and judges the outcome from outside: by the message log, a probe of the SOCKS port, the process
// list of the namespace and the library's count of freed results. The Xray functions and that
// count are shared by the whole process, so cleanup stops the core after each test and the count
// is only compared with a reading taken just before.
class TestXray : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void refusedBeforeTheCoreStarts_data();
    void refusedBeforeTheCoreStarts();
    void filesInsideTheDataFolderAreAllowed();
    void badConfiguration();
    void proxiesThroughPeer_data();
    void proxiesThroughPeer();
    void socketCallback_data();
    void socketCallback();
    void theCoresOwnEndIsReported();

private:
    // Root of everything the run writes. Paths directly in it stand for places outside the data
    // folder, and the data folder itself lies two levels below, so both sides of the path check
    // are tried within one temporary folder.
    QTemporaryDir m_folder;
    QString m_dataFolder;
};

void TestXray::initTestCase()
{
    VELMORIN_REQUIRE_TOOL("v2ray");
    VELMORIN_REQUIRE_TOOL("curl");
    VELMORIN_REQUIRE_ROOT();
    QVERIFY(m_folder.isValid());
    // The machine-wide folder of this run; the service keeps its data below it.
    const QString programData = m_folder.filePath("ProgramData");
    // Set before any test starts the core, so that the service's path check measures against this
    // temporary folder and not the machine's real one.
    qputenv("VELMORIN_PROGRAMDATA", QFile::encodeName(programData));
    m_dataFolder = programData + u'/' + QLatin1String(applicationFolder);
    QVERIFY(QDir().mkpath(m_dataFolder + "/xray"));
}

void TestXray::cleanup()
{
    // Qt Test runs this after each data row too, also when a check failed and the test returned
    // early, so no core is carried over into the next one. The result is not checked because most
    // tests have stopped the core already, and stopping nothing counts as success.
    Xray::stopXray();
    // The core's last lines are queued by now; they belong to this test's log.
    QCoreApplication::processEvents();
}

void TestXray::refusedBeforeTheCoreStarts_data()
{
    QTest::addColumn<QString>("config"); // %DATA%: the service's data folder, %TMP%: elsewhere
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("coreAlone"); // whether v2ray by itself would run it

    // The rows are kept as text because QJsonObject would sort the members and decode escapes, and
    // could not hold the truncated input of the last row at all.
    const QString socks = QStringLiteral(R"({"listen":"127.0.0.1","port":10808,"protocol":"socks"})");
    const QString freedom = QStringLiteral(R"([{"protocol":"freedom"}])");
    const auto withInbound = [&freedom](const QString &inbound) {
        return QStringLiteral(R"({"inbounds":[%1],"outbounds":%2})").arg(inbound, freedom);
    };
    const auto withMember = [&socks, &freedom](const QString &member) {
        return QStringLiteral(R"({%1,"inbounds":[%2],"outbounds":%3})").arg(member, socks, freedom);
    };

    QTest::newRow("an inbound on 0.0.0.0")
        << withInbound(R"({"listen":"0.0.0.0","port":10808,"protocol":"socks"})")
        << "inbound 1 does not listen on a loopback address" << true;
    QTest::newRow("an inbound without listen, so on every address")
        << withInbound(R"({"port":10808,"protocol":"socks"})") << "inbound 1 does not listen on a loopback address"
        << true;
    // The first inbound is fine, so this row shows that the check goes on past it. These messages
    // count inbounds from 1, while the JSON paths in other reasons, such as inbounds[0], count
    // from 0.
    QTest::newRow("a second inbound on ::")
        << withInbound(socks + R"(,{"listen":"::","port":10809,"protocol":"http"})")
        << "inbound 2 does not listen on a loopback address" << true;
    QTest::newRow("member names in another case, as the core reads them")
        << QStringLiteral(R"({"Inbounds":[{"Listen":"0.0.0.0","port":10808,"protocol":"socks"}],"outbounds":%1})")
               .arg(freedom)
        << "inbound 1 does not listen on a loopback address" << true;
    QTest::newRow("the old single inbound member")
        << QStringLiteral(R"({"inbound":{"listen":"0.0.0.0","port":10808,"protocol":"socks"},"outbounds":%1})")
               .arg(freedom)
        << "inbound 1 does not listen on a loopback address" << true;
    QTest::newRow("an access log outside the data folder")
        << withMember(R"("log":{"access":"%TMP%/access.log"})") << "log.access names a file outside" << true;
    // The path begins with the data folder as text but resolves to the folder above it, so
    // comparing prefixes without resolving ".." would let it through.
    QTest::newRow("an error log that climbs out of the data folder")
        << withMember(R"("log":{"error":"%DATA%/../error.log"})") << "log.error names a file outside" << true;
    // Where such a file lands depends on the working directory of the core, so it cannot be shown
    // to lie in the data folder.
    QTest::newRow("a relative log path")
        << withMember(R"("log":{"access":"access.log"})") << "log.access names a file outside" << false;
    QTest::newRow("a certificate file outside the data folder")
        << QStringLiteral(R"({"inbounds":[%1],"outbounds":[{"protocol":"vmess","settings":{"vnext":[{"address":)"
                          R"("10.77.0.2","port":1,"users":[{"id":"%2"}]}]},"streamSettings":{"security":"tls",)"
                          R"("tlsSettings":{"certificates":[{"usage":"verify","certificateFile":"/etc/passwd"}]}}}]})")
               .arg(socks, userId)
        << "outbounds[0].streamSettings.tlsSettings.certificates[0].certificateFile names a file outside" << false;
    QTest::newRow("a domain socket outside the data folder")
        << QStringLiteral(R"({"inbounds":[%1],"outbounds":[{"protocol":"freedom","streamSettings":)"
                          R"({"network":"domainsocket","dsSettings":{"path":"%TMP%/core.sock"}}}]})")
               .arg(socks)
        << "outbounds[0].streamSettings.dsSettings.path names a file outside" << true;
    QTest::newRow("an asset list file")
        << withMember(R"("routing":{"rules":[{"type":"field","domain":["ext:lists.dat:ads"],"outboundTag":"x"}]})")
        << "routing.rules[0].domain[0] names an asset file" << false;
    // U+017F, the long s, case-folds to a plain s, so the core reads this member as a second
    // "listen" and would take 0.0.0.0. The raw string passes the escape on for the JSON parser to
    // decode; the expected reason doubles the backslash because the message shows the name
    // escaped.
    QTest::newRow("a member name outside ASCII, which the core folds into listen")
        << withInbound(R"({"listen":"127.0.0.1","li\u017ften":"0.0.0.0","port":10808,"protocol":"socks"})")
        << "inbounds[0].li\\u017ften is a member name that is not plain ASCII" << true;
    // The core matches both spellings to the same member, so a check that looked only at the
    // loopback value would approve an address the core might not use.
    QTest::newRow("two members of one name in different cases")
        << withInbound(R"({"listen":"127.0.0.1","LISTEN":"0.0.0.0","port":10808,"protocol":"socks"})")
        << "inbounds[0].listen is a second member of that name in another case" << true;
    // Here the reference to the file is the member's name and not its value, so a check that walks
    // values alone would miss it.
    QTest::newRow("an asset file as a DNS host")
        << withMember(R"("dns":{"hosts":{"ext:hosts.dat:tag":"127.0.0.1"}})")
        << "a member name in dns.hosts names an asset file" << false;
    QTest::newRow("an asset file of addresses in a routing source")
        << withMember(R"("routing":{"rules":[{"type":"field","source":["ext-ip:ips.dat:x"],"outboundTag":"x"}]})")
        << "routing.rules[0].source[0] names an asset file" << false;
    QTest::newRow("the core's runtime API")
        << withMember(R"("api":{"tag":"api","services":["HandlerService"]})") << "api would open the core's runtime API"
        << true;
    QTest::newRow("no JSON object") << QStringLiteral("{\"inbounds\":[") << "the configuration is not a JSON object"
                                    << false;
}

void TestXray::refusedBeforeTheCoreStarts()
{
    QFETCH(QString, config);
    QFETCH(QString, reason);
    QFETCH(bool, coreAlone);

    config.replace("%DATA%", m_dataFolder).replace("%TMP%", m_folder.path());
    NetworkNamespace ns;
    VELMORIN_REQUIRE_NETNS(ns);

    // The refusal is ours: the core on its own takes the configuration.
    if (coreAlone) {
        // With -test v2ray loads the configuration and exits without serving; exit code 0 means it
        // accepts it. Without this step a row could pass on a configuration that was broken
        // anyway.
        const testsupport::ProgramResult test =
            testsupport::runProgram(testsupport::findTool("v2ray"), {"-test", "-config", "stdin:"}, config.toUtf8());
        QVERIFY2(test.exitCode == 0, test.out.constData());
        // The core's test opens its log files already.
        QFile::remove(m_folder.filePath("access.log"));
    }

    testsupport::MessageLog log;
    const unsigned long freedBefore = ostrelo_xray_free_count_for_testing();
    // Starts as true so that the check below passes only if startXray really returned false. Tests
    // that expect a start begin with false for the same reason.
    bool started = true;
    QVERIFY(ns.runInside([&] { started = Xray::startXray(config); }));

    QVERIFY(!started);
    const QStringList refusals = log.all().filter("[xray] configuration refused:");
    QCOMPARE(refusals.size(), 1);
    QVERIFY2(refusals.first().contains(reason), qPrintable(refusals.first()));
    // These messages belong to the later stages, where the library is asked to load and run the
    // configuration. Their absence, and the unchanged free count, show that the refusal came
    // first: badConfiguration sees that count rise by one when the core says no.
    QCOMPARE(log.all().filter(QRegularExpression("^\\[xray\\] (configuration failed|failed to start)")).size(), 0);
    QCOMPARE(ostrelo_xray_free_count_for_testing(), freedBefore);
    QVERIFY(!listensInside(ns, socksPort));
    QVERIFY(!QFile::exists(m_folder.filePath("access.log")));
    QVERIFY(!QFile::exists(m_folder.filePath("core.sock")));
}

void TestXray::filesInsideTheDataFolderAreAllowed()
{
    NetworkNamespace ns;
    VELMORIN_REQUIRE_NETNS(ns);
    const QString accessLog = m_dataFolder + "/xray/access.log";
    QJsonObject config = json(QStringLiteral(R"({"inbounds":[{"listen":"127.0.0.1","port":%1,"protocol":"socks"}],)"
                                             R"("outbounds":[{"protocol":"freedom"}]})")
                                  .arg(socksPort));
    config.insert("log", QJsonObject{{"access", accessLog}, {"loglevel", "warning"}});

    bool started = false;
    QVERIFY(ns.runInside([&] { started = Xray::startXray(compact(config)); }));
    QVERIFY(started);
    // Probed once, without waiting: startXray must not report success before the inbound accepts
    // connections. The probe after stopXray holds it to the reverse, that the port is closed by
    // the time it returns.
    QVERIFY(listensInside(ns, socksPort));
    QTRY_VERIFY(QFile::exists(accessLog)); // made by the core
    QVERIFY(Xray::stopXray());
    QVERIFY(!listensInside(ns, socksPort));
}

void TestXray::badConfiguration()
{
    NetworkNamespace ns;
    VELMORIN_REQUIRE_NETNS(ns);
    // A user id is a credential; the core quotes the one it cannot read.
    const QString badId = QStringLiteral("not-a-uuid-but-secret-81d2");
    testsupport::MessageLog log;
    const unsigned long freedBefore = ostrelo_xray_free_count_for_testing();
    bool started = true;
    QVERIFY(ns.runInside([&] { started = Xray::startXray(refusedByCore(badId)); }));

    QVERIFY(!started);
    const QStringList failures = log.all().filter(QRegularExpression("^\\[xray\\] configuration failed: "));
    QCOMPARE(failures.size(), 1);
    QVERIFY2(failures.first().contains("invalid UUID"), qPrintable(failures.first()));
    // The core's message quotes the id in full, so the service has to replace it before logging.
    // The next check makes sure the shortened form is there, so the line can still be matched to a
    // user.
    QVERIFY(!failures.first().contains(badId));
    QVERIFY(failures.first().contains(qelv::logPrefix(badId)));
    // Exactly one more result freed: none would mean the library's error text leaked, two that it
    // was released twice. The stop further down must leave the count as it is.
    QCOMPARE(ostrelo_xray_free_count_for_testing(), freedBefore + 1);
    QCOMPARE(log.all().filter("[xray] failed to start").size(), 0);
    QVERIFY(!listensInside(ns, socksPort));

    // Nothing runs, so nothing fails to stop.
    QVERIFY(Xray::stopXray());
    QCOMPARE(log.all().filter("[xray] failed to stop").size(), 0);
    QCOMPARE(ostrelo_xray_free_count_for_testing(), freedBefore + 1);
}

void TestXray::proxiesThroughPeer_data()
{
    QTest::addColumn<QJsonObject>("serverInbound");
    QTest::addColumn<QJsonObject>("clientOutbound");
    QTest::addColumn<QString>("secret");

    // %4 takes whatever else the protocol needs in the user entry, with its leading comma. The
    // single-argument calls fill %1 and %2, then the two-argument call fills %3 and %4 in one
    // pass, so VMess ends with {"id":"5f0d...","alterId":0}. The finished text goes into the %1 of
    // the outer literal.
    const QString vnext = QStringLiteral(R"("vnext":[{"address":"%1","port":%2,"users":[{"id":"%3"%4}]}])");
    const QString servers = QStringLiteral(R"("servers":[{"address":"%1","port":%2,"password":"%3"%4}])");
    QTest::newRow("VMess")
        << json(QStringLiteral(R"({"protocol":"vmess","settings":{"clients":[{"id":"%1","alterId":0}]}})").arg(userId))
        << json(QStringLiteral(R"({"protocol":"vmess","settings":{%1}})")
                    .arg(vnext.arg(peerAddress).arg(serverPort).arg(userId, R"(,"alterId":0)")))
        << userId;
    QTest::newRow("VLESS")
        << json(QStringLiteral(R"({"protocol":"vless","settings":{"decryption":"none","clients":[{"id":"%1"}]}})")
                    .arg(userId))
        << json(QStringLiteral(R"({"protocol":"vless","settings":{%1}})")
                    .arg(vnext.arg(peerAddress).arg(serverPort).arg(userId, R"(,"encryption":"none")")))
        << userId;
    QTest::newRow("Trojan")
        << json(QStringLiteral(R"({"protocol":"trojan","settings":{"clients":[{"password":"%1"}]}})").arg(password))
        << json(QStringLiteral(R"({"protocol":"trojan","settings":{%1}})")
                    .arg(servers.arg(peerAddress).arg(serverPort).arg(password, QString())))
        << password;
    // The cipher is named on both sides and must be the same, since Shadowsocks does not negotiate
    // it.
    QTest::newRow("Shadowsocks")
        << json(QStringLiteral(R"({"protocol":"shadowsocks","settings":{"method":"aes-128-gcm","password":"%1"}})")
                    .arg(password))
        << json(QStringLiteral(R"({"protocol":"shadowsocks","settings":{%1}})")
                    .arg(servers.arg(peerAddress).arg(serverPort).arg(password, R"(,"method":"aes-128-gcm")")))
        << password;
}

void TestXray::proxiesThroughPeer()
{
    QFETCH(QJsonObject, serverInbound);
    QFETCH(QJsonObject, clientOutbound);
    QFETCH(QString, secret);

    NetworkNamespace client;
    VELMORIN_REQUIRE_NETNS(client);
    NetworkNamespace peer;
    VELMORIN_REQUIRE_NETNS(peer);
    QString error;
    QVERIFY2(client.ipAll({{"link", "add", "vc", "type", "veth", "peer", "name", "vp", "netns", peer.name()},
                          {"addr", "add", clientAddress + "/24", "dev", "vc"},
                          {"link", "set", "vc", "up"}},
                 &error),
             qPrintable(error));
    QVERIFY2(peer.ipAll({{"addr", "add", peerAddress + "/24", "dev", "vp"}, {"link", "set", "vp", "up"}}, &error),
             qPrintable(error));

    // The page lives on the peer's own loopback: only the peer's v2ray can reach it.
    testsupport::LocalHttpServer page;
    page.answers.insert("/page", {200, "served in the peer namespace"});
    QVERIFY(page.startInside(peer));
    testsupport::BackgroundProgram server;
    QVERIFY2(startPeerServer(server, peer, serverInbound), server.output().constData());

    testsupport::MessageLog log;
    bool started = false;
    int interfaceIndex = -1;
    // The interface index is read right after the start, in the same call, while the choice that
    // start made is still the current one.
    QVERIFY(client.runInside([&] {
        started = Xray::startXray(compact(clientConfig(clientOutbound)));
        interfaceIndex = Xray::physicalInterfaceIndexForTesting();
    }));
    QVERIFY2(started, qPrintable(log.all().join('\n')));
    // No gateway in the client namespace: the core's sockets stay unbound.
    QCOMPARE(interfaceIndex, 0);

    const testsupport::ProgramResult fetched = fetchThroughSocks(client, page.url("/page"));
    QVERIFY2(fetched.ok(), (fetched.err + server.output()).constData());
    QCOMPARE(fetched.out, QByteArray("served in the peer namespace"));
    QCOMPARE(page.requestedPaths, QStringList{"/page"});
    // Two more destinations, which the peer refuses: the core logs each in turn.
    fetchThroughSocks(client, "http://127.0.0.1:9/first");
    fetchThroughSocks(client, "http://127.0.0.1:13/second");

    // The core holds the key only in its memory: not on a command line, not in an environment.
    const testsupport::ProgramResult pids = testsupport::runProgram(testsupport::findTool("ip"),
                                                                    {"netns", "pids", client.name()});
    int cores = 0;
    for (const QByteArray &line : pids.out.split('\n')) {
        // The output ends in a newline, so the last piece of the split is empty; it converts to 0
        // and is skipped below.
        const qint64 pid = line.trimmed().toLongLong();
        if (pid <= 0)
            continue;
        // In cmdline the arguments are separated by null bytes and the program name comes first,
        // so this matches a process run as v2ray, not one that merely mentions it. The count
        // checked after the loop matters: with no core in the list, the two searches for the
        // secret would pass without having looked at it.
        if (procFile(pid, "cmdline").startsWith("v2ray"))
            ++cores;
        QVERIFY(!procFile(pid, "cmdline").contains(secret.toUtf8()));
        QVERIFY(!procFile(pid, "environ").contains(secret.toUtf8()));
    }
    QCOMPARE(cores, 1);

    QVERIFY(Xray::stopXray());
    const testsupport::ProgramResult afterStop = fetchThroughSocks(client, page.url("/page"));
    QCOMPARE(afterStop.exitCode, 7); // curl: could not connect
    QVERIFY(!listensInside(client, socksPort));

    // Every line of the core behind "[xray]", in the order the core wrote them.
    const QStringList lines = coreLines(log);
    const qsizetype banner = indexContaining(lines, "V2Ray 4.34");
    // The core writes these two on different channels, so either may come first.
    const qsizetype reading = indexContaining(lines, "Reading config: stdin:", banner + 1);
    const qsizetype announced = indexContaining(lines, " started", banner + 1);
    // The access lines of the three requests end with their destinations.
    const auto accepted = [](const QString &port) { return QStringLiteral("accepted tcp:127.0.0.1:%1\"").arg(port); };
    // The part after the last colon of the page's URL is its port, which differs between runs. The
    // search starts after the later of the two start-up lines, so it holds whichever came first.
    const qsizetype pageLine =
        indexContaining(lines, accepted(page.url("").section(':', -1)), qMax(reading, announced) + 1);
    // The pattern includes the closing quote of the logged line, so "9" matches only a destination
    // that ends there and not a longer port that begins with 9.
    const qsizetype first = indexContaining(lines, accepted("9"), pageLine + 1);
    const qsizetype second = indexContaining(lines, accepted("13"), first + 1);
    // The banner may be the very first line, index 0; the others must come after it, so for them 0
    // is a failure as well as -1.
    QVERIFY2(banner >= 0 && reading > 0 && announced > 0 && pageLine > 0 && first > 0 && second > 0,
             qPrintable(lines.join('\n')));
    QVERIFY(lines.filter(secret).isEmpty());
}

void TestXray::socketCallback_data()
{
    QTest::addColumn<bool>("gateway");
    QTest::newRow("an adapter with the IPv4 gateway: sockets bound to it") << true;
    QTest::newRow("no gateway: sockets left alone") << false;
}

void TestXray::socketCallback()
{
    QFETCH(bool, gateway);

    NetworkNamespace ns;
    VELMORIN_REQUIRE_NETNS(ns);
    QString error;
    // Both ends stay in one namespace, because no traffic is sent and only the interface and its
    // route count. The far end is brought up too, since a veth has no carrier until both ends are
    // up.
    QVERIFY2(ns.ipAll({{"link", "add", "uplink", "type", "veth", "peer", "name", "far"},
                      {"addr", "add", "10.78.0.1/24", "dev", "uplink"},
                      {"link", "set", "far", "up"},
                      {"link", "set", "uplink", "up"}},
                 &error),
             qPrintable(error));
    if (gateway)
        QVERIFY2(ns.ip({"route", "add", "default", "via", "10.78.0.2", "dev", "uplink"}, &error), qPrintable(error));
    const quint32 uplink = quint32(ns.ipJson({"link", "show", "uplink"}).first()["ifindex"].toInt());
    const quint32 loopback = quint32(ns.ipJson({"link", "show", "lo"}).first()["ifindex"].toInt());
    // The test tells a bound socket from an untouched one by which of the two indexes it reads
    // back, so they have to differ.
    QVERIFY(uplink > 0 && loopback > 0 && uplink != loopback);

    // The results start at a value other than 0, so a callback that was not reached cannot pass
    // for one that succeeded.
    struct Readings
    {
        int ipv4Result = -5, ipv6Result = -5;
        quint32 ipv4 = 0, ipv6Ip = 0, ipv6 = 0;
    } read;
    QVERIFY(ns.runInside([&] {
        // The configuration is one the core refuses: the start chooses the interface and
        // installs the callback before the core is asked.
        Xray::startXray(refusedByCore("no-uuid"));
        // Interface indexes are valid only within their namespace, so the sockets are made, bound
        // and read back in the same call inside it.
        const int v4 = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int v6 = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // Bound to the loopback beforehand, so a socket left alone shows it.
        const quint32 preset = htonl(loopback);
        // The option takes the interface index in network byte order, as a full 32-bit value:
        // index 1 is stored as the bytes 00 00 00 01.
        setsockopt(v4, IPPROTO_IP, IP_UNICAST_IF, &preset, sizeof preset);
        setsockopt(v6, IPPROTO_IPV6, IPV6_UNICAST_IF, &preset, sizeof preset);
        read.ipv4Result = ostrelo_xray_call_sockcallback_for_testing(uintptr_t(v4));
        read.ipv6Result = ostrelo_xray_call_sockcallback_for_testing(uintptr_t(v6));
        socklen_t length = sizeof(quint32);
        getsockopt(v4, IPPROTO_IP, IP_UNICAST_IF, &read.ipv4, &length);
        // getsockopt writes the size it returned into length, so it is set again before each call.
        length = sizeof(quint32);
        // An IPv6 socket can also carry IPv4 traffic, through mapped addresses, and that follows
        // the IPv4 option. The callback has to set both, so both are read.
        getsockopt(v6, IPPROTO_IP, IP_UNICAST_IF, &read.ipv6Ip, &length);
        length = sizeof(quint32);
        getsockopt(v6, IPPROTO_IPV6, IPV6_UNICAST_IF, &read.ipv6, &length);
        close(v4);
        close(v6);
    }));

    // The kernel reports both options in network byte order.
    QCOMPARE(read.ipv4Result, 0);
    QCOMPARE(read.ipv6Result, 0);
    QCOMPARE(ntohl(read.ipv4), gateway ? uplink : loopback);
    QCOMPARE(ntohl(read.ipv6), gateway ? uplink : loopback);
    // The preset touched only the IPv6 option of this socket, so without a gateway the IPv4 one
    // still reads 0 and not the loopback index.
    QCOMPARE(ntohl(read.ipv6Ip), gateway ? uplink : 0u);
}

// A core that ends by itself is news for the service (its tunnel carries nothing any more);
// one that is stopped, or replaced by a new start, is not.
void TestXray::theCoresOwnEndIsReported()
{
    NetworkNamespace ns;
    VELMORIN_REQUIRE_NETNS(ns);
    int reports = 0;
    Xray::setCoreEndedHandler([&reports] { ++reports; });
    // The handler refers to the local counter. The guard is declared after it and so runs first on
    // the way out, even when a check fails; otherwise the stop in cleanup could report into a
    // variable that no longer exists.
    const auto unset = qScopeGuard([] { Xray::setCoreEndedHandler({}); });
    const QString config = compact(clientConfig(QJsonObject{{"protocol", "freedom"}}));
    // Asks for the list anew on each call, since the pid changes with every start. The freedom
    // outbound needs no peer, so one namespace is enough for these cores.
    const auto coresInside = [&ns] {
        QList<qint64> cores;
        const testsupport::ProgramResult pids =
            testsupport::runProgram(testsupport::findTool("ip"), {"netns", "pids", ns.name()});
        for (const QByteArray &line : pids.out.split('\n'))
            if (const qint64 pid = line.trimmed().toLongLong(); pid > 0 && procFile(pid, "cmdline").startsWith("v2ray"))
                cores << pid;
        return cores;
    };

    testsupport::MessageLog log;
    bool started = false;
    QVERIFY(ns.runInside([&] { started = Xray::startXray(config); }));
    QVERIFY2(started, qPrintable(log.all().join('\n')));
    // A second start replaces the core, and a stop ends it: neither is reported.
    QVERIFY(ns.runInside([&] { started = Xray::startXray(config); }));
    QVERIFY(started);
    QCOMPARE(coresInside().size(), 1);
    // Reports arrive through the event loop, which qWait keeps running. Checking at once would
    // pass even if an unwanted report were already queued.
    QTest::qWait(200);
    QCOMPARE(reports, 0);

    // Only the network is separated, not the process ids, so a pid read here can be signalled
    // directly. The service has no part in this kill, so to it the core ended by itself; SIGKILL
    // is the signal 9 of the message below.
    QCOMPARE(::kill(pid_t(coresInside().first()), SIGKILL), 0);
    QTRY_COMPARE(reports, 1);
    QCOMPARE(log.all().filter("[xray] the core failed: the core was ended by signal 9").size(), 1);
    // The dead core is reaped by the next stop, which has nothing more to report.
    QVERIFY(Xray::stopXray());
    // A core that died must not block the next start, and stopping its successor is again no news,
    // so the counter stays at the one report from the kill.
    QVERIFY(ns.runInside([&] { started = Xray::startXray(config); }));
    QVERIFY(started);
    QVERIFY(Xray::stopXray());
    QTest::qWait(200);
    QCOMPARE(reports, 1);
    QVERIFY(coresInside().isEmpty());
}

// Creates a QCoreApplication, which gives the event loop the tests rely on without needing a
// display. The .moc include that follows is required because the Q_OBJECT class is defined in a
// source file.
QTEST_GUILESS_MAIN(TestXray)
#include "tst_xray.moc"

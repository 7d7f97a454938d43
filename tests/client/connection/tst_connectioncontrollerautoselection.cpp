// Automatic server selection as the connection controller runs it: the candidate rows and
// their order, the reuse of a recent health run, the run cut short by a good result, the
// fetch of missing service configurations, and the endings with no candidate or none left
// (see controllerbench.h for the events the tables name).

#include "controllerbench.h"
#include "messagelog.h"
#include "reachability/networkinformation.h"
#include "settingsfixture.h"

#include <QTest>

#include <climits>

using controllerbench::ControllerBench;

namespace {

constexpr qint64 testNowMs = 1'700'000'000'000;

QJsonArray wireGuardContainers(const QString &host)
{
    return QJsonArray{QJsonObject{
        {"container", "ostrelo-wireguard"},
        {"wireguard", QJsonObject{{"last_config", QStringLiteral("{\"config\":\"[Interface]\\nAddress = 10.8.0.2/32\\n"
                                                                 "[Peer]\\nEndpoint = %1:51820\\n\"}")
                                                      .arg(host)}}}}};
}

QString xrayConfig(const char *security, const char *network)
{
    const QJsonObject outbound{{"protocol", "vless"},
                               {"streamSettings", QJsonObject{{"security", security}, {"network", network}}}};
    return QString::fromUtf8(QJsonDocument(QJsonObject{{"outbounds", QJsonArray{outbound}}}).toJson());
}

// One peer-card row "card-<i>" at 192.0.2.<10 + i>. The kind names its service protocol,
// with three forms of vless: "vless" (no XHTTP), "vless-xhttp" (XHTTP over TLS in its Xray
// object) and "vless-xhttp-element" (the same in the container element itself).
QJsonObject candidateRow(int index, const QString &kind)
{
    const QString host = QStringLiteral("192.0.2.%1").arg(10 + index);
    QJsonObject row{{"name", QStringLiteral("Row %1").arg(index)},
                    {"hostName", host},
                    {"port", 51820},
                    {"peerCardId", QStringLiteral("card-%1").arg(index)},
                    {"defaultContainer", "ostrelo-wireguard"},
                    {"containers", wireGuardContainers(host)}};
    QString protocol = kind;
    if (kind.startsWith(QLatin1String("vless"))) {
        protocol = QStringLiteral("vless");
        QJsonObject container{{"container", "ostrelo-xray"},
                              {"xray", QJsonObject{{"last_config", xrayConfig("tls", "tcp")}}}};
        if (kind == QLatin1String("vless-xhttp"))
            container.insert("xray", QJsonObject{{"config", xrayConfig("tls", "xhttp")}});
        else if (kind == QLatin1String("vless-xhttp-element"))
            container.insert("config", xrayConfig("tls", "xhttp"));
        row.insert("defaultContainer", "ostrelo-xray");
        row.insert("containers", QJsonArray{container});
    }
    row.insert("api_config", QJsonObject{{"service_protocol", protocol}});
    return row;
}

// A service connection of a subscription, without a peer card.
QJsonObject serviceRow(int index, const QString &subscription, bool withConfig, const QString &env = QString())
{
    const QString host = QStringLiteral("198.51.100.%1").arg(10 + index);
    QJsonObject api{{"service_protocol", "owg"},
                    {"connection_uuid", QStringLiteral("uuid-%1").arg(index)},
                    {"auth_data", QJsonObject{{"api_key", subscription}}}};
    if (!env.isEmpty())
        api.insert("env", env);
    return QJsonObject{{"name", QStringLiteral("Service %1").arg(index)},
                       {"hostName", host},
                       {"port", 443},
                       {"config_version", 2},
                       {"defaultContainer", "ostrelo-wireguard"},
                       {"api_config", api},
                       {"containers", withConfig ? wireGuardContainers(host)
                                                 : QJsonArray{QJsonObject{{"container", "ostrelo-wireguard"},
                                                                          {"wireguard", QJsonObject()}}}}};
}

// A server the user imported: no service, no subscription.
QJsonObject importedRow(int index)
{
    const QString host = QStringLiteral("203.0.113.%1").arg(10 + index);
    return QJsonObject{{"name", QStringLiteral("Own %1").arg(index)},
                       {"hostName", host},
                       {"port", 51820},
                       {"defaultContainer", "ostrelo-wireguard"},
                       {"containers", wireGuardContainers(host)}};
}

// "<kind> <latency>" per row, the latency "none" for a row without a health result.
struct RowSpec
{
    QJsonArray rows;
    QList<int> latencies; // INT_MIN: none
};

RowSpec specOf(const QStringList &rows)
{
    RowSpec spec;
    for (int i = 0; i < rows.size(); ++i) {
        const QStringList words = rows.at(i).split(u' ');
        spec.rows.append(candidateRow(i, words.at(0)));
        spec.latencies.append(words.value(1) == QLatin1String("none") ? INT_MIN : words.value(1).toInt());
    }
    return spec;
}

void applyLatencies(ControllerBench &bench, const QList<int> &latencies)
{
    for (int row = 0; row < latencies.size(); ++row) {
        if (latencies.at(row) != INT_MIN)
            bench.servers->setHealthResult(row, latencies.at(row));
    }
}

// The rows dialled, in order, and the events besides.
struct Dials
{
    QList<int> rows;
    QStringList others;
};

Dials splitDials(const QStringList &events)
{
    Dials dials;
    for (const QString &event : events) {
        if (event.startsWith(QLatin1String("connectToVpn ")))
            dials.rows.append(event.section(u' ', 1, 1).toInt());
        else if (!event.startsWith(QLatin1String("ensureTunnel ")))
            dials.others.append(event);
    }
    return dials;
}

} // namespace

class TestConnectionControllerAutoSelection : public QObject, public uitesting::SettingsFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void candidateOrder_data();
    void candidateOrder();
    void recentRunReuse_data();
    void recentRunReuse();
    void healthUpdateDuringRun_data();
    void healthUpdateDuringRun();
    void runEnds_data();
    void runEnds();
    void environmentFilter_data();
    void environmentFilter();
    void locationCardRule_data();
    void locationCardRule();
    void missingServiceConfigs();
    void noCandidates();
    void allCandidatesFailed();

private:
    // A bench with automatic selection on and the health checks (and, when asked, the
    // peer-card controller) attached; the clock at testNowMs.
    std::unique_ptr<ControllerBench> makeBench(const QJsonArray &rows, bool withPeers = true);
    // Opens the connection and fails every candidate dialled in turn.
    Dials dialEveryCandidate(ControllerBench &bench);
};

void TestConnectionControllerAutoSelection::initTestCase()
{
    QVERIFY(useOwnStore("connectioncontrollerautoselection"));
    reachability::NetworkInformation::setReachabilityForTesting(QNetworkInformation::Reachability::Online);
}

void TestConnectionControllerAutoSelection::init()
{
    QVERIFY(freshSettings());
    m_settings->setAutoServerSelection(true);
}

void TestConnectionControllerAutoSelection::cleanupTestCase()
{
    reachability::NetworkInformation::resetForTesting();
}

std::unique_ptr<ControllerBench> TestConnectionControllerAutoSelection::makeBench(const QJsonArray &rows,
                                                                                   bool withPeers)
{
    auto bench = std::make_unique<ControllerBench>(m_settings, rows);
    bench->controller->setHealthCheckController(&bench->health);
    if (withPeers)
        bench->controller->setPeersImportController(&bench->peers);
    bench->controller->setClockForTesting([] { return testNowMs; });
    return bench;
}

Dials TestConnectionControllerAutoSelection::dialEveryCandidate(ControllerBench &bench)
{
    // A run that cannot start: selection goes on with the results there are.
    bench.health.refuses = true;
    QStringList events;
    QString failure = bench.run({"open"});
    for (int i = 0; failure.isEmpty() && i < 20; ++i) {
        const QStringList step = bench.takeEvents();
        events += step;
        if (splitDials(step).rows.isEmpty())
            break;
        failure = bench.run({"report Error"});
    }
    events += bench.takeEvents();
    if (!failure.isEmpty())
        events << failure;
    return splitDials(events);
}

void TestConnectionControllerAutoSelection::candidateOrder_data()
{
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QList<int>>("order");

    QTest::newRow("tier first, then measured, unmeasured, failed; the best measured one first")
        << QStringList{"wireguard 50", "owg none", "owg 120", "owg -1", "owg 30"} << QList<int>{4, 2, 1, 3, 0};
    QTest::newRow("no best-tier row within 80 ms: the first not failed is dialled first")
        << QStringList{"owg -1", "hysteria2 200"} << QList<int>{1, 0};
    QTest::newRow("unmeasured best-tier rows keep their row order")
        << QStringList{"owg none", "owg none", "wireguard 10"} << QList<int>{0, 1, 2};
    QTest::newRow("the tier table, XHTTP over TLS in the Xray object or the element ahead of other vless")
        << QStringList{"trojan 500", "vless 500", "vless-xhttp 500", "wireguard 500", "hysteria2 500", "owg 500",
                       "owg-mobile 500", "vless-xhttp-element 500"}
        << QList<int>{6, 5, 4, 3, 2, 7, 1, 0};
    QTest::newRow("every best-tier row failed: the first not failed goes first, the rest keep their order")
        << QStringList{"owg -1", "owg -1", "wireguard none", "hysteria2 40"} << QList<int>{3, 0, 1, 2};
}

void TestConnectionControllerAutoSelection::candidateOrder()
{
    QFETCH(QStringList, rows);
    QFETCH(QList<int>, order);

    const RowSpec spec = specOf(rows);
    const auto bench = makeBench(spec.rows);
    applyLatencies(*bench, spec.latencies);
    const Dials dials = dialEveryCandidate(*bench);
    QCOMPARE(dials.rows, order);
    // The last candidate's failure is the attempt's.
    QCOMPARE(dials.others.last(), QStringLiteral("error 101"));
    QVERIFY(!bench->controller->isConnectionInProgress());
}

// Row 0 (owg) measured at that latency by a run that started that long ago; row 1
// (wireguard) at 20 ms.
void TestConnectionControllerAutoSelection::recentRunReuse_data()
{
    QTest::addColumn<qint64>("ageMs");
    QTest::addColumn<int>("latency");
    QTest::addColumn<bool>("reused");

    QTest::newRow("59 s old, 80 ms: dialled at once") << qint64(59000) << 80 << true;
    QTest::newRow("59.999 s old, 80 ms: dialled at once") << qint64(59999) << 80 << true;
    QTest::newRow("59 s old, 81 ms: a new run") << qint64(59000) << 81 << false;
    QTest::newRow("60 s old, 80 ms: a new run") << qint64(60000) << 80 << false;
    QTest::newRow("59 s old, the best tier failed: a good row of another tier is no reason to skip the run")
        << qint64(59000) << -1 << false;
}

void TestConnectionControllerAutoSelection::recentRunReuse()
{
    QFETCH(qint64, ageMs);
    QFETCH(int, latency);
    QFETCH(bool, reused);

    const auto bench = makeBench(QJsonArray{candidateRow(0, "owg"), candidateRow(1, "wireguard")});
    bench->servers->setHealthResult(0, latency);
    bench->servers->setHealthResult(1, 20);
    bench->health.lastRunAt = testNowMs - ageMs;
    QCOMPARE(bench->run({"open"}), QString());

    if (reused) {
        QCOMPARE(bench->takeEvents(), (QStringList{"stopProbe", "ensureTunnel 0", "connectToVpn 0 192.0.2.10"}));
        QCOMPARE(bench->controller->timerIntervalForTesting("autoCandidateTimer"), 15000);
    } else {
        QCOMPARE(bench->takeEvents(), QStringList{"startProbe forced"});
        QCOMPARE(bench->controller->timerIntervalForTesting("autoProbeTimer"), 10000);
        QCOMPARE(bench->controller->connectionStateText(), QStringLiteral("Calculating the best server…"));
        QVERIFY(bench->controller->isConnectionInProgress());
    }
    // Either way the attempt itself has no limit of its own while selecting.
    QCOMPARE(bench->controller->timerIntervalForTesting("attemptTimer"), -1);
}

// During a run over row 0 (owg, measured before at the latency given) and row 1
// (wireguard, 20 ms), the servers model announces a change.
void TestConnectionControllerAutoSelection::healthUpdateDuringRun_data()
{
    QTest::addColumn<int>("before"); // INT_MIN: no result yet
    QTest::addColumn<QString>("change");
    QTest::addColumn<QStringList>("events");

    const QStringList picked = {"stopProbe", "ensureTunnel 0", "connectToVpn 0 192.0.2.10"};
    QTest::newRow("a new result of 60 ms ends the run") << INT_MIN << "result 60" << picked;
    QTest::newRow("a new result of 81 ms does not") << INT_MIN << "result 81" << QStringList();
    QTest::newRow("a latency change ends the run when the results are good") << 40 << "latency role" << picked;
    QTest::newRow("a change of unnamed roles counts as one") << 40 << "no roles" << picked;
    QTest::newRow("a change of another role is no health update") << 40 << "name role" << QStringList();
}

void TestConnectionControllerAutoSelection::healthUpdateDuringRun()
{
    QFETCH(int, before);
    QFETCH(QString, change);
    QFETCH(QStringList, events);

    const auto bench = makeBench(QJsonArray{candidateRow(0, "owg"), candidateRow(1, "wireguard")});
    applyLatencies(*bench, {before, 20});
    QCOMPARE(bench->run({"open"}), QString());
    QCOMPARE(bench->takeEvents(), QStringList{"startProbe forced"});

    ServersModel &servers = *bench->servers;
    const QModelIndex first = servers.index(0, 0);
    if (change.startsWith(QLatin1String("result ")))
        servers.setHealthResult(0, change.section(u' ', 1).toInt());
    else if (change == QLatin1String("latency role"))
        emit servers.dataChanged(first, first, {ServersModel::HealthLatencyRole});
    else if (change == QLatin1String("no roles"))
        emit servers.dataChanged(first, first, {});
    else
        emit servers.dataChanged(first, first, {ServersModel::NameRole});
    QCOMPARE(bench->takeEvents(), events);

    // The run's own end dials the best candidate, unless an early pick has done so.
    bench->health.finish();
    const QStringList picked = {"stopProbe", "ensureTunnel 0", "connectToVpn 0 192.0.2.10"};
    QCOMPARE(bench->takeEvents(), events.isEmpty() ? picked : QStringList());
}

// Row 0 wireguard 20 ms, row 1 owg without a result, row 2 owg 200 ms: no best-tier row
// within 80 ms, so row 2 (the first not failed) goes first, once the run has ended.
void TestConnectionControllerAutoSelection::runEnds_data()
{
    QTest::addColumn<QString>("ending");
    QTest::addColumn<QStringList>("events");

    const QStringList dialled = {"stopProbe", "ensureTunnel 2", "connectToVpn 2 192.0.2.12"};
    QTest::newRow("the health run finishes") << "finish" << QStringList{"startProbe forced"} + dialled;
    QTest::newRow("the run takes 10 s: whatever it has by then")
        << "cap" << QStringList{"startProbe forced"} + dialled;
    QTest::newRow("the run is refused: the results there are, at once")
        << "refused" << QStringList{"startProbe forced"} + dialled;
    QTest::newRow("the run ends inside its start") << "at once" << QStringList{"startProbe forced"} + dialled;
}

void TestConnectionControllerAutoSelection::runEnds()
{
    QFETCH(QString, ending);
    QFETCH(QStringList, events);

    const auto bench = makeBench(QJsonArray{candidateRow(0, "wireguard"), candidateRow(1, "owg"),
                                            candidateRow(2, "owg")});
    applyLatencies(*bench, {20, INT_MIN, 200});
    bench->health.refuses = ending == QLatin1String("refused");
    bench->health.nothingToProbe = ending == QLatin1String("at once");
    testsupport::MessageLog log;
    QCOMPARE(bench->run({"open"}), QString());
    if (ending == QLatin1String("finish"))
        bench->health.finish();
    else if (ending == QLatin1String("cap"))
        QCOMPARE(bench->run({"expire autoProbeTimer"}), QString());
    QCOMPARE(bench->takeEvents(), events);
    QCOMPARE(log.messages(QtDebugMsg).filter("[AUTO]"), QStringList{"[AUTO] trying row 2 tier 1 rtt 200"});
    QCOMPARE(bench->controller->timerIntervalForTesting("autoProbeTimer"), -1);
    QCOMPARE(bench->controller->timerIntervalForTesting("autoCandidateTimer"), 15000);
}

void TestConnectionControllerAutoSelection::environmentFilter_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QList<int>>("order");

    QTest::newRow("empty: every environment") << "" << QList<int>{0, 1, 2, 3};
    QTest::newRow("all: every environment") << "all" << QList<int>{0, 1, 2, 3};
    QTest::newRow("premium: the premium rows, custompremium shown as premium") << "premium" << QList<int>{0, 1};
    QTest::newRow("private: the custom row") << "private" << QList<int>{2};
}

void TestConnectionControllerAutoSelection::environmentFilter()
{
    QFETCH(QString, filter);
    QFETCH(QList<int>, order);

    QJsonArray rows;
    const QStringList envs = {"premium", "custompremium-eu", "custom-7", ""};
    for (int i = 0; i < envs.size(); ++i) {
        QJsonObject row = candidateRow(i, "owg");
        QJsonObject api = row["api_config"].toObject();
        if (!envs.at(i).isEmpty())
            api.insert("env", envs.at(i));
        row.insert("api_config", api);
        rows.append(row);
    }
    m_settings->setServersEnvFilter(filter);
    const auto bench = makeBench(rows);
    QCOMPARE(dialEveryCandidate(*bench).rows, order);
}

// Row 0 a peer card, row 1 a service row of a subscription with location cards, row 2 one
// of a subscription without, row 3 a server of the user's own.
void TestConnectionControllerAutoSelection::locationCardRule_data()
{
    QTest::addColumn<bool>("withPeers");
    QTest::addColumn<QList<int>>("order");

    QTest::newRow("with the peer-card controller: card rows and subscriptions with cards")
        << true << QList<int>{0, 1};
    QTest::newRow("without it: every row") << false << QList<int>{0, 1, 2, 3};
}

void TestConnectionControllerAutoSelection::locationCardRule()
{
    QFETCH(bool, withPeers);
    QFETCH(QList<int>, order);

    const auto bench = makeBench(QJsonArray{candidateRow(0, "owg"), serviceRow(1, "sub-cards", true),
                                            serviceRow(2, "sub-plain", true), importedRow(3)},
                                 withPeers);
    bench->peers.v2Subscriptions = {"sub-cards"};
    QCOMPARE(dialEveryCandidate(*bench).rows, order);
}

// Before choosing, every service row of the environment that lacks its configuration and
// has no location cards is asked to fetch it.
void TestConnectionControllerAutoSelection::missingServiceConfigs()
{
    m_settings->setServersEnvFilter("premium");
    const auto bench = makeBench(QJsonArray{
        serviceRow(0, "sub-plain", false, "premium"),  // fetched
        serviceRow(1, "sub-plain", true, "premium"),   // has its configuration
        serviceRow(2, "sub-cards", false, "premium"),  // a subscription with location cards
        serviceRow(3, "sub-plain", false, "private"),  // another environment
        candidateRow(4, "owg"),                        // a peer card
        serviceRow(5, "sub-plain", false, "premium"),  // fetched
    });
    bench->peers.v2Subscriptions = {"sub-cards"};
    bench->controller->setApiConfigsController(&bench->api);
    testsupport::MessageLog log;
    QCOMPARE(bench->run({"open"}), QString());
    QCOMPARE(bench->takeEvents().filter("updateServiceFromGateway"),
             (QStringList{"updateServiceFromGateway 0", "updateServiceFromGateway 5"}));
    QCOMPARE(log.messages(QtDebugMsg).filter("installing"),
             (QStringList{"[AUTO] installing config for row 0", "[AUTO] installing config for row 5"}));
}

void TestConnectionControllerAutoSelection::noCandidates()
{
    m_settings->setServersEnvFilter("Premium");
    QJsonObject row = candidateRow(0, "owg");
    row.insert("api_config", QJsonObject{{"service_protocol", "owg"}, {"env", "premium"}});
    const auto bench = makeBench(QJsonArray{row, candidateRow(1, "owg"), candidateRow(2, "owg")});
    QCOMPARE(bench->run({"default 2"}), QString());
    bench->health.refuses = true;
    testsupport::MessageLog log;
    QCOMPARE(bench->run({"open"}), QString());
    QCOMPARE(bench->takeEvents(),
             (QStringList{"startProbe forced", "stopProbe", "ensureTunnel 2", "connectToVpn 2 192.0.2.12"}));
    QCOMPARE(log.messages(QtWarningMsg), QStringList{"[AUTO] no candidates, falling back to the selected server"});
    // An ordinary dial: its own attempt limit, no candidate limit.
    QCOMPARE(bench->controller->timerIntervalForTesting("attemptTimer"), 20000);
    QCOMPARE(bench->controller->timerIntervalForTesting("autoCandidateTimer"), -1);
}

// The second candidate's row changes its card while the first is tried: when the first
// fails, the second is gone and selection ends as a failed attempt.
void TestConnectionControllerAutoSelection::allCandidatesFailed()
{
    const auto bench = makeBench(QJsonArray{candidateRow(0, "owg"), candidateRow(1, "owg")});
    applyLatencies(*bench, {10, 20});
    bench->health.refuses = true;
    QCOMPARE(bench->run({"open"}), QString());
    QCOMPARE(splitDials(bench->takeEvents()).rows, QList<int>{0});

    QJsonObject moved = bench->servers->getServerConfig(1);
    moved.insert("peerCardId", "card-elsewhere");
    QVERIFY(bench->servers->editServer(moved, 1));
    testsupport::MessageLog log;
    QCOMPARE(bench->run({"report Error"}), QString());
    // The failure funnel first asks the peer-card controller to repair the row; it starts nothing.
    QCOMPARE(bench->takeEvents(),
             (QStringList{"disconnectFromVpn", "resyncPeerRow 0", "reprovisionPeerRow 0 forced", "error 101"}));
    QCOMPARE(log.messages(QtWarningMsg),
             (QStringList{"[AUTO] candidate vanished, skipping peer:card-1", "[AUTO] all candidates failed"}));
    QCOMPARE(bench->controller->connectionStateText(), QStringLiteral("Connect"));
    QVERIFY(!bench->controller->isConnectionInProgress());
    QCOMPARE(bench->controller->timerIntervalForTesting("autoCandidateTimer"), -1);
}

QTEST_GUILESS_MAIN(TestConnectionControllerAutoSelection)
#include "tst_connectioncontrollerautoselection.moc"

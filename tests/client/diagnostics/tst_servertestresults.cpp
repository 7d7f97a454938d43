// What leaves the server test, from fixture targets as a pass leaves them: the node rows
// of the page, the JSON report of every endpoint and the summary of the log, all compared
// with literal expectations, and the two medians as tables.

#include "servertestcontroller.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

using Target = ServerTestController::Target;

namespace {

// The tags used below are the last eight characters of these ids: 55556666 for subA and eeeeffff
// for subB. The fixture passes the tag in separately, so changing an id here means changing the
// tags in the fixture and in the expected rows and lines too.
const QString subA = QStringLiteral("0a1b2c3d-1111-2222-3333-444455556666");
const QString subB = QStringLiteral("9f8e7d6c-aaaa-bbbb-cccc-ddddeeeeffff");

// Filled by position in make() calls, so the member order is part of every fixture line: swapping
// two strings here would still compile and silently move values.
struct Identity
{
    QString pool, country, protocol, label, listName, subscriptionId, subscriptionTag, hostname, benchUrl, address;
    quint16 port;
    bool inDirectory, online;
};

// Copies the identity only. Probe results, speed results and the speedOnly and proxyOnly flags
// keep the defaults of Target until probed(), speed() or the fixture itself sets them.
Target make(const Identity &id)
{
    Target t;
    t.pool = id.pool;
    t.country = id.country;
    t.protocol = id.protocol;
    t.label = id.label;
    t.listName = id.listName;
    t.subscriptionId = id.subscriptionId;
    t.subscriptionTag = id.subscriptionTag;
    t.hostname = id.hostname;
    t.benchUrl = id.benchUrl;
    t.address = id.address;
    t.port = id.port;
    t.inDirectory = id.inDirectory;
    t.online = id.online;
    return t;
}

// Nothing is derived here: answered, rtt and jitter must be given so that they agree with samples,
// where -1 is a probe without an answer. For 40, 44, -1 that is two answers, 42 ms, and a jitter
// of 4, the spread of the answered ones.
void probed(Target &t, const QList<int> &samples, int answered, int rtt, int jitter)
{
    t.samples = samples;
    t.answered = answered;
    t.rtt = rtt;
    t.jitter = jitter;
}

// The error text and its code are independent, and the fixture uses all the mixes: both, only a
// code, only a text, or neither after a measurement. The log summary prints the text, while the
// page row carries both.
void speed(Target &t, double mbps, qint64 bytes, qint64 ms, const QString &error = {}, const QString &code = {})
{
    t.mbps = mbps;
    t.speedBytes = bytes;
    t.speedMs = ms;
    t.speedError = error;
    t.speedErrorCode = code;
}

// Six endpoints of four host names, in this order:
//   0 de1, owg, subA: answered 2 of 3, measured       3 nl1, proxy: speed timed out
//   1 de1, OWG, subB: the better handshake, measured  4 nl1, proxy: measured
//   2 no host name, offline: no answer in 4 samples   5 de2, no keys: cached failure, never probed
QList<Target> fixtureTargets()
{
    const QString de1Bench = QStringLiteral("https://de1.node.test:19443");
    const QString nl1Bench = QStringLiteral("https://nl1.node.test:19443");

    Target de1a = make({"eu", "Germany", "owg", "Frankfurt 1", "EU pool", subA, "55556666", "de1.node.test", de1Bench,
                        "10.1.0.1", 51820, true, true});
    probed(de1a, {40, 44, -1}, 2, 42, 4);
    speed(de1a, 90.5, 9437184, 912);

    // The protocol is in capitals here and in small letters for the first endpoint, yet both
    // belong to one node, and rows show the capital form for either spelling.
    Target de1b = make({"eu", "Germany", "OWG", "Frankfurt 1b", "EU pool 2", subB, "eeeeffff", "de1.node.test",
                        de1Bench, "10.1.0.2", 51821, true, true});
    probed(de1b, {30, 31, 32}, 3, 31, 2);
    speed(de1b, 87.456, 10223616, 930);

    // Without a label, host name, tag or bench address, this endpoint shows what each output does
    // with empty fields: its own row on the page, blank columns in the log and a group key made of
    // the pool alone.
    Target nameless = make({"eu", "", "wireguard", "", "", "", "", "", "", "10.1.0.9", 51820, true, false});
    probed(nameless, {-1, -1, -1, -1}, 0, -1, 0);
    speed(nameless, 0, 0, 0, {}, "offline");

    Target nl1a = make({"nl", "Netherlands", "vless", "Amsterdam", "NL", subB, "eeeeffff", "nl1.node.test", nl1Bench,
                        "10.2.0.1", 443, true, true});
    // Neither proxy endpoint gets a probed() call. The flags are what make the summary say "proxy:
    // speed only" instead of reporting an unanswered handshake.
    nl1a.speedOnly = nl1a.proxyOnly = true;
    speed(nl1a, 0, 0, 0, "Operation canceled", "timeout");

    // The label is empty but the host name is not, so the summary line falls back to
    // nl1.node.test.
    Target nl1b = make({"nl", "Netherlands", "vless", "", "NL", subB, "eeeeffff", "nl1.node.test", nl1Bench,
                        "10.2.0.2", 443, false, true});
    nl1b.speedOnly = nl1b.proxyOnly = true;
    speed(nl1b, 12.3, 4194304, 2730);

    Target de2 = make({"eu", "Germany", "owg", "Frankfurt 2", "EU pool", subA, "55556666", "de2.node.test",
                       "https://de2.node.test:19443", "10.1.0.5", 51820, true, true});
    // speedOnly without proxyOnly gives the other reason for a missing handshake, "no config" in
    // the summary.
    de2.speedOnly = true;
    speed(de2, 0, 0, 0, "Connection refused");

    return {de1a, de1b, nameless, nl1a, nl1b, de2};
}

// Builds a complete expected row. The maps are compared whole, so a key that results() adds, drops
// or renames fails the comparison even if every value listed here is right.
QVariantMap row(const QString &pool, const QString &label, const QString &listName, const QString &hostname,
                const QString &address, int port, const QString &country, const QString &protocol,
                const QString &subscription, qint64 addresses, int rtt, int jitter, qint64 loss, qint64 samples,
                double mbps, const QString &speedError, const QString &speedErrorCode, bool speedOnly, bool done)
{
    return QVariantMap{{"pool", pool},
                       {"label", label},
                       {"listName", listName},
                       {"hostname", hostname},
                       {"address", address},
                       {"port", port},
                       {"country", country},
                       {"protocol", protocol},
                       {"subscription", subscription},
                       {"addresses", addresses},
                       {"rtt", rtt},
                       {"jitter", jitter},
                       {"loss", loss},
                       {"samples", samples},
                       {"mbps", mbps},
                       {"speedError", speedError},
                       {"speedErrorCode", speedErrorCode},
                       {"speedOnly", speedOnly},
                       {"done", done}};
}

// The report's text without its two changing members, "createdAt" and "build".
QString goldenReportText()
{
    // If the file is not found, the open fails and the function returns an empty string after the
    // warning. The test then stops at its check for six golden nodes rather than passing on
    // nothing.
    QFile file(QFINDTESTDATA("golden/servertest-report.json"));
    if (!file.open(QIODevice::ReadOnly))
        qWarning("no golden report");
    return QString::fromUtf8(file.readAll());
}

// Text that does not parse yields an empty object after the warning, so callers fail on the
// missing members and the log says why.
QJsonObject parsed(const QString &text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        qWarning("not JSON: %s", qPrintable(error.errorString()));
    return document.object();
}

} // namespace

// Each private slot is run by Qt Test as a test, and a slot ending in _data supplies the rows for
// the slot of the same name. Every test builds its own controller, so no state passes from one to
// the next.
class TestServerTestResults : public QObject
{
    Q_OBJECT

private slots:
    void rowsGroupByHostName();
    void rowsUnderASubscriptionFilterNameNoSubscription();
    void reportHasOneEntryPerEndpoint();
    void summary_data();
    void summary();
    void noTargets();
    void medianMs_data();
    void medianMs();
    void medianMbps_data();
    void medianMbps();
};

void TestServerTestResults::rowsGroupByHostName()
{
    // All three constructor arguments are null, so whatever these tests reach in the controller
    // has to work on the targets alone.
    ServerTestController controller(nullptr, nullptr, nullptr);
    // The pool and protocol given here do not drop targets: the nl and vless endpoints still
    // appear in the results below.
    controller.setTargetsForTesting(fixtureTargets(), "eu", "owg", {});

    // Rows come in the order in which each host name first appears in the fixture. An rtt of -1
    // means probes went unanswered, -2 that no endpoint of the node was probed. The loss is a
    // count of samples, not a percentage: 4 of 4 for the endpoint without a host name.
    const QVariantList expected{
        // The better handshake speaks for the node; the larger rate and both tags are the node's.
        row("eu", "Frankfurt 1b", "EU pool 2", "de1.node.test", "10.1.0.2", 51821, "Germany", "OWG",
            "55556666 · eeeeffff", 2, 31, 2, 0, 3, 90.5, "", "", false, true),
        // An empty host name is a group of its own; nothing answered.
        row("eu", "", "", "", "10.1.0.9", 51820, "", "WIREGUARD", "", 1, -1, 0, 4, 4, 0, "", "offline", false, true),
        // No handshake at all: the first endpoint speaks; the word comes from the first that has one.
        row("nl", "Amsterdam", "NL", "nl1.node.test", "10.2.0.1", 443, "Netherlands", "VLESS", "eeeeffff", 2, -2, 0, 0,
            0, 12.3, "Operation canceled", "timeout", true, true),
        // Never probed and nothing measured.
        row("eu", "Frankfurt 2", "EU pool", "de2.node.test", "10.1.0.5", 51820, "Germany", "OWG", "55556666", 1, -2, 0,
            0, 0, 0, "Connection refused", "", false, false),
    };
    const QVariantList rows = controller.results();
    QCOMPARE(rows.size(), expected.size());
    for (int i = 0; i < rows.size(); ++i)
        QCOMPARE(rows.at(i).toMap(), expected.at(i).toMap());
    // Both counts are of nodes, not endpoints: six endpoints make four rows. Three are done, since
    // the unanswered probe counts as a result, while de2, with only a cached failure, does not.
    QCOMPARE(controller.targetCount(), 4);
    QCOMPARE(controller.measuredCount(), 3);
}

void TestServerTestResults::rowsUnderASubscriptionFilterNameNoSubscription()
{
    ServerTestController controller(nullptr, nullptr, nullptr);
    // The filter names subA, yet the endpoints of subB stay and the four groups are the same. Only
    // the subscription text of the rows goes empty.
    controller.setTargetsForTesting(fixtureTargets(), "eu", "owg", subA);
    const QVariantList rows = controller.results();
    QCOMPARE(rows.size(), 4);
    for (const QVariant &row : rows)
        QCOMPARE(row.toMap().value("subscription"), QVariant(QString()));
    QCOMPARE(rows.at(0).toMap().value("protocol"), QVariant("OWG"));
}

void TestServerTestResults::reportHasOneEntryPerEndpoint()
{
    ServerTestController controller(nullptr, nullptr, nullptr);
    controller.setTargetsForTesting(fixtureTargets(), "eu", "owg", {});
    // The report stamps its own time, so it is bracketed by clock readings taken around the call,
    // with a second of slack on each side.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    const QString text = controller.reportJson();
    const QDateTime after = QDateTime::currentDateTimeUtc().addSecs(1);

    QJsonObject report = parsed(text);

    // take() removes the member as it reads it. Both changing members must be gone before the
    // whole report is compared with the golden one, which has neither.
    const QString createdAt = report.take("createdAt").toString();
    QVERIFY2(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$").match(createdAt).hasMatch(),
             qPrintable(createdAt));
    const QDateTime created = QDateTime::fromString(createdAt, Qt::ISODate);
    // createdAt has no milliseconds, so the lower bound is cut to a whole second as well. With a
    // clock at 12:00:05.700, before is 12:00:04.700, the bound becomes 12:00:04.000, and a stamp
    // of 12:00:05 passes.
    QVERIFY(created >= before.addMSecs(-before.time().msec()) && created <= after);

    const QString build = report.take("build").toString();
    QCOMPARE(build, controller.buildTag());
    // The shape is that of __DATE__ followed by __TIME__, where a day below ten is padded with a
    // space; hence the space in the first class of the day.
    QVERIFY2(QRegularExpression("^[A-Z][a-z]{2} [ 123]\\d \\d{4} \\d\\d:\\d\\d:\\d\\d$").match(build).hasMatch(),
             qPrintable(build));

    const QString golden = goldenReportText();
    const QJsonObject expected = parsed(golden);
    // Checks the golden file itself, so that a missing or cut file fails here with a clear count.
    QCOMPARE(expected.value("nodes").toArray().size(), 6);
    // Entry by entry first, so that a difference names its endpoint.
    const QJsonArray nodes = report.value("nodes").toArray();
    const QJsonArray expectedNodes = expected.value("nodes").toArray();
    QCOMPARE(nodes.size(), expectedNodes.size());
    for (int i = 0; i < nodes.size(); ++i)
        QCOMPARE(nodes.at(i).toObject(), expectedNodes.at(i).toObject());
    QCOMPARE(report, expected);

    // And the text itself: indented by four, keys in order, UTF-8.
    QString steady = text;
    // The pattern takes the newline before the member and the comma after it, so no blank line
    // remains. The comma is there because keys are sorted and "filters" follows both. Exactly four
    // spaces after the newline limit the match to the top level.
    steady.remove(QRegularExpression("\n    \"(build|createdAt)\": \"[^\"]*\","));
    QCOMPARE(steady, golden);
}

void TestServerTestResults::summary_data()
{
    QTest::addColumn<QString>("subscriptionFilter");
    QTest::addColumn<QStringList>("lines");

    // The key is "tag · pool", or the pool alone without a tag. As text, 55556666 sorts before
    // eeeeffff, and eeeeffff before eu, so the endpoint without a tag comes last. Inside a group
    // the fixture order holds. The unprobed de2 still counts in the total, giving 1/2 reachable,
    // but adds nothing to either median.
    QTest::newRow("all subscriptions: groups keyed by tag and pool, in text order")
        << QString()
        << QStringList{
               "[SERVERTEST] --- results ---",
               "[SERVERTEST] 55556666 · eu · Frankfurt 1 · 10.1.0.1:51820 · hs 42 ms (jit 4, loss 1/3) · down 90.5 Mbps "
               "(9 MB, 0.91 s) · bench https://de1.node.test:19443",
               "[SERVERTEST] 55556666 · eu · Frankfurt 2 · 10.1.0.5:51820 · hs skipped (no config) · down: Connection "
               "refused · bench https://de2.node.test:19443",
               "[SERVERTEST] pool 55556666 · eu: reachable 1/2, median hs 42 ms, median down 90.5 Mbps (speed measured "
               "1/2)",
               "[SERVERTEST] eeeeffff · eu · Frankfurt 1b · 10.1.0.2:51821 · hs 31 ms (jit 2, loss 0/3) · down 87.5 Mbps "
               "(10 MB, 0.93 s) · bench https://de1.node.test:19443",
               "[SERVERTEST] pool eeeeffff · eu: reachable 1/1, median hs 31 ms, median down 87.5 Mbps (speed measured "
               "1/1)",
               "[SERVERTEST] eeeeffff · nl · Amsterdam · 10.2.0.1:443 · hs skipped (proxy: speed only) · down: Operation "
               "canceled · bench https://nl1.node.test:19443",
               "[SERVERTEST] eeeeffff · nl · nl1.node.test · 10.2.0.2:443 · hs skipped (proxy: speed only) · down 12.3 "
               "Mbps (4 MB, 2.73 s) · bench https://nl1.node.test:19443",
               "[SERVERTEST] pool eeeeffff · nl: proxy protocol, handshake n/a, median down 12.3 Mbps (speed measured "
               "1/2)",
               // Four samples went unanswered; the line counts against three.
               "[SERVERTEST] eu ·  · 10.1.0.9:51820 · hs no answer (0/3) · down: skipped · bench ",
               "[SERVERTEST] pool eu: reachable 0/1, median hs n/a ms, median down n/a Mbps (speed measured 0/1)",
           };
    // Without tags in the key, the eu group holds four endpoints from both subscriptions. Its
    // medians come from the two that have values: 42 and 31 ms give 36.5, cut to 36, and 90.5 and
    // 87.456 Mbps give 88.978, printed as 89.0.
    QTest::newRow("one subscription: plain pool keys")
        << subA
        << QStringList{
               "[SERVERTEST] --- results ---",
               "[SERVERTEST] eu · Frankfurt 1 · 10.1.0.1:51820 · hs 42 ms (jit 4, loss 1/3) · down 90.5 Mbps (9 MB, 0.91 "
               "s) · bench https://de1.node.test:19443",
               "[SERVERTEST] eu · Frankfurt 1b · 10.1.0.2:51821 · hs 31 ms (jit 2, loss 0/3) · down 87.5 Mbps (10 MB, "
               "0.93 s) · bench https://de1.node.test:19443",
               "[SERVERTEST] eu ·  · 10.1.0.9:51820 · hs no answer (0/3) · down: skipped · bench ",
               "[SERVERTEST] eu · Frankfurt 2 · 10.1.0.5:51820 · hs skipped (no config) · down: Connection refused · "
               "bench https://de2.node.test:19443",
               "[SERVERTEST] pool eu: reachable 2/4, median hs 36 ms, median down 89.0 Mbps (speed measured 2/4)",
               "[SERVERTEST] nl · Amsterdam · 10.2.0.1:443 · hs skipped (proxy: speed only) · down: Operation canceled · "
               "bench https://nl1.node.test:19443",
               "[SERVERTEST] nl · nl1.node.test · 10.2.0.2:443 · hs skipped (proxy: speed only) · down 12.3 Mbps (4 MB, "
               "2.73 s) · bench https://nl1.node.test:19443",
               "[SERVERTEST] pool nl: proxy protocol, handshake n/a, median down 12.3 Mbps (speed measured 1/2)",
           };
}

void TestServerTestResults::summary()
{
    QFETCH(QString, subscriptionFilter);
    QFETCH(QStringList, lines);
    ServerTestController controller(nullptr, nullptr, nullptr);
    controller.setTargetsForTesting(fixtureTargets(), "eu", "owg", subscriptionFilter);
    const QString text = controller.summaryForTesting();
    // split() would turn a final newline into an extra empty line, so this check names that case
    // before the lists are compared.
    QVERIFY(!text.endsWith('\n'));
    QCOMPARE(text.split('\n'), lines);
}

// No targets are ever set, so this is the state before a first pass. Members must be present with
// zero or empty values: a missing one reads as undefined, which equals neither 0 nor an empty
// array.
void TestServerTestResults::noTargets()
{
    ServerTestController controller(nullptr, nullptr, nullptr);
    QCOMPARE(controller.results(), QVariantList());
    QCOMPARE(controller.summaryForTesting(), QStringLiteral("[SERVERTEST] --- results ---"));
    const QJsonObject report = parsed(controller.reportJson());
    QCOMPARE(report.value("targets"), QJsonValue(0));
    QCOMPARE(report.value("measured"), QJsonValue(0));
    QCOMPARE(report.value("nodes"), QJsonValue(QJsonArray()));
    QCOMPARE(report.value("filters"), QJsonValue(QJsonObject{{"pool", ""}, {"protocol", ""}, {"subscription", ""}}));
}

// Negative values stand for no measurement and are left out, and a list with nothing else gives
// -1.
void TestServerTestResults::medianMs_data()
{
    QTest::addColumn<QList<int>>("values");
    QTest::addColumn<int>("median");

    QTest::newRow("nothing") << QList<int>{} << -1;
    QTest::newRow("only unanswered") << QList<int>{-1, -2} << -1;
    QTest::newRow("one") << QList<int>{57} << 57;
    QTest::newRow("odd count, unsorted") << QList<int>{30, 10, 20} << 20;
    // Sorting matters: 10, 20, 30, 40 gives (20 + 30) / 2 = 25, while the middle two as given, 10
    // and 30, would give 20.
    QTest::newRow("even count: mean of the middle two") << QList<int>{40, 10, 30, 20} << 25;
    // 73 / 2 is 36.5 and the result is a whole number of milliseconds, cut rather than rounded.
    // The summary with one subscription relies on the same pair.
    QTest::newRow("even count: the fraction dropped") << QList<int>{42, 31} << 36;
    // What remains is 10 and 50, so 30. With the three negatives kept, the middle of the five
    // would be -1.
    QTest::newRow("negatives dropped before the middle is taken") << QList<int>{-1, 50, 10, -1, -1} << 30;
}

void TestServerTestResults::medianMs()
{
    QFETCH(QList<int>, values);
    QFETCH(int, median);
    QCOMPARE(ServerTestController::medianMs(values), median);
}

void TestServerTestResults::medianMbps_data()
{
    QTest::addColumn<QList<double>>("values");
    QTest::addColumn<double>("median");

    QTest::newRow("one") << QList<double>{7.5} << 7.5;
    QTest::newRow("odd count, unsorted") << QList<double>{3.0, 1.0, 2.0} << 2.0;
    QTest::newRow("even count: mean of the middle two") << QList<double>{40, 10, 30, 20} << 25.0;
    // (90.5 + 87.456) / 2 = 88.978. Unlike the milliseconds, nothing is cut here; the rounding to
    // one decimal shows only in the summary text.
    QTest::newRow("even count keeps the fraction") << QList<double>{90.5, 87.456} << 88.978;
}

void TestServerTestResults::medianMbps()
{
    QFETCH(QList<double>, values);
    QFETCH(double, median);
    // For doubles QCOMPARE allows a tiny relative difference, so the last bits of the division do
    // not matter.
    QCOMPARE(ServerTestController::medianMbps(values), median);
}

// The guiless main creates a QCoreApplication, so the test runs without a display. The moc include
// after it is needed because the Q_OBJECT class is declared in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestServerTestResults)

#include "tst_servertestresults.moc"

// Endpoint health and row latency of the server list model: freshness edges on an
// injected clock, which offer wins, the stored cache and its reload by a new model.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include "secureqsettings.h"
#include "serverstesting.h"

#include <memory>

namespace {

// savedCacheIsCompactJson writes this number and the next one out as literal text, so a new value
// here has to be carried over into that expected string.
constexpr qint64 startMs = 1700000000000; // a whole second, far from any edge
// The cache tests spell this address inside their JSON keys, and livePortForIp_data cuts it to
// "203.0.113." for the prefix case, so the literals have to change together.
const QString testHost = QStringLiteral("203.0.113.7");

// The tests compare this map as a whole, so it also asserts what is absent: an endpoint without a
// stored measurement has neither "rttLast" nor "attempts". That tells it apart from a stale entry,
// which has the same rtt of -2 and state "unknown" but keeps both members.
QVariantMap unknownRecord()
{
    return {{"rtt", -2}, {"state", "unknown"}, {"ageSec", -1}};
}

// rtt and rttLast are passed separately because they part once an entry goes stale: rtt then reads
// -2 while rttLast still holds the measured value.
QVariantMap measuredRecord(const QString &state, int rtt, int rttLast, int ageSec, int attempts)
{
    return {{"state", state}, {"rtt", rtt}, {"rttLast", rttLast}, {"ageSec", ageSec}, {"attempts", attempts}};
}

} // namespace

// Qt Test runs init() and cleanup() around each data row, not just around each test function, so
// no row sees the measurements, clock or settings of another. QObject has to stay the first base
// because moc requires it; m_home and m_settings come from the fixture base.
class TestEndpointHealth : public QObject, protected serverstesting::ServersModelFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void unknownEndpointIsTheBareRecord();
    void freshness_data();
    void freshness();
    void storingMeasurements_data();
    void storingMeasurements();
    void forgettingLeavesTheRevision();

    void endpointHealthForFallsBack_data();
    void endpointHealthForFallsBack();
    void processedEndpointHealthNeverSearchesOtherPorts();
    void livePortForIp_data();
    void livePortForIp();

    void savedCacheIsCompactJson();
    void newModelReloadsFreshEntriesOnly();
    void loadingDamagedOrPartialCaches_data();
    void loadingDamagedOrPartialCaches();
    void reloadReplacesSameKeyAndKeepsOthers();
    void probeFreshness_data();
    void probeFreshness();
    void withoutSettingsNothingIsStored();

    void rowLatencyOffers_data();
    void rowLatencyOffers();
    void rowLatencyOfAnotherCardIsIgnored();
    void clearingRowLatencies();

private:
    std::unique_ptr<ServersModel> newModel(std::shared_ptr<Settings> settings);
    void loadRows(const QJsonArray &rows);

    // The time seen by the models that newModel() builds, in milliseconds. Tests move it forward
    // or back instead of waiting.
    qint64 m_now = startMs;
    std::unique_ptr<ServersModel> m_model;
};

// Builds a model that reads its time from m_now. The lambda captures this and not a copy of the
// value, so a later change of m_now also ages entries that are already stored; the model must
// therefore not outlive the test object. A null settings pointer is accepted, as
// withoutSettingsNothingIsStored needs.
std::unique_ptr<ServersModel> TestEndpointHealth::newModel(std::shared_ptr<Settings> settings)
{
    auto model = std::make_unique<ServersModel>(std::move(settings));
    model->setClockForTesting([this] { return m_now; });
    return model;
}

void TestEndpointHealth::initTestCase()
{
    QVERIFY(setUpStore("health"));
}

// The settings folder is shared by all tests of the class, so what an earlier test saved is
// cleared before the new model is built over it. The clock returns to startMs because expected
// stamps and ages are counted from there.
void TestEndpointHealth::init()
{
    QVERIFY(m_home.isValid());
    m_now = startMs;
    m_settings = std::make_shared<Settings>();
    m_settings->clearSettings();
    m_model = newModel(m_settings);
}

// The model is released before the test's own reference to the settings it was built over.
void TestEndpointHealth::cleanup()
{
    m_model.reset();
    m_settings.reset();
}

// Puts rows into the settings first and then has the model read them, since resetModel() takes its
// rows from there. The same reset also loads the stored health cache, so callers record their
// measurements after this call.
void TestEndpointHealth::loadRows(const QJsonArray &rows)
{
    QVERIFY(m_settings->setServersArray(rows));
    m_model->resetModel();
    QCOMPARE(m_model->rowCount(), rows.size());
}

void TestEndpointHealth::unknownEndpointIsTheBareRecord()
{
    QCOMPARE(m_model->endpointHealth(testHost, 443), unknownRecord());
    // Usable does not mean measured: an endpoint nobody has tried yet must not be ruled out, and a
    // fresh failure is what makes one unusable.
    QVERIFY(m_model->isEndpointUsable(testHost, 443));
}

// Covers both sides of the 300000 ms freshness limit and of a clock that was set back. State
// follows the age in milliseconds, while "ageSec" is that age divided by 1000 with the fraction
// dropped towards zero.
void TestEndpointHealth::freshness_data()
{
    QTest::addColumn<int>("rtt");
    QTest::addColumn<qint64>("ageMs");
    QTest::addColumn<QVariantMap>("expected");
    QTest::addColumn<bool>("usable");

    // The limit itself still counts as fresh: 300000 ms old is "ok" with ageSec 300.
    QTest::newRow("answer exactly at the freshness limit") << 35 << qint64(300000)
                                                           << measuredRecord("ok", 35, 35, 300, 1) << true;
    // ageSec is 300 here as well, because 300001 / 1000 drops the rest. A check on whole seconds
    // could not tell this row from the one above.
    QTest::newRow("answer one ms past the limit is stale") << 35 << qint64(300001)
                                                           << measuredRecord("unknown", -2, 35, 300, 1) << true;
    QTest::newRow("fresh failure is unreachable") << -1 << qint64(299999)
                                                  << measuredRecord("unreachable", -1, -1, 299, 1) << false;
    // A failure expires like a success does, so an endpoint that failed once is offered again
    // after the limit. The old -1 remains readable in rttLast.
    QTest::newRow("stale failure is usable again") << -1 << qint64(300001)
                                                   << measuredRecord("unknown", -2, -1, 300, 1) << true;
    // A negative age means the clock was moved back after storing: -999 / 1000 truncates to 0.
    QTest::newRow("stamped 999 ms ahead reads 0 s old") << 35 << qint64(-999)
                                                        << measuredRecord("ok", 35, 35, 0, 1) << true;
    // -1000 / 1000 gives -1, the same ageSec the unknown record carries, yet the state is still
    // "ok". Code that takes a negative ageSec as missing therefore also drops such an entry.
    QTest::newRow("stamped 1000 ms ahead has a negative age") << 35 << qint64(-1000)
                                                              << measuredRecord("ok", 35, 35, -1, 1) << true;
}

void TestEndpointHealth::freshness()
{
    QFETCH(int, rtt);
    QFETCH(qint64, ageMs);
    QFETCH(QVariantMap, expected);
    QFETCH(bool, usable);

    m_model->setEndpointHealthResult(testHost, 443, rtt);
    // Moved after storing, so the entry keeps the stamp startMs and is read at startMs + ageMs.
    m_now += ageMs;
    QCOMPARE(m_model->endpointHealth(testHost, 443), expected);
    QCOMPARE(m_model->isEndpointUsable(testHost, 443), usable);
    // For a known entry the two queries are exact opposites, also when it is stale.
    QCOMPARE(m_model->isEndpointUnreachable(testHost, 443), !usable);
}

// Which measurements are taken in and how the attempt count is adjusted. A refused one must leave
// no trace: no entry, no new revision, no signal.
void TestEndpointHealth::storingMeasurements_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("attempts");
    QTest::addColumn<bool>("stored");
    QTest::addColumn<int>("storedAttempts");

    QTest::newRow("empty host is refused") << QString() << 443 << 1 << false << 0;
    QTest::newRow("port 0 is refused") << testHost << 0 << 1 << false << 0;
    // Port 0 is refused, but 70000 passes, so callers cannot count on stored ports being valid
    // port numbers.
    QTest::newRow("port above 65535 is kept") << testHost << 70000 << 1 << true << 1;
    // Counts below 1 are raised to 1, because a stored result stands for at least one attempt.
    QTest::newRow("attempts 0 stored as 1") << testHost << 443 << 0 << true << 1;
    QTest::newRow("attempts -5 stored as 1") << testHost << 443 << -5 << true << 1;
    QTest::newRow("attempts 3 kept") << testHost << 443 << 3 << true << 3;
    // The host goes into the key as given. A caller that trims or lower-cases it for reading only
    // finds nothing under this entry.
    QTest::newRow("host case and spaces kept in the key") << QStringLiteral(" Node.Example ") << 443 << 2 << true << 2;
}

void TestEndpointHealth::storingMeasurements()
{
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(int, attempts);
    QFETCH(bool, stored);
    QFETCH(int, storedAttempts);

    QSignalSpy revisions(m_model.get(), &ServersModel::endpointHealthRevisionChanged);
    m_model->setEndpointHealthResult(host, port, 40, attempts);

    QCOMPARE(m_model->endpointHealthRevision(), stored ? 1 : 0);
    QCOMPARE(m_model->property("endpointHealthRevision").toInt(), stored ? 1 : 0);
    QCOMPARE(revisions.count(), stored ? 1 : 0);
    const QVariantMap record = m_model->endpointHealth(host, port);
    // An entry read at the moment it was stored is 0 s old, and a missing one reports -1, so this
    // shows whether the entry exists.
    QCOMPARE(record.value("ageSec").toInt(), stored ? 0 : -1);
    if (stored) {
        QCOMPARE(record.value("attempts").toInt(), storedAttempts);
        // Looks the entry up again under the trimmed, lower-case host. For testHost that is the
        // same text, so the records are equal and both sides are true; for " Node.Example " the
        // second lookup gives the unknown record and both sides are false.
        QCOMPARE(m_model->endpointHealth(host.trimmed().toLower(), port) == record, host == host.trimmed().toLower());
    }
}

// The revision counts stored results and loads. Forgetting entries neither raises it nor emits the
// signal, so a listener that relies on the signal alone does not learn of a clear.
void TestEndpointHealth::forgettingLeavesTheRevision()
{
    m_model->setEndpointHealthResult(testHost, 443, 40);
    m_model->setEndpointHealthResult(testHost, 8443, 50);
    // Created after the two stores, so that a count of 0 speaks for the clears alone.
    QSignalSpy revisions(m_model.get(), &ServersModel::endpointHealthRevisionChanged);

    m_model->clearEndpointHealth(testHost, 443);
    QCOMPARE(m_model->endpointHealth(testHost, 443), unknownRecord());
    QCOMPARE(m_model->endpointHealth(testHost, 8443).value("state").toString(), QStringLiteral("ok"));
    m_model->clearEndpointHealthResults();
    QCOMPARE(m_model->endpointHealth(testHost, 8443), unknownRecord());

    // Still the two stores from the start of the test.
    QCOMPARE(m_model->endpointHealthRevision(), 2);
    QCOMPARE(revisions.count(), 0);
}

// The order of the search: the node's own port, then the row's port, then whichever other port of
// the address was measured last. An entry found earlier in that order wins even if it is stale.
// The rtt identifies the port that was chosen, for example 51820 / 100 = 518 and 443 / 100 = 4.
void TestEndpointHealth::endpointHealthForFallsBack_data()
{
    // Row port 443; the node's own port is 51820 from "node_ports".
    QTest::addColumn<QList<int>>("ports");      // measured in this order, one second apart
    QTest::addColumn<qint64>("readAfterMs");    // after the last measurement
    QTest::addColumn<int>("expectedRttLast");   // the rtt the ports were stored with is the port / 100
    QTest::addColumn<QString>("expectedState");

    QTest::newRow("node port measured") << QList<int>{443, 51820} << qint64(0) << 518 << "ok";
    QTest::newRow("row port when the node port has none") << QList<int>{8443, 443} << qint64(0) << 4 << "ok";
    // The node port was measured 401000 ms before the read, which is past the limit, so the state
    // is "unknown". The search still stops there, as rttLast 518 shows.
    QTest::newRow("stale node port still counts as measured") << QList<int>{443, 51820} << qint64(400000) << 518
                                                              << "unknown";
    // This row and the next measure the same two ports in opposite order. The winner changes with
    // it, so the time of measuring decides and not the port number or the rtt.
    QTest::newRow("latest of two other ports") << QList<int>{8443, 2053} << qint64(0) << 20 << "ok";
    QTest::newRow("latest other port, measured first") << QList<int>{2053, 8443} << qint64(0) << 84 << "ok";
    // -100 marks that the whole unknown record is expected; no port divided by 100 can give it.
    QTest::newRow("nothing for the address") << QList<int>{} << qint64(0) << -100 << "unknown";
}

void TestEndpointHealth::endpointHealthForFallsBack()
{
    QFETCH(QList<int>, ports);
    QFETCH(qint64, readAfterMs);
    QFETCH(int, expectedRttLast);
    QFETCH(QString, expectedState);

    loadRows({QJsonObject{{"port", 443}, {"node_ips", QJsonArray{testHost}}, {"node_ports", QJsonObject{{testHost, 51820}}}}});
    // Same port as the row but a different address. A search that looked at ports alone would pick
    // up its rtt of 1, most visibly in the case without measurements.
    m_model->setEndpointHealthResult(QStringLiteral("198.51.100.1"), 443, 1); // another address
    for (int port : std::as_const(ports)) {
        m_model->setEndpointHealthResult(testHost, port, port / 100);
        // The step gives each entry its own stamp; with equal stamps "latest" would be undecided.
        m_now += 1000;
    }
    m_now += readAfterMs;

    const QVariantMap record = m_model->endpointHealthFor(0, testHost);
    QCOMPARE(record.value("state").toString(), expectedState);
    if (expectedRttLast == -100)
        QCOMPARE(record, unknownRecord());
    else
        QCOMPARE(record.value("rttLast").toInt(), expectedRttLast);
}

// The processed row uses the node port and the row port, in this order, and stops there. The
// measurements are added from the least to the most preferred port, so each check shows the new
// entry taking over: nothing from 8443, then 44 from the row port, then 55 from the node port.
void TestEndpointHealth::processedEndpointHealthNeverSearchesOtherPorts()
{
    loadRows({QJsonObject{{"port", 443}, {"node_ips", QJsonArray{testHost}}, {"node_ports", QJsonObject{{testHost, 51820}}}}});
    m_model->setProcessedServerIndex(0);
    m_model->setEndpointHealthResult(testHost, 8443, 30);
    QCOMPARE(m_model->processedEndpointHealth(testHost), unknownRecord());
    // The same single entry on port 8443 is found by endpointHealthFor, which does go on to other
    // ports.
    QCOMPARE(m_model->endpointHealthFor(0, testHost).value("rtt").toInt(), 30);

    m_model->setEndpointHealthResult(testHost, 443, 44);
    QCOMPARE(m_model->processedEndpointHealth(testHost).value("rtt").toInt(), 44);
    m_model->setEndpointHealthResult(testHost, 51820, 55);
    QCOMPARE(m_model->processedEndpointHealth(testHost).value("rtt").toInt(), 55);

    // An entry more than 999 ms in the future has a negative age: it counts as missing.
    m_model->clearEndpointHealthResults();
    // Stamps the node port at startMs + 5000 and then sets the clock back, which makes its age
    // -5000 ms, or -5 s. The row port measured at the present time is preferred.
    m_now = startMs + 5000;
    m_model->setEndpointHealthResult(testHost, 51820, 55);
    m_now = startMs;
    m_model->setEndpointHealthResult(testHost, 443, 44);
    QCOMPARE(m_model->processedEndpointHealth(testHost).value("rtt").toInt(), 44);
}

// The result is a port to switch to, and 0 means there is none to suggest, either because the
// current port works or because nothing else answered.
void TestEndpointHealth::livePortForIp_data()
{
    QTest::addColumn<QVariantMap>("measurements"); // port (text) -> rtt
    QTest::addColumn<QString>("ip");
    QTest::addColumn<int>("currentPort");
    QTest::addColumn<int>("expected");

    const QVariantMap failingCurrent = {{"443", -1}, {"8443", 120}, {"51820", 40}};
    // 51820 is faster with 40 against 90, but a current port that answered is not given up for
    // speed.
    QTest::newRow("current port answered") << QVariantMap{{"443", 90}, {"51820", 40}} << testHost << 443 << 0;
    // Of the two ports that answered, 51820 with 40 beats 8443 with 120. The rtt of -1 on port 443
    // is a failure and must not win as the smallest number.
    QTest::newRow("current port failed: fastest other") << failingCurrent << testHost << 443 << 51820;
    QTest::newRow("no current port: fastest") << failingCurrent << testHost << 0 << 51820;
    QTest::newRow("only failures") << QVariantMap{{"443", -1}, {"8443", -1}} << testHost << 443 << 0;
    QTest::newRow("empty address") << failingCurrent << QString() << 443 << 0;
    // Keys are made of address, colon and port, as the saved cache shows. Comparing with the start
    // of the key without the colon would match this address too.
    QTest::newRow("prefix of another address does not match")
        << failingCurrent << QStringLiteral("203.0.113.") << 0 << 0;
}

void TestEndpointHealth::livePortForIp()
{
    QFETCH(QVariantMap, measurements);
    QFETCH(QString, ip);
    QFETCH(int, currentPort);
    QFETCH(int, expected);

    for (auto it = measurements.cbegin(); it != measurements.cend(); ++it)
        m_model->setEndpointHealthResult(testHost, it.key().toInt(), it.value().toInt());
    // Age plays no part in the choice.
    m_now += 3600 * 1000;
    QCOMPARE(m_model->livePortForIp(ip, currentPort), expected);
}

// Pins the stored text byte for byte. The attempt count of 3 does not appear in it, so attempts
// are lost over a save and a load.
void TestEndpointHealth::savedCacheIsCompactJson()
{
    m_model->setEndpointHealthResult(testHost, 443, 35, 3);
    m_now += 1;
    m_model->setEndpointHealthResult(testHost, 8443, -1);
    m_now += 400000; // stale entries are saved too
    m_model->saveEndpointHealthCache();

    const QString saved = m_settings->store()->value(QStringLiteral("Conf.endpointHealthCache")).toString();
    // QJsonObject keeps its keys sorted, so "at" comes before "rtt" and the text does not depend
    // on the order in which results were stored.
    QCOMPARE(saved, QStringLiteral("{\"203.0.113.7:443\":{\"at\":1700000000000,\"rtt\":35},"
                                   "\"203.0.113.7:8443\":{\"at\":1700000000001,\"rtt\":-1}}"));

    // Python's own compact form of the same document must be the same text.
    VELMORIN_REQUIRE_TOOL("python3");
    // The script parses the text, writes it again without spaces and with sorted keys, and exits
    // with 0 when nothing changed.
    const testsupport::ProgramResult judged = testsupport::runTool(
        "python3",
        {"-c", "import json,sys; t=sys.stdin.read(); "
               "sys.exit(0 if json.dumps(json.loads(t), separators=(',',':'), sort_keys=True) == t else 1)"},
        saved.toUtf8());
    QVERIFY2(judged.ok(), judged.err.constData());
}

// Loading filters by age at load time: an entry past the limit is not taken in at all, whereas one
// that grows stale in memory keeps its rttLast and attempts. That is why port 443 reads as the
// bare unknown record here.
void TestEndpointHealth::newModelReloadsFreshEntriesOnly()
{
    m_model->setEndpointHealthResult(testHost, 443, 35, 4);
    m_now += 100000;
    m_model->setEndpointHealthResult(testHost, 8443, -1);
    m_model->saveEndpointHealthCache();

    // A restart: a new facade and a new model over the same settings folder.
    m_model.reset();
    m_settings = std::make_shared<Settings>();
    m_model = newModel(m_settings);
    QCOMPARE(m_model->endpointHealth(testHost, 443), unknownRecord()); // nothing loads by itself

    // Port 443 is now 300001 ms old. Port 8443 was stored 100000 ms later, so its age is 200001 ms
    // and its ageSec 200.
    m_now = startMs + 300001; // the first entry is now past the limit, the second not
    QSignalSpy revisions(m_model.get(), &ServersModel::endpointHealthRevisionChanged);
    m_model->resetModel();
    // resetModel() loads the cache once, and the load counts as one revision however many entries
    // it brings.
    QCOMPARE(revisions.count(), 1);
    QCOMPARE(m_model->endpointHealthRevision(), 1);
    QCOMPARE(m_model->endpointHealth(testHost, 443), unknownRecord());
    QCOMPARE(m_model->endpointHealth(testHost, 8443), measuredRecord("unreachable", -1, -1, 200, 1));
}

// A cache that cannot be used in full must not break the load. A member without a usable time is
// skipped, while a member with a good time but an unusable rtt is kept as a failure.
void TestEndpointHealth::loadingDamagedOrPartialCaches_data()
{
    QTest::addColumn<QString>("cache");
    QTest::addColumn<QVariantMap>("expected"); // record of testHost:443 after loading

    // One second before the clock, so entries that are accepted read as 1 s old.
    const QString at = QString::number(startMs - 1000);
    QTest::newRow("damaged text") << QStringLiteral("{\"203.0.113.7:443\":") << unknownRecord();
    QTest::newRow("array instead of object") << QStringLiteral("[1,2]") << unknownRecord();
    QTest::newRow("at 0 is skipped") << QStringLiteral("{\"203.0.113.7:443\":{\"rtt\":20,\"at\":0}}") << unknownRecord();
    QTest::newRow("missing at is skipped") << QStringLiteral("{\"203.0.113.7:443\":{\"rtt\":20}}") << unknownRecord();
    QTest::newRow("member that is no object") << QStringLiteral("{\"203.0.113.7:443\":20}") << unknownRecord();
    QTest::newRow("missing rtt reads as a failure")
        << QStringLiteral("{\"203.0.113.7:443\":{\"at\":%1}}").arg(at) << measuredRecord("unreachable", -1, -1, 1, 1);
    // QJsonValue::toInt() yields its default for a number that is not whole, and 20.5 ends up as
    // -1 like a missing rtt.
    QTest::newRow("fractional rtt reads as a failure")
        << QStringLiteral("{\"203.0.113.7:443\":{\"rtt\":20.5,\"at\":%1}}").arg(at)
        << measuredRecord("unreachable", -1, -1, 1, 1);
    // With the fraction cut off the entry is 1000 ms old, giving ageSec 1. Rounding up would make
    // it 999 ms and ageSec 0.
    QTest::newRow("fractional at is truncated")
        << QStringLiteral("{\"203.0.113.7:443\":{\"rtt\":20,\"at\":%1.9}}").arg(at) << measuredRecord("ok", 20, 20, 1, 1);
    // 1e300 is beyond the range of a 64-bit integer, so it cannot be converted to a time stamp.
    QTest::newRow("huge at is skipped") << QStringLiteral("{\"203.0.113.7:443\":{\"rtt\":20,\"at\":1e300}}")
                                        << unknownRecord();
}

void TestEndpointHealth::loadingDamagedOrPartialCaches()
{
    QFETCH(QString, cache);
    QFETCH(QVariantMap, expected);

    m_settings->setEndpointHealthCache(cache);
    QSignalSpy revisions(m_model.get(), &ServersModel::endpointHealthRevisionChanged);
    m_model->loadEndpointHealthCache();
    // One load gives one signal, even when the text was damaged and no entry came out of it.
    QCOMPARE(revisions.count(), 1);
    QCOMPARE(m_model->endpointHealth(testHost, 443), expected);
}

// A load overwrites entries that have the same key, even newer ones, and leaves the rest alone.
// Port 443 goes back from 70 to the saved 35, stamped 2 s ago and with attempts 1, as the cache
// holds no count; port 8443 keeps its attempts of 2.
void TestEndpointHealth::reloadReplacesSameKeyAndKeepsOthers()
{
    m_model->setEndpointHealthResult(testHost, 443, 35);
    m_model->saveEndpointHealthCache();
    m_now += 2000;
    m_model->setEndpointHealthResult(testHost, 443, 70, 5); // newer, not saved
    m_model->setEndpointHealthResult(testHost, 8443, 80, 2);

    m_model->loadEndpointHealthCache();
    QCOMPARE(m_model->endpointHealth(testHost, 443), measuredRecord("ok", 35, 35, 2, 1));
    QCOMPARE(m_model->endpointHealth(testHost, 8443), measuredRecord("ok", 80, 80, 0, 2));
    // Three stores and one load; saving does not count.
    QCOMPARE(m_model->endpointHealthRevision(), 4);
}

// The window for a probe run ends before 60000 ms, so the edge itself is no longer fresh, unlike
// the 300000 ms limit for endpoints, which is inclusive.
void TestEndpointHealth::probeFreshness_data()
{
    QTest::addColumn<qint64>("elapsedMs");
    QTest::addColumn<bool>("fresh");

    QTest::newRow("just marked") << qint64(0) << true;
    QTest::newRow("59999 ms later") << qint64(59999) << true;
    QTest::newRow("60000 ms later") << qint64(60000) << false;
}

void TestEndpointHealth::probeFreshness()
{
    QFETCH(qint64, elapsedMs);
    QFETCH(bool, fresh);

    QVERIFY(!m_model->probeIsFresh());
    m_model->markProbeRun();
    // The time of the run is kept in the settings and not just in the model.
    QCOMPARE(m_settings->store()->value(QStringLiteral("Conf.lastProbeRunMs")).toLongLong(), startMs);
    m_now += elapsedMs;
    QCOMPARE(m_model->probeIsFresh(), fresh);
}

// Without settings the measurements still work in memory, while saving, loading and marking a
// probe run pass without effect. The revision of 1 comes from the one stored result.
void TestEndpointHealth::withoutSettingsNothingIsStored()
{
    auto model = newModel(nullptr);
    model->setEndpointHealthResult(testHost, 443, 35);
    model->markProbeRun();
    model->saveEndpointHealthCache();
    model->loadEndpointHealthCache();
    QVERIFY(!model->probeIsFresh());
    QCOMPARE(model->endpointHealthRevision(), 1); // the load did not count
    QCOMPARE(model->endpointHealth(testHost, 443).value("rtt").toInt(), 35);
}

// The rule for repeated offers to one row: a success replaces a failure or a slower success, and a
// failure replaces nothing but the state of never having been measured. "changes" counts the
// offers that altered the value, since others must not cause a repaint.
void TestEndpointHealth::rowLatencyOffers_data()
{
    QTest::addColumn<QList<int>>("offers");
    QTest::addColumn<int>("expected");
    QTest::addColumn<int>("changes");

    QTest::newRow("80 then 120 keeps 80") << QList<int>{80, 120} << 80 << 1;
    QTest::newRow("120 then 80 stores 80") << QList<int>{120, 80} << 80 << 2;
    QTest::newRow("equal success is not news") << QList<int>{80, 80} << 80 << 1;
    QTest::newRow("-1 then 90 stores 90") << QList<int>{-1, 90} << 90 << 2;
    QTest::newRow("90 then -1 keeps 90") << QList<int>{90, -1} << 90 << 1;
    // The first -1 replaces the initial -2 and is reported; the second finds -1 already there.
    QTest::newRow("-1 then -1 changes nothing the second time") << QList<int>{-1, -1} << -1 << 1;
    // 0 has to be treated as a measured latency. Taken as "no value" it would be overwritten by
    // the -1 or the 5.
    QTest::newRow("0 is a success") << QList<int>{0, -1, 5} << 0 << 1;
}

void TestEndpointHealth::rowLatencyOffers()
{
    QFETCH(QList<int>, offers);
    QFETCH(int, expected);
    QFETCH(int, changes);

    // The second row receives no offer and must stay at -2, the value of a row without a
    // measurement.
    loadRows({QJsonObject{{"peerCardId", "pool-a:wg"}}, QJsonObject{{"hostName", "198.51.100.2"}}});
    QSignalSpy dataChanged(m_model.get(), &QAbstractItemModel::dataChanged);
    for (int latency : std::as_const(offers))
        m_model->setHealthResult(0, latency, QStringLiteral("pool-a:wg"));

    QCOMPARE(m_model->data(0, ServersModel::HealthLatencyRole).toInt(), expected);
    QCOMPARE(m_model->data(1, ServersModel::HealthLatencyRole).toInt(), -2);
    QCOMPARE(dataChanged.count(), changes);
    // Each signal names row 0 alone and the latency role alone, so a view need not refresh
    // anything else.
    for (const QList<QVariant> &signal : std::as_const(dataChanged)) {
        QCOMPARE(signal.at(0).toModelIndex().row(), 0);
        QCOMPARE(signal.at(1).toModelIndex().row(), 0);
        QCOMPARE(signal.at(2).value<QList<int>>(), QList<int>{ServersModel::HealthLatencyRole});
    }
}

// A latency belongs to the card that was measured, not to the row number. Of the first four offers
// one is accepted: row 0 holds a different card, row 1 has no card id and matches the empty text,
// and rows 2 and -1 do not exist.
void TestEndpointHealth::rowLatencyOfAnotherCardIsIgnored()
{
    loadRows({QJsonObject{{"peerCardId", "pool-a:wg"}}, QJsonObject{{"hostName", "198.51.100.2"}}});
    QSignalSpy dataChanged(m_model.get(), &QAbstractItemModel::dataChanged);

    m_model->setHealthResult(0, 50, QStringLiteral("pool-a:vless"));
    m_model->setHealthResult(1, 50, QStringLiteral("")); // empty but not null: compared as text
    m_model->setHealthResult(2, 50);
    m_model->setHealthResult(-1, 50);
    QCOMPARE(dataChanged.count(), 1);
    QCOMPARE(m_model->data(0, ServersModel::HealthLatencyRole).toInt(), -2);
    QCOMPARE(m_model->data(1, ServersModel::HealthLatencyRole).toInt(), 50);

    m_model->setHealthResult(0, 60); // the row's own card
    QCOMPARE(m_model->data(0, ServersModel::HealthLatencyRole).toInt(), 60);

    // The row now dials another card: the measurement no longer counts.
    QVERIFY(m_model->editServer(QJsonObject{{"peerCardId", "pool-a:vless"}}, 0));
    // The 60 was measured for "pool-a:wg", so it stops counting once the row holds another card
    // id. Row 1 was not edited and keeps its 50.
    QCOMPARE(m_model->data(0, ServersModel::HealthLatencyRole).toInt(), -2);
    QCOMPARE(m_model->data(1, ServersModel::HealthLatencyRole).toInt(), 50);
}

void TestEndpointHealth::clearingRowLatencies()
{
    loadRows({QJsonObject{{"hostName", "198.51.100.1"}}, QJsonObject{{"hostName", "198.51.100.2"}}});
    QSignalSpy dataChanged(m_model.get(), &QAbstractItemModel::dataChanged);
    m_model->clearHealthResults();
    QCOMPARE(dataChanged.count(), 0);

    m_model->setHealthResult(1, 30);
    m_model->clearHealthResults();
    // One signal from storing the 30 and one from the clear; the earlier clear had nothing to
    // remove and stayed silent.
    QCOMPARE(dataChanged.count(), 2);
    // The clear reports one range over all rows, from 0 to 1, although row 1 was the only one with
    // a value.
    QCOMPARE(dataChanged.last().at(0).toModelIndex().row(), 0);
    QCOMPARE(dataChanged.last().at(1).toModelIndex().row(), 1);
    QCOMPARE(m_model->data(1, ServersModel::HealthLatencyRole).toInt(), -2);
}

QTEST_GUILESS_MAIN(TestEndpointHealth)
#include "tst_endpointhealth.moc"

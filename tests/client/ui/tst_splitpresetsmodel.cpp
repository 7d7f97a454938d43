// The presets model over a store of its own, fetching from the local test gateway.

#include "splitpresetsmodel.h"

#include "messagelog.h"
#include "settingsfixture.h"
#include "testgateway.h"

#include <QAbstractItemModelTester>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

using testsupport::MessageLog;
using testsupport::TestGateway;
using Reply = TestGateway::Reply;

namespace {

const QString presetsPath = QStringLiteral("/v1/split_presets");
// An upper limit, not a delay: the waits end as soon as the signal arrives or the condition holds.
constexpr int answerWaitMs = 20000;
// Stands in every scripted answer; no log line may carry it.
const QString answerMarker = QStringLiteral("marker-5d2a");

// Only the text is changed and nothing is parsed, so the helper can also build answers that the
// model must refuse.
QByteArray json(QByteArray text)
{
    return text.replace('\'', '"').replace("MARKER", answerMarker.toLatin1());
}

// Text that does not parse, or whose root is not an array, becomes an empty array and raises no
// failure.
QJsonArray jsonArray(const QByteArray &text)
{
    return QJsonDocument::fromJson(text).array();
}

// Has to stay below answerMarker: json() reads the marker while this constant is being
// initialised, and constants in one source file are initialised from top to bottom.
const QByteArray ownPreset = json("{'id': 'own', 'name': 'Own', 'domains': ['MARKER.example']}");

} // namespace

// The tests share the settings of the fixture and one gateway. A typical test fills the settings,
// scripts an answer, makes a model, fetches, and then looks at the rows, the signals, the request
// that was sent and what was stored.
class TestSplitPresetsModel : public QObject, private uitesting::SettingsFixture
{
    Q_OBJECT

private slots:
    // Runs once for the class, so all tests use the same store and the same running gateway.
    void initTestCase()
    {
        QVERIFY(useOwnStore("splitpresetsmodel"));
        QVERIFY(m_gateway.start());
    }
    // Runs before each test and also before each row of requestAndAnswer(), so no row sees the
    // cache, version or enabled ids of the one before.
    void init()
    {
        QVERIFY(freshSettings());
        // Comes after freshSettings(), so that the address goes into the settings the coming test
        // will use.
        m_settings->setGatewayEndpoint(m_gateway.baseUrl());
        // Tests count the recorded requests or read the first one, so none may be left over from
        // an earlier test.
        m_gateway.clear();
    }

    void builtinsWithoutCache();
    void requestAndAnswer_data();
    void requestAndAnswer();
    void enabledSetSurvivesRefreshAndRestart();
    void switchingAPreset();
    void routeMode();
    void droppedWhileFetching();

private:
    // The model takes up the cache, its version and the enabled ids from the settings, so a test
    // must store them before calling this.
    std::unique_ptr<SplitPresetsModel> makeModel() const
    {
        auto model = std::make_unique<SplitPresetsModel>(m_settings, nullptr);
        // The tester watches every model signal and reports a broken row or index rule as a
        // failure of the running test. The model is its parent and deletes it, so it needs no
        // owner here.
        new QAbstractItemModelTester(model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest,
                                     model.get());
        return model;
    }
    // Reads the ids through data(), as a view would, so the result shows the visible row order.
    QStringList ids(const SplitPresetsModel &model) const
    {
        QStringList list;
        for (int row = 0; row < model.rowCount(); ++row)
            list << model.data(model.index(row), SplitPresetsModel::PresetIdRole).toString();
        return list;
    }
    // Fetches once and waits for the end of it.
    bool fetch(SplitPresetsModel &model) const
    {
        // The spy has to exist before the fetch starts, or an early signal would be missed.
        QSignalSpy finished(&model, &SplitPresetsModel::fetchPresetsFinished);
        model.fetchPresets();
        // wait() only notices a signal that arrives while it is waiting. The size check also
        // accepts one emitted earlier, during fetchPresets() itself.
        return finished.wait(answerWaitMs) || finished.size() == 1;
    }

    TestGateway m_gateway;
};

void TestSplitPresetsModel::builtinsWithoutCache()
{
    // A version stored without presets is never sent.
    m_settings->setSplitPresetsVersion("v7");
    // The request carries the language alone: uk_UA is sent as "uk".
    m_settings->setAppLanguage(QLocale("uk_UA"));
    const auto model = makeModel();

    QCOMPARE(model->rowCount(), 14);
    QCOMPARE(model->property("count").toInt(), 14);
    // The role numbers are written out, starting one above Qt::UserRole, which is 256. A role
    // inserted in the middle would shift the later ones and fail here.
    QCOMPARE(model->roleNames(), (QHash<int, QByteArray>{{257, "presetId"}, {258, "name"}, {259, "description"},
                                                        {260, "domainsCount"}, {261, "enabled"}}));
    const QModelIndex first = model->index(0);
    QCOMPARE(model->data(first, 257), QVariant("builtin-ru-direct"));
    QCOMPARE(model->data(first, 258), QVariant("RU services"));
    QCOMPARE(model->data(first, 259), QVariant(""));
    // The 146 ranges and 74 host names of this preset.
    QCOMPARE(model->data(first, 260), QVariant(qint64(220)));
    QCOMPARE(model->data(first, 261), QVariant(false));
    QCOMPARE(model->data(model->index(3), 259), QVariant("ChatGPT, Claude, Gemini, Perplexity, DeepSeek, Grok"));
    // 262 is one past the last role, and row 14 below is one past the last row; both must give an
    // invalid value.
    QVERIFY(!model->data(first, 262).isValid());
    QVERIFY(!model->data(model->index(14), 257).isValid());

    m_gateway.setReply(presetsPath, Reply::json(json("{'version': 'v8', 'presets': []}")));
    QVERIFY(fetch(*model));
    const QList<TestGateway::Request> requests = m_gateway.requestsTo(presetsPath);
    QCOMPARE(requests.size(), 1);
    // The whole object is compared, so a "presets_version" member holding v7 would fail here.
    QCOMPARE(requests.first().payloadJson(), (QJsonObject{{"locale", "uk"}}));
}

// Each row states the stored cache and version, the answer, and what must be found afterwards in
// the request, the rows, the store and the log.
void TestSplitPresetsModel::requestAndAnswer_data()
{
    QTest::addColumn<QByteArray>("cache");          // stored before the model is made
    QTest::addColumn<QString>("version");           // stored with it
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<QString>("sentVersion");       // empty: no "presets_version"
    QTest::addColumn<bool>("reset");                // the rows were rebuilt
    QTest::addColumn<QStringList>("tail");          // ids after the built-ins left unmatched
    QTest::addColumn<QByteArray>("storedCache");
    QTest::addColumn<QString>("storedVersion");
    QTest::addColumn<QString>("warning");           // empty: none

    const QByteArray cache = "[" + ownPreset + "]";
    // An empty list with the version already held means that the cache is current, so it must not
    // be read as an order to clear it. The next row differs only in the version, and there the
    // list is cleared.
    QTest::newRow("not modified: nothing changes")
        << cache << "v1" << Reply::json(json("{'version': 'v1', 'presets': [], 'note': 'MARKER'}")) << "v1" << false
        << QStringList{"own"} << cache << "v1" << "";
    QTest::newRow("a new version with an empty list empties the cache")
        << cache << "v1" << Reply::json(json("{'version': 'v2', 'presets': []}")) << "v1" << true << QStringList()
        << QByteArray("[]") << "v2" << "";
    // The stored form has an empty name that the answer did not contain, because presets are
    // written back from the parsed form and not copied from the answer.
    QTest::newRow("the same version with presets is taken")
        << cache << "v1"
        << Reply::json(json("{'version': 'v1', 'presets': [{'id': 'other', 'domains': ['MARKER.example']}]}"))
        << "v1" << true << QStringList{"other"}
        << json("[{'id':'other','name':'','domains':['MARKER.example']}]") << "v1" << "";
    // Thirteen built-ins stay in front and youtube moves to the last row, index 13. No version is
    // stored beforehand, so none is sent.
    QTest::newRow("a received built-in takes its place after the other built-ins")
        << QByteArray() << ""
        << Reply::json(json("{'version': 'v3', 'presets': [{'id': 'youtube', 'domains': ['MARKER.example']}]}"))
        << "" << true << QStringList{"youtube"} << json("[{'id':'youtube','name':'','domains':['MARKER.example']}]")
        << "v3" << "";
    // The first preset has no id, the second has no domain except an empty string, and 7 is not an
    // object. Only the last one reaches the rows and the store.
    QTest::newRow("unusable presets are dropped")
        << QByteArray() << ""
        << Reply::json(json("{'version': 'v4', 'presets': [{'domains': ['a.example']}, {'id': 'empty', "
                            "'domains': ['']}, 7, " + ownPreset + "]}"))
        << "" << true << QStringList{"own"} << json("[{'id':'own','name':'Own','domains':['MARKER.example']}]")
        << "v4" << "";
    // Since nothing was loaded, the stored v1 is not sent. The answer repeats v1 with an empty
    // list, so the unreadable text stays stored as it was.
    QTest::newRow("a cache that is no array loads nothing and keeps its version")
        << QByteArray("{'id': 'own'}") << "v1" << Reply::json(json("{'version': 'v1', 'presets': []}")) << ""
        << false << QStringList() << QByteArray("{'id': 'own'}") << "v1" << "";
    // The body is a well-formed answer with a newer version, so this shows that the status 500
    // alone is enough to reject it.
    QTest::newRow("a failed request changes nothing")
        << cache << "v1" << Reply::plain(json("{'version': 'v9', 'presets': [], 'x': 'MARKER'}"), 500) << "v1"
        << false << QStringList{"own"} << cache << "v1" << "[PRESETS] fetch failed:";
    QTest::newRow("a closed connection changes nothing")
        << cache << "v1" << Reply::closed() << "v1" << false << QStringList{"own"} << cache << "v1"
        << "[PRESETS] fetch failed:";
    QTest::newRow("an answer that is no object keeps the cache")
        << cache << "v1" << Reply::json(json("['MARKER']")) << "v1" << false << QStringList{"own"} << cache << "v1"
        << "[PRESETS] fetch failed: the answer is not a JSON object";
}

void TestSplitPresetsModel::requestAndAnswer()
{
    QFETCH(QByteArray, cache);
    QFETCH(QString, version);
    QFETCH(Reply, reply);
    QFETCH(QString, sentVersion);
    QFETCH(bool, reset);
    QFETCH(QStringList, tail);
    QFETCH(QByteArray, storedCache);
    QFETCH(QString, storedVersion);
    QFETCH(QString, warning);

    m_settings->setSplitPresetsCache(QString::fromUtf8(cache));
    m_settings->setSplitPresetsVersion(version);
    m_settings->setAppLanguage(QLocale("ru_RU"));
    m_gateway.setReply(presetsPath, reply);
    const auto model = makeModel();
    // Taken before the fetch, for the rows in which nothing may change.
    const QStringList before = ids(*model);

    QSignalSpy resets(model.get(), &QAbstractItemModel::modelReset);
    QSignalSpy countChanged(model.get(), &SplitPresetsModel::countChanged);
    QSignalSpy finished(model.get(), &SplitPresetsModel::fetchPresetsFinished);
    // Begins after the model is made, so it collects the messages of the fetch and not those of
    // loading the cache.
    MessageLog log;
    model->fetchPresets();
    QCOMPARE(finished.size(), 0); // the answer comes after fetchPresets has returned
    QVERIFY(finished.wait(answerWaitMs));
    QCOMPARE(finished.size(), 1);

    // Built as the complete payload, so that a version sent without need fails as well as a
    // missing one.
    QJsonObject sent{{"locale", "ru"}};
    if (!sentVersion.isEmpty())
        sent.insert("presets_version", sentVersion);
    QCOMPARE(m_gateway.requestsTo(presetsPath).first().payloadJson(), sent);

    QCOMPARE(resets.size(), reset ? 1 : 0);
    // The signal follows the reset and not the number: in the youtube row there are 14 presets
    // before and after, yet it is expected once.
    QCOMPARE(countChanged.size(), reset ? 1 : 0);
    const QStringList rows = ids(*model);
    if (!reset)
        QCOMPARE(rows, before);
    // A received youtube takes one built-in out of the front part, so the tail begins at 13
    // instead of 14. The size check below subtracts the same one: 14 + 1 - 1 = 14.
    QCOMPARE(rows.mid(14 - (tail.contains("youtube") ? 1 : 0)), tail);
    QCOMPARE(rows.size(), 14 + int(tail.size()) - (tail.contains("youtube") ? 1 : 0));
    // Parsed arrays are compared, so spacing and the order of members do not matter.
    QCOMPARE(jsonArray(m_settings->splitPresetsCache().toUtf8()), jsonArray(storedCache.replace('\'', '"')));
    // Checked only after a reset, because an untouched cache still has the spaces of the fixture.
    if (reset)
        QVERIFY(!m_settings->splitPresetsCache().contains(u' ')); // compact
    QCOMPARE(m_settings->splitPresetsVersion(), storedVersion);

    const QStringList warnings = log.messages(QtWarningMsg).filter("[PRESETS]");
    if (warning.isEmpty())
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));
    else
        QVERIFY2(warnings.size() == 1 && warnings.first().startsWith(warning), qPrintable(warnings.join('\n')));
    // Covers messages of every level, as neither a warning nor a debug line may repeat the content
    // of an answer or of the cache.
    for (const QString &line : log.all())
        QVERIFY2(!line.contains(answerMarker), qPrintable(line));
}

void TestSplitPresetsModel::enabledSetSurvivesRefreshAndRestart()
{
    m_settings->setSplitPresetsCache(QString::fromUtf8("[" + ownPreset + "]"));
    m_settings->setSplitPresetsVersion("v1");
    {
        const auto model = makeModel();
        const int own = int(ids(*model).indexOf("own"));
        // The fourteen built-ins take rows 0 to 13, so the single cached preset is row 14.
        QCOMPARE(own, 14);
        model->setPresetEnabled(own, true);
        model->setPresetEnabled(int(ids(*model).indexOf("youtube")), true);
        QCOMPARE(model->enabledCount(), 2);
    }

    // After a restart the service no longer lists it: the row goes, the id stays switched on.
    m_gateway.setReply(presetsPath, Reply::json(json("{'version': 'v2', 'presets': []}")));
    // The first model was destroyed at the end of its block, so this one can know the enabled ids
    // only from the settings.
    const auto model = makeModel();
    QCOMPARE(model->enabledCount(), 2);
    QCOMPARE(model->data(model->index(14), SplitPresetsModel::EnabledRole), QVariant(true));
    QVERIFY(fetch(*model));
    QCOMPARE(model->rowCount(), 14);
    // Ids are counted, not rows: "own" has lost its row but still counts, which gives 2.
    QCOMPARE(model->enabledCount(), 2);
    QCOMPARE(model->data(model->index(int(ids(*model).indexOf("youtube"))), SplitPresetsModel::EnabledRole),
             QVariant(true));
    // Sorted first, because the order in which the ids are stored is not part of the expectation.
    QStringList stored = m_settings->splitPresetsEnabled();
    stored.sort();
    QCOMPARE(stored, (QStringList{"own", "youtube"}));
}

void TestSplitPresetsModel::switchingAPreset()
{
    const auto model = makeModel();
    QSignalSpy dataChanged(model.get(), &QAbstractItemModel::dataChanged);
    QSignalSpy enabledCountChanged(model.get(), &SplitPresetsModel::enabledCountChanged);

    // Without a cache the rows are the plain catalogue, where index 4 is youtube.
    model->setPresetEnabled(4, true);
    QCOMPARE(dataChanged.size(), 1);
    QCOMPARE(dataChanged.first().at(0).toModelIndex(), model->index(4));
    QCOMPARE(dataChanged.first().at(1).toModelIndex(), model->index(4));
    // Just the enabled role is reported, so a view need not read the other roles again.
    QCOMPARE(dataChanged.first().at(2).value<QList<int>>(), QList<int>{261});
    QCOMPARE(enabledCountChanged.size(), 1);
    QCOMPARE(model->property("enabledCount").toInt(), 1);
    QCOMPARE(m_settings->splitPresetsEnabled(), QStringList{"youtube"});

    // The state it has, and rows outside the list: nothing stored, nothing emitted.
    m_settings->setSplitPresetsEnabled({"marker"});
    model->setPresetEnabled(4, true);
    model->setPresetEnabled(5, false);
    model->setPresetEnabled(-1, true);
    model->setPresetEnabled(14, true);
    QCOMPARE(dataChanged.size(), 1);
    QCOMPARE(enabledCountChanged.size(), 1);
    QCOMPARE(m_settings->splitPresetsEnabled(), QStringList{"marker"});

    model->setPresetEnabled(4, false);
    QCOMPARE(enabledCountChanged.size(), 2);
    QCOMPARE(model->enabledCount(), 0);
    // The model writes its own complete set, now empty, and so "marker" is gone as well.
    QCOMPARE(m_settings->splitPresetsEnabled(), QStringList());
}

void TestSplitPresetsModel::routeMode()
{
    const auto model = makeModel();
    QSignalSpy changed(model.get(), &SplitPresetsModel::routeModeChanged);
    QCOMPARE(model->property("routeMode").toInt(), 1);
    // setProperty() returns true for any accepted write, even of the same value, so the missing
    // signal below is what shows that nothing changed.
    QVERIFY(model->setProperty("routeMode", 1));
    QCOMPARE(changed.size(), 0);
    QVERIFY(model->setProperty("routeMode", 2));
    QCOMPARE(changed.size(), 1);
    QCOMPARE(m_settings->getSplitPresetsRouteMode(), 2);
    QCOMPARE(model->routeMode(), 2);
}

void TestSplitPresetsModel::droppedWhileFetching()
{
    m_gateway.setReply(presetsPath, Reply::stalled());
    auto model = makeModel();
    QSignalSpy finished(model.get(), &SplitPresetsModel::fetchPresetsFinished);
    model->fetchPresets();
    // Waits until the request has reached the gateway, so that the model is destroyed in the
    // middle of a fetch and not before it began.
    QTRY_COMPARE_WITH_TIMEOUT(m_gateway.requestsTo(presetsPath).size(), 1, answerWaitMs);
    // Destroys the model while its request is still unanswered. The spy outlives it and can still
    // be read, and it must have recorded no end of the fetch.
    model.reset();
    QCOMPARE(finished.size(), 0);
    QCOMPARE(m_settings->splitPresetsCache(), QString());
}

QTEST_GUILESS_MAIN(TestSplitPresetsModel)
#include "tst_splitpresetsmodel.moc"

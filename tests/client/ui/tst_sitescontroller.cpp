// Site-based split tunnelling through the controller the page calls and the model it fills,
// over a store of the test's own. Host names are looked up in a child of this program
// inside a namespace whose resolver is a dnsmasq of the test's own, so no name leaves the
// machine; everything else runs here, where no lookup may start.

#include "sitescontroller.h"
#include "sitesmodel.h"

#include "buildconstants.h"
#include "contextmarkingtranslator.h"
#include "localdnsserver.h"
#include "messagelog.h"
#include "readonlyfolder.h"
#include "listpair.h"
#include "settingsfixture.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Carries the lookup tests across two processes: the parent puts the row's input under this name
// in the environment of a child running the same program, and main looks for it before any test
// starts. The child adds the site, waits for the answer and prints a JSON report, and the parent
// compares that report with the row. Both sides must use this one constant.
const char childInput[] = "VELMORIN_SITES_LOOKUP_CHILD";
// Long enough for the test to act between the question and its answer, far below the
// 5 s after which glibc asks again.
constexpr int slowAnswerMs = 1500;

using Sites = QList<std::pair<QString, QString>>;

// Each pair becomes a two-element array, not a key with a value, so the list's order and any
// duplicate survive the trip between parent and child.
QJsonArray toJson(const Sites &sites)
{
    QJsonArray array;
    for (const auto &[site, ip] : sites)
        array.append(QJsonArray{site, ip});
    return array;
}

// Reads the rows of toJson back by position. A missing key or a value that is no array gives an
// empty list, not an error, so a mistyped key in the report shows up as a failed comparison.
Sites fromJson(const QJsonValue &value)
{
    Sites sites;
    for (const QJsonValue &row : value.toArray())
        sites.append({row[0].toString(), row[1].toString()});
    return sites;
}

QVariantMap storedMap(const Sites &sites)
{
    QVariantMap map;
    for (const auto &[site, ip] : sites)
        map.insert(site, ip);
    return map;
}

// Child side, inside the namespace: one site added to a list that holds "listed" before,
// then (with "remove") the new row taken away before the answer comes.
int runLookupChild(const QJsonObject &input)
{
    // Declared first, so the temporary home is in place before Settings is created and outlives
    // the settings, the model and the controller.
    testsupport::TemporaryHome home;
    auto settings = std::make_shared<Settings>();
    settings->setRouteMode(Settings::VpnOnlyForwardSites);
    // The store is filled before the model is built over it, the same order as listForward and
    // makePair in the parent.
    settings->setVpnSites(Settings::VpnOnlyForwardSites, storedMap(fromJson(input["listed"])));
    auto model = std::make_shared<SitesModel>(settings);
    SitesController controller(settings, model);
    // Both signals write into one list with a prefix, so a row can check the kind of each message
    // as well as their sequence.
    QStringList messages;
    QObject::connect(&controller, &SitesController::errorOccurred, [&](const QString &text) { messages << "error: " + text; });
    QObject::connect(&controller, &SitesController::finished, [&](const QString &text) { messages << "finished: " + text; });
    // Connected once the model holds the listed sites, so the spies count only what addSite,
    // removeSite and the answer do.
    QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(model.get(), &QAbstractItemModel::rowsInserted);

    QJsonObject report;
    controller.addSite(input["input"].toString());
    // Read before this function waits for anything, so it shows the row as addSite leaves it,
    // still without the looked-up address.
    report["before"] = toJson(model->getCurrentSites());
    // Has to be taken before the wait below, which ends only when this count is back at zero.
    report["lookupsStarted"] = controller.lookupsInFlightForTesting();
    if (input["remove"].toBool())
        controller.removeSite(int(model->getCurrentSites().size()) - 1);
    // Runs the event loop until no lookup is open. After 15 s it gives up with false, but the
    // report is still written, so the parent can show what had happened by then. The limit is ten
    // times the delay of the slow name.
    report["answered"] = QTest::qWaitFor([&] { return controller.lookupsInFlightForTesting() == 0; }, 15000);
    // Copied after the wait, so a message sent when the answer arrives would be seen too.
    report["messages"] = QJsonArray::fromStringList(messages);
    report["after"] = toJson(model->getCurrentSites());
    report["stored"] = QJsonObject::fromVariantMap(settings->vpnSites(Settings::VpnOnlyForwardSites));
    report["changed"] = int(changed.size());
    report["inserted"] = int(inserted.size());
    return testsupport::writeReport(report);
}

} // namespace

// One object serves all tests: the DNS server and the temporary folder last for the whole run,
// while the settings, the model, the controller and the messages are renewed around each data row
// by init and cleanup. A test fills the store first, then calls makePair, then acts through the
// controller or the model.
class TestSitesController : public QObject, private uitesting::SettingsFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase() { m_dns.reset(); }
    void init()
    {
        // If a check fails here, Qt Test does not run the test function of that row, so no test
        // works on leftover settings.
        QVERIFY(freshSettings());
        QVERIFY(m_dir.isValid());
        m_messages.clear();
    }
    void cleanup()
    {
        // The controller is let go before the model it was built on.
        m_controller.reset();
        m_model.reset();
    }

    void addSite_data();
    void addSite();
    void addSiteWithLookup_data();
    void addSiteWithLookup();
    void refusedStore();
    void routeModesKeepTheirLists();
    void storedRouteModeZeroReadsAsOne();
    void removeSites();
    void importSites_data();
    void importSites();
    void exportAndImportRoundTrip_data();
    void exportAndImportRoundTrip();
    void exportToAnUnwritablePlace();
    void textsAreTranslated();

private:
    // Call it once the store holds what the test needs. From then on the controller's messages
    // collect in m_messages with the same "error: " and "finished: " prefixes as in the child.
    void makePair() { uitesting::makeListPair(m_settings, m_model, m_controller, m_messages); }
    // Each call uses the same name, "sites.json", so the path returned is good for one content at
    // a time.
    QString writeFile(const QByteArray &content) const
    {
        return uitesting::writeFixtureFile(m_dir.filePath("sites.json"), content);
    }
    // Touches the store only, not a model that already exists, so it belongs before makePair.
    void listForward(const Sites &sites)
    {
        m_settings->setRouteMode(Settings::VpnOnlyForwardSites);
        m_settings->setVpnSites(Settings::VpnOnlyForwardSites, storedMap(sites));
    }

    // Kept between tests, so a file written by one is still there for the next. "missing.json"
    // must therefore never be written by any of them.
    QTemporaryDir m_dir;
    // Set even when the server could not start, because addSiteWithLookup dereferences it to find
    // that out.
    std::unique_ptr<testsupport::LocalDnsServer> m_dns;
    std::shared_ptr<SitesModel> m_model;
    std::shared_ptr<SitesController> m_controller;
    QStringList m_messages;
};

void TestSitesController::initTestCase()
{
    // Comes before anything else so that every later Settings works on the test's own store. A
    // failure here ends the whole run.
    QVERIFY(useOwnStore("sites"));
    m_dns = std::make_unique<testsupport::LocalDnsServer>();
    // A server that did not start is no failure at this point: just addSiteWithLookup needs it,
    // and that test checks for itself.
    if (m_dns->isValid()) {
        // "missing.test" is left out on purpose, as the name that does not resolve. "dual.test"
        // has its IPv6 address first, so taking simply the first answer would give the wrong
        // result.
        QVERIFY2(m_dns->setAnswers({
                     {"site.test", {"192.0.2.7"}},
                     {"Upper.test", {"192.0.2.8"}},
                     {"dual.test", {"2001:db8::7", "198.51.100.77"}},
                     {"v6only.test", {"2001:db8::8"}},
                     {"slow.test", {"198.51.100.66"}},
                 }),
                 qPrintable(m_dns->errorString()));
        m_dns->setDelay("slow.test", slowAnswerMs);
    }
}

// What needs no lookup: addresses, ranges and refusals. Run here, where a lookup would
// reach the machine's resolver, every row checks that none started.
void TestSitesController::addSite_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<Sites>("sites"); // after it; "192.0.2.1" is listed before

    // The unchanged list, expected by the rows in which nothing may be added.
    const Sites listed{{"192.0.2.1", ""}};
    QTest::newRow("a range is stored without an address")
        << "10.0.0.0/8" << QStringList{"finished: New site added: 10.0.0.0/8"}
        << Sites{{"192.0.2.1", ""}, {"10.0.0.0/8", ""}};
    QTest::newRow("an address is stored as it stands")
        << "203.0.113.9" << QStringList{"finished: New site added: 203.0.113.9"}
        << Sites{{"192.0.2.1", ""}, {"203.0.113.9", ""}};
    QTest::newRow("a single-label name is refused")
        << "localhost" << QStringList{"error: Hostname not look like ip adress or domain name"} << listed;
    // A repeated address ends with the error alone. A repeated name gives the same error but still
    // starts a lookup, as a row of addSiteWithLookup_data shows.
    QTest::newRow("a listed address is not added again")
        << "192.0.2.1" << QStringList{"error: Site already in the list: 192.0.2.1"} << listed;
    QTest::newRow("an empty text does nothing") << "" << QStringList() << listed;
}

void TestSitesController::addSite()
{
    QFETCH(QString, input);
    QFETCH(QStringList, messages);
    QFETCH(Sites, sites);

    listForward({{"192.0.2.1", ""}});
    makePair();
    m_controller->addSite(input);

    // Compared straight after the call with no event loop in between, so the message has to be
    // sent from within addSite itself.
    QCOMPARE(m_messages, messages);
    QCOMPARE(m_controller->lookupsInFlightForTesting(), 0);
    QCOMPARE(m_model->getCurrentSites(), sites);
    QCOMPARE(m_model->rowCount(), int(sites.size()));
    // 257 is the "url" role, so this reads the last row as a view would. Every data row expects at
    // least one site, which last() needs.
    QCOMPARE(m_model->data(m_model->index(int(sites.size()) - 1), 257).toString(), sites.last().first);
    QCOMPARE(m_settings->vpnSites(Settings::VpnOnlyForwardSites), storedMap(sites));
}

void TestSitesController::addSiteWithLookup_data()
{
    QTest::addColumn<Sites>("listed");
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("remove"); // the new row is removed before the answer
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<Sites>("before"); // at once
    QTest::addColumn<Sites>("after");  // once the name is answered
    QTest::addColumn<int>("changed");  // rows changed in place

    QTest::newRow("a URL with a path: the host, then its address in the same row")
        << Sites() << "https://site.test/path/page.html" << false
        << QStringList{"finished: New site added: site.test"} << Sites{{"site.test", ""}}
        << Sites{{"site.test", "192.0.2.7"}} << 1;
    QTest::newRow("an upper-case scheme is taken off as well, the host's letters stay")
        << Sites() << "HTTPS://Upper.test/" << false << QStringList{"finished: New site added: Upper.test"}
        << Sites{{"Upper.test", ""}} << Sites{{"Upper.test", "192.0.2.8"}} << 1;
    QTest::newRow("the first IPv4 address, after an IPv6 one")
        << Sites() << "Http://dual.test" << false << QStringList{"finished: New site added: dual.test"}
        << Sites{{"dual.test", ""}} << Sites{{"dual.test", "198.51.100.77"}} << 1;
    // With no IPv4 address to store, the row is left alone: no dataChanged and no further message.
    QTest::newRow("a name with IPv6 addresses only stays without an address")
        << Sites() << "ftp://v6only.test" << false << QStringList{"finished: New site added: v6only.test"}
        << Sites{{"v6only.test", ""}} << Sites{{"v6only.test", ""}} << 0;
    // The failed lookup is silent: the user has already been told that the site was added, and it
    // stays in the list.
    QTest::newRow("a name that does not resolve stays without an address")
        << Sites() << "missing.test" << false << QStringList{"finished: New site added: missing.test"}
        << Sites{{"missing.test", ""}} << Sites{{"missing.test", ""}} << 0;
    QTest::newRow("a listed site is not added again, its address is refreshed in place")
        << Sites{{"10.0.0.0/8", ""}, {"site.test", "192.0.2.99"}} << "site.test" << false
        << QStringList{"error: Site already in the list: site.test"}
        << Sites{{"10.0.0.0/8", ""}, {"site.test", "192.0.2.99"}}
        << Sites{{"10.0.0.0/8", ""}, {"site.test", "192.0.2.7"}} << 1;
    // The late answer must find its site by more than a remembered row number, or it could bring
    // the site back or write into another row. Zero changes and the lone range prove that it does
    // neither.
    QTest::newRow("a site removed while its name resolves does not come back")
        << Sites{{"10.0.0.0/8", ""}} << "slow.test" << true
        << QStringList{"finished: New site added: slow.test", "finished: Site removed: slow.test"}
        << Sites{{"10.0.0.0/8", ""}, {"slow.test", ""}} << Sites{{"10.0.0.0/8", ""}} << 0;
}

void TestSitesController::addSiteWithLookup()
{
    QFETCH(Sites, listed);
    QFETCH(QString, input);
    QFETCH(bool, remove);
    QFETCH(QStringList, messages);
    QFETCH(Sites, before);
    QFETCH(Sites, after);
    QFETCH(int, changed);
    // Stands before the child is started, since the child can run only with a working server.
    VELMORIN_REQUIRE_LOCAL_DNS(*m_dns);

    // The keys must match those that runLookupChild reads; a wrong one would arrive there as an
    // empty text, an empty list or false. The trailing underscore is needed because QFETCH has
    // already declared a variable named input.
    const QJsonObject input_{{"listed", toJson(listed)}, {"input", input}, {"remove", remove}};
    // Starts this same program again, where main turns to runLookupChild instead of the tests.
    const testsupport::ProgramResult child =
        m_dns->runSelf({}, testsupport::environmentWithChildInput(childInput, input_));
    QVERIFY2(child.ok(), (child.out + child.err).constData());
    const QJsonObject report = testsupport::reportIn(child.out);
    // Checked before the rest, because "after", "stored" and "changed" mean nothing while a lookup
    // is still open.
    QVERIFY2(report["answered"].toBool(), child.out.constData());

    QCOMPARE(report["messages"].toVariant().toStringList(), messages);
    QCOMPARE(fromJson(report["before"]), before);
    // One lookup in every row, including the one whose site was already listed.
    QCOMPARE(report["lookupsStarted"].toInt(), 1);
    QCOMPARE(fromJson(report["after"]), after);
    QCOMPARE(report["stored"].toObject().toVariantMap(), storedMap(after));
    QCOMPARE(report["changed"].toInt(), changed);
    // A new site is one row at the end, never a second one when its address comes.
    QCOMPARE(report["inserted"].toInt(), int(before.size() - listed.size()));
    // In every row the name looked up is the last one in "before". It is compared in lower case,
    // so "Upper.test" is sought as "upper.test". Finding it shows that the question reached the
    // test's own server.
    const QString host = before.last().first;
    QVERIFY2(m_dns->queriedNames().contains(host.toLower()), qPrintable(m_dns->queriedNames().join(' ')));
}

// A settings file that takes no writes: the site is not reported as added.
void TestSitesController::refusedStore()
{
    // The list has to be stored while the folder still takes writes.
    listForward({{"192.0.2.1", ""}});
    makePair();
    // A QSettings with the application's own names is asked where its file lies, so the test holds
    // no path of its own.
    const QString settingsFolder = QFileInfo(QSettings(QString::fromUtf8(qelv::build::organisationName),
                                                       QString::fromUtf8(qelv::build::applicationName))
                                                 .fileName())
                                       .absolutePath();
    {
        // Held in a block of its own, so the folder is read-only just for the attempt to add.
        testsupport::ReadOnlyFolder readOnly(settingsFolder);
        QVERIFY2(readOnly.isValid(), qPrintable(readOnly.errorString()));
        testsupport::MessageLog log;
        // A range, so the refusal concerns the store alone and no lookup is involved.
        m_controller->addSite("10.0.0.0/8");
        QCOMPARE(m_messages, QStringList{"error: The site could not be saved: 10.0.0.0/8"});
        QCOMPARE(m_model->getCurrentSites(), (Sites{{"192.0.2.1", ""}}));
        QCOMPARE(m_controller->lookupsInFlightForTesting(), 0);
    }
    // A second model built from the settings shows what they hold, so the refused site is absent
    // there too and not just from the first model's rows.
    QCOMPARE(SitesModel(m_settings).getCurrentSites(), (Sites{{"192.0.2.1", ""}}));
}

void TestSitesController::routeModesKeepTheirLists()
{
    m_settings->setRouteMode(Settings::VpnOnlyForwardSites);
    makePair();
    // Connected after makePair, so setting up the model does not count towards the two switches
    // expected below.
    QSignalSpy modeChanged(m_model.get(), &SitesModel::routeModeChanged);
    QSignalSpy reset(m_model.get(), &QAbstractItemModel::modelReset);
    m_controller->addSite("10.0.0.0/8");

    m_model->setRouteMode(Settings::VpnAllExceptSites);
    // The plain number is checked as well as the enum, since getRouteMode and the property hand
    // out an int.
    QCOMPARE(m_model->getRouteMode(), 2);
    QCOMPARE(m_model->property("routeMode").toInt(), 2);
    QCOMPARE(m_settings->routeMode(), Settings::VpnAllExceptSites);
    QCOMPARE(m_model->rowCount(), 0);
    // Both go to the list of the mode now active. The checks after switching back show that the
    // forward list kept its one range.
    m_controller->addSite("172.16.0.0/12");
    m_controller->addSite("192.168.0.0/16");

    m_model->setRouteMode(Settings::VpnOnlyForwardSites);
    QCOMPARE(m_model->getCurrentSites(), (Sites{{"10.0.0.0/8", ""}}));
    // Two switches, one signal and one reset for each: adding sites in between causes neither.
    QCOMPARE(modeChanged.size(), 2);
    QCOMPARE(reset.size(), 2);
    QCOMPARE(m_settings->vpnSites(Settings::VpnAllExceptSites),
             (QVariantMap{{"172.16.0.0/12", ""}, {"192.168.0.0/16", ""}}));
    QCOMPARE(m_settings->vpnSites(Settings::VpnOnlyForwardSites), (QVariantMap{{"10.0.0.0/8", ""}}));

    QSignalSpy toggled(m_model.get(), &SitesModel::splitTunnelingToggled);
    m_model->toggleSplitTunneling(true);
    QCOMPARE(toggled.size(), 1);
    QVERIFY(m_model->property("isTunnelingEnabled").toBool());
    QVERIFY(m_settings->isSitesSplitTunnelingEnabled());
}

void TestSitesController::storedRouteModeZeroReadsAsOne()
{
    m_settings->setRouteMode(Settings::VpnAllSites);
    m_settings->setVpnSites(Settings::VpnOnlyForwardSites, {{"b.test", "192.0.2.2"}, {"a.test", ""}});
    m_settings->setSitesSplitTunnelingEnabled(true);
    makePair();
    QCOMPARE(m_model->getRouteMode(), 1);
    // The settings give the forward mode too, so the model and the store agree on which list is in
    // use.
    QCOMPARE(m_settings->routeMode(), Settings::VpnOnlyForwardSites);
    QVERIFY(m_model->isSplitTunnelingEnabled());
    // In the stored map's order, by site.
    QCOMPARE(m_model->getCurrentSites(), (Sites{{"a.test", ""}, {"b.test", "192.0.2.2"}}));
    // Qt::UserRole is 256, so the model's own roles start one above it. The names are what a QML
    // delegate uses, and the numbers are what data() takes in these tests.
    QCOMPARE(m_model->roleNames(), (QHash<int, QByteArray>{{257, "url"}, {258, "ip"}}));
    QCOMPARE(m_model->data(m_model->index(1), 258).toString(), QStringLiteral("192.0.2.2"));
}

void TestSitesController::removeSites()
{
    listForward({{"a.test", ""}, {"b.test", "192.0.2.2"}, {"c.test", ""}, {"d.test", ""}});
    makePair();
    // Row 1 of the sorted list is "b.test". Three rows remain, so the 7 in the next call is out of
    // range and has to pass without a message or a change.
    m_controller->removeSite(1);
    m_controller->removeSite(7);
    QCOMPARE(m_messages, QStringList{"finished: Site removed: b.test"});
    QCOMPARE(m_model->getCurrentSites(), (Sites{{"a.test", ""}, {"c.test", ""}, {"d.test", ""}}));

    // A name that is not listed is passed over and does not keep "c.test" from being removed.
    m_model->removeSitesByDomains({"c.test", "absent.test"});
    QCOMPARE(m_settings->vpnSites(Settings::VpnOnlyForwardSites), (QVariantMap{{"a.test", ""}, {"d.test", ""}}));

    m_messages.clear();
    m_controller->removeSites();
    QCOMPARE(m_messages, QStringList{"finished: Site list cleared!"});
    QCOMPARE(m_model->rowCount(), 0);
    QVERIFY(m_settings->vpnSites(Settings::VpnOnlyForwardSites).isEmpty());
}

void TestSitesController::importSites_data()
{
    QTest::addColumn<QByteArray>("content"); // empty: no file at all
    QTest::addColumn<bool>("replace");
    QTest::addColumn<QString>("message");    // "%1" stands for the file name
    QTest::addColumn<Sites>("sites");        // "a.test" and "10.0.0.0/8" are listed before
    QTest::addColumn<int>("skipped");        // debug lines for entries left out

    // In sorted order, as the model lists them after reading the store, although importSites
    // passes "a.test" first.
    const Sites listed{{"10.0.0.0/8", ""}, {"a.test", "192.0.2.1"}};
    QTest::newRow("replace: only the file's valid entries, a later duplicate wins")
        << QByteArray(R"([{"hostname": "b.test", "ip": "192.0.2.2"}, {"hostname": "nodot"}, 5,
                         {"hostname": "b.test", "ip": "192.0.2.3"}, {"hostname": "172.16.0.0/12"}])")
        << true << "finished: Import completed" << Sites{{"172.16.0.0/12", ""}, {"b.test", "192.0.2.3"}} << 2;
    // An empty ip in the file counts as a value: "a.test" loses its 192.0.2.1.
    QTest::newRow("added: an entry without ip has no address, a listed site takes the file's")
        << QByteArray(R"([{"hostname": "c.test"}, {"hostname": "a.test", "ip": ""}])") << false
        << "finished: Import completed" << Sites{{"10.0.0.0/8", ""}, {"a.test", ""}, {"c.test", ""}} << 0;
    QTest::newRow("imported sites are taken as written, not cleaned")
        << QByteArray(R"([{"hostname": "https://d.test/x"}])") << false << "finished: Import completed"
        << Sites{{"10.0.0.0/8", ""}, {"a.test", "192.0.2.1"}, {"https://d.test/x", ""}} << 0;
    // Replacing is asked for in this row and the next two, yet the list stays whole: the old sites
    // may be dropped only once the file has been read as an array.
    QTest::newRow("a missing file") << QByteArray() << true << "error: Can't open file: %1" << listed << 0;
    QTest::newRow("no JSON") << QByteArray("[{\"hostname\": ") << true
                             << "error: Failed to parse JSON data from file: %1" << listed << 0;
    QTest::newRow("an object") << QByteArray(R"({"hostname": "b.test"})") << true
                               << "error: The JSON data is not an array in file: %1" << listed << 0;
}

void TestSitesController::importSites()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, replace);
    QFETCH(QString, message);
    QFETCH(Sites, sites);
    QFETCH(int, skipped);

    listForward({{"a.test", "192.0.2.1"}, {"10.0.0.0/8", ""}});
    makePair();
    // An empty content writes nothing and points to a file that does not exist, which is how the
    // "missing file" row is made.
    const QString fileName = content.isEmpty() ? m_dir.filePath("missing.json") : writeFile(content);
    testsupport::MessageLog log;
    m_controller->importSites(fileName, replace);

    // The file name is filled in only where there is a "%1", because QString::arg prints a warning
    // when it finds no marker.
    QCOMPARE(m_messages, QStringList{message.contains("%1") ? message.arg(fileName) : message});
    QCOMPARE(m_model->getCurrentSites(), sites);
    QCOMPARE(m_settings->vpnSites(Settings::VpnOnlyForwardSites), storedMap(sites));
    // Imported names without an address, such as "c.test", are not looked up.
    QCOMPARE(m_controller->lookupsInFlightForTesting(), 0);
    // Each skipped entry leaves one debug line and no message to the user, so the log is the place
    // to count them.
    QCOMPARE(log.messages(QtDebugMsg).filter(" not look like ip adress or domain name").size(), skipped);
}

void TestSitesController::exportAndImportRoundTrip_data()
{
    QTest::addColumn<Sites>("sites");
    QTest::addColumn<QByteArray>("file");

    // Compared byte for byte, so the four-space indent, the order of the keys and the final
    // newline are all part of the expected format.
    QTest::newRow("sites in the list's order, an empty address as an empty text")
        << Sites{{"10.0.0.0/8", ""}, {"site.test", "192.0.2.7"}}
        << QByteArray("[\n    {\n        \"hostname\": \"10.0.0.0/8\",\n        \"ip\": \"\"\n    },\n"
                      "    {\n        \"hostname\": \"site.test\",\n        \"ip\": \"192.0.2.7\"\n    }\n]\n");
    QTest::newRow("an empty list is an empty array") << Sites() << QByteArray("[\n]\n");
}

void TestSitesController::exportAndImportRoundTrip()
{
    QFETCH(Sites, sites);
    QFETCH(QByteArray, file);

    listForward(sites);
    makePair();
    const QString fileName = m_dir.filePath("exported.json");
    m_controller->exportSites(fileName);

    QCOMPARE(m_messages, QStringList{"finished: Export completed"});
    QFile exported(fileName);
    QVERIFY(exported.open(QIODevice::ReadOnly));
    QCOMPARE(exported.readAll(), file);

    // Into the other mode's list, which holds something else, replacing it.
    m_model->setRouteMode(Settings::VpnAllExceptSites);
    // Gives the second list a site that the file lacks, so the import has something to remove. If
    // it merely added, "other.test" would remain and the comparison below would fail.
    m_model->addSites({{"other.test", ""}}, true);
    m_messages.clear();
    m_controller->importSites(fileName, true);
    QCOMPARE(m_messages, QStringList{"finished: Import completed"});
    QCOMPARE(m_model->getCurrentSites(), sites);
    QCOMPARE(m_settings->vpnSites(Settings::VpnAllExceptSites), storedMap(sites));
}

void TestSitesController::exportToAnUnwritablePlace()
{
    listForward({{"site.test", "192.0.2.7"}});
    makePair();
    // The parent folder does not exist, so opening the file for writing fails whatever the user's
    // rights are.
    const QString fileName = m_dir.filePath("no-such-folder/exported.json");
    m_controller->exportSites(fileName);

    QCOMPARE(m_messages, QStringList{"error: Can't open file: " + fileName});
    QVERIFY(!QFile::exists(fileName));
}

void TestSitesController::textsAreTranslated()
{
    listForward({{"10.0.0.0/8", ""}});
    makePair();
    // Puts the context and a "|" before each text it is asked for, so a text that skips
    // translation, or uses another context, stands out.
    testsupport::ContextMarkingTranslator translator;
    QCoreApplication::installTranslator(&translator);
    // Three calls for three kinds of text: a refusal, a success and a file error. None of them
    // needs a lookup.
    m_controller->addSite("nodot");
    m_controller->addSite("172.16.0.0/12");
    m_controller->importSites(m_dir.filePath("missing.json"), false);
    // Taken out before the comparison, which returns from the function when it fails; later tests
    // expect the plain texts.
    QCoreApplication::removeTranslator(&translator);
    // The prefix stands outside the marked text. The site and the file name come out unmarked at
    // the end, as they are filled in after the translation.
    QCOMPARE(m_messages,
             (QStringList{"error: SitesController|Hostname not look like ip adress or domain name",
                          "finished: SitesController|New site added: 172.16.0.0/12",
                          "error: SitesController|Can't open file: " + m_dir.filePath("missing.json")}));
}

int main(int argc, char **argv)
{
    // Needed by both roles: the child's wait for its answer runs on this object's event loop.
    QCoreApplication app(argc, argv);
    // Has to come before qExec, so that a child does the one lookup and does not start the whole
    // set of tests again.
    testsupport::runChildIfAsked(childInput, runLookupChild);
    TestSitesController test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_sitescontroller.moc"

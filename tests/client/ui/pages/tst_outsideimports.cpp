// What reaches the whole client from outside its pages (a deep link, the command line, a
// second start of the program) and what the user answers to it: an activation key offered
// on whatever page shows, a settings backup restored only on the user's yes, and an import
// the user declined that is not offered again. A local gateway stands in for the API host.

#include "corecontroller.h"
#include "importcontroller.h"
#include "keyactivationcontroller.h"
#include "pagebench.h"
#include "pagecontroller.h"
#include "secureqsettings.h"
#include "serversmodel.h"
#include "settings.h"
#include "settingscontroller.h"
#include "testgateway.h"
#include "velmorinapplication.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QtTest>

using testsupport::TestGateway;

namespace {

// Upper limit for one wait in milliseconds, twice the five seconds that the plain QTRY macros
// allow; a condition met earlier ends the wait at once.
constexpr int waitMs = 10000;

const QString activationKey = QStringLiteral("ABCDE-FGHIJ-KLMNO-PQRST-UVWXY-Z");
// The key is part of the path, so both the prepared reply and the request count apply to this very
// key and not to validation in general.
const QString keyCheckPath = QStringLiteral("/key/validate?key=") + activationKey;
// No reply is prepared for this path. It is used just to count requests, which must stay at zero
// when the user declines.
const QString activatePath = QStringLiteral("/v1/activate");
const QString vlessLink = QStringLiteral(
    "vless://2b9e7d6a-6f4c-4b8e-9c61-3f2a8d1e5b70@127.0.0.1:8443?encryption=none&security=none&type=tcp#Loopback");
const QString configSourcePage = QStringLiteral("PageSetupWizardConfigSource");

QJsonObject ownRow()
{
    return QJsonDocument::fromJson(R"({"description": "Lisbon", "hostName": "127.0.0.2", "defaultContainer":
        "ostrelo-wireguard", "containers": [{"container": "ostrelo-wireguard", "wireguard": {"last_config": "{}"}}]})")
        .object();
}

} // namespace

// The tests share one application and one gateway. `init()` brings both to a known start, with no
// servers and the wizard's start page on show, and `cleanup()` removes what a test may have left
// waiting.
class TestOutsideImports : public QObject
{
    Q_OBJECT

private:
    PageBench &bench = PageBench::instance();
    TestGateway m_gateway;

    ServersModel *servers() const { return bench.published<ServersModel>("ServersModel"); }
    ImportController *importer() const { return bench.published<ImportController>("ImportController"); }
    // Looked up at each call rather than stored, as are the page items, so no pointer is kept
    // across page changes.
    QQuickItem *stack() const { return bench.find(QStringLiteral("tabBarStackView")); }
    int depth() const { return stack()->property("depth").toInt(); }
    static QQuickItem *in(QQuickItem *page, const char *name) { return PageBench::find(page, QLatin1String(name)); }
    // A null drawer counts as not expanded, which lets the polling below run while the page or its
    // drawer doesn't exist yet.
    static bool isExpanded(QQuickItem *drawer) { return drawer && drawer->property("isExpanded").toBool(); }

    // The page shows with nothing moving, its drawer of that name risen all the way.
    QQuickItem *pageWithOpenDrawer(const QString &pageName, const char *drawerName) const
    {
        // Set again on each poll, so a page seen in an earlier poll and since replaced isn't
        // returned.
        QQuickItem *page = nullptr;
        const bool shown = QTest::qWaitFor(
            [&] {
                // The stack view is busy while a page transition runs. Until it ends, the page
                // counts as not shown, even if its name already matches.
                page = bench.showsPage(pageName) && !stack()->property("busy").toBool() ? bench.currentPage() : nullptr;
                return page && isExpanded(in(page, drawerName));
            },
            waitMs);
        // `isExpanded` can turn true before the drawer has finished rising, so its end position is
        // waited for separately. Null means that one of the two waits ran out.
        return shown && PageBench::waitForDrawer(in(page, drawerName), true) ? page : nullptr;
    }

    // Starts where the row says: the home page (a server is stored), the wizard start page
    // (none is), or the configuration source page above the wizard start page.
    bool startOn(const QString &where)
    {
        // Just the home row stores a server; the other two rely on `init()` having cleared them,
        // since the same signal then leads to the wizard's start page.
        if (where == "home")
            bench.storeServers(QJsonArray{ownRow()}, 0);
        emit bench.pages()->goToPageHome();
        const QString first = where == "home" ? QStringLiteral("PageHome") : QStringLiteral("PageSetupWizardStart");
        if (!bench.waitForPage(first))
            return false;
        // For the home and wizard rows the left side is already true and no further page is
        // opened.
        return where != "config source" || bench.goToPage(PageLoader::PageSetupWizardConfigSource);
    }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void outsideKeyIsOfferedOnThePageShown_data();
    void outsideKeyIsOfferedOnThePageShown();
    void backupFromAnImportWaitsForTheAnswer_data();
    void backupFromAnImportWaitsForTheAnswer();
    void declinedImportIsNotOfferedAgain_data();
    void declinedImportIsNotOfferedAgain();
};

// The gateway is started first because the address handed to the controller is that of the running
// server. It stays up for all tests; `init()` just clears it.
void TestOutsideImports::initTestCase()
{
    QVERIFY(m_gateway.start());
    bench.published<KeyActivationController>("KeyActivationController")->setApiHostForTesting(m_gateway.hostAndPort());
}

// Clearing the gateway between rows keeps the request counts exact: each row expects one
// validation of its own, whatever the previous row sent.
void TestOutsideImports::init()
{
    m_gateway.clear();
    bench.clearServers();
    emit bench.pages()->goToPageHome();
    QVERIFY(bench.waitForPage(QStringLiteral("PageSetupWizardStart")));
}

// Runs after a failed check too, when a test may have stopped with a drawer open, the busy
// indicator on or an import pending. All of these would otherwise carry over into the next row.
void TestOutsideImports::cleanup()
{
    bench.closeBanners();
    for (int i = 0; i < 4; ++i)
        bench.pages()->busyOff();
    bench.pages()->setDrawerDepth(0);
    importer()->discardPendingSubscription();
}

void TestOutsideImports::outsideKeyIsOfferedOnThePageShown_data()
{
    QTest::addColumn<QString>("where");
    QTest::newRow("over the home page") << "home";
    QTest::newRow("over the wizard's start page") << "wizard";
    QTest::newRow("on the configuration source page itself") << "config source";
}

// Checks where the offer appears, what it says, and that looking at it costs nothing: the key is
// validated once but never activated.
void TestOutsideImports::outsideKeyIsOfferedOnThePageShown()
{
    QFETCH(QString, where);
    m_gateway.setReply(keyCheckPath, TestGateway::Reply::plain(R"({"response":{"activated":false,"days":30}})"));
    QVERIFY(startOn(where));
    // Page and depth are noted before the import, because afterwards they alone tell a reused page
    // from a second copy of it.
    QQuickItem *before = bench.currentPage();
    const int depthBefore = depth();

    // As a deep link or a second start of the program hands it over.
    bench.core()->importFromData(QStringLiteral("qelv://key/") + activationKey);

    QQuickItem *page = pageWithOpenDrawer(configSourcePage, "keyDrawer");
    QVERIFY2(page, "the key's offer did not show");
    // If the configuration source page is already on show, the drawer must open on that same
    // instance. From elsewhere exactly one page is added to the stack.
    if (where == "config source") {
        QCOMPARE(page, before);
        QCOMPARE(depth(), depthBefore);
    } else {
        QCOMPARE(depth(), depthBefore + 1);
    }
    // The item is looked up at each try because the text depends on the gateway's answer. The
    // reply's `days` of 30 becomes "30 days" in the sentence compared next.
    QTRY_VERIFY_WITH_TIMEOUT(in(page, "keyOfferText"), waitMs);
    QCOMPARE(in(page, "keyOfferText")->property("text").toString(),
             QStringLiteral("This key gives you 30 days of VPN access"));
    // The offer waits for the user, not under the busy indicator.
    QTRY_VERIFY_WITH_TIMEOUT(!bench.window()->findChild<QObject *>("busyIndicator")->property("visible").toBool(),
                             waitMs);
    // `replace()` changes the string in place, so it works on a copy. The third row's picture is
    // named `outside-key-config-source`.
    bench.screenshot(QStringLiteral("outside-key-") + QString(where).replace(' ', '-'));

    // Declined: nothing is redeemed.
    QVERIFY(bench.clickShown(in(page, "keyCancelButton")));
    QVERIFY(PageBench::waitForDrawer(in(page, "keyDrawer"), false));
    // One request shows that opening and declining the offer didn't validate the key a second
    // time.
    QCOMPARE(m_gateway.requestsTo(keyCheckPath).size(), 1);
    QCOMPARE(m_gateway.requestsTo(activatePath).size(), 0);
}

void TestOutsideImports::backupFromAnImportWaitsForTheAnswer_data()
{
    QTest::addColumn<bool>("yes");
    QTest::newRow("the user says yes: restored") << true;
    QTest::newRow("the user says no: nothing changes") << false;
}

// The backup is taken while one server is stored and imported after the servers are cleared. A
// count of 1 can then come only from the restore, and a count of 0 shows that nothing was
// restored.
void TestOutsideImports::backupFromAnImportWaitsForTheAnswer()
{
    QFETCH(bool, yes);
    const std::shared_ptr<Settings> &settings = bench.app().settingsForTesting();
    bench.storeServers(QJsonArray{ownRow()}, 0);
    const QByteArray backup = settings->store()->backupAppConfig();
    // Makes sure the backup holds the server list; without it the counts further down would say
    // nothing about restoring.
    QVERIFY(backup.contains("Servers/serversList"));
    bench.clearServers();
    // The spy is attached before the import, so a restore that finished early would be counted
    // too.
    QSignalSpy restored(bench.published<SettingsController>("SettingsController"),
                        &SettingsController::restoreBackupFinished);

    bench.core()->importFromData(QString::fromUtf8(backup));

    // Checked between import and answer: the data has been handed over, but nothing may be
    // restored yet.
    QCOMPARE(servers()->getServersCount(), 0);
    QCOMPARE(bench.answerQuestion(yes), QStringLiteral("Import settings from a backup file?"));
    // After a yes, this waits for the restore to finish, so the server counts below are read from
    // the restored state.
    QTRY_COMPARE_WITH_TIMEOUT(restored.count(), yes ? 1 : 0, waitMs);
    // The count is compared in the model that the pages use and in the stored settings, so the two
    // can't drift apart unnoticed.
    QCOMPARE(servers()->getServersCount(), yes ? 1 : 0);
    QCOMPARE(settings->serversCount(), yes ? 1 : 0);
    if (yes)
        QTRY_VERIFY_WITH_TIMEOUT(bench.showsPage(QStringLiteral("PageHome")), waitMs);
}

void TestOutsideImports::declinedImportIsNotOfferedAgain_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("the drawer's Cancel") << "cancel";
    QTest::newRow("Escape") << "escape";
    QTest::newRow("every setting reset while it waits") << "reset";
}

// The three rows drop a waiting import in different ways and then meet in the same checks: nothing
// is pending, and a new visit to the page opens no confirmation.
void TestOutsideImports::declinedImportIsNotOfferedAgain()
{
    QFETCH(QString, how);

    // This row queues the import directly, without a page or drawer, so that clearing the settings
    // is the one thing that can remove it. The check for a pending import proves there was
    // something to remove.
    if (how == "reset") {
        QVERIFY(importer()->extractConfigFromData(vlessLink));
        importer()->queueConfigForConfirmation();
        QVERIFY(importer()->hasPendingSubscription());
        bench.published<SettingsController>("SettingsController")->clearSettings();
    } else {
        bench.core()->importFromData(vlessLink);
        QQuickItem *page = pageWithOpenDrawer(configSourcePage, "subscriptionDrawer");
        QVERIFY2(page, "the import's confirmation did not show");
        if (how == "cancel") {
            QTRY_VERIFY_WITH_TIMEOUT(in(page, "subscriptionCancelButton"), waitMs);
            QVERIFY(bench.clickShown(in(page, "subscriptionCancelButton")));
        } else {
            bench.pressKey(Qt::Key_Escape);
        }
        // The pending state is examined only after the drawer has closed, since the refusal may
        // take effect while it is closing.
        QVERIFY(PageBench::waitForDrawer(in(page, "subscriptionDrawer"), false));
        // Still on the page: only the drawer closed.
        QVERIFY(bench.showsPage(configSourcePage));
    }
    QVERIFY(!importer()->hasPendingSubscription());

    // The next visit of the page finds nothing waiting.
    emit bench.pages()->goToPageHome();
    QVERIFY(bench.waitForPage(QStringLiteral("PageSetupWizardStart")));
    // The page is left and opened again because a waiting import would be offered when the page is
    // created, not while it stays open.
    QQuickItem *page = bench.goToPage(PageLoader::PageSetupWizardConfigSource);
    QVERIFY(page);
    // A waiting import opens its drawer as the page completes.
    QVERIFY(!isExpanded(in(page, "subscriptionDrawer")));
    // Declining must not have stored the server from the link either.
    QCOMPARE(servers()->getServersCount(), 0);
}

VELMORIN_PAGE_TEST_MAIN(TestOutsideImports)
#include "tst_outsideimports.moc"

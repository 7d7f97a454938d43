/*
 * Drives a PageController without a QML engine and checks the signals it emits and the drawer
 * depth it keeps. Tests that need a controller build it over a ServersModel holding chosen rows
 * and the Settings object cleared before each test. Signal spies listen where the main window
 * would, and Drawer objects answer closeTopDrawer by calling back into the controller while it is
 * still emitting. Spies accumulate across the steps of a test, so later counts include earlier
 * emissions unless the spy was drained.
 */
#include "pagecontroller.h"

#include "logger.h"
#include "metaenumkeys.h"
#include "serverstesting.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <vector>

using serverstesting::json;

namespace {

// A bottom drawer as the QML one behaves: it takes its depth index when it opens, closes
// itself on closeTopDrawer when its index is the current depth, and lowers the depth from
// its closing handler whichever way it closed.
class Drawer
{
public:
    explicit Drawer(PageController &controller) : m_controller(controller)
    {
        // m_context is the connection's receiver, so destroying the drawer breaks the connection
        // and the lambda never runs with a dangling this.
        QObject::connect(&controller, &PageController::closeTopDrawer, &m_context, [this] {
            // The depth is read during the emission. If an inner drawer with index 2 closes first
            // and the depth already reads 1, the outer drawer with index 1 matches as well, so
            // what getDrawerDepth() answers in mid-emission decides how many drawers close.
            if (m_open && m_depthIndex == m_controller.getDrawerDepth())
                close();
        });
    }

    void open()
    {
        m_open = true;
        // incrementDrawerDepth() returns the depth after the step, so the first drawer opened gets
        // index 1 and one opened above it gets 2.
        m_depthIndex = m_controller.incrementDrawerDepth();
    }

    // Has no guard against a second call, which would lower the depth again; callers close only an
    // open drawer.
    void close()
    {
        m_open = false;
        m_depthIndex = 0;
        m_controller.decrementDrawerDepth();
    }

    bool isOpen() const { return m_open; }

private:
    PageController &m_controller;
    QObject m_context;
    bool m_open = false;
    // 0 while closed; an open drawer's index starts at 1.
    int m_depthIndex = 0;
};

// Returns the values announced since the previous call and empties the spy, so each comparison
// covers one step alone. An empty list means that the step announced nothing.
QList<bool> busyShown(QSignalSpy &spy)
{
    QList<bool> shown;
    for (const QList<QVariant> &arguments : std::as_const(spy))
        shown.append(arguments.at(0).toBool());
    spy.clear();
    return shown;
}

} // namespace

// Qt Test runs the private slots in the order declared, calls init() before each one and each data
// row, and pairs a test with the _data slot of the same name. m_settings, setUpStore() and
// modelOver() come from the fixture base.
class TestPageController : public QObject, private serverstesting::ServersModelFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void pageIdentifiersAreThePageFiles();
    void pagePath_data();
    void pagePath();

    void busyIndicatorIsReferenceCounted();
    void busyWatchdogReleasesAStuckIndicator();

    void errorBannerLinksToTheCodesDocumentation_data();
    void errorBannerLinksToTheCodesDocumentation();

    void escapeClosesOneDrawerAtATime_data();
    void escapeClosesOneDrawerAtATime();
    void escapeWithOneDrawerThenLeavesThePage();
    void drawerClosedByItselfLowersTheDepthOnce();
    void otherKeysAreIgnored();
    void drawerDepthNeverGoesNegative();

    void startPageWithoutServers();
    void startPageChoosesADefaultServer();
    void startupWindowFollowsStartMinimized();

private:
    std::unique_ptr<PageController> controllerOver(const QJsonArray &rows);

    // Shared with the controller made last, so a test can change or read the default server behind
    // its back.
    std::shared_ptr<ServersModel> m_model;
};

void TestPageController::initTestCase()
{
    // A failure here makes Qt Test skip the test functions, so none of them runs without its
    // store.
    QVERIFY(setUpStore("pagecontroller"));
}

void TestPageController::init()
{
    m_settings = std::make_shared<Settings>();
    // Values written by one test, such as start-minimised, would otherwise still be stored for the
    // next.
    m_settings->clearSettings();
}

std::unique_ptr<PageController> TestPageController::controllerOver(const QJsonArray &rows)
{
    m_model = modelOver(rows);
    return std::make_unique<PageController>(m_model, m_settings);
}

void TestPageController::pageIdentifiersAreThePageFiles()
{
    // The comparison covers order and length too: an enum key that is added, renamed or moved
    // fails here until this list follows. Positions count from 0, so PageHome is 1 and
    // PageHowItWorks is 38.
    const QStringList pages = {
        "PageStart", "PageHome", "PageSettingsServersList", "PageSettings", "PageSettingsServerData",
        "PageSettingsServerInfo", "PageSettingsConnection", "PageSettingsDns", "PageSettingsApplication",
        "PageSettingsBackup", "PageSettingsAbout", "PageSettingsLogging", "PageSettingsSplitTunneling",
        "PageSettingsSplitTunnelingOverview", "PageSettingsSplitPresets", "PageSettingsAppSplitTunneling",
        "PageSettingsKillSwitch", "PageSettingsApiServerInfo", "PageSettingsApiSupport",
        "PageSettingsApiInstructions", "PageSettingsApiNativeConfigs", "PageSettingsApiDevices",
        "PageSettingsApiSubscriptionKey", "PageSettingsKillSwitchExceptions", "PageSetupWizardStart",
        "PageSetupWizardConfigSource", "PageSetupWizardViewConfig", "PageSetupWizardQrReader",
        "PageSetupWizardApiServicesList", "PageSetupWizardApiServiceInfo", "PageSetupWizardSubscriptionProtocols",
        "PageSettingsRuAppsHelp", "PageDevMenu", "PageSettingsShare", "PageSettingsLocalSubnets", "PageServerTest",
        "PageServerTestInfo", "PageSettingsSubscriptions", "PageHowItWorks"};
    QCOMPARE(testsupport::metaEnumKeys<PageLoader::PageEnum>(), pages);
}

// The expected path is a fixed folder, the enum key and ".qml", so renaming a key without its file
// breaks loading that page.
void TestPageController::pagePath_data()
{
    QTest::addColumn<PageLoader::PageEnum>("page");
    QTest::addColumn<QString>("path");
    QTest::newRow("the home page (1)") << PageLoader::PageHome << "qrc:/ui/qml/Pages2/PageHome.qml";
    QTest::newRow("the logging page (11)") << PageLoader::PageSettingsLogging
                                           << "qrc:/ui/qml/Pages2/PageSettingsLogging.qml";
    QTest::newRow("the wizard's start (24)") << PageLoader::PageSetupWizardStart
                                             << "qrc:/ui/qml/Pages2/PageSetupWizardStart.qml";
    QTest::newRow("the last page (38)") << PageLoader::PageHowItWorks << "qrc:/ui/qml/Pages2/PageHowItWorks.qml";
}

void TestPageController::pagePath()
{
    QFETCH(PageLoader::PageEnum, page);
    QFETCH(QString, path);
    const auto controller = controllerOver({});
    QCOMPARE(controller->getPagePath(page), path);
}

// Only the steps between 0 and 1 are announced. The count goes 0, 1, 2, 1, 0, and the spy sees
// true, nothing, nothing, false.
void TestPageController::busyIndicatorIsReferenceCounted()
{
    const auto controller = controllerOver({});
    QSignalSpy shown(controller.get(), &PageController::showBusyIndicator);

    controller->busyOn();
    QCOMPARE(busyShown(shown), QList<bool>{true});
    controller->busyOn();
    QCOMPARE(busyShown(shown), QList<bool>{});
    controller->busyOff();
    QCOMPARE(busyShown(shown), QList<bool>{});
    controller->busyOff();
    QCOMPARE(busyShown(shown), QList<bool>{false});
    // The timer has to stop with the last release, or it would fire later with nothing left to
    // release.
    QVERIFY(!controller->busyWatchdogForTesting()->isActive());
    // One more than was asked for hides it again and the count stays at 0.
    controller->busyOff();
    QCOMPARE(busyShown(shown), QList<bool>{false});
    // From a count of -1 this call would reach only 0 instead of 1, and no true would be due.
    controller->busyOn();
    QCOMPARE(busyShown(shown), QList<bool>{true});
}

void TestPageController::busyWatchdogReleasesAStuckIndicator()
{
    // The release is also checked by its warning, which needs an open log file, emptied so that
    // the text found comes from this test.
    QVERIFY(Logger::init(false));
    Logger::clearLogs(false);
    const auto controller = controllerOver({});
    QSignalSpy shown(controller.get(), &PageController::showBusyIndicator);

    // The timer does not exist until the first busyOn creates it.
    QVERIFY(!controller->busyWatchdogForTesting());
    controller->busyOn();
    QTimer *watchdog = controller->busyWatchdogForTesting();
    QVERIFY(watchdog);
    QCOMPARE(watchdog->interval(), 30000);
    QVERIFY(watchdog->isSingleShot() && watchdog->isActive());
    // Drops the first true, so that the wait below counts the watchdog's announcement alone.
    busyShown(shown);

    // The watchdog's wait, shortened; a busyOn restarts it with the interval it has.
    watchdog->setInterval(20);
    // Raises the count to 2 without an announcement; that is the "refs: 2" in the warning.
    controller->busyOn();
    QTRY_COMPARE_WITH_TIMEOUT(shown.size(), 1, 5000);
    QCOMPARE(busyShown(shown), QList<bool>{false});
    // The text is taken and the logger closed before the check, because a failing QVERIFY2 returns
    // from the function at once.
    const QString log = Logger::getLogFile();
    Logger::deInit();
    QVERIFY2(log.contains("[WARNING] Velmorin PageController : [BUSY] watchdog released a stuck busy indicator, refs: 2"),
             qPrintable(log));

    // Released means released: the pages' late busyOff hides it once more, and the next
    // busyOn counts from zero again.
    controller->busyOff();
    QCOMPARE(busyShown(shown), QList<bool>{false});
    controller->busyOn();
    controller->busyOff();
    // With the two old references still counted, busyOn would go from 2 to 3 and show nothing.
    QCOMPARE(busyShown(shown), (QList<bool>{true, false}));
}

// The link's fragment is made of the number and the enum name in lower case: code 902 gives
// "error-902-noinstalledcontainerserror". The visible text repeats the number, and the message
// follows after the link.
void TestPageController::errorBannerLinksToTheCodesDocumentation_data()
{
    QTest::addColumn<qelv::ErrorCode>("code");
    QTest::addColumn<QString>("banner");
    QTest::newRow("no installed containers (902)")
        << qelv::ErrorCode::NoInstalledContainersError
        << "<a href=\"troubleshooting/error-codes/#error-902-noinstalledcontainerserror\" style=\"color: "
           "#FBB26A;\">ErrorCode: 902</a>.  VPN Protocols is not installed.\n Please install VPN container at first";
    QTest::newRow("a code without a text of its own (101)")
        << qelv::ErrorCode::InternalError
        << "<a href=\"troubleshooting/error-codes/#error-101-internalerror\" style=\"color: #FBB26A;\">ErrorCode: "
           "101</a>.  Internal error";
}

void TestPageController::errorBannerLinksToTheCodesDocumentation()
{
    QFETCH(qelv::ErrorCode, code);
    QFETCH(QString, banner);
    const auto controller = controllerOver({});
    // showErrorMessage is overloaded, so the spy has to name the text version; the test emits the
    // one that takes a code.
    QSignalSpy texts(controller.get(), qOverload<const QString &>(&PageController::showErrorMessage));

    // A code-based banner becomes the text banner the window shows.
    emit controller->showErrorMessage(code);
    // Checked without running the event loop, so the conversion has to happen directly within the
    // emission.
    QCOMPARE(texts.size(), 1);
    QCOMPARE(texts.at(0).at(0).toString(), banner);
}

void TestPageController::escapeClosesOneDrawerAtATime_data()
{
    QTest::addColumn<bool>("innerConnectedFirst");
    // The drawers hear closeTopDrawer in the order they were made; either order must close
    // only the top one.
    QTest::newRow("outer drawer made first") << false;
    QTest::newRow("inner drawer made first") << true;
}

void TestPageController::escapeClosesOneDrawerAtATime()
{
    QFETCH(bool, innerConnectedFirst);
    const auto controller = controllerOver({});
    // A Drawer holds a QObject and can be neither copied nor moved; the pointers also keep the
    // references below valid.
    std::vector<std::unique_ptr<Drawer>> drawers;
    drawers.push_back(std::make_unique<Drawer>(*controller));
    drawers.push_back(std::make_unique<Drawer>(*controller));
    // Both drawers are alike until opened. Swapping the roles changes which of them is connected
    // first, while the outer one still opens first and gets index 1.
    Drawer &outer = *drawers[innerConnectedFirst ? 1 : 0];
    Drawer &inner = *drawers[innerConnectedFirst ? 0 : 1];
    QSignalSpy leaves(controller.get(), &PageController::escapePressed);

    outer.open();
    inner.open();
    QCOMPARE(controller->getDrawerDepth(), 2);

    controller->keyPressEvent(Qt::Key_Escape);
    // The inner drawer lowers the depth itself, and the key press must not lower it a second time:
    // 2 becomes 1, not 0.
    QCOMPARE(controller->getDrawerDepth(), 1);
    QVERIFY(!inner.isOpen());
    QVERIFY(outer.isOpen());
    QCOMPARE(leaves.size(), 0);

    // Key_Back, the back button on Android, takes the same path as Escape.
    controller->keyPressEvent(Qt::Key_Back);
    QCOMPARE(controller->getDrawerDepth(), 0);
    QVERIFY(!outer.isOpen());
    QCOMPARE(leaves.size(), 0);

    controller->keyPressEvent(Qt::Key_Escape);
    QCOMPARE(leaves.size(), 1);
    QCOMPARE(controller->getDrawerDepth(), 0);
}

void TestPageController::escapeWithOneDrawerThenLeavesThePage()
{
    const auto controller = controllerOver({});
    QSignalSpy closeTop(controller.get(), &PageController::closeTopDrawer);
    QSignalSpy leaves(controller.get(), &PageController::escapePressed);

    // A depth with no drawer that answers drops all the same.
    controller->incrementDrawerDepth();
    controller->keyPressEvent(Qt::Key_Escape);
    QCOMPARE(closeTop.size(), 1);
    QCOMPARE(controller->getDrawerDepth(), 0);
    QCOMPARE(leaves.size(), 0);

    controller->keyPressEvent(Qt::Key_Escape);
    QCOMPARE(closeTop.size(), 1);
    QCOMPARE(leaves.size(), 1);
}

void TestPageController::drawerClosedByItselfLowersTheDepthOnce()
{
    const auto controller = controllerOver({});
    Drawer outer(*controller);
    Drawer inner(*controller);
    outer.open();
    inner.open();

    // After this the depth equals the outer drawer's index of 1. Had it stayed at 2, the Escape
    // below would match no open drawer.
    inner.close();
    QCOMPARE(controller->getDrawerDepth(), 1);
    controller->keyPressEvent(Qt::Key_Escape);
    QVERIFY(!outer.isOpen());
    QCOMPARE(controller->getDrawerDepth(), 0);
}

void TestPageController::otherKeysAreIgnored()
{
    const auto controller = controllerOver({});
    QSignalSpy closeTop(controller.get(), &PageController::closeTopDrawer);
    QSignalSpy leaves(controller.get(), &PageController::escapePressed);
    controller->keyPressEvent(Qt::Key_Return);
    // Tries the second key at depth 1, so both the case with a drawer open and the one without are
    // covered.
    controller->incrementDrawerDepth();
    controller->keyPressEvent(Qt::Key_Tab);
    QCOMPARE(closeTop.size(), 0);
    QCOMPARE(leaves.size(), 0);
    QCOMPARE(controller->getDrawerDepth(), 1);
}

void TestPageController::drawerDepthNeverGoesNegative()
{
    const auto controller = controllerOver({});
    QCOMPARE(controller->decrementDrawerDepth(), 0);
    controller->setDrawerDepth(2);
    // A negative depth is ignored, not clamped: the depth stays 2 and does not become 0.
    controller->setDrawerDepth(-1);
    QCOMPARE(controller->getDrawerDepth(), 2);
    QCOMPARE(controller->decrementDrawerDepth(), 1);
    QCOMPARE(controller->incrementDrawerDepth(), 2);
}

void TestPageController::startPageWithoutServers()
{
    const auto controller = controllerOver({});
    QVERIFY(controller->isStartPageVisible());
    // The colour goes with the start page's visibility; the next test expects another value once
    // servers exist.
    QCOMPARE(controller->getInitialPageNavigationBarColor(), 0xFF0E0E11u);
}

void TestPageController::startPageChoosesADefaultServer()
{
    const auto controller = controllerOver({json("{'hostName': '192.0.2.1'}"), json("{'hostName': '192.0.2.2'}")});
    // Takes the default away so that the query below has something to repair.
    m_model->setDefaultServerIndex(-1);
    QCOMPARE(m_model->getDefaultServerIndex(), -1);

    // This query has a side effect: with servers present and no default chosen, it makes the first
    // one the default. The index must therefore be read before and after it.
    QVERIFY(!controller->isStartPageVisible());
    QCOMPARE(m_model->getDefaultServerIndex(), 0);
    QCOMPARE(controller->getInitialPageNavigationBarColor(), 0xFF1C1D21u);
}

void TestPageController::startupWindowFollowsStartMinimized()
{
    const auto controller = controllerOver({});
    QSignalSpy hidden(controller.get(), &PageController::hideMainWindow);
    QSignalSpy raised(controller.get(), &PageController::raiseMainWindow);

    controller->showOnStartup();
    QCOMPARE(raised.size(), 1);
    QCOMPARE(hidden.size(), 0);

    // The controller shares this Settings object, so the next showOnStartup() sees the change
    // without a new controller.
    m_settings->setStartMinimized(true);
    controller->showOnStartup();
    QCOMPARE(raised.size(), 1);
    QCOMPARE(hidden.size(), 1);

    // Closing the window asks for it to be hidden, the second hide this spy counts.
    controller->closeWindow();
    QCOMPARE(hidden.size(), 2);
}

// The test class is declared in a source file, so its moc output has to be included at the end, or
// its meta-object is missing when linking.
QTEST_MAIN(TestPageController)
#include "tst_pagecontroller.moc"

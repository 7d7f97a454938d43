// The split-tunnelling pages in the whole client: the overview's switches and directions,
// the site, service, application and local-subnet lists, and the help page.

#include "pagebench.h"

#include "appsplittunnelingmodel.h"
#include "openedurls.h"
#include "pagecontroller.h"
#include "secureqsettings.h"
#include "settings.h"
#include "settingscontroller.h"
#include "sitesmodel.h"
#include "splitpresetsmodel.h"
#include "velmorinapplication.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace {

// Every apostrophe in the text becomes a double quote, so JSON can be written here without
// escaping. A value therefore cannot contain an apostrophe of its own. Text that does not parse
// gives an empty object, with no error.
QJsonObject json(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text).replace('\'', '"')).object();
}

// A WireGuard server whose configuration sends everything through the tunnel.
QJsonObject fullTunnelRow()
{
    // last_config is a string that itself holds JSON. The literal's \\' reaches json() as
    // backslash and apostrophe and leaves it as \", so the inner quotes stay escaped inside the
    // outer string.
    return json("{'name': 'Full', 'hostName': '127.0.0.1', 'defaultContainer': 'ostrelo-wireguard',"
                " 'containers': [{'container': 'ostrelo-wireguard',"
                " 'wireguard': {'last_config': '{\\'allowed_ips\\': [\\'0.0.0.0/0\\']}'}}]}");
}

// One whose configuration routes only a private range: the server splits by itself.
QJsonObject splittingRow()
{
    return json("{'name': 'Split', 'hostName': '127.0.0.2', 'defaultContainer': 'ostrelo-wireguard',"
                " 'containers': [{'container': 'ostrelo-wireguard',"
                " 'wireguard': {'last_config': '{\\'allowed_ips\\': [\\'10.0.0.0/8\\']}'}}]}");
}

} // namespace

// Drives the real pages through the shared PageBench: a test opens a page, clicks or types, then
// checks the items on show, the models and the stored settings. The application and its settings
// live on from one test to the next, so init() and cleanup() bring back a common starting state
// around each test and each data row.
class TestSplitTunnelingPages : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs initTestCase() once, and init() and cleanup() around every test function and
    // data row. cleanup() also runs after a test that failed halfway.
    void initTestCase();
    void init();
    void cleanup();

    void overviewShowsTheWindowsRows();
    void overviewDirection_data();
    void overviewDirection();
    void overviewServiceRow();
    void presetSwitchesSitesOn();
    void presetDirectionText_data();
    void presetDirectionText();
    void serverThatSplitsDisablesTheSitePage();
    void siteModeText_data();
    void siteModeText();
    void sitesAddAndRemove();
    void sitesImportExportAndClear();
    void appPageOnWindows();
    void appPageRefusesEditsWhileConnected();
    void localSubnets();
    void ruAppsHelp();

private:
    // Items of the page on show: a page replaced a moment ago may still linger.
    QQuickItem *item(const QString &objectName, bool visibleOnly = false) const
    {
        // Without visibleOnly a hidden item is found as well, which lets a test read its
        // properties or its enabled state.
        return PageBench::find(m_bench->currentPage(), objectName, visibleOnly);
    }
    // False covers both an item that is hidden and one that does not exist on the page.
    bool shown(const QString &objectName) const { return item(objectName, true) != nullptr; }
    QString bannerText(const QString &name) const { return m_bench->openBannerText(name); }
    // Answers the window's file dialog with the file once it shows (while the timer lives).
    std::unique_ptr<QTimer> pickWhenAsked(const QString &fileName) const;
    static bool makeFile(const QString &fileName, const QByteArray &content)
    {
        // Opening with WriteOnly empties an existing file. For empty content write() returns 0,
        // which equals the size, so creating an empty file counts as success. The destructor
        // closes the file before the caller uses it.
        QFile file(fileName);
        return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
    }
    // The shown item once it has stopped moving (a drawer's content rises into place).
    QQuickItem *settledItem(const QString &objectName) const;
    // Answers the window's question with its "yes" button.
    bool answerYes()
    {
        // A notification still on show lies over the drawer's buttons.
        m_bench->closeBanners();
        // Waits for the button to stop moving first, since a click aimed at a rising drawer could
        // land beside it.
        if (!m_bench->click(settledItem(QStringLiteral("yesButton"))))
            return false;
        // The drawer closes and its panel sinks out of the way of the next click.
        QQuickItem *drawer = m_bench->find(QStringLiteral("questionDrawer"));
        QQuickItem *panel = PageBench::find(drawer, QStringLiteral("drawerPanel"));
        QDeadlineTimer deadline(3000);
        // The panel's y grows as it sinks; once it reaches the drawer's height, the panel lies
        // wholly below the edge. With a height of 800, a y of 500 keeps the loop waiting and 800
        // ends it. qWait() runs the event loop, so the animation goes on meanwhile.
        while (panel && panel->y() < drawer->height() && !deadline.hasExpired())
            QTest::qWait(10);
        // The loop also ends on the deadline, so the position is checked again: a drawer still
        // half open after three seconds makes the answer false.
        return panel && !drawer->property("isExpanded").toBool() && panel->y() >= drawer->height();
    }
    // Types into a page's field and presses Enter there. The page hands the focus to its
    // first control a moment after it shows; the field takes it back for the key.
    void submit(QQuickItem *field, const QString &text)
    {
        // A failed QVERIFY returns from this helper only. The calling test is marked as failed but
        // runs on with its next line.
        QVERIFY(m_bench->typeInto(field, text));
        field->forceActiveFocus();
        m_bench->pressKey(Qt::Key_Return);
    }
    // The page stack has finished its transition (it takes no input during one).
    void waitForStack()
    {
        QQuickItem *stack = m_bench->find(QStringLiteral("tabBarStackView"));
        // QTRY_VERIFY polls while the event loop runs, so the transition can finish during the
        // wait.
        QTRY_VERIFY(stack && !stack->property("busy").toBool());
    }
    QVariant stored(const char *key) const
    {
        // Reads the settings store itself and not a model, so a check proves that the value was
        // written. A key that was never stored gives an invalid QVariant, which reads as false, 0
        // or an empty list.
        return m_bench->app().settingsForTesting()->store()->value(QLatin1String(key));
    }

    // None of these pointers is owned here. initTestCase() fills them once, and the tests use them
    // without further checks.
    PageBench *m_bench = nullptr;
    SettingsController *m_settings = nullptr;
    SitesModel *m_sites = nullptr;
    AppSplitTunnelingModel *m_apps = nullptr;
    SplitPresetsModel *m_presets = nullptr;
};

void TestSplitTunnelingPages::initTestCase()
{
    m_bench = &PageBench::instance();
    m_settings = m_bench->published<SettingsController>("SettingsController");
    m_sites = m_bench->published<SitesModel>("SitesModel");
    m_apps = m_bench->published<AppSplitTunnelingModel>("AppSplitTunnelingModel");
    m_presets = m_bench->published<SplitPresetsModel>("SplitPresetsModel");
    // When this fails, Qt Test skips the test functions, so none of them meets a null model.
    QVERIFY(m_settings && m_sites && m_apps && m_presets);
    m_bench->quietReportedTunnels();
}

void TestSplitTunnelingPages::init()
{
    // The last argument picks the default server: 0 is the full-tunnel one, so the app's own split
    // tunnelling is available. A test that needs the splitting server stores the same rows again
    // with 1.
    m_bench->storeServers(QJsonArray{fullTunnelRow(), splittingRow()}, 0);
    // The pages open above the home page, as the user reaches them.
    QVERIFY(m_bench->goToPage(PageLoader::PageHome));
}

void TestSplitTunnelingPages::cleanup()
{
    m_bench->endConnection();
    m_bench->closeBanners();
    // From here on the settings the tests share are put back. What is not reset here, namely the
    // presets, the application list and its mode, and the local subnets, has to be restored by the
    // test that changes it.
    m_sites->toggleSplitTunneling(false);
    // Sites are stored per route mode, and the tests fill the VpnOnlyForwardSites list. The mode
    // therefore goes back first and the list is emptied after it.
    m_sites->setRouteMode(Settings::VpnOnlyForwardSites);
    m_sites->removeSites();
    m_apps->toggleSplitTunneling(false);
    m_settings->setExperimentalFeaturesEnabled(false);
    m_bench->goToStartPage();
}

// The caller must hold the returned timer until the dialog has been answered; dropping it destroys
// the timer and the dialog stays open. The timer fires only while the event loop runs, which the
// callers' QTRY checks see to.
std::unique_ptr<QTimer> TestSplitTunnelingPages::pickWhenAsked(const QString &fileName) const
{
    QObject *dialog = m_bench->window()->findChild<QObject *>(QStringLiteral("mainFileDialog"));
    auto picker = std::make_unique<QTimer>();
    picker->setInterval(10);
    // The lambda gets a plain pointer because ownership goes to the caller. It cannot dangle
    // there, as the connection ends together with its sender, the timer.
    QTimer *timer = picker.get();
    // The dialog is the context object, so the connection also ends if the dialog is destroyed
    // first.
    QObject::connect(timer, &QTimer::timeout, dialog, [timer, dialog, fileName] {
        if (!dialog->property("visible").toBool())
            return;
        // Stopped before the dialog is accepted, so one picker gives exactly one answer, even if
        // the dialog opens again while the timer is alive.
        timer->stop();
        // The dialog takes its choice from its own file list when accepted; the file is
        // the choice the caller then reads.
        QMetaObject::invokeMethod(dialog, "accept");
        dialog->setProperty("selectedFile", QUrl::fromLocalFile(fileName));
    });
    picker->start();
    return picker;
}

// Samples the item's place every 20 ms and returns it once three samples in a row match the one
// before. It gives null if that does not happen within five seconds.
QQuickItem *TestSplitTunnelingPages::settledItem(const QString &objectName) const
{
    // A drawer's content loads asynchronously and then rises with the panel.
    QDeadlineTimer deadline(5000);
    QQuickItem *found = nullptr;
    // The same point stands for "not found" below, which is why the count also asks for a found
    // item: two misses in a row must not pass for an item at rest.
    QPointF last(-1, -1);
    int still = 0;
    while (!deadline.hasExpired()) {
        found = item(objectName, true);
        // Items of the current page come first; the wider search covers drawers and other content
        // that lie outside it.
        if (!found)
            found = m_bench->find(objectName, true);
        // Scene coordinates are needed because the item keeps its own x and y while the panel
        // around it moves.
        const QPointF place = found ? found->mapToScene(QPointF(0, 0)) : QPointF(-1, -1);
        still = found && place == last ? still + 1 : 0;
        // With heights of 600, 400, 300, 300, 300, 300 the count runs 0, 0, 0, 1, 2, 3, so the
        // sixth sample returns the item. A single repeat could be just a pause between two
        // animation frames.
        if (still >= 3)
            return found;
        last = place;
        QTest::qWait(20);
    }
    return nullptr;
}

void TestSplitTunnelingPages::overviewShowsTheWindowsRows()
{
    QVERIFY(m_bench->goToPage(PageLoader::PageSettingsSplitTunnelingOverview));
    QTRY_VERIFY(shown(QStringLiteral("sitesSwitch")));
    QTRY_VERIFY(shown(QStringLiteral("appsSwitch")));
    // The default server routes everything and both switches start off, so the server's row, the
    // directions and the rows leading to the lists have no reason to show.
    QVERIFY(!shown(QStringLiteral("serverSplitRow")));
    QVERIFY(!shown(QStringLiteral("sitesDirection")));
    QVERIFY(!shown(QStringLiteral("manageSitesRow")));
    QVERIFY(!shown(QStringLiteral("manageAppsRow")));

    QVERIFY(m_bench->click(item(QStringLiteral("sitesSwitch"))));
    // Compared without a retry: the setting must be stored by the time the click returns. The rows
    // that depend on it may appear a little later and are polled for.
    QCOMPARE(stored("Conf/sitesSplitTunnelingEnabled").toBool(), true);
    QTRY_VERIFY(shown(QStringLiteral("sitesDirection")));
    QTRY_VERIFY(shown(QStringLiteral("manageSitesRow")));

    QVERIFY(m_bench->click(item(QStringLiteral("appsSwitch"))));
    QCOMPARE(stored("Conf/appsSplitTunnelingEnabled").toBool(), true);
    QTRY_VERIFY(shown(QStringLiteral("appsDirection")));
    QTRY_VERIFY(shown(QStringLiteral("manageAppsRow")));
    m_bench->screenshot(QStringLiteral("overview"));

    QVERIFY(m_bench->click(item(QStringLiteral("manageSitesRow"))));
    QTRY_VERIFY(m_bench->showsPage(QStringLiteral("PageSettingsSplitTunneling")));
    m_bench->pages()->closePage();
    QTRY_VERIFY(m_bench->showsPage(QStringLiteral("PageSettingsSplitTunnelingOverview")));
    // The overview can count as shown while the transition still runs, and a click made then would
    // be lost.
    waitForStack();
    QVERIFY(m_bench->click(item(QStringLiteral("manageAppsRow"), true)));
    QTRY_VERIFY(m_bench->showsPage(QStringLiteral("PageSettingsAppSplitTunneling")));
}

void TestSplitTunnelingPages::overviewDirection_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("key");

    // The first column is the prefix of the object names, so "sites" leads to sitesBypassVpn and
    // sitesViaVpn. The second is the key under which that list's direction is stored.
    QTest::newRow("sites") << QStringLiteral("sites") << QStringLiteral("Conf/routeMode");
    QTest::newRow("applications") << QStringLiteral("apps") << QStringLiteral("Conf/appsRouteMode");
}

void TestSplitTunnelingPages::overviewDirection()
{
    QFETCH(QString, list);
    QFETCH(QString, key);

    // The directions show only while their list is switched on, so both are on before the page
    // opens.
    m_sites->toggleSplitTunneling(true);
    m_apps->toggleSplitTunneling(true);
    QVERIFY(m_bench->goToPage(PageLoader::PageSettingsSplitTunnelingOverview));

    QVERIFY(m_bench->click(item(list + QStringLiteral("BypassVpn"), true)));
    // The temporary byte array lives until the end of the whole expression, so the pointer stays
    // valid during the call to stored().
    QCOMPARE(stored(key.toLatin1().constData()).toInt(), 2);
    QVERIFY(item(list + QStringLiteral("BypassVpn"))->property("checked").toBool());
    // Going to 2 and then back to 1 proves that both buttons write the setting; a value left over
    // from earlier could satisfy only one of the checks.
    QVERIFY(m_bench->click(item(list + QStringLiteral("ViaVpn"), true)));
    QCOMPARE(stored(key.toLatin1().constData()).toInt(), 1);
    QVERIFY(!item(list + QStringLiteral("BypassVpn"))->property("checked").toBool());
    // cleanup() restores the site mode but not this one, and appPageOnWindows() expects to start
    // from VpnAllExceptApps.
    if (list == QLatin1String("apps"))
        m_apps->setRouteMode(Settings::VpnAllExceptApps);
}

void TestSplitTunnelingPages::overviewServiceRow()
{
    QVERIFY(m_bench->goToPage(PageLoader::PageSettingsSplitTunnelingOverview));
    QVERIFY(!shown(QStringLiteral("manageServicesRow")));
    // The services row belongs to the experimental features. They are switched on with the page
    // already open, so the row has to follow the setting by itself.
    m_settings->setExperimentalFeaturesEnabled(true);
    QTRY_VERIFY(shown(QStringLiteral("manageServicesRow")));
    QCOMPARE(item(QStringLiteral("manageServicesRow"))->property("descriptionText").toString(),
             QStringLiteral("Disabled"));
    m_presets->setPresetEnabled(0, true);
    // The model is changed directly, with no click on the page, so this checks that the row's text
    // follows the model at once.
    QCOMPARE(item(QStringLiteral("manageServicesRow"))->property("descriptionText").toString(),
             QStringLiteral("Enabled"));
    m_presets->setPresetEnabled(0, false);

    // With a server that splits by itself the overview says so and leads to the site page.
    m_bench->storeServers(QJsonArray{fullTunnelRow(), splittingRow()}, 1);
    // The servers are replaced under the open page, so the row must appear without the page being
    // opened again.
    QTRY_VERIFY(shown(QStringLiteral("serverSplitRow")));
    QCOMPARE(item(QStringLiteral("serverSplitRow"))->property("descriptionText").toString(),
             QStringLiteral("Enabled \nCan't be disabled for current server"));
}

void TestSplitTunnelingPages::presetSwitchesSitesOn()
{
    // Site split tunnelling has to be off at the start, or the later check that a preset switched
    // it on would prove nothing.
    QVERIFY(!m_sites->isSplitTunnelingEnabled());
    // The spy is set up before the page opens, since the fetch starts with the page and its signal
    // could otherwise be missed.
    QSignalSpy fetched(m_presets, &SplitPresetsModel::fetchPresetsFinished);
    QVERIFY(m_bench->goToPage(PageLoader::PageSettingsSplitPresets));
    // The page asks the service for its presets each time it opens.
    QTRY_VERIFY(fetched.count() >= 1);
    // The test uses the presets in rows 0 and 1, so it needs at least two.
    QVERIFY(m_presets->rowCount() > 1);
    QVERIFY(!shown(QStringLiteral("noPresetsText")));

    const QString first = m_presets->data(m_presets->index(0), SplitPresetsModel::PresetIdRole).toString();
    const QString second = m_presets->data(m_presets->index(1), SplitPresetsModel::PresetIdRole).toString();
    // A switch's object name ends in the preset's id, not its row, and the same id is what the
    // setting stores.
    QQuickItem *firstSwitch = item(QStringLiteral("preset_") + first);
    QVERIFY(firstSwitch);
    QVERIFY(!firstSwitch->property("checked").toBool());
    QVERIFY(firstSwitch->isEnabled());
    QVERIFY(m_bench->click(firstSwitch));
    QCOMPARE(stored("Conf/splitPresetsEnabled").toStringList(), QStringList{first});
    QCOMPARE(stored("Conf/sitesSplitTunnelingEnabled").toBool(), true);
    QVERIFY(firstSwitch->property("checked").toBool());
    m_bench->screenshot(QStringLiteral("presets"));

    // Switching one off leaves site split tunnelling as it is.
    QVERIFY(m_bench->click(firstSwitch));
    QVERIFY(stored("Conf/splitPresetsEnabled").toStringList().isEmpty());
    QCOMPARE(stored("Conf/sitesSplitTunnelingEnabled").toBool(), true);

    // A preset switched on while sites are already on only adds itself.
    QVERIFY(m_bench->click(item(QStringLiteral("preset_") + second)));
    // The list holds the second id alone, which also shows that the first did not come back.
    QCOMPARE(stored("Conf/splitPresetsEnabled").toStringList(), QStringList{second});
    // Row 1 is the second preset. It is switched off here because cleanup() leaves the presets
    // alone.
    m_presets->setPresetEnabled(1, false);
}

void TestSplitTunnelingPages::presetDirectionText_data()
{
    QTest::addColumn<int>("routeMode");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QString>("text");

    // The two rows change direction and connection together, so the note about the connection is
    // checked both absent and present.
    QTest::newRow("only the listed sites through the tunnel")
        << int(Settings::VpnOnlyForwardSites) << false
        << QStringLiteral("Current direction: only selected sites and services go through VPN");
    QTest::newRow("everything but the listed ones, while connected")
        << int(Settings::VpnAllExceptSites) << true
        << QStringLiteral("Current direction: everything goes through VPN, selected services bypass it");
}

void TestSplitTunnelingPages::presetDirectionText()
{
    QFETCH(int, routeMode);
    QFETCH(bool, connected);
    QFETCH(QString, text);

    // Mode and connection are set before the page opens, so the text is already the final one when
    // it is read without a retry.
    m_sites->setRouteMode(routeMode);
    if (connected) {
        m_bench->reportConnected();
    }
    QVERIFY(m_bench->goToPage(PageLoader::PageSettingsSplitPresets));
    QCOMPARE(item(QStringLiteral("directionText"))->property("text").toString(), text);
    QCOMPARE(shown(QStringLiteral("connectedNote")), connected);
}

void TestSplitTunnelingPages::serverThatSplitsDisablesTheSitePage()
{
    m_bench->storeServers(QJsonArray{fullTunnelRow(), splittingRow()}, 1);
    QVERIFY(m_bench->goToPage(PageLoader::PageSettingsSplitTunneling));
    QTRY_COMPARE(bannerText(QStringLiteral("notificationBanner")),
                 QStringLiteral("Default server does not support split tunneling function"));
    QTRY_VERIFY(shown(QStringLiteral("serverSplitNote")));
    // These are looked up without visibleOnly and must exist. isEnabled() is also false when a
    // parent item is disabled, so it tells whether the user can really use them.
    QVERIFY(!item(QStringLiteral("siteListArea"))->isEnabled());
    QVERIFY(!item(QStringLiteral("addSitePanel"))->isEnabled());
    QVERIFY(!item(QStringLiteral("moreOptionsButton"))->isEnabled());
    m_bench->screenshot(QStringLiteral("sites-server-splits"));

    // Typing into the disabled field adds nothing.
    QQuickItem *field = item(QStringLiteral("textField"), true);
    QVERIFY(field);
    submit(field, QStringLiteral("example.org"));
    // Zero is the right count because cleanup() empties the site list after each test.
    QCOMPARE(m_sites->rowCount(), 0);
}

void TestSplitTunnelingPages::siteModeText_data()
{
    QTest::addColumn<int>("routeMode");
    QTest::addColumn<QString>("text");

    QTest::newRow("only the listed sites through the tunnel")
        << int(Settings::VpnOnlyForwardSites) << QStringLiteral("Only the sites listed here will be accessed through the VPN");
    QTest::newRow("everything but the listed ones")
        << int(Settings::VpnAllExceptSites) << QStringLiteral("Addresses from the list should not be accessed via VPN");
}

void TestSplitTunnelingPages::siteModeText()
{
    QFETCH(int, routeMode);
    QFETCH(QString, text);

    m_sites->setRouteMode(routeMode);
    QQuickItem *page = m_bench->goToPage(PageLoader::PageSettingsSplitTunneling);
    QVERIFY(page);
    QQuickItem *header = PageBench::find(page, QStringLiteral("pageHeader"));
    QVERIFY(header);
    QCOMPARE(header->property("descriptionText").toString(), text);
    // The counterpart of the test above: with the full-tunnel server from init() there is no note
    // and the list can be edited.
    QVERIFY(!shown(QStringLiteral("serverSplitNote")));
    QVERIFY(item(QStringLiteral("siteListArea"))->isEnabled());
}

void TestSplitTunnelingPages::sitesAddAndRemove()
{
    QVERIFY(m_bench->goToPage(PageLoader::PageSettingsSplitTunneling));
    QVERIFY(!shown(QStringLiteral("connectedNote")));
    QQuickItem *field = item(QStringLiteral("textField"), true);
    QVERIFY(field);
    submit(field, QStringLiteral("10.0.0.0/8"));

    // The model must hold the site as soon as Enter has been handled, while the row on the page
    // may take a moment to be created.
    QCOMPARE(m_sites->rowCount(), 1);
    QTRY_VERIFY(shown(QStringLiteral("site_10.0.0.0/8")));
    QCOMPARE(bannerText(QStringLiteral("notificationBanner")), QStringLiteral("New site added: 10.0.0.0/8"));
    // The field is emptied after a site is accepted, ready for the next one.
    QCOMPARE(field->property("text").toString(), QString());
    QVERIFY(m_bench->app().settingsForTesting()->vpnSites(Settings::VpnOnlyForwardSites).contains(
        QStringLiteral("10.0.0.0/8")));

    // The connection stays up for the removal below, so the test also shows that sites can be
    // removed while connected, unlike the edits on the application page.
    m_bench->reportConnected();
    QTRY_VERIFY(shown(QStringLiteral("connectedNote")));
    m_bench->screenshot(QStringLiteral("sites"));

    // Removing asks first; the row goes once the user agrees.
    QVERIFY(m_bench->click(item(QStringLiteral("site_10.0.0.0/8"), true)));
    QVERIFY(answerYes());
    QTRY_COMPARE(m_sites->rowCount(), 0);
    QTRY_VERIFY(!shown(QStringLiteral("site_10.0.0.0/8")));
    QVERIFY(m_bench->app().settingsForTesting()->vpnSites(Settings::VpnOnlyForwardSites).isEmpty());
}

void TestSplitTunnelingPages::sitesImportExportAndClear()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // Created before the export so that it records the folder which the export opens.
    testsupport::OpenedUrls opened;
    m_sites->addSite(QStringLiteral("example.org"), QStringLiteral("192.0.2.10"));
    QVERIFY(m_bench->goToPage(PageLoader::PageSettingsSplitTunneling));

    // Saved: the list as a JSON array of host and address.
    const QString saved = folder.filePath(QStringLiteral("sites.json"));
    // The file starts out empty, so whatever is read back later was written by the export.
    QVERIFY(makeFile(saved, QByteArray()));
    {
        // The block ends this picker's life before the next one is made, so two timers never
        // compete to answer the same dialog.
        const std::unique_ptr<QTimer> picker = pickWhenAsked(saved);
        QVERIFY(m_bench->click(item(QStringLiteral("moreOptionsButton"))));
        QVERIFY(m_bench->click(settledItem(QStringLiteral("exportSitesRow"))));
        QTRY_COMPARE(bannerText(QStringLiteral("notificationBanner")), QStringLiteral("Export completed"));
    }
    QFile savedFile(saved);
    QVERIFY(savedFile.open(QIODevice::ReadOnly));
    const QJsonArray expected{QJsonObject{{QStringLiteral("hostname"), QStringLiteral("example.org")},
                                          {QStringLiteral("ip"), QStringLiteral("192.0.2.10")}}};
    QCOMPARE(QJsonDocument::fromJson(savedFile.readAll()).array(), expected);
    // A finished export opens the folder that holds the file, not the file itself, and does so
    // exactly once.
    QCOMPARE(opened.urls, QList<QUrl>{QUrl::fromLocalFile(folder.path())});
    // Closed so that the next check of the banner cannot be met by the text of the export.
    m_bench->closeBanners();

    // Imported in place of the list.
    const QString imported = folder.filePath(QStringLiteral("other.json"));
    // A subnet has no host name to resolve, so its address is left empty, and the import must
    // accept that.
    QVERIFY(makeFile(imported, R"([{"hostname": "10.1.0.0/16", "ip": ""}])"));
    {
        const std::unique_ptr<QTimer> picker = pickWhenAsked(imported);
        QVERIFY(m_bench->click(item(QStringLiteral("moreOptionsButton"))));
        QVERIFY(m_bench->click(settledItem(QStringLiteral("importSitesRow"))));
        // Choosing to import leads to a second choice on how to treat the present list; replacing
        // is the one tested here.
        QVERIFY(m_bench->click(settledItem(QStringLiteral("replaceSitesRow"))));
        QTRY_COMPARE(bannerText(QStringLiteral("notificationBanner")), QStringLiteral("Import completed"));
    }
    // The keys of the map are the sites. Exactly one key shows that example.org was replaced and
    // not merged with the new entry.
    QCOMPARE(m_bench->app().settingsForTesting()->vpnSites(Settings::VpnOnlyForwardSites).keys(),
             QStringList{QStringLiteral("10.1.0.0/16")});
    QTRY_VERIFY(shown(QStringLiteral("site_10.1.0.0/16")));
    QVERIFY(!shown(QStringLiteral("site_example.org")));
    m_bench->closeBanners();

    // Cleared once the user agrees.
    QVERIFY(m_bench->click(item(QStringLiteral("moreOptionsButton"))));
    QVERIFY(m_bench->click(settledItem(QStringLiteral("clearSitesRow"))));
    QVERIFY(answerYes());
    QTRY_COMPARE(m_sites->rowCount(), 0);
    QVERIFY(m_bench->app().settingsForTesting()->vpnSites(Settings::VpnOnlyForwardSites).isEmpty());
}

void TestSplitTunnelingPages::appPageOnWindows()
{
    QVERIFY(m_bench->goToPage(PageLoader::PageSettingsAppSplitTunneling));
    // Relies on the application mode being left at VpnAllExceptApps, since neither init() nor
    // cleanup() sets it.
    QCOMPARE(m_apps->getRouteMode(), int(Settings::VpnAllExceptApps));
    QTRY_VERIFY(shown(QStringLiteral("appModeNote")));
    // On Windows the page shows a note in place of the two mode choices, so neither choice may be
    // visible.
    QVERIFY(!shown(QStringLiteral("appsOnlyListedMode")));
    QVERIFY(!shown(QStringLiteral("appsAllButListedMode")));
    QVERIFY(item(QStringLiteral("appPageBody"))->isEnabled());

    // The program is chosen in the window's file dialog.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString program = folder.filePath(QStringLiteral("browser.exe"));
    QVERIFY(makeFile(program, QByteArray()));
    const std::unique_ptr<QTimer> picker = pickWhenAsked(program);
    // Searched for inside the application field, because rightButton is a general name that other
    // fields on the page may share.
    QQuickItem *add = PageBench::find(item(QStringLiteral("appField")), QStringLiteral("rightButton"));
    QVERIFY(add);
    QVERIFY(m_bench->click(add));
    QTRY_COMPARE(m_apps->rowCount(), 1);
    QTRY_VERIFY(shown(QStringLiteral("app_browser.exe")));
    QCOMPARE(m_bench->app().settingsForTesting()->vpnApps(Settings::VpnAllExceptApps).size(), 1);
    // The setting keeps the full path, while the row is named after the file alone:
    // app_browser.exe.
    QCOMPARE(m_bench->app().settingsForTesting()->vpnApps(Settings::VpnAllExceptApps).first().appPath, program);
    QCOMPARE(m_apps->getRouteMode(), int(Settings::VpnAllExceptApps));
    m_bench->screenshot(QStringLiteral("apps"));

    QVERIFY(m_bench->click(item(QStringLiteral("app_browser.exe"), true)));
    QVERIFY(answerYes());
    // The removal is also this test's own tidying up, as cleanup() does not empty the application
    // list.
    QTRY_COMPARE(m_apps->rowCount(), 0);
}

void TestSplitTunnelingPages::appPageRefusesEditsWhileConnected()
{
    // Connected before the page opens, because the banner is expected on arrival and not after an
    // attempt to edit.
    m_bench->reportConnected();
    QVERIFY(m_bench->goToPage(PageLoader::PageSettingsAppSplitTunneling));
    QTRY_COMPARE(bannerText(QStringLiteral("notificationBanner")),
                 QStringLiteral("Cannot change split tunneling settings during active connection"));
    QVERIFY(!item(QStringLiteral("appPageBody"))->isEnabled());
    QVERIFY(!item(QStringLiteral("appsSwitch"))->isEnabled());
    m_bench->screenshot(QStringLiteral("apps-connected"));
}

void TestSplitTunnelingPages::localSubnets()
{
    QVERIFY(m_bench->goToPage(PageLoader::PageSettingsLocalSubnets));
    QQuickItem *field = item(QStringLiteral("textField"), true);
    QVERIFY(field);
    submit(field, QStringLiteral("192.168.1.7/24, bad"));

    QTRY_VERIFY(shown(QStringLiteral("subnet_192.168.1.0/24")));
    QCOMPARE(m_bench->app().settingsForTesting()->localSubnetExclusions(), QStringList{QStringLiteral("192.168.1.0/24")});
    QCOMPARE(bannerText(QStringLiteral("errorBanner")),
             QStringLiteral("bad is not an IPv4/IPv6 subnet, use e.g. 192.168.0.0/16 or 10.0.0.1"));
    // The count covers accepted entries only: 1 of the 2 typed. The error and this notice are on
    // show at the same time.
    QCOMPARE(bannerText(QStringLiteral("notificationBanner")), QStringLiteral("Local subnets added: 1"));
    m_bench->closeBanners();
    m_bench->screenshot(QStringLiteral("local-subnets"));

    QVERIFY(m_bench->click(item(QStringLiteral("subnet_192.168.1.0/24"), true)));
    QVERIFY(answerYes());
    QTRY_VERIFY(m_bench->app().settingsForTesting()->localSubnetExclusions().isEmpty());
    QTRY_COMPARE(bannerText(QStringLiteral("notificationBanner")),
                 QStringLiteral("Local subnet removed: 192.168.1.0/24"));

    // The drawer's entry empties the list.
    submit(item(QStringLiteral("textField"), true), QStringLiteral("10.0.0.0/8"));
    QTRY_VERIFY(shown(QStringLiteral("subnet_10.0.0.0/8")));
    m_bench->closeBanners();
    QVERIFY(m_bench->click(item(QStringLiteral("moreOptionsButton"))));
    // Clearing the subnets takes effect right away, without the question that clearing the sites
    // asks. It also leaves the list empty for later tests, as cleanup() does not touch it.
    QVERIFY(m_bench->click(settledItem(QStringLiteral("clearSubnetsRow"))));
    QTRY_VERIFY(m_bench->app().settingsForTesting()->localSubnetExclusions().isEmpty());
    QTRY_COMPARE(bannerText(QStringLiteral("notificationBanner")),
                 QStringLiteral("The list of local subnets has been cleared"));
}

void TestSplitTunnelingPages::ruAppsHelp()
{
    QVERIFY(m_bench->goToPage(PageLoader::PageSettingsSplitTunneling));
    // The help page is reached through its row on the site page, so the link is tested along with
    // the page.
    QVERIFY(m_bench->click(item(QStringLiteral("ruAppsRow"), true)));
    QTRY_VERIFY(m_bench->showsPage(QStringLiteral("PageSettingsRuAppsHelp")));
    QTRY_VERIFY(shown(QStringLiteral("presetsAdvice")));
    QTRY_VERIFY(shown(QStringLiteral("pauseAdvice")));
    m_bench->screenshot(QStringLiteral("ru-apps-help"));
    m_bench->pages()->closePage();
    QTRY_VERIFY(m_bench->showsPage(QStringLiteral("PageSettingsSplitTunneling")));
    // The click on the next row would be ignored while the help page is still sliding away.
    waitForStack();
    QVERIFY(m_bench->click(item(QStringLiteral("localSubnetsRow"), true)));
    QTRY_VERIFY(m_bench->showsPage(QStringLiteral("PageSettingsLocalSubnets")));
}

VELMORIN_PAGE_TEST_MAIN(TestSplitTunnelingPages)

#include "tst_splittunnelingpages.moc"

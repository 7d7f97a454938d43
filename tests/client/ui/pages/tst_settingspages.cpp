// The settings menu and the connection, kill-switch, DNS-exception, application and
// developer pages, in the whole client: what each switch stores, the MTU list, what is
// locked or refused while the client is connected, and the file dialogs of the address
// lists.

#include "pagebench.h"

#include "alloweddnsmodel.h"
#include "apiconfigscontroller.h"
#include "buildconstants.h"
#include "languagemodel.h"
#include "openedurls.h"
#include "pagecontroller.h"
#include "secureqsettings.h"
#include "serversmodel.h"
#include "settings.h"
#include "settingscontroller.h"
#include "velmorinapplication.h"

#include <QColor>
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A server of the user's own on loopback, whose configuration asks for MTU 1380.
QJsonObject ownServer()
{
    // last_config is itself a JSON text inside the JSON object, and both the port and the MTU are
    // strings. The 1380 in it is the number the MTU case later expects beside "Auto (from
    // server)".
    const QJsonObject wireguard{{"port", "51820"}, {"last_config", R"({"mtu": "1380"})"}};
    return QJsonObject{{"name", "mine"},
                       {"hostName", "127.0.0.1"},
                       {"defaultContainer", "ostrelo-wireguard"},
                       {"containers", QJsonArray{QJsonObject{{"container", "ostrelo-wireguard"},
                                                             {"wireguard", wireguard}}}}};
}

// Every case works on this one bench, and so on one running client with one settings store.
// Whatever a case stores stays for the next one unless the case itself or cleanup() puts it back.
PageBench &bench()
{
    return PageBench::instance();
}

// Gives the store beneath Settings, so a case can check the literal key a switch wrote and not
// just what a getter answers. The key strings in the cases therefore have to match the stored ones
// letter by letter.
SecureQSettings *store()
{
    return bench().app().settingsForTesting()->store();
}

// Opens a drop-down row's drawer and waits until it has risen: the list inside it.
QQuickItem *openDropDown(QQuickItem *dropDown, const QString &listName)
{
    // Gives null when the click fails, the drawer does not rise or the list does not turn up
    // within five seconds. Callers check the result before they read rows from it.
    if (!bench().clickShown(dropDown))
        return nullptr;
    auto *drawer = dropDown->property("drawer").value<QQuickItem *>();
    if (!PageBench::waitForDrawer(drawer, true))
        return nullptr;
    QQuickItem *list = nullptr;
    // The assignment inside the condition is intended: each poll looks the list up again and
    // leaves the result in the captured variable, so once the wait succeeds that variable already
    // holds the item to return.
    return QTest::qWaitFor([&] { return (list = PageBench::find(drawer, listName, true)) != nullptr; }, 5000) ? list
                                                                                                            : nullptr;
}

// Asks the view by name through the meta-object, since itemAtIndex belongs to the QML side. The
// result stays null when the call cannot be made, and a Qt Quick view also answers null for a row
// whose delegate it has not created.
QQuickItem *rowOfList(QQuickItem *list, int row)
{
    QQuickItem *item = nullptr;
    QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, item), Q_ARG(int, row));
    return item;
}

// The desktop entry that the auto-start case looks for. On Linux GenericConfigLocation is the
// user's configuration directory, usually ~/.config, and the file is named after the application.
// The path is built here independently, so it must follow any change of the name or place the
// client writes.
QString autostartEntry()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart/")
           + QCoreApplication::applicationName() + QStringLiteral(".desktop");
}

// Reads the addresses from the model in their order, so the comparisons in the exception cases
// check order and duplicates as well as content.
QStringList allowedDns()
{
    return bench().published<AllowedDnsModel>("AllowedDnsModel")->getCurrentDnsServers();
}

} // namespace

// Qt Test runs the private slots in the order of their declaration, and init() and cleanup()
// surround every case and every data row. As the client lives through all of them, moving a case
// can change what it finds: several begin by asserting a default that an earlier case must have
// left or restored.
class TestSettingsPages : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void menuRowsOpenTheirPages_data();
    void menuRowsOpenTheirPages();
    void menuAboutAndVersion();
    void devConsoleOnlyInDeveloperMode();
    void devMenuGateway();

    void dnsOverride();
    void mtuOnWithNothingChosenStores1300();
    void saveMtuOnlyWhenTheChoiceDiffers();
    void switchesStoreTheirKeys_data();
    void switchesStoreTheirKeys();

    void killSwitchLockedWhileConnected();
    void softKillSwitchEndsStrictMode();
    void dnsExceptionsAddAndRemove();
    void dnsExceptionFiles();

    void autoStartOffTurnsStartMinimizedOff();
    void languageDrawer();
    void darkModeChangesThePaletteAtOnce();
    void reloadServers_data();
    void reloadServers();
    void reloadStartedElsewhereIsQuiet();
    // Keep these two last and in this order. The refused reset leaves auto connect switched on,
    // which the second case needs as its starting point, and the second removes the stored server
    // that other cases rely on.
    void resetRefusedWhileConnected();
    void resetWhenDisconnected();

private:
    // Null stands for "not on show", so the cases use this both ways: a plain check that a row is
    // there, and a negated one that it is hidden. A pointer taken from it is only good while its
    // page stays up.
    QQuickItem *shown(const QString &objectName) const { return bench().find(objectName, true); }

    // Opening a folder or a link reaches the test, never the desktop.
    testsupport::OpenedUrls m_opened;
    // Holds the files written and read by the address list case. The directory and its contents go
    // away with the test object.
    QTemporaryDir m_files;
    // Both spies are made anew before each case, so the counts and texts a case compares are its
    // own and start from nothing.
    std::unique_ptr<QSignalSpy> m_notifications;
    std::unique_ptr<QSignalSpy> m_errors;
};

void TestSettingsPages::initTestCase()
{
    QVERIFY(m_files.isValid());
    // Every case starts over from the settings menu.
    QVERIFY(bench().startFrom(PageLoader::PageSettings));
    // One server, chosen as the default by index 0. The MTU case reads its configuration, and the
    // two reset cases count it: one server after a refused reset, none after a real one.
    bench().storeServers({ownServer()}, 0);
    auto *servers = bench().published<ServersModel>("ServersModel");
    QCOMPARE(servers->getServersCount(), 1);
    // The connection page shows values of the server being processed, so the stored one must be
    // that server before any case opens the page.
    QVERIFY(servers->isDefaultServerCurrentlyProcessed());
    // The first connection would otherwise ask the telemetry question over the pages.
    bench().published<SettingsController>("SettingsController")->setTelemetryPromptShown(true);
}

void TestSettingsPages::init()
{
    // Replacing the old spies also drops what cleanup() of the previous case may have caused,
    // because that ran before these were created.
    m_notifications = std::make_unique<QSignalSpy>(bench().pages(), &PageController::showNotificationMessage);
    // showErrorMessage is overloaded, so the text version has to be picked explicitly; the bare
    // member pointer would be ambiguous.
    m_errors = std::make_unique<QSignalSpy>(bench().pages(), qOverload<const QString &>(&PageController::showErrorMessage));
}

void TestSettingsPages::cleanup()
{
    // Qt Test calls this after a failed case too, so a case that stops halfway while connected
    // does not leave the locked switches and refusals of a live tunnel to the next one.
    bench().reportConnectionState(Vpn::Disconnected);
    // Whatever the case left (the home page after a reset or a restore, say), the next
    // one starts from the settings menu alone.
    QVERIFY(bench().startFrom(PageLoader::PageSettings));
}

// Each row pairs the object name of a menu row with the page it must ask for. The page travels as
// an int and is cast back to the enum in the test.
void TestSettingsPages::menuRowsOpenTheirPages_data()
{
    QTest::addColumn<QString>("row");
    QTest::addColumn<int>("page");

    QTest::newRow("subscription") << "subscriptionRow" << int(PageLoader::PageSettingsSubscriptions);
    QTest::newRow("application") << "applicationRow" << int(PageLoader::PageSettingsApplication);
    QTest::newRow("connection") << "connectionRow" << int(PageLoader::PageSettingsConnection);
    QTest::newRow("how it works") << "howItWorksRow" << int(PageLoader::PageHowItWorks);
    QTest::newRow("split tunnelling") << "splitTunnelingRow" << int(PageLoader::PageSettingsSplitTunnelingOverview);
    QTest::newRow("diagnostics") << "diagnosticsRow" << int(PageLoader::PageSettingsLogging);
    QTest::newRow("support") << "supportRow" << int(PageLoader::PageSettingsApiSupport);
}

void TestSettingsPages::menuRowsOpenTheirPages()
{
    QFETCH(QString, row);
    QFETCH(int, page);

    QVERIFY(bench().goToPage(PageLoader::PageSettings));
    // Created only once the menu is up, so the bench's own way there cannot be counted. The click
    // must then cause exactly one request, and the check is on the page asked for, not on the page
    // having finished loading.
    QSignalSpy pushed(bench().pages(), &PageController::goToPage);
    QVERIFY(bench().clickShown(shown(row)));
    QCOMPARE(pushed.count(), 1);
    QCOMPARE(pushed.first().at(0).value<PageLoader::PageEnum>(), PageLoader::PageEnum(page));
}

void TestSettingsPages::menuAboutAndVersion()
{
    QVERIFY(bench().goToPage(PageLoader::PageSettings));
    bench().screenshot(QStringLiteral("PageSettings"));
    QCOMPARE(shown(QStringLiteral("versionText"))->property("text").toString(),
             QStringLiteral("v") + QString::fromUtf8(qelv::build::version));
    QVERIFY(shown(QStringLiteral("closeApplicationButton")));

    // The list of opened addresses is shared by all cases, so it is emptied first. The comparison
    // below then proves that the click opened one address and no other.
    m_opened.urls.clear();
    QVERIFY(bench().clickShown(shown(QStringLiteral("aboutRow"))));
    QCOMPARE(m_opened.urls, QList<QUrl>{QUrl(QString::fromUtf8(qelv::build::siteUrl) + QStringLiteral("/velmorin"))});
}

void TestSettingsPages::devConsoleOnlyInDeveloperMode()
{
    auto *settings = bench().published<SettingsController>("SettingsController");
    // The case needs developer mode to be off at the start and does not switch it off again, so no
    // case that enables it may be placed before this one.
    QVERIFY(!settings->isDevModeEnabled());
    QVERIFY(bench().goToPage(PageLoader::PageSettings));
    QVERIFY(!shown(QStringLiteral("devConsoleRow")));

    // The menu is already open when the mode changes. The row has to appear on that same page,
    // without going back and opening it again, hence the wait that follows.
    settings->enableDevMode();
    QTRY_VERIFY(shown(QStringLiteral("devConsoleRow")));
    QVERIFY(bench().clickShown(shown(QStringLiteral("devConsoleRow"))));
    QVERIFY(bench().waitForPage(QStringLiteral("PageDevMenu")));
}

void TestSettingsPages::devMenuGateway()
{
    auto *settings = bench().published<SettingsController>("SettingsController");
    // Remembered as the baseline, because the endpoint is not spelled out here: the field must
    // show it at first, and both the field's button and switching the dev gateway off must bring
    // it back.
    const QString builtIn = settings->getGatewayEndpoint();
    QVERIFY(bench().goToPage(PageLoader::PageDevMenu));
    QQuickItem *field = shown(QStringLiteral("gatewayEndpointField"));
    QVERIFY(field);
    QQuickItem *text = PageBench::find(field, QStringLiteral("textField"));
    QCOMPARE(text->property("text").toString(), builtIn);

    // A text of the user's own takes effect when the editing ends.
    QVERIFY(bench().typeInto(text, QStringLiteral("https://127.0.0.1:9/")));
    // Typing alone must not change the endpoint. The new text is stored only when Return ends the
    // editing, so a half-typed address never takes effect.
    QCOMPARE(settings->getGatewayEndpoint(), builtIn);
    bench().pressKey(Qt::Key_Return);
    QCOMPARE(settings->getGatewayEndpoint(), QStringLiteral("https://127.0.0.1:9/"));
    bench().screenshot(QStringLiteral("PageDevMenu"));

    // Its button puts the built-in endpoint back.
    QVERIFY(bench().clickShown(PageBench::find(field, QStringLiteral("rightButton"))));
    QCOMPARE(settings->getGatewayEndpoint(), builtIn);
    QCOMPARE(text->property("text").toString(), builtIn);

    QQuickItem *devGateway = shown(QStringLiteral("devGatewaySwitch"));
    QVERIFY(!devGateway->property("checked").toBool());
    // Switching the dev gateway on replaces the text in the field by a label, and switching it off
    // shows the built-in endpoint again. The second click also leaves the setting off for the
    // cases that follow.
    QVERIFY(bench().clickShown(devGateway));
    QCOMPARE(store()->value(QStringLiteral("Conf/devGatewayEnv")).toBool(), true);
    QCOMPARE(text->property("text").toString(), QStringLiteral("Dev endpoint"));
    QVERIFY(bench().clickShown(devGateway));
    QCOMPARE(store()->value(QStringLiteral("Conf/devGatewayEnv")).toBool(), false);
    QCOMPARE(text->property("text").toString(), builtIn);
}

void TestSettingsPages::dnsOverride()
{
    QVERIFY(bench().goToPage(PageLoader::PageSettingsConnection));
    // The address fields exist on the page only while the override is on, so they are looked up
    // after the switch has been clicked and are gone again at the end.
    QVERIFY(!shown(QStringLiteral("primaryDnsField")));
    QVERIFY(bench().clickShown(shown(QStringLiteral("dnsOverrideSwitch"))));
    QCOMPARE(store()->value(QStringLiteral("Conf/dnsOverrideEnabled")).toBool(), true);
    QCOMPARE(PageBench::textsCaught(*m_notifications), QStringList{"Saved — applies after you reconnect the VPN"});

    QQuickItem *primary = PageBench::find(shown(QStringLiteral("primaryDnsField")), QStringLiteral("textField"));
    QQuickItem *secondary = PageBench::find(shown(QStringLiteral("secondaryDnsField")), QStringLiteral("textField"));
    QQuickItem *save = shown(QStringLiteral("saveDnsButton"));
    QVERIFY(primary && secondary && save);
    // The field comes up filled with a primary address, so the save button's disabled state has to
    // be provoked by emptying it.
    QCOMPARE(primary->property("text").toString(), QStringLiteral("1.1.1.1"));

    // Nothing to save without a primary address.
    QVERIFY(bench().typeInto(primary, QString()));
    QVERIFY(!save->isEnabled());
    QVERIFY(bench().typeInto(primary, QStringLiteral("9.9.9.9")));
    QVERIFY(bench().typeInto(secondary, QStringLiteral("149.112.112.112")));
    bench().screenshot(QStringLiteral("PageSettingsConnection"));
    QVERIFY(bench().clickShown(save));
    QCOMPARE(store()->value(QStringLiteral("Conf/primaryDns")).toString(), QStringLiteral("9.9.9.9"));
    QCOMPARE(store()->value(QStringLiteral("Conf/secondaryDns")).toString(), QStringLiteral("149.112.112.112"));
    // One notification came from the switch and one from the save button. Typing and emptying the
    // fields added none, so the count is exactly two.
    QCOMPARE(m_notifications->count(), 2);

    // Switching off clears the override flag and hides the fields. The two addresses saved above
    // are not taken back by this case.
    QVERIFY(bench().clickShown(shown(QStringLiteral("dnsOverrideSwitch"))));
    QCOMPARE(store()->value(QStringLiteral("Conf/dnsOverrideEnabled")).toBool(), false);
    QVERIFY(!shown(QStringLiteral("primaryDnsField")));
}

void TestSettingsPages::mtuOnWithNothingChosenStores1300()
{
    const std::shared_ptr<Settings> &settings = bench().app().settingsForTesting();
    // Zero is the stored form of "no override". The case needs it at the start and returns to it
    // at the end by switching off.
    QCOMPARE(settings->mtuOverride(), 0);
    QVERIFY(bench().goToPage(PageLoader::PageSettingsConnection));
    QVERIFY(!shown(QStringLiteral("mtuDropDown")));

    QVERIFY(bench().clickShown(shown(QStringLiteral("mtuOverrideSwitch"))));
    // The switch stores a usable value at once, before anything was picked in the list, so there
    // is no state in which the override is on without a number.
    QCOMPARE(settings->mtuOverride(), 1300);
    QCOMPARE(PageBench::textsCaught(*m_notifications), QStringList{"Saved — applies after you reconnect the VPN"});
    QQuickItem *dropDown = shown(QStringLiteral("mtuDropDown"));
    QVERIFY(dropDown);
    QVERIFY(PageBench::textsOf(dropDown).contains(QStringLiteral("1300")));

    // The list then has 1300 checked, among the values offered.
    QQuickItem *list = openDropDown(dropDown, QStringLiteral("mtuList"));
    QVERIFY(list);
    bench().screenshot(QStringLiteral("PageSettingsConnection-mtu"));
    QCOMPARE(list->property("count").toInt(), 8);
    // Row 0 is "Auto", so the values start at row 1 and 1300 sits at row 2 of the eight. The
    // indexes in this case and the next depend on that order; a value inserted in the list shifts
    // them.
    QCOMPARE(list->property("selectedIndex").toInt(), 2);
    QCOMPARE(PageBench::textsOf(rowOfList(list, 2)), QStringList{"1300"});
    QCOMPARE(PageBench::textsOf(rowOfList(list, 0)), QStringList{"Auto (from server)"});
    QCOMPARE(PageBench::textsOf(rowOfList(list, 7)), QStringList{"1500"});

    // "Auto" names what the server asks for, once known.
    QVERIFY(bench().clickShown(rowOfList(list, 0)));
    QVERIFY(PageBench::waitForDrawer(dropDown->property("drawer").value<QQuickItem *>(), false));
    QTRY_VERIFY(PageBench::textsOf(dropDown).contains(QStringLiteral("Auto (from server) · 1380")));
    QCOMPARE(settings->mtuOverride(), 1300);

    // Switched off, nothing overrides the server's value.
    QVERIFY(bench().clickShown(shown(QStringLiteral("mtuOverrideSwitch"))));
    QCOMPARE(settings->mtuOverride(), 0);
    QVERIFY(!shown(QStringLiteral("mtuDropDown")));
}

void TestSettingsPages::saveMtuOnlyWhenTheChoiceDiffers()
{
    const std::shared_ptr<Settings> &settings = bench().app().settingsForTesting();
    // Set before the page is opened, so that the page comes up with 1420 as both the stored value
    // and the choice. With no difference between the two the save button starts disabled.
    settings->setMtuOverride(1420);
    QVERIFY(bench().goToPage(PageLoader::PageSettingsConnection));
    QQuickItem *save = shown(QStringLiteral("saveMtuButton"));
    QVERIFY(save);
    QVERIFY(!save->isEnabled());

    QQuickItem *dropDown = shown(QStringLiteral("mtuDropDown"));
    QQuickItem *list = openDropDown(dropDown, QStringLiteral("mtuList"));
    QVERIFY(list);
    QCOMPARE(list->property("selectedIndex").toInt(), 5);
    // Row 1 is 1280. Picking it makes the choice differ from the stored 1420, which enables the
    // button; the store still holds 1420 until the save, and then 1280. Choice and store agree
    // again after that, so the button goes back to disabled.
    QVERIFY(bench().clickShown(rowOfList(list, 1)));
    QVERIFY(PageBench::waitForDrawer(dropDown->property("drawer").value<QQuickItem *>(), false));
    QTRY_VERIFY(save->isEnabled());
    QCOMPARE(settings->mtuOverride(), 1420);
    QVERIFY(bench().clickShown(save));
    QCOMPARE(settings->mtuOverride(), 1280);
    QVERIFY(!save->isEnabled());
    QCOMPARE(PageBench::textsCaught(*m_notifications), QStringList{"Saved — applies after you reconnect the VPN"});
    // cleanup() does not touch the override, so the case takes its own value back.
    settings->setMtuOverride(0);
}

// Each row names a page, the switch on it, the stored key and the state expected on a fresh
// installation. The cases before this one must not have changed any of these settings, as the
// default is asserted first.
void TestSettingsPages::switchesStoreTheirKeys_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("byDefault");

    QTest::newRow("LAN through the VPN") << int(PageLoader::PageSettingsConnection) << "routeLanSwitch"
                                         << "Conf/routeLanThroughVpn" << false;
    QTest::newRow("server list updates") << int(PageLoader::PageSettingsApplication) << "autoServerListUpdateSwitch"
                                         << "Conf/autoServerListUpdate" << true;
    QTest::newRow("experimental features") << int(PageLoader::PageSettingsApplication)
                                           << "experimentalFeaturesSwitch" << "Conf.experimentalFeatures" << false;
    // Every installation starts with them off once.
    QTest::newRow("endpoint switches") << int(PageLoader::PageSettingsApplication) << "endpointTogglesSwitch"
                                       << "Conf/endpointTogglesAllowed" << false;
    QTest::newRow("tunnel check") << int(PageLoader::PageSettingsApplication) << "postConnectCheckSwitch"
                                  << "Conf/postConnectCheck" << true;
    QTest::newRow("keep reconnecting") << int(PageLoader::PageSettingsApplication) << "keepReconnectingSwitch"
                                       << "Conf/reconnectUntilCancelled" << true;
    QTest::newRow("auto connect") << int(PageLoader::PageSettingsApplication) << "autoConnectSwitch"
                                  << "Conf/autoConnect" << false;
    QTest::newRow("logging") << int(PageLoader::PageSettingsLogging) << "loggingSwitch" << "Conf/saveLogs" << false;
    QTest::newRow("telemetry") << int(PageLoader::PageSettingsLogging) << "telemetrySwitch"
                               << "Conf/telemetryEnabled" << false;
    QTest::newRow("ping texts") << int(PageLoader::PageSettingsLogging) << "pingTextSwitch"
                                << "Conf/showServerPingText" << false;
}

void TestSettingsPages::switchesStoreTheirKeys()
{
    QFETCH(int, page);
    QFETCH(QString, control);
    QFETCH(QString, key);
    QFETCH(bool, byDefault);

    QVERIFY(bench().goToPage(PageLoader::PageEnum(page)));
    QQuickItem *item = shown(control);
    QVERIFY(item);
    QCOMPARE(item->property("checked").toBool(), byDefault);
    // The default is passed as the fallback because a key may not have been written yet. A key
    // that was written with the opposite value still fails here.
    QCOMPARE(store()->value(key, byDefault).toBool(), byDefault);

    QVERIFY(bench().clickShown(item));
    // The first click must store the opposite and the second the default again. For auto connect
    // that is false, true, false; for the tunnel check true, false, true. The switch has to follow
    // each time, and the pair of clicks leaves the setting as it was found.
    QCOMPARE(store()->value(key).toBool(), !byDefault);
    QCOMPARE(item->property("checked").toBool(), !byDefault);
    QVERIFY(bench().clickShown(item));
    QCOMPARE(store()->value(key).toBool(), byDefault);
    QCOMPARE(item->property("checked").toBool(), byDefault);
}

void TestSettingsPages::killSwitchLockedWhileConnected()
{
    const std::shared_ptr<Settings> &settings = bench().app().settingsForTesting();
    QVERIFY(settings->isKillSwitchEnabled());
    QVERIFY(bench().goToPage(PageLoader::PageSettingsConnection));
    QVERIFY(bench().clickShown(shown(QStringLiteral("killSwitchRow"))));
    QVERIFY(bench().waitForPage(QStringLiteral("PageSettingsKillSwitch")));
    QQuickItem *killSwitch = shown(QStringLiteral("killSwitchSwitch"));
    QQuickItem *soft = shown(QStringLiteral("softKillSwitchButton"));
    QVERIFY(killSwitch && soft);
    QVERIFY(killSwitch->isEnabled() && soft->isEnabled());
    // The hidden parts stay hidden: the strict mode and the way to the exceptions.
    QVERIFY(!shown(QStringLiteral("strictKillSwitchButton")));
    QVERIFY(!shown(QStringLiteral("dnsExceptionsRow")));

    // The page is already open when the connection comes up, so this checks that the controls lock
    // on the change of state and not only when the page is loaded.
    bench().reportConnectionState(Vpn::Connected);
    QVERIFY(bench().published<QObject>("ConnectionController")->property("isConnected").toBool());
    QVERIFY(!killSwitch->isEnabled());
    QVERIFY(!soft->isEnabled());
    bench().screenshot(QStringLiteral("PageSettingsKillSwitch-connected"));
    // The click is delivered although the switch is disabled, so success here says nothing about
    // an effect. What counts is that the switch and the setting are both still on afterwards.
    QVERIFY(bench().clickShown(killSwitch));
    QVERIFY(killSwitch->property("checked").toBool());
    QVERIFY(settings->isKillSwitchEnabled());

    // A change that reaches the switch anyway (the keyboard, say) is refused and undone.
    QMetaObject::invokeMethod(killSwitch, "toggle");
    QMetaObject::invokeMethod(killSwitch, "toggled");
    // Exactly one text is expected, so this also shows that the earlier click on the disabled
    // switch produced no message.
    QCOMPARE(PageBench::textsCaught(*m_notifications),
             QStringList{"KillSwitch settings cannot be changed during an active connection"});
    QVERIFY(killSwitch->property("checked").toBool());
    QVERIFY(settings->isKillSwitchEnabled());

    // Both controls come back without reopening the page. The two clicks below then switch the
    // kill switch off and on, so the case ends with it enabled, as it began.
    bench().reportConnectionState(Vpn::Disconnected);
    QVERIFY(killSwitch->isEnabled());
    QVERIFY(bench().clickShown(killSwitch));
    QVERIFY(!settings->isKillSwitchEnabled());
    QVERIFY(!killSwitch->property("checked").toBool());
    // The mode means nothing without the kill switch.
    QVERIFY(!soft->isEnabled());
    bench().screenshot(QStringLiteral("PageSettingsKillSwitch"));
    QVERIFY(bench().clickShown(killSwitch));
    QVERIFY(settings->isKillSwitchEnabled());
}

void TestSettingsPages::softKillSwitchEndsStrictMode()
{
    auto *controller = bench().published<SettingsController>("SettingsController");
    // Strict mode is hidden on the page, so it is switched on through the controller, and before
    // the page opens so that the soft button starts unchecked.
    controller->toggleStrictKillSwitch(true);
    QVERIFY(bench().goToPage(PageLoader::PageSettingsKillSwitch));
    QQuickItem *soft = shown(QStringLiteral("softKillSwitchButton"));
    QVERIFY(!soft->property("checked").toBool());
    // Attached after the setup above, so its own change is not counted. The click must announce
    // the end of strict mode once, with false, besides storing it.
    QSignalSpy strict(controller, &SettingsController::strictKillSwitchEnabledChanged);
    QVERIFY(bench().clickShown(soft));
    QCOMPARE(store()->value(QStringLiteral("Conf/strictKillSwitchEnabled")).toBool(), false);
    QCOMPARE(strict.count(), 1);
    QCOMPARE(strict.first().at(0).toBool(), false);
    QVERIFY(soft->property("checked").toBool());
}

void TestSettingsPages::dnsExceptionsAddAndRemove()
{
    QVERIFY(bench().goToPage(PageLoader::PageSettingsKillSwitchExceptions));
    QQuickItem *panel = shown(QStringLiteral("addDnsPanel"));
    QQuickItem *field = PageBench::find(panel, QStringLiteral("textField"));
    QVERIFY(field);

    QVERIFY(bench().typeInto(field, QStringLiteral("8.8.8.8")));
    bench().pressKey(Qt::Key_Return);
    QCOMPARE(allowedDns(), QStringList{"8.8.8.8"});
    QCOMPARE(PageBench::textsCaught(*m_notifications), QStringList{"New DNS server added: 8.8.8.8"});
    // An accepted address empties the field, ready for the next one. The refused address further
    // down stays, and this difference is what tells the user whether the entry was taken.
    QCOMPARE(field->property("text").toString(), QString());

    // A refused address stays in the field to be mended.
    QVERIFY(bench().typeInto(field, QStringLiteral("008.8.8.8")));
    bench().pressKey(Qt::Key_Return);
    QCOMPARE(allowedDns(), QStringList{"8.8.8.8"});
    QCOMPARE(PageBench::textsCaught(*m_errors), QStringList{"The address does not look like a valid IP address"});
    QCOMPARE(field->property("text").toString(), QStringLiteral("008.8.8.8"));
    bench().screenshot(QStringLiteral("PageSettingsKillSwitchExceptions"));

    // Removing asks first.
    QQuickItem *row = shown(QStringLiteral("dnsRow"));
    QVERIFY(row);
    QVERIFY(PageBench::textsOf(row).contains(QStringLiteral("8.8.8.8")));
    // Answering no must leave the list alone, so the same row can be clicked again right after.
    // Only the second answer removes the address.
    QVERIFY(bench().clickShown(row));
    QCOMPARE(bench().answerQuestion(false), QStringLiteral("Delete 8.8.8.8?"));
    QCOMPARE(allowedDns(), QStringList{"8.8.8.8"});
    QVERIFY(bench().clickShown(row));
    QCOMPARE(bench().answerQuestion(true), QStringLiteral("Delete 8.8.8.8?"));
    QCOMPARE(allowedDns(), QStringList());
    // The spy still holds the message about the added address from the start of the case, so only
    // the last text is compared.
    QCOMPARE(PageBench::textsCaught(*m_notifications).last(), QStringLiteral("DNS server removed: 8.8.8.8"));
    QTRY_VERIFY(!shown(QStringLiteral("dnsRow")));
}

void TestSettingsPages::dnsExceptionFiles()
{
    auto *model = bench().published<AllowedDnsModel>("AllowedDnsModel");
    // A single known address, so that the exported file can be compared with exactly one entry.
    model->addDnsList({QStringLiteral("1.1.1.1")}, true);
    QVERIFY(bench().goToPage(PageLoader::PageSettingsKillSwitchExceptions));

    const QString exported = m_files.filePath(QStringLiteral("exported.json"));
    // The answer has to be in place before the click, since the click opens the dialog and the
    // record is checked straight after it. The record tells whether the dialog opened and with
    // which label, filter and mode.
    auto asked = bench().answerFileDialog(exported);
    QVERIFY(bench().clickShown(shown(QStringLiteral("exportDnsRow"))));
    QVERIFY(asked->opened);
    QCOMPARE(asked->acceptLabel, QStringLiteral("Save addresses"));
    QCOMPARE(asked->nameFilters, QStringList{"Address files (*.json)"});
    QVERIFY(asked->saveMode);
    QFile file(exported);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The file is parsed before comparing, so its layout and white space do not matter, only the
    // array of addresses.
    QCOMPARE(QJsonDocument::fromJson(file.readAll()).array(), QJsonArray{"1.1.1.1"});
    QCOMPARE(PageBench::textsCaught(*m_notifications), QStringList{"Export completed"});

    const QString imported = m_files.filePath(QStringLiteral("imported.json"));
    QFile source(imported);
    QVERIFY(source.open(QIODevice::WriteOnly));
    // One valid and one invalid entry. The import must skip the invalid text and still take the
    // address, not reject the whole file.
    source.write(R"(["9.9.9.9", "not an address"])");
    // Closing writes the buffered text out; the client opens the same file by its path and has to
    // find all of it.
    source.close();

    asked = bench().answerFileDialog(imported);
    QVERIFY(bench().clickShown(shown(QStringLiteral("replaceDnsRow"))));
    QVERIFY(asked->opened);
    QCOMPARE(asked->acceptLabel, QStringLiteral("Open address file"));
    QVERIFY(!asked->saveMode);
    QCOMPARE(allowedDns(), QStringList{"9.9.9.9"});

    QVERIFY(source.open(QIODevice::WriteOnly | QIODevice::Truncate));
    source.write(R"(["9.9.9.9", "1.0.0.1"])");
    source.close();
    asked = bench().answerFileDialog(imported);
    QVERIFY(bench().clickShown(shown(QStringLiteral("addImportedDnsRow"))));
    QVERIFY(asked->opened);
    QCOMPARE(allowedDns(), (QStringList{"9.9.9.9", "1.0.0.1"}));

    // A cancelled dialog changes nothing.
    asked = bench().answerFileDialog(QString());
    QVERIFY(bench().clickShown(shown(QStringLiteral("replaceDnsRow"))));
    QVERIFY(asked->opened);
    QCOMPARE(allowedDns(), (QStringList{"9.9.9.9", "1.0.0.1"}));
    // Ends with an empty list, because cleanup() does not restore the addresses.
    model->addDnsList({}, true);
}

void TestSettingsPages::autoStartOffTurnsStartMinimizedOff()
{
    // A leftover desktop entry would make the check after the click pass for the wrong reason, so
    // its absence is established first.
    QVERIFY(!QFile::exists(autostartEntry()));
    QVERIFY(bench().goToPage(PageLoader::PageSettingsApplication));
    QQuickItem *autoStart = shown(QStringLiteral("autoStartSwitch"));
    QQuickItem *minimized = shown(QStringLiteral("startMinimizedSwitch"));
    QVERIFY(autoStart && minimized);
    QVERIFY(!autoStart->property("checked").toBool());
    // Starting minimized depends on auto-start, so its switch can be used only while auto-start is
    // on.
    QVERIFY(!minimized->isEnabled());

    QVERIFY(bench().clickShown(autoStart));
    QVERIFY(QFile::exists(autostartEntry()));
    QVERIFY(autoStart->property("checked").toBool());
    QVERIFY(minimized->isEnabled());
    QVERIFY(bench().clickShown(minimized));
    QCOMPARE(store()->value(QStringLiteral("Conf/startMinimized")).toBool(), true);
    QVERIFY(minimized->property("checked").toBool());
    bench().screenshot(QStringLiteral("PageSettingsApplication"));

    // One click has three effects to check: the desktop entry is removed, the stored
    // start-minimized value returns to false and its switch is both unchecked and locked. The
    // dependent setting is cleared, not merely greyed out.
    QVERIFY(bench().clickShown(autoStart));
    QVERIFY(!QFile::exists(autostartEntry()));
    QVERIFY(!autoStart->property("checked").toBool());
    QCOMPARE(store()->value(QStringLiteral("Conf/startMinimized")).toBool(), false);
    QVERIFY(!minimized->property("checked").toBool());
    QVERIFY(!minimized->isEnabled());
}

void TestSettingsPages::languageDrawer()
{
    auto *languages = bench().published<LanguageModel>("LanguageModel");
    QCOMPARE(languages->getCurrentLanguageIndex(), 0);
    QVERIFY(bench().goToPage(PageLoader::PageSettingsApplication));
    QQuickItem *row = shown(QStringLiteral("languageRow"));
    QVERIFY(PageBench::textsOf(row).contains(QStringLiteral("English")));

    QVERIFY(bench().clickShown(row));
    QQuickItem *drawer = bench().find(QStringLiteral("languageDrawer"));
    QVERIFY(PageBench::waitForDrawer(drawer, true));
    QQuickItem *list = nullptr;
    // The assignment inside the condition is intended. The list may appear later than the drawer,
    // so it is looked up until it is there.
    QTRY_VERIFY((list = PageBench::find(drawer, QStringLiteral("languageList"), true)));
    bench().screenshot(QStringLiteral("PageSettingsApplication-language"));
    QCOMPARE(list->property("count").toInt(), 3);
    QCOMPARE(list->property("selectedIndex").toInt(), 0);

    // The choice goes to the composition root, which loads that language's translation.
    QSignalSpy asked(languages, &LanguageModel::updateTranslations);
    QVERIFY(bench().clickShown(rowOfList(list, 1)));
    QCOMPARE(asked.count(), 1);
    // The request is judged by the language of the locale it carries, so the text of the row and
    // the order of the other languages do not have to be repeated here.
    QCOMPARE(asked.first().at(0).toLocale().language(), QLocale::Russian);
    QVERIFY(PageBench::waitForDrawer(drawer, false));
    // The other cases find rows and messages by their English texts, so English is restored, and
    // the case waits until the model reports it.
    languages->changeLanguage(LanguageSettings::English);
    QTRY_COMPARE(languages->getCurrentLanguageIndex(), 0);
}

void TestSettingsPages::darkModeChangesThePaletteAtOnce()
{
    QVERIFY(bench().goToPage(PageLoader::PageSettingsApplication));
    QCOMPARE(bench().window()->color(), QColor(QStringLiteral("#000000")));
    QQuickItem *darkMode = shown(QStringLiteral("darkModeSwitch"));
    QVERIFY(darkMode->property("checked").toBool());

    QVERIFY(bench().clickShown(darkMode));
    QCOMPARE(store()->value(QStringLiteral("QELV/darkMode")).toBool(), false);
    QCOMPARE(bench().window()->color(), QColor(QStringLiteral("#FFFFFF")));
    const QImage light = bench().screenshot(QStringLiteral("PageSettingsApplication-light"));
    // Samples a pixel two steps in from the bottom right corner of the grabbed picture. The
    // window's colour property alone would not show that the page over it was repainted in the
    // light palette.
    QCOMPARE(light.pixelColor(light.width() - 2, light.height() - 2), QColor(Qt::white));
    QVERIFY(!darkMode->property("checked").toBool());

    // Back to dark, which this case expects at its start and in which the other cases take their
    // screenshots.
    QVERIFY(bench().clickShown(darkMode));
    QCOMPARE(store()->value(QStringLiteral("QELV/darkMode")).toBool(), true);
    QCOMPARE(bench().window()->color(), QColor(QStringLiteral("#000000")));
}

// An empty text means that no message of that kind may appear. Each row expects exactly one of the
// two: a refusal is a notification, a failed reload is an error.
void TestSettingsPages::reloadServers_data()
{
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QString>("notification");
    QTest::addColumn<QString>("error");

    QTest::newRow("connected: refused") << true << "Cannot reload configuration during active connection" << "";
    // With no subscription stored the reload finishes at once, without success.
    QTest::newRow("no subscription: failed") << false << "" << "Failed to reload servers";
}

void TestSettingsPages::reloadServers()
{
    QFETCH(bool, connected);
    QFETCH(QString, notification);
    QFETCH(QString, error);

    if (connected)
        bench().reportConnectionState(Vpn::Connected);
    QVERIFY(bench().goToPage(PageLoader::PageSettingsApplication));
    QSignalSpy busy(bench().pages(), &PageController::showBusyIndicator);
    QSignalSpy finished(bench().published<ApiConfigsController>("ApiConfigsController"),
                        &ApiConfigsController::reloadSubscriptionConfigsFinished);

    QVERIFY(bench().clickShown(shown(QStringLiteral("reloadServersRow"))));
    QCOMPARE(bench().answerQuestion(false), QStringLiteral("Reload all servers from subscription?"));
    // Declining the question must not start a reload in either row.
    QCOMPARE(finished.count(), 0);
    QVERIFY(bench().clickShown(shown(QStringLiteral("reloadServersRow"))));
    QCOMPARE(bench().answerQuestion(true), QStringLiteral("Reload all servers from subscription?"));

    // While connected the reload is refused before it begins, so no finish is reported. Otherwise
    // it finishes once, already by the time the question is answered, which is why nothing waits
    // for the signal here.
    QCOMPARE(finished.count(), connected ? 0 : 1);
    QCOMPARE(PageBench::textsCaught(*m_notifications), notification.isEmpty() ? QStringList() : QStringList{notification});
    QCOMPARE(PageBench::textsCaught(*m_errors), error.isEmpty() ? QStringList() : QStringList{error});
    // The busy indicator is released.
    if (!busy.isEmpty())
        QCOMPARE(busy.last().at(0).toBool(), false);
    QVERIFY(bench().showsPage(QStringLiteral("PageSettingsApplication")));
}

void TestSettingsPages::reloadStartedElsewhereIsQuiet()
{
    QVERIFY(bench().goToPage(PageLoader::PageSettingsApplication));
    QSignalSpy home(bench().pages(), &PageController::goToPageHome);
    // Stands in for a successful reload that another part of the client began. The page did not
    // ask for it, so it must neither show a message nor leave for the home page.
    emit bench().published<ApiConfigsController>("ApiConfigsController")->reloadSubscriptionConfigsFinished(true);
    QCOMPARE(m_notifications->count(), 0);
    QCOMPARE(home.count(), 0);
}

void TestSettingsPages::resetRefusedWhileConnected()
{
    auto *controller = bench().published<SettingsController>("SettingsController");
    // A setting that differs from its default, to serve as a marker: it would be lost if the reset
    // went through despite the connection. It is left on for the next case.
    controller->toggleAutoConnect(true);
    bench().reportConnectionState(Vpn::Connected);
    QVERIFY(bench().goToPage(PageLoader::PageSettingsApplication));
    QVERIFY(bench().clickShown(shown(QStringLiteral("resetSettingsRow"))));
    QCOMPARE(bench().answerQuestion(true), QStringLiteral("Reset settings and remove all data from the application"));

    QCOMPARE(PageBench::textsCaught(*m_notifications), QStringList{"Cannot reset settings during active connection"});
    QVERIFY(controller->isAutoConnectEnabled());
    QCOMPARE(bench().app().settingsForTesting()->serversCount(), 1);
    QVERIFY(bench().showsPage(QStringLiteral("PageSettingsApplication")));
}

void TestSettingsPages::resetWhenDisconnected()
{
    auto *controller = bench().published<SettingsController>("SettingsController");
    // Set by the case before, so this one does not pass when run alone. Without it the check after
    // the reset would prove nothing, since off is also the default.
    QVERIFY(controller->isAutoConnectEnabled());
    QVERIFY(bench().goToPage(PageLoader::PageSettingsApplication));
    QSignalSpy home(bench().pages(), &PageController::goToPageHome);

    QVERIFY(bench().clickShown(shown(QStringLiteral("resetSettingsRow"))));
    QCOMPARE(bench().answerQuestion(true), QStringLiteral("Reset settings and remove all data from the application"));
    QVERIFY(!controller->isAutoConnectEnabled());
    // The servers go together with the settings, so any case placed after this one would have to
    // store its server again.
    QCOMPARE(bench().app().settingsForTesting()->serversCount(), 0);
    QCOMPARE(PageBench::textsCaught(*m_notifications), QStringList{"All settings have been reset to default values"});
    QCOMPARE(home.count(), 1);
}

// The class with Q_OBJECT is defined in this source file and not in a header, so the moc output
// has to be included below it.
VELMORIN_PAGE_TEST_MAIN(TestSettingsPages)
#include "tst_settingspages.moc"

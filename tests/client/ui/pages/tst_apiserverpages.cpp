// The card of a service server and the pages it leads to, on the whole client: the
// service's gateway is the loopback test gateway, the tunnel state is what the connection
// object reports.

#include "pagebench.h"

#include "apiaccountinfomodel.h"
#include "apicountrymodel.h"
#include "apisettingscontroller.h"
#include "apiconfigscontroller.h"
#include "connectioncontroller.h"
#include "connectionreportcontroller.h"
#include "gatewaycontroller.h"
#include "healthcheckcontroller.h"
#include "languagemodel.h"
#include "openedurls.h"
#include "serversmodel.h"
#include "settings.h"
#include "settingscontroller.h"
#include "subscriptionsinfocontroller.h"
#include "testgateway.h"
#include "velmorinapplication.h"
#include "vpnconnection.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

using testsupport::TestGateway;
using Reply = TestGateway::Reply;

namespace {

// Each path serves twice: setReply() ties an answer to it and requestsTo() lists what the client
// sent there. It has to match the client's spelling exactly, because a check that nothing was sent
// would also pass on a path the client does not use.
const QString accountPath = QStringLiteral("/v1/account_info");
const QString sharesPath = QStringLiteral("/v1/shares");
const QString sharePath = QStringLiteral("/v1/share");

// Given to the servers model as its clock, which makes the age of a health result exact. A result
// written while the clock reads benchNowMs - staleAgeMs is 400 seconds old once the clock is back
// at benchNowMs; one written at benchNowMs has age zero.
constexpr qint64 benchNowMs = 1893456000000; // 2030-01-01
constexpr qint64 staleAgeMs = 400000;        // older than the health table keeps fresh

// A row of a subscription as the feed stores it: one connection of one node.
QJsonObject serviceRow(const QString &name, const QString &apiKey, const QStringList &nodeIps = {},
                       const QJsonObject &apiExtra = {})
{
    // The defaults "conn-1" and "node-1" are what the share list test matches its links against,
    // and "NL" is what the card's country row shows. A test with a second row passes another
    // connection_uuid in apiExtra so that the two rows are different connections.
    QJsonObject api{{"service_type", "qelv-access"},
                    {"plan", "qelv-access"},
                    {"service_protocol", "owg"},
                    {"user_country_code", "DE"},
                    {"server_country_code", "NL"},
                    {"connection_uuid", "conn-1"},
                    {"node_id", "node-1"},
                    {"auth_data", QJsonObject{{"api_key", apiKey}}}};
    // insert() replaces a key that is already there, so an extra {"connection_uuid", "conn-9"}
    // takes the place of "conn-1". The merge is one level deep: an extra "auth_data" would replace
    // the whole object, key included.
    for (auto it = apiExtra.begin(); it != apiExtra.end(); ++it)
        api.insert(it.key(), it.value());
    return QJsonObject{{"name", name},
                       {"config_version", 2},
                       {"api_config", api},
                       {"node_ips", QJsonArray::fromStringList(nodeIps)},
                       {"displayInfo", QJsonObject{{"countryCode", "NL"}, {"countryName", "Netherlands"}}}};
}

// A row that someone else shared: it is marked as such and carries a share token where a row of
// one's own carries the account's api_key.
QJsonObject sharedRow(const QString &name)
{
    // QJsonObject::value() returns a copy, so the changed api_config has to be put back into the
    // row. The insert swaps the whole auth_data object, and the empty api_key that serviceRow()
    // wrote goes with it.
    QJsonObject row = serviceRow(name, QString(), {}, {{"shared", true}});
    QJsonObject api = row.value("api_config").toObject();
    api.insert("auth_data", QJsonObject{{"share_token", "tok-shared"}});
    row.insert("api_config", api);
    return row;
}

// Delegates are reached both as children of their view and as its visual children.
QList<QQuickItem *> itemsNamed(QQuickItem *under, const QString &name)
{
    // Keeps the first occurrence of each item and the order in which they were found. The tests
    // compare both the number of rows and, for the share list, their sequence, so an item counted
    // twice would break them.
    QList<QQuickItem *> unique;
    for (QQuickItem *item : PageBench::findAll(under, name)) {
        if (!unique.contains(item))
            unique.append(item);
    }
    return unique;
}

// A null item, or a property the item does not have, gives an empty string. A comparison with an
// expected text then fails with a readable message instead of crashing, and inside a QTRY macro it
// is simply tried again.
QString stringOf(QObject *item, const char *property)
{
    return item ? item->property(property).toString() : QString();
}

} // namespace

// Runs page tests against one client process that lives through the whole program, so whatever a
// test leaves in the settings, the models or the page stack is still there for the next. Qt Test
// calls initTestCase() once, then init() and cleanup() around each test function and each data
// row. A typical test stores server rows, opens a page, acts on it by clicks, and then checks
// three places: the items shown, the banner text and the requests the loopback gateway received.
// Waiting checks (QTRY) stand where an answer or an animation has to arrive first.
class TestApiServerPages : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void cardShowsAccountAndPoolAddresses();
    void markupOfTheServiceShowsAsText();
    void sharedConnectionSendsNoAccountRequest();
    void addressTurnedOffWhileConnectedIsStoredWithTheNote();
    void reportOfAnotherRowIsNotOffered();

    // Qt Test pairs a test with its table by the "_data" suffix and runs the test once per row, so
    // a renamed test needs its table renamed too.
    void supportHandleFallsBack_data();
    void supportHandleFallsBack();
    void serviceLinksOpenOnlyWithSafeSchemes_data();
    void serviceLinksOpenOnlyWithSafeSchemes();

    void shareListShowsThisServersLinksOnly();
    void shareNameOfBlanksSendsNothing();

    void emptySubscriptionsSayNoneFound();

    void setupGuidesOpenTheMakersPages();
    void currentDeviceIsNotUnlinkedWhileConnected();
    void nativeConfigOfACountryIsRevoked();
    void subscriptionKeyPageShowsTheKey();

private:
    static PageBench &bench() { return PageBench::instance(); }
    ServersModel *servers() { return bench().published<ServersModel>("ServersModel"); }
    SettingsController *settings() { return bench().published<SettingsController>("SettingsController"); }
    ApiAccountInfoModel *account() { return bench().published<ApiAccountInfoModel>("ApiAccountInfoModel"); }
    ConnectionReportController *reports()
    {
        return bench().published<ConnectionReportController>("ConnectionReportController");
    }

    // Stores the rows, makes the first the default and the processed one, and opens its card.
    QQuickItem *openCard(const QJsonArray &rows, int processed = 0);
    // Returns the page, or null when it did not come, so callers wrap it in QVERIFY before they
    // look for items.
    QQuickItem *openPage(PageLoader::PageEnum page);
    void setConnected(bool connected);
    // The banners are popups, outside the items' tree.
    QString bannerText(const QString &banner) const
    {
        // findChild() walks the QObject tree, where a popup is found although it has no place
        // among the window's items. The result is the text property whether the banner is open or
        // closed, which is why closeBanners() also empties that property.
        QObject *popup = bench().window() ? bench().window()->findChild<QObject *>(banner) : nullptr;
        return popup ? popup->property("text").toString() : QString();
    }
    QString notification() const { return bannerText(QStringLiteral("notificationBanner")); }
    QString addressStatus(const QString &ip) const
    {
        // Two steps, because the rows share the inner name "addressStatus": first the row of this
        // address, then the label inside it. The address has to be one the card lists, since
        // find() takes null as the whole window.
        return stringOf(PageBench::find(bench().find(QStringLiteral("poolAddress_") + ip), QStringLiteral("addressStatus")),
                        "text");
    }
    void showAccount(const QJsonObject &answer);
    // The item of that name once it shows on screen (laid out), or null after a while.
    QQuickItem *shown(const QString &name) const
    {
        // The lambda assigns the item at every try, so after a timeout it holds null and the
        // result of the wait adds nothing. Inside a QTRY macro each attempt may itself take up to
        // 3 seconds. To check that something is absent, the tests call find(name, true), which
        // returns at once.
        QQuickItem *item = nullptr;
        (void)QTest::qWaitFor([&] { return (item = bench().find(name, true)) != nullptr; }, 3000);
        return item;
    }
    // Empties the page stack; the pages it drops are gone before the next one comes.
    void clearPages() const
    {
        if (QQuickItem *stack = bench().find(QStringLiteral("tabBarStackView")))
            QMetaObject::invokeMethod(stack, "clear");
        // deleteLater() merely posts a DeferredDelete event, and processEvents() does not by
        // itself deliver those for objects released at the current loop level. Sent explicitly,
        // they destroy the old pages here and not in the middle of the next step. The
        // processEvents() after it handles what the destruction set off.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
    // Layouts place their rows when the window makes a frame: waits for the next one.
    void nextFrame() const
    {
        // The spy is attached before update() asks for a frame, so the swap cannot slip by unseen.
        // update() is needed because a window with nothing to redraw makes no frame. If none comes
        // within a second the caller goes on regardless.
        QQuickWindow *shown = bench().window();
        QSignalSpy frames(shown, &QQuickWindow::frameSwapped);
        shown->update();
        frames.wait(1000);
    }
    // The banners lie over the bottom of the page; a user waits for them, a test closes them.
    void closeBanners() const
    {
        for (const char *name : {"notificationBanner", "errorBanner"}) {
            if (QObject *banner = bench().window()->findChild<QObject *>(QLatin1String(name))) {
                QMetaObject::invokeMethod(banner, "close");
                // bannerText() reads this property even from a closed banner. Left in place, a
                // message from an earlier step would satisfy the next comparison before the client
                // has said anything.
                banner->setProperty("text", QString());
            }
        }
        QCoreApplication::processEvents();
    }
    // Scrolls the page body until the item shows, then clicks it.
    bool clickShown(QQuickItem *item);
    // Answers the question drawer with its "yes" button once the drawer has risen.
    bool clickYes();

    // Lives as long as the test object because the client's settings hold its address from
    // initTestCase() on. init() empties it between tests.
    TestGateway m_gateway;
};

// One-time set-up. The gateway is started first, as its base URL goes into the client's settings a
// few lines further down.
void TestApiServerPages::initTestCase()
{
    QVERIFY(m_gateway.start());
    GatewayController::setProxyUrlForTesting(QString());
    // These values go into the client's own settings store. init() does not write them again, so a
    // test that changed one would have to put it back itself.
    const std::shared_ptr<Settings> &store = bench().app().settingsForTesting();
    store->setGatewayEndpoint(m_gateway.baseUrl());
    store->setDevGatewayEnv(false);
    store->setPostConnectCheck(false);
    // The one-time telemetry question would rise over the pages after the first connection.
    store->setTelemetryPromptShown(true);
    // A tunnel reported up must not make the watch over it probe addresses outside.
    bench().published<ConnectionController>("ConnectionController")->setLivenessTargetsForTesting({});
    // The function stands in for the system clock, so the ages of health results do not depend on
    // how long a test runs.
    servers()->setClockForTesting([] { return benchNowMs; });
}

void TestApiServerPages::init()
{
    // Emptied before the default answer goes in, so that counts such as "exactly one account
    // request" begin with the test at hand.
    m_gateway.clear();
    // The account a test sees unless it sets another reply on the same path: the card turns it
    // into "2 out of 5" devices and "Active · until 15 Jun 2099". With the end at noon UTC, the
    // day stays the 15th even if the time is converted to a zone several hours away.
    m_gateway.setReply(accountPath,
                       Reply::json(QJsonObject{{"subscription_end_date", "2099-06-15T12:00:00Z"},
                                               {"active_device_count", 2},
                                               {"max_device_count", 5},
                                               {"subscription_description", "Velmorin Access"}}));
    // Undoes what tests leave behind: one ends with an address turned off and the ping texts
    // hidden, another with the address switches not allowed. The reset sits here and not at the
    // end of those tests, because a failed check leaves a test function early.
    settings()->setPoolDisabledIps({});
    settings()->setEndpointTogglesAllowed(true);
    settings()->setServerPingTextVisible(true);
    settings()->setTelemetryEnabled(false);
    // Results are kept in the servers model, not in the page, so they would outlast the card that
    // displayed them.
    servers()->clearEndpointHealthResults();
    servers()->setClockForTesting([] { return benchNowMs; });
}

// Runs after a failed test as well, so each step has to cope with a client left half-way: with no
// page open, no connection up or no report collected.
void TestApiServerPages::cleanup()
{
    // Gone first, so that the tunnel going down does not make the card probe its addresses;
    // the next test opens its page afresh.
    clearPages();
    // Returns at once when the connection is already down, which is the usual case.
    setConnected(false);
    // A report belongs to a row index, and the next test stores other rows under the same indexes.
    reports()->resetReport();
    // Clears the texts too, so that a notification checked in the next test has to come from that
    // test.
    closeBanners();
    bench().published<HealthCheckController>("HealthCheckController")->stopProbe();
}

QQuickItem *TestApiServerPages::openPage(PageLoader::PageEnum page)
{
    // Null when the page did not come; it is passed on unchanged for the caller's QVERIFY.
    QQuickItem *shown = bench().goToPage(page);
    // The page's first bindings and calls settle before the test reads it.
    QCoreApplication::processEvents();
    return shown;
}

// The order matters: storing the rows reloads the server model, the processed index is then set on
// the new rows, and the page opens last because it shows the processed row. Row 0 stays the
// default one even when `processed` names another.
QQuickItem *TestApiServerPages::openCard(const QJsonArray &rows, int processed)
{
    bench().storeServers(rows, 0);
    servers()->setProcessedServerIndex(processed);
    return openPage(PageLoader::PageSettingsApiServerInfo);
}

// Drives the connection from the VPN object's side, so the controller and the pages react to a
// tunnel state although no tunnel exists.
void TestApiServerPages::setConnected(bool connected)
{
    VpnConnection *vpn = bench().app().vpnConnectionForTesting();
    auto *connection = bench().published<ConnectionController>("ConnectionController");
    // Without a change there is nothing to wait for, so the helper can be called from cleanup()
    // whatever the test did.
    if (connection->isConnected() == connected)
        return;
    // Qt signals are public functions, so the test can emit this one on behalf of the VPN object.
    // Listeners cannot tell it from a state reported by a real tunnel.
    emit vpn->connectionStateChanged(connected ? Vpn::Connected : Vpn::Disconnected);
    // The controller may take the state in later than the emit, so the helper waits for its
    // property. On a timeout the macro records the failure and returns from this helper, not from
    // the test that called it.
    QTRY_COMPARE_WITH_TIMEOUT(connection->isConnected(), connected, 5000);
}

// Puts the answer straight into the account model with no gateway request. A test can thus give a
// single field, such as support_info, and leave the rest out. Call it after the page is open, as
// the tests do, and the page has to follow the change.
void TestApiServerPages::showAccount(const QJsonObject &answer)
{
    account()->updateModel(answer, serviceRow(QStringLiteral("Account"), QStringLiteral("sub-1")));
    QCoreApplication::processEvents();
}

// Looks upwards from the item for the nearest ancestor that can scroll to it, scrolls, closes the
// banners and clicks. False for a null item or a click that did not go through, so a lookup may be
// passed in directly and QVERIFY reports either.
bool TestApiServerPages::clickShown(QQuickItem *item)
{
    for (QQuickItem *up = item ? item->parentItem() : nullptr; up; up = up->parentItem()) {
        // A QML function with an untyped parameter appears in the meta-object with QVariant as its
        // argument type, hence this spelling. Were the parameter given a type in QML, the
        // signature would differ and the item would be clicked without scrolling. An item outside
        // a scrolling body finds no such ancestor, and that is fine.
        if (up->metaObject()->indexOfMethod("ensureVisible(QVariant)") >= 0) {
            // Layouts place their rows when a frame is made; once more after the scroll, as
            // rows that came into view may have laid out anew.
            for (int pass = 0; pass < 2; ++pass) {
                nextFrame();
                QMetaObject::invokeMethod(up, "ensureVisible",
                                          Q_ARG(QVariant, QVariant::fromValue<QObject *>(item)));
            }
            nextFrame();
            // The nearest scrolling body is the one that places the item; outer ones are left
            // alone.
            break;
        }
    }
    // Has a second effect the tests rely on: the banner texts are now empty, so a notification
    // compared after this click was raised by the click or later. It follows the scrolling so that
    // a banner that came up meanwhile is closed too.
    closeBanners();
    return item && bench().click(item);
}

// Returns true when the button was clicked and the drawer has gone down again. False can mean that
// there is no drawer or panel, that it did not rise or sink within 5 seconds, or that the button
// was missing or outside the window.
bool TestApiServerPages::clickYes()
{
    QQuickItem *drawer = bench().find(QStringLiteral("questionDrawer"));
    QQuickItem *panel = drawer ? PageBench::find(drawer, QStringLiteral("drawerPanel")) : nullptr;
    if (!panel)
        return false;
    // Its height follows its content, which loads on its own.
    const auto risen = [&] {
        // Risen means that the content is loaded and the panel stands expandedHeight above the
        // drawer's lower edge, within half a pixel. With a drawer 800 high and an expanded height
        // of 300 the panel has to be at y = 500; 499.7 counts, 510 does not. Content is checked
        // first because the expanded height is not settled before it has loaded.
        return drawer->property("expandedContentItem").value<QQuickItem *>()
               && qAbs(panel->y() - (drawer->height() - drawer->property("expandedHeight").toReal())) < 0.5;
    };
    if (!QTest::qWaitFor(risen, 5000))
        return false;
    QQuickItem *yes = shown(QStringLiteral("yesButton"));
    // The drawer's content is laid out when a frame is made.
    nextFrame();
    // The click goes to the button's centre in window coordinates. If that point lies outside the
    // window the click cannot reach the button, so the helper gives up here and the caller's check
    // fails at the right place.
    if (!yes || !QRectF(QPointF(0, 0), bench().window()->size()).contains(
                    yes->mapToScene(QPointF(yes->width() / 2, yes->height() / 2))))
        return false;
    if (!bench().click(yes))
        return false;
    // A click on the panel while it slides down would open it again.
    return QTest::qWaitFor([&] { return panel->y() >= drawer->height() - 0.5; }, 5000);
}

// Covers the card from both of its sources: the account answer, which fills the upper rows, and
// the health table, which fills the pool addresses.
void TestApiServerPages::cardShowsAccountAndPoolAddresses()
{
    const QStringList ips{"127.0.0.11", "127.0.0.12", "127.0.0.13", "127.0.0.14"};
    // One address answered long ago, the others just now; the last one is turned off.
    servers()->setClockForTesting([] { return benchNowMs - staleAgeMs; });
    // Written under the set-back clock, so for this address the card says "cached". The clock has
    // to return to the present before the other results are written, or they would be equally old.
    servers()->setEndpointHealthResult(ips[2], 51820, 87);
    servers()->setClockForTesting([] { return benchNowMs; });
    // The last argument decides the text: 42 becomes "42 ms · available" and -1 becomes
    // "unreachable". The 30 given to the fourth address does not show, because being turned off
    // takes precedence over a good result.
    servers()->setEndpointHealthResult(ips[0], 51820, 42);
    servers()->setEndpointHealthResult(ips[1], 51820, -1);
    servers()->setEndpointHealthResult(ips[3], 51820, 30);
    settings()->setPoolDisabledIps({ips[3]});

    QQuickItem *card = openCard({serviceRow(QStringLiteral("Amsterdam | Pro"), QStringLiteral("sub-1"), ips)});
    QVERIFY(card);

    // Opening the card sends one account request, which arrives after the page is already there,
    // hence the waiting check.
    QTRY_COMPARE(m_gateway.requestsTo(accountPath).size(), 1);
    QCOMPARE(m_gateway.requestsTo(accountPath).first().payloadJson().value("auth_data").toObject().value("api_key"),
             QJsonValue("sub-1"));
    // Waits for the value and not just for the row. Once it is right the account answer has been
    // taken in, and the rows after it can be compared without waiting.
    QTRY_COMPARE(stringOf(shown(QStringLiteral("connectedDevicesRow")), "valueText"),
                 QStringLiteral("2 out of 5"));
    QCOMPARE(stringOf(shown(QStringLiteral("subscriptionStatusRow")), "valueText"),
             QStringLiteral("Active · until 15 Jun 2099"));
    QCOMPARE(stringOf(shown(QStringLiteral("endDateRow")), "valueText"), QStringLiteral("15 Jun 2099"));
    // Without a description of its own the card shows the plan's.
    QCOMPARE(stringOf(shown(QStringLiteral("serverDescription")), "text"),
             QStringLiteral("Velmorin Access"));
    // The badge belongs to the default server, and here row 0 is both the default and the
    // processed one.
    QVERIFY(shown(QStringLiteral("inUseBadge")));
    QCOMPARE(stringOf(shown(QStringLiteral("countryRow")), "valueText"),
             QStringLiteral("Netherlands (NL)"));
    QCOMPARE(stringOf(shown(QStringLiteral("protocolRow")), "valueText"), QStringLiteral("OWG"));
    // A row of a connection can be shared.
    QVERIFY(shown(QStringLiteral("shareConnectionRow")));
    QVERIFY(shown(QStringLiteral("supportRow")));

    QCOMPARE(stringOf(shown(QStringLiteral("poolNote")), "text"),
             QStringLiteral("Pool addresses — all of them are used by default. Turn off the ones your operator blocks."));
    QCOMPARE(addressStatus(ips[0]), QStringLiteral("42 ms · available"));
    QCOMPARE(addressStatus(ips[1]), QStringLiteral("unreachable"));
    QCOMPARE(addressStatus(ips[2]), QStringLiteral("87 ms · cached · available"));
    QCOMPARE(addressStatus(ips[3]), QStringLiteral("skipped — turned off by you"));
    // The switch is the inverse of the stored list: an address in poolDisabledIps shows as not
    // checked.
    QCOMPARE(PageBench::find(bench().find(QStringLiteral("poolAddress_") + ips[3]), QStringLiteral("addressSwitch"))
                 ->property("checked"),
             QVariant(false));

    QVERIFY(!bench().screenshot(QStringLiteral("apiServerCard-account")).isNull());
    auto *flickable = qobject_cast<QQuickItem *>(bench().find(QStringLiteral("apiServerInfoFlickable")));
    QQuickItem *pool = shown(QStringLiteral("poolAddresses"));
    QVERIFY(flickable && pool);
    // contentY is measured in the coordinates of the content item, so the position is mapped
    // there, which makes it independent of how far the page is scrolled already. Taking off 40
    // leaves a margin above the block: with the block at 900 the page scrolls to 860.
    flickable->setProperty("contentY", pool->mapToItem(flickable->property("contentItem").value<QQuickItem *>(),
                                                       QPointF(0, 0)).y() - 40);
    QCoreApplication::processEvents();
    QVERIFY(!bench().screenshot(QStringLiteral("apiServerCard-pool")).isNull());

    // Without ping texts the words that say nothing about time stay, the times go to the dots.
    settings()->setServerPingTextVisible(false);
    // The words for the switched-off address are shorter in this mode, "off" where it said
    // "skipped — turned off by you". The measured and the unreachable address get a mark in place
    // of their text.
    QCOMPARE(addressStatus(ips[3]), QStringLiteral("off"));
    QTRY_VERIFY(PageBench::find(bench().find(QStringLiteral("poolAddress_") + ips[0]), QStringLiteral("addressDot"), true));
    QTRY_VERIFY(PageBench::find(bench().find(QStringLiteral("poolAddress_") + ips[1]),
                            QStringLiteral("addressUnreachableMark"), true));
}

// The service supplies the description, so tags in it must reach the screen as the characters they
// are.
void TestApiServerPages::markupOfTheServiceShowsAsText()
{
    const QString markup = QStringLiteral("<b>Fast</b> <a href=\"https://qelv.example/\">Open me</a>");
    QJsonObject row = serviceRow(QStringLiteral("Berlin"), QStringLiteral("sub-1"));
    row.insert("description", markup);
    QVERIFY(openCard({row}));

    QQuickItem *description = shown(QStringLiteral("serverDescription"));
    QVERIFY(description);
    // This alone proves little: the property holds the same string whether it is drawn as plain or
    // as rich text. The probing and the format check that follow settle how it is drawn.
    QCOMPARE(description->property("text").toString(), markup);
    // Drawn as rich text the tags would vanish and the words would carry a link.
    for (qreal x = 1; x < description->width(); x += 8) {
        QString link;
        QMetaObject::invokeMethod(description, "linkAt", Q_RETURN_ARG(QString, link),
                                  Q_ARG(qreal, x), Q_ARG(qreal, description->height() / 2));
        // Samples points 8 pixels apart along the middle of the text. linkAt() gives an empty
        // string where there is no link, and on failure the address found is printed.
        QVERIFY2(link.isEmpty(), qPrintable(link));
    }
    QCOMPARE(description->property("textFormat").toInt(), int(Qt::PlainText));
}

void TestApiServerPages::sharedConnectionSendsNoAccountRequest()
{
    // The second row has an account and a connection of its own, "sub-9" and "conn-9", so that a
    // request can be traced to the row that caused it.
    QVERIFY(openCard({sharedRow(QStringLiteral("From a friend")), serviceRow(QStringLiteral("Mine"), "sub-9", {}, {{"connection_uuid", "conn-9"}})}));
    // Absence is read with find(), not shown(), which would wait 3 seconds for each row that is
    // rightly missing.
    QVERIFY(!bench().find(QStringLiteral("subscriptionStatusRow"), true));
    QVERIFY(!bench().find(QStringLiteral("connectedDevicesRow"), true));
    QVERIFY(!bench().find(QStringLiteral("shareConnectionRow"), true));

    // The next card's request is the first the gateway hears of any account.
    clearPages();
    // The shared card is removed before the index moves; still open, it could react to the new row
    // and blur which card sent the request.
    servers()->setProcessedServerIndex(1);
    QVERIFY(openPage(PageLoader::PageSettingsApiServerInfo));
    // That nothing was sent cannot be waited for directly. Instead the second card sends one
    // request, and if the count is one and the key is "sub-9", the shared card sent none.
    QTRY_COMPARE(m_gateway.requestsTo(accountPath).size(), 1);
    QCOMPARE(m_gateway.requestsTo(accountPath).first().payloadJson().value("auth_data").toObject().value("api_key"),
             QJsonValue("sub-9"));
    QTRY_COMPARE(stringOf(shown(QStringLiteral("connectedDevicesRow")), "valueText"),
                 QStringLiteral("2 out of 5"));
    // Counted again after the answer has been shown, so a second request sent in the meantime
    // would be noticed.
    QCOMPARE(m_gateway.requestsTo(accountPath).size(), 1);
}

void TestApiServerPages::addressTurnedOffWhileConnectedIsStoredWithTheNote()
{
    const QStringList ips{"127.0.0.21", "127.0.0.22"};
    // With the second address off from the start, the switch used below belongs to the last
    // enabled one. Turning it off leaves the whole pool off, and that is accepted and stored.
    settings()->setPoolDisabledIps({ips[1]});
    QVERIFY(openCard({serviceRow(QStringLiteral("Pool"), QStringLiteral("sub-1"), ips)}));
    // Connected after the card has opened, so the note and the statuses have to change on a page
    // that is already showing.
    setConnected(true);

    QCOMPARE(stringOf(shown(QStringLiteral("poolNote")), "text"),
             QStringLiteral("VPN is on — turn it off to check all addresses. Address changes apply after you reconnect."));
    QCOMPARE(addressStatus(ips[0]), QStringLiteral("not checked — VPN is on"));
    QQuickItem *onlyEnabled = PageBench::find(bench().find(QStringLiteral("poolAddress_") + ips[0]),
                                              QStringLiteral("addressSwitch"), true);
    QVERIFY(onlyEnabled);
    QCOMPARE(onlyEnabled->property("checked"), QVariant(true));
    QVERIFY(clickShown(onlyEnabled));

    QTRY_COMPARE(notification(), QStringLiteral("Saved — applies after you reconnect the VPN"));
    QStringList stored = bench().app().settingsForTesting()->poolDisabledIps();
    // The newly added address may stand after the one stored earlier. Sorted, the list compares
    // with `ips`, which is written in ascending order.
    stored.sort();
    QCOMPARE(stored, ips);
    QCOMPARE(addressStatus(ips[0]), QStringLiteral("skipped — turned off by you"));

    // Nor can the configuration of the server in use be reloaded under it.
    QVERIFY(clickShown(shown(QStringLiteral("reloadApiConfigRow"))));
    QVERIFY(clickYes());
    QTRY_COMPARE(notification(), QStringLiteral("Cannot reload API config during active connection"));

    // Switched on again it leaves the stored list; without switching the switches go.
    QVERIFY(clickShown(onlyEnabled));
    QTRY_COMPARE(bench().app().settingsForTesting()->poolDisabledIps(), QStringList{ips[1]});
    // The second sentence of the note speaks of changing addresses, so it goes together with the
    // switches.
    settings()->setEndpointTogglesAllowed(false);
    QCOMPARE(stringOf(shown(QStringLiteral("poolNote")), "text"),
             QStringLiteral("VPN is on — turn it off to check all addresses."));
    QVERIFY(!PageBench::find(bench().find(QStringLiteral("poolAddress_") + ips[0]), QStringLiteral("addressSwitch"),
                             true));
}

// A report is tied to the row it was collected for. The card may offer to send it when that row is
// its own, and this checks both a report that was there before the card opened and one that
// arrives while it shows.
void TestApiServerPages::reportOfAnotherRowIsNotOffered()
{
    settings()->setTelemetryEnabled(true);
    // Rows without a host give their report at once: nothing to probe.
    bench().storeServers({serviceRow(QStringLiteral("Here"), "sub-1"),
                          serviceRow(QStringLiteral("There"), "sub-1", {}, {{"connection_uuid", "conn-2"}})},
                         0);
    // Collected for row 1, while the card opened next is that of row 0.
    reports()->collect(1);
    QTRY_VERIFY(reports()->hasReport());
    QCOMPARE(reports()->reportIndex(), 1);

    servers()->setProcessedServerIndex(0);
    QVERIFY(openPage(PageLoader::PageSettingsApiServerInfo));
    QVERIFY(!bench().find(QStringLiteral("reportActions"), true));
    // Opening the card of another row does more than hide the report: it is dropped.
    QVERIFY(!reports()->hasReport());

    // Collected elsewhere while the card shows, it is still another row's report.
    reports()->collect(1);
    QTRY_VERIFY(reports()->hasReport());
    // Gives the page's bindings their chance to react; without it the absence check could pass
    // just because the page had not caught up yet.
    QCoreApplication::processEvents();
    QVERIFY(!bench().find(QStringLiteral("reportActions"), true));

    QQuickItem *check = shown(QStringLiteral("checkConnectionsRow"));
    QVERIFY(check);
    QCOMPARE(stringOf(check, "text"), QStringLiteral("Check available connections"));
    QVERIFY(clickShown(check));
    // The button collects for the card's own row, so the index moves from 1 to 0, and with that
    // the actions appear.
    QTRY_COMPARE(reports()->reportIndex(), 0);
    QTRY_VERIFY(shown(QStringLiteral("reportActions")));

    // The state is set by hand, so the texts for each stage are checked without sending a report.
    // The second argument is the error detail: "HTTP 500" ends up in "Send failed: HTTP 500".
    reports()->setSendState(QStringLiteral("sending"), QString());
    QCOMPARE(stringOf(shown(QStringLiteral("sendReportRow")), "valueText"), QStringLiteral("Sending…"));
    reports()->setSendState(QStringLiteral("error"), QStringLiteral("HTTP 500"));
    QCOMPARE(stringOf(shown(QStringLiteral("sendReportRow")), "valueText"),
             QStringLiteral("Send failed: HTTP 500"));

    // Telemetry off: nothing to run, only the way to turn it on.
    settings()->setTelemetryEnabled(false);
    QVERIFY(!bench().find(QStringLiteral("checkConnectionsRow"), true));
    QTRY_COMPARE(stringOf(shown(QStringLiteral("telemetryOffNote")), "valueText"),
             QStringLiteral("Turn on telemetry in Diagnostics to run the check"));
}

void TestApiServerPages::supportHandleFallsBack_data()
{
    QTest::addColumn<QString>("serviceHandle");
    QTest::addColumn<QString>("handle");
    QTest::addColumn<QString>("opened");

    // The first three rows all lead to the default account: a missing handle, one of blanks, and
    // the general one. The last shows what happens to a handle that is used: " @Velmorin_Help "
    // loses its blanks for display and its @ as well for the link.
    QTest::newRow("no handle from the service") << QString() << "@qelv_support" << "https://t.me/qelv_support";
    QTest::newRow("blanks only") << "   " << "@qelv_support" << "https://t.me/qelv_support";
    QTest::newRow("the maker's general account") << "@QELV" << "@qelv_support" << "https://t.me/qelv_support";
    QTest::newRow("a handle of the service's own") << " @Velmorin_Help " << "@Velmorin_Help"
                                                   << "https://t.me/Velmorin_Help";
}

void TestApiServerPages::supportHandleFallsBack()
{
    QFETCH(QString, serviceHandle);
    QFETCH(QString, handle);
    QFETCH(QString, opened);

    // Has to exist before the row is clicked, since it holds the record of opened addresses that
    // the check reads.
    testsupport::OpenedUrls urls({"https", "tg", "mailto"});
    bench().storeServers({serviceRow(QStringLiteral("Here"), "sub-1")}, 0);
    QVERIFY(openPage(PageLoader::PageSettingsApiSupport));
    showAccount(QJsonObject{{"support_info", QJsonObject{{"telegram", serviceHandle}}}});

    QQuickItem *telegram = shown(QStringLiteral("telegramRow"));
    QVERIFY(telegram);
    QCOMPARE(stringOf(telegram, "valueText"), handle);
    QVERIFY(clickShown(telegram));
    // Compares the whole list, so an address opened twice fails as well as a wrong one.
    QCOMPARE(urls.urls, QList<QUrl>{QUrl(opened)});
    // Contacts the service did not name are not offered.
    QVERIFY(!bench().find(QStringLiteral("emailRow"), true));
    QVERIFY(!bench().find(QStringLiteral("websiteRow"), true));
}

void TestApiServerPages::serviceLinksOpenOnlyWithSafeSchemes_data()
{
    QTest::addColumn<QString>("website");
    QTest::addColumn<QString>("opened");

    // An empty `opened` means the link must be refused. The refused rows include a script address
    // disguised by capitals and leading blanks, as well as plain http; https, tg and mailto pass
    // through unchanged.
    QTest::newRow("script") << "javascript:alert(document.cookie)" << QString();
    QTest::newRow("script in capitals, after blanks") << "  JavaScript:alert(1)" << QString();
    QTest::newRow("local file") << "file:///etc/passwd" << QString();
    QTest::newRow("plain web") << "http://qelv.example/" << QString();
    QTest::newRow("no scheme") << "qelv.example" << QString();
    QTest::newRow("secure web") << "https://qelv.example/help" << "https://qelv.example/help";
    QTest::newRow("telegram") << "tg://resolve?domain=qelv_support" << "tg://resolve?domain=qelv_support";
    QTest::newRow("mail") << "mailto:help@qelv.example" << "mailto:help@qelv.example";
}

void TestApiServerPages::serviceLinksOpenOnlyWithSafeSchemes()
{
    QFETCH(QString, website);
    QFETCH(QString, opened);

    // The list includes the schemes that must be refused. If the page did open such a link it
    // would be recorded here, and the comparison with an empty list would fail.
    testsupport::OpenedUrls urls({"https", "http", "tg", "mailto", "file", "javascript"});
    bench().storeServers({serviceRow(QStringLiteral("Here"), "sub-1")}, 0);
    QVERIFY(openPage(PageLoader::PageSettingsApiSupport));
    // The site's name comes from the service too, so it carries tags that have to show as typed.
    const QString siteName = QStringLiteral("<b>QELV</b> site");
    showAccount(QJsonObject{{"support_info", QJsonObject{{"website", website}, {"website_name", siteName}}}});

    QQuickItem *site = shown(QStringLiteral("websiteRow"));
    QVERIFY(site);
    QCOMPARE(stringOf(PageBench::find(site, QStringLiteral("rowValue")), "text"), siteName);
    QCOMPARE(PageBench::find(site, QStringLiteral("rowValue"))->property("textFormat").toInt(), int(Qt::PlainText));
    QVERIFY(clickShown(site));
    QCOMPARE(urls.urls, opened.isEmpty() ? QList<QUrl>() : QList<QUrl>{QUrl(opened)});
    // A refused link has to tell the user so; a silent click would satisfy the check above but not
    // this one.
    if (opened.isEmpty())
        QTRY_COMPARE(bannerText(QStringLiteral("errorBanner")),
                     QStringLiteral("This link can't be opened"));
}

void TestApiServerPages::shareListShowsThisServersLinksOnly()
{
    const QJsonArray shares{
        QJsonObject{{"share_token", "t1"}, {"share_url", "https://qelv.example/s/t1"}, {"label", "Mom"},
                    {"node_id", "node-1"}},
        QJsonObject{{"share_token", "t2"}, {"share_url", "https://qelv.example/s/t2"}, {"node_id", "node-1"},
                    {"source_connection_id", "conn-1"}},
        QJsonObject{{"share_token", "t3"}, {"share_url", "https://qelv.example/s/t3"}, {"label", "Other connection"},
                    {"node_id", "node-1"}, {"source_connection_id", "conn-2"}},
        QJsonObject{{"share_token", "t4"}, {"share_url", "https://qelv.example/s/t4"}, {"label", "Other node"},
                    {"node_id", "node-2"}},
        QJsonObject{{"share_token", "t5"}, {"label", "No link"}, {"node_id", "node-1"}},
    };
    m_gateway.setReply(sharesPath, Reply::json(QJsonObject{{"shares", shares}}));
    bench().storeServers({serviceRow(QStringLiteral("Amsterdam"), "sub-1")}, 0);
    servers()->setProcessedServerIndex(0);
    QVERIFY(openPage(PageLoader::PageSettingsShare));

    QCOMPARE(stringOf(shown(QStringLiteral("shareDescription")), "text"),
             QStringLiteral("Only Amsterdam. The rest of the subscription stays on your account."));
    // The links come with the gateway's answer, hence the wait. After it the rows can be read in
    // one go.
    QTRY_COMPARE(itemsNamed(bench().currentPage(), QStringLiteral("shareLink")).size(), 3);
    QStringList listed;
    for (QQuickItem *row : itemsNamed(bench().currentPage(), QStringLiteral("shareLink")))
        listed << stringOf(row, "text") + QLatin1Char('=') + stringOf(row, "valueText");
    // The order counts as well: the links stay in the order of the answer.
    QCOMPARE(listed, (QStringList{"Mom=https://qelv.example/s/t1", "Shared link=https://qelv.example/s/t2",
                                 "No link=qelv://conn/t5"}));
    QVERIFY(!bench().find(QStringLiteral("noSharesText"), true));

    // Revoked, the link leaves the list.
    m_gateway.setReply(QStringLiteral("/v1/share/revoke"), Reply::json(QJsonObject{{"status", "ok"}}));
    // Every row has a button of the same name, so the right one is found through the label of its
    // own row. Should no row be called "Mom", this stays null and the click below reports it.
    QQuickItem *revoke = nullptr;
    for (QQuickItem *row : itemsNamed(bench().currentPage(), QStringLiteral("shareRow"))) {
        if (stringOf(PageBench::find(row, QStringLiteral("shareLink")), "text") == QLatin1String("Mom"))
            revoke = PageBench::find(row, QStringLiteral("revokeShareButton"));
    }
    QVERIFY(clickShown(revoke));
    QVERIFY(clickYes());
    QTRY_COMPARE(itemsNamed(bench().currentPage(), QStringLiteral("shareLink")).size(), 2);
    // "Mom" was t1, so the token sent proves that the button acted on its own row and not on the
    // first or last link by chance.
    QCOMPARE(m_gateway.requestsTo(QStringLiteral("/v1/share/revoke")).first().payloadJson().value("share_token"),
             QJsonValue("t1"));
    QTRY_COMPARE(notification(), QStringLiteral("Link revoked"));
}

void TestApiServerPages::shareNameOfBlanksSendsNothing()
{
    m_gateway.setReply(sharesPath, Reply::json(QJsonObject{{"shares", QJsonArray()}}));
    m_gateway.setReply(sharePath, Reply::json(QJsonObject{{"share_token", "t9"},
                                                          {"share_url", "https://qelv.example/s/t9"}}));
    bench().storeServers({serviceRow(QStringLiteral("Amsterdam"), "sub-1")}, 0);
    servers()->setProcessedServerIndex(0);
    QVERIFY(openPage(PageLoader::PageSettingsShare));
    // The first reading of the list, made as the page opens; the end of the test counts the
    // second.
    QTRY_COMPARE(m_gateway.requestsTo(sharesPath).size(), 1);
    QTRY_VERIFY(shown(QStringLiteral("noSharesText")));
    QCOMPARE(stringOf(shown(QStringLiteral("noSharesText")), "text"),
             QStringLiteral("You haven't shared this connection yet"));

    QQuickItem *field = shown(QStringLiteral("friendNameField"));
    QQuickItem *create = shown(QStringLiteral("createLinkButton"));
    QVERIFY(field && create);
    QCOMPARE(create->property("enabled"), QVariant(false));
    // The named item is a frame around the input; its textField property is the item that takes
    // focus and keys.
    QVERIFY(bench().typeInto(field->property("textField").value<QQuickItem *>(), QStringLiteral("   ")));
    // The button looks at whether anything was typed, so three blanks enable it. The name is
    // judged after the click, and blanks alone give an error under the field.
    QCOMPARE(create->property("enabled"), QVariant(true));
    QVERIFY(clickShown(create));
    QCOMPARE(field->property("errorText").toString(), QStringLiteral("Enter a name for this link"));
    // The error text is already there when this is read, so the click has been dealt with and
    // needs no wait.
    QVERIFY(m_gateway.requestsTo(sharePath).isEmpty());

    // typeInto() clears the field first, so the blanks of the previous attempt are gone. The name
    // goes out trimmed: " Mom " is sent as "Mom".
    QVERIFY(bench().typeInto(field->property("textField").value<QQuickItem *>(), QStringLiteral(" Mom ")));
    QVERIFY(clickShown(create));
    QTRY_COMPARE(m_gateway.requestsTo(sharePath).size(), 1);
    QCOMPARE(m_gateway.requestsTo(sharePath).first().payloadJson().value("label"), QJsonValue("Mom"));
    QTRY_COMPARE(stringOf(shown(QStringLiteral("createdLinkRow")), "valueText"),
                 QStringLiteral("https://qelv.example/s/t9"));
    // The list is read again once the link exists.
    QTRY_COMPARE(m_gateway.requestsTo(sharesPath).size(), 2);
}

void TestApiServerPages::emptySubscriptionsSayNoneFound()
{
    bench().clearServers();
    auto *subscriptions = bench().published<SubscriptionsInfoController>("SubscriptionsInfoController");
    QVERIFY(openPage(PageLoader::PageSettingsSubscriptions));
    // The empty text means that the search has ended without a result, so the test waits for the
    // controller to finish before it looks for it.
    QTRY_VERIFY(!subscriptions->isBusy());
    QTRY_VERIFY(shown(QStringLiteral("noSubscriptionsText")));
    QCOMPARE(stringOf(shown(QStringLiteral("noSubscriptionsText")), "text"),
             QStringLiteral("No subscriptions found on this device"));
    QVERIFY(shown(QStringLiteral("addSubscriptionButton")));
}

void TestApiServerPages::setupGuidesOpenTheMakersPages()
{
    testsupport::OpenedUrls urls({"https", "http"});
    QVERIFY(openPage(PageLoader::PageSettingsApiInstructions));
    const QStringList platforms{"Windows", "macOS", "Android", "AndroidTV", "iOS", "Linux", "Routers"};
    // The platform is part of the item name and of the failure message, so a missing guide is
    // reported by name.
    for (const QString &platform : platforms)
        QVERIFY2(shown(QStringLiteral("guide_") + platform), qPrintable(platform));
    QVERIFY(clickShown(shown(QStringLiteral("guide_Linux"))));
    auto *languages = bench().published<LanguageModel>("LanguageModel");
    // The expected address comes from the language model, as the documentation address may depend
    // on the client's language. The check is that the Linux row asks for the Linux page.
    QCOMPARE(urls.urls, QList<QUrl>{QUrl(languages->getCurrentDocsUrl(QStringLiteral("docs/setup/linux")))});
}

// The device list marks the client's own entry, and that one entry is guarded while a connection
// is up.
void TestApiServerPages::currentDeviceIsNotUnlinkedWhileConnected()
{
    m_gateway.setReply(QStringLiteral("/v1/revoke_config"), Reply::json(QJsonObject{{"status", "ok"}}));
    // The entry counts as the current device through this id, so the gateway's answer has to carry
    // the client's real one.
    const QString thisDevice = bench().app().settingsForTesting()->getInstallationUuid(true);
    // The devices come with the account, which the client reads as soon as the row is there.
    m_gateway.setReply(accountPath,
                       Reply::json(QJsonObject{
                           {"issued_configs",
                            QJsonArray{QJsonObject{{"source_type", "gateway_account"}, {"installation_uuid", thisDevice},
                                                   {"os_version", "Linux"}, {"server_country_code", "NL"}},
                                       QJsonObject{{"source_type", "gateway_account"},
                                                   {"installation_uuid", "other-device"},
                                                   {"os_version", "Android 14"}, {"server_country_code", "NL"}}}}}));
    // An account of its own: answers are kept for an hour per account.
    bench().storeServers({serviceRow(QStringLiteral("Here"), "sub-devices", {}, {{"connection_uuid", "conn-devices"}})},
                         0);
    // Both the index and the account have to be in place before the page opens, as its rows are
    // made from the account's issued configurations.
    servers()->setProcessedServerIndex(0);
    bench().published<ApiSettingsController>("ApiSettingsController")->getAccountInfo(true);
    QVERIFY(openPage(PageLoader::PageSettingsApiDevices));
    // Rows are made anew whenever the account is read again.
    const auto rowOf = [&](const QString &title) -> QQuickItem * {
        // Finds the row by title each time it is called. Callers use the result at once and do not
        // keep it.
        for (QQuickItem *row : itemsNamed(bench().currentPage(), QStringLiteral("deviceRow"))) {
            if (stringOf(PageBench::find(row, QStringLiteral("rowTitle")), "text") == title)
                return row;
        }
        return nullptr;
    };
    QTRY_VERIFY(rowOf(QStringLiteral("Linux (current device)")));
    QVERIFY(rowOf(QStringLiteral("Android 14")));

    setConnected(true);
    QVERIFY(clickShown(PageBench::find(rowOf(QStringLiteral("Linux (current device)")),
                                       QStringLiteral("unlinkDeviceButton"))));
    QVERIFY(clickYes());
    QTRY_COMPARE(notification(), QStringLiteral("Cannot unlink device during active connection"));
    // Read after the refusal has been shown. By then the "yes" has been handled, so an empty list
    // means that the request was held back and is not merely late.
    QVERIFY(m_gateway.requestsTo(QStringLiteral("/v1/revoke_config")).isEmpty());

    // Another device may go while this one is connected.
    QVERIFY(clickShown(PageBench::find(rowOf(QStringLiteral("Android 14")), QStringLiteral("unlinkDeviceButton"))));
    QVERIFY(clickYes());
    QTRY_COMPARE(m_gateway.requestsTo(QStringLiteral("/v1/revoke_config")).size(), 1);
    // One request in total, and it names the other device.
    QCOMPARE(m_gateway.requestsTo(QStringLiteral("/v1/revoke_config")).first().payloadJson().value("installation_uuid"),
             QJsonValue("other-device"));
}

void TestApiServerPages::nativeConfigOfACountryIsRevoked()
{
    m_gateway.setReply(QStringLiteral("/v1/revoke_native_config"), Reply::json(QJsonObject{{"status", "ok"}}));
    bench().storeServers({serviceRow(QStringLiteral("Here"), "sub-1")}, 0);
    servers()->setProcessedServerIndex(0);
    auto *countries = bench().published<ApiCountryModel>("ApiCountryModel");
    // The models are filled directly, so the page has its countries without an account answer from
    // the gateway.
    countries->updateModel(QJsonArray{QJsonObject{{"server_country_name", "Netherlands"}, {"server_country_code", "NL"}},
                                      QJsonObject{{"server_country_name", "Finland"}, {"server_country_code", "FI"}}},
                           QString());
    // Says that a configuration was issued for the Netherlands and none for Finland. It was
    // downloaded on 1 January and the server side changed on 1 February, so the downloaded file is
    // out of date and the row asks for it to be reissued.
    countries->updateIssuedConfigsInfo(QJsonArray{QJsonObject{{"source_type", "country_config"},
                                                              {"server_country_code", "NL"},
                                                              {"last_downloaded", "2030-01-01T00:00:00Z"},
                                                              {"worker_last_updated", "2030-02-01T00:00:00Z"}}});
    QVERIFY(openPage(PageLoader::PageSettingsApiNativeConfigs));
    QTRY_COMPARE(itemsNamed(bench().currentPage(), QStringLiteral("countryRow")).size(), 2);
    QQuickItem *netherlands = nullptr;
    QQuickItem *finland = nullptr;
    for (QQuickItem *row : itemsNamed(bench().currentPage(), QStringLiteral("countryRow"))) {
        // Whatever is not titled "Netherlands" is taken as Finland. With two rows counted above,
        // the null check after the loop makes sure that one of each was found.
        const QString title = stringOf(PageBench::find(row, QStringLiteral("rowTitle")), "text");
        (title == QLatin1String("Netherlands") ? netherlands : finland) = row;
    }
    QVERIFY(netherlands && finland);
    QCOMPARE(stringOf(PageBench::find(netherlands, QStringLiteral("rowValue")), "text"),
             QStringLiteral("The configuration needs to be reissued"));
    // There is nothing to revoke for a country without an issued configuration.
    QVERIFY(!PageBench::find(finland, QStringLiteral("revokeConfigButton"), true));

    QVERIFY(clickShown(PageBench::find(netherlands, QStringLiteral("revokeConfigButton"), true)));
    // Read before clickYes(), which returns only when the drawer has gone down. The header has to
    // name the country of the row that was clicked.
    QCOMPARE(bench().find(QStringLiteral("questionDrawer"))->property("headerText").toString(),
             QStringLiteral("Revoke the current Netherlands configuration file?"));
    QVERIFY(clickYes());
    QTRY_COMPARE(m_gateway.requestsTo(QStringLiteral("/v1/revoke_native_config")).size(), 1);
    QTRY_COMPARE(notification(), QStringLiteral("The config has been revoked"));
    // The account is read again, fresh.
    QTRY_COMPARE(m_gateway.requestsTo(accountPath).size(), 1);
}

void TestApiServerPages::subscriptionKeyPageShowsTheKey()
{
    QJsonObject row = serviceRow(QStringLiteral("Here"), "sub-1");
    // A copy, as in sharedRow(); the key takes effect in the row when the object is inserted
    // again.
    QJsonObject api = row.value("api_config").toObject();
    api.insert("vpn_key", "vpn://AAAAAQ");
    row.insert("api_config", api);
    bench().storeServers({row}, 0);
    servers()->setProcessedServerIndex(0);
    auto *configs = bench().published<ApiConfigsController>("ApiConfigsController");
    QVERIFY(openPage(PageLoader::PageSettingsApiSubscriptionKey));
    QVERIFY(shown(QStringLiteral("copyKeyRow")));
    QVERIFY(shown(QStringLiteral("saveKeyRow")));
    QVERIFY(clickShown(shown(QStringLiteral("showKeyRow"))));
    QTRY_VERIFY(shown(QStringLiteral("textDrawerBody")));
    // Compared with what the controller holds, so the drawer and the copy and save actions can be
    // expected to speak of the same key.
    QCOMPARE(stringOf(shown(QStringLiteral("textDrawerBody")), "text"), configs->getVpnKey());
    // The code has to show exactly when the controller has made one, so either outcome passes if
    // both sides agree. When there is none, shown() uses up its 3 seconds before it returns null.
    QCOMPARE(bool(shown(QStringLiteral("keyQrCode"))), configs->getQrCodesCount() > 0);
}

// Expands to main(): the bench starts the program first and then creates the test object. The moc
// file is included after it because the Q_OBJECT class is defined in this source file and not in a
// header.
VELMORIN_PAGE_TEST_MAIN(TestApiServerPages)

#include "tst_apiserverpages.moc"

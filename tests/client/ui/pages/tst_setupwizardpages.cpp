// The set-up wizard and the import pages in the whole client: the wizard start page, the
// configuration source page with its drawers, the provider's service list and service
// card, the QR page and the configuration preview. A local gateway stands in for the
// provider's gateway and API host; "wg" makes the WireGuard keys and judges the stored ones.

#include "apiconfigscontroller.h"
#include "apiservicesmodel.h"
#include "apiutils.h"
#include "importcontroller.h"
#include "keyactivationcontroller.h"
#include "openedurls.h"
#include "pagebench.h"
#include "pagecontroller.h"
#include "serversmodel.h"
#include "settings.h"
#include "systemcontroller.h"
#include "testgateway.h"
#include "testsupport.h"
#include "velmorinapplication.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>

using testsupport::TestGateway;

namespace {

// Upper bound for each wait. The QTRY macros and qWaitFor return as soon as their condition holds,
// so only a failing check costs the full ten seconds.
constexpr int waitMs = 10000;

// Compared in full with the error banner. Both the configuration source page and the subscription
// id field of the services list must end in this same text.
const QString unknownInputText = QStringLiteral(
    "Unrecognized input — paste an activation key, qelv:// link, subscription UUID, vless:// configuration, or a "
    "WireGuard config");
// Goes into a request path as it stands and is compared again with the "code" of the activation
// body. Letters and hyphens need no percent-encoding, so both forms are equal.
const QString activationKey = QStringLiteral("ABCDE-FGHIJ-KLMNO-PQRST-UVWXY-Z");
// The path as the gateway matches and counts it, with its leading slash. Client URLs are built as
// baseUrl() + "sub", without one.
const QString subscriptionPath = QStringLiteral("/sub");
const QString vlessLink = QStringLiteral(
    "vless://2b9e7d6a-6f4c-4b8e-9c61-3f2a8d1e5b70@127.0.0.1:8443?encryption=none&security=none&type=tcp#Loopback");

// The client's pair and the public half of the server's. The server's private key is not kept: the
// cases only look at what the client stores, and for that the public half is enough.
struct WireGuardKeys
{
    QString clientPrivate;
    QString clientPublic;
    QString serverPublic;
};

// "wg pubkey" reads a private key from standard input and prints the matching public key. The keys
// thus come from WireGuard's own tool and not from the code under test.
QString wgPublicKey(const QString &privateKey)
{
    return testsupport::toolOutput(QStringLiteral("wg"), {QStringLiteral("pubkey")}, privateKey.toLatin1() + '\n');
}

// Two separate "genkey" runs, one for each side; the client's public key can only be derived once
// its private key exists. Each call gives new pairs, so two configurations made from two calls
// differ in their server key.
WireGuardKeys makeWireGuardKeys()
{
    WireGuardKeys keys;
    keys.clientPrivate = testsupport::toolOutput(QStringLiteral("wg"), {QStringLiteral("genkey")});
    keys.clientPublic = wgPublicKey(keys.clientPrivate);
    keys.serverPublic = wgPublicKey(testsupport::toolOutput(QStringLiteral("wg"), {QStringLiteral("genkey")}));
    return keys;
}

// A client configuration as a WireGuard server hands it out; the endpoint is loopback, so
// nothing the client does with the stored row leaves the machine.
QString wireGuardConfig(const WireGuardKeys &keys)
{
    // Both keys go in through one arg() call, which fills %1 and %2 in a single pass. The client's
    // private key belongs to [Interface] and the server's public key to [Peer]; swapping them
    // would still give a well-formed text.
    return QStringLiteral("[Interface]\nPrivateKey = %1\nAddress = 10.66.0.2/32\nDNS = 1.1.1.1\n\n"
                          "[Peer]\nPublicKey = %2\nAllowedIPs = 0.0.0.0/0\nEndpoint = 127.0.0.1:51820\n")
        .arg(keys.clientPrivate, keys.serverPublic);
}

// The protocol object's stored "last_config" of the entry's first container that has one.
QJsonObject lastConfigOf(const QJsonObject &entry)
{
    // The protocol object sits under a member whose name depends on the protocol, so each member
    // of a container is tried. toObject() gives an empty object for a plain string or number, and
    // such members drop out without a type check of their own.
    for (const QJsonValue &container : entry.value(QLatin1String("containers")).toArray()) {
        const QJsonObject object = container.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            // "last_config" is JSON kept as a string inside the JSON entry, which is why it has to
            // be parsed a second time before its keys can be read.
            const QString text = it.value().toObject().value(QLatin1String("last_config")).toString();
            if (!text.isEmpty())
                return QJsonDocument::fromJson(text.toUtf8()).object();
        }
    }
    // With no stored configuration the caller reads empty strings from this object, and its
    // comparison with a real key fails there.
    return {};
}

// A catalogue as the gateway's "v1/services" gives it: a free service in two countries and
// a paid one in one, the paid one listed first.
QJsonObject serviceCatalogue(const QString &storeEndpoint)
{
    // The store address is a parameter so that a case can offer a web page or some other kind of
    // URL. One country only: the service page then has no choice of countries to show.
    const QJsonObject paid{
        {"service_type", "qelv-access"},
        {"service_protocol", "owg"},
        {"store_endpoint", storeEndpoint},
        {"service_info", QJsonObject{{"name", "Paid VPN"}, {"price", "5 EUR"}, {"speed", "200"},
                                     {"timelimit", "30"}, {"region", "Europe"}}},
        {"service_description", QJsonObject{{"description", "The full service"}, {"features", "All of it"},
                                            {"card_description", "Up to %1 MBit/s"}}},
        {"available_countries", QJsonArray{QJsonObject{{"country_code", "NL"}, {"country_name", "Netherlands"}}}},
    };
    // The type comes from ApiUtils, so the fixture follows the client's own id of the free plan.
    // There is no store address. The %1 in "features" is left in on purpose: the service page has
    // to put a site address there before it shows the text.
    const QJsonObject free{
        {"service_type", ApiUtils::freePlanId()},
        {"service_protocol", "vless"},
        {"service_info", QJsonObject{{"name", "Free VPN"}, {"price", "free"}, {"speed", "10"}, {"timelimit", "0"},
                                     {"region", "Worldwide"}}},
        {"service_description", QJsonObject{{"description", "A taste"}, {"features", "See <a href=\"%1/free\">the site</a>"}}},
        {"available_countries", QJsonArray{QJsonObject{{"country_code", "DE"}, {"country_name", "Germany"}},
                                           QJsonObject{{"country_code", "FI"}, {"country_name", "Finland"}}}},
    };
    // In the array the free service is at index 0 and the paid one at index 1. The list page is
    // expected to show them the other way round, so a card's place on the screen is not its index
    // here.
    return QJsonObject{{"user_country_code", "DE"}, {"services", QJsonArray{free, paid}}};
}

} // namespace

// All cases drive one running client through PageBench, so pages, servers and banners outlive a
// case; init() and cleanup() bring them back to a known state. A typical case scripts the
// gateway's replies, reaches a page with openConfigSource() or bench.goToPage(), feeds it with
// pasteAndContinue() or answerFileDialog(), clicks on with clickShown(), then checks the page, the
// servers model and the requests the gateway received.
class TestSetupWizardPages : public QObject
{
    Q_OBJECT

private:
    PageBench &bench = PageBench::instance();
    TestGateway m_gateway;
    // Null until initTestCase() creates it. init() empties its list before each case, so a case
    // sees only the addresses opened on its own account.
    std::unique_ptr<testsupport::OpenedUrls> m_openedUrls;

    // The controllers and models are looked up by name at each call and belong to the client;
    // nothing here owns or caches them.
    ServersModel *servers() const { return bench.published<ServersModel>("ServersModel"); }
    ImportController *importer() const { return bench.published<ImportController>("ImportController"); }

    // For objects of the whole window, such as the banners, the busy indicator and the file
    // dialog. The name has to exist: the callers use the result at once.
    QObject *windowObject(const char *name) const { return bench.window()->findChild<QObject *>(QLatin1String(name)); }
    bool isShown(const char *name) const { return windowObject(name)->property("visible").toBool(); }
    // A hidden banner counts as no error, even if it still holds its last text. A case that
    // expects the same message twice therefore has to close the banner in between, or the old
    // message would pass for the new one.
    QString errorText() const
    {
        return isShown("errorBanner") ? windowObject("errorBanner")->property("text").toString() : QString();
    }
    // The same rule for the notification banner: text is reported only while the banner is on
    // show.
    QString notificationText() const
    {
        return isShown("notificationBanner") ? windowObject("notificationBanner")->property("text").toString()
                                             : QString();
    }
    // Gives null when the page has no such item, and cases rely on that: it shows that an option
    // is not offered, or that a drawer's content has not been created yet.
    static QQuickItem *in(QQuickItem *page, const char *name) { return PageBench::find(page, QLatin1String(name)); }
    // Reads the drawer's state alone and says nothing about how far its panel has moved. A missing
    // drawer counts as closed.
    static bool isExpanded(QQuickItem *drawer) { return drawer && drawer->property("isExpanded").toBool(); }
    // Open, with its panel at the top of its rise.
    static bool isOpen(QQuickItem *drawer)
    {
        // The panel has risen when its top is expandedHeight above the drawer's bottom edge. In a
        // drawer 800 high with an expandedHeight of 300 that is y = 500; half a pixel either way
        // is accepted, as the animated position is a real number.
        QQuickItem *panel = drawer ? PageBench::find(drawer, QStringLiteral("drawerPanel")) : nullptr;
        return isExpanded(drawer) && panel
            && qAbs(panel->y() - (drawer->height() - drawer->property("expandedHeight").toReal())) < 0.5;
    }

    // Scrolls the item into its list or page body, then clicks it; false when it is not
    // inside the window even then.
    bool clickShown(QQuickItem *item) const
    {
        // A missing item ends as a failed click, so callers can pass the result of in() straight
        // on.
        if (!item)
            return false;
        // Goes on to the topmost ancestor instead of stopping at the first scrolling one: a list
        // inside a scrolling page needs both moved before the item is in view.
        for (QQuickItem *ancestor = item->parentItem(); ancestor; ancestor = ancestor->parentItem()) {
            // The class is matched by name, as QQuickFlickable is not part of Qt's public headers.
            // inherits() also accepts its subclasses, ListView among them.
            if (!ancestor->inherits("QQuickFlickable"))
                continue;
            auto *content = ancestor->property("contentItem").value<QQuickItem *>();
            // Measured against the content item, which moves along when the view scrolls, so the
            // value does not depend on the current scroll position.
            const qreal top = item->mapToItem(content, QPointF(0, 0)).y();
            const qreal contentY = ancestor->property("contentY").toReal();
            // Scrolls just far enough and leaves a margin of 16. An item at 900 with height 50 in
            // a view of 600 at contentY 0 ends at 950, so contentY becomes 366 and the item ends
            // 584 down the view. In the other direction originY is the limit, since a list's
            // content need not begin at 0.
            if (top + item->height() > contentY + ancestor->height())
                ancestor->setProperty("contentY", top + item->height() - ancestor->height() + 16);
            else if (top < contentY)
                ancestor->setProperty("contentY", qMax(ancestor->property("originY").toReal(), top - 16));
            // The scroll may create or move items; let that happen before the next ancestor, or
            // the final check, measures positions.
            QCoreApplication::processEvents();
        }
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        // Only the centre is judged, so an item partly cut off by the window's edge still counts
        // as reachable. The warning names the item, because the caller sees no more than false.
        if (!QRectF(QPointF(0, 0), bench.window()->size()).contains(centre)) {
            qWarning() << "clickShown: outside the window:" << item << centre;
            return false;
        }
        return bench.click(item);
    }

    // Whether the stack shows the page and has ended its transition (the stack takes no
    // clicks while one runs).
    bool settledOn(const QString &pageName) const
    {
        QQuickItem *stack = bench.find(QStringLiteral("tabBarStackView"));
        return bench.showsPage(pageName) && stack && !stack->property("busy").toBool();
    }

    // The configuration source page as a newcomer reaches it, from the wizard start page.
    QQuickItem *openConfigSource()
    {
        // Works only while the server list is empty, since only then does going home lead to the
        // start page. Cases that already have a server use bench.goToPage() instead. Null means
        // that one of the steps failed or took too long.
        emit bench.pages()->goToPageHome();
        if (!QTest::qWaitFor([this] { return bench.showsPage("PageSetupWizardStart"); }, waitMs))
            return nullptr;
        QQuickItem *start = bench.currentPage();
        // One turn of the event loop, so that events the new page has posted are handled before
        // its button is measured and clicked.
        QTest::qWait(0);
        if (!clickShown(in(start, "getStartedButton"))
            || !QTest::qWaitFor([this] { return settledOn("PageSetupWizardConfigSource"); }, waitMs))
            return nullptr;
        QCoreApplication::processEvents();
        return bench.currentPage();
    }

    // Pastes the text into the page's field through the clipboard and presses Continue.
    bool pasteAndContinue(QQuickItem *page, const QString &text)
    {
        QGuiApplication::clipboard()->setText(text);
        // Emptied first, so that the wait below is met by this paste and not by an equal text left
        // from an earlier one.
        in(page, "configInput")->setProperty("textAreaText", QString());
        if (!clickShown(in(page, "insertButton")))
            return false;
        QQuickItem *field = in(page, "configInput");
        // The paste arrives through the page's own button and may take a moment. Waiting for the
        // exact text also makes sure that Continue acts on all of it.
        if (!field || !QTest::qWaitFor([&] { return field->property("textAreaText").toString() == text; }, waitMs))
            return false;
        // The button is hidden while the field is empty, so its being visible is part of the
        // check. A true result means the button was clicked, not that the page accepted the input.
        QQuickItem *continueButton = in(page, "continueButton");
        return continueButton && continueButton->isVisible() && clickShown(continueButton);
    }

    // Answers the file dialog once it shows: with the file, or cancelled when it is empty.
    // The filter the dialog offered is kept in *offered.
    void answerFileDialog(const QString &fileName, QStringList *offered)
    {
        // Call this before the click that opens the dialog: it only arms a timer, and the answer
        // is given later from the event loop. The string list behind offered has to live until
        // then, as the timer's function keeps the pointer.
        auto *poll = new QTimer(this);
        poll->setInterval(10);
        connect(poll, &QTimer::timeout, this, [this, poll, fileName, offered] {
            QObject *dialog = windowObject("mainFileDialog");
            if (!dialog->property("visible").toBool())
                return;
            // deleteLater() takes effect only once control is back in the event loop. Stopping the
            // timer as well keeps another tick from answering the dialog twice while the steps
            // below run.
            poll->deleteLater();
            poll->stop();
            *offered = dialog->property("nameFilters").toStringList();
            // The file is set before the answer is sent, so it is already in place when the client
            // learns that the dialog was accepted. An empty name leaves the selection alone and is
            // reported as a cancel.
            if (!fileName.isEmpty())
                dialog->setProperty("selectedFile", QUrl::fromLocalFile(fileName));
            // Closing may report a cancel of its own; the answer given last is the one taken.
            QMetaObject::invokeMethod(dialog, "close");
            emit bench.published<SystemController>("SystemController")->fileDialogClosed(!fileName.isEmpty());
        });
        poll->start();
    }

    // The home page when it exists; until then, that the page controller asked for it.
    void verifyWentHome(const QSignalSpy &homeRequests)
    {
        // When a wait fails in here, the macro records the failure and returns from this helper
        // only; the calling case runs on with its next line.
        QTRY_VERIFY_WITH_TIMEOUT(homeRequests.count() > 0, waitMs);
        if (QFile::exists(QStringLiteral(":/ui/qml/Pages2/PageHome.qml")))
            QTRY_VERIFY_WITH_TIMEOUT(bench.showsPage(QStringLiteral("PageHome")), waitMs);
    }

private slots:
    // Qt Test runs this one once before all cases, and init() and cleanup() around each case, for
    // data-driven ones around each row. The cases run in the order in which they are declared
    // below.
    void initTestCase();
    void init();
    void cleanup();

    void wizardStartPage();
    void busyIndicatorReopenedBetweenFrames();
    void newcomerAddsWireGuardServer();
    void previousConfigurationsReplacedOnRequest();
    void busyRule_data();
    void busyRule();
    void bareWordWaitsUnderTheBusyIndicator();
    void unknownInputIsReported();
    void allDuplicatesEndWithoutDrawer();
    void fileDialogFilter_data();
    void fileDialogFilter();
    void chosenFileWaitsForConfirmation();
    void settingsDrawerOfTheWizard();
    void providerServicesListAndCard();
    void paidServiceOpensTheStore();
    void subscriptionIdField();
    void qrReaderSaysThereIsNoCamera();
    void viewConfigAddsTheServer();
    // Last: the subscription its key opens ends after the other cases.
    void trafficKeyNeedsEmail();
};

void TestSetupWizardPages::initTestCase()
{
    VELMORIN_REQUIRE_TOOL("wg");
    // The client started with an empty list: its first page is the wizard's.
    QVERIFY(bench.showsPage(QStringLiteral("PageSetupWizardStart")));
    // The gateway has to listen before its address is handed out in the lines that follow.
    QVERIFY(m_gateway.start());
    // Three parts of the client are pointed at the one local gateway, each in its own form: the
    // key service takes host and port, the subscription lookup a URL to which the id is appended,
    // and the gateway endpoint the base URL. The id "quillomarven" thus arrives as
    // "/sub?id=quillomarven".
    bench.published<KeyActivationController>("KeyActivationController")->setApiHostForTesting(m_gateway.hostAndPort());
    importer()->setSubscriptionByIdUrl(m_gateway.baseUrl() + QStringLiteral("sub?id="));
    bench.app().settingsForTesting()->setGatewayEndpoint(m_gateway.baseUrl());
    m_openedUrls = std::make_unique<testsupport::OpenedUrls>();
}

void TestSetupWizardPages::init()
{
    // Replies, opened addresses and servers of the previous case go first. The servers must be
    // gone before the client is sent home, as the start page is its home only without any.
    m_gateway.clear();
    m_openedUrls->urls.clear();
    bench.clearServers();
    // Every case starts where a client without servers starts.
    emit bench.pages()->goToPageHome();
    QTRY_VERIFY_WITH_TIMEOUT(settledOn(QStringLiteral("PageSetupWizardStart")), waitMs);
}

void TestSetupWizardPages::cleanup()
{
    // A banner left open would be read by errorText() or notificationText() in the next case and
    // taken for that case's own message.
    for (const char *banner : {"errorBanner", "notificationBanner"})
        QMetaObject::invokeMethod(windowObject(banner), "close");
    // A case that failed half way may leave the indicator on; the next one starts clean.
    for (int i = 0; i < 4; ++i)
        bench.pages()->busyOff();
    // A case may end with a drawer still open, as settingsDrawerOfTheWizard() does. Without the
    // reset the next case would inherit that drawer's depth.
    bench.pages()->setDrawerDepth(0);
}

void TestSetupWizardPages::busyIndicatorReopenedBetweenFrames()
{
    // A key redeemed hands over to its subscription's fetch: the indicator closes and
    // opens again before the next frame.
    QSignalSpy frames(bench.window(), &QQuickWindow::frameSwapped);
    // Each round calls busyOn() twice and busyOff() twice, so the calls balance and no round hands
    // a leftover to the next.
    for (int round = 0; round < 3; ++round) {
        bench.pages()->busyOn();
        // Cleared after busyOn(), so only a frame swapped from here on counts. update() asks for
        // that frame even if nothing in the scene has changed; without it the wait could run out
        // on an idle window.
        frames.clear();
        bench.window()->update();
        QTRY_VERIFY_WITH_TIMEOUT(!frames.isEmpty(), waitMs);
        // These two calls stay next to each other: nothing between them runs the event loop, so no
        // frame can show the closed state.
        bench.pages()->busyOff();
        bench.pages()->busyOn();
        frames.clear();
        bench.window()->update();
        QTRY_VERIFY_WITH_TIMEOUT(!frames.isEmpty(), waitMs);
        // A plain check, not a repeated one: after a single frame the indicator already has to be
        // visible, and a later recovery would not do.
        QVERIFY(isShown("busyIndicator"));
        bench.pages()->busyOff();
    }
    // After the last busyOff() it has to go away as well; a repeated check, because closing may
    // take some frames.
    QTRY_VERIFY_WITH_TIMEOUT(!isShown("busyIndicator"), waitMs);
}

void TestSetupWizardPages::wizardStartPage()
{
    QQuickItem *start = bench.currentPage();
    QQuickItem *button = in(start, "getStartedButton");
    QVERIFY(button);
    QCOMPARE(button->property("text").toString(), QStringLiteral("Let's get started"));
    // Focus may reach the button a little after the page is shown, so it is waited for. With it a
    // user can go on from the keyboard alone.
    QTRY_VERIFY_WITH_TIMEOUT(button->hasActiveFocus(), waitMs);
    QVERIFY(in(start, "mascotDisc")->isVisible());
    const QImage shot = bench.screenshot(QStringLiteral("wizard-start"));
    // The mascot's disc is white in the dark window.
    const QPointF discCentre = in(start, "mascotDisc")->mapToScene(QPointF(110, 6));
    // The sampled point is 6 below the top edge of the disc's item and 110 from its left.
    // mapToScene() gives window coordinates, which are used here directly as pixel positions in
    // the screenshot.
    QCOMPARE(shot.pixelColor(discCentre.toPoint()), QColor(Qt::white));
}

// The whole way from an empty client to a stored server: start page, source page, pasted text,
// confirmation drawer, home page. It then looks into the stored entry, since a right page alone
// does not prove that the right keys were kept.
void TestSetupWizardPages::newcomerAddsWireGuardServer()
{
    const WireGuardKeys keys = makeWireGuardKeys();
    // An empty key would make the later comparisons meaningless, so it stops the case here.
    QVERIFY(!keys.clientPublic.isEmpty() && !keys.serverPublic.isEmpty());
    QSignalSpy homeRequests(bench.pages(), &PageController::goToPageHome);

    QQuickItem *page = openConfigSource();
    QVERIFY(page);
    QCOMPARE(servers()->getServersCount(), 0);
    bench.screenshot(QStringLiteral("config-source"));
    // No camera here, and the page offers no QR code.
    QVERIFY(!in(page, "option_qr"));
    QVERIFY(in(page, "option_file") && in(page, "option_provider") && in(page, "option_nothing"));
    // Continue stays hidden until the field holds some text; pasteAndContinue() relies on the same
    // rule.
    QVERIFY(!in(page, "continueButton")->isVisible());

    QVERIFY(pasteAndContinue(page, wireGuardConfig(keys)));
    QQuickItem *drawer = in(page, "subscriptionDrawer");
    QTRY_VERIFY_WITH_TIMEOUT(isOpen(drawer), waitMs);
    // The drawer's content may be created later than its panel rises, so the button gets a wait of
    // its own before anything inside is read.
    QTRY_VERIFY_WITH_TIMEOUT(in(page, "addServersButton"), waitMs);
    QCOMPARE(in(page, "subscriptionFoundText")->property("text").toString(),
             QStringLiteral("Found 1 configuration. Add it?"));
    // The first import has nothing to replace.
    QVERIFY(!in(page, "deletePreviousCheckBox")->isVisible());
    QVERIFY(!isShown("busyIndicator"));
    bench.screenshot(QStringLiteral("subscription-drawer"));

    QVERIFY(clickShown(in(page, "addServersButton")));
    QTRY_COMPARE_WITH_TIMEOUT(servers()->getServersCount(), 1, waitMs);
    verifyWentHome(homeRequests);
    // The first server added also becomes the default one.
    QCOMPARE(servers()->getDefaultServerIndex(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!isShown("busyIndicator"), waitMs);

    const QJsonObject entry = servers()->getServerConfig(0);
    // The host is the address part of the Endpoint line, without its port.
    QCOMPARE(entry.value(QLatin1String("hostName")).toString(), QStringLiteral("127.0.0.1"));
    const QJsonObject lastConfig = lastConfigOf(entry);
    QCOMPARE(lastConfig.value(QLatin1String("server_pub_key")).toString(), keys.serverPublic);
    // wg says the stored client key is the one whose public half the server knows.
    QCOMPARE(wgPublicKey(lastConfig.value(QLatin1String("client_priv_key")).toString()), keys.clientPublic);
}

// Starts with one stored server, imports a second with the box ticked and expects the second alone
// to remain.
void TestSetupWizardPages::previousConfigurationsReplacedOnRequest()
{
    const WireGuardKeys first = makeWireGuardKeys();
    const WireGuardKeys second = makeWireGuardKeys();
    // Stores the first server without the pages: the text is parsed, queued as if it awaited the
    // user's answer, and then imported. Each step needs the result of the one before it.
    QVERIFY(importer()->extractConfigFromData(wireGuardConfig(first)));
    importer()->queueConfigForConfirmation();
    importer()->importSubscriptionConfigs(false);
    QCOMPARE(servers()->getServersCount(), 1);

    QQuickItem *page = bench.goToPage(PageLoader::PageSetupWizardConfigSource);
    QVERIFY(page);
    QVERIFY(pasteAndContinue(page, wireGuardConfig(second)));
    QTRY_VERIFY_WITH_TIMEOUT(isOpen(in(page, "subscriptionDrawer")), waitMs);
    QQuickItem *box = in(page, "deletePreviousCheckBox");
    QTRY_VERIFY_WITH_TIMEOUT(box && box->isVisible(), waitMs);
    // Unticked at first: stored servers are replaced only when the user asks for it.
    QVERIFY(!box->property("checked").toBool());
    QVERIFY(clickShown(box));
    QVERIFY(box->property("checked").toBool());
    bench.screenshot(QStringLiteral("subscription-drawer-replace"));

    QVERIFY(clickShown(in(page, "addServersButton")));
    // The count cannot show when the import is done, as it is 1 before and after. The server key
    // of entry 0 does change, so the wait looks at that; the count below then shows that the
    // second server was not merely added.
    QTRY_VERIFY_WITH_TIMEOUT(lastConfigOf(servers()->getServerConfig(0)).value("server_pub_key").toString()
                                 == second.serverPublic,
                             waitMs);
    QCOMPARE(servers()->getServersCount(), 1);
}

// One row for each kind of input the rule tells apart. The indicator is expected for web
// addresses, for bare words and for qelv links other than "sub" and "conn"; short codes, UUIDs,
// share links and text with blanks go without it.
void TestSetupWizardPages::busyRule_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("showsBusy");

    // Without its dashes this is "2p1c5n07cq", ten characters. The next row gives the same code
    // once capitals are lowered and the O is read as 0. The two rows after it each miss the form
    // in one point, a "u" or a length of nine, and so count as bare words.
    QTest::newRow("short code with dashes") << "2p1c-5n07-cq" << false;
    QTest::newRow("short code in capitals, o and l read as digits") << "2P1C-5NO7-CQ" << false;
    QTest::newRow("ten letters and digits with a u are no short code") << "2p1c5n07cu" << true;
    QTest::newRow("nine characters are no short code") << "2p1c5n07c" << true;
    QTest::newRow("bare word of letters") << "quillomarven" << true;
    // Has dashes and no blanks like many a bare word, but its fixed form sets it apart and no
    // indicator is expected.
    QTest::newRow("subscription UUID") << "123e4567-e89b-12d3-a456-426614174000" << false;
    QTest::newRow("https URL") << "https://sub.example/list" << true;
    QTest::newRow("http URL") << "http://sub.example/list" << true;
    QTest::newRow("qelv subscription link") << "qelv://sub/123e4567-e89b-12d3-a456-426614174000" << false;
    QTest::newRow("qelv shared subscription link") << "qelv://sub/shared/0123" << false;
    QTest::newRow("qelv shared connection link") << "qelv://conn/abcd" << false;
    QTest::newRow("other qelv link") << "qelv://key/ABCDE" << true;
    QTest::newRow("share link") << "vless://id@127.0.0.1:443" << false;
    QTest::newRow("text with blanks") << "[Interface] PrivateKey = x" << false;
}

void TestSetupWizardPages::busyRule()
{
    QFETCH(QString, input);
    QFETCH(bool, showsBusy);

    // The rule is a function in a script of the pages, so a small QML object is built in the
    // client's own engine to call it, with no page or click involved.
    QQmlComponent component(bench.engine());
    // The URL names no real file. It is the base against which the relative import is resolved,
    // which leads to "setupwizardinput.js" next to the wizard's pages.
    component.setData("import QtQml\nimport \"setupwizardinput.js\" as WizardInput\n"
                      "QtObject { function showsBusy(text) { return WizardInput.showsBusyIndicator(text) } }",
                      QUrl(QStringLiteral("qrc:/ui/qml/Pages2/BusyRuleProbe.qml")));
    std::unique_ptr<QObject> probe(component.create());
    // A broken import or a syntax error leaves the object null; the component's error text then
    // says which it was.
    QVERIFY2(probe, qPrintable(component.errorString()));
    QVariant answer;
    // A QML function without declared types takes and returns QVariant, so argument and result
    // have to be passed as such or the call would not be matched.
    QVERIFY(QMetaObject::invokeMethod(probe.get(), "showsBusy", Q_RETURN_ARG(QVariant, answer), Q_ARG(QVariant, input)));
    QCOMPARE(answer.toBool(), showsBusy);
}

// A bare word is looked up as a subscription id. The indicator has to cover the whole request and
// go away when its answer turns out to be of no use.
void TestSetupWizardPages::bareWordWaitsUnderTheBusyIndicator()
{
    // The subscription server takes its time, then answers with nothing to import.
    m_gateway.setReply(QStringLiteral("/sub?id=quillomarven"), TestGateway::Reply::plain("nothing here", 200).delayed(1500));
    QQuickItem *page = openConfigSource();
    QVERIFY(page);
    QVERIFY(pasteAndContinue(page, QStringLiteral("quillomarven")));
    // Checked once, right after the click. The reply's delay of 1500 ms keeps the request open
    // long enough for this.
    QVERIFY(isShown("busyIndicator"));
    QTRY_VERIFY_WITH_TIMEOUT(!errorText().isEmpty(), waitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!isShown("busyIndicator"), waitMs);
    // One request only: an answer with nothing to import is not asked for again.
    QCOMPARE(m_gateway.requestsTo(QStringLiteral("/sub?id=quillomarven")).size(), 1);
    QVERIFY(!isExpanded(in(page, "subscriptionDrawer")));
}

void TestSetupWizardPages::unknownInputIsReported()
{
    QQuickItem *page = openConfigSource();
    QVERIFY(page);
    // The blanks keep this text from being taken for an id, so it is refused without a lookup.
    QVERIFY(pasteAndContinue(page, QStringLiteral("this is not a key")));
    QTRY_COMPARE_WITH_TIMEOUT(errorText(), unknownInputText, waitMs);
    QVERIFY(!isShown("busyIndicator"));
    bench.screenshot(QStringLiteral("config-source-unknown-input"));
    // A text the page reads as an identifier, refused at once: no indicator is left on.
    QMetaObject::invokeMethod(windowObject("errorBanner"), "close");
    // The banner was closed just before because the expected message is the same; left open, it
    // would satisfy the wait below before this input was even handled.
    QVERIFY(pasteAndContinue(page, QStringLiteral("not!an*id")));
    QTRY_COMPARE_WITH_TIMEOUT(errorText(), unknownInputText, waitMs);
    QVERIFY(!isShown("busyIndicator"));
    QCOMPARE(servers()->getServersCount(), 0);
}

void TestSetupWizardPages::allDuplicatesEndWithoutDrawer()
{
    // A subscription of a single link, so one stored server already makes up all of it the second
    // time.
    m_gateway.setReply(subscriptionPath, TestGateway::Reply::plain(vlessLink.toUtf8() + '\n', 200));
    // Given as an http address, which the page fetches itself; the id lookup set up in
    // initTestCase() plays no part here.
    const QString url = m_gateway.baseUrl() + QStringLiteral("sub");

    QQuickItem *page = openConfigSource();
    QVERIFY(page);
    QVERIFY(pasteAndContinue(page, url));
    QTRY_VERIFY_WITH_TIMEOUT(isOpen(in(page, "subscriptionDrawer")), waitMs);
    QTRY_VERIFY_WITH_TIMEOUT(in(page, "addServersButton"), waitMs);
    QVERIFY(clickShown(in(page, "addServersButton")));
    QTRY_COMPARE_WITH_TIMEOUT(servers()->getServersCount(), 1, waitMs);

    // The same subscription again: everything in it is stored already.
    page = bench.goToPage(PageLoader::PageSetupWizardConfigSource);
    QVERIFY(page);
    QVERIFY(pasteAndContinue(page, url));
    // This is news and not an error, so it is looked for in the notification banner.
    QTRY_COMPARE_WITH_TIMEOUT(notificationText(), QStringLiteral("All configurations have already been added"),
                              waitMs);
    QVERIFY(!isExpanded(in(page, "subscriptionDrawer")));
    QTRY_VERIFY_WITH_TIMEOUT(!isShown("busyIndicator"), waitMs);
    QCOMPARE(servers()->getServersCount(), 1);
    // Two requests: the list is fetched again the second time and its entries are compared with
    // the stored servers only afterwards.
    QCOMPARE(m_gateway.requestsTo(subscriptionPath).size(), 2);
}

// Follows a key through three stages: a first activation that the service turns down for want of
// an address, a press of the button with the field empty, and a press with an address that
// succeeds.
void TestSetupWizardPages::trafficKeyNeedsEmail()
{
    const QString checkPath = QStringLiteral("/key/validate?key=") + activationKey;
    const QString activatePath = QStringLiteral("/v1/activate");
    // The 50 in "traffic_gib" comes back in the drawer's text as "50 GiB of traffic", checked
    // below.
    m_gateway.setReply(checkPath, TestGateway::Reply::plain(R"({"response":{"activated":false,"kind":"lite","traffic_gib":50}})"));
    // The first activation is sent without an address as soon as the key has been looked up; this
    // refusal is what makes the drawer ask for one.
    m_gateway.setReply(activatePath, TestGateway::Reply::plain(R"({"error":"email_required"})", 400));

    QQuickItem *page = openConfigSource();
    QVERIFY(page);
    QVERIFY(pasteAndContinue(page, activationKey));
    QQuickItem *drawer = in(page, "keyDrawer");
    QTRY_VERIFY_WITH_TIMEOUT(isOpen(drawer), waitMs);
    QTRY_VERIFY_WITH_TIMEOUT(in(page, "activateButton"), waitMs);
    QCOMPARE(in(page, "keyOfferText")->property("text").toString(), QStringLiteral("This key gives you 50 GiB of traffic"));
    QVERIFY(in(page, "emailField")->isVisible());
    // The service asked for an address: nothing waits under the indicator any more.
    QTRY_VERIFY_WITH_TIMEOUT(!isShown("busyIndicator"), waitMs);
    // This one request was made before anyone pressed the button. The later counts build on it.
    QCOMPARE(m_gateway.requestsTo(activatePath).size(), 1);
    bench.screenshot(QStringLiteral("key-drawer"));

    QVERIFY(clickShown(in(page, "activateButton")));
    QTRY_COMPARE_WITH_TIMEOUT(errorText(), QStringLiteral("Enter your email"), waitMs);
    QVERIFY(isExpanded(drawer));
    // Still one: the empty field is caught in the client and nothing is sent.
    QCOMPARE(m_gateway.requestsTo(activatePath).size(), 1);

    QMetaObject::invokeMethod(windowObject("errorBanner"), "close");
    // The success reply is put in place before the second attempt, which would otherwise meet the
    // refusal again.
    m_gateway.setReply(activatePath, TestGateway::Reply::plain(R"({"response":{"subscription_id":"sub-of-key"}})"));
    // "emailField" is the outer control; typing has to go to the text field inside it.
    QQuickItem *email = in(in(page, "emailField"), "textField");
    QVERIFY(bench.typeInto(email, QStringLiteral("user@mail.test")));
    QVERIFY(clickShown(in(page, "activateButton")));
    QTRY_COMPARE_WITH_TIMEOUT(m_gateway.requestsTo(activatePath).size(), 2, waitMs);
    // last() is the second attempt, the one that has to carry both the address and the key.
    const QJsonObject body = QJsonDocument::fromJson(m_gateway.requestsTo(activatePath).last().http.body).object();
    QCOMPARE(body.value(QLatin1String("email")).toString(), QStringLiteral("user@mail.test"));
    QCOMPARE(body.value(QLatin1String("code")).toString(), activationKey);
    QTRY_VERIFY_WITH_TIMEOUT(!isExpanded(drawer), waitMs);
}

void TestSetupWizardPages::fileDialogFilter_data()
{
    QTest::addColumn<bool>("withServers");
    QTest::addColumn<QString>("filter");

    // A backup is offered only to a client without servers; with one present the "*.backup"
    // pattern has to be gone.
    QTest::newRow("no servers: backups offered") << false << "Config or backup files (*.vpn *.conf *.json *.backup)";
    QTest::newRow("servers present: no backups") << true << "Config files (*.vpn *.conf *.json)";
}

void TestSetupWizardPages::fileDialogFilter()
{
    QFETCH(bool, withServers);
    QFETCH(QString, filter);

    if (withServers) {
        // The same three steps as in previousConfigurationsReplacedOnRequest(), just to have one
        // server stored.
        QVERIFY(importer()->extractConfigFromData(wireGuardConfig(makeWireGuardKeys())));
        importer()->queueConfigForConfirmation();
        importer()->importSubscriptionConfigs(false);
        QCOMPARE(servers()->getServersCount(), 1);
    }
    // openConfigSource() needs an empty server list, so with a server present the page is opened
    // directly.
    QQuickItem *page = withServers ? bench.goToPage(PageLoader::PageSetupWizardConfigSource) : openConfigSource();
    QVERIFY(page);
    QStringList offered;
    // Armed before the click, and with an empty name: the dialog is cancelled and only its filter
    // is of interest.
    answerFileDialog(QString(), &offered);
    QVERIFY(clickShown(in(page, "option_file")));
    // The list is filled from the timer, some time after the click, so it is waited for.
    QTRY_COMPARE_WITH_TIMEOUT(offered, QStringList{filter}, waitMs);
    QVERIFY(!isExpanded(in(page, "subscriptionDrawer")));
    // Cancelling leaves the servers as they were.
    QCOMPARE(servers()->getServersCount(), withServers ? 1 : 0);
}

void TestSetupWizardPages::chosenFileWaitsForConfirmation()
{
    // The folder removes itself and the file at the end of the case, after both dialogs have been
    // answered with it.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const WireGuardKeys keys = makeWireGuardKeys();
    QFile file(folder.filePath(QStringLiteral("office.conf")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(wireGuardConfig(keys).toUtf8());
    // Closing writes out what is still buffered; the client opens the file by name and has to find
    // all of it.
    file.close();

    QQuickItem *page = openConfigSource();
    QVERIFY(page);
    QStringList offered;
    answerFileDialog(file.fileName(), &offered);
    QVERIFY(clickShown(in(page, "option_file")));
    QTRY_VERIFY_WITH_TIMEOUT(isOpen(in(page, "subscriptionDrawer")), waitMs);
    // The name alone, without the folder it came from.
    QCOMPARE(importer()->getConfigFileName(), QStringLiteral("office.conf"));
    // Choosing a file only queues its configuration; nothing is stored until the drawer is
    // confirmed.
    QCOMPARE(servers()->getServersCount(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(in(page, "subscriptionCancelButton"), waitMs);
    QVERIFY(clickShown(in(page, "subscriptionCancelButton")));
    // Waits until the drawer has gone down, since the next step clicks the page underneath it.
    QVERIFY(PageBench::waitForDrawer(in(page, "subscriptionDrawer"), false));
    QCOMPARE(servers()->getServersCount(), 0);
    // Declined: the source page does not offer it again when it comes back.
    QVERIFY(!importer()->hasPendingSubscription());

    // Chosen again and confirmed.
    answerFileDialog(file.fileName(), &offered);
    QVERIFY(clickShown(in(page, "option_file")));
    QTRY_VERIFY_WITH_TIMEOUT(isOpen(in(page, "subscriptionDrawer")), waitMs);
    QTRY_VERIFY_WITH_TIMEOUT(in(page, "addServersButton"), waitMs);
    QVERIFY(clickShown(in(page, "addServersButton")));
    QTRY_COMPARE_WITH_TIMEOUT(servers()->getServersCount(), 1, waitMs);
    QCOMPARE(lastConfigOf(servers()->getServerConfig(0)).value("server_pub_key").toString(), keys.serverPublic);
    // Confirming uses up the queued configuration too, just as declining does.
    QVERIFY(!importer()->hasPendingSubscription());
}

void TestSetupWizardPages::settingsDrawerOfTheWizard()
{
    QQuickItem *page = openConfigSource();
    QVERIFY(page);
    // The wizard start page is the first page: no way back, and the settings are there.
    QVERIFY(!in(page, "backButton")->isVisible());
    // The settings button is the only way to logging and log export for a user who has no server
    // yet.
    QQuickItem *more = in(page, "moreButton");
    QVERIFY(more && more->isVisible());
    QVERIFY(clickShown(more));
    QTRY_VERIFY_WITH_TIMEOUT(isOpen(in(page, "settingsDrawer")), waitMs);
    QTRY_VERIFY_WITH_TIMEOUT(in(page, "loggingSwitch"), waitMs);
    QVERIFY(in(page, "loggingSwitch")->isVisible());
    QVERIFY(in(page, "exportLogsRow")->isVisible());
    bench.screenshot(QStringLiteral("config-source-settings"));
}

void TestSetupWizardPages::providerServicesListAndCard()
{
    // Only this path is answered, so the list shown below can come from nowhere else.
    m_gateway.setReply(QStringLiteral("/v1/services"),
                       TestGateway::Reply::json(serviceCatalogue(QStringLiteral("https://store.example/buy"))));
    QQuickItem *source = openConfigSource();
    QVERIFY(source);
    QVERIFY(clickShown(in(source, "option_provider")));
    QTRY_VERIFY_WITH_TIMEOUT(settledOn(QStringLiteral("PageSetupWizardApiServicesList")), waitMs);
    // Opening the provider's option asks for the catalogue once.
    QCOMPARE(m_gateway.requestsTo(QStringLiteral("/v1/services")).size(), 1);
    QQuickItem *list = bench.currentPage();
    // The list creates its cards over time. Once both exist, one more round of events lets them
    // take their places before they are sorted by position.
    QTRY_COMPARE_WITH_TIMEOUT(PageBench::findAll(list, QStringLiteral("serviceCard")).size(), 2, waitMs);
    QCoreApplication::processEvents();
    QList<QQuickItem *> cards = PageBench::findAll(list, QStringLiteral("serviceCard"));
    // findAll() makes no promise about the order on the screen, so the cards are put in order from
    // top to bottom by their position in the window.
    std::sort(cards.begin(), cards.end(),
              [](QQuickItem *a, QQuickItem *b) { return a->mapToScene({0, 0}).y() < b->mapToScene({0, 0}).y(); });
    // The paid service comes first; a free one shows no price.
    QCOMPARE(cards.at(0)->property("headerText").toString(), QStringLiteral("Paid VPN"));
    QCOMPARE(cards.at(0)->property("footerText").toString(), QStringLiteral("5 EUR"));
    QCOMPARE(cards.at(1)->property("headerText").toString(), QStringLiteral("Free VPN"));
    QCOMPARE(cards.at(1)->property("footerText").toString(), QString());
    QCOMPARE(in(list, "subscriptionLine")->property("text").toString(), QStringLiteral("No subscription selected"));
    bench.screenshot(QStringLiteral("services-list"));

    QVERIFY(clickShown(cards.at(1)));
    QTRY_VERIFY_WITH_TIMEOUT(settledOn(QStringLiteral("PageSetupWizardApiServiceInfo")), waitMs);
    auto *api = bench.published<ApiConfigsController>("ApiConfigsController");
    QQuickItem *info = bench.currentPage();
    QCOMPARE(in(info, "serviceHeader")->property("headerText").toString(), QStringLiteral("Free VPN"));
    // The list leaves the price of a free service empty, while its own page spells it out as
    // "Free".
    QCOMPARE(in(info, "priceRow")->property("text").toString(), QStringLiteral("Free"));
    QVERIFY(!in(info, "workPeriodRow")->isVisible());
    QCOMPARE(in(info, "connectButton")->property("text").toString(), QStringLiteral("Connect"));
    // The %1 from the catalogue has been replaced by a site address by now.
    QVERIFY(in(info, "featuresText")->property("text").toString().contains(QStringLiteral("href=\"https://velmorin.example")));
    // Two countries: all of them, or one; the first is chosen on arrival.
    QVERIFY(in(info, "allCountriesRadio")->isVisible());
    // DE is the first entry of the free service's country array.
    QCOMPARE(api->getSelectedServerCountryCode(), QStringLiteral("DE"));
    QVERIFY(!api->getImportAllCountries());
    bench.screenshot(QStringLiteral("service-info"));
    // The country's code is part of the button's name, so this selects Finland wherever it stands
    // in the list.
    QVERIFY(clickShown(in(info, "countryRadio_FI")));
    QCOMPARE(api->getSelectedServerCountryCode(), QStringLiteral("FI"));
    QVERIFY(clickShown(in(info, "allCountriesRadio")));
    QVERIFY(api->getImportAllCountries());
}

void TestSetupWizardPages::paidServiceOpensTheStore()
{
    auto *catalogue = bench.published<ApiServicesModel>("ApiServicesModel");
    // The catalogue is put into the model directly; the gateway has no part in this case.
    catalogue->updateModel(serviceCatalogue(QStringLiteral("https://store.example/buy")));
    QQuickItem *source = openConfigSource();
    QVERIFY(source);
    QQuickItem *list = bench.goToPage(PageLoader::PageSetupWizardApiServicesList);
    QVERIFY(list);
    QTRY_COMPARE_WITH_TIMEOUT(PageBench::findAll(list, QStringLiteral("serviceCard")).size(), 2, waitMs);
    QQuickItem *paid = nullptr;
    // The card is found by its title and not by its place. If it were missing, the null pointer
    // would make clickShown() fail.
    for (QQuickItem *card : PageBench::findAll(list, QStringLiteral("serviceCard"))) {
        if (card->property("headerText").toString() == QStringLiteral("Paid VPN"))
            paid = card;
    }
    QVERIFY(clickShown(paid));
    QTRY_VERIFY_WITH_TIMEOUT(settledOn(QStringLiteral("PageSetupWizardApiServiceInfo")), waitMs);
    QQuickItem *info = bench.currentPage();
    QCOMPARE(in(info, "connectButton")->property("text").toString(), QStringLiteral("Subscribe Now"));
    // One country: no choice to make.
    QVERIFY(!in(info, "allCountriesRadio")->isVisible());

    QVERIFY(clickShown(in(info, "connectButton")));
    QTRY_VERIFY_WITH_TIMEOUT(settledOn(QStringLiteral("PageSetupWizardConfigSource")), waitMs);
    // Comparing the whole list shows both the address and that it was opened just once.
    QCOMPARE(m_openedUrls->urls, QList<QUrl>{QUrl(QStringLiteral("https://store.example/buy"))});
    QCOMPARE(servers()->getServersCount(), 0);

    // An address of the gateway's answer that is no web page is not opened.
    catalogue->updateModel(serviceCatalogue(QStringLiteral("file:///usr/bin/true")));
    m_openedUrls->urls.clear();
    QVERIFY(bench.goToPage(PageLoader::PageSetupWizardApiServicesList));
    // Index 1 is the paid service's place in the catalogue's array. Setting it here stands for the
    // click on the card.
    catalogue->setServiceIndex(1);
    info = bench.goToPage(PageLoader::PageSetupWizardApiServiceInfo);
    QVERIFY(info);
    QVERIFY(clickShown(in(info, "connectButton")));
    QTRY_VERIFY_WITH_TIMEOUT(settledOn(QStringLiteral("PageSetupWizardConfigSource")), waitMs);
    // The page has already changed by this point, so an address opened by the click would be in
    // the list.
    QVERIFY(m_openedUrls->urls.isEmpty());
}

void TestSetupWizardPages::subscriptionIdField()
{
    auto *api = bench.published<ApiConfigsController>("ApiConfigsController");
    // The controller outlives the page and the case, so an id left in it would already show in the
    // list. It is emptied again at the end for the same reason.
    api->setSubscriptionId(QString());
    QVERIFY(openConfigSource());
    QQuickItem *list = bench.goToPage(PageLoader::PageSetupWizardApiServicesList);
    QVERIFY(list);
    QQuickItem *field = in(list, "subscriptionIdField");
    QVERIFY(!field->isVisible());
    QVERIFY(clickShown(in(list, "haveSubscriptionIdRow")));
    QTRY_VERIFY_WITH_TIMEOUT(field->isVisible(), waitMs);

    QVERIFY(bench.typeInto(in(field, "textField"), QStringLiteral("not an id")));
    // Text typed into the field reaches the controller without being judged. Only Continue checks
    // it, so even this useless id appears in the subscription line first.
    QCOMPARE(api->getSubscriptionId(), QStringLiteral("not an id"));
    QCOMPARE(in(list, "subscriptionLine")->property("text").toString(), QStringLiteral("Subscription: not an id"));
    bench.screenshot(QStringLiteral("services-list-subscription-id"));
    QVERIFY(clickShown(in(list, "subscriptionContinueButton")));
    QTRY_COMPARE_WITH_TIMEOUT(errorText(), unknownInputText, waitMs);
    api->setSubscriptionId(QString());
}

void TestSetupWizardPages::qrReaderSaysThereIsNoCamera()
{
    QVERIFY(openConfigSource());
    QQuickItem *page = bench.goToPage(PageLoader::PageSetupWizardQrReader);
    QVERIFY(page);
    QQuickItem *note = in(page, "noCameraNote");
    QVERIFY(note && note->isVisible());
    QVERIFY(note->property("textString").toString().contains(QStringLiteral("no camera")));
    bench.screenshot(QStringLiteral("qr-reader"));
    // The reader was opened on top of the source page, so going back has to lead there and not to
    // the start page.
    QVERIFY(clickShown(in(page, "backButton")));
    QTRY_VERIFY_WITH_TIMEOUT(settledOn(QStringLiteral("PageSetupWizardConfigSource")), waitMs);
}

void TestSetupWizardPages::viewConfigAddsTheServer()
{
    const WireGuardKeys keys = makeWireGuardKeys();
    QSignalSpy homeRequests(bench.pages(), &PageController::goToPageHome);
    QVERIFY(openConfigSource());
    // The configuration is parsed before the page is opened, because the page shows what the
    // controller has extracted.
    QVERIFY(importer()->extractConfigFromData(wireGuardConfig(keys)));
    QQuickItem *page = bench.goToPage(PageLoader::PageSetupWizardViewConfig);
    QVERIFY(page);
    QVERIFY(in(page, "trustWarning")->isVisible());
    QVERIFY(!in(page, "maliciousWarning")->isVisible());
    // A plain WireGuard configuration may be obfuscated on the way in.
    QVERIFY(in(page, "obfuscationCheckBox")->isVisible());
    QQuickItem *content = in(page, "configContent");
    // The text contains the client's private key, so it stays folded away until the user asks for
    // it.
    QVERIFY(!content->isVisible());
    QVERIFY(clickShown(in(page, "showContentButton")));
    QVERIFY(content->isVisible());
    QVERIFY(content->property("text").toString().contains(keys.serverPublic));
    QCOMPARE(in(page, "showContentButton")->property("text").toString(), QStringLiteral("Collapse content"));
    bench.screenshot(QStringLiteral("view-config"));

    // Here the server is stored straight from the page; no confirmation drawer comes in between.
    QVERIFY(clickShown(in(page, "connectButton")));
    QTRY_COMPARE_WITH_TIMEOUT(servers()->getServersCount(), 1, waitMs);
    verifyWentHome(homeRequests);
    QCOMPARE(servers()->getDefaultServerIndex(), 0);
    QCOMPARE(lastConfigOf(servers()->getServerConfig(0)).value("server_pub_key").toString(), keys.serverPublic);
    QTRY_VERIFY_WITH_TIMEOUT(!isShown("busyIndicator"), waitMs);
}

// The macro is given the test class to run. The ".moc" file included after it holds the
// meta-object code, which a Q_OBJECT class declared in a source file needs to have included there.
VELMORIN_PAGE_TEST_MAIN(TestSetupWizardPages)

#include "tst_setupwizardpages.moc"

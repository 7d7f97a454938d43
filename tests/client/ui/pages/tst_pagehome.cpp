// The home page in the whole client: the connect button through the connection's states,
// the server card with its ping and speeds, the shortcuts and the status buttons.

#include "pagebench.h"

#include "connectioncontroller.h"
#include "openedurls.h"
#include "pagecontroller.h"
#include "serversmodel.h"
#include "settingscontroller.h"

#include <QColor>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include <cmath>

namespace {

// The colours the page is drawn with, as the style's dark palette and the page name them.
const QColor slateGray(QStringLiteral("#212223"));
const QColor darkCharcoal(QStringLiteral("#1A1A1B"));
const QColor goldenApricot(QStringLiteral("#2757FF"));
// Same value as `goldenApricot`: the turning arc and the connected ring share one accent colour.
// What tells the two states apart is the colour of the rest of the ring and whether the spinner is
// visible.
const QColor richBrown(QStringLiteral("#2757FF"));
const QColor paleGray(QStringLiteral("#E5E5E6"));
const QColor connectedText(QStringLiteral("#00AEEF"));
const QColor pingGood(QStringLiteral("#34d399"));
const QColor pingFair(QStringLiteral("#FF9F0A"));
const QColor pingPoor(QStringLiteral("#FF453A"));

// Distance from the button's centre to the middle of the ring's stroke, in scene units. It must
// follow the page's drawing, or the samples miss the ring.
constexpr double ringRadius = 93;
// 360 degrees divided by 72 gives a sample every five degrees.
constexpr int ringSamples = 72;
constexpr int flightWaitMs = 5000;

// Single quotes stand in for double ones to spare the escapes, so no value may contain an
// apostrophe. Text that doesn't parse gives an empty object.
QJsonObject json(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text).replace('\'', '"')).object();
}

// A server of the user's own, connectable as stored; its name carries a kind.
QJsonObject ownRow()
{
    // The bar in the description separates title and kind: the card shows "Amsterdam" as the title
    // and "premium" in the pill.
    return json("{'description': 'Amsterdam | premium', 'hostName': '127.0.0.1', 'defaultContainer': 'ostrelo-wireguard',"
                " 'containers': [{'container': 'ostrelo-wireguard', 'wireguard': {'last_config': '{}'}}]}");
}

QJsonObject plainRow()
{
    // Stored as the second server, so that the tests can tell the default server from another one.
    return json("{'description': 'Lisbon', 'hostName': '127.0.0.2', 'defaultContainer': 'ostrelo-wireguard',"
                " 'containers': [{'container': 'ostrelo-wireguard', 'wireguard': {'last_config': '{}'}}]}");
}

// A row of a subscription of the service, with a promotional line.
QJsonObject serviceRow()
{
    // The `api_config` block is what sets this row apart from the user's own servers: its
    // information button leads to the service page, and its `service_info` feeds the promotional
    // line.
    return json("{'name': 'Service', 'config_version': 2, 'hostName': '127.0.0.3', 'defaultContainer': 'ostrelo-xray',"
                " 'containers': [{'container': 'ostrelo-xray', 'xray': {'last_config': '{}'}}],"
                " 'api_config': {'service_protocol': 'vless', 'service_type': 'qelv-access',"
                " 'connection_uuid': 'conn-1', 'auth_data': {'api_key': 'key-1'},"
                " 'service_info': {'is_ad_visible': true, 'ad_header': 'Spring offer',"
                " 'ad_description': 'Two months for one', 'ad_endpoint': 'https://127.0.0.1:1/offer'}},"
                " 'auth_data': {'api_key': 'key-1'}}");
}

// Compares channel by channel. With the default tolerance an expected 33 accepts 30 to 36; a
// single channel outside its range is enough to fail.
bool near(const QColor &seen, const QColor &expected, int tolerance = 3)
{
    return std::abs(seen.red() - expected.red()) <= tolerance && std::abs(seen.green() - expected.green()) <= tolerance
           && std::abs(seen.blue() - expected.blue()) <= tolerance;
}

// A pixel that the colour covers only in part, over the black window.
bool partlyCovered(const QColor &seen, const QColor &expected)
{
    // Over black, partial coverage scales the three channels by the same factor, so the brightest
    // one reveals it. For (39, 87, 255) and a seen maximum of 128 the factor is about 0.502, and
    // the pixel should be close to (20, 44, 128).
    const int brightest = std::max({expected.red(), expected.green(), expected.blue()});
    const int seenBrightest = std::max({seen.red(), seen.green(), seen.blue()});
    // Black is refused first because it would mean dividing by zero. Pixels less than half covered
    // are refused too: against 255, a maximum of 127 fails and 128 passes.
    if (brightest == 0 || seenBrightest * 2 < brightest)
        return false;
    const double coverage = double(seenBrightest) / brightest;
    const auto scaled = [coverage](int channel) { return int(std::lround(channel * coverage)); };
    return near(seen, QColor(scaled(expected.red()), scaled(expected.green()), scaled(expected.blue())));
}

QString colourText(const QColor &colour)
{
    return colour.name(QColor::HexRgb);
}

QColor pixelAt(const QImage &image, const QPointF &scenePoint)
{
    // Scene coordinates are used directly as pixel positions, which holds while the window is
    // drawn at a device pixel ratio of 1. The point must lie inside the image.
    return image.pixelColor(qRound(scenePoint.x()), qRound(scenePoint.y()));
}

// The ring's colour every five degrees: of the pixels across the stroke, the one it covers
// most (the brightest over the black window; the edges blend into it).
QList<QColor> ringColours(const QImage &image, const QQuickItem *button)
{
    // The centre is mapped into the scene when called, so the image should come from the same
    // layout as the button's present position.
    const QPointF centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
    QList<QColor> colours;
    for (int i = 0; i < ringSamples; ++i) {
        // Sample 0 lies to the right of the centre, and since y grows downwards the samples run
        // clockwise: number 18, at 90 degrees, is at the bottom.
        const double angle = 2 * M_PI * i / ringSamples;
        // Starting from black means that a gap in the ring is returned as black, which matches
        // none of the expected colours.
        QColor best(Qt::black);
        // Five points from radius 92 to 94 are tried, so a stroke that falls between two pixels is
        // still met near its middle.
        for (double radius : {ringRadius - 1, ringRadius - 0.5, ringRadius, ringRadius + 0.5, ringRadius + 1}) {
            const QColor seen = pixelAt(image, centre + QPointF(radius * std::cos(angle), radius * std::sin(angle)));
            if (seen.red() + seen.green() + seen.blue() > best.red() + best.green() + best.blue())
                best = seen;
        }
        colours.append(best);
    }
    return colours;
}

// Whether some pixel inside the item is drawn in the colour (glyphs are thin).
bool itemShowsColour(const QImage &image, const QQuickItem *item, const QColor &colour)
{
    // The area is widened to whole pixels, so glyph parts on a fractional edge are searched as
    // well.
    const QRectF area = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    for (int y = qFloor(area.top()); y < qCeil(area.bottom()); ++y) {
        for (int x = qFloor(area.left()); x < qCeil(area.right()); ++x) {
            // Parts of the item outside the image are skipped, because reading a pixel there is
            // invalid. The wider tolerance of 12 allows for thin glyphs whose pixels seldom reach
            // the full colour.
            if (image.rect().contains(x, y) && near(image.pixelColor(x, y), colour, 12))
                return true;
        }
    }
    return false;
}

} // namespace

// One application serves all the tests. `init()` stores the same two servers with the first as
// default and opens the home page; `cleanup()` ends the connection and returns to the start page,
// so a test can assume it begins disconnected.
class TestPageHome : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void connectRing_data();
    void connectRing();
    void mascotPerchesOnTheButton();
    void pingDot_data();
    void pingDot();
    void speedsWhileConnected();
    void titleAndKind();
    void statusButtons();
    void shortcuts_data();
    void shortcuts();
    void informationButton_data();
    void informationButton();
    void connectClickStartsAnAttempt();
    void noDisconnectWhilePreparing();
    void promotionalLine();

private:
    // Items of the page on show: a page replaced a moment ago may still linger.
    QQuickItem *item(const QString &objectName, bool visibleOnly = false) const
    {
        // Searches from the current page at each call. With `visibleOnly` an item that exists but
        // is hidden counts as missing, which is what `shown()` relies on.
        return PageBench::find(m_bench->currentPage(), objectName, visibleOnly);
    }
    bool shown(const QString &objectName) const { return item(objectName, true) != nullptr; }
    QString bannerText(const QString &name) const { return m_bench->openBannerText(name); }
    void connectNow();

    // Borrowed pointers, filled in `initTestCase()`; this class doesn't delete them.
    PageBench *m_bench = nullptr;
    ConnectionController *m_connection = nullptr;
    SettingsController *m_settings = nullptr;
    ServersModel *m_servers = nullptr;
    // The time the speed measurement sees, in milliseconds. It moves only when a test assigns it,
    // so the rates don't depend on how fast the test runs.
    qint64 m_speedClockMs = 0;
};

void TestPageHome::initTestCase()
{
    m_bench = &PageBench::instance();
    m_connection = m_bench->published<ConnectionController>("ConnectionController");
    m_settings = m_bench->published<SettingsController>("SettingsController");
    m_servers = m_bench->published<ServersModel>("ServersModel");
    QVERIFY(m_connection && m_settings && m_servers);

    m_bench->quietReportedTunnels();
    // The lambda reads the member at each call, so a later assignment moves the clock without
    // installing it again. It captures `this` and must not be called once the test object is gone.
    m_connection->setSpeedClockForTesting([this] { return m_speedClockMs; });
    // The service can neither be found nor started: a click ends at the start-up check.
    m_connection->setServiceCheckForTesting([] { return false; }, [] { return false; });
}

// The default is index 0, "Amsterdam". Several tests set the processed index to the other server
// or store other rows on top of this.
void TestPageHome::init()
{
    m_bench->storeServers(QJsonArray{ownRow(), plainRow()}, 0);
    QVERIFY(m_bench->goToPage(PageLoader::PageHome));
}

// The settings changed by single tests are put back here rather than in those tests, so they are
// reset even when a check fails half-way.
void TestPageHome::cleanup()
{
    m_bench->endConnection();
    m_settings->setServerPingTextVisible(false);
    m_settings->setAutoServerSelection(false);
    m_bench->closeBanners();
    m_bench->goToStartPage();
}

void TestPageHome::connectNow()
{
    m_bench->reportConnected();
    QVERIFY(m_connection->isConnected());
}

// Each row lists the states to report in order. The first has none and so checks the page as
// `init()` leaves it.
void TestPageHome::connectRing_data()
{
    QTest::addColumn<QList<int>>("states");
    QTest::addColumn<QColor>("ringColour");
    QTest::addColumn<bool>("spinner");
    QTest::addColumn<QColor>("textColour");
    QTest::addColumn<QString>("screenshot");

    QTest::newRow("no connection: a quiet ring") << QList<int>{} << slateGray << false << paleGray << "disconnected";
    QTest::newRow("connecting: a dark ring under the turning arc")
        << QList<int>{int(Vpn::Preparing), int(Vpn::Connecting)} << darkCharcoal << true << paleGray << "connecting";
    QTest::newRow("connected: the accent ring and a blue text")
        << QList<int>{int(Vpn::Connecting), int(Vpn::Connected)} << goldenApricot << false << connectedText
        << "connected";
}

// Takes one picture of the settled page and sorts the 72 ring samples into ring, arc and the rest;
// the counts then show whether the ring has the right colour all round.
void TestPageHome::connectRing()
{
    QFETCH(QList<int>, states);
    QFETCH(QColor, ringColour);
    QFETCH(bool, spinner);
    QFETCH(QColor, textColour);
    QFETCH(QString, screenshot);

    // The states are reported one after another, as in a real attempt, so the page reaches the
    // last one through its usual transitions.
    for (int state : std::as_const(states))
        m_bench->reportConnectionState(Vpn::ConnectionState(state));
    QQuickItem *button = item(QStringLiteral("connectButton"));
    QVERIFY(button);
    QCOMPARE(shown(QStringLiteral("connectSpinner")), spinner);
    // Connecting sends the mascot flying to the button, and it could cross the ring in the
    // picture. The samples are taken once it has settled.
    if (m_connection->isConnected())
        QTRY_VERIFY_WITH_TIMEOUT(button->property("birdPerched").toBool(), flightWaitMs);
    // The text's colour has finished changing once the glyphs show it.
    QQuickItem *label = item(QStringLiteral("connectButtonText"));
    QVERIFY(label);
    QCOMPARE(label->property("text").toString(), m_connection->connectionStateText());
    // Each try grabs the window afresh, since the colour is judged by the drawn glyphs and not by
    // a property.
    QTRY_VERIFY(itemShowsColour(m_bench->window()->grabWindow(), label, textColour));

    const QImage image = m_bench->screenshot(screenshot);
    int ring = 0;
    int arc = 0;
    QStringList others;
    // The arc is counted only when a spinner is expected; in the other rows a stray arc-coloured
    // sample lands among the rest and is judged there.
    for (const QColor &colour : ringColours(image, button)) {
        if (near(colour, ringColour))
            ++ring;
        else if (spinner && near(colour, richBrown))
            ++arc;
        else
            others << colourText(colour);
    }
    // The smoothed edge leaves a sample or two only partly covered; the arc's rounded ends
    // blend it with the ring as well.
    QVERIFY2(others.size() <= (spinner ? 6 : 2), qPrintable(others.join(u' ')));
    if (spinner) {
        // Twenty samples make 100 degrees. The arc may stand anywhere when the picture is taken,
        // so both colours get a lower limit instead of an exact share.
        QVERIFY2(ring >= 20 && arc >= 20, qPrintable(QStringLiteral("ring %1 arc %2").arg(ring).arg(arc)));
        // The arc turns.
        const qreal rotation = item(QStringLiteral("connectSpinner"))->rotation();
        // The spinner is looked up at each try, and a single difference from the noted angle is
        // enough. The limits above don't depend on its position.
        QTRY_VERIFY(!qFuzzyCompare(item(QStringLiteral("connectSpinner"))->rotation(), rotation));
    } else {
        QCOMPARE(ring, ringSamples - int(others.size()));
        // Samples that miss the exact colour must be a dimmed form of it, as at a smoothed edge. A
        // different hue fails even when there is just one.
        for (const QString &other : std::as_const(others))
            QVERIFY2(partlyCovered(QColor(other), ringColour), qPrintable(other));
    }
}

// Follows the mascot through arrival, a loop on a right click and departure. Two items share the
// role: one flies, the other sits on the button, and `birdPerched` tells when the first has handed
// over to the second.
void TestPageHome::mascotPerchesOnTheButton()
{
    QQuickItem *button = item(QStringLiteral("connectButton"));
    QQuickItem *flyer = item(QStringLiteral("flyingMascot"));
    QQuickItem *perched = item(QStringLiteral("perchedMascot"));
    QVERIFY(button && flyer && perched);
    QVERIFY(!flyer->isVisible());

    // The flight starts together with the connection, so the flyer is checked at once, while
    // `birdPerched` must stay false until it lands.
    connectNow();
    QVERIFY(flyer->isVisible());
    QVERIFY(!button->property("birdPerched").toBool());
    QTRY_VERIFY_WITH_TIMEOUT(button->property("birdPerched").toBool(), flightWaitMs);
    QVERIFY(!flyer->isVisible());
    // The perched picture fades in, so its opacity is polled until it reaches the final value;
    // 0.22 keeps it faint behind the button's text.
    QTRY_COMPARE(perched->opacity(), 0.22);

    // A right click sends it on a loop around the button and back onto its perch.
    const QPointF centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
    QTest::mouseClick(m_bench->window(), Qt::RightButton, Qt::NoModifier, centre.toPoint());
    QVERIFY(flyer->isVisible());
    // While the loop is flown the perched picture fades out, so the mascot doesn't appear twice.
    // Its return is checked after the flyer has gone.
    QTRY_VERIFY(!perched->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!flyer->isVisible(), flightWaitMs);
    QVERIFY(button->property("birdPerched").toBool());
    QTRY_COMPARE(perched->opacity(), 0.22);

    // Disconnecting clears `birdPerched` immediately, but the picture needs time to fade, hence
    // one direct check and one that waits. No flight is shown on the way out.
    m_bench->reportConnectionState(Vpn::Disconnected);
    QVERIFY(!button->property("birdPerched").toBool());
    QTRY_VERIFY(!perched->isVisible());
    QVERIFY(!flyer->isVisible());
}

// Values on both sides of each limit pin the steps: up to 119 is good, 120 to 299 is fair, and 300
// or more is poor.
void TestPageHome::pingDot_data()
{
    QTest::addColumn<QString>("ping");
    QTest::addColumn<QColor>("colour");

    QTest::newRow("no ping known yet") << QString() << pingGood;
    QTest::newRow("119 ms is good") << QStringLiteral("119") << pingGood;
    QTest::newRow("120 ms is fair") << QStringLiteral("120") << pingFair;
    QTest::newRow("150 ms is fair") << QStringLiteral("150") << pingFair;
    QTest::newRow("299 ms is fair") << QStringLiteral("299") << pingFair;
    QTest::newRow("300 ms is poor") << QStringLiteral("300") << pingPoor;
    QTest::newRow("2000 ms is poor") << QStringLiteral("2000") << pingPoor;
}

void TestPageHome::pingDot()
{
    QFETCH(QString, ping);
    QFETCH(QColor, colour);

    // Before connecting there must be no dot, so the one found later was brought by the
    // connection.
    QVERIFY(!shown(QStringLiteral("pingDot")));
    connectNow();
    m_connection->setPingForTesting(ping);
    QQuickItem *dot = item(QStringLiteral("pingDot"));
    QVERIFY(dot && dot->isVisible());
    // The card makes room for the dot when it lays itself out, which the grab brings about.
    const QImage image = m_bench->screenshot(QStringLiteral("ping-dot"));
    // The dot's place is read after the grab on purpose: earlier, the card might not have made
    // room for it, and the sampled point would lie beside it.
    const QPointF centre = dot->mapToScene(QPointF(dot->width() / 2, dot->height() / 2));
    const QColor seen = pixelAt(image, centre);
    QVERIFY2(near(seen, colour), qPrintable(colourText(seen)));
}

// The speeds need three things at once: a connection, two traffic reports and the ping text
// setting. The test adds them step by step and then takes the setting away.
void TestPageHome::speedsWhileConnected()
{
    m_settings->setServerPingTextVisible(true);
    // Set before connecting, so the first report is stamped 1000 and the second 2000, exactly one
    // second apart.
    m_speedClockMs = 1000;
    connectNow();
    QVERIFY(!shown(QStringLiteral("speedsLine")));
    // The first report starts the measurement; the second gives a second's rates.
    m_bench->reportTraffic(0, 0);
    m_speedClockMs = 2000;
    // Over one second, 2048 bytes received make 2.0 KB/s and 1024 sent make 1.0 KB/s; the first
    // argument is the download.
    m_bench->reportTraffic(2048, 1024);
    m_connection->setPingForTesting(QStringLiteral("42"));

    QTRY_VERIFY(shown(QStringLiteral("speedsLine")));
    // The three trailing spaces belong to the text and are part of the comparison.
    QCOMPARE(item(QStringLiteral("downloadSpeedText"))->property("text").toString(), QStringLiteral("2.0 KB/s   "));
    QCOMPARE(item(QStringLiteral("uploadSpeedText"))->property("text").toString(), QStringLiteral("1.0 KB/s"));
    QTRY_VERIFY(shown(QStringLiteral("pingReadout")));
    QCOMPARE(item(QStringLiteral("pingText"))->property("text").toString(), QStringLiteral("42"));
    // The height is polled because the card grows over several frames or layout passes. It is 124
    // with the extra line and returns to 96 once disconnected.
    QTRY_COMPARE(item(QStringLiteral("serverCard"))->height(), 124.0);
    m_bench->screenshot(QStringLiteral("connected-speeds"));

    // Without the ping texts the card shows neither line.
    m_settings->setServerPingTextVisible(false);
    QVERIFY(!shown(QStringLiteral("speedsLine")));
    QVERIFY(!shown(QStringLiteral("pingReadout")));

    m_bench->reportConnectionState(Vpn::Disconnected);
    QTRY_COMPARE(item(QStringLiteral("serverCard"))->height(), 96.0);
}

// The card's title has three sources in turn: the server's name without its kind, the automatic
// choice, and the name again once a connection exists.
void TestPageHome::titleAndKind()
{
    QQuickItem *title = item(QStringLiteral("serverTitleText"));
    QVERIFY(title);
    QCOMPARE(title->property("text").toString(), QStringLiteral("Amsterdam"));
    QTRY_VERIFY(shown(QStringLiteral("serverKindPill")));
    QCOMPARE(item(QStringLiteral("serverKindText"))->property("text").toString(), QStringLiteral("premium"));
    QVERIFY(!shown(QStringLiteral("autoSelectFlag")));
    // The page is compared with the model rather than with a fixed word. The check that follows it
    // rules out both being empty, which would match as well.
    QCOMPARE(item(QStringLiteral("serverProtocolText"))->property("text").toString(),
             m_servers->getDefaultServerProtocolName());
    QVERIFY(!m_servers->getDefaultServerProtocolName().isEmpty());

    m_settings->setAutoServerSelection(true);
    // Read without waiting, as the title follows the setting directly; the flag gets its place in
    // the layout later and is waited for.
    QCOMPARE(title->property("text").toString(), QStringLiteral("Auto-select"));
    QVERIFY(!shown(QStringLiteral("serverKindPill")));
    QTRY_VERIFY(shown(QStringLiteral("autoSelectFlag")));
    m_bench->screenshot(QStringLiteral("auto-select"));

    // Connected, the card names the server again, without its kind.
    connectNow();
    QCOMPARE(title->property("text").toString(), QStringLiteral("Amsterdam"));
    QVERIFY(!shown(QStringLiteral("serverKindPill")));
}

// Besides appearing under the right conditions, the status buttons must leave the connect button
// where it is, so its position is compared before and after.
void TestPageHome::statusButtons()
{
    QQuickItem *button = item(QStringLiteral("connectButton"));
    QVERIFY(button);
    // Where the button sits once the page has laid itself out (a grab makes it do so).
    const auto placeOf = [this, button] {
        m_bench->window()->grabWindow();
        return button->mapToScene(QPointF(0, 0));
    };
    // Measured while neither status button is visible; the later positions are compared with this
    // one.
    const QPointF place = placeOf();
    QVERIFY(!shown(QStringLiteral("diagnosticModeButton")));
    QVERIFY(!shown(QStringLiteral("devGatewayButton")));

    m_settings->toggleLogging(true);
    QTRY_VERIFY(shown(QStringLiteral("diagnosticModeButton")));
    QCOMPARE(placeOf(), place);
    QSignalSpy pushed(m_bench->pages(), &PageController::goToPage);
    QVERIFY(m_bench->click(item(QStringLiteral("diagnosticModeButton"))));
    // The page request has already been counted when the click returns. The signal's first
    // argument is the page, read as an int.
    QCOMPARE(pushed.count(), 1);
    QCOMPARE(pushed.at(0).at(0).toInt(), int(PageLoader::PageSettingsLogging));
    // The click has left the home page. It must be on show again for the next checks, because
    // `item()` searches the current page and would otherwise miss the buttons for the wrong
    // reason.
    m_bench->goToStartPage();
    m_settings->toggleLogging(false);
    QVERIFY(!shown(QStringLiteral("diagnosticModeButton")));

    // The developer gateway alone shows nothing: developer mode must be on as well.
    m_settings->toggleDevGatewayEnv(true);
    QVERIFY(!shown(QStringLiteral("devGatewayButton")));
    m_settings->enableDevMode();
    QTRY_VERIFY(shown(QStringLiteral("devGatewayButton")));
    QCOMPARE(placeOf(), place);
    m_bench->screenshot(QStringLiteral("dev-gateway"));
    // Developer mode is still on here, so the button disappearing proves that it needs the gateway
    // setting too.
    m_settings->toggleDevGatewayEnv(false);
    QVERIFY(!shown(QStringLiteral("devGatewayButton")));
}

void TestPageHome::shortcuts_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("page");

    QTest::newRow("settings") << QStringLiteral("settingsButton") << int(PageLoader::PageSettings);
    QTest::newRow("server test") << QStringLiteral("serverTestButton") << int(PageLoader::PageServerTest);
    QTest::newRow("split tunnelling") << QStringLiteral("splitTunnelingButton")
                                      << int(PageLoader::PageSettingsSplitTunnelingOverview);
    QTest::newRow("the server card opens the list") << QStringLiteral("serverCard")
                                                    << int(PageLoader::PageSettingsServersList);
}

// The destination is read from the page controller's signal, so the test doesn't wait for the
// target page to be built. The count of one rules out a control that opens its page twice.
void TestPageHome::shortcuts()
{
    QFETCH(QString, control);
    QFETCH(int, page);

    QSignalSpy pushed(m_bench->pages(), &PageController::goToPage);
    QVERIFY(m_bench->click(item(control)));
    QCOMPARE(pushed.count(), 1);
    QCOMPARE(pushed.at(0).at(0).toInt(), page);
}

// The same button leads to different pages depending on the kind of server, so each row carries
// the server and the page expected for it.
void TestPageHome::informationButton_data()
{
    QTest::addColumn<QJsonObject>("row");
    QTest::addColumn<int>("page");

    QTest::newRow("a server of the user's own") << ownRow() << int(PageLoader::PageSettingsServerInfo);
    QTest::newRow("a server of the service, after its account") << serviceRow()
                                                                  << int(PageLoader::PageSettingsApiServerInfo);
}

void TestPageHome::informationButton()
{
    QFETCH(QJsonObject, row);
    QFETCH(int, page);

    // The row under test is the default at index 1, while the processed index is set to 0. The
    // button must therefore select the default server itself before opening its page.
    m_bench->storeServers(QJsonArray{plainRow(), row}, 1);
    m_servers->setProcessedServerIndex(0);
    QSignalSpy pushed(m_bench->pages(), &PageController::goToPage);
    QSignalSpy busy(m_bench->pages(), &PageController::showBusyIndicator);

    QVERIFY(m_bench->click(item(QStringLiteral("serverInfoButton"))));
    QCOMPARE(m_servers->getProcessedServerIndex(), 1);
    QCOMPARE(pushed.count(), 1);
    QCOMPARE(pushed.at(0).at(0).toInt(), page);
    // Only the service's account is waited for, and the wait is over again (the card the
    // page opens may wait for its own account afterwards).
    const bool serviceRow = page == int(PageLoader::PageSettingsApiServerInfo);
    // A server of the user's own opens its page without asking anyone, so not a single busy signal
    // is allowed, not even an off.
    if (!serviceRow) {
        QCOMPARE(busy.count(), 0);
        return;
    }
    // The first two signals must be a matching on and off. Later ones are allowed as long as the
    // last is an off, so the indicator doesn't stay on.
    QVERIFY(busy.count() >= 2);
    QCOMPARE(busy.at(0).at(0).toBool(), true);
    QCOMPARE(busy.at(1).at(0).toBool(), false);
    QCOMPARE(busy.last().at(0).toBool(), false);
}

void TestPageHome::connectClickStartsAnAttempt()
{
    // Points the processed index away from the default on purpose; if the click left it alone, the
    // comparison with 0 below would fail.
    m_servers->setProcessedServerIndex(1);
    QSignalSpy states(m_connection, &ConnectionController::connectionStateChanged);
    QVERIFY(m_bench->click(item(QStringLiteral("connectButton"))));

    // The default server is the one dialled; the attempt stops at the service check.
    QCOMPARE(m_servers->getProcessedServerIndex(), 0);
    QTRY_VERIFY(bannerText(QStringLiteral("errorBanner")).contains(QStringLiteral("ErrorCode: 103")));
    // Preparing, then back to no connection.
    QVERIFY(states.count() >= 2);
    // At least two state changes with nothing in progress afterwards mean that the attempt began
    // and was also ended.
    QVERIFY(!m_connection->isConnectionInProgress());
    QCOMPARE(item(QStringLiteral("connectButtonText"))->property("text").toString(), QStringLiteral("Connect"));
}

// A click during an attempt would normally mean disconnect. In the preparing state it is refused
// with a notice, and the attempt must still be running afterwards.
void TestPageHome::noDisconnectWhilePreparing()
{
    m_bench->reportConnectionState(Vpn::Preparing);
    QVERIFY(m_bench->click(item(QStringLiteral("connectButton"))));
    QTRY_COMPARE(bannerText(QStringLiteral("notificationBanner")),
                 QStringLiteral("Unable to disconnect during configuration preparation"));
    QVERIFY(m_connection->isConnectionInProgress());
}

void TestPageHome::promotionalLine()
{
    // The servers stored by `init()` carry no promotion, so the line has to come from the row
    // stored next.
    QVERIFY(!shown(QStringLiteral("adLabel")));
    m_bench->storeServers(QJsonArray{serviceRow()}, 0);
    // The layout gives the line its place at the next polish.
    QTRY_VERIFY(shown(QStringLiteral("adLabel")));
    QVERIFY(item(QStringLiteral("adHeaderText"))->property("text").toString().contains(QStringLiteral("Spring offer")));
    QCOMPARE(item(QStringLiteral("adDescriptionText"))->property("text").toString(),
             QStringLiteral("Two months for one"));
    m_bench->screenshot(QStringLiteral("promotional-line"));

    // Stays alive to the end of the test, so both clicks are recorded in the same list: one
    // address after the first click and still one after the second.
    testsupport::OpenedUrls opened;
    QVERIFY(m_bench->click(item(QStringLiteral("adLabel"))));
    QCOMPARE(opened.urls, QList<QUrl>{QUrl(QStringLiteral("https://127.0.0.1:1/offer"))});

    // The link comes from the service: anything but a web address is not opened.
    QJsonObject row = serviceRow();
    // `QJsonObject` values are copies, so changing the inner object doesn't touch the row. The
    // changed parts are put back from the inside out: `service_info` into `api_config`, then that
    // into the row.
    QJsonObject api = row.value(QStringLiteral("api_config")).toObject();
    QJsonObject info = api.value(QStringLiteral("service_info")).toObject();
    info.insert(QStringLiteral("ad_endpoint"), QStringLiteral("file:///etc/passwd"));
    api.insert(QStringLiteral("service_info"), info);
    row.insert(QStringLiteral("api_config"), api);
    m_bench->storeServers(QJsonArray{row}, 0);
    QTRY_VERIFY(shown(QStringLiteral("adLabel")));
    QVERIFY(m_bench->click(item(QStringLiteral("adLabel"))));
    // The click itself succeeds, since the line is still shown; what must not happen is a second
    // opened address.
    QCOMPARE(opened.urls.size(), 1);
}

VELMORIN_PAGE_TEST_MAIN(TestPageHome)

#include "tst_pagehome.moc"

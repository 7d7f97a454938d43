// The server list page in the whole client: what its header shows after a server was
// renamed on its card.

#include "pagebench.h"

#include "serverslistmodel.h"
#include "serversmodel.h"
#include "settings.h"
#include "velmorinapplication.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QQuickItem>
#include <QTest>

namespace {

// Two tests drive the real client through a shared bench: they store a fixed set of servers, open
// the list page, wait until its model has finished building, and measure items by object name. One
// compares the automatic choice's title before and after a rename; the other checks how a long
// title and its badge share a row. The order matters: measurements follow both the settled model
// and a draw, and a cleanup after each test returns the client to its start page.
const QString longPool = QStringLiteral("Frankfurt am Main Nord-West Rechenzentrum | Premium");

// A pool of four, a pool whose name is longer than a row, and the user's own server.
QJsonArray fixtureRows()
{
    QJsonArray rows;
    // Rows 0 to 3 share the short pool and row 4 gets the long one. The protocol alternates with
    // i, so rows 0, 2 and 4 are "owg" and rows 1 and 3 "vless".
    for (int i = 0; i < 5; ++i) {
        const QString pool = i < 4 ? QStringLiteral("Frankfurt | Premium") : longPool;
        rows.append(QJsonObject{
            {"config_version", 2},
            {"name", pool},
            {"hostName", QStringLiteral("127.0.0.%1").arg(10 + i)},
            {"api_config", QJsonObject{{"service_protocol", i % 2 ? "vless" : "owg"},
                                       {"server_country_code", "DE"},
                                       {"connection_uuid", QStringLiteral("conn-%1").arg(i)},
                                       {"auth_data", QJsonObject{{"api_key", "5f0c2a9e-1b7d-4e33-9a41-3c8e7d2b6f10"}}}}},
            {"displayInfo", QJsonObject{{"pool", pool}}},
        });
    }
    rows.append(QJsonObject{
        {"hostName", "127.0.0.20"},
        {"description", "Office"},
        {"userName", "root"},
        {"password", "test-only"},
        {"defaultContainer", "ostrelo-owg"},
        {"containers", QJsonArray{QJsonObject{{"container", "ostrelo-owg"}, {"owg", QJsonObject{{"last_config", "{}"}}}}}},
    });
    return rows;
}

// Both constants are positions in the array built above, and the page's object names end in them,
// as in serverRow_4 and serverSettings_5. Changing the number or order of fixture rows means
// changing these too.
constexpr int longRow = 4;
constexpr int ownRow = 5;

struct Geometry
{
    QString text;
    qreal implicitWidth = 0;
    qreal width = 0;
    bool truncated = false;
    QPointF scenePosition;
};

// A missing item gives a default Geometry with an empty text, so comparing the text exposes a
// failed lookup without dereferencing null.
Geometry geometryOf(QQuickItem *text)
{
    if (!text)
        return {};
    return {text->property("text").toString(), text->implicitWidth(), text->width(),
            text->property("truncated").toBool(), text->mapToScene(QPointF(0, 0))};
}

} // namespace

class TestServersListPage : public QObject
{
    Q_OBJECT

private:
    PageBench &bench = PageBench::instance();

    ServersModel *servers() const { return bench.published<ServersModel>("ServersModel"); }

    // Finds visible items of the current page only; anything hidden comes back as null.
    QQuickItem *onPage(const QString &objectName) const
    {
        return PageBench::find(bench.currentPage(), objectName, true);
    }

    // Other rows hold a "serverTitle" too, so the search is narrowed to the automatic choice's row
    // first.
    QQuickItem *autoSelectTitle() const
    {
        QQuickItem *row = onPage(QStringLiteral("autoSelectRow"));
        return row ? PageBench::find(row, QStringLiteral("serverTitle")) : nullptr;
    }

    // Returns as soon as the model stops building, and false after ten seconds or when the view or
    // its model is absent.
    bool listSettled() const
    {
        QQuickItem *view = onPage(QStringLiteral("serversListView"));
        auto *model = view ? view->property("listModel").value<ServersListModel *>() : nullptr;
        return model && QTest::qWaitFor([model] { return !model->building(); }, 10000);
    }

private slots:
    // Qt Test runs this after each test function, also a failed one, so the next test does not
    // start in the middle of a page transition.
    void cleanup()
    {
        bench.goToStartPage();
        QQuickItem *stack = bench.find(QStringLiteral("tabBarStackView"));
        QTRY_VERIFY(stack && !stack->property("busy").toBool());
    }

    // The automatic choice's row heads the list: its whole text shows, and it shows where
    // it showed before, also once a server was renamed on its card and the list is shown
    // again.
    void headerStaysWholeAfterARename()
    {
        bench.storeServers(fixtureRows(), ownRow);
        QVERIFY(bench.goToPage(PageLoader::PageSettingsServersList));
        QVERIFY(listSettled());
        // Qt Quick puts off layout work until just before a frame, so sizes and positions are read
        // after a draw.
        bench.drawOnce();
        const Geometry before = geometryOf(autoSelectTitle());
        QCOMPARE(before.text, QString("Fastest available server"));
        QVERIFY(!bench.screenshot(QStringLiteral("servers-list-before-rename")).isNull());
        // The implicit width is what the uncut text needs: a title needing 180 px in 150 px fails
        // here and reports "150 of 180 px shown".
        QVERIFY2(!before.truncated && before.implicitWidth <= before.width,
                 qPrintable(QStringLiteral("%1 of %2 px shown").arg(before.width).arg(before.implicitWidth)));

        // The user opens the own server's card, renames it and comes back.
        QVERIFY(bench.click(onPage(QStringLiteral("serverSettings_%1").arg(ownRow))));
        QVERIFY(bench.waitForPage("PageSettingsServerInfo"));
        QVERIFY(bench.click(onPage("renameServerButton")));
        QQuickItem *drawer = onPage("renameServerDrawer");
        QVERIFY(PageBench::waitForDrawer(drawer, true));
        QQuickItem *field = onPage("serverNameField");
        QVERIFY(field);
        // The typed text has to replace the present name, since the checks below expect "Lab" and
        // not "OfficeLab".
        QVERIFY(bench.typeInto(field->property("textField").value<QQuickItem *>(), QStringLiteral("Lab")));
        QVERIFY(bench.click(onPage("saveServerNameButton")));
        QVERIFY(PageBench::waitForDrawer(drawer, false));
        QTRY_COMPARE(servers()->data(ownRow, ServersModel::NameRole).toString(), QString("Lab"));
        QVERIFY(bench.click(onPage("backButton")));
        QVERIFY(bench.waitForPage("PageSettingsServersList"));
        QVERIFY(listSettled());
        // Each retry looks the row up again, and value(0) gives an empty string while there are no
        // texts, so the wait goes on until the new name is drawn.
        QTRY_COMPARE(PageBench::textsOf(onPage(QStringLiteral("serverRow_%1").arg(ownRow))).value(0), QString("Lab"));
        bench.drawOnce();

        const Geometry after = geometryOf(autoSelectTitle());
        // Taken before the checks, because a failing QVERIFY leaves the test at once and the
        // picture would be lost.
        QVERIFY(!bench.screenshot(QStringLiteral("servers-list-after-rename")).isNull());
        QVERIFY2(!after.truncated && after.implicitWidth <= after.width,
                 qPrintable(QStringLiteral("%1 of %2 px shown").arg(after.width).arg(after.implicitWidth)));
        // Scene coordinates also reveal a shift caused by a parent, such as a list that came back
        // scrolled.
        QCOMPARE(after.scenePosition, before.scenePosition);
    }

    // A name longer than the row gives way to its badge: the name is cut, the badge shows
    // whole before the row's health and settings.
    void longTitleKeepsItsBadge()
    {
        bench.storeServers(fixtureRows(), ownRow);
        QVERIFY(bench.goToPage(PageLoader::PageSettingsServersList));
        QVERIFY(listSettled());
        bench.drawOnce();
        QQuickItem *row = onPage(QStringLiteral("serverRow_%1").arg(longRow));
        QVERIFY(row);
        QQuickItem *title = PageBench::find(row, QStringLiteral("serverTitle"));
        QQuickItem *badge = PageBench::find(row, QStringLiteral("serverBadge"));
        QQuickItem *settings = PageBench::find(row, QStringLiteral("serverSettings_%1").arg(longRow));
        QVERIFY(title && badge && settings);
        QVERIFY(title->property("truncated").toBool());
        QVERIFY(badge->isVisible());
        QVERIFY(badge->width() >= badge->implicitWidth());
        // Title, badge and settings button may have different parents, so their edges are compared
        // in scene coordinates: the title ends before the badge starts, and the badge ends before
        // the button.
        const QRectF badgeArea = badge->mapRectToScene(QRectF(0, 0, badge->width(), badge->height()));
        const QRectF titleArea = title->mapRectToScene(QRectF(0, 0, title->width(), title->height()));
        QVERIFY(badgeArea.left() >= titleArea.right());
        QVERIFY(badgeArea.right() <= settings->mapToScene(QPointF(0, 0)).x());
        QVERIFY(!bench.screenshot(QStringLiteral("servers-list-long-title")).isNull());
    }
};

VELMORIN_PAGE_TEST_MAIN(TestServersListPage)

#include "tst_serverslistpage.moc"

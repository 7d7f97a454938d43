// The server list and the card of one server in the whole client: rows of a subscription
// grouped by pool, a group folded open, the flag of a country the service names by an alias,
// the card of the user's own server with its renaming and removal.

#include "pagebench.h"

#include "pagecontroller.h"
#include "serverslistmodel.h"
#include "serversmodel.h"
#include "settings.h"
#include "velmorinapplication.h"

#include <QColor>
#include <QJsonArray>
#include <QJsonObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QTest>

namespace {

const QString subscription = QStringLiteral("5f0c2a9e-1b7d-4e33-9a41-3c8e7d2b6f10");
const QString frankfurt = QStringLiteral("Frankfurt | Premium");
const QString tallinn = QStringLiteral("Tallinn");
constexpr int ownRow = 5;

// A row of the subscription's v1 configurations. Health probes of the list only reach
// loopback addresses.
QJsonObject serviceRow(const QString &pool, const QString &protocol, const QString &country, int number,
                       const QString &subscriptionId = subscription)
{
    return QJsonObject{
        {"config_version", 2},
        {"name", pool},
        {"hostName", QStringLiteral("127.0.0.%1").arg(10 + number)},
        {"api_config", QJsonObject{{"service_protocol", protocol},
                                   {"server_country_code", country},
                                   {"connection_uuid", QStringLiteral("conn-%1").arg(number)},
                                   {"env", "premium"},
                                   {"auth_data", QJsonObject{{"api_key", subscriptionId}}}}},
        {"displayInfo", QJsonObject{{"pool", pool}}},
    };
}

QJsonArray fixtureRows()
{
    return QJsonArray{
        serviceRow(frankfurt, "owg", "DE", 0),
        serviceRow(frankfurt, "vless", "DE", 1),
        serviceRow(frankfurt, "owg", "DE", 2),
        serviceRow(tallinn, "wireguard", "EST", 3),
        serviceRow(tallinn, "wireguard", "EST", 4),
        QJsonObject{
            {"hostName", "127.0.0.20"},
            {"description", "Office"},
            {"userName", "root"},
            {"password", "test-only"},
            {"defaultContainer", "ostrelo-owg"},
            {"containers", QJsonArray{QJsonObject{{"container", "ostrelo-owg"},
                                                  {"owg", QJsonObject{{"last_config", "{}"}}}}}},
        },
    };
}

QString groupKey(const QString &pool)
{
    return QStringLiteral("v1|%1|%2").arg(subscription, pool);
}

// The list's lines of the kind "row", by row number, in their order, once the list shows
// the store (its lines are computed off the GUI thread).
QList<int> shownRows(QQuickItem *listView)
{
    QList<int> rows;
    auto *model = listView ? listView->property("listModel").value<ServersListModel *>() : nullptr;
    if (!model || !QTest::qWaitFor([model] { return !model->building(); }, 10000))
        return rows;
    for (const ServersListItemPtr &item : model->items()) {
        if (item->kind == ServersListItem::Kind::Row)
            rows.append(item->sourceIndex);
    }
    return rows;
}

QString textOf(QQuickItem *item)
{
    return item ? item->property("text").toString() : QString();
}

// How many distinct colours a region of the screenshot holds: a blank area has one.
int coloursIn(const QImage &image, const QRect &region)
{
    QSet<QRgb> colours;
    for (int y = region.top(); y <= region.bottom(); ++y) {
        for (int x = region.left(); x <= region.right(); ++x)
            colours.insert(image.pixel(x, y));
    }
    return colours.size();
}

} // namespace

class TestServerPages : public QObject
{
    Q_OBJECT

private:
    PageBench &bench = PageBench::instance();

    ServersModel *servers() const { return bench.published<ServersModel>("ServersModel"); }
    QJsonArray storedServers() const { return bench.app().settingsForTesting()->serversArray(); }

    // An item of the page on top of the stack: pages stacked without a transition stay
    // visible below it.
    QQuickItem *onPage(const QString &objectName, bool visibleOnly = true) const
    {
        return PageBench::find(bench.currentPage(), objectName, visibleOnly);
    }

    // The list once the health run its opening started has ended, so that its rows stay.
    QQuickItem *openList()
    {
        bench.storeServers(fixtureRows(), ownRow);
        QQuickItem *page = bench.goToPage(PageLoader::PageSettingsServersList);
        QObject *health = bench.published<QObject>("HealthCheckController");
        if (!page || !health)
            return nullptr;
        if (!QTest::qWaitFor([health] { return !health->property("probing").toBool(); }, 10000))
            return nullptr;
        return PageBench::find(page, QStringLiteral("serversListView"));
    }

    // A drawer's buttons take clicks once its panel has risen.
    static bool drawerRisen(QQuickItem *drawer)
    {
        QQuickItem *panel = drawer ? PageBench::find(drawer, QStringLiteral("drawerPanel")) : nullptr;
        return panel && drawer->property("isExpanded").toBool()
            && qFuzzyCompare(panel->y(), drawer->height() - drawer->property("expandedHeight").toReal());
    }

    QQuickItem *openCard()
    {
        bench.storeServers(fixtureRows(), ownRow);
        servers()->setProcessedServerIndex(ownRow);
        return bench.goToPage(PageLoader::PageSettingsServerInfo);
    }

private slots:
    // Every test starts on a stack at rest: no page is still fading in or out.
    void cleanup()
    {
        bench.goToStartPage();
        QQuickItem *stack = bench.find(QStringLiteral("tabBarStackView"));
        QTRY_VERIFY(stack && !stack->property("busy").toBool());
    }

    void listGroupsRowsAndUnfolds()
    {
        QQuickItem *list = openList();
        QVERIFY(list);
        // Frankfurt collapsed: one owg row and the VLESS row; Tallinn one of its two
        // WireGuard rows; the own server alone.
        QCOMPARE(shownRows(list), (QList<int>{0, 1, 3, ownRow}));

        QQuickItem *frankfurtHeader = onPage("serverGroupHeader_" + groupKey(frankfurt), true);
        QQuickItem *tallinnHeader = onPage("serverGroupHeader_" + groupKey(tallinn), true);
        QVERIFY(frankfurtHeader && tallinnHeader);
        QCOMPARE(textOf(PageBench::find(frankfurtHeader, "groupHeaderCount")), QString("3× +"));
        QCOMPARE(textOf(PageBench::find(tallinnHeader, "groupHeaderCount")), QString("2× +"));

        QVERIFY(bench.click(frankfurtHeader));
        QTRY_COMPARE(shownRows(list), (QList<int>{0, 2, 1, 3, ownRow}));
        frankfurtHeader = onPage("serverGroupHeader_" + groupKey(frankfurt), true);
        QCOMPARE(textOf(PageBench::find(frankfurtHeader, "groupHeaderCount")), QString("3× −"));

        QQuickItem *titleOfFirst = PageBench::find(onPage("serverRow_0"), "serverTitle");
        QCOMPARE(textOf(titleOfFirst), QString("Frankfurt"));
        QVERIFY(PageBench::find(onPage("serverRow_0"), "serverBadge")->isVisible());
        QCOMPARE(textOf(PageBench::find(onPage("serverRow_1"), "serverDescription")), QString("VLESS"));
        QCOMPARE(textOf(PageBench::find(onPage("serverRow_0"), "serverDescription")), QString("OstreloWG"));

        // The service names Estonia "EST"; its flag is Estonia's, drawn from the resources.
        QQuickItem *flag = PageBench::find(onPage("serverRow_3"), "serverFlag");
        QVERIFY(flag);
        QCOMPARE(flag->property("source").toUrl(), QUrl("qrc:/countriesFlags/images/flagKit/EE.svg"));
        QCOMPARE(flag->property("status").toInt(), 1); // Image.Ready: the resource exists

        const QImage shot = bench.screenshot(QStringLiteral("servers-list-two-groups"));
        QVERIFY(!shot.isNull());
        const QRectF flagArea = flag->mapRectToScene(QRectF(0, 0, flag->width(), flag->height()));
        const qreal scale = shot.width() / bench.window()->width();
        const QRect flagPixels(qRound(flagArea.x() * scale), qRound(flagArea.y() * scale),
                               qRound(flagArea.width() * scale), qRound(flagArea.height() * scale));
        QVERIFY2(coloursIn(shot, flagPixels) >= 3, "the flag shows its three stripes");
    }

    void ownServerSettingsOpenItsCard()
    {
        QQuickItem *list = openList();
        QVERIFY(list);
        QVERIFY(bench.click(onPage(QStringLiteral("serverSettings_%1").arg(ownRow))));
        QTRY_VERIFY(bench.showsPage("PageSettingsServerInfo"));
        QCOMPARE(servers()->getProcessedServerIndex(), ownRow);
    }

    void cardShowsTheServerAndRenamesIt()
    {
        QVERIFY(openCard());
        QCOMPARE(textOf(onPage("serverNameHeader", true)), QString("Office"));
        QCOMPARE(textOf(onPage("serverCardDescription", true)), QString("root · 127.0.0.20"));
        QVERIFY(onPage("removeServerButton", true));
        QVERIFY2(!onPage("resetApiConfigButton", true), "only servers of the Telegram API kind reset their API");
        QVERIFY(!bench.screenshot(QStringLiteral("server-card")).isNull());

        QVERIFY(bench.click(onPage("renameServerButton", true)));
        QTRY_VERIFY(drawerRisen(onPage("renameServerDrawer")));
        QQuickItem *field = onPage("serverNameField", true);
        QVERIFY(field);
        auto *input = field->property("textField").value<QQuickItem *>();
        QVERIFY(input);
        QCOMPARE(input->property("text").toString(), QString("Office"));

        // An empty name is ignored: nothing is stored and the drawer stays.
        QVERIFY(bench.typeInto(input, QString()));
        QVERIFY(bench.click(onPage("saveServerNameButton", true)));
        QCOMPARE(servers()->data(ownRow, ServersModel::NameRole).toString(), QString("Office"));
        QCOMPARE(storedServers().at(ownRow)["description"].toString(),
                 QString("Office"));
        QVERIFY(onPage("renameServerDrawer")->property("isExpanded").toBool());

        QVERIFY(bench.typeInto(input, QStringLiteral("Lab")));
        QVERIFY(bench.click(onPage("saveServerNameButton", true)));
        QTRY_VERIFY(onPage("renameServerDrawer")->property("isCollapsed").toBool());
        QCOMPARE(storedServers().at(ownRow)["description"].toString(),
                 QString("Lab"));
        QTRY_COMPARE(textOf(onPage("serverNameHeader", true)), QString("Lab"));
    }

    void deletingTheChosenSubscriptionShowsAllAgain()
    {
        const QString other = QStringLiteral("9d41c7e2-0a6b-4f58-b3c9-2e7f1a0d8c55");
        QJsonArray rows = fixtureRows();
        rows.append(serviceRow(QStringLiteral("Oslo"), "vless", "NO", 6, other));
        bench.storeServers(rows, ownRow);
        bench.app().settingsForTesting()->setServersSubscriptionFilter(other);
        QVERIFY(bench.goToPage(PageLoader::PageSettingsServersList));
        QQuickItem *list = onPage("serversListView");
        QVERIFY(list);
        QCOMPARE(shownRows(list), QList<int>{6});

        QQuickItem *filter = onPage("subscriptionFilter");
        QVERIFY(filter);
        QCOMPARE(textOf(PageBench::find(filter, "filterCurrentText")), QString("Subscription 1a0d8c55"));
        QCOMPARE(filter->property("entries").toList().size(), 4); // all, two subscriptions, the own server's "Other"
        QVERIFY(QMetaObject::invokeMethod(filter, "open"));
        QQuickItem *remove = nullptr;
        QTRY_VERIFY((remove = bench.find("filterDelete_" + other, true)));
        QVERIFY(bench.click(remove));
        QTRY_VERIFY(drawerRisen(bench.find("questionDrawer")));
        QVERIFY(bench.click(bench.find("yesButton", true)));

        QTRY_COMPARE(servers()->getServersCount(), rows.size() - 1);
        QCOMPARE(storedServers().size(), rows.size() - 1);
        QCOMPARE(bench.app().settingsForTesting()->getServersSubscriptionFilter(), QString("all"));
        QCOMPARE(shownRows(list), (QList<int>{0, 1, 3, ownRow}));
        QVERIFY2(!filter->isVisible(), "one subscription left: nothing to choose");
    }

    void removingTheServerReturnsToTheList()
    {
        bench.storeServers(fixtureRows(), ownRow);
        QVERIFY(bench.goToPage(PageLoader::PageSettingsServersList));
        servers()->setProcessedServerIndex(ownRow);
        QVERIFY(bench.goToPage(PageLoader::PageSettingsServerInfo));

        QVERIFY(bench.click(onPage("removeServerButton", true)));
        QTRY_VERIFY(drawerRisen(bench.find("questionDrawer")));
        QVERIFY(bench.click(bench.find("yesButton", true)));

        QTRY_VERIFY(bench.showsPage("PageSettingsServersList"));
        QCOMPARE(servers()->getServersCount(), ownRow);
        QCOMPARE(storedServers().size(), ownRow);
    }
};

VELMORIN_PAGE_TEST_MAIN(TestServerPages)

#include "tst_serverpages.moc"

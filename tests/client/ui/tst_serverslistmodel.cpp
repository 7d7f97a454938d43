// The server list's model over a real store: what it computes off the GUI thread reaches
// its views as the lines removed, inserted and changed, never as a new list, and a newer
// state supersedes a computation under way.

#include "serverslistmodel.h"
#include "serverstesting.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

using serverstesting::json;

namespace {

QJsonObject plain(const QString &subscription, const QString &pool, const QString &protocol, int number)
{
    return QJsonObject{
        {"config_version", 2},
        {"name", pool},
        {"api_config", QJsonObject{{"service_protocol", protocol},
                                   {"connection_uuid", QStringLiteral("conn-%1").arg(number)},
                                   {"auth_data", QJsonObject{{"api_key", subscription}}}}},
        {"displayInfo", QJsonObject{{"pool", pool}, {"countryCode", "DE"}}},
    };
}

QJsonObject own(const QString &name, const QString &protocol)
{
    return QJsonObject{{"description", name},
                       {"hostName", "203.0.113.9"},
                       {"displayInfo", QJsonObject{{"protocol", protocol}, {"countryCode", "FI"}}}};
}

// Two subscriptions in groups of three protocols, and two own servers at the end.
QJsonArray fixtureRows(int groups = 6)
{
    static const QStringList protocols{"owg", "vless", "wireguard"};
    QJsonArray rows;
    for (int i = 0; i < groups * 3; ++i)
        rows.append(plain(QStringLiteral("s%1").arg(i % 2), QStringLiteral("City %1").arg(i / 3), protocols.at(i % 3), i));
    rows.append(own("Home", "owg"));
    rows.append(own("Office", "wireguard"));
    return rows;
}

QStringList keysOf(const ServersListModel &model)
{
    QStringList keys;
    for (const ServersListItemPtr &item : model.items())
        keys.append(item->key);
    return keys;
}

int lineOfRow(const ServersListModel &model, int sourceIndex)
{
    for (qsizetype i = 0; i < model.items().size(); ++i) {
        const ServersListItem &item = *model.items().at(i);
        if (item.kind == ServersListItem::Kind::Row && item.sourceIndex == sourceIndex)
            return int(i);
    }
    return -1;
}

bool settled(const ServersListModel &model)
{
    return QTest::qWaitFor([&] { return !model.building(); }, 10000);
}

struct Announcements
{
    explicit Announcements(ServersListModel *model)
        : inserted(model, &QAbstractItemModel::rowsInserted), removed(model, &QAbstractItemModel::rowsRemoved),
          changed(model, &QAbstractItemModel::dataChanged), reset(model, &QAbstractItemModel::modelReset),
          moved(model, &QAbstractItemModel::rowsMoved), layout(model, &QAbstractItemModel::layoutChanged)
    {
    }

    QSignalSpy inserted;
    QSignalSpy removed;
    QSignalSpy changed;
    QSignalSpy reset;
    QSignalSpy moved;
    QSignalSpy layout;
};

} // namespace

class TestServersListModel : public QObject, protected serverstesting::ServersModelFixture
{
    Q_OBJECT

private:
    std::unique_ptr<ServersModel> m_servers;
    std::unique_ptr<ServersListModel> m_list;
    std::unique_ptr<QAbstractItemModelTester> m_tester;

    // The list over the stored rows, once it shows them; every announcement it makes is
    // checked against what it holds.
    bool showList(const QJsonArray &rows, int defaultIndex = 0)
    {
        m_list.reset();
        m_servers = modelOver(rows);
        m_servers->setDefaultServerIndex(defaultIndex);
        m_list = std::make_unique<ServersListModel>();
        m_tester = std::make_unique<QAbstractItemModelTester>(m_list.get(),
                                                              QAbstractItemModelTester::FailureReportingMode::QtTest);
        m_list->setServers(m_servers.get());
        m_list->setSelectedIndex(defaultIndex);
        return settled(*m_list);
    }

    // What a list made afresh over the same store shows.
    ServersListItems freshLines() const
    {
        ServersListModel fresh;
        fresh.setServers(m_servers.get());
        fresh.setSelectedIndex(m_list->selectedIndex());
        fresh.setSubscriptionFilter(m_list->subscriptionFilter());
        for (const ServersListItemPtr &item : m_list->items()) {
            if (item->kind == ServersListItem::Kind::Header && item->expanded)
                fresh.toggleGroup(item->groupKey);
        }
        if (!settled(fresh))
            qFatal("the fresh list did not settle");
        return fresh.items();
    }

    static bool sameLines(const ServersListItems &a, const ServersListItems &b)
    {
        return std::equal(a.cbegin(), a.cend(), b.cbegin(), b.cend(),
                          [](const ServersListItemPtr &x, const ServersListItemPtr &y) { return *x == *y; });
    }

private slots:
    void initTestCase()
    {
        QVERIFY(setUpStore("serverslistmodel"));
        m_settings = std::make_shared<Settings>();
    }

    void cleanup()
    {
        m_tester.reset();
        m_list.reset();
        m_servers.reset();
    }

    // A changed row redraws its own line and nothing else.
    void oneChangedRowChangesOnlyItsLine_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("row");
        QTest::newRow("a health result of an own server") << "health" << 19;
        QTest::newRow("a rename of a pool's server (its group stays)") << "rename" << 1;
    }

    void oneChangedRowChangesOnlyItsLine()
    {
        QFETCH(QString, change);
        QFETCH(int, row);
        QVERIFY(showList(fixtureRows()));
        const int line = lineOfRow(*m_list, row);
        QVERIFY(line >= 0);
        const QStringList keysBefore = keysOf(*m_list);
        const ServersListItems before = m_list->items();
        Announcements announced(m_list.get());

        if (change == "health")
            m_servers->setHealthResult(row, 42);
        else
            QVERIFY(m_servers->setData(m_servers->index(row), QStringLiteral("Mine"), ServersModel::NameRole));
        QVERIFY(settled(*m_list));

        QCOMPARE(announced.reset.count(), 0);
        QCOMPARE(announced.inserted.count(), 0);
        QCOMPARE(announced.removed.count(), 0);
        QCOMPARE(announced.moved.count(), 0);
        QCOMPARE(announced.layout.count(), 0);
        QCOMPARE(announced.changed.count(), 1);
        QCOMPARE(announced.changed.first().at(0).toModelIndex().row(), line);
        QCOMPARE(announced.changed.first().at(1).toModelIndex().row(), line);
        QCOMPARE(keysOf(*m_list), keysBefore);
        for (qsizetype i = 0; i < before.size(); ++i) {
            if (i != line)
                QVERIFY2(m_list->items().at(i) == before.at(i), "the other lines are the same lines");
        }
        const ServersListItem &shown = *m_list->items().at(line);
        if (change == "health")
            QCOMPARE(shown.healthLatency, 42);
        else
            QCOMPARE(shown.title, QString("Mine"));
    }

    // A group whose title now sorts elsewhere is taken out and put in again; the other
    // groups keep their lines.
    void regroupedRowMovesOnlyItsGroup()
    {
        QVERIFY(showList(fixtureRows()));
        const ServersListItems before = m_list->items();
        Announcements announced(m_list.get());
        // "Home" (row 18) is the own servers' first in title order; as "Zulu" it is their last.
        QVERIFY(m_servers->setData(m_servers->index(18), QStringLiteral("Zulu"), ServersModel::NameRole));
        QVERIFY(settled(*m_list));

        QCOMPARE(announced.reset.count(), 0);
        QCOMPARE(announced.removed.count(), 1);
        QCOMPARE(announced.inserted.count(), 1);
        QCOMPARE(announced.removed.first().at(2).toInt() - announced.removed.first().at(1).toInt(), 0);
        QCOMPARE(announced.inserted.first().at(2).toInt() - announced.inserted.first().at(1).toInt(), 0);
        QCOMPARE(m_list->items().last()->title, QString("Zulu"));
        int kept = 0;
        for (const ServersListItemPtr &item : m_list->items())
            kept += before.contains(item);
        QCOMPARE(kept, before.size() - 1);
        QVERIFY(sameLines(m_list->items(), freshLines()));
    }

    // A confirmed subscription appends its rows: they come in around the shown lines,
    // which stay as they are.
    void appendedRowsAreInserted()
    {
        QVERIFY(showList(fixtureRows(2)));
        const ServersListItems before = m_list->items();
        Announcements announced(m_list.get());
        QJsonArray added;
        for (int i = 0; i < 30; ++i)
            added.append(plain("s9", QStringLiteral("Town %1").arg(i), "vless", 100 + i));
        QVERIFY(m_servers->addServers(added));
        QVERIFY(settled(*m_list));

        QCOMPARE(announced.reset.count(), 0);
        QCOMPARE(announced.removed.count(), 0);
        QCOMPARE(announced.changed.count(), 0);
        QVERIFY(announced.inserted.count() >= 1);
        QCOMPARE(m_list->count(), before.size() + 30);
        for (const ServersListItemPtr &item : before)
            QVERIFY(m_list->items().contains(item));
        QVERIFY(sameLines(m_list->items(), freshLines()));
    }

    // Whatever the store and the view do, the lines kept up to date change by change are
    // the lines a new list shows.
    void changesKeepTheListAsANewOneWouldShowIt()
    {
        QVERIFY(showList(fixtureRows()));
        const QList<std::function<void()>> steps{
            [&] { m_servers->setHealthResult(3, 80); },
            [&] { m_list->toggleGroup(QStringLiteral("v1|s0|City 2")); },
            [&] { m_list->setSelectedIndex(7); },
            [&] { m_servers->addServers(QJsonArray{plain("s0", "City 2", "hysteria2", 50), own("Attic", "vless")}); },
            [&] { m_list->setSubscriptionFilter(QStringLiteral("s1")); },
            [&] { m_list->setSubscriptionFilter(QStringLiteral("__other__")); },
            [&] { m_list->setSubscriptionFilter(QString()); },
            [&] { m_servers->removeSubscription(QStringLiteral("s0")); },
            [&] { m_servers->removeServer(0); },
            [&] { m_servers->setData(m_servers->index(2), QStringLiteral("Aaa | Premium"), ServersModel::NameRole); },
            [&] { m_servers->removeAllServers(); },
        };
        for (qsizetype i = 0; i < steps.size(); ++i) {
            steps.at(i)();
            QVERIFY(settled(*m_list));
            QVERIFY2(sameLines(m_list->items(), freshLines()), qPrintable(QStringLiteral("after step %1").arg(i)));
        }
        QCOMPARE(m_list->count(), 0);
    }

    // A request made while a computation runs makes that computation's result useless:
    // what is shown after the request includes it.
    void newerStateSupersedesTheRunningComputation()
    {
        QVERIFY(showList(fixtureRows(400)));
        const QString first = QStringLiteral("v1|s0|City 2");
        const QString second = QStringLiteral("v1|s1|City 3");
        bool secondRequested = false;
        QList<bool> shownWithSecond;
        const auto shownOpen = [this](const QString &group) {
            for (const ServersListItemPtr &item : m_list->items()) {
                if (item->kind == ServersListItem::Kind::Header && item->groupKey == group)
                    return item->expanded;
            }
            return false;
        };
        connect(m_list.get(), &ServersListModel::rebuilt, this, [&] {
            if (secondRequested)
                shownWithSecond.append(shownOpen(second));
        });
        const int rebuildsBefore = m_list->rebuilds();
        m_list->toggleGroup(first);
        // The computation starts on the next turn of the event loop; its result cannot be
        // taken before the event loop turns again.
        QCoreApplication::processEvents();
        QCOMPARE(m_list->rebuilds(), rebuildsBefore);
        m_list->toggleGroup(second);
        secondRequested = true;
        QVERIFY(settled(*m_list));
        QCOMPARE(shownWithSecond, QList<bool>{true});
        QVERIFY(shownOpen(first));
    }

    // The filter entries: all, each subscription (its id's tail), and the rest.
    void filterEntries()
    {
        QJsonArray rows = fixtureRows(2);
        rows.append(plain("0b1e-44aa-9c3d-7f21e5d0a9b8", "Riga", "owg", 77));
        QVERIFY(showList(rows));
        QStringList entries;
        for (const QVariant &entry : m_list->subscriptionEntries()) {
            const QVariantMap map = entry.toMap();
            entries << map.value("value").toString() + u'/' + map.value("tail").toString() + u'/'
                    + (map.value("deletable").toBool() ? "x" : "-");
        }
        QCOMPARE(entries, (QStringList{"//-", "s0/s0/x", "s1/s1/x", "0b1e-44aa-9c3d-7f21e5d0a9b8/e5d0a9b8/x",
                                       "__other__//-"}));
    }
};

QTEST_MAIN(TestServersListModel)

#include "tst_serverslistmodel.moc"

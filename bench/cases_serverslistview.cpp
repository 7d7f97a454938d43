// The server list's grouping, as the list view runs it on the GUI thread after every change
// of the store: the rules of Components/serverslist.js over display records.

#include "bench.h"

#include <QFile>
#include <QHash>
#include <QJSEngine>
#include <QJSValue>
#include <QStringList>

#include <algorithm>
#include <memory>

namespace {

// The rules file as a plain script: its ".pragma library" line is for QML only.
QString rulesScript()
{
    QFile file(QStringLiteral(VELMORIN_SERVERS_LIST_RULES));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("bench: cannot read the server list's rules");
    QString text = QString::fromUtf8(file.readAll());
    return text.replace(QLatin1String(".pragma library"), QString());
}

struct Row
{
    QString key;
    QString title;
    int rank;
    int index;
};

// n rows in groups of four locations each, several protocols, two subscriptions.
QList<Row> rowsOf(int n)
{
    static const QStringList protocols{"owg", "vless", "wireguard", "hysteria2"};
    QList<Row> rows;
    for (int i = 0; i < n; ++i)
        rows.append({QStringLiteral("v1|s%1|City %2").arg(i % 2).arg(i / 4), QStringLiteral("City %1").arg(i / 4),
                     int(i % protocols.size()), i});
    return rows;
}

} // namespace

VELMORIN_BENCH_CASE(serversListGroups, "the server list view's grouping, sorting and visible rows (JavaScript, GUI thread)",
                    "grouping the same rows by key and sorting groups and rows in C++", {100, 1000, 10000})
{
    auto engine = std::make_shared<QJSEngine>();
    const QJSValue loaded = engine->evaluate(rulesScript());
    if (loaded.isError())
        qFatal("bench: the rules did not load: %s", qPrintable(loaded.toString()));
    static const QStringList protocols{"owg", "vless", "wireguard", "hysteria2"};
    QJSValue rows = engine->newArray(uint(size));
    for (int i = 0; i < size; ++i) {
        QJSValue row = engine->newObject();
        row.setProperty(QStringLiteral("sourceIndex"), i);
        row.setProperty(QStringLiteral("name"), QStringLiteral("City %1 | Premium").arg(i / 4));
        row.setProperty(QStringLiteral("groupName"), QStringLiteral("City %1").arg(i / 4));
        row.setProperty(QStringLiteral("protocol"), protocols.at(i % protocols.size()));
        row.setProperty(QStringLiteral("subscriptionId"), QStringLiteral("sub-%1").arg(i % 2));
        row.setProperty(QStringLiteral("countryCode"), QStringLiteral("FI"));
        row.setProperty(QStringLiteral("healthLatency"), -2);
        rows.setProperty(uint(i), row);
    }
    const QJSValue run = engine->evaluate(QStringLiteral(
        "(function (rows) {"
        "  var groups = buildGroups(rows, { filter: '', knownSubscriptions: ['sub-0', 'sub-1'], selectedIndex: 3,"
        "                                   expandedGroups: {} });"
        "  return listItems(groups, 3).length;"
        "})"));
    auto items = std::make_shared<int>(0);
    const auto fixture = std::make_shared<QList<Row>>(rowsOf(size));
    return bench::Run{
        [engine, run, rows, items] { *items = run.call({rows}).toInt(); },
        [fixture] {
            QHash<QString, QList<Row>> groups;
            for (const Row &row : *fixture)
                groups[row.key].append(row);
            QList<QList<Row> *> ordered;
            for (auto it = groups.begin(); it != groups.end(); ++it) {
                std::sort(it->begin(), it->end(),
                          [](const Row &a, const Row &b) { return a.rank != b.rank ? a.rank < b.rank : a.index < b.index; });
                ordered.append(&it.value());
            }
            std::sort(ordered.begin(), ordered.end(),
                      [](const QList<Row> *a, const QList<Row> *b) { return a->first().title < b->first().title; });
        },
        [items] { return QStringLiteral("%1 list items").arg(*items); },
    };
}

#pragma once

// For tests of code that drives the filter engine: its active filters, and what nft lists of
// the table "inet velmorin" compared with them. Header only: the test links the engine.

#include "firewall/filterengine.h"
#include "testsupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QStringList>

#include <algorithm>

namespace testsupport {

// The engine's active filters, in evaluation order.
inline QList<fwpm::Filter> activeFilters()
{
    fwpm::EngineHandle session = 0;
    QList<fwpm::Filter> filters;
    if (fwpm::engineOpen(fwpm::Session{}, &session) != 0)
        return {};
    fwpm::filterEnum(session, &filters);
    fwpm::engineClose(session);
    return filters;
}

// The same in the order they were added.
inline QList<fwpm::Filter> activeFiltersInOrderAdded()
{
    QList<fwpm::Filter> filters = activeFilters();
    std::sort(filters.begin(), filters.end(),
              [](const fwpm::Filter &a, const fwpm::Filter &b) { return a.filterId < b.filterId; });
    return filters;
}

// The active filters as "name: description", in the order they were added.
inline QStringList filterTexts()
{
    QStringList texts;
    for (const fwpm::Filter &filter : activeFiltersInOrderAdded())
        texts << filter.name + ": " + filter.description;
    return texts;
}

// The table as nft lists it: each chain's rules as "<filter id> <verdict>" (the rules of
// filters), "jump <chain>", or the rule's first match key for the others. No table: empty.
inline QMap<QString, QStringList> velmorinTableListing(QString *error)
{
    const QString nft = findTool(QStringLiteral("nft"));
    const ProgramResult tables = runProgram(nft, {"-j", "list", "tables"});
    if (!tables.ok()) {
        *error = QString::fromUtf8(tables.err);
        return {};
    }
    bool exists = false;
    for (const QJsonValue &entry : QJsonDocument::fromJson(tables.out).object().value("nftables").toArray()) {
        const QJsonObject table = entry.toObject().value("table").toObject();
        exists = exists || (table.value("family") == "inet" && table.value("name") == "velmorin");
    }
    if (!exists)
        return {};
    const ProgramResult listed = runProgram(nft, {"-j", "list", "table", "inet", "velmorin"});
    if (!listed.ok()) {
        *error = QString::fromUtf8(listed.err);
        return {};
    }
    QMap<QString, QStringList> chains;
    for (const QJsonValue &entry : QJsonDocument::fromJson(listed.out).object().value("nftables").toArray()) {
        const QJsonObject object = entry.toObject();
        if (object.contains("chain")) {
            chains[object.value("chain").toObject().value("name").toString()];
            continue;
        }
        const QJsonObject rule = object.value("rule").toObject();
        if (rule.isEmpty())
            continue;
        const QJsonArray expressions = rule.value("expr").toArray();
        const QJsonObject last = expressions.last().toObject();
        const QString verdictKey = last.keys().value(0);
        QString verdict = verdictKey;
        if (verdictKey == "goto" || verdictKey == "jump")
            verdict += ' ' + last.value(verdictKey).toObject().value("target").toString();
        QString text;
        const QString comment = rule.value("comment").toString();
        if (comment.startsWith("filter "))
            text = comment.mid(7) + ' ' + verdict;
        else if (verdictKey == "jump")
            text = verdict;
        else
            text = expressions.first().toObject().keys().value(0);
        chains[rule.value("chain").toString()] << text;
    }
    return chains;
}

// The listing the engine's active filters should have (see nftables_linux.h for the layout).
inline QMap<QString, QStringList> expectedVelmorinTable()
{
    const QList<fwpm::Filter> filters = activeFilters();
    if (filters.isEmpty())
        return {};

    QMap<QString, QStringList> chains;
    QStringList outJumps;
    QStringList inJumps;
    int subLayerIndex = -1;
    QUuid subLayer;
    for (const fwpm::Filter &filter : filters) {
        if (subLayerIndex < 0 || filter.subLayerKey != subLayer) {
            ++subLayerIndex;
            subLayer = filter.subLayerKey;
        }
        const bool out = filter.layerKey == fwpm::Layer::AleAuthConnectV4 || filter.layerKey == fwpm::Layer::AleAuthConnectV6;
        const bool in = filter.layerKey == fwpm::Layer::AleAuthRecvAcceptV4 || filter.layerKey == fwpm::Layer::AleAuthRecvAcceptV6;
        const QString chain = QStringLiteral("sublayer%1_%2")
                                  .arg(subLayerIndex)
                                  .arg(out ? "out" : in ? "in" : filter.layerKey == fwpm::Layer::OutboundMacFrameNative ? "l2out" : "l2in");
        QString verdict;
        if (filter.action == fwpm::ActionType::Block)
            verdict = out ? "goto refuse" : "drop";
        else
            verdict = (filter.flags & fwpm::filterFlagClearActionRight) ? "accept" : "return";
        if (!chains.contains(chain)) {
            if (out)
                outJumps << "jump " + chain;
            if (in)
                inJumps << "jump " + chain;
        }
        chains[chain] << QString::number(filter.filterId) + ' ' + verdict;
    }
    chains["refuse"] = QStringList{"match", "drop"};
    // Neighbour discovery first; on the way in the ICMP errors about known connections too.
    chains["output"] = QStringList{"match"} + outJumps;
    chains["input"] = QStringList{"match", "match"} + inJumps;
    return chains;
}

// Empty when nft's table is what the engine's active filters make it (no table for none);
// otherwise both listings.
inline QString velmorinTableDifference()
{
    QString error;
    const QMap<QString, QStringList> listed = velmorinTableListing(&error);
    if (!error.isEmpty())
        return "nft failed: " + error;
    const QMap<QString, QStringList> expected = expectedVelmorinTable();
    if (listed == expected)
        return {};
    QString text;
    for (const auto &[name, map] : {std::pair{"nftables", &listed}, std::pair{"model", &expected}}) {
        text += QStringLiteral("%1:\n").arg(name);
        for (auto it = map->cbegin(); it != map->cend(); ++it)
            text += QStringLiteral("  %1: %2\n").arg(it.key(), it.value().join(", "));
    }
    return text;
}

} // namespace testsupport

// Fails the test when nft's table differs from the engine's filters.
#define VELMORIN_VERIFY_TABLE_FOLLOWS_MODEL()                                                   \
    do {                                                                                        \
        const QString difference_ = testsupport::velmorinTableDifference();                     \
        QVERIFY2(difference_.isEmpty(), qPrintable(difference_));                               \
    } while (false)

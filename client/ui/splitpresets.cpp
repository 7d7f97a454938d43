/*
 * Builds the built-in presets and joins them with a received list. The table here gives ids, names
 * and order, the resource file gives the entries, and the id links the two; makePresetObject()
 * turns each pair into JSON. The merge then works on JSON arrays, and the remaining functions
 * convert between that form, string lists and SplitPreset. The only state shared between calls is
 * the set of entries, constant once read. Unreadable or mistyped input gives empty values rather
 * than an error.
 */
#include "splitpresets.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonValue>
#include <QSet>

namespace splitpresets {

namespace {

// The entry lists live in a data file of the resources, an object of preset id to its
// array of entries; names and descriptions stay here so that they can be translated.
const QString catalogueFile = QStringLiteral(":/splitpresets.json");

// One built-in preset without its entries. The texts are string literals, so the pointers stay
// valid for the whole run.
struct CatalogueRow
{
    // Has to equal the preset's key in the resource file and the id the service uses for the same
    // preset; otherwise the entries are not found or the two are not merged.
    const char *id;
    const char *name;
    // False for names shown alike in every language; they skip the translator.
    bool nameTranslated;
    const char *description; // translated; nullptr when there is none
};

// The order here is the order of builtinSplitPresets(). QT_TRANSLATE_NOOP only marks a text for
// extraction; the lookup happens when the presets are built.
const CatalogueRow catalogue[] = {
    {"builtin-ru-direct", QT_TRANSLATE_NOOP("QObject", "RU services"), true, nullptr},
    {"builtin-ru-banking", QT_TRANSLATE_NOOP("QObject", "Online Banking"), true, nullptr},
    {"builtin-ru-vpn", QT_TRANSLATE_NOOP("QObject", "Blocked in RU"), true, nullptr},
    {"builtin-ai", QT_TRANSLATE_NOOP("QObject", "AI"), true,
     QT_TRANSLATE_NOOP("QObject", "ChatGPT, Claude, Gemini, Perplexity, DeepSeek, Grok")},
    {"youtube", "YouTube", false, nullptr},
    {"instagram", "Instagram", false, nullptr},
    {"tiktok", "TikTok", false, nullptr},
    {"x", "X", false, nullptr},
    {"facebook", "Facebook", false, nullptr},
    {"whatsapp", "WhatsApp", false, nullptr},
    {"telegram", "Telegram", false, nullptr},
    {"netflix", "Netflix", false, nullptr},
    {"spotify", "Spotify", false, nullptr},
    {"discord", "Discord", false, nullptr},
};

// A failure is logged and gives no entries. The presets are then still built, but with empty
// domains, and isUsable() refuses those.
QHash<QString, QStringList> readCatalogueEntries()
{
    QFile file(catalogueFile);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << "[PRESETS] the built-in catalogue cannot be opened:" << file.errorString();
        return {};
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    // A parse error leaves a null document, so this one test covers both broken JSON and a root of
    // another kind.
    if (!document.isObject()) {
        qWarning().noquote() << "[PRESETS] the built-in catalogue is not a JSON object:" << error.errorString();
        return {};
    }
    QHash<QString, QStringList> entries;
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it)
        entries.insert(it.key(), jsonArrayToStringList(it.value().toArray()));
    return entries;
}

// Read once: the file is constant, and a static's first use is thread-safe.
const QHash<QString, QStringList> &catalogueEntries()
{
    // The result of the first read is kept until the program ends, even when it is empty because
    // the read failed.
    static const QHash<QString, QStringList> entries = readCatalogueEntries();
    return entries;
}

} // namespace

QJsonArray builtinSplitPresets()
{
    const QHash<QString, QStringList> &entries = catalogueEntries();
    QJsonArray presets;
    for (const CatalogueRow &row : catalogue) {
        const QString id = QString::fromLatin1(row.id);
        // The context has to be the "QObject" of the marking macro; with another one translate()
        // finds nothing and returns the source text.
        const QString name = row.nameTranslated ? QCoreApplication::translate("QObject", row.name)
                                                : QString::fromLatin1(row.name);
        const QString description =
            row.description ? QCoreApplication::translate("QObject", row.description) : QString();
        presets.append(makePresetObject(id, name, entries.value(id), description));
    }
    return presets;
}

// If only "youtube" and one unknown id are received, the result holds the other thirteen
// built-ins, then the merged "youtube", then the unknown preset: fifteen in all.
QJsonArray mergeBuiltinPresets(const QJsonArray &received)
{
    QJsonArray result = received;
    // The last occurrence of an id is the one merged; earlier ones pass through unchanged.
    QHash<QString, qsizetype> positions;
    // Elements without an id, including those that are not objects, get no position and so pass
    // through untouched.
    for (qsizetype i = 0; i < result.size(); ++i) {
        const QString id = result.at(i).toObject().value(QLatin1String(idKey)).toString();
        if (!id.isEmpty())
            positions.insert(id, i);
    }

    QJsonArray unmatched;
    for (const QJsonValue &value : builtinSplitPresets()) {
        const QJsonObject builtin = value.toObject();
        const QString id = builtin.value(QLatin1String(idKey)).toString();
        const auto position = positions.constFind(id);
        if (id.isEmpty() || position == positions.constEnd()) {
            unmatched.append(builtin);
            continue;
        }
        // Starting from the received object keeps any further members it has.
        QJsonObject merged = result.at(*position).toObject();
        // Built-in a, b and received b, c give a, b, c.
        const QStringList domains =
            unionStringLists(jsonArrayToStringList(builtin.value(QLatin1String(domainsKey)).toArray()),
                             jsonArrayToStringList(merged.value(QLatin1String(domainsKey)).toArray()));
        merged.insert(QLatin1String(domainsKey), QJsonArray::fromStringList(domains));
        if (merged.value(QLatin1String(nameKey)).toString().isEmpty())
            merged.insert(QLatin1String(nameKey), builtin.value(QLatin1String(nameKey)));
        const QString builtinDescription = builtin.value(QLatin1String(descriptionKey)).toString();
        // When both descriptions are empty nothing is inserted, so the member stays absent as in
        // makePresetObject().
        if (merged.value(QLatin1String(descriptionKey)).toString().isEmpty() && !builtinDescription.isEmpty())
            merged.insert(QLatin1String(descriptionKey), builtinDescription);
        // Replacing in place keeps the positions found above valid for the built-ins still to
        // come.
        result.replace(*position, merged);
    }

    for (const QJsonValue &value : std::as_const(result))
        unmatched.append(value);
    return unmatched;
}

// The domains member is written even for an empty list, as an empty array.
QJsonObject makePresetObject(const QString &id, const QString &name, const QStringList &domains,
                             const QString &description)
{
    QJsonObject object{{QLatin1String(idKey), id}, {QLatin1String(nameKey), name}};
    if (!description.isEmpty())
        object.insert(QLatin1String(descriptionKey), description);
    object.insert(QLatin1String(domainsKey), QJsonArray::fromStringList(domains));
    return object;
}

// The array "a", 5, "", "a" gives "a", "a": a number is skipped, not converted.
QStringList jsonArrayToStringList(const QJsonArray &array)
{
    QStringList strings;
    strings.reserve(array.size());
    for (const QJsonValue &value : array) {
        if (!value.isString())
            continue;
        const QString text = value.toString();
        if (!text.isEmpty())
            strings.append(text);
    }
    return strings;
}

// Only strings of second are checked for repeats. With first a, a and second b, b, a the result is
// a, a, b.
QStringList unionStringLists(const QStringList &first, const QStringList &second)
{
    QStringList result = first;
    QSet<QString> seen(first.cbegin(), first.cend());
    for (const QString &text : second) {
        if (text.isEmpty() || seen.contains(text))
            continue;
        seen.insert(text);
        result.append(text);
    }
    return result;
}

// texts has to hold at least count pointers to null-terminated strings.
QJsonArray jsonArrayFromLatin1(const char *const *texts, qsizetype count)
{
    QJsonArray array;
    for (qsizetype i = 0; i < count; ++i)
        array.append(QString::fromLatin1(texts[i]));
    return array;
}

// Does not judge the result: an object without id or domains still gives a preset, and callers
// test isUsable().
SplitPreset presetFromJson(const QJsonObject &object)
{
    SplitPreset preset;
    preset.id = object.value(QLatin1String(idKey)).toString();
    preset.name = object.value(QLatin1String(nameKey)).toString();
    preset.description = object.value(QLatin1String(descriptionKey)).toString();
    for (const QJsonValue &value : object.value(QLatin1String(domainsKey)).toArray()) {
        // A value that is not a string reads as empty here and is skipped with the empty ones.
        const QString text = value.toString();
        if (!text.isEmpty())
            preset.domains.append(text);
    }
    return preset;
}

// Reading the result back gives an equal preset, apart from empty domains, which the reader drops.
QJsonObject presetToJson(const SplitPreset &preset)
{
    return makePresetObject(preset.id, preset.name, preset.domains, preset.description);
}

} // namespace splitpresets

#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

// One service-based split-tunnelling preset: a named set of host names and IPv4 ranges that
// the user switches into the split-tunnelling lists at once.
struct SplitPreset
{
    QString id;          // the key of merging and of the enabled set
    QString name;
    QString description; // empty when there is none
    QStringList domains; // host names and IPv4 addresses or ranges, in order

    // Readers drop presets that cannot be routed or switched.
    bool isUsable() const { return !id.isEmpty() && !domains.isEmpty(); }

    bool operator==(const SplitPreset &other) const = default;
};

// The JSON form of presets, the built-in catalogue and the one rule by which received and
// built-in presets become one list. Everything here is pure and may be called from any
// thread: the presets model calls it on the GUI thread, the connection engine on the VPN
// worker thread.
namespace splitpresets {

// The JSON form's members.
inline constexpr char idKey[] = "id";
inline constexpr char nameKey[] = "name";
inline constexpr char descriptionKey[] = "description";
inline constexpr char domainsKey[] = "domains";

// The fourteen built-in presets in catalogue order, built anew on each call so that the
// names follow the translator installed at the time.
QJsonArray builtinSplitPresets();

// The built-in presets the received list does not name, in catalogue order, followed by
// every received element in its own order; a received preset with a built-in's id keeps the
// built-in's entries first and takes its name and description where it has none. Fits the
// connection engine's PresetMerger as it stands.
QJsonArray mergeBuiltinPresets(const QJsonArray &received);

// "description" is written only when not empty.
QJsonObject makePresetObject(const QString &id, const QString &name, const QStringList &domains,
                             const QString &description);

// The string elements in order, without empty ones; duplicates stay.
QStringList jsonArrayToStringList(const QJsonArray &array);

// first as it is, then each non-empty string of second not yet in the result (exact match).
QStringList unionStringLists(const QStringList &first, const QStringList &second);

// count strings made from a table of Latin-1 texts.
QJsonArray jsonArrayFromLatin1(const char *const *texts, qsizetype count);

// Missing members read as empty texts; empty entries are skipped, order and duplicates kept.
SplitPreset presetFromJson(const QJsonObject &object);
QJsonObject presetToJson(const SplitPreset &preset);

} // namespace splitpresets

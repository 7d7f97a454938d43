#pragma once

// Large binary values of the user's keys, each in a file of its own beside the settings file,
// as the registry keeps a value apart from the others: writing a small value then rewrites
// only the small ones. The settings file names the file ("@ValueFile(<name>)"); a new value
// goes to a new file, written whole and synced before the settings file that names it is
// committed, so a failed or interrupted write leaves the old settings file naming the old,
// intact file.

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QVariant>

namespace registry::valuefiles {

// Byte arrays of at least this size get a file of their own (the encrypted server list);
// smaller ones stay in the settings file.
inline constexpr qsizetype ownFileSize = 16 * 1024;

// How the settings file names a value's file: "@ValueFile(" + name + ")".
inline constexpr char referencePrefix[] = "@ValueFile(";

// Whether the name is one this key's files take beside that settings file (no path, no link
// to anywhere else can be named).
bool isFileName(const QString &settingsPath, const QString &key, const QString &name);

// The value a reference stands for: its bytes, or an UnreadableValueFile when the file is
// missing, not a plain file, cannot be read or is named wrongly.
QVariant read(const QString &settingsPath, const QString &key, const QString &name);

// The name of a file holding exactly these bytes for the key: the one that already does, or
// a new one, written owner-only and synced with its folder. Empty when it could not be written
// (then nothing of it is left).
QString store(const QString &settingsPath, const QString &key, const QByteArray &bytes);

// Removes the value files of these settings that are in neither set (the ones the settings
// file on disk names, and the ones the settings file about to be written names). A file
// that could not be read is kept.
void removeUnused(const QString &settingsPath, const QSet<QString> &kept);

} // namespace registry::valuefiles

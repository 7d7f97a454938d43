#pragma once

#include <QDataStream>
#include <QMetaType>
#include <QSettings>
#include <QString>

#include <memory>

class QByteArray;

namespace registry {

// The format the user's keys are kept in here: an INI file in which binary values are
// Base64 text (Qt's own INI form would write them about four times as large); every other
// value is written as Qt's INI writer writes it. Files of Qt's own INI form read as they are.
//
// As the registry keeps each value apart, a large binary value (16 KiB or more: the
// encrypted server list) is kept in a file of its own beside the INI file, which names it
// as "@ValueFile(<file name>)": a write of a small value rewrites only the small ones. A
// changed large value goes to a new file, written and synced before the INI file that
// names it replaces the old one (the one step that commits the change), and the file that
// is no longer named is removed by a later write. An INI file that holds a large value
// itself reads as it is and moves it out on its next write.
QSettings::Format userKeyFormat();

// What a key holds in place of a large value whose file cannot be read (missing, a link,
// not a plain file, a failed read). It is written back as the same name, so writes of other
// keys do not lose the value, and a file that could not be read is never removed.
struct UnreadableValueFile
{
    QString fileName;
};

inline QDataStream &operator<<(QDataStream &stream, const UnreadableValueFile &value)
{
    return stream << value.fileName;
}

inline QDataStream &operator>>(QDataStream &stream, UnreadableValueFile &value)
{
    return stream >> value.fileName;
}

// Opens HKEY_CURRENT_USER\Software\<organisation>\<application> as a settings object in
// that format (here the INI file QSettings keeps the program's native settings in).
std::unique_ptr<QSettings> openUserKey(const QString &organization, const QString &application);

// The current user's key that QSettings keeps a program's native settings under
// (HKEY_CURRENT_USER\Software\<organisation>\<application>), which only that user can
// open. Here it is an INI file in the user's configuration folder, which QSettings
// would create readable by everyone.
//
// Lets only the user read or change the native store of these settings, creating it
// when it does not exist yet, so that later writes, which replace the file, keep that.
// False when it could not be made private.
bool restrictToUser(const QSettings &settings);

// Keeps bytes in a new file of the given name beside these settings (in the folder of the
// native store's file here) that only the user can read or change; an existing file is
// never replaced. Returns the file's path, or an empty text when it was not written whole
// (then no part of it is left behind).
QString saveUserOnlyCopy(const QSettings &settings, const QString &name, const QByteArray &bytes);

} // namespace registry

Q_DECLARE_METATYPE(registry::UnreadableValueFile)

#pragma once

#include <QSettings>
#include <QString>

#include <memory>

class QByteArray;

namespace registry {

// The format the user's keys are kept in here: an INI file in which binary values are
// Base64 text (Qt's own INI form would write them about four times as large); every other
// value is written as Qt's INI writer writes it. Files of Qt's own INI form read as they are.
QSettings::Format userKeyFormat();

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

#pragma once

#include <QString>

class QByteArray;
class QSettings;

namespace registry {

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

#pragma once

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

} // namespace registry

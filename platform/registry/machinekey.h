#pragma once

#include <QString>

#include <memory>

class QSettings;

namespace registry {

// The environment variable that moves the machine-wide keys to another folder (tests).
inline constexpr char machineKeyRootVariable[] = "VELMORIN_MACHINE_SETTINGS";

// Opens a key below HKEY_LOCAL_MACHINE\Software by its full path, such as
// "HKEY_LOCAL_MACHINE\Software\QELV\Velmorin by QELV", as a settings object of its own
// (the native format's machine-wide store). Here the key is an INI file:
// <root>/<the key's parts below Software, as folders>.conf, with the root "/etc/xdg" (where
// Qt keeps machine-wide settings) unless VELMORIN_MACHINE_SETTINGS names another folder.
// Null for a path outside HKEY_LOCAL_MACHINE\Software or with an empty, "." or ".." part.
std::unique_ptr<QSettings> openMachineKey(const QString &keyPath);

} // namespace registry

#pragma once

#include <QString>
#include <QStringList>

// The system's well-known folders, as the programs look them up on Windows.
namespace knownfolders {

// Environment variable that points the machine-wide data folder elsewhere (tests, packaging).
inline constexpr char programDataOverride[] = "VELMORIN_PROGRAMDATA";

// The machine-wide application data folder ("ProgramData" on Windows); shared by every account.
QString programData();

// The generic data locations in the order the platform gives them. As on Windows, the
// machine-wide folder is among them, after the per-user ones.
QStringList genericDataLocations();

// Environment variable that points the system directory elsewhere.
inline constexpr char systemDirectoryOverride[] = "VELMORIN_SYSTEM_DIR";

// The system directory (GetSystemDirectory): the folder of the system programs the
// programs start, here the stand-ins for sc and the service manager's service host.
QString systemDirectory();

} // namespace knownfolders

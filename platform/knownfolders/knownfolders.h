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

// Environment variable that points the "Program Files" folder elsewhere (tests, packaging).
inline constexpr char programFilesOverride[] = "VELMORIN_PROGRAM_FILES";

// The folder of installed programs and their machine-wide data ("Program Files",
// SHGetKnownFolderPath with FOLDERID_ProgramFiles); the tunnel keeps its data folder below it.
QString programFiles();

// The system directory (GetSystemDirectory): the folder of the system programs the
// programs start, here the stand-ins for sc, netsh, ipconfig and the service manager's
// service host.
QString systemDirectory();

// The file of one system program: its base name with the system's program suffix, in the
// system directory. The programs are started by this path, never looked up through PATH.
QString systemProgramPath(const QString &baseName);

} // namespace knownfolders

#pragma once

#include <QChar>
#include <QString>

// How this system spells program files and paths in the form its own tools expect.
namespace paths {

// Appended to a program's base name to get its file name (".exe" on Windows, nothing here).
QString executableSuffix();

// The directory separator of paths written for the system's own tools, such as the
// command line of a login entry.
QChar nativeSeparator();

} // namespace paths

#pragma once

#include <QString>

// Dynamic-link libraries loaded by name at run time (LoadLibraryW, GetProcAddress). A name
// is looked up as the system looks up a library of the program: here "tunnel.dll" is the
// shared object "libtunnel.so", looked for first in the program's own folder, then along its
// run path. A loaded library stays loaded until the process ends. Every call sets the thread's
// last error (lasterror.h).
namespace libraryloader {

// HMODULE: null when the library is not found or cannot be loaded (errorModNotFound).
using ModuleHandle = void *;

ModuleHandle loadLibrary(const QString &fileName);

// The address of an exported function; null when the library has none of that name
// (errorProcNotFound).
void *getProcAddress(ModuleHandle module, const char *procName);

} // namespace libraryloader

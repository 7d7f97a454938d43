#pragma once

#include <QtGlobal>

// Foreground rights between processes (AllowSetForegroundWindow): Windows brings a window
// to the front only for the process that has the foreground, or one it allowed.
namespace windowmanager {

// ASFW_ANY: every process may.
inline constexpr qint64 asfwAny = -1;

// Lets the process (or every process, asfwAny; 0 withdraws nothing) bring a window to the
// front. False when the system refused.
bool allowSetForegroundWindow(qint64 processId);

} // namespace windowmanager

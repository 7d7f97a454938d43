#pragma once

#include <QString>
#include <QtGlobal>

#include "errorcodes.h"

// The calling thread's last system error, as GetLastError/SetLastError keep it, and the
// system's message texts for the codes (FormatMessage). Every layer call that fails sets
// the last error before it returns, so a caller can log it right after the call.
namespace lasterror {

quint32 lastError();
void setLastError(quint32 code);

// A layer call's result and its last error in one statement: `return fail(code);`.
inline bool fail(quint32 code)
{
    setLastError(code);
    return false;
}

inline bool succeed()
{
    setLastError(errorSuccess);
    return true;
}

// Language identifiers as FormatMessage takes them.
inline constexpr quint32 languageNeutralDefault = 0x0400; // the user's default language
inline constexpr quint32 languageEnglishUs = 1033;

// The system's message text for the code, line end included ("\r\n", as the system
// table keeps it); empty for a code without a message. This system has only the US
// English table, so every language gets it.
QString messageText(quint32 code, quint32 languageId = languageNeutralDefault);

} // namespace lasterror

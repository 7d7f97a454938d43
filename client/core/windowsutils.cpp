/*
 * Turns system error codes into message text and writes failed calls to the log.
 */
#include "windowsutils.h"

#include "lasterror/lasterror.h"
#include "logger.h"

namespace {
const Logger logger(QStringLiteral("WindowsUtils"));
}

QString lastWindowsErrorText()
{
    return lasterror::messageText(lasterror::lastError(), lasterror::languageNeutralDefault);
}

QString WindowsUtils::windowsErrorText(int code)
{
    return lasterror::messageText(quint32(code), lasterror::languageNeutralDefault);
}

void WindowsUtils::logWindowsError(const QString &message)
{
    // Read before the logger runs, since logging may itself change the last error.
    const QString text = lastWindowsErrorText();
    logger.error() << message << "-" << text;
}

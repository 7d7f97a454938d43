#pragma once

#include <QString>

// The system's message text for the calling thread's last error; linked into both programs.
QString lastWindowsErrorText();

// Error texts and the log line of a failed system call, for the service's callers.
class WindowsUtils
{
public:
    static QString windowsErrorText(int code);
    // One error line: the message, "-" and the text of the thread's last error. Called
    // right after the failing call, while the last error is still that call's.
    static void logWindowsError(const QString &message);
};

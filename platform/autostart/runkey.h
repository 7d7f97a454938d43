#pragma once

#include <QString>

namespace autostart {

// The per-user list of programs the system starts when the user logs in (the "Run" key
// of the current user): one command line per value name. A command line is a program
// path in double quotes when it holds blanks, followed by its arguments separated by
// blanks, as such lists hold them.
//
// Here each value is an XDG autostart entry "<value name>.desktop" in the user's
// autostart folder, whose Exec line runs that command line.
class RunKey
{
public:
    static bool contains(const QString &valueName);
    // The stored command line, or the empty text when there is none.
    static QString value(const QString &valueName);
    // False (with a warning) when the entry could not be written.
    static bool setValue(const QString &valueName, const QString &commandLine);
    // True when no value of that name is left.
    static bool remove(const QString &valueName);
};

} // namespace autostart

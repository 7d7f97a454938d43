#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The system's ping program (ping.exe), started with its Windows arguments: "-n" and the
// number of echo requests, "-w" and the milliseconds to wait for each reply, then the
// target. Each reply it prints holds "TTL=" in some letter case; the program's exit code
// says nothing the callers use.
namespace systemping {

struct Command
{
    QString program;
    QStringList arguments;
};

// What to start for those arguments. Nothing when they are not of that form, and when the
// target is no address literal: a name could be taken for an option, or be looked up.
std::optional<Command> command(const QStringList &windowsArguments);

} // namespace systemping

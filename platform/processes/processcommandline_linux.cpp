/*
 * Reads a process's arguments from /proc, where they normally stand as byte strings each ended by
 * a zero byte.
 */
#include "processes/processcommandline.h"

#include <QFile>

namespace processes {

QStringList processCommandLine(qint64 processId)
{
    if (processId <= 0)
        return {};
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(processId));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return {};
    QByteArray text = file.readAll();
    // Otherwise "a\0b\0" would split into "a", "b" and an empty third argument. Only one zero
    // goes, so an empty last argument survives.
    if (text.endsWith('\0'))
        text.chop(1);
    QStringList arguments;
    if (text.isEmpty())
        return arguments;
    for (const QByteArray &argument : text.split('\0'))
        arguments.append(QFile::decodeName(argument));
    return arguments;
}

} // namespace processes

/*
 * Reads a process's stat line whole and splits what follows the name.
 */
#include "processes/procstat_linux.h"

#include <QFile>

namespace processes::detail {

QList<QByteArray> statFields(qint64 processId)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(processId));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return {};
    const QByteArray stat = file.readAll();
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0 || close + 2 >= stat.size())
        return {};
    // In "7 (a b) S 1" the last ')' is at 6, so the fields start at 8 with "S".
    return stat.mid(close + 2).trimmed().split(' ');
}

} // namespace processes::detail

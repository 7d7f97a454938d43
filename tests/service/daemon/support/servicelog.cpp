/*
 * Starts the logger on an emptied log, then reads the file back and strips each line to level,
 * module and text. The destructor shuts the logger down while the temporary home and the
 * environment override still exist.
 */
#include "servicelog.h"

#include "knownfolders/knownfolders.h"
#include "logger.h"

#include <QRegularExpression>

ServiceLog::ServiceLog()
{
    Logger::init(false);
    Logger::clearLogs(false);
}

ServiceLog::ServiceLog(const QString &programData) : m_machineWide(true)
{
    // The override has to be in place before the logger is initialised and its log cleared.
    m_programData.emplace(knownfolders::programDataOverride, programData);
    Logger::init(true);
    Logger::clearLogs(true);
}

ServiceLog::~ServiceLog()
{
    Logger::deInit();
}

QStringList ServiceLog::lines() const
{
    // "[time] [LEVEL] Velmorin Module : text"
    static const QRegularExpression line(QStringLiteral(R"(^\[[^\]]*\] (\[[A-Z]+\]) Velmorin (.*)$)"));
    QStringList result;
    const QString file = m_machineWide ? Logger::getServiceLogFile() : Logger::getLogFile();
    for (const QString &text : file.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch match = line.match(text);
        if (match.hasMatch())
            result.append(match.captured(1) + QLatin1Char(' ') + match.captured(2));
    }
    return result;
}

QStringList ServiceLog::lines(const QString &module) const
{
    const QString infix = QLatin1Char(' ') + module + QLatin1String(" : ");
    QStringList result;
    for (const QString &text : lines()) {
        const qsizetype at = text.indexOf(infix);
        // The module must follow the first space: "[WARNING] Daemon : x" matches "Daemon" at 9,
        // while the same words later in a message do not.
        if (at > 0 && text.indexOf(QLatin1Char(' ')) == at)
            result.append(text.left(at) + QLatin1Char(' ') + text.mid(at + infix.size()));
    }
    return result;
}

void ServiceLog::clear()
{
    Logger::clearLogs(m_machineWide);
}

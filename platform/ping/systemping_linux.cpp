// iputils ping stands in for ping.exe: "-c" counts the requests and "-W" waits in seconds
// (fractions allowed); "-n" keeps it from looking up the names of the answering hosts, and
// "--" ends the options before the target.

#include "systemping.h"

#include <QHostAddress>

namespace systemping {

namespace {

// What ping.exe does without the options; iputils would go on for ever without a count.
constexpr int windowsDefaultCount = 4;
constexpr int windowsDefaultWaitMs = 4000;

} // namespace

std::optional<Command> command(const QStringList &windowsArguments)
{
    // Options come in pairs, so the target stands alone at the end.
    if (windowsArguments.size() % 2 != 1)
        return std::nullopt;
    int count = windowsDefaultCount;
    int waitMs = windowsDefaultWaitMs;
    for (qsizetype i = 0; i + 2 < windowsArguments.size(); i += 2) {
        const QString &option = windowsArguments.at(i);
        bool ok = false;
        const int value = windowsArguments.at(i + 1).toInt(&ok, 10);
        if (!ok || value < 1)
            return std::nullopt;
        if (option == QLatin1String("-n"))
            count = value;
        else if (option == QLatin1String("-w"))
            waitMs = value;
        else
            return std::nullopt;
    }
    const QHostAddress target(windowsArguments.last());
    if (target.isNull())
        return std::nullopt;

    return Command{QStringLiteral("ping"),
                   {QStringLiteral("-n"), QStringLiteral("-c"), QString::number(count), QStringLiteral("-W"),
                    QString::number(waitMs / 1000.0, 'f', 3), QStringLiteral("--"), target.toString()}};
}

} // namespace systemping

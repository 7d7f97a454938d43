#include "standin.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTextStream>

#include <cstdio>

#include <net/if.h>

// netsh in the two forms the service uses:
// - "interface ipv6 add|delete route RANGE interface=INDEX [metric=N] [store=active]" becomes
//   "ip -6 route add|del RANGE dev <name of INDEX>"; VELMORIN_NETSH_FAIL_RANGE makes the run
//   for that range fail without changing anything;
// - no arguments: command lines on standard input, up to "exit", are recorded; the exit code
//   is VELMORIN_NETSH_EXIT_CODE (0 when unset).
// Either waits first while the file VELMORIN_STANDIN_WAIT_FILE names exists.

namespace {

constexpr int ipTimeoutMs = 10000;

QString ipTool()
{
    QString path = QStandardPaths::findExecutable(QStringLiteral("ip"));
    if (path.isEmpty())
        path = QStandardPaths::findExecutable(QStringLiteral("ip"), {"/usr/sbin", "/sbin"});
    return path;
}

QString valueOf(const QStringList &arguments, const QString &key)
{
    for (const QString &argument : arguments)
        if (argument.startsWith(key + '=', Qt::CaseInsensitive))
            return argument.mid(key.size() + 1);
    return QString();
}

int route(const QStringList &arguments)
{
    QTextStream err(stderr);
    const QString verb = arguments.value(2).toLower();
    const QString range = arguments.value(4);
    bool numeric = false;
    const uint index = valueOf(arguments, QStringLiteral("interface")).toUInt(&numeric);
    char name[IF_NAMESIZE] = {};
    if ((verb != QLatin1String("add") && verb != QLatin1String("delete")) || range.isEmpty() || !numeric
        || !if_indextoname(index, name)) {
        err << "The parameter is incorrect.\n";
        return 1;
    }
    if (range == qEnvironmentVariable("VELMORIN_NETSH_FAIL_RANGE")) {
        err << "Element not found.\n";
        return 1;
    }
    QProcess ip;
    ip.setProcessChannelMode(QProcess::ForwardedChannels);
    ip.start(ipTool(), {"-6", "route", verb == QLatin1String("add") ? "add" : "del", range, "dev",
                        QString::fromLocal8Bit(name)});
    if (!ip.waitForFinished(ipTimeoutMs) || ip.exitStatus() != QProcess::NormalExit) {
        ip.kill();
        return 1;
    }
    return ip.exitCode();
}

int commandsFromInput()
{
    QFile input;
    if (!input.open(stdin, QIODevice::ReadOnly))
        return 1;
    for (;;) {
        const QByteArray line = input.readLine();
        if (line.isEmpty())
            break;
        standin::record(QStringLiteral("stdin"), line);
        if (line.trimmed().compare("exit", Qt::CaseInsensitive) == 0)
            break;
    }
    return standin::exitCodeFrom("VELMORIN_NETSH_EXIT_CODE");
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("netsh"));
    const QStringList arguments = application.arguments().mid(1);
    standin::waitWhileAsked();
    if (arguments.isEmpty())
        return commandsFromInput();
    standin::recordArguments(arguments);
    if (arguments.size() >= 5 && arguments.at(0).compare(QLatin1String("interface"), Qt::CaseInsensitive) == 0
        && arguments.at(1).compare(QLatin1String("ipv6"), Qt::CaseInsensitive) == 0
        && arguments.at(3).compare(QLatin1String("route"), Qt::CaseInsensitive) == 0)
        return route(arguments);
    QTextStream(stderr) << "The following command was not found: " << arguments.join(' ') << ".\n";
    return 1;
}

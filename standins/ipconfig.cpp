#include "standin.h"

#include <QTextStream>

// "ipconfig /flushdns": this system keeps no DNS cache of its own outside systemd-resolved,
// so the stand-in records the run and answers as the system program does (after waiting
// while the file VELMORIN_STANDIN_WAIT_FILE names exists).
int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ipconfig"));
    const QStringList arguments = application.arguments().mid(1);
    standin::recordArguments(arguments);
    standin::waitWhileAsked();

    QTextStream out(stdout);
    out << "\r\nWindows IP Configuration\r\n\r\n";
    if (arguments.contains(QStringLiteral("/flushdns"), Qt::CaseInsensitive))
        out << "Successfully flushed the DNS Resolver Cache.\r\n";
    return standin::exitCodeFrom("VELMORIN_IPCONFIG_EXIT_CODE");
}

#include "velmorinmain.h"

#include "buildconstants.h"
#include "localsocket/peercheck.h"
#include "logger.h"
#include "migrations.h"
#include "velmorinapplication.h"
#include "windowmanager/foreground.h"
#include "windowsclosefilter.h"

#include <QLocalSocket>
#include <QSslSocket>
#include <QSysInfo>
#include <QTimer>

namespace {

Logger logger(QStringLiteral("main"));

// How long a running client may take to answer, to take the link, and how long this
// process stays after handing it over.
constexpr int instanceConnectWaitMs = 500;
constexpr int instanceWriteWaitMs = 1000;
constexpr int handOverQuitDelayMs = 1000;

// A link goes only to a client of the same user: another user's program listening under
// the name would otherwise receive it.
bool isOwnRunningClient(const QLocalSocket &socket)
{
    if (localsocket::isSameUserPeer(socket.socketDescriptor()))
        return true;
    logger.warning() << "A program of another user answers on the single-instance channel; it gets nothing";
    return false;
}

} // namespace

int velmorinMain(int argc, char *argv[])
{
    Migrations migrations;
    migrations.doMigrations();

    // A second instance must be able to bring this one's window to the front.
    windowmanager::allowSetForegroundWindow(windowmanager::asfwAny);

    VelmorinApplication app(argc, argv);
    WindowsCloseFilter::install(&app);

    {
        QLocalSocket socket;
        socket.connectToServer(QString::fromLatin1(VelmorinApplication::instanceServerName), QIODevice::ReadWrite);
        if (socket.waitForConnected(instanceConnectWaitMs) && isOwnRunningClient(socket)) {
            logger.warning() << "Client is already running";
            // The running client imports what this start was given, as it would its own.
            const QString handOver = app.handOverText();
            if (!handOver.isEmpty()) {
                socket.write(handOver.toUtf8());
                while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(instanceWriteWaitMs)) {
                }
            }
            // The end of the text is the end of the connection.
            socket.disconnectFromServer();
            if (socket.state() != QLocalSocket::UnconnectedState)
                socket.waitForDisconnected(instanceWriteWaitMs);
            QTimer::singleShot(handOverQuitDelayMs, &app, &QCoreApplication::quit);
            return app.exec();
        }
    }

    app.startLocalServer();
    windowmanager::allowSetForegroundWindow(0);
    app.registerTypes();
    QCoreApplication::setApplicationName(QString::fromUtf8(qelv::build::applicationName));
    QCoreApplication::setOrganizationName(QString::fromUtf8(qelv::build::organisationName));
    QGuiApplication::setApplicationDisplayName(QString::fromUtf8(qelv::build::applicationName));
    app.loadFonts();
    if (!app.parseCommands())
        return app.commandsExitCode();

    app.init();
    logger.info() << QStringLiteral("Started %1 version %2 %3")
                         .arg(QString::fromUtf8(qelv::build::applicationName), QString::fromUtf8(qelv::build::version),
                              QString::fromUtf8(qelv::build::commit));
    logger.info() << QStringLiteral("%1 (%2)").arg(QSysInfo::prettyProductName(), QSysInfo::currentCpuArchitecture());
    logger.info() << QStringLiteral("SSL backend: %1").arg(QSslSocket::sslLibraryVersionString());
    if (app.mainWindowFailed())
        return -1;
    return app.exec();
}

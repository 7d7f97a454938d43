#include "velmorinapplication.h"

#include "buildconstants.h"
#include "connectionqmltypes.h"
#include "containerprops.h"
#include "corecontroller.h"
#include "coreqmltypes.h"
#include "installedappsmodel.h"
#include "logger.h"
#include "pagecontroller.h"
#include "pageloader.h"
#include "protocolprops.h"
#include "qrcodereader.h"
#include "servercredentials.h"
#include "serverslistmodel.h"
#include "settings.h"
#include "sortfilterproxymodel.h"
#include "splitpresets.h"
#include "tintedimageprovider.h"
#include "vpnconnection.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QNetworkAccessManager>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QThread>
#include <QTimer>
#include <QtQml/qqml.h>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

Logger logger(QStringLiteral("VelmorinApplication"));

const QStringList deepLinkPrefixes = {QStringLiteral("qelv://"), QStringLiteral("https://"),
                                      QStringLiteral("http://")};

constexpr char importOptionName[] = "--import";
constexpr char importOptionAssignment[] = "--import=";
constexpr char endOfOptions[] = "--";

constexpr char qmlImportPath[] = "qrc:/ui/qml/Modules/";
constexpr char containersModelFiltersUrl[] = "qrc:/ui/qml/Filters/ContainersModelFilters.qml";
constexpr char fontFiles[][40] = {":/fonts/IBMPlexMono-Regular.ttf", ":/fonts/IBMPlexMono-Medium.ttf",
                                  ":/fonts/IBMPlexMono-SemiBold.ttf", ":/fonts/IBMPlexMono-Bold.ttf"};

// The worker gets this long to finish after it was asked to, and this long again once it
// was terminated; the shut-down never waits longer for it.
constexpr unsigned long threadStopWaitMs = 3000;
constexpr unsigned long threadTerminateWaitMs = 500;
// How long the cleanup run lets its work settle before it quits.
constexpr int cleanupQuitDelayMs = 100;

// Set by forceQuit: a close that follows quits instead of hiding the window.
bool forceQuitRequested = false;
// A worker that did not stop even when terminated keeps its thread object and the
// connection object that lives on it until the process ends: deleting a running thread
// aborts the program, and an object must not be deleted while its thread still runs.
std::atomic<bool> vpnWorkerLeftRunning = false;

void releaseVpnConnection(VpnConnection *connection)
{
    if (!vpnWorkerLeftRunning.load())
        delete connection;
}

QUrl &mainQmlUrlOverride()
{
    static QUrl url;
    return url;
}

} // namespace

VelmorinApplication::VelmorinApplication(int &argc, char *argv[])
    : QApplication(argc, argv),
      m_parser(std::make_unique<QCommandLineParser>()),
      m_autostartOption(QStringList{QStringLiteral("a"), QStringLiteral("autostart")},
                        QStringLiteral("System autostart")),
      m_cleanupOption(QStringList{QStringLiteral("c"), QStringLiteral("cleanup")}, QStringLiteral("Cleanup logs")),
      m_connectOption(QStringList{QStringLiteral("connect")}, QStringLiteral("Connect to server by index on startup"),
                      QStringLiteral("index")),
      m_importOption(QStringList{QStringLiteral("import")}, QStringLiteral("Import configuration from data string"),
                     QStringLiteral("data")),
      m_vpnConnectionThread(std::make_unique<QThread>())
{
    // The import text may be a configuration with its private key, and every local user
    // can read a process's command line: it is kept here and gone from there.
    m_arguments = arguments();
    forgetImportValues(argc, argv);

    setDesktopFileName(QString::fromUtf8(qelv::build::applicationName));
    // The window only hides when closed; the program ends through its quit entries.
    setQuitOnLastWindowClosed(false);
    // The facade names its store itself: the application's names are set only later.
    m_settings = std::make_shared<Settings>();
    m_nam = new QNetworkAccessManager(this);
}

VelmorinApplication::~VelmorinApplication()
{
    stopVpnConnectionThread();

    // Objects given to deleteLater after the last event loop (pages popped from a stack,
    // closed popups) would outlive the application; they go first, with the engine they
    // belong to, and what the engine hands over as it goes.
    sendPostedEvents(nullptr, QEvent::DeferredDelete);
    delete m_engine;
    m_engine = nullptr;
    sendPostedEvents(nullptr, QEvent::DeferredDelete);

    if (m_vpnConnectionThread && m_vpnConnectionThread->isRunning()) {
        logger.warning() << "The VPN worker thread is still running; it is left to the end of the process";
        vpnWorkerLeftRunning = true;
        (void)m_vpnConnectionThread.release();
    }
    m_vpnConnectionThread.reset();
    m_vpnConnection.reset();
    m_parser.reset();
    m_protocolProps.reset();
    m_containerProps.reset();
    m_coreController.reset();
    m_settings.reset();
}

bool VelmorinApplication::isDeepLink(const QString &text)
{
    for (const QString &prefix : deepLinkPrefixes) {
        if (text.startsWith(prefix, Qt::CaseSensitive))
            return true;
    }
    return false;
}

QString VelmorinApplication::deepLinkIn(const QStringList &arguments)
{
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (isDeepLink(arguments.at(i)))
            return arguments.at(i);
    }
    return QString();
}

void VelmorinApplication::forgetImportValues(int argc, char *argv[])
{
    const auto wipe = [](char *text) { std::memset(text, 0, std::strlen(text)); };
    const size_t assignmentLength = std::strlen(importOptionAssignment);
    for (int i = 1; i < argc; ++i) {
        char *argument = argv[i];
        if (!argument || std::strcmp(argument, endOfOptions) == 0)
            return;
        if (std::strcmp(argument, importOptionName) == 0) {
            if (i + 1 < argc && argv[i + 1])
                wipe(argv[i + 1]);
            ++i;
        } else if (std::strncmp(argument, importOptionAssignment, assignmentLength) == 0) {
            wipe(argument + assignmentLength);
        }
    }
}

void VelmorinApplication::addOptionsTo(QCommandLineParser &parser) const
{
    parser.addOption(m_autostartOption);
    parser.addOption(m_cleanupOption);
    parser.addOption(m_connectOption);
    parser.addOption(m_importOption);
}

QString VelmorinApplication::importTextOf(const QCommandLineParser &parser) const
{
    if (parser.isSet(m_importOption))
        return parser.value(m_importOption);
    const QStringList positional = parser.positionalArguments();
    for (const QString &argument : positional) {
        if (isDeepLink(argument))
            return argument;
    }
    return QString();
}

QString VelmorinApplication::handOverText() const
{
    // Read as the running client reads its own command line; what it does not know is
    // left for it to ignore.
    QCommandLineParser parser;
    addOptionsTo(parser);
    (void)parser.parse(m_arguments);
    return importTextOf(parser);
}

void VelmorinApplication::registerTypes()
{
    qRegisterMetaType<ServerCredentials>("ServerCredentials");
    m_containerProps = std::make_shared<qelv::ContainerProps>();
    m_protocolProps = std::make_shared<qelv::ProtocolProps>();
    qelv::registerCoreQmlTypes(m_containerProps.get(), m_protocolProps.get());

    qmlRegisterType<QRCodeReader>("QRCodeReader", 1, 0, "QRCodeReader");
    // The containers filters are made of the proxy's filter types.
    registerSortFilterQmlTypes();
    qmlRegisterSingletonType(QUrl(QString::fromLatin1(containersModelFiltersUrl)), "ContainersModelFilters", 1, 0,
                             "ContainersModelFilters");
    qmlRegisterType<InstalledAppsModel>("InstalledAppsModel", 1, 0, "InstalledAppsModel");
    registerServersListQmlTypes();
    registerConnectionQmlTypes();
    qmlRegisterUncreatableMetaObject(PageLoader::staticMetaObject, "PageEnum", 1, 0, "PageEnum",
                                     QString::fromLatin1(qelv::uncreatableEnumsText));
}

void VelmorinApplication::loadFonts()
{
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    for (const char *font : fontFiles) {
        // The text falls back to the system's font; nothing else depends on the face.
        if (QFontDatabase::addApplicationFont(QString::fromLatin1(font)) < 0)
            logger.warning() << "Font not loaded:" << font;
    }
}

bool VelmorinApplication::parseCommands()
{
    m_parser->setApplicationDescription(QString::fromUtf8(qelv::build::applicationName));
    m_parser->addHelpOption();
    m_parser->addVersionOption();
    addOptionsTo(*m_parser);
    // The help, the version and a wrong option end the program through main's return, not
    // through the parser's exit(): the application and what it made are torn down in order.
    if (!m_parser->parse(m_arguments)) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(applicationName()), qPrintable(m_parser->errorText()));
        m_commandsExitCode = 1;
        return false;
    }
    if (m_parser->isSet(QStringLiteral("help"))) {
        std::fputs(qPrintable(m_parser->helpText()), stdout);
        return false;
    }
    if (m_parser->isSet(QStringLiteral("version"))) {
        std::printf("%s %s\n", qPrintable(applicationName()), qPrintable(applicationVersion()));
        return false;
    }
    // The help with Qt's own options has no text of its own to ask for.
    m_parser->process(m_arguments);

    if (!m_parser->isSet(m_cleanupOption))
        return true;
    Logger::cleanUp();
    QTimer::singleShot(cleanupQuitDelayMs, this, &QCoreApplication::quit);
    exec();
    return false;
}

void VelmorinApplication::init()
{
    m_engine = new QQmlApplicationEngine;
    TintedImageProvider::install(m_engine);
    const QUrl url = mainQmlUrlOverride().isEmpty() ? QUrl(QString::fromLatin1(mainQmlUrl)) : mainQmlUrlOverride();
    connect(
        m_engine, &QQmlApplicationEngine::objectCreated, this,
        [this, url](QObject *object, const QUrl &objectUrl) {
            if (!object && objectUrl == url) {
                logger.error() << "The main window could not be created from" << url.toString();
                m_mainWindowFailed = true;
                QCoreApplication::exit(-1);
                return;
            }
            onObjectCreated(object, objectUrl);
        },
        Qt::QueuedConnection);

    m_engine->rootContext()->setContextProperty(QStringLiteral("Debug"), &Logger::Instance());
    m_engine->rootContext()->setContextProperty(QStringLiteral("IsMacOsNeBuild"), false);

    // The connection engine merges the built-in split presets into the received ones.
    m_vpnConnection = QSharedPointer<VpnConnection>(new VpnConnection(m_settings, &splitpresets::mergeBuiltinPresets),
                                                    &releaseVpnConnection);
    m_vpnConnection->moveToThread(m_vpnConnectionThread.get());
    m_vpnConnectionThread->start();

    m_coreController = std::make_unique<CoreController>(m_vpnConnection, m_settings, m_engine);

    m_engine->addImportPath(QString::fromLatin1(qmlImportPath));

    m_engine->load(url);
    m_coreController->setQmlRoot();

    // The command line's import comes once the window and its pages exist: what it finds
    // goes to the page that confirms it, which no one would see before.
    const QString imported = importTextOf(*m_parser);
    if (!imported.isEmpty() && !m_engine->rootObjects().isEmpty())
        m_coreController->importFromData(imported);

    const bool saveLogs = m_settings->isSaveLogs();
    if (saveLogs && !Logger::init(false))
        logger.warning() << "Initialization of debug subsystem failed";
    Logger::setServiceLogsEnabled(saveLogs);

    if (m_parser->isSet(m_autostartOption))
        m_coreController->pageController()->showOnStartup();
    else
        emit m_coreController->pageController()->raiseMainWindow();

    if (m_parser->isSet(m_connectOption)) {
        bool isNumber = false;
        const int index = m_parser->value(m_connectOption).toInt(&isNumber, 10);
        if (isNumber)
            QTimer::singleShot(0, this, [this, index] { m_coreController->openConnectionByIndex(index); });
    }
}

void VelmorinApplication::onObjectCreated(QObject *object, const QUrl &url)
{
    Q_UNUSED(url)
    auto *window = qobject_cast<QQuickWindow *>(object);
    if (!window)
        return;
    window->installEventFilter(this);
    // Started with the system and told to start minimised: only the tray icon shows.
    if (!(m_parser->isSet(m_autostartOption) && m_settings->isStartMinimized()))
        window->show();
}

QClipboard *VelmorinApplication::getClipboard() const
{
    return QGuiApplication::clipboard();
}

void VelmorinApplication::setMainQmlUrlForTesting(const QUrl &url)
{
    mainQmlUrlOverride() = url;
}

void VelmorinApplication::forceQuit()
{
    forceQuitRequested = true;
    quit();
}

bool VelmorinApplication::event(QEvent *event)
{
    return QApplication::event(event);
}

bool VelmorinApplication::eventFilter(QObject *object, QEvent *event)
{
    if (event->type() != QEvent::Close)
        return QObject::eventFilter(object, event);
    if (forceQuitRequested) {
        quit();
        return true;
    }
    // Closing the main window hides it; the window's own close handling never runs.
    if (m_coreController)
        emit m_coreController->pageController()->hideMainWindow();
    return true;
}

void VelmorinApplication::raiseMainWindow()
{
    if (m_coreController)
        emit m_coreController->pageController()->raiseMainWindow();
}

void VelmorinApplication::stopVpnConnectionThread()
{
    if (!m_vpnConnectionThread)
        return;
    if (m_vpnConnection && m_vpnConnectionThread->isRunning()) {
        QMetaObject::invokeMethod(m_vpnConnection.data(), "disconnectSlots", Qt::BlockingQueuedConnection);
        QMetaObject::invokeMethod(m_vpnConnection.data(), "disconnectFromVpn", Qt::BlockingQueuedConnection);
    }
    m_vpnConnectionThread->requestInterruption();
    m_vpnConnectionThread->quit();
    if (!m_vpnConnectionThread->wait(threadStopWaitMs)) {
        logger.warning() << "The VPN worker thread did not stop within" << int(threadStopWaitMs) << "ms; terminating it";
        m_vpnConnectionThread->terminate();
        m_vpnConnectionThread->wait(threadTerminateWaitMs);
    }
}

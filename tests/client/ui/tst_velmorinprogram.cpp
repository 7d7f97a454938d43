// The built Velmorin program, as a user starts it: its command line, its start-up log, the
// hand-off to a running client, the cleanup run, the gateway's key, and on a display of its
// own the window that the run script shows, the imports that reach their confirmation and
// the close requests from outside.

#include "buildconstants.h"
#include "localhttpserver.h"
#include "netns.h"
#include "pidnamespace.h"
#include "testsupport.h"
#include "virtualdisplay.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSettings>
#include <QSysInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <cmath>
#include <functional>
#include <memory>

namespace {

// A home, runtime folders and a machine-wide data folder of the program's own.
class ProgramHome
{
public:
    ProgramHome()
    {
        for (const char *folder : {"home/.config/QELV", "home/.local/share", "home/.cache", "run", "tmp",
                                   "ProgramData", "service"})
            QDir().mkpath(m_root.filePath(QLatin1String(folder)));
        QFile::setPermissions(m_root.filePath("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    bool isValid() const { return m_root.isValid(); }
    QString path(const QString &relative) const { return m_root.filePath(relative); }
    QString settingsFile() const { return path("home/.config/QELV/Velmorin by QELV.conf"); }
    QString dataFolder() const { return path("home/.local/share/QELV/Velmorin by QELV"); }
    QString clientLog() const { return dataFolder() + "/log/Velmorin.log"; }
    QString serviceLog() const { return path("ProgramData/Velmorin by QELV/log/velmorin-service.log"); }
    QString instanceSocket() const { return path("tmp/VelmorinVPNInstance"); }

    void writeSettings(const QByteArray &ini) const
    {
        QFile file(settingsFile());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(ini);
    }

    QProcessEnvironment environment(QProcessEnvironment base = QProcessEnvironment::systemEnvironment()) const
    {
        base.insert("HOME", path("home"));
        base.insert("XDG_CONFIG_HOME", path("home/.config"));
        base.insert("XDG_DATA_HOME", path("home/.local/share"));
        base.insert("XDG_CACHE_HOME", path("home/.cache"));
        base.insert("XDG_RUNTIME_DIR", path("run"));
        base.insert("TMPDIR", path("tmp"));
        base.insert("VELMORIN_PROGRAMDATA", path("ProgramData"));
        // Where the program looks for the service, which does not run here.
        base.insert("VELMORIN_SOCKET_DIR", path("service"));
        return base;
    }

private:
    QTemporaryDir m_root;
};

QString readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// A running client; it is killed when the object goes.
class RunningClient
{
public:
    ~RunningClient()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    void start(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment)
    {
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, arguments);
    }
    QString output()
    {
        m_output += QString::fromUtf8(process.readAll());
        return m_output;
    }

    QProcess process;

private:
    QString m_output;
};

// A top-level window of a display as xwininfo sees it.
struct WindowInfo
{
    QString id;
    bool mapped = false;
    QRect geometry;
};

QString xwininfo(const QProcessEnvironment &display, const QStringList &arguments)
{
    QProcess process;
    process.setProcessEnvironment(display);
    process.start(testsupport::findTool("xwininfo"), arguments);
    if (!process.waitForFinished(10000) || process.exitCode() != 0)
        return QString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The program's window of that title: the one with a window class (Qt gives its hidden
// leader window the same title, but no class).
WindowInfo findWindow(const QProcessEnvironment &display, const QString &title)
{
    const QRegularExpression entry(QStringLiteral("^\\s*(0x[0-9a-f]+) \"%1\": \\(\"").arg(QRegularExpression::escape(title)),
                                   QRegularExpression::MultilineOption);
    const QString id = entry.match(xwininfo(display, {"-root", "-tree"})).captured(1);
    if (id.isEmpty())
        return {};
    const QString out = xwininfo(display, {"-id", id});
    WindowInfo info;
    info.id = id;
    info.mapped = out.contains("Map State: IsViewable");
    const auto number = [&out](const char *label) {
        return QRegularExpression(QStringLiteral("%1:\\s+(-?\\d+)").arg(QLatin1String(label))).match(out).captured(1).toInt();
    };
    info.geometry = QRect(number("Absolute upper-left X"), number("Absolute upper-left Y"), number("Width"),
                          number("Height"));
    return info;
}

constexpr char windowTitle[] = "Velmorin by QELV";

// A screenshot of the window, kept under that name; null when the grab failed.
QImage grabWindow(const QProcessEnvironment &environment, const WindowInfo &window, const QString &name)
{
    QDir().mkpath(VELMORIN_TEST_ARTEFACTS);
    const QString shot = QStringLiteral(VELMORIN_TEST_ARTEFACTS) + "/" + name;
    QFile::remove(shot);
    QProcess grab;
    grab.setProcessEnvironment(environment);
    grab.start(VELMORIN_X11_HELPER, {"grab", shot, QString::number(window.geometry.x()),
                                      QString::number(window.geometry.y()), QString::number(window.geometry.width()),
                                      QString::number(window.geometry.height())});
    if (!grab.waitForFinished(30000) || grab.exitCode() != 0)
        return QImage();
    return QImage(shot);
}

// Waits until a screenshot of the window, kept under that name, passes the check.
bool waitForWindow(const QProcessEnvironment &environment, const WindowInfo &window, const QString &name,
                   const std::function<bool(const QImage &)> &check)
{
    // Each try starts a program, so the wait is bounded by the clock, not by a count.
    QDeadlineTimer deadline(60000);
    while (!deadline.hasExpired()) {
        const QImage image = grabWindow(environment, window, name);
        if (!image.isNull() && check(image))
            return true;
        QTest::qWait(200);
    }
    return false;
}

// A WireGuard client configuration with keys of its own, its endpoint on loopback.
struct Configuration
{
    QString privateKey;
    QString text;
};

QString randomKey()
{
    QByteArray key(32, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(key.data()), key.size() / 4);
    return QString::fromLatin1(key.toBase64());
}

Configuration wireGuardConfiguration()
{
    Configuration configuration;
    configuration.privateKey = randomKey();
    configuration.text = QStringLiteral("[Interface]\nPrivateKey = %1\nAddress = 10.66.0.2/32\nDNS = 1.1.1.1\n\n"
                                        "[Peer]\nPublicKey = %2\nAllowedIPs = 0.0.0.0/0\nEndpoint = 127.0.0.1:51820\n")
                             .arg(configuration.privateKey, randomKey());
    return configuration;
}

const QString vlessLink = QStringLiteral(
    "vless://2b9e7d6a-6f4c-4b8e-9c61-3f2a8d1e5b70@127.0.0.1:8443?encryption=none&security=none&type=tcp#Loopback");

// How an argument list gives the import option its value.
QStringList importArguments(const QString &form, const QString &data)
{
    return form == "assigned" ? QStringList{"--import=" + data} : QStringList{"--import", data};
}

bool near(QRgb pixel, QRgb wanted)
{
    return qAbs(qRed(pixel) - qRed(wanted)) <= 8 && qAbs(qGreen(pixel) - qGreen(wanted)) <= 8
        && qAbs(qBlue(pixel) - qBlue(wanted)) <= 8;
}

bool isLight(QRgb pixel)
{
    return qRed(pixel) > 0x80 && qGreen(pixel) > 0x80 && qBlue(pixel) > 0x80;
}

// The confirmation drawer as the window shows it ("Add 1 server" over "Cancel"): down the
// left of the lower half, the filled button's colour and, right below it, the light edge
// of the outlined button. The wizard's start page has its one filled button with nothing
// below it.
bool showsConfirmationDrawer(const QImage &image)
{
    const QRgb filled = qRgb(0x27, 0x57, 0xFF);
    const int x = 30;
    int filledEnd = -1;
    for (int y = image.height() / 2; y < image.height(); ++y) {
        if (near(image.pixel(x, y), filled))
            filledEnd = y;
        else if (filledEnd >= 0)
            break;
    }
    if (filledEnd < 0)
        return false;
    for (int y = filledEnd + 1; y < qMin(image.height(), filledEnd + 40); ++y) {
        if (isLight(image.pixel(x, y)))
            return true;
    }
    return false;
}


// A server row of each kind as the imports store it, its server on loopback.
QJsonObject serverRow(const QString &kind)
{
    if (kind == QLatin1String("wireguard")) {
        const Configuration configuration = wireGuardConfiguration();
        const QJsonObject lastConfig{{"config", configuration.text},
                                     {"hostName", "127.0.0.1"},
                                     {"port", 51820},
                                     {"client_priv_key", configuration.privateKey},
                                     {"client_ip", "10.66.0.2"},
                                     {"server_pub_key", randomKey()},
                                     {"mtu", "1376"},
                                     {"allowed_ips", QJsonArray{"0.0.0.0/0"}}};
        return QJsonObject{
            {"name", "WireGuard"},
            {"hostName", "127.0.0.1"},
            {"port", 51820},
            {"defaultContainer", "ostrelo-wireguard"},
            {"containers", QJsonArray{QJsonObject{
                               {"container", "ostrelo-wireguard"},
                               {"wireguard", QJsonObject{{"last_config", QString::fromUtf8(QJsonDocument(lastConfig).toJson())}}}}}}};
    }
    const QJsonObject core{
        {"inbounds", QJsonArray{QJsonObject{{"listen", "127.0.0.1"}, {"port", 10808}, {"protocol", "socks"}}}},
        {"outbounds", QJsonArray{QJsonObject{{"protocol", "freedom"}}}}};
    return QJsonObject{
        {"name", "Xray"},
        {"hostName", "127.0.0.1"},
        {"port", 8443},
        {"defaultContainer", "ostrelo-xray"},
        {"containers", QJsonArray{QJsonObject{
                           {"container", "ostrelo-xray"},
                           {"xray", QJsonObject{{"last_config", QString::fromUtf8(QJsonDocument(core).toJson())}}}}}}};
}

// Clicks there on the display, as the user's pointer would.
bool click(const QProcessEnvironment &display, const QPoint &point)
{
    QProcess helper;
    helper.setProcessEnvironment(display);
    helper.start(VELMORIN_X11_HELPER, {"click", QString::number(point.x()), QString::number(point.y())});
    return helper.waitForFinished(30000) && helper.exitCode() == 0;
}


// Where the home page's connect button lies in the window.
const QPoint connectButtonCentre(190, 215);

// The connect button as a screenshot shows it: idle is its ring in the colour of no
// connection, with no spinner arc on it; the label's width tells "Connect" from the
// longer states.
struct ConnectButtonLook
{
    bool idle = false;
    int labelWidth = 0;
};

ConnectButtonLook connectButtonLook(const QImage &image)
{
    const QRgb idleRing = qRgb(0x21, 0x22, 0x23);
    const QRgb spinner = qRgb(0x27, 0x57, 0xFF);
    ConnectButtonLook look;
    bool ringIdle = true;
    for (int step = 0; step < 72; ++step) {
        const double angle = step * 2 * M_PI / 72;
        const QPoint point = connectButtonCentre
            + QPoint(qRound(93 * std::cos(angle)), qRound(93 * std::sin(angle)));
        const QRgb pixel = image.pixel(point);
        if (near(pixel, spinner) || (step % 18 == 0 && !near(pixel, idleRing)))
            ringIdle = false;
    }
    look.idle = ringIdle;
    int left = image.width();
    int right = -1;
    for (int y = connectButtonCentre.y() - 16; y <= connectButtonCentre.y() + 16; ++y) {
        for (int x = connectButtonCentre.x() - 85; x <= connectButtonCentre.x() + 85; ++x) {
            if (isLight(image.pixel(x, y))) {
                left = qMin(left, x);
                right = qMax(right, x);
            }
        }
    }
    look.labelWidth = right < 0 ? 0 : right - left + 1;
    return look;
}

// The error banner's colour at the bottom of the window, 70 px up, over the black window.
bool showsErrorBanner(const QImage &image)
{
    return image.pixel(40, image.height() - 70 - 6) == qRgb(0x10, 0x10, 0x10);
}

// A display and a home of the test's own, with the environment that reaches both.
struct OwnDisplay
{
    testsupport::VirtualDisplay display;
    ProgramHome home;
    QProcessEnvironment environment;

    bool start()
    {
        if (!display.start() || !home.isValid())
            return false;
        environment = home.environment(display.environment());
        return true;
    }
};


// The client on a display of its own, where no service answers: none is installed, the
// user refuses its installation, and with processLeft a process of the service's name
// runs that answers nothing. Its one server row is of that kind, the retry loop is on.
// From a test in a PID namespace of its own, so that the client sees no other process.
struct ServicelessClient
{
    OwnDisplay own;
    QProcessEnvironment environment;
    RunningClient client;
    RunningClient standIn;
    WindowInfo window;
    QString shot;
    ConnectButtonLook idle; // the button as the window first shows it

    void start(const QString &kind, bool processLeft)
    {
        VELMORIN_REQUIRE_TOOL("Xvfb");
        VELMORIN_REQUIRE_TOOL("xwininfo");
        QVERIFY2(own.start(), qPrintable(own.display.errorString()));
        environment = own.environment;
        environment.insert("VELMORIN_ELEVATION_REFUSED", "1");
        // A service manager of its own, where nothing is installed.
        environment.insert("VELMORIN_SERVICE_REGISTRY", own.home.path("service/registry"));
        {
            QSettings settings(own.home.settingsFile(), QSettings::IniFormat);
            settings.setValue("Conf/saveLogs", true);
            settings.setValue("Conf/logEnableDate", QDateTime::currentDateTime().toString(Qt::ISODate));
            settings.setValue("Conf/reconnectUntilCancelled", true);
            settings.setValue("Servers/serversList", QJsonDocument(QJsonArray{serverRow(kind)}).toJson());
            settings.setValue("Servers/defaultServerIndex", 0);
            settings.sync();
            QCOMPARE(settings.status(), QSettings::NoError);
        }
        if (processLeft) {
            const QString program = own.home.path("stand-in/velmorin-service");
            QVERIFY(QDir().mkpath(QFileInfo(program).path()));
            QVERIFY(QFile::copy(testsupport::findTool("sleep"), program));
            standIn.start(program, {"infinity"}, environment);
            QVERIFY2(standIn.process.waitForStarted(10000), qPrintable(standIn.process.errorString()));
        }
        shot = QStringLiteral("velmorin-no-service-%1%2.png").arg(kind, processLeft ? "-process-left" : "");

        client.start(VELMORIN_PROGRAM, {}, environment);
        QTRY_VERIFY2_WITH_TIMEOUT((window = findWindow(environment, windowTitle)).mapped, qPrintable(client.output()),
                                  60000);
        QVERIFY2(waitForWindow(environment, window, shot,
                               [this](const QImage &image) {
                                   idle = connectButtonLook(image);
                                   return idle.idle && idle.labelWidth > 0;
                               }),
                 qPrintable(report()));
    }

    QString log() const { return readAll(own.home.clientLog()); }
    QString report() { return client.output() + "\n" + log(); }

    // "Connect" on an idle button: the label as wide as when the window first showed it.
    bool showsConnect(const QImage &image) const
    {
        const ConnectButtonLook look = connectButtonLook(image);
        return look.idle && qAbs(look.labelWidth - idle.labelWidth) <= 4;
    }
};
} // namespace

class TestVelmorinProgram : public QObject
{
    Q_OBJECT

private slots:
    void helpListsTheOptions_data();
    void helpListsTheOptions();
    void startupLogLines();
    void importsFromTheCommandLine_data();
    void importsFromTheCommandLine();
    void secondInstanceHandsOverItsLink();
    void cleanupEmptiesLogsAndData();
    void runScriptShowsTheWindow();
    void importFailureShowsTheErrorBanner();
    void importAtStartReachesItsConfirmation_data();
    void importAtStartReachesItsConfirmation();
    void secondInstanceHandsOverItsImport_data();
    void secondInstanceHandsOverItsImport();
    void importTextLeavesTheCommandLine_data();
    void importTextLeavesTheCommandLine();
    void gatewayRequestsLeaveTheProgram();
    void closeFromOutside_data();
    void closeFromOutside();
    void connectWithoutTheService_data();
    void connectWithoutTheService();
    void cancelEndsTheRetryLoop_data();
    void cancelEndsTheRetryLoop();

private:
    // Waits until the window shows the confirmation drawer; the last screenshot is kept
    // under that name.
    bool waitForConfirmationDrawer(const QProcessEnvironment &environment, const QString &name)
    {
        WindowInfo window;
        QImage image;
        // Each try starts a program, so the wait is bounded by the clock, not by a count.
        QDeadlineTimer deadline(60000);
        while (!deadline.hasExpired()) {
            window = findWindow(environment, windowTitle);
            if (window.mapped) {
                image = grabWindow(environment, window, name);
                if (!image.isNull() && showsConfirmationDrawer(image))
                    return true;
            }
            QTest::qWait(200);
        }
        return false;
    }

    testsupport::ProgramResult run(const ProgramHome &home, const QStringList &arguments, int timeoutMs = 30000)
    {
        return testsupport::runProgramWithEvents(VELMORIN_PROGRAM, arguments, home.environment(), timeoutMs);
    }
};

void TestVelmorinProgram::helpListsTheOptions_data()
{
    QTest::addColumn<QString>("line");

    QTest::newRow("description") << "^Velmorin by QELV$";
    QTest::newRow("autostart") << "^  -a, --autostart +System autostart$";
    QTest::newRow("cleanup") << "^  -c, --cleanup +Cleanup logs$";
    QTest::newRow("connect") << "^  --connect <index> +Connect to server by index on startup$";
    QTest::newRow("import") << "^  --import <data> +Import configuration from data string$";
    QTest::newRow("help") << "^  -h, --help +Displays help";
    QTest::newRow("version") << "^  -v, --version +Displays version information\\.$";
}

void TestVelmorinProgram::helpListsTheOptions()
{
    QFETCH(QString, line);
    ProgramHome home;
    QVERIFY(home.isValid());
    const testsupport::ProgramResult help = run(home, {"--help"});
    QCOMPARE(help.exitCode, 0);
    QVERIFY2(QString::fromUtf8(help.out).contains(QRegularExpression(line, QRegularExpression::MultilineOption)),
             help.out.constData());
}

void TestVelmorinProgram::startupLogLines()
{
    VELMORIN_REQUIRE_TOOL("openssl");
    ProgramHome home;
    QVERIFY(home.isValid());
    // Switched on just now: logging switched on 14 days ago or more is switched off at start.
    home.writeSettings("[Conf]\nsaveLogs=true\nlogEnableDate=" +
                       QDateTime::currentDateTime().toString(Qt::ISODate).toLatin1() + "\n");

    RunningClient client;
    client.start(VELMORIN_PROGRAM, {}, home.environment());
    QTRY_VERIFY_WITH_TIMEOUT(readAll(home.clientLog()).contains("SSL backend: "), 30000);
    const QString log = readAll(home.clientLog());

    QVERIFY2(log.contains("Started Velmorin by QELV version 4.8.14.219 469f69f8"), qPrintable(log));
    // The operating system and the TLS library, as their own tools name them.
    const testsupport::ProgramResult openssl = testsupport::runProgram(testsupport::findTool("openssl"), {"version"});
    const QString library = QString::fromUtf8(openssl.out).section(' ', 0, 1); // "OpenSSL 3.0.x"
    QVERIFY2(log.contains("SSL backend: " + library), qPrintable(log));
    const QString osRelease = readAll("/etc/os-release");
    const QString prettyName = QRegularExpression("PRETTY_NAME=\"([^\"]*)\"").match(osRelease).captured(1);
    const testsupport::ProgramResult machine = testsupport::runProgram("/usr/bin/uname", {"-m"});
    QVERIFY(!prettyName.isEmpty());
    QVERIFY2(log.contains(QStringLiteral("%1 (%2)").arg(prettyName, QString::fromUtf8(machine.out).trimmed())),
             qPrintable(log));
}

void TestVelmorinProgram::importsFromTheCommandLine_data()
{
    QTest::addColumn<QStringList>("arguments"); // "URL/path" stands for the test server's address
    QTest::addColumn<QString>("fetched");

    QTest::newRow("a positional link is imported") << QStringList{"--autostart", "URL/positional"} << "/positional";
    QTest::newRow("the import option wins over a positional link")
        << QStringList{"--import", "URL/option", "URL/positional"} << "/option";
    QTest::newRow("only the first positional link")
        << QStringList{"HTTPS://127.0.0.1/upper-case-is-no-link", "URL/first", "URL/second"} << "/first";
}

void TestVelmorinProgram::importsFromTheCommandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, fetched);

    testsupport::LocalHttpServer server;
    QVERIFY(server.start());
    for (QString &argument : arguments)
        argument.replace("URL/", server.url("/"));
    ProgramHome home;
    QVERIFY(home.isValid());

    RunningClient client;
    client.start(VELMORIN_PROGRAM, arguments, home.environment());
    // The client is up (its single-instance channel listens) only after the imports.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(home.instanceSocket()) && !server.requestedPaths.isEmpty(), 30000);
    // Nothing else is fetched: a later hand-off arrives after any other import would have.
    QVERIFY(run(home, {server.url("/sentinel")}).ok());
    QTRY_VERIFY_WITH_TIMEOUT(server.requestedPaths.contains("/sentinel"), 30000);
    QCOMPARE(server.requestedPaths, QStringList({fetched, "/sentinel"}));
}

void TestVelmorinProgram::secondInstanceHandsOverItsLink()
{
    testsupport::LocalHttpServer server;
    QVERIFY(server.start());
    ProgramHome home;
    QVERIFY(home.isValid());
    RunningClient first;
    first.start(VELMORIN_PROGRAM, {}, home.environment());
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(home.instanceSocket()), 30000);

    // Not a link: the running client only comes to the front.
    QElapsedTimer elapsed;
    elapsed.start();
    const testsupport::ProgramResult upper = run(home, {"HTTPS://127.0.0.1/upper-case-is-no-link"});
    QCOMPARE(upper.exitCode, 0);
    QVERIFY2(elapsed.elapsed() >= 1000, "the second instance stays for its wait");
    QVERIFY2(upper.err.contains("Client is already running") || upper.out.contains("Client is already running"),
             upper.err.constData());
    QVERIFY(!upper.out.contains("Started Velmorin"));

    // A link with text beyond ASCII arrives as it was given.
    const QString text = QStringLiteral(u"Ünï-✓ ü");
    const QString link = server.url("/handed?text=") + QString::fromLatin1(QUrl::toPercentEncoding(text));
    const QString raw = server.url("/raw?") + QStringLiteral(u"ключ=значение");
    QCOMPARE(run(home, {link}).exitCode, 0);
    QCOMPARE(run(home, {raw}).exitCode, 0);
    QTRY_COMPARE_WITH_TIMEOUT(server.requestedPaths.size(), 2, 30000);
    QCOMPARE(QUrl(server.url(server.requestedPaths.at(0))).query(QUrl::FullyDecoded), "text=" + text);
    QCOMPARE(QUrl(server.url(server.requestedPaths.at(1))).query(QUrl::FullyDecoded), QStringLiteral(u"ключ=значение"));
    QCOMPARE(first.process.state(), QProcess::Running);
}

void TestVelmorinProgram::cleanupEmptiesLogsAndData()
{
    ProgramHome home;
    QVERIFY(home.isValid());
    writeFile(home.clientLog(), "an earlier client line\n");
    writeFile(home.dataFolder() + "/kept/state.json", "{}");
    writeFile(home.serviceLog(), "an earlier service line\n");

    const testsupport::ProgramResult cleanup = run(home, {"--cleanup"});

    QCOMPARE(cleanup.exitCode, 0);
    QVERIFY(!QFileInfo::exists(home.dataFolder()));
    QCOMPARE(readAll(home.serviceLog()), QString());
    QVERIFY(QFileInfo::exists(home.serviceLog()));
    // No window: the client's start-up never ran.
    QVERIFY(!cleanup.out.contains("Started Velmorin") && !cleanup.err.contains("Started Velmorin"));
}

void TestVelmorinProgram::runScriptShowsTheWindow()
{
    VELMORIN_REQUIRE_TOOL("Xvfb");
    VELMORIN_REQUIRE_TOOL("xwininfo");
    testsupport::VirtualDisplay display;
    QVERIFY2(display.start(), qPrintable(display.errorString()));
    ProgramHome home;
    QVERIFY(home.isValid());
    QProcessEnvironment environment = home.environment(display.environment());
    environment.insert("VELMORIN_BUILD_DIR", VELMORIN_BUILD_DIR);
    // The fonts are in place already; the script must not fetch them again.
    environment.insert("VELMORIN_CACHE_DIR", home.path("no-cache"));

    RunningClient client;
    client.start(qEnvironmentVariable("VELMORIN_SOURCE_DIR") + "/scripts/run", {}, environment);
    WindowInfo window;
    QTRY_VERIFY2_WITH_TIMEOUT((window = findWindow(environment, windowTitle)).mapped, qPrintable(client.output()),
                              120000);
    // The window opens at its default size.
    QCOMPARE(window.geometry.size(), QSize(380, 680));

    // The screenshot stays with the build as the test's artefact: the window's black.
    const QImage image = grabWindow(environment, window, "velmorin-window.png");
    QVERIFY2(!image.isNull(), qPrintable(client.output()));
    QCOMPARE(image.size(), window.geometry.size());
    QCOMPARE(image.pixel(1, 1), qRgb(0, 0, 0));
}

void TestVelmorinProgram::importFailureShowsTheErrorBanner()
{
    VELMORIN_REQUIRE_TOOL("Xvfb");
    VELMORIN_REQUIRE_TOOL("xwininfo");
    testsupport::LocalHttpServer server;
    QVERIFY(server.start());
    OwnDisplay own;
    QVERIFY2(own.start(), qPrintable(own.display.errorString()));
    const QProcessEnvironment &environment = own.environment;

    // The link answers 404: the import fails and says so in the error banner.
    RunningClient client;
    client.start(VELMORIN_PROGRAM, {"--import", server.url("/missing")}, environment);
    WindowInfo window;
    QTRY_VERIFY2_WITH_TIMEOUT((window = findWindow(environment, windowTitle)).mapped, qPrintable(client.output()),
                              60000);
    QTRY_VERIFY_WITH_TIMEOUT(server.requestedPaths.contains("/missing"), 30000);

    QVERIFY2(waitForWindow(environment, window, "velmorin-error-banner.png", showsErrorBanner),
             qPrintable(client.output()));
}

void TestVelmorinProgram::importAtStartReachesItsConfirmation_data()
{
    QTest::addColumn<QString>("form");
    QTest::addColumn<QString>("data"); // "configuration", "link", or "URL/path" of the test server

    QTest::newRow("a WireGuard configuration") << "separate" << "configuration";
    QTest::newRow("a share link, the value after \"=\"") << "assigned" << "link";
    QTest::newRow("a subscription address") << "separate" << "URL/list";
}

namespace {

// The text an import row names: a WireGuard configuration, a share link, or a subscription
// address on the server, which serves a list of one link.
bool importDataFor(testsupport::LocalHttpServer &server, QString *data)
{
    server.answers.insert("/list", {200, vlessLink.toUtf8() + "\n"});
    if (!server.start())
        return false;
    if (*data == "configuration")
        *data = wireGuardConfiguration().text;
    else if (*data == "link")
        *data = vlessLink;
    else
        data->replace("URL/", server.url("/"));
    return true;
}

} // namespace

void TestVelmorinProgram::importAtStartReachesItsConfirmation()
{
    QFETCH(QString, form);
    QFETCH(QString, data);
    VELMORIN_REQUIRE_TOOL("Xvfb");
    VELMORIN_REQUIRE_TOOL("xwininfo");
    testsupport::LocalHttpServer server;
    QVERIFY(importDataFor(server, &data));
    OwnDisplay own;
    QVERIFY2(own.start(), qPrintable(own.display.errorString()));

    RunningClient client;
    client.start(VELMORIN_PROGRAM, importArguments(form, data), own.environment);
    QVERIFY2(waitForConfirmationDrawer(own.environment, "velmorin-import-at-start.png"), qPrintable(client.output()));
}

void TestVelmorinProgram::secondInstanceHandsOverItsImport_data()
{
    importAtStartReachesItsConfirmation_data();
    QTest::newRow("a WireGuard configuration, the value after \"=\"") << "assigned" << "configuration";
}

void TestVelmorinProgram::secondInstanceHandsOverItsImport()
{
    QFETCH(QString, form);
    QFETCH(QString, data);
    VELMORIN_REQUIRE_TOOL("Xvfb");
    VELMORIN_REQUIRE_TOOL("xwininfo");
    testsupport::LocalHttpServer server;
    QVERIFY(importDataFor(server, &data));
    OwnDisplay own;
    QVERIFY2(own.start(), qPrintable(own.display.errorString()));

    RunningClient first;
    first.start(VELMORIN_PROGRAM, {}, own.environment);
    QTRY_VERIFY2_WITH_TIMEOUT(findWindow(own.environment, windowTitle).mapped, qPrintable(first.output()), 60000);
    const testsupport::ProgramResult second =
        testsupport::runProgramWithEvents(VELMORIN_PROGRAM, importArguments(form, data), own.environment);
    QCOMPARE(second.exitCode, 0);
    QVERIFY2((second.out + second.err).contains("Client is already running"), second.err.constData());

    QVERIFY2(waitForConfirmationDrawer(own.environment, "velmorin-import-handed-over.png"), qPrintable(first.output()));
    QCOMPARE(first.process.state(), QProcess::Running);
}

void TestVelmorinProgram::importTextLeavesTheCommandLine_data()
{
    QTest::addColumn<QString>("form");
    QTest::newRow("--import <configuration>") << "separate";
    QTest::newRow("--import=<configuration>") << "assigned";
}

void TestVelmorinProgram::importTextLeavesTheCommandLine()
{
    QFETCH(QString, form);
    const Configuration configuration = wireGuardConfiguration();
    ProgramHome home;
    QVERIFY(home.isValid());

    RunningClient client;
    client.start(VELMORIN_PROGRAM, importArguments(form, configuration.text) + QStringList{"--autostart"},
                 home.environment());
    // The client is up: its single-instance channel listens.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(home.instanceSocket()), 30000);

    QFile file(QStringLiteral("/proc/%1/cmdline").arg(client.process.processId()));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray commandLine = file.readAll();
    const QList<QByteArray> arguments = commandLine.split('\0');
    QVERIFY2(arguments.contains("--autostart"), commandLine.constData());
    for (const QByteArray secret : {configuration.privateKey.toLatin1(), QByteArray("[Interface]"),
                                    QByteArray("PrivateKey")})
        QVERIFY2(!commandLine.contains(secret), qPrintable(QString::fromLatin1(commandLine).replace('\0', ' ')));
    QCOMPARE(client.process.state(), QProcess::Running);
}

// The build's gateway is a loopback port where nothing listens; in a network namespace of
// its own the test listens there. The start-up fetch of the split-tunnelling presets is a
// gateway request: with the gateway's key in the program it goes out (a TLS handshake
// arrives), without it the request ends before it is sent.
void TestVelmorinProgram::gatewayRequestsLeaveTheProgram()
{
    constexpr char insideVariable[] = "VELMORIN_PROGRAM_TEST_IN_NAMESPACE";
    if (!qEnvironmentVariableIsSet(insideVariable)) {
        testsupport::NetworkNamespace ns;
        VELMORIN_REQUIRE_NETNS(ns);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(insideVariable, "1");
        const testsupport::ProgramResult child = ns.rerunCurrentTest(environment);
        if (!child.ok())
            QFAIL(testsupport::failureReport(child.out).constData());
        return;
    }

    const QUrl gateway(QString::fromUtf8(qelv::build::gatewayUrl));
    QTcpServer listener;
    QVERIFY2(listener.listen(QHostAddress(gateway.host()), quint16(gateway.port(443))),
             qPrintable(listener.errorString()));
    ProgramHome home;
    QVERIFY(home.isValid());

    RunningClient client;
    client.start(VELMORIN_PROGRAM, {}, home.environment());
    QTRY_VERIFY2_WITH_TIMEOUT(listener.hasPendingConnections(), qPrintable(client.output()), 30000);
    std::unique_ptr<QTcpSocket> request(listener.nextPendingConnection());
    QTRY_VERIFY_WITH_TIMEOUT(request->bytesAvailable() >= 3, 30000);
    // A TLS record of the handshake: the client's hello.
    const QByteArray hello = request->read(3);
    QCOMPARE(hello.at(0), char(0x16));
    QCOMPARE(hello.at(1), char(0x03));
    const QString output = client.output();
    QVERIFY2(!output.contains("Cannot open OGW public key resource"), qPrintable(output));
    QVERIFY2(!output.contains("fetch failed: 1105"), qPrintable(output));
}

void TestVelmorinProgram::closeFromOutside_data()
{
    QTest::addColumn<bool>("fromAnotherProgramsWindow");
    QTest::addColumn<bool>("quits");

    QTest::newRow("while another program's window is active: the client quits") << true << true;
    QTest::newRow("while the client's window is active: it only hides") << false << false;
}

void TestVelmorinProgram::closeFromOutside()
{
    QFETCH(bool, fromAnotherProgramsWindow);
    QFETCH(bool, quits);
    VELMORIN_REQUIRE_TOOL("Xvfb");
    VELMORIN_REQUIRE_TOOL("xwininfo");
    OwnDisplay own;
    QVERIFY2(own.start(), qPrintable(own.display.errorString()));
    const QProcessEnvironment &environment = own.environment;

    RunningClient client;
    client.start(VELMORIN_PROGRAM, {}, environment);
    WindowInfo window;
    QTRY_VERIFY2_WITH_TIMEOUT((window = findWindow(environment, windowTitle)).mapped, qPrintable(client.output()),
                              60000);

    RunningClient other;
    QStringList arguments{"close", window.id};
    if (fromAnotherProgramsWindow)
        arguments << "--from-own-window";
    other.start(VELMORIN_X11_HELPER, arguments, environment);
    QTRY_VERIFY2_WITH_TIMEOUT(other.output().contains("done") || other.process.state() == QProcess::NotRunning,
                              qPrintable(other.output()), 30000);
    QVERIFY2(other.output().contains("done"), qPrintable(other.output()));

    if (quits) {
        QVERIFY(client.process.waitForFinished(30000));
        QCOMPARE(client.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(client.process.exitCode(), 0);
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(!findWindow(environment, windowTitle).mapped, 30000);
    // Still running: a second start raises the same window again.
    QCOMPARE(client.process.state(), QProcess::Running);
    QCOMPARE(testsupport::runProgramWithEvents(VELMORIN_PROGRAM, {}, environment).exitCode, 0);
    QTRY_VERIFY_WITH_TIMEOUT(findWindow(environment, windowTitle).mapped, 30000);
    QCOMPARE(client.process.state(), QProcess::Running);
}

void TestVelmorinProgram::connectWithoutTheService_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("processLeft");
    QTest::newRow("a WireGuard row, nothing of the service") << "wireguard" << false;
    QTest::newRow("an Xray row, nothing of the service") << "xray" << false;
    // The client takes it for the service, starts nothing and dials: the Xray runner finds
    // no service on the socket.
    QTest::newRow("an Xray row, a process of the service's name that does not answer") << "xray" << true;
}

// No service answers, none is installed, and the user refuses its installation: the
// connect ends in the banner of the missing service without a retry loop, though the
// loop is switched on, and once the banner is closed the button reads "Connect" again
// with nothing turning.
void TestVelmorinProgram::connectWithoutTheService()
{
    QFETCH(QString, kind);
    QFETCH(bool, processLeft);
    VELMORIN_RUN_IN_OWN_PID_NAMESPACE();
    ServicelessClient client;
    client.start(kind, processLeft);
    if (QTest::currentTestFailed())
        return;

    QVERIFY(click(client.environment, client.window.geometry.topLeft() + connectButtonCentre));
    QVERIFY2(waitForWindow(client.environment, client.window, client.shot, showsErrorBanner),
             qPrintable(client.report()));
    QTRY_VERIFY2_WITH_TIMEOUT(client.log().contains("[CONNECT] The connection ended in error 103"),
                              qPrintable(client.report()), 30000);

    // The banner's "Close".
    QVERIFY(click(client.environment, client.window.geometry.topLeft()
                                          + QPoint(client.window.geometry.width() - 70,
                                                   client.window.geometry.height() - 98)));
    QVERIFY2(waitForWindow(client.environment, client.window, client.shot,
                           [&](const QImage &image) { return !showsErrorBanner(image) && client.showsConnect(image); }),
             qPrintable(client.report()));
    const QString log = client.log();
    QVERIFY2(!log.contains("[RETRY]"), qPrintable(log));
    QCOMPARE(log.count("[CONNECT] The connection ended in error"), 1);
    QCOMPARE(client.client.process.state(), QProcess::Running);
}

void TestVelmorinProgram::cancelEndsTheRetryLoop_data()
{
    // The user presses once the log holds that line so many times.
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("times");
    QTest::newRow("while the loop waits") << "[RETRY] attempt 1 in" << 1;
    QTest::newRow("while the loop's attempt waits for the tunnel's daemon") << "dial 127.0.0.1:51820" << 2;
}

// A process of the service's name runs but nothing answers for it: the WireGuard row's
// attempt fails, and the retry loop goes on trying. The user's press ends it: the button
// reads "Connect" with nothing turning, and no error is shown.
void TestVelmorinProgram::cancelEndsTheRetryLoop()
{
    QFETCH(QString, line);
    QFETCH(int, times);
    VELMORIN_RUN_IN_OWN_PID_NAMESPACE();
    ServicelessClient client;
    client.start("wireguard", true);
    if (QTest::currentTestFailed())
        return;

    QVERIFY(click(client.environment, client.window.geometry.topLeft() + connectButtonCentre));
    QTRY_VERIFY2_WITH_TIMEOUT(client.log().count(line) >= times, qPrintable(client.report()), 60000);
    QVERIFY(click(client.environment, client.window.geometry.topLeft() + connectButtonCentre));
    QVERIFY2(waitForWindow(client.environment, client.window, client.shot,
                           [&](const QImage &image) { return client.showsConnect(image); }),
             qPrintable(client.report()));
    // The user's own cancel brings no error.
    QVERIFY2(!showsErrorBanner(grabWindow(client.environment, client.window, client.shot)), qPrintable(client.report()));
    QCOMPARE(client.client.process.state(), QProcess::Running);
}

VELMORIN_TEST_MAIN_IN_OWN_PID_NAMESPACE(TestVelmorinProgram)
#include "tst_velmorinprogram.moc"

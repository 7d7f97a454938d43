// The diagnostics page and the settings pages nothing navigates to (DNS, backup, about),
// in the whole client: the scan rows and what they say, clearing and exporting the logs
// through the window's file dialog, the DNS pair, backup and restore, and developer mode.

#include "pagebench.h"

#include "buildconstants.h"
#include "connectionreportcontroller.h"
#include "openedurls.h"
#include "pagecontroller.h"
#include "secureqsettings.h"
#include "serversmodel.h"
#include "settings.h"
#include "settingscontroller.h"
#include "velmorinapplication.h"

#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QQuickItem>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A loopback port whose connection attempts go unanswered: its listener
// accepts nothing and the one place of its queue is taken, so the kernel drops every
// further handshake. A scan of it stays under way until the test ends it.
class SilentPort
{
public:
    // Port zero in the bind lets the kernel choose a free port, which getsockname then reads back.
    // m_port is set only once the listener is up and the filler has connected, so a port() of 0
    // means that some step failed.
    SilentPort()
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        // An in-out argument: getsockname reads the buffer size from it and writes back the length
        // it used.
        socklen_t length = sizeof(address);
        // The calls depend on each other in this order: listen needs the bound socket, and the
        // port is known only after bind. Any failure leaves m_port at 0, and the destructor still
        // closes what was opened.
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0
            || ::listen(m_listener, 0) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        // The kernel completes this handshake without an accept, so the blocking connect returns
        // and the connection stays in the listener's queue. The descriptor has to stay open as
        // long as the port is meant to be silent.
        m_filler = ::socket(AF_INET, SOCK_STREAM, 0);
        if (m_filler >= 0 && ::connect(m_filler, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0)
            m_port = ntohs(address.sin_port);
    }
    // The filler is closed before the listener. Descriptors still at -1 were never opened and are
    // skipped, so a half-finished constructor is cleaned up too.
    ~SilentPort()
    {
        for (int descriptor : {m_filler, m_listener}) {
            if (descriptor >= 0)
                ::close(descriptor);
        }
    }
    quint16 port() const { return m_port; }

private:
    int m_listener = -1;
    int m_filler = -1;
    quint16 m_port = 0;
};

// The port is given twice, as a number on the server and as a string inside the wireguard block,
// and last_config is itself a string of JSON. Callers pass the silent port, so a probe of this
// server gets no answer.
QJsonObject ownServer(quint16 port)
{
    QJsonObject wireguard{{"port", QString::number(port)}, {"last_config", "{}"}};
    return QJsonObject{{"name", "mine"},
                       {"hostName", "127.0.0.1"},
                       {"port", port},
                       {"defaultContainer", "ostrelo-wireguard"},
                       {"containers", QJsonArray{QJsonObject{{"container", "ostrelo-wireguard"},
                                                             {"wireguard", wireguard}}}}};
}

// A row of a subscription of the service; it brings its own DNS.
QJsonObject serviceServer()
{
    // The ServersModel has to take this row for one that came from the API;
    // dnsPageClosedForServiceServers checks that before it looks at the page.
    return QJsonDocument::fromJson(R"({"name": "service", "config_version": 2, "hostName": "127.0.0.1",
        "defaultContainer": "ostrelo-xray", "containers": [{"container": "ostrelo-xray", "xray": {"last_config": "{}"}}],
        "api_config": {"service_protocol": "vless", "service_type": "qelv-access", "connection_uuid": "conn-1",
                       "auth_data": {"api_key": "key-1"}}, "auth_data": {"api_key": "key-1"}})")
        .object();
}

PageBench &bench()
{
    return PageBench::instance();
}

// The storage beneath the settings object. Cases read it to check what was really saved, not just
// what a controller reports, and write to it to set up a value without going through the pages.
SecureQSettings *store()
{
    return bench().app().settingsForTesting()->store();
}

ConnectionReportController *reports()
{
    return bench().published<ConnectionReportController>("ConnectionReportController");
}

// The path has no suffix, because the dialog is expected to propose a bare name:
// documents("Velmorin") is the file Velmorin in the documents folder, and "log" or "backup" comes
// separately as the default suffix.
QString documents(const QString &name)
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QLatin1Char('/') + name;
}

// A file that cannot be opened reads as empty, the same as an empty one. A check that some text is
// absent therefore needs separate proof that the file was written.
QByteArray contentOf(const QString &fileName)
{
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The file is closed when the local QFile goes out of scope, so the data is flushed before a
// caller hands the path to the client. The size comparison turns a short write into false.
bool writeFile(const QString &fileName, const QByteArray &data)
{
    QFile file(fileName);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

} // namespace

// Qt Test runs the private slots in the order they are declared, with init and cleanup around each
// case and each data row. All cases share one running client, so settings changed by one are seen
// by the next: scanRowsWithTelemetry turns telemetry on for the scan cases after it, and developer
// mode is switched on only by the last case.
class TestDiagnosticsPage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    // Has to come before the other scan cases: it expects telemetry to be off at first, checks
    // that the scan row is then missing, and leaves telemetry on, which the later cases need to
    // find the row.
    void scanRowsWithTelemetry();
    void scanRefusedWhileConnected();
    void scanCancelledByAClick();
    void lastAutoReport();
    void clearLogsAsksFirst();
    void exportLogs_data();
    void exportLogs();
    void exportThatCannotBeWrittenSaysSo();
    void openLogsFolder();

    void dnsPage();
    void dnsPageClosedForServiceServers();
    void backupMadeWhereTheUserSays();
    void restoreAsksAndRefusesWhileConnected();
    void restoreOfACorruptFile();
    void aboutLinks_data();
    void aboutLinks();
    // Kept last because it leaves developer mode on in the shared client.
    void manyVersionClicksOpenDeveloperMode();

private:
    // Null stands for an item the page does not show at the moment, so cases check absence with
    // !shown(...) and have to look again after a change that makes a row appear.
    QQuickItem *shown(const QString &objectName) const { return bench().find(objectName, true); }
    // Relies on the silent port being up, which initTestCase checks before its first call.
    void useOwnServer() { bench().storeServers({ownServer(m_silent.port())}, 0); }

    // The URLs the client asked to open. init empties the list, so a case can compare it whole and
    // notice an extra opening as well as a missing one.
    testsupport::OpenedUrls m_opened;
    // One folder for the whole run, removed with the test object. Files of earlier cases stay in
    // it, so each case uses its own file names or deletes its target first.
    QTemporaryDir m_files;
    SilentPort m_silent;
    // The spies are made anew in init, so counts and texts belong to the current case alone.
    std::unique_ptr<QSignalSpy> m_notifications;
    std::unique_ptr<QSignalSpy> m_errors;
};

// Prepares what all cases share. A failed check here makes Qt Test skip every case, so a silent
// port that did not come up is reported once, not as a row of odd scan failures.
void TestDiagnosticsPage::initTestCase()
{
    QVERIFY(m_files.isValid());
    // Every case starts over from the settings menu.
    QVERIFY(bench().startFrom(PageLoader::PageSettings));
    // Checked before the server is stored, since a server on port 0 would give the scan nothing to
    // hang on.
    QVERIFY(m_silent.port() != 0);
    useOwnServer();
    // A probe of the silent port then ends only when the scan is cancelled.
    ConnectionReportController::Limits limits;
    // Two minutes for one TCP attempt and four for the whole scan, far longer than a case needs.
    // With short limits the scan could finish by itself between the two clicks of
    // scanCancelledByAClick.
    limits.tcpMs = 120000;
    limits.scanBudgetMs = 240000;
    reports()->setLimitsForTesting(limits);
    // The first connection would otherwise ask the telemetry question over the pages.
    bench().published<SettingsController>("SettingsController")->setTelemetryPromptShown(true);
}

void TestDiagnosticsPage::init()
{
    m_notifications = std::make_unique<QSignalSpy>(bench().pages(), &PageController::showNotificationMessage);
    // The signal is overloaded, so the string form has to be picked explicitly. Errors sent
    // through another overload are not recorded, and an empty m_errors says nothing about them.
    m_errors = std::make_unique<QSignalSpy>(bench().pages(), qOverload<const QString &>(&PageController::showErrorMessage));
    m_opened.urls.clear();
}

// Runs after a failed case too, since a failing QVERIFY only returns from the case itself. The
// connection state and the scan are therefore put back here and not left to the end of each case.
void TestDiagnosticsPage::cleanup()
{
    bench().reportConnectionState(Vpn::Disconnected);
    reports()->cancel();
    // Whatever the case left (the home page after a reset or a restore, say), the next
    // one starts from the settings menu alone.
    QVERIFY(bench().startFrom(PageLoader::PageSettings));
}

// The page is opened with telemetry off and stays open while it is turned on, so the row has to
// appear on the live page without being opened again.
void TestDiagnosticsPage::scanRowsWithTelemetry()
{
    auto *settings = bench().published<SettingsController>("SettingsController");
    QVERIFY(!settings->isTelemetryEnabled());
    QVERIFY(bench().goToPage(PageLoader::PageSettingsLogging));
    bench().screenshot(QStringLiteral("PageSettingsLogging"));
    QVERIFY(!shown(QStringLiteral("scanRow")));
    QVERIFY(!shown(QStringLiteral("lastAutoReportRow")));

    settings->setTelemetryEnabled(true);
    QQuickItem *scan = shown(QStringLiteral("scanRow"));
    QVERIFY(scan);
    QCOMPARE(PageBench::textsOf(scan),
             (QStringList{"Check all servers", "Probe every address of every server in your subscription"}));
    // Until a scan exists there is nothing to send or copy.
    QVERIFY(!shown(QStringLiteral("sendScanRow")));
    QVERIFY(!shown(QStringLiteral("copyScanRow")));
    bench().screenshot(QStringLiteral("PageSettingsLogging-telemetry"));
}

// The same item is held through the whole case: its enabled state and its second text have to
// follow the connection state while the page is open.
void TestDiagnosticsPage::scanRefusedWhileConnected()
{
    QVERIFY(bench().goToPage(PageLoader::PageSettingsLogging));
    QQuickItem *scan = shown(QStringLiteral("scanRow"));
    QVERIFY(scan && scan->isEnabled());

    bench().reportConnectionState(Vpn::Connected);
    QVERIFY(!scan->isEnabled());
    // value(1) is the description under the title. It gives an empty string when the row has fewer
    // texts, so a missing description fails the comparison and does not crash the test.
    QCOMPARE(PageBench::textsOf(scan).value(1),
             QStringLiteral("VPN is on — turn off the VPN to check all servers. Through a tunnel the probe measures "
                            "the tunnel, not the servers."));
    bench().screenshot(QStringLiteral("PageSettingsLogging-connected"));
    // The click is delivered to the disabled row, and the check after it shows that no scan came
    // of it.
    QVERIFY(bench().clickShown(scan));
    QVERIFY(!reports()->scanning());

    bench().reportConnectionState(Vpn::Disconnected);
    QVERIFY(scan->isEnabled());
    QCOMPARE(PageBench::textsOf(scan).value(1), QStringLiteral("Probe every address of every server in your subscription"));
}

// One row both starts and cancels the scan. After the cancel the case goes through the send row's
// states and ends with the copy to the clipboard.
void TestDiagnosticsPage::scanCancelledByAClick()
{
    QVERIFY(bench().goToPage(PageLoader::PageSettingsLogging));
    QQuickItem *scan = shown(QStringLiteral("scanRow"));
    QVERIFY(bench().clickShown(scan));
    // Checked straight after the click, with no waiting: the scan has to be under way by the time
    // the click returns.
    QVERIFY(reports()->scanning());
    // The silent port holds the scan until it is cancelled.
    const QString probing = QStringLiteral("Probing %1 of %2… tap to cancel")
                                .arg(reports()->progressDone())
                                .arg(reports()->progressTotal());
    QCOMPARE(PageBench::textsOf(scan).value(1), probing);
    bench().screenshot(QStringLiteral("PageSettingsLogging-scanning"));

    // The second click on the same row cancels. What was gathered until then still counts as a
    // scan, which is why hasScan is true and the send and copy rows appear.
    QVERIFY(bench().clickShown(scan));
    QVERIFY(!reports()->scanning());
    QVERIFY(reports()->hasScan());
    QCOMPARE(PageBench::textsOf(scan),
             (QStringList{"Check all servers again", "Scan ready — send it below or copy to clipboard"}));

    QQuickItem *send = shown(QStringLiteral("sendScanRow"));
    QVERIFY(send);
    // A finished scan goes out by itself; with no subscription to sign it the row says why.
    QCOMPARE(PageBench::textsOf(send), (QStringList{"Send scan to support", "no subscription auth data"}));
    // The state is set on the controller directly, so every text can be checked without an upload.
    // The message is shown for "sent", while "idle" and "sending" have texts of their own.
    reports()->setSendState(QStringLiteral("idle"), QString());
    QCOMPARE(PageBench::textsOf(send).value(1), QStringLiteral("Uploads this scan with your account tag"));
    reports()->setSendState(QStringLiteral("sending"), QString());
    QCOMPARE(PageBench::textsOf(send).value(1), QStringLiteral("Sending…"));
    reports()->setSendState(QStringLiteral("sent"), QStringLiteral("report accepted"));
    QCOMPARE(PageBench::textsOf(send).value(1), QStringLiteral("report accepted"));

    // Emptied first, so text left by something else cannot pass for the copied report.
    QGuiApplication::clipboard()->clear();
    QVERIFY(bench().clickShown(shown(QStringLiteral("copyScanRow"))));
    QCOMPARE(PageBench::textsCaught(*m_notifications), QStringList{"Scan copied to clipboard"});
    // Without this check an empty report and an empty clipboard would compare as equal.
    QVERIFY(!reports()->reportText().isEmpty());
    QCOMPARE(QGuiApplication::clipboard()->text(), reports()->reportText());
    bench().screenshot(QStringLiteral("PageSettingsLogging-scan"));
}

// Covers both forms of the row: "never" when no stamp is stored, and otherwise the stored time in
// the user's zone and locale.
void TestDiagnosticsPage::lastAutoReport()
{
    store()->remove(QStringLiteral("Conf/lastAutoReportAt"));
    QVERIFY(bench().goToPage(PageLoader::PageSettingsLogging));
    QCOMPARE(PageBench::textsOf(shown(QStringLiteral("lastAutoReportRow"))), (QStringList{"Last auto report", "never"}));
    // The stamp is written straight to the store, past the controllers, so the page is left and
    // opened again to read the new value.
    bench().goToStartPage();

    const QString stamp = QStringLiteral("2026-12-18T21:05:00Z");
    store()->setValue(QStringLiteral("Conf/lastAutoReportAt"), stamp);
    QVERIFY(bench().goToPage(PageLoader::PageSettingsLogging));
    // The stamp is in UTC and the row shows local time, so the expected text is worked out the
    // same way. At UTC+3, for example, 21:05 on 18 December becomes 00:05 on the 19th.
    const QString local =
        QLocale().toString(QDateTime::fromString(stamp, Qt::ISODate).toLocalTime(), QLocale::ShortFormat);
    QCOMPARE(PageBench::textsOf(shown(QStringLiteral("lastAutoReportRow"))), (QStringList{"Last auto report", local}));
    store()->remove(QStringLiteral("Conf/lastAutoReportAt"));
}

// A marker line is followed through the log: it must be in an export made before the clearing and
// gone from one made after. The question is declined once and accepted once.
void TestDiagnosticsPage::clearLogsAsksFirst()
{
    auto *settings = bench().published<SettingsController>("SettingsController");
    // Logging has to be on, or the marker never reaches the log file.
    settings->toggleLogging(true);
    const QString marker = QStringLiteral("written before the logs were cleared");
    qInfo().noquote() << marker;
    const QString before = m_files.filePath(QStringLiteral("before.log"));
    QVERIFY(settings->exportLogsFile(before));
    // Proves that the marker was there. Without it, its absence at the end would show nothing
    // about the clearing.
    QVERIFY(contentOf(before).contains(marker.toUtf8()));

    QVERIFY(bench().goToPage(PageLoader::PageSettingsLogging));
    // Discards the service calls recorded so far, so that a clearLogs() found later can only come
    // from the clicks below.
    bench().service().takeCalls(0, 0);
    QVERIFY(bench().clickShown(shown(QStringLiteral("clearLogsRow"))));
    QCOMPARE(bench().answerQuestion(false), QStringLiteral("Clear logs?"));
    QVERIFY(!bench().service().takeCalls(0, 0).contains(QStringLiteral("clearLogs()")));
    QVERIFY(!PageBench::textsCaught(*m_notifications).contains(QStringLiteral("Logs have been cleaned up")));

    QVERIFY(bench().clickShown(shown(QStringLiteral("clearLogsRow"))));
    QCOMPARE(bench().answerQuestion(true), QStringLiteral("Clear logs?"));
    QVERIFY(bench().service().takeCalls(1).contains(QStringLiteral("clearLogs()")));
    QVERIFY(PageBench::textsCaught(*m_notifications).contains(QStringLiteral("Logs have been cleaned up")));
    const QString after = m_files.filePath(QStringLiteral("after.log"));
    // The export has to succeed here, because contentOf gives empty data for a missing file and
    // the next check would then pass for the wrong reason.
    QVERIFY(settings->exportLogsFile(after));
    QVERIFY(!contentOf(after).contains(marker.toUtf8()));
    settings->toggleLogging(false);
}

// "row" is the object name of the button row; "proposed" is the file name without a suffix that
// the dialog should offer for that log.
void TestDiagnosticsPage::exportLogs_data()
{
    QTest::addColumn<QString>("row");
    QTest::addColumn<QString>("proposed");

    QTest::newRow("client log") << "clientExportLogsRow" << "Velmorin";
    QTest::newRow("service log") << "serviceExportLogsRow" << "velmorin-service";
}

// The dialog's answer is set up before the click that opens it, and the returned record is then
// read to see how the dialog was configured.
void TestDiagnosticsPage::exportLogs()
{
    QFETCH(QString, row);
    QFETCH(QString, proposed);

    QVERIFY(bench().goToPage(PageLoader::PageSettingsLogging));
    const QString target = m_files.filePath(proposed + QStringLiteral(".log"));
    // Removed first, so its existence after the click proves that this export wrote it.
    QFile::remove(target);
    auto asked = bench().answerFileDialog(target);
    QVERIFY(bench().clickShown(shown(row)));
    QVERIFY(asked->opened);
    QCOMPARE(asked->acceptLabel, QStringLiteral("Save"));
    QCOMPARE(asked->nameFilters, QStringList{"Logs files (*.log)"});
    QVERIFY(asked->saveMode);
    QCOMPARE(asked->defaultSuffix, QStringLiteral("log"));
    // The bare name in the documents folder is only the dialog's proposal. The file goes to the
    // path the dialog answers with, which is target.
    QCOMPARE(asked->selectedFile, QUrl::fromLocalFile(documents(proposed)));
    QVERIFY(QFile::exists(target));
    QCOMPARE(PageBench::textsCaught(*m_notifications), QStringList{"Logs file saved"});
    // The saved file's folder is shown.
    QCOMPARE(m_opened.urls, QList<QUrl>{QUrl::fromLocalFile(m_files.path())});
}

void TestDiagnosticsPage::exportThatCannotBeWrittenSaysSo()
{
    QVERIFY(bench().goToPage(PageLoader::PageSettingsLogging));
    // Nothing creates missing-folder, so opening the file for writing fails there whatever rights
    // the user has.
    const QString target = m_files.filePath(QStringLiteral("missing-folder/Velmorin.log"));
    auto asked = bench().answerFileDialog(target);
    QVERIFY(bench().clickShown(shown(QStringLiteral("clientExportLogsRow"))));
    QVERIFY(asked->opened);
    QVERIFY(!QFile::exists(target));
    QVERIFY(PageBench::textsCaught(*m_notifications).isEmpty());
    QCOMPARE(PageBench::textsCaught(*m_errors), QStringList{QStringLiteral("Can't open file: %1").arg(target)});

    // Cancelled, nothing is written or said.
    asked = bench().answerFileDialog(QString());
    QVERIFY(bench().clickShown(shown(QStringLiteral("clientExportLogsRow"))));
    QVERIFY(asked->opened);
    // The one error is still that of the first half: reading a spy with textsCaught leaves its
    // entries in place, so a second message would make the count 2.
    QCOMPARE(m_errors->count(), 1);
    QVERIFY(m_notifications->isEmpty());
}

void TestDiagnosticsPage::openLogsFolder()
{
    QVERIFY(bench().goToPage(PageLoader::PageSettingsLogging));
    QVERIFY(bench().clickShown(shown(QStringLiteral("clientOpenLogsRow"))));
    // The count is checked before first() is used, which must not be called on an empty list.
    QCOMPARE(m_opened.urls.size(), 1);
    const QString folder = m_opened.urls.first().toLocalFile();
    // The client's logs live in the user's own data, here the test's home.
    QVERIFY2(folder.startsWith(QDir::homePath() + QLatin1Char('/')), qPrintable(folder));
    QVERIFY(bench().clickShown(shown(QStringLiteral("serviceOpenLogsRow"))));
    QCOMPARE(m_opened.urls.size(), 2);
    QVERIFY(m_opened.urls.last().isLocalFile());
    // The service keeps its logs in a folder of its own, so the two rows must not lead to the same
    // place.
    QVERIFY(m_opened.urls.last() != m_opened.urls.first());
}

// Goes from a custom primary address through a declined and an accepted reset to a saved edit,
// checking the store after the last two and the open page's field after the reset.
void TestDiagnosticsPage::dnsPage()
{
    auto *settings = bench().published<SettingsController>("SettingsController");
    settings->setPrimaryDns(QStringLiteral("9.9.9.9"));
    QVERIFY(bench().goToPage(PageLoader::PageSettingsDns));
    QVERIFY(!shown(QStringLiteral("customDnsWarning")));
    // The object names belong to the whole field; the input that holds the text and the enabled
    // state is its child textField.
    QQuickItem *primary = PageBench::find(shown(QStringLiteral("primaryDnsField")), QStringLiteral("textField"));
    QQuickItem *secondary = PageBench::find(shown(QStringLiteral("secondaryDnsField")), QStringLiteral("textField"));
    QVERIFY(primary && secondary && primary->isEnabled());
    QCOMPARE(primary->property("text").toString(), QStringLiteral("9.9.9.9"));
    bench().screenshot(QStringLiteral("PageSettingsDns"));

    QVERIFY(bench().clickShown(shown(QStringLiteral("restoreDefaultDnsButton"))));
    QCOMPARE(bench().answerQuestion(false), QStringLiteral("Restore default DNS settings?"));
    QCOMPARE(settings->getPrimaryDns(), QStringLiteral("9.9.9.9"));
    QVERIFY(bench().clickShown(shown(QStringLiteral("restoreDefaultDnsButton"))));
    QCOMPARE(bench().answerQuestion(true), QStringLiteral("Restore default DNS settings?"));
    QCOMPARE(store()->value(QStringLiteral("Conf/primaryDns")).toString(), QStringLiteral("1.1.1.1"));
    QCOMPARE(store()->value(QStringLiteral("Conf/secondaryDns")).toString(), QStringLiteral("1.0.0.1"));
    QCOMPARE(primary->property("text").toString(), QStringLiteral("1.1.1.1"));
    QCOMPARE(PageBench::textsCaught(*m_notifications), QStringList{"Settings have been reset"});

    QVERIFY(bench().typeInto(secondary, QStringLiteral("8.8.4.4")));
    QVERIFY(bench().clickShown(shown(QStringLiteral("saveDnsButton"))));
    QCOMPARE(store()->value(QStringLiteral("Conf/secondaryDns")).toString(), QStringLiteral("8.8.4.4"));
    // Saving after an edit of the secondary address alone must leave the primary at the value from
    // the reset.
    QCOMPARE(store()->value(QStringLiteral("Conf/primaryDns")).toString(), QStringLiteral("1.1.1.1"));
    // The spy still holds "Settings have been reset" from earlier in the case, so only the last
    // text is compared.
    QCOMPARE(PageBench::textsCaught(*m_notifications).last(), QStringLiteral("Settings saved"));
}

void TestDiagnosticsPage::dnsPageClosedForServiceServers()
{
    bench().storeServers({serviceServer()}, 0);
    QVERIFY(bench().published<ServersModel>("ServersModel")->isDefaultServerFromApi());
    QVERIFY(bench().goToPage(PageLoader::PageSettingsDns));
    QQuickItem *warning = shown(QStringLiteral("customDnsWarning"));
    QVERIFY(warning);
    QVERIFY(PageBench::textsOf(warning).contains(QStringLiteral("Default server does not support custom DNS")));
    // The controls stay on the page but are disabled, so they are looked up as shown and then
    // asked for their state.
    QVERIFY(!shown(QStringLiteral("saveDnsButton"))->isEnabled());
    QVERIFY(!PageBench::find(shown(QStringLiteral("primaryDnsField")), QStringLiteral("textField"))->isEnabled());
    bench().screenshot(QStringLiteral("PageSettingsDns-service"));
    // Later cases count on the own server: the backup that restoreAsksAndRefusesWhileConnected
    // makes has to hold exactly one server.
    useOwnServer();
}

void TestDiagnosticsPage::backupMadeWhereTheUserSays()
{
    QVERIFY(bench().goToPage(PageLoader::PageSettingsBackup));
    bench().screenshot(QStringLiteral("PageSettingsBackup"));
    const QString target = m_files.filePath(QStringLiteral("settings.backup"));
    auto asked = bench().answerFileDialog(target);
    QVERIFY(bench().clickShown(shown(QStringLiteral("makeBackupButton"))));
    QVERIFY(asked->opened);
    QCOMPARE(asked->acceptLabel, QStringLiteral("Save backup file"));
    QCOMPARE(asked->nameFilters, QStringList{"Backup files (*.backup)"});
    QVERIFY(asked->saveMode);
    QCOMPARE(asked->defaultSuffix, QStringLiteral("backup"));
    QCOMPARE(asked->selectedFile, QUrl::fromLocalFile(documents(QStringLiteral("Velmorin"))));

    // A missing or unparsable file gives an empty object, so the two checks below fail in that
    // case too.
    const QJsonObject backup = QJsonDocument::fromJson(contentOf(target)).object();
    QCOMPARE(backup.value("AppPlatform").toString(), QStringLiteral("Windows"));
    // The key is flat: the slash is part of its name, not a step into a nested object.
    QVERIFY(backup.contains("Servers/serversList"));
    QCOMPARE(PageBench::textsCaught(*m_notifications), QStringList{"Backup file saved"});
}

// The backup is made while one server is stored and the servers are then cleared, so the count
// shows what happened: it stays 0 after each refusal and becomes 1 after the real restore.
void TestDiagnosticsPage::restoreAsksAndRefusesWhileConnected()
{
    const std::shared_ptr<Settings> &settings = bench().app().settingsForTesting();
    const QString backup = m_files.filePath(QStringLiteral("restored.backup"));
    QVERIFY(bench().published<SettingsController>("SettingsController")->backupAppConfig(backup));
    bench().clearServers();
    QCOMPARE(settings->serversCount(), 0);
    QVERIFY(bench().goToPage(PageLoader::PageSettingsBackup));

    // Refused at the question.
    auto asked = bench().answerFileDialog(backup);
    QVERIFY(bench().clickShown(shown(QStringLiteral("restoreBackupButton"))));
    QVERIFY(asked->opened);
    QCOMPARE(asked->acceptLabel, QStringLiteral("Open backup file"));
    QVERIFY(!asked->saveMode);
    QCOMPARE(bench().answerQuestion(false), QStringLiteral("Import settings from a backup file?"));
    QCOMPARE(settings->serversCount(), 0);

    // Refused while connected.
    bench().reportConnectionState(Vpn::Connected);
    asked = bench().answerFileDialog(backup);
    QVERIFY(bench().clickShown(shown(QStringLiteral("restoreBackupButton"))));
    // The question comes even while connected; the refusal follows only after it is accepted.
    QCOMPARE(bench().answerQuestion(true), QStringLiteral("Import settings from a backup file?"));
    // Comparing the whole list also shows that the declined attempt above gave no notification.
    QCOMPARE(PageBench::textsCaught(*m_notifications),
             QStringList{"Cannot restore backup settings during active connection"});
    QCOMPARE(settings->serversCount(), 0);

    // Restored once disconnected; the start page tells it and goes home.
    bench().reportConnectionState(Vpn::Disconnected);
    // Made just before the last attempt, so the single count belongs to the restore and not to
    // earlier navigation.
    QSignalSpy home(bench().pages(), &PageController::goToPageHome);
    asked = bench().answerFileDialog(backup);
    QVERIFY(bench().clickShown(shown(QStringLiteral("restoreBackupButton"))));
    QCOMPARE(bench().answerQuestion(true), QStringLiteral("Import settings from a backup file?"));
    QCOMPARE(settings->serversCount(), 1);
    QCOMPARE(PageBench::textsCaught(*m_notifications).last(), QStringLiteral("Settings restored from backup file"));
    QCOMPARE(home.count(), 1);
    QVERIFY(m_errors->isEmpty());
}

void TestDiagnosticsPage::restoreOfACorruptFile()
{
    const QString corrupt = m_files.filePath(QStringLiteral("corrupt.backup"));
    QVERIFY(writeFile(corrupt, "not a backup"));
    // Compared with itself afterwards, so the case does not depend on how many servers earlier
    // cases left.
    const int servers = bench().app().settingsForTesting()->serversCount();
    QVERIFY(bench().goToPage(PageLoader::PageSettingsBackup));
    auto asked = bench().answerFileDialog(corrupt);
    QVERIFY(bench().clickShown(shown(QStringLiteral("restoreBackupButton"))));
    // The file's content is judged only after the user agrees, so the question appears for a
    // corrupt file as well.
    QCOMPARE(bench().answerQuestion(true), QStringLiteral("Import settings from a backup file?"));
    QCOMPARE(PageBench::textsCaught(*m_errors), QStringList{"Backup file is corrupted"});
    QCOMPARE(bench().app().settingsForTesting()->serversCount(), servers);
}

// Pairs a control's object name with the path it should open, given without a leading slash
// because aboutLinks adds one.
void TestDiagnosticsPage::aboutLinks_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("path");

    QTest::newRow("support") << "supportRow" << "support";
    QTest::newRow("contact") << "contactRow" << "contacts";
    QTest::newRow("updates") << "checkUpdatesButton" << "download";
    QTest::newRow("privacy policy") << "privacyPolicyButton" << "privacy-policy";
}

void TestDiagnosticsPage::aboutLinks()
{
    QFETCH(QString, control);
    QFETCH(QString, path);

    QVERIFY(bench().goToPage(PageLoader::PageSettingsAbout));
    QVERIFY(bench().clickShown(shown(control)));
    // For the "support" row this is the site URL followed by /support. The whole list is compared,
    // so a click that opened two pages would fail.
    QCOMPARE(m_opened.urls, QList<QUrl>{QUrl(QString::fromUtf8(qelv::build::siteUrl) + QLatin1Char('/') + path)});
}

void TestDiagnosticsPage::manyVersionClicksOpenDeveloperMode()
{
    auto *settings = bench().published<SettingsController>("SettingsController");
    QVERIFY(!settings->isDevModeEnabled());
    QVERIFY(bench().goToPage(PageLoader::PageSettingsAbout));
    bench().screenshot(QStringLiteral("PageSettingsAbout"));
    QQuickItem *version = shown(QStringLiteral("softwareVersionText"));
    QVERIFY(version);
    QCOMPARE(version->property("text").toString(),
             QStringLiteral("Software version: %1").arg(settings->getAppVersion()));

    // Ten clicks must not be enough; the eleventh, after the loop, switches developer mode on.
    // Both sides of the threshold are checked, so moving it either way fails the case.
    for (int click = 0; click < 10; ++click)
        QVERIFY(bench().clickShown(version));
    QVERIFY(!settings->isDevModeEnabled());
    QVERIFY(bench().clickShown(version));
    QVERIFY(settings->isDevModeEnabled());

    // The settings menu now leads to the developer menu.
    QVERIFY(bench().goToPage(PageLoader::PageSettings));
    QVERIFY(shown(QStringLiteral("devConsoleRow")));
}

// The class with Q_OBJECT is declared in this .cpp, so the generated .moc has to be included after
// it; without that its meta-object, and with it the test slots, would be undefined at link time.
VELMORIN_PAGE_TEST_MAIN(TestDiagnosticsPage)
#include "tst_diagnosticspage.moc"

#include "servicemanager/servicemanager.h"
#include "systemstate.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <pwd.h>

namespace sm = servicemanager;

namespace {

const QString program = QStringLiteral(VELMORIN_SERVICE_PROGRAM);

struct Installed
{
    bool exists = false;
    sm::ServiceConfig config;
    QString description;
};

Installed installedService()
{
    Installed result;
    const sm::ServiceHandle service = sm::openService(sm::openSCManager(sm::scManagerConnect),
                                                      QStringLiteral("velmorin-service"), sm::serviceQueryConfig);
    result.exists = service.isValid() && sm::queryServiceConfig(service, &result.config)
                    && sm::queryServiceDescription(service, &result.description);
    return result;
}

quint32 nobodyUid()
{
    const passwd *entry = getpwnam("nobody");
    return entry ? entry->pw_uid : 0;
}

} // namespace

class TestSystemService : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void install_data();
    void install();
    void secondInstallChangesNothing();
    void installByAnotherUserFails();
    void runsUntilStopped();

private:
    std::optional<testsupport::TemporaryServiceRegistry> m_registry;
    std::optional<testsupport::TemporaryAccounts> m_accounts;
    std::optional<QTemporaryDir> m_machine;
    std::optional<testsupport::ScopedEnvironment> m_environment;
};

void TestSystemService::init()
{
    VELMORIN_REQUIRE_ROOT(); // the registry and the group database are root's
    QVERIFY2(nobodyUid() != 0, "no user \"nobody\" on this machine");
    m_registry.emplace();
    m_accounts.emplace();
    m_machine.emplace();
    QVERIFY(m_registry->isValid() && m_accounts->isValid() && m_machine->isValid());
    m_environment.emplace();
    m_environment->set("VELMORIN_PROGRAMDATA", m_machine->filePath("ProgramData"));
    m_environment->unset("SUDO_USER");
    m_environment->unset("PKEXEC_UID");
}

void TestSystemService::cleanup()
{
    m_environment.reset();
    m_machine.reset();
    m_accounts.reset();
    m_registry.reset();
}

void TestSystemService::install_data()
{
    QTest::addColumn<QString>("sudoUser");
    QTest::addColumn<bool>("pkexecNobody");
    QTest::addColumn<QString>("existingGroup");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("groupLineEnd");

    QTest::newRow("under sudo: the group is made with the installing user")
        << "nobody" << false << "" << 0 << ":nobody";
    QTest::newRow("under pkexec: the user of PKEXEC_UID") << "" << true << "" << 0 << ":nobody";
    QTest::newRow("the group exists: only the member is added, its id kept")
        << "nobody" << false << "velmorin:x:64999:" << 0 << "velmorin:x:64999:nobody";
    QTest::newRow("no installing user: the group without members") << "" << false << "" << 0 << ":";
    QTest::newRow("an unknown installing user: the install fails")
        << "no-such-user-of-velmorin" << false << "" << 255 << ":";
}

void TestSystemService::install()
{
    QFETCH(QString, sudoUser);
    QFETCH(bool, pkexecNobody);
    QFETCH(QString, existingGroup);
    QFETCH(int, exitCode);
    QFETCH(QString, groupLineEnd);
    if (!sudoUser.isEmpty())
        m_environment->set("SUDO_USER", sudoUser);
    if (pkexecNobody)
        m_environment->set("PKEXEC_UID", QString::number(nobodyUid()));
    if (!existingGroup.isEmpty())
        QVERIFY(m_accounts->addGroupLine(existingGroup));

    const testsupport::ProgramResult result = testsupport::runProgram(program, {"-i"});
    QVERIFY2(result.exitCode == exitCode, result.out + result.err);
    QVERIFY2(result.out.contains("The service velmorin-service has been installed."), result.out);

    const Installed installed = installedService();
    QVERIFY(installed.exists);
    QCOMPARE(installed.config.serviceType, sm::serviceWin32OwnProcess);
    QCOMPARE(installed.config.startType, sm::serviceDemandStart);
    QCOMPARE(installed.config.errorControl, sm::serviceErrorNormal);
    QCOMPARE(installed.config.binaryPathName, u'"' + QFileInfo(program).canonicalFilePath() + u'"');
    QCOMPARE(installed.config.displayName, QStringLiteral("velmorin-service"));
    QCOMPARE(installed.config.serviceStartName, QStringLiteral("LocalSystem"));
    QCOMPARE(installed.description, QStringLiteral("Service for Velmorin"));

    const QString groupLine = m_accounts->groupLine("velmorin");
    QVERIFY2(groupLine.startsWith("velmorin:") && groupLine.endsWith(groupLineEnd), qPrintable(groupLine));
}

void TestSystemService::secondInstallChangesNothing()
{
    m_environment->set("SUDO_USER", "nobody");
    QVERIFY(testsupport::runProgram(program, {"-i"}).ok());
    const QByteArray registry = m_registry->contents();
    const QString groupLine = m_accounts->groupLine("velmorin");
    QVERIFY(!registry.isEmpty() && groupLine.endsWith(":nobody"));

    const testsupport::ProgramResult again = testsupport::runProgram(program, {"-i"});
    QVERIFY2(again.ok(), again.out + again.err);
    QVERIFY2(again.out.contains("The service velmorin-service is already installed."), again.out);
    QCOMPARE(m_registry->contents(), registry);
    QCOMPARE(m_accounts->groupLine("velmorin"), groupLine);
}

void TestSystemService::installByAnotherUserFails()
{
    VELMORIN_REQUIRE_TOOL("setpriv");
    m_environment->set("SUDO_USER", "nobody");
    const testsupport::ProgramResult result = testsupport::runProgram(
        testsupport::findTool("setpriv"),
        {"--reuid=nobody", "--regid=nogroup", "--clear-groups", "--", program, "-i"});
    QCOMPARE(result.exitCode, 255);
    QVERIFY2(result.out.contains("could not be installed: Access is denied."), result.out);
    QVERIFY(m_registry->contents().isEmpty());
    QVERIFY(m_accounts->groupLine("velmorin").isEmpty());
}

void TestSystemService::runsUntilStopped()
{
    QProcess service;
    service.setProcessChannelMode(QProcess::MergedChannels);
    QByteArray output;
    connect(&service, &QProcess::readyRead, this, [&] { output += service.readAll(); });
    service.start(program, {});
    QVERIFY(service.waitForStarted());
    QTRY_VERIFY2(output.contains("Service started"), output.constData());
    QCOMPARE(service.state(), QProcess::Running);

    service.terminate(); // the manager's stop request
    QVERIFY(service.waitForFinished(10000));
    output += service.readAll();
    QCOMPARE(service.exitStatus(), QProcess::NormalExit);
    QCOMPARE(service.exitCode(), 0);
    QVERIFY2(output.contains("Service stopped"), output.constData());

    QFile log(m_machine->filePath("ProgramData/Velmorin by QELV/log/velmorin-service.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray logged = log.readAll();
    QVERIFY2(logged.contains("Started as system service") && logged.contains("Service stopped"), logged.constData());
}

QTEST_GUILESS_MAIN(TestSystemService)
#include "tst_systemservice.moc"

// An Xray row while no service answers (a process of the service's name may still run, so
// the controller's own check passes): the connection controller, the real connection object
// on a thread of its own and the real Xray runner, with the service's socket folder empty.
// The attempt ends with the error a WireGuard row gives, 103, without the retry loop; a
// cancel while it is under way brings "Connect" back, and nothing starts again. And, with the
// controller alone: a retried attempt that fails after the user's cancel does not start the
// retry loop over.

#include "connectioncontroller.h"
#include "controllerbench.h"
#include "containersmodel.h"
#include "ipcendpoints.h"
#include "messagelog.h"
#include "serversmodel.h"
#include "settingsfixture.h"
#include "vpnconnection.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>

using qelv::ErrorCode;

class TestXrayWithoutService : public QObject, uitesting::SettingsFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void theMissingServiceIsReported();
    void aCancelDuringTheAttemptEndsIt();
    void aRetryThatFailsAfterACancelIsNotRetried();

private:
    QTemporaryDir m_sockets;
    std::shared_ptr<ServersModel> m_servers;
    QSharedPointer<VpnConnection> m_connection;
    std::unique_ptr<QThread> m_thread;
    std::unique_ptr<ConnectionController> m_controller;
};

void TestXrayWithoutService::initTestCase()
{
    QVERIFY(useOwnStore("xraywithoutservice"));
    QVERIFY(m_sockets.isValid());
    // Nothing listens here: every connection to the service fails.
    qputenv(qelv::ipc::socketFolderVariable, QFile::encodeName(m_sockets.path()));
}

void TestXrayWithoutService::init()
{
    QVERIFY(freshSettings());
    m_settings->setReconnectUntilCancelled(true);
    m_settings->setKillSwitchEnabled(true);
    QVERIFY(m_settings->setServersArray(controllerbench::xrayRows()));
    m_servers = std::make_shared<ServersModel>(m_settings);
    m_servers->resetModel();
    m_servers->setDefaultServerIndex(0);
    m_servers->setProcessedServerIndex(0);
    m_connection = QSharedPointer<VpnConnection>(new VpnConnection(m_settings));
    m_thread = std::make_unique<QThread>();
    m_connection->moveToThread(m_thread.get());
    m_thread->start();
    m_controller = std::make_unique<ConnectionController>(
        QSharedPointer<ServersModel>(m_servers.get(), [share = m_servers](ServersModel *) {}),
        QSharedPointer<ContainersModel>(new ContainersModel), m_connection, m_settings);
    // A process of the service's name runs (another user's, or one that hangs).
    m_controller->setServiceCheckForTesting([] { return true; }, [] { return false; });
    m_controller->setLivenessTargetsForTesting({});
}

void TestXrayWithoutService::cleanup()
{
    m_controller.reset();
    m_thread->quit();
    m_thread->wait();
    m_connection.reset();
    m_servers.reset();
}

void TestXrayWithoutService::theMissingServiceIsReported()
{
    testsupport::MessageLog log;
    QSignalSpy errors(m_controller.get(), &ConnectionController::connectionErrorOccurred);
    m_controller->openConnection();
    QTRY_VERIFY2_WITH_TIMEOUT(errors.size() == 1, qPrintable(log.all().join(u'\n')), 15000);
    QCOMPARE(errors.first().first().value<ErrorCode>(), ErrorCode::VelmorinServiceNotRunning);
    QTRY_VERIFY(!m_controller->isConnectionInProgress());
    QCOMPARE(m_controller->connectionStateText(), QStringLiteral("Connect"));
    QCOMPARE(m_controller->property("isWaitingForNetwork").toBool(), false);
    QVERIFY(log.messages(QtDebugMsg).filter("[RETRY]").isEmpty());
}

void TestXrayWithoutService::aCancelDuringTheAttemptEndsIt()
{
    testsupport::MessageLog log;
    QSignalSpy errors(m_controller.get(), &ConnectionController::connectionErrorOccurred);
    QList<Vpn::ConnectionState> states;
    connect(m_connection.data(), &VpnConnection::connectionStateChanged, this,
            [&states](Vpn::ConnectionState state) { states << state; });
    m_controller->openConnection();
    QTRY_VERIFY(m_controller->isConnectionInProgress());
    // The user presses the button again: Cancel.
    m_controller->toggleConnection();
    // The attempt under way ends (the disconnect may stop it inside its own waits for the
    // service), and the disconnect the cancel asked for is done.
    const bool ended = QTest::qWaitFor(
        [&] {
            return states.endsWith(Vpn::Disconnected) && !m_controller->isConnectionInProgress()
                   && m_controller->connectionStateText() == QStringLiteral("Connect");
        },
        15000);
    QVERIFY2(ended, qPrintable(log.all().join(u'\n') + QStringLiteral("\nlast text: ")
                               + m_controller->connectionStateText()));
    // No retry waits to start it all again, and there is no banner for what the user gave up.
    QCOMPARE(m_controller->timerIntervalForTesting("retryTimer"), -1);
    QVERIFY(log.messages(QtDebugMsg).filter("[RETRY] attempt").isEmpty());
    QVERIFY(errors.isEmpty());
}

void TestXrayWithoutService::aRetryThatFailsAfterACancelIsNotRetried()
{
    cleanup();
    QVERIFY(freshSettings());
    controllerbench::ControllerBench bench(m_settings, controllerbench::standardRowsWithXray());
    bench.attachShell();
    m_settings->setReconnectUntilCancelled(true);
    const int xrayRow = int(controllerbench::standardRowsWithXray().size()) - 1;
    // The first attempt fails, the retry loop dials again; the user cancels while that dial
    // is under way, and then it fails as well.
    QCOMPARE(bench.run({QStringLiteral("default %1").arg(xrayRow), "open", "report Connecting", "report Error",
                        "expire retryTimer", "report Connecting", "close", "report Error"}),
             QString());
    QCOMPARE(bench.controller->timerIntervalForTesting("retryTimer"), -1);
    QVERIFY(!bench.controller->isConnectionInProgress());
    QCOMPARE(bench.controller->property("isWaitingForNetwork").toBool(), false);
    QCOMPARE(bench.controller->connectionStateText(), QStringLiteral("Connect"));
    // Set up again for cleanup().
    init();
}

QTEST_GUILESS_MAIN(TestXrayWithoutService)
#include "tst_xraywithoutservice.moc"

/*
 * Checks the texts of system error codes and the log line built from the last error. A test sets
 * the error through lasterror and reads it back through lastWindowsErrorText() or
 * logWindowsError(), which has to happen on the same thread. Each test row gets a temporary home
 * of its own, where the logger can write its file.
 */
#include "windowsutils.h"

#include "lasterror/lasterror.h"
#include "logger.h"
#include "testsupport.h"

#include <QFile>
#include <QTest>
#include <QThread>

#include <optional>

class TestWindowsUtils : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void windowsErrorText_data();
    void windowsErrorText();
    void lastErrorTextIsTheCallingThreads();
    void logWindowsError_data();
    void logWindowsError();

private:
    std::optional<testsupport::TemporaryHome> m_home;
};

void TestWindowsUtils::init()
{
    m_home.emplace();
    QVERIFY(m_home->isValid());
}

void TestWindowsUtils::cleanup()
{
    // The logger is closed while its home folder still exists; the folder goes last.
    Logger::deInit();
    qInstallMessageHandler(nullptr);
    m_home.reset();
}

void TestWindowsUtils::windowsErrorText_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("expected");
    QTest::newRow("access denied, line end kept") << 5 << "Access is denied.\r\n";
    QTest::newRow("a service-specific error")
        << 1066 << "The service has returned a service-specific error code.\r\n";
    QTest::newRow("success") << 0 << "The operation completed successfully.\r\n";
    QTest::newRow("a code without a message") << 424242 << "";
}

void TestWindowsUtils::windowsErrorText()
{
    QFETCH(int, code);
    QFETCH(QString, expected);
    QCOMPARE(WindowsUtils::windowsErrorText(code), expected);
    // The same code has to give the same text through the thread's last error as through the
    // direct call above.
    lasterror::setLastError(quint32(code));
    QCOMPARE(lastWindowsErrorText(), expected);
}

void TestWindowsUtils::lastErrorTextIsTheCallingThreads()
{
    lasterror::setLastError(lasterror::errorAccessDenied);
    QString otherText;
    QThread *other = QThread::create([&otherText] {
        // Were the error shared between threads, this call would replace "Access is denied." and
        // the last comparison would fail.
        lasterror::setLastError(lasterror::errorServiceDoesNotExist);
        otherText = lastWindowsErrorText();
    });
    other->start();
    QVERIFY(other->wait(10000));
    delete other;
    QCOMPARE(otherText, QStringLiteral("The specified service does not exist as an installed service.\r\n"));
    QCOMPARE(lastWindowsErrorText(), QStringLiteral("Access is denied.\r\n"));
}

void TestWindowsUtils::logWindowsError_data()
{
    QTest::addColumn<quint32>("code");
    QTest::addColumn<QString>("expectedEnd");
    // The text itself ends in a line break, as windowsErrorText_data() shows, but the log line is
    // expected without it.
    QTest::newRow("error 5") << lasterror::errorAccessDenied
                             << "[ERROR] Velmorin WindowsUtils : OpenSCManager failed - Access is denied.";
    // With an empty text the blank after the dash is gone too.
    QTest::newRow("a code without a text: the line ends in the dash")
        << quint32(424242) << "[ERROR] Velmorin WindowsUtils : OpenSCManager failed -";
}

void TestWindowsUtils::logWindowsError()
{
    QFETCH(quint32, code);
    QFETCH(QString, expectedEnd);
    QVERIFY(Logger::init(false));
    lasterror::setLastError(code);
    WindowsUtils::logWindowsError(QStringLiteral("OpenSCManager failed"));
    const QStringList lines = Logger::getLogFile().split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().endsWith(expectedEnd), qPrintable(lines.first()));
}

QTEST_GUILESS_MAIN(TestWindowsUtils)
#include "tst_windowsutils.moc"

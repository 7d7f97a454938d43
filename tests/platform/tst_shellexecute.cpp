// Opening web addresses and folders through the desktop's handlers; the test takes the
// handlers' place and sees what would have been opened.

#include "openedurls.h"
#include "shell/shellexecute.h"

#include <QDir>
#include <QtTest>

class TestShellExecute : public QObject
{
    Q_OBJECT

private slots:
    void opensWithTheRegisteredHandler_data();
    void opensWithTheRegisteredHandler();
};

// A row fills in either the folder or the address and leaves the other empty; the last column is
// the single address the handlers should receive.
void TestShellExecute::opensWithTheRegisteredHandler_data()
{
    QTest::addColumn<QString>("folder"); // empty: open the address instead
    QTest::addColumn<QUrl>("address");
    QTest::addColumn<QUrl>("opened");

    QTest::newRow("a web address goes to the browser as it is")
        << QString() << QUrl("https://example.org/privacy-policy?lang=ru") << QUrl("https://example.org/privacy-policy?lang=ru");
    // The parent step is resolved before the address is built, so no ".." reaches the handler.
    QTest::newRow("a folder becomes its file address")
        << "/var/log/../tmp" << QUrl() << QUrl::fromLocalFile("/var/tmp");
    // The expected address is worked out while the rows are built, so the working folder must not
    // change before the case runs.
    QTest::newRow("a relative folder is taken from the working folder")
        << "logs" << QUrl() << QUrl::fromLocalFile(QDir::current().absoluteFilePath("logs"));
    QTest::newRow("a folder name with blanks and letters beyond ASCII")
        << QString::fromUtf8("/tmp/Velmorin by QELV/журнал") << QUrl()
        << QUrl::fromLocalFile(QString::fromUtf8("/tmp/Velmorin by QELV/журнал"));
}

void TestShellExecute::opensWithTheRegisteredHandler()
{
    QFETCH(QString, folder);
    QFETCH(QUrl, address);
    QFETCH(QUrl, opened);

    // Has to exist before the call, or the address would go to the desktop's real handler.
    testsupport::OpenedUrls handlers;
    QVERIFY(folder.isEmpty() ? shell::openUrl(address) : shell::openFolder(folder));
    // Comparing the whole list also catches an address opened twice.
    QCOMPARE(handlers.urls, QList<QUrl>{opened});
}

QTEST_MAIN(TestShellExecute)
#include "tst_shellexecute.moc"

/*
 * Switches autostart on and off inside a temporary home folder and checks the desktop entry that
 * appears and disappears.
 */
#include "autostart.h"

#include "autostart/runkey.h"
#include "buildconstants.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QTest>

class TestAutostart : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void onAndOff();
};

void TestAutostart::initTestCase()
{
    // The name forms both the entry's file name and the key given to RunKey::value, so it is set
    // before the test runs.
    QCoreApplication::setApplicationName(qelv::build::applicationName);
}

void TestAutostart::onAndOff()
{
    // Comes before the first Autostart call, so that the entry is looked for and written under
    // this folder, not in the user's own.
    testsupport::TemporaryHome home;
    QVERIFY(home.isValid());
    const QString entry = home.path() + "/.config/autostart/" + QCoreApplication::applicationName() + ".desktop";
    const QString commandLine = '"' + QCoreApplication::applicationFilePath() + "\" --autostart";

    QVERIFY(!Autostart::isAutostart());

    Autostart::setAutostart(true);
    QVERIFY(Autostart::isAutostart());
    QVERIFY(QFile::exists(entry));
    QCOMPARE(autostart::RunKey::value(QCoreApplication::applicationName()), commandLine);
    QFile file(entry);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The build folder holds no character the entry format must escape.
    QVERIFY2(file.readAll().contains(("\nExec=" + commandLine + "\n").toUtf8()), qPrintable(entry));

    Autostart::setAutostart(false);
    QVERIFY(!Autostart::isAutostart());
    QVERIFY(!QFile::exists(entry));
}

QTEST_GUILESS_MAIN(TestAutostart)
#include "tst_autostart.moc"

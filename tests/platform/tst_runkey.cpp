/*
 * Tests login entries kept as .desktop files in the user's autostart folder. A command line is
 * stored, read back and removed, while the file itself is checked for its exact Exec line and by
 * desktop-file-validate. Names unfit as file names must be refused without leaving anything on
 * disk. Each row works in a temporary home, created before the first RunKey call.
 */
#include "autostart/runkey.h"

#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QTest>

using autostart::RunKey;

class TestRunKey : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void refusedNames_data();
    void refusedNames();
};

void TestRunKey::roundTrip_data()
{
    QTest::addColumn<QString>("commandLine");
    QTest::addColumn<QString>("execLine");

    QTest::newRow("quoted program and an option")
        << "\"/opt/velmorin/Velmorin\" --autostart" << "\"/opt/velmorin/Velmorin\" --autostart";
    QTest::newRow("folder with a blank")
        << "\"/opt/My Apps/Velmorin\" --autostart" << "\"/opt/My Apps/Velmorin\" --autostart";
    QTest::newRow("characters the entry format reserves")
        << "\"/opt/$HOME/a`b\\c/100%/Velmorin\" --autostart"
        << "\"/opt/\\\\$HOME/a\\\\`b\\\\\\\\c/100%%/Velmorin\" --autostart";
    QTest::newRow("argument with a blank") << "\"/opt/v/Velmorin\" \"two words\""
                                           << "\"/opt/v/Velmorin\" \"two words\"";
}

// The entry must read back as the same command line, and the desktop's own validator
// must accept it.
void TestRunKey::roundTrip()
{
    QFETCH(QString, commandLine);
    QFETCH(QString, execLine);
    VELMORIN_REQUIRE_TOOL("desktop-file-validate");

    testsupport::TemporaryHome home;
    const QString name = "Velmorin by QELV";
    const QString entry = home.path() + "/.config/autostart/" + name + ".desktop";

    QVERIFY(!RunKey::contains(name));
    QVERIFY(RunKey::setValue(name, commandLine));
    QVERIFY(RunKey::contains(name));
    QCOMPARE(RunKey::value(name), commandLine);

    QFile file(entry);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // The line ends on both sides make this match the whole line, not part of a longer one.
    QVERIFY2(text.contains(("\nExec=" + execLine + "\n").toUtf8()), text.constData());

    const testsupport::ProgramResult validated = testsupport::runTool("desktop-file-validate", {entry});
    const QByteArray report = validated.out + validated.err;
    QVERIFY2(validated.ok() && !report.contains("error"), report.constData());

    QVERIFY(RunKey::remove(name));
    QVERIFY(!RunKey::contains(name));
    QVERIFY(!QFile::exists(entry));
    QVERIFY(RunKey::remove(name)); // nothing left to remove is no failure
}

void TestRunKey::refusedNames_data()
{
    QTest::addColumn<QString>("name");
    // Taken as a file name this would give autostart/../escaped.desktop, a file in .config itself.
    QTest::newRow("leaves the folder") << "../escaped";
    QTest::newRow("hidden file") << ".hidden";
    QTest::newRow("empty") << "";
    QTest::newRow("line end") << "two\nlines";
}

void TestRunKey::refusedNames()
{
    QFETCH(QString, name);
    testsupport::TemporaryHome home;
    // The warning is required: the test fails if it does not come.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("RunKey: refused login entry"));
    QVERIFY(!RunKey::setValue(name, "\"/opt/v/Velmorin\" --autostart"));
    QVERIFY(!RunKey::contains(name));
    QDir config(home.path() + "/.config");
    // Looks in .config rather than autostart, with hidden files, so that an entry outside the
    // folder or a leftover autostart folder is noticed too.
    QCOMPARE(config.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

QTEST_GUILESS_MAIN(TestRunKey)
#include "tst_runkey.moc"

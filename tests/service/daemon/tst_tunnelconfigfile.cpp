/*
 * Takes an interface section through TunnelConfigFile's whole life: written, replaced, read back,
 * refused and removed. Each case points the program files root at a temporary folder before it
 * calls TunnelConfigFile, so the paths it builds stay below that folder. A refusal is judged by
 * the false return together with the last error, which is read straight after the failing call,
 * before another call can change it.
 */
#include "tunnelconfigfile.h"

#include "knownfolders/knownfolders.h"
#include "lasterror/lasterror.h"
#include "systemstate.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestTunnelConfigFile : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void sectionTravelsThroughTheTunnelsFile();
    void sectionThatCannotBeStoredLeavesNothing();
};

void TestTunnelConfigFile::init()
{
    VELMORIN_REQUIRE_ROOT();
}

void TestTunnelConfigFile::sectionTravelsThroughTheTunnelsFile()
{
    QTemporaryDir programFiles;
    QVERIFY(programFiles.isValid());
    testsupport::ScopedEnvironment environment(knownfolders::programFilesOverride, programFiles.path());
    const QString file = programFiles.filePath("Velmorin/Data/Configurations/Velmorin.conf");
    QCOMPARE(TunnelConfigFile::path("Velmorin"), file);

    const QString section = QStringLiteral("[Interface]\nPrivateKey = a key\nAddress = 10.8.0.2/32\n");
    // The second write has to replace the first: if it appended, the text read back would begin
    // with the earlier section and differ.
    QVERIFY(TunnelConfigFile::write("Velmorin", QStringLiteral("[Interface]\nan earlier one\n")));
    QVERIFY(TunnelConfigFile::write("Velmorin", section));
    QString read;
    QVERIFY(TunnelConfigFile::read(file, &read));
    QCOMPARE(read, section);

    // The tunnel child reads nothing that is not such a file.
    QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
    // Emptied because it still holds the section; the isEmpty() check below then shows that
    // neither refused read handed out text.
    read.clear();
    QVERIFY(!TunnelConfigFile::read(file, &read));
    QCOMPARE(lasterror::lastError(), lasterror::errorAccessDenied);
    // 65537 one-byte characters: writing accepts them, and it is the read that refuses the size.
    QVERIFY(TunnelConfigFile::write("Velmorin", QString(64 * 1024 + 1, u'x')));
    QVERIFY(!TunnelConfigFile::read(file, &read));
    QCOMPARE(lasterror::lastError(), lasterror::errorInsufficientBuffer);
    QVERIFY(read.isEmpty());

    QVERIFY(TunnelConfigFile::remove("Velmorin"));
    QVERIFY(!QFile::exists(file));
    // Removing a file that is already gone counts as success.
    QVERIFY(TunnelConfigFile::remove("Velmorin"));
}

void TestTunnelConfigFile::sectionThatCannotBeStoredLeavesNothing()
{
    QTemporaryDir programFiles;
    QVERIFY(programFiles.isValid());
    testsupport::ScopedEnvironment environment(knownfolders::programFilesOverride, programFiles.path());
    // The place of the configurations folder is taken by a file.
    QVERIFY(QDir().mkpath(programFiles.filePath("Velmorin/Data")));
    // Opening for writing creates an empty regular file, and nothing can be created below one,
    // whatever rights the account has.
    QFile blocker(programFiles.filePath("Velmorin/Data/Configurations"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QVERIFY(!TunnelConfigFile::write("Velmorin", QStringLiteral("[Interface]\n")));
    QCOMPARE(lasterror::lastError(), lasterror::errorAccessDenied);
    QVERIFY(!QFile::exists(TunnelConfigFile::path("Velmorin")));
}

QTEST_GUILESS_MAIN(TestTunnelConfigFile)

#include "tst_tunnelconfigfile.moc"

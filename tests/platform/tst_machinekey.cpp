/*
 * Checks how a registry-style key path is turned into an INI file below a root folder, and that
 * values written through the key reach that file. An environment variable names the root. It is
 * set to a fresh temporary folder before each test and removed afterwards, so the machine's own
 * settings stay untouched; the last test removes it itself to see the default root.
 */
#include "registry/machinekey.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

class TestMachineKey : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void fileOfAKey_data();
    void fileOfAKey();
    void valuesLiveInTheFile();
    void defaultRootIsTheMachinesSettingsFolder();

private:
    std::unique_ptr<QTemporaryDir> m_root;
};

void TestMachineKey::init()
{
    // Assigning the new folder destroys the one of the previous run, which deletes its files, so
    // no test sees values left by another.
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    qputenv(registry::machineKeyRootVariable, m_root->path().toUtf8());
}

void TestMachineKey::cleanup()
{
    qunsetenv(registry::machineKeyRootVariable);
}

void TestMachineKey::fileOfAKey_data()
{
    QTest::addColumn<QString>("keyPath");
    QTest::addColumn<QString>("file"); // below the root; empty when refused

    // The root key and "Software" drop out, the middle parts become folders and the last part
    // becomes the file name: Software\A\B\C gives A/B/C.conf.
    QTest::newRow("the application's key") << "HKEY_LOCAL_MACHINE\\Software\\QELV\\Velmorin by QELV"
                                           << "QELV/Velmorin by QELV.conf";
    QTest::newRow("the root key's name in any case") << "hkey_local_machine\\SOFTWARE\\QELV\\App" << "QELV/App.conf";
    QTest::newRow("a deeper key") << "HKEY_LOCAL_MACHINE\\Software\\A\\B\\C" << "A/B/C.conf";
    QTest::newRow("the user's keys are not here") << "HKEY_CURRENT_USER\\Software\\QELV\\App" << "";
    QTest::newRow("a key outside Software") << "HKEY_LOCAL_MACHINE\\System\\QELV" << "";
    QTest::newRow("a part that climbs out") << "HKEY_LOCAL_MACHINE\\Software\\..\\..\\etc\\passwd" << "";
    // The doubled separator leaves a part of length zero between the two backslashes.
    QTest::newRow("an empty part") << "HKEY_LOCAL_MACHINE\\Software\\QELV\\\\App" << "";
    QTest::newRow("a part holding a slash") << "HKEY_LOCAL_MACHINE\\Software\\QELV/../x\\App" << "";
}

void TestMachineKey::fileOfAKey()
{
    QFETCH(QString, keyPath);
    QFETCH(QString, file);
    const std::unique_ptr<QSettings> key = registry::openMachineKey(keyPath);
    if (file.isEmpty()) {
        // A refused path gives a null pointer, so callers have to check before using the key.
        QVERIFY(!key);
        return;
    }
    QVERIFY(key);
    QCOMPARE(key->fileName(), m_root->path() + '/' + file);
    QCOMPARE(key->format(), QSettings::IniFormat);
}

void TestMachineKey::valuesLiveInTheFile()
{
    const QString keyPath = QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\QELV\\Velmorin by QELV");
    {
        const std::unique_ptr<QSettings> key = registry::openMachineKey(keyPath);
        QVERIFY(key);
        QVERIFY(!key->value("strictKillSwitchEnabled", false).toBool());
        key->setValue("strictKillSwitchEnabled", true);
        // Forces the write and makes status() meaningful. The block then destroys the object, so
        // the reads below cannot be served from it.
        key->sync();
        QCOMPARE(key->status(), QSettings::NoError);
    }
    QFile file(m_root->path() + "/QELV/Velmorin by QELV.conf");
    QVERIFY(file.open(QIODevice::ReadOnly));
    // QSettings files keys without a group under [General] in the INI format.
    QCOMPARE(file.readAll().trimmed(), QByteArray("[General]\nstrictKillSwitchEnabled=true"));
    QVERIFY(registry::openMachineKey(keyPath)->value("strictKillSwitchEnabled", false).toBool());
}

void TestMachineKey::defaultRootIsTheMachinesSettingsFolder()
{
    qunsetenv(registry::machineKeyRootVariable);
    const std::unique_ptr<QSettings> key = registry::openMachineKey("HKEY_LOCAL_MACHINE\\Software\\QELV\\App");
    QVERIFY(key);
    QCOMPARE(key->fileName(), QStringLiteral("/etc/xdg/QELV/App.conf"));
}

QTEST_GUILESS_MAIN(TestMachineKey)
#include "tst_machinekey.moc"

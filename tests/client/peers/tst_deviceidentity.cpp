// The device identity against the test session's keyring: every case runs the functions
// in a child process, as a fresh start of the program would; wg, secret-tool and the
// settings file judge what they made and where it went.

#include "buildconstants.h"
#include "credentialstore/credentialstore.h"
#include "deviceidentity.h"
#include "refusingrandom.h"
#include "secureqsettings.h"
#include "settingskeyring.h"
#include "testsupport.h"
#include "wireguardgo.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>

#include <sched.h>
#include <unistd.h>

#include <optional>

using qelv::platform::CredentialStore;

namespace {

// QSettings and SecureQSettings are both opened with this pair of names, so the file that init()
// deletes and settingsFile() reads is the one store() writes through.
const QString organisation = QString::fromUtf8(qelv::build::organisationName);
const QString application = QString::fromUtf8(qelv::build::applicationName);
// All four keys share the "peers" prefix, and the tests search the settings file for it to show
// that not even the key names stand there in plain text.
const QString uidKey = QStringLiteral("peers/device_uid");
const QString nameKey = QStringLiteral("peers/device_name");
const QString privateKeyKey = QStringLiteral("peers/wg_private_key");
const QString publicKeyKey = QStringLiteral("peers/wg_public_key");

// Child side: the identity functions in a process of their own, as one JSON line.
int runChild(const QString &mode)
{
    // A newly started program inherits the environment but not the parent's memory, so the suffix
    // has to be set again here, before the first identity function touches the keyring.
    CredentialStore::setServiceSuffixForTesting(qEnvironmentVariable("VELMORIN_IDENTITY_SUFFIX"));
    QJsonObject report;
    if (mode == "pair") {
        // The public key is asked for first, so on an empty keyring this call alone must bring the
        // pair into being; asking again after the private key shows that the answer did not
        // change.
        report.insert("publicFirst", qelv::peers::wgPublicKey());
        report.insert("privateKey", qelv::peers::wgPrivateKey());
        report.insert("publicAgain", qelv::peers::wgPublicKey());
        report.insert("uid", qelv::peers::deviceUid());
        report.insert("uidAgain", qelv::peers::deviceUid());
    } else if (mode == "failingRandom") {
        // Must stay alive over both key calls. The report carries isInstalled() so that the parent
        // can tell keys left empty by a refusing generator from a run in which the refusal never
        // took hold.
        const peerstesting::RefusingRandom refusing;
        report.insert("installed", refusing.isInstalled());
        report.insert("privateKey", qelv::peers::wgPrivateKey());
        report.insert("publicKey", qelv::peers::wgPublicKey());
    } else if (mode == "name") {
        // A host name of the child's own, in a UTS namespace nobody else sees.
        const QByteArray host = qgetenv("VELMORIN_IDENTITY_HOST");
        // The order matters: if unshare() fails, for instance without root, the && stops before
        // sethostname() could rename the real machine. An empty host is passed with length 0 and
        // clears the name.
        report.insert("hostSet", unshare(CLONE_NEWUTS) == 0 && sethostname(host.constData(), host.size()) == 0);
        report.insert("name", qelv::peers::deviceName());
    }
    return testsupport::writeReport(report);
}

// Decodes strictly: one character outside the Base64 alphabet gives an empty array, so a size
// check against 32 sees 0 instead of a partly decoded key.
QByteArray base64Decoded(const QString &text)
{
    const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? *decoded : QByteArray();
}

} // namespace

// Each case is the parent side: it seeds the keyring if needed, has runChild() start this same
// binary in a given mode, then compares the child's report with what secret-tool and the settings
// file show.
class TestDeviceIdentity : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void keyPairAndUidAreMadeOnceAndKept();
    void missingPublicKeyIsDerivedAgain_data();
    void missingPublicKeyIsDerivedAgain();
    void failingRandomGeneratorStoresNothing();
    void deviceName_data();
    void deviceName();

private:
    QJsonObject runChild(const QString &mode, const QString &host = QString());
    std::optional<QString> keychainValue(const QString &key) const;
    void store(const QString &key, const QString &value);
    QByteArray settingsFile() const;

    testsupport::TemporaryHome m_home;
    QString m_suffix;
};

void TestDeviceIdentity::initTestCase()
{
    QVERIFY(m_home.isValid());
    VELMORIN_REQUIRE_TOOL("secret-tool");
    // The process id keeps the entries of simultaneous runs apart: process 4711 gets
    // "-tst-deviceidentity-4711".
    m_suffix = QStringLiteral("-tst-deviceidentity-%1").arg(QCoreApplication::applicationPid());
    // The parent uses CredentialStore too, in store() and keychainValue(), so it needs the same
    // suffix that runChild() hands to the child.
    CredentialStore::setServiceSuffixForTesting(m_suffix);
}

// Qt Test calls this before every test function and every data row, so no row starts with a key,
// uid or name left by the one before. A settings file that does not exist is no error here.
void TestDeviceIdentity::init()
{
    testsupport::removeSettingsKeyringEntries();
    QFile::remove(QSettings(organisation, application).fileName());
}

// init() only clears before a row, so what the last row stored has to be removed here.
void TestDeviceIdentity::cleanupTestCase()
{
    testsupport::removeSettingsKeyringEntries();
}

QJsonObject TestDeviceIdentity::runChild(const QString &mode, const QString &host)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("VELMORIN_IDENTITY_CHILD", mode);
    environment.insert("VELMORIN_IDENTITY_SUFFIX", m_suffix);
    environment.insert("VELMORIN_IDENTITY_HOST", host);
    const testsupport::ProgramResult child = testsupport::runSelf({}, environment);
    // Only a warning, because QVERIFY cannot return from a function with a result. The caller's
    // own comparisons then fail on the values absent from the report.
    if (!child.ok())
        qWarning().noquote() << "child" << mode << "ended with" << child.exitCode << child.err;
    return testsupport::reportIn(child.out);
}

// The value as the settings store keeps it in the keyring ({"v": value}), found by secret-tool.
std::optional<QString> TestDeviceIdentity::keychainValue(const QString &key) const
{
    const std::optional<QByteArray> found =
        testsupport::secretToolLookup(CredentialStore::storedServiceName(SecureQSettings::credentialService), key);
    if (!found)
        return std::nullopt;
    // qtkeychain keeps binary data as Base64 text.
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromBase64(*found));
    // A missing entry was already answered with nullopt, so an empty string here means an entry
    // whose "v" is empty or not readable as text. For example, eyJ2IjoiYWJjIn0= decodes to
    // {"v":"abc"} and gives "abc".
    return document.object().value("v").toString();
}

void TestDeviceIdentity::store(const QString &key, const QString &value)
{
    // A failed write marks the test as failed, but QVERIFY leaves only this helper and the calling
    // test function runs on.
    QVERIFY(SecureQSettings(organisation, application).setValue(key, value));
}

QByteArray TestDeviceIdentity::settingsFile() const
{
    // A file that cannot be opened reads as empty, so a check that something is not in it also
    // passes when no file was written.
    QFile file(QSettings(organisation, application).fileName());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void TestDeviceIdentity::keyPairAndUidAreMadeOnceAndKept()
{
    VELMORIN_REQUIRE_TOOL("wg");
    const QJsonObject first = runChild("pair");
    const QString privateKey = first.value("privateKey").toString();
    const QString publicKey = first.value("publicFirst").toString();
    const QString uid = first.value("uid").toString();

    // 32 bytes make 44 Base64 characters: ten groups of three bytes give 40, and the last two
    // bytes give three characters and one "=".
    QCOMPARE(privateKey.size(), 44);
    QCOMPARE(publicKey.size(), 44);
    QCOMPARE(base64Decoded(privateKey).size(), 32);
    QCOMPARE(base64Decoded(publicKey).size(), 32);
    // wg derives the public key from the private one on its standard input, which shows
    // independently that the two belong together.
    QCOMPARE(testsupport::toolOutput("wg", {"pubkey"}, privateKey.toLatin1() + "\n"), publicKey);
    QCOMPARE(first.value("publicAgain").toString(), publicKey);
    // A random UUID in lower case without braces: the third group starts with the version digit 4,
    // the fourth with the variant, 8 to b.
    const QRegularExpression uuidForm("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    QVERIFY2(uuidForm.match(uid).hasMatch(), qPrintable(uid));
    QCOMPARE(first.value("uidAgain").toString(), uid);

    QCOMPARE(keychainValue(privateKeyKey), std::optional<QString>(privateKey));
    QCOMPARE(keychainValue(publicKeyKey), std::optional<QString>(publicKey));
    QCOMPARE(keychainValue(uidKey), std::optional<QString>(uid));
    QVERIFY(!keychainValue(nameKey));

    // A restart finds all three again.
    const QJsonObject second = runChild("pair");
    QCOMPARE(second.value("privateKey").toString(), privateKey);
    QCOMPARE(second.value("publicFirst").toString(), publicKey);
    QCOMPARE(second.value("uid").toString(), uid);

    const QByteArray file = settingsFile();
    // Comes before the searches below, which an empty or missing file would pass without proving
    // anything.
    QVERIFY2(file.contains("Conf/encrypted") || file.contains("encrypted="), file.constData());
    for (const QString &value : {privateKey, publicKey, uid})
        QVERIFY2(!file.contains(value.toLatin1()), qPrintable(value));
    // The keys could also lie in the file as raw bytes, which the search for their Base64 text
    // would miss.
    for (const QString &key : {privateKey, publicKey})
        QVERIFY(!file.contains(base64Decoded(key)));
    QVERIFY(!file.contains("peers"));
}

void TestDeviceIdentity::missingPublicKeyIsDerivedAgain_data()
{
    QTest::addColumn<bool>("validKey");
    QTest::addColumn<bool>("storeEmptyPublicKey");

    QTest::newRow("no public key stored") << true << false;
    QTest::newRow("an empty public key stored") << true << true;
    QTest::newRow("a stored private key that is no key gets no public key") << false << false;
}

void TestDeviceIdentity::missingPublicKeyIsDerivedAgain()
{
    QFETCH(bool, validKey);
    QFETCH(bool, storeEmptyPublicKey);
    VELMORIN_REQUIRE_TOOL("wg");

    const testsupport::WireguardKeys keys = testsupport::generateWireguardKeys();
    QVERIFY(!keys.privateKey.isEmpty());
    const QString privateKey = validKey ? keys.privateKey : QStringLiteral("bm90IGEga2V5");
    store(privateKeyKey, privateKey);
    // An absent entry and an empty one are different states in the keyring; both must lead to the
    // public key being derived.
    if (storeEmptyPublicKey)
        store(publicKeyKey, QString());

    const QJsonObject report = runChild("pair");
    // The stored private key must come back unchanged even when it is unusable, and not be
    // replaced by a new pair.
    QCOMPARE(report.value("privateKey").toString(), privateKey);
    QCOMPARE(keychainValue(privateKeyKey), std::optional<QString>(privateKey));
    if (validKey) {
        QCOMPARE(report.value("publicFirst").toString(), keys.publicKey);
        QCOMPARE(keychainValue(publicKeyKey), std::optional<QString>(keys.publicKey));
    } else {
        QCOMPARE(report.value("publicFirst").toString(), QString());
        QCOMPARE(report.value("publicAgain").toString(), QString());
        // Passes for no entry as well as for an empty one; only a non-empty public key would be
        // wrong.
        QVERIFY(keychainValue(publicKeyKey).value_or(QString()).isEmpty());
    }
}

void TestDeviceIdentity::failingRandomGeneratorStoresNothing()
{
    const QJsonObject report = runChild("failingRandom");
    QVERIFY(report.value("installed").toBool());
    QCOMPARE(report.value("privateKey").toString(), QString());
    QCOMPARE(report.value("publicKey").toString(), QString());
    // Stricter than a check for emptiness: an entry holding an empty string would fail here too.
    QVERIFY(!keychainValue(privateKeyKey));
    QVERIFY(!keychainValue(publicKeyKey));

    // The next start tries again and makes the pair.
    const QJsonObject next = runChild("pair");
    QCOMPARE(next.value("privateKey").toString().size(), 44);
    QCOMPARE(keychainValue(privateKeyKey), std::optional<QString>(next.value("privateKey").toString()));
}

void TestDeviceIdentity::deviceName_data()
{
    QTest::addColumn<QString>("storedName");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("expected");

    // The quotes check that a name survives the JSON wrapping in the keyring.
    QTest::newRow("the stored name") << "Work laptop \"7\"" << "velmorin-host-a" << "Work laptop \"7\"";
    QTest::newRow("no stored name: the host name") << "" << "velmorin-host-a" << "velmorin-host-a";
    QTest::newRow("neither a stored name nor a host name") << "" << "" << "this device";
    QTest::newRow("a stored name and no host name") << "Work laptop" << "" << "Work laptop";
}

void TestDeviceIdentity::deviceName()
{
    QFETCH(QString, storedName);
    QFETCH(QString, host);
    QFETCH(QString, expected);
    // The child needs root to get a UTS namespace of its own and set the host name in it.
    VELMORIN_REQUIRE_ROOT();

    // An empty column means no entry at all, which the comparison with nullopt below relies on.
    if (!storedName.isEmpty())
        store(nameKey, storedName);
    const QJsonObject report = runChild("name", host);
    QVERIFY(report.value("hostSet").toBool());
    QCOMPARE(report.value("name").toString(), expected);
    // Reading the name stores nothing.
    QCOMPARE(keychainValue(nameKey), storedName.isEmpty() ? std::nullopt : std::optional<QString>(storedName));
    QVERIFY(!settingsFile().contains("peers"));
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The child branches off before the test object exists, so it builds no TemporaryHome of its
    // own and never enters Qt Test; its exit code is that of runChild().
    if (qEnvironmentVariableIsSet("VELMORIN_IDENTITY_CHILD"))
        return runChild(qEnvironmentVariable("VELMORIN_IDENTITY_CHILD"));
    TestDeviceIdentity test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_deviceidentity.moc"

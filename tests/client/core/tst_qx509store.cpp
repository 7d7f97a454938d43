/*
 * Runs QX509Store against real OpenSSL stores and judges a call by its return value, by the
 * failure text it raises, or by whether a leaf certificate verifies afterwards. Qt Test calls
 * initTestCase first; it fills two folders with different ca.pem files and signs the leaf with the
 * key of the one in m_trusted. The certificates are then shared by the tests, while the X509_STORE
 * is made anew inside the test functions, so no certificate or flag carries over from one data row
 * to the next.
 */
#include "qrsa.h"
#include "qx509.h"
#include "qx509store.h"

#include "cryptotesting.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <openssl/x509v3.h>

#include <functional>
#include <memory>

using QSimpleCrypto::QX509Store;
using namespace cryptotesting;

namespace {

constexpr qulonglong secondsPerDay = 24 * 60 * 60;

// True only when verifyCertificate hands back the very pointer it was given. A different result
// and an exception both become false, so a false here does not tell why verification failed.
bool verifies(X509 *certificate, X509_STORE *store)
{
    try {
        return QSimpleCrypto::QX509().verifyCertificate(certificate, store) == certificate;
    } catch (...) {
        return false;
    }
}

// Restores the working folder when a test that changed it ends.
class WorkingFolder
{
public:
    // The member initialiser runs before the body, so the old folder is read before setCurrent
    // changes it.
    explicit WorkingFolder(const QString &path) : m_saved(QDir::currentPath()) { QDir::setCurrent(path); }
    // A failing QVERIFY returns from the test function, and the destructor still runs then, so
    // later tests start in the original folder.
    ~WorkingFolder() { QDir::setCurrent(m_saved); }

private:
    QString m_saved;
};

enum class Overload { Names, File, FileInfo };

} // namespace

// QTest columns and QFETCH carry values in a QVariant, which needs the type declared. The macro
// has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Overload)
using StoreAction = std::function<bool(X509_STORE *)>;
Q_DECLARE_METATYPE(StoreAction)

class TestQX509Store : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void loadLocationsReadsTheCheckedFile_data();
    void loadLocationsReadsTheCheckedFile();
    void loadLocationsOfAMissingFile_data();
    void loadLocationsOfAMissingFile();
    void loadLocationsOfAFileWithoutCertificates();
    void settingsSucceed_data();
    void settingsSucceed();
    void settingsFail_data();
    void settingsFail();
    void flagsReachTheStore();

private:
    // Names passes the file name and the folder apart, so loadLocations has to bring them
    // together; the other two overloads get one joined path.
    bool load(Overload overload, X509_STORE *store, const QString &folder, const QString &name)
    {
        switch (overload) {
        case Overload::Names:
            return QX509Store().loadLocations(store, QFile::encodeName(name), QFile::encodeName(folder));
        case Overload::File:
            return QX509Store().loadLocations(store, QFile(folder + "/" + name));
        case Overload::FileInfo:
            return QX509Store().loadLocations(store, QFileInfo(folder + "/" + name));
        }
        // Reached only with a value outside the three enumerators.
        return false;
    }

    QTemporaryDir m_dir;
    QString m_trusted; // holds ca.pem, the issuer of m_leaf
    QString m_decoy;   // holds another ca.pem
    Key m_caKey;
    Certificate m_ca;
    Certificate m_leaf;
};

void TestQX509Store::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_trusted = m_dir.filePath("trusted");
    m_decoy = m_dir.filePath("decoy");
    QVERIFY(QDir().mkpath(m_trusted) && QDir().mkpath(m_decoy));

    QSimpleCrypto::QRsa rsa;
    QSimpleCrypto::QX509 x509;
    m_caKey.reset(rsa.generateRsaKeys(2048, 2));
    Key leafKey(rsa.generateRsaKeys(2048, 2));
    Key decoyKey(rsa.generateRsaKeys(2048, 2));
    // v1 roots serve as CAs without extensions.
    m_ca.reset(x509.generateSelfSignedCertificate(m_caKey.get(), {{"CN", "Store Test CA"}},
                                                  QFile::encodeName(m_trusted + "/ca.pem"), EVP_sha256(), 0, secondsPerDay, 1, 0));
    Certificate decoy(x509.generateSelfSignedCertificate(decoyKey.get(), {{"CN", "Decoy CA"}},
                                                         QFile::encodeName(m_decoy + "/ca.pem"), EVP_sha256(), 0, secondsPerDay,
                                                         1, 0));
    m_leaf.reset(x509.generateSelfSignedCertificate(leafKey.get(), {{"CN", "leaf"}}, {}, EVP_sha256(), 0, secondsPerDay, 2, 2));
    // Checked before signCertificate is given the pointers.
    QVERIFY(m_ca && decoy && m_leaf);
    // The leaf was made self-signed; signing it with the CA key ties it to m_ca, so a store needs
    // that CA to verify it.
    x509.signCertificate(m_leaf.get(), m_ca.get(), m_caKey.get(), {});
}

void TestQX509Store::loadLocationsReadsTheCheckedFile_data()
{
    QTest::addColumn<Overload>("overload");

    QTest::newRow("file name and folder") << Overload::Names;
    QTest::newRow("QFile") << Overload::File;
    QTest::newRow("QFileInfo") << Overload::FileInfo;
}

void TestQX509Store::loadLocationsReadsTheCheckedFile()
{
    QFETCH(Overload, overload);

    // The working folder holds a ca.pem of its own: only the checked one makes the leaf
    // verify.
    WorkingFolder workingFolder(m_decoy);
    Store store(X509_STORE_new());
    // An empty store must reject the leaf, or the success after the load would prove nothing.
    QVERIFY(!verifies(m_leaf.get(), store.get()));
    QVERIFY(load(overload, store.get(), m_trusted, "ca.pem"));
    QVERIFY(verifies(m_leaf.get(), store.get()));
}

void TestQX509Store::loadLocationsOfAMissingFile_data()
{
    QTest::addColumn<Overload>("overload");
    QTest::addColumn<QString>("name");

    QTest::newRow("file name and folder") << Overload::Names << "missing.pem";
    QTest::newRow("QFile") << Overload::File << "missing.pem";
    QTest::newRow("QFileInfo") << Overload::FileInfo << "missing.pem";
    // The copy is the right CA, so a lookup that fell back to the working folder would load it and
    // make the leaf verify.
    QTest::newRow("a file that exists only in the working folder") << Overload::Names << "only-here.pem";
}

void TestQX509Store::loadLocationsOfAMissingFile()
{
    QFETCH(Overload, overload);
    QFETCH(QString, name);

    // QFile::copy does not overwrite, so it returns false from the second row on; the exists check
    // accepts the copy made by the first.
    QVERIFY(QFile::copy(m_trusted + "/ca.pem", m_decoy + "/only-here.pem") || QFile::exists(m_decoy + "/only-here.pem"));
    WorkingFolder workingFolder(m_decoy);
    Store store(X509_STORE_new());
    // Starts as true so that a call which never assigns it fails the check below.
    bool loaded = true;
    // A missing file is reported by a false return, not by an exception.
    QCOMPARE(nestedFailureText([&] { loaded = load(overload, store.get(), m_trusted, name); }), QByteArray("<no failure>"));
    QVERIFY(!loaded);
    QVERIFY(!verifies(m_leaf.get(), store.get()));
}

void TestQX509Store::loadLocationsOfAFileWithoutCertificates()
{
    // This file exists and has the PEM markers, so the failure has to come from loading its
    // content.
    QFile damaged(m_dir.filePath("damaged.pem"));
    QVERIFY(damaged.open(QIODevice::WriteOnly));
    damaged.write("-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n-----END CERTIFICATE-----\n");
    // Closing flushes the text to disk before OpenSSL opens the file by name.
    damaged.close();

    Store store(X509_STORE_new());
    const QByteArray text = nestedFailureText([&] { QX509Store().loadLocations(store.get(), QFileInfo(damaged)); });
    // Only the start is compared, because the rest is OpenSSL's own error text.
    QVERIFY2(text.startsWith("Couldn't load locations for X509_STORE. X509_STORE_load_locations(). Error: error:"),
             text.constData());
}

void TestQX509Store::settingsSucceed_data()
{
    QTest::addColumn<StoreAction>("action");

    // The lambda copies this bare pointer; it stays valid because m_ca keeps the certificate for
    // the life of the test object.
    X509 *ca = m_ca.get();
    // Wrapping the lambda in StoreAction matters: QTest compares the type of the value with the
    // type of the column.
    QTest::newRow("add a certificate") << StoreAction([=](X509_STORE *s) { return QX509Store().addCertificateToStore(s, ca); });
    QTest::newRow("add a file lookup") << StoreAction([](X509_STORE *s) { return QX509Store().addLookup(s, X509_LOOKUP_file()); });
    QTest::newRow("default certificates") << StoreAction([](X509_STORE *s) { return QX509Store().loadStoreDefaultCertificates(s); });
    QTest::newRow("depth") << StoreAction([](X509_STORE *s) { return QX509Store().setDepth(s, 3); });
    QTest::newRow("flag") << StoreAction([](X509_STORE *s) { return QX509Store().setFlag(s, X509_V_FLAG_X509_STRICT); });
    QTest::newRow("purpose") << StoreAction([](X509_STORE *s) { return QX509Store().setPurpose(s, X509_PURPOSE_SSL_SERVER); });
    QTest::newRow("trust") << StoreAction([](X509_STORE *s) { return QX509Store().setTrust(s, X509_TRUST_SSL_SERVER); });
}

void TestQX509Store::settingsSucceed()
{
    QFETCH(StoreAction, action);
    Store store(X509_STORE_new());
    QVERIFY(action(store.get()));
}

void TestQX509Store::settingsFail_data()
{
    QTest::addColumn<StoreAction>("action");
    QTest::addColumn<QByteArray>("expectedStart");

    QTest::newRow("no certificate to add")
        << StoreAction([](X509_STORE *s) { return QX509Store().addCertificateToStore(s, nullptr); })
        << QByteArray("Couldn't add certificate to X509_STORE. X509_STORE_add_cert(). Error: ");
    QTest::newRow("an unknown purpose") << StoreAction([](X509_STORE *s) { return QX509Store().setPurpose(s, 200); })
                                        << QByteArray("Couldn't set purpose for X509_STORE. X509_STORE_set_purpose(). Error: error:");
    QTest::newRow("an unknown trust") << StoreAction([](X509_STORE *s) { return QX509Store().setTrust(s, 200); })
                                      << QByteArray("Couldn't set trust for X509_STORE. X509_STORE_set_trust(). Error: error:");
}

void TestQX509Store::settingsFail()
{
    QFETCH(StoreAction, action);
    QFETCH(QByteArray, expectedStart);
    Store store(X509_STORE_new());
    // The returned bool is dropped, since this test looks at the failure text alone.
    const QByteArray text = nestedFailureText([&] { action(store.get()); });
    QVERIFY2(text.startsWith(expectedStart), text.constData());
}

void TestQX509Store::flagsReachTheStore()
{
    // With only the leaf in the store the chain ends short of a root; the partial-chain
    // flag makes that enough.
    Store store(X509_STORE_new());
    QVERIFY(QX509Store().addCertificateToStore(store.get(), m_leaf.get()));
    // The same store and leaf are verified before and after setFlag, so the flag is the one thing
    // that can change the answer.
    QVERIFY(!verifies(m_leaf.get(), store.get()));
    QVERIFY(QX509Store().setFlag(store.get(), X509_V_FLAG_PARTIAL_CHAIN));
    QVERIFY(verifies(m_leaf.get(), store.get()));
}

// Runs under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestQX509Store)
#include "tst_qx509store.moc"

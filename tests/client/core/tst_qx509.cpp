#include "qrsa.h"
#include "qx509.h"

#include "cryptotesting.h"
#include "outsidetools.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <openssl/err.h>
#include <openssl/pem.h>

#include <functional>
#include <memory>

#include <unistd.h>

using QSimpleCrypto::QX509;
using namespace cryptotesting;

namespace {

using Entries = QMap<QByteArray, QByteArray>;

constexpr qulonglong secondsPerYear = 365ull * 24 * 60 * 60;

// Root ignores file modes; for a check that a read-only file can be used, the process
// acts as "nobody" while the block runs.
class ActingAsNobody
{
public:
    ActingAsNobody() : m_switched(geteuid() == 0 && seteuid(65534) == 0) {}
    ~ActingAsNobody()
    {
        if (m_switched && seteuid(0) != 0)
            qFatal("could not return to root");
    }
    bool switched() const { return m_switched; }

private:
    bool m_switched;
};

// Seconds from now to a certificate time (negative: in the past).
qint64 secondsFromNow(const ASN1_TIME *time)
{
    int days = 0;
    int seconds = 0;
    if (!ASN1_TIME_diff(&days, &seconds, nullptr, time))
        return std::numeric_limits<qint64>::min();
    return qint64(days) * 86400 + seconds;
}

} // namespace

class TestQX509 : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void selfSignedCertificatePassesOpensslVerify_data();
    void selfSignedCertificatePassesOpensslVerify();
    void validityOffsets_data();
    void validityOffsets();
    void validityBeyondTheYear9999IsRefused();
    void withoutFileNameNothingIsWritten();
    void signedCertificateVerifiesAgainstItsIssuer();
    void verificationFailsAgainstAnEmptyStore();
    void loadsCertificates_data();
    void loadsCertificates();
    void refusesFilesThatHoldNoCertificate_data();
    void refusesFilesThatHoldNoCertificate();

private:
    QByteArray file(const QString &name) const { return QFile::encodeName(m_dir.filePath(name)); }
    X509 *makeSelfSigned(EVP_PKEY *key, const QByteArray &commonName, const QByteArray &fileName = {},
                         unsigned char version = 2)
    {
        return QX509().generateSelfSignedCertificate(key, {{"CN", commonName}, {"O", "QELV"}}, fileName, EVP_sha256(),
                                                     0, secondsPerYear, 1, version);
    }

    QTemporaryDir m_dir;
    Key m_caKey;
    Key m_leafKey;
};

void TestQX509::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_caKey.reset(QSimpleCrypto::QRsa().generateRsaKeys(2048, 2));
    m_leafKey.reset(QSimpleCrypto::QRsa().generateRsaKeys(2048, 2));
    QVERIFY(m_caKey && m_leafKey);
}

void TestQX509::selfSignedCertificatePassesOpensslVerify_data()
{
    QTest::addColumn<Entries>("entries");
    QTest::addColumn<int>("version");
    QTest::addColumn<QByteArray>("digest");
    QTest::addColumn<unsigned int>("serial");
    QTest::addColumn<QByteArray>("subject");

    QTest::newRow("v3, SHA-256, entries in key order")
        << Entries{{"O", "QELV"}, {"CN", "velmorin.test"}, {"C", "DE"}} << 2 << QByteArray("sha256") << 1u
        << QByteArray("C = DE, CN = velmorin.test, O = QELV");
    QTest::newRow("v1, SHA-512, large serial") << Entries{{"CN", "v1 root"}} << 0 << QByteArray("sha512")
                                               << 4000000000u << QByteArray("CN = v1 root");
}

void TestQX509::selfSignedCertificatePassesOpensslVerify()
{
    VELMORIN_REQUIRE_TOOL("openssl");
    QFETCH(Entries, entries);
    QFETCH(int, version);
    QFETCH(QByteArray, digest);
    QFETCH(unsigned int, serial);
    QFETCH(QByteArray, subject);

    const QByteArray path = file("self-signed.pem");
    Certificate certificate(QX509().generateSelfSignedCertificate(m_caKey.get(), entries, path,
                                                                  EVP_get_digestbyname(digest.constData()), 0, secondsPerYear,
                                                                  serial, static_cast<unsigned char>(version)));
    QVERIFY(certificate);

    const QString pem = QFile::decodeName(path);
    const auto verified = outsidetools::openssl({"verify", "-CAfile", pem, pem});
    QVERIFY2(verified.ok(), verified.out + verified.err);
    QCOMPARE(verified.out.trimmed(), (pem + ": OK").toUtf8());

    const auto shown = outsidetools::openssl({"x509", "-in", pem, "-noout", "-subject", "-issuer", "-serial"});
    QVERIFY2(shown.ok(), shown.err.constData());
    const QByteArray expected = "subject=" + subject + "\nissuer=" + subject + "\nserial="
                                + QByteArray::number(serial, 16).toUpper().rightJustified(2, '0') + "\n";
    QCOMPARE(shown.out, expected);
    QCOMPARE(X509_get_version(certificate.get()), long(version));
}

void TestQX509::validityOffsets_data()
{
    QTest::addColumn<qulonglong>("notBefore");
    QTest::addColumn<qulonglong>("notAfter");

    QTest::newRow("valid for a year from now") << 0ull << secondsPerYear;
    QTest::newRow("valid for a century: past 2^31 seconds") << 0ull << 100 * secondsPerYear;
    QTest::newRow("back-dated an hour, as a wrapped negative offset") << qulonglong(-3600ll) << 10 * secondsPerYear;
}

void TestQX509::validityOffsets()
{
    VELMORIN_REQUIRE_TOOL("openssl");
    QFETCH(qulonglong, notBefore);
    QFETCH(qulonglong, notAfter);

    const QByteArray path = file("validity.pem");
    Certificate certificate(QX509().generateSelfSignedCertificate(m_caKey.get(), {{"CN", "validity"}}, path,
                                                                  EVP_sha256(), notBefore, notAfter, 7, 2));
    QVERIFY(certificate);
    QVERIFY(qAbs(secondsFromNow(X509_get0_notBefore(certificate.get())) - qint64(notBefore)) <= 5);
    QVERIFY(qAbs(secondsFromNow(X509_get0_notAfter(certificate.get())) - qint64(notAfter)) <= 5);

    // openssl judges the end date as well: still valid a minute before it, no longer after.
    const QString pem = QFile::decodeName(path);
    QVERIFY(outsidetools::openssl({"x509", "-in", pem, "-noout", "-checkend", QString::number(notAfter - 60)}).ok());
    QVERIFY(!outsidetools::openssl({"x509", "-in", pem, "-noout", "-checkend", QString::number(notAfter + 60)}).ok());
}

void TestQX509::validityBeyondTheYear9999IsRefused()
{
    // An X.509 time ends with the year 9999; such an end is refused, not left unset.
    const QByteArray text = nestedFailureText([&] {
        X509_free(QX509().generateSelfSignedCertificate(m_caKey.get(), {{"CN", "x"}}, {}, EVP_sha256(), 0,
                                                        10000 * secondsPerYear, 3, 2));
    });
    QVERIFY2(text.startsWith("Couldn't set validity period. X509_time_adj_ex(). Error: error:"), text.constData());
}

void TestQX509::withoutFileNameNothingIsWritten()
{
    const QStringList before = QDir(m_dir.path()).entryList(QDir::Files);
    Certificate certificate(QX509().generateSelfSignedCertificate(m_caKey.get(), {{"CN", "memory only"}}, {},
                                                                  EVP_sha256(), 0, secondsPerYear, 2, 2));
    QVERIFY(certificate);
    QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files), before);
    QCOMPARE(X509_NAME_cmp(X509_get_issuer_name(certificate.get()), X509_get_subject_name(certificate.get())), 0);
    QCOMPARE(X509_verify(certificate.get(), m_caKey.get()), 1);
}

void TestQX509::signedCertificateVerifiesAgainstItsIssuer()
{
    VELMORIN_REQUIRE_TOOL("openssl");
    // A v1 root: OpenSSL accepts a v1 self-signed certificate as a CA without extensions.
    Certificate ca(makeSelfSigned(m_caKey.get(), "Velmorin Test CA", file("ca.pem"), 0));
    Certificate leaf(makeSelfSigned(m_leafKey.get(), "leaf.velmorin.test"));
    QVERIFY(ca && leaf);

    QCOMPARE(QX509().signCertificate(leaf.get(), ca.get(), m_caKey.get(), file("leaf.pem")), leaf.get());
    QCOMPARE(X509_NAME_cmp(X509_get_issuer_name(leaf.get()), X509_get_subject_name(ca.get())), 0);

    const QString caPem = QFile::decodeName(file("ca.pem"));
    const QString leafPem = QFile::decodeName(file("leaf.pem"));
    const auto verified = outsidetools::openssl({"verify", "-CAfile", caPem, leafPem});
    QVERIFY2(verified.ok(), verified.out + verified.err);
    // Against itself alone the re-signed leaf no longer verifies.
    QVERIFY(!outsidetools::openssl({"verify", "-CAfile", leafPem, leafPem}).ok());

    Store store(X509_STORE_new());
    QVERIFY(X509_STORE_add_cert(store.get(), ca.get()));
    QCOMPARE(QX509().verifyCertificate(leaf.get(), store.get()), leaf.get());
    QCOMPARE(QX509().verifyCertificate(ca.get(), store.get()), ca.get());
}

void TestQX509::verificationFailsAgainstAnEmptyStore()
{
    Certificate certificate(makeSelfSigned(m_caKey.get(), "untrusted"));
    Store empty(X509_STORE_new());
    ERR_clear_error();
    const QByteArray text = nestedFailureText([&] { QX509().verifyCertificate(certificate.get(), empty.get()); });
    QCOMPARE(text, QByteArray("Couldn't verify cert. X509_verify_cert(). Error: self-signed certificate"));
}

void TestQX509::loadsCertificates_data()
{
    QTest::addColumn<bool>("readOnly");

    QTest::newRow("a writable file") << false;
    QTest::newRow("a read-only file") << true;
}

void TestQX509::loadsCertificates()
{
    QFETCH(bool, readOnly);

    const QString folder = m_dir.filePath(readOnly ? "read-only" : "writable");
    QVERIFY(QDir().mkpath(folder));
    const QByteArray path = QFile::encodeName(folder + "/certificate.pem");
    Certificate made(makeSelfSigned(m_caKey.get(), "loaded", path));
    // Without write access a run that is not root could not remove the folder at the end.
    const QFile::Permissions dirBefore = QFile::permissions(m_dir.path());
    const auto restoreWrite = qScopeGuard([&] {
        QFile::setPermissions(m_dir.path(), dirBefore);
        QFile::setPermissions(folder, QFile::permissions(folder) | QFile::WriteOwner | QFile::WriteUser);
        QFile::setPermissions(QFile::decodeName(path),
                              QFile::permissions(QFile::decodeName(path)) | QFile::WriteOwner | QFile::WriteUser);
    });
    if (readOnly) {
        // Others may enter the folders and read the file, but write neither. (Acting as
        // nobody keeps root's group, so the group bits matter as well.)
        const auto enter = QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
        const auto read = QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther;
        QFile::setPermissions(m_dir.path(), enter | QFile::ReadOwner | QFile::WriteOwner);
        QFile::setPermissions(folder, enter | read);
        QFile::setPermissions(QFile::decodeName(path), read);
    }

    Certificate loaded;
    {
        std::optional<ActingAsNobody> nobody;
        if (readOnly)
            nobody.emplace();
        if (readOnly && testsupport::isRoot() && !nobody->switched())
            QSKIP("root cannot act as nobody here, and a read-only file is writable for root");
        try {
            loaded.reset(QX509().loadCertificateFromFile(path));
        } catch (const std::exception &e) {
            QFAIL(e.what());
        }
    }
    QVERIFY(loaded);
    QCOMPARE(X509_cmp(loaded.get(), made.get()), 0);
}

void TestQX509::refusesFilesThatHoldNoCertificate_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("expectedStart");

    const QByteArray readFailure("Couldn't read certificate file from disk. PEM_read_bio_X509(). Error: error:");
    QTest::newRow("a missing file") << QByteArray() << QByteArray("Couldn't initialize certFile. BIO_new_file(). Error: error:");
    QTest::newRow("text without PEM") << QByteArray("no certificate here\n") << readFailure;
    QTest::newRow("PEM whose content is no certificate")
        << QByteArray("-----BEGIN CERTIFICATE-----\nMIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEA\n-----END CERTIFICATE-----\n")
        << readFailure;
}

void TestQX509::refusesFilesThatHoldNoCertificate()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, expectedStart);

    const QByteArray path = file("not-a-certificate.pem");
    QFile::remove(QFile::decodeName(path));
    if (!content.isEmpty()) {
        QFile out(QFile::decodeName(path));
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(content);
    }
    const QByteArray text = nestedFailureText([&] { X509_free(QX509().loadCertificateFromFile(path)); });
    QVERIFY2(text.startsWith(expectedStart), text.constData());
}

QTEST_GUILESS_MAIN(TestQX509)
#include "tst_qx509.moc"

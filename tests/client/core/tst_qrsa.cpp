#include "qrsa.h"

#include "cryptotesting.h"
#include "outsidetools.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <openssl/rsa.h>

#include <functional>
#include <memory>

using QSimpleCrypto::QRsa;
using cryptotesting::Key;

namespace {

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

} // namespace

using Action = std::function<void()>;
Q_DECLARE_METATYPE(Action)

class TestQRsa : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void generatedKeysAreReadByOpenssl_data();
    void generatedKeysAreReadByOpenssl();
    void encryptionInteroperatesWithPkeyutl_data();
    void encryptionInteroperatesWithPkeyutl();
    void passwordProtectedPrivateKeys_data();
    void passwordProtectedPrivateKeys();
    void opensslKeysAreRead();
    void privateKeyFileIsOwnerOnly_data();
    void privateKeyFileIsOwnerOnly();
    void failuresNestTheStepsError_data();
    void failuresNestTheStepsError();

private:
    QString path(const QString &name) const { return m_dir.filePath(name); }

    QTemporaryDir m_dir;
    Key m_key;
    QByteArray m_publicPem;
};

void TestQRsa::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_key.reset(QRsa().generateRsaKeys(2048, 2));
    QVERIFY(m_key);
    m_publicPem = QRsa().savePublicKeyToByteArray(m_key.get());
    QVERIFY(m_publicPem.startsWith("-----BEGIN PUBLIC KEY-----"));
    QVERIFY(writeFile(path("public.pem"), m_publicPem));
    QRsa().savePrivateKey(m_key.get(), QFile::encodeName(path("private.pem")), {}, nullptr);
}

void TestQRsa::generatedKeysAreReadByOpenssl_data()
{
    QTest::addColumn<unsigned int>("bits");
    QTest::addColumn<unsigned int>("primes");
    QTest::addColumn<QByteArray>("privateText");

    QTest::newRow("2048 bits, two primes") << 2048u << 2u << QByteArray("Private-Key: (2048 bit, 2 primes)");
    QTest::newRow("1024 bits, three primes") << 1024u << 3u << QByteArray("Private-Key: (1024 bit, 3 primes)");
}

void TestQRsa::generatedKeysAreReadByOpenssl()
{
    VELMORIN_REQUIRE_TOOL("openssl");
    QFETCH(unsigned int, bits);
    QFETCH(unsigned int, primes);
    QFETCH(QByteArray, privateText);

    Key generated(bits == 2048 && primes == 2 ? nullptr : QRsa().generateRsaKeys(bits, primes));
    EVP_PKEY *key = generated ? generated.get() : m_key.get();

    const QString publicFile = path("generated-public.pem");
    QRsa().savePublicKey(key, QFile::encodeName(publicFile));
    QCOMPARE(readFile(publicFile), QRsa().savePublicKeyToByteArray(key));
    const auto pub = outsidetools::openssl({"pkey", "-pubin", "-in", publicFile, "-noout", "-text_pub"});
    QVERIFY2(pub.ok(), pub.err.constData());
    QVERIFY2(pub.out.contains(QByteArray("Public-Key: (%1 bit)").replace("%1", QByteArray::number(bits))),
             pub.out.constData());

    const auto priv = outsidetools::openssl({"pkey", "-noout", "-text"}, QRsa().savePrivateKeyToByteArray(key, {}, nullptr));
    QVERIFY2(priv.ok(), priv.err.constData());
    QVERIFY2(priv.out.contains(privateText), priv.out.left(80).constData());
}

void TestQRsa::encryptionInteroperatesWithPkeyutl_data()
{
    QTest::addColumn<int>("padding");
    QTest::addColumn<QString>("paddingMode");
    QTest::addColumn<QByteArray>("plaintext");

    QTest::newRow("PKCS#1 v1.5") << RSA_PKCS1_PADDING << "pkcs1" << QByteArray("a 32-byte AES key, say..........");
    QTest::newRow("PKCS#1 v1.5, the longest message") << RSA_PKCS1_PADDING << "pkcs1" << QByteArray(245, 'm');
    QTest::newRow("OAEP") << RSA_PKCS1_OAEP_PADDING << "oaep" << QByteArray("envelope key");
}

void TestQRsa::encryptionInteroperatesWithPkeyutl()
{
    VELMORIN_REQUIRE_TOOL("openssl");
    QFETCH(int, padding);
    QFETCH(QString, paddingMode);
    QFETCH(QByteArray, plaintext);

    // The client's path: a public key read from PEM text.
    Key publicKey(QRsa().getPublicKeyFromByteArray(m_publicPem));
    QVERIFY(publicKey);
    const QByteArray ours = QRsa().encrypt(plaintext, publicKey.get(), quint16(padding));
    QCOMPARE(ours.size(), 256);
    QVERIFY(QRsa().encrypt(plaintext, publicKey.get(), quint16(padding)) != ours); // padding is random

    const QString mode = "rsa_padding_mode:" + paddingMode;
    const auto decrypted = outsidetools::openssl(
        {"pkeyutl", "-decrypt", "-inkey", path("private.pem"), "-pkeyopt", mode}, ours);
    QVERIFY2(decrypted.ok(), decrypted.err.constData());
    QCOMPARE(decrypted.out, plaintext);

    const auto theirs = outsidetools::openssl(
        {"pkeyutl", "-encrypt", "-pubin", "-inkey", path("public.pem"), "-pkeyopt", mode}, plaintext);
    QVERIFY2(theirs.ok(), theirs.err.constData());
    QCOMPARE(QRsa().decrypt(theirs.out, m_key.get(), quint16(padding)), plaintext);
}

void TestQRsa::passwordProtectedPrivateKeys_data()
{
    QTest::addColumn<QByteArray>("cipherName");
    QTest::addColumn<QByteArray>("password");

    QTest::newRow("AES-256-CBC") << QByteArray("aes-256-cbc") << QByteArray("pässword with spaces");
    QTest::newRow("AES-128-CBC, short password") << QByteArray("aes-128-cbc") << QByteArray("pw12");
}

void TestQRsa::passwordProtectedPrivateKeys()
{
    VELMORIN_REQUIRE_TOOL("openssl");
    QFETCH(QByteArray, cipherName);
    QFETCH(QByteArray, password);
    const EVP_CIPHER *cipher = EVP_get_cipherbyname(cipherName.constData());
    QVERIFY(cipher);

    const QString file = path("protected.pem");
    QFile::remove(file);
    QRsa().savePrivateKey(m_key.get(), QFile::encodeName(file), password, cipher);
    QCOMPARE(QFile::permissions(file), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    QVERIFY(readFile(file).startsWith("-----BEGIN ENCRYPTED PRIVATE KEY-----"));

    const QString pass = "pass:" + QString::fromUtf8(password);
    const auto opened = outsidetools::openssl({"pkey", "-in", file, "-passin", pass, "-pubout"});
    QVERIFY2(opened.ok(), opened.err.constData());
    QCOMPARE(opened.out, m_publicPem);
    QVERIFY(!outsidetools::openssl({"pkey", "-in", file, "-passin", "pass:wrong", "-noout"}).ok());

    // Our own readers, from the file and from the text.
    Key fromFile(QRsa().getPrivateKeyFromFile(QFile::encodeName(file), password));
    QVERIFY(fromFile && EVP_PKEY_eq(fromFile.get(), m_key.get()) == 1);
    const QByteArray pem = QRsa().savePrivateKeyToByteArray(m_key.get(), password, cipher);
    Key fromText(QRsa().getPrivateKeyFromByteArray(pem, password));
    QVERIFY(fromText && EVP_PKEY_eq(fromText.get(), m_key.get()) == 1);
    QVERIFY_THROWS_EXCEPTION(std::exception, QRsa().getPrivateKeyFromByteArray(pem, "wrong"));
    QVERIFY_THROWS_EXCEPTION(std::exception, QRsa().getPrivateKeyFromByteArray(pem, {}));
}

void TestQRsa::opensslKeysAreRead()
{
    VELMORIN_REQUIRE_TOOL("openssl");
    const QString file = path("openssl-made.pem");
    const auto made = outsidetools::openssl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024",
                                             "-aes-256-cbc", "-pass", "pass:outside", "-out", file});
    QVERIFY2(made.ok(), made.err.constData());
    const auto pub = outsidetools::openssl({"pkey", "-in", file, "-passin", "pass:outside", "-pubout"});
    QVERIFY2(pub.ok(), pub.err.constData());

    Key privateKey(QRsa().getPrivateKeyFromFile(QFile::encodeName(file), "outside"));
    QVERIFY(privateKey);
    QCOMPARE(QRsa().savePublicKeyToByteArray(privateKey.get()), pub.out);

    QVERIFY(writeFile(path("openssl-public.pem"), pub.out));
    Key publicKey(QRsa().getPublicKeyFromFile(QFile::encodeName(path("openssl-public.pem"))));
    QVERIFY(publicKey && EVP_PKEY_eq(publicKey.get(), privateKey.get()) == 1);
}

void TestQRsa::privateKeyFileIsOwnerOnly_data()
{
    QTest::addColumn<QString>("before"); // "none", "readable file" or "link"
    QTest::addColumn<bool>("saved");
    QTest::newRow("new file") << "none" << true;
    QTest::newRow("existing world-readable file is restricted") << "readable file" << true;
    QTest::newRow("symbolic link is refused, its target untouched") << "link" << false;
}

void TestQRsa::privateKeyFileIsOwnerOnly()
{
    QFETCH(QString, before);
    QFETCH(bool, saved);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("key.pem");
    const QString target = dir.filePath("elsewhere.pem");
    const QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser;
    const QFile::Permissions readable = ownerOnly | QFile::ReadGroup | QFile::ReadOther;
    if (before == "readable file") {
        QVERIFY(writeFile(file, "old content"));
        QVERIFY(QFile::setPermissions(file, readable));
    } else if (before == "link") {
        QVERIFY(writeFile(target, "someone else's file"));
        QVERIFY(QFile::setPermissions(target, readable));
        QVERIFY(QFile::link(target, file));
    }

    try {
        QRsa().savePrivateKey(m_key.get(), QFile::encodeName(file), {}, nullptr);
        QVERIFY(saved);
    } catch (const std::exception &failure) {
        QVERIFY2(!saved, failure.what());
    }

    if (saved) {
        QCOMPARE(QFile::permissions(file), ownerOnly);
        QVERIFY(readFile(file).startsWith("-----BEGIN PRIVATE KEY-----"));
    } else {
        QCOMPARE(readFile(target), QByteArray("someone else's file"));
        QCOMPARE(QFile::permissions(target), readable);
    }
}

void TestQRsa::failuresNestTheStepsError_data()
{
    QTest::addColumn<Action>("action");
    QTest::addColumn<QByteArray>("expectedStart");

    const QByteArray missing = QFile::encodeName(path("missing/key.pem"));
    const QByteArray garbageFile = QFile::encodeName(path("garbage.pem"));
    writeFile(path("garbage.pem"), "-----BEGIN PUBLIC KEY-----\nnot base64\n-----END PUBLIC KEY-----\n");
    EVP_PKEY *key = m_key.get();
    const QByteArray privatePem = QRsa().savePrivateKeyToByteArray(key, {}, nullptr);

    auto freeing = [](EVP_PKEY *k) { EVP_PKEY_free(k); };
    QTest::newRow("public key from text that is no PEM")
        << Action([=] { freeing(QRsa().getPublicKeyFromByteArray("not a key")); })
        << QByteArray("Couldn't read public key. PEM_read_bio_PUBKEY(). Error: error:");
    QTest::newRow("public key from a private key's PEM")
        << Action([=] { freeing(QRsa().getPublicKeyFromByteArray(privatePem)); })
        << QByteArray("Couldn't read public key. PEM_read_bio_PUBKEY(). Error: error:");
    QTest::newRow("private key from a public key's PEM")
        << Action([=, this] { freeing(QRsa().getPrivateKeyFromByteArray(m_publicPem, {})); })
        << QByteArray("Couldn't read private key. PEM_read_bio_PrivateKey(). Error: error:");
    QTest::newRow("public key from a damaged file")
        << Action([=] { freeing(QRsa().getPublicKeyFromFile(garbageFile)); })
        << QByteArray("Couldn't read public key. PEM_read_PUBKEY(). Error: error:");
    QTest::newRow("public key from a missing file")
        << Action([=] { freeing(QRsa().getPublicKeyFromFile(missing)); }) << QByteArray("Couldn't initialize FILE.");
    QTest::newRow("private key from a missing file")
        << Action([=] { freeing(QRsa().getPrivateKeyFromFile(missing, {})); }) << QByteArray("Couldn't initialize FILE.");
    QTest::newRow("public key saved into a missing folder")
        << Action([=] { QRsa().savePublicKey(key, missing); }) << QByteArray("Couldn't initialize FILE.");
    QTest::newRow("private key saved into a missing folder")
        << Action([=] { QRsa().savePrivateKey(key, missing, {}, nullptr); }) << QByteArray("Couldn't initialize FILE.");
    QTest::newRow("a message longer than PKCS#1 v1.5 allows")
        << Action([=] { QRsa().encrypt(QByteArray(246, 'm'), key, RSA_PKCS1_PADDING); })
        << QByteArray("Couldn't encrypt data. EVP_PKEY_encrypt(). Error: error:");
    // OpenSSL takes any padding number and refuses an unknown one when it encrypts.
    QTest::newRow("an unknown padding mode")
        << Action([=] { QRsa().encrypt("data", key, 99); })
        << QByteArray("Couldn't encrypt data. EVP_PKEY_encrypt(). Error: error:");
    QTest::newRow("decrypting what was not encrypted for the key")
        << Action([=] { QRsa().decrypt(QByteArray(256, 'x'), key, RSA_PKCS1_OAEP_PADDING); })
        << QByteArray("Couldn't decrypt data. EVP_PKEY_decrypt(). Error: error:");
    QTest::newRow("no key") << Action([=] { QRsa().encrypt("data", nullptr, RSA_PKCS1_PADDING); })
                            << QByteArray("Couldn't initialize EVP_PKEY_CTX. EVP_PKEY_CTX_new(). Error: ");
    QTest::newRow("a key size RSA refuses") << Action([=] { freeing(QRsa().generateRsaKeys(256, 2)); })
                                            << QByteArray("Couldn't set PKEY params. EVP_PKEY_CTX_set_params(). Error: error:");
}

void TestQRsa::failuresNestTheStepsError()
{
    QFETCH(Action, action);
    QFETCH(QByteArray, expectedStart);

    try {
        action();
        QFAIL("no failure was raised");
    } catch (const std::exception &outer) {
        QVERIFY2(QByteArray(outer.what()).startsWith(expectedStart), outer.what());
        QVERIFY2(dynamic_cast<const std::nested_exception *>(&outer), "the escaping exception nests nothing");
        try {
            std::rethrow_if_nested(outer);
        } catch (const std::runtime_error &inner) {
            QCOMPARE(QByteArray(inner.what()), QByteArray(outer.what()));
        }
    }
}

QTEST_GUILESS_MAIN(TestQRsa)
#include "tst_qrsa.moc"

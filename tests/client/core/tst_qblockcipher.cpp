#include "qblockcipher.h"

#include "cryptotesting.h"
#include "outsidetools.h"

#include <QtTest>

#include <optional>
#include <thread>

using QSimpleCrypto::QBlockCipher;
using cryptotesting::cStringFailure;

namespace {

QByteArray opensslEnc(const QByteArray &input, const QByteArray &key, const QByteArray &iv, bool decrypt)
{
    QStringList arguments{"enc", "-aes-256-cbc", "-K", key.toHex(), "-iv", iv.left(16).toHex()};
    if (decrypt)
        arguments << "-d";
    const auto result = outsidetools::openssl(arguments, input);
    if (!result.ok())
        qWarning() << "openssl enc failed:" << result.err;
    return result.ok() ? result.out : QByteArray("<openssl failed>");
}

QByteArray encrypt(const QByteArray &data, const QByteArray &key, const QByteArray &iv)
{
    return QBlockCipher().encryptAesBlockCipher(data, key, iv, {}, {}, 14, EVP_aes_256_cbc(), EVP_sha512());
}

QByteArray decrypt(const QByteArray &data, const QByteArray &key, const QByteArray &iv)
{
    return QBlockCipher().decryptAesBlockCipher(data, key, iv, {}, {}, 14, EVP_aes_256_cbc(), EVP_sha512());
}

} // namespace

class TestQBlockCipher : public QObject
{
    Q_OBJECT

private slots:
    void agreesWithOpensslEnc_data();
    void agreesWithOpensslEnc();
    void keyAndIvReachTheCipherUnchanged_data();
    void keyAndIvReachTheCipherUnchanged();
    void failuresEscapeAsCStrings_data();
    void failuresEscapeAsCStrings();
    void failureTextOutlivesLaterFailures();
    void randomBytes_data();
    void randomBytes();
};

void TestQBlockCipher::agreesWithOpensslEnc_data()
{
    QTest::addColumn<QByteArray>("plaintext");
    QTest::addColumn<int>("ivSize");
    QTest::addColumn<int>("ciphertextSize");

    QByteArray longInput;
    for (int i = 0; i < 1000; ++i)
        longInput.append(char(i * 7 + 3));

    QTest::newRow("empty input gives one padding block") << QByteArray() << 16 << 16;
    QTest::newRow("short input") << QByteArray("velmorin") << 16 << 16;
    QTest::newRow("one full block gains a padding block") << QByteArray(16, 'A') << 16 << 32;
    QTest::newRow("long binary input") << longInput << 16 << 1008;
    QTest::newRow("32-byte IV acts as its first 16 bytes") << QByteArray("settings value") << 32 << 16;
}

void TestQBlockCipher::agreesWithOpensslEnc()
{
    VELMORIN_REQUIRE_TOOL("openssl");
    QFETCH(QByteArray, plaintext);
    QFETCH(int, ivSize);
    QFETCH(int, ciphertextSize);

    const QByteArray key = QBlockCipher::generatePrivateSalt(32);
    const QByteArray iv = QBlockCipher::generatePrivateSalt(quint16(ivSize));

    const QByteArray ours = encrypt(plaintext, key, iv);
    QCOMPARE(ours.size(), ciphertextSize);
    QCOMPARE(ours.toHex(), opensslEnc(plaintext, key, iv, false).toHex());

    // The other direction: what openssl decrypts of our ciphertext, and what we decrypt
    // of openssl's.
    QCOMPARE(opensslEnc(ours, key, iv, true), plaintext);
    QCOMPARE(decrypt(opensslEnc(plaintext, key, iv, false), key, iv), plaintext);
}

void TestQBlockCipher::keyAndIvReachTheCipherUnchanged_data()
{
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QByteArray>("salt");
    QTest::addColumn<int>("rounds");
    QTest::addColumn<bool>("otherDigest");

    QTest::newRow("the store's arguments") << QByteArray() << QByteArray() << 14 << false;
    QTest::newRow("a password") << QByteArray("correct horse") << QByteArray() << 14 << false;
    QTest::newRow("a salt") << QByteArray() << QByteArray(8, 's') << 14 << false;
    QTest::newRow("other rounds and digest") << QByteArray() << QByteArray() << 100000 << true;
}

void TestQBlockCipher::keyAndIvReachTheCipherUnchanged()
{
    VELMORIN_REQUIRE_TOOL("openssl");
    QFETCH(QByteArray, password);
    QFETCH(QByteArray, salt);
    QFETCH(int, rounds);
    QFETCH(bool, otherDigest);

    const QByteArray key(32, '\x5a');
    const QByteArray iv(32, '\xa5');
    const QByteArray data("stored server list");
    const EVP_MD *md = otherDigest ? EVP_sha256() : EVP_sha512();

    // Whatever the password, salt, rounds and digest, openssl's raw key and IV give the
    // same bytes: nothing is derived from them.
    QBlockCipher cipher;
    const QByteArray expected = opensslEnc(data, key, iv, false);
    const QByteArray ciphertext = cipher.encryptAesBlockCipher(data, key, iv, password, salt, rounds, EVP_aes_256_cbc(), md);
    QCOMPARE(ciphertext.toHex(), expected.toHex());
    QCOMPARE(cipher.decryptAesBlockCipher(ciphertext, key, iv, password, salt, rounds, EVP_aes_256_cbc(), md), data);
}

void TestQBlockCipher::failuresEscapeAsCStrings_data()
{
    QTest::addColumn<bool>("decrypting");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("iv");
    QTest::addColumn<QByteArray>("expectedStart");

    const QByteArray key(32, '\x11');
    const QByteArray iv(16, '\x22');
    const QByteArray ciphertext = encrypt("a value under another key", key, iv);

    QTest::newRow("decrypting an empty input fails at the final step")
        << true << QByteArray() << key << iv << QByteArray("Couldn't finalize decryption. EVP_DecryptFinal. Error: error:");
    QTest::newRow("decrypting with another key fails at the final step")
        << true << ciphertext << QByteArray(32, '\x33') << iv
        << QByteArray("Couldn't finalize decryption. EVP_DecryptFinal. Error: error:");
    QTest::newRow("a ciphertext cut inside a block")
        << true << ciphertext.left(20) << key << iv
        << QByteArray("Couldn't finalize decryption. EVP_DecryptFinal. Error: error:");
    QTest::newRow("a key shorter than the cipher's is refused before it is read")
        << false << QByteArray("data") << QByteArray(16, 'k') << iv
        << QByteArray("Couldn't initialize encryption operation. EVP_EncryptInit_ex(). Error: key of 16 bytes");
    QTest::newRow("an IV shorter than the cipher's is refused before it is read")
        << true << ciphertext << key << QByteArray(8, 'i')
        << QByteArray("Couldn't initialize decryption operation. EVP_DecryptInit_ex(). Error: IV of 8 bytes");
}

void TestQBlockCipher::failuresEscapeAsCStrings()
{
    QFETCH(bool, decrypting);
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, iv);
    QFETCH(QByteArray, expectedStart);

    const auto text = cStringFailure([&] { decrypting ? decrypt(data, key, iv) : encrypt(data, key, iv); });
    QVERIFY2(text.has_value(), "no failure was raised");
    QVERIFY2(text->startsWith(expectedStart), text->constData());
}

void TestQBlockCipher::failureTextOutlivesLaterFailures()
{
    // A caller may keep the text while it handles the failure; a failure on another
    // thread in the meantime must not change it.
    const QByteArray key(32, '\x11');
    const QByteArray iv(16, '\x22');
    const char *kept = nullptr;
    try {
        decrypt(QByteArray(), key, iv);
    } catch (const char *text) {
        kept = text;
    }
    QVERIFY(kept);
    const QByteArray before(kept);

    std::optional<QByteArray> other;
    std::thread worker([&] { other = cStringFailure([&] { encrypt("x", QByteArray(3, 'k'), iv); }); });
    worker.join();

    QVERIFY(other && other->contains("key of 3 bytes"));
    QCOMPARE(QByteArray(kept), before);
}

void TestQBlockCipher::randomBytes_data()
{
    QTest::addColumn<bool>("privateGenerator");
    QTest::addColumn<int>("size");

    QTest::newRow("private, key size") << true << 32;
    QTest::newRow("private, largest size") << true << 65535;
    QTest::newRow("public, key size") << false << 32;
    QTest::newRow("public, nothing") << false << 0;
    QTest::newRow("private, nothing") << true << 0;
}

void TestQBlockCipher::randomBytes()
{
    QFETCH(bool, privateGenerator);
    QFETCH(int, size);

    auto draw = [&] {
        const quint16 n = quint16(size);
        return privateGenerator ? QBlockCipher::generatePrivateSalt(n) : QBlockCipher::generateSalt(n);
    };
    const QByteArray first = draw();
    const QByteArray second = draw();
    QCOMPARE(first.size(), size);
    QCOMPARE(second.size(), size);
    if (size > 0) {
        QVERIFY(first != second);
        // Every byte comes from the generator, the tail as much as the head: a run of
        // 16 zero bytes at the end would mean the request was only partly filled.
        QVERIFY(first.right(16) != QByteArray(16, '\0'));
    }
}

QTEST_GUILESS_MAIN(TestQBlockCipher)
#include "tst_qblockcipher.moc"

/*
 * Checks AES-GCM and AES-CCM encryption against an independent implementation run through Python,
 * then checks how bad parameters and forged input are refused. The helpers seal and open pick the
 * mode, so both modes share the same test bodies. The size of the tag array is an input: it sets
 * the tag length asked for, and encryption then fills the array in place. Refusals are recognised
 * by the start of their message, which names the OpenSSL step that rejected the call.
 */
#include "qaead.h"
#include "qblockcipher.h"

#include "cryptotesting.h"
#include "outsidetools.h"

#include <QtTest>

#include <optional>

using QSimpleCrypto::QAead;
using cryptotesting::cStringFailure;

namespace {

// Debian's python3-cryptography as the outside implementation: prints the ciphertext
// and the tag in hex, one per line.
constexpr char pythonEncryptScript[] = R"(
import sys
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.ciphers.aead import AESCCM
mode, key, iv, data, aad = sys.argv[1], *(bytes.fromhex(a) for a in sys.argv[2:6])
tag_length = int(sys.argv[6])
if mode == "gcm":
    e = Cipher(algorithms.AES(key), modes.GCM(iv)).encryptor()
    if aad:
        e.authenticate_additional_data(aad)
    ct = e.update(data) + e.finalize()
    tag = e.tag[:tag_length]
else:
    out = AESCCM(key, tag_length=tag_length).encrypt(iv, data, aad or None)
    ct, tag = out[:-tag_length], out[-tag_length:]
print(ct.hex())
print(tag.hex())
)";

// The outside result in raw bytes, with the tag kept apart from the ciphertext just as QAead
// returns it.
struct Sealed
{
    QByteArray ciphertext;
    QByteArray tag;
};

// Binary arguments travel as hex, so zero bytes and empty arrays survive the command line. Returns
// nullopt if Python fails or prints something other than two lines. The tag length matters
// differently per mode: a short GCM tag is the front of the full one, while CCM mixes the length
// into the computation, so the script has to pass it to AESCCM.
std::optional<Sealed> pythonEncrypt(const QByteArray &mode, const QByteArray &key, const QByteArray &iv,
                                    const QByteArray &data, const QByteArray &aad, int tagLength)
{
    const auto result = outsidetools::python(pythonEncryptScript, {QString::fromLatin1(mode), key.toHex(), iv.toHex(),
                                                              data.toHex(), aad.toHex(), QString::number(tagLength)});
    if (!result.ok()) {
        qWarning() << "python3 failed:" << result.err;
        return std::nullopt;
    }
    QByteArray out = result.out;
    out.chop(1); // the ciphertext line may be empty, so only the final newline goes
    // With an empty message the output is a newline, the tag and a newline. After the chop it
    // splits into an empty string and the tag, which still makes two lines.
    const QList<QByteArray> lines = out.split('\n');
    if (lines.size() != 2)
        return std::nullopt;
    return Sealed{QByteArray::fromHex(lines[0]), QByteArray::fromHex(lines[1])};
}

// The caller must size tag beforehand, for example 12 bytes for a 12-byte tag. It is passed by
// reference and holds the computed tag afterwards.
QByteArray seal(bool gcm, const QByteArray &data, const QByteArray &key, const QByteArray &iv, QByteArray &tag,
                const QByteArray &aad, const EVP_CIPHER *cipher)
{
    QAead aead;
    return gcm ? aead.encryptAesGcm(data, key, iv, tag, aad, cipher) : aead.encryptAesCcm(data, key, iv, tag, aad, cipher);
}

// The tag is constant here, and its size tells how many bytes take part in the check.
QByteArray open(bool gcm, const QByteArray &data, const QByteArray &key, const QByteArray &iv, const QByteArray &tag,
                const QByteArray &aad, const EVP_CIPHER *cipher)
{
    QAead aead;
    return gcm ? aead.decryptAesGcm(data, key, iv, tag, aad, cipher) : aead.decryptAesCcm(data, key, iv, tag, aad, cipher);
}

} // namespace

class TestQAead : public QObject
{
    Q_OBJECT

private slots:
    void agreesWithPythonCryptography_data();
    void agreesWithPythonCryptography();
    void tagIsWrittenIntoTheCallersOwnArray();
    void failures_data();
    void failures();
};

void TestQAead::agreesWithPythonCryptography_data()
{
    QTest::addColumn<QByteArray>("cipherName");
    QTest::addColumn<int>("ivSize");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("aad");
    QTest::addColumn<int>("tagLength");
    QTest::addColumn<QByteArray>("refusal");

    // The two modes refuse a forged tag at different steps: GCM releases the plaintext first and
    // compares the tag in the final call.
    const QByteArray gcmRefusal("Couldn't finalize decryption. EVP_DecryptFinal_ex(). Error: error:");
    // CCM checks the tag while it decrypts the message.
    const QByteArray ccmRefusal("Couldn't provide message to be decrypted. EVP_DecryptUpdate(). Error: error:");
    // 333 bytes are twenty full AES blocks plus 13 bytes, so the long rows also cover a partial
    // last block.
    QByteArray longData;
    for (int i = 0; i < 333; ++i)
        longData.append(char(i * 13 + 1));

    // The QByteArray wrappers are required. Qt Test stores a bare literal as a QString, which
    // wouldn't match the column type.
    QTest::newRow("GCM, 12-byte IV, no aad") << QByteArray("aes-256-gcm") << 12 << QByteArray("peer payload")
                                             << QByteArray() << 16 << gcmRefusal;
    QTest::newRow("GCM, aad and a long message") << QByteArray("aes-256-gcm") << 12 << longData
                                                 << QByteArray("header v1") << 16 << gcmRefusal;
    // OpenSSL assumes a 12-byte IV for GCM, so this row passes only if the real length is set
    // before the IV.
    QTest::newRow("GCM, 16-byte IV, AES-128") << QByteArray("aes-128-gcm") << 16 << QByteArray("other IV length")
                                             << QByteArray("aad") << 16 << gcmRefusal;
    QTest::newRow("GCM, aad only") << QByteArray("aes-256-gcm") << 12 << QByteArray() << QByteArray("just aad")
                                   << 16 << gcmRefusal;
    QTest::newRow("GCM, 12-byte tag") << QByteArray("aes-256-gcm") << 12 << QByteArray("short tag") << QByteArray()
                                      << 12 << gcmRefusal;
    // CCM accepts nonces of 7 to 13 bytes, and these rows take both ends. A longer nonce leaves
    // fewer bytes for the message length: 13 leaves two, enough for 65535 bytes.
    QTest::newRow("CCM, 7-byte nonce, no aad") << QByteArray("aes-256-ccm") << 7 << QByteArray("ccm message")
                                               << QByteArray() << 16 << ccmRefusal;
    QTest::newRow("CCM, 13-byte nonce, aad, 8-byte tag") << QByteArray("aes-256-ccm") << 13 << QByteArray("ccm")
                                                         << QByteArray("associated") << 8 << ccmRefusal;
    QTest::newRow("CCM, 12-byte nonce, AES-128, long message") << QByteArray("aes-128-ccm") << 12 << longData
                                                               << QByteArray("aad") << 16 << ccmRefusal;
}

void TestQAead::agreesWithPythonCryptography()
{
    VELMORIN_REQUIRE_TOOL("python3");
    QFETCH(QByteArray, cipherName);
    QFETCH(int, ivSize);
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, aad);
    QFETCH(int, tagLength);
    QFETCH(QByteArray, refusal);

    const EVP_CIPHER *cipher = EVP_get_cipherbyname(cipherName.constData());
    QVERIFY(cipher);
    const bool gcm = cipherName.endsWith("gcm");
    // The key gets the length the cipher asks for, 32 bytes for AES-256 and 16 for AES-128. Key
    // and IV are made at run time, which is why the expected bytes are computed by Python and not
    // stored in the table.
    const QByteArray key = QSimpleCrypto::QBlockCipher::generateSalt(quint16(EVP_CIPHER_get_key_length(cipher)));
    const QByteArray iv = QSimpleCrypto::QBlockCipher::generateSalt(quint16(ivSize));

    const auto expected = pythonEncrypt(gcm ? "gcm" : "ccm", key, iv, data, aad, tagLength);
    QVERIFY(expected);

    QByteArray tag(tagLength, '\0');
    const QByteArray ciphertext = seal(gcm, data, key, iv, tag, aad, cipher);
    QCOMPARE(ciphertext.toHex(), expected->ciphertext.toHex());
    QCOMPARE(tag.toHex(), expected->tag.toHex());

    // Opens Python's output, not the one from seal, so a mistake made alike in both directions
    // can't cancel itself out.
    QCOMPARE(open(gcm, expected->ciphertext, key, iv, expected->tag, aad, cipher), data);

    // Changes one bit in the last tag byte, index 11 for a 12-byte tag. A check that compared just
    // the leading bytes would miss it.
    QByteArray flipped = expected->tag;
    flipped[tagLength - 1] = char(flipped[tagLength - 1] ^ 0x01);
    const auto text = cStringFailure([&] { open(gcm, expected->ciphertext, key, iv, flipped, aad, cipher); });
    QVERIFY2(text && text->startsWith(refusal), text ? text->constData() : "no failure");

    // Key, ciphertext and tag are all still right here, so a refusal shows that the additional
    // data is authenticated too. Rows without such data have nothing to alter and skip this.
    if (!aad.isEmpty()) {
        const auto otherAad = cStringFailure([&] { open(gcm, expected->ciphertext, key, iv, expected->tag, aad + "x", cipher); });
        QVERIFY2(otherAad && otherAad->startsWith(refusal), otherAad ? otherAad->constData() : "no failure");
    }
}

void TestQAead::tagIsWrittenIntoTheCallersOwnArray()
{
    const QByteArray key(32, 'k');
    const QByteArray iv(12, 'i');
    const QByteArray zeros(16, '\0');
    // QByteArray copies share one buffer until one of them is modified through its own interface.
    // Writing the tag through a pointer that didn't detach the array first would change zeros as
    // well.
    QByteArray tag = zeros; // shares its bytes with zeros
    QAead().encryptAesGcm("data", key, iv, tag, {}, EVP_aes_256_gcm());
    QCOMPARE(zeros, QByteArray(16, '\0'));
    QCOMPARE(tag.size(), 16);
    QVERIFY(tag != zeros);
    // Equal key, IV and message give equal ciphertext, so the tag from the first call must fit
    // this second encryption. The tag array passed to the inner call is a temporary and its result
    // is dropped.
    QCOMPARE(QAead().decryptAesGcm(QAead().encryptAesGcm("data", key, iv, QByteArray(16, '\0'), {}, EVP_aes_256_gcm()),
                                   key, iv, tag, {}, EVP_aes_256_gcm()),
             QByteArray("data"));
}

// Each row spoils one length and leaves the others valid for its mode. The expected starts are
// compared byte for byte with the messages, so they have to change together with them.
void TestQAead::failures_data()
{
    QTest::addColumn<QByteArray>("cipherName");
    QTest::addColumn<bool>("encrypting");
    QTest::addColumn<int>("keySize");
    QTest::addColumn<int>("ivSize");
    QTest::addColumn<int>("tagLength");
    QTest::addColumn<QByteArray>("expectedStart");

    // EVP_EncryptInit_ex takes the key as a bare pointer and can't see that 16 bytes were given
    // where 32 are read. The length has to be compared beforehand, and so the message carries the
    // size instead of an OpenSSL error.
    QTest::newRow("GCM key shorter than the cipher's")
        << QByteArray("aes-256-gcm") << true << 16 << 12 << 16
        << QByteArray("Couldn't initialize encryption operation. EVP_EncryptInit_ex(). Error: key of 16 bytes");
    QTest::newRow("GCM without an IV") << QByteArray("aes-256-gcm") << true << 32 << 0 << 16
                                       << QByteArray("Couldn't set IV length. EVP_CIPHER_CTX_ctrl(). Error: error:");
    // A GCM tag has at most 16 bytes. The length is rejected when the tag is fetched, after the
    // message has been encrypted, so this row covers a late failure.
    QTest::newRow("GCM tag longer than the mode has")
        << QByteArray("aes-256-gcm") << true << 32 << 12 << 17
        << QByteArray("Couldn't get tag. EVP_CIPHER_CTX_ctrl(. Error: error:");
    QTest::newRow("GCM decryption without a tag") << QByteArray("aes-256-gcm") << false << 32 << 12 << 0
                                                  << QByteArray("Coldn't set tag. EVP_CIPHER_CTX_ctrl(). Error: error:");
    // CCM allows even tag lengths from 4 to 16 and needs the length before encrypting, so even the
    // encrypting direction fails while setting the tag.
    QTest::newRow("CCM tag of odd length") << QByteArray("aes-256-ccm") << true << 32 << 12 << 5
                                           << QByteArray("Coldn't set tag. EVP_CIPHER_CTX_ctrl(). Error: error:");
    // One byte above the CCM limit of 13.
    QTest::newRow("CCM nonce too long") << QByteArray("aes-256-ccm") << false << 32 << 14 << 16
                                        << QByteArray("Couldn't set IV length. EVP_CIPHER_CTX_ctrl(). Error: error:");
}

void TestQAead::failures()
{
    QFETCH(QByteArray, cipherName);
    QFETCH(bool, encrypting);
    QFETCH(int, keySize);
    QFETCH(int, ivSize);
    QFETCH(int, tagLength);
    QFETCH(QByteArray, expectedStart);

    const EVP_CIPHER *cipher = EVP_get_cipherbyname(cipherName.constData());
    const bool gcm = cipherName.endsWith("gcm");
    // Filler bytes are enough, as the rows differ in lengths and not in content. The decrypting
    // rows have no genuine tag either, so the expected start must prove that the call stopped at
    // the length and not at the tag comparison.
    const QByteArray key(keySize, 'k');
    const QByteArray iv(ivSize, 'i');
    const QByteArray original(tagLength, 't');
    QByteArray tag = original;

    const auto text = cStringFailure([&] {
        encrypting ? seal(gcm, "message", key, iv, tag, "aad", cipher) : open(gcm, "message", key, iv, tag, "aad", cipher);
    });
    // An empty result means the call went through, which is reported as "no failure"; otherwise
    // the actual message is printed.
    QVERIFY2(text && text->startsWith(expectedStart), text ? text->constData() : "no failure");
    QCOMPARE(tag, original); // a failed encryption leaves the caller's tag alone
}

QTEST_GUILESS_MAIN(TestQAead)
#include "tst_qaead.moc"

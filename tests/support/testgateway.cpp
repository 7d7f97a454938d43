/*
 * Plays an HTTPS gateway on the loopback that decrypts each enveloped request, records it and
 * answers from replies the test has scripted. The local server hands every request to answer(),
 * which calls open() to unwrap the RSA-encrypted key material and the AES-encrypted payload, then
 * replyFor() to pick a reply, and seals the reply with the request's own key. Certificates and the
 * private key are made or loaded once per process and shared by all gateways. The test CA must be
 * in the default TLS configuration before a client connects, which both start methods see to.
 */
#include "testgateway.h"

#include "testcertificates.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslKey>
#include <QTemporaryDir>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <optional>

// Resource initialisers live in the global namespace.
static void hideTestGatewayKey()
{
    Q_CLEANUP_RESOURCE(testgatewaykey);
}

static void restoreTestGatewayKey()
{
    Q_INIT_RESOURCE(testgatewaykey);
}

namespace testsupport {

namespace {

const QString privateKeyResource = QStringLiteral(":/testgateway/ogw_private.pem");
constexpr int aesKeySize = 32;
// The envelope carries a 32-byte IV, but CBC mode takes only one AES block of 16 bytes; open() and
// answer() both use its first 16.
constexpr int aesIvSize = 32;
constexpr int aesSaltSize = 8;
constexpr int cbcIvSize = 16;

// One test CA with a server certificate for 127.0.0.1, and a second CA with its own
// server certificate that nothing trusts; made once per process with the openssl tool.
struct Certificates
{
    QSslCertificate trustedCa;
    QSslConfiguration trusted;
    QSslConfiguration untrusted;
    QString error;
};

const Certificates &certificates()
{
    static Certificates made;
    static std::once_flag once;
    std::call_once(once, [] {
        // Static, so that the folder with the generated files lasts until the process ends.
        static QTemporaryDir folder;
        if (!folder.isValid()) {
            made.error = QStringLiteral("no temporary folder");
            return;
        }
        const QString localNames = QStringLiteral("IP:127.0.0.1,DNS:localhost");
        QSslCertificate otherCa;
        // The second chain is tried only after the first succeeded, and both report into the same
        // error. A non-empty error therefore means that at least one chain is unusable, and
        // trustTestCa() then fails for both kinds of start.
        if (makeTestCertificateChain(folder.path(), QStringLiteral("trusted"), localNames, &made.trusted,
                                     &made.trustedCa, &made.error))
            makeTestCertificateChain(folder.path(), QStringLiteral("untrusted"), localNames, &made.untrusted,
                                     &otherCa, &made.error);
    });
    return made;
}

template <typename T>
using Owned = std::unique_ptr<T, void (*)(T *)>;
using Key = Owned<EVP_PKEY>;

EVP_PKEY *gatewayPrivateKey()
{
    // The first outcome is kept for the whole process, a null key included: a resource that is
    // missing at the first call is not looked up again, and one hidden later does not take away a
    // key already loaded.
    static Key key = [] {
        QFile file(privateKeyResource);
        if (!file.open(QIODevice::ReadOnly))
            return Key(nullptr, EVP_PKEY_free);
        const QByteArray pem = file.readAll();
        const Owned<BIO> bio(BIO_new_mem_buf(pem.constData(), int(pem.size())), BIO_free_all);
        return Key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
    }();
    return key.get();
}

// Empty optional when any OpenSSL step fails. OpenSSL is asked twice: without an output buffer it
// reports the largest possible plaintext, which is 256 bytes for a 2048-bit key, and the second
// call reports the real length, to which the result is cut.
std::optional<QByteArray> rsaDecrypt(const QByteArray &ciphertext)
{
    const Owned<EVP_PKEY_CTX> context(EVP_PKEY_CTX_new(gatewayPrivateKey(), nullptr), EVP_PKEY_CTX_free);
    size_t length = 0;
    const auto *in = reinterpret_cast<const unsigned char *>(ciphertext.constData());
    if (!context || EVP_PKEY_decrypt_init(context.get()) != 1
        || EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1
        || EVP_PKEY_decrypt(context.get(), nullptr, &length, in, size_t(ciphertext.size())) != 1)
        return std::nullopt;
    QByteArray plain(qsizetype(length), '\0');
    if (EVP_PKEY_decrypt(context.get(), reinterpret_cast<unsigned char *>(plain.data()), &length, in,
                         size_t(ciphertext.size()))
        != 1)
        return std::nullopt;
    plain.truncate(qsizetype(length));
    return plain;
}

// AES-256-CBC in either direction with OpenSSL's default padding. Of a longer IV only the first 16
// bytes are read. When decrypting, a wrong key normally shows as bad padding in the final step and
// gives an empty optional.
std::optional<QByteArray> aes(bool encrypt, const QByteArray &data, const QByteArray &key, const QByteArray &iv)
{
    const Owned<EVP_CIPHER_CTX> context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!context || key.size() != aesKeySize || iv.size() < cbcIvSize
        || EVP_CipherInit_ex(context.get(), EVP_aes_256_cbc(), nullptr,
                             reinterpret_cast<const unsigned char *>(key.constData()),
                             reinterpret_cast<const unsigned char *>(iv.constData()), encrypt ? 1 : 0)
               != 1)
        return std::nullopt;
    // Padding can add up to one block. Encrypting 20 bytes writes 16 in the update and 16 in the
    // final step, so the result is cut to 32 of the 52 bytes reserved.
    QByteArray out(data.size() + EVP_MAX_BLOCK_LENGTH, '\0');
    int written = 0;
    int finished = 0;
    auto *buffer = reinterpret_cast<unsigned char *>(out.data());
    if (EVP_CipherUpdate(context.get(), buffer, &written, reinterpret_cast<const unsigned char *>(data.constData()),
                         int(data.size()))
            != 1
        || EVP_CipherFinal_ex(context.get(), buffer + written, &finished) != 1)
        return std::nullopt;
    out.truncate(written + finished);
    return out;
}

std::optional<QByteArray> strictBase64(const QJsonValue &value)
{
    // A missing member is no string either and fails here. An empty string decodes successfully to
    // no bytes, so callers have to check sizes themselves.
    if (!value.isString())
        return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(value.toString().toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return decoded.decoded;
}

QStringList sortedKeys(const QJsonObject &object)
{
    QStringList keys = object.keys();
    keys.sort();
    return keys;
}

} // namespace

TestGateway::Reply TestGateway::Reply::json(const QJsonObject &answer, int status)
{
    return json(QJsonDocument(answer).toJson(QJsonDocument::Compact), status);
}

// The text is kept byte for byte, so a test can also send a body that is not valid JSON.
TestGateway::Reply TestGateway::Reply::json(const QByteArray &answerText, int status)
{
    Reply reply;
    reply.status = status;
    reply.body = answerText;
    return reply;
}

TestGateway::Reply TestGateway::Reply::plain(const QByteArray &body, int status)
{
    Reply reply = json(body, status);
    // Makes answer() send the body as it stands, which works for requests without a usable
    // envelope too.
    reply.encrypted = false;
    return reply;
}

TestGateway::Reply TestGateway::Reply::stalled()
{
    Reply reply;
    reply.stall = true;
    return reply;
}

TestGateway::Reply TestGateway::Reply::closed()
{
    Reply reply;
    reply.close = true;
    return reply;
}

TestGateway::Reply TestGateway::Reply::delayed(int milliseconds) const
{
    // Works on a copy, so the reply it is called on can be reused without the delay.
    Reply reply = *this;
    reply.delayMs = milliseconds;
    return reply;
}

QJsonObject TestGateway::Request::payloadJson() const
{
    // Empty object when the payload was never decrypted or is not a JSON object.
    return QJsonDocument::fromJson(payload).object();
}

TestGateway::TestGateway()
{
    // The handler holds this object's address, so the gateway must stay where it is while its
    // server can take requests.
    m_server.handler = [this](const LocalHttpServer::Request &http) { return answer(http); };
}

TestGateway::~TestGateway() = default;

bool TestGateway::trustTestCa()
{
    // Runs once per process and keeps its result; later calls do not add the CA again, even if the
    // default configuration has been replaced since.
    static const bool trusted = [] {
        const Certificates &made = certificates();
        if (!made.error.isEmpty())
            return false;
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.addCaCertificate(made.trustedCa);
        QSslConfiguration::setDefaultConfiguration(configuration);
        return true;
    }();
    return trusted;
}

QByteArray TestGateway::testCaPem()
{
    return certificates().trustedCa.toPem();
}

void TestGateway::trustCaPem(const QByteArray &pem)
{
    // The default configuration is copied, extended and set again, which keeps the CAs already in
    // it. Text without a certificate adds nothing.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(QSslCertificate::fromData(pem));
    QSslConfiguration::setDefaultConfiguration(configuration);
}

bool TestGateway::start()
{
    if (!trustTestCa() || !gatewayPrivateKey()) {
        qWarning("test gateway: %s", qPrintable(certificates().error));
        return false;
    }
    return m_server.startTls(certificates().trusted);
}

bool TestGateway::startUntrusted()
{
    if (!trustTestCa() || !gatewayPrivateKey())
        return false;
    // The certificate names the same hosts as the trusted one, so a client that verifies its peer
    // fails on the unknown issuer and not on the name.
    return m_server.startTls(certificates().untrusted);
}

QString TestGateway::baseUrl() const
{
    return QStringLiteral("https://%1/").arg(hostAndPort());
}

QString TestGateway::hostAndPort() const
{
    return QStringLiteral("127.0.0.1:%1").arg(port());
}

quint16 TestGateway::port() const
{
    return m_server.port();
}

void TestGateway::setReply(const QString &path, const Reply &reply)
{
    m_replies.insert(path, reply);
}

void TestGateway::queueReply(const QString &path, const Reply &reply)
{
    // Each queued reply serves one request, in the order given, ahead of the lasting reply from
    // setReply() for the same path.
    m_queued[path].enqueue(reply);
}

void TestGateway::setReplyChooser(const QString &path, ReplyChooser chooser)
{
    m_choosers.insert(path, std::move(chooser));
}

void TestGateway::clear()
{
    // Drops the script and the records but does not stop the server, so the port and base URL stay
    // the same between test functions.
    m_replies.clear();
    m_queued.clear();
    m_choosers.clear();
    m_requests.clear();
    m_server.requests.clear();
    m_server.requestedPaths.clear();
    m_server.peakInFlight = 0;
}

QList<TestGateway::Request> TestGateway::requestsTo(const QString &path) const
{
    QList<Request> matching;
    // An exact comparison with the path as received, query included, unlike the lookup in
    // replyFor().
    for (const Request &request : m_requests)
        if (request.http.path == path)
            matching << request;
    return matching;
}

// Unwraps the envelope step by step and stops at the first failure, with the reason in
// envelopeError. Fields filled up to then are kept, so a test can inspect how far a bad request
// got. Without an envelope, hasEnvelope is not set and no error is recorded.
TestGateway::Request TestGateway::open(const LocalHttpServer::Request &http) const
{
    Request request;
    request.http = http;
    request.requestId = http.header("x-client-request-id");
    if (http.method != "POST")
        return request;
    const QJsonDocument document = QJsonDocument::fromJson(http.body);
    const QJsonObject envelope = document.object();
    // One of the two names is enough to count as an envelope. A body with only "apiPayload" is
    // therefore refused below with "envelope members: apiPayload" instead of passing as a plain
    // request.
    if (!document.isObject() || !(envelope.contains("apiPayload") || envelope.contains("keyPayload")))
        return request;
    request.hasEnvelope = true;
    request.envelopeMembers = sortedKeys(envelope);

    const auto refuse = [&request](const QString &reason) {
        request.envelopeError = reason;
        return request;
    };
    if (request.envelopeMembers != QStringList{"apiPayload", "keyPayload"})
        return refuse("envelope members: " + request.envelopeMembers.join(','));
    static const QRegularExpression requestIdForm(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    // Only lower case hexadecimal digits in groups of 8-4-4-4-12 pass; an id with capitals is
    // refused.
    if (!requestIdForm.match(QString::fromLatin1(request.requestId)).hasMatch())
        return refuse("request id: " + QString::fromLatin1(request.requestId));

    const std::optional<QByteArray> keyCiphertext = strictBase64(envelope.value("keyPayload"));
    if (!keyCiphertext)
        return refuse("keyPayload is no Base64 text");
    request.keyCiphertextSize = int(keyCiphertext->size());
    const std::optional<QByteArray> keyText = rsaDecrypt(*keyCiphertext);
    if (!keyText)
        return refuse("keyPayload does not decrypt with the gateway key");
    request.keyPayloadText = *keyText;
    const QJsonObject keys = QJsonDocument::fromJson(*keyText).object();
    request.keyMembers = sortedKeys(keys);
    // Exactly these three members, compared in sorted order, so that an additional one is refused
    // as well.
    if (request.keyMembers != QStringList{"aes_iv", "aes_key", "aes_salt"})
        return refuse("key payload members: " + request.keyMembers.join(','));
    const std::optional<QByteArray> key = strictBase64(keys.value("aes_key"));
    const std::optional<QByteArray> iv = strictBase64(keys.value("aes_iv"));
    const std::optional<QByteArray> salt = strictBase64(keys.value("aes_salt"));
    if (!key || !iv || !salt)
        return refuse("key material is no Base64 text");
    request.aesKey = *key;
    request.aesIv = *iv;
    request.aesSalt = *salt;
    // The sizes checked are those after decoding. A 16-byte IV, for instance, is refused with "key
    // material sizes 32/16/8", although CBC would need no more.
    if (key->size() != aesKeySize || iv->size() != aesIvSize || salt->size() != aesSaltSize)
        return refuse(QStringLiteral("key material sizes %1/%2/%3").arg(key->size()).arg(iv->size()).arg(salt->size()));

    const std::optional<QByteArray> payloadCiphertext = strictBase64(envelope.value("apiPayload"));
    if (!payloadCiphertext)
        return refuse("apiPayload is no Base64 text");
    const std::optional<QByteArray> payload = aes(false, *payloadCiphertext, *key, iv->left(cbcIvSize));
    if (!payload)
        return refuse("apiPayload does not decrypt with the request's key");
    request.payload = *payload;
    return request;
}

// Looks up the full path first, then the path without its query, and for each asks the chooser,
// the queue and the lasting reply in that order. For "/v1/a?b=1", a lasting reply set on the full
// text thus wins over a queue set on "/v1/a".
std::optional<TestGateway::Reply> TestGateway::replyFor(const Request &request)
{
    const QString &path = request.http.path;
    const QString withoutQuery = path.section(u'?', 0, 0);
    for (const QString &key : {path, withoutQuery}) {
        if (const auto chooser = m_choosers.constFind(key); chooser != m_choosers.constEnd()) {
            // A chooser declines by returning no reply, and the lookup goes on. Without a query
            // both keys are equal, so it can be asked twice for one request.
            if (std::optional<Reply> chosen = (*chooser)(request))
                return chosen;
        }
        auto queued = m_queued.find(key);
        if (queued != m_queued.end() && !queued->isEmpty())
            return queued->dequeue();
        if (m_replies.contains(key))
            return m_replies.value(key);
    }
    return std::nullopt;
}

LocalHttpServer::Answer TestGateway::answer(const LocalHttpServer::Request &http)
{
    const Request request = open(http);
    // Recorded before a reply is chosen, so refused and unscripted requests are listed too, and a
    // chooser that calls requestsTo() finds the current request included.
    m_requests << request;
    const Reply reply = replyFor(request).value_or(
        request.hasEnvelope ? Reply::json(QJsonObject{{"http_status", 404}, {"message", "nothing scripted"}}, 404)
                            : Reply::plain("nothing scripted", 404));

    LocalHttpServer::Answer answer;
    answer.status = reply.status;
    // Copied before the body is sealed, so a delay, stall or close also takes effect when the
    // envelope turns out to be refused.
    answer.delayMs = reply.delayMs;
    answer.stall = reply.stall;
    answer.close = reply.close;
    if (!reply.encrypted) {
        answer.body = reply.body;
        return answer;
    }
    // Sealing needs the request's key and IV, so an encrypted reply to a missing or refused
    // envelope becomes a 400 with the reason in clear text, whatever status was scripted.
    const std::optional<QByteArray> sealed =
        request.hasEnvelope && request.envelopeError.isEmpty()
            ? aes(true, reply.body, request.aesKey, request.aesIv.left(cbcIvSize))
            : std::nullopt;
    if (!sealed) {
        answer.status = 400;
        answer.body = "envelope refused: "
                      + (request.hasEnvelope ? request.envelopeError.toUtf8() : QByteArray("no envelope"));
        return answer;
    }
    answer.body = *sealed;
    return answer;
}

// The resource is gone for as long as this object lives and is registered again by the destructor.
HiddenGatewayKey::HiddenGatewayKey()
{
    hideTestGatewayKey();
}

HiddenGatewayKey::~HiddenGatewayKey()
{
    restoreTestGatewayKey();
}

RefusedPort::RefusedPort()
{
    // Bound but never listening, so connections to the port are refused, while holding the
    // descriptor keeps the port from being given to another socket. Port 0 in the zeroed address
    // lets the kernel choose, and getsockname() then tells which port it took.
    m_descriptor = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_descriptor >= 0 && bind(m_descriptor, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
        && getsockname(m_descriptor, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        m_port = ntohs(address.sin_port);
}

RefusedPort::~RefusedPort()
{
    if (m_descriptor >= 0)
        close(m_descriptor);
}

QString RefusedPort::baseUrl() const
{
    return QStringLiteral("https://127.0.0.1:%1/").arg(m_port);
}

} // namespace testsupport

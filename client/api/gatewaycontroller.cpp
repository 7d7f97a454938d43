// The gateway envelope, the answer decryption and the blocking form of a call.

#include "gatewaycontroller.h"

#include "apiutils.h"
#include "qblockcipher.h"
#include "qrsa.h"
#include "threadnetworkmanager.h"
#include "utils.h"

#include <QDebug>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QUuid>

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <memory>

using qelv::ErrorCode;

namespace {

const QString publicKeyResource = QStringLiteral(":/ogw_public.pem");
const QByteArray requestIdHeader = QByteArrayLiteral("X-Client-Request-ID");
// 32 bytes are the 256 bits that EVP_aes_256_cbc takes as its key.
constexpr quint16 aesKeySize = 32;
constexpr quint16 aesIvSize = 32;
constexpr quint16 aesSaltSize = 8;

QByteArray indentedJson(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

// The crypto wrapper lets RSA failures escape as standard exceptions and cipher failures
// as C strings; either way the text names an OpenSSL step, never data.
void logCurrentException()
{
    // The bare throw rethrows the exception being handled, so this may be called only from inside
    // a catch block; elsewhere it would end the program.
    try {
        throw;
    } catch (const std::exception &) {
        Utils::logException(std::current_exception());
    } catch (const char *text) {
        qCritical("%s", text);
    } catch (...) {
        qCritical("unknown failure");
    }
}

// An EVP_PKEY is released by OpenSSL's own function, not by delete. Holding it in a unique_ptr
// with this deleter frees it on the early returns of prepareRequest as well.
struct KeyDeleter
{
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};

} // namespace

QString GatewayController::s_proxyUrl;
QMutex GatewayController::s_proxyUrlMutex;

GatewayController::GatewayController(const QString &endpoint, bool isDevEnvironment, int requestTimeoutMsecs,
                                     bool isStrictKillSwitchEnabled, QObject *parent, const QString &fallbackEndpoint)
    : QObject(parent),
      m_requestTimeoutMsecs(requestTimeoutMsecs),
      m_gatewayEndpoint(endpoint),
      m_fallbackEndpoint(fallbackEndpoint),
      m_isDevEnvironment(isDevEnvironment),
      m_isStrictKillSwitchEnabled(isStrictKillSwitchEnabled)
{
}

GatewayController::~GatewayController()
{
    // Their handlers must not run on a controller that is going away.
    for (const QPointer<QNetworkReply> &reply : std::as_const(m_pendingReplies)) {
        // The QPointer has turned null if the reply was already deleted.
        if (!reply)
            continue;
        // Disconnecting has to come first, because abort makes the reply emit finished at once,
        // which would call back into this half-destroyed object.
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
}

QString GatewayController::requestUrl(const QString &endpointTemplate, const QString &baseUrl) const
{
    // The template has no slash after the marker, so the base URL must end in one: "%1v1/config"
    // becomes the base followed directly by "v1/config".
    return QString(endpointTemplate).replace(QLatin1String("%1"), baseUrl);
}

GatewayRequestContext GatewayController::prepareRequest(const QString &endpointTemplate,
                                                        const QJsonObject &apiPayload) const
{
    GatewayRequestContext context;
    const QString cachedProxy = proxyUrl();
    // Once a proxy is cached, even the first attempt goes to it and the gateway's own endpoint is
    // not contacted directly.
    QNetworkRequest request(QUrl(requestUrl(endpointTemplate, cachedProxy.isEmpty() ? m_gatewayEndpoint : cachedProxy)));
    request.setTransferTimeout(m_requestTimeoutMsecs);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // One id is made per prepared request. postPrepared changes only the URL, so the direct
    // attempt and the proxy attempts of a sequence carry the same id, while the fallback round
    // prepares a new one.
    request.setRawHeader(requestIdHeader, QUuid::createUuid().toString(QUuid::WithoutBraces).toUtf8());
    context.request = request;

    QFile keyFile(publicKeyResource);
    if (!keyFile.open(QIODevice::ReadOnly)) {
        qCritical() << "Cannot open OGW public key resource";
        context.error = ErrorCode::ApiMissingOgwPublicKey;
        return context;
    }
    const QByteArray publicKeyPem = keyFile.readAll();

    QSimpleCrypto::QRsa rsa;
    std::unique_ptr<EVP_PKEY, KeyDeleter> publicKey;
    try {
        publicKey.reset(rsa.getPublicKeyFromByteArray(publicKeyPem));
    } catch (...) {
        logCurrentException();
        qCritical() << "error loading public key from OGW resource";
        context.error = ErrorCode::ApiMissingOgwPublicKey;
        return context;
    }

    QByteArray keyCiphertext;
    QByteArray payloadCiphertext;
    try {
        // Key and IV stay in the context because readReply decrypts the answer with the same pair.
        context.aesKey = QSimpleCrypto::QBlockCipher::generatePrivateSalt(aesKeySize);
        context.aesIv = QSimpleCrypto::QBlockCipher::generatePrivateSalt(aesIvSize);
        context.aesSalt = QSimpleCrypto::QBlockCipher::generatePrivateSalt(aesSaltSize);
        const QJsonObject keyPayload{
            {QStringLiteral("aes_key"), QString::fromLatin1(context.aesKey.toBase64())},
            {QStringLiteral("aes_iv"), QString::fromLatin1(context.aesIv.toBase64())},
            {QStringLiteral("aes_salt"), QString::fromLatin1(context.aesSalt.toBase64())},
        };
        // RSA wraps only the key JSON, as it can take no more than one short block: PKCS #1 v1.5
        // padding uses 11 bytes, so a 2048-bit key holds at most 245, and this JSON needs about
        // 160. The payload may be of any length and therefore goes under AES.
        keyCiphertext = rsa.encrypt(indentedJson(keyPayload), publicKey.get(), RSA_PKCS1_PADDING);
        // The wrapper derives nothing from the password, salt, rounds or digest.
        QSimpleCrypto::QBlockCipher cipher;
        payloadCiphertext = cipher.encryptAesBlockCipher(indentedJson(apiPayload), context.aesKey, context.aesIv,
                                                         QByteArray(), context.aesSalt, 0, EVP_aes_256_cbc(),
                                                         EVP_sha256());
    } catch (...) {
        logCurrentException();
        qCritical() << "error when encrypting the request body";
        context.error = ErrorCode::ApiConfigDecryptionError;
        return context;
    }

    // Both ciphertexts are arbitrary bytes, which JSON strings cannot carry, so they travel as
    // Base64.
    context.body = indentedJson(QJsonObject{
        {QStringLiteral("apiPayload"), QString::fromLatin1(payloadCiphertext.toBase64())},
        {QStringLiteral("keyPayload"), QString::fromLatin1(keyCiphertext.toBase64())},
    });
    qDebug() << "[OGW] request body of" << context.body.size() << "bytes for" << context.request.url().path();
    return context;
}

// Takes the body as raw cipher bytes, unlike the request with its Base64 fields. A failure is not
// thrown on but returned as the received bytes with isDecrypted false, so callers must test the
// flag before treating data as the gateway's answer.
DecryptedResponse GatewayController::decryptResponse(const QByteArray &body, const QByteArray &aesKey,
                                                     const QByteArray &aesIv) const
{
    try {
        QSimpleCrypto::QBlockCipher cipher;
        const QByteArray plain = cipher.decryptAesBlockCipher(body, aesKey, aesIv, QByteArray(), QByteArray(), 0,
                                                              EVP_aes_256_cbc(), EVP_sha256());
        qDebug() << "[OGW RESPONSE] decrypted:" << plain.size() << "bytes";
        return {plain, true};
    } catch (...) {
        // What came instead may be anybody's page or the gateway's own bytes: its size only.
        qDebug() << "[OGW RESPONSE] failed to decrypt, raw answer of" << body.size() << "bytes";
        return {body, false};
    }
}

// Decides whether an outcome looks like a blocked or broken route rather than a reply of the
// gateway itself. The order of the tests is part of the rule: the status inside the decrypted body
// is judged before the network error, because Qt reports HTTP statuses such as 404 and 409 as
// network errors too.
bool GatewayController::shouldTryProxy(QNetworkReply::NetworkError networkError, const DecryptedResponse &answer) const
{
    if (!answer.isDecrypted) {
        qDebug() << "[OGW] failed to decrypt the data";
        return true;
    }
    const QJsonDocument document = QJsonDocument::fromJson(answer.data);
    // A missing or non-numeric http_status gives -1, which matches none of the statuses below and
    // leaves the decision to the network error.
    const int bodyStatus = document.isObject() ? document.object().value(QStringLiteral("http_status")).toInt(-1) : -1;

    // Both codes are tested because a reply ended by Qt's transfer timeout can arrive as a
    // cancelled operation.
    if (networkError == QNetworkReply::TimeoutError || networkError == QNetworkReply::OperationCanceledError) {
        qDebug() << "[OGW] timeout occurred" << networkError;
        return true;
    }
    if (answer.data.contains("html")) {
        qDebug() << "[OGW] the response contains an html tag";
        return true;
    }
    // A 404 with one of these texts is the gateway's real answer about the account, and another
    // route would not change it. For example, http_status 404 with "Account not found." returns
    // false, while a 404 without any of the three texts returns true.
    if (bodyStatus == 404) {
        return !(answer.data.contains("No active configuration found for")
                 || answer.data.contains("No non-revoked public key found for")
                 || answer.data.contains("Account not found."));
    }
    if (bodyStatus == 501)
        return !answer.data.contains("client version update is required");
    if (bodyStatus == 409)
        return false;
    if (networkError == QNetworkReply::NoError)
        return false;
    qDebug() << "[OGW] network error" << networkError;
    return true;
}

// Works on a copy of the prepared request, so the context can be posted again to another URL. The
// caller owns the reply, and readReply is what schedules its deletion.
QNetworkReply *GatewayController::postPrepared(const GatewayRequestContext &context, const QUrl &url) const
{
    QNetworkRequest request = context.request;
    request.setUrl(url);
    return qelv::threadNetworkManager()->post(request, context.body);
}

QList<QSslError> GatewayController::waitForReply(QNetworkReply *reply) const
{
    // Nothing ignores them: an SSL error ends the reply.
    QList<QSslError> sslErrors;
    const QMetaObject::Connection collecting = connect(
        reply, &QNetworkReply::sslErrors, reply, [&sslErrors](const QList<QSslError> &errors) { sslErrors += errors; });
    // A reply that has already finished will not emit the signal again, so entering the loop for
    // it would wait forever.
    if (!reply->isFinished()) {
        QEventLoop loop;
        connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    // The handler writes to a list local to this method, so it must not outlive the call, while
    // the reply does.
    disconnect(collecting);
    return sslErrors;
}

GatewayReplyOutcome GatewayController::readReply(QNetworkReply *reply, const QList<QSslError> &sslErrors,
                                                 const GatewayRequestContext &context) const
{
    GatewayReplyOutcome outcome;
    outcome.answerBytes = reply->readAll();
    outcome.errorText = reply->errorString();
    outcome.networkError = reply->error();
    // Without an HTTP response the attribute is invalid and converts to 0, the value that stands
    // for no status.
    outcome.httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    outcome.sslErrors = sslErrors;
    // The reply must not be used by callers after this point; all they need has been copied into
    // the outcome.
    reply->deleteLater();
    outcome.answer = decryptResponse(outcome.answerBytes, context.aesKey, context.aesIv);
    return outcome;
}

// One full round: prepare, send directly or to the cached proxy, and go through the proxy route if
// the outcome calls for it. Whatever attempt was recorded last in outcome decides the status,
// error code and body that are returned.
ErrorCode GatewayController::doPost(const QString &endpointTemplate, const QJsonObject &apiPayload,
                                    QByteArray &responseBody, int *httpStatus)
{
    if (httpStatus)
        *httpStatus = 0;
    const GatewayRequestContext context = prepareRequest(endpointTemplate, apiPayload);
    if (context.error != ErrorCode::NoError)
        return context.error;
    // The wait must come before the post, since under the strict kill switch the host may not be
    // let through yet.
    if (m_isStrictKillSwitchEnabled)
        waitForGatewayHostAllowance(context.request.url());

    QNetworkReply *reply = postPrepared(context, context.request.url());
    GatewayReplyOutcome outcome = readReply(reply, waitForReply(reply), context);

    // An SSL error is reported as it is and starts no proxy search.
    if (outcome.sslErrors.isEmpty() && shouldTryProxy(outcome.networkError, outcome.answer)) {
        const ProxySend send = [this, &context](const QUrl &url) { return postPrepared(context, url); };
        const ProxyAccept accept = [this, &context, &outcome](QNetworkReply *proxyReply,
                                                              const QList<QSslError> &sslErrors) {
            // Overwrites the earlier outcome even when this proxy is then refused, so after a
            // fruitless search the caller gets the result of the last reply read here. The
            // captured references are valid because retryViaProxies is a blocking call.
            outcome = readReply(proxyReply, sslErrors, context);
            return outcome.sslErrors.isEmpty() && !shouldTryProxy(outcome.networkError, outcome.answer);
        };
        retryViaProxies(endpointTemplate, apiPayload.value(QStringLiteral("service_type")).toString(),
                        apiPayload.value(QStringLiteral("user_country_code")).toString(), send, accept);
    }

    if (httpStatus)
        *httpStatus = outcome.httpStatus;
    const ErrorCode code = ApiUtils::errorCodeFromReply(outcome.sslErrors, outcome.errorText, outcome.networkError,
                                                        outcome.httpStatus, outcome.answer.data);
    // Covers a reply that maps to no error yet did not decrypt, so that foreign bytes are not
    // taken for a successful answer.
    if (code == ErrorCode::NoError && !outcome.answer.isDecrypted) {
        qCritical() << "error when decrypting the request body";
        return ErrorCode::ApiConfigDecryptionError;
    }
    if (outcome.answer.isDecrypted)
        responseBody = outcome.answer.data;
    return code;
}

ErrorCode GatewayController::post(const QString &endpointTemplate, const QJsonObject &apiPayload,
                                  QByteArray &responseBody)
{
    return postWithHttpStatus(endpointTemplate, apiPayload, responseBody, nullptr);
}

ErrorCode GatewayController::postWithHttpStatus(const QString &endpointTemplate, const QJsonObject &apiPayload,
                                                QByteArray &responseBody, int *httpStatus)
{
    ErrorCode result = doPost(endpointTemplate, apiPayload, responseBody, httpStatus);
    // Only a timeout or a download error leads to the fallback; other codes are returned at once.
    // Comparing the two endpoints also prevents a second round against the same address.
    if (!m_fallbackEndpoint.isEmpty() && m_fallbackEndpoint != m_gatewayEndpoint
        && (result == ErrorCode::ApiConfigTimeoutError || result == ErrorCode::ApiConfigDownloadError)) {
        qWarning().noquote() << "[OGW] primary endpoint failed with" << int(result)
                             << "— retrying via fallback endpoint" << m_fallbackEndpoint;
        // The switch lasts for the life of this controller: a later call starts at the fallback,
        // finds both endpoints equal and has no further retry.
        m_gatewayEndpoint = m_fallbackEndpoint;
        // Needed because prepareRequest prefers a cached proxy to m_gatewayEndpoint, so the retry
        // would otherwise go to that proxy instead of the fallback. The cache is shared, so other
        // controllers lose the proxy as well.
        clearProxyUrl();
        result = doPost(endpointTemplate, apiPayload, responseBody, httpStatus);
    }
    return result;
}

QString GatewayController::proxyUrl()
{
    QMutexLocker locker(&s_proxyUrlMutex);
    // The returned copy is made before the locker releases the mutex, so the caller can use it
    // without holding the lock.
    return s_proxyUrl;
}

void GatewayController::setProxyUrl(const QString &proxyUrl)
{
    QMutexLocker locker(&s_proxyUrlMutex);
    s_proxyUrl = proxyUrl;
}

void GatewayController::clearProxyUrl()
{
    QMutexLocker locker(&s_proxyUrlMutex);
    s_proxyUrl.clear();
}

QString GatewayController::proxyUrlForTesting()
{
    return proxyUrl();
}

void GatewayController::setProxyUrlForTesting(const QString &proxyUrl)
{
    setProxyUrl(proxyUrl);
}

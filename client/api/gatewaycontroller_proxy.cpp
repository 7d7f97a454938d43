// The proxy route: relays in front of the gateway, listed in storage. The build's storage
// lists are empty by default, so the route finds no relay: the blocking form keeps the
// direct attempt's outcome and the asynchronous form ends with the "empty proxy url"
// outcome.

#include "gatewaycontroller_p.h"

#include "buildconstants.h"
#include "qblockcipher.h"
#include "threadnetworkmanager.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QNetworkAccessManager>

#include <algorithm>
#include <atomic>
#include <random>

namespace {

constexpr int healthCheckTimeoutMsecs = 8000;
const QString healthPath = QStringLiteral("lmbd-health");
const QString sharedListName = QStringLiteral("endpoints.json");
const QString listSeparator = QStringLiteral(", ");

// The two base settings are texts with ", " between entries. File names are appended as they are,
// so each base has to end with its own slash: "a/" gives "a/endpoints.json".
struct ProxyStorage
{
    QString bases = QString::fromUtf8(qelv::build::proxyStorageUrls);
    QString devBases = QString::fromUtf8(qelv::build::devProxyStorageUrls);
    QByteArray keyMaterial = QByteArray(qelv::build::proxyStorageKey);
};

// Guards the value behind storage(); both functions that touch it take this lock first.
QMutex storageMutex;

ProxyStorage &storage()
{
    static ProxyStorage value;
    return value;
}

// Returns a copy made under the lock, so a caller works on one consistent set even if the settings
// are replaced meanwhile.
ProxyStorage currentStorage()
{
    QMutexLocker locker(&storageMutex);
    return storage();
}

// Atomic because shuffle reads it without taking storageMutex.
std::atomic<bool> shuffling = true;

template <typename List>
void shuffle(List &list)
{
    if (!shuffling)
        return;
    std::random_device device;
    std::mt19937 generator(device());
    std::shuffle(list.begin(), list.end(), generator);
}

// Elements that are no strings become empty texts; a text that is no array, no list.
QStringList proxyList(const QByteArray &plainText)
{
    QStringList proxies;
    const QJsonDocument document = QJsonDocument::fromJson(plainText);
    for (const QJsonValue &value : document.array())
        proxies << value.toString();
    return proxies;
}

} // namespace

// Replaces the settings for the whole process, not for one controller.
void GatewayController::setProxyStorageForTesting(const QString &storageBases, const QString &devStorageBases,
                                                  const QByteArray &keyMaterial)
{
    QMutexLocker locker(&storageMutex);
    storage() = ProxyStorage{storageBases, devStorageBases, keyMaterial};
}

void GatewayController::setProxyShuffleForTesting(bool shuffled)
{
    shuffling = shuffled;
}

// Lists the service's own file on every base first, then the shared one. With bases "a/" and "b/"
// the order is a/<name>.json, b/<name>.json, a/endpoints.json, b/endpoints.json; without a service
// type only the last two remain.
QStringList GatewayController::storageUrls(const QString &serviceType, const QString &userCountryCode,
                                           bool shuffled) const
{
    const ProxyStorage configured = currentStorage();
    // Skipping empty parts makes an empty setting give no base at all, instead of one empty base
    // that would yield relative URLs.
    QStringList bases = (m_isDevEnvironment ? configured.devBases : configured.bases)
                            .split(listSeparator, Qt::SkipEmptyParts);
    if (shuffled)
        shuffle(bases);

    QStringList urls;
    if (!serviceType.isEmpty()) {
        // The URL-safe alphabet without padding keeps the name a single path segment.
        // "endpoints-a-DE" has 14 bytes and so becomes 19 characters, with the one trailing "="
        // left out.
        const QByteArray name = QStringLiteral("endpoints-%1-%2").arg(serviceType, userCountryCode).toUtf8();
        const QString encoded = QString::fromLatin1(
            name.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
        for (const QString &base : std::as_const(bases))
            urls << base + encoded + QStringLiteral(".json");
    }
    for (const QString &base : std::as_const(bases))
        urls << base + sharedListName;
    return urls;
}

// In the development environment the answer is already the plain list. Otherwise it is Base64 text
// around AES-256-CBC data, and nullopt means there was no key material or decryption failed;
// callers then go on to the next storage URL.
std::optional<QByteArray> GatewayController::storagePlainText(const QByteArray &answer) const
{
    if (m_isDevEnvironment)
        return answer;
    const QByteArray material = currentStorage().keyMaterial;
    if (material.isEmpty())
        return std::nullopt;
    // Key and IV come from the material at each use and are never kept.
    const QByteArray derived = QCryptographicHash::hash(material, QCryptographicHash::Sha512);
    try {
        QSimpleCrypto::QBlockCipher cipher;
        // SHA-512 gives 64 bytes: the first 32 are the AES key, the next 16 the IV, and the last
        // 16 stay unused. Trimming drops line ends around the Base64 text.
        return cipher.decryptAesBlockCipher(QByteArray::fromBase64(answer.trimmed()), derived.left(32),
                                            derived.mid(32, 16), QByteArray(), QByteArray(), 0, EVP_aes_256_cbc(),
                                            EVP_sha512());
    } catch (...) {
        return std::nullopt;
    }
}

// The caller has to release the reply; both forms do so with deleteLater.
QNetworkReply *GatewayController::getStorageOrHealth(const QUrl &url, int timeoutMsecs) const
{
    QNetworkRequest request(url);
    request.setTransferTimeout(timeoutMsecs);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    return qelv::threadNetworkManager()->get(request);
}

// ---- The blocking form ----------------------------------------------------------------

QStringList GatewayController::fetchProxyEndpoints(const QString &serviceType, const QString &userCountryCode) const
{
    // Takes the URLs one after another until an answer can be decoded. A failed request and an
    // undecodable answer both lead to the next URL, and running out of them gives an empty list.
    for (const QString &url : storageUrls(serviceType, userCountryCode, true)) {
        QNetworkReply *reply = getStorageOrHealth(QUrl(url), m_requestTimeoutMsecs);
        waitForReply(reply);
        // Deletion waits for the event loop, so the error, status and body can still be read
        // below.
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError) {
            qDebug() << "[OGW PROXY] storage request failed:" << reply->error()
                     << reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            qDebug() << "go to the next storage endpoint";
            continue;
        }
        const QByteArray answer = reply->readAll();
        const std::optional<QByteArray> plain = storagePlainText(answer);
        if (!plain) {
            // Whatever came may be anybody's page: its size only.
            qCritical() << "error loading private key from environment variables or decrypting payload; answer of"
                        << answer.size() << "bytes";
            continue;
        }
        // The first decoded answer settles the matter: even if it holds no proxies, the remaining
        // URLs are not asked.
        return proxyList(*plain);
    }
    return {};
}

bool GatewayController::tryProxy(const QString &endpointTemplate, const QString &proxyBaseUrl,
                                 const ProxySend &send, const ProxyAccept &accept) const
{
    qDebug() << "go to the next proxy endpoint";
    QNetworkReply *reply = send(QUrl(requestUrl(endpointTemplate, proxyBaseUrl)));
    const QList<QSslError> sslErrors = waitForReply(reply);
    // The accept function reads the reply and lets it go later.
    return accept(reply, sslErrors);
}

// Tries proxies until accept returns true for a reply. It fetches the list, picks a healthy proxy
// if none is remembered, tries the remembered one, and then walks the list in shuffled order. If
// none is accepted it simply returns, and accept has seen each reply on the way.
void GatewayController::retryViaProxies(const QString &endpointTemplate, const QString &serviceType,
                                        const QString &userCountryCode, const ProxySend &send,
                                        const ProxyAccept &accept)
{
    QStringList proxies = fetchProxyEndpoints(serviceType, userCountryCode);
    shuffle(proxies);

    // Health checks run only while no proxy is remembered. The first proxy to answer without an
    // error is stored and becomes the first one tried below.
    if (proxyUrl().isEmpty()) {
        for (const QString &proxy : std::as_const(proxies)) {
            QNetworkReply *reply = getStorageOrHealth(QUrl(proxy + healthPath), healthCheckTimeoutMsecs);
            waitForReply(reply);
            reply->deleteLater();
            if (reply->error() == QNetworkReply::NoError) {
                setProxyUrl(proxy);
                break;
            }
        }
    }

    const QString cached = proxyUrl();
    // The remembered proxy is tried even when the fetched list is empty or no longer names it, so
    // an unreachable storage does not stop a proxy that worked before.
    if (!cached.isEmpty() && tryProxy(endpointTemplate, cached, send, accept))
        return;
    for (const QString &proxy : std::as_const(proxies)) {
        if (tryProxy(endpointTemplate, proxy, send, accept)) {
            // Remembering the accepted proxy lets the next call begin with it and skip the health
            // checks.
            setProxyUrl(proxy);
            return;
        }
    }
}

// ---- The asynchronous form ------------------------------------------------------------

void GatewayController::getAsync(const QUrl &url, int timeoutMsecs, std::function<void(QNetworkReply *reply)> handler)
{
    QNetworkReply *reply = getStorageOrHealth(url, timeoutMsecs);
    m_pendingReplies.append(reply);
    connect(reply, &QNetworkReply::finished, this, [this, reply, handler = std::move(handler)] {
        // The bookkeeping is done before the handler runs, so a handler only reads the reply. It
        // must not keep the pointer, which dies once control is back in the event loop.
        m_pendingReplies.removeAll(reply);
        reply->deleteLater();
        handler(reply);
    });
}

void GatewayController::startAsyncProxyRoute(const AsyncCallPointer &call)
{
    // Service type and country come from the payload. Without a service type only the shared lists
    // are asked, and with false the bases keep their configured order, unlike in the blocking
    // form.
    const QStringList urls = storageUrls(call->apiPayload.value(QStringLiteral("service_type")).toString(),
                                         call->apiPayload.value(QStringLiteral("user_country_code")).toString(), false);
    fetchProxyEndpointsAsync(call, urls, 0);
}

// The asynchronous counterpart of the loop in fetchProxyEndpoints: each callback starts the
// request for index + 1. Past the last URL it passes on an empty list, which checkProxiesAsync
// turns into the "empty proxy url" outcome.
void GatewayController::fetchProxyEndpointsAsync(const AsyncCallPointer &call, const QStringList &urls, int index)
{
    if (index >= urls.size()) {
        checkProxiesAsync(call, {}, 0);
        return;
    }
    getAsync(QUrl(urls.at(index)), m_requestTimeoutMsecs, [this, call, urls, index](QNetworkReply *reply) {
        if (reply->error() != QNetworkReply::NoError) {
            qDebug() << "[OGW PROXY] storage request failed:"
                     << reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            qDebug() << "go to the next storage endpoint";
            fetchProxyEndpointsAsync(call, urls, index + 1);
            return;
        }
        const QByteArray answer = reply->readAll();
        const std::optional<QByteArray> plain = storagePlainText(answer);
        if (!plain) {
            qCritical() << "error decrypting payload; answer of" << answer.size() << "bytes";
            fetchProxyEndpointsAsync(call, urls, index + 1);
            return;
        }
        QStringList proxies = proxyList(*plain);
        shuffle(proxies);
        // As in the blocking form, the first decoded list is final, even an empty one.
        checkProxiesAsync(call, proxies, 0);
    });
}

// Looks for the first proxy whose health check succeeds and posts through that one alone. The
// blocking form instead tries the remembered proxy first and may post through several.
void GatewayController::checkProxiesAsync(const AsyncCallPointer &call, const QStringList &proxies, int index)
{
    if (index >= proxies.size()) {
        postViaProxyAsync(call, QString());
        return;
    }
    const QString proxy = proxies.at(index);
    getAsync(QUrl(proxy + healthPath), healthCheckTimeoutMsecs, [this, call, proxies, index, proxy](QNetworkReply *reply) {
        if (reply->error() != QNetworkReply::NoError) {
            qDebug() << "go to the next proxy endpoint";
            checkProxiesAsync(call, proxies, index + 1);
            return;
        }
        // Stored before the post, so the proxy is remembered for its health check, whatever the
        // post brings.
        setProxyUrl(proxy);
        postViaProxyAsync(call, proxy);
    });
}

void GatewayController::postViaProxyAsync(const AsyncCallPointer &call, const QString &proxyUrl)
{
    // An empty text is the sign that no proxy was found. The outcome is made up here so that the
    // call still ends through completeAsync and its promise gets finished.
    if (proxyUrl.isEmpty()) {
        GatewayReplyOutcome outcome;
        outcome.networkError = QNetworkReply::InternalServerError;
        outcome.errorText = QStringLiteral("empty proxy url");
        completeAsync(call, outcome);
        return;
    }
    // The outcome goes straight to completeAsync and not through onAsyncReplyFinished, so a
    // failure at the proxy ends the call and cannot start the route again.
    postPreparedAsync(call, QUrl(requestUrl(call->endpointTemplate, proxyUrl)),
                      [this, call](const GatewayReplyOutcome &outcome) { completeAsync(call, outcome); });
}

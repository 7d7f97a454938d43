#pragma once

#include "errorcodes.h"

#include <QByteArray>
#include <QFuture>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QSslError>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

// One request prepared for the gateway: the same envelope and key material serve every
// attempt of one sequence (direct and through proxies).
struct GatewayRequestContext
{
    QNetworkRequest request;
    QByteArray body;
    QByteArray aesKey;  // 32 bytes
    QByteArray aesIv;   // 32 bytes; the cipher uses the first 16
    QByteArray aesSalt; // 8 bytes, sent along, used by no cipher
    qelv::ErrorCode error = qelv::ErrorCode::NoError;
};

struct DecryptedResponse
{
    QByteArray data; // the plain answer, or the bytes as received when it did not decrypt
    bool isDecrypted = false;
};

// How one reply of the gateway, or of a proxy in front of it, ended.
struct GatewayReplyOutcome
{
    QByteArray answerBytes;
    QString errorText;
    QNetworkReply::NetworkError networkError = QNetworkReply::NoError;
    int httpStatus = 0;
    QList<QSslError> sslErrors;
    DecryptedResponse answer;
};

using GatewayResult = std::pair<qelv::ErrorCode, QByteArray>;

// The client of the service's API gateway, made for one call. It wraps the request JSON
// into the encrypted envelope, posts it, decrypts the answer and maps every failure to
// one ErrorCode, retrying once through the fallback base URL or the proxy route.
//
// Blocking calls wait in a local event loop that lets no user input through, so on the
// GUI thread other slots may run before they return. postAsync must be called on a
// thread with a running event loop; its future finishes there. An asynchronous caller
// keeps the controller alive until the future has finished (a controller destroyed
// earlier cancels it).
class GatewayController : public QObject
{
    Q_OBJECT

public:
    GatewayController(const QString &endpoint, bool isDevEnvironment, int requestTimeoutMsecs,
                      bool isStrictKillSwitchEnabled, QObject *parent = nullptr,
                      const QString &fallbackEndpoint = QString());
    ~GatewayController() override;

    // endpointTemplate is the gateway path with "%1" in place of the base URL
    // ("%1v1/config"). On a failure responseBody receives the gateway's error answer when
    // it decrypted and is left as given otherwise.
    qelv::ErrorCode post(const QString &endpointTemplate, const QJsonObject &apiPayload, QByteArray &responseBody);
    // The same; httpStatus (may be null) receives the HTTP status of the last attempt, 0
    // when there was none.
    qelv::ErrorCode postWithHttpStatus(const QString &endpointTemplate, const QJsonObject &apiPayload,
                                       QByteArray &responseBody, int *httpStatus);
    // A failure always comes with empty bytes.
    QFuture<GatewayResult> postAsync(const QString &endpointTemplate, QJsonObject apiPayload);

    static QString proxyUrlForTesting();
    static void setProxyUrlForTesting(const QString &proxyUrl);
    // Stands in for the build's storage lists and storage key material (both empty by
    // default) for the rest of the process.
    static void setProxyStorageForTesting(const QString &storageBases, const QString &devStorageBases,
                                          const QByteArray &keyMaterial);
    // Off: storage bases and relays are taken in the order listed.
    static void setProxyShuffleForTesting(bool shuffled);

private:
    struct AsyncCall;
    using AsyncCallPointer = std::shared_ptr<AsyncCall>;
    using OutcomeHandler = std::function<void(const GatewayReplyOutcome &)>;
    // The proxy route's hands on the prepared request: send posts it to a URL; accept
    // records a finished reply's outcome and says whether it will do.
    using ProxySend = std::function<QNetworkReply *(const QUrl &url)>;
    using ProxyAccept = std::function<bool(QNetworkReply *reply, const QList<QSslError> &sslErrors)>;

    GatewayRequestContext prepareRequest(const QString &endpointTemplate, const QJsonObject &apiPayload) const;
    DecryptedResponse decryptResponse(const QByteArray &body, const QByteArray &aesKey, const QByteArray &aesIv) const;
    bool shouldTryProxy(QNetworkReply::NetworkError networkError, const DecryptedResponse &answer) const;
    qelv::ErrorCode doPost(const QString &endpointTemplate, const QJsonObject &apiPayload, QByteArray &responseBody,
                           int *httpStatus);

    QString requestUrl(const QString &endpointTemplate, const QString &baseUrl) const;
    QNetworkReply *postPrepared(const GatewayRequestContext &context, const QUrl &url) const;
    QList<QSslError> waitForReply(QNetworkReply *reply) const;
    GatewayReplyOutcome readReply(QNetworkReply *reply, const QList<QSslError> &sslErrors,
                                  const GatewayRequestContext &context) const;

    // Strict kill switch: asks the service to let the URL's host through; done runs once
    // the service has answered or the waits have run out, the request goes on either way.
    void allowGatewayHost(const QUrl &url, std::function<void()> done);
    void waitForGatewayHostAllowance(const QUrl &url);

    void postPreparedAsync(const AsyncCallPointer &call, const QUrl &url, OutcomeHandler handler);
    void onAsyncReplyFinished(const AsyncCallPointer &call, const GatewayReplyOutcome &outcome);
    void retryAsyncViaFallback(const AsyncCallPointer &call);
    void completeAsync(const AsyncCallPointer &call, const GatewayReplyOutcome &outcome);

    // The proxy route.
    void retryViaProxies(const QString &endpointTemplate, const QString &serviceType, const QString &userCountryCode,
                         const ProxySend &send, const ProxyAccept &accept);
    QStringList fetchProxyEndpoints(const QString &serviceType, const QString &userCountryCode) const;
    bool tryProxy(const QString &endpointTemplate, const QString &proxyBaseUrl, const ProxySend &send,
                  const ProxyAccept &accept) const;
    QStringList storageUrls(const QString &serviceType, const QString &userCountryCode, bool shuffled) const;
    // Production answers come encrypted under the storage key, development ones plain;
    // nullopt when an answer does not decrypt.
    std::optional<QByteArray> storagePlainText(const QByteArray &answer) const;
    QNetworkReply *getStorageOrHealth(const QUrl &url, int timeoutMsecs) const;
    void getAsync(const QUrl &url, int timeoutMsecs, std::function<void(QNetworkReply *reply)> handler);
    void startAsyncProxyRoute(const AsyncCallPointer &call);
    void fetchProxyEndpointsAsync(const AsyncCallPointer &call, const QStringList &urls, int index);
    void checkProxiesAsync(const AsyncCallPointer &call, const QStringList &proxies, int index);
    void postViaProxyAsync(const AsyncCallPointer &call, const QString &proxyUrl);

    static QString proxyUrl();
    static void setProxyUrl(const QString &proxyUrl);
    static void clearProxyUrl();

    int m_requestTimeoutMsecs;
    QString m_gatewayEndpoint;
    QString m_fallbackEndpoint;
    bool m_isDevEnvironment;
    bool m_isStrictKillSwitchEnabled;
    // Asynchronous replies still running, aborted with the controller.
    QList<QPointer<QNetworkReply>> m_pendingReplies;

    // The base URL of the last proxy that answered, shared by every controller of every
    // thread; its mutex is held only to copy, set or clear it.
    static QString s_proxyUrl;
    static QMutex s_proxyUrlMutex;
};

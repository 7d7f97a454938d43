/*
 * Builds the requests for two JSON endpoints and reads what comes back, as free functions without
 * state. Sending is left to the caller, who hands the reply or its body to the other two
 * functions.
 */
#include "apihostrequests.h"

#include "jsonfields.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaEnum>
#include <QNetworkReply>
#include <QUrl>

namespace qelv::apihost {

namespace {

QNetworkRequest jsonGet(const QUrl &url)
{
    QNetworkRequest request(url);
    request.setRawHeader("Accept", "application/json");
    request.setTransferTimeout(transferTimeoutMs);
    return request;
}

QUrl baseUrl(const QString &apiHost)
{
    // The text is joined before parsing so that a port is split off by QUrl: "host:8443" gives
    // host "host" and port 8443.
    return QUrl(QStringLiteral("https://") + apiHost);
}

} // namespace

QNetworkRequest shortCodeRequest(const QString &apiHost, const QString &subscriptionId)
{
    QUrl url = baseUrl(apiHost);
    url.setPath(QStringLiteral("/short"));
    // Fully encoded, so that "&", "+" or "#" in an id cannot start another parameter.
    url.setQuery(QStringLiteral("subscription_id=") + QString::fromLatin1(QUrl::toPercentEncoding(subscriptionId)),
                 QUrl::StrictMode);
    return jsonGet(url);
}

QNetworkRequest trafficRequest(const QString &apiHost, const QString &subscriptionId)
{
    QUrl url = baseUrl(apiHost);
    // An id "a/b" becomes "a%2Fb" and stays one path segment. The default mode of setPath would
    // take the "%" literally and encode it again, as "a%252Fb".
    url.setPath(QStringLiteral("/subscription/") + QString::fromLatin1(QUrl::toPercentEncoding(subscriptionId)),
                QUrl::StrictMode);
    return jsonGet(url);
}

QString failureText(const QNetworkReply &reply)
{
    const char *name = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(reply.error());
    // Without an HTTP answer the attribute is unset and the status reads 0, as in
    // "HostNotFoundError, HTTP status 0".
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return QStringLiteral("%1, HTTP status %2").arg(QLatin1String(name ? name : "unknown error")).arg(status);
}

QString shortCodeOfAnswer(const QByteArray &answer)
{
    // Text that does not parse gives a null document, and object() of that or of an array is
    // empty, so both lookups run without a separate error check.
    const QJsonObject object = QJsonDocument::fromJson(answer).object();
    const QString code = jsonfields::text(object, "code");
    return code.isEmpty() ? jsonfields::text(object, "short_code") : code;
}

} // namespace qelv::apihost

// How the end of a service-API request becomes one ErrorCode.

#include "apiutils.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonValue>

using qelv::ErrorCode;

namespace {

// The status a gateway error answer carries itself: "http_status", or "status" where
// that is missing or negative; -1 when it has neither.
int answerStatus(const QJsonObject &answer)
{
    const int httpStatus = answer.value(QStringLiteral("http_status")).toInt(-1);
    if (httpStatus >= 0)
        return httpStatus;
    return answer.value(QStringLiteral("status")).toInt(-1);
}

} // namespace

ErrorCode ApiUtils::errorCodeFromReply(const QList<QSslError> &sslErrors, const QString &errorText,
                                       QNetworkReply::NetworkError networkError, int httpStatus,
                                       const QByteArray &answer)
{
    if (!sslErrors.isEmpty()) {
        qDebug() << "[OGW] SSL errors:" << sslErrors;
        return ErrorCode::ApiConfigSslError;
    }
    if (networkError == QNetworkReply::NoError)
        return ErrorCode::NoError;
    // An exceeded transfer timeout ends the reply with one of these two.
    if (networkError == QNetworkReply::TimeoutError || networkError == QNetworkReply::OperationCanceledError)
        return ErrorCode::ApiConfigTimeoutError;
    if (networkError == QNetworkReply::OperationNotImplementedError)
        return ErrorCode::ApiUpdateRequestError;

    qDebug() << "[OGW] network error:" << networkError << "text:" << errorText << "HTTP status:" << httpStatus
             << "answer size:" << answer.size();
    const QJsonObject object = QJsonDocument::fromJson(answer).object();
    int status = answerStatus(object);
    if (status < 1)
        status = httpStatus;
    const QString message = object.value(QStringLiteral("message")).toString();

    if (status == 409)
        return ErrorCode::ApiConfigLimitError;
    if (status == 404 || message == QLatin1String("node_not_found"))
        return ErrorCode::ApiNotFoundError;
    if (status == 501)
        return ErrorCode::ApiUpdateRequestError;
    return ErrorCode::ApiConfigDownloadError;
}

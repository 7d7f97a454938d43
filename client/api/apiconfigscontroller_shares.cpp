// Connection shares: one connection of a subscription handed to somebody else by a share
// link, listed and revoked by the subscriber. The share token is the holder's credential:
// it never reaches the log.

#include "apiconfigscontroller.h"

#include "jsonfields.h"
#include "serversmodel.h"

#include <QDebug>
#include <QJsonDocument>

using qelv::ErrorCode;
using qelv::jsonfields::object;
using qelv::jsonfields::text;

namespace {

const QString shareTemplate = QStringLiteral("%1v1/share");
const QString sharesTemplate = QStringLiteral("%1v1/shares");
const QString revokeShareTemplate = QStringLiteral("%1v1/share/revoke");

} // namespace

void ApiConfigsController::shareConnection(int serverIndex, const QString &label)
{
    const QJsonObject entry = m_serversModel->getServerConfig(serverIndex);
    const QJsonObject apiConfig = object(entry, "api_config");
    const QString connectionUuid = text(apiConfig, "connection_uuid");
    const QString nodeId = text(apiConfig, "node_id");
    if (connectionUuid.isEmpty() || nodeId.isEmpty()) {
        qWarning() << "[SHARE] server has no connection_uuid/node_id, cannot be shared, serverIndex:" << serverIndex;
        emit errorOccurred(ErrorCode::ApiConfigEmptyError);
        return;
    }
    // A row imported from a share carries only its share token: it cannot be shared on.
    const QJsonObject auth = requestAuthData(entry);
    if (!auth.contains(QLatin1String("api_key"))) {
        qWarning() << "[SHARE] server has no api_key, cannot be shared, serverIndex:" << serverIndex;
        emit errorOccurred(ErrorCode::ApiConfigEmptyError);
        return;
    }

    GatewayRequestData data = clientRequestData();
    data.userCountryCode = text(apiConfig, "user_country_code");
    data.serverCountryCode = text(apiConfig, "server_country_code");
    data.serviceType = text(apiConfig, "service_type");
    data.serviceProtocol = text(apiConfig, "service_protocol");
    data.authData = auth;
    QJsonObject request = data.buildGatewayRequestJson();
    request.insert(QStringLiteral("connection_uuid"), connectionUuid);
    request.insert(QStringLiteral("node_id"), nodeId);
    // Sent also when empty: the service names unlabelled shares itself.
    request.insert(QStringLiteral("label"), label);

    QByteArray answer;
    const bool isTestPurchase = apiConfig.value(QLatin1String("is_test_purchase")).toBool();
    const ErrorCode code = executeRequest(shareTemplate, request, answer, isTestPurchase);
    if (code != ErrorCode::NoError) {
        emit errorOccurred(code);
        return;
    }
    const QJsonObject share = QJsonDocument::fromJson(answer).object();
    emit connectionShareCreated(text(share, "share_url"), text(share, "share_token"));
}

// Shares belong to the subscription, which the gateway knows by its id alone.
static QJsonObject subscriptionShareRequest(GatewayRequestData data, const QString &subscriptionId)
{
    data.authData = QJsonObject{{QStringLiteral("api_key"), subscriptionId}, {QStringLiteral("id"), subscriptionId}};
    return data.buildGatewayRequestJson();
}

void ApiConfigsController::listShares()
{
    const QString id = findSubscriptionId();
    if (id.isEmpty()) {
        qWarning() << "[SHARE] no subscription id, cannot list shares";
        emit errorOccurred(ErrorCode::ApiConfigEmptyError);
        return;
    }
    QByteArray answer;
    const ErrorCode code = executeRequest(sharesTemplate, subscriptionShareRequest(clientRequestData(), id), answer,
                                          false);
    if (code != ErrorCode::NoError) {
        emit errorOccurred(code);
        return;
    }
    emit sharesListed(QJsonDocument::fromJson(answer).object().value(QLatin1String("shares")).toArray());
}

void ApiConfigsController::revokeShare(const QString &shareToken)
{
    const QString id = findSubscriptionId();
    if (id.isEmpty()) {
        qWarning() << "[SHARE] no subscription id, cannot revoke a share";
        emit errorOccurred(ErrorCode::ApiConfigEmptyError);
        return;
    }
    QJsonObject request = subscriptionShareRequest(clientRequestData(), id);
    request.insert(QStringLiteral("share_token"), shareToken);
    QByteArray answer;
    const ErrorCode code = executeRequest(revokeShareTemplate, request, answer, false);
    // A share the gateway no longer knows is as revoked as the user wanted.
    if (code == ErrorCode::NoError || code == ErrorCode::ApiNotFoundError)
        emit shareRevoked(shareToken);
    else
        emit errorOccurred(code);
}

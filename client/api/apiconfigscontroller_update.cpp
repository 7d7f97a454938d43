// Updating a stored service entry from the gateway: country changes, reloads, connect
// events and configurations installed during automatic server choice, and the refresh of
// entries of the older proxy-configuration kind before a connection.
//
// A working local configuration is never replaced by a failed or empty answer: failures
// fall back to the stored entry, an answer without host or containers is refused, and an
// unchanged entry is not written.

#include "apiconfigscontroller.h"

#include "apiutils.h"
#include "gatewaycontroller.h"
#include "jsonfields.h"
#include "serversmodel.h"
#include "settings.h"
#include "wireguardconfigurator.h"

#include <QDebug>
#include <QJsonDocument>
#include <QMetaEnum>

using qelv::ErrorCode;
using qelv::jsonfields::object;
using qelv::jsonfields::text;

namespace {

const QString proxyConfigTemplate = QStringLiteral("%1v1/proxy_config");

// valueToKey gives a null pointer for a value outside the enumeration; the fallback gives the log
// text a valid string in that case.
const char *codeName(ErrorCode code)
{
    const char *name = QMetaEnum::fromType<ErrorCode>().valueToKey(code);
    return name ? name : "unknown";
}

// The stored owg client key pair of a row, when it has one worth reusing: the first
// container with an owg protocol object decides.
struct StoredOwgKey
{
    QString privateKey;
    QString publicKey;
};

StoredOwgKey storedOwgKey(const QJsonObject &row, int serverIndex)
{
    for (const QJsonValue &value : row.value(QLatin1String("containers")).toArray()) {
        const QJsonObject owg = value.toObject().value(QLatin1String("owg")).toObject();
        if (owg.isEmpty())
            continue;
        // last_config is JSON stored as text within the row, so it needs a parse of its own. Text
        // that cannot be parsed gives no private key and therefore no pair.
        const QJsonObject lastConfig = QJsonDocument::fromJson(text(owg, "last_config").toUtf8()).object();
        StoredOwgKey key{text(lastConfig, "client_priv_key"), text(lastConfig, "client_pub_key")};
        // The search ends here: a later container with a key is not considered.
        if (key.privateKey.isEmpty())
            return {};
        // The private key decides. A stored public key that differs only causes a warning and is
        // replaced in the returned pair; the row itself is not corrected here.
        const QString derived = WireguardConfigurator::publicKeyFromPrivateKey(key.privateKey);
        if (!key.publicKey.isEmpty() && key.publicKey != derived)
            qWarning() << "[API IMPORT] saved OWG public key does not match private key, deriving correct one"
                       << "serverIndex:" << serverIndex;
        key.publicKey = derived;
        return key;
    }
    return {};
}

} // namespace

// The auth_data inside api_config wins; the one at the top of the row counts only when the former
// is missing or empty. Credentials with only an id, such as id "s1", get api_key "s1" as well,
// while a share token is left as it is. This works on a copy, so the row does not change.
QJsonObject ApiConfigsController::requestAuthData(const QJsonObject &serverConfig)
{
    QJsonObject auth = object(object(serverConfig, "api_config"), "auth_data");
    if (auth.isEmpty())
        auth = object(serverConfig, "auth_data");
    if (!auth.contains(QLatin1String("api_key")) && auth.contains(QLatin1String("id")))
        auth.insert(QStringLiteral("api_key"), auth.value(QLatin1String("id")));
    return auth;
}

// Blocking form: prepare, request, apply. The row list may change during the wait, which is why
// everything about the row is recorded in the context first and the index is looked up anew
// afterwards.
bool ApiConfigsController::updateServiceFromGateway(int serverIndex, const QString &newCountryCode,
                                                    const QString &newCountryName, bool reloadServiceConfig,
                                                    bool silent)
{
    GatewayUpdateContext context;
    prepareGatewayUpdate(serverIndex, newCountryCode, newCountryName, reloadServiceConfig, silent, context);
    QByteArray answer;
    const ErrorCode error = executeRequest(configEndpointTemplate, context.request, answer, context.isTestPurchase);
    return applyGatewayUpdate(context, error, answer);
}

// Same steps as the blocking form, with the context copied into the callback. The lambda is
// mutable because applying the answer writes the row's current index into that copy. onDone may be
// empty.
void ApiConfigsController::updateServiceFromGatewayAsync(int serverIndex, const QString &newCountryCode,
                                                         const QString &newCountryName, bool reloadServiceConfig,
                                                         bool silent, const std::function<void(bool)> &onDone)
{
    GatewayUpdateContext context;
    prepareGatewayUpdate(serverIndex, newCountryCode, newCountryName, reloadServiceConfig, silent, context);
    executeRequestAsync(configEndpointTemplate, context.request, context.isTestPurchase,
                        [this, context, onDone](ErrorCode error, const QByteArray &answer) mutable {
                            const bool applied = applyGatewayUpdate(context, error, answer);
                            if (onDone)
                                onDone(applied);
                        });
}

void ApiConfigsController::notifyConnected(int serverIndex, const QString &endpoint, int port)
{
    if (serverIndex < 0 || endpoint.isEmpty())
        return;
    // The endpoint reaches prepareGatewayUpdate through these members, as it is not among the
    // parameters of the update call. They are cleared again below so that a later connect event
    // does not report an old endpoint.
    m_connectEventEndpoint = endpoint;
    m_connectEventPort = port;
    // The request is complete when this returns, so it carries the endpoint.
    updateServiceFromGatewayAsync(serverIndex, QString(), QString(), false, true, [](bool) {});
    m_connectEventEndpoint.clear();
    m_connectEventPort = 0;
}

void ApiConfigsController::prepareGatewayUpdate(int serverIndex, const QString &newCountryCode,
                                                const QString &newCountryName, bool reloadServiceConfig, bool silent,
                                                GatewayUpdateContext &context)
{
    context.serverIndex = serverIndex;
    context.newCountryName = newCountryName;
    context.reloadServiceConfig = reloadServiceConfig;
    context.silent = silent;
    // The row, its identity and the generation of the list are taken together before the request.
    // currentRowOf needs all of them to find the row again once the answer is there.
    context.oldServerConfig = m_serversModel->getServerConfig(serverIndex);
    context.oldApiConfig = object(context.oldServerConfig, "api_config");
    context.rowIdentity = m_serversModel->rowIdentity(serverIndex);
    context.rowsGeneration = m_serversModel->rowsGeneration();

    qDebug().noquote() << "[UPDATE GATEWAY] serverIndex:" << serverIndex << "configVersion:"
                       << context.oldServerConfig.value(QLatin1String("config_version")).toInt()
                       << "apiConfig keys:" << context.oldApiConfig.keys()
                       << "authData keys:" << object(context.oldServerConfig, "auth_data").keys();

    // A connect event is recognised by what is absent. No country, no name and no reload means a
    // connect event; "DE" with "Germany" is a country change; empty strings with the reload flag
    // are a reload.
    context.isConnectEvent = newCountryCode.isEmpty() && newCountryName.isEmpty() && !reloadServiceConfig;
    context.authData = requestAuthData(context.oldServerConfig);
    context.serviceProtocol = text(context.oldApiConfig, "service_protocol");

    // A row with a share token gets no generated keys, and no public key is added to its request
    // further down. Both places must agree, as the answer is later filled in with whatever private
    // key the context holds.
    const bool hasShareToken = context.authData.contains(QLatin1String("share_token"));
    if (!hasShareToken) {
        context.keys = generateProtocolKeys(context.serviceProtocol);
        // The tunnel that just came up runs with the stored client key; a new key would
        // have the gateway drop the peer the client is using.
        if (context.isConnectEvent
            && ServersModel::canonicalProtocolKey(context.serviceProtocol) == QLatin1String("owg")) {
            // Only a connect event reuses the stored pair. A reload or country change keeps the
            // keys just generated, and so does a connect event whose row has no complete pair.
            const StoredOwgKey stored = storedOwgKey(context.oldServerConfig, serverIndex);
            if (stored.privateKey.isEmpty() || stored.publicKey.isEmpty()) {
                qDebug() << "[API IMPORT] no saved OWG client key to reuse, generating new one, serverIndex:"
                         << serverIndex;
            } else {
                // Both halves are replaced together: the public key goes into the request and the
                // private key into the resulting configuration, so a mixed pair would give a
                // tunnel that cannot come up.
                context.keys.privateKey = stored.privateKey;
                context.keys.publicKey = stored.publicKey;
                qDebug() << "[API IMPORT] reusing existing OWG client key for connect event, serverIndex:"
                         << serverIndex;
            }
        }
    }

    GatewayRequestData data = clientRequestData();
    data.userCountryCode = text(context.oldApiConfig, "user_country_code");
    // Empty for a reload or a connect event; the connection and node ids inserted below then say
    // which configuration is meant.
    data.serverCountryCode = newCountryCode;
    data.serviceType = text(context.oldApiConfig, "service_type");
    data.serviceProtocol = context.serviceProtocol;
    data.authData = context.authData;
    QJsonObject request = data.buildGatewayRequestJson();

    // A new country asks for any connection there, not for the one the row had.
    if (newCountryCode.isEmpty()) {
        const QString connectionUuid = text(context.oldApiConfig, "connection_uuid");
        if (!connectionUuid.isEmpty())
            request.insert(QStringLiteral("connection_id"), connectionUuid);
        const QString nodeId = text(context.oldApiConfig, "node_id");
        if (!nodeId.isEmpty())
            request.insert(QStringLiteral("node_id"), nodeId);
    }
    if (!hasShareToken)
        addProtocolPublicKey(context.serviceProtocol, context.keys, request);
    if (context.isConnectEvent) {
        request.insert(QStringLiteral("is_connect_event"), true);
        // Present only when the event comes from notifyConnected. The port is sent only along with
        // an endpoint and only when it is above 0.
        if (!m_connectEventEndpoint.isEmpty()) {
            request.insert(QStringLiteral("endpoint"), m_connectEventEndpoint);
            if (m_connectEventPort > 0)
                request.insert(QStringLiteral("endpoint_port"), m_connectEventPort);
        }
        const QString installationUuid = m_settings->getInstallationUuid(false);
        if (!installationUuid.isEmpty())
            request.insert(QStringLiteral("support_tag"), installationUuid);
    }
    context.request = request;
    context.isTestPurchase = context.oldApiConfig.value(QLatin1String("is_test_purchase")).toBool();
}

// Finds the row the request was made for, or gives -1 if it is gone or cannot be told for certain.
// The generation is compared first, then the identity, and the content only for rows that have no
// identity.
int ApiConfigsController::currentRowOf(const GatewayUpdateContext &context) const
{
    const int count = m_serversModel->getServersCount();
    // No row was added or removed since the request: the index still names the row.
    if (m_serversModel->rowsGeneration() == context.rowsGeneration)
        return context.serverIndex >= 0 && context.serverIndex < count ? context.serverIndex : -1;

    // Only the exact identity: another card of the same pool is another row.
    if (!context.rowIdentity.isEmpty()) {
        // If the request was for row 3 and row 1 has been removed since, the identity is now found
        // at 2 and the answer goes there.
        for (int row = 0; row < count; ++row) {
            if (m_serversModel->rowIdentity(row) == context.rowIdentity)
                return row;
        }
        // There is no fallback to comparing content: a row that had an identity which no longer
        // occurs counts as removed.
        return -1;
    }

    // A row without an identity is known only by its content; two equal rows could not be
    // told apart.
    int found = -1;
    // As the whole content is compared, a row without an identity that was edited during the wait
    // is not found either, and its answer is dropped.
    for (int row = 0; row < count; ++row) {
        if (m_serversModel->getServerConfig(row) != context.oldServerConfig)
            continue;
        if (found >= 0)
            return -1;
        found = row;
    }
    return found;
}

// Returns true when the row can be used afterwards, not only when it was updated: a failed refresh
// that keeps a working local configuration also counts. Callers that need to know whether new data
// arrived cannot tell from the result.
bool ApiConfigsController::applyGatewayUpdate(GatewayUpdateContext &context, ErrorCode error,
                                              const QByteArray &answerBody)
{
    // Has to come first, since everything below reads or writes the row by index.
    const int serverIndex = currentRowOf(context);
    if (serverIndex < 0) {
        qWarning() << "[UPDATE GATEWAY] server" << context.serverIndex
                   << "is no longer in the list, the answer is dropped";
        return false;
    }
    if (serverIndex != context.serverIndex)
        qDebug() << "[UPDATE GATEWAY] server" << context.serverIndex << "moved to" << serverIndex;
    context.serverIndex = serverIndex;

    const bool usable = m_serversModel->serverHasUsableConfig(serverIndex);
    // A connect event may fail quietly while the row still works. A reload or a country change was
    // asked for, so its failure is reported and returns false even though the old configuration is
    // still there.
    const bool keepLocal = usable && !context.reloadServiceConfig && context.newCountryName.isEmpty();

    if (error != ErrorCode::NoError) {
        if (keepLocal) {
            qWarning().noquote().nospace() << "[UPDATE GATEWAY] config fetch failed (" << codeName(error)
                                           << "), falling back to the locally stored config";
            return true;
        }
        if (!context.silent)
            emit errorOccurred(error);
        return false;
    }

    QJsonObject entry;
    // Starts from an empty entry, so whatever is to survive from the old row must be copied over
    // explicitly below. The private key has to be the one whose public half went into this
    // request.
    const ErrorCode filled = fillServerConfig(context.serviceProtocol, context.keys.privateKey, answerBody, entry);
    if (filled != ErrorCode::NoError) {
        if (keepLocal) {
            qWarning().noquote().nospace() << "[UPDATE GATEWAY] fillServerConfig failed (" << codeName(filled)
                                           << "), keeping the locally stored config";
            return true;
        }
        if (!context.silent)
            emit errorOccurred(filled);
        return false;
    }

    const QJsonObject answer = QJsonDocument::fromJson(answerBody).object();
    const QJsonObject &oldServerConfig = context.oldServerConfig;
    const QJsonObject &oldApiConfig = context.oldApiConfig;

    // The old api_config is the base and the answer overrides it key by key: old a=1, b=2 with new
    // b=3, c=4 gives a=1, b=3, c=4. The steps after this loop put back what the answer must not
    // change, so they have to stay behind it.
    QJsonObject serviceData = oldApiConfig;
    const QJsonObject newApiConfig = object(entry, "api_config");
    for (auto it = newApiConfig.begin(); it != newApiConfig.end(); ++it)
        serviceData.insert(it.key(), it.value());
    // Without a revision at the top level of the answer, the merged value stays as it is.
    const QString revision = text(answer, "config_rev");
    if (!revision.isEmpty())
        serviceData.insert(QStringLiteral("config_rev"), revision);
    // What the row was bought and chosen as stays the row's.
    for (const char *key : {"user_country_code", "service_type", "service_protocol", "vpn_key"}) {
        // A key the old row lacked is removed even if the answer brought it, so a row without a
        // vpn_key does not acquire one through an update.
        if (oldApiConfig.contains(QLatin1String(key)))
            serviceData.insert(QLatin1String(key), oldApiConfig.value(QLatin1String(key)));
        else
            serviceData.remove(QLatin1String(key));
    }
    // Written to both places, because the readers of the credentials look in api_config first and
    // at the top of the row second.
    entry.insert(QStringLiteral("auth_data"), context.authData);
    serviceData.insert(QStringLiteral("auth_data"), context.authData);
    entry.insert(QStringLiteral("api_config"), serviceData);

    // The crc is the old row's or none at all. One taken from the answer would make an otherwise
    // unchanged entry look different in the comparison below.
    if (oldServerConfig.contains(QLatin1String("crc")))
        entry.insert(QStringLiteral("crc"), oldServerConfig.value(QLatin1String("crc")));
    else
        entry.remove(QLatin1String("crc"));

    // If the old row has no name, value() gives an undefined value, and inserting that removes the
    // key, so the answer's name does not slip in.
    entry.insert(QStringLiteral("name"), oldServerConfig.value(QLatin1String("name")));
    // For a name the user chose, only the flag is carried over and the description is the one from
    // the new entry. Otherwise the old description is put back.
    if (oldServerConfig.value(QLatin1String("nameOverriddenByUser")).toBool())
        entry.insert(QStringLiteral("nameOverriddenByUser"), true);
    else
        entry.insert(QStringLiteral("description"), oldServerConfig.value(QLatin1String("description")));
    if (oldServerConfig.contains(QLatin1String("displayInfo")))
        entry.insert(QStringLiteral("displayInfo"), oldServerConfig.value(QLatin1String("displayInfo")));

    // Checked on the finished entry, just before it could replace the row. Unlike the failures
    // above this looks at usable alone, so a working row is kept for a reload or country change
    // too, and the call returns true without a finished signal.
    if (text(entry, "hostName").isEmpty() || entry.value(QLatin1String("containers")).toArray().isEmpty()) {
        qWarning() << "ApiConfigsController::updateServiceFromGateway: refusing to save an emptyserver config "
                      "received from the gateway (hostName or containers missing),keeping the local one";
        if (usable) {
            qWarning() << "[UPDATE GATEWAY] keeping the locally stored config despite the poisoned response";
            return true;
        }
        if (!context.silent)
            emit errorOccurred(ErrorCode::ApiConfigDownloadError);
        return false;
    }

    // The row as the model would store it, so that an unchanged answer compares equal.
    ServersModel::applyEndpointsToNodeArrays(entry);
    // The order of keys does not matter in this comparison. An equal entry skips only the write;
    // the finished signals below are still sent.
    if (entry == oldServerConfig) {
        qDebug().nospace() << "[UPDATE GATEWAY] config unchanged for server " << serverIndex << ", skipping write";
    } else if (!m_serversModel->editServer(entry, serverIndex)) {
        if (!context.silent)
            emit errorOccurred(ErrorCode::InternalError);
        return false;
    }

    // At most one signal per update. silent mutes only the plain update: a reload and a country
    // change always announce their success.
    if (context.reloadServiceConfig)
        emit reloadServerFromApiFinished(tr("API config reloaded"));
    else if (context.newCountryName.isEmpty()) {
        if (!context.silent)
            emit updateServerFromApiFinished();
    } else {
        emit changeApiCountryFinished(tr("Successfully changed the country of connection to %1")
                                          .arg(context.newCountryName));
    }
    return true;
}

// Decides whether the default server can be used for a connection. It can block on a network
// request, though only for rows of versions other than 0 and 2, and it reports the reason through
// errorOccurred before it returns false.
bool ApiConfigsController::isConfigValid()
{
    const int index = m_serversModel->getDefaultServerIndex();
    const QJsonObject row = m_serversModel->getServerConfig(index);
    const int version = ApiUtils::configVersion(row);
    const bool hasInstalledContainers =
        m_serversModel->data(index, ServersModel::HasInstalledContainersRole).toBool();
    const bool usable = m_serversModel->serverHasUsableConfig(index);

    qDebug().noquote() << "[IS CONFIG VALID] serverIndex:" << index << "configSource:" << version
                       << "configVersion:" << row.value(QLatin1String("config_version")).toInt()
                       << "hasInstalledContainers:" << hasInstalledContainers << "hasUsableConfig:" << usable
                       << "apiConfig keys:" << object(row, "api_config").keys()
                       << "authData keys:" << object(row, "auth_data").keys();

    if (version == 0)
        return true;
    // Nothing is fetched for this version: without a usable local configuration the answer is an
    // error, and the reload is left to the user.
    if (version == 2) {
        if (usable)
            return true;
        qDebug() << "[IS CONFIG VALID] no local gateway config — skip fetch, ask the user to reload";
        emit errorOccurred(ErrorCode::ApiLocalConfigMissingError);
        return false;
    }
    // Version 1 without installed containers goes straight to the refresh, as there is nothing to
    // connect with. With containers, the refresh is made only when the key has expired.
    if (version != 1 || hasInstalledContainers) {
        if (!m_serversModel->isApiKeyExpired(index))
            return true;
        qDebug() << "[IS CONFIG VALID] updating by expires_at event";
    }
    // The old configuration goes only once its replacement is in hand, so a refresh that
    // fails leaves the row as it was.
    return refreshProxyConfig(index, true);
}

// Same refresh as before a connection, but the answer is filled into the row as it stands, without
// removing its API configuration first.
bool ApiConfigsController::updateServiceFromTelegram(int serverIndex)
{
    return refreshProxyConfig(serverIndex, false);
}

// Fetches the proxy configuration with a blocking request and writes it to the row in a single
// edit at the end. Each failure before that emits an error and returns false with the stored row
// untouched.
bool ApiConfigsController::refreshProxyConfig(int serverIndex, bool clearFirst)
{
    // The gateway can be a local object here, because post returns only once the request is over.
    const GatewayClientSettings client = gatewayClientSettings(false);
    GatewayController gateway(client.endpoint, client.isDevEnvironment, client.requestTimeoutMs,
                              client.isStrictKillSwitchEnabled, nullptr, client.fallbackEndpoint);

    // Only the fields that currentRowOf reads are filled in. This context is not fit for
    // applyGatewayUpdate, which also needs the keys, the credentials and the old api_config.
    GatewayUpdateContext context;
    context.serverIndex = serverIndex;
    context.oldServerConfig = m_serversModel->getServerConfig(serverIndex);
    context.rowIdentity = m_serversModel->rowIdentity(serverIndex);
    context.rowsGeneration = m_serversModel->rowsGeneration();
    // Refers to the copy in the context, not to the model, so it stays valid if the list changes
    // during the request.
    const QJsonObject &row = context.oldServerConfig;
    const QString protocol = text(row, "protocol");
    const ProtocolKeys keys = generateProtocolKeys(protocol);

    const GatewayRequestData data = clientRequestData();
    // Built by hand, because this kind of row keeps api_key and api_endpoint at its top level and
    // not in auth_data.
    QJsonObject request{
        {QStringLiteral("installation_uuid"), data.installationUuid},
        {QStringLiteral("os_version"), data.osVersion},
        {QStringLiteral("app_version"), data.appVersion},
        {QStringLiteral("api_key"), row.value(QLatin1String("api_key")).toString()},
        {QStringLiteral("api_endpoint"), row.value(QLatin1String("api_endpoint")).toString()},
    };
    addProtocolPublicKey(protocol, keys, request);

    QByteArray answer;
    const ErrorCode error = gateway.post(proxyConfigTemplate, request, answer);
    if (error != ErrorCode::NoError) {
        emit errorOccurred(error);
        return false;
    }

    // The blocking wait let other work run; the answer belongs to the row it was asked for.
    const int index = currentRowOf(context);
    if (index < 0) {
        qWarning() << "[IS CONFIG VALID] server" << serverIndex << "is no longer in the list, the answer is dropped";
        emit errorOccurred(ErrorCode::InternalError);
        return false;
    }
    // Read again after the wait, so that edits made to the row in the meantime are kept and not
    // overwritten with the earlier copy.
    QJsonObject entry = m_serversModel->getServerConfig(index);
    // Strips only the local copy; the model keeps the old configuration until editServer succeeds.
    if (clearFirst)
        entry = ServersModel::withoutApiConfig(entry);
    const ErrorCode filled = fillServerConfig(protocol, keys.privateKey, answer, entry);
    if (filled != ErrorCode::NoError) {
        emit errorOccurred(filled);
        return false;
    }
    if (!m_serversModel->editServer(entry, index)) {
        emit errorOccurred(ErrorCode::InternalError);
        return false;
    }
    emit updateServerFromApiFinished();
    return true;
}

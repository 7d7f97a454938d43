// Importing a service of the catalogue, per country, and importing the connection behind
// a share token. Both run synchronously: each gateway call waits in the gateway client's
// nested event loop, and the slot returns once the last answer was handled.

#include "apiconfigscontroller.h"

#include "apiservicesmodel.h"
#include "jsonfields.h"
#include "serversmodel.h"
#include "settings.h"

#include <QDebug>
#include <QJsonDocument>

using qelv::ErrorCode;
using qelv::jsonfields::object;
using qelv::jsonfields::text;

namespace {

const QString showAll = QStringLiteral("all");

} // namespace

// Imports either every country of the selected service or a single one, and emits one closing
// signal for the whole run: installServerFromApiFinished or errorOccurred. The reason why a
// country failed reaches only the log; the user gets ApiConfigEmptyError in each case.
bool ApiConfigsController::importServiceFromGateway()
{
    const QString serviceProtocol = m_apiServicesModel->getSelectedServiceProtocol();
    // One key set serves every country of this run.
    const ProtocolKeys keys = generateProtocolKeys(serviceProtocol);
    const QString message = tr("%1 installed successfully.").arg(m_apiServicesModel->getSelectedServiceName());

    if (m_importAllCountries) {
        // One success is enough. With three countries of which two fail, the run still ends with
        // the success message; a service that lists no countries ends in the error.
        bool anyImported = false;
        for (const QJsonValue &country : m_apiServicesModel->getSelectedServiceCountries()) {
            if (importServiceForCountry(text(country.toObject(), "country_code"), keys))
                anyImported = true;
        }
        if (!anyImported) {
            emit errorOccurred(ErrorCode::ApiConfigEmptyError);
            return false;
        }
        emit installServerFromApiFinished(message);
        return true;
    }

    QString countryCode = m_selectedServerCountryCode;
    // The fallback applies only when no country was chosen and the service is owg. The canonical
    // key is used for this test alone; the request carries the protocol as the model gives it. For
    // a user in DE and a service offering NL and FI, the code becomes NL. If DE is offered too, it
    // stays empty.
    if (countryCode.isEmpty() && ServersModel::canonicalProtocolKey(serviceProtocol) == QLatin1String("owg")) {
        const QString userCountry = m_apiServicesModel->getCountryCode();
        const QJsonArray countries = m_apiServicesModel->getSelectedServiceCountries();
        bool offeredAtHome = false;
        for (const QJsonValue &country : countries) {
            if (text(country.toObject(), "country_code") == userCountry)
                offeredAtHome = true;
        }
        // At home the gateway chooses; elsewhere the first country the service offers.
        if (!offeredAtHome && !countries.isEmpty()) {
            countryCode = text(countries.first().toObject(), "country_code");
            qDebug().noquote() << "[API IMPORT] owg not available in" << userCountry << ", using" << countryCode;
        }
    }

    if (!importServiceForCountry(countryCode, keys)) {
        emit errorOccurred(ErrorCode::ApiConfigEmptyError);
        return false;
    }
    emit installServerFromApiFinished(message);
    return true;
}

// Requests one country's configuration and stores it as a server row. True means that the row is
// there afterwards, whether it was added now or existed before; failures are logged and returned,
// and the caller emits the signals.
bool ApiConfigsController::importServiceForCountry(const QString &serverCountryCode, const ProtocolKeys &keys)
{
    // The subscription is the identity of the import when there is one, otherwise the installation
    // is. The same id goes out as key and as id, and it also takes part in the duplicate check
    // below.
    const QString id = m_subscriptionId.isEmpty() ? m_settings->getInstallationUuid(true) : m_subscriptionId;
    const QJsonObject auth{{QStringLiteral("api_key"), id}, {QStringLiteral("id"), id}};
    const QString serviceType = m_apiServicesModel->getSelectedServiceType();
    const QString serviceProtocol = m_apiServicesModel->getSelectedServiceProtocol();
    const QString userCountryCode = m_apiServicesModel->getCountryCode();

    GatewayRequestData data = clientRequestData();
    data.userCountryCode = userCountryCode;
    data.serverCountryCode = serverCountryCode;
    data.serviceType = serviceType;
    data.serviceProtocol = serviceProtocol;
    data.authData = auth;
    qDebug().noquote() << "[API IMPORT] selected service protocol:" << serviceProtocol
                       << "userCountryCode:" << userCountryCode << "serverCountryCode:" << serverCountryCode;

    // Checked before the request, so repeating an import costs no gateway call and adds no second
    // row, yet counts as a success for the caller.
    if (m_serversModel->isServerFromApiAlreadyExists(serverCountryCode, serviceType, serviceProtocol, id)) {
        qDebug().noquote() << "[API IMPORT] server already exists for" << serverCountryCode;
        return true;
    }

    QJsonObject request = data.buildGatewayRequestJson();
    // The key pair is split here: the request gets the public half, and the private key is handed
    // to fillServerConfig once the answer has arrived.
    addProtocolPublicKey(serviceProtocol, keys, request);
    QByteArray answer;
    const ErrorCode error = executeRequest(configEndpointTemplate, request, answer, false);
    if (error != ErrorCode::NoError) {
        qWarning().noquote() << "[API IMPORT] request failed for" << serverCountryCode << "error:" << error;
        return false;
    }

    // Starts empty and reaches the model only at the end, so a failed fill leaves no half-built
    // row behind.
    QJsonObject entry;
    const ErrorCode filled = fillServerConfig(serviceProtocol, keys.privateKey, answer, entry);
    if (filled != ErrorCode::NoError) {
        qWarning().noquote() << "[API IMPORT] failed to fill config for" << serverCountryCode << "error:" << filled;
        return false;
    }

    entry.insert(QStringLiteral("auth_data"), auth);
    // This is a copy, as JSON objects are values: the changes below count only because the object
    // is inserted into the entry again.
    QJsonObject apiConfig = object(entry, "api_config");
    apiConfig.insert(QStringLiteral("user_country_code"), serverCountryCode);
    apiConfig.insert(QStringLiteral("service_type"), serviceType);
    // The protocol named in the filled entry wins; the requested one only fills a gap.
    if (text(apiConfig, "service_protocol").isEmpty())
        apiConfig.insert(QStringLiteral("service_protocol"), serviceProtocol);
    apiConfig.insert(QStringLiteral("auth_data"), auth);
    entry.insert(QStringLiteral("api_config"), apiConfig);

    const QJsonValue storedProtocol = apiConfig.value(QLatin1String("service_protocol"));
    const QString protocol = (storedProtocol.isString() ? storedProtocol.toString() : serviceProtocol).toUpper();
    const QString country = serverCountryCode.toUpper();
    const QString hostName = text(entry, "hostName");
    entry.insert(QStringLiteral("name"), serviceNameTemplate.arg(country, protocol));
    // Both texts are passed to one arg call, so a percent sign with a digit inside the protocol or
    // host name is not taken for another placeholder. Protocol owg on host h1 gives "OWG h1".
    entry.insert(QStringLiteral("description"), QStringLiteral("%1 %2").arg(protocol, hostName));
    entry.insert(QStringLiteral("displayInfo"), QJsonObject{
                                                    {QStringLiteral("countryCode"), country},
                                                    {QStringLiteral("countryName"), country},
                                                    {QStringLiteral("protocol"), protocol},
                                                    {QStringLiteral("hostName"), hostName},
                                                    {QStringLiteral("serviceName"),
                                                     m_apiServicesModel->getSelectedServiceName()},
                                                });
    return m_serversModel->addServer(entry);
}

// Turns a share token into a server row. An existing row with the token is reported again without
// a request; otherwise the configuration is fetched, filled, stored and announced together with
// its row index. Each failure after the lookup emits exactly one errorOccurred before false is
// returned.
bool ApiConfigsController::importSharedConnection(const QString &shareToken)
{
    qDebug() << "[SHARE IMPORT] importing shared connection";

    // Only a token matches: an entry without one is no share of anything.
    const int count = m_serversModel->getServersCount();
    for (int index = 0; !shareToken.isEmpty() && index < count; ++index) {
        const QJsonObject row = m_serversModel->getServerConfig(index);
        // Looks in the authentication inside api_config, where the end of this method stores the
        // token. Dropping that copy would make a second import of the same share add a duplicate.
        if (text(object(object(row, "api_config"), "auth_data"), "share_token") != shareToken)
            continue;
        const QString name = text(row, "name");
        qDebug().noquote() << "[SHARE IMPORT] server with this share token already exists:" << name;
        emit sharedConnectionImported(tr("%1 installed successfully.").arg(name), index);
        return true;
    }

    // The token is the whole authentication here: no subscription or installation id is added, and
    // country, service type and protocol stay as clientRequestData left them.
    const QJsonObject auth{{QStringLiteral("share_token"), shareToken}};
    GatewayRequestData data = clientRequestData();
    data.authData = auth;
    QByteArray answerBody;
    const ErrorCode error = executeRequest(configEndpointTemplate, data.buildGatewayRequestJson(), answerBody, false);
    if (error != ErrorCode::NoError) {
        qWarning() << "[SHARE IMPORT] config request failed:" << error;
        emit errorOccurred(error);
        return false;
    }

    // An answer that is not a JSON object gives an empty object here, so the protocol comes out
    // empty and detection from the raw body decides.
    const QJsonObject answer = QJsonDocument::fromJson(answerBody).object();
    QString protocol = text(answer, "service_protocol");
    if (protocol.isEmpty())
        protocol = detectProtocolFromVpnKey(answerBody);
    if (protocol.isEmpty()) {
        qWarning() << "[SHARE IMPORT] failed to detect the service protocol";
        emit errorOccurred(ErrorCode::ApiConfigEmptyError);
        return false;
    }

    QJsonObject entry;
    // No key pair is made for a share and no public key was sent, hence the empty private key.
    const ErrorCode filled = fillServerConfig(protocol, QString(), answerBody, entry);
    if (filled != ErrorCode::NoError) {
        qWarning() << "[SHARE IMPORT] failed to fill config:" << filled;
        emit errorOccurred(filled);
        return false;
    }

    entry.insert(QStringLiteral("auth_data"), auth);
    QJsonObject apiConfig = object(entry, "api_config");
    apiConfig.insert(QStringLiteral("auth_data"), auth);
    apiConfig.insert(QStringLiteral("service_protocol"), protocol);
    // Taken over as JSON values, not texts: if the answer lacks the field, inserting the undefined
    // value removes the key from api_config instead of storing an empty text.
    apiConfig.insert(QStringLiteral("country_code"), answer.value(QLatin1String("country_code")));
    apiConfig.insert(QStringLiteral("country_name"), answer.value(QLatin1String("country_name")));
    apiConfig.insert(QStringLiteral("shared"), true);
    entry.insert(QStringLiteral("api_config"), apiConfig);

    const QString label = text(answer, "share_label");
    const QString upperProtocol = protocol.toUpper();
    const QString hostName = text(entry, "hostName");
    // The name is also used in the closing message, so an unlabelled share is announced under this
    // default.
    entry.insert(QStringLiteral("name"), label.isEmpty() ? tr("Shared connection") : label);
    entry.insert(QStringLiteral("description"), QStringLiteral("%1 %2").arg(upperProtocol, hostName));
    entry.insert(QStringLiteral("displayInfo"), QJsonObject{
                                                    {QStringLiteral("countryCode"),
                                                     text(answer, "country_code").toUpper()},
                                                    {QStringLiteral("countryName"), text(answer, "country_name")},
                                                    {QStringLiteral("protocol"), upperProtocol},
                                                    {QStringLiteral("hostName"), hostName},
                                                    {QStringLiteral("connectionLabel"), label},
                                                });
    if (!m_serversModel->addServer(entry)) {
        emit errorOccurred(ErrorCode::InternalError);
        return false;
    }

    // The new entry must not be hidden by the list's filters.
    const QString envFilter = m_settings->getServersEnvFilter();
    // An empty filter counts as showing everything and is left alone. The reset comes before the
    // signal, so a listener that jumps to the new row finds it in the list.
    if (!envFilter.isEmpty() && envFilter != showAll)
        m_settings->setServersEnvFilter(showAll);
    const QString subscriptionFilter = m_settings->getServersSubscriptionFilter();
    if (!subscriptionFilter.isEmpty() && subscriptionFilter != showAll)
        m_settings->setServersSubscriptionFilter(showAll);

    // Relies on addServer appending: with five rows after the import, the new one has index 4.
    emit sharedConnectionImported(tr("%1 installed successfully.").arg(text(entry, "name")),
                                  m_serversModel->getServersCount() - 1);
    return true;
}

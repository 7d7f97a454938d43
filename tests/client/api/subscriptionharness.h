#pragma once

// What the subscription tests stand on: a settings store and server list in a temporary
// home, the test gateway, and the gateway's answers and stored rows they are made of.

#include "apiconfigscontroller.h"
#include "apiservicesmodel.h"
#include "gatewaycontroller.h"
#include "serversmodel.h"
#include "settings.h"
#include "settingskeyring.h"
#include "testgateway.h"
#include "testsupport.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

namespace subscriptiontest {

using testsupport::TestGateway;
using Reply = TestGateway::Reply;
// Replies by the connection (its "connection_uuid") or the subscription they answer.
using RepliesByName = QHash<QString, Reply>;

inline const QString servicesPath = QStringLiteral("/v1/services");
inline const QString configPath = QStringLiteral("/v1/config");
// Long enough for a loaded machine to answer every request that is answered at all.
constexpr int shortRequestTimeoutMs = 4000;
constexpr int waitMs = 30000;

inline QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// A VLESS configuration on one host, packed into a "vpn://" key as the gateway sends it
// (Qt's length-prefixed zlib, URL-safe Base64).
inline QString vlessKey(const QString &host)
{
    const QJsonObject configuration{
        {"containers", QJsonArray{QJsonObject{{"container", "ostrelo-xray"},
                                              {"xray", QJsonObject{{"last_config", "{\"outbounds\": []}"}}}}}},
        {"hostName", host},
        {"dns1", "9.9.9.9"},
        {"dns2", "149.112.112.112"},
        {"config_version", 2},
        {"defaultContainer", "ostrelo-xray"},
        {"api_config", QJsonObject{{"service_protocol", "vless"}}},
    };
    return "vpn://"
        + QString::fromLatin1(qCompress(compact(configuration))
                                  .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// The "v1/config" answer of a connection served from host; revision, when given, is the
// answer's own "config_rev".
inline Reply configReply(const QString &host, const QString &revision = QString())
{
    QJsonObject answer{{"config", vlessKey(host)}};
    if (!revision.isEmpty())
        answer.insert("config_rev", revision);
    return Reply::json(answer);
}

// The gateway's answer that a connection has no configuration to give.
inline Reply noConfigurationReply()
{
    return Reply::json(QJsonObject{{"config", ""}});
}

inline QJsonObject connection(const QString &uuid, const QString &node, const QString &revision = QString(),
                              const QString &country = QStringLiteral("de"))
{
    QJsonObject object{{"connection_uuid", uuid}, {"node_id", node}, {"country_code", country},
                       {"connection_label", "Label " + uuid}};
    if (!revision.isEmpty())
        object.insert("config_rev", revision);
    return object;
}

inline QJsonObject vlessService(const QJsonArray &connections)
{
    return QJsonObject{{"service_type", "qelv-access"},
                       {"service_protocol", "vless"},
                       {"service_info", QJsonObject{{"name", "Premium"}}},
                       {"connections", connections}};
}

inline Reply servicesReply(const QJsonArray &services, const QString &userCountry = QStringLiteral("nl"))
{
    return Reply::json(QJsonObject{{"user_country_code", userCountry}, {"services", services}});
}

// A row of a subscription as installing its entry stores it.
inline QJsonObject storedRow(const QString &subscriptionId, const QString &uuid, const QString &node,
                             const QString &host, const QString &revision = QStringLiteral("r1"))
{
    const QJsonObject auth{{"api_key", subscriptionId}, {"id", subscriptionId}};
    return QJsonObject{
        {"name", "Row " + uuid + "|" + node},
        {"description", "VLESS · " + host},
        {"hostName", host},
        {"config_version", 2},
        {"defaultContainer", "ostrelo-xray"},
        {"containers", QJsonArray{QJsonObject{{"container", "ostrelo-xray"},
                                              {"xray", QJsonObject{{"last_config", "{\"outbounds\": []}"}}}}}},
        {"auth_data", auth},
        {"api_config", QJsonObject{{"connection_uuid", uuid}, {"node_id", node}, {"config_rev", revision},
                                   {"service_protocol", "vless"}, {"service_type", "qelv-access"},
                                   {"auth_data", auth}}},
    };
}

inline QString keyOf(const QJsonObject &row)
{
    const QJsonObject api = row.value("api_config").toObject();
    return api.value("connection_uuid").toString() + "|" + api.value("node_id").toString();
}

// Replies of "/v1/config" by the connection a request names; a connection without a
// reply of its own is served from "<uuid>.host".
inline void answerConnections(TestGateway &gateway, const RepliesByName &byConnection = {})
{
    gateway.setReplyChooser(configPath, [byConnection](const TestGateway::Request &request) {
        const QString uuid = request.payloadJson().value("connection_id").toString();
        return std::optional<Reply>(byConnection.value(uuid, configReply(uuid + ".host")));
    });
}

class Harness
{
public:
    testsupport::TemporaryHome home;
    std::shared_ptr<Settings> settings;
    std::shared_ptr<ServersModel> serversModel;
    std::shared_ptr<ApiServicesModel> servicesModel;
    TestGateway gateway;

    bool start(const QString &testName)
    {
        if (!home.isValid())
            return false;
        testsupport::useOwnSettingsKeyring(testName);
        settings = std::make_shared<Settings>();
        serversModel = std::make_shared<ServersModel>(settings);
        servicesModel = std::make_shared<ApiServicesModel>();
        return gateway.start();
    }

    void stop()
    {
        serversModel.reset();
        settings.reset();
        testsupport::removeSettingsKeyringEntries();
    }

    // Every case starts with no rows, default settings and a gateway that knows nothing.
    void reset()
    {
        gateway.clear();
        settings->clearSettings();
        settings->setGatewayEndpoint(gateway.baseUrl());
        storeRows({});
        servicesModel = std::make_shared<ApiServicesModel>();
        GatewayController::setProxyUrlForTesting(QString());
    }

    std::unique_ptr<ApiConfigsController> makeController() const
    {
        auto controller = std::make_unique<ApiConfigsController>(serversModel, servicesModel, settings);
        controller->setRequestTimeoutForTesting(shortRequestTimeoutMs);
        return controller;
    }

    void storeRows(const QJsonArray &rows)
    {
        settings->setServersArray(rows);
        serversModel->resetModel();
    }

    QStringList rowKeys() const
    {
        QStringList keys;
        for (int i = 0; i < serversModel->getServersCount(); ++i)
            keys << keyOf(serversModel->getServerConfig(i));
        return keys;
    }
};

} // namespace subscriptiontest

Q_DECLARE_METATYPE(subscriptiontest::RepliesByName)

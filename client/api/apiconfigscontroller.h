#pragma once

#include "apiconfigscontrollerbase.h"
#include "errorcodes.h"
#include "gatewayrequestdata.h"
#include "gatewaycontroller.h"

#include <QByteArray>
#include <QFuture>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <memory>

class ApiServicesModel;
class QNetworkReply;
class ServersModel;
class Settings;

// The client key material sent with one configuration request: an X25519 pair (Base64)
// for owg and WireGuard services, a fresh UUID without braces for VLESS services.
struct ProtocolKeys
{
    QString privateKey;
    QString publicKey;
    QString clientId;
};

// One configuration a subscription offers: a server entry whose "api_config" names the
// service and the connection it came from.
using SubscriptionConfigEntry = QJsonObject;

// The state of one update of a stored service entry from the gateway: filled when the
// request is made, consumed when its answer is applied. The row is named by its index
// and, because rows may be added or removed before the answer comes, by its identity, the
// model's row generation and the row as it was.
struct GatewayUpdateContext
{
    int serverIndex = -1;
    QString newCountryName;
    bool reloadServiceConfig = false;
    bool silent = false;
    bool isTestPurchase = false;
    bool isConnectEvent = false;
    QString serviceProtocol;
    ProtocolKeys keys;
    QJsonObject oldServerConfig;
    QJsonObject oldApiConfig;
    QJsonObject authData;
    QJsonObject request;
    QString rowIdentity;
    qulonglong rowsGeneration = 0;
};

// What a gateway client of this controller is made with for one call.
struct GatewayClientSettings
{
    QString endpoint;
    bool isDevEnvironment = false;
    int requestTimeoutMs = 0;
    bool isStrictKillSwitchEnabled = false;
    QString fallbackEndpoint;
};

// The QML-facing controller of the service's API gateway for service configurations:
// the catalogue and subscription configurations, importing and refreshing service
// entries, exports, connection shares, device revocation and node load. Every gateway
// call goes through executeRequest or executeRequestAsync with a gateway client made for
// that call. GUI thread only; nothing here is locked.
//
// The work is split by concern: the frame, the plans and the key and entry helpers here
// in apiconfigscontroller.cpp; gateway answers into server entries in
// apiconfigscontroller_serverconfig.cpp; subscription entries in
// apiconfigscontroller_entries.cpp; the subscription feed and the service catalogue in
// apiconfigscontroller_subscription.cpp; installing subscription entries in
// apiconfigscontroller_install.cpp; reloading, refreshing and pruning subscription rows
// and the catalogue version in apiconfigscontroller_reload.cpp; importing a service or a
// shared connection in apiconfigscontroller_import.cpp; updating stored service entries in
// apiconfigscontroller_update.cpp; node load in apiconfigscontroller_nodeload.cpp; native
// configurations in apiconfigscontroller_nativeconfig.cpp; the text views of stored entries
// in apiconfigscontroller_configtexts.cpp; the key export, the short code and the small
// services of the service pages in apiconfigscontroller_keyexport.cpp; connection shares in
// apiconfigscontroller_shares.cpp; device revocation in apiconfigscontroller_devices.cpp.
class ApiConfigsController : public ApiConfigsControllerBase
{
    Q_OBJECT

    Q_PROPERTY(QStringList qrCodes READ getQrCodes NOTIFY vpnKeyExportReady)
    Q_PROPERTY(int qrCodesCount READ getQrCodesCount NOTIFY vpnKeyExportReady)
    Q_PROPERTY(QString vpnKey READ getVpnKey NOTIFY vpnKeyExportReady)
    Q_PROPERTY(QString subscriptionId READ getSubscriptionId WRITE setSubscriptionId NOTIFY subscriptionIdChanged)
    Q_PROPERTY(QString selectedServerCountryCode READ getSelectedServerCountryCode WRITE setSelectedServerCountryCode
                   NOTIFY selectedServerCountryCodeChanged)
    Q_PROPERTY(bool importAllCountries READ getImportAllCountries WRITE setImportAllCountries
                   NOTIFY importAllCountriesChanged)
    Q_PROPERTY(QVariantList subscriptionConfigs READ getSubscriptionConfigs NOTIFY subscriptionConfigsChanged)
    Q_PROPERTY(QVariantList subscriptionPlans READ subscriptionPlans NOTIFY subscriptionPlansChanged)
    Q_PROPERTY(int selectedPlanIndex READ selectedPlanIndex WRITE setSelectedPlanIndex NOTIFY selectedPlanIndexChanged)
    Q_PROPERTY(QString shortCode READ getShortCode NOTIFY shortCodeChanged)

public:
    // Every gateway call of this controller waits this long for its answer.
    static constexpr int requestTimeoutMs = 45000;
    // The gateway's configuration request, as a template of the gateway base URL.
    static inline const QString configEndpointTemplate = QStringLiteral("%1v1/config");
    // The name of a service entry without a name of its own: country code and protocol.
    static inline const QString serviceNameTemplate = QStringLiteral("quillomarven %1 %2");

    ApiConfigsController(std::shared_ptr<ServersModel> serversModel,
                         std::shared_ptr<ApiServicesModel> apiServicesModel, std::shared_ptr<Settings> settings,
                         QObject *parent = nullptr);
    ~ApiConfigsController() override;

    QStringList getQrCodes() const { return m_qrCodes; }
    int getQrCodesCount() const { return int(m_qrCodes.size()); }
    QString getVpnKey() const { return m_vpnKey; }

    // Called by the connection engine on the GUI thread. notifyConnected reports the
    // connect event and refreshes the row silently in the background.
    void notifyConnected(int serverIndex, const QString &endpoint, int port) override;
    // Asks for fresh node figures of the row's nodes; returns at once. At most one
    // request is outstanding, and none while the last figures are younger than
    // nodeLoadCacheMs.
    void refreshNodeLoad(int serverIndex) override;
    // Utilisation 0..1 and peer count of a node; -1 when the node is unknown or the
    // figures are older than nodeLoadCacheMs.
    double nodeLoad(const QString &nodeKey) const override;
    double nodePeerCount(const QString &nodeKey) const override;

    static constexpr qint64 nodeLoadCacheMs = 60000;
    // The most node addresses one node-load request names.
    static constexpr int nodeLoadAddressLimit = 50;

    // Client keys for a configuration request of the service protocol (the owg-mobile
    // aliases count as "owg"); all three texts empty for any other protocol.
    static ProtocolKeys generateProtocolKeys(const QString &serviceProtocol);
    // Puts the public half of the keys into the request as "public_key" (the client id
    // for VLESS); other protocols leave the request as it is.
    static void addProtocolPublicKey(const QString &serviceProtocol, const ProtocolKeys &keys, QJsonObject &request);
    // An entry of a subscription (not of a shared connection) that names its connection.
    static bool isSubscriptionServer(const QJsonObject &serverConfig);
    // The subscription id of such an entry, empty for every other entry.
    static QString subscriptionIdOfServer(const QJsonObject &serverConfig);
    // The authentication object a request about the entry sends: the one inside its
    // "api_config", else the top-level one, with a missing "api_key" taken from "id".
    static QJsonObject requestAuthData(const QJsonObject &serverConfig);

    // Fills serverConfig from a "v1/config" or "v1/proxy_config" answer. clientPrivateKey
    // is the owg client key generated for the request (may be empty). NoError, or
    // ApiConfigEmptyError with serverConfig untouched.
    static qelv::ErrorCode fillServerConfig(const QString &serviceProtocol, const QString &clientPrivateKey,
                                            const QByteArray &answerBody, QJsonObject &serverConfig);
    // "owg", "wireguard", "vless" or empty text, from the answer's default container.
    static QString detectProtocolFromVpnKey(const QByteArray &answerBody);

    // One subscription connection shaped into an entry: identity, auth object, names and
    // display data; configuration is a filled gateway entry or a stored row.
    SubscriptionConfigEntry buildSubscriptionEntry(const QJsonObject &auth, const QJsonObject &configuration,
                                                   const QJsonObject &service, const QJsonObject &connection,
                                                   const QString &revision) const;
    // Look-alike entries numbered " #1", " #2"...; then stably sorted by protocol rank.
    static QJsonArray numberAndOrderEntries(const QJsonArray &entries);
    // 0 owg mobile, 1 owg, 2 hysteria2, 3 vless, 4 wireguard, 5 anything else.
    static int subscriptionProtocolRank(const QJsonObject &entry);

    // Milliseconds since the Unix epoch; node-load ages and the background refresh's
    // period are judged by it.
    using Clock = std::function<qint64()>;
    void setClockForTesting(Clock clock) { m_clock = std::move(clock); }
    // Every gateway call made afterwards waits this long instead of requestTimeoutMs.
    void setRequestTimeoutForTesting(int milliseconds) { m_requestTimeoutMs = milliseconds; }

    // What the predicate of setLegacyFetchAllowed answers for a subscription; true while none is set.
    bool isLegacyFetchAllowedForTesting(const QString &subscriptionId) const
    {
        return !m_legacyFetchAllowed || m_legacyFetchAllowed(subscriptionId);
    }
    GatewayClientSettings gatewayClientSettingsForTesting(bool isTestPurchase) const
    {
        return gatewayClientSettings(isTestPurchase);
    }
    qelv::ErrorCode executeRequestForTesting(const QString &endpointTemplate, const QJsonObject &apiPayload,
                                             QByteArray &responseBody, bool isTestPurchase)
    {
        return executeRequest(endpointTemplate, apiPayload, responseBody, isTestPurchase);
    }
    void executeRequestAsyncForTesting(const QString &endpointTemplate, const QJsonObject &apiPayload,
                                       bool isTestPurchase,
                                       const std::function<void(qelv::ErrorCode, const QByteArray &)> &callback)
    {
        executeRequestAsync(endpointTemplate, apiPayload, isTestPurchase, callback);
    }

    QStringList failedConnectionKeysForTesting() const { return m_failedConnectionKeys; }
    bool installSubscriptionEntryForTesting(const SubscriptionConfigEntry &entry)
    {
        return addOrUpdateSubscriptionServer(entry);
    }
    QStringList knownSubscriptionIdsForTesting() const { return knownSubscriptionIds(); }
    // The "host[:port]" of the API host's plain endpoints, in place of the build's.
    void setApiHostForTesting(const QString &hostAndPort) { m_apiHost = hostAndPort; }
    // The manager of the plain API-host requests; its finished() comes just before the
    // controller's own handling of the reply.
    QNetworkAccessManager *networkManagerForTesting() { return &m_networkManager; }

signals:
    void errorOccurred(qelv::ErrorCode errorCode);
    void subscriptionIdChanged();
    void selectedServerCountryCodeChanged();
    void importAllCountriesChanged();
    void subscriptionConfigsChanged();
    void subscriptionPlansChanged();
    void selectedPlanIndexChanged();
    void fetchSubscriptionConfigsFinished(bool success);
    void reloadSubscriptionConfigsFinished(bool success);
    void installServerFromApiFinished(const QString &message);
    void changeApiCountryFinished(const QString &message);
    void reloadServerFromApiFinished(const QString &message);
    void updateServerFromApiFinished();
    void sharedConnectionImported(const QString &message, int serverIndex);
    void connectionShareCreated(const QString &shareUrl, const QString &shareToken);
    void sharesListed(const QJsonArray &shares);
    void shareRevoked(const QString &shareToken);
    void vpnKeyExportReady();
    void shortCodeChanged();

public slots:
    // Importing and updating service entries.
    bool importServiceFromGateway();
    bool importSharedConnection(const QString &shareToken);
    bool updateServiceFromGateway(int serverIndex, const QString &newCountryCode, const QString &newCountryName,
                                  bool reloadServiceConfig = false, bool silent = false) override;
    bool updateServiceFromTelegram(int serverIndex);
    bool isConfigValid();

    // The processed server's service protocol.
    bool isVlessProtocol();
    bool isOwgProtocol();

    QVariantList subscriptionPlans() const;
    int selectedPlanIndex() const;
    // An index outside the plans, or the selected one, changes nothing.
    void setSelectedPlanIndex(int index);

    // Store purchases do not exist on this platform; the pages call these by these names.
    bool importSerivceFromAppStore();
    bool restoreSerivceFromAppStore();

    // The subscription feed.
    bool fillAvailableServices();
    QString getSubscriptionId() const;
    void setSubscriptionId(const QString &subscriptionId);
    void fetchSubscriptionConfigs(const QString &subscriptionId, bool shared = false);
    QVariantList getSubscriptionConfigs() const;
    bool installSubscriptionConfig(int index);
    int installAllSubscriptionConfigs();
    void refreshSubscriptionConfigs();
    void checkCatalogVersion();
    void pruneAbsentRowsForFetched();
    void reloadSubscriptionConfigs(bool silent = false, const QString &subscriptionId = QString());
    void setLegacyFetchAllowed(std::function<bool(QString)> predicate);

    // Native configurations and server configuration texts.
    bool exportNativeConfig(const QString &serverCountryCode, const QString &fileName);
    bool revokeNativeConfig(const QString &serverCountryCode);
    QString serverConfigJsonForIndex(int serverIndex);
    QString serverConfigIniForIndex(int serverIndex);
    QString getCurrentServerConfigJson();
    QString getCurrentServerConfigIni();
    QString getCurrentServerTunnelParams();
    QString getCurrentServerMtu();
    QString getCurrentServerDns();
    QString getCurrentServerClientIp();

    // Connection shares and device revocation.
    void shareConnection(int serverIndex, const QString &label);
    void listShares();
    void revokeShare(const QString &shareToken);
    bool deactivateDevice(bool isRemoveEvent);
    bool deactivateExternalDevice(const QString &uuid, const QString &serverCountryCode);

    // Key export, short code and small services.
    bool exportVpnKey(const QString &fileName);
    void prepareVpnKeyExport();
    void copyVpnKeyToClipboard();
    void fetchShortCode();
    void copyShortCodeToClipboard();
    QString getShortCode() const;
    void copySubscriptionIdToClipboard();
    QString getSelectedServerCountryCode() const;
    void setSelectedServerCountryCode(const QString &countryCode);
    bool getImportAllCountries() const;
    void setImportAllCountries(bool importAll);
    void setCurrentProtocol(const QString &protocolName);
    bool importService();

private:
    // The subscription feed's result: entries in connection order and the failed
    // connection keys ("connection_uuid|node_id").
    using FeedCallback = std::function<void(bool success, const QJsonArray &entries, const QStringList &failed)>;
    struct SubscriptionFeedJob;
    using FeedJobPointer = std::shared_ptr<SubscriptionFeedJob>;
    struct ReloadJob;
    using ReloadJobPointer = std::shared_ptr<ReloadJob>;

    GatewayClientSettings gatewayClientSettings(bool isTestPurchase) const;
    // One blocking gateway call; responseBody receives the decrypted answer.
    qelv::ErrorCode executeRequest(const QString &endpointTemplate, const QJsonObject &apiPayload,
                                   QByteArray &responseBody, bool isTestPurchase);
    // One asynchronous gateway call; the callback runs on this controller's thread, and
    // never once the controller is gone or when the call ended cancelled.
    void executeRequestAsync(const QString &endpointTemplate, const QJsonObject &apiPayload, bool isTestPurchase,
                             const std::function<void(qelv::ErrorCode, const QByteArray &)> &callback);
    // Hands the call's result to the callback on this controller's thread, under the same
    // rules; the gateway client lives until then.
    void awaitGatewayResult(const std::shared_ptr<GatewayController> &gateway, const QFuture<GatewayResult> &future,
                            const std::function<void(qelv::ErrorCode, const QByteArray &)> &callback);

    // The subscription feed.
    void fetchSubscriptionConfigsAsync(const QString &subscriptionId, const std::function<void(bool)> &onDone,
                                       bool shared);
    void fetchSubscriptionFeed(const QString &subscriptionId, const FeedCallback &callback, bool emitErrors,
                               bool shared);
    void onSubscriptionServices(const FeedJobPointer &job, qelv::ErrorCode code, const QByteArray &answerBody);
    void reuseStoredRows(const FeedJobPointer &job);
    void pumpSubscriptionFeed(const FeedJobPointer &job);
    void requestConnectionConfig(const FeedJobPointer &job, int connection);
    void onConnectionConfig(const FeedJobPointer &job, int connection, const ProtocolKeys &keys,
                            qelv::ErrorCode code, const QByteArray &answerBody);
    QString findSubscriptionId() const;
    // Installs one entry: updates the stored row of the same connection or adds a row.
    bool addOrUpdateSubscriptionServer(const SubscriptionConfigEntry &entry);

    // Reloading subscription rows.
    QStringList knownSubscriptionIds() const;
    void reloadNextSubscription(const ReloadJobPointer &job);
    void applyReloadedSubscription(const QString &subscriptionId, const QJsonArray &entries,
                                   const QStringList &failed);
    void finishReload(const ReloadJobPointer &job);
    void restoreSelectionAfterReload(const ReloadJobPointer &job);
    void storeServerListFilters();
    // The catalogue version waiting for the reload it started: stored when that reload
    // succeeded, dropped otherwise, so that the next check tries again.
    void settlePendingCatalogVersion(bool reloadSucceeded);
    void onCatalogVersion(const QString &version);
    // Every criterion that is not empty must equal the row's "api_config" value.
    static bool rowMatchesSelection(const QJsonObject &row, const QString &connectionUuid, const QString &nodeId,
                                    const QString &pool, const QString &protocol);

    // Importing a service or a shared connection.
    bool importServiceForCountry(const QString &serverCountryCode, const ProtocolKeys &keys);

    // Updating a stored service entry.
    void updateServiceFromGatewayAsync(int serverIndex, const QString &newCountryCode, const QString &newCountryName,
                                       bool reloadServiceConfig, bool silent, const std::function<void(bool)> &onDone);
    void prepareGatewayUpdate(int serverIndex, const QString &newCountryCode, const QString &newCountryName,
                              bool reloadServiceConfig, bool silent, GatewayUpdateContext &context);
    bool applyGatewayUpdate(GatewayUpdateContext &context, qelv::ErrorCode error, const QByteArray &answerBody);
    // A proxy-configuration refresh of a "config_version" 1 row; with clearFirst the
    // row's old service configuration goes, once the new one has arrived.
    bool refreshProxyConfig(int serverIndex, bool clearFirst);
    // Where the row an update was made for stands now; -1 when it is gone.
    int currentRowOf(const GatewayUpdateContext &context) const;

    void onNodeLoadReply(qelv::ErrorCode code, const QByteArray &answer);

    // Native configurations: the request about the entry's service in that country.
    GatewayRequestData nativeConfigRequestData(const QJsonObject &entry, const QString &serverCountryCode) const;
    // The objects of an entry's containers that may hold a protocol configuration: per
    // container its members that hold "last_config" or "config", then the container.
    static QList<QJsonObject> protoConfigCandidates(const QJsonArray &containers);
    static QString clientIpOfProtoConfig(const QJsonObject &protoConfig);

    void onShortCodeReply(QNetworkReply *reply);
    // "v1/revoke_config" of one installation for the entry's service; a device the gateway
    // does not know counts as revoked (NoError).
    qelv::ErrorCode revokeDevice(const QJsonObject &entry, const QString &installationUuid,
                                 const QString &serverCountryCode);

    // The fields every request carries about this client (the installation id created
    // when there is none yet).
    GatewayRequestData clientRequestData() const;
    qint64 nowMs() const;

    std::function<bool(QString)> m_legacyFetchAllowed;
    QHash<QString, double> m_nodeLoad;
    QHash<QString, double> m_nodePeers;
    qint64 m_nodeLoadUpdatedAtMs = 0;
    bool m_nodeLoadInFlight = false;
    QString m_connectEventEndpoint;
    int m_connectEventPort = 0;
    QStringList m_qrCodes;
    QString m_vpnKey;
    QString m_shortCode;
    std::shared_ptr<ServersModel> m_serversModel;
    std::shared_ptr<ApiServicesModel> m_apiServicesModel;
    std::shared_ptr<Settings> m_settings;
    QString m_apiHost;
    QString m_subscriptionId;
    QString m_selectedServerCountryCode;
    bool m_importAllCountries = false;
    bool m_reloadRunning = false;
    bool m_reloadReportPending = false;
    QString m_pendingCatalogVersion;
    QNetworkAccessManager m_networkManager;
    QJsonArray m_subscriptionConfigs;
    QStringList m_failedConnectionKeys;
    // What pruneAbsentRowsForFetched works on: the entries and failed connection keys of
    // the last answer, a user's fetch or a reload's (every subscription that answered it).
    QJsonArray m_pruneEntries;
    QStringList m_pruneFailedKeys;
    QVariantList m_subscriptionPlans;
    int m_selectedPlanIndex = 2;
    int m_requestTimeoutMs = requestTimeoutMs;
    Clock m_clock;
};

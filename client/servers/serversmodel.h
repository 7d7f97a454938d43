#pragma once

#include <QAbstractListModel>
#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <utility>

#include "containerprops.h"
#include "endpointhealthtable.h"
#include "rowlatencytable.h"
#include "servercredentials.h"

class Settings;

// The stored server entries in memory, in the order of the stored list, offered to QML
// as a list model. It is the only writer of the server list: every change goes through
// the settings facade first and the rows are then taken back from what was stored, so
// the rows always equal the stored list. GUI thread only.
//
// The class is large; its declarations are grouped by concern below, and each concern
// is implemented in its own file (serversmodel_<concern>.cpp) or by a small value type
// the model forwards to.
class ServersModel : public QAbstractListModel
{
    Q_OBJECT

    // ---- Rows and roles -----------------------------------------------------------

public:
    enum Roles {
        NameRole = Qt::UserRole + 1, // 257
        ServerDescriptionRole,
        CollapsedServerDescriptionRole,
        ExpandedServerDescriptionRole,
        HostNameRole,
        CredentialsRole,
        CredentialsLoginRole,
        IsDefaultRole,
        IsCurrentlyProcessedRole,
        HasWriteAccessRole,
        ContainsOstreloDnsRole,
        DefaultContainerRole,
        HasInstalledContainersRole,
        IsServerFromTelegramApiRole,
        IsServerFromGatewayApiRole,
        ApiConfigRole,
        IsCountrySelectionAvailableRole,
        ApiAvailableCountriesRole,
        ApiServerCountryCodeRole,
        IsAdVisibleRole,
        AdHeaderRole,
        AdDescriptionRole,
        AdEndpointRole, // 279; 280 is not assigned
        ServiceProtocolRole = Qt::UserRole + 25, // 281
        ServiceProtocolFilterRole,
        ConnectionEnvRole,
        CountryCodeRole,
        CountryNameRole,
        NodeIpsRole,
        EndpointHostRole,
        EndpointDomainRole,
        HealthPingRole,
        HealthLatencyRole // 290
    };
    Q_ENUM(Roles)

    explicit ServersModel(std::shared_ptr<Settings> settings, QObject *parent = nullptr);
    ~ServersModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    // Only the name role (257) changes anything: it renames the row and marks the name
    // as the user's own.
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QHash<int, QByteArray> roleNames() const override;

    QVariant data(int row, int role) const;

public slots:
    int getServersCount() const;
    qulonglong rowsGeneration() const;
    bool setProcessedServerData(const QString &roleString, const QVariant &value);
    void onTranslationsUpdated();

    // ---- Selection: default and processed server ---------------------------------

public:
    Q_PROPERTY(int defaultIndex READ getDefaultServerIndex WRITE setDefaultServerIndex NOTIFY defaultServerIndexChanged)
    Q_PROPERTY(int processedIndex READ getProcessedServerIndex WRITE setProcessedServerIndex NOTIFY processedServerIndexChanged)

    // "peer:" + card id, else "uuid:" + connection uuid, else empty (own servers).
    Q_INVOKABLE static QString selectionIdentity(const QJsonObject &serverConfig);

public slots:
    // Stores the index as given, also outside the rows, with the row's identity; a row
    // that becomes the default also becomes the processed one.
    void setDefaultServerIndex(int index);
    int getDefaultServerIndex() const;
    // Remembers the row's service data and card for the next start (nothing is stored
    // for a negative index) and announces its containers.
    void setProcessedServerIndex(int index);
    int getProcessedServerIndex() const;
    QString rowIdentity(int serverIndex) const;
    QString defaultServerIdentity() const;
    // The row of an identity; a peer card that is gone is replaced by a card of the same
    // pool. -1 when nothing matches.
    int rowForIdentity(const QString &identity) const;
    int rowIndexForDefaultIdentity() const;

private:
    // The row the user had selected in the last run, or -1.
    int restoreSelectedRow() const;
    // Picks and stores the default and picks the processed row after the rows were
    // reloaded; returns {default, processed}.
    std::pair<int, int> chooseSelectionAtReload(int oldProcessedIndex);
    // Stores -1 as the default without an identity and announces it.
    void storeNoDefaultServer();
    // No row is left: the remembered selection must not name a row that is gone.
    void forgetSelectedRow();

    // ---- Row operations ------------------------------------------------------------
    //
    // Each writes through the settings facade and then takes the rows back from the
    // stored list. The result says whether the facade stored the change; a refused
    // write leaves rows and selection as they were and is logged.

private:
    // The rows become the stored list again (empty without settings).
    void reloadRows();

public slots:
    bool addServer(const QJsonObject &server);
    bool addServers(const QJsonArray &servers);
    bool editServer(const QJsonObject &server, int serverIndex);
    // Removes the processed row.
    bool removeServer();
    bool removeServer(int serverIndex);
    bool removeAllServers();
    bool removeSubscription(const QString &subscriptionId);
    // Strips the service data that made the row dialable (containers, host, DNS, key).
    bool removeApiConfig(int serverIndex);
    // The container edits work on the processed row.
    bool addContainerConfig(int containerIndex, const QJsonObject &config);
    bool updateContainerConfig(int containerIndex, const QJsonObject &config);
    bool setDefaultContainer(int serverIndex, int containerIndex);
    // The container's number, as QML passes it; one that names no container changes nothing.
    bool clearCachedProfile(int container);
    bool reloadDefaultServerContainerConfig();

public:
    // Reloads everything from the settings: at start-up and after the settings were
    // replaced as a whole.
    void resetModel();

    // ---- Queries -------------------------------------------------------------------

    Q_PROPERTY(bool isDefaultServerDefaultContainerHasSplitTunneling READ isDefaultServerDefaultContainerHasSplitTunneling
                   NOTIFY defaultServerDefaultContainerChanged)
    Q_PROPERTY(bool isDefaultServerFromApi READ isDefaultServerFromApi NOTIFY defaultServerIndexChanged)
    Q_PROPERTY(bool hasServersFromGatewayApi READ hasServersFromGatewayApi NOTIFY hasServersFromGatewayApiChanged)

public:
    // Milliseconds since the Unix epoch. Every age and expiry the model judges is read
    // through this one clock (nowMs below).
    using Clock = std::function<qint64()>;
    // Test hook: stands the model at chosen instants.
    void setClockForTesting(Clock clock);
    // Test hooks: place the default and processed rows without storing or announcing
    // them, and store a default as the model does after a reload or removal.
    void setSelectionForTesting(int defaultIndex, int processedIndex);
    void persistDefaultServerForTesting(int index);

    // Trimmed, without a leading "vpn://" in any letter case.
    static QString normalizeVpnKey(const QString &vpnKey);
    // The row as removeApiConfig leaves it.
    static QJsonObject withoutApiConfig(const QJsonObject &row);

public slots:
    // The DNS pair a connection of the row uses: the client override when it holds two
    // IPv4 addresses, else the row's own, else the built-in DNS or the settings.
    std::pair<QString, QString> getDnsPair(int serverIndex) const;
    ServerCredentials getServerCredentials(int index) const;
    ServerCredentials getProcessedServerCredentials() const;
    QJsonObject getServerConfig(int serverIndex) const;
    QJsonObject serverRow(int serverIndex) const;
    QVariant getServerData(int serverIndex, const QString &roleString) const;
    QVariant getProcessedServerData(const QString &roleString) const;

    // The port to dial for the row, 0 when none is found.
    int serverPort(int index) const;
    int getProcessedServerPort() const;
    int getProcessedNodePort(const QString &ip) const;
    bool serverHasUsableConfig(int serverIndex) const;

    // A key without an expiry is given one day from the first question, and stored.
    bool isApiKeyExpired(int serverIndex);
    // The subscription stays usable through its whole end day.
    bool isSubscriptionExpired(int index) const;

    bool isServerFromApiAlreadyExists(const QString &userCountryCode, const QString &serviceType,
                                      const QString &serviceProtocol, const QString &subscriptionId) const;
    bool isServerFromApiAlreadyExists(const QString &userCountryCode, const QString &serviceType,
                                      const QString &serviceProtocol) const;
    bool isServerFromApiAlreadyExists(const QString &connectionUuid) const;
    // Only rows that carry a checksum are compared.
    bool isServerFromApiAlreadyExists(ushort crc) const;
    bool isServerFromApiAlreadyExists(const QString &name, const QString &description) const;
    bool hasServerWithVpnKey(const QString &vpnKey) const;

    bool hasServerWithWriteAccess() const;
    bool isDefaultServerHasWriteAccess() const;
    bool isProcessedServerHasWriteAccess() const;
    bool isServerFromApi(int serverIndex) const;
    bool isDefaultServerFromApi() const;
    bool isDefaultServerCurrentlyProcessed() const;
    // The default row's WireGuard-family configuration routes less than everything.
    bool isDefaultServerDefaultContainerHasSplitTunneling() const;
    bool hasServersFromGatewayApi() const;
    QString subscriptionIdForRow(int serverIndex) const;
    // Changes only the cached flag; the stored setting is read again by resetModel.
    void toggleOstreloDns(bool enabled);

public:
    // The model's current time in epoch ms, from the clock above.
    qint64 nowMs() const;

    // ---- Peer rows -----------------------------------------------------------------

public slots:
    // Replaces the rows of one subscription by the pool rows of its latest card fetch,
    // carrying over per card the configurations already provisioned for this device.
    // An answer without a row of that subscription changes nothing.
    void syncPeerCards(const QString &subscriptionId, const QJsonArray &rows);
    // Removes every pool row of a subscription whose grant has no card protocol left.
    void dropPeerCards(const QString &subscriptionId);
    // Removes the service rows of a subscription whose connection the service API no
    // longer serves; an empty id or keep list changes nothing.
    void pruneAbsentRows(const QString &subscriptionId, const QStringList &keepConnectionUuids);

    // Applies a configuration to the first row holding the card: as the row's current
    // configuration, or saved for a later switch to that card.
    void setPeerConfig(const QString &cardId, const QJsonObject &protoConfig);
    void invalidatePeerConfig(const QString &cardId);
    void markPeerConnected(const QString &cardId);
    // Whether the row's current card can be dialled now (false: provision it first).
    bool peerRowHasConfig(int serverIndex) const;
    QString peerCardId(int serverIndex) const;

private:
    // The end of both removals: stores the list, moves the default to where the default
    // row went (row 0 when it went away) and makes it the processed row.
    void applyRemainingRows(const QJsonArray &remaining, int defaultPosition);
    // The first row holding the card as its current card or among its saved
    // configurations; -1 when none does, for an empty id and without a store.
    int rowHoldingPeerConfig(const QString &cardId, bool *isCurrent) const;
    // Writes one row through the facade and takes it into the rows; false (logged)
    // when the store refused it.
    bool storeRow(int index, const QJsonObject &row, const char *tag);
    // storeRow for a pool row changed for one card, announced where the card is current.
    bool storePeerConfigRow(int rowIndex, const QJsonObject &row, bool isCurrent, const char *tag);

    // ---- Pool helpers: environments, subscriptions and pool protocols --------------

    Q_PROPERTY(QStringList availableProtocols READ availableProtocols NOTIFY availableProtocolsChanged)
    Q_PROPERTY(QStringList availableEnvs READ availableEnvs NOTIFY availableEnvsChanged)
    Q_PROPERTY(QStringList availableSubscriptions READ availableSubscriptions NOTIFY availableSubscriptionsChanged)

public:
    // "owg" for "owg-mobile" and "OstreloWgMobile" in any letter case, else unchanged.
    static QString canonicalProtocolKey(const QString &protocol);
    static QString serviceProtocolDisplayName(const QString &protocol);
    // Pool key of a stored row: "peerPoolKey", else the card id before its last ':'
    // (of the row, then of its variants).
    static QString peerPoolKeyOf(const QJsonObject &row);
    static QJsonArray peerVariantsOf(const QJsonObject &row);
    // Empty for shared connections; else the subscription key, or its id.
    static QString subscriptionIdOf(const QJsonObject &row);
    // Subscription id, '|' and pool key; empty when the row has no pool key.
    static QString poolProtocolKey(const QJsonObject &row);

    QStringList availableProtocols() const;

    // The translation for the locale's language (ru, uk with "ua" as fallback, else en),
    // else the pool name; both trimmed.
    Q_INVOKABLE static QString localizedPoolName(const QString &pool, const QJsonObject &translation,
                                                 const QLocale &locale);

public slots:
    QStringList availableEnvs() const;
    QStringList availableSubscriptions() const;
    QStringList availableProtocolsForEnv(const QString &env, const QString &subscriptionId) const;
    QStringList availableProtocolsForEnv(const QString &env) const;

    // -- pool protocol switch --

public:
    // Rewrites the card-dependent keys of a pool row (endpoint, node arrays, DNS,
    // display data, container) for one card of the pool. An empty container
    // configuration gives the unprovisioned placeholder.
    static void assemblePeerRow(QJsonObject &row, const QJsonObject &variant, const QJsonObject &containerConfig);

public slots:
    // Re-points a pool row at another of its cards, keeping the configuration of the
    // card it leaves for a switch back. False, with nothing changed, when the row
    // cannot be switched to that card.
    bool setPeerPoolProtocol(int serverIndex, const QString &cardId);
    // Switches every pool row offering the protocol (a canonical key) to that card;
    // "all" changes nothing.
    void applyPeerProtocolFilter(const QString &protocol);

private:
    // Stores the default index (-1 outside the rows) and that row's identity.
    void persistDefaultServer(int index);
    // Each recompute replaces its list and announces it only when the list changed.
    void recomputeAvailableEnvs();
    void recomputeAvailableProtocols();
    void recomputeAvailableSubscriptions();
    // Connected to modelReset.
    void recomputeGatewayStacks();

    // ---- Endpoint health ----------------------------------------------------------

    Q_PROPERTY(int endpointHealthRevision READ endpointHealthRevision NOTIFY endpointHealthRevisionChanged)

public slots:
    // A row latency counts only for the card the row dials now; a null card id means
    // the row's own card.
    void setHealthResult(int serverIndex, int latencyMs, const QString &cardId);
    void setHealthResult(int serverIndex, int latencyMs);
    void clearHealthResults();

    // Replaces the endpoint's measurement; attempts below 1 are kept as 1. Ignored for an
    // empty host or a port below 1.
    void setEndpointHealthResult(const QString &host, int port, int latencyMs, int attempts);
    void setEndpointHealthResult(const QString &host, int port, int latencyMs);
    QVariantMap endpointHealth(const QString &host, int port) const;
    // The node's measurement at its own port, else at the row's port, else the latest
    // measurement of any port of the address.
    QVariantMap endpointHealthFor(int serverIndex, const QString &ip) const;
    // Like endpointHealthFor on the processed row, without searching other ports.
    QVariantMap processedEndpointHealth(const QString &ip) const;
    // Only a fresh failed measurement makes an endpoint unreachable.
    bool isEndpointUnreachable(const QString &host, int port) const;
    bool isEndpointUsable(const QString &host, int port) const;
    // 0 = keep currentPort; otherwise the address's fastest answering port.
    int livePortForIp(const QString &ip, int currentPort) const;
    void clearEndpointHealth(const QString &host, int port);
    void clearEndpointHealthResults();
    // Merges the stored measurements that are still fresh into the table.
    void loadEndpointHealthCache();
    void saveEndpointHealthCache();
    void markProbeRun();
    // The last marked health run is less than a minute old.
    bool probeIsFresh() const;
    int endpointHealthRevision() const;

private:
    void bumpEndpointHealthRevision();

    // ---- Nodes and dial targets ----------------------------------------------------

public:
    static QStringList nodeIpsOf(const QJsonObject &serverConfig);
    static QJsonArray endpointsArray(const QJsonObject &serverConfig);
    static QJsonObject endpointsEntryForIp(const QJsonObject &serverConfig, const QString &ip);
    static int endpointPortForIp(const QJsonObject &serverConfig, const QString &ip);
    static int weightFromEndpoints(const QJsonObject &serverConfig, const QString &ip);
    Q_INVOKABLE static int portForNodeIp(const QJsonObject &serverConfig, const QString &ip, int fallbackPort);
    Q_INVOKABLE static int weightForNodeIp(const QJsonObject &serverConfig, const QString &ip);
    static void applyEndpointsToNodeArrays(QJsonObject &serverConfig);
    // The host of "host:port" (the text before the last ':').
    static QString hostOfEndpoint(const QString &text);

public slots:
    // Weight of a node of the processed row.
    int endpointWeight(const QString &ip) const;
    // Port to dial: the row's own port, else its Hysteria or proxy outbound's, else 443.
    int endpointPort(int serverIndex) const;
    int hysteriaDialPort(int index) const;
    QJsonObject hysteriaDialOutbound(int index) const;
    QString hysteriaDialHost(int index) const;
    QString hysteriaDialDomain(int index) const;
    QJsonObject proxyDialOutbound(int index) const;
    QString proxyDialHost(int index) const;

    // ---- Display data --------------------------------------------------------------

public:
    // What the display record of a row is computed from besides the row itself: taken on
    // the GUI thread, it lets the records of a copy of the rows be made on another thread.
    struct DisplayContext
    {
        QLocale language;
        bool useOstreloDns = false;
        RowLatencyTable latency;
    };
    struct VariantDisplay
    {
        QString cardId;
        QString proto;
        QString protocol; // canonical key
    };
    // getServerDisplayData's record as a value.
    struct DisplayRecord
    {
        int sourceIndex = -1;
        QString name;
        QString groupName;
        QString pool;
        QString subscriptionId;
        QString connectionUuid;
        QString protocol;
        QString protocolRaw;
        QString env;
        QString countryCode;
        QString countryName;
        int healthLatency = RowLatencyTable::noLatency;
        bool healthPing = false;
        bool isServerFromGatewayApi = false;
        bool isPeerPool = false;
        QString peerCardId;
        QString peerSubscriptionId;
        QString poolKey;
        QList<VariantDisplay> peerVariants;
        QStringList peerProtocols;
        QString serverDescription;

        QVariantMap toMap() const;
    };
    DisplayContext displayContext() const;
    // Safe on any thread for a row of a copy of rowsSnapshot().
    static DisplayRecord displayRecordOf(const QJsonObject &row, int serverIndex, const DisplayContext &context);
    // The rows as they are now. The copy shares their data until the model changes them,
    // so it is cheap to take and can be read on another thread.
    QJsonArray rowsSnapshot() const { return m_rows; }

    Q_PROPERTY(QString defaultServerName READ getDefaultServerName NOTIFY defaultServerNameChanged)
    Q_PROPERTY(QVariantMap defaultServerTitleParts READ getDefaultServerTitleParts NOTIFY defaultServerNameChanged)
    Q_PROPERTY(QString defaultServerProtocolName READ getDefaultServerProtocolName NOTIFY defaultServerIndexChanged)
    Q_PROPERTY(QString defaultServerDefaultContainerName READ getDefaultServerDefaultContainerName
                   NOTIFY defaultServerDefaultContainerChanged)
    Q_PROPERTY(QString defaultServerDescriptionCollapsed READ getDefaultServerDescriptionCollapsed
                   NOTIFY defaultServerDefaultContainerChanged)
    Q_PROPERTY(QString defaultServerImagePathCollapsed READ getDefaultServerImagePathCollapsed
                   NOTIFY defaultServerDefaultContainerChanged)
    Q_PROPERTY(QString defaultServerDescriptionExpanded READ getDefaultServerDescriptionExpanded
                   NOTIFY defaultServerDefaultContainerChanged)
    Q_PROPERTY(QString defaultServerHostName READ getDefaultServerHostName NOTIFY defaultServerIndexChanged)
    Q_PROPERTY(QStringList defaultServerNodeIps READ getDefaultServerNodeIps NOTIFY defaultServerIndexChanged)
    Q_PROPERTY(bool processedServerIsPremium READ processedServerIsPremium NOTIFY processedServerChanged)
    Q_PROPERTY(bool isAdVisible READ isAdVisible NOTIFY defaultServerIndexChanged)
    Q_PROPERTY(QString adHeader READ adHeader NOTIFY defaultServerIndexChanged)
    Q_PROPERTY(QString adDescription READ adDescription NOTIFY defaultServerIndexChanged)

public slots:
    QString getDefaultServerName() const;
    // {"name"} or, for a name "pool | kind", {"name", "kind"}; empty without a default row.
    QVariantMap getDefaultServerTitleParts() const;
    QString getDefaultServerProtocolName() const;
    QString getDefaultServerDefaultContainerName() const;
    QString getDefaultServerDescriptionCollapsed() const;
    QString getDefaultServerImagePathCollapsed() const;
    QString getDefaultServerDescriptionExpanded() const;
    QString getDefaultServerHostName() const;
    QStringList getDefaultServerNodeIps() const;
    // The value of the named role for the default row; invalid for an unknown name.
    QVariant getDefaultServerData(const QString &roleString) const;
    // The display record of one row: the 21 keys the server pages read, or an empty map
    // outside the rows.
    QVariantMap getServerDisplayData(int serverIndex) const;
    QStringList getAllInstalledServicesName(int serverIndex) const;
    bool isAdVisible() const;
    QString adHeader() const;
    QString adDescription() const;

public:
    bool processedServerIsPremium() const;
    // Upper-cased and trimmed, with the aliases that do not name a flag image mapped to
    // ISO codes ("UK" -> "GB", "TALLINN" -> "EE", ...).
    static QString countryCodeAlias(const QString &code);
    QString serverDescriptionText(const QJsonObject &serverConfig, int serverIndex) const;
    // serverDescriptionText of a row with the built-in DNS setting as given.
    static QString descriptionTextOf(const QJsonObject &serverConfig, bool useOstreloDns);
    static bool rowHasBuiltinDnsContainer(const QJsonObject &serverConfig);

    // Role values that depend on the row alone.
    static QString nameOf(const QJsonObject &serverConfig, const QLocale &language);
    static QString serviceProtocolOf(const QJsonObject &serverConfig);
    static QString serviceProtocolFilterOf(const QJsonObject &serverConfig);
    static QString connectionEnvOf(const QJsonObject &serverConfig);
    static QString countryCodeOf(const QJsonObject &serverConfig);
    static QString countryNameOf(const QJsonObject &serverConfig);
    static bool healthPingOf(const QJsonObject &serverConfig);

private:
    // A row with its service data and display data read once, for the readers that take
    // several values of one row.
    struct RowParts
    {
        explicit RowParts(const QJsonObject &row);
        const QJsonObject &row;
        QJsonObject api;
        QJsonObject display;
    };
    static QString nameOf(const RowParts &parts, const QLocale &language);
    static QString serviceProtocolOf(const RowParts &parts);
    static QString serviceProtocolFilterOf(const RowParts &parts);
    static QString connectionEnvOf(const RowParts &parts);
    static QString countryCodeOf(const RowParts &parts);
    static QString countryNameOf(const RowParts &parts);
    static bool healthPingOf(const QString &serviceProtocol);
    static QString descriptionTextOf(const RowParts &parts, bool useOstreloDns);

public:
    bool hasBuiltinDnsContainer(int serverIndex) const;
    bool rowHasInstalledContainers(int serverIndex) const;

private:
    void announceProcessedContainers();
    void announceDefaultContainers();
    // The display name of a container of the default row, with the owg version suffix
    // and the legacy name of an owg container the client set up itself.
    QString defaultContainerDisplayName(qelv::ContainerEnumNS::DockerContainer container) const;

    // ---- Signals (their order is part of the meta-object) --------------------------

signals:
    void endpointHealthRevisionChanged();
    void processedServerIndexChanged(int index);
    void processedServerChanged();
    void defaultServerIndexChanged(int index);
    void defaultServerNameChanged();
    void defaultServerDescriptionChanged();
    void containersUpdated(const QJsonArray &containers);
    void defaultServerContainersUpdated(const QJsonArray &containers);
    void defaultServerDefaultContainerChanged(int containerIndex);
    void updateApiCountryModel();
    void updateApiServicesModel();
    void hasServersFromGatewayApiChanged();
    void gatewayStacksExpanded();
    void availableProtocolsChanged();
    void availableEnvsChanged();
    void availableSubscriptionsChanged();

    // ---- State ---------------------------------------------------------------------

private:
    // The resolver a row with the built-in DNS container answers on.
    static constexpr char ostreloDnsAddress[] = "172.29.172.254";

    bool isRow(int index) const { return index >= 0 && index < m_rows.size(); }
    // The stored entry, or an empty object outside the rows.
    QJsonObject rowAt(int index) const;

    // Rows and roles.
    QJsonArray m_rows;
    quint64 m_rowsGeneration = 0;
    std::shared_ptr<Settings> m_settings;

    // Selection.
    int m_defaultIndex = -1;
    int m_processedIndex = -1;

    // Queries.
    bool m_useOstreloDns = false;
    Clock m_clock;

    // Pool helpers.
    QSet<QString> m_gatewayCountryCodes;
    QSet<QString> m_gatewayServiceTypes;
    QStringList m_availableProtocols;
    QStringList m_availableEnvs;
    QStringList m_availableSubscriptions;

    // Endpoint health.
    RowLatencyTable m_rowLatency;
    EndpointHealthTable m_endpointHealth;
    int m_endpointHealthRevision = 0;
};

#pragma once

#include <QAbstractListModel>
#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>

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
    // "peer:" + card id, else "uuid:" + connection uuid, else empty (own servers).
    Q_INVOKABLE static QString selectionIdentity(const QJsonObject &serverConfig);

    // ---- Row operations ------------------------------------------------------------

    // ---- Queries -------------------------------------------------------------------

    // ---- Peer rows -----------------------------------------------------------------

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

public slots:
    // A row latency counts only for the card the row dials now; a null card id means
    // the row's own card.
    void setHealthResult(int serverIndex, int latencyMs, const QString &cardId);
    void setHealthResult(int serverIndex, int latencyMs);
    void clearHealthResults();

    // ---- Nodes and dial targets ----------------------------------------------------

public:
    static QStringList nodeIpsOf(const QJsonObject &serverConfig);

public slots:
    QJsonObject hysteriaDialOutbound(int index) const;
    QString hysteriaDialHost(int index) const;
    QString hysteriaDialDomain(int index) const;
    QJsonObject proxyDialOutbound(int index) const;
    QString proxyDialHost(int index) const;

    // ---- Display data --------------------------------------------------------------

public:
    // Upper-cased and trimmed, with the aliases that do not name a flag image mapped to
    // ISO codes ("UK" -> "GB", "TALLINN" -> "EE", ...).
    static QString countryCodeAlias(const QString &code);
    QString serverDescriptionText(const QJsonObject &serverConfig, int serverIndex) const;
    bool hasBuiltinDnsContainer(int serverIndex) const;
    bool rowHasInstalledContainers(int serverIndex) const;

private:
    void announceProcessedContainers();
    void announceDefaultContainers();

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

    // Pool helpers.
    QSet<QString> m_gatewayCountryCodes;
    QSet<QString> m_gatewayServiceTypes;
    QStringList m_availableProtocols;
    QStringList m_availableEnvs;
    QStringList m_availableSubscriptions;

    // Endpoint health.
    RowLatencyTable m_rowLatency;

    // Tests load rows and reach the derived lists through this hook.
    friend class ServersModelTestAccess;
};

/*
 * Presents the stored server rows, each a JSON object, as a list model and derives the display
 * values from them. data() takes a row by index and passes it to helpers that need no model state
 * and accept either the raw row or a RowParts with its nested objects already taken out. A rename
 * runs the other way, through setData into Settings and only after that into m_rows. The
 * constructor wires the signals, so a change of the default index, of row data or of the whole
 * list also triggers the signals and recomputations that depend on it.
 */
#include "serversmodel.h"

#include "apiutils.h"
#include "containerprops.h"
#include "jsonfields.h"
#include "logger.h"
#include "settings.h"

#include <QJsonValue>

using namespace qelv;

namespace {

Logger logger("ServersModel");

// Names in the order roleNames() inserts them.
const QList<QPair<int, QByteArray>> &roleTable()
{
    // Built on the first call and shared afterwards. setProcessedServerData matches its role text
    // against these names, so renaming one here also changes what that method accepts.
    static const QList<QPair<int, QByteArray>> table = {
        {ServersModel::NameRole, "name"},
        {ServersModel::ServerDescriptionRole, "serverDescription"},
        {ServersModel::CollapsedServerDescriptionRole, "collapsedServerDescription"},
        {ServersModel::ExpandedServerDescriptionRole, "expandedServerDescription"},
        {ServersModel::HostNameRole, "hostName"},
        {ServersModel::EndpointHostRole, "endpointHost"},
        {ServersModel::EndpointDomainRole, "endpointDomain"},
        {ServersModel::CredentialsRole, "credentials"},
        {ServersModel::CredentialsLoginRole, "credentialsLogin"},
        {ServersModel::IsDefaultRole, "isDefault"},
        {ServersModel::IsCurrentlyProcessedRole, "isCurrentlyProcessed"},
        {ServersModel::HasWriteAccessRole, "hasWriteAccess"},
        {ServersModel::ContainsOstreloDnsRole, "containsOstreloDns"},
        {ServersModel::DefaultContainerRole, "defaultContainer"},
        {ServersModel::HasInstalledContainersRole, "hasInstalledContainers"},
        {ServersModel::IsServerFromTelegramApiRole, "isServerFromTelegramApi"},
        {ServersModel::IsServerFromGatewayApiRole, "isServerFromGatewayApi"},
        {ServersModel::ApiConfigRole, "apiConfig"},
        {ServersModel::IsCountrySelectionAvailableRole, "isCountrySelectionAvailable"},
        {ServersModel::ApiAvailableCountriesRole, "apiAvailableCountries"},
        {ServersModel::ApiServerCountryCodeRole, "apiServerCountryCode"},
        {ServersModel::IsAdVisibleRole, "isAdVisible"},
        {ServersModel::AdHeaderRole, "adHeader"},
        {ServersModel::AdDescriptionRole, "adDescription"},
        {ServersModel::AdEndpointRole, "adEndpoint"},
        {ServersModel::ServiceProtocolRole, "serviceProtocol"},
        {ServersModel::ServiceProtocolFilterRole, "serviceProtocolFilter"},
        {ServersModel::ConnectionEnvRole, "connectionEnv"},
        {ServersModel::CountryCodeRole, "countryCode"},
        {ServersModel::CountryNameRole, "countryName"},
        {ServersModel::NodeIpsRole, "nodeIps"},
        {ServersModel::HealthPingRole, "healthPing"},
        {ServersModel::HealthLatencyRole, "healthLatency"},
    };
    return table;
}

QString firstNonEmpty(std::initializer_list<QString> candidates)
{
    // The candidates are all evaluated before the call, so their order sets the preference but
    // saves no work.
    for (const QString &candidate : candidates) {
        if (!candidate.isEmpty())
            return candidate;
    }
    return QString();
}

using jsonfields::text;

QString connectionEnv(const QString &env)
{
    // The longer prefix must be tested first, because a text starting with "custompremium" also
    // starts with "custom". "custompremium1" gives "premium", "custom1" gives "private", and a
    // text with neither prefix passes unchanged.
    if (env.startsWith(QLatin1String("custompremium")))
        return QStringLiteral("premium");
    if (env.startsWith(QLatin1String("custom")))
        return QStringLiteral("private");
    return env;
}

} // namespace

ServersModel::ServersModel(std::shared_ptr<Settings> settings, QObject *parent)
    : QAbstractListModel(parent), m_settings(std::move(settings))
{
    // The parameter was moved from in the initialiser list, so from here on only m_settings may be
    // used. It can be null, which turns the option off.
    m_useOstreloDns = m_settings ? m_settings->useOstreloDns() : false;

    // The name signal is forwarded for every new index, even one that is no row, such as after the
    // last row has gone. The handler below stops in that case, as there is no container to
    // announce.
    connect(this, &ServersModel::defaultServerIndexChanged, this, &ServersModel::defaultServerNameChanged);
    connect(this, &ServersModel::defaultServerIndexChanged, this, [this](int index) {
        if (!isRow(index))
            return;
        emit defaultServerDefaultContainerChanged(ContainerProps::containerFromString(
            text(rowAt(index), "defaultContainer")));
        emit defaultServerNameChanged();
        announceDefaultContainers();
    });
    // Each dataChanged passes here, whichever method emits it, so an edit of the default row also
    // announces its name and description. processedServerChanged goes out for every range, even
    // one that does not include the processed row.
    connect(this, &ServersModel::dataChanged, this, [this](const QModelIndex &topLeft, const QModelIndex &bottomRight) {
        for (int row = topLeft.row(); row <= bottomRight.row(); ++row) {
            if (row == m_defaultIndex) {
                emit defaultServerNameChanged();
                emit defaultServerDescriptionChanged();
            }
        }
        emit processedServerChanged();
    });
    // Tied to the signal rather than to one method, so that every reset is followed by the
    // recomputation, whatever started it.
    connect(this, &ServersModel::modelReset, this, &ServersModel::recomputeGatewayStacks);
    // A list that could not be read at start (a keyring unlocked later) is shown once it can.
    if (m_settings)
        connect(m_settings.get(), &Settings::serversListReadable, this, &ServersModel::resetModel);
    // Edits written together after a burst that the file did not take are undone: the rows
    // show what is stored again.
    if (m_settings)
        connect(m_settings.get(), &Settings::serversListNotStored, this, [this](int edits) {
            logger.warning() << "[SERVERS]" << edits << "edits of server rows were not stored and are undone";
            resetModel();
        });
}

ServersModel::~ServersModel() = default;

int ServersModel::rowCount(const QModelIndex &) const
{
    return m_rows.size();
}

int ServersModel::getServersCount() const
{
    return m_rows.size();
}

qulonglong ServersModel::rowsGeneration() const
{
    return m_rowsGeneration;
}

QJsonObject ServersModel::rowAt(int index) const
{
    // An index that is no row gives an empty object. A caller that must tell this from a real row
    // has to ask isRow first, as the handler in the constructor does.
    return isRow(index) ? m_rows.at(index).toObject() : QJsonObject();
}

QHash<int, QByteArray> ServersModel::roleNames() const
{
    QHash<int, QByteArray> names;
    for (const auto &[role, name] : roleTable())
        names.insert(role, name);
    return names;
}

QVariant ServersModel::data(int row, int role) const
{
    // For a row out of range index() returns an invalid index, which the other overload answers
    // with an empty QVariant.
    return data(index(row, 0), role);
}

// Takes the two nested objects out once, so that several values of one row can be derived without
// looking them up each time. A missing object becomes an empty one. In the initialisers, row means
// the parameter, so they do not depend on the order of the members.
ServersModel::RowParts::RowParts(const QJsonObject &row)
    : row(row),
      api(row.value(QLatin1String("api_config")).toObject()),
      display(row.value(QLatin1String("displayInfo")).toObject())
{
}

QString ServersModel::nameOf(const QJsonObject &row, const QLocale &language)
{
    return nameOf(RowParts(row), language);
}

QString ServersModel::nameOf(const RowParts &parts, const QLocale &language)
{
    const QJsonObject &row = parts.row;
    // Rows of version 0 keep their name under "description", the key setData also writes for them,
    // and fall back to the host name.
    if (ApiUtils::configVersion(row) == 0)
        return firstNonEmpty({text(row, "description"), text(row, "hostName")});
    // setData sets this flag on a rename. Without the check, the pool name would go on hiding the
    // name the user typed.
    if (!row.value(QLatin1String("nameOverriddenByUser")).toBool()) {
        const QString poolName = localizedPoolName(
            text(parts.display, "pool"), parts.display.value(QLatin1String("poolTranslation")).toObject(), language);
        if (!poolName.isEmpty())
            return poolName;
    }
    return text(row, "name");
}

QString ServersModel::serviceProtocolOf(const QJsonObject &row)
{
    return serviceProtocolOf(RowParts(row));
}

QString ServersModel::serviceProtocolOf(const RowParts &parts)
{
    // Only the display text is lower-cased here; a "service_protocol" goes to canonicalProtocolKey
    // as it is stored.
    return canonicalProtocolKey(
        firstNonEmpty({text(parts.api, "service_protocol"), text(parts.display, "protocol").toLower()}));
}

QString ServersModel::serviceProtocolFilterOf(const QJsonObject &row)
{
    return serviceProtocolFilterOf(RowParts(row));
}

QString ServersModel::serviceProtocolFilterOf(const RowParts &parts)
{
    // Unlike serviceProtocolOf, this skips canonicalProtocolKey and has the default container as a
    // third source, so the two can give different texts for the same row.
    QString protocol = firstNonEmpty({text(parts.api, "service_protocol"), text(parts.display, "protocol")});
    if (protocol.isEmpty()) {
        protocol = ContainerProps::containerTypeToProtocolString(
            ContainerProps::containerFromString(text(parts.row, "defaultContainer")));
        // "none" stands for no protocol and is turned into an empty text, the same answer as for a
        // row without any source.
        if (protocol == QLatin1String("none"))
            protocol.clear();
    }
    return protocol.toLower();
}

QString ServersModel::connectionEnvOf(const QJsonObject &row)
{
    // Reads its one nested object directly, since building a RowParts would also extract
    // "displayInfo", which is not needed here.
    return connectionEnv(text(row.value(QLatin1String("api_config")).toObject(), "env"));
}

QString ServersModel::connectionEnvOf(const RowParts &parts)
{
    return connectionEnv(text(parts.api, "env"));
}

QString ServersModel::countryCodeOf(const QJsonObject &row)
{
    return countryCodeOf(RowParts(row));
}

QString ServersModel::countryCodeOf(const RowParts &parts)
{
    // The first non-empty code wins: with "server_country_code" "DE" and "user_country_code" "US"
    // the result comes from "DE". The alias is applied after the choice, to the chosen code alone.
    return countryCodeAlias(firstNonEmpty({text(parts.api, "server_country_code"), text(parts.api, "user_country_code"),
                                           text(parts.api, "country_code"), text(parts.display, "countryCode")}));
}

QString ServersModel::countryNameOf(const QJsonObject &row)
{
    return countryNameOf(RowParts(row));
}

QString ServersModel::countryNameOf(const RowParts &parts)
{
    // The user's country has no counterpart among the names, so a row with only
    // "user_country_code" gets a code but an empty name.
    return firstNonEmpty({text(parts.api, "server_country_name"), text(parts.api, "country_name"),
                          text(parts.display, "countryName")});
}

bool ServersModel::healthPingOf(const QJsonObject &row)
{
    return healthPingOf(serviceProtocolOf(row));
}

bool ServersModel::healthPingOf(const QString &serviceProtocol)
{
    // Expects the key as serviceProtocolOf returns it, because the comparison is exact and
    // case-sensitive. An empty or unknown protocol gives true.
    return serviceProtocol != QLatin1String("owg") && serviceProtocol != QLatin1String("wireguard");
}

QVariant ServersModel::data(const QModelIndex &index, int role) const
{
    // An index kept from before the list shrank still counts as valid, so its row is also checked
    // against the present size.
    if (!index.isValid() || index.row() >= m_rows.size())
        return QVariant();

    const int rowIndex = index.row();
    const QJsonObject row = m_rows.at(rowIndex).toObject();
    const QJsonObject api = row.value(QLatin1String("api_config")).toObject();
    const QJsonObject serviceInfo = api.value(QLatin1String("service_info")).toObject();
    const int version = ApiUtils::configVersion(row);

    switch (role) {
    // Without settings the name is localized for the default QLocale.
    case NameRole: return nameOf(row, m_settings ? m_settings->getAppLanguage() : QLocale());
    case ServerDescriptionRole: return serverDescriptionText(row, rowIndex);
    case CollapsedServerDescriptionRole:
    case ExpandedServerDescriptionRole: return QVariant();
    case HostNameRole: return text(row, "hostName");
    case CredentialsRole: return QVariant::fromValue(ServerCredentials::fromServerConfig(row));
    case CredentialsLoginRole: return ServerCredentials::fromServerConfig(row).userName;
    case IsDefaultRole: return rowIndex == m_defaultIndex;
    case IsCurrentlyProcessedRole: return rowIndex == m_processedIndex;
    case HasWriteAccessRole: return ServerCredentials::fromServerConfig(row).hasWriteAccess();
    case ContainsOstreloDnsRole: return text(row, "dns1") == QLatin1String(ostreloDnsAddress);
    case DefaultContainerRole:
        return static_cast<int>(ContainerProps::containerFromString(text(row, "defaultContainer")));
    case HasInstalledContainersRole: return rowHasInstalledContainers(rowIndex);
    // Version 0, which nameOf and setData treat separately, makes both this role and the next one
    // false.
    case IsServerFromTelegramApiRole: return version == 1;
    case IsServerFromGatewayApiRole: return version == 2;
    case ApiConfigRole: return api;
    case IsCountrySelectionAvailableRole: return !api.value(QLatin1String("available_countries")).toArray().isEmpty();
    case ApiAvailableCountriesRole: return api.value(QLatin1String("available_countries")).toArray();
    // This is the code exactly as stored; CountryCodeRole gives the one with fallbacks and alias
    // applied.
    case ApiServerCountryCodeRole: return text(api, "server_country_code");
    case IsAdVisibleRole: return serviceInfo.value(QLatin1String("is_ad_visible")).toBool();
    case AdHeaderRole: return text(serviceInfo, "ad_header");
    case AdDescriptionRole: return text(serviceInfo, "ad_description");
    case AdEndpointRole: return text(serviceInfo, "ad_endpoint");
    case ServiceProtocolRole: return serviceProtocolOf(row);
    case ServiceProtocolFilterRole: return serviceProtocolFilterOf(row);
    case ConnectionEnvRole: return connectionEnvOf(row);
    case CountryCodeRole: return countryCodeOf(row);
    case CountryNameRole: return countryNameOf(row);
    case NodeIpsRole: return nodeIpsOf(row);
    case EndpointHostRole:
        // Both dial hosts are looked up even when the row has a host name, since the arguments are
        // evaluated first. A host name in the row still wins.
        return firstNonEmpty({text(row, "hostName"), hysteriaDialHost(rowIndex), proxyDialHost(rowIndex)});
    case EndpointDomainRole: {
        const QString domain = hysteriaDialDomain(rowIndex);
        // The domain is given only when it differs from the host name; if the two are equal, the
        // role is an empty text.
        return domain == text(row, "hostName") ? QString() : domain;
    }
    case HealthPingRole: return healthPingOf(row);
    // The lookup uses the card the row has now, so a value measured on its former card reads as
    // RowLatencyTable::noLatency.
    case HealthLatencyRole: return m_rowLatency.latency(rowIndex, text(row, "peerCardId"));
    default: return QVariant();
    }
}

bool ServersModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return false;
    if (role != NameRole)
        return true;

    const int row = index.row();
    QJsonObject server = m_rows.at(row).toObject();
    // This must be the key nameOf reads for the same version, or the new name would be stored
    // without being shown.
    const QString nameKey = ApiUtils::configVersion(server) != 0 ? QStringLiteral("name") : QStringLiteral("description");
    server.insert(nameKey, value.toString());
    server.insert(QStringLiteral("nameOverriddenByUser"), true);

    // A refused write leaves the row as stored; the caller learns it from the result.
    if (!m_settings || !m_settings->editServer(row, server, Settings::ListWrite::Coalesced)) {
        logger.warning() << "Renaming server" << row << "was not stored";
        return false;
    }
    // The row changes only once Settings has accepted the edit, and before the signals go out,
    // because their receivers read the new name back from the model.
    m_rows.replace(row, server);

    if (row == m_defaultIndex)
        emit defaultServerNameChanged();
    emit dataChanged(index, index);
    return true;
}

bool ServersModel::setProcessedServerData(const QString &roleString, const QVariant &value)
{
    const QHash<int, QByteArray> names = roleNames();
    for (auto it = names.cbegin(); it != names.cend(); ++it) {
        // The hash is keyed by role, so the name has to be searched for. An unknown name gives
        // false, and so does a processed index that is no row, as index() is then invalid and
        // setData refuses it.
        if (QString::fromLatin1(it.value()) == roleString)
            return setData(index(m_processedIndex, 0), value, it.key());
    }
    return false;
}

void ServersModel::onTranslationsUpdated()
{
    // An empty list has no last row, so the range below could not be formed.
    if (m_rows.isEmpty())
        return;
    // Pool names are localized on each read and not stored, so announcing all rows is enough to
    // make views fetch them in the new language.
    emit dataChanged(index(0, 0), index(m_rows.size() - 1, 0));
    emit defaultServerNameChanged();
}

// The prefix keeps the two kinds of id apart: card "7" gives "peer:7" and connection "7" gives
// "uuid:7". The card wins when a row has both. A row with neither gives an empty text, so two
// empty results do not mean the same row.
QString ServersModel::selectionIdentity(const QJsonObject &serverConfig)
{
    const QString cardId = text(serverConfig, "peerCardId");
    if (!cardId.isEmpty())
        return QStringLiteral("peer:") + cardId;
    const QString uuid = text(serverConfig.value(QLatin1String("api_config")).toObject(), "connection_uuid");
    if (!uuid.isEmpty())
        return QStringLiteral("uuid:") + uuid;
    return QString();
}

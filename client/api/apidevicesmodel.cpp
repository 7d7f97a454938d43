/*
 * Lists the devices of an account for views. An update replaces all rows with the entries of one
 * source type, in the order they came, and each read turns the stored texts into what the view
 * asks for: some pass through as they are, the download time becomes a local date, and the match
 * with this installation is worked out against the shared settings.
 */
#include "apidevicesmodel.h"

#include "jsonfields.h"
#include "logger.h"
#include "settings.h"

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>

using qelv::jsonfields::text;

namespace {

Logger logger(QStringLiteral("ApiDevicesModel"));

const QString deviceSource = QStringLiteral("gateway_account");
const QString datePattern = QStringLiteral("d MMM yyyy");

} // namespace

// The model shares ownership of the settings, so they live at least as long as it does. A null
// pointer is accepted and makes no row the current device.
ApiDevicesModel::ApiDevicesModel(std::shared_ptr<Settings> settings, QObject *parent)
    : QAbstractListModel(parent), m_settings(std::move(settings))
{
}

int ApiDevicesModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_issuedConfigs.size());
}

QVariant ApiDevicesModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_issuedConfigs.size())
        return QVariant();

    const IssuedConfigInfo &device = m_issuedConfigs.at(index.row());
    switch (role) {
    case OsVersionRole:
        return device.osVersion;
    case SupportTagRole:
        return device.installationUuid;
    case CountryCodeRole:
        return device.countryCode;
    case LastUpdateRole: {
        const QDateTime lastUpdate = QDateTime::fromString(device.lastDownloaded, Qt::ISODate);
        // The conversion to local time can move the day: "2024-05-31T23:30:00Z" shows as 1 Jun
        // 2024 at UTC+2. A text that is no ISO date gives an empty string.
        return lastUpdate.isValid() ? lastUpdate.toLocalTime().toString(datePattern) : QString();
    }
    case IsCurrentDeviceRole:
        return isCurrentDevice(device);
    default:
        return QVariant();
    }
}

QHash<int, QByteArray> ApiDevicesModel::roleNames() const
{
    return {
        {OsVersionRole, "osVersion"},
        {SupportTagRole, "supportTag"},
        {CountryCodeRole, "countryCode"},
        {LastUpdateRole, "lastUpdate"},
        {IsCurrentDeviceRole, "isCurrentDevice"},
    };
}

void ApiDevicesModel::updateModel(const QJsonArray &issuedConfigs)
{
    beginResetModel();
    m_issuedConfigs.clear();
    for (const QJsonValue &value : issuedConfigs) {
        const QJsonObject issued = value.toObject();
        if (text(issued, "source_type") != deviceSource)
            continue;
        // Filled by position: all seven fields are strings, so the order here must follow the
        // struct, as a swapped pair would still compile.
        m_issuedConfigs.append(IssuedConfigInfo{
            text(issued, "installation_uuid"), text(issued, "worker_last_updated"),
            text(issued, "last_downloaded"), text(issued, "source_type"), text(issued, "os_version"),
            text(issued, "server_country_name"), text(issued, "server_country_code")});
    }
    endResetModel();
}

// A device the service lists without an identifier is not this one, even while this
// installation has none yet.
bool ApiDevicesModel::isCurrentDevice(const IssuedConfigInfo &device) const
{
    if (device.installationUuid.isEmpty() || !m_settings)
        return false;
    // The settings are asked at each call and the result is not kept in the row.
    return device.installationUuid == m_settings->getInstallationUuid(false);
}

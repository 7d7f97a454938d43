/*
 * Turns two service answers into one flat list for views: the countries make the rows, and the
 * issued configurations are kept beside them in a hash keyed by country code. The two are joined
 * only when a view reads a row, so the update methods may run in either order. The current row is
 * separate state, set by a matching country code or through the property.
 */
#include "apicountrymodel.h"

#include "jsonfields.h"
#include "logger.h"

#include <QJsonObject>
#include <QJsonValue>

using qelv::jsonfields::text;

namespace {

Logger logger(QStringLiteral("ApiCountryModel"));

const QString nativeConfigSource = QStringLiteral("country_config");

} // namespace

ApiCountryModel::ApiCountryModel(QObject *parent) : QAbstractListModel(parent) {}

int ApiCountryModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_countries.size());
}

QVariant ApiCountryModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_countries.size())
        return QVariant();

    const CountryInfo &country = m_countries.at(index.row());
    // value() gives a default entry for a country with no issued configuration: its empty source
    // type makes isIssued false, and its two equal empty times make isWorkerExpired false.
    const IssuedConfigInfo issued = m_issuedConfigs.value(country.countryCode);
    switch (role) {
    case CountryNameRole:
        return country.countryName;
    case CountryCodeRole:
        return country.countryCode;
    case CountryImageCodeRole:
        return country.countryCode.toUpper();
    case IsIssuedRole:
        return issued.sourceType == nativeConfigSource;
    case IsWorkerExpiredRole:
        // The service writes both times in one form, so their texts sort as the times do.
        if (issued.lastDownloaded == issued.workerLastUpdated)
            return false;
        // A file last downloaded at "2024-03-01T10:00:00Z" for a worker updated at
        // "2024-03-05T08:00:00Z" compares as smaller, so it counts as expired.
        return issued.lastDownloaded < issued.workerLastUpdated;
    default:
        return QVariant();
    }
}

QHash<int, QByteArray> ApiCountryModel::roleNames() const
{
    return {
        {CountryNameRole, "countryName"},
        {CountryCodeRole, "countryCode"},
        {CountryImageCodeRole, "countryImageCode"},
        {IsIssuedRole, "isIssued"},
        {IsWorkerExpiredRole, "isWorkerExpired"},
    };
}

void ApiCountryModel::updateModel(const QJsonArray &countries, const QString &currentCountryCode)
{
    beginResetModel();
    m_countries.clear();
    m_countries.reserve(countries.size());
    for (int i = 0; i < countries.size(); ++i) {
        const QJsonObject country = countries.at(i).toObject();
        CountryInfo info{text(country, "server_country_name"), text(country, "server_country_code")};
        if (info.countryCode == currentCountryCode) {
            // Each array element gets a row, even one that is no object, so the array position is
            // also the row: codes "de", "fr", "nl" with "fr" current give 1. When a code repeats,
            // the last match stands.
            m_currentIndex = i;
            emit currentIndexChanged(i);
        }
        m_countries.append(info);
    }
    endResetModel();
}

void ApiCountryModel::updateIssuedConfigsInfo(const QJsonArray &issuedConfigs)
{
    beginResetModel();
    m_issuedConfigs.clear();
    for (const QJsonValue &value : issuedConfigs) {
        const QJsonObject issued = value.toObject();
        if (text(issued, "source_type") != nativeConfigSource)
            continue;
        // A later entry for the same country replaces the earlier one. The fields are filled by
        // position and are all strings, so a swapped pair would still compile.
        m_issuedConfigs.insert(text(issued, "server_country_code"),
                               IssuedConfigInfo{text(issued, "installation_uuid"),
                                                text(issued, "worker_last_updated"),
                                                text(issued, "last_downloaded"), text(issued, "source_type"),
                                                text(issued, "os_version")});
    }
    endResetModel();
}

int ApiCountryModel::getCurrentIndex() const
{
    return m_currentIndex;
}

void ApiCountryModel::setCurrentIndex(int i)
{
    m_currentIndex = i;
    emit currentIndexChanged(i);
}

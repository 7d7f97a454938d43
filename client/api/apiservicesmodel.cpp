/*
 * Parses the service catalogue into plain records and serves them to views in two ways: row by row
 * through the list roles, and through getters for the one picked service. Both ways format values
 * in the same method, so a list and a details page show the same text. The rows must be loaded
 * before a service is picked, because the index is checked against the rows present at that
 * moment. Whether a service is premium, free or neither decides its card text, availability and
 * order.
 */
#include "apiservicesmodel.h"

#include "apiutils.h"

#include <QDateTime>
#include <QRegularExpression>

namespace {

const QString premiumAccessType = QStringLiteral("qelv-access");
const QString displayDateFormat = QStringLiteral("d MMM yyyy");

// A missing key or a value that is no string gives an empty string; a JSON number is not
// converted, so 30 gives "" and only "30" gives "30".
QString text(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toString();
}

// QString::arg warns about a text without place markers; such a text stays as it is.
QString withSpeed(const QString &description, const QString &speed)
{
    // The pattern needs a digit after the percent sign: "Up to %1 MBit/s" with speed "200" becomes
    // "Up to 200 MBit/s", while "100% private" has no marker and is returned unchanged. The
    // expression is built once, on the first call.
    static const QRegularExpression placeMarker(QStringLiteral("%L?[0-9]"));
    return description.contains(placeMarker) ? description.arg(speed) : description;
}

// Gives an empty string for a missing or unreadable date, so the view gets no half-formed text.
// The day shown is that of the local time zone, which can differ from the day written in a UTC
// time.
QString displayDate(const QString &isoDate)
{
    const QDateTime date = QDateTime::fromString(isoDate, Qt::ISODate);
    return date.isValid() ? date.toLocalTime().toString(displayDateFormat) : QString();
}

} // namespace

ApiServicesData ApiServicesData::fromJson(const QJsonObject &service)
{
    const QJsonObject info = service.value(QLatin1String("service_info")).toObject();
    const QJsonObject description = service.value(QLatin1String("service_description")).toObject();
    const QJsonValue available = service.value(QLatin1String("is_available"));

    ApiServicesData data;
    // Only a real boolean can mark a service unavailable; a missing key or another type counts as
    // available.
    data.isServiceAvailable = available.isBool() ? available.toBool() : true;
    data.serviceType = ApiUtils::planOrServiceType(service);
    data.serviceProtocol = text(service, "service_protocol");
    data.storeEndpoint = text(service, "store_endpoint");
    data.name = text(info, "name");
    data.speed = text(info, "speed");
    data.timeLimit = text(info, "timelimit");
    data.region = text(info, "region");
    data.price = text(info, "price");
    data.serviceDescription = text(description, "description");
    data.features = text(description, "features");
    data.cardDescription = text(description, "card_description");
    // The whole object is kept beside the fields picked from it, so getSelectedServiceInfo can
    // also hand out keys that have no field here.
    data.serviceInfo = info;
    data.subscriptionEndDate = text(service.value(QLatin1String("subscription")).toObject(), "end_date");
    data.availableCountries = service.value(QLatin1String("available_countries")).toArray();
    return data;
}

ApiServicesModel::ApiServicesModel(QObject *parent) : QAbstractListModel(parent) {}

int ApiServicesModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_services.size());
}

QVariant ApiServicesModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.parent().isValid() || index.row() < 0 || index.row() >= m_services.size())
        return QVariant();
    return roleValue(m_services.at(index.row()), role);
}

QHash<int, QByteArray> ApiServicesModel::roleNames() const
{
    return {
        {NameRole, "name"},
        {CardDescriptionRole, "cardDescription"},
        {ServiceDescriptionRole, "serviceDescription"},
        {IsServiceAvailableRole, "isServiceAvailable"},
        {SpeedRole, "speed"},
        {TimeLimitRole, "timeLimit"},
        {RegionRole, "region"},
        {FeaturesRole, "features"},
        {PriceRole, "price"},
        {EndDateRole, "endDate"},
        {OrderRole, "order"},
        {ServiceProtocolRole, "serviceProtocol"},
    };
}

// Two identifiers count as premium, since serviceType holds either a plan or, when the plan is
// empty, a service type.
bool ApiServicesModel::isPremiumType(const QString &serviceType)
{
    return serviceType == ApiUtils::premiumPlanId() || serviceType == premiumAccessType;
}

bool ApiServicesModel::isFreeType(const QString &serviceType)
{
    return serviceType == ApiUtils::freePlanId();
}

// Takes the service rather than a row so that data() and getSelectedServiceData() share it. A
// service that is neither premium nor free falls through to the last return of the cases that tell
// them apart.
QVariant ApiServicesModel::roleValue(const ApiServicesData &service, int role) const
{
    const bool premium = isPremiumType(service.serviceType);
    const bool free = isFreeType(service.serviceType);
    switch (role) {
    case NameRole:
        return service.name;
    case CardDescriptionRole:
        if (premium)
            return withSpeed(service.cardDescription, service.speed);
        if (free) {
            if (service.isServiceAvailable)
                return service.cardDescription;
            // The note is appended as HTML, so the view has to render this text as rich text for
            // the colour to show.
            return service.cardDescription
                + tr("<p><a style=\"color: #EB5757;\">Not available in your region. If you have VPN enabled, "
                     "disable it, return to the previous screen, and try again.</a>");
        }
        return service.serviceDescription;
    case ServiceDescriptionRole:
        return service.serviceDescription;
    case IsServiceAvailableRole:
        // The flag from the service counts for the free plan alone; any other service reads as
        // available even when its flag is false.
        return !free || service.isServiceAvailable;
    case SpeedRole:
        return tr("%1 MBit/s").arg(service.speed);
    case TimeLimitRole:
        // A limit of "0" shows as no text at all, while "30" shows as "30 days".
        return service.timeLimit == QLatin1String("0") ? QString() : tr("%1 days").arg(service.timeLimit);
    case RegionRole:
        return service.region;
    case FeaturesRole:
        return service.features;
    case PriceRole:
        return service.price == QLatin1String("free") ? tr("Free") : service.price;
    case EndDateRole:
        return displayDate(service.subscriptionEndDate);
    // A premium service answers the number 0 and a free one the number 1; any other answers its
    // protocol text, so the type of the value depends on the service.
    case OrderRole:
        if (premium)
            return 0;
        if (free)
            return 1;
        return service.serviceProtocol;
    case ServiceProtocolRole:
        return service.serviceProtocol;
    default:
        return QVariant();
    }
}

void ApiServicesModel::updateModel(const QJsonObject &data)
{
    beginResetModel();
    m_services.clear();
    m_countryCode = text(data, "user_country_code");
    const QJsonArray services = data.value(QLatin1String("services")).toArray();
    // toArray() is empty when "services" is missing, which is how a lone service object is
    // recognised: it is parsed from the top level, becomes row 0 and is picked at once. Its
    // country code stays empty unless the object carries "user_country_code" itself.
    if (services.isEmpty()) {
        m_services.append(ApiServicesData::fromJson(data));
        m_selectedServiceIndex = 0;
    } else {
        for (const QJsonValue &service : services)
            m_services.append(ApiServicesData::fromJson(service.toObject()));
    }
    endResetModel();
}

void ApiServicesModel::setServiceIndex(int index)
{
    // With three rows, 2 is kept while 3 and -5 both become -1. Before the first update there are
    // no rows, so any index becomes -1.
    m_selectedServiceIndex = index >= 0 && index < m_services.size() ? index : -1;
}

// The pointer leads into m_services and is valid only until the next updateModel, so callers use
// it at once and do not keep it. The range is checked again here because the rows may have been
// replaced by fewer since the index was set.
const ApiServicesData *ApiServicesModel::selectedService() const
{
    if (m_selectedServiceIndex < 0 || m_selectedServiceIndex >= m_services.size())
        return nullptr;
    return &m_services.at(m_selectedServiceIndex);
}

QJsonObject ApiServicesModel::getSelectedServiceInfo() const
{
    const ApiServicesData *service = selectedService();
    return service ? service->serviceInfo : QJsonObject();
}

QString ApiServicesModel::getSelectedServiceType() const
{
    const ApiServicesData *service = selectedService();
    return service ? service->serviceType : QString();
}

bool ApiServicesModel::isSelectedServicePremium() const
{
    const ApiServicesData *service = selectedService();
    return service && isPremiumType(service->serviceType);
}

QString ApiServicesModel::getSelectedServiceProtocol() const
{
    const ApiServicesData *service = selectedService();
    return service ? service->serviceProtocol : QString();
}

QString ApiServicesModel::getSelectedServiceName() const
{
    const ApiServicesData *service = selectedService();
    return service ? service->name : QString();
}

QJsonArray ApiServicesModel::getSelectedServiceCountries() const
{
    const ApiServicesData *service = selectedService();
    return service ? service->availableCountries : QJsonArray();
}

// Belongs to the whole answer and not to the picked service, so it needs no selection.
QString ApiServicesModel::getCountryCode() const
{
    return m_countryCode;
}

QString ApiServicesModel::getStoreEndpoint() const
{
    const ApiServicesData *service = selectedService();
    return service ? service->storeEndpoint : QString();
}

QVariant ApiServicesModel::getSelectedServiceData(const QString &roleString) const
{
    const ApiServicesData *service = selectedService();
    if (!service)
        return QVariant();
    // The names in roleNames() double as the keys of this lookup, so renaming one there also
    // changes what callers must pass here. The match is exact and case-sensitive: "price" gives
    // the formatted price, "Price" an invalid value.
    const QHash<int, QByteArray> roles = roleNames();
    for (auto it = roles.cbegin(); it != roles.cend(); ++it) {
        if (QString::fromLatin1(it.value()) == roleString)
            return roleValue(*service, it.key());
    }
    return QVariant();
}

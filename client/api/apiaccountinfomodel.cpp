/*
 * Turns the gateway's account answer into the single row of texts and flags that views read by
 * role. updateModel() replaces the parsed fields in m_accountInfoData and the stored country,
 * configuration and support JSON inside one model reset. data() then works out each role from that
 * state on every read, so no derived text is cached. The string overload of data() finds the role
 * through roleNames() and goes through the indexed overload, which gives both paths the same
 * answer. The support getters bypass the roles and read m_supportInfo through supportText().
 */
#include "apiaccountinfomodel.h"

#include "apiutils.h"
#include "logger.h"

#include <QDateTime>
#include <QJsonValue>

namespace {

Logger logger(QStringLiteral("AccountInfoModel"));

const QString datePattern = QStringLiteral("d MMM yyyy");
const QString organisationMark = QStringLiteral("QELV");
const QString organisationName = QStringLiteral("Quillomarven");

// The calendar day is the user's, not the service's: 23:30 UTC on the 4th shows as the 5th at
// UTC+2. An invalid moment gives empty text.
QString localDateText(const QDateTime &moment)
{
    return moment.isValid() ? moment.toLocalTime().toString(datePattern) : QString();
}

// The service writes its times as ISO 8601, with or without milliseconds.
QDateTime serviceTime(const QString &stamp)
{
    QDateTime moment = QDateTime::fromString(stamp, Qt::ISODateWithMs);
    if (!moment.isValid())
        moment = QDateTime::fromString(stamp, Qt::ISODate);
    // Still invalid when neither form matched, as for an empty string, so callers have to allow
    // for that.
    return moment;
}

// A missing key or a value that is not a string reads as empty text and so gives an invalid time.
QDateTime serviceTime(const QJsonObject &object, const char *key)
{
    return serviceTime(object.value(QLatin1String(key)).toString());
}

} // namespace

ApiAccountInfoModel::ApiAccountInfoModel(QObject *parent) : QAbstractListModel(parent) {}

int ApiAccountInfoModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 1;
}

QVariant ApiAccountInfoModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount())
        return QVariant();

    const int configType = m_accountInfoData.configType;
    switch (role) {
    case SubscriptionStatusRole:
        return subscriptionStatus();
    case ConnectedDevicesRole:
        // An empty string, not an invalid QVariant, so a text binding gets a string for free plans
        // too.
        if (configType == ApiUtils::FreePlan)
            return QString();
        return tr("%1 out of %2").arg(m_accountInfoData.activeDeviceCount).arg(m_accountInfoData.maxDeviceCount);
    case ServiceDescriptionRole:
        // The mark may stand anywhere and in any case, and the whole description is replaced:
        // "qelv yearly" shows as "Quillomarven".
        if (m_accountInfoData.subscriptionDescription.contains(organisationMark, Qt::CaseInsensitive))
            return organisationName;
        return m_accountInfoData.subscriptionDescription;
    case EndDateRole:
        return endDateText();
    case IsComponentVisibleRole:
        return configType == ApiUtils::PremiumPlan || configType == ApiUtils::ExternalPremium;
    case HasExpiredWorkerRole:
        return hasExpiredWorker();
    case IsProtocolSelectionSupportedRole:
        // A choice needs at least two protocols; with one or none the flag is false.
        return m_accountInfoData.supportedProtocols.size() > 1;
    default:
        return QVariant();
    }
}

// These names are what delegates bind to and what data(const QString &) searches. They must stay
// unique, or that search would depend on the hash's order.
QHash<int, QByteArray> ApiAccountInfoModel::roleNames() const
{
    return {
        {SubscriptionStatusRole, "subscriptionStatus"},
        {ConnectedDevicesRole, "connectedDevices"},
        {ServiceDescriptionRole, "serviceDescription"},
        {EndDateRole, "endDate"},
        {IsComponentVisibleRole, "isComponentVisible"},
        {HasExpiredWorkerRole, "hasExpiredWorker"},
        {IsProtocolSelectionSupportedRole, "isProtocolSelectionSupported"},
    };
}

void ApiAccountInfoModel::updateModel(const QJsonObject &accountInfoObject, const QJsonObject &serverConfig)
{
    // Views read again once endResetModel() runs, so every member has to be replaced before it;
    // anything assigned later would not reach them.
    beginResetModel();
    m_availableCountries = accountInfoObject.value(QLatin1String("available_countries")).toArray();
    m_issuedConfigsInfo = accountInfoObject.value(QLatin1String("issued_configs")).toArray();

    // Filled from defaults and assigned whole, so a field absent from the new answer becomes 0 or
    // empty instead of keeping the previous account's value.
    AccountInfoData info;
    info.activeDeviceCount = accountInfoObject.value(QLatin1String("active_device_count")).toInt();
    info.maxDeviceCount = accountInfoObject.value(QLatin1String("max_device_count")).toInt();
    info.subscriptionEndDate = accountInfoObject.value(QLatin1String("subscription_end_date")).toString();
    info.subscriptionDescription = accountInfoObject.value(QLatin1String("subscription_description")).toString();
    for (const QJsonValue &protocol : accountInfoObject.value(QLatin1String("supported_protocols")).toArray())
        info.supportedProtocols.append(protocol.toString());
    // The plan class comes from the stored server entry, not from the account answer, so both
    // arguments must belong to the same row.
    info.configType = ApiUtils::configType(serverConfig);
    m_accountInfoData = info;

    m_supportInfo = accountInfoObject.value(QLatin1String("support_info")).toObject();
    endResetModel();
}

QVariant ApiAccountInfoModel::data(const QString &roleString) const
{
    const QHash<int, QByteArray> roles = roleNames();
    for (auto it = roles.cbegin(); it != roles.cend(); ++it) {
        if (QString::fromLatin1(it.value()) == roleString)
            return data(index(0), it.key());
    }
    return QVariant();
}

QJsonArray ApiAccountInfoModel::getAvailableCountries() const
{
    return m_availableCountries;
}

QJsonArray ApiAccountInfoModel::getIssuedConfigsInfo() const
{
    return m_issuedConfigsInfo;
}

QString ApiAccountInfoModel::getTelegramBotLink() const
{
    return supportText("telegram");
}

QString ApiAccountInfoModel::getEmailLink() const
{
    return supportText("email");
}

QString ApiAccountInfoModel::getBillingEmailLink() const
{
    return supportText("billing_email");
}

QString ApiAccountInfoModel::getSiteLink() const
{
    return supportText("website_name");
}

QString ApiAccountInfoModel::getFullSiteLink() const
{
    return supportText("website");
}

QString ApiAccountInfoModel::subscriptionStatus() const
{
    // A free plan counts as active whatever end date the answer carries.
    if (m_accountInfoData.configType == ApiUtils::FreePlan)
        return tr("Active");

    const QString &endDate = m_accountInfoData.subscriptionEndDate;
    // The page shows the role as rich text.
    if (!endDate.isEmpty() && ApiUtils::isSubscriptionExpired(endDate))
        return tr("<p><a style=\"color: #EB5757;\">Inactive</a>");

    const QDateTime until = serviceTime(endDate);
    // Reached with an empty end date, or with one that was not judged expired but cannot be read;
    // the status then names no date.
    if (!until.isValid())
        return tr("Active");
    return tr("Active · until %1").arg(localDateText(until));
}

QString ApiAccountInfoModel::endDateText() const
{
    if (m_accountInfoData.configType == ApiUtils::FreePlan)
        return QString();
    return localDateText(QDateTime::fromString(m_accountInfoData.subscriptionEndDate, Qt::ISODate));
}

// The service sends both times as ISO 8601; read as Qt's plain text form they would never
// parse, and two unreadable times compare equal, so the warning could never show.
bool ApiAccountInfoModel::hasExpiredWorker() const
{
    for (const QJsonValue &value : m_issuedConfigsInfo) {
        const QJsonObject issued = value.toObject();
        // Strictly earlier: equal times raise no warning, and one outdated configuration is enough
        // for the whole account.
        if (serviceTime(issued, "last_downloaded") < serviceTime(issued, "worker_last_updated"))
            return true;
    }
    return false;
}

// An absent contact, or one that is not a string, comes back as empty text, also before the first
// update.
QString ApiAccountInfoModel::supportText(const char *key) const
{
    return m_supportInfo.value(QLatin1String(key)).toString();
}

// Installing subscription entries as server rows: a connection already stored for the
// same subscription is updated in place, so the user's choice of the row, its position
// and a name the user gave it survive; anything else becomes a new row.

#include "apiconfigscontroller.h"

#include "jsonfields.h"
#include "serversmodel.h"

#include <QDebug>
#include <QJsonValue>

using qelv::jsonfields::text;

namespace {

// A missing key or a value of another type gives an empty object, so lookups can be chained
// without checks.
QJsonObject objectOf(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toObject();
}

// Makes the target agree with the source for one key, absence included: a dns2 that the new entry
// no longer has disappears from the stored row instead of lingering.
void copyOrRemove(const QJsonObject &from, QJsonObject &to, const char *key)
{
    const QLatin1String name(key);
    if (from.contains(name))
        to.insert(name, from.value(name));
    else
        to.remove(name);
}

} // namespace

bool ApiConfigsController::installSubscriptionConfig(int index)
{
    if (index < 0 || index >= m_subscriptionConfigs.size()) {
        qDebug() << "[SUBSCRIPTION] invalid index" << index;
        return false;
    }
    qDebug() << "[SUBSCRIPTION] install config index:" << index;
    return addOrUpdateSubscriptionServer(m_subscriptionConfigs.at(index).toObject());
}

// Counts entries, not new rows: updates count as well, and two entries for the same connection can
// count twice while sharing one row. A failed entry does not stop the rest.
int ApiConfigsController::installAllSubscriptionConfigs()
{
    int installed = 0;
    const int total = int(m_subscriptionConfigs.size());
    for (int i = 0; i < total; ++i) {
        if (installSubscriptionConfig(i))
            ++installed;
    }
    qDebug() << "[SUBSCRIPTION] install all: imported" << installed << "of" << total;
    return installed;
}

// A stored row is the same connection when subscription, connection_uuid and node_id all agree.
// True means that the row was edited or that the list grew.
bool ApiConfigsController::addOrUpdateSubscriptionServer(const SubscriptionConfigEntry &entry)
{
    QJsonObject apiConfig = objectOf(entry, "api_config");
    const QString uuid = text(apiConfig, "connection_uuid");
    const QString nodeId = text(apiConfig, "node_id");
    const QString subscriptionId = subscriptionIdOfServer(entry);
    qDebug().noquote() << "[SUBSCRIPTION] protocol:" << text(apiConfig, "service_protocol")
                       << "country:" << text(apiConfig, "user_country_code") << "connection:" << uuid
                       << "subscription:" << subscriptionId.left(8);

    // Entries of an id alone are stored with the id as their key too, as every request
    // of a stored row sends the key.
    QJsonObject auth = objectOf(apiConfig, "auth_data");
    // The authentication inside api_config takes precedence over the top-level one. The result is
    // written to both places below, so later readers of either find the same data.
    if (auth.isEmpty())
        auth = objectOf(entry, "auth_data");
    if (!auth.contains(QLatin1String("api_key")) && auth.contains(QLatin1String("id")))
        auth.insert(QStringLiteral("api_key"), auth.value(QLatin1String("id")));
    apiConfig.insert(QStringLiteral("auth_data"), auth);

    QJsonObject newRow = entry;
    newRow.insert(QStringLiteral("auth_data"), auth);
    newRow.insert(QStringLiteral("api_config"), apiConfig);
    const int countBefore = m_serversModel->getServersCount();
    const QString name = text(newRow, "name");

    int match = -1;
    // An entry without a connection_uuid cannot be recognised again, so it skips the search and is
    // added as a new row.
    if (!uuid.isEmpty()) {
        // The first matching row wins and ends the search. Two missing node_id values compare as
        // equal, so entries without nodes still match on the other two.
        for (int i = 0; i < countBefore && match < 0; ++i) {
            const QJsonObject row = m_serversModel->getServerConfig(i);
            const QJsonObject rowApi = objectOf(row, "api_config");
            if (subscriptionIdOfServer(row) == subscriptionId && text(rowApi, "connection_uuid") == uuid
                && text(rowApi, "node_id") == nodeId)
                match = i;
        }
    }

    bool updated = false;
    if (match >= 0) {
        QJsonObject stored = m_serversModel->getServerConfig(match);
        const QString oldHost = text(stored, "hostName");
        // Only these keys follow the feed; whatever else the stored row holds is kept.
        for (const char *key : {"hostName", "dns1", "dns2", "containers", "api_config", "auth_data", "displayInfo",
                                "node_ips", "endpoints"})
            copyOrRemove(newRow, stored, key);
        // An empty description keeps the old one, unlike the keys above, whose absence removes
        // them.
        const QString description = text(newRow, "description");
        if (!description.isEmpty())
            stored.insert(QStringLiteral("description"), description);
        // A name set by the user stays, and an entry without a name does not blank the stored one.
        if (!stored.value(QLatin1String("nameOverriddenByUser")).toBool() && !name.isEmpty())
            stored.insert(QStringLiteral("name"), name);
        updated = m_serversModel->editServer(stored, match);
        qDebug().noquote() << "[SUBSCRIPTION] updated" << name << uuid << nodeId << oldHost << "->"
                           << text(stored, "hostName");
    } else {
        qDebug().noquote() << "[SUBSCRIPTION] adding server" << name;
        m_serversModel->addServer(newRow);
    }

    const int countAfter = m_serversModel->getServersCount();
    qDebug() << "[SUBSCRIPTION] count before:" << countBefore << "after:" << countAfter;
    // An update leaves the count unchanged, so it is judged by the result of editServer; an
    // addition is judged by growth, for example from 3 rows to 4.
    return updated || countAfter > countBefore;
}

/*
 * Holds the subscription id and hands out the stored feed entries, while fetch, reload and install
 * calls report failure or zero at once. The finish signals are emitted inside the call itself, so
 * a listener has to be connected before it calls.
 */
#include "apiconfigscontroller.h"

#include <QJsonValue>

// The subscription feed, installing its entries and reloading them. Until the feed is
// built, nothing is fetched: fetches and reloads end at once without success.

bool ApiConfigsController::fillAvailableServices()
{
    return false;
}

QString ApiConfigsController::getSubscriptionId() const
{
    return m_subscriptionId;
}

void ApiConfigsController::setSubscriptionId(const QString &subscriptionId)
{
    if (subscriptionId == m_subscriptionId)
        return;
    m_subscriptionId = subscriptionId;
    emit subscriptionIdChanged();
}

void ApiConfigsController::fetchSubscriptionConfigs(const QString &subscriptionId, bool shared)
{
    Q_UNUSED(subscriptionId)
    Q_UNUSED(shared)
    emit fetchSubscriptionConfigsFinished(false);
}

QVariantList ApiConfigsController::getSubscriptionConfigs() const
{
    QVariantList configs;
    configs.reserve(m_subscriptionConfigs.size());
    // An entry that is not a JSON object becomes an empty map instead of being skipped, so
    // position i in the list stays position i in m_subscriptionConfigs, which is how installation
    // addresses entries.
    for (const QJsonValue &entry : m_subscriptionConfigs)
        configs.append(entry.toObject().toVariantMap());
    return configs;
}

bool ApiConfigsController::installSubscriptionConfig(int index)
{
    Q_UNUSED(index)
    return false;
}

int ApiConfigsController::installAllSubscriptionConfigs()
{
    return 0;
}

void ApiConfigsController::refreshSubscriptionConfigs() {}

void ApiConfigsController::checkCatalogVersion() {}

void ApiConfigsController::pruneAbsentRowsForFetched() {}

// A silent reload ends without a signal, so its caller must not wait for one.
void ApiConfigsController::reloadSubscriptionConfigs(bool silent, const QString &subscriptionId)
{
    Q_UNUSED(subscriptionId)
    if (!silent)
        emit reloadSubscriptionConfigsFinished(false);
}

void ApiConfigsController::setLegacyFetchAllowed(std::function<bool(QString)> predicate)
{
    m_legacyFetchAllowed = std::move(predicate);
}

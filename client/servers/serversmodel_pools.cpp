/*
 * Derives filter values, pool keys and subscription ids from the JSON server rows and keeps the
 * lists built from them. The helpers that take a row, a name or a translation read only their
 * arguments. The recompute methods walk all rows, compare the outcome with the cached member and
 * emit a change signal only on a difference. The protocol query for the "other" group reads the
 * cached subscription list, so that list must be recomputed after a row change before the query is
 * made.
 */
#include "serversmodel.h"

#include "apiutils.h"
#include "settings.h"

#include <QJsonValue>
#include <QSet>

namespace {

// Passed as a subscription id, this selects the rows that belong to none of the listed
// subscriptions.
const QString otherSubscriptions = QStringLiteral("__other__");

// Two spellings of the same protocol occur in rows and cards. Both are matched without regard to
// case, so filters and display names treat them as one.
bool isOwgMobile(const QString &protocol)
{
    return protocol.compare(QLatin1String("owg-mobile"), Qt::CaseInsensitive) == 0
        || protocol.compare(QLatin1String("OstreloWgMobile"), Qt::CaseInsensitive) == 0;
}

// The pool part of a card id "pool:protocol"; empty without a ':' or with one at the
// start.
QString poolOfCardId(const QString &cardId)
{
    // The last colon splits the id, so a pool name may contain colons itself: "a:b:owg" gives
    // "a:b".
    const int colon = cardId.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return QString();
    return cardId.left(colon);
}

// Replaces the list and emits the signal only when the content changed.
template<typename Signal>
void replaceList(ServersModel *model, QStringList &stored, const QStringList &fresh, Signal changed)
{
    // The comparison depends on order, so callers must pass a list in a repeatable order or the
    // signal fires without a real change.
    if (stored == fresh)
        return;
    // Stored before the signal, so a slot that reads the list back gets the new content.
    stored = fresh;
    emit(model->*changed)();
}

// Each value once, in the order first seen; a set keeps that linear in the rows.
class FirstSeen
{
public:
    void add(const QString &value)
    {
        // Empty values are dropped, so a row without the value adds no blank entry to a filter
        // list.
        if (!value.isEmpty() && !m_seen.contains(value)) {
            m_seen.insert(value);
            m_values.append(value);
        }
    }
    QStringList values() const { return m_values; }

private:
    QSet<QString> m_seen;
    QStringList m_values;
};

} // namespace

QString ServersModel::canonicalProtocolKey(const QString &protocol)
{
    // Other names pass through unchanged, including their case, so two spellings that differ only
    // in case stay separate keys.
    return isOwgMobile(protocol) ? QStringLiteral("owg") : protocol;
}

QString ServersModel::serviceProtocolDisplayName(const QString &protocol)
{
    return isOwgMobile(protocol) ? QStringLiteral("OstreloWG Mobile") : protocol;
}

// Languages other than Russian and Ukrainian use the "en" entry. A missing entry falls back to the
// trimmed pool name, not to the English text.
QString ServersModel::localizedPoolName(const QString &pool, const QJsonObject &translation, const QLocale &locale)
{
    QString code = QStringLiteral("en");
    if (locale.language() == QLocale::Russian)
        code = QStringLiteral("ru");
    else if (locale.language() == QLocale::Ukrainian)
        code = QStringLiteral("uk");

    QString name = translation.value(code).toString().trimmed();
    // Translations may carry the Ukrainian name under "ua" instead of "uk"; "uk" wins when both
    // are filled.
    if (name.isEmpty() && code == QLatin1String("uk"))
        name = translation.value(QLatin1String("ua")).toString().trimmed();
    return name.isEmpty() ? pool.trimmed() : name;
}

// Tries the stored key, then the current card id, then the variants in order until one has a pool
// part. With no stored key, a card id "de1:owg" gives "de1".
QString ServersModel::peerPoolKeyOf(const QJsonObject &row)
{
    const QString stored = row.value(QLatin1String("peerPoolKey")).toString();
    if (!stored.isEmpty())
        return stored;

    const QString fromCard = poolOfCardId(row.value(QLatin1String("peerCardId")).toString().trimmed());
    if (!fromCard.isEmpty())
        return fromCard;

    for (const QJsonValue &variant : peerVariantsOf(row)) {
        const QString fromVariant =
            poolOfCardId(variant.toObject().value(QLatin1String("cardId")).toString().trimmed());
        if (!fromVariant.isEmpty())
            return fromVariant;
    }
    return QString();
}

QJsonArray ServersModel::peerVariantsOf(const QJsonObject &row)
{
    return row.value(QLatin1String("peerVariants")).toArray();
}

// Rows marked shared, or whose authentication data holds a "share_token", yield no id and so never
// form a subscription of their own. The row's own "auth_data" is read only when the one inside
// "api_config" is empty, and "api_key" is preferred over "id".
QString ServersModel::subscriptionIdOf(const QJsonObject &row)
{
    const QJsonObject api = row.value(QLatin1String("api_config")).toObject();
    if (api.value(QLatin1String("shared")).toBool())
        return QString();

    QJsonObject auth = api.value(QLatin1String("auth_data")).toObject();
    if (auth.isEmpty())
        auth = row.value(QLatin1String("auth_data")).toObject();
    if (auth.contains(QLatin1String("share_token")))
        return QString();

    const QString key = auth.value(QLatin1String("api_key")).toString();
    return key.isEmpty() ? auth.value(QLatin1String("id")).toString() : key;
}

// Joins subscription and pool, as in "sub1|de1", so equal pool names of two subscriptions keep
// separate settings. Only the stored pool key counts here; the card id fallbacks of peerPoolKeyOf
// are not used.
QString ServersModel::poolProtocolKey(const QJsonObject &row)
{
    const QString poolKey = row.value(QLatin1String("peerPoolKey")).toString();
    if (poolKey.isEmpty())
        return QString();
    return row.value(QLatin1String("peerSubscriptionId")).toString() + QLatin1Char('|') + poolKey;
}

QStringList ServersModel::availableProtocols() const
{
    return m_availableProtocols;
}

QStringList ServersModel::availableEnvs() const
{
    return m_availableEnvs;
}

QStringList ServersModel::availableSubscriptions() const
{
    return m_availableSubscriptions;
}

QStringList ServersModel::availableProtocolsForEnv(const QString &env) const
{
    return availableProtocolsForEnv(env, QString());
}

// An empty environment or subscription id switches that filter off. The result is sorted and holds
// canonical keys, each once.
QStringList ServersModel::availableProtocolsForEnv(const QString &env, const QString &subscriptionId) const
{
    QStringList protocols;
    const auto collect = [&protocols](const QString &protocol) {
        const QString key = canonicalProtocolKey(protocol);
        if (!key.isEmpty() && !protocols.contains(key))
            protocols.append(key);
    };

    for (int i = 0; i < m_rows.size(); ++i) {
        if (!env.isEmpty() && data(i, ConnectionEnvRole).toString() != env)
            continue;
        const QJsonObject row = m_rows.at(i).toObject();
        if (!subscriptionId.isEmpty()) {
            const QString rowSubscription = subscriptionIdOf(row);
            if (subscriptionId == otherSubscriptions) {
                // An up-to-date subscription list holds every non-empty id found in the rows, so
                // this group then consists of the rows without an id.
                if (!rowSubscription.isEmpty() && m_availableSubscriptions.contains(rowSubscription))
                    continue;
            } else if (rowSubscription != subscriptionId) {
                continue;
            }
        }
        collect(data(i, ServiceProtocolFilterRole).toString());
        // The other cards of a pool count too, so a protocol is offered even when no row currently
        // uses it but one could be switched to it.
        for (const QJsonValue &variant : peerVariantsOf(row))
            collect(variant.toObject().value(QLatin1String("protocol")).toString());
    }
    protocols.sort(Qt::CaseSensitive);
    return protocols;
}

void ServersModel::persistDefaultServer(int index)
{
    if (!m_settings)
        return;
    // Index and identity are written together. An index outside the rows stores -1 and an empty
    // identity, so no identity of an earlier default is left behind.
    const bool inRows = isRow(index);
    m_settings->setDefaultServerIndex(inRows ? index : -1);
    m_settings->setDefaultServerIdentity(inRows ? selectionIdentity(rowAt(index)) : QString());
}

void ServersModel::recomputeAvailableEnvs()
{
    FirstSeen envs;
    for (const QJsonValue &row : std::as_const(m_rows))
        envs.add(connectionEnvOf(row.toObject()));
    // Sorting makes the list independent of the row order, so moving rows emits no signal.
    QStringList sorted = envs.values();
    sorted.sort(Qt::CaseSensitive);
    replaceList(this, m_availableEnvs, sorted, &ServersModel::availableEnvsChanged);
}

void ServersModel::recomputeAvailableProtocols()
{
    FirstSeen protocols;
    for (const QJsonValue &row : std::as_const(m_rows))
        protocols.add(canonicalProtocolKey(serviceProtocolFilterOf(row.toObject())));
    QStringList sorted = protocols.values();
    sorted.sort(Qt::CaseSensitive);
    replaceList(this, m_availableProtocols, sorted, &ServersModel::availableProtocolsChanged);
}

// This list keeps the row order instead of being sorted, so moving rows can change it and emit the
// signal.
void ServersModel::recomputeAvailableSubscriptions()
{
    FirstSeen subscriptions;
    for (const QJsonValue &row : std::as_const(m_rows))
        subscriptions.add(subscriptionIdOf(row.toObject()));
    replaceList(this, m_availableSubscriptions, subscriptions.values(), &ServersModel::availableSubscriptionsChanged);
}

// Rebuilds both sets from the rows and tells growth from shrinkage. With "DE" known before, rows
// with "DE" and "FR" count as an expansion; losing "FR" later does not.
void ServersModel::recomputeGatewayStacks()
{
    const bool wasEmpty = m_gatewayCountryCodes.isEmpty() && m_gatewayServiceTypes.isEmpty();

    QSet<QString> countries;
    QSet<QString> services;
    bool expanded = false;
    const auto take = [&expanded](QSet<QString> &fresh, const QSet<QString> &previous, const QString &value) {
        if (value.isEmpty())
            return;
        if (previous.isEmpty() || !previous.contains(value))
            expanded = true;
        fresh.insert(value);
    };
    for (const QJsonValue &value : std::as_const(m_rows)) {
        const QJsonObject row = value.toObject();
        // Rows with another configuration version contribute nothing, so they do not count as
        // gateway servers either.
        if (ApiUtils::configVersion(row) != 2)
            continue;
        const QJsonObject api = row.value(QLatin1String("api_config")).toObject();
        take(countries, m_gatewayCountryCodes, api.value(QLatin1String("user_country_code")).toString());
        take(services, m_gatewayServiceTypes, api.value(QLatin1String("service_type")).toString());
    }

    // Both sets are replaced before the signals, so slots that call hasServersFromGatewayApi see
    // the new state.
    m_gatewayCountryCodes = countries;
    m_gatewayServiceTypes = services;
    if (expanded)
        emit gatewayStacksExpanded();
    // Emitted only when the answer of hasServersFromGatewayApi flips, not for each change inside
    // the sets.
    if (wasEmpty != (m_gatewayCountryCodes.isEmpty() && m_gatewayServiceTypes.isEmpty()))
        emit hasServersFromGatewayApiChanged();
}

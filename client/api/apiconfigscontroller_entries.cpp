/*
 * Turns the parts of a subscription answer into server entries and arranges them for display.
 * buildSubscriptionEntry merges one configuration with its authentication, service and connection
 * data, then derives the name, description and displayInfo from the result. numberAndOrderEntries
 * works on such finished entries: it finds look-alikes through displayInfo, numbers them, and
 * sorts by the rank that subscriptionProtocolRank reads from api_config. The entries must
 * therefore be built before they are numbered. Results are returned by value, and nothing here
 * writes them to the servers model.
 */
#include "apiconfigscontroller.h"

#include "serversmodel.h"
#include "settings.h"

#include <QHash>
#include <QLocale>

#include <algorithm>
#include <vector>

namespace {

// Between the parts of a connection label and of a description: space, middle dot, space.
const QString labelSeparator = QStringLiteral(" \u00B7 ");

// A missing member and one that is not a string both read as empty text.
QString text(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toString();
}

// Labels come with zero-width joiners, some written out as text.
QString cleanLabel(QString label)
{
    // A leftover joiner could hide the separator from the split below and give two labels that
    // look the same different look-alike keys.
    label.remove(QChar(0x200D));
    label.remove(QStringLiteral("<200d>"));
    return label;
}

} // namespace

SubscriptionConfigEntry ApiConfigsController::buildSubscriptionEntry(const QJsonObject &auth,
                                                                     const QJsonObject &configuration,
                                                                     const QJsonObject &service,
                                                                     const QJsonObject &connection,
                                                                     const QString &revision) const
{
    const QString serviceProtocol = text(service, "service_protocol");
    const QString countryCode = text(connection, "country_code");
    const QString connectionUuid = text(connection, "connection_uuid");
    const QString connectionProtocol = text(connection, "service_protocol");
    const QString pool = text(connection, "pool");
    const QJsonObject poolTranslation = connection.value(QLatin1String("pool_translation")).toObject();

    // Starts from a copy of the configuration, so members not set here survive.
    SubscriptionConfigEntry entry = configuration;
    // The authentication is stored twice, here and in api_config. Device revocation reads this
    // top-level copy.
    entry.insert(QStringLiteral("auth_data"), auth);
    QJsonObject apiConfig = entry.value(QLatin1String("api_config")).toObject();
    apiConfig.insert(QStringLiteral("user_country_code"), countryCode);
    apiConfig.insert(QStringLiteral("service_type"), text(service, "service_type"));
    // The protocol of the connection wins, then the one already in the configuration, then that of
    // the service.
    if (!connectionProtocol.isEmpty())
        apiConfig.insert(QStringLiteral("service_protocol"), connectionProtocol);
    else if (text(apiConfig, "service_protocol").isEmpty())
        apiConfig.insert(QStringLiteral("service_protocol"), serviceProtocol);
    apiConfig.insert(QStringLiteral("env"), text(connection, "env"));
    apiConfig.insert(QStringLiteral("auth_data"), auth);
    apiConfig.insert(QStringLiteral("connection_uuid"), connectionUuid);
    apiConfig.insert(QStringLiteral("node_id"), text(connection, "node_id"));
    // With an empty revision, a config_rev that came with the configuration stays in place.
    if (!revision.isEmpty())
        apiConfig.insert(QStringLiteral("config_rev"), revision);
    // apiConfig is a detached copy, so its changes reach the entry only through this insert.
    entry.insert(QStringLiteral("api_config"), apiConfig);

    // The owg-mobile aliases have a display name of their own.
    const bool isMobile =
        connectionProtocol.compare(ServersModel::canonicalProtocolKey(connectionProtocol), Qt::CaseInsensitive) != 0;
    // Empty for a protocol that differs from its canonical key at most in case; the upper-case
    // protocol is shown then.
    const QString mobileName = isMobile ? ServersModel::serviceProtocolDisplayName(connectionProtocol) : QString();
    QString entryProtocol = text(apiConfig, "service_protocol");
    if (entryProtocol.isEmpty())
        entryProtocol = serviceProtocol;
    const QString upperProtocol = entryProtocol.toUpper();
    const QString protocolText = mobileName.isEmpty() ? upperProtocol : mobileName;

    const QString label = cleanLabel(text(connection, "connection_label"));
    const qsizetype separator = label.indexOf(labelSeparator);
    QString head = label;
    QString tail;
    // Splits at the first separator only: "Berlin · OWG · 2" gives the head "Berlin" and the tail
    // "OWG · 2". A label that begins with the separator is left whole, as its head would be empty.
    if (separator > 0) {
        head = label.left(separator);
        tail = label.mid(separator + labelSeparator.size());
    }
    if (head.isEmpty())
        head = serviceNameTemplate.arg(countryCode.toUpper(), upperProtocol);
    // Comes after the label and the country template because a pool name, where there is one,
    // replaces either as the entry's name.
    const QString poolName = ServersModel::localizedPoolName(pool, poolTranslation, m_settings->getAppLanguage());
    if (!poolName.isEmpty())
        head = poolName;
    // The rest of the label leads the description, unless there is none or a mobile display name
    // exists, which then takes its place.
    QString suffix = tail;
    if (tail.isEmpty() || !mobileName.isEmpty())
        suffix = protocolText;

    const QString hostName = text(entry, "hostName");
    entry.insert(QStringLiteral("name"), head);
    entry.insert(QStringLiteral("description"), suffix + labelSeparator + hostName);
    // Replaces any displayInfo from the configuration. The full cleaned label is kept here, not
    // just its head, because numbering compares it.
    entry.insert(QStringLiteral("displayInfo"), QJsonObject{
                                                    {QStringLiteral("countryCode"), countryCode.toUpper()},
                                                    {QStringLiteral("countryName"), countryCode.toUpper()},
                                                    {QStringLiteral("protocol"), protocolText},
                                                    {QStringLiteral("hostName"), hostName},
                                                    {QStringLiteral("serviceName"),
                                                     text(service.value(QLatin1String("service_info")).toObject(),
                                                          "name")},
                                                    {QStringLiteral("connectionUuid"), connectionUuid},
                                                    {QStringLiteral("connectionLabel"), label},
                                                    {QStringLiteral("pool"), pool},
                                                    {QStringLiteral("poolTranslation"), poolTranslation},
                                                });
    return entry;
}

// Counts first and numbers in a second pass, so the first of several look-alikes already gets its
// number. For entries A, B, A the names become "A #1", "B" and "A #2". Pass in entries not yet
// numbered: the key ignores the name, so a second run would append another number.
QJsonArray ApiConfigsController::numberAndOrderEntries(const QJsonArray &entries)
{
    // Entries look alike when label, country and protocol text all match; host and connection are
    // left out.
    const auto lookAlikeKey = [](const QJsonObject &entry) {
        const QJsonObject display = entry.value(QLatin1String("displayInfo")).toObject();
        return text(display, "connectionLabel") + QLatin1Char('|') + text(display, "countryCode") + QLatin1Char('|')
            + text(display, "protocol");
    };

    QHash<QString, int> counts;
    for (const QJsonValue &value : entries)
        ++counts[lookAlikeKey(value.toObject())];

    QHash<QString, int> numbered;
    std::vector<QJsonObject> list;
    list.reserve(size_t(entries.size()));
    for (const QJsonValue &value : entries) {
        QJsonObject entry = value.toObject();
        const QString key = lookAlikeKey(entry);
        int number = 0;
        if (counts.value(key) >= 2) {
            number = ++numbered[key];
            entry.insert(QStringLiteral("name"), text(entry, "name") + QStringLiteral(" #%1").arg(number));
        }
        QJsonObject display = entry.value(QLatin1String("displayInfo")).toObject();
        // A displayIndex of 0 marks an entry without look-alikes; numbers start at 1.
        display.insert(QStringLiteral("displayIndex"), number);
        entry.insert(QStringLiteral("displayInfo"), display);
        list.push_back(entry);
    }

    // The sort must be stable: entries of equal rank keep their incoming order, so "#1" stays
    // ahead of "#2" among them.
    std::stable_sort(list.begin(), list.end(), [](const QJsonObject &left, const QJsonObject &right) {
        return subscriptionProtocolRank(left) < subscriptionProtocolRank(right);
    });
    QJsonArray ordered;
    for (const QJsonObject &entry : list)
        ordered.append(entry);
    return ordered;
}

// A lower rank is listed earlier. The mobile aliases are tested on the raw protocol, before the
// canonical key is taken, because that key no longer tells them apart.
int ApiConfigsController::subscriptionProtocolRank(const QJsonObject &entry)
{
    const QString protocol = text(entry.value(QLatin1String("api_config")).toObject(), "service_protocol");
    if (protocol.compare(QLatin1String("OstreloWgMobile"), Qt::CaseInsensitive) == 0
        || protocol.compare(QLatin1String("owg-mobile"), Qt::CaseInsensitive) == 0)
        return 0;
    static const QStringList ranked{
        QStringLiteral("owg"), QStringLiteral("hysteria2"), QStringLiteral("vless"), QStringLiteral("wireguard"),
    };
    const qsizetype rank = ranked.indexOf(ServersModel::canonicalProtocolKey(protocol));
    // Position plus one, since 0 belongs to the mobile aliases: owg gives 1, wireguard 4, and a
    // protocol not in the list 5. A fifth ranked protocol would also get 5, so the fallback must
    // grow with the list.
    return rank < 0 ? 5 : int(rank) + 1;
}

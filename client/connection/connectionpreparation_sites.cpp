// Split-tunnelling presets: their grouping, the lookups of their host names and the filter
// that keeps content-delivery networks out of the excluded sites.

#include "connectionpreparation.h"

#include "networkutilities.h"
#include "settings.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QHostInfo>
#include <QJsonDocument>
#include <QTimer>

#include <algorithm>

namespace {

// The wait grows a little with the number of names, since they share the lookup threads.
constexpr int lookupWaitBaseMs = 2500;
constexpr int lookupWaitPerNameMs = 12;
constexpr int lookupWaitMaxMs = 12000;

// These ids steer the grouping in addPresetSites(): the first two are only ever excluded from the
// tunnel, the third only ever included, and a preset with another id follows the route mode.
const QString directPresetId = QStringLiteral("builtin-ru-direct");
const QString bankingPresetId = QStringLiteral("builtin-ru-banking");
const QString tunnelPresetId = QStringLiteral("builtin-ru-vpn");

// Single addresses inside these ranges belong to shared content-delivery networks:
// excluding one of them from the tunnel would take unrelated sites out with it.
const char *const cdnRanges[] = {
    "104.16.0.0/12",   "104.64.0.0/10",   "162.158.0.0/15", "172.64.0.0/13",   "173.245.48.0/20",
    "188.114.96.0/20", "190.93.240.0/20", "197.234.240.0/22", "198.41.128.0/17", "141.101.64.0/18",
    "103.21.244.0/22", "103.22.200.0/22", "103.31.4.0/22",  "151.101.0.0/16",  "199.232.0.0/16",
    "23.32.0.0/11",    "23.192.0.0/11",   "2.16.0.0/13",    "13.32.0.0/12",    "13.224.0.0/12",
    "99.84.0.0/16",    "76.223.0.0/16",   "13.248.0.0/14",
};

using Subnet = QPair<QHostAddress, int>;

bool inAnySubnet(const QHostAddress &address, const QList<Subnet> &subnets)
{
    return std::any_of(subnets.cbegin(), subnets.cend(),
                       [&address](const Subnet &subnet) { return address.isInSubnet(subnet); });
}

const QList<Subnet> &cdnSubnets()
{
    // Parsed once, on the first call; later calls share the same list.
    static const QList<Subnet> subnets = [] {
        QList<Subnet> parsed;
        for (const char *range : cdnRanges)
            parsed.append(QHostAddress::parseSubnet(QString::fromLatin1(range)));
        return parsed;
    }();
    return subnets;
}

QJsonArray withoutCdnAddresses(const QJsonArray &sites)
{
    QJsonArray kept;
    for (const QJsonValue &site : sites) {
        const QString text = site.toString();
        if (!text.contains(QLatin1Char('/')) && NetworkUtilities::isIpv4Address(text)
            && inAnySubnet(QHostAddress(text), cdnSubnets()))
            continue;
        kept.append(site);
    }
    return kept;
}

// An IPv4 address or subnet as a subnet; false for anything else.
bool parseIpv4Subnet(const QString &entry, Subnet *subnet)
{
    const qsizetype slash = entry.indexOf(QLatin1Char('/'));
    const QHostAddress address(slash < 0 ? entry : entry.left(slash));
    if (address.protocol() != QAbstractSocket::IPv4Protocol)
        return false;
    int prefix = 32;
    if (slash >= 0) {
        bool ok = false;
        prefix = entry.mid(slash + 1).toInt(&ok);
        if (!ok || prefix < 0 || prefix > 32)
            return false;
    }
    *subnet = {address, prefix};
    return true;
}

void append(QJsonArray &to, const QJsonArray &values)
{
    for (const QJsonValue &value : values)
        to.append(value);
}

} // namespace

int ConnectionPreparation::lookupWaitLimitMs(int hostCount)
{
    // 100 names give 12 * 100 + 2500 = 3700 ms; from 792 names on the 12000 ms cap applies.
    return std::min(lookupWaitPerNameMs * hostCount + lookupWaitBaseMs, lookupWaitMaxMs);
}

bool ConnectionPreparation::addPresetSites(int routeMode, QJsonArray &include, QJsonArray &exclude)
{
    const QStringList enabled = m_settings->splitPresetsEnabled();
    if (enabled.isEmpty())
        return true;

    // A cache text that does not parse gives an empty array, so the merge then works with no
    // received presets.
    const QJsonArray received = QJsonDocument::fromJson(m_settings->splitPresetsCache().toUtf8()).array();
    const QJsonArray presets = m_mergeBuiltinPresets ? m_mergeBuiltinPresets(received) : received;

    SitePresetGroup direct;
    SitePresetGroup tunnel;
    SitePresetGroup other;
    for (const QJsonValue &value : presets) {
        const QJsonObject preset = value.toObject();
        const QString id = preset.value(QStringLiteral("id")).toString();
        if (!enabled.contains(id))
            continue;
        SitePresetGroup &group = (id == directPresetId || id == bankingPresetId) ? direct
                                 : id == tunnelPresetId                         ? tunnel
                                                                                : other;
        for (const QJsonValue &domain : preset.value(QStringLiteral("domains")).toArray()) {
            const QString text = domain.toString();
            // What the subnet check rejects is treated as a host name to look up; empty texts are
            // dropped.
            if (NetworkUtilities::isIpv4Subnet(text))
                group.addresses.append(text);
            else if (!text.isEmpty())
                group.hostNames.append(text);
        }
    }

    // Noted before the first wait, since each call below may run an event loop in which cancel()
    // or a newer prepare() advances the member. Checking after every call skips the remaining
    // lookups, and include and exclude stay untouched until all three groups are through. Each
    // group has its own wait limit.
    const quint64 generation = m_generation;
    const QJsonArray otherSites = resolveSiteAddresses(other);
    if (generation != m_generation)
        return false;
    const QJsonArray directSites = resolveSiteAddresses(direct);
    if (generation != m_generation)
        return false;
    const QJsonArray tunnelSites = resolveSiteAddresses(tunnel);
    if (generation != m_generation)
        return false;

    // Modes other than forward-only, the all-sites mode included, take the exclude branch.
    if (routeMode == Settings::VpnOnlyForwardSites) {
        append(include, otherSites);
        append(include, tunnelSites);
    } else {
        append(exclude, otherSites);
        append(exclude, directSites);
    }
    // The filter covers the whole list, the user's own excluded sites passed in by
    // addSplitTunnelKeys() as well as the presets.
    exclude = withoutCdnAddresses(exclude);
    return true;
}

QJsonArray ConnectionPreparation::resolveSiteAddresses(const SitePresetGroup &group)
{
    QJsonArray result;
    QList<Subnet> subnets;
    for (const QString &entry : group.addresses) {
        result.append(entry);
        Subnet subnet;
        if (parseIpv4Subnet(entry, &subnet))
            subnets.append(subnet);
    }
    if (group.hostNames.isEmpty())
        return result;

    // One slot per name keeps the results in the order of hostNames, whatever order the answers
    // arrive in. A slot never filled has no addresses and adds nothing to the result.
    QList<QHostInfo> answers(group.hostNames.size());
    qsizetype pending = group.hostNames.size();
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    // A coarse timer may fire 5% late, past the limit the connect is promised.
    limit.setTimerType(Qt::PreciseTimer);
    connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(this, &ConnectionPreparation::abandoned, &loop, &QEventLoop::quit);
    {
        // Answers that come after the wait are dropped together with this receiver.
        QObject receiver;
        QList<int> lookupIds;
        for (qsizetype i = 0; i < group.hostNames.size(); ++i) {
            // The callback refers to locals of this method, which holds because receiver is
            // destroyed before they are. A failed lookup calls back too, so it also counts down
            // pending.
            lookupIds.append(QHostInfo::lookupHost(group.hostNames.at(i), &receiver,
                                                   [&answers, &pending, &loop, i](const QHostInfo &info) {
                                                       answers[i] = info;
                                                       if (--pending == 0)
                                                           loop.quit();
                                                   }));
        }
        limit.start(lookupWaitLimitMs(int(group.hostNames.size())));
        // A quit() before exec() has no effect, so entering the loop with nothing pending would
        // wait for the full limit.
        if (pending > 0)
            loop.exec();
        // Needed after a timeout or an abandoned wait, when lookups may still be queued; for
        // finished ones the call does nothing.
        for (const int id : std::as_const(lookupIds))
            QHostInfo::abortHostLookup(id);
    }

    for (const QHostInfo &answer : std::as_const(answers)) {
        const QList<QHostAddress> addresses = answer.addresses();
        const auto ipv4 = std::find_if(addresses.cbegin(), addresses.cend(), [](const QHostAddress &address) {
            return address.protocol() == QAbstractSocket::IPv4Protocol;
        });
        if (ipv4 != addresses.cend() && !inAnySubnet(*ipv4, subnets))
            result.append(ipv4->toString());
    }
    return result;
}

// The work list of a pass: the endpoints of the chosen subscription, pool and protocol,
// joined with what the node directory knows of their addresses.

#include "servertestcontroller.h"

#include "logredaction.h"
#include "obfuscationparams.h"
#include "peerendpoint.h"
#include "serversmodel.h"
#include "servertesttargets.h"
#include "settings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <algorithm>

namespace servertest {

// An explicit pool wins; otherwise the pool is what follows the first colon of poolKey, so "a:eu"
// gives "eu" and "a:b:c" gives "b:c". A key without a colon is used whole. The result can be
// empty, and buildTargets then falls back to the row's env.
QString poolOfRow(const QVariantMap &row)
{
    const QString pool = row.value(QStringLiteral("pool")).toString();
    if (!pool.isEmpty())
        return pool;
    const QString key = row.value(QStringLiteral("poolKey")).toString();
    const qsizetype colon = key.indexOf(QLatin1Char(':'));
    return colon < 0 ? key : key.mid(colon + 1);
}

// For a peer pool this names the protocol of the card the row currently points at, which need not
// be the protocol under test. If no variant has that card id and a protocol, the row's own fields
// decide, protocolRaw before protocol.
QString protocolOfRow(const QVariantMap &row)
{
    const QString cardId = row.value(QStringLiteral("peerCardId")).toString();
    if (row.value(QStringLiteral("isPeerPool")).toBool() && !cardId.isEmpty()) {
        for (const QVariant &value : row.value(QStringLiteral("peerVariants")).toList()) {
            const QVariantMap variant = value.toMap();
            const QString protocol = variant.value(QStringLiteral("protocol")).toString();
            if (variant.value(QStringLiteral("cardId")).toString() == cardId && !protocol.isEmpty())
                return protocol;
        }
    }
    const QString raw = row.value(QStringLiteral("protocolRaw")).toString();
    return raw.isEmpty() ? row.value(QStringLiteral("protocol")).toString() : raw;
}

// The peer id takes precedence where a row carries both. Scope filtering, the protocol lookup and
// the target's own id go through here, so they agree on which subscription a row belongs to.
QString subscriptionOfRow(const QVariantMap &row)
{
    const QString peer = row.value(QStringLiteral("peerSubscriptionId")).toString();
    return peer.isEmpty() ? row.value(QStringLiteral("subscriptionId")).toString() : peer;
}

QString subscriptionTagOf(const QString &id)
{
    QString compact = id;
    compact.remove(QLatin1Char('-'));
    // The end of the id, as identifiers are shown elsewhere: at most eight characters and
    // never more than half of a short one.
    constexpr qsizetype mostShown = 8;
    // Dashes are gone before the length is halved: "abc-def" counts as six characters and yields
    // "def". A single character yields an empty tag, because 1 / 2 is 0.
    return compact.right(qMin(mostShown, compact.size() / 2));
}

// The form in which protocols are compared. Names for display and for the log stay as the rows
// give them, so both sides of a comparison must pass through here first.
QString protocolKey(const QString &protocol)
{
    return ServersModel::canonicalProtocolKey(protocol).toLower();
}

// Lower ranks sort first, and the first protocol is the default when the stored filter no longer
// applies. Rank 2 takes in whatever is neither of the two named keys, an empty protocol included,
// and isProxyProtocol relies on that.
int protocolRank(const QString &protocol)
{
    const QString key = protocolKey(protocol);
    if (key == QLatin1String("owg"))
        return 0;
    return key == QLatin1String("wireguard") ? 1 : 2;
}

bool isProxyProtocol(const QString &protocol)
{
    return protocolRank(protocol) == 2;
}

// The key must already come from protocolKey. Variants without a card id are passed over, since
// variantConfigFor needs that id to find their configuration. An empty object means the pool does
// not serve the protocol.
QJsonObject variantForProtocol(const QJsonObject &serverConfig, const QString &key)
{
    for (const QJsonValue &value : serverConfig.value(QStringLiteral("peerVariants")).toArray()) {
        const QJsonObject variant = value.toObject();
        if (!variant.value(QStringLiteral("cardId")).toString().isEmpty() &&
            protocolKey(variant.value(QStringLiteral("protocol")).toString()) == key)
            return variant;
    }
    return {};
}

// A configuration stored under the card id is preferred. The row's first container belongs to the
// active card alone, so it may stand in only when that card is the one asked for; otherwise the
// keys of one variant would be used with the nodes of another. An empty result leads to a target
// that needs provisioning.
QJsonObject variantConfigFor(const QJsonObject &serverConfig, const QString &cardId)
{
    if (cardId.isEmpty())
        return {};
    const QJsonObject stored =
        serverConfig.value(QStringLiteral("peerVariantConfigs")).toObject().value(cardId).toObject();
    if (!stored.isEmpty())
        return stored;
    if (serverConfig.value(QStringLiteral("peerCardId")).toString() == cardId)
        return serverConfig.value(QStringLiteral("containers")).toArray().first().toObject();
    return {};
}

LastConfig lastConfigOf(const QJsonObject &containerConfig)
{
    for (auto it = containerConfig.begin(); it != containerConfig.end(); ++it) {
        if (it.key() == QLatin1String("container") || !it.value().isObject())
            continue;
        const QJsonObject entry = it.value().toObject();
        const QJsonObject last =
            QJsonDocument::fromJson(entry.value(QStringLiteral("last_config")).toString().toUtf8()).object();
        if (!last.isEmpty())
            return {last, entry.value(QStringLiteral("config")).toString()};
    }
    return {};
}

// A variant delivered as a client configuration counts as a proxy whatever its protocol is called,
// so even one whose key is "wireguard" gets speed-only targets.
bool isProxyVariant(const QString &protocol, const QJsonObject &variant)
{
    return variant.value(QStringLiteral("kind")).toString() == QLatin1String("client_config") ||
           isProxyProtocol(protocol);
}

quint16 portOfEndpoint(const QString &endpoint, quint16 fallback)
{
    const int port = ::portOfEndpoint(endpoint);
    // The range is checked before the cast because quint16 would wrap: 70000 would silently become
    // 4464. Zero, negative and oversized ports give the fallback instead.
    return port > 0 && port <= 65535 ? quint16(port) : fallback;
}

// Gives bench addresses one spelling: "x/bench//" becomes "x/bench". An empty string stays empty,
// which callers read as no address.
QString withoutTrailingSlashes(QString url)
{
    while (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    return url;
}

} // namespace servertest

using namespace servertest;

namespace {

QString text(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toString();
}

// The port may be stored as a number or as text. The number needs its own branch because
// toString() on a numeric JSON value is empty. Text that is not a number gives 0, which
// buildTargets treats as missing.
int portValue(const QJsonValue &value)
{
    if (value.isDouble())
        return value.toInt();
    return value.toString().toInt();
}

// The keys and parameters a target takes from a row's last configuration.
void takeKeys(ServerTestController::Target &target, const LastConfig &last)
{
    target.privateKey = text(last.config, "client_priv_key");
    target.serverPublicKey = text(last.config, "server_pub_key");
    target.psk = text(last.config, "psk_key");
    // An empty object would still serialize to "{}", so without this check a target with no
    // configuration could carry non-empty parameters. It keeps the field's default instead.
    if (!last.config.isEmpty())
        target.obfuscation = QString::fromUtf8(
            QJsonDocument(obfuscationParamsFromConfig(last.config, last.configText)).toJson(QJsonDocument::Compact));
}

} // namespace

// Gives skipped rows one log format; an empty protocol shows as "?". Protocol and reason go into
// one arg() call, so a percent sequence inside the first cannot be taken for the place of the
// second.
void ServerTestController::logSkip(int row, const QString &protocol, const QString &reason)
{
    appendLog(QStringLiteral("[SERVERTEST] skip row %1 (%2): %3")
                  .arg(row)
                  .arg(protocol.isEmpty() ? QStringLiteral("?") : protocol, reason));
}

// Rebuilds the list from nothing in narrowing steps: rows by subscription, then one pool, then one
// protocol, then the endpoints of each remaining row, and last the fallback addresses. The chosen
// pool and protocol are written back to the filters. Each way out emits resultsChanged, since the
// old targets are already gone by then.
void ServerTestController::buildTargets()
{
    // Handshakes are stopped while the old list still stands, because the rebuild gives its
    // positions to other endpoints.
    cancelHandshakes();
    targets.clear();
    m_availablePools.clear();
    m_availableProtocols.clear();
    if (!serversModel) {
        emit resultsChanged();
        return;
    }
    ServersModel &servers = *serversModel;

    // "all" and missing settings both end as an empty filter, which below means that no row is
    // left out for its subscription.
    m_subscriptionFilter = settings ? settings->getServersSubscriptionFilter() : QString();
    if (m_subscriptionFilter == QLatin1String("all"))
        m_subscriptionFilter.clear();
    // This filter value selects the rows whose subscription is not among the known ones; the
    // branch below therefore keeps a row when the lookup fails.
    const QString otherFilter = QStringLiteral("__other__");
    const QStringList known = servers.availableSubscriptions();
    const QStringList switchedOff = settings ? settings->poolDisabledIps() : QStringList();

    QList<QVariantMap> inScope;
    const int rowCount = servers.getServersCount();
    for (int i = 0; i < rowCount; ++i) {
        const QVariantMap row = servers.getServerDisplayData(i);
        if (row.isEmpty())
            continue;
        const QString subscription = subscriptionOfRow(row);
        if (m_subscriptionFilter.isEmpty()) {
            inScope.append(row);
        } else if (m_subscriptionFilter == otherFilter) {
            if (known.contains(subscription))
                logSkip(i, protocolOfRow(row), QStringLiteral("not in scope (known subscription)"));
            else
                inScope.append(row);
        } else if (subscription == m_subscriptionFilter) {
            inScope.append(row);
        } else {
            logSkip(i, protocolOfRow(row), QStringLiteral("not in scope (subscription)"));
        }
    }
    // Ids reach the log as identifiers do everywhere else, never whole.
    appendLog(QStringLiteral("[SERVERTEST] scope: %1 of %2 rows (subscription %3)")
                  .arg(inScope.size())
                  .arg(rowCount)
                  .arg(m_subscriptionFilter.isEmpty()        ? QStringLiteral("all")
                       : m_subscriptionFilter == otherFilter ? otherFilter
                                                             : qelv::logPrefix(m_subscriptionFilter)));

    // Pools are listed in the order in which rows first name them. Rows without a pool add nothing
    // yet; their env is considered in the main loop.
    for (const QVariantMap &row : inScope) {
        const QString pool = poolOfRow(row);
        if (!pool.isEmpty() && !m_availablePools.contains(pool))
            m_availablePools.append(pool);
    }
    // The stored pool is kept while it still exists, then "eu" is preferred, then the first pool
    // seen. With pools "us" and "eu" and a stored filter of "asia", the choice is "eu".
    QString chosenPool;
    if (m_availablePools.contains(m_poolFilter))
        chosenPool = m_poolFilter;
    else if (m_availablePools.contains(QStringLiteral("eu")))
        chosenPool = QStringLiteral("eu");
    else if (!m_availablePools.isEmpty())
        chosenPool = m_availablePools.first();

    // Two views of the protocols: offered holds comparison keys from the model, poolProtocols
    // holds the names found in the rows. The list shown is made of the names whose key is offered.
    QSet<QString> offered;
    QSet<QString> envSubscriptions;
    QSet<QString> poolProtocols;
    for (const QVariantMap &row : inScope) {
        if (poolOfRow(row) != chosenPool)
            continue;
        const QString env = row.value(QStringLiteral("env")).toString();
        const QString subscription = subscriptionOfRow(row);
        // Many rows share an env and a subscription, so the model is asked once per pair. The bar
        // keeps the two parts of the combined key apart.
        if (!envSubscriptions.contains(env + QLatin1Char('|') + subscription)) {
            envSubscriptions.insert(env + QLatin1Char('|') + subscription);
            for (const QString &protocol : servers.availableProtocolsForEnv(env, subscription))
                offered.insert(protocolKey(protocol));
        }
        // A peer pool contributes each of its variants, because any of them can be tested without
        // being the active card. An ordinary row has a single protocol to give.
        if (row.value(QStringLiteral("isPeerPool")).toBool()) {
            for (const QVariant &value : row.value(QStringLiteral("peerVariants")).toList()) {
                const QString protocol = value.toMap().value(QStringLiteral("protocol")).toString();
                if (!protocol.isEmpty())
                    poolProtocols.insert(protocol);
            }
        } else if (const QString protocol = protocolOfRow(row); !protocol.isEmpty()) {
            poolProtocols.insert(protocol);
        }
    }
    // An empty offered set means the model named nothing for this pool, and is taken as no
    // restriction rather than as nothing allowed.
    for (const QString &protocol : std::as_const(poolProtocols))
        if (offered.isEmpty() || offered.contains(protocolKey(protocol)))
            m_availableProtocols.append(protocol);
    // The set has no useful order, so ranking puts "owg" before "wireguard" and both before the
    // proxies. The fallback choice below takes the first entry and depends on this.
    std::stable_sort(m_availableProtocols.begin(), m_availableProtocols.end(),
                     [](const QString &a, const QString &b) { return protocolRank(a) < protocolRank(b); });

    QString chosenProtocol;
    if (m_availableProtocols.contains(m_protocolFilter))
        chosenProtocol = m_protocolFilter;
    else if (!m_availableProtocols.isEmpty())
        chosenProtocol = m_availableProtocols.first();

    // The comparison has to come before the assignments, and the assignments before the signal, so
    // that listeners read the new values. A rebuild that keeps both choices stays silent.
    const bool filtersMoved = chosenPool != m_poolFilter || chosenProtocol != m_protocolFilter;
    m_poolFilter = chosenPool;
    m_protocolFilter = chosenProtocol;
    if (filtersMoved)
        emit filtersChanged();
    if (chosenPool.isEmpty() || chosenProtocol.isEmpty()) {
        emit resultsChanged();
        return;
    }

    const QString chosenKey = protocolKey(chosenProtocol);
    const bool poolIsProxy = isProxyProtocol(chosenProtocol);
    appendLog(QStringLiteral("[SERVERTEST] pool %1: protocols [%2], testing %3%4")
                  .arg(chosenPool, m_availableProtocols.join(QStringLiteral(", ")), chosenProtocol,
                       poolIsProxy ? QStringLiteral(" (proxy — speed only)") : QString()));

    // Holds "host:port" across the rows of this build. The first row to reach an endpoint makes
    // its target; later ones leave it out, so no endpoint is tested twice.
    QSet<QString> endpointsSeen;
    // Address -> index of its target, among the targets of rows that are no peer pools.
    QHash<QString, int> addressTable;
    // Maps a target's index to entries of the form "distance|address", which are sorted after the
    // main loop. fallbacksGiven makes sure an address is lent to one target at most.
    QHash<int, QStringList> fallbackEntries;
    QSet<QString> fallbacksGiven;

    for (const QVariantMap &row : inScope) {
        // The display data carries the row's index in the model; the position within inScope would
        // be wrong here, because filtering has already dropped rows.
        const int index = row.value(QStringLiteral("sourceIndex")).toInt();
        const QString protocol = protocolOfRow(row);
        QString rowPool = poolOfRow(row);
        if (rowPool.isEmpty()) {
            // The env stands in as the pool of a row that names none. The choice was made before
            // this point, so such a row is tested only if its env equals the chosen pool; a new
            // name still joins the available pools.
            rowPool = row.value(QStringLiteral("env")).toString();
            if (rowPool.isEmpty()) {
                logSkip(index, protocol, QStringLiteral("no pool"));
                continue;
            }
            if (!m_availablePools.contains(rowPool))
                m_availablePools.append(rowPool);
        }
        if (rowPool != chosenPool) {
            logSkip(index, protocol, QStringLiteral("not in scope (pool %1)").arg(rowPool));
            continue;
        }
        const bool peerPool = row.value(QStringLiteral("isPeerPool")).toBool();
        // Peer pools are exempt because protocolOfRow tells their active card, not what else they
        // serve. Whether they offer the chosen protocol is settled by variantForProtocol below.
        if (!peerPool && protocolKey(protocol) != chosenKey) {
            logSkip(index, protocol, QStringLiteral("not in scope (protocol %1)").arg(protocol));
            continue;
        }

        const QJsonObject serverConfig = servers.getServerConfig(index);
        // A speed test address in displayInfo wins over one at the top of the configuration. If
        // both are empty, each node's own address is looked up later.
        const QString rowBench = withoutTrailingSlashes([&] {
            const QJsonObject display = serverConfig.value(QStringLiteral("displayInfo")).toObject();
            const QString fromDisplay = text(display, "speedtest_url");
            return fromDisplay.isEmpty() ? text(serverConfig, "speedtest_url") : fromDisplay;
        }());
        // Carries what the targets of one row have in common. Each endpoint starts from a copy, so
        // nothing specific to a node may be set here.
        Target base;
        base.row = index;
        base.pool = chosenPool;
        base.country = servers.data(index, ServersModel::CountryNameRole).toString();
        base.listName = row.value(QStringLiteral("name")).toString();
        base.subscriptionId = subscriptionOfRow(row);
        base.subscriptionTag = subscriptionTagOf(base.subscriptionId);

        if (peerPool) {
            const QJsonObject variant = variantForProtocol(serverConfig, chosenKey);
            if (variant.isEmpty()) {
                logSkip(index, protocol, QStringLiteral("pool does not serve %1").arg(chosenProtocol));
                continue;
            }
            const bool proxy = isProxyVariant(chosenProtocol, variant);
            const QString cardId = text(variant, "cardId");
            // The keys come from the tested variant's card, not from the card in use. An empty
            // configuration is no reason to skip the row here; the targets are marked for
            // provisioning instead.
            const LastConfig last = lastConfigOf(variantConfigFor(serverConfig, cardId));

            QList<std::pair<QString, QJsonObject>> endpoints;
            // One endpoint per host: if a host is listed twice with different ports, the first
            // entry stands.
            QSet<QString> hostsTaken;
            for (const QJsonValue &value : variant.value(QStringLiteral("nodes")).toArray()) {
                const QJsonObject node = value.toObject();
                const QString endpoint = text(node, "endpoint");
                const QString host = ::hostOfEndpoint(endpoint);
                if (host.isEmpty() || hostsTaken.contains(host))
                    continue;
                hostsTaken.insert(host);
                endpoints.append({endpoint, node});
            }
            // Used when the variant's nodes gave no usable host. The empty node object lets the
            // bench lookups below run unchanged and find nothing.
            if (hostsTaken.isEmpty())
                for (const QString &ip : ServersModel::nodeIpsOf(serverConfig))
                    if (!ip.isEmpty() && !hostsTaken.contains(ip)) {
                        hostsTaken.insert(ip);
                        endpoints.append({ip, QJsonObject()});
                    }

            // The bound keeps a value outside the port range from wrapping in the cast. This port
            // serves endpoints that bring no valid one of their own.
            const quint16 rowPort = quint16(qBound(0, servers.serverPort(index), 65535));
            QString poolKey = text(serverConfig, "peerPoolKey");
            if (poolKey.isEmpty()) {
                // Without a stored pool key, it is the card id up to its last colon: "a:b:c" gives
                // "a:b". An id with no colon, or with its last colon at the start, gives no key.
                const QString trimmed = cardId.trimmed();
                const qsizetype colon = trimmed.lastIndexOf(QLatin1Char(':'));
                poolKey = colon <= 0 ? QString() : trimmed.left(colon);
            }

            int made = 0;
            QString firstBench;
            for (const auto &[endpoint, node] : std::as_const(endpoints)) {
                const QString host = ::hostOfEndpoint(endpoint);
                if (switchedOff.contains(host)) {
                    appendLog(QStringLiteral("[SERVERTEST] skip %1: switched off in the card").arg(host));
                    continue;
                }
                const quint16 port = portOfEndpoint(endpoint, rowPort);
                const QString key = QStringLiteral("%1:%2").arg(host).arg(port);
                if (endpointsSeen.contains(key))
                    continue;
                endpointsSeen.insert(key);

                // The row's address comes first, then the directory's, then the node's "bench" and
                // finally its "speedtest_url". A target without any is kept, and the log says so.
                QString bench = rowBench;
                if (bench.isEmpty())
                    bench = nodeBenchUrls.value(host);
                if (bench.isEmpty())
                    bench = text(node, "bench");
                if (bench.isEmpty())
                    bench = text(node, "speedtest_url");
                bench = withoutTrailingSlashes(bench);
                if (bench.isEmpty())
                    appendLog(QStringLiteral("[SERVERTEST] no bench url for %1").arg(host));
                else if (firstBench.isEmpty())
                    firstBench = bench;

                Target target = base;
                target.protocol = chosenProtocol;
                target.address = host;
                target.port = port;
                // A node the directory does not know is shown under its address and still tested.
                // Ordinary rows differ: there an address without a hostname gets no target of its
                // own.
                target.hostname = nodeHostnames.value(host, host);
                const QString label = nodeLabels.value(host);
                // A label that merely repeats the pool's name would not tell nodes apart, so the
                // hostname is shown instead.
                target.label = !label.isEmpty() && label != nodePools.value(host) ? label : target.hostname;
                target.benchUrl = bench;
                target.inDirectory = nodeOnline.contains(host);
                // A node missing from the directory counts as online, so lack of information does
                // not rule it out. inDirectory tells this assumption from a reported state.
                target.online = nodeOnline.value(host, true);
                target.proxyOnly = proxy;
                takeKeys(target, last);
                // Three outcomes: a proxy is measured for speed only; a target lacking either key
                // is speed only for now and carries what provisioning needs to obtain keys; one
                // with both keys leaves these flags at their defaults.
                if (proxy) {
                    target.speedOnly = true;
                } else if (target.privateKey.isEmpty() || target.serverPublicKey.isEmpty()) {
                    target.speedOnly = true;
                    target.needsProvisioning = true;
                    target.provisionSubscriptionId = target.subscriptionId;
                    target.provisionPoolKey = poolKey;
                }
                targets.append(target);
                ++made;
            }
            appendLog(QStringLiteral("[SERVERTEST] pool %1: %2 endpoints, bench %3")
                          .arg(chosenPool)
                          .arg(made)
                          .arg(firstBench.isEmpty() ? QStringLiteral("none") : firstBench));
            // Also reached when endpoints existed but were switched off or already taken by an
            // earlier row.
            if (made == 0)
                logSkip(index, protocol, QStringLiteral("no endpoint"));
            continue;
        }

        const QJsonArray containers = serverConfig.value(QStringLiteral("containers")).toArray();
        const LastConfig last = lastConfigOf(containers.first().toObject());
        // Proxies go on without keys because no handshake is planned for them. Other rows need
        // both keys here, as this branch has no provisioning to fall back on.
        if (!poolIsProxy) {
            if (last.config.isEmpty() || containers.isEmpty()) {
                logSkip(index, protocol, QStringLiteral("no config"));
                continue;
            }
            if (text(last.config, "client_priv_key").isEmpty() || text(last.config, "server_pub_key").isEmpty()) {
                logSkip(index, protocol, QStringLiteral("no keys"));
                continue;
            }
        }
        QString host = text(serverConfig, "hostName");
        if (host.isEmpty())
            host = text(last.config, "hostName");
        if (host.isEmpty()) {
            logSkip(index, protocol, QStringLiteral("no endpoint"));
            continue;
        }
        int port = portValue(last.config.value(QStringLiteral("port")));
        // Zero stands for a port that is absent or unreadable in the configuration; the model's
        // port is tried before the row is given up.
        if (port == 0)
            port = servers.serverPort(index);
        if (port == 0) {
            logSkip(index, protocol, QStringLiteral("no port"));
            continue;
        }

        QStringList addresses = ServersModel::nodeIpsOf(serverConfig);
        addresses.removeDuplicates();
        // The host name serves as an address only where the configuration lists no node addresses.
        if (addresses.isEmpty())
            addresses.append(host);
        // Runs from the end so that removing an entry does not shift those still to be checked.
        for (qsizetype i = addresses.size() - 1; i >= 0; --i)
            if (switchedOff.contains(addresses.at(i))) {
                appendLog(QStringLiteral("[SERVERTEST] skip %1: switched off in the card").arg(addresses.at(i)));
                addresses.removeAt(i);
            }
        if (addresses.isEmpty()) {
            logSkip(index, protocol, QStringLiteral("no address"));
            continue;
        }

        QStringList unnamed;
        for (const QString &address : std::as_const(addresses)) {
            // An address without a hostname in the directory becomes no target, but is set aside
            // as a possible fallback for a neighbour.
            const QString hostname = nodeHostnames.value(address);
            if (hostname.isEmpty()) {
                appendLog(QStringLiteral("[SERVERTEST] skip %1: no /status node").arg(address));
                unnamed.append(address);
                continue;
            }
            // A node may have its own port; the row's port is handed over as the default.
            const int addressPort = ServersModel::portForNodeIp(serverConfig, address, port);
            const QString key = QStringLiteral("%1:%2").arg(address).arg(addressPort);
            if (endpointsSeen.contains(key))
                continue;
            endpointsSeen.insert(key);
            Target target = base;
            target.protocol = protocol;
            target.hostname = hostname;
            target.address = address;
            target.port = quint16(qBound(0, addressPort, 65535));
            const QString label = nodeLabels.value(address);
            target.label = !label.isEmpty() && label != nodePools.value(address) ? label : hostname;
            target.benchUrl = rowBench.isEmpty() ? withoutTrailingSlashes(nodeBenchUrls.value(address)) : rowBench;
            target.inDirectory = nodeOnline.contains(address);
            target.online = nodeOnline.value(address, true);
            takeKeys(target, last);
            target.speedOnly = poolIsProxy;
            target.proxyOnly = poolIsProxy;
            targets.append(target);
            // The index stays valid because targets are only appended during this loop. If the
            // same address returns with another port, the later target replaces the earlier one in
            // this table.
            addressTable.insert(address, int(targets.size() - 1));
        }

        // Addresses the directory does not know may stand in for a known one of their /24.
        for (const QString &address : std::as_const(unnamed)) {
            if (fallbacksGiven.contains(address))
                continue;
            // The text before the last dot stands for the /24, so an address without dots, such as
            // a plain IPv6 one, cannot be matched.
            const qsizetype dot = address.lastIndexOf(QLatin1Char('.'));
            if (dot < 0)
                continue;
            const QString prefix = address.left(dot);
            // The table also holds the targets of rows handled earlier, so an address can back a
            // node from another row. It goes to one target, and the search ends there.
            for (auto it = addressTable.cbegin(); it != addressTable.cend(); ++it) {
                const qsizetype otherDot = it.key().lastIndexOf(QLatin1Char('.'));
                if (otherDot < 0 || it.key().left(otherDot) != prefix)
                    continue;
                // Distance is the gap between the last numbers: 12 and 5 give 7, stored as "007".
                // The zeros make sorting by text agree with sorting by number; unpadded, "12"
                // would come before "7".
                const int distance = qAbs(address.mid(dot + 1).toInt() - it.key().mid(otherDot + 1).toInt());
                fallbackEntries[it.value()].append(
                    QStringLiteral("%1|%2").arg(distance, 3, 10, QLatin1Char('0')).arg(address));
                fallbacksGiven.insert(address);
                break;
            }
        }
    }

    // Runs after the main loop because later rows can still add entries to earlier targets.
    for (int i = 0; i < targets.size(); ++i) {
        QStringList entries = fallbackEntries.value(i);
        std::sort(entries.begin(), entries.end());
        Target &target = targets[i];
        // After sorting, the first two entries are the nearest addresses. mid() copes with shorter
        // lists, so a target may end up with one fallback or none.
        for (const QString &entry : entries.mid(0, 2)) {
            const QString address = entry.mid(entry.indexOf(QLatin1Char('|')) + 1);
            appendLog(QStringLiteral("[SERVERTEST] fallback %1 for node %2").arg(address, target.address));
            target.fallbacks.append(address);
        }
    }
    emit resultsChanged();
}

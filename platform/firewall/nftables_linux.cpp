#include "firewall/nftables_linux.h"

#include <QHostAddress>
#include <QStringList>

#include <nftables/libnftables.h>

#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include <sys/stat.h>

namespace fwpm::nftables {

namespace {

enum class Direction { Out, In, FrameOut, FrameIn };

constexpr char refuseChain[] = "refuse";

// Kernel traffic of IPv6 itself; the connection layers never see it.
constexpr char neighbourDiscovery[] =
    "icmpv6 type { nd-router-solicit, nd-router-advert, nd-neighbor-solicit, nd-neighbor-advert, "
    "nd-redirect, mld-listener-report, mld2-listener-report } accept";

Direction directionOf(Layer layer)
{
    switch (layer) {
    case Layer::AleAuthConnectV4:
    case Layer::AleAuthConnectV6:
        return Direction::Out;
    case Layer::AleAuthRecvAcceptV4:
    case Layer::AleAuthRecvAcceptV6:
        return Direction::In;
    case Layer::OutboundMacFrameNative:
        return Direction::FrameOut;
    case Layer::InboundMacFrameNative:
        return Direction::FrameIn;
    }
    return Direction::Out;
}

QString chainName(int subLayerIndex, Direction direction)
{
    static const char *const suffixes[] = {"out", "in", "l2out", "l2in"};
    return QStringLiteral("sublayer%1_%2").arg(subLayerIndex).arg(QLatin1String(suffixes[int(direction)]));
}

QString addressText(const Value &value)
{
    if (value.type == DataType::Uint32)
        return QHostAddress(value.uint).toString();
    Q_IPV6ADDR bytes;
    std::copy_n(value.bytes.constData(), 16, bytes.c);
    return QHostAddress(bytes).toString();
}

QString valueText(ConditionField field, const ConditionValue &condition)
{
    switch (field) {
    case ConditionField::IpRemoteAddress:
        if (condition.type == DataType::Range)
            return addressText(condition.rangeLow) + QLatin1Char('-') + addressText(condition.rangeHigh);
        return addressText(condition.value);
    case ConditionField::AleAppId:
        return QStringLiteral("0x%1").arg(socketMarkForAppId(condition.value.bytes), 8, 16, QLatin1Char('0'));
    default:
        return QString::number(condition.value.uint);
    }
}

// The match of a field in a direction; empty where nftables has none (layer-2 flags).
QString matchKey(ConditionField field, Direction direction, bool ipv6)
{
    const bool out = direction == Direction::Out;
    switch (field) {
    case ConditionField::IpProtocol:
        return QStringLiteral("meta l4proto");
    case ConditionField::IpLocalPort:
        return out ? QStringLiteral("th sport") : QStringLiteral("th dport");
    case ConditionField::IpRemotePort:
        return out ? QStringLiteral("th dport") : QStringLiteral("th sport");
    case ConditionField::IpRemoteAddress:
        return QStringLiteral("%1 %2").arg(ipv6 ? QStringLiteral("ip6") : QStringLiteral("ip"),
                                           out ? QStringLiteral("daddr") : QStringLiteral("saddr"));
    case ConditionField::InterfaceIndex:
        return out ? QStringLiteral("oif") : QStringLiteral("iif");
    case ConditionField::AleAppId:
        // Outgoing packets carry their socket's mark; incoming ones are looked up.
        return out ? QStringLiteral("meta mark") : QStringLiteral("socket mark");
    case ConditionField::L2Flags:
        return {};
    }
    return {};
}

QString verdictOf(const Filter &filter, Direction direction)
{
    if (filter.action == ActionType::Block)
        return direction == Direction::Out ? QStringLiteral("goto %1").arg(QLatin1String(refuseChain))
                                           : QStringLiteral("drop");
    return (filter.flags & filterFlagClearActionRight) ? QStringLiteral("accept") : QStringLiteral("return");
}

QString ruleOf(const Filter &filter)
{
    const Direction direction = directionOf(filter.layerKey);
    QStringList matches;
    if (direction == Direction::Out || direction == Direction::In) {
        const bool ipv6 = filter.layerKey == Layer::AleAuthConnectV6 || filter.layerKey == Layer::AleAuthRecvAcceptV6;
        matches << (ipv6 ? QStringLiteral("meta nfproto ipv6") : QStringLiteral("meta nfproto ipv4"));

        QList<ConditionField> fields;
        for (const FilterCondition &condition : filter.filterConditions)
            if (!fields.contains(condition.fieldKey))
                fields << condition.fieldKey;
        const bool hasPorts = fields.contains(ConditionField::IpLocalPort) || fields.contains(ConditionField::IpRemotePort);
        // A port condition matches only protocols that have ports, as the engine's does.
        if (hasPorts && !fields.contains(ConditionField::IpProtocol))
            matches << QStringLiteral("meta l4proto { %1, %2 }").arg(ipProtocolTcp).arg(ipProtocolUdp);
        for (const ConditionField field : fields) {
            QStringList values;
            for (const FilterCondition &condition : filter.filterConditions)
                if (condition.fieldKey == field)
                    values << valueText(field, condition.conditionValue);
            values.removeDuplicates();
            const QString key = matchKey(field, direction, ipv6);
            if (key.isEmpty())
                continue;
            matches << key + QLatin1Char(' ')
                           + (values.size() == 1 ? values.first() : QStringLiteral("{ %1 }").arg(values.join(QStringLiteral(", "))));
        }
    }
    matches << verdictOf(filter, direction) << QStringLiteral("comment \"filter %1\"").arg(filter.filterId);
    return matches.join(QLatin1Char(' '));
}

// Every packet meets the filters, also those of connections that were let through before the
// filters changed. Only an incoming ICMP error about a connection passes first: it carries
// nothing out and keeps path MTU discovery working for the tunnel's own packets.
QString baseChain(const QString &name, const char *hook, const QStringList &jumps)
{
    QString text = QStringLiteral("  chain %1 {\n    type filter hook %2 priority filter; policy accept;\n")
                       .arg(name, QLatin1String(hook));
    if (name == QLatin1String("input"))
        text += QStringLiteral("    meta l4proto { icmp, ipv6-icmp } ct state related accept\n");
    text += QStringLiteral("    %1\n").arg(QLatin1String(neighbourDiscovery));
    for (const QString &jump : jumps)
        text += QStringLiteral("    jump %1\n").arg(jump);
    return text + QStringLiteral("  }\n");
}

struct ContextDeleter
{
    void operator()(nft_ctx *context) const { nft_ctx_free(context); }
};
using Context = std::unique_ptr<nft_ctx, ContextDeleter>;

// A context is bound to the network namespace its netlink socket was made in. Freeing one
// right after a transaction that deleted objects waits for the kernel's deferred clean-up
// (tens of milliseconds), so each namespace keeps its context open. One lock for all of them:
// a context is not to be used by two threads at once.
struct Contexts
{
    std::mutex mutex;
    std::map<std::pair<dev_t, ino_t>, Context> byNamespace;
};

Contexts &contexts()
{
    static Contexts *const instance = new Contexts;
    return *instance;
}

// The calling thread's network namespace; false when it cannot be told.
bool currentNamespace(std::pair<dev_t, ino_t> *key)
{
    struct stat status {};
    if (::stat("/proc/thread-self/ns/net", &status) != 0)
        return false;
    *key = {status.st_dev, status.st_ino};
    return true;
}

bool run(nft_ctx *context, const QByteArray &script, QString *error)
{
    const int result = nft_run_cmd_from_buffer(context, script.constData());
    // Reading a buffer empties it for the next run.
    const QString message = QString::fromUtf8(nft_ctx_get_error_buffer(context)).trimmed();
    nft_ctx_get_output_buffer(context);
    if (result == 0)
        return true;
    *error = message;
    return false;
}

Context newContext()
{
    Context context(nft_ctx_new(NFT_CTX_DEFAULT));
    if (context) {
        nft_ctx_buffer_output(context.get());
        nft_ctx_buffer_error(context.get());
    }
    return context;
}

} // namespace

QByteArray rulesetScript(const QList<QList<Filter>> &subLayers)
{
    const QString table = QStringLiteral("%1 %2").arg(QLatin1String(tableFamily), QLatin1String(tableName));
    // "add" makes sure there is a table to delete, so the script works with or without one.
    QString script = QStringLiteral("add table %1\ndelete table %1\n").arg(table);
    QString chains;
    QStringList outJumps;
    QStringList inJumps;
    for (int index = 0; index < subLayers.size(); ++index) {
        for (const Direction direction : {Direction::Out, Direction::In, Direction::FrameOut, Direction::FrameIn}) {
            QStringList rules;
            for (const Filter &filter : subLayers.at(index))
                if (directionOf(filter.layerKey) == direction)
                    rules << QStringLiteral("    ") + ruleOf(filter) + QLatin1Char('\n');
            if (rules.isEmpty())
                continue;
            const QString name = chainName(index, direction);
            chains += QStringLiteral("  chain %1 {\n%2  }\n").arg(name, rules.join(QString()));
            if (direction == Direction::Out)
                outJumps << name;
            else if (direction == Direction::In)
                inJumps << name;
        }
    }
    if (chains.isEmpty())
        return script.toUtf8();
    script += QStringLiteral("table %1 {\n").arg(table);
    script += QStringLiteral("  chain %1 {\n    meta l4proto tcp reject with tcp reset\n    drop\n  }\n")
                  .arg(QLatin1String(refuseChain));
    script += chains;
    script += baseChain(QStringLiteral("output"), "output", outJumps);
    script += baseChain(QStringLiteral("input"), "input", inJumps);
    script += QStringLiteral("}\n");
    return script.toUtf8();
}

bool runScript(const QByteArray &script, QString *error)
{
    std::pair<dev_t, ino_t> key;
    if (!currentNamespace(&key)) {
        // Without a name for the namespace a context of its own, as slow as that is.
        const Context context = newContext();
        if (!context) {
            *error = QStringLiteral("cannot create an nftables context");
            return false;
        }
        return run(context.get(), script, error);
    }
    Contexts &all = contexts();
    const std::lock_guard lock(all.mutex);
    Context &context = all.byNamespace[key];
    if (!context)
        context = newContext();
    if (!context) {
        all.byNamespace.erase(key);
        *error = QStringLiteral("cannot create an nftables context");
        return false;
    }
    return run(context.get(), script, error);
}

void releaseContexts()
{
    Contexts &all = contexts();
    const std::lock_guard lock(all.mutex);
    all.byNamespace.clear();
}

} // namespace fwpm::nftables

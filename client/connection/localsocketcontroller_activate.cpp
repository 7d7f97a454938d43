// The "activate" command built from a connection's configuration.

#include "daemonprotocol.h"
#include "localsocketcontroller.h"
#include "logger.h"
#include "protocolprops.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QLocale>

#include <algorithm>
#include <limits>

namespace {

Logger logger(QStringLiteral("LocalSocketController"));

namespace keys = qelv::daemonprotocol::keys;

// The tunnel's IPv6 address is the same for every connection.
const QString deviceIpv6Address = QStringLiteral("fd58:baa6:dead::1");
// The tunnel's internal resolver: with it as the first server, no second one is given.
const QString internalDnsAddress = QStringLiteral("172.29.172.254");

const QString fullRangeIpv4 = QStringLiteral("0.0.0.0/0");
const QString fullRangeIpv6 = QStringLiteral("::/0");

constexpr int sitesOnly = 1;   // route only the sites through the tunnel
constexpr int sitesBypass = 2; // route everything but the sites through the tunnel
constexpr int appsBypass = 2;  // every application but the listed ones uses the tunnel

// All of these present means an obfuscated peer, whatever the protocol's name.
const char *const obfuscationCore[] = {keys::jc, keys::jmin, keys::jmax, keys::s1, keys::s2, keys::s3,
                                       keys::s4, keys::h1,   keys::h2,   keys::h3, keys::h4};
// Repeats the core keys and adds optional ones. The optional ones are sent when present but have
// no say in whether this whole set is sent.
const char *const obfuscationKeys[] = {
    keys::jc,           keys::jmin,           keys::jmax,
    keys::s1,           keys::s2,             keys::s3,
    keys::s4,           keys::h1,             keys::h2,
    keys::h3,           keys::h4,             keys::i1,
    keys::i2,           keys::i3,             keys::i4,
    keys::i5,           keys::randomTrailers, keys::disableCookies,
    keys::headerProtectionKey, keys::contentPaddingAddition, keys::rekeyAfterTime,
    keys::rekeyTimeout, keys::rejectAfterTime, keys::keepaliveTimeout,
    keys::maxHandshakeAttempts,
};

// The daemon reads the MTU and the obfuscation values only as text, so numbers and
// booleans that a configuration stores are sent as their text. Absent stays absent; null
// (which the daemon tells apart for some keys) and containers pass unchanged.
QJsonValue asText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Double: {
        // Whole numbers are printed from an integer, so 1420 gives "1420" and a large value such
        // as 1000000 keeps its plain digits; the 'g' format below may switch to an exponent. A
        // fraction such as 0.5 gets the shortest text that reads back as the same number.
        constexpr qint64 notWhole = std::numeric_limits<qint64>::min();
        const qint64 whole = value.toInteger(notWhole);
        if (whole != notWhole)
            return QString::number(whole);
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    }
    case QJsonValue::Bool: return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    default: return value;
    }
}

// The decimal number at the start of text, after blanks and an optional sign; 0 without one.
int leadingInteger(const QString &text)
{
    qsizetype at = 0;
    while (at < text.size() && text.at(at).isSpace())
        ++at;
    bool negative = false;
    if (at < text.size() && (text.at(at) == QLatin1Char('+') || text.at(at) == QLatin1Char('-'))) {
        negative = text.at(at) == QLatin1Char('-');
        ++at;
    }
    qint64 value = 0;
    // Capping after each digit keeps the sum far from overflowing, however long the text is. The
    // cap is one above the largest int so that -2147483648 can still be formed: "99999999999"
    // stops at 2147483648 and is clamped to 2147483647 at the end. Reading stops at the first
    // other character, so "24abc" gives 24.
    for (; at < text.size() && text.at(at) >= QLatin1Char('0') && text.at(at) <= QLatin1Char('9'); ++at)
        value = std::min<qint64>(value * 10 + (text.at(at).unicode() - '0'), qint64(std::numeric_limits<int>::max()) + 1);
    value = negative ? -value : value;
    return int(std::clamp<qint64>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

QJsonObject range(const QString &address, int length, bool isIpv6)
{
    return QJsonObject{{QLatin1String(keys::rangeAddress), address},
                       {QLatin1String(keys::rangeLength), length},
                       {QLatin1String(keys::rangeIsIpv6), isIpv6}};
}

// "address/length", or a bare address taken as a host. The daemon finds the family from
// the address, so every entry says IPv4.
QJsonObject rangeOf(const QString &entry)
{
    const QStringList parts = entry.split(QLatin1Char('/'));
    if (parts.size() < 2)
        return range(entry, 32, false);
    return range(parts.at(0), leadingInteger(parts.at(1)), false);
}

// A specific allowed list wins over the site settings. Only an empty or full-range list lets
// splitTunnelType decide, and a type other than 0, 1 or 2 then gives no ranges.
QJsonArray allowedRanges(const QJsonArray &allowedIps, int splitTunnelType, const QJsonArray &sites)
{
    QJsonArray ranges;
    // The comparison depends on order and content: the same two ranges swapped, or one of them
    // alone, count as a specific list and are copied entry by entry.
    const bool everything = allowedIps.isEmpty() || allowedIps == QJsonArray{fullRangeIpv4, fullRangeIpv6};
    if (!everything) {
        for (const QJsonValue &entry : allowedIps)
            ranges.append(rangeOf(entry.toString()));
    } else if (splitTunnelType == 0 || splitTunnelType == sitesBypass) {
        // With sitesBypass the ranges are still the full ones; the sites are kept out through the
        // excluded addresses that activateMessage() adds.
        ranges.append(range(QStringLiteral("0.0.0.0"), 0, false));
        ranges.append(range(QStringLiteral("::"), 0, true));
    } else if (splitTunnelType == sitesOnly) {
        // An empty site list leaves the result empty; it does not fall back to the full range.
        for (const QJsonValue &site : sites)
            ranges.append(rangeOf(site.toString()));
    }
    return ranges;
}

} // namespace

QJsonObject LocalSocketController::activateMessage(const QJsonObject &configuration, QString *deviceIpv4Address)
{
    const QString protocol = configuration.value(QLatin1String("protocol")).toString();
    // The section's key is built from the protocol's name: "x" reads "x_config_data". A missing
    // section acts as an empty object, so the values copied from it are left out.
    const QJsonObject section = configuration.value(protocol + QLatin1String("_config_data")).toObject();

    QJsonObject command{{QLatin1String(keys::type), QLatin1String(qelv::daemonprotocol::messages::activate)}};
    // Leaves a key out when the configuration lacks it, but passes null on, so the daemon can
    // still tell the two apart.
    const auto copy = [&command](const char *key, const QJsonValue &value) {
        if (!value.isUndefined())
            command.insert(QLatin1String(key), value);
    };

    copy(keys::privateKey, section.value(QLatin1String("client_priv_key")));
    copy(keys::deviceIpv4Address, section.value(QLatin1String("client_ip")));
    *deviceIpv4Address = section.value(QLatin1String("client_ip")).toString();
    command.insert(QLatin1String(keys::deviceIpv6Address), deviceIpv6Address);
    copy(keys::serverPublicKey, section.value(QLatin1String("server_pub_key")));
    copy(keys::serverPskKey, section.value(QLatin1String("psk_key")));
    // One value serves three purposes: the address to connect to, the gateway given in status, and
    // the first excluded address.
    const QJsonValue host = section.value(QLatin1String("hostName"));
    copy(keys::serverIpv4AddrIn, host);
    copy(keys::deviceMTU, asText(section.value(QLatin1String("mtu"))));
    // Unlike the copied keys this one is always sent; a port that is missing or stored as text
    // becomes 0.
    command.insert(QLatin1String(keys::serverPort), section.value(QLatin1String("port")).toInteger(0));
    copy(keys::serverIpv4Gateway, host);

    const QJsonValue dns1 = configuration.value(QLatin1String("dns1"));
    copy(keys::primaryDnsServer, dns1);
    // A substring test, so the resolver is also recognised inside a longer text. A missing dns1
    // reads as empty, and dns2 is then passed on.
    if (!dns1.toString().contains(internalDnsAddress))
        copy(keys::secondaryDnsServer, configuration.value(QLatin1String("dns2")));

    const int splitTunnelType = configuration.value(QLatin1String("splitTunnelType")).toInt();
    const QJsonArray sites = configuration.value(QLatin1String("splitTunnelSites")).toArray();
    command.insert(QLatin1String(keys::allowedIPAddressRanges),
                   allowedRanges(section.value(QLatin1String("allowed_ips")).toArray(), splitTunnelType, sites));

    QJsonArray excluded;
    // The server comes first, because the tunnel's own packets must reach it outside the tunnel
    // even when the full range is routed.
    if (!host.isUndefined())
        excluded.append(host);
    if (splitTunnelType == sitesBypass) {
        for (const QJsonValue &site : sites)
            excluded.append(site);
    }
    // Added whatever the split tunnel type, after the server and any bypassed sites. Empty texts
    // are skipped, and duplicates are not removed.
    for (const QJsonValue &subnet : configuration.value(QLatin1String("localSubnetExclusions")).toArray()) {
        if (!subnet.toString().isEmpty())
            excluded.append(subnet);
    }
    command.insert(QLatin1String(keys::excludedAddresses), excluded);

    const int appSplitTunnelType = configuration.value(QLatin1String("appSplitTunnelType")).toInt();
    const QJsonValue apps = configuration.value(QLatin1String("splitTunnelApps"));
    // The list is sent only in this mode, even when it is empty. Another mode with a filled list
    // just logs a warning, and the activation goes on without it.
    if (appSplitTunnelType == appsBypass) {
        copy(keys::vpnDisabledApps, apps);
    } else if (!apps.toArray().isEmpty()) {
        logger.warning() << "App split tunneling route mode" << appSplitTunnelType
                         << "is not supported on desktop, ignoring the app list";
    }

    copy(keys::allowedDnsServers, configuration.value(QLatin1String("allowedDnsServers")));
    copy(keys::killSwitchOption, configuration.value(QLatin1String("killSwitchOption")));
    copy(keys::routeLanThroughVpn, configuration.value(QLatin1String("routeLanThroughVpn")));

    // Either the protocol's name or the presence of all eleven core keys is enough. With another
    // name and ten of the eleven, none of these keys is sent, not even those present.
    const bool obfuscated = protocol == qelv::ProtocolProps::protoToString(qelv::Proto::Owg)
                            || std::all_of(std::begin(obfuscationCore), std::end(obfuscationCore),
                                           [&section](const char *key) { return section.contains(QLatin1String(key)); });
    if (obfuscated) {
        // Keys the section lacks stay out of the command, since asText() leaves an absent value
        // absent and copy() skips it.
        for (const char *key : obfuscationKeys)
            copy(key, asText(section.value(QLatin1String(key))));
    }
    return command;
}

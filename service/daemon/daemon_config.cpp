/*
 * Turns the JSON of an activation command into an InterfaceConfig and refuses input that the
 * tunnel could not use. Parsing runs from the required keys to the optional ones and stops at the
 * first fault, so a false result can leave the config partly filled. Some fields are strict about
 * their JSON type, while others treat a wrong type like a missing key. The search for section
 * headers comes last, because it reads fields that the earlier steps fill. No daemon state is
 * touched, and each call depends just on its arguments.
 */
#include "daemon.h"

#include "logger.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QMetaEnum>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

Logger logger(QStringLiteral("Daemon"));

namespace keys = qelv::daemonprotocol::keys;

// A smaller non-zero request is raised to this value, which is also the smallest link MTU that
// IPv6 permits.
constexpr int minimumMtu = 1280;
// Port 0 is refused, and the upper bound is the largest value a 16-bit port field can hold.
constexpr int lowestPort = 1;
constexpr int highestPort = 65535;
constexpr char peerSectionHeader[] = "[Peer]";

// The text of a string value; a given empty text stays distinct from one not given.
QString textOf(const QJsonValue &value)
{
    // The null QString stands for a key that is absent or not text. The address checks in
    // parseConfig() rely on this through isNull(), so returning an empty literal here would let a
    // command without addresses pass.
    return value.isString() ? value.toString() : QString();
}

// Qt's reading of a text as a boolean: false for "", "0" and "false" in any case.
bool isTrueText(const QJsonValue &value)
{
    // An absent key reads as false. So does a JSON boolean, even true, because it is not text.
    // "FALSE" is false, while "no" and "1" are both true.
    const QString text = textOf(value);
    return !(text.isEmpty() || text == QLatin1String("0") || text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0);
}

bool requireString(const QJsonObject &command, const char *key, QString &field)
{
    const QJsonValue value = command.value(QLatin1String(key));
    // Undefined means that the key is absent. A key holding JSON null is present, so it falls
    // through to the type check and is refused there. In both cases the field keeps its earlier
    // value.
    if (value.isUndefined()) {
        logger.debug() << key << "missing in the jsonConfig input";
        return false;
    }
    if (!value.isString()) {
        logger.error() << key << "is not a String";
        return false;
    }
    field = value.toString();
    return true;
}

bool optionalDnsServer(const QJsonObject &command, const char *key, QString &field)
{
    const QJsonValue value = command.value(QLatin1String(key));
    if (value.isUndefined()) {
        // An absent server becomes an empty text, which is how Daemon::maybeUpdateResolvers()
        // knows to add no secondary resolver. JSON null does not count as absent and is refused
        // below.
        field = QStringLiteral("");
        return true;
    }
    if (!value.isString()) {
        logger.error() << "dnsServer is not a string";
        return false;
    }
    field = value.toString();
    return true;
}

bool parseHopType(const QJsonObject &command, InterfaceConfig::HopType &hopType)
{
    const QJsonValue value = command.value(QLatin1String(keys::hopType));
    if (value.isUndefined()) {
        // A command that names no hop type describes a plain tunnel with one server.
        hopType = InterfaceConfig::SingleHop;
        return true;
    }
    if (!value.isString()) {
        logger.error() << "hopType is not a string";
        return false;
    }
    // Key names only, case and all: QMetaEnum's own lookup would take "InterfaceConfig::..." too.
    const QString text = value.toString();
    const QMetaEnum names = QMetaEnum::fromType<InterfaceConfig::HopType>();
    // Compares against each enumerator name exactly, so "SingleHop" matches and "singlehop" does
    // not.
    for (int i = 0; i < names.keyCount(); ++i) {
        if (text == QLatin1String(names.key(i))) {
            // The loop index is a position in the enum's list of names, not its value, so the
            // value has to be looked up.
            hopType = InterfaceConfig::HopType(names.value(i));
            return true;
        }
    }
    logger.error() << "hopType" << text << "is not valid";
    return false;
}

// Appends each range as soon as it passes its checks, so a fault in a later element leaves the
// earlier ones in the list. An empty array is accepted and adds nothing.
bool parseRanges(const QJsonObject &command, QList<IPAddress> &ranges)
{
    const char *key = keys::allowedIPAddressRanges;
    const QJsonValue value = command.value(QLatin1String(key));
    if (value.isUndefined()) {
        logger.error() << key << "missing in the jsonconfig input";
        return false;
    }
    if (!value.isArray()) {
        logger.error() << key << "is not an array";
        return false;
    }
    for (const QJsonValue element : value.toArray()) {
        if (!element.isObject()) {
            logger.error() << key << "must contain only objects";
            return false;
        }
        const QJsonObject range = element.toObject();
        const QJsonValue address = range.value(QLatin1String(keys::rangeAddress));
        const QJsonValue length = range.value(QLatin1String(keys::rangeLength));
        if (!address.isString()) {
            logger.error() << key << "objects must have a string address";
            return false;
        }
        // The length must be a JSON number; the text "24" is refused.
        if (!length.isDouble()) {
            logger.error() << key << "object must have a numberic range";
            return false;
        }
        // The flag has to be present and boolean, although its value takes no part in building the
        // range.
        if (!range.value(QLatin1String(keys::rangeIsIpv6)).isBool()) {
            logger.error() << key << "object must have a boolean isIpv6";
            return false;
        }
        // The family follows from the address text; a range that is no whole int counts as 0.
        const QHostAddress host(address.toString());
        if (host.isNull()) {
            logger.error() << key << "objects must have a valid address";
            return false;
        }
        // Written as the prefix of a range, a length beyond the family's means no range at all.
        const int prefixLength = length.toInt(0);
        // The upper limit depends on the family of the parsed address: a length of 33 is refused
        // for IPv4 and accepted for IPv6, where it may go up to 128.
        if (prefixLength < 0 || prefixLength > (host.protocol() == QAbstractSocket::IPv4Protocol ? 32 : 128)) {
            logger.error() << key << "object must have a range that fits its address";
            return false;
        }
        ranges.append(IPAddress(host, prefixLength));
    }
    // Puts the longest prefixes first and keeps the given order among equals: lengths 0, 24, 32,
    // 24 become 32, 24, 24, 0. Activation adds routes in list order, so the specific ranges come
    // before a catch-all one.
    std::stable_sort(ranges.begin(), ranges.end(),
                     [](const IPAddress &a, const IPAddress &b) { return a.prefixLength() > b.prefixLength(); });
    return true;
}

// Clamps before the cast, because converting a double outside the range of int is undefined
// behaviour. A huge number becomes the largest int, which the caller's port check then refuses,
// and a fraction is cut off towards zero.
int portOf(double number)
{
    constexpr double low = std::numeric_limits<int>::min();
    constexpr double high = std::numeric_limits<int>::max();
    return int(std::trunc(std::clamp(number, low, high)));
}

// Every value the tunnel text writes: one that holds a section header would open a section
// of its own for any reader that looks for headers in the text.
bool holdsNoSectionHeader(const InterfaceConfig &config)
{
    // The pairs hold references to the config's own strings, so nothing is copied and the table
    // must not outlive the config.
    const std::pair<const char *, const QString &> written[] = {
        {keys::privateKey, config.privateKey},
        {keys::deviceIpv4Address, config.deviceIpv4Address},
        {keys::deviceIpv6Address, config.deviceIpv6Address},
        {keys::serverIpv4Gateway, config.serverIpv4Gateway},
        {keys::serverIpv6Gateway, config.serverIpv6Gateway},
        {keys::serverPublicKey, config.serverPublicKey},
        {keys::serverIpv4AddrIn, config.serverIpv4AddrIn},
        {keys::serverIpv6AddrIn, config.serverIpv6AddrIn},
        {keys::primaryDnsServer, config.primaryDnsServer},
        {keys::secondaryDnsServer, config.secondaryDnsServer},
        {keys::jc, config.Jc},
        {keys::jmin, config.Jmin},
        {keys::jmax, config.Jmax},
        {keys::s1, config.S1},
        {keys::s2, config.S2},
        {keys::s3, config.S3},
        {keys::s4, config.S4},
        {keys::h1, config.H1},
        {keys::h2, config.H2},
        {keys::h3, config.H3},
        {keys::h4, config.H4},
        {keys::randomTrailers, config.RandomTrailers},
        {keys::disableCookies, config.DisableCookies},
        {keys::headerProtectionKey, config.HeaderProtectionKey},
        {keys::contentPaddingAddition, config.ContentPaddingAddition},
        {keys::rekeyAfterTime, config.RekeyAfterTime},
        {keys::rekeyTimeout, config.RekeyTimeout},
        {keys::rejectAfterTime, config.RejectAfterTime},
        {keys::keepaliveTimeout, config.KeepaliveTimeout},
        {keys::maxHandshakeAttempts, config.MaxHandshakeAttempts},
    };
    // Finds the header anywhere in the value and in any case, so "[peer]" in the middle of a
    // longer text is caught too.
    const auto isHeader = [](const QString &value) {
        return value.contains(QLatin1String(peerSectionHeader), Qt::CaseInsensitive);
    };
    for (const auto &[key, value] : written) {
        if (isHeader(value)) {
            // The log names the key and leaves out the value, which can be the private key.
            logger.error() << key << "must not hold a section header";
            return false;
        }
    }
    // These entries live in a map rather than in named fields, so the table above cannot list them
    // and they need a loop of their own.
    for (auto it = config.extraKeys.cbegin(); it != config.extraKeys.cend(); ++it) {
        if (isHeader(it.value())) {
            logger.error() << it.key() << "must not hold a section header";
            return false;
        }
    }
    return true;
}

} // namespace

bool Daemon::parseStringList(const QJsonObject &object, const QString &key, QStringList &list)
{
    const QJsonValue value = object.value(key);
    // Absence counts as success, which makes such lists optional. JSON null is a present value and
    // fails the array check.
    if (value.isUndefined())
        return true;
    if (!value.isArray()) {
        logger.error() << key << "is not an array";
        return false;
    }
    for (const QJsonValue element : value.toArray()) {
        if (!element.isString()) {
            logger.error() << key << "must contain only strings";
            return false;
        }
        // Elements are appended as they are read: with "a" followed by a number the call fails,
        // but "a" stays in the list.
        list.append(element.toString());
    }
    return true;
}

// Fills the config field by field in the order of the checks. Callers should use it after a true
// result, since nothing already written is taken back on failure.
bool Daemon::parseConfig(const QJsonObject &command, InterfaceConfig &config)
{
    // The two keys without which no peer can be set up come first; the second is not read when the
    // first fails.
    if (!requireString(command, keys::privateKey, config.privateKey)
        || !requireString(command, keys::serverPublicKey, config.serverPublicKey))
        return false;

    const QJsonValue port = command.value(QLatin1String(keys::serverPort));
    if (port.isUndefined()) {
        logger.debug() << keys::serverPort << "missing in the jsonConfig input";
        return false;
    }
    if (!port.isDouble()) {
        logger.error() << keys::serverPort << "is not a Double";
        return false;
    }
    // The range check works on the whole number left after truncation: 51820.9 gives 51820, while
    // 0.5 gives 0 and is refused.
    config.serverPort = portOf(port.toDouble());
    if (config.serverPort < lowestPort || config.serverPort > highestPort) {
        logger.error() << keys::serverPort << "is not a port number";
        return false;
    }

    // Optional: a missing or non-text value leaves it null and does not fail the command.
    config.serverPskKey = textOf(command.value(QLatin1String(keys::serverPskKey)));

    // Sent as text; a JSON number, a text that is no number and "0" all mean the default.
    config.deviceMTU = InterfaceConfig::defaultMtu;
    const QJsonValue mtu = command.value(QLatin1String(keys::deviceMTU));
    if (!mtu.isUndefined()) {
        const int value = textOf(mtu).toInt();
        // "1420" is kept as it is, while "900" and negative numbers are raised to 1280. Zero is
        // also what toInt() returns for unreadable text, so it cannot be told apart from a request
        // for the default.
        if (value != 0)
            config.deviceMTU = std::max(value, minimumMtu);
    }

    config.deviceIpv4Address = textOf(command.value(QLatin1String(keys::deviceIpv4Address)));
    config.deviceIpv6Address = textOf(command.value(QLatin1String(keys::deviceIpv6Address)));
    // One address family is enough; the command fails when neither key holds text.
    if (config.deviceIpv4Address.isNull() && config.deviceIpv6Address.isNull()) {
        logger.warning() << "no device addresses found in jsonConfig input";
        return false;
    }
    // The text joins the device addresses with commas: one in the IPv6 address would add
    // addresses of its own. The IPv4 text may carry a dual-stack pair from an imported
    // configuration, which the client sends there as it found it.
    if (config.deviceIpv6Address.contains(QLatin1Char(','))) {
        logger.error() << keys::deviceIpv6Address << "must hold one address";
        return false;
    }
    config.serverIpv4AddrIn = textOf(command.value(QLatin1String(keys::serverIpv4AddrIn)));
    config.serverIpv6AddrIn = textOf(command.value(QLatin1String(keys::serverIpv6AddrIn)));
    // As with the device addresses, a server reachable over a single family is accepted.
    if (config.serverIpv4AddrIn.isNull() && config.serverIpv6AddrIn.isNull()) {
        logger.error() << "no server addresses found in jsonConfig input";
        return false;
    }
    // The gateways are optional here. They matter later, when resolvers are chosen and when a
    // running tunnel is compared with a new config to decide on switching in place.
    config.serverIpv4Gateway = textOf(command.value(QLatin1String(keys::serverIpv4Gateway)));
    config.serverIpv6Gateway = textOf(command.value(QLatin1String(keys::serverIpv6Gateway)));

    // The chain stops at the first parser that fails, so the lists after it stay untouched and a
    // single error is logged.
    if (!optionalDnsServer(command, keys::primaryDnsServer, config.primaryDnsServer)
        || !optionalDnsServer(command, keys::secondaryDnsServer, config.secondaryDnsServer)
        || !parseHopType(command, config.hopType) || !parseRanges(command, config.allowedIPAddressRanges)
        || !parseStringList(command, QLatin1String(keys::excludedAddresses), config.excludedAddresses)
        || !parseStringList(command, QLatin1String(keys::vpnDisabledApps), config.vpnDisabledApps)
        || !parseStringList(command, QLatin1String(keys::allowedDnsServers), config.allowedDnsServers))
        return false;

    config.killSwitchOption = isTrueText(command.value(QLatin1String(keys::killSwitchOption)));
    config.routeLanThroughVpn = isTrueText(command.value(QLatin1String(keys::routeLanThroughVpn)));

    // owg parameters: a string value sets its field, anything else leaves it as it was.
    const std::pair<const char *, QString *> leading[] = {
        {keys::jc, &config.Jc}, {keys::jmin, &config.Jmin}, {keys::jmax, &config.Jmax}, {keys::s1, &config.S1},
        {keys::s2, &config.S2}, {keys::s3, &config.S3},     {keys::s4, &config.S4},     {keys::h1, &config.H1},
        {keys::h2, &config.H2}, {keys::h3, &config.H3},     {keys::h4, &config.H4},
    };
    // Each entry pairs a JSON key with the address of the field it sets, so one loop can serve all
    // of them. A new parameter of this kind needs a row here and, if its text must be searched for
    // headers, another in holdsNoSectionHeader().
    const std::pair<const char *, QString *> trailing[] = {
        {keys::randomTrailers, &config.RandomTrailers},
        {keys::disableCookies, &config.DisableCookies},
        {keys::headerProtectionKey, &config.HeaderProtectionKey},
        {keys::contentPaddingAddition, &config.ContentPaddingAddition},
        {keys::rekeyAfterTime, &config.RekeyAfterTime},
        {keys::rekeyTimeout, &config.RekeyTimeout},
        {keys::rejectAfterTime, &config.RejectAfterTime},
        {keys::keepaliveTimeout, &config.KeepaliveTimeout},
        {keys::maxHandshakeAttempts, &config.MaxHandshakeAttempts},
    };
    for (const auto &[key, field] : leading) {
        const QJsonValue value = command.value(QLatin1String(key));
        if (value.isString())
            *field = value.toString();
    }
    // Every one of I1 to I5 that is not JSON null gets an entry, an empty one unless it is text.
    for (const char *key : {keys::i1, keys::i2, keys::i3, keys::i4, keys::i5}) {
        const QJsonValue value = command.value(QLatin1String(key));
        // A missing key reads as undefined, which isNull() does not match, so it gets an empty
        // entry as well. JSON null is the one way to leave a key out of the map.
        if (!value.isNull())
            config.extraKeys.insert(QLatin1String(key), value.isString() ? value.toString() : QStringLiteral(""));
    }
    for (const auto &[key, field] : trailing) {
        const QJsonValue value = command.value(QLatin1String(key));
        if (value.isString())
            *field = value.toString();
    }
    // Must stay after the assignments above: run earlier, it would examine fields that had not
    // been read from the command yet.
    return holdsNoSectionHeader(config);
}

/*
 * Checks and rewrites IPv4 and subnet text, and turns host names into addresses. Nothing is kept
 * between calls; unusable input yields false, an empty string, a rejected entry or, for masks, the
 * single-host mask. Both resolveHostAddress overloads share the literal test and the choice of
 * answer, differing only in how they wait.
 */
#include "networkutilities.h"

#include <QDebug>
#include <QHostInfo>
#include <QSet>

bool NetworkUtilities::isIpv4Address(const QString &text)
{
    if (text.isEmpty())
        return false;
    // QHostAddress also accepts shortened forms such as "10.1", so three dots are required as
    // well.
    return text.count(u'.') == 3 && QHostAddress(text).protocol() == QAbstractSocket::IPv4Protocol;
}

bool NetworkUtilities::isIpv4Subnet(const QString &text)
{
    if (!text.contains(u'/'))
        return isIpv4Address(text);
    const QStringList parts = text.split(u'/', Qt::KeepEmptyParts);
    if (parts.size() != 2)
        return false;
    // toInt would accept a sign or surrounding spaces, as in "+24", so only digits pass; an empty
    // prefix gets through here and fails in toInt.
    for (const QChar c : parts.at(1))
        if (c < u'0' || c > u'9')
            return false;
    bool ok = false;
    const int prefix = parts.at(1).toInt(&ok);
    return ok && prefix >= 0 && prefix <= 32 && isIpv4Address(parts.at(0));
}

QStringList NetworkUtilities::normalizeSubnets(const QStringList &entries, QStringList *rejected)
{
    QStringList result;
    QSet<QString> seen;
    for (const QString &entry : entries) {
        const QString trimmed = entry.trimmed();
        if (trimmed.isEmpty())
            continue;
        const auto [address, prefix] = QHostAddress::parseSubnet(trimmed);
        const auto protocol = address.protocol();
        const int maximum = protocol == QAbstractSocket::IPv4Protocol ? 32 : 128;
        if (address.isNull()
            || (protocol != QAbstractSocket::IPv4Protocol && protocol != QAbstractSocket::IPv6Protocol)
            || prefix < 1 || prefix > maximum) {
            if (rejected)
                rejected->append(trimmed);
            continue;
        }
        const QString canonical = address.toString() + u'/' + QString::number(prefix);
        const QString key = canonical.toLower();
        if (seen.contains(key))
            continue;
        seen.insert(key);
        result.append(canonical);
    }
    return result;
}

namespace {

bool isAddressLiteral(const QString &host)
{
    const QHostAddress literal(host);
    return literal.protocol() == QAbstractSocket::IPv4Protocol || literal.protocol() == QAbstractSocket::IPv6Protocol;
}

// Takes the resolver's first answer, whichever family it is; a failed lookup gives an empty
// string.
QString firstAddress(const QString &host, const QHostInfo &info)
{
    const QList<QHostAddress> addresses = info.addresses();
    if (addresses.isEmpty()) {
        qDebug().noquote() << "Unable to resolve address for " + host;
        return QString();
    }
    return addresses.constFirst().toString();
}

} // namespace

QString NetworkUtilities::resolveHostAddress(const QString &host)
{
    if (isAddressLiteral(host))
        return host;
    return firstAddress(host, QHostInfo::fromName(host));
}

void NetworkUtilities::resolveHostAddress(const QString &host, QObject *context,
                                          std::function<void(const QString &)> done)
{
    if (isAddressLiteral(host)) {
        done(host);
        return;
    }
    // host is captured by value because the caller's reference may be gone when the lookup ends.
    QHostInfo::lookupHost(host, context, [host, done = std::move(done)](const QHostInfo &info) {
        done(firstAddress(host, info));
    });
}

QRegularExpression NetworkUtilities::ipAddressRegExp()
{
    // The lookahead refuses a trailing dot, and octets with a leading zero do not match.
    return QRegularExpression(QStringLiteral("^((25[0-5]|(2[0-4]|1[0-9]|[1-9]|)[0-9])(\\.(?!$)|$)){4}$"));
}

QRegExp NetworkUtilities::ipAddressWithSubnetRegExp()
{
    return QRegExp(QStringLiteral("(?:(?:25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]|[0-9])\\.){3}"
                                  "(?:25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]|[0-9])(\\/[0-9]{1,2}){0,1}"),
                   Qt::CaseSensitive, QRegExp::RegExp);
}

QString NetworkUtilities::ipAddressFromIpWithSubnet(const QString &ipWithSubnet)
{
    if (ipWithSubnet.count(u'.') != 3)
        return QString();
    return ipWithSubnet.section(u'/', 0, 0);
}

QString NetworkUtilities::netMaskFromIpWithSubnet(const QString &ipWithSubnet)
{
    static const QString hostMask = QStringLiteral("255.255.255.255");
    if (!ipWithSubnet.contains(u'/'))
        return hostMask;
    bool ok = false;
    const int prefix = ipWithSubnet.section(u'/', 1, 1).toInt(&ok, 10);
    // A prefix outside 0..32 is as unusable as none: the narrowest mask, never a wider one.
    if (!ok || prefix < 0 || prefix > 32)
        return hostMask;
    const quint32 mask = prefix == 0 ? 0 : ~quint32(0) << (32 - prefix);
    return QStringLiteral("%1.%2.%3.%4")
        .arg(mask >> 24)
        .arg((mask >> 16) & 0xff)
        .arg((mask >> 8) & 0xff)
        .arg(mask & 0xff);
}

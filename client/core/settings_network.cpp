// DNS, local network and kill-switch preferences.

#include "settings.h"

#include "networkutilities.h"
#include "settingskeys.h"

namespace keys = qelv::settingskeys;

QString Settings::getPrimaryDns() const
{
    return value(keys::primaryDns, QStringLiteral("1.1.1.1")).toString();
}

void Settings::setPrimaryDns(const QString &dns)
{
    // The text is stored as given, without a check that it is an address, so callers validate it
    // first.
    setValue(keys::primaryDns, dns);
}

QString Settings::getSecondaryDns() const
{
    return value(keys::secondaryDns, QStringLiteral("1.0.0.1")).toString();
}

void Settings::setSecondaryDns(const QString &dns)
{
    setValue(keys::secondaryDns, dns);
}

bool Settings::useOstreloDns() const
{
    return value(keys::useOstreloDns, true).toBool();
}

void Settings::setUseOstreloDns(bool enabled)
{
    setValue(keys::useOstreloDns, enabled);
}

bool Settings::isDnsOverrideEnabled() const
{
    return value(keys::dnsOverrideEnabled, false).toBool();
}

void Settings::setDnsOverrideEnabled(bool enabled)
{
    setValue(keys::dnsOverrideEnabled, enabled);
}

QStringList Settings::allowedDnsServers() const
{
    // Without a fallback, a missing key gives an invalid QVariant, which toStringList() turns into
    // an empty list.
    return value(keys::allowedDnsServers).toStringList();
}

void Settings::setAllowedDnsServers(const QStringList &servers)
{
    setValue(keys::allowedDnsServers, servers);
}

// Normalised on both sides: a list written by an older version or restored from a backup
// may hold entries in any spelling.
QStringList Settings::localSubnetExclusions() const
{
    return NetworkUtilities::normalizeSubnets(value(keys::localSubnetExclusions).toStringList(), nullptr);
}

void Settings::setLocalSubnetExclusions(const QStringList &subnets)
{
    // Because the normalised form is stored, reading the list back can give other spellings than
    // the caller passed in.
    setValue(keys::localSubnetExclusions, NetworkUtilities::normalizeSubnets(subnets, nullptr));
}

bool Settings::isRouteLanThroughVpn() const
{
    return value(keys::routeLanThroughVpn, false).toBool();
}

void Settings::setRouteLanThroughVpn(bool enabled)
{
    setValue(keys::routeLanThroughVpn, enabled);
}

bool Settings::isKillSwitchEnabled() const
{
    // On unless switched off, while the strict variant starts off.
    return value(keys::killSwitchEnabled, true).toBool();
}

void Settings::setKillSwitchEnabled(bool enabled)
{
    setValue(keys::killSwitchEnabled, enabled);
}

bool Settings::isStrictKillSwitchEnabled() const
{
    return value(keys::strictKillSwitchEnabled, false).toBool();
}

void Settings::setStrictKillSwitchEnabled(bool enabled)
{
    // Only this key is written: turning strict mode on leaves the killSwitchEnabled value as it
    // was, so code that needs both must set both.
    setValue(keys::strictKillSwitchEnabled, enabled);
}

// Split tunnelling: per route mode one site map and one application list.

#include "settings.h"

#include <QJsonDocument>

#include "networkutilities.h"
#include "secureqsettings.h"
#include "settingskeys.h"

namespace keys = qelv::settingskeys;

namespace {
// These three texts are the field names inside a stored application entry. vpnApps and setVpnApps
// must share them: with a changed text, entries already stored would read back with that field
// empty.
const QString appNameKey = QStringLiteral("appName");
const QString packageNameKey = QStringLiteral("packageName");
const QString appPathKey = QStringLiteral("appPath");

// Joins the fixed prefix and a mode's name into the key of that mode's list, so
// VpnOnlyForwardSites gives "Conf/ForwardSites". Each mode thus keeps its own list, and switching
// modes loses nothing.
QString listKey(const QString &modeName)
{
    return QString::fromLatin1(keys::splitListPrefix) + modeName;
}
} // namespace

Settings::RouteMode Settings::routeMode() const
{
    // The mode is stored as its number, so renumbering the enum would change what existing
    // settings mean. A missing key reads as 0.
    return static_cast<RouteMode>(value(keys::routeMode, 0).toInt());
}

void Settings::setRouteMode(RouteMode mode)
{
    setValue(keys::routeMode, static_cast<int>(mode));
}

QString Settings::routeModeString(RouteMode mode)
{
    // The names become part of store keys, so changing one would leave the list already stored
    // under the old name unread.
    switch (mode) {
    case VpnAllSites:
        return QStringLiteral("AllSites");
    case VpnOnlyForwardSites:
        return QStringLiteral("ForwardSites");
    case VpnAllExceptSites:
        return QStringLiteral("ExceptSites");
    }
    // Reached by a value that matches none of the cases.
    return {};
}

QVariantMap Settings::vpnSites(RouteMode mode) const
{
    // A mode with nothing stored gives an empty map, so the add and remove methods can start from
    // it without a check.
    return m_store->value(listKey(routeModeString(mode))).toMap();
}

bool Settings::setVpnSites(RouteMode mode, const QVariantMap &sites)
{
    // Replaces the mode's whole map and passes on the store's result, which addVpnSite returns in
    // turn.
    return m_store->setValue(listKey(routeModeString(mode)), sites);
}

bool Settings::addVpnSite(RouteMode mode, const QString &site, const QString &ip)
{
    QVariantMap sites = vpnSites(mode);
    // A known site given without an address is refused, since inserting it would wipe the address
    // already stored. A new site may come without one, and a known site with an address gets the
    // new one.
    if (sites.contains(site) && ip.isEmpty())
        return false;
    sites.insert(site, ip);
    return setVpnSites(mode, sites);
}

void Settings::addVpnSites(RouteMode mode, const QMap<QString, QString> &newSites)
{
    QVariantMap sites = vpnSites(mode);
    // Merges the whole batch between one read and one write. Unlike addVpnSite, an empty address
    // here does replace a stored one.
    for (auto it = newSites.cbegin(); it != newSites.cend(); ++it) {
        if (!sites.contains(it.key()) || sites.value(it.key()).toString() != it.value())
            sites.insert(it.key(), it.value());
    }
    setVpnSites(mode, sites);
}

void Settings::removeVpnSite(RouteMode mode, const QString &site)
{
    QVariantMap sites = vpnSites(mode);
    // remove returns how many entries went, so an unknown site ends here without a write.
    if (sites.remove(site) == 0)
        return;
    setVpnSites(mode, sites);
}

void Settings::removeAllVpnSites(RouteMode mode)
{
    setVpnSites(mode, QVariantMap());
}

QStringList Settings::vpnIps(RouteMode mode) const
{
    QStringList ips;
    const QVariantMap sites = vpnSites(mode);
    // The site text itself wins when it is an IPv4 subnet; otherwise the address stored beside it
    // is tried. A host name whose address is still empty fails both tests and is left out.
    for (auto it = sites.cbegin(); it != sites.cend(); ++it) {
        QString ip;
        if (NetworkUtilities::isIpv4Subnet(it.key()))
            ip = it.key();
        else if (NetworkUtilities::isIpv4Subnet(it.value().toString()))
            ip = it.value().toString();
        else
            continue;
        // Two sites can share one address, which is then listed once, at its first place in the
        // map's key order.
        if (!ips.contains(ip))
            ips.append(ip);
    }
    return ips;
}

bool Settings::isSitesSplitTunnelingEnabled() const
{
    return value(keys::sitesSplitTunnelingEnabled, false).toBool();
}

void Settings::setSitesSplitTunnelingEnabled(bool enabled)
{
    setValue(keys::sitesSplitTunnelingEnabled, enabled);
}

Settings::AppsRouteMode Settings::appsRouteMode() const
{
    return static_cast<AppsRouteMode>(value(keys::appsRouteMode, 0).toInt());
}

void Settings::setAppsRouteMode(AppsRouteMode mode)
{
    setValue(keys::appsRouteMode, static_cast<int>(mode));
}

QString Settings::appsRouteModeString(AppsRouteMode mode)
{
    // These names end in "Apps" where the site modes end in "Sites", which keeps
    // "Conf/ForwardApps" apart from "Conf/ForwardSites" under the common prefix.
    switch (mode) {
    case VpnAllApps:
        return QStringLiteral("AllApps");
    case VpnOnlyForwardApps:
        return QStringLiteral("ForwardApps");
    case VpnAllExceptApps:
        return QStringLiteral("ExceptApps");
    }
    return {};
}

QList<qelv::InstalledAppInfo> Settings::vpnApps(AppsRouteMode mode) const
{
    // The list is written as a QJsonArray; a restored backup brings it back as a
    // variant list, so both forms are read.
    const QVariant stored = m_store->value(listKey(appsRouteModeString(mode)));
    QJsonArray array;
    // The exact stored type decides how the list is read. With any other type, or nothing stored,
    // the array stays empty and so does the result.
    if (stored.metaType() == QMetaType::fromType<QJsonArray>())
        array = stored.toJsonArray();
    else if (stored.metaType() == QMetaType::fromType<QVariantList>())
        array = QJsonArray::fromVariantList(stored.toList());

    QList<qelv::InstalledAppInfo> apps;
    for (const QJsonValue &element : array) {
        // An element that is not an object becomes an empty one, so it still yields an entry, with
        // all three fields empty.
        const QJsonObject object = element.toObject();
        qelv::InstalledAppInfo app;
        app.appName = object.value(appNameKey).toString();
        app.packageName = object.value(packageNameKey).toString();
        app.appPath = object.value(appPathKey).toString();
        apps.append(app);
    }
    return apps;
}

void Settings::setVpnApps(AppsRouteMode mode, const QList<qelv::InstalledAppInfo> &apps)
{
    QJsonArray array;
    for (const qelv::InstalledAppInfo &app : apps) {
        QJsonObject object;
        object.insert(appNameKey, app.appName);
        object.insert(packageNameKey, app.packageName);
        object.insert(appPathKey, app.appPath);
        array.append(object);
    }
    // fromValue keeps the QJsonArray type inside the variant, which is the first form vpnApps
    // tests for.
    m_store->setValue(listKey(appsRouteModeString(mode)), QVariant::fromValue(array));
}

bool Settings::isAppsSplitTunnelingEnabled() const
{
    return value(keys::appsSplitTunnelingEnabled, false).toBool();
}

void Settings::setAppsSplitTunnelingEnabled(bool enabled)
{
    setValue(keys::appsSplitTunnelingEnabled, enabled);
}

QStringList Settings::splitPresetsEnabled() const
{
    return value(keys::splitPresetsEnabled).toStringList();
}

void Settings::setSplitPresetsEnabled(const QStringList &presetIds)
{
    setValue(keys::splitPresetsEnabled, presetIds);
}

int Settings::getSplitPresetsRouteMode() const
{
    // A missing key reads as 1 here, while routeMode and appsRouteMode fall back to 0.
    return value(keys::splitPresetsRouteMode, 1).toInt();
}

void Settings::setSplitPresetsRouteMode(int mode)
{
    setValue(keys::splitPresetsRouteMode, mode);
}

QString Settings::splitPresetsCache() const
{
    return value(keys::splitPresetsCache, QString()).toString();
}

void Settings::setSplitPresetsCache(const QString &presetsJson)
{
    // The text is stored without being parsed, and the version below has its own key: neither
    // setter touches the other's value.
    setValue(keys::splitPresetsCache, presetsJson);
}

QString Settings::splitPresetsVersion() const
{
    return value(keys::splitPresetsVersion, QString()).toString();
}

void Settings::setSplitPresetsVersion(const QString &version)
{
    setValue(keys::splitPresetsVersion, version);
}

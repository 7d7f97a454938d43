// The kill-switch and split-tunnel keys of a connection, and the runner made after them.

#include "connectionpreparation.h"

#include "protocolprops.h"
#include "settings.h"

#include <QDebug>

using qelv::DockerContainer;
using qelv::Proto;
using qelv::ProtocolProps;

namespace {

const QString protocolKey = QStringLiteral("protocol");
const QString configDataSuffix = QStringLiteral("_config_data");
const QString allowedIpsKey = QStringLiteral("allowed_ips");
const QString keepAliveKey = QStringLiteral("persistent_keep_alive");
const QString configKey = QStringLiteral("config");
const QString fullTunnelRange = QStringLiteral("0.0.0.0/0");

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

QString enabledText(bool enabled)
{
    return enabled ? QStringLiteral("enabled") : QStringLiteral("disabled");
}

// The value after " = " on the first line of the INI text that mentions key.
bool iniValue(const QString &ini, const QString &key, QString *value)
{
    const QStringList lines = ini.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        if (!line.contains(key))
            continue;
        const QStringList parts = line.split(QStringLiteral(" = "));
        if (parts.size() < 2)
            return false;
        *value = parts.at(1);
        return true;
    }
    return false;
}

QJsonArray rangesArray(const QString &text)
{
    return QJsonArray::fromStringList(text.split(QStringLiteral(", ")));
}

} // namespace

ConnectionPreparation::ConnectionPreparation(std::shared_ptr<Settings> settings, PresetMerger mergeBuiltinPresets,
                                             RunnerFactory createRunner, QObject *parent)
    : QObject(parent),
      m_settings(std::move(settings)),
      m_mergeBuiltinPresets(std::move(mergeBuiltinPresets)),
      m_createRunner(std::move(createRunner))
{
}

ConnectionPreparation::Prepared ConnectionPreparation::prepare(DockerContainer container,
                                                               const QJsonObject &configuration)
{
    // A preparation still waiting further down the stack is replaced by this one.
    abandonCurrent();

    // Starts out as Cancelled with an empty configuration and no runner, which is just what the
    // early return below hands back.
    Prepared prepared;
    QJsonObject completed = configuration;
    addKillSwitchKeys(completed);
    if (!addSplitTunnelKeys(completed)) {
        qDebug() << "[CONNECT] Connect abandoned while its split-tunnel sites were resolved"
                 << "(cancelled or replaced by a newer connect); no runner is created for it";
        return prepared;
    }

    prepared.configuration = completed;
    // An empty factory and a factory that returns null both end as NoRunner, with the completed
    // configuration still filled in. The result takes ownership of the raw pointer.
    prepared.runner.reset(m_createRunner ? m_createRunner(container, completed) : nullptr);
    prepared.outcome = prepared.runner ? Outcome::Ready : Outcome::NoRunner;
    return prepared;
}

void ConnectionPreparation::cancel()
{
    abandonCurrent();
}

void ConnectionPreparation::abandonCurrent()
{
    // The count moves before the signal, so a woken wait finds a changed value. With nested waits
    // the older one resumes only after the newer prepare() has returned: if it noted 1 and the
    // newer call made it 2, it still sees the mismatch and gives up.
    ++m_generation;
    emit abandoned(QPrivateSignal());
}

void ConnectionPreparation::addKillSwitchKeys(QJsonObject &configuration) const
{
    // The two switches are written as the texts "true" and "false", not as JSON booleans, so a
    // reader gets a string.
    configuration.insert(QStringLiteral("killSwitchOption"), boolText(m_settings->isKillSwitchEnabled()));
    configuration.insert(QStringLiteral("routeLanThroughVpn"), boolText(m_settings->isRouteLanThroughVpn()));
    configuration.insert(QStringLiteral("allowedDnsServers"),
                         QJsonArray::fromStringList(m_settings->allowedDnsServers()));
}

bool ConnectionPreparation::normaliseProtocolSection(QJsonObject &configuration)
{
    const QString protocol = configuration.value(protocolKey).toString();
    // Protocols other than these two have no ranges to inspect here: their section is left alone
    // and they count as full tunnels, so site splitting applies to them.
    if (protocol != ProtocolProps::protoToString(Proto::WireGuard)
        && protocol != ProtocolProps::protoToString(Proto::Owg))
        return true;

    const QString sectionKey = protocol + configDataSuffix;
    QJsonObject section = configuration.value(sectionKey).toObject();
    const QString ini = section.value(configKey).toString();
    QString value;

    if (section.value(allowedIpsKey).isString())
        section.insert(allowedIpsKey, rangesArray(section.value(allowedIpsKey).toString()));
    else if (!section.contains(allowedIpsKey) && iniValue(ini, QStringLiteral("AllowedIPs"), &value))
        section.insert(allowedIpsKey, rangesArray(value));

    if (!section.contains(keepAliveKey) && iniValue(ini, QStringLiteral("PersistentKeepalive"), &value))
        section.insert(keepAliveKey, value);

    configuration.insert(sectionKey, section);
    return section.value(allowedIpsKey).toArray().contains(fullTunnelRange);
}

bool ConnectionPreparation::addSplitTunnelKeys(QJsonObject &configuration)
{
    // The work is done on a copy because addPresetSites() may wait and be abandoned; the caller's
    // object is assigned only at the end.
    QJsonObject completed = configuration;
    const bool fullTunnel = normaliseProtocolSection(completed);

    const bool sitesEnabled = m_settings->isSitesSplitTunnelingEnabled();
    int routeMode = Settings::VpnAllSites;
    QJsonArray sites;
    if (sitesEnabled) {
        routeMode = m_settings->routeMode();
        // Without a full tunnel the chosen route mode is kept but the site lists stay empty, and
        // the presets are skipped too.
        if (fullTunnel) {
            sites = QJsonArray::fromStringList(m_settings->vpnIps(Settings::RouteMode(routeMode)));
            // An empty list falls back to all sites, and it is this changed mode that
            // addPresetSites() later gets, so enabled presets then go to the exclude list.
            if (sites.isEmpty()) {
                routeMode = Settings::VpnAllSites;
            } else if (routeMode == Settings::VpnOnlyForwardSites) {
                // Only listed addresses use the tunnel in this mode, so the connection's DNS
                // servers are listed with the sites.
                sites.append(completed.value(QStringLiteral("dns1")).toString());
                sites.append(completed.value(QStringLiteral("dns2")).toString());
            }
        }
    }
    completed.insert(QStringLiteral("splitTunnelType"), routeMode);
    completed.insert(QStringLiteral("splitTunnelSites"), sites);

    QJsonArray include;
    QJsonArray exclude;
    if (sitesEnabled && fullTunnel) {
        if (routeMode == Settings::VpnOnlyForwardSites)
            include = sites;
        else if (routeMode == Settings::VpnAllExceptSites)
            exclude = sites;
        if (!addPresetSites(routeMode, include, exclude))
            return false;
    }
    completed.insert(QStringLiteral("splitTunnelIncludeSites"), include);
    completed.insert(QStringLiteral("splitTunnelExcludeSites"), exclude);

    const QJsonArray localSubnets = QJsonArray::fromStringList(m_settings->localSubnetExclusions());
    completed.insert(QStringLiteral("localSubnetExclusions"), localSubnets);
    if (!localSubnets.isEmpty())
        qDebug() << "Local subnet exclusions:" << localSubnets;

    const bool appsEnabled = m_settings->isAppsSplitTunnelingEnabled();
    int appsMode = Settings::VpnAllApps;
    QJsonArray apps;
    if (appsEnabled) {
        appsMode = m_settings->appsRouteMode();
        // The path identifies an app where there is one, the package name otherwise.
        for (const qelv::InstalledAppInfo &app : m_settings->vpnApps(Settings::AppsRouteMode(appsMode)))
            apps.append(app.appPath.isEmpty() ? app.packageName : app.appPath);
        if (apps.isEmpty())
            appsMode = Settings::VpnAllApps;
    }
    completed.insert(QStringLiteral("appSplitTunnelType"), appsMode);
    completed.insert(QStringLiteral("splitTunnelApps"), apps);

    // The modes logged are the ones written above, after the fallbacks, so they can differ from
    // the user's setting.
    qDebug().noquote() << QStringLiteral("Site split tunneling is %1, route mode is %2")
                              .arg(enabledText(sitesEnabled))
                              .arg(routeMode);
    qDebug().noquote() << QStringLiteral("App split tunneling is %1, route mode is %2")
                              .arg(enabledText(appsEnabled))
                              .arg(appsMode);

    configuration = completed;
    return true;
}

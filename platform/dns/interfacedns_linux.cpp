#include "dns/interfacedns.h"

#include "iphelper/iphelper.h"
#include "lasterror/errorcodes.h"
#include "processes/processsnapshot.h"

#include <QFile>
#include <QHash>
#include <QHostAddress>
#include <QMap>
#include <QProcess>
#include <QStringList>

#include <atomic>
#include <mutex>
#include <optional>

#include <net/if.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace dns {

namespace {

// resolvectl answers at once; the limit keeps a wedged resolver from holding the caller.
constexpr int resolvectlTimeoutMs = 5000;
constexpr char resolvedImageName[] = "systemd-resolved";

std::atomic<bool> g_present{true};

struct Store
{
    std::mutex mutex;
    QMap<QUuid, InterfaceDnsSettings> settings;
    // resolv.conf files this layer has written, with their own content (none: no file).
    QHash<QString, std::optional<QByteArray>> originals;
};

Store &store()
{
    static Store *const instance = new Store;
    return *instance;
}

struct Interface
{
    quint32 index = 0;
    QString name;
};

std::optional<Interface> interfaceOf(const QUuid &guid)
{
    struct if_nameindex *all = if_nameindex();
    if (!all)
        return std::nullopt;
    std::optional<Interface> found;
    for (const struct if_nameindex *entry = all; entry->if_index != 0 && !found; ++entry) {
        iphelper::MibIfRow2 row;
        row.interfaceIndex = entry->if_index;
        if (iphelper::getIfEntry2(&row) == lasterror::errorSuccess && row.interfaceGuid == guid)
            found = Interface{row.interfaceIndex, row.alias};
    }
    if_freenameindex(all);
    return found;
}

QStringList listOf(const QString &joined)
{
    return joined.split(',', Qt::SkipEmptyParts);
}

QStringList serversOf(const InterfaceDnsSettings &settings)
{
    return listOf(settings.ipv4.nameServer) + listOf(settings.ipv6.nameServer);
}

bool sameNamespace(const char *left, const char *right)
{
    struct stat a{};
    struct stat b{};
    return stat(left, &a) == 0 && stat(right, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// systemd-resolved serves the network namespace it runs in; from another one its interface
// numbers would name other adapters, so it is used only when it runs in the caller's.
bool resolvedServesHere()
{
    const QByteArray own = QByteArray("/proc/self/task/") + QByteArray::number(qint64(syscall(SYS_gettid))) + "/ns/net";
    processes::ProcessSnapshot snapshot = processes::ProcessSnapshot::take();
    processes::ProcessEntry entry;
    for (bool more = snapshot.first(&entry); more; more = snapshot.next(&entry)) {
        if (entry.exeFile != QLatin1String(resolvedImageName))
            continue;
        const QByteArray theirs = "/proc/" + QByteArray::number(entry.processId) + "/ns/net";
        if (sameNamespace(own.constData(), theirs.constData()))
            return true;
    }
    return false;
}

bool runResolvectl(const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("resolvectl"), arguments);
    if (!process.waitForStarted(resolvectlTimeoutMs) || !process.waitForFinished(resolvectlTimeoutMs)) {
        process.kill();
        process.waitForFinished(resolvectlTimeoutMs);
        return false;
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool applyToResolved(const QString &name, const InterfaceDnsSettings &settings)
{
    const QStringList servers = serversOf(settings);
    if (servers.isEmpty())
        return runResolvectl({QStringLiteral("revert"), name});
    // The search list "." asks for every lookup to go to these servers: resolved's "~.".
    QStringList domains;
    for (const QString &suffix : listOf(settings.ipv4.searchList) + listOf(settings.ipv6.searchList)) {
        const QString domain = suffix == QLatin1String(".") ? QStringLiteral("~.") : suffix;
        if (!domains.contains(domain))
            domains.append(domain);
    }
    return runResolvectl(QStringList{QStringLiteral("dns"), name} + servers)
           && runResolvectl(QStringList{QStringLiteral("domain"), name} + domains);
}

QByteArray resolvConfText(const QMap<QUuid, InterfaceDnsSettings> &all)
{
    QByteArray text = "# Written by Velmorin while its tunnel's DNS servers are set.\n";
    QStringList searches;
    for (const InterfaceDnsSettings &settings : all) {
        for (const QString &server : serversOf(settings))
            if (!QHostAddress(server).isNull())
                text += "nameserver " + server.toLatin1() + '\n';
        for (const QString &suffix : listOf(settings.ipv4.searchList) + listOf(settings.ipv6.searchList))
            if (suffix != QLatin1String(".") && !searches.contains(suffix))
                searches.append(suffix);
    }
    if (!searches.isEmpty())
        text += "search " + searches.join(' ').toUtf8() + '\n';
    return text;
}

bool anyServers(const QMap<QUuid, InterfaceDnsSettings> &all)
{
    for (const InterfaceDnsSettings &settings : all)
        if (!serversOf(settings).isEmpty())
            return true;
    return false;
}

// Written in place, not replaced: "ip netns exec" bind-mounts the file over /etc/resolv.conf.
bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size()
           && file.flush();
}

bool renderResolvConf(Store &state)
{
    const QString path = qEnvironmentVariable(resolvConfEnvironmentVariable);
    if (path.isEmpty())
        return true;
    if (!anyServers(state.settings)) {
        const auto original = state.originals.constFind(path);
        if (original == state.originals.constEnd())
            return true;
        const bool restored = original->has_value() ? writeFile(path, **original)
                                                    : (!QFile::exists(path) || QFile::remove(path));
        if (restored)
            state.originals.remove(path);
        return restored;
    }
    if (!state.originals.contains(path)) {
        QFile file(path);
        if (!file.exists())
            state.originals.insert(path, std::nullopt);
        else if (file.open(QIODevice::ReadOnly))
            state.originals.insert(path, file.readAll());
        else
            return false;
    }
    return writeFile(path, resolvConfText(state.settings));
}

quint32 setInterfaceDnsSettings(const QUuid &interfaceGuid, const DnsInterfaceSettings *settings)
{
    if (!settings || settings->version != dnsInterfaceSettingsVersion1)
        return lasterror::errorInvalidParameter;
    const std::optional<Interface> interface = interfaceOf(interfaceGuid);
    if (!interface)
        return lasterror::errorFileNotFound;

    Store &state = store();
    std::lock_guard lock(state.mutex);
    const auto previous = state.settings.constFind(interfaceGuid);
    const std::optional<InterfaceDnsSettings> before =
        previous == state.settings.constEnd() ? std::nullopt : std::optional(*previous);
    InterfaceDnsSettings next = before.value_or(InterfaceDnsSettings());
    FamilyDnsSettings &family = (settings->flags & dnsSettingIpv6) ? next.ipv6 : next.ipv4;
    if (settings->flags & dnsSettingNameServer)
        family.nameServer = settings->nameServer;
    if (settings->flags & dnsSettingSearchList)
        family.searchList = settings->searchList;
    state.settings.insert(interfaceGuid, next);

    const bool resolvedChanged = !resolvedServesHere() || applyToResolved(interface->name, next);
    if (resolvedChanged && renderResolvConf(state))
        return lasterror::errorSuccess;

    if (before)
        state.settings.insert(interfaceGuid, *before);
    else
        state.settings.remove(interfaceGuid);
    renderResolvConf(state);
    return lasterror::errorGenFailure;
}

} // namespace

SetInterfaceDnsSettingsFunction lookUpSetInterfaceDnsSettings()
{
    return g_present ? &setInterfaceDnsSettings : nullptr;
}

InterfaceDnsSettings interfaceDnsSettings(const QUuid &interfaceGuid)
{
    Store &state = store();
    std::lock_guard lock(state.mutex);
    return state.settings.value(interfaceGuid);
}

void setSetInterfaceDnsSettingsPresentForTesting(bool present)
{
    g_present = present;
}

void clearInterfaceDnsSettingsForTesting()
{
    Store &state = store();
    std::lock_guard lock(state.mutex);
    state.settings.clear();
    state.originals.clear();
}

} // namespace dns

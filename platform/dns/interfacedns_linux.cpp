#include "dns/interfacedns.h"

#include "filesecurity/filesecurity.h"
#include "iphelper/iphelper.h"
#include "knownfolders/knownfolders.h"
#include "lasterror/errorcodes.h"
#include "processes/processsnapshot.h"

#include <QCryptographicHash>
#include <QFile>
#include <QHash>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QSet>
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

// The first line of every resolv.conf this layer writes: how a later process knows the file
// for one of ours, whatever servers it lists.
constexpr char resolvConfHeader[] = "# Written by Velmorin while its tunnel's DNS servers are set.\n";

// A resolv.conf of a few kilobytes; anything far larger is not one this layer saved.
constexpr qint64 maximumSavedSize = 1024 * 1024;

// The content a resolv.conf file had before this layer first wrote it, kept on disk so that
// it survives the process: none when there was no file.
struct SavedOriginal
{
    std::optional<QByteArray> original;
    QByteArray written;
};

struct Store
{
    std::mutex mutex;
    QMap<QUuid, InterfaceDnsSettings> settings;
    // resolv.conf files this layer has written, with their saved originals.
    QHash<QString, SavedOriginal> originals;
    // Files whose leftover of an earlier process has been looked for by this one.
    QSet<QString> checkedForLeftovers;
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
    QByteArray text = resolvConfHeader;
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

// The system forgets the servers of an adapter that is removed (a tunnel that ended without
// clearing them); so does the store.
void dropRemovedInterfaces(Store &state)
{
    for (auto it = state.settings.begin(); it != state.settings.end();) {
        if (interfaceOf(it.key()))
            ++it;
        else
            it = state.settings.erase(it);
    }
}

// Written in place, not replaced: "ip netns exec" bind-mounts the file over /etc/resolv.conf.
bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size()
           && file.flush();
}

std::optional<QByteArray> readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

// Root's own folder beside the service's data: the saved file holds the user's own settings.
QString savedFolder()
{
    return knownfolders::programData() + QStringLiteral("/Velmorin/DNS");
}

QString savedPath(const QString &resolvConf)
{
    const QByteArray digest = QCryptographicHash::hash(resolvConf.toUtf8(), QCryptographicHash::Sha256).toHex();
    return savedFolder() + QStringLiteral("/resolv.conf-") + QString::fromLatin1(digest.left(16)) + QStringLiteral(".saved");
}

bool writeSaved(const QString &resolvConf, const SavedOriginal &saved)
{
    QJsonObject record{{QStringLiteral("path"), resolvConf},
                       {QStringLiteral("written"), QString::fromLatin1(saved.written.toBase64())}};
    if (saved.original)
        record.insert(QStringLiteral("original"), QString::fromLatin1(saved.original->toBase64()));
    return filesecurity::makePrivateFolder(savedFolder())
           && filesecurity::writePrivateFile(savedPath(resolvConf), QJsonDocument(record).toJson(QJsonDocument::Compact));
}

// The saved record of that file, when there is one that this layer wrote for it.
std::optional<SavedOriginal> readSaved(const QString &resolvConf)
{
    QByteArray data;
    if (!filesecurity::readPrivateFile(savedPath(resolvConf), maximumSavedSize, &data))
        return std::nullopt;
    const QJsonObject record = QJsonDocument::fromJson(data).object();
    if (record.value(QLatin1String("path")).toString() != resolvConf || !record.value(QLatin1String("written")).isString())
        return std::nullopt;
    SavedOriginal saved;
    saved.written = QByteArray::fromBase64(record.value(QLatin1String("written")).toString().toLatin1());
    if (record.contains(QLatin1String("original")))
        saved.original = QByteArray::fromBase64(record.value(QLatin1String("original")).toString().toLatin1());
    return saved;
}

bool putBack(const QString &path, const SavedOriginal &saved)
{
    if (saved.original)
        return writeFile(path, *saved.original);
    return !QFile::exists(path) || QFile::remove(path);
}

// A process that ended without putting the file back (killed, or the machine stopped) left
// its servers in it and the original saved: once per process and file, the original comes
// back, unless the file was changed since by someone else, whose version then stays.
bool restoreLeftover(Store &state, const QString &path)
{
    if (state.checkedForLeftovers.contains(path))
        return true;
    state.checkedForLeftovers.insert(path);
    if (state.originals.contains(path) || !QFile::exists(savedPath(path)))
        return true;
    const std::optional<SavedOriginal> saved = readSaved(path);
    if (!saved)
        return false; // not ours to judge: left as it is
    const std::optional<QByteArray> current = readFile(path);
    const bool ours = current && (*current == saved->written || current->startsWith(resolvConfHeader));
    if (ours && !putBack(path, *saved))
        return false;
    return filesecurity::deleteFile(savedPath(path));
}

bool renderResolvConf(Store &state)
{
    const QString path = qEnvironmentVariable(resolvConfEnvironmentVariable);
    if (path.isEmpty())
        return true;
    dropRemovedInterfaces(state);
    const bool leftoverHandled = restoreLeftover(state, path);
    if (!anyServers(state.settings)) {
        const auto saved = state.originals.constFind(path);
        if (saved == state.originals.constEnd())
            return leftoverHandled;
        if (!putBack(path, *saved))
            return false;
        filesecurity::deleteFile(savedPath(path));
        state.originals.remove(path);
        return true;
    }
    const QByteArray text = resolvConfText(state.settings);
    auto saved = state.originals.find(path);
    if (saved == state.originals.end()) {
        // Kept on disk before the file changes, so that no end of this process loses it.
        SavedOriginal first;
        if (QFile::exists(path)) {
            const std::optional<QByteArray> content = readFile(path);
            if (!content)
                return false;
            first.original = *content;
        }
        first.written = text;
        if (!writeSaved(path, first))
            return false;
        saved = state.originals.insert(path, first);
    } else if (saved->written != text) {
        saved->written = text;
        writeSaved(path, *saved); // the header still tells the file for ours
    }
    return writeFile(path, text);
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

bool restoreLeftoverResolvConf()
{
    const QString path = qEnvironmentVariable(resolvConfEnvironmentVariable);
    if (path.isEmpty())
        return true;
    Store &state = store();
    std::lock_guard lock(state.mutex);
    return restoreLeftover(state, path);
}

bool forgetRemovedInterfaces()
{
    Store &state = store();
    std::lock_guard lock(state.mutex);
    return renderResolvConf(state);
}

void clearInterfaceDnsSettingsForTesting()
{
    Store &state = store();
    std::lock_guard lock(state.mutex);
    state.settings.clear();
    state.originals.clear();
    state.checkedForLeftovers.clear();
}

} // namespace dns

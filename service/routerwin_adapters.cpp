/*
 * Works on adapters by two means: iphelper calls for the TUN address, and system programs
 * (ipconfig, netsh) for the DNS flush and the IPv6 block. createTun subscribes to address changes,
 * creates the address and then blocks on an AddressWait, which unicastAddressChanged signals from
 * another thread. The IPv6 calls start one netsh per blocked range and block until the last has
 * ended. createTun and updateResolvers turn away an adapter that exists under the given name but
 * is not recognised by isServiceTunAdapter.
 */
#include "routerwin.h"

#include "dnsutilswindows.h"
#include "knownfolders/knownfolders.h"
#include "lasterror/errorcodes.h"
#include "processarguments.h"

#include <QDebug>
#include <QFuture>
#include <QProcess>
#include <QtConcurrent>
#include <QtEndian>

#include <chrono>
#include <condition_variable>
#include <mutex>

using namespace iphelper;

namespace {

// The one adapter the service's tun2socks creates ("-device tun://tun2" is the only device
// its argument filter lets through): addresses and DNS servers go only there.
const QString serviceTunAdapterName = QLatin1String(qelv::serviceTunAdapterName);

constexpr int tunAddressWaitMs = 10000;
// Applies to each wait on its own: starting, finishing and the wait after a kill may take 30 s
// each, so one run can block its caller for longer than this.
constexpr int systemProgramTimeoutMs = 30000;

// The two /4 ranges sit side by side: 2000::/4 covers 2000 to 2fff in the first group and 3000::/4
// covers 3000 to 3fff, together the global unicast block 2000::/3. fc00::/7 adds the unique local
// addresses, fc00 to fdff.
const QStringList ipv6BlockedRanges = {QStringLiteral("fc00::/7"), QStringLiteral("2000::/4"),
                                       QStringLiteral("3000::/4")};

// Shared by createTun and the address notification, which runs on a thread of its own.
struct AddressWait
{
    std::mutex mutex;
    std::condition_variable changed;
    // Stays true once set, so a notification that arrives before createTun begins to wait is not
    // lost.
    bool signalled = false;
    // luid and address are filled in before the subscription and not written afterwards, which is
    // why the callback reads them without the mutex.
    quint64 luid = 0;
    QString address;
    bool result = false;
};

// Runs a program of the system directory and waits for it; true when it ended by itself with exit code 0.
bool runSystemProgram(const QString &program, const QStringList &arguments, QByteArray *output = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(knownfolders::systemProgramPath(program), arguments);
    const bool finished = process.waitForStarted(systemProgramTimeoutMs)
                          && process.waitForFinished(systemProgramTimeoutMs);
    // Also reached when the program never started. The second wait reaps the killed process, so
    // that the QProcess is not destroyed while it still runs.
    if (!finished) {
        process.kill();
        process.waitForFinished(systemProgramTimeoutMs);
    }
    if (output)
        *output = process.readAll();
    // A crashed program counts as finished too, so the exit status is checked before the exit code
    // means anything.
    return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Runs one netsh per blocked range, all at once on the global pool, and waits for them;
// returns the ranges whose run failed (and those whose run succeeded in *succeeded).
QStringList runOnBlockedRanges(bool (*run)(const QString &, int), int interfaceIndex, QStringList *succeeded = nullptr)
{
    QList<QFuture<bool>> runs;
    for (const QString &range : ipv6BlockedRanges)
        runs.append(QtConcurrent::run(run, range, interfaceIndex));
    QStringList failed;
    // runs was filled in the order of ipv6BlockedRanges, so index i names the range of run i.
    // result() blocks until that run has ended, hence no netsh is still working when this returns.
    for (qsizetype i = 0; i < runs.size(); ++i) {
        if (!runs[i].result())
            failed.append(ipv6BlockedRanges.at(i));
        else if (succeeded)
            succeeded->append(ipv6BlockedRanges.at(i));
    }
    return failed;
}

} // namespace

// Type and alias must both match; an adapter whose entry cannot be read counts as foreign.
bool RouterWin::isServiceTunAdapter(quint64 luid) const
{
    MibIfRow2 entry;
    entry.interfaceLuid = luid;
    return getIfEntry2(&entry) == lasterror::errorSuccess && entry.type == ifTypePropVirtual
           && entry.alias == serviceTunAdapterName;
}

// Returns true once the adapter has the address, whether it was there before or the system has
// just reported it; callers may therefore repeat the call.
bool RouterWin::createTun(const QString &dev, const QString &subnet)
{
    quint64 luid = 0;
    if (const quint32 error = convertInterfaceAliasToLuid(dev, &luid); error != lasterror::errorSuccess) {
        qCritical().noquote() << "Failed to convert luid: " << error;
        return false;
    }
    if (!isServiceTunAdapter(luid)) {
        qCritical().noquote() << "Refusing to set an address on an adapter the service did not create:" << dev;
        return false;
    }
    const QHostAddress address(subnet);
    if (address.protocol() != QAbstractSocket::IPv4Protocol) {
        qCritical().noquote() << "Failed to parse the TUN address:" << subnet;
        return false;
    }
    for (const QNetworkAddressEntry &entry : QNetworkInterface::interfaceFromIndex(int(luid)).addressEntries()) {
        if (entry.ip() == address) {
            qDebug().noquote() << "The TUN adapter" << dev << "holds its address already";
            return true;
        }
    }

    AddressWait wait;
    wait.luid = luid;
    wait.address = address.toString();
    NotificationHandle handle = nullptr;
    // Subscribing comes before creating the address; the other way round, the change could be
    // reported before anyone listened and the wait below would run into its timeout.
    if (notifyUnicastIpAddressChange(afInet, &RouterWin::unicastAddressChanged, &wait, false, &handle)
        != lasterror::errorSuccess) {
        qCritical() << "Failed to subscribe to interface change";
        return false;
    }

    MibUnicastIpAddressRow row;
    initializeUnicastIpAddressEntry(&row);
    row.interfaceLuid = luid;
    row.address.ipv4.sin_family = AF_INET;
    // toIPv4Address() gives host order and the row wants network order; unicastAddressChanged
    // converts back the same way before it compares.
    row.address.ipv4.sin_addr.s_addr = qToBigEndian(address.toIPv4Address());
    // A prefix of 32 makes only the address itself on-link, so no subnet route comes with it.
    row.onLinkPrefixLength = 32;
    row.validLifetime = infiniteLifetime;
    row.preferredLifetime = infiniteLifetime;
    row.dadState = DadState::Preferred;
    const quint32 created = createUnicastIpAddressEntry(&row);

    bool result = false;
    if (created == lasterror::errorObjectAlreadyExists) {
        result = true; // given to it meanwhile: nothing to wait for
    } else if (created != lasterror::errorSuccess) {
        qDebug() << "Failed to create IP address:" << created;
    } else {
        std::unique_lock lock(wait.mutex);
        // The predicate guards against spurious wake-ups and returns at once if the signal came
        // first. The lock ends with this block, so a late callback can still take the mutex while
        // the subscription is cancelled.
        if (wait.changed.wait_for(lock, std::chrono::milliseconds(tunAddressWaitMs), [&wait] { return wait.signalled; }))
            result = wait.result;
        else
            qCritical().noquote() << "Timeout of waiting for IP assignment for " << dev << " device";
    }
    // Needed on every path after the subscription: the callback holds a pointer to wait, which
    // lives on this stack frame.
    cancelMibChangeNotify2(handle);
    return result;
}

void RouterWin::unicastAddressChanged(void *context, const MibUnicastIpAddressRow *row, MibNotificationType type)
{
    Q_UNUSED(type)
    auto *wait = static_cast<AddressWait *>(context);
    // The subscription reports IPv4 changes on all adapters, so anything but the awaited adapter
    // and address is passed over and the wait goes on.
    if (!row || row->interfaceLuid != wait->luid || row->address.family != AF_INET)
        return;
    const QString text = QHostAddress(qFromBigEndian(row->address.ipv4.sin_addr.s_addr)).toString();
    if (text != wait->address)
        return;
    std::lock_guard lock(wait->mutex);
    wait->result = true;
    wait->signalled = true;
    wait->changed.notify_all();
}

bool RouterWin::flushDns()
{
    QByteArray output;
    const bool flushed = runSystemProgram(QStringLiteral("ipconfig"), {QStringLiteral("/flushdns")}, &output);
    if (!flushed)
        qDebug().noquote() << "RouterWin::flushDns failed:" << QString::fromLocal8Bit(output).trimmed();
    return flushed;
}

void RouterWin::resetIpStack()
{
    // The client sends it each time a connection comes up; the stack is left as it is.
}

// Gives the first loopback interface listed, or an invalid object when there is none; both IPv6
// calls test isValid() and then fail without running netsh.
QNetworkInterface RouterWin::loopbackInterface()
{
    for (const QNetworkInterface &interface : QNetworkInterface::allInterfaces())
        if (interface.flags().testFlag(QNetworkInterface::IsLoopBack))
            return interface;
    return QNetworkInterface();
}

// Sends the range to the loopback interface, where its traffic goes nowhere. store=active keeps
// the route out of the persistent store, so a restart of the system drops it.
bool RouterWin::addLoopbackRoute(const QString &range, int interfaceIndex)
{
    return runSystemProgram(QStringLiteral("netsh"),
                            {QStringLiteral("interface"), QStringLiteral("ipv6"), QStringLiteral("add"),
                             QStringLiteral("route"), range, QStringLiteral("interface=%1").arg(interfaceIndex),
                             QStringLiteral("metric=0"), QStringLiteral("store=active")});
}

bool RouterWin::deleteLoopbackRoute(const QString &range, int interfaceIndex)
{
    return runSystemProgram(QStringLiteral("netsh"),
                            {QStringLiteral("interface"), QStringLiteral("ipv6"), QStringLiteral("delete"),
                             QStringLiteral("route"), range, QStringLiteral("interface=%1").arg(interfaceIndex)});
}

// Blocks IPv6 by adding the loopback routes, all or none: if only 3000::/4 fails, fc00::/7 and
// 2000::/4 are deleted again and the result is false.
bool RouterWin::StopRoutingIpv6()
{
    qDebug() << "RouterWin::StopRoutingIpv6";
    const QNetworkInterface loopback = loopbackInterface();
    if (!loopback.isValid())
        return false;
    const int index = loopback.index();
    QStringList added;
    const QStringList failed = runOnBlockedRanges(&RouterWin::addLoopbackRoute, index, &added);
    if (failed.isEmpty())
        return true;

    // Half a block lets part of the IPv6 traffic past the tunnel while the client believes it
    // is blocked: the routes that were made go again.
    for (const QString &range : std::as_const(added))
        deleteLoopbackRoute(range, index);
    qDebug().noquote() << "RouterWin::StopRoutingIpv6 failed for" << failed.join(", ") << "; the block is lifted";
    return false;
}

// Lifts the block by deleting the same routes. One failed netsh is enough for false, though the
// other ranges have been tried as well.
bool RouterWin::StartRoutingIpv6()
{
    qDebug() << "RouterWin::StartRoutingIpv6";
    const QNetworkInterface loopback = loopbackInterface();
    if (!loopback.isValid())
        return false;
    return runOnBlockedRanges(&RouterWin::deleteLoopbackRoute, loopback.index()).isEmpty();
}

bool RouterWin::updateResolvers(const QString &ifname, const QList<QHostAddress> &resolvers)
{
    // An unknown name goes on, so that the DNS object reports it in its own words.
    quint64 luid = 0;
    if (convertInterfaceAliasToLuid(ifname, &luid) == lasterror::errorSuccess && !isServiceTunAdapter(luid)) {
        qCritical().noquote() << "Refusing to set DNS servers on an adapter the service did not create:" << ifname;
        return false;
    }
    return m_dnsUtils->updateResolvers(ifname, resolvers);
}

bool RouterWin::restoreResolvers()
{
    return m_dnsUtils->restoreResolvers();
}

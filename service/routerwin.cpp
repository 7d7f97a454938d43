#include "routerwin.h"

#include "dnsutilswindows.h"
#include "lasterror/errorcodes.h"
#include "networkutilities.h"
#include "processes/processsuspend.h"

#include <QCoreApplication>
#include <QDebug>
#include <QHash>
#include <QMutex>
#include <QtEndian>

#include <cstddef>

using namespace iphelper;

namespace {

// Windows slows down badly with this many routes while the connection manager service watches
// the table, so it is suspended until the routes are cleared.
constexpr int wcmSvcSuspendAbove = 500;
constexpr quint32 metricWithoutInterfaceEntry = 256;
const QString wcmSvcName = QStringLiteral("wcmSvc");

QMutex g_lookupMutex;
RouterWin::ServiceProcessLookup g_serviceProcessLookup;

qint64 serviceProcessId(const QString &serviceName)
{
    QMutexLocker lock(&g_lookupMutex);
    return g_serviceProcessLookup ? g_serviceProcessLookup(serviceName) : 0;
}

// The address of an entry "a.b.c.d[/len]" in network order.
quint32 networkOrder(const QString &address)
{
    return qToBigEndian(QHostAddress(address).toIPv4Address());
}

// The metric tells the service's route from another one to the same destination and next
// hop that was there before (the system keeps both).
bool sameRoute(const MibIpForwardRow &a, const MibIpForwardRow &b)
{
    return a.forwardDest == b.forwardDest && a.forwardMask == b.forwardMask && a.forwardNextHop == b.forwardNextHop
           && a.forwardMetric1 == b.forwardMetric1;
}

} // namespace

RouterWin &RouterWin::Instance()
{
    // The connection manager's entry points and the debug privilege the service asks for on
    // each call have nothing to look up or enable here: the process layer suspends directly.
    static RouterWin instance;
    return instance;
}

RouterWin::RouterWin() : m_dnsUtils(new DnsUtilsWindows(this))
{
    // Its system programs run on a worker thread, which may be the first to ask for it; the
    // object belongs to the main thread all the same, which outlives every worker.
    if (const QCoreApplication *application = QCoreApplication::instance())
        moveToThread(application->thread());
    resumeWcmSvcLeftSuspended();
}

RouterWin::~RouterWin() = default;

void RouterWin::setServiceProcessLookup(ServiceProcessLookup lookup)
{
    QMutexLocker lock(&g_lookupMutex);
    g_serviceProcessLookup = std::move(lookup);
}

int RouterWin::routeAddList(const QString &gw, const QStringList &ips)
{
    if (!NetworkUtilities::isIpv4Address(gw)) {
        qCritical().noquote() << "Trying to add invalid route, gw: " << gw;
        return 0;
    }
    const quint32 gateway = networkOrder(gw);
    quint32 ifIndex = 0;
    if (getBestInterface(gateway, &ifIndex) != lasterror::errorSuccess) {
        qDebug() << "Router::routeAddList : GetBestInterface failed";
        return 0;
    }

    MibIpInterfaceRow interfaceRow;
    initializeIpInterfaceEntry(&interfaceRow);
    interfaceRow.family = afInet;
    interfaceRow.interfaceIndex = ifIndex;
    quint32 metric = metricWithoutInterfaceEntry;
    if (const quint32 error = getIpInterfaceEntry(&interfaceRow); error != lasterror::errorSuccess)
        qDebug() << "Router::routeAddList: failed GetIpInterfaceEntry(), Error:" << error;
    else
        metric = interfaceRow.metric + 1;

    int success = 0;
    for (const QString &entry : ips) {
        const QString address = NetworkUtilities::ipAddressFromIpWithSubnet(entry);
        if (!NetworkUtilities::isIpv4Address(address)) {
            qCritical().noquote() << "Critical, trying to add invalid route, ip: " << address;
            continue;
        }
        MibIpForwardRow row;
        row.forwardDest = networkOrder(address);
        row.forwardMask = networkOrder(NetworkUtilities::netMaskFromIpWithSubnet(entry));
        row.forwardPolicy = 0;
        row.forwardNextHop = gateway;
        row.forwardIfIndex = ifIndex;
        row.forwardType = mibIpRouteTypeIndirect;
        row.forwardProto = mibIpProtoNetmgmt;
        row.forwardAge = 0xffffffffu;
        row.forwardNextHopAS = 0;
        row.forwardMetric1 = metric;

        const quint32 result = createIpForwardEntry(&row);
        if (result == lasterror::errorSuccess) {
            m_savedRoutes.insert(address, row);
            ++success;
        } else if (result == lasterror::errorObjectAlreadyExists) {
            // Counted as present, but not taken over: clearing must never remove a route the
            // service did not make.
            qDebug() << "Router::routeAdd: warning, route already exist:" << address << gw;
            ++success;
        } else {
            qDebug() << "Router::routeAdd: failed CreateIpForwardEntry(), Error:" << address << gw << result;
        }
    }
    qDebug() << "Router::routeAddList finished, success: " << success << "/" << ips.size();

    if (m_savedRoutes.size() > wcmSvcSuspendAbove)
        suspendWcmSvc(true);
    return success;
}

int RouterWin::routeDeleteList(const QString &gw, const QStringList &ips)
{
    if (!NetworkUtilities::isIpv4Address(gw)) {
        qCritical().noquote() << "Trying to delete invalid route, gw: " << gw;
        return 0;
    }
    const quint32 gateway = networkOrder(gw);

    quint32 size = 0;
    QByteArray buffer;
    quint32 result = getIpForwardTable(nullptr, &size, false);
    if (result == lasterror::errorInsufficientBuffer) {
        buffer.resize(size);
        result = getIpForwardTable(reinterpret_cast<MibIpForwardTable *>(buffer.data()), &size, false);
    }
    if (result != lasterror::errorSuccess) {
        qDebug() << "getIpForwardTable failed.";
        return 0;
    }
    const auto *table = reinterpret_cast<const MibIpForwardTable *>(buffer.constData());

    struct Wanted
    {
        QString address;
        quint32 mask;
    };
    QHash<quint32, Wanted> wanted;
    for (const QString &entry : ips) {
        const QString address = NetworkUtilities::ipAddressFromIpWithSubnet(entry);
        if (entry.isEmpty() || address.isEmpty())
            continue;
        wanted.insert(networkOrder(address), {address, networkOrder(NetworkUtilities::netMaskFromIpWithSubnet(entry))});
    }

    int success = 0;
    for (quint32 i = 0; i < table->numEntries; ++i) {
        const MibIpForwardRow &row = table->table[i];
        const auto match = wanted.constFind(row.forwardDest);
        if (match == wanted.constEnd() || match->mask != row.forwardMask || row.forwardNextHop != gateway)
            continue;
        // Only what this service made is taken away, never a route someone else keeps.
        const auto saved = m_savedRoutes.constFind(match->address);
        if (saved == m_savedRoutes.constEnd() || !sameRoute(*saved, row))
            continue;
        if (deleteIpForwardEntry(&row) == lasterror::errorSuccess) {
            ++success;
            m_savedRoutes.remove(match->address);
        }
    }
    qDebug() << "Router::routeDeleteList finished, success: " << success << "/" << ips.size();
    return success;
}

bool RouterWin::clearSavedRoutes()
{
    if (m_savedRoutes.isEmpty())
        return true;
    const qsizetype saved = m_savedRoutes.size();
    qDebug() << "RouterWin::clearSavedRoutes forward rows size:" << saved;

    int removed = 0;
    for (auto it = m_savedRoutes.begin(); it != m_savedRoutes.end();) {
        const quint32 result = deleteIpForwardEntry(&it.value());
        if (result == lasterror::errorSuccess || result == lasterror::errorNotFound) {
            // A route someone else already removed is gone all the same.
            if (result == lasterror::errorSuccess)
                ++removed;
            it = m_savedRoutes.erase(it);
        } else {
            // Kept, so that the next clearing tries it again.
            qDebug() << "Router::clearSavedRoutes : Could not delete old row" << it.key();
            ++it;
        }
    }
    qDebug() << "Router::clearSavedRoutes : removed routes:" << removed << "of" << saved;
    suspendWcmSvc(false);
    return m_savedRoutes.isEmpty();
}

void RouterWin::suspendWcmSvc(bool suspend)
{
    if (m_suspended == suspend)
        return;
    const processes::ProcessHandle process =
        processes::openProcess(processes::processSuspendResume, serviceProcessId(wcmSvcName));
    const quint32 status = suspend ? processes::ntSuspendProcess(process) : processes::ntResumeProcess(process);
    if (status == processes::statusSuccess)
        m_suspended = suspend;
    qDebug() << "RouterWin::routeAddList" << (status == processes::statusSuccess ? "succeed to" : "failed to")
             << (suspend ? "suspend wcmSvc" : "resume wcmSvc");
}

// A service that ended while it had the connection manager suspended (many routes, then a
// crash) would leave it suspended for good: a new service resumes it first.
void RouterWin::resumeWcmSvcLeftSuspended()
{
    const qint64 processId = serviceProcessId(wcmSvcName);
    if (processId <= 0 || !processes::isProcessSuspended(processId))
        return;
    const processes::ProcessHandle process = processes::openProcess(processes::processSuspendResume, processId);
    const bool resumed = processes::ntResumeProcess(process) == processes::statusSuccess;
    qDebug() << "RouterWin::Instance" << (resumed ? "resumed" : "failed to resume")
             << "wcmSvc left suspended by an earlier run";
}

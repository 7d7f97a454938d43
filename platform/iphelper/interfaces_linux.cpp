/*
 * Answers interface queries from kernel link records and keeps interface metrics in this process.
 * A LUID here is simply the interface index widened to 64 bits, so conversions between the two
 * need no lookup; only an alias is resolved by the system. Row calls first resolve their link,
 * then read or change it. A metric that is set goes into a mutex-guarded map, not to the kernel,
 * and is read back from there when a row is filled.
 */
#include "iphelper/errno_linux.h"
#include "iphelper/iphelper.h"
#include "iphelper/interfacerows_linux.h"
#include "iphelper/links_linux.h"

#include <QMap>
#include <QPair>

#include <mutex>

#include <net/if.h>

namespace iphelper {

namespace {

// Interface GUIDs are name-based UUIDs under this namespace, of the index and the name.
const QUuid guidNamespace(0x5b0e7c3a, 0x9d41, 0x4f6e, 0x8a, 0x27, 0x31, 0xc4, 0x6d, 0x90, 0xe2, 0x15);

std::mutex g_metricsMutex;
// (family, index) -> metric set through setIpInterfaceEntry.
QMap<QPair<quint32, quint32>, quint32> g_metrics;

// A nonzero LUID takes precedence over the index: LUID 7 with index 3 selects link 7, while LUID 0
// with index 3 selects link 3.
quint32 indexOf(quint64 luid, quint32 index)
{
    return luid != 0 ? quint32(luid) : index;
}

// The link an interface row names, with the errors the interface-row calls give.
quint32 linkOfInterfaceRow(const MibIpInterfaceRow *row, links::LinkRecord *link)
{
    if (!row || (row->family != afInet && row->family != afInet6))
        return lasterror::errorInvalidParameter;
    const int error = links::readLink(indexOf(row->interfaceLuid, row->interfaceIndex), link);
    if (error != 0)
        return error == ENODEV ? lasterror::errorNotFound : errorFromErrno(error);
    return lasterror::errorSuccess;
}

} // namespace

namespace interfacerows {

void fill(const links::LinkRecord &link, MibIpInterfaceRow *row)
{
    row->interfaceLuid = link.index;
    row->interfaceIndex = link.index;
    row->connected = links::isConnected(link.flags);
    row->nlMtu = link.mtu;
    // The lock is held to the end of the function because the iterator found below is still
    // dereferenced for the metric.
    std::lock_guard lock(g_metricsMutex);
    // The family is part of the key, so one link can have different IPv4 and IPv6 metrics. No
    // entry means automatic, reported with metric 0.
    const auto stored = g_metrics.constFind({row->family, link.index});
    row->useAutomaticMetric = stored == g_metrics.constEnd();
    row->metric = row->useAutomaticMetric ? 0 : *stored;
}

} // namespace interfacerows

quint32 convertInterfaceAliasToLuid(const QString &alias, quint64 *luid)
{
    if (!luid || alias.isEmpty())
        return lasterror::errorInvalidParameter;
    const unsigned int index = if_nametoindex(alias.toLocal8Bit().constData());
    if (index == 0)
        return lasterror::errorInvalidParameter; // what the system answers for an unknown alias
    *luid = index;
    return lasterror::errorSuccess;
}

// Checks the range only: a value that passes need not belong to an existing link.
quint32 convertInterfaceLuidToIndex(quint64 luid, quint32 *index)
{
    if (!index || luid == 0 || luid > 0xffffffffu)
        return lasterror::errorInvalidParameter;
    *index = quint32(luid);
    return lasterror::errorSuccess;
}

quint32 convertInterfaceIndexToLuid(quint32 index, quint64 *luid)
{
    if (!luid || index == 0)
        return lasterror::errorInvalidParameter;
    *luid = index;
    return lasterror::errorSuccess;
}

quint32 getIfEntry2(MibIfRow2 *row)
{
    if (!row)
        return lasterror::errorInvalidParameter;
    links::LinkRecord link;
    const int error = links::readLink(indexOf(row->interfaceLuid, row->interfaceIndex), &link);
    // A missing link gives file-not-found here, unlike the interface-row calls, which answer
    // not-found for the same ENODEV.
    if (error == ENODEV)
        return lasterror::errorFileNotFound;
    if (error != 0)
        return errorFromErrno(error);
    row->interfaceLuid = link.index;
    row->interfaceIndex = link.index;
    row->alias = QString::fromLocal8Bit(link.name);
    // The hashed name is index, slash, alias, such as "2/eth0". The GUID is therefore repeatable
    // without being stored, but changes when the link is renamed or gets another index.
    row->interfaceGuid = QUuid::createUuidV5(guidNamespace, QString::number(link.index) + '/' + row->alias);
    row->type = links::ifTypeOf(link.hardwareType);
    row->operStatus = links::operStatusOf(link.flags, link.operState);
    row->mtu = link.mtu;
    row->physicalAddress = link.hardwareAddress;
    return lasterror::errorSuccess;
}

void initializeIpInterfaceEntry(MibIpInterfaceRow *row)
{
    if (row)
        *row = MibIpInterfaceRow();
}

quint32 getIpInterfaceEntry(MibIpInterfaceRow *row)
{
    links::LinkRecord link;
    if (const quint32 error = linkOfInterfaceRow(row, &link); error != lasterror::errorSuccess)
        return error;
    interfacerows::fill(link, row);
    return lasterror::errorSuccess;
}

quint32 setIpInterfaceEntry(const MibIpInterfaceRow *row)
{
    links::LinkRecord link;
    if (const quint32 error = linkOfInterfaceRow(row, &link); error != lasterror::errorSuccess)
        return error;
    // An MTU of 0 leaves the link's value alone, and an equal one needs no kernel request. A
    // failed change returns before the metric is touched.
    if (row->nlMtu != 0 && row->nlMtu != link.mtu) {
        // Linux has one MTU per link, for both families.
        if (const int error = links::changeLink(link.index, row->nlMtu, false); error != 0)
            return error == ENODEV ? lasterror::errorNotFound : errorFromErrno(error);
    }
    std::lock_guard lock(g_metricsMutex);
    // Automatic is stored as the absence of an entry, so removing it also discards the earlier
    // metric.
    if (row->useAutomaticMetric)
        g_metrics.remove({row->family, link.index});
    else
        g_metrics.insert({row->family, link.index}, row->metric);
    return lasterror::errorSuccess;
}

} // namespace iphelper

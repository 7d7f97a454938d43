/*
 * Builds the table of interfaces per address family. The links are read once, each gives one row
 * per family asked for, and the rows are copied into one block for the caller; a failed read
 * returns before *table is written.
 */
#include "iphelper/errno_linux.h"
#include "iphelper/interfacerows_linux.h"
#include "iphelper/iphelper.h"
#include "iphelper/links_linux.h"
#include "iphelper/mibtable_linux.h"

#include <QList>

#include <sys/socket.h>

namespace iphelper {

quint32 getIpInterfaceTable(quint32 family, MibIpInterfaceTable **table)
{
    if (!table || (family != afUnspec && family != afInet && family != afInet6))
        return lasterror::errorInvalidParameter;
    QList<links::LinkRecord> links;
    if (const int error = links::readLinks(&links); error != 0)
        return errorFromErrno(error);
    QList<MibIpInterfaceRow> rows;
    // Family is the outer loop, so three links with afUnspec give six rows: three IPv4, then three
    // IPv6.
    for (const quint32 rowFamily : {afInet, afInet6}) {
        if (family != afUnspec && family != rowFamily)
            continue;
        for (const links::LinkRecord &link : std::as_const(links)) {
            MibIpInterfaceRow row;
            row.family = rowFamily;
            interfacerows::fill(link, &row);
            rows.append(row);
        }
    }
    *table = mibtable::allocate<MibIpInterfaceTable>(rows);
    return *table ? lasterror::errorSuccess : lasterror::errorNotEnoughMemory;
}

} // namespace iphelper

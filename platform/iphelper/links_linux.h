#pragma once

#include "iphelper/iphelper.h"

#include <QByteArray>
#include <QList>

struct rtnl_link;

// What the IP Helper functions read of one network link.
namespace iphelper::links {

struct LinkRecord
{
    quint32 index = 0;
    QByteArray name;
    quint32 mtu = 0;
    quint16 hardwareType = 0;
    quint32 flags = 0;
    quint8 operState = 0;
    QByteArray hardwareAddress;
};

LinkRecord recordOf(rtnl_link *item);

// 0, or an errno value (ENODEV for an unknown index).
int readLink(quint32 index, LinkRecord *link);
// Every link, in the kernel's order (by index); 0 or an errno value.
int readLinks(QList<LinkRecord> *links);

// Sets the link's MTU (unless it is 0) and, with up, its administrative state to up.
// 0 or an errno value.
int changeLink(quint32 index, quint32 mtu, bool up);

quint32 ifTypeOf(quint16 hardwareType);
IfOperStatus operStatusOf(quint32 flags, quint8 operState);
// Up with carrier.
bool isConnected(quint32 flags);

} // namespace iphelper::links

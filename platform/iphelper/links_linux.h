#pragma once

#include "iphelper/iphelper.h"

#include <QByteArray>
#include <QHash>
#include <QList>

struct nl_msg;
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

// The connected state of every link, followed through the link changes a change listener
// hands over, for the notifications that report a link's change of that state. Used on the
// listener's thread only.
class ConnectedStates
{
public:
    struct Change
    {
        LinkRecord link;
        bool connected = false;
        bool removed = false;
    };

    // The states to compare with, read once the listener has joined its groups.
    void readAll();
    // The links an RTM_NEWLINK or RTM_DELLINK message names whose connected state changed (a
    // link not seen before counts as not connected), and those it removes.
    QList<Change> update(nl_msg *message);

private:
    QHash<quint32, bool> m_connected; // by link index
};

} // namespace iphelper::links

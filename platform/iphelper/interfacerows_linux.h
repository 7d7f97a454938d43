#pragma once

#include "iphelper/iphelper.h"
#include "iphelper/links_linux.h"

// The interface row (MIB_IPINTERFACE_ROW) of one link, shared by the single-row read and the
// interface table.
namespace iphelper::interfacerows {

// Fills the row of row->family for the link, with the metric this layer keeps for it.
void fill(const links::LinkRecord &link, MibIpInterfaceRow *row);

} // namespace iphelper::interfacerows

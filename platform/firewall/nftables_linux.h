#pragma once

#include "firewall/filterengine.h"

#include <QByteArray>
#include <QList>
#include <QString>

// How the engine's filters become an nftables table.
//
// The table "inet velmorin" has a base chain at the output hook (the connect layers) and one
// at the input hook (the receive/accept layers). Every packet is judged, not only the first
// of a connection: a filter set that changes also applies to the connections let through
// before it, as the Windows filtering platform authorises existing flows again when its
// filters change. Both first accept the neighbour discovery that IPv6 needs, which those
// layers never see, and the input chain the ICMP errors about a known connection. Then they
// jump to one chain per sublayer and direction, highest sublayer first,
// holding that sublayer's filters in evaluation order, one rule each, marked with the
// comment "filter <id>". A block refuses the connection (a reset for TCP, so a connect fails
// at once, as a blocked connect does on Windows), a permit that clears the action right
// accepts, and any other permit returns, leaving the next sublayer to decide. Filters of the
// frame layers sit in chains no hook reaches: an inet table sees no layer-2 frames.
namespace fwpm::nftables {

inline constexpr char tableFamily[] = "inet";
inline constexpr char tableName[] = "velmorin";

// The script that replaces the table by one holding these filters (one list per sublayer,
// highest first, each in evaluation order), or removes it when there are none.
QByteArray rulesetScript(const QList<QList<Filter>> &subLayers);

// Runs a script through libnftables as one transaction, in the calling thread's network
// namespace; false, with nft's message, when it was refused. Each namespace keeps one
// context open for the next script.
bool runScript(const QByteArray &script, QString *error);

// Closes the contexts kept open (each holds its namespace alive while it is open).
void releaseContexts();

} // namespace fwpm::nftables

#pragma once

#include "netns.h"
#include "testsupport.h"

#include <QList>
#include <QString>
#include <QStringList>

// The routing fixture of the IP Helper tests: two links (the ends of one veth pair, both
// inside the namespace) with IPv4 and IPv6 addresses, default gateways of both families,
// a more specific route, an unreachable range and an IPv6 route through a link-local
// gateway with the route monitor's marks. Nothing is sent.
inline bool buildRoutingTopology(const testsupport::NetworkNamespace &ns, QString *error)
{
    const QList<QStringList> commands = {
        {"link", "add", "va", "type", "veth", "peer", "name", "vb"},
        {"addr", "add", "10.1.0.1/24", "dev", "va"},
        {"addr", "add", "10.2.0.1/24", "dev", "vb"},
        {"addr", "add", "10.2.5.1/16", "dev", "vb"},
        {"addr", "add", "fd00:1::1/64", "dev", "va", "nodad"},
        {"addr", "add", "fd00:2::1/64", "dev", "vb", "nodad"},
        {"link", "set", "va", "up"},
        {"link", "set", "vb", "up"},
        {"route", "add", "default", "via", "10.1.0.254", "dev", "va", "metric", "200"},
        {"route", "add", "default", "via", "10.2.0.254", "dev", "vb", "metric", "100"},
        {"-6", "route", "add", "default", "via", "fd00:1::fe", "dev", "va", "metric", "300"},
        {"route", "add", "192.0.2.0/24", "via", "10.2.0.253", "dev", "vb", "metric", "7"},
        {"route", "add", "unreachable", "203.0.113.0/24"},
        {"-6", "route", "add", "2001:db8:7::/64", "via", "fe80::1", "dev", "va", "proto", "3", "metric", "24178"},
    };
    return ns.ipAll(commands, error);
}

// A namespace of the test's own holding the topology, or the test ends (skipped or failed).
#define NAMESPACE_WITH_TOPOLOGY(ns)                                                              \
    VELMORIN_REQUIRE_ROOT();                                                                     \
    VELMORIN_REQUIRE_TOOL("ip");                                                                 \
    testsupport::NetworkNamespace ns;                                                            \
    VELMORIN_REQUIRE_NETNS(ns);                                                                  \
    do {                                                                                         \
        QString topologyError;                                                                   \
        QVERIFY2(buildRoutingTopology(ns, &topologyError), qPrintable(topologyError));           \
    } while (false)

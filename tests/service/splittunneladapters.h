#pragma once

#include "netns.h"
#include "testsupport.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTest>

// The adapters the split-tunnel cases resolve, in a network namespace of their own.

// The address record of the namespace below: tunnel 10.77.0.2 without an IPv6 address
// (it has only link-local ones), internet 192.0.2.10 and 2001:db8:1::10.
inline const QByteArray namespaceAddresses = QByteArray::fromHex(
    "0a4d0002"
    "c000020a"
    "00000000000000000000000000000000"
    "20010db8000100000000000000000010");

// The tunnel adapter, an internet adapter, one that shares the tunnel's IPv4 address and
// one with IPv6 only.
inline bool buildTopology(const testsupport::NetworkNamespace &ns, bool withTunnel, QString *error)
{
    QStringList links{"wan0", "wan1", "lan6"};
    if (withTunnel)
        links += "Velmorin";
    // Each one end of a veth pair whose other end stays unnamed ("p0", ...) and idle.
    QList<QStringList> commands;
    for (qsizetype i = 0; i < links.size(); ++i) {
        const QString peer = "p" + QString::number(i);
        commands += QList<QStringList>{{"link", "add", links[i], "type", "veth", "peer", "name", peer},
                                       {"link", "set", links[i], "up"},
                                       {"link", "set", peer, "up"}};
    }
    commands += QList<QStringList>{
        {"addr", "add", "192.0.2.10/24", "dev", "wan0"},
        {"addr", "add", "2001:db8:1::10/64", "dev", "wan0", "nodad"},
        {"addr", "add", "10.77.0.2/24", "dev", "wan1"},
        {"addr", "add", "2001:db8:2::6/64", "dev", "lan6", "nodad"},
    };
    if (withTunnel)
        commands += QList<QStringList>{{"addr", "add", "10.77.0.2/32", "dev", "Velmorin"},
                                       {"addr", "add", "fe80::77/64", "dev", "Velmorin", "nodad"}};
    for (const QStringList &command : std::as_const(commands))
        if (!ns.ip(command, error)) {
            *error = command.join(' ') + ": " + *error;
            return false;
        }
    return true;
}

// A namespace of the test's own with the adapters above, or the test ends (skipped or failed).
#define NAMESPACE_WITH_ADAPTERS(ns, withTunnel)                                                  \
    VELMORIN_REQUIRE_ROOT();                                                                     \
    VELMORIN_REQUIRE_TOOL("ip");                                                                 \
    testsupport::NetworkNamespace ns;                                                            \
    VELMORIN_REQUIRE_NETNS(ns);                                                                  \
    do {                                                                                         \
        QString topologyError;                                                                   \
        QVERIFY2(buildTopology(ns, withTunnel, &topologyError), qPrintable(topologyError));      \
    } while (false)

// "#N" is the index N itself, anything else an interface of the namespace.
inline int indexOf(const testsupport::NetworkNamespace &ns, const QString &name)
{
    if (name.startsWith('#'))
        return name.mid(1).toInt();
    const QJsonArray links = ns.ipJson({"link", "show", "dev", name});
    return links.isEmpty() ? -1 : links.first()["ifindex"].toInt();
}

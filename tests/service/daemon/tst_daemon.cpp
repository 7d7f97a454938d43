/*
 * Drives a daemon over recording back ends and checks what it asks of them, in which order, and
 * what state remains. Most tests activate the configuration made by tunnel(), then compare the
 * journal, the combined state(), the status reply and the emitted signals. Failures are planted in
 * the recorder by entry or operation name and handshakes through the back end's reported map.
 * Tests that look at a single phase clear the journal first, so that the setup calls do not count.
 */
#include "recordingdaemon.h"
#include "servicelog.h"
#include "systemstate.h"

#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <cstdlib>
#include <ctime>

namespace {

// The four ranges are handed over in one call, so they make a single journal entry and their order
// matters.
const QString localNetworksEntry =
    QStringLiteral("excludeLocalNetworks 10.0.0.0/8,172.16.0.0/12,192.168.0.0/16,169.254.0.0/16");

QList<IPAddress> ranges(const QStringList &texts)
{
    QList<IPAddress> result;
    for (const QString &text : texts)
        result.append(IPAddress::create(text));
    return result;
}

// One tunnel as the client asks for it; a second server keeps the interface's identity
// (keys, device addresses, gateways) so that it can be switched in place.
InterfaceConfig tunnel(const QString &serverKey = QStringLiteral("SPK="),
                       const QString &server = QStringLiteral("203.0.113.5"),
                       const QStringList &allowed = {"0.0.0.0/0", "::/0"},
                       const QStringList &excluded = {"203.0.113.5", "192.0.2.0/24"})
{
    InterfaceConfig config;
    config.privateKey = QStringLiteral("CPK=");
    config.deviceIpv4Address = QStringLiteral("10.8.0.2/32");
    config.deviceIpv6Address = QStringLiteral("fd58:baa6:dead::1");
    config.serverIpv4Gateway = QStringLiteral("203.0.113.5");
    config.serverPublicKey = serverKey;
    config.serverIpv4AddrIn = server;
    config.serverPort = 51820;
    config.primaryDnsServer = QStringLiteral("10.8.0.1");
    config.secondaryDnsServer = QStringLiteral("9.9.9.9");
    config.allowedIPAddressRanges = ranges(allowed);
    config.excludedAddresses = excluded;
    return config;
}

QJsonObject disconnectedStatus()
{
    return QJsonObject{{"connected", false}};
}

// 2023-11-14 22:13:20 UTC; the tests run in UTC.
constexpr qint64 handshakeMs = 1700000000000;
const QString handshakeText = QStringLiteral("Tue Nov 14 22:13:20 2023");

} // namespace

// Qt Test runs the private slots in the order they are declared and feeds each test from the slot
// of the same name with "_data" appended. No daemon is shared: every test builds its own.
class TestDaemon : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void activationOrder_data();
    void activationOrder();
    void failedActivationLeavesNothing_data();
    void failedActivationLeavesNothing();
    void switchesInPlace();
    void sameServerKeyKeepsThePeer();
    void failedSwitchKeepsTheFirstServer_data();
    void failedSwitchKeepsTheFirstServer();
    void anotherPrivateKeyStartsAfresh();
    void handshakeIsAnnouncedOnce();
    void statusReplies();
    void statusDateIsLocalTime_data();
    void statusDateIsLocalTime();
    void deactivation();
    void exclusionRoutesAreCounted();
    void resolvers_data();
    void resolvers();
    void publishesItself();
};

void TestDaemon::initTestCase()
{
    qputenv("TZ", "UTC");
    // The C library reads TZ again only when told to; without this the expected handshake text
    // could be compared with a time in the machine's own zone.
    tzset();
}

void TestDaemon::activationOrder_data()
{
    QTest::addColumn<bool>("routeLanThroughVpn");
    QTest::addColumn<int>("hopType");
    QTest::addColumn<bool>("interfaceUp");
    QTest::addColumn<QStringList>("journal");

    // The part from the peer on: resolvers are set before the routes, and the platform's "run Up"
    // comes last, once everything it may rely on is there.
    const QStringList peerAndLater{"updatePeer SPK=", "updateResolvers wgtest0 10.8.0.1,9.9.9.9",
                                   "updateRoutePrefix 0.0.0.0/0", "updateRoutePrefix ::/0", "run Up"};
    // The part before the peer: exclusion routes follow the interface in the order of the
    // configuration's list.
    const QStringList start{"prepareActivation 0", "addInterface", "addExclusionRoute 203.0.113.5/32",
                            "addExclusionRoute 192.0.2.0/24"};
    QTest::newRow("prepare, interface, exclusions, local networks, peer, resolvers, routes, run")
        << false << int(InterfaceConfig::SingleHop) << false << start + QStringList{localNetworksEntry} + peerAndLater;
    QTest::newRow("local networks through the tunnel are not excluded")
        << true << int(InterfaceConfig::SingleHop) << false << start + peerAndLater;
    // mid(0, 1) and mid(2) leave out the second item, "addInterface"; the preparation and both
    // exclusion routes are still expected.
    QTest::newRow("an existing interface is used")
        << true << int(InterfaceConfig::SingleHop) << true << start.mid(0, 1) + start.mid(2) + peerAndLater;
    // The list is written out because it is peerAndLater without its updateResolvers entry.
    QTest::newRow("a multi-hop entry leaves DNS alone")
        << true << int(InterfaceConfig::MultiHopEntry) << false
        << start + QStringList{"updatePeer SPK=", "updateRoutePrefix 0.0.0.0/0", "updateRoutePrefix ::/0", "run Up"};
    QTest::newRow("a multi-hop exit sets DNS")
        << true << int(InterfaceConfig::MultiHopExit) << false << start + peerAndLater;
}

void TestDaemon::activationOrder()
{
    QFETCH(bool, routeLanThroughVpn);
    QFETCH(int, hopType);
    QFETCH(bool, interfaceUp);
    QFETCH(QStringList, journal);
    RecordingDaemon daemon;
    // The interface is made on the back end directly, behind the daemon's back, and the entry that
    // leaves is cleared so that only activate() is compared.
    if (interfaceUp) {
        daemon.wg->addInterface(tunnel());
        daemon.recorder.journal.clear();
    }
    InterfaceConfig config = tunnel();
    config.routeLanThroughVpn = routeLanThroughVpn;
    config.hopType = InterfaceConfig::HopType(hopType);
    QSignalSpy failures(&daemon, &Daemon::activationFailure);

    QVERIFY(daemon.activate(config));
    QCOMPARE(daemon.recorder.journal, journal);
    QCOMPARE(failures.count(), 0);
    // The back end reports no handshake yet, so a successful activation ends in waiting for one,
    // not in a connected tunnel.
    QVERIFY(daemon.isAwaitingHandshakeForTesting());
    QVERIFY(daemon.state().contains("peer SPK= 203.0.113.5:51820 0.0.0.0/0,::/0"));
}

void TestDaemon::failedActivationLeavesNothing_data()
{
    QTest::addColumn<QStringList>("failing");
    QTest::addColumn<QStringList>("undone"); // the calls after the failing one, in order

    const QStringList exclusions{"deleteExclusionRoute 192.0.2.0/24", "deleteExclusionRoute 203.0.113.5/32",
                                 "deleteInterface"};
    // The interface is asked to go even though making it failed.
    QTest::newRow("interface") << QStringList{"addInterface"} << QStringList{"deleteInterface"};
    QTest::newRow("peer") << QStringList{"updatePeer"} << exclusions;
    // Here too the failed step itself is undone: the resolvers are restored although setting them
    // failed, since they may have been changed in part. The peer, by contrast, is not deleted in
    // the row above, where updatePeer was what failed.
    QTest::newRow("resolvers") << QStringList{"updateResolvers"}
                               << QStringList{"restoreResolvers", "deletePeer SPK="} + exclusions;
    // No route was set before this one failed, so the expected calls hold no deleteRoutePrefix;
    // the next row has one.
    QTest::newRow("first route") << QStringList{"updateRoutePrefix 0.0.0.0/0"}
                                 << QStringList{"restoreResolvers", "deletePeer SPK="} + exclusions;
    QTest::newRow("second route")
        << QStringList{"updateRoutePrefix ::/0"}
        << QStringList{"deleteRoutePrefix 0.0.0.0/0", "restoreResolvers", "deletePeer SPK="} + exclusions;
    // Everything was in place when the last step failed, so this is the full way back, both routes
    // in reverse.
    QTest::newRow("run") << QStringList{"run Up"}
                         << QStringList{"deleteRoutePrefix ::/0", "deleteRoutePrefix 0.0.0.0/0", "restoreResolvers",
                                        "deletePeer SPK="}
                                + exclusions;
    // Neither fails an activation by itself; what they did not add is not taken back.
    QTest::newRow("an exclusion, then a route")
        << QStringList{"addExclusionRoute 192.0.2.0/24", "updateRoutePrefix ::/0"}
        << QStringList{"deleteRoutePrefix 0.0.0.0/0", "restoreResolvers", "deletePeer SPK=",
                       "deleteExclusionRoute 203.0.113.5/32", "deleteInterface"};
    // Both are named by operation only, so they hit whatever argument comes with them. The local
    // networks have no undo call of their own; in the back end they go with the interface.
    QTest::newRow("local networks, then the run")
        << QStringList{"excludeLocalNetworks", "run"}
        << QStringList{"deleteRoutePrefix ::/0", "deleteRoutePrefix 0.0.0.0/0", "restoreResolvers",
                       "deletePeer SPK="}
               + exclusions;
}

void TestDaemon::failedActivationLeavesNothing()
{
    QFETCH(QStringList, failing);
    QFETCH(QStringList, undone);
    RecordingDaemon daemon;
    // The recorder uses up its own set as calls fail; the local list stays whole for the search
    // below.
    daemon.recorder.failing = QSet<QString>(failing.begin(), failing.end());
    QSignalSpy failures(&daemon, &Daemon::activationFailure);
    QSignalSpy disconnects(&daemon, &Daemon::disconnected);

    QVERIFY(!daemon.activate(tunnel()));
    QCOMPARE(failures.count(), 1);
    // A tunnel that never came up is reported as a failed activation, not as a disconnection.
    QCOMPARE(disconnects.count(), 0);
    QCOMPARE(daemon.state(), QStringList());
    const QStringList journal = daemon.recorder.journal;
    qsizetype failedAt = -1;
    for (qsizetype i = 0; i < journal.size(); ++i) {
        if (failing.contains(journal.at(i)) || failing.contains(journal.at(i).section(' ', 0, 0)))
            failedAt = i;
    }
    QVERIFY(failedAt >= 0);
    QCOMPARE(journal.mid(failedAt + 1), undone);
    QVERIFY(!daemon.isAwaitingHandshakeForTesting());
    QCOMPARE(daemon.getStatus(), disconnectedStatus());

    // Nothing is left counted either: the next activation adds every exclusion again.
    daemon.recorder.failing.clear();
    daemon.recorder.journal.clear();
    QVERIFY(daemon.activate(tunnel()));
    QVERIFY(daemon.recorder.journal.contains("addExclusionRoute 192.0.2.0/24"));
    QVERIFY(daemon.recorder.journal.contains("addExclusionRoute 203.0.113.5/32"));
}

void TestDaemon::switchesInPlace()
{
    RecordingDaemon daemon;
    QSignalSpy connected(&daemon, &Daemon::connected);
    QVERIFY(daemon.activate(tunnel("SPK=", "203.0.113.5", {"10.0.0.0/8", "0.0.0.0/0"}, {"203.0.113.5", "198.51.100.9"})));
    daemon.wg->reported[QStringLiteral("SPK=")].handshake = handshakeMs;
    // Runs the event loop until the daemon's own polling has seen the handshake, so that the
    // switch starts from a connected tunnel.
    QTRY_COMPARE(connected.count(), 1);
    daemon.recorder.journal.clear();

    QVERIFY(daemon.activate(tunnel("SPK2=", "203.0.113.6", {"0.0.0.0/0", "::/0"}, {"203.0.113.6", "198.51.100.9"})));
    // 198.51.100.9 is in both and keeps its route by its count; no new interface.
    QCOMPARE(daemon.recorder.journal,
             (QStringList{"addExclusionRoute 203.0.113.6/32", "updatePeer SPK2=", "updateRoutePrefix 0.0.0.0/0",
                          "updateRoutePrefix ::/0", "deleteExclusionRoute 203.0.113.5/32",
                          "deleteRoutePrefix 10.0.0.0/8", "deletePeer SPK=", "restoreResolvers",
                          "updateResolvers wgtest0 10.8.0.1,9.9.9.9", "run Switch"}));
    // The local networks are still there from the first activation: the interface that holds them
    // was kept, and the journal above shows no second call for them.
    QCOMPARE(daemon.state(),
             (QStringList{"exclusion 198.51.100.9/32", "exclusion 203.0.113.6/32", "interface",
                          "local network 10.0.0.0/8", "local network 169.254.0.0/16", "local network 172.16.0.0/12",
                          "local network 192.168.0.0/16", "peer SPK2= 203.0.113.6:51820 0.0.0.0/0,::/0",
                          "resolvers wgtest0 10.8.0.1,9.9.9.9", "route 0.0.0.0/0", "route ::/0"}));

    // The new server's handshake is announced again.
    QVERIFY(daemon.isAwaitingHandshakeForTesting());
    daemon.wg->reported[QStringLiteral("SPK2=")].handshake = handshakeMs + 1000;
    QTRY_COMPARE(connected.count(), 2);
    QCOMPARE(connected.last().value(0).toString(), QStringLiteral("SPK2="));

    daemon.recorder.journal.clear();
    QVERIFY(daemon.deactivate(false));
    QCOMPARE(daemon.state(), QStringList());
    // Its count went from 1 to 2 when the new server's exclusions were added and back to 1 when
    // the old ones went, so this single deactivation reaches zero and deletes the route.
    QCOMPARE(daemon.recorder.journal.count("deleteExclusionRoute 198.51.100.9/32"), 1);
}

void TestDaemon::sameServerKeyKeepsThePeer()
{
    RecordingDaemon daemon;
    QVERIFY(daemon.activate(tunnel()));
    daemon.recorder.journal.clear();
    // Only the server's address differs. Both configurations name the peer by the same key, so
    // deleting the "old" peer after the update would remove the new one with it.
    QVERIFY(daemon.activate(tunnel("SPK=", "203.0.113.7", {"0.0.0.0/0", "::/0"}, {"203.0.113.5", "192.0.2.0/24"})));
    QVERIFY(!daemon.recorder.journal.filter("Peer").contains("deletePeer SPK="));
    // Both prefixes belong to the new configuration as well, so they are set again and none is
    // deleted.
    QCOMPARE(daemon.recorder.journal.filter("RoutePrefix"),
             (QStringList{"updateRoutePrefix 0.0.0.0/0", "updateRoutePrefix ::/0"}));
    QVERIFY(daemon.state().contains("peer SPK= 203.0.113.7:51820 0.0.0.0/0,::/0"));
    QVERIFY(daemon.state().contains("exclusion 192.0.2.0/24"));
}

void TestDaemon::failedSwitchKeepsTheFirstServer_data()
{
    // Each row stops the switch at a later step, so more has to be put back from row to row.
    QTest::addColumn<QString>("failing");
    QTest::newRow("the new peer") << "updatePeer SPK2=";
    QTest::newRow("removing the old peer") << "deletePeer SPK=";
    // A planted failure strikes once: the new server's resolvers are refused, while the later call
    // that brings back the first server's goes through.
    QTest::newRow("resolvers") << "updateResolvers";
    QTest::newRow("the platform's switch") << "run Switch";
}

void TestDaemon::failedSwitchKeepsTheFirstServer()
{
    QFETCH(QString, failing);
    RecordingDaemon daemon;
    QSignalSpy connected(&daemon, &Daemon::connected);
    QVERIFY(daemon.activate(tunnel("SPK=", "203.0.113.5", {"10.0.0.0/8", "0.0.0.0/0"}, {"203.0.113.5", "198.51.100.9"})));
    // The counters are given as received, then sent: 10 and 20 here. They are part of the status
    // that has to be the same after the failed switch.
    daemon.wg->reported[QStringLiteral("SPK=")] = {QStringLiteral("SPK="), handshakeMs, 10, 20};
    QTRY_COMPARE(connected.count(), 1);
    // Taken once the handshake is known, so the comparison covers a connected tunnel and not one
    // still waiting.
    const QStringList before = daemon.state();
    const QJsonObject statusBefore = daemon.getStatus();

    QSignalSpy failures(&daemon, &Daemon::activationFailure);
    // Planted only now, so that it hits the switch and not the first activation.
    daemon.recorder.failing = {failing};
    QVERIFY(!daemon.activate(
        tunnel("SPK2=", "203.0.113.6", {"0.0.0.0/0", "::/0"}, {"203.0.113.6", "198.51.100.9", "192.0.2.1"})));
    QCOMPARE(failures.count(), 1);
    QCOMPARE(daemon.state(), before);
    QCOMPARE(daemon.getStatus(), statusBefore);
    // The first server's handshake was already announced; a wait begun for the second must not
    // outlive the failure.
    QVERIFY(!daemon.isAwaitingHandshakeForTesting());

    // Its exclusions are counted as before: deactivating deletes each once.
    daemon.recorder.failing.clear();
    daemon.recorder.journal.clear();
    QVERIFY(daemon.deactivate(false));
    const QStringList deleted = daemon.recorder.journal.filter("Exclusion");
    // The size is checked apart from the set, which would hide a route deleted twice. The order of
    // the two is left open.
    QCOMPARE(deleted.size(), 2);
    QCOMPARE(QSet<QString>(deleted.begin(), deleted.end()),
             (QSet<QString>{"deleteExclusionRoute 198.51.100.9/32", "deleteExclusionRoute 203.0.113.5/32"}));
    QCOMPARE(daemon.state(), QStringList());
}

void TestDaemon::anotherPrivateKeyStartsAfresh()
{
    RecordingDaemon daemon;
    QVERIFY(daemon.activate(tunnel()));
    daemon.recorder.journal.clear();
    QSignalSpy disconnects(&daemon, &Daemon::disconnected);

    // The private key is part of the interface's identity, so the same server with another key
    // means a full teardown and a new interface.
    InterfaceConfig other = tunnel();
    other.privateKey = QStringLiteral("CPK2=");
    QVERIFY(daemon.activate(other));
    // The teardown is only a step of the new activation, so nobody is told of a disconnection.
    QCOMPARE(disconnects.count(), 0);
    const QStringList down{"run Down",
                           "restoreResolvers",
                           "deleteRoutePrefix 0.0.0.0/0",
                           "deleteRoutePrefix ::/0",
                           "deletePeer SPK=",
                           "deleteExclusionRoute 192.0.2.0/24",
                           "deleteExclusionRoute 203.0.113.5/32",
                           "deleteInterface"};
    const QStringList journal = daemon.recorder.journal;
    // Positions 0 to 4 are fixed. The two exclusion routes at 5 and 6 may come in either order and
    // are compared as a set; the interface goes after them, at 7.
    QCOMPARE(journal.mid(0, 5), down.mid(0, 5));
    QCOMPARE(QSet<QString>(journal.begin() + 5, journal.begin() + 7), QSet<QString>(down.begin() + 5, down.begin() + 7));
    QCOMPARE(journal.at(7), down.at(7));
    // The new activation starts only when the old interface has gone, so its first calls are at 8
    // and 9.
    QCOMPARE(journal.mid(8, 2), (QStringList{"prepareActivation 0", "addInterface"}));
    QCOMPARE(journal.last(), QStringLiteral("run Up"));
}

void TestDaemon::handshakeIsAnnouncedOnce()
{
    RecordingDaemon daemon;
    QSignalSpy connected(&daemon, &Daemon::connected);
    QVERIFY(daemon.activate(tunnel()));
    // Another peer's handshake, and our peer without one, keep the daemon waiting.
    daemon.wg->reported[QStringLiteral("OTHER=")].handshake = handshakeMs;
    daemon.checkHandshake();
    QCOMPARE(connected.count(), 0);
    QVERIFY(daemon.isAwaitingHandshakeForTesting());

    daemon.wg->reported[QStringLiteral("SPK=")].handshake = handshakeMs;
    QTRY_COMPARE(connected.count(), 1);
    QCOMPARE(connected.first().value(0).toString(), QStringLiteral("SPK="));
    QVERIFY(!daemon.isAwaitingHandshakeForTesting()); // no further polls, so no second event
    // Even a check made by hand, with the handshake still reported, announces nothing more.
    daemon.checkHandshake();
    QCOMPARE(connected.count(), 1);
}

void TestDaemon::statusReplies()
{
    RecordingDaemon daemon;
    QCOMPARE(daemon.getStatus(), disconnectedStatus());

    QVERIFY(daemon.activate(tunnel()));
    // The peer is configured: connected, the handshake still awaited.
    QCOMPARE(daemon.getStatus(), (QJsonObject{{"connected", true},
                                              {"serverIpv4Gateway", "203.0.113.5"},
                                              {"deviceIpv4Address", "10.8.0.2/32"},
                                              {"date", ""},
                                              {"txBytes", 0},
                                              {"rxBytes", 0}}));

    // The third value is the received count and the fourth the sent one. 1 << 40 is 1099511627776,
    // too large for 32 bits, so a counter narrowed on its way into the JSON would show.
    daemon.wg->reported[QStringLiteral("SPK=")] = {QStringLiteral("SPK="), handshakeMs, 5678, qint64(1) << 40};
    daemon.checkHandshake();
    QCOMPARE(daemon.getStatus(), (QJsonObject{{"connected", true},
                                              {"serverIpv4Gateway", "203.0.113.5"},
                                              {"deviceIpv4Address", "10.8.0.2/32"},
                                              {"date", handshakeText},
                                              {"txBytes", qint64(1099511627776)},
                                              {"rxBytes", 5678}}));

    // The peer gone from the tunnel, or the interface gone: disconnected.
    daemon.wg->deletePeer(tunnel());
    QCOMPARE(daemon.getStatus(), disconnectedStatus());
    // The peer is put back first, so that the second disconnected reply can only come from the
    // missing interface.
    daemon.wg->updatePeer(tunnel());
    daemon.wg->deleteInterface();
    QCOMPARE(daemon.getStatus(), disconnectedStatus());
}

// The handshake's date is told in local time: a minute either side of local midnight, in
// UTC and three hours east of it.
void TestDaemon::statusDateIsLocalTime_data()
{
    QTest::addColumn<QString>("zone");
    QTest::addColumn<qint64>("handshake");
    QTest::addColumn<QString>("date");

    QTest::newRow("UTC, a minute before midnight")
        << "UTC" << qint64(1700006340000) << "Tue Nov 14 23:59:00 2023"; // 2023-11-14T23:59:00Z
    QTest::newRow("UTC, a minute after midnight")
        << "UTC" << qint64(1700006460000) << "Wed Nov 15 00:01:00 2023"; // 2023-11-15T00:01:00Z
    // The sign in Etc zone names is reversed, so "Etc/GMT-3" lies three hours east of UTC: 20:59
    // UTC is 23:59 there. The next row is 120000 ms later, past local midnight but still the 14th
    // in UTC.
    QTest::newRow("UTC+3, a minute before midnight")
        << "Etc/GMT-3" << qint64(1699995540000) << "Tue Nov 14 23:59:00 2023"; // 2023-11-14T20:59:00Z
    QTest::newRow("UTC+3, a minute after midnight")
        << "Etc/GMT-3" << qint64(1699995660000) << "Wed Nov 15 00:01:00 2023"; // 2023-11-14T21:01:00Z
}

void TestDaemon::statusDateIsLocalTime()
{
    QFETCH(QString, zone);
    QFETCH(qint64, handshake);
    QFETCH(QString, date);

    // The zone has to be set before getStatus() turns the handshake into text.
    const testsupport::ScopedTimeZone timeZone(zone);
    RecordingDaemon daemon;
    QVERIFY(daemon.activate(tunnel()));
    daemon.wg->reported[QStringLiteral("SPK=")] = {QStringLiteral("SPK="), handshake, 0, 0};
    daemon.checkHandshake();
    QCOMPARE(daemon.getStatus().value("date").toString(), date);
}

void TestDaemon::deactivation()
{
    RecordingDaemon daemon;
    QSignalSpy disconnects(&daemon, &Daemon::disconnected);
    // Nothing up: still an event, and the interface is still asked to go.
    QVERIFY(daemon.deactivate(true));
    // The argument decides whether disconnected is emitted: true raises the count to 1, and the
    // call with false below leaves it there.
    QCOMPARE(disconnects.count(), 1);
    QCOMPARE(daemon.recorder.journal, (QStringList{"restoreResolvers", "deleteInterface"}));
    QVERIFY(daemon.deactivate(false));
    QCOMPARE(disconnects.count(), 1);

    // A failing down step and DNS restore are logged; the tunnel goes all the same, and
    // the result is the interface's.
    QVERIFY(daemon.activate(tunnel()));
    // Planted after the activation, so "run" meets "run Down" and not "run Up".
    daemon.recorder.failing = {"run", "restoreResolvers", "deleteInterface"};
    // Created only now, so the log starts empty and holds just the lines of the teardown.
    ServiceLog log;
    // Of the three failures only deleteInterface decides the result; the other two end up as the
    // warnings compared below.
    QVERIFY(!daemon.deactivate(true));
    QCOMPARE(disconnects.count(), 2);
    QCOMPARE(log.lines(QStringLiteral("Daemon")).filter("[WARNING]"),
             (QStringList{"[WARNING] Down script failed, tearing the tunnel down anyway",
                          "[WARNING] Failed to restore DNS resolvers."}));
    QVERIFY(!daemon.isAwaitingHandshakeForTesting());
    QCOMPARE(daemon.getStatus(), disconnectedStatus());
    // Only the peer is looked for: the refused calls leave the interface and the resolvers in the
    // model, so the state is not empty here.
    QVERIFY(!daemon.state().contains("peer SPK= 203.0.113.5:51820 0.0.0.0/0,::/0"));
}

void TestDaemon::exclusionRoutesAreCounted()
{
    RecordingDaemon daemon;
    const IPAddress address = IPAddress::create(QStringLiteral("198.51.100.9"));
    // The first add reaches the back end and the second only raises the count to 2. The first
    // removal lowers it to 1 without a call, and the next one reaches zero and deletes the route.
    QVERIFY(daemon.addExclusionRoute(address));
    QVERIFY(daemon.addExclusionRoute(address));
    QVERIFY(daemon.removeExclusionRoute(address));
    QCOMPARE(daemon.recorder.journal, QStringList{"addExclusionRoute 198.51.100.9/32"});
    QVERIFY(daemon.removeExclusionRoute(address));
    QCOMPARE(daemon.recorder.journal.last(), QStringLiteral("deleteExclusionRoute 198.51.100.9/32"));

    // Never added: still handed to the back end. A failed add is not counted.
    const IPAddress other = IPAddress::create(QStringLiteral("192.0.2.0/24"));
    QVERIFY(daemon.removeExclusionRoute(other));
    QCOMPARE(daemon.recorder.journal.last(), QStringLiteral("deleteExclusionRoute 192.0.2.0/24"));
    daemon.recorder.failing = {"addExclusionRoute"};
    QVERIFY(!daemon.addExclusionRoute(other));
    daemon.recorder.failing.clear();
    QVERIFY(daemon.addExclusionRoute(other));
    // The refused add and the one after it both reached the back end. Had the failure been
    // counted, the second add would only have raised the count and the journal would hold one
    // entry.
    QCOMPARE(daemon.recorder.journal.count("addExclusionRoute 192.0.2.0/24"), 2);
}

void TestDaemon::resolvers_data()
{
    QTest::addColumn<QString>("primary");
    QTest::addColumn<QString>("secondary");
    QTest::addColumn<QString>("ipv6Gateway");
    QTest::addColumn<QString>("entry");
    // The IPv6 gateway is set here too but does not appear, because the primary resolver is not
    // the server itself.
    QTest::newRow("primary and secondary") << "10.8.0.1" << "9.9.9.9" << "2001:db8::1"
                                           << "updateResolvers wgtest0 10.8.0.1,9.9.9.9";
    // An empty secondary is left out of the list, unlike an empty primary, which keeps its place
    // as a null address in the next row.
    QTest::newRow("the server as resolver adds its IPv6 gateway")
        << "203.0.113.5" << "" << "2001:db8::1" << "updateResolvers wgtest0 203.0.113.5,2001:db8::1";
    QTest::newRow("no primary: a null address") << "" << "9.9.9.9" << "" << "updateResolvers wgtest0 (none),9.9.9.9";
}

void TestDaemon::resolvers()
{
    QFETCH(QString, primary);
    QFETCH(QString, secondary);
    QFETCH(QString, ipv6Gateway);
    QFETCH(QString, entry);
    RecordingDaemon daemon;
    InterfaceConfig config = tunnel();
    config.primaryDnsServer = primary;
    config.secondaryDnsServer = secondary;
    config.serverIpv6Gateway = ipv6Gateway;
    // Called without an activation, so the resolver entry is the whole journal.
    QVERIFY(daemon.maybeUpdateResolvers(config));
    QCOMPARE(daemon.recorder.journal, QStringList{entry});
}

void TestDaemon::publishesItself()
{
    QCOMPARE(Daemon::instance(), nullptr);
    {
        RecordingDaemon daemon;
        QCOMPARE(Daemon::instance(), &daemon);
        QCOMPARE(daemon.logs(), QString());
    }
    QCOMPARE(Daemon::instance(), nullptr);
}

// Needs no display but still sets up a QCoreApplication, whose event loop the handshake polling
// depends on.
QTEST_GUILESS_MAIN(TestDaemon)
#include "tst_daemon.moc"

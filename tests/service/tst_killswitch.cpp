/*
 * Runs the kill switch in a private network namespace and checks it against the filter model, the
 * nftables table and real packets sent to a peer. The kill switch and its firewall are single
 * instances for the whole process, so init() clears filters, flag file, allowed ranges and
 * recorded calls before every test, and cleanup() removes the firewall after it. A test typically
 * writes the strict flag to its file, calls KillSwitch and compares filterTexts() with the
 * expected set, then has the table compared with the model. Failures are injected into single
 * filter engine calls to see what stays blocked. The namespace must be entered before anything
 * opens a socket or runs nft.
 */
#include "killswitch.h"

#include "firewall/filterengine.h"
#include "logger.h"
#include "nftablescheck.h"
#include "peerlink.h"
#include "privatenetns.h"
#include "registry/machinekey.h"
#include "windowsfirewall.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QSettings>
#include <QScopeGuard>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

using testsupport::filterTexts;

// The kinds of traffic sendProbe() can produce; for each it makes real packets and describes them
// as flows for the model.
enum class Probe {
    TcpToPeer,
    // Stays blocked in the last phase of the traffic test, where only the peer's first IPv4
    // address is let through.
    TcpToAnotherPeerAddress,
    Tcp6ToPeer,
    DnsToPeer,
    DhcpRequest,
    DhcpAnswer,
    // Differs from DhcpAnswer in the destination port alone, 69 in place of 68, to show that the
    // DHCP exception looks at both ports.
    UdpFromServerPortToAnotherPort,
    TcpOverLoopback,
    // The same connect as TcpToPeer, but with the socket mark that belongs to this program's id.
    TcpFromThisProgram,
};

// One call the kill switch made to the daemon, kept so that tests can check order, contents and
// adapter.
struct DaemonCall
{
    QString name;
    InterfaceConfig config;
    int adapterIndex = 0;
};

// Counts filters by their exact name, the part of the text before ": ". Anchoring and escaping
// keep a name from matching inside a description or as the beginning of a longer name.
int countOf(const QString &name)
{
    return filterTexts().filter(QRegularExpression("^" + QRegularExpression::escape(name) + ": ")).size();
}

// The standing exceptions of every kill switch in the private namespace (one loopback).
constexpr int standingExceptionCount = 16;

QByteArray ownAppId()
{
    QByteArray appId;
    fwpm::getAppIdFromFileName(QCoreApplication::applicationFilePath(), &appId);
    return appId;
}

// A full-tunnel peer object: it has no splitTunnelType. Adapter 11 is the tunnel and 12 the
// uplink.
QJsonObject xrayPeerTraffic(const QJsonValue &killSwitchOption)
{
    QJsonObject object{{"dns1", "10.33.0.53"},
                       {"vpnGateway", "10.33.0.2"},
                       {"vpnServer", "203.0.113.9"},
                       {"vpnAdapterIndex", 11},
                       {"inetAdapterIndex", 12}};
    // An undefined option leaves the key out altogether, which is a case of its own beside a false
    // value.
    if (!killSwitchOption.isUndefined())
        object.insert("killSwitchOption", killSwitchOption);
    return object;
}

// Counts rules over all chains of the real table, to catch growth that the model's own list would
// not show.
int nftRuleCount()
{
    QString error;
    int rules = 0;
    for (const QStringList &chain : testsupport::velmorinTableListing(&error))
        rules += chain.size();
    return rules;
}

} // namespace

// Lets Probe be a test data column. The macro has to stand at global scope, so it follows the end
// of the unnamed namespace.
Q_DECLARE_METATYPE(Probe)

class TestKillSwitch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void strictFlagLivesInItsSettingsFile();
    void aFlagThatCannotBeStoredIsNoSuccess();
    void initBlocksAllWhenStrictAndClearsLeftoversOtherwise();
    void disableKillSwitchInStrictModeKeepsBlocking();
    void disableAllTrafficBlocksEverything();
    void refreshOffWhileConnectedKeepsTheTunnelsKillSwitch();
    void addAllowedRangeSkipsEmptyAndRepeatedRanges();
    void resetAllowedRangeReplacesTheList();
    void repeatedAllowedRangesDoNotGrowTheTable();
    void enableKillSwitchForASplitTunnelReplacesEverything();
    void enableKillSwitchForAFullTunnelKeepsTheStrictBlock();
    void peerTrafficObject_data();
    void peerTrafficObject();
    void killSwitchOptionDecidesTheFilters_data();
    void killSwitchOptionDecidesTheFilters();
    void strictFailureFallsBackToBlockingOnce();
    void failureDuringTheFallBackIsBounded();
    void withoutAFilterEngineNothingSucceeds();
    void realTrafficFollowsTheModel_data();
    void realTrafficFollowsTheModel();
    void aDisconnectLiftsTheKillSwitchUnlessAConnectionFollows();
    void connectionsMadeBeforeTheBlockAreStopped_data();
    void connectionsMadeBeforeTheBlockAreStopped();

private:
    void setStrict(bool strict);
    // The file the kill switch reads its flag from once the machine key root points to
    // m_machineKeys. Tests use the path to write, read or remove the flag behind its back.
    QString strictFile() const { return m_machineKeys.path() + "/QELV/Velmorin by QELV.conf"; }
    // True when the traffic really got through; whether the model agrees is left to the caller to
    // compare.
    bool sendProbe(Probe probe, QList<fwpm::Flow> *flows);

    std::unique_ptr<testsupport::TemporaryHome> m_home;
    // Made in initTestCase() and not with the object, because the link has to be created after the
    // private namespace has been entered.
    std::unique_ptr<testsupport::PeerLink> m_link;
    // Stands in for the machine-wide settings root, so the run does not touch the flag of an
    // installed service.
    QTemporaryDir m_machineKeys;
    // Filled by the callbacks set in init(), in the order of the calls.
    QList<DaemonCall> m_daemonCalls;
};

void TestKillSwitch::initTestCase()
{
    // Comes first: links, sockets and nft commands made after it belong to the private namespace,
    // not to the machine's own network.
    VELMORIN_ENTER_PRIVATE_NETNS();
    VELMORIN_REQUIRE_TOOL("nft");
    m_home = std::make_unique<testsupport::TemporaryHome>();
    // Must be set before the first use of the kill switch, which looks up its flag below this
    // root.
    qputenv(registry::machineKeyRootVariable, m_machineKeys.path().toUtf8());
    QVERIFY(Logger::init(false));
    m_link = std::make_unique<testsupport::PeerLink>();
    QVERIFY2(m_link->isValid(), qPrintable(m_link->errorString()));
}

void TestKillSwitch::init()
{
    fwpm::resetForTesting();
    // Without the file the flag reads as off, so every test starts outside strict mode.
    QFile::remove(strictFile());
    // The instance lives on from test to test, and its list of ranges with it.
    KillSwitch::instance()->clearAllowedRangesForTesting();
    m_daemonCalls.clear();
    // The callbacks only record, so no daemon is needed. They hold this and are taken out again in
    // cleanup().
    KillSwitch::instance()->setDaemonCalls(
        {[this](const InterfaceConfig &config, int index) { m_daemonCalls << DaemonCall{"prepareActivation", config, index}; },
         [this](const InterfaceConfig &config, int index) { m_daemonCalls << DaemonCall{"activateSplitTunnel", config, index}; }});
    // A test that searches the log file must not find a line written by an earlier one.
    Logger::clearLogs(false);
}

void TestKillSwitch::cleanup()
{
    // Done before the firewall is deleted, so that its closing calls do not run into a failure
    // meant for the test.
    fwpm::clearInjectedFailuresForTesting();
    // The firewall the kill switch opened; its dynamic filters go with it.
    delete WindowsFirewall::create(nullptr);
    // Empty callbacks replace the ones that refer to this object.
    KillSwitch::instance()->setDaemonCalls({});
}

// Changes the stored flag without calling the kill switch, so the filters stay as they are until
// the next call reads it. A failed check in here returns from this helper, not from the test that
// called it.
void TestKillSwitch::setStrict(bool strict)
{
    QSettings key(strictFile(), QSettings::IniFormat);
    key.setValue("strictKillSwitchEnabled", strict);
    // Writes the file now; QSettings may otherwise hold the value back, and status() could not yet
    // report a failed write.
    key.sync();
    QCOMPARE(key.status(), QSettings::NoError);
}

void TestKillSwitch::strictFlagLivesInItsSettingsFile()
{
    KillSwitch *const killSwitch = KillSwitch::instance();
    // init() removed the file, so this checks the default.
    QVERIFY(!killSwitch->isStrictKillSwitchEnabled());
    QVERIFY(killSwitch->refreshKillSwitch(true));

    QFile file(strictFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Compares the bytes on disk. "[General]" is the section in which QSettings puts keys without
    // a group.
    QCOMPARE(file.readAll().trimmed(), QByteArray("[General]\nstrictKillSwitchEnabled=true"));
    file.close();
    // Read afresh each time, as after a restart of the service.
    QVERIFY(QSettings(strictFile(), QSettings::IniFormat).value("strictKillSwitchEnabled").toBool());
    QVERIFY(killSwitch->isStrictKillSwitchEnabled());
    // Four filters block everything: to and from, for IPv4 and for IPv6. Turning the flag on takes
    // effect at once, without a further call.
    QCOMPARE(countOf("Block Internet"), 4);

    // Changes the file behind the same instance; a value cached from the call above would still
    // read as true.
    setStrict(false);
    QVERIFY(!killSwitch->isStrictKillSwitchEnabled());
    setStrict(true);
    QVERIFY(killSwitch->refreshKillSwitch(false));
    QVERIFY(!killSwitch->isStrictKillSwitchEnabled());
    QCOMPARE(filterTexts(), QStringList());
    VELMORIN_VERIFY_TABLE_FOLLOWS_MODEL();
}

void TestKillSwitch::aFlagThatCannotBeStoredIsNoSuccess()
{
    // The key's folder cannot be made: a file stands where it would go.
    QTemporaryDir root;
    // An ordinary file named like the folder makes creating the folder impossible, whatever rights
    // the test runs with.
    QFile blocker(root.path() + "/QELV");
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    qputenv(registry::machineKeyRootVariable, root.path().toUtf8());
    const bool stored = KillSwitch::instance()->refreshKillSwitch(true);
    const bool strict = KillSwitch::instance()->isStrictKillSwitchEnabled();
    // Put back before the first check: a failed check returns at once, and later tests would be
    // left with a root that no longer exists.
    qputenv(registry::machineKeyRootVariable, m_machineKeys.path().toUtf8());
    QVERIFY(!stored);
    QVERIFY(!strict);
}

void TestKillSwitch::initBlocksAllWhenStrictAndClearsLeftoversOtherwise()
{
    setStrict(true);
    QVERIFY(KillSwitch::instance()->init());
    QCOMPARE(countOf("Block Internet"), 4);
    // 4 blocking filters and 16 standing exceptions, 20 in all, and nothing else.
    QCOMPARE(filterTexts().size(), 4 + standingExceptionCount);
    VELMORIN_VERIFY_TABLE_FOLLOWS_MODEL();

    // A service that ended leaves its table behind; the next one starts without it.
    delete WindowsFirewall::create(nullptr);
    // Empties the model, so the table made next is unknown to it, as it would be to a newly
    // started service.
    fwpm::resetForTesting();
    // A table with policy drop would go on stopping all outgoing traffic although the model has no
    // filter at all.
    const testsupport::ProgramResult leftover = testsupport::runProgram(
        testsupport::findTool("nft"), {"add table inet velmorin; add chain inet velmorin output { type filter hook output priority filter; policy drop; }"});
    QVERIFY2(leftover.ok(), leftover.err.constData());
    setStrict(false);
    QVERIFY(KillSwitch::instance()->init());
    // The model was empty before as well; the comparison with the table that follows is what shows
    // the leftover is gone.
    QCOMPARE(filterTexts(), QStringList());
    VELMORIN_VERIFY_TABLE_FOLLOWS_MODEL();
}

void TestKillSwitch::disableKillSwitchInStrictModeKeepsBlocking()
{
    KillSwitch *const killSwitch = KillSwitch::instance();
    setStrict(true);
    QVERIFY(killSwitch->init());
    QVERIFY(killSwitch->addAllowedRange({"192.0.2.7"}));
    // Here and below the second argument is the index of the tunnel adapter, which shows up in
    // texts as "on Adapter 5".
    QVERIFY(killSwitch->enableKillSwitch(QJsonObject(), 5));
    QVERIFY(killSwitch->enablePeerTraffic(xrayPeerTraffic("true")));

    // The tunnel goes; everything else stays blocked.
    QVERIFY(killSwitch->disableKillSwitch());
    QCOMPARE(countOf("Block Internet"), 4);
    // Back to 20 filters: the allowed range, the adapter and the peer set have all gone, although
    // the kill switch was not switched off.
    QCOMPARE(filterTexts().size(), 4 + standingExceptionCount);
    // The list is emptied along with its filters, so a later call cannot bring the old range back.
    QCOMPARE(killSwitch->allowedRangesForTesting(), QStringList());
    VELMORIN_VERIFY_TABLE_FOLLOWS_MODEL();

    // Turning the flag off with no tunnel up leaves no reason to block, so even the standing
    // exceptions go.
    QVERIFY(killSwitch->refreshKillSwitch(false));
    QCOMPARE(filterTexts(), QStringList());
    VELMORIN_VERIFY_TABLE_FOLLOWS_MODEL();
}

void TestKillSwitch::disableAllTrafficBlocksEverything()
{
    KillSwitch *const killSwitch = KillSwitch::instance();
    // The strict flag is off in this test; the call below must block everything without it.
    QVERIFY(killSwitch->enableKillSwitch(QJsonObject(), 5));
    QVERIFY(killSwitch->enablePeerTraffic(xrayPeerTraffic("true")));
    QVERIFY(killSwitch->disableAllTraffic());
    QCOMPARE(countOf("Block Internet"), 4);
    // Adapter and peer filters are gone again, leaving 4 + 16 = 20.
    QCOMPARE(filterTexts().size(), 4 + standingExceptionCount);
    VELMORIN_VERIFY_TABLE_FOLLOWS_MODEL();
    // Outside strict mode lifting the kill switch removes everything.
    QVERIFY(killSwitch->disableKillSwitch());
    QCOMPARE(filterTexts(), QStringList());
}

void TestKillSwitch::refreshOffWhileConnectedKeepsTheTunnelsKillSwitch()
{
    KillSwitch *const killSwitch = KillSwitch::instance();
    setStrict(true);
    QVERIFY(killSwitch->init());
    QVERIFY(killSwitch->enableKillSwitch(QJsonObject(), 5));
    QVERIFY(killSwitch->enablePeerTraffic(xrayPeerTraffic("true")));
    // Filters carry a tag for the set they belong to. A peer set is tagged with the config's
    // serverPublicKey, which enablePeerTraffic fills with "openvpn" for an Xray object too.
    const int peerFilters = WindowsFirewall::create(nullptr)->taggedFilterIdsForTesting().values("openvpn").size();
    QVERIFY(peerFilters > 0);

    QVERIFY(killSwitch->refreshKillSwitch(false));
    // The strict block-all goes; the peer's own block (weight 0) stays with its exceptions.
    QCOMPARE(countOf("Block Internet"), 4);
    // The adapter's permits must survive, otherwise the peer's remaining block would stop the
    // tunnel as well.
    QCOMPARE(countOf("Allow usage of VPN Adapter"), 4);
    QCOMPARE(WindowsFirewall::create(nullptr)->taggedFilterIdsForTesting().values("openvpn").size(), peerFilters);
    // Shows that the four "Block Internet" filters counted above belong to the peer set and not to
    // the strict one; both use the same name.
    QVERIFY(WindowsFirewall::create(nullptr)->taggedFilterIdsForTesting().values("killswitch").isEmpty());
    VELMORIN_VERIFY_TABLE_FOLLOWS_MODEL();
}

void TestKillSwitch::addAllowedRangeSkipsEmptyAndRepeatedRanges()
{
    KillSwitch *const killSwitch = KillSwitch::instance();
    setStrict(true);
    QVERIFY(killSwitch->addAllowedRange({"", "192.0.2.7", "192.0.2.7"}));
    QCOMPARE(killSwitch->allowedRangesForTesting(), QStringList{"192.0.2.7"});
    QVERIFY(killSwitch->addAllowedRange({"192.0.2.8", "192.0.2.7"}));
    // The order of first appearance is kept, so the new address goes behind the old one although
    // the call named it first.
    QCOMPARE(killSwitch->allowedRangesForTesting(), (QStringList{"192.0.2.7", "192.0.2.8"}));

    // Strict: the block-all set is there, with every range of the list let through once.
    QCOMPARE(countOf("Block Internet"), 4);
    const QStringList permits = filterTexts().filter("Allow killswitch bypass traffic: ");
    // Two filters per range, one each way; a single IPv4 address is written as /32.
    QCOMPARE(permits, (QStringList{"Allow killswitch bypass traffic: Permit traffic to 192.0.2.7/32",
                                   "Allow killswitch bypass traffic: Permit traffic from 192.0.2.7/32",
                                   "Allow killswitch bypass traffic: Permit traffic to 192.0.2.8/32",
                                   "Allow killswitch bypass traffic: Permit traffic from 192.0.2.8/32"}));
    VELMORIN_VERIFY_TABLE_FOLLOWS_MODEL();
}

void TestKillSwitch::resetAllowedRangeReplacesTheList()
{
    KillSwitch *const killSwitch = KillSwitch::instance();
    setStrict(true);
    QVERIFY(killSwitch->addAllowedRange({"192.0.2.7"}));
    QVERIFY(killSwitch->resetAllowedRange({"192.0.2.9", "192.0.2.9"}));
    // Unlike addAllowedRange(), the reset takes the list as it comes, with the repeated entry.
    QCOMPARE(killSwitch->allowedRangesForTesting(), (QStringList{"192.0.2.9", "192.0.2.9"}));
    // The old address must be gone from the filters too, not only from the list.
    QCOMPARE(filterTexts().filter("192.0.2.7").size(), 0);

    QVERIFY(killSwitch->resetAllowedRange({}));
    QCOMPARE(killSwitch->allowedRangesForTesting(), QStringList());
    // An empty list removes the exceptions and leaves the strict block in place, so nothing is
    // opened by it.
    QCOMPARE(countOf("Allow killswitch bypass traffic"), 0);
    QCOMPARE(countOf("Block Internet"), 4);
    VELMORIN_VERIFY_TABLE_FOLLOWS_MODEL();
}

void TestKillSwitch::repeatedAllowedRangesDoNotGrowTheTable()
{
    KillSwitch *const killSwitch = KillSwitch::instance();
    setStrict(true);
    QVERIFY(killSwitch->addAllowedRange({"192.0.2.7"}));
    // The baseline is taken after the first call, when the range already has its filters.
    const int rules = nftRuleCount();
    const int filters = filterTexts().size();
    // Also rules out an empty listing, with which the comparison after the loop would prove
    // nothing.
    QVERIFY(rules > filters);
    for (int call = 0; call < 100; ++call)
        QVERIFY(killSwitch->addAllowedRange({"192.0.2.7"}));
    QCOMPARE(nftRuleCount(), rules);
    QCOMPARE(filterTexts().size(), filters);
    VELMORIN_VERIFY_TABLE_FOLLOWS_MODEL();
}

void TestKillSwitch::enableKillSwitchForASplitTunnelReplacesEverything()
{
    KillSwitch *const killSwitch = KillSwitch::instance();
    setStrict(true);
    QVERIFY(killSwitch->init());
    QVERIFY(killSwitch->addAllowedRange({"192.0.2.7"}));
    // Taken after the setup calls, so the difference below belongs to the one call under test.
    const int writes = fwpm::callCountForTesting(fwpm::Call::RulesetWrite);
    // Asks the model about a TCP connection to port 443 without sending anything; between the
    // calls only address and interface differ.
    const auto verdict = [](const char *address, quint32 interface) {
        fwpm::Flow flow;
        flow.ipProtocol = fwpm::ipProtocolTcp;
        flow.localPort = 40000;
        flow.remotePort = 443;
        flow.remoteAddress = QHostAddress(QLatin1String(address));
        flow.interfaceIndex = interface;
        return fwpm::classify(flow);
    };
    // Any interface that is not the tunnel's adapter 7 would do.
    constexpr quint32 uplink = 12;
    QVERIFY(killSwitch->enableKillSwitch(QJsonObject{{"splitTunnelType", 1}}, 7));
    // Every earlier filter went in the update that brought the new ones; every address but
    // the adapter's stays blocked until the tunnel's peer set comes.
    QCOMPARE(fwpm::callCountForTesting(fwpm::Call::RulesetWrite), writes + 1);
    QCOMPARE(verdict("203.0.113.5", uplink), fwpm::ActionType::Block);
    QCOMPARE(verdict("192.0.2.99", uplink), fwpm::ActionType::Block);
    QCOMPARE(verdict("203.0.113.5", 7), fwpm::ActionType::Permit);
    WindowsFirewall *const wall = WindowsFirewall::create(nullptr);
    QCOMPARE(wall->taggedFilterIdsForTesting().values("killswitch").size(), 4);
    // The range added above goes too, although the strict flag is still on.
    QCOMPARE(countOf("Allow killswitch bypass traffic"), 0);
    QCOMPARE(filterTexts().filter("on Adapter 7").size(), 4);
    // 4 blocks, 4 permits for adapter 7 and 16 standing exceptions make 24.
    QCOMPARE(filterTexts().size(), 4 + 4 + standingExceptionCount);
    VELMORIN_VERIFY_TABLE_FOLLOWS_MODEL();

    // The split tunnel's set takes the block's place: only its sites stay inside.
    QJsonObject peer = xrayPeerTraffic("true");
    peer.insert("splitTunnelType", 1);
    peer.insert("splitTunnelSites", QJsonArray{"203.0.113.0/24"});
    // The helper's index 11 is replaced, so the peer set speaks of the adapter enabled above.
    peer.insert("vpnAdapterIndex", 7);
    QVERIFY(killSwitch->enablePeerTraffic(peer));
    QVERIFY(wall->taggedFilterIdsForTesting().values("killswitch").isEmpty());
    // With split type 1 the listed sites are blocked outside the tunnel; no filter for all
    // addresses remains.
    QCOMPARE(filterTexts().filter("Block Internet: "),
             (QStringList{"Block Internet: Block traffic to 203.0.113.0/24 ", "Block Internet: Block traffic from 203.0.113.0/24 "}));
    QCOMPARE(verdict("203.0.113.5", uplink), fwpm::ActionType::Block);
    QCOMPARE(verdict("203.0.113.5", 7), fwpm::ActionType::Permit);
    // This address was blocked on the same uplink before the peer set came; it is not among the
    // sites, so it may now go past the tunnel.
    QCOMPARE(verdict("192.0.2.99", uplink), fwpm::ActionType::Permit);
    VELMORIN_VERIFY_TABLE_FOLLOWS_MODEL();
}

void TestKillSwitch::enableKillSwitchForAFullTunnelKeepsTheStrictBlock()
{
    KillSwitch *const killSwitch = KillSwitch::instance();
    setStrict(true);
    QVERIFY(killSwitch->init());
    // A missing split type is a full tunnel.
    QVERIFY(killSwitch->enableKillSwitch(QJsonObject{{"dns1", "1.1.1.1"}}, 7));
    // Where the split tunnel replaced everything, the full tunnel adds its adapter permits to the
    // block that is already there.
    QCOMPARE(countOf("Block Internet"), 4);
    QCOMPARE(filterTexts().filter("on Adapter 7").size(), 4);
    VELMORIN_VERIFY_TABLE_FOLLOWS_MODEL();
}

void TestKillSwitch::peerTrafficObject_data()
{
    // The object column is the input, the others are what the daemon's config must hold
    // afterwards. Rows build on one object, so a changed key stays until object is set back to
    // base.
    QTest::addColumn<QJsonObject>("object");
    QTest::addColumn<QString>("secondaryDnsServer");
    QTest::addColumn<QStringList>("ranges");
    QTest::addColumn<QStringList>("excluded");
    QTest::addColumn<QStringList>("apps");
    QTest::addColumn<QStringList>("dnsServers");

    // The ranges of a full tunnel, one for each address family.
    const QStringList everything = {"0.0.0.0/0", "::/0"};
    const QJsonObject base{{"dns1", "8.8.8.8"}, {"dns2", "8.8.4.4"}, {"vpnServer", "203.0.113.9"}};
    QJsonObject object = base;
    QTest::newRow("no split type: everything through the tunnel")
        << object << "8.8.4.4" << everything << QStringList{"203.0.113.9"} << QStringList() << QStringList();
    // With this address as first server the expected second one is empty, although the object
    // still carries 8.8.4.4.
    object["dns1"] = "172.29.172.254";
    QTest::newRow("after the tunnel's own resolver the second server is ignored")
        << object << "" << everything << QStringList{"203.0.113.9"} << QStringList() << QStringList();
    // Back to the public resolver, otherwise the second server would be missing from the next rows
    // as well.
    object = base;
    object["splitTunnelType"] = 1;
    object["splitTunnelSites"] = QJsonArray{"10.0.0.0/8", "1.2.3.4"};
    QTest::newRow("only the listed sites: a range and an address")
        << object << "8.8.4.4" << QStringList{"10.0.0.0/8", "1.2.3.4/32"} << QStringList{"203.0.113.9"}
        << QStringList() << QStringList();
    object["splitTunnelSites"] = QJsonArray{"10.1.0.0/16x", "10.2.0.0/", "fd00::1"};
    QTest::newRow("only the listed sites: the prefix is the leading number")
        << object << "8.8.4.4" << QStringList{"10.1.0.0/16", "10.2.0.0/0", "fd00::1/32"}
        << QStringList{"203.0.113.9"} << QStringList() << QStringList();
    // The same key now has the opposite effect: the tunnel takes everything, and the sites join
    // the server's address in the exclusions, with no /32 added.
    object["splitTunnelType"] = 2;
    object["splitTunnelSites"] = QJsonArray{"10.0.0.0/8", "1.2.3.4"};
    QTest::newRow("all but the listed sites: the sites are excluded as written")
        << object << "8.8.4.4" << everything << QStringList{"203.0.113.9", "10.0.0.0/8", "1.2.3.4"}
        << QStringList() << QStringList();
    object = base;
    object["splitTunnelApps"] = QJsonArray{"/usr/bin/a", "/usr/bin/b", 3, "/usr/bin/c"};
    object["allowedDnsServers"] = QJsonArray{"9.9.9.9", true, "1.0.0.1"};
    QTest::newRow("the lists stop at the first element that is no string")
        << object << "8.8.4.4" << everything << QStringList{"203.0.113.9"} << QStringList{"/usr/bin/a", "/usr/bin/b"}
        << QStringList{"9.9.9.9"};
}

void TestKillSwitch::peerTrafficObject()
{
    QFETCH(QJsonObject, object);
    QFETCH(QString, secondaryDnsServer);
    QFETCH(QStringList, ranges);
    QFETCH(QStringList, excluded);
    QFETCH(QStringList, apps);
    QFETCH(QStringList, dnsServers);

    // Added here because these values are the same for every row.
    object["vpnGateway"] = "10.33.0.2";
    object["vpnAdapterIndex"] = 11;
    object["inetAdapterIndex"] = 12;
    QVERIFY(KillSwitch::instance()->enablePeerTraffic(object));
    // The order matters: preparation is called with the uplink's index 12, then the activation
    // with the tunnel's index 11.
    QCOMPARE(m_daemonCalls.size(), 2);
    QCOMPARE(m_daemonCalls.at(0).name, QStringLiteral("prepareActivation"));
    QCOMPARE(m_daemonCalls.at(0).adapterIndex, 12);
    QCOMPARE(m_daemonCalls.at(1).name, QStringLiteral("activateSplitTunnel"));
    QCOMPARE(m_daemonCalls.at(1).adapterIndex, 11);

    const InterfaceConfig config = m_daemonCalls.at(1).config;
    // A fixed key, whatever the protocol; the firewall tests look the peer's filters up under this
    // tag.
    QCOMPARE(config.serverPublicKey, QStringLiteral("openvpn"));
    QCOMPARE(config.primaryDnsServer, object.value("dns1").toString());
    QCOMPARE(config.secondaryDnsServer, secondaryDnsServer);
    QCOMPARE(config.serverIpv4Gateway, QStringLiteral("10.33.0.2"));
    QCOMPARE(config.serverIpv4AddrIn, QStringLiteral("203.0.113.9"));
    // Compared as text, so that a failure shows the ranges themselves.
    QStringList rangeTexts;
    for (const IPAddress &range : config.allowedIPAddressRanges)
        rangeTexts << range.toString();
    QCOMPARE(rangeTexts, ranges);
    QCOMPARE(config.excludedAddresses, excluded);
    QCOMPARE(config.vpnDisabledApps, apps);
    QCOMPARE(config.allowedDnsServers, dnsServers);
    // Without a kill-switch option no filter is made.
    QCOMPARE(filterTexts(), QStringList());
}

void TestKillSwitch::killSwitchOptionDecidesTheFilters_data()
{
    QTest::addColumn<QJsonValue>("option");
    QTest::addColumn<bool>("filters");
    QTest::newRow("the text true") << QJsonValue("true") << true;
    QTest::newRow("the text TRUE") << QJsonValue("TRUE") << true;
    QTest::newRow("the text 1") << QJsonValue("1") << true;
    // The option counts as text only: a JSON true switches nothing on, while the texts "true",
    // "TRUE" and "1" do.
    QTest::newRow("the JSON value true") << QJsonValue(true) << false;
    QTest::newRow("the text false") << QJsonValue("False") << false;
    QTest::newRow("the text 0") << QJsonValue("0") << false;
    // xrayPeerTraffic() leaves the key out for this value.
    QTest::newRow("none") << QJsonValue(QJsonValue::Undefined) << false;
}

void TestKillSwitch::killSwitchOptionDecidesTheFilters()
{
    QFETCH(QJsonValue, option);
    QFETCH(bool, filters);
    QVERIFY(KillSwitch::instance()->enablePeerTraffic(xrayPeerTraffic(option)));
    // The daemon is called in either case; the option decides about filters and nothing else.
    QCOMPARE(m_daemonCalls.size(), 2);
    const QStringList texts = filterTexts();
    if (!filters) {
        QCOMPARE(texts, QStringList());
        return;
    }
    // The peer set alone: four blocks, two filters for the DNS server and two for the VPN server.
    // The standing exceptions are missing because no kill switch was enabled before.
    QCOMPARE(texts, (QStringList{"Block Internet: Block traffic to 0.0.0.0/0 ",
                                 "Block Internet: Block traffic from 0.0.0.0/0 ",
                                 "Block Internet: Block traffic to ::/0 ",
                                 "Block Internet: Block traffic from ::/0 ",
                                 "Allow DNS-Server: Permit traffic to 10.33.0.53 on port 53",
                                 "Allow DNS-Server: Permit traffic from 10.33.0.53 on port 53",
                                 "Allow Ecxlude route: Permit traffic to 203.0.113.9/32",
                                 "Allow Ecxlude route: Permit traffic from 203.0.113.9/32"}));
    VELMORIN_VERIFY_TABLE_FOLLOWS_MODEL();
    // Each peer-traffic call replaces the earlier one.
    QVERIFY(KillSwitch::instance()->enablePeerTraffic(xrayPeerTraffic(option)));
    // Still the same eight filters in the same order, not sixteen.
    QCOMPARE(filterTexts(), texts);
}

void TestKillSwitch::strictFailureFallsBackToBlockingOnce()
{
    KillSwitch *const killSwitch = KillSwitch::instance();
    setStrict(true);
    QVERIFY(killSwitch->init());
    QVERIFY(killSwitch->enableKillSwitch(QJsonObject(), 5));
    // The ids are kept because the texts of a rebuilt block-all set would look the same as before.
    const QList<quint64> blockAllBefore =
        WindowsFirewall::create(nullptr)->taggedFilterIdsForTesting().values("killswitch");
    const int begins = fwpm::callCountForTesting(fwpm::Call::TransactionBegin);

    // Adding a filter fails while the peer set is being built, after its transaction has begun.
    fwpm::injectFailureForTesting(fwpm::Call::FilterAdd, 0x80320012, 3);
    QVERIFY(!killSwitch->enablePeerTraffic(xrayPeerTraffic("true")));
    // The failed set and one fall-back, which asked for the block-all set afresh.
    QCOMPARE(fwpm::callCountForTesting(fwpm::Call::TransactionBegin), begins + 2);
    const QList<quint64> blockAllAfter =
        WindowsFirewall::create(nullptr)->taggedFilterIdsForTesting().values("killswitch");
    QCOMPARE(blockAllAfter.size(), 4);
    // New ids show that the block was really made again and not merely left standing.
    QVERIFY(blockAllAfter != blockAllBefore);
    QCOMPARE(countOf("Block Internet"), 4);
    // Nothing of the half-built peer set may stay, above all none of its exceptions.
    QCOMPARE(countOf("Allow DNS-Server"), 0);
    VELMORIN_VERIFY_TABLE_FOLLOWS_MODEL();
}

void TestKillSwitch::failureDuringTheFallBackIsBounded()
{
    KillSwitch *const killSwitch = KillSwitch::instance();
    setStrict(true);
    QVERIFY(killSwitch->init());
    const QStringList blocking = filterTexts();
    const int begins = fwpm::callCountForTesting(fwpm::Call::TransactionBegin);

    // Goes by number from 0 to RulesetWrite, so a call numbered above it would not be made to fail
    // here.
    for (int call = 0; call <= int(fwpm::Call::RulesetWrite); ++call)
        fwpm::injectFailureForTesting(fwpm::Call(call), 0x80320012, 0, -1);
    // Without a bound, a fall-back that fails would start another one and the call would not
    // return.
    QVERIFY(!killSwitch->addAllowedRange({"192.0.2.7"}));
    // Two sets asked for (the block-all, then the allowed ranges), each falling back once:
    // the fall-back's own failure does not fall back again.
    QCOMPARE(fwpm::callCountForTesting(fwpm::Call::TransactionBegin), begins + 4);
    // A failure to set filters must not turn the stored flag off, or the next start would not
    // block.
    QVERIFY(KillSwitch::instance()->isStrictKillSwitchEnabled());
    // Cleared first, so the checks below do not work under the injected failures.
    fwpm::clearInjectedFailuresForTesting();

    // What blocked before still blocks, in the model and in nftables.
    QCOMPARE(filterTexts(), blocking);
    VELMORIN_VERIFY_TABLE_FOLLOWS_MODEL();
}

void TestKillSwitch::withoutAFilterEngineNothingSucceeds()
{
    fwpm::injectFailureForTesting(fwpm::Call::EngineOpen, 5, 0, -1);
    KillSwitch *const killSwitch = KillSwitch::instance();
    setStrict(true);
    // Each public call has to pass the failure on to its caller; none may report success while no
    // filter could be set.
    QVERIFY(!killSwitch->init());
    QVERIFY(!killSwitch->disableKillSwitch());
    QVERIFY(!killSwitch->disableAllTraffic());
    QVERIFY(!killSwitch->addAllowedRange({"192.0.2.7"}));
    QVERIFY(!killSwitch->enableKillSwitch(QJsonObject(), 5));
    QVERIFY(!killSwitch->enablePeerTraffic(xrayPeerTraffic("true")));
    // Shows that the calls failed for the reason meant here and not for some other one.
    QVERIFY(Logger::getLogFile().contains("The filter engine is not open; no filter was changed"));
    // The engine is asked again each time, so a later call can succeed.
    fwpm::clearInjectedFailuresForTesting();
    QVERIFY(killSwitch->disableAllTraffic());
}

void TestKillSwitch::realTrafficFollowsTheModel_data()
{
    QTest::addColumn<Probe>("probe");
    // The three bool columns hold the expected outcome for the phases in which
    // realTrafficFollowsTheModel() runs the same probe.
    QTest::addColumn<bool>("withoutFilters");
    QTest::addColumn<bool>("strict");
    QTest::addColumn<bool>("strictWithAllowedRange"); // 10.77.0.2 let through

    QTest::newRow("TCP to a listener in the peer namespace") << Probe::TcpToPeer << true << false << true;
    QTest::newRow("TCP to another address of the peer") << Probe::TcpToAnotherPeerAddress << true << false << false;
    QTest::newRow("TCP over IPv6 to the peer") << Probe::Tcp6ToPeer << true << false << false;
    QTest::newRow("DNS to the peer") << Probe::DnsToPeer << true << false << true;
    // Passes in every phase: without its DHCP exception a strict machine could not get or renew
    // its address.
    QTest::newRow("DHCP request to the broadcast address") << Probe::DhcpRequest << true << true << true;
    QTest::newRow("DHCP answer from the server port") << Probe::DhcpAnswer << true << true << true;
    // Blocked in strict mode, as the DHCP exception does not cover port 69. It passes in the last
    // phase because the sender's address is then allowed as a whole.
    QTest::newRow("UDP from the server port to another port")
        << Probe::UdpFromServerPortToAnotherPort << true << false << true;
    QTest::newRow("TCP over the loopback") << Probe::TcpOverLoopback << true << true << true;
    // Passes under the strict block although the same connect without the mark, in the first row,
    // does not.
    QTest::newRow("TCP from the service's own program") << Probe::TcpFromThisProgram << true << true << true;
}

// Sends the probe for real; flows gets the connections the filters judge for it.
bool TestKillSwitch::sendProbe(Probe probe, QList<fwpm::Flow> *flows)
{
    testsupport::PeerLink &link = *m_link;
    // Describes a connection going out from here. The layer follows the address family, and
    // loopback addresses use interface 1, the loopback of the namespace.
    const auto outgoing = [&](quint8 protocol, const QHostAddress &address, quint16 port, quint16 localPort) {
        fwpm::Flow flow;
        flow.layer = address.protocol() == QAbstractSocket::IPv6Protocol ? fwpm::Layer::AleAuthConnectV6
                                                                          : fwpm::Layer::AleAuthConnectV4;
        flow.ipProtocol = protocol;
        flow.remoteAddress = address;
        flow.remotePort = port;
        flow.localPort = localPort;
        flow.interfaceIndex = address.isLoopback() ? 1 : link.localIndex();
        return flow;
    };
    // The same description seen from the accepting side: port is the sender's, localPort the one
    // it arrives at. Only IPv4 probes come in, hence the fixed layer.
    const auto incoming = [&](quint8 protocol, const QHostAddress &address, quint16 port, quint16 localPort) {
        fwpm::Flow flow = outgoing(protocol, address, port, localPort);
        flow.layer = fwpm::Layer::AleAuthRecvAcceptV4;
        return flow;
    };
    // Filled by the link with the port the system picked, so that the flow handed to the model
    // matches the real packet.
    quint16 localPort = 0;
    bool passed = false;
    switch (probe) {
    case Probe::TcpToPeer:
    case Probe::TcpToAnotherPeerAddress:
    case Probe::Tcp6ToPeer:
    case Probe::TcpFromThisProgram: {
        const QHostAddress address = probe == Probe::TcpToAnotherPeerAddress ? link.otherPeerV4()
                                     : probe == Probe::Tcp6ToPeer            ? link.peerV6()
                                                                             : link.peerV4();
        // Listening on the peer's side makes sure that a failed connect is the filters' doing and
        // not a closed port.
        const quint16 port = link.listenTcpInPeer();
        const bool ownProgram = probe == Probe::TcpFromThisProgram;
        // The mark computed from the program's id goes on the socket and the id itself into the
        // flow, so the table and the model judge the same program. Mark 0 stands for no program.
        passed = link.connectTcp(address, port, ownProgram ? fwpm::socketMarkForAppId(ownAppId()) : 0, &localPort);
        *flows << outgoing(fwpm::ipProtocolTcp, address, port, localPort);
        if (ownProgram)
            flows->last().appId = ownAppId();
        break;
    }
    case Probe::DnsToPeer:
        // Local port 0 lets the system choose one.
        passed = link.sendUdpToPeer(link.peerV4(), 0, 53, &localPort);
        *flows << outgoing(fwpm::ipProtocolUdp, link.peerV4(), 53, localPort);
        break;
    case Probe::DhcpRequest:
        // A DHCP client sends from port 68 to port 67, and to the broadcast address as it has none
        // of its own yet.
        passed = link.sendUdpToPeer(QHostAddress(QHostAddress::Broadcast), 68, 67);
        *flows << outgoing(fwpm::ipProtocolUdp, QHostAddress(QHostAddress::Broadcast), 67, 68);
        break;
    case Probe::DhcpAnswer:
    case Probe::UdpFromServerPortToAnotherPort: {
        // One step covers both probes: the peer sends from 67 either way, and only the arrival
        // port differs.
        const quint16 port = probe == Probe::DhcpAnswer ? 68 : 69;
        passed = link.receiveUdpFromPeer(67, port);
        *flows << incoming(fwpm::ipProtocolUdp, link.peerV4(), 67, port);
        break;
    }
    case Probe::TcpOverLoopback: {
        const QHostAddress loopback(QHostAddress::LocalHost);
        const quint16 port = link.listenTcpHere(loopback);
        passed = link.connectTcp(loopback, port, 0, &localPort);
        // Both ends are here: the connect goes out and is accepted coming in.
        *flows << outgoing(fwpm::ipProtocolTcp, loopback, port, localPort)
               << incoming(fwpm::ipProtocolTcp, loopback, localPort, port);
        break;
    }
    }
    return passed;
}

void TestKillSwitch::realTrafficFollowsTheModel()
{
    QFETCH(Probe, probe);
    QFETCH(bool, withoutFilters);
    QFETCH(bool, strict);
    QFETCH(bool, strictWithAllowedRange);

    KillSwitch *const killSwitch = KillSwitch::instance();
    // The phases build on one another: the second turns strict mode on, and the third adds the
    // range while it stays on.
    const QList<std::pair<const char *, bool>> phases = {
        {"without filters", withoutFilters}, {"strict", strict}, {"strict with the allowed range", strictWithAllowedRange}};
    for (const auto &[phase, expected] : phases) {
        if (phase == phases.at(1).first)
            QVERIFY(killSwitch->refreshKillSwitch(true));
        if (phase == phases.at(2).first)
            QVERIFY(killSwitch->addAllowedRange({m_link->peerV4().toString()}));
        VELMORIN_VERIFY_TABLE_FOLLOWS_MODEL();

        QList<fwpm::Flow> flows;
        const bool passed = sendProbe(probe, &flows);
        // Traffic passes only if each of its flows is permitted; over the loopback there are two.
        // Every probe adds at least one, so the test does not succeed on an empty list.
        const bool modelPermits = std::all_of(flows.cbegin(), flows.cend(), [](const fwpm::Flow &flow) {
            return fwpm::classify(flow) == fwpm::ActionType::Permit;
        });
        // Packet and model are checked separately against the same expectation, so a failure tells
        // which of them is off.
        QVERIFY2(passed == expected, phase);
        QVERIFY2(modelPermits == expected, phase);
    }
}

void TestKillSwitch::aDisconnectLiftsTheKillSwitchUnlessAConnectionFollows()
{
    KillSwitch *const killSwitch = KillSwitch::instance();
    // Fetched once, as nothing in this test deletes the firewall.
    WindowsFirewall *const wall = WindowsFirewall::create(nullptr);
    // A disconnect the client asked for: every address blocked at once, then lifted.
    QVERIFY(killSwitch->enableKillSwitch(QJsonObject(), 5));
    // Works in two steps: it puts the full block in place before returning, and removes it later
    // from the event loop.
    QVERIFY(killSwitch->liftAfterGrace());
    QCOMPARE(countOf("Block Internet"), 4);
    // The permits for the old adapter go at once, not with the later lift.
    QCOMPARE(filterTexts().filter("on Adapter 5").size(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(filterTexts(), QStringList(), 5000);

    // A reconnect: the next connection's kill switch comes before the service's next turn,
    // and stays.
    QVERIFY(killSwitch->enableKillSwitch(QJsonObject(), 5));
    QVERIFY(killSwitch->liftAfterGrace());
    // Goes to the firewall directly and so does not call off the pending lift. The lift has to
    // notice by itself that a new kill switch has taken over.
    QVERIFY(wall->replaceAllWithKillSwitch(6));
    QVERIFY(killSwitch->isLiftPendingForTesting());
    // The lift has had its turn by now; that adapter 6 still has its four filters shows it did
    // nothing.
    QTRY_VERIFY_WITH_TIMEOUT(!killSwitch->isLiftPendingForTesting(), 5000);
    QCOMPARE(filterTexts().filter("on Adapter 6").size(), 4);

    // The client asked and went before the lift: its request stands.
    QVERIFY(killSwitch->enableKillSwitch(QJsonObject(), 5));
    QVERIFY(killSwitch->liftAfterGrace());
    // With a lift pending, this call carries it out at once and does not wait for the event loop.
    QVERIFY(killSwitch->keepBlockingIfOn());
    QCOMPARE(filterTexts(), QStringList());
    QVERIFY(!killSwitch->isLiftPendingForTesting());

    // Nobody asked: the block stays, and no lift is to come.
    QVERIFY(killSwitch->enableKillSwitch(QJsonObject(), 5));
    // With no lift pending, the same call keeps the block and drops the permits for adapter 5,
    // which leaves 4 + 16 filters.
    QVERIFY(killSwitch->keepBlockingIfOn());
    QVERIFY(!killSwitch->isLiftPendingForTesting());
    QCOMPARE(countOf("Block Internet"), 4);
    QCOMPARE(filterTexts().size(), 4 + standingExceptionCount);
    // And without any kill switch on, nothing stays.
    QVERIFY(killSwitch->disableKillSwitch());
    // Must not bring up a block of its own when there was none.
    QVERIFY(killSwitch->keepBlockingIfOn());
    QCOMPARE(filterTexts(), QStringList());
    VELMORIN_VERIFY_TABLE_FOLLOWS_MODEL();
}

void TestKillSwitch::connectionsMadeBeforeTheBlockAreStopped_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("address");
    // The peer's IPv4 and IPv6 address, each tried with a protocol without and one with a
    // handshake.
    QTest::newRow("UDP over IPv4") << int(SOCK_DGRAM) << "10.77.0.2";
    QTest::newRow("UDP over IPv6") << int(SOCK_DGRAM) << "fd77::2";
    QTest::newRow("TCP over IPv4") << int(SOCK_STREAM) << "10.77.0.2";
    QTest::newRow("TCP over IPv6") << int(SOCK_STREAM) << "fd77::2";
}

// A connection that was let through before the kill switch came is stopped by it as a new
// one is: the filters judge every packet, not only a connection's first.
void TestKillSwitch::connectionsMadeBeforeTheBlockAreStopped()
{
    QFETCH(int, type);
    QFETCH(QString, address);
    const QHostAddress peer(address);
    const bool ipv6 = peer.protocol() == QAbstractSocket::IPv6Protocol;
    // UDP: the peer answers the first datagram, so the connection counts as established.
    int peerSocket = -1;
    // Set up before the socket exists, so that every later return closes it; -1 means there is
    // none.
    const auto closePeer = qScopeGuard([&peerSocket] {
        if (peerSocket >= 0)
            ::close(peerSocket);
    });
    constexpr quint16 udpPort = 7009;
    if (type == SOCK_DGRAM) {
        QString error;
        // A socket belongs to the namespace it was created in. Made inside the peer's, it can be
        // used from here afterwards and still acts as the peer.
        QVERIFY2(m_link->peer().runInside([&] {
            peerSocket = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            // A zeroed address means any local address, in both families; just one of the two
            // structures is used.
            sockaddr_in6 any{};
            any.sin6_family = AF_INET6;
            any.sin6_port = htons(udpPort);
            sockaddr_in any4{};
            any4.sin_family = AF_INET;
            any4.sin_port = htons(udpPort);
            if (ipv6 ? ::bind(peerSocket, reinterpret_cast<sockaddr *>(&any), sizeof any) != 0
                     : ::bind(peerSocket, reinterpret_cast<sockaddr *>(&any4), sizeof any4) != 0) {
                ::close(peerSocket);
                // Reset after closing, so the guard does not close the same number again and the
                // check below reports the failure.
                peerSocket = -1;
            }
        }, &error), qPrintable(error));
        QVERIFY(peerSocket >= 0);
    }
    // For TCP the listener picks the port and 0 means that it failed; for UDP it is the port bound
    // above.
    const quint16 port = type == SOCK_STREAM ? m_link->listenTcpInPeer() : udpPort;
    QVERIFY(port != 0);
    sockaddr_storage to{};
    socklen_t length = 0;
    if (peer.protocol() == QAbstractSocket::IPv6Protocol) {
        auto *v6 = reinterpret_cast<sockaddr_in6 *>(&to);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        // These 16 bytes are already in network order, while Qt gives the IPv4 address in host
        // order, hence the htonl() in the other branch.
        memcpy(&v6->sin6_addr, peer.toIPv6Address().c, 16);
        length = sizeof *v6;
    } else {
        auto *v4 = reinterpret_cast<sockaddr_in *>(&to);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        v4->sin_addr.s_addr = htonl(peer.toIPv4Address());
        length = sizeof *v4;
    }
    // Filters that block nothing are in place already, so the connection is tracked from its
    // first packet (as once a tunnel or an allowed range set its filters).
    QVERIFY(KillSwitch::instance()->addAllowedRange({"192.0.2.7"}));
    const int fd = ::socket(to.ss_family, type | SOCK_CLOEXEC, 0);
    QVERIFY(fd >= 0);
    const auto closeSocket = qScopeGuard([fd] { ::close(fd); });
    // For UDP this sends nothing; it fixes the peer's address, so that plain send() and recv() can
    // be used and errors come back to this socket.
    QCOMPARE(::connect(fd, reinterpret_cast<const sockaddr *>(&to), length), 0);
    QCOMPARE(::send(fd, "before", 6, 0), ssize_t(6));
    if (type == SOCK_DGRAM) {
        // Ten seconds, so that a lost datagram fails the test and does not hang it.
        timeval wait{10, 0};
        ::setsockopt(peerSocket, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        char buffer[16];
        sockaddr_storage from{};
        socklen_t fromLength = sizeof from;
        // Gives the sender's address and port, to which the answer must go to count as part of the
        // same connection.
        QVERIFY(::recvfrom(peerSocket, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &fromLength) > 0);
        QVERIFY(::sendto(peerSocket, "answer", 6, 0, reinterpret_cast<sockaddr *>(&from), fromLength) == 6);
        QVERIFY(::recv(fd, buffer, sizeof buffer, 0) > 0);
    }

    // Everything up to here was let through. The socket stays open, so what follows is traffic of
    // an existing connection and not a new one.
    QVERIFY(KillSwitch::instance()->disableAllTraffic());
    VELMORIN_VERIFY_TABLE_FOLLOWS_MODEL();
    // A datagram is refused at once; a stream is reset (the refused segment comes back as a
    // reset, as a blocked connect does).
    if (type == SOCK_DGRAM) {
        QCOMPARE(::send(fd, "after", 5, 0), ssize_t(-1));
        // The error a sender gets when a filter rejects its own outgoing packet.
        QCOMPARE(errno, EPERM);
        return;
    }
    ::send(fd, "after", 5, MSG_NOSIGNAL);
    // The reset arrives a little later, so sending is tried again until it fails. The first
    // failing call may report ECONNRESET and later ones EPIPE. MSG_NOSIGNAL keeps a closed stream
    // from ending the test program with SIGPIPE, and MSG_DONTWAIT keeps a full buffer from
    // blocking it.
    QTRY_VERIFY_WITH_TIMEOUT(::send(fd, "again", 5, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && (errno == ECONNRESET || errno == EPIPE),
                             10000);
}

// Makes a QCoreApplication, so no display is needed; its event loop is what the delayed lift runs
// on.
QTEST_GUILESS_MAIN(TestKillSwitch)
#include "tst_killswitch.moc"

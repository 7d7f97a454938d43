/*
 * Calls WindowsFirewall's operations one by one and compares the filters they leave in the fwpm
 * model, written out as text rows, with the expected rows. init() gives each test an empty model,
 * an empty log and a new firewall; buildEverySet() fills it with every kind of filter set for the
 * tests about replacing and removing. Weights run through all of it: the higher one decides, so
 * the expected numbers show which permit beats which block. Other tests send single flows through
 * the model's classify(), count ruleset writes to show that a change is one step, or make a chosen
 * engine call fail and expect the old state back. Most tests also check that the nftables table
 * agrees with the model.
 */
#include "windowsfirewall.h"

#include "firewall/filterengine.h"
#include "lasterror/lasterror.h"
#include "logger.h"
#include "nftablescheck.h"
#include "privatenetns.h"
#include "registry/machinekey.h"

#include <QCoreApplication>
#include <QtTest>

#include <functional>

// Lets these types be columns of the data-driven tests.
Q_DECLARE_METATYPE(fwpm::Call)
Q_DECLARE_METATYPE(fwpm::Flow)
Q_DECLARE_METATYPE(fwpm::ActionType)

namespace {

using Operation = std::function<bool(WindowsFirewall *)>;

// Given as the server's public key, this text comes back as the tag on the peer's filters and as
// the argument that removes them.
const QString peerTag = QStringLiteral("peer-public-key");
// The tunnel adapter the peer's DNS servers are let through on.
constexpr int peerAdapter = 9;

// The switch has no default, so a compiler can warn when a layer is added. Such a layer would give
// an empty column and fail the comparison rather than pass unnoticed.
QString layerText(fwpm::Layer layer)
{
    switch (layer) {
    case fwpm::Layer::AleAuthConnectV4:
        return "connect v4";
    case fwpm::Layer::AleAuthConnectV6:
        return "connect v6";
    case fwpm::Layer::AleAuthRecvAcceptV4:
        return "accept v4";
    case fwpm::Layer::AleAuthRecvAcceptV6:
        return "accept v6";
    case fwpm::Layer::OutboundMacFrameNative:
        return "frames out";
    case fwpm::Layer::InboundMacFrameNative:
        return "frames in";
    }
    return {};
}

// An IPv4 address is a number in host byte order, which is what QHostAddress takes. Any other type
// is read as IPv6 and has to hold at least 16 bytes.
QString addressText(const fwpm::Value &value)
{
    if (value.type == fwpm::DataType::Uint32)
        return QHostAddress(value.uint).toString();
    Q_IPV6ADDR bytes;
    std::copy_n(value.bytes.constData(), 16, bytes.c);
    return QHostAddress(bytes).toString();
}

// Only remote addresses come as ranges; for the other fields the plain value is written. An
// address condition is therefore shown as "range" or "address", which tells a subnet rule from one
// for a single host.
QString conditionText(const fwpm::FilterCondition &condition)
{
    const fwpm::Value &value = condition.conditionValue.value;
    switch (condition.fieldKey) {
    case fwpm::ConditionField::IpProtocol:
        return QStringLiteral("protocol %1").arg(value.uint);
    case fwpm::ConditionField::IpLocalPort:
        return QStringLiteral("local port %1").arg(value.uint);
    case fwpm::ConditionField::IpRemotePort:
        return QStringLiteral("remote port %1").arg(value.uint);
    case fwpm::ConditionField::IpRemoteAddress:
        if (condition.matchType == fwpm::MatchType::Range)
            return QStringLiteral("range %1-%2").arg(addressText(condition.conditionValue.rangeLow),
                                                     addressText(condition.conditionValue.rangeHigh));
        return QStringLiteral("address %1").arg(addressText(value));
    case fwpm::ConditionField::InterfaceIndex:
        return QStringLiteral("interface %1").arg(value.uint);
    case fwpm::ConditionField::AleAppId:
        // The program's own path depends on the build folder, so it is replaced by a fixed text
        // that the expected rows can contain.
        return value.bytes == QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath().toUtf8()
                   ? QStringLiteral("app <this program>")
                   : QStringLiteral("app ") + QString::fromUtf8(value.bytes);
    case fwpm::ConditionField::L2Flags:
        return QStringLiteral("l2 flags %1").arg(value.uint);
    }
    return {};
}

// Every active filter in the order added: "name | description | weight | layer | action |
// tag | conditions".
QStringList describeFilters(const WindowsFirewall *firewall)
{
    // The firewall keeps tagged and untagged filter ids apart; this is the tagged half, used below
    // to look a tag up by its filter.
    const QMultiMap<QString, quint64> tags = firewall->taggedFilterIdsForTesting();
    QStringList rows;
    for (const fwpm::Filter &filter : testsupport::activeFiltersInOrderAdded()) {
        QStringList conditions;
        for (const fwpm::FilterCondition &condition : filter.filterConditions)
            conditions << conditionText(condition);
        QString action = filter.action == fwpm::ActionType::Block ? "block" : "permit";
        // "hard" marks a permit that also takes away the right of later sublayers to change the
        // verdict.
        if (filter.flags & fwpm::filterFlagClearActionRight)
            action += " hard";
        // key() searches the map backwards from id to tag and gives an empty text for an untagged
        // filter. That is why the expected rows of such filters have nothing between two bars.
        rows << QStringList{filter.name, filter.description, QString::number(filter.weight), layerText(filter.layerKey),
                            action, tags.key(filter.filterId), conditions.join("; ")}
                    .join(" | ");
    }
    return rows;
}

// The block of every address under the kill switch's tag, at a weight.
QStringList blockAllRows(int weight)
{
    // Callers pass 7 when nothing but the exceptions may pass and 0 when the block has to lie
    // below a tunnel adapter. The two spaces after /0 in the rows belong to the comparison: the
    // filter's description ends in a space itself.
    const QString w = QString::number(weight);
    return {
        "Block Internet | Block traffic to 0.0.0.0/0  | " + w + " | connect v4 | block | killswitch | range 0.0.0.0-255.255.255.255",
        "Block Internet | Block traffic from 0.0.0.0/0  | " + w + " | accept v4 | block | killswitch | range 0.0.0.0-255.255.255.255",
        "Block Internet | Block traffic to ::/0  | " + w + " | connect v6 | block | killswitch | range ::-ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff",
        "Block Internet | Block traffic from ::/0  | " + w + " | accept v6 | block | killswitch | range ::-ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff",
    };
}

// The 16 filters that come with either kind of kill switch, in the order they are added.
// Conditions on the same field are alternatives, so "protocol 17; protocol 6" means UDP or TCP,
// while different fields must all match. DHCP and loopback have weight 8 and so beat both the DNS
// block and the full block at 7; this program's own traffic passes at 15.
const QStringList standingExceptions = {
    "Allow DHCP Traffic | Allow Outbound DHCP | 8 | connect v4 | permit |  | protocol 17; local port 68; remote port 67; address 255.255.255.255",
    "Allow DHCP Traffic | Allow inbound DHCP | 8 | accept v4 | permit |  | protocol 17; local port 68; remote port 67",
    "Allow DHCP Traffic | Allow outbound DHCPv6 | 8 | connect v6 | permit |  | protocol 17; local port 546; remote port 547",
    "Allow DHCP Traffic | Allow inbound DHCPv6 | 8 | accept v6 | permit |  | protocol 17; local port 546; remote port 547",
    "Allow Hyper-V Traffic | Permit Hyper-V => Hyper-V outbound | 15 | frames out | permit |  | l2 flags 16",
    "Allow Hyper-V Traffic | Permit Hyper-V => Hyper-V inbound | 15 | frames in | permit |  | l2 flags 16",
    "Allow all for Velmorin.exe | Permit (out) IPv4 Traffic of: service_tst_windowsfirewall | 15 | connect v4 | permit hard |  | app <this program>",
    "Allow all for Velmorin.exe | Permit (in) IPv4 Traffic of: service_tst_windowsfirewall | 15 | accept v4 | permit hard |  | app <this program>",
    "Block all DNS | Block outgoing v6 on Port 53 | 7 | connect v6 | block |  | protocol 17; protocol 6; remote port 53",
    "Block all DNS | Block outgoing v4 on Port 53 | 7 | connect v4 | block |  | protocol 17; protocol 6; remote port 53",
    "Block all DNS | Block incoming v4 on Port 53 | 7 | accept v4 | block |  | protocol 17; protocol 6; remote port 53",
    "Block all DNS | Block incoming v6 on Port 53 | 7 | accept v6 | block |  | protocol 17; protocol 6; remote port 53",
    // The private namespace has one loopback device.
    "Allow Loopback traffic on device lo | Allow out traffic on Adapter 1 | 8 | connect v4 | permit |  | interface 1",
    "Allow Loopback traffic on device lo | Allow in traffic on Adapter 1 | 8 | accept v4 | permit |  | interface 1",
    "Allow Loopback traffic on device lo | Allow out traffic on Adapter 1 | 8 | connect v6 | permit |  | interface 1",
    "Allow Loopback traffic on device lo | Allow in traffic on Adapter 1 | 8 | accept v6 | permit |  | interface 1",
};

// The first DNS server equals the IPv4 gateway on purpose, as that is what brings in the IPv6
// gateway as one more DNS server. Only an IPv4 range is allowed, so the peer blocks no IPv6
// traffic. The excluded addresses cover both spellings: a bare address, which counts as /32, and a
// subnet.
InterfaceConfig peerConfig()
{
    InterfaceConfig config;
    config.serverPublicKey = peerTag;
    config.serverIpv4Gateway = "10.8.0.1";
    config.serverIpv6Gateway = "fd00::1";
    config.primaryDnsServer = "10.8.0.1";
    config.secondaryDnsServer = "1.1.1.1";
    config.allowedDnsServers = {"9.9.9.9"};
    config.allowedIPAddressRanges = {IPAddress(QHostAddress("0.0.0.0"), 0)};
    config.excludedAddresses = {"203.0.113.7", "198.51.100.0/24"};
    return config;
}

// A full tunnel's peer: both families inside.
InterfaceConfig fullTunnelPeer()
{
    InterfaceConfig config = peerConfig();
    config.allowedIPAddressRanges << IPAddress(QHostAddress("::"), 0);
    return config;
}

// One range of each family, so that the IPv4 and the IPv6 layers both get filters.
QList<IPAddress> lanRanges()
{
    return {IPAddress::create("10.0.0.0/8"), IPAddress::create("fe80::/10")};
}

QString logText()
{
    // init() clears the log, so this holds what the current test has written so far, including the
    // creation of its firewall.
    return Logger::getLogFile();
}

} // namespace

// Each test works on the one firewall in m_firewall. Tests with a _data twin run once per row, and
// init() and cleanup() go around every row, so no row sees the filters of another.
class TestWindowsFirewall : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void killSwitchBlockingEverything();
    void killSwitchForAnAdapter();
    void peerTraffic();
    void lanBypassAndAllowedRanges();
    void eachOperationReplacesItsOwnSet_data();
    void eachOperationReplacesItsOwnSet();
    void killSwitchOfOneKindKeepsTheOther();
    void disableKillSwitchRemovesEverything();
    void disablePeerTrafficRemovesOnlyThatPeer();
    void aTunnelsAdapterIsNeverLeftOpen();
    void weightsDecideNotTheOrderWithinOne_data();
    void weightsDecideNotTheOrderWithinOne();
    void replaceAllWithKillSwitchIsOneUpdate();
    void injectedFailureKeepsThePreviousSet_data();
    void injectedFailureKeepsThePreviousSet();
    void createFailsAndTriesAgain();

private:
    void buildEverySet();

    std::unique_ptr<testsupport::TemporaryHome> m_home;
    QTemporaryDir m_machineKeys;
    // A raw pointer that the test owns: init() fetches it and cleanup() deletes it. While it
    // lives, WindowsFirewall::create() returns this same object.
    WindowsFirewall *m_firewall = nullptr;
};

void TestWindowsFirewall::initTestCase()
{
    VELMORIN_ENTER_PRIVATE_NETNS();
    VELMORIN_REQUIRE_TOOL("nft");
    // Comes before Logger::init(), so that the log file is made in the temporary home and not in
    // the user's.
    m_home = std::make_unique<testsupport::TemporaryHome>();
    // No strict flag: a failure is followed by no fall-back to blocking.
    qputenv(registry::machineKeyRootVariable, m_machineKeys.path().toUtf8());
    QVERIFY(Logger::init(false));
}

void TestWindowsFirewall::init()
{
    // The model is emptied before create() opens its session and adds its sublayer, so the
    // firewall does not start on an engine that is reset under it.
    fwpm::resetForTesting();
    Logger::clearLogs(false);
    m_firewall = WindowsFirewall::create(nullptr);
    QVERIFY(m_firewall);
}

void TestWindowsFirewall::cleanup()
{
    // A test that stops early can leave a failure armed. It is cleared before the firewall is
    // destroyed and before the next test makes a new one.
    fwpm::clearInjectedFailuresForTesting();
    delete m_firewall;
    m_firewall = nullptr;
}

// Leaves four sets side by side: adapter 5 with the standing exceptions, the peer's, the LAN
// bypass and the allowed range. The first call's block of every address does not survive as such:
// the second moves it below the adapter and the peer's set then takes its place. The peer's DNS
// rules name adapter 9, so they can be told from those of adapter 5.
void TestWindowsFirewall::buildEverySet()
{
    QVERIFY(m_firewall->enableKillSwitch(-1));
    QVERIFY(m_firewall->enableKillSwitch(5));
    QVERIFY(m_firewall->enablePeerTraffic(peerConfig(), peerAdapter));
    QVERIFY(m_firewall->enableLanBypass(lanRanges()));
    QVERIFY(m_firewall->allowTrafficRange({"192.0.2.7"}));
}

void TestWindowsFirewall::killSwitchBlockingEverything()
{
    // -1 names no adapter: every address is blocked at weight 7 and only the exceptions get
    // through.
    QVERIFY(m_firewall->enableKillSwitch(-1));
    QCOMPARE(describeFilters(m_firewall), blockAllRows(7) + standingExceptions);
    QCOMPARE(m_firewall->taggedFilterIdsForTesting().values("killswitch").size(), 4);
    // Of the 20 active filters the 4 blocks are kept under the "killswitch" tag and the 16
    // exceptions in this untagged list. The number in the log line counts only the untagged ones.
    QCOMPARE(m_firewall->filterIdsForTesting().size(), 16);
    QVERIFY(logText().contains("Enabling Killswitch Using Adapter: -1\n"));
    QVERIFY(logText().contains("Killswitch on! Rules: 16\n"));
    // Blocking everything and having a tunnel's kill switch are different states; the second needs
    // an adapter.
    QVERIFY(m_firewall->isBlocking());
    QVERIFY(!m_firewall->hasTunnelKillSwitch());
    // The rows come from the model alone. This looks at the nftables table and checks that it says
    // the same.
    VELMORIN_VERIFY_TABLE_FOLLOWS_MODEL();
}

void TestWindowsFirewall::killSwitchForAnAdapter()
{
    // The adapter's permits weigh 8, one more than the DNS block at 7, so name lookups through the
    // tunnel pass as well.
    QVERIFY(m_firewall->enableKillSwitch(5));
    const QStringList adapter = {
        "Allow usage of VPN Adapter | Allow out traffic on Adapter 5 | 8 | connect v4 | permit |  | interface 5",
        "Allow usage of VPN Adapter | Allow in traffic on Adapter 5 | 8 | accept v4 | permit |  | interface 5",
        "Allow usage of VPN Adapter | Allow out traffic on Adapter 5 | 8 | connect v6 | permit |  | interface 5",
        "Allow usage of VPN Adapter | Allow in traffic on Adapter 5 | 8 | accept v6 | permit |  | interface 5",
    };
    // The adapter alone would let every other address through: until a peer's set comes,
    // they are blocked below it.
    QCOMPARE(describeFilters(m_firewall), adapter + blockAllRows(0) + standingExceptions);
    // The 4 blocks are tagged here too; the 20 in the log line are the adapter's 4 filters and the
    // 16 exceptions.
    QCOMPARE(m_firewall->taggedFilterIdsForTesting().values("killswitch").size(), 4);
    QVERIFY(logText().contains("Killswitch on! Rules: 20\n"));
    QVERIFY(m_firewall->hasTunnelKillSwitch());
    VELMORIN_VERIFY_TABLE_FOLLOWS_MODEL();
}

void TestWindowsFirewall::peerTraffic()
{
    // The set has 14 filters: 2 that block the allowed IPv4 range, 8 for four DNS servers and 4
    // for two excluded addresses. The block has weight 0, so anything more specific beats it. The
    // DNS permits at 13 beat the kill switch's DNS block at 7, but only on adapter 9.
    QVERIFY(m_firewall->enablePeerTraffic(peerConfig(), peerAdapter));
    const QStringList expected = {
        "Block Internet | Block traffic to 0.0.0.0/0  | 0 | connect v4 | block | peer-public-key | range 0.0.0.0-255.255.255.255",
        "Block Internet | Block traffic from 0.0.0.0/0  | 0 | accept v4 | block | peer-public-key | range 0.0.0.0-255.255.255.255",
        "Allow DNS-Server | Permit traffic to 10.8.0.1 on port 53 | 13 | connect v4 | permit hard | peer-public-key | protocol 17; protocol 6; remote port 53; address 10.8.0.1; interface 9",
        "Allow DNS-Server | Permit traffic from 10.8.0.1 on port 53 | 13 | accept v4 | permit hard | peer-public-key | protocol 17; protocol 6; remote port 53; address 10.8.0.1; interface 9",
        // The first server is the gateway: its IPv6 twin is let through too.
        "Allow extra IPv6 DNS-Server | Permit traffic to fd00::1 on port 53 | 13 | connect v6 | permit hard | peer-public-key | protocol 17; protocol 6; remote port 53; address fd00::1; interface 9",
        "Allow extra IPv6 DNS-Server | Permit traffic from fd00::1 on port 53 | 13 | accept v6 | permit hard | peer-public-key | protocol 17; protocol 6; remote port 53; address fd00::1; interface 9",
        "Allow DNS-Server | Permit traffic to 1.1.1.1 on port 53 | 13 | connect v4 | permit hard | peer-public-key | protocol 17; protocol 6; remote port 53; address 1.1.1.1; interface 9",
        "Allow DNS-Server | Permit traffic from 1.1.1.1 on port 53 | 13 | accept v4 | permit hard | peer-public-key | protocol 17; protocol 6; remote port 53; address 1.1.1.1; interface 9",
        "Allow DNS-Server | Permit traffic to 9.9.9.9 on port 53 | 13 | connect v4 | permit hard | peer-public-key | protocol 17; protocol 6; remote port 53; address 9.9.9.9; interface 9",
        "Allow DNS-Server | Permit traffic from 9.9.9.9 on port 53 | 13 | accept v4 | permit hard | peer-public-key | protocol 17; protocol 6; remote port 53; address 9.9.9.9; interface 9",
        "Allow Ecxlude route | Permit traffic to 203.0.113.7/32 | 13 | connect v4 | permit | peer-public-key | range 203.0.113.7-203.0.113.7",
        "Allow Ecxlude route | Permit traffic from 203.0.113.7/32 | 13 | accept v4 | permit | peer-public-key | range 203.0.113.7-203.0.113.7",
        "Allow Ecxlude route | Permit traffic to 198.51.100.0/24 | 13 | connect v4 | permit | peer-public-key | range 198.51.100.0-198.51.100.255",
        "Allow Ecxlude route | Permit traffic from 198.51.100.0/24 | 13 | accept v4 | permit | peer-public-key | range 198.51.100.0-198.51.100.255",
    };
    QCOMPARE(describeFilters(m_firewall), expected);
    // Every filter of a peer carries its tag, which is what lets disablePeerTraffic() find them;
    // nothing may land in the untagged list.
    QVERIFY(m_firewall->filterIdsForTesting().isEmpty());
    QVERIFY(logText().contains("Enabling traffic for peer peer-public-key\n"));
    VELMORIN_VERIFY_TABLE_FOLLOWS_MODEL();
}

void TestWindowsFirewall::lanBypassAndAllowedRanges()
{
    // At weight 1 the LAN passes a block at 0, the one below a tunnel, but not the full block at 7
    // nor the DNS block. The allowed ranges at 13 pass all of these.
    QVERIFY(m_firewall->enableLanBypass(lanRanges()));
    // An entry that is no address has nothing to let through.
    QVERIFY(m_firewall->allowTrafficRange({"192.0.2.7", "2001:db8::7", "gateway.example"}));
    // The end of a range is its start with every bit after the prefix set. For fe80::/10 the first
    // ten bits stay and the other 118 become ones, so fe80 turns into febf.
    const QStringList expected = {
        "Allow LAN bypass traffic | Permit traffic to 10.0.0.0/8 | 1 | connect v4 | permit |  | range 10.0.0.0-10.255.255.255",
        "Allow LAN bypass traffic | Permit traffic from 10.0.0.0/8 | 1 | accept v4 | permit |  | range 10.0.0.0-10.255.255.255",
        "Allow LAN bypass traffic | Permit traffic to fe80::/10 | 1 | connect v6 | permit |  | range fe80::-febf:ffff:ffff:ffff:ffff:ffff:ffff:ffff",
        "Allow LAN bypass traffic | Permit traffic from fe80::/10 | 1 | accept v6 | permit |  | range fe80::-febf:ffff:ffff:ffff:ffff:ffff:ffff:ffff",
        "Allow killswitch bypass traffic | Permit traffic to 192.0.2.7/32 | 13 | connect v4 | permit |  | range 192.0.2.7-192.0.2.7",
        "Allow killswitch bypass traffic | Permit traffic from 192.0.2.7/32 | 13 | accept v4 | permit |  | range 192.0.2.7-192.0.2.7",
        "Allow killswitch bypass traffic | Permit traffic to 2001:db8::7/128 | 13 | connect v6 | permit |  | range 2001:db8::7-2001:db8::7",
        "Allow killswitch bypass traffic | Permit traffic from 2001:db8::7/128 | 13 | accept v6 | permit |  | range 2001:db8::7-2001:db8::7",
    };
    QCOMPARE(describeFilters(m_firewall), expected);
    // The name is logged like the addresses although it adds no filter; the list compared above
    // shows rows for the two real addresses only.
    QVERIFY(logText().contains("Allow killswitch exclude:  gateway.example\n"));
    QVERIFY(!m_firewall->hasTunnelKillSwitch());
    VELMORIN_VERIFY_TABLE_FOLLOWS_MODEL();
}

void TestWindowsFirewall::eachOperationReplacesItsOwnSet_data()
{
    // The lambdas are wrapped in Operation by hand because a data row takes only values of exactly
    // the column's type.
    QTest::addColumn<Operation>("operation");
    QTest::newRow("kill switch blocking everything") << Operation([](WindowsFirewall *f) { return f->enableKillSwitch(-1); });
    QTest::newRow("kill switch for an adapter") << Operation([](WindowsFirewall *f) { return f->enableKillSwitch(5); });
    QTest::newRow("peer traffic") << Operation([](WindowsFirewall *f) { return f->enablePeerTraffic(peerConfig(), peerAdapter); });
    QTest::newRow("LAN bypass") << Operation([](WindowsFirewall *f) { return f->enableLanBypass(lanRanges()); });
    QTest::newRow("allowed ranges") << Operation([](WindowsFirewall *f) { return f->allowTrafficRange({"192.0.2.7"}); });
}

void TestWindowsFirewall::eachOperationReplacesItsOwnSet()
{
    QFETCH(Operation, operation);
    // Starts with every set in place, so that an operation which removed too much, or left its old
    // filters behind, would show in the rows of the others.
    buildEverySet();
    // The first run may change the picture, as asking for the full block does after an adapter.
    // The comparison starts from its result, where a further run should change nothing but ids.
    QVERIFY(operation(m_firewall));
    const QStringList before = describeFilters(m_firewall);
    QList<quint64> ids;
    for (const fwpm::Filter &filter : testsupport::activeFiltersInOrderAdded())
        ids << filter.filterId;
    // Several rounds, so that filters left over by each one would add up and show in the count.
    for (int round = 0; round < 3; ++round)
        QVERIFY(operation(m_firewall));

    // The same filters, with the operation's own made afresh.
    QStringList after = describeFilters(m_firewall);
    // Filters made afresh move to the end of the order, so both lists are sorted and only their
    // content is compared.
    QStringList sortedBefore = before;
    std::sort(after.begin(), after.end());
    std::sort(sortedBefore.begin(), sortedBefore.end());
    QCOMPARE(after, sortedBefore);
    QList<quint64> kept;
    for (const fwpm::Filter &filter : testsupport::activeFiltersInOrderAdded())
        if (ids.contains(filter.filterId))
            kept << filter.filterId;
    // Equal rows alone would also result from a call that does nothing. Fewer surviving ids prove
    // that the operation deleted its old filters and added new ones.
    QVERIFY(kept.size() < ids.size());
    // The firewall's two lists together have to name as many filters as at the start; an id
    // forgotten or kept after its filter went would change the sum.
    QCOMPARE(m_firewall->filterIdsForTesting().size() + m_firewall->taggedFilterIdsForTesting().size(), ids.size());
    VELMORIN_VERIFY_TABLE_FOLLOWS_MODEL();
}

void TestWindowsFirewall::killSwitchOfOneKindKeepsTheOther()
{
    // Gives weight and tag of each block of all IPv4 addresses, such as "7 killswitch", from
    // columns 2 and 5 of a row. The outbound IPv4 row stands for its whole set, so two entries
    // mean two sets of blocks at once.
    const auto blockWeights = [this] {
        QStringList weights;
        for (const QString &row : describeFilters(m_firewall).filter("Block Internet | Block traffic to 0.0.0.0/0 "))
            weights << row.section(" | ", 2, 2) + ' ' + row.section(" | ", 5, 5);
        return weights;
    };
    QVERIFY(m_firewall->enableKillSwitch(-1));
    QCOMPARE(blockWeights(), QStringList{"7 killswitch"});
    // The block stays, below the adapter now: never two filters of one weight deciding.
    QVERIFY(m_firewall->enableKillSwitch(5));
    // A second adapter replaces the first; the counts below show that nothing of adapter 5
    // remains.
    QVERIFY(m_firewall->enableKillSwitch(6));
    const QStringList rows = describeFilters(m_firewall);
    QCOMPARE(blockWeights(), QStringList{"0 killswitch"});
    QCOMPARE(rows.filter("Block Internet").size(), 4);
    QCOMPARE(rows.filter("on Adapter 5").size(), 0);
    QCOMPARE(rows.filter("on Adapter 6").size(), 4);
    // 4 adapter permits, 4 blocks and the 16 exceptions, 24 in all.
    QCOMPARE(rows.size(), 4 + 4 + standingExceptions.size());

    // Without a peer's set the block is the tunnel's own: it stays.
    QVERIFY(m_firewall->disableBlockAll());
    QCOMPARE(describeFilters(m_firewall), rows);
    // The peer's set takes its place; a block asked for again (strict mode) then goes alone.
    QVERIFY(m_firewall->enablePeerTraffic(peerConfig(), 6));
    QCOMPARE(blockWeights(), QStringList{"0 " + peerTag});
    // With a tunnel's adapter in place the block comes back at 0 and not at 7, as it would
    // otherwise cut off the tunnel, whose permits could not decide above it with certainty.
    QVERIFY(m_firewall->enableKillSwitch(-1));
    QCOMPARE(blockWeights(), (QStringList{"0 " + peerTag, "0 killswitch"}));
    // Now the peer's set does the blocking, so the kill switch's own block can go without opening
    // anything.
    QVERIFY(m_firewall->disableBlockAll());
    QCOMPARE(blockWeights(), QStringList{"0 " + peerTag});
    VELMORIN_VERIFY_TABLE_FOLLOWS_MODEL();
}

void TestWindowsFirewall::disableKillSwitchRemovesEverything()
{
    buildEverySet();
    QVERIFY(m_firewall->disableKillSwitch());
    QCOMPARE(testsupport::activeFiltersInOrderAdded().size(), 0);
    QVERIFY(m_firewall->filterIdsForTesting().isEmpty());
    QVERIFY(m_firewall->taggedFilterIdsForTesting().isEmpty());
    QVERIFY(!m_firewall->hasTunnelKillSwitch());
    QVERIFY(logText().contains("Firewall Disabled!\n"));
    VELMORIN_VERIFY_TABLE_FOLLOWS_MODEL();
    // The sets start again from nothing.
    QVERIFY(m_firewall->enableKillSwitch(-1));
    // The same 20 filters a new firewall would have; an id or a flag that survived the removal
    // would change what this call builds.
    QCOMPARE(testsupport::activeFiltersInOrderAdded().size(), 4 + standingExceptions.size());
}

void TestWindowsFirewall::disablePeerTrafficRemovesOnlyThatPeer()
{
    buildEverySet();
    const QStringList before = describeFilters(m_firewall);
    // An unknown tag counts as success and leaves every filter where it was.
    QVERIFY(m_firewall->disablePeerTraffic("no such peer"));
    QCOMPARE(describeFilters(m_firewall), before);

    // Counts the writes from here, so that removing the peer and restoring the block can be shown
    // to be a single one.
    const int writes = fwpm::callCountForTesting(fwpm::Call::RulesetWrite);
    QVERIFY(m_firewall->disablePeerTraffic(peerTag));
    // The tunnel's adapter is still let through: the block of every other address comes
    // back in the same update that takes the peer's set away.
    QCOMPARE(fwpm::callCountForTesting(fwpm::Call::RulesetWrite), writes + 1);
    // Builds the expected rows from the old ones: those with the peer's tag go, and the block at
    // weight 0 follows at the end because it was added last. The bars around the tag tie the match
    // to a whole column.
    QStringList expected;
    for (const QString &row : before)
        if (!row.contains(" | " + peerTag + " | "))
            expected << row;
    expected << blockAllRows(0);
    QCOMPARE(describeFilters(m_firewall), expected);
    QVERIFY(!m_firewall->taggedFilterIdsForTesting().contains(peerTag));
    QVERIFY(logText().contains("Disabling traffic for peer peer-public-key\n"));
    VELMORIN_VERIFY_TABLE_FOLLOWS_MODEL();

    // Without an adapter there is nothing to hold: the peer's set just goes.
    QVERIFY(m_firewall->disableKillSwitch());
    QVERIFY(m_firewall->enablePeerTraffic(peerConfig(), peerAdapter));
    QVERIFY(m_firewall->disablePeerTraffic(peerTag));
    QCOMPARE(describeFilters(m_firewall), QStringList());
}

void TestWindowsFirewall::aTunnelsAdapterIsNeverLeftOpen()
{
    // Every step of a tunnel's life, from the block it starts under to the block it leaves:
    // one update each, and in each an address outside the tunnel stays blocked (its DNS
    // server too), while the adapter and the peer's DNS server on it pass.
    const auto flow = [](fwpm::Layer layer, quint8 protocol, quint16 port, const char *address, quint32 interface) {
        fwpm::Flow flow;
        flow.layer = layer;
        flow.ipProtocol = protocol;
        // A port that none of the exceptions names, so that the DHCP rules for local ports 68 and
        // 546 cannot match by chance.
        flow.localPort = 40000;
        flow.remotePort = port;
        flow.remoteAddress = QHostAddress(QLatin1String(address));
        flow.interfaceIndex = interface;
        return flow;
    };
    using fwpm::Layer;
    const fwpm::Flow outside = flow(Layer::AleAuthConnectV4, fwpm::ipProtocolTcp, 443, "192.0.2.99", 2);
    const fwpm::Flow outside6 = flow(Layer::AleAuthConnectV6, fwpm::ipProtocolTcp, 443, "2001:db8:66::2", 2);
    // The peer's own DNS server, but reached over interface 2. The permit for it is tied to the
    // tunnel's adapter, so the address alone must not open this way.
    const fwpm::Flow dnsOutside = flow(Layer::AleAuthConnectV4, fwpm::ipProtocolUdp, 53, "10.8.0.1", 2);
    const fwpm::Flow onAdapter = flow(Layer::AleAuthConnectV4, fwpm::ipProtocolTcp, 443, "192.0.2.99", 6);
    const fwpm::Flow dnsOnAdapter = flow(Layer::AleAuthConnectV4, fwpm::ipProtocolUdp, 53, "10.8.0.1", 6);
    // Each step starts from what the one before it left, so the order is part of the test. Setting
    // the peer twice covers a reconnect, where the old set must not go before the new one is
    // there.
    const QList<std::pair<const char *, Operation>> steps = {
        {"the block before the tunnel", [](WindowsFirewall *f) { return f->replaceAllWithKillSwitch(-1); }},
        {"the tunnel's adapter", [](WindowsFirewall *f) { return f->replaceAllWithKillSwitch(6); }},
        {"the peer's set", [](WindowsFirewall *f) { return f->enablePeerTraffic(fullTunnelPeer(), 6); }},
        {"the peer's set again", [](WindowsFirewall *f) { return f->enablePeerTraffic(fullTunnelPeer(), 6); }},
        {"the peer's set taken away", [](WindowsFirewall *f) { return f->disablePeerTraffic(peerTag); }},
        {"the block after the tunnel", [](WindowsFirewall *f) { return f->replaceAllWithKillSwitch(-1); }},
    };
    for (const auto &[name, step] : steps) {
        // One write per step leaves no state in between that could let a packet through; the
        // verdicts below then judge the only state there is.
        const int writes = fwpm::callCountForTesting(fwpm::Call::RulesetWrite);
        QVERIFY2(step(m_firewall), name);
        QCOMPARE(fwpm::callCountForTesting(fwpm::Call::RulesetWrite), writes + 1);
        QVERIFY2(fwpm::classify(outside) == fwpm::ActionType::Block, name);
        QVERIFY2(fwpm::classify(outside6) == fwpm::ActionType::Block, name);
        QVERIFY2(fwpm::classify(dnsOutside) == fwpm::ActionType::Block, name);
        // The first and the last step have no adapter, and there the block at 7 rightly applies to
        // interface 6 as well.
        if (m_firewall->hasTunnelKillSwitch()) {
            QVERIFY2(fwpm::classify(onAdapter) == fwpm::ActionType::Permit, name);
            QVERIFY2(fwpm::classify(dnsOnAdapter) == fwpm::ActionType::Permit, name);
        }
        VELMORIN_VERIFY_TABLE_FOLLOWS_MODEL();
    }
}

void TestWindowsFirewall::weightsDecideNotTheOrderWithinOne_data()
{
    QTest::addColumn<Operation>("state");
    QTest::addColumn<fwpm::Flow>("flow");
    QTest::addColumn<fwpm::ActionType>("expected");

    constexpr quint32 loopback = 1; // the private namespace's one loopback device
    constexpr quint32 uplink = 2;
    constexpr quint32 tunnel = 6;
    const auto flow = [](quint8 protocol, quint16 localPort, quint16 port, const char *address, quint32 interface) {
        fwpm::Flow made;
        const QHostAddress remote{QLatin1String(address)};
        // The address decides the layer: an IPv6 destination such as ff02::1:2 goes to the v6
        // connect layer, anything else to the v4 one. All flows here are outbound.
        made.layer = remote.protocol() == QAbstractSocket::IPv6Protocol ? fwpm::Layer::AleAuthConnectV6
                                                                        : fwpm::Layer::AleAuthConnectV4;
        made.ipProtocol = protocol;
        made.localPort = localPort;
        made.remotePort = port;
        made.remoteAddress = remote;
        made.interfaceIndex = interface;
        return made;
    };
    const quint8 udp = fwpm::ipProtocolUdp;
    const quint8 tcp = fwpm::ipProtocolTcp;
    // An Xray tunnel as the service sees it: started under the block of every address, then
    // its adapter, then its peer's set (the tunnel's resolver, the server outside).
    const Operation xray = [](WindowsFirewall *f) {
        InterfaceConfig peer = fullTunnelPeer();
        peer.primaryDnsServer = "10.33.0.53";
        peer.secondaryDnsServer.clear();
        peer.allowedDnsServers.clear();
        peer.excludedAddresses = {"203.0.113.9"};
        // The && ends the chain at the first step that fails, and the row then fails on the state
        // and not on a misleading verdict. The order matters as well: the peer's set takes over
        // the block that the adapter's step moved to 0.
        return f->replaceAllWithKillSwitch(-1) && f->enableKillSwitch(tunnel) && f->enablePeerTraffic(peer, tunnel);
    };
    const Operation blocked = [](WindowsFirewall *f) { return f->replaceAllWithKillSwitch(-1); };
    const Operation adapterOnly = [](WindowsFirewall *f) { return f->replaceAllWithKillSwitch(tunnel); };
    const fwpm::ActionType permit = fwpm::ActionType::Permit;
    const fwpm::ActionType block = fwpm::ActionType::Block;

    // No rule names this server. The adapter's permit at 8 beats the DNS block at 7.
    QTest::newRow("xray: any DNS server through the adapter")
        << xray << flow(udp, 40000, 53, "192.0.2.53", tunnel) << permit;
    QTest::newRow("xray: DNS over TCP through the adapter")
        << xray << flow(tcp, 40000, 53, "192.0.2.53", tunnel) << permit;
    // Here the resolver's own permit at 13 matches too; both matching permits lie above the DNS
    // block.
    QTest::newRow("xray: the tunnel's resolver through the adapter")
        << xray << flow(udp, 40000, 53, "10.33.0.53", tunnel) << permit;
    // The permit for the resolver asks for the tunnel's interface and does not match, which leaves
    // the DNS block at 7.
    QTest::newRow("xray: the tunnel's resolver over the uplink")
        << xray << flow(udp, 40000, 53, "10.33.0.53", uplink) << block;
    // Loopback is let through at 8, above the DNS block at 7; at equal weights a local resolver
    // would work or not by chance.
    QTest::newRow("xray: DNS to the local stub resolver")
        << xray << flow(udp, 40000, 53, "127.0.0.53", loopback) << permit;
    // The excluded address passes at 13, above the peer's block at 0. Without that the tunnel
    // could not reach its own server.
    QTest::newRow("xray: the server over the uplink") << xray << flow(tcp, 40000, 443, "203.0.113.9", uplink) << permit;
    // Only the peer's block at 0 matches this flow.
    QTest::newRow("xray: another address over the uplink")
        << xray << flow(tcp, 40000, 443, "192.0.2.99", uplink) << block;
    // The same comparison of 8 and 7 for IPv6, with no peer's set to help.
    QTest::newRow("adapter alone: DNS through the adapter")
        << adapterOnly << flow(udp, 40000, 53, "2001:db8::53", tunnel) << permit;
    QTest::newRow("adapter alone: DNS over the uplink")
        << adapterOnly << flow(udp, 40000, 53, "2001:db8::53", uplink) << block;
    // The full block has weight 7, so loopback's 8 is enough even here.
    QTest::newRow("everything blocked: loopback") << blocked << flow(tcp, 40000, 8080, "127.0.0.1", loopback) << permit;
    QTest::newRow("everything blocked: DNS to the local stub resolver")
        << blocked << flow(udp, 40000, 53, "127.0.0.53", loopback) << permit;
    // A lease has to be obtainable while everything is blocked: ports 68 and 67 match the DHCP
    // permit at 8, again above 7.
    QTest::newRow("everything blocked: DHCP") << blocked << flow(udp, 68, 67, "255.255.255.255", uplink) << permit;
    QTest::newRow("everything blocked: DHCPv6") << blocked << flow(udp, 546, 547, "ff02::1:2", uplink) << permit;
    // Two blocks of weight 7 match, the one for DNS and the one for every address. They agree, so
    // their order does not matter.
    QTest::newRow("everything blocked: DNS over the uplink")
        << blocked << flow(udp, 40000, 53, "192.0.2.53", uplink) << block;
}

void TestWindowsFirewall::weightsDecideNotTheOrderWithinOne()
{
    QFETCH(Operation, state);
    QFETCH(fwpm::Flow, flow);
    QFETCH(fwpm::ActionType, expected);
    QVERIFY(state(m_firewall));
    // The system's engine does not promise an order within one weight: a verdict that
    // rests on it may be the other one there.
    bool orderDecided = true;
    // The flag starts as true, so that it has to be cleared by classify() for the test to pass.
    QCOMPARE(fwpm::classify(flow, nullptr, &orderDecided), expected);
    QVERIFY2(!orderDecided, "a permit and a block of one weight both match the flow");
    VELMORIN_VERIFY_TABLE_FOLLOWS_MODEL();
}

void TestWindowsFirewall::replaceAllWithKillSwitchIsOneUpdate()
{
    buildEverySet();
    const int writes = fwpm::callCountForTesting(fwpm::Call::RulesetWrite);
    // Adapter 7 occurs in none of the earlier sets, so its rows can only come from this call.
    QVERIFY(m_firewall->replaceAllWithKillSwitch(7));
    // One ruleset update: the old filters go as the new ones come, never before.
    QCOMPARE(fwpm::callCountForTesting(fwpm::Call::RulesetWrite), writes + 1);
    const QStringList rows = describeFilters(m_firewall);
    // 4 adapter permits, 4 blocks and 16 exceptions; the peer's set, the LAN bypass and the
    // allowed range are gone with the old adapter.
    QCOMPARE(rows.size(), 4 + 4 + standingExceptions.size());
    QCOMPARE(rows.filter("on Adapter 7").size(), 4);
    QCOMPARE(rows.filter("Block Internet").size(), 4);
    // keys() repeats a key for each of its values, so this says two things: exactly 4 tagged
    // filters, and no tag but the kill switch's.
    QCOMPARE(m_firewall->taggedFilterIdsForTesting().keys(), QList<QString>(4, "killswitch"));
    VELMORIN_VERIFY_TABLE_FOLLOWS_MODEL();
}

void TestWindowsFirewall::injectedFailureKeepsThePreviousSet_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<fwpm::Call>("call");
    // How many calls of that kind succeed before one fails. With 2 the third filter fails, when
    // two new ones are already in the transaction.
    QTest::addColumn<int>("skip");

    // The boolean tells whether the operation adds filters. One that adds none would never meet a
    // failing FilterAdd and would succeed. The allowed ranges have two addresses here because one
    // gives only two filters, to and from, and there would be no third to fail.
    const QList<std::tuple<const char *, Operation, bool>> operations = {
        {"kill switch blocking everything", [](WindowsFirewall *f) { return f->enableKillSwitch(-1); }, true},
        {"kill switch for an adapter", [](WindowsFirewall *f) { return f->enableKillSwitch(5); }, true},
        {"kill switch alone", [](WindowsFirewall *f) { return f->replaceAllWithKillSwitch(7); }, true},
        {"peer traffic", [](WindowsFirewall *f) { return f->enablePeerTraffic(peerConfig(), peerAdapter); }, true},
        {"LAN bypass", [](WindowsFirewall *f) { return f->enableLanBypass(lanRanges()); }, true},
        {"allowed ranges", [](WindowsFirewall *f) { return f->allowTrafficRange({"192.0.2.7", "192.0.2.8"}); }, true},
        {"kill switch off", [](WindowsFirewall *f) { return f->disableKillSwitch(); }, false},
        // The tunnel's adapter gets its block back as the peer's set goes.
        {"peer traffic off", [](WindowsFirewall *f) { return f->disablePeerTraffic(peerTag); }, true},
    };
    // One point of failure for each stage of an update: before it starts, at its first filter,
    // midway, while old filters are removed, at the commit and at the write of the ruleset.
    const QList<std::tuple<const char *, fwpm::Call, int>> calls = {
        {"begin", fwpm::Call::TransactionBegin, 0},
        {"first filter", fwpm::Call::FilterAdd, 0},
        {"third filter", fwpm::Call::FilterAdd, 2},
        {"delete", fwpm::Call::FilterDeleteById, 0},
        {"commit", fwpm::Call::TransactionCommit, 0},
        {"ruleset write", fwpm::Call::RulesetWrite, 0},
    };
    for (const auto &[name, operation, adds] : operations) {
        for (const auto &[callName, call, skip] : calls) {
            // This leaves out two rows, both for switching the kill switch off: 8 operations by 6
            // calls make 48, so 46 remain, and the one below makes 47.
            if (call == fwpm::Call::FilterAdd && !adds)
                continue;
            QTest::addRow("%s: %s fails", name, callName) << operation << call << skip;
        }
    }
    // Stands apart because the program's id is only needed for the exception that lets this
    // program through, which belongs to the kill switch.
    QTest::newRow("kill switch: the program's id fails")
        << Operation([](WindowsFirewall *f) { return f->enableKillSwitch(-1); }) << fwpm::Call::GetAppIdFromFileName << 0;
}

void TestWindowsFirewall::injectedFailureKeepsThePreviousSet()
{
    QFETCH(Operation, operation);
    QFETCH(fwpm::Call, call);
    QFETCH(int, skip);
    // With every set in place each operation has old filters to remove, so the rows with a failing
    // delete really reach that call.
    buildEverySet();
    const QStringList before = describeFilters(m_firewall);
    // The firewall's own lists are saved beside the engine's filters. If only the engine were
    // rolled back, later removals would work with ids that do not exist.
    const QList<quint64> generalIds = m_firewall->filterIdsForTesting();
    const QMultiMap<QString, quint64> taggedIds = m_firewall->taggedFilterIdsForTesting();

    fwpm::injectFailureForTesting(call, 0x80320012, skip);
    QVERIFY(!operation(m_firewall));
    // Cleared before the checks, so that the second run of the operation below is not hit as well.
    fwpm::clearInjectedFailuresForTesting();

    QCOMPARE(describeFilters(m_firewall), before);
    QCOMPARE(m_firewall->filterIdsForTesting(), generalIds);
    QCOMPARE(m_firewall->taggedFilterIdsForTesting(), taggedIds);
    VELMORIN_VERIFY_TABLE_FOLLOWS_MODEL();
    // Nothing is left half done: the next call starts clean.
    QVERIFY(operation(m_firewall));
    VELMORIN_VERIFY_TABLE_FOLLOWS_MODEL();
}

void TestWindowsFirewall::createFailsAndTriesAgain()
{
    // create() would hand back the firewall made by init() without opening anything, so that one
    // has to go before a failure can be met.
    delete m_firewall;
    fwpm::resetForTesting();
    fwpm::injectFailureForTesting(fwpm::Call::EngineOpen, lasterror::errorAccessDenied);
    QCOMPARE(WindowsFirewall::create(nullptr), nullptr);
    QVERIFY(logText().contains("FwpmEngineOpen0 failed - Access is denied."));

    // This attempt gets past the engine's opening and stops at the sublayer, so a failed create()
    // has left nothing behind that blocks the next.
    fwpm::injectFailureForTesting(fwpm::Call::SubLayerAdd, 0x80320012);
    QCOMPARE(WindowsFirewall::create(nullptr), nullptr);
    // The same code as injected above, written in decimal: 0x80320012 is 2150760466.
    QVERIFY(logText().contains("FwpmSubLayerAdd0 failed. Return value:.\n 2150760466"));

    m_firewall = WindowsFirewall::create(nullptr);
    QVERIFY(m_firewall);
    // A second call while the object lives gives the same pointer; there is one firewall per
    // process.
    QCOMPARE(WindowsFirewall::create(nullptr), m_firewall);
    QVERIFY(logText().contains("Initialised Sublayer\n"));
    // A session of the test's own reads the sublayer back, so the check does not rest on what the
    // firewall believes it has made.
    fwpm::EngineHandle session = 0;
    fwpm::SubLayer subLayer;
    QCOMPARE(fwpm::engineOpen(fwpm::Session{}, &session), 0u);
    QCOMPARE(fwpm::subLayerGetByKey(session, QUuid("{C78056FF-2BC1-4211-AADD-7F358DEF202D}"), &subLayer), 0u);
    QCOMPARE(subLayer.name, QStringLiteral("Ostrelo-SplitTunnel-Sublayer"));
    QCOMPARE(subLayer.description, QStringLiteral("Filters that enforce a good baseline"));
    // The highest value 16 bits can hold, 65535.
    QCOMPARE(subLayer.weight, quint16(0xFFFF));

    // The sublayer outlives the firewall's session, as it outlives the service.
    delete m_firewall;
    // The key is already taken now, and create() has to accept the existing sublayer instead of
    // treating it as a failure.
    m_firewall = WindowsFirewall::create(nullptr);
    QVERIFY(m_firewall);
    QVERIFY(logText().contains("The Sublayer Already Exists!\n"));
}

// The application object made here also gives describeFilters() the program path it compares with.
// The moc file follows because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestWindowsFirewall)
#include "tst_windowsfirewall.moc"

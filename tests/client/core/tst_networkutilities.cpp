/*
 * Checks address parsing, subnet normalising and adapter lookup. The text helpers run from plain
 * tables. Adapter lookups run in two ways: against a scripted source installed in place of the
 * system call, which makes retries and odd lists repeatable, and against the real kernel inside a
 * network namespace with two links. In the second case the routes are set up first, the lookup
 * runs inside the namespace, and the answer is compared with what the ip tool reports or with the
 * route that was added.
 */
#include "networkutilities.h"

#include "lasterror/errorcodes.h"
#include "messagelog.h"
#include "netns.h"
#include "testsupport.h"

#include <QJsonObject>
#include <QScopeGuard>
#include <QTest>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>

#include <netinet/in.h>

using namespace iphelper;
using namespace lasterror;

namespace {

// Two links in a namespace of their own, named by the order the system lists them.
struct TwoLinks
{
    QString first;
    QString second;
};

// Creates both ends of a veth pair, each with an address in its own /24, and sorts them by
// interface index. Which end gets the lower index is left open: if va is 3 and vb is 2, first is
// "vb". On failure it returns false, fills error and leaves links untouched.
bool makeTwoLinks(const testsupport::NetworkNamespace &ns, TwoLinks *links, QString *error)
{
    if (!ns.ipAll({{"link", "add", "va", "type", "veth", "peer", "name", "vb"},
                  {"addr", "add", "10.1.0.1/24", "dev", "va"},
                  {"addr", "add", "10.2.0.1/24", "dev", "vb"},
                  {"link", "set", "va", "up"},
                  {"link", "set", "vb", "up"}},
             error))
        return false;
    const int va = ns.ipJson({"link", "show", "va"}).first()["ifindex"].toInt();
    const int vb = ns.ipJson({"link", "show", "vb"}).first()["ifindex"].toInt();
    *links = va < vb ? TwoLinks{"va", "vb"} : TwoLinks{"vb", "va"};
    return true;
}

// A stand-in for the system's adapter list: each call takes the next scripted answer.
struct ScriptedAnswer
{
    quint32 result;
    // Used with an overflow answer only, as the size the system would ask for; for other results
    // the caller's size stays as it was.
    quint32 reportedSize;
};

struct FakeAdapter
{
    quint32 index;
    QStringList gateways;
};

class FakeAdapterSource
{
public:
    QList<ScriptedAnswer> answers;
    QList<FakeAdapter> adapters;
    // The buffer size offered in each call, noted before an overflow answer changes it, so that a
    // test can compare the whole course of retries.
    QList<quint32> offeredSizes;

    quint32 operator()(IpAdapterAddresses *buffer, quint32 *size)
    {
        offeredSizes.append(*size);
        // The size was appended just above, so the first call takes entry 0. A call beyond the
        // script gets a general failure, which shows up as a wrong result instead of reading past
        // the list.
        const ScriptedAnswer answer = answers.value(offeredSizes.size() - 1, {errorGenFailure, 0});
        if (answer.result == errorBufferOverflow)
            *size = answer.reportedSize;
        // Records are written only for success; on other answers the buffer stays untouched.
        if (answer.result == errorSuccess)
            write(buffer, *size);
        return answer.result;
    }

private:
    // Adapter records go into the caller's buffer; the gateway records live here, which
    // is enough for a caller that only reads them before freeing the buffer.
    void write(IpAdapterAddresses *buffer, quint32 size)
    {
        // All records must fit into the size the caller offered; this is checked before the memset
        // below touches the buffer.
        QVERIFY(size >= adapters.size() * sizeof(IpAdapterAddresses));
        memset(static_cast<void *>(buffer), 0, size);
        for (qsizetype i = 0; i < adapters.size(); ++i) {
            // The buffer is raw memory, so the record is constructed in place, in slot i of what
            // is treated as an array.
            IpAdapterAddresses *adapter = new (buffer + i) IpAdapterAddresses();
            adapter->ifIndex = adapters[i].index;
            // The list runs through the caller's own buffer: slot 0 points to slot 1 and so on,
            // and the last one ends it with null.
            adapter->next = i + 1 < adapters.size() ? buffer + i + 1 : nullptr;
            // Points at the pointer to fill next: first the adapter's own, then the next field of
            // the gateway just added. This keeps the order of the row without a special case for
            // the first gateway, and no gateways leaves the adapter's pointer null.
            IpAdapterGatewayAddress **link = &adapter->firstGatewayAddress;
            for (const QString &text : adapters[i].gateways) {
                sockaddr_storage &storage = m_addresses.emplace_back();
                memset(&storage, 0, sizeof storage);
                const QHostAddress address(text);
                int length = 0;
                if (address.protocol() == QAbstractSocket::IPv4Protocol) {
                    auto *in = reinterpret_cast<sockaddr_in *>(&storage);
                    in->sin_family = AF_INET;
                    // QHostAddress gives the address as a number in host byte order, while the
                    // socket structure wants network order. The IPv6 bytes below are already in
                    // that order and are copied as they are.
                    in->sin_addr.s_addr = htonl(address.toIPv4Address());
                    length = sizeof(sockaddr_in);
                } else {
                    auto *in6 = reinterpret_cast<sockaddr_in6 *>(&storage);
                    in6->sin6_family = AF_INET6;
                    const Q_IPV6ADDR bytes = address.toIPv6Address();
                    memcpy(&in6->sin6_addr, bytes.c, 16);
                    length = sizeof(sockaddr_in6);
                }
                IpAdapterGatewayAddress &gateway = m_gateways.emplace_back();
                gateway.address = {reinterpret_cast<sockaddr *>(&storage), length};
                *link = &gateway;
                link = &gateway.next;
            }
        }
    }

    // Deques, because growing at the end leaves existing elements where they are. The adapter list
    // holds plain pointers to them, which a reallocating container would break.
    std::deque<sockaddr_storage> m_addresses;
    std::deque<IpAdapterGatewayAddress> m_gateways;
};

// Installs the fake as the system's adapter list for the life of the object.
class FakeAdapterInstall
{
public:
    // Keeps only a pointer, so the source has to outlive this object; the tests declare the source
    // first and the install after it.
    explicit FakeAdapterInstall(FakeAdapterSource *source)
    {
        // Family and flags are dropped here, so the script answers alike whatever the caller asks
        // for.
        replaceGetAdaptersAddressesForTesting([source](quint32, quint32, void *, IpAdapterAddresses *buffer,
                                                       quint32 *size) { return (*source)(buffer, size); });
    }
    // The empty function ends the replacement. The namespace tests later in the run depend on it,
    // since they need the system's real adapters.
    ~FakeAdapterInstall() { replaceGetAdaptersAddressesForTesting({}); }
};

} // namespace

// The macro specialises a template in the global namespace, so it has to stand outside the unnamed
// one that holds the types.
Q_DECLARE_METATYPE(ScriptedAnswer)
Q_DECLARE_METATYPE(FakeAdapter)

class TestNetworkUtilities : public QObject
{
    Q_OBJECT

private slots:
    void isIpv4Address_data();
    void isIpv4Address();
    void isIpv4Subnet_data();
    void isIpv4Subnet();
    void normalizeSubnets_data();
    void normalizeSubnets();
    void ipAddressRegExp_data();
    void ipAddressRegExp();
    void ipAddressWithSubnetRegExp_data();
    void ipAddressWithSubnetRegExp();
    void resolveHostAddress_data();
    void resolveHostAddress();
    void ipAddressFromIpWithSubnet_data();
    void ipAddressFromIpWithSubnet();
    void netMaskFromIpWithSubnet_data();
    void netMaskFromIpWithSubnet();

    void adaptersBufferRetries_data();
    void adaptersBufferRetries();
    void gatewayRuleOverAdapterList_data();
    void gatewayRuleOverAdapterList();

    void routingAdapterIndex_data();
    void routingAdapterIndex();
    void ipv4GatewayAndInterface_data();
    void ipv4GatewayAndInterface();
};

void TestNetworkUtilities::isIpv4Address_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("expected");

    QTest::newRow("dotted address") << "1.2.3.4" << true;
    QTest::newRow("edges of the octets") << "0.0.0.255" << true;
    // A shortened form is no address here, although normalizeSubnets() takes one like it as a
    // network.
    QTest::newRow("two dots") << "10.1.1" << false;
    QTest::newRow("four dots") << "1.2.3.4.5" << false;
    QTest::newRow("octet above 255") << "256.1.1.1" << false;
    QTest::newRow("IPv6") << "::1" << false;
    // Three dots alone do not make an IPv4 address, nor does an IPv4 part inside an IPv6 text.
    QTest::newRow("IPv4-mapped IPv6 with three dots") << "::ffff:1.2.3.4" << false;
    QTest::newRow("name") << "a.b.c.d" << false;
    QTest::newRow("empty") << "" << false;
}

void TestNetworkUtilities::isIpv4Address()
{
    QFETCH(QString, text);
    QFETCH(bool, expected);
    QCOMPARE(NetworkUtilities::isIpv4Address(text), expected);
}

void TestNetworkUtilities::isIpv4Subnet_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("expected");

    QTest::newRow("address alone") << "10.0.0.1" << true;
    // Both ends of the range 0 to 32 are allowed. The rows below show that the prefix has to be
    // bare digits: a sign, a blank or a dotted mask turns the whole text down.
    QTest::newRow("prefix 0") << "10.0.0.0/0" << true;
    QTest::newRow("prefix 32") << "10.0.0.0/32" << true;
    QTest::newRow("prefix 33") << "10.0.0.0/33" << false;
    QTest::newRow("empty prefix") << "10.0.0.0/" << false;
    QTest::newRow("two slashes") << "10.0.0.0/8/8" << false;
    QTest::newRow("negative prefix") << "10.0.0.0/-1" << false;
    QTest::newRow("signed prefix") << "10.0.0.0/+8" << false;
    QTest::newRow("prefix with a blank") << "10.0.0.0/ 8" << false;
    QTest::newRow("short address with prefix") << "10.0.0/8" << false;
    QTest::newRow("mask instead of prefix") << "10.0.0.0/255.0.0.0" << false;
    QTest::newRow("IPv6 network") << "fe80::/64" << false;
}

void TestNetworkUtilities::isIpv4Subnet()
{
    QFETCH(QString, text);
    QFETCH(bool, expected);
    QCOMPARE(NetworkUtilities::isIpv4Subnet(text), expected);
}

void TestNetworkUtilities::normalizeSubnets_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QStringList>("rejected");

    QTest::newRow("network form, trimming, duplicates, rejections in order")
        << QStringList{"10.1.2.3/24", " 10.1.2.0/24 ", "0.0.0.0/0", "abc", ""} << QStringList{"10.1.2.0/24"}
        << QStringList{"0.0.0.0/0", "abc"};
    // The prefix follows from the octets given, eight bits each: three make /24, two make /16.
    // Missing octets become 0, and a dot at the end does no harm.
    QTest::newRow("shortened IPv4 networks")
        << QStringList{"192.168.1", "10.1."} << QStringList{"192.168.1.0/24", "10.1.0.0/16"} << QStringList();
    // The mask becomes its prefix length, 16 set bits giving /16, and then clears the host part
    // 5.4.
    QTest::newRow("dotted mask") << QStringList{"172.16.5.4/255.255.0.0"} << QStringList{"172.16.0.0/16"}
                                 << QStringList();
    QTest::newRow("address alone is a host route") << QStringList{"8.8.8.8"} << QStringList{"8.8.8.8/32"}
                                                   << QStringList();
    // Duplicates are found after normalising: "fe80::1/64" and "FE80::/64" both become fe80::/64,
    // so one remains. The result is in lower case.
    QTest::newRow("IPv6, duplicates regardless of case")
        << QStringList{"fe80::1/64", "FE80::/64", "\t2001:DB8::5/128\n"}
        << QStringList{"fe80::/64", "2001:db8::5/128"} << QStringList();
    // A network covering everything is refused in both families, and so is a prefix beyond the
    // width of the address: 33 for IPv4, 129 for IPv6. One bad entry does not stop the rest from
    // being used.
    QTest::newRow("prefix lengths out of range")
        << QStringList{"10.0.0.0/33", "::/0", "fe80::/129", "10.0.0.0/8"} << QStringList{"10.0.0.0/8"}
        << QStringList{"10.0.0.0/33", "::/0", "fe80::/129"};
    QTest::newRow("white space only is skipped silently") << QStringList{"  ", "\t"} << QStringList()
                                                          << QStringList();
}

void TestNetworkUtilities::normalizeSubnets()
{
    QFETCH(QStringList, entries);
    QFETCH(QStringList, expected);
    QFETCH(QStringList, rejected);

    // The preset entry shows that rejections are appended to the caller's list and do not replace
    // what it holds.
    QStringList seenRejected{"kept"};
    QCOMPARE(NetworkUtilities::normalizeSubnets(entries, &seenRejected), expected);
    QCOMPARE(seenRejected, QStringList{"kept"} + rejected);
    // The list of rejections is optional; null must give the same networks.
    QCOMPARE(NetworkUtilities::normalizeSubnets(entries, nullptr), expected);
}

void TestNetworkUtilities::ipAddressRegExp_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("matches");

    QTest::newRow("address") << "192.168.0.1" << true;
    QTest::newRow("highest octets") << "255.255.255.255" << true;
    QTest::newRow("zeros") << "0.0.0.0" << true;
    QTest::newRow("octet 256") << "256.1.1.1" << false;
    QTest::newRow("leading zero") << "01.2.3.4" << false;
    QTest::newRow("three octets") << "1.2.3" << false;
    QTest::newRow("five octets") << "1.2.3.4.5" << false;
    QTest::newRow("trailing dot") << "1.2.3.4." << false;
    QTest::newRow("leading blank") << " 1.2.3.4" << false;
    QTest::newRow("with a prefix") << "1.2.3.4/24" << false;
    QTest::newRow("empty") << "" << false;
}

void TestNetworkUtilities::ipAddressRegExp()
{
    QFETCH(QString, text);
    QFETCH(bool, matches);
    const QRegularExpression expression = NetworkUtilities::ipAddressRegExp();
    QVERIFY(expression.isValid());
    QCOMPARE(expression.patternOptions(), QRegularExpression::NoPatternOption);
    // hasMatch() would accept a match anywhere in the text, so the rows with a leading blank or a
    // prefix hold only because the expression itself is anchored at both ends.
    QCOMPARE(expression.match(text).hasMatch(), matches);
}

void TestNetworkUtilities::ipAddressWithSubnetRegExp_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("exactMatch");
    QTest::addColumn<int>("foundAt");

    QTest::newRow("address") << "10.0.0.1" << true << 0;
    QTest::newRow("with a prefix") << "10.0.0.0/8" << true << 0;
    QTest::newRow("two-digit prefix, not range-checked") << "10.0.0.0/99" << true << 0;
    // The search still finds a match at 0, because it can stop after "/10"; the exact match fails
    // on the digit left over.
    QTest::newRow("three-digit prefix") << "10.0.0.0/100" << false << 0;
    QTest::newRow("slash without prefix") << "10.0.0.0/" << false << 0;
    QTest::newRow("octet 300: a match starts later") << "300.1.1.1" << false << 2;
    QTest::newRow("inside other text: no anchors") << "via 10.0.0.1 now" << false << 4;
    QTest::newRow("no address") << "abc" << false << -1;
}

void TestNetworkUtilities::ipAddressWithSubnetRegExp()
{
    QFETCH(QString, text);
    QFETCH(bool, exactMatch);
    QFETCH(int, foundAt);
    QRegExp expression = NetworkUtilities::ipAddressWithSubnetRegExp();
    QVERIFY(expression.isValid());
    QCOMPARE(expression.caseSensitivity(), Qt::CaseSensitive);
    QCOMPARE(expression.patternSyntax(), QRegExp::RegExp);
    // This expression has no anchors, so the caller decides: exactMatch() wants the entire text,
    // while indexIn() gives the first position that fits, or -1.
    QCOMPARE(expression.exactMatch(text), exactMatch);
    QCOMPARE(expression.indexIn(text), foundAt);
}

void TestNetworkUtilities::resolveHostAddress_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QStringList>("messages");

    // A lookup would hand back the canonical text; unchanged text shows none was made.
    QTest::newRow("IPv6 literal") << "::1" << "::1" << QStringList();
    QTest::newRow("IPv6 literal in a long form") << "0:0::0001" << "0:0::0001" << QStringList();
    QTest::newRow("IPv4 literal") << "192.0.2.10" << "192.0.2.10" << QStringList();
    QTest::newRow("empty name: nothing to look up")
        << "" << "" << QStringList{"Unable to resolve address for "};
}

void TestNetworkUtilities::resolveHostAddress()
{
    QFETCH(QString, host);
    QFETCH(QString, expected);
    QFETCH(QStringList, messages);
    testsupport::MessageLog log;
    QCOMPARE(NetworkUtilities::resolveHostAddress(host), expected);
    QCOMPARE(log.messages(QtDebugMsg), messages);

    // The form that does not block gives the same answer on this thread.
    log.clear();
    QObject context;
    // Optional, so that an empty address handed to the callback differs from no call at all; the
    // row with the empty name relies on that.
    std::optional<QString> answer;
    NetworkUtilities::resolveHostAddress(host, &context, [&answer](const QString &address) { answer = address; });
    // Runs the event loop while it waits, so the answer may come at once or later.
    QTRY_VERIFY_WITH_TIMEOUT(answer.has_value(), 5000);
    QCOMPARE(*answer, expected);
    QCOMPARE(log.messages(QtDebugMsg), messages);
}

void TestNetworkUtilities::ipAddressFromIpWithSubnet_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("network with a prefix") << "10.0.0.0/8" << "10.0.0.0";
    QTest::newRow("address alone") << "10.1.2.3" << "10.1.2.3";
    // Text before the slash that lacks exactly three dots gives an empty string, not a completed
    // address.
    QTest::newRow("two dots") << "10.1.2/8" << "";
    QTest::newRow("four dots") << "10.1.2.3.4" << "";
    QTest::newRow("only the part before the first slash") << "10.1.2.3/8/9" << "10.1.2.3";
}

void TestNetworkUtilities::ipAddressFromIpWithSubnet()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(NetworkUtilities::ipAddressFromIpWithSubnet(text), expected);
}

void TestNetworkUtilities::netMaskFromIpWithSubnet_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("/8") << "10.0.0.0/8" << "255.0.0.0";
    QTest::newRow("/24") << "192.168.1.0/24" << "255.255.255.0";
    // The edge case of the range: shifting a 32-bit value by 32 is undefined in C++, so /0 cannot
    // come from a plain shift.
    QTest::newRow("/0: no bit set") << "0.0.0.0/0" << "0.0.0.0";
    QTest::newRow("/32") << "10.1.2.3/32" << "255.255.255.255";
    // 19 bits are two full bytes and three bits of the third: 128 + 64 + 32 = 224.
    QTest::newRow("/19: a byte cut in the middle") << "10.32.0.0/19" << "255.255.224.0";
    QTest::newRow("no prefix") << "10.1.2.3" << "255.255.255.255";
    // A prefix that cannot be read or is out of range falls back to the mask of a single host, so
    // a bad entry covers one address and never a whole range.
    QTest::newRow("a prefix that is no number") << "10.0.0.0/x" << "255.255.255.255";
    QTest::newRow("an empty prefix") << "10.0.0.0/" << "255.255.255.255";
    QTest::newRow("prefix up to the next slash") << "10.0.0.0/16/4" << "255.255.0.0";
    QTest::newRow("above 32: the narrowest mask") << "10.0.0.0/33" << "255.255.255.255";
    QTest::newRow("below 0: the narrowest mask") << "10.0.0.0/-1" << "255.255.255.255";
}

void TestNetworkUtilities::netMaskFromIpWithSubnet()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(NetworkUtilities::netMaskFromIpWithSubnet(text), expected);
}

void TestNetworkUtilities::adaptersBufferRetries_data()
{
    QTest::addColumn<QList<ScriptedAnswer>>("answers");
    QTest::addColumn<quint32>("expectedResult");
    QTest::addColumn<QList<quint32>>("expectedSizes");
    QTest::addColumn<QString>("expectedLine");

    QTest::newRow("first call fits")
        << QList<ScriptedAnswer>{{errorSuccess, 0}} << errorSuccess << QList<quint32>{15000} << QString();
    // The first offer is 15000 bytes; after an overflow the next one is exactly the size reported,
    // here 20000 and then 24000.
    QTest::newRow("success after two overflows, with the sizes the system asked for")
        << QList<ScriptedAnswer>{{errorBufferOverflow, 20000}, {errorBufferOverflow, 24000}, {errorSuccess, 0}}
        << errorSuccess << QList<quint32>{15000, 20000, 24000} << QString();
    // Three calls are the limit: the success scripted as fourth answer is not reached. The line
    // names the size reported last, 30000, and the number of overflows, 3, although no buffer of
    // that size was offered.
    QTest::newRow("third overflow gives up")
        << QList<ScriptedAnswer>{{errorBufferOverflow, 20000}, {errorBufferOverflow, 24000},
                                 {errorBufferOverflow, 30000}, {errorSuccess, 0}}
        << errorBufferOverflow << QList<quint32>{15000, 20000, 24000}
        << "Family: 2, Flags: 128 AdapterAddressesLen: 30000, dwRetVal:111, iter: 3";
    // Only an overflow is worth another try. The line then shows the size that was tried and 0
    // overflows before it.
    QTest::newRow("other error stops at once")
        << QList<ScriptedAnswer>{{errorNoData, 0}} << errorNoData << QList<quint32>{15000}
        << "Family: 2, Flags: 128 AdapterAddressesLen: 15000, dwRetVal:232, iter: 0";
    QTest::newRow("other error after an overflow")
        << QList<ScriptedAnswer>{{errorBufferOverflow, 16000}, {errorInvalidParameter, 0}}
        << errorInvalidParameter << QList<quint32>{15000, 16000}
        << "Family: 2, Flags: 128 AdapterAddressesLen: 16000, dwRetVal:87, iter: 1";
}

void TestNetworkUtilities::adaptersBufferRetries()
{
    QFETCH(QList<ScriptedAnswer>, answers);
    QFETCH(quint32, expectedResult);
    QFETCH(QList<quint32>, expectedSizes);
    QFETCH(QString, expectedLine);

    FakeAdapterSource source;
    source.answers = answers;
    source.adapters = {{1, {"192.0.2.1"}}};
    FakeAdapterInstall install(&source);
    testsupport::MessageLog log;

    // A pointer that is neither null nor a real list, and is never read through. It shows that the
    // function sets the caller's pointer itself, to null when it fails.
    IpAdapterAddresses *const untouched = reinterpret_cast<IpAdapterAddresses *>(&source);
    IpAdapterAddresses *adapters = untouched;
    const quint32 result = NetworkUtilities::getAdaptersAddresses(afInet, gaaFlagIncludeGateways, adapters);
    // On success the buffer belongs to the caller and is released with free(). The guard also
    // covers a failed check that leaves early, and skips the marker, which was never allocated.
    const auto release = qScopeGuard([&] {
        if (adapters != untouched)
            free(adapters);
    });

    QCOMPARE(result, expectedResult);
    QCOMPARE(source.offeredSizes, expectedSizes);
    if (expectedResult == errorSuccess) {
        QVERIFY(adapters);
        QCOMPARE(adapters->ifIndex, 1u);
        QVERIFY(log.all().isEmpty());
    } else {
        QCOMPARE(adapters, nullptr);
        QCOMPARE(log.messages(QtDebugMsg), QStringList{expectedLine});
    }
}

void TestNetworkUtilities::gatewayRuleOverAdapterList_data()
{
    QTest::addColumn<QList<ScriptedAnswer>>("answers");
    QTest::addColumn<QList<FakeAdapter>>("adapters");
    QTest::addColumn<QString>("gateway");
    QTest::addColumn<QStringList>("messages");

    // The adapters in the rows carry index 1, which on Linux is the loopback device, so the
    // interface looked up from it exists on the machine running the test.
    const QList<ScriptedAnswer> fits{{errorSuccess, 0}};
    QTest::newRow("the last adapter with an IPv4 first gateway wins")
        << fits << QList<FakeAdapter>{{1, {"192.0.2.1"}}, {1, {}}, {1, {"198.51.100.1", "192.0.2.9"}}}
        << "198.51.100.1"
        << QStringList{"gateway IPV4: 192.0.2.1", "this is true v4 !", "gateway IPV4: 198.51.100.1",
                       "this is true v4 !"};
    // The second adapter begins with an IPv6 gateway, so it is passed over although an IPv4 one
    // follows, and the earlier result stays.
    QTest::newRow("only the first gateway of an adapter is looked at")
        << fits << QList<FakeAdapter>{{1, {"192.0.2.1"}}, {1, {"fe80::1", "198.51.100.1"}}} << "192.0.2.1"
        << QStringList{"gateway IPV4: 192.0.2.1", "this is true v4 !"};
    QTest::newRow("no gateways") << fits << QList<FakeAdapter>{{1, {}}} << "" << QStringList();
    // Two lines, because both levels report: the adapter reader with its error code, then the
    // gateway lookup that called it. The result is an empty gateway and an invalid interface.
    QTest::newRow("adapter list cannot be read")
        << QList<ScriptedAnswer>{{errorNotEnoughMemory, 0}} << QList<FakeAdapter>{} << ""
        << QStringList{"Family: 2, Flags: 128 AdapterAddressesLen: 15000, dwRetVal:8, iter: 0",
                       "ipv4 stack detect GetAdaptersAddresses failed."};
}

void TestNetworkUtilities::gatewayRuleOverAdapterList()
{
    QFETCH(QList<ScriptedAnswer>, answers);
    QFETCH(QList<FakeAdapter>, adapters);
    QFETCH(QString, gateway);
    QFETCH(QStringList, messages);

    FakeAdapterSource source;
    source.answers = answers;
    source.adapters = adapters;
    FakeAdapterInstall install(&source);
    testsupport::MessageLog log;

    const auto [text, interface] = NetworkUtilities::ipv4GatewayAndInterface();
    QCOMPARE(text, gateway);
    QCOMPARE(interface.isValid(), !gateway.isEmpty());
    if (!gateway.isEmpty())
        QCOMPARE(interface.index(), 1);
    QCOMPARE(log.messages(QtDebugMsg), messages);
}

void TestNetworkUtilities::routingAdapterIndex_data()
{
    QTest::addColumn<QString>("destination");
    QTest::addColumn<QString>("kernelDestination");

    // Both links get a default route, va with metric 200 and vb with 100, so vb has to be chosen.
    // In the next row the /24 through va wins despite that, since a longer prefix goes before any
    // metric.
    QTest::newRow("default route of the lower metric") << "198.51.100.7" << "198.51.100.7";
    QTest::newRow("more specific route") << "192.0.2.9" << "192.0.2.9";
    QTest::newRow("on-link subnet of the other link") << "10.1.0.77" << "10.1.0.77";
    QTest::newRow("unreachable range") << "203.0.113.5" << "203.0.113.5";
    // Not IPv4: asked as 0.0.0.0, which the system answers with the default route.
    QTest::newRow("IPv6 destination") << "2001:db8::1" << "default";
}

// The index must be the one of the device the kernel's "ip route get" names.
void TestNetworkUtilities::routingAdapterIndex()
{
    QFETCH(QString, destination);
    QFETCH(QString, kernelDestination);
    VELMORIN_REQUIRE_ROOT();
    VELMORIN_REQUIRE_TOOL("ip");
    testsupport::NetworkNamespace ns;
    VELMORIN_REQUIRE_NETNS(ns);
    TwoLinks links;
    QString error;
    QVERIFY2(makeTwoLinks(ns, &links, &error), qPrintable(error));
    QVERIFY2(ns.ipAll({{"route", "add", "default", "via", "10.1.0.254", "dev", "va", "metric", "200"},
                      {"route", "add", "default", "via", "10.2.0.254", "dev", "vb", "metric", "100"},
                      {"route", "add", "192.0.2.0/24", "via", "10.1.0.253", "dev", "va"},
                      {"route", "add", "unreachable", "203.0.113.0/24"}},
                 &error),
             qPrintable(error));

    // Starts at 0, which is neither a real interface index, as those begin at 1, nor the -1 for no
    // route; a lookup that never ran cannot pass.
    int index = 0;
    testsupport::MessageLog log;
    // Routes belong to a namespace, so the lookup has to run inside this one; outside it would
    // answer from the machine's own routing table.
    QVERIFY2(ns.runInside([&] { index = NetworkUtilities::routingAdapterIndex(QHostAddress(destination)); }, &error),
             qPrintable(error));

    int expected = -1;
    QString device;
    // The ip tool is asked for the best default route by its metric of 100, or else for the route
    // to the address itself. An empty answer, as for the unreachable range, leaves the expected
    // index at -1.
    const QJsonArray kernel = kernelDestination == "default"
                                  ? ns.ipJson({"route", "show", "default", "metric", "100"})
                                  : ns.ipJson({"route", "get", kernelDestination});
    if (!kernel.isEmpty()) {
        device = kernel.first()["dev"].toString();
        expected = ns.ipJson({"link", "show", device}).first()["ifindex"].toInt();
    }
    QCOMPARE(index, expected);
    QStringList lines{"Getting Current Internet Adapter that routes to " + QHostAddress(destination).toString()};
    // The adapter is named in the log only when a route was found.
    if (expected != -1)
        lines += "Internet Adapter: " + device;
    QCOMPARE(log.messages(QtDebugMsg), lines);
}

void TestNetworkUtilities::ipv4GatewayAndInterface_data()
{
    QTest::addColumn<QStringList>("firstGateways");
    QTest::addColumn<QStringList>("secondGateways");
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("host");

    // Each link sits on a /24 of its own; a gateway is written "<host number> <metric>" on
    // that subnet. The links are named by the order the system lists them.
    QTest::newRow("one adapter with a gateway") << QStringList{"254 100"} << QStringList() << "first" << "254";
    // Metrics are not compared across adapters: the second link wins with 500 against 10 because
    // it is listed last, the same rule the scripted list shows.
    QTest::newRow("two adapters: the one listed last, though its metric is worse")
        << QStringList{"254 10"} << QStringList{"254 500"} << "second" << "254";
    QTest::newRow("only the last link has one") << QStringList() << QStringList{"253 10"} << "second" << "253";
    QTest::newRow("only the first link has one")
        << QStringList{"250 10"} << QStringList() << "first" << "250";
    // Within one adapter the metric does count: 253 with 50 comes before 254 with 300, and only
    // the first gateway is used.
    QTest::newRow("several gateways on one adapter: its best comes first")
        << QStringList{"254 10"} << QStringList{"254 300", "253 50"} << "second" << "253";
    QTest::newRow("no gateway anywhere") << QStringList() << QStringList() << "" << "";
}

void TestNetworkUtilities::ipv4GatewayAndInterface()
{
    QFETCH(QStringList, firstGateways);
    QFETCH(QStringList, secondGateways);
    QFETCH(QString, link);
    QFETCH(QString, host);
    VELMORIN_REQUIRE_ROOT();
    VELMORIN_REQUIRE_TOOL("ip");
    testsupport::NetworkNamespace ns;
    VELMORIN_REQUIRE_NETNS(ns);
    TwoLinks links;
    QString error;
    QVERIFY2(makeTwoLinks(ns, &links, &error), qPrintable(error));
    // Matches the addresses that makeTwoLinks() gives out: device "va" and host "254" make
    // 10.1.0.254. The two have to change together.
    const auto subnetOf = [](const QString &device) { return device == "va" ? "10.1.0." : "10.2.0."; };
    for (const auto &[device, gateways] :
         {qMakePair(links.first, firstGateways), qMakePair(links.second, secondGateways)}) {
        for (const QString &gateway : gateways) {
            const QStringList parts = gateway.split(' ');
            // The kernel refuses a second default route with the same metric, so the metrics
            // within one row have to differ, across both links as well.
            QVERIFY2(ns.ip({"route", "add", "default", "via", subnetOf(device) + parts[0], "dev", device, "metric",
                            parts[1]},
                           &error),
                     qPrintable(error));
        }
    }
    // The row names a link by its position in the system's list, which is only known now. An empty
    // name stands for no gateway, and then the expected address is empty too.
    const QString device = link == "first" ? links.first : link == "second" ? links.second : QString();
    const QString gateway = device.isEmpty() ? QString() : subnetOf(device) + host;

    QPair<QString, QNetworkInterface> result;
    testsupport::MessageLog log;
    QVERIFY2(ns.runInside([&] { result = NetworkUtilities::ipv4GatewayAndInterface(); }, &error), qPrintable(error));
    QCOMPARE(result.first, gateway);
    QCOMPARE(result.second.isValid(), !device.isEmpty());
    // With no gateway the interface is a default one, whose name is empty, so this comparison
    // holds for that row as well.
    QCOMPARE(result.second.name(), device);
}

QTEST_GUILESS_MAIN(TestNetworkUtilities)
#include "tst_networkutilities.moc"

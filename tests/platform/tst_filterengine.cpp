/*
 * Drives the fwpm filter engine through sessions, transactions, sublayers and filters, and
 * compares up to three views of the result: the ids of the filters in force, the engine's own
 * verdict for a described flow, and the nftables table it writes. Small builders turn addresses,
 * ports and actions into Filter and Flow values, which the tests hand to add() and
 * fwpm::classify(). Engine state outlives a single test, so init() resets it and registers a high
 * and a low sublayer before each test function and data row. The tests run in a private network
 * namespace, entered once at the start.
 */
#include "firewall/filterengine.h"
#include "lasterror/lasterror.h"
#include "nftablescheck.h"
#include "peerlink.h"
#include "privatenetns.h"

#include <QCoreApplication>
#include <QtTest>

using fwpm::ActionType;
using fwpm::ConditionField;
using fwpm::ConditionValue;
using fwpm::Filter;
using fwpm::FilterCondition;
using fwpm::Flow;
using fwpm::Layer;
using fwpm::Value;

// These types serve as data columns: QTest::addColumn() and QFETCH store and check values by
// metatype, so each column type has to be known to Qt's meta-type system.
Q_DECLARE_METATYPE(QList<fwpm::Filter>)
Q_DECLARE_METATYPE(fwpm::Flow)
Q_DECLARE_METATYPE(fwpm::ActionType)
Q_DECLARE_METATYPE(fwpm::Call)

namespace {

// init() registers this key with weight 0xFFFF and the next one with weight 1, so filters here are
// judged before those in lowSubLayer. It is also the default sublayer of filter() and
// hardPermit().
const QUuid highSubLayer(QStringLiteral("{5a0e3f4e-0c53-4a55-9d0a-000000000001}"));
const QUuid lowSubLayer(QStringLiteral("{5a0e3f4e-0c53-4a55-9d0a-000000000002}"));
// The injection tests only need this value to come back unchanged, both as the call's result and
// as the last error.
constexpr quint32 injectedCode = 0x80320012; // FWP_E_TIMEOUT

// The value keeps the width the caller gave it. Nothing is converted to suit the field, which lets
// a refusal row pass a uint8 where a port is expected.
FilterCondition equal(ConditionField field, const Value &value)
{
    return {field, fwpm::MatchType::Equal, ConditionValue::of(value)};
}

FilterCondition protocol(quint8 number)
{
    return equal(ConditionField::IpProtocol, Value::uint8(number));
}

FilterCondition remotePort(quint16 port)
{
    return equal(ConditionField::IpRemotePort, Value::uint16(port));
}

FilterCondition localPort(quint16 port)
{
    return equal(ConditionField::IpLocalPort, Value::uint16(port));
}

// Both ends belong to the range. Neither their order nor their family is checked here, so the
// refusal rows can build a backwards range or an IPv6 range on an IPv4 layer and leave the
// judgement to filterAdd().
FilterCondition remoteRange(const char *low, const char *high)
{
    return {ConditionField::IpRemoteAddress, fwpm::MatchType::Range,
            ConditionValue::range(Value::address(QHostAddress(QLatin1String(low))),
                                  Value::address(QHostAddress(QLatin1String(high))))};
}

// Matches every IPv4 address through a real condition, whereas an empty condition list matches
// because there is nothing to test. The tests use both forms of "block all".
FilterCondition allIpv4()
{
    return remoteRange("0.0.0.0", "255.255.255.255");
}

// The name must not be empty, as the engine refuses a filter without one. Values are stored
// unchecked, so an invalid weight, flag or sublayer reaches filterAdd() as it was given.
Filter filter(ActionType action, Layer layer, quint32 weight, const QList<FilterCondition> &conditions,
              const QUuid &subLayer = highSubLayer, quint32 flags = 0)
{
    Filter made;
    made.name = QStringLiteral("test");
    made.description = QStringLiteral("a test filter");
    made.action = action;
    made.layerKey = layer;
    made.weight = weight;
    made.filterConditions = conditions;
    made.subLayerKey = subLayer;
    made.flags = flags;
    return made;
}

// The flag makes the permit final. Without it, a permit in a higher sublayer still lets a block in
// a lower one decide.
Filter hardPermit(Layer layer, quint32 weight, const QList<FilterCondition> &conditions, const QUuid &subLayer = highSubLayer)
{
    return filter(ActionType::Permit, layer, weight, conditions, subLayer, fwpm::filterFlagClearActionRight);
}

Flow outgoing(quint8 ipProtocol, const char *address, quint16 port = 0)
{
    Flow flow;
    flow.layer = QHostAddress(QLatin1String(address)).protocol() == QAbstractSocket::IPv6Protocol
                     ? Layer::AleAuthConnectV6
                     : Layer::AleAuthConnectV4;
    flow.ipProtocol = ipProtocol;
    flow.remoteAddress = QHostAddress(QLatin1String(address));
    flow.remotePort = port;
    return flow;
}

// The flow is taken by value, so a shared one such as toTen can be varied for a single row without
// changing the rows after it.
Flow withInterface(Flow flow, quint32 index)
{
    flow.interfaceIndex = index;
    return flow;
}

Flow withAppId(Flow flow, const QByteArray &appId)
{
    flow.appId = appId;
    return flow;
}

// The ids come in the order the filters were added, so tests can compare whole lists, and an
// unexpected extra filter fails them as surely as a lost one.
QList<quint64> activeIds()
{
    QList<quint64> ids;
    for (const Filter &active : testsupport::activeFiltersInOrderAdded())
        ids << active.filterId;
    return ids;
}

} // namespace

class TestFilterEngine : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs initTestCase() once, then init() and cleanup() around each test function, and
    // around each row where a function has a matching _data slot.
    void initTestCase();
    void init();
    void cleanup();

    void dynamicSessionTakesItsFiltersAlong();
    void sublayerOutlivesItsSession();
    void aSublayerAloneLeavesAnotherRunsTable();
    void commitAppliesAbortDiscards();
    void failedRulesetWriteCommitsNothing();
    void oneTransactionAtATime();
    void filterRefused_data();
    void filterRefused();
    void classify_data();
    void classify();
    void injectedFailureChangesNothing_data();
    void injectedFailureChangesNothing();
    void appIdOfAFile();
    void sublayerArbitrationHoldsForRealTraffic();

private:
    // Returns 0 when the engine cannot be opened; calls made with that handle are then expected to
    // fail in the test itself.
    fwpm::EngineHandle open(quint32 flags = 0);
    // Returns the new filter's id, or 0 when it was refused. Tests that depend on the filter being
    // there check for 0 or compare the active ids.
    quint64 add(fwpm::EngineHandle session, const Filter &added);

    // Replaced by init() for each test and row, so a test may close it or leave a transaction open
    // in it without affecting the next.
    fwpm::EngineHandle m_session = 0;
};

void TestFilterEngine::initTestCase()
{
    // The namespace comes first, so that each ruleset written afterwards lands in it and not in
    // the tables of the host.
    VELMORIN_ENTER_PRIVATE_NETNS();
    VELMORIN_REQUIRE_TOOL("nft");
}

void TestFilterEngine::init()
{
    // The reset must come before the open: the session and both sublayers are part of the state it
    // clears, including whatever the previous test left behind.
    fwpm::resetForTesting();
    m_session = open();
    // The last member is the sublayer's weight. These two take the largest 16-bit value and 1,
    // which leaves room for sublayers that tests add between them.
    QCOMPARE(fwpm::subLayerAdd(m_session, {highSubLayer, "high", "", 0, 0xFFFF}), 0u);
    QCOMPARE(fwpm::subLayerAdd(m_session, {lowSubLayer, "low", "", 0, 1}), 0u);
}

void TestFilterEngine::cleanup()
{
    // QtTest calls this even after a failed check, so a failure still waiting to be injected
    // cannot hit the next test's setup.
    fwpm::clearInjectedFailuresForTesting();
}

fwpm::EngineHandle TestFilterEngine::open(quint32 flags)
{
    fwpm::EngineHandle session = 0;
    // QCOMPARE and QVERIFY return without a value and so cannot stand in a function that returns
    // one. The failure is only logged, and the caller sees handle 0.
    if (fwpm::engineOpen(fwpm::Session{flags}, &session) != 0)
        qWarning("engineOpen failed");
    return session;
}

quint64 TestFilterEngine::add(fwpm::EngineHandle session, const Filter &added)
{
    quint64 id = 0;
    const quint32 result = fwpm::filterAdd(session, added, &id);
    if (result != 0)
        qWarning("filterAdd failed: 0x%x", result);
    return id;
}

// The two filters belong to different sessions and sit on different layers. Closing the dynamic
// session must remove exactly its own filter, both from the engine's list and from the nftables
// table.
void TestFilterEngine::dynamicSessionTakesItsFiltersAlong()
{
    const fwpm::EngineHandle dynamic = open(fwpm::sessionFlagDynamic);
    const quint64 kept = add(m_session, filter(ActionType::Block, Layer::AleAuthConnectV4, 1, {allIpv4()}));
    const quint64 gone = add(dynamic, filter(ActionType::Block, Layer::AleAuthConnectV6, 2, {}));
    QVERIFY(kept != 0 && gone != 0 && kept != gone);
    QCOMPARE(activeIds(), (QList<quint64>{kept, gone}));
    VELMORIN_VERIFY_TABLE_FOLLOWS_MODEL();

    QCOMPARE(fwpm::engineClose(dynamic), 0u);
    QCOMPARE(activeIds(), QList<quint64>{kept});
    VELMORIN_VERIFY_TABLE_FOLLOWS_MODEL();

    // A non-dynamic session leaves its filters behind.
    QCOMPARE(fwpm::engineClose(m_session), 0u);
    QCOMPARE(activeIds(), QList<quint64>{kept});
    // The filter still exists, but its session is closed: a stale handle is refused as an invalid
    // parameter before the id could matter.
    QCOMPARE(fwpm::filterDeleteById(m_session, kept), lasterror::errorInvalidParameter);
}

// Unlike filters, a sublayer stays when the dynamic session that added it closes. A second session
// can read its name and weight, and cannot add the same key again even with another name and
// weight.
void TestFilterEngine::sublayerOutlivesItsSession()
{
    const QUuid key = QUuid::createUuid();
    const fwpm::EngineHandle first = open(fwpm::sessionFlagDynamic);
    QCOMPARE(fwpm::subLayerAdd(first, {key, "mine", "kept", 0, 7}), 0u);
    QCOMPARE(fwpm::engineClose(first), 0u);

    const fwpm::EngineHandle second = open();
    fwpm::SubLayer found;
    QCOMPARE(fwpm::subLayerGetByKey(second, key, &found), 0u);
    QCOMPARE(found.name, QStringLiteral("mine"));
    QCOMPARE(found.weight, quint16(7));
    QCOMPARE(fwpm::subLayerAdd(second, {key, "again", "", 0, 1}), fwpm::fwpErrorAlreadyExists);
    QCOMPARE(fwpm::subLayerGetByKey(second, QUuid::createUuid(), &found), fwpm::fwpErrorSubLayerNotFound);
}

void TestFilterEngine::aSublayerAloneLeavesAnotherRunsTable()
{
    // A table an earlier run of the service left (a strict stop) stays until the first
    // commit about filters: the sublayer a new run makes first must not take it away.
    const testsupport::ProgramResult leftover = testsupport::runProgram(
        testsupport::findTool("nft"), {"add table inet velmorin; add chain inet velmorin output { type filter hook output priority filter; policy drop; }"});
    QVERIFY2(leftover.ok(), leftover.err.constData());
    // The counter runs on from earlier writes, so the test compares it with this starting value
    // and not with zero.
    const int writes = fwpm::callCountForTesting(fwpm::Call::RulesetWrite);
    const fwpm::EngineHandle session = open();
    QCOMPARE(fwpm::transactionBegin(session, 0), 0u);
    // The sublayer is the only change in this transaction. Its commit must succeed without a
    // ruleset write, which leaves the foreign "output" chain in place.
    QCOMPARE(fwpm::subLayerAdd(session, {QUuid::createUuid(), "new", "", 0, 3}), 0u);
    QCOMPARE(fwpm::transactionCommit(session), 0u);
    QCOMPARE(fwpm::callCountForTesting(fwpm::Call::RulesetWrite), writes);
    QString error;
    QVERIFY(testsupport::velmorinTableListing(&error).contains("output"));
    // An empty commit about filters replaces it with what the engine holds: nothing.
    QCOMPARE(fwpm::transactionBegin(session, 0), 0u);
    // This transaction holds no change at all and still has to write, so what skips the write is
    // having sublayer changes only, not merely the absence of filter changes.
    QCOMPARE(fwpm::transactionCommit(session), 0u);
    VELMORIN_VERIFY_TABLE_FOLLOWS_MODEL();
    QCOMPARE(testsupport::velmorinTableListing(&error), (QMap<QString, QStringList>{}));
}

// Follows one set of filters through commit, abort and changes outside a transaction, checking the
// engine's list and the nftables table together after each step, since the two must never drift
// apart.
void TestFilterEngine::commitAppliesAbortDiscards()
{
    // Used further down to delete filters that m_session added: any open session may delete a
    // filter by id, not just the one that made it.
    const fwpm::EngineHandle other = open();
    QCOMPARE(fwpm::transactionBegin(m_session, 0), 0u);
    // Ids are handed out at once, inside the transaction, though the filters only take effect with
    // the commit. The ids seen here must be the same ones listed afterwards.
    const quint64 first = add(m_session, filter(ActionType::Block, Layer::AleAuthConnectV4, 3, {allIpv4()}));
    const quint64 second = add(m_session, filter(ActionType::Permit, Layer::AleAuthRecvAcceptV4, 3, {protocol(6)}));
    // Nothing is in force before the commit.
    QCOMPARE(activeIds(), QList<quint64>{});
    VELMORIN_VERIFY_TABLE_FOLLOWS_MODEL();
    QCOMPARE(fwpm::transactionCommit(m_session), 0u);
    QCOMPARE(activeIds(), (QList<quint64>{first, second}));
    VELMORIN_VERIFY_TABLE_FOLLOWS_MODEL();

    QCOMPARE(fwpm::transactionBegin(m_session, 0), 0u);
    // An addition and a deletion are staged together, so the abort has to drop the new filter and
    // bring the deleted one back, in its old place in the order.
    add(m_session, filter(ActionType::Block, Layer::AleAuthConnectV6, 3, {}));
    QCOMPARE(fwpm::filterDeleteById(m_session, first), 0u);
    QCOMPARE(fwpm::transactionAbort(m_session), 0u);
    QCOMPARE(activeIds(), (QList<quint64>{first, second}));
    VELMORIN_VERIFY_TABLE_FOLLOWS_MODEL();

    // Outside a transaction a change stands on its own.
    QCOMPARE(fwpm::filterDeleteById(other, second), 0u);
    QCOMPARE(activeIds(), QList<quint64>{first});
    VELMORIN_VERIFY_TABLE_FOLLOWS_MODEL();
    // Deleting the same id twice is an error, not a silent success.
    QCOMPARE(fwpm::filterDeleteById(other, second), fwpm::fwpErrorFilterNotFound);
    QCOMPARE(fwpm::filterDeleteById(other, first), 0u);
    QCOMPARE(activeIds(), QList<quint64>{});
    VELMORIN_VERIFY_TABLE_FOLLOWS_MODEL();
}

void TestFilterEngine::failedRulesetWriteCommitsNothing()
{
    const quint64 before = add(m_session, filter(ActionType::Block, Layer::AleAuthConnectV4, 3, {allIpv4()}));
    QCOMPARE(fwpm::transactionBegin(m_session, 0), 0u);
    add(m_session, filter(ActionType::Block, Layer::AleAuthConnectV6, 3, {}));
    QCOMPARE(fwpm::filterDeleteById(m_session, before), 0u);
    // Injected only now, because adding the first filter outside a transaction needed a working
    // ruleset write. From here the next write is the one made by the commit.
    fwpm::injectFailureForTesting(fwpm::Call::RulesetWrite, lasterror::errorGenFailure);
    // The write's error becomes the result of the commit. Both the staged addition and the staged
    // deletion must be gone afterwards, with the earlier filter still in force.
    QCOMPARE(fwpm::transactionCommit(m_session), lasterror::errorGenFailure);
    QCOMPARE(activeIds(), QList<quint64>{before});
    VELMORIN_VERIFY_TABLE_FOLLOWS_MODEL();
    // The failed commit ended the transaction.
    QCOMPARE(fwpm::transactionAbort(m_session), fwpm::fwpErrorNoTxnInProgress);
    // A new transaction can begin straight away, which would be refused if the failed one were
    // still open. It stays open here; the reset in init() disposes of it.
    QCOMPARE(fwpm::transactionBegin(m_session, 0), 0u);
}

void TestFilterEngine::oneTransactionAtATime()
{
    const fwpm::EngineHandle other = open();
    QCOMPARE(fwpm::transactionBegin(m_session, 0), 0u);
    // Transactions do not nest: the session that holds one is refused just like any other session.
    QCOMPARE(fwpm::transactionBegin(m_session, 0), fwpm::fwpErrorTxnInProgress);
    QCOMPARE(fwpm::transactionBegin(other, 0), fwpm::fwpErrorTxnInProgress);
    quint64 id = 0;
    // A change outside a transaction would be a small transaction of its own, so it is refused
    // while another session holds one.
    QCOMPARE(fwpm::filterAdd(other, filter(ActionType::Block, Layer::AleAuthConnectV4, 1, {}), &id),
             fwpm::fwpErrorTxnInProgress);
    // The open transaction belongs to m_session. Another session is told that it has none, so it
    // cannot commit someone else's changes.
    QCOMPARE(fwpm::transactionCommit(other), fwpm::fwpErrorNoTxnInProgress);
    QCOMPARE(lasterror::lastError(), fwpm::fwpErrorNoTxnInProgress);
    // Closing the session ends its transaction.
    QCOMPARE(fwpm::engineClose(m_session), 0u);
    QCOMPARE(fwpm::transactionBegin(other, 0), 0u);
}

// Each row starts from a plain, acceptable filter and breaks one rule, so the expected code can
// only come from that rule.
void TestFilterEngine::filterRefused_data()
{
    QTest::addColumn<Filter>("refused");
    QTest::addColumn<quint32>("code");

    Filter named = filter(ActionType::Block, Layer::AleAuthConnectV4, 1, {});
    named.name.clear();
    QTest::newRow("no display name") << named << fwpm::fwpErrorNullDisplayName;
    // Weights run from 0 to 15, and 16 is the first value beyond. The classify rows use both ends
    // of the range.
    QTest::newRow("a weight above 15") << filter(ActionType::Block, Layer::AleAuthConnectV4, 16, {})
                                       << fwpm::fwpErrorInvalidWeight;
    QTest::newRow("a sublayer that does not exist")
        << filter(ActionType::Block, Layer::AleAuthConnectV4, 1, {}, QUuid::createUuid())
        << fwpm::fwpErrorSubLayerNotFound;
    QTest::newRow("a flag the engine does not know")
        << filter(ActionType::Block, Layer::AleAuthConnectV4, 1, {}, highSubLayer, 0x4000)
        << fwpm::fwpErrorInvalidFlags;
    // The layer fixes the address family, so "::" to "::1" is a type mismatch although the range
    // itself is well ordered.
    QTest::newRow("an IPv6 address on an IPv4 layer")
        << filter(ActionType::Block, Layer::AleAuthConnectV4, 1, {remoteRange("::", "::1")})
        << fwpm::fwpErrorTypeMismatch;
    QTest::newRow("a range that ends below its start")
        << filter(ActionType::Block, Layer::AleAuthConnectV4, 1, {remoteRange("10.0.0.9", "10.0.0.1")})
        << fwpm::fwpErrorInvalidRange;
    // The number 53 would fit in eight bits, but ports are compared as uint16. The type is
    // checked, not the value.
    QTest::newRow("a port of the wrong size")
        << filter(ActionType::Block, Layer::AleAuthConnectV4, 1, {equal(ConditionField::IpRemotePort, Value::uint8(53))})
        << fwpm::fwpErrorTypeMismatch;
    QTest::newRow("a range match with a single value")
        << filter(ActionType::Block, Layer::AleAuthConnectV4, 1,
                  {{ConditionField::IpRemoteAddress, fwpm::MatchType::Range,
                    ConditionValue::of(Value::address(QHostAddress("10.0.0.1")))}})
        << fwpm::fwpErrorMatchTypeMismatch;
    // Each layer accepts its own set of fields. This row and the next cross them over: a frame
    // field on a connection layer, then a port on a frame layer.
    QTest::newRow("layer-2 flags on a connection layer")
        << filter(ActionType::Permit, Layer::AleAuthConnectV4, 1,
                  {equal(ConditionField::L2Flags, Value::uint32(fwpm::conditionL2IsVm2Vm))})
        << fwpm::fwpErrorConditionNotFound;
    QTest::newRow("a port on a frame layer")
        << filter(ActionType::Permit, Layer::InboundMacFrameNative, 1, {remotePort(53)})
        << fwpm::fwpErrorConditionNotFound;
}

void TestFilterEngine::filterRefused()
{
    QFETCH(Filter, refused);
    QFETCH(quint32, code);
    quint64 id = 0;
    QCOMPARE(fwpm::filterAdd(m_session, refused, &id), code);
    // The code is read back a second time through lasterror, as callers may look at either.
    // Nothing may be stored for a refused filter.
    QCOMPARE(lasterror::lastError(), code);
    QCOMPARE(activeIds(), QList<quint64>{});
}

// Each row is a set of filters, a flow, the verdict and the filter that must have produced it.
// Naming the filter matters: a permit by default and a permit by a filter look the same from the
// verdict alone.
void TestFilterEngine::classify_data()
{
    QTest::addColumn<QList<Filter>>("filters");
    QTest::addColumn<Flow>("flow");
    QTest::addColumn<ActionType>("expected");
    QTest::addColumn<int>("decidingFilter"); // index into filters, -1 for none
    // A filter of the other action matched at the deciding weight: only the order decided.
    QTest::addColumn<bool>("orderDecided");

    const Flow toTen = outgoing(fwpm::ipProtocolTcp, "10.0.0.5", 443);
    const QList<Filter> weights = {
        filter(ActionType::Permit, Layer::AleAuthConnectV4, 8, {remoteRange("10.0.0.0", "10.0.0.255")}),
        filter(ActionType::Block, Layer::AleAuthConnectV4, 7, {allIpv4()})};
    QTest::newRow("nothing matches: permitted")
        << QList<Filter>{filter(ActionType::Block, Layer::AleAuthConnectV4, 7, {remoteRange("10.0.1.0", "10.0.1.255")})}
        << toTen << ActionType::Permit << -1 << false;
    QTest::newRow("the higher weight decides") << weights << toTen << ActionType::Permit << 0 << false;
    QTest::newRow("a lower weight decides where the higher does not match")
        << weights << outgoing(fwpm::ipProtocolTcp, "10.0.1.5", 443) << ActionType::Block << 1 << false;
    QTest::newRow("the first address of a range is inside")
        << weights << outgoing(fwpm::ipProtocolTcp, "10.0.0.0") << ActionType::Permit << 0 << false;
    QTest::newRow("the last address of a range is inside")
        << weights << outgoing(fwpm::ipProtocolTcp, "10.0.0.255") << ActionType::Permit << 0 << false;
    // The block is listed, and so added, first. The permit at index 1 still wins, which shows that
    // the action breaks a tie and not the order of adding.
    QTest::newRow("at one weight a permit comes before a block")
        << QList<Filter>{filter(ActionType::Block, Layer::AleAuthConnectV4, 7, {allIpv4()}),
                         filter(ActionType::Permit, Layer::AleAuthConnectV4, 7,
                                {equal(ConditionField::InterfaceIndex, Value::uint32(1))})}
        << withInterface(toTen, 1) << ActionType::Permit << 1 << true;
    // Weights are compared only within one sublayer: a block of weight 0 in the high sublayer
    // beats even a final permit of weight 15 in the low one.
    QTest::newRow("a block in a higher sublayer is final")
        << QList<Filter>{filter(ActionType::Block, Layer::AleAuthConnectV4, 0, {allIpv4()}),
                         hardPermit(Layer::AleAuthConnectV4, 15, {allIpv4()}, lowSubLayer)}
        << toTen << ActionType::Block << 0 << false;
    QTest::newRow("a plain permit leaves a lower sublayer to decide")
        << QList<Filter>{filter(ActionType::Permit, Layer::AleAuthConnectV4, 15, {allIpv4()}),
                         filter(ActionType::Block, Layer::AleAuthConnectV4, 0, {allIpv4()}, lowSubLayer)}
        << toTen << ActionType::Block << 1 << false;
    QTest::newRow("a permit that clears the action right is final")
        << QList<Filter>{hardPermit(Layer::AleAuthConnectV4, 15, {allIpv4()}),
                         filter(ActionType::Block, Layer::AleAuthConnectV4, 0, {allIpv4()}, lowSubLayer)}
        << toTen << ActionType::Permit << 0 << false;

    // Conditions on the same field are alternatives, and different fields must all hold: (UDP or
    // TCP) and port 53. Port 54 therefore fails although the protocol matches.
    const QList<Filter> dns = {filter(ActionType::Block, Layer::AleAuthConnectV4, 7,
                                      {protocol(fwpm::ipProtocolUdp), protocol(fwpm::ipProtocolTcp), remotePort(53)})};
    QTest::newRow("two conditions on one field: either matches (UDP)")
        << dns << outgoing(fwpm::ipProtocolUdp, "10.0.0.5", 53) << ActionType::Block << 0 << false;
    QTest::newRow("two conditions on one field: either matches (TCP)")
        << dns << outgoing(fwpm::ipProtocolTcp, "10.0.0.5", 53) << ActionType::Block << 0 << false;
    QTest::newRow("conditions on different fields must all match")
        << dns << outgoing(fwpm::ipProtocolUdp, "10.0.0.5", 54) << ActionType::Permit << -1 << false;
    // Protocol 1 has no ports, and the flow's port is 0 by default. A bare comparison with the
    // condition's 0 would succeed, so this row requires the protocol to be looked at as well.
    QTest::newRow("a port does not match a protocol without ports")
        << QList<Filter>{filter(ActionType::Block, Layer::AleAuthConnectV4, 7, {remotePort(0)})}
        << outgoing(1, "10.0.0.5") << ActionType::Permit << -1 << false;
    // The filter has no conditions, so only the layer can keep it away from this flow, which
    // outgoing() puts on the V6 connect layer.
    QTest::newRow("an IPv4 filter does not see IPv6")
        << QList<Filter>{filter(ActionType::Block, Layer::AleAuthConnectV4, 7, {})}
        << outgoing(fwpm::ipProtocolTcp, "fd00::5", 443) << ActionType::Permit << -1 << false;

    // Built by hand because outgoing() only makes flows on the connect layers, and this one
    // arrives from outside.
    Flow dhcpAnswer;
    dhcpAnswer.layer = Layer::AleAuthRecvAcceptV4;
    dhcpAnswer.ipProtocol = fwpm::ipProtocolUdp;
    dhcpAnswer.localPort = 68;
    dhcpAnswer.remotePort = 67;
    dhcpAnswer.remoteAddress = QHostAddress("10.0.0.1");
    // Both filters have weight 7 and both match the answer, so the permit wins by order and the
    // row expects a tie. With the ports swapped only the block matches, and no tie is reported.
    const QList<Filter> dhcp = {
        filter(ActionType::Permit, Layer::AleAuthRecvAcceptV4, 7, {protocol(fwpm::ipProtocolUdp), localPort(68), remotePort(67)}),
        filter(ActionType::Block, Layer::AleAuthRecvAcceptV4, 7, {})};
    QTest::newRow("local and remote port of an incoming datagram") << dhcp << dhcpAnswer << ActionType::Permit << 0 << true;
    Flow swapped = dhcpAnswer;
    std::swap(swapped.localPort, swapped.remotePort);
    QTest::newRow("local and remote port are not interchangeable") << dhcp << swapped << ActionType::Block << 1 << false;

    // The permit is limited to one program id and is final. A different id, or an empty one, fails
    // the condition and leaves the block of weight 7 to decide.
    const QList<Filter> app = {hardPermit(Layer::AleAuthConnectV4, 15, {equal(ConditionField::AleAppId, Value::byteBlob("/usr/bin/x"))}),
                               filter(ActionType::Block, Layer::AleAuthConnectV4, 7, {allIpv4()})};
    QTest::newRow("a program's id lets its own connections through")
        << app << withAppId(toTen, "/usr/bin/x") << ActionType::Permit << 0 << false;
    QTest::newRow("another program's id does not") << app << withAppId(toTen, "/usr/bin/y") << ActionType::Block << 1 << false;
    QTest::newRow("nor a connection without one") << app << toTen << ActionType::Block << 1 << false;

    Flow frame;
    frame.layer = Layer::OutboundMacFrameNative;
    frame.l2Flags = fwpm::conditionL2IsVm2Vm;
    const QList<Filter> frames = {
        filter(ActionType::Permit, Layer::OutboundMacFrameNative, 15,
               {equal(ConditionField::L2Flags, Value::uint32(fwpm::conditionL2IsVm2Vm))}),
        filter(ActionType::Block, Layer::OutboundMacFrameNative, 0, {})};
    QTest::newRow("frames between virtual machines") << frames << frame << ActionType::Permit << 0 << false;
    // The previous row already holds its own copy of the flow, so the variable can be reused for
    // frames without the flag.
    frame.l2Flags = 0;
    QTest::newRow("other frames") << frames << frame << ActionType::Block << 1 << false;
}

void TestFilterEngine::classify()
{
    QFETCH(QList<Filter>, filters);
    QFETCH(Flow, flow);
    QFETCH(ActionType, expected);
    QFETCH(int, decidingFilter);
    QFETCH(bool, orderDecided);

    // Kept in the order of the filters, so that the row's index can be turned into the id the
    // engine gave that filter.
    QList<quint64> ids;
    for (const Filter &added : filters)
        ids << add(m_session, added);
    quint64 decided = 0;
    // Starts as the opposite of the expected value, so the test fails if classify() leaves it
    // untouched.
    bool tied = !orderDecided;
    QCOMPARE(fwpm::classify(flow, &decided, &tied), expected);
    // Id 0 stands for "no filter decided", which is why add() can also use it for a refused
    // filter.
    QCOMPARE(decided, decidingFilter < 0 ? 0 : ids.at(decidingFilter));
    QCOMPARE(tied, orderDecided);
}

void TestFilterEngine::injectedFailureChangesNothing_data()
{
    QTest::addColumn<fwpm::Call>("call");
    QTest::newRow("open") << fwpm::Call::EngineOpen;
    QTest::newRow("close") << fwpm::Call::EngineClose;
    QTest::newRow("begin") << fwpm::Call::TransactionBegin;
    QTest::newRow("commit") << fwpm::Call::TransactionCommit;
    // No function of this name is called by the test: the write happens inside a commit and fails
    // there.
    QTest::newRow("ruleset write") << fwpm::Call::RulesetWrite;
    QTest::newRow("abort") << fwpm::Call::TransactionAbort;
    QTest::newRow("sublayer add") << fwpm::Call::SubLayerAdd;
    QTest::newRow("sublayer get") << fwpm::Call::SubLayerGetByKey;
    QTest::newRow("filter add") << fwpm::Call::FilterAdd;
    QTest::newRow("filter delete") << fwpm::Call::FilterDeleteById;
    QTest::newRow("filter enum") << fwpm::Call::FilterEnum;
    QTest::newRow("application id") << fwpm::Call::GetAppIdFromFileName;
}

void TestFilterEngine::injectedFailureChangesNothing()
{
    QFETCH(fwpm::Call, call);
    // Dynamic, so that the close step at the end would really take the filter away if it went
    // through.
    const fwpm::EngineHandle dynamic = open(fwpm::sessionFlagDynamic);
    const quint64 standing = add(dynamic, filter(ActionType::Block, Layer::AleAuthConnectV4, 3, {allIpv4()}));
    const QList<quint64> before = activeIds();
    QVERIFY(standing != 0);

    // Every call once, in an order that would change the filters if nothing failed; the
    // first failure ends it.
    fwpm::injectFailureForTesting(call, injectedCode);
    // Reads come before the transaction, changes inside it, then abort and close. Each step before
    // the failing one must succeed. Commit and ruleset write have no entry here, as a successful
    // commit would itself change the filters; they are handled separately below.
    const QList<std::pair<fwpm::Call, std::function<quint32()>>> steps = {
        {fwpm::Call::GetAppIdFromFileName,
         [] {
             QByteArray appId;
             return fwpm::getAppIdFromFileName(QCoreApplication::applicationFilePath(), &appId);
         }},
        {fwpm::Call::EngineOpen,
         [] {
             fwpm::EngineHandle session = 0;
             return fwpm::engineOpen(fwpm::Session{}, &session);
         }},
        {fwpm::Call::FilterEnum,
         [&] {
             QList<Filter> filters;
             return fwpm::filterEnum(dynamic, &filters);
         }},
        {fwpm::Call::SubLayerGetByKey,
         [&] {
             fwpm::SubLayer found;
             return fwpm::subLayerGetByKey(dynamic, highSubLayer, &found);
         }},
        {fwpm::Call::TransactionBegin, [&] { return fwpm::transactionBegin(dynamic, 0); }},
        {fwpm::Call::SubLayerAdd, [&] { return fwpm::subLayerAdd(dynamic, {QUuid::createUuid(), "new", "", 0, 2}); }},
        {fwpm::Call::FilterAdd,
         [&] {
             quint64 id = 0;
             return fwpm::filterAdd(dynamic, filter(ActionType::Permit, Layer::AleAuthConnectV4, 5, {}), &id);
         }},
        {fwpm::Call::FilterDeleteById, [&] { return fwpm::filterDeleteById(dynamic, standing); }},
        {fwpm::Call::TransactionAbort, [&] { return fwpm::transactionAbort(dynamic); }},
        {fwpm::Call::EngineClose, [&] { return fwpm::engineClose(dynamic); }},
    };
    bool failed = false;
    // Both kinds surface as the result of a commit. The staged deletion gives it something to
    // lose: if the failure were ignored, the standing filter would be gone.
    if (call == fwpm::Call::TransactionCommit || call == fwpm::Call::RulesetWrite) {
        QCOMPARE(fwpm::transactionBegin(dynamic, 0), 0u);
        QCOMPARE(fwpm::filterDeleteById(dynamic, standing), 0u);
        QCOMPARE(fwpm::transactionCommit(dynamic), injectedCode);
        failed = true;
    }
    for (const auto &[kind, step] : steps) {
        if (failed)
            break;
        const quint32 result = step();
        if (kind == call) {
            QCOMPARE(result, injectedCode);
            QCOMPARE(lasterror::lastError(), injectedCode);
            failed = true;
        } else {
            // A failure meant for one kind of call must not leak into the others.
            QCOMPARE(result, 0u);
        }
    }
    // Catches a kind that has a data row but no step, which would otherwise pass without testing
    // anything.
    QVERIFY(failed);
    // Lifted first, because the abort on the next line has to work even in the row that made abort
    // fail.
    fwpm::clearInjectedFailuresForTesting();
    // The result is ignored on purpose: in rows that failed before the transaction began there is
    // none to abort.
    fwpm::transactionAbort(dynamic);
    QCOMPARE(activeIds(), before);
    VELMORIN_VERIFY_TABLE_FOLLOWS_MODEL();
}

void TestFilterEngine::appIdOfAFile()
{
    QByteArray appId;
    QCOMPARE(fwpm::getAppIdFromFileName(QStringLiteral("/nonexistent/velmorin-service"), &appId),
             lasterror::errorFileNotFound);
    // An empty path counts as a missing file; it must not resolve to the current directory.
    QCOMPARE(fwpm::getAppIdFromFileName(QString(), &appId), lasterror::errorFileNotFound);
    QCOMPARE(fwpm::getAppIdFromFileName(QCoreApplication::applicationFilePath(), &appId), 0u);
    // The id is the UTF-8 text of the program's canonical path, compared here with what the kernel
    // says this process is running.
    QCOMPARE(QString::fromUtf8(appId), QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath());
}

// Two sublayers over real connections: a plain permit above a block-all lets the block
// decide, a permit that clears the action right does not.
void TestFilterEngine::sublayerArbitrationHoldsForRealTraffic()
{
    testsupport::PeerLink link;
    QVERIFY2(link.isValid(), qPrintable(link.errorString()));
    const quint16 plainPort = link.listenTcpInPeer();
    const quint16 hardPort = link.listenTcpInPeer();
    QVERIFY(plainPort != 0 && hardPort != 0);
    // Both ports are reached before a filter exists, so a connection that fails later can be put
    // down to the filters and not to the link.
    QVERIFY(link.connectTcp(link.peerV4(), plainPort));
    QVERIFY(link.connectTcp(link.peerV4(), hardPort));

    // One transaction puts all three filters in force together; added singly, the rules would pass
    // through intermediate states.
    QCOMPARE(fwpm::transactionBegin(m_session, 0), 0u);
    add(m_session, filter(ActionType::Permit, Layer::AleAuthConnectV4, 15, {protocol(fwpm::ipProtocolTcp), remotePort(plainPort)}));
    add(m_session, hardPermit(Layer::AleAuthConnectV4, 15, {protocol(fwpm::ipProtocolTcp), remotePort(hardPort)}));
    add(m_session, filter(ActionType::Block, Layer::AleAuthConnectV4, 0, {allIpv4()}, lowSubLayer));
    QCOMPARE(fwpm::transactionCommit(m_session), 0u);
    VELMORIN_VERIFY_TABLE_FOLLOWS_MODEL();

    const QHostAddress peer = link.peerV4();
    // The plain permit matches the first port, but the low sublayer's block then decides. The
    // permit on the second port is final, and the block is not consulted.
    for (const auto &[port, expected] : {std::pair{plainPort, ActionType::Block}, std::pair{hardPort, ActionType::Permit}}) {
        Flow flow = withInterface(outgoing(fwpm::ipProtocolTcp, "10.77.0.2", port), link.localIndex());
        QCOMPARE(fwpm::classify(flow), expected);
        // A connection succeeds exactly when the engine says permit, which ties the model to the
        // real rules. The flow's local port is handed over to be filled in, and the verdict is
        // asked for again with it.
        QCOMPARE(link.connectTcp(peer, port, 0, &flow.localPort), expected == ActionType::Permit);
        QCOMPARE(fwpm::classify(flow), expected);
    }
}

// A main without a GUI still creates a QCoreApplication, which applicationFilePath() needs.
QTEST_GUILESS_MAIN(TestFilterEngine)
#include "tst_filterengine.moc"

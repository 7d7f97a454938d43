/*
 * Keeps a set of packet filters, grouped in weighted sublayers, and hands it to nftables as one
 * whole ruleset. A session opened with engineOpen changes the set either call by call or inside a
 * transaction, of which the engine allows one at a time. Each change is made on a copy of the
 * state, which becomes the committed state once the ruleset is written. classify answers from the
 * committed state which action a flow gets, walking the same evaluation order the ruleset is made
 * from. All shared state sits in one Engine behind one mutex, which the public functions lock and
 * the helpers expect to be held.
 */
#include "firewall/filterengine.h"

#include "firewall/nftables_linux.h"
#include "lasterror/lasterror.h"

#include <QFileInfo>
#include <QHash>
#include <QMap>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <mutex>

namespace fwpm {

namespace {

// Sizes the arrays indexed by Call, so RulesetWrite has to stay the last enumerator: a kind added
// after it would index past their end.
constexpr int callKinds = int(Call::RulesetWrite) + 1;

// The owner is the session that added the filter; engineClose uses it to find what a dynamic
// session leaves behind.
struct StoredFilter
{
    Filter filter;
    EngineHandle owner = 0;
};

// Everything a transaction can change, kept together so that one assignment stages, commits or
// replaces it. Counters and sessions stay outside, as they must not be rolled back.
struct State
{
    QMap<quint64, StoredFilter> filters;
    QMap<QUuid, SubLayer> subLayers;
};

// One planned failure for a kind of call: the first skip calls pass, the next count calls answer
// with code. A count of 0 means nothing is planned.
struct Injection
{
    quint32 code = 0;
    int skip = 0;
    int count = 0; // negative: every call
};

// The helpers that take an Engine do not lock. The mutex is not recursive, so a helper must not
// call a public function that takes it.
struct Engine
{
    std::mutex mutex;
    // Starts at 1 because 0 in transactionOwner stands for no open transaction.
    EngineHandle nextHandle = 1;
    quint64 nextFilterId = 1;
    QHash<EngineHandle, quint32> sessions; // handle -> session flags
    State committed;
    EngineHandle transactionOwner = 0;
    // Meaningful only while transactionOwner is set; what an ended transaction leaves here is
    // overwritten by the next transactionBegin.
    State staged;
    bool stagedFilterChange = false; // a filter was added or deleted in the transaction
    std::array<Injection, callKinds> injections{};
    std::array<int, callKinds> calls{};
};

// Allocated once and never freed, so calls made while static objects are being destroyed still
// find a live engine and mutex.
Engine &engine()
{
    static Engine *const instance = new Engine;
    return *instance;
}

// Records the code as the last error and also returns it, so a failing path can report both ways
// in one statement.
quint32 fail(quint32 code)
{
    lasterror::setLastError(code);
    return code;
}

// Counts the call and tells whether an injected failure answers it instead.
bool injected(Engine &e, Call call, quint32 *code)
{
    const int kind = int(call);
    ++e.calls[kind];
    Injection &injection = e.injections[kind];
    if (injection.count == 0)
        return false;
    // With skip 1 and count 2 the first call passes and lowers skip to 0, the second and third
    // fail and lower count to 0, and the fourth passes again. A negative count is never lowered,
    // so it goes on failing.
    if (injection.skip > 0) {
        --injection.skip;
        return false;
    }
    if (injection.count > 0)
        --injection.count;
    *code = injection.code;
    return true;
}

bool isIpv6Layer(Layer layer)
{
    return layer == Layer::AleAuthConnectV6 || layer == Layer::AleAuthRecvAcceptV6;
}

bool isFrameLayer(Layer layer)
{
    return layer == Layer::OutboundMacFrameNative || layer == Layer::InboundMacFrameNative;
}

// The sublayers in evaluation order, each with its filters in evaluation order.
QList<QList<Filter>> evaluationOrder(const State &state)
{
    // values() comes in key order, and the stable sort keeps that order between sublayers of equal
    // weight, so the result does not depend on when they were added.
    QList<SubLayer> subLayers = state.subLayers.values();
    std::stable_sort(subLayers.begin(), subLayers.end(),
                     [](const SubLayer &a, const SubLayer &b) { return a.weight > b.weight; });
    QList<QList<Filter>> ordered;
    for (const SubLayer &subLayer : subLayers) {
        // No filter is lost by collecting per sublayer: checkFilter demands an existing sublayer,
        // and sublayers are not removed one by one.
        QList<Filter> filters;
        for (const StoredFilter &stored : state.filters) // ascending ids: the order added
            if (stored.filter.subLayerKey == subLayer.subLayerKey)
                filters << stored.filter;
        // Within a weight a set's exceptions come before its block, so that the two can
        // share one weight.
        std::stable_sort(filters.begin(), filters.end(), [](const Filter &a, const Filter &b) {
            // Filters 1 (Block, weight 5), 2 (Permit, weight 5) and 3 (Permit, weight 7) come out
            // as 3, 2, 1. Two filters equal in weight and action keep the order in which they were
            // added.
            if (a.weight != b.weight)
                return a.weight > b.weight;
            return a.action == ActionType::Permit && b.action == ActionType::Block;
        });
        if (!filters.isEmpty())
            ordered << filters;
    }
    return ordered;
}

// Writes the complete set, not a difference, and leaves the engine's state alone: the caller
// decides whether the state becomes the committed one. Failures of nftables itself all come back
// as errorGenFailure, with the details only in the log.
quint32 writeRuleset(Engine &e, const State &state)
{
    quint32 code = 0;
    if (injected(e, Call::RulesetWrite, &code))
        return fail(code);
    QString error;
    if (!nftables::runScript(nftables::rulesetScript(evaluationOrder(state)), &error)) {
        qWarning("nftables: the filter set was not applied: %s", qPrintable(error));
        return fail(lasterror::errorGenFailure);
    }
    return 0;
}

// Applies a change to the open transaction of this session, or, outside a transaction, to
// the committed state as a transaction of its own.
quint32 change(Engine &e, EngineHandle handle, const std::function<quint32(State &)> &apply)
{
    if (!e.sessions.contains(handle))
        return fail(lasterror::errorInvalidParameter);
    // Inside a transaction nothing reaches nftables yet. A failing apply does not end the
    // transaction: the callbacks check before they modify, so what was staged earlier stays as it
    // was.
    if (e.transactionOwner == handle) {
        const qsizetype filtersBefore = e.staged.filters.size();
        const quint32 result = apply(e.staged);
        // Compared change by change, since a delete followed by an add leaves the transaction's
        // total count equal although the set differs.
        e.stagedFilterChange = e.stagedFilterChange || e.staged.filters.size() != filtersBefore;
        return result;
    }
    // Another session's open transaction blocks direct changes, because its commit replaces the
    // committed state with a copy taken before them.
    if (e.transactionOwner != 0)
        return fail(fwpErrorTxnInProgress);
    // Work on a copy, so a refused change or a failed write leaves the committed state untouched.
    State next = e.committed;
    if (const quint32 result = apply(next); result != 0)
        return result;
    // A sublayer alone changes nothing nftables holds.
    if (!e.committed.filters.isEmpty() || !next.filters.isEmpty())
        if (const quint32 result = writeRuleset(e, next); result != 0)
            return result;
    e.committed = next;
    return 0;
}

quint32 checkValueType(const Value &value, DataType expected)
{
    if (value.type != expected)
        return fwpErrorTypeMismatch;
    // addressCompare reads 16 bytes without looking at the size, so a shorter array must be
    // stopped here.
    if (expected == DataType::ByteArray16 && value.bytes.size() != 16)
        return fwpErrorTypeMismatch;
    return 0;
}

// Negative, 0 or positive as a is below, equal to or above b (two addresses of one family).
int addressCompare(const Value &a, const Value &b)
{
    if (a.type == DataType::Uint32)
        return a.uint < b.uint ? -1 : (a.uint == b.uint ? 0 : 1);
    return std::memcmp(a.bytes.constData(), b.bytes.constData(), 16);
}

quint32 checkCondition(Layer layer, const FilterCondition &condition)
{
    const ConditionValue &value = condition.conditionValue;
    const bool frame = isFrameLayer(layer);
    // Works in both directions: frame layers take no condition but L2Flags, and the other layers
    // refuse it.
    if ((condition.fieldKey == ConditionField::L2Flags) != frame)
        return fwpErrorConditionNotFound;
    // The remote address is the one field that may be a range, and its type depends on the layer's
    // IP version, so it is settled completely in this branch.
    if (condition.fieldKey == ConditionField::IpRemoteAddress) {
        const DataType family = isIpv6Layer(layer) ? DataType::ByteArray16 : DataType::Uint32;
        if (condition.matchType == MatchType::Range) {
            if (value.type != DataType::Range)
                return fwpErrorMatchTypeMismatch;
            if (const quint32 result = checkValueType(value.rangeLow, family); result != 0)
                return result;
            if (const quint32 result = checkValueType(value.rangeHigh, family); result != 0)
                return result;
            // Equal bounds are a valid range of one address; only a low bound above the high one
            // is refused.
            return addressCompare(value.rangeLow, value.rangeHigh) > 0 ? fwpErrorInvalidRange : 0;
        }
        return value.type == DataType::Range ? fwpErrorMatchTypeMismatch : checkValueType(value.value, family);
    }
    if (condition.matchType != MatchType::Equal || value.type == DataType::Range)
        return fwpErrorMatchTypeMismatch;
    // The outer type tag and the type of the value it wraps must agree; the checks below look at
    // the inner one only.
    if (value.type != value.value.type)
        return fwpErrorTypeMismatch;
    switch (condition.fieldKey) {
    case ConditionField::IpProtocol:
        return checkValueType(value.value, DataType::Uint8);
    case ConditionField::IpLocalPort:
    case ConditionField::IpRemotePort:
        return checkValueType(value.value, DataType::Uint16);
    case ConditionField::InterfaceIndex:
    case ConditionField::L2Flags:
        return checkValueType(value.value, DataType::Uint32);
    case ConditionField::AleAppId:
        if (value.value.bytes.isEmpty())
            return fwpErrorTypeMismatch;
        return checkValueType(value.value, DataType::ByteBlob);
    case ConditionField::IpRemoteAddress:
        break;
    }
    return 0;
}

// Returns the code of the first rule broken, so the order of the checks decides what a caller sees
// for a filter with several mistakes. It does not set the last error; filterAdd does that with the
// result.
quint32 checkFilter(const State &state, const Filter &filter)
{
    if (filter.name.isEmpty())
        return fwpErrorNullDisplayName;
    if (!state.subLayers.contains(filter.subLayerKey))
        return fwpErrorSubLayerNotFound;
    if (filter.weight > maxFilterWeight)
        return fwpErrorInvalidWeight;
    if (filter.flags & ~filterFlagClearActionRight)
        return fwpErrorInvalidFlags;
    if (filter.action != ActionType::Block && filter.action != ActionType::Permit)
        return fwpErrorInvalidActionType;
    for (const FilterCondition &condition : filter.filterConditions)
        if (const quint32 result = checkCondition(filter.layerKey, condition); result != 0)
            return result;
    return 0;
}

// Relies on checkCondition having accepted the condition: types are not checked again, and the
// integer fields compare value.uint directly.
bool conditionMatches(const FilterCondition &condition, const Flow &flow)
{
    const Value &value = condition.conditionValue.value;
    switch (condition.fieldKey) {
    case ConditionField::IpProtocol:
        return flow.ipProtocol == value.uint;
    case ConditionField::IpLocalPort:
    case ConditionField::IpRemotePort: {
        // Other protocols have no ports, so a port condition fails for them even if the flow's
        // port fields happen to hold the number.
        if (flow.ipProtocol != ipProtocolTcp && flow.ipProtocol != ipProtocolUdp)
            return false;
        const quint16 port = condition.fieldKey == ConditionField::IpLocalPort ? flow.localPort : flow.remotePort;
        return port == value.uint;
    }
    case ConditionField::IpRemoteAddress: {
        const Value address = Value::address(flow.remoteAddress);
        const DataType family = isIpv6Layer(flow.layer) ? DataType::ByteArray16 : DataType::Uint32;
        // The comparison below needs two addresses of one family; a flow whose address does not
        // fit its layer matches no address condition.
        if (address.type != family)
            return false;
        if (condition.conditionValue.type == DataType::Range)
            return addressCompare(address, condition.conditionValue.rangeLow) >= 0
                   && addressCompare(address, condition.conditionValue.rangeHigh) <= 0;
        return addressCompare(address, value) == 0;
    }
    case ConditionField::InterfaceIndex:
        return flow.interfaceIndex == value.uint;
    case ConditionField::AleAppId:
        // A flow without a known application matches no application condition.
        return !flow.appId.isEmpty() && flow.appId == value.bytes;
    case ConditionField::L2Flags:
        return flow.l2Flags == value.uint;
    }
    return false;
}

// Conditions on the same field are alternatives, different fields must all match. Remote ports 80
// and 443 plus protocol TCP match TCP to 443, but neither UDP to 443 nor TCP to 22. A filter
// without conditions matches every flow at its layer, as all_of is true for an empty hash.
bool filterMatches(const Filter &filter, const Flow &flow)
{
    if (filter.layerKey != flow.layer)
        return false;
    QHash<ConditionField, bool> fields; // field -> any of its conditions matched
    for (const FilterCondition &condition : filter.filterConditions)
        fields[condition.fieldKey] = fields.value(condition.fieldKey) || conditionMatches(condition, flow);
    return std::all_of(fields.cbegin(), fields.cend(), [](bool matched) { return matched; });
}

} // namespace

// The integer kinds share one member, uint; the type tag keeps the width the caller meant, which
// checkValueType later compares with the field's.
Value Value::uint8(quint8 value)
{
    return {DataType::Uint8, value, {}};
}

Value Value::uint16(quint16 value)
{
    return {DataType::Uint16, value, {}};
}

Value Value::uint32(quint32 value)
{
    return {DataType::Uint32, value, {}};
}

Value Value::byteBlob(const QByteArray &blob)
{
    return {DataType::ByteBlob, 0, blob};
}

// The address family picks the type: IPv4 becomes a host-order integer, IPv6 its 16 raw bytes. An
// address of neither protocol gives a default Value.
Value Value::address(const QHostAddress &address)
{
    if (address.protocol() == QAbstractSocket::IPv4Protocol)
        return uint32(address.toIPv4Address());
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        return {DataType::ByteArray16, 0, QByteArray(reinterpret_cast<const char *>(bytes.c), 16)};
    }
    return {};
}

// Copies the value's type to the outer tag, which keeps the two equal as checkCondition requires.
ConditionValue ConditionValue::of(const Value &value)
{
    return {value.type, value, {}, {}};
}

// Only the bounds are filled in; their order and family are checked when a filter using them is
// added.
ConditionValue ConditionValue::range(const Value &low, const Value &high)
{
    return {DataType::Range, {}, low, high};
}

quint32 engineOpen(const Session &session, EngineHandle *handle)
{
    Engine &e = engine();
    std::lock_guard lock(e.mutex);
    quint32 code = 0;
    if (injected(e, Call::EngineOpen, &code))
        return fail(code);
    if (session.flags & ~sessionFlagDynamic)
        return fail(fwpErrorInvalidFlags);
    *handle = e.nextHandle++;
    e.sessions.insert(*handle, session.flags);
    return 0;
}

// Ends the session and drops its open transaction without applying it. For a dynamic session the
// committed filters it added go too, while its sublayers stay. An injected EngineClose failure
// returns before any of this, so the session remains open.
quint32 engineClose(EngineHandle handle)
{
    Engine &e = engine();
    std::lock_guard lock(e.mutex);
    quint32 code = 0;
    if (injected(e, Call::EngineClose, &code))
        return fail(code);
    if (!e.sessions.contains(handle))
        return fail(lasterror::errorInvalidParameter);
    // take removes the session and yields its flags in one step, so they must be read here.
    const bool dynamic = e.sessions.take(handle) & sessionFlagDynamic;
    if (e.transactionOwner == handle)
        e.transactionOwner = 0;
    if (!dynamic)
        return 0;
    State next = e.committed;
    next.filters.removeIf(
        [handle](QMap<quint64, StoredFilter>::iterator entry) { return entry.value().owner == handle; });
    // Nothing was removed, so the ruleset need not be written again.
    if (next.filters.size() == e.committed.filters.size())
        return 0;
    // The session is gone either way; a table that could not be rewritten now is at the
    // next commit, which writes the whole set.
    const quint32 written = writeRuleset(e, next);
    e.committed = next;
    return written;
}

quint32 transactionBegin(EngineHandle handle, quint32 flags)
{
    Engine &e = engine();
    std::lock_guard lock(e.mutex);
    quint32 code = 0;
    if (injected(e, Call::TransactionBegin, &code))
        return fail(code);
    if (!e.sessions.contains(handle) || flags != 0)
        return fail(lasterror::errorInvalidParameter);
    // Also refuses a second begin by the session that already holds the transaction; transactions
    // do not nest.
    if (e.transactionOwner != 0)
        return fail(fwpErrorTxnInProgress);
    e.transactionOwner = handle;
    // The Qt maps are implicitly shared, so this copy costs little until the transaction changes
    // something.
    e.staged = e.committed;
    e.stagedFilterChange = false;
    return 0;
}

// A failed ruleset write ends the transaction, so a following transactionAbort reports
// fwpErrorNoTxnInProgress. An injected TransactionCommit failure returns earlier and leaves the
// transaction open to be aborted.
quint32 transactionCommit(EngineHandle handle)
{
    Engine &e = engine();
    std::lock_guard lock(e.mutex);
    quint32 code = 0;
    if (injected(e, Call::TransactionCommit, &code))
        return fail(code);
    if (e.transactionOwner != handle)
        return fail(fwpErrorNoTxnInProgress);
    // A failed commit leaves no transaction open: its changes are gone.
    e.transactionOwner = 0;
    // A sublayer alone changes nothing nftables holds: a table another run left stays
    // until the first commit about filters takes it over. Any other commit writes the
    // whole set, also one that changed nothing (it replaces what is there).
    const bool onlySubLayers = !e.stagedFilterChange && e.staged.subLayers.keys() != e.committed.subLayers.keys();
    if (!onlySubLayers)
        if (const quint32 result = writeRuleset(e, e.staged); result != 0)
            return result;
    e.committed = e.staged;
    return 0;
}

// Giving up ownership is enough: staged changes never reached nftables or the committed state.
quint32 transactionAbort(EngineHandle handle)
{
    Engine &e = engine();
    std::lock_guard lock(e.mutex);
    quint32 code = 0;
    if (injected(e, Call::TransactionAbort, &code))
        return fail(code);
    if (e.transactionOwner != handle)
        return fail(fwpErrorNoTxnInProgress);
    e.transactionOwner = 0;
    return 0;
}

quint32 subLayerAdd(EngineHandle handle, const SubLayer &subLayer)
{
    Engine &e = engine();
    std::lock_guard lock(e.mutex);
    quint32 code = 0;
    if (injected(e, Call::SubLayerAdd, &code))
        return fail(code);
    return change(e, handle, [&](State &state) -> quint32 {
        // A null key is refused along with an empty name; if both are wrong, the name's error is
        // reported.
        if (subLayer.subLayerKey.isNull() || subLayer.name.isEmpty())
            return fail(subLayer.name.isEmpty() ? fwpErrorNullDisplayName : lasterror::errorInvalidParameter);
        if (state.subLayers.contains(subLayer.subLayerKey))
            return fail(fwpErrorAlreadyExists);
        state.subLayers.insert(subLayer.subLayerKey, subLayer);
        return 0;
    });
}

quint32 subLayerGetByKey(EngineHandle handle, const QUuid &key, SubLayer *subLayer)
{
    Engine &e = engine();
    std::lock_guard lock(e.mutex);
    quint32 code = 0;
    if (injected(e, Call::SubLayerGetByKey, &code))
        return fail(code);
    if (!e.sessions.contains(handle))
        return fail(lasterror::errorInvalidParameter);
    // The transaction's owner sees its own staged sublayers, other sessions only the committed
    // ones.
    const State &state = e.transactionOwner == handle ? e.staged : e.committed;
    if (!state.subLayers.contains(key))
        return fail(fwpErrorSubLayerNotFound);
    *subLayer = state.subLayers.value(key);
    return 0;
}

quint32 filterAdd(EngineHandle handle, const Filter &filter, quint64 *id)
{
    Engine &e = engine();
    std::lock_guard lock(e.mutex);
    quint32 code = 0;
    if (injected(e, Call::FilterAdd, &code))
        return fail(code);
    return change(e, handle, [&](State &state) -> quint32 {
        if (const quint32 result = checkFilter(state, filter); result != 0)
            return fail(result);
        StoredFilter stored{filter, handle};
        // Any id in the caller's filter is replaced. The counter is not part of State, so an
        // aborted transaction leaves a gap in the numbers instead of handing out an id twice.
        stored.filter.filterId = e.nextFilterId++;
        state.filters.insert(stored.filter.filterId, stored);
        *id = stored.filter.filterId;
        return 0;
    });
}

quint32 filterDeleteById(EngineHandle handle, quint64 id)
{
    Engine &e = engine();
    std::lock_guard lock(e.mutex);
    quint32 code = 0;
    if (injected(e, Call::FilterDeleteById, &code))
        return fail(code);
    return change(e, handle, [&](State &state) -> quint32 {
        return state.filters.remove(id) == 0 ? fail(fwpErrorFilterNotFound) : 0;
    });
}

// Lists the committed filters in evaluation order, also for a session with an open transaction:
// what it has staged shows up only after the commit.
quint32 filterEnum(EngineHandle handle, QList<Filter> *filters)
{
    Engine &e = engine();
    std::lock_guard lock(e.mutex);
    quint32 code = 0;
    if (injected(e, Call::FilterEnum, &code))
        return fail(code);
    if (!e.sessions.contains(handle))
        return fail(lasterror::errorInvalidParameter);
    filters->clear();
    for (const QList<Filter> &subLayer : evaluationOrder(e.committed))
        *filters << subLayer;
    return 0;
}

quint32 getAppIdFromFileName(const QString &fileName, QByteArray *appId)
{
    // The lock covers just the injection bookkeeping, so file system access does not hold up other
    // engine calls.
    Engine &e = engine();
    {
        std::lock_guard lock(e.mutex);
        quint32 code = 0;
        if (injected(e, Call::GetAppIdFromFileName, &code))
            return fail(code);
    }
    // The canonical path resolves symbolic links, so different links to one program give the same
    // id. It is empty for a missing file; a directory is refused by isFile.
    const QString canonical = fileName.isEmpty() ? QString() : QFileInfo(fileName).canonicalFilePath();
    if (canonical.isEmpty() || !QFileInfo(canonical).isFile())
        return fail(lasterror::errorFileNotFound);
    *appId = canonical.toUtf8();
    return 0;
}

// Ties an application id to the number nftables can match: the ruleset compares this mark where
// classify compares the id itself. Whoever marks the sockets must use this same function.
quint32 socketMarkForAppId(const QByteArray &appId)
{
    // FNV-1a: the same mark in every process, for every build.
    quint32 hash = 2166136261u;
    // The cast to quint8 keeps bytes above 0x7f from being sign-extended into the upper bits. The
    // single byte "a" gives 0xe40c292c.
    for (const char byte : appId)
        hash = (hash ^ quint8(byte)) * 16777619u;
    return hash == 0 ? 1 : hash; // 0 is the mark of every unmarked socket
}

// In each sublayer the first matching filter speaks for it. A Block, or a Permit with
// filterFlagClearActionRight, ends the walk; a plain Permit only passes the flow on to the next
// sublayer, which may still block it. A flow nobody stops is permitted. Both output pointers may
// be null.
ActionType classify(const Flow &flow, quint64 *decidingFilter, bool *orderDecided)
{
    Engine &e = engine();
    std::lock_guard lock(e.mutex);
    if (decidingFilter)
        *decidingFilter = 0;
    if (orderDecided)
        *orderDecided = false;
    for (const QList<Filter> &subLayer : evaluationOrder(e.committed)) {
        const auto match = std::find_if(subLayer.cbegin(), subLayer.cend(),
                                        [&flow](const Filter &filter) { return filterMatches(filter, flow); });
        if (match == subLayer.cend())
            continue;
        // Overwritten by each sublayer with a match, so it ends as the last filter that had a say,
        // or 0 if none matched.
        if (decidingFilter)
            *decidingFilter = match->filterId;
        // True when a later filter of the same weight also matches but wants the opposite. With a
        // Permit and a Block both at weight 5 and both matching, the Permit wins only by the tie
        // rule of evaluationOrder. Once set, later sublayers do not clear it.
        if (orderDecided && std::any_of(match + 1, subLayer.cend(), [&](const Filter &filter) {
                return filter.weight == match->weight && filter.action != match->action && filterMatches(filter, flow);
            }))
            *orderDecided = true;
        if (match->action == ActionType::Block || (match->flags & filterFlagClearActionRight))
            return match->action;
    }
    return ActionType::Permit;
}

// Replaces any earlier plan for this kind of call. The skip count starts from now, whatever the
// call counter already shows.
void injectFailureForTesting(Call call, quint32 code, int skip, int count)
{
    Engine &e = engine();
    std::lock_guard lock(e.mutex);
    e.injections[int(call)] = Injection{code, skip, count};
}

// Drops the planned failures but keeps the call counts.
void clearInjectedFailuresForTesting()
{
    Engine &e = engine();
    std::lock_guard lock(e.mutex);
    e.injections.fill(Injection{});
}

// Includes calls that were answered by an injected failure, as injected counts before it decides.
int callCountForTesting(Call call)
{
    Engine &e = engine();
    std::lock_guard lock(e.mutex);
    return e.calls[int(call)];
}

// The handle and filter id counters run on, so a handle or id kept from before the reset cannot
// name something new.
void resetForTesting()
{
    Engine &e = engine();
    std::lock_guard lock(e.mutex);
    e.sessions.clear();
    e.committed = State();
    e.staged = State();
    e.transactionOwner = 0;
    e.injections.fill(Injection{});
    e.calls.fill(0);
    QString error;
    // An empty set yields a script that only removes the table. It is run directly rather than
    // through writeRuleset, so the fresh RulesetWrite count stays at 0. It has to come before
    // releaseContexts, since running a script opens a context again.
    if (!nftables::runScript(nftables::rulesetScript({}), &error))
        qWarning("nftables: the table was not removed: %s", qPrintable(error));
    // A test's next namespace may be one made afresh; no context holds the old one alive.
    nftables::releaseContexts();
}

} // namespace fwpm

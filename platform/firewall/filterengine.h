#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QUuid>
#include <QtGlobal>

// The Windows Filtering Platform's base filtering engine as the service uses it (the Fwpm
// calls of fwpuclnt): sessions, sublayers, filters with a weight, an action and conditions,
// and transactions that are committed whole or not at all. Every call answers with the
// system's result code (0 on success) and sets the calling thread's last error when it fails.
//
// The engine is kept in this process and stands for the machine's: sublayers and the filters
// of non-dynamic sessions live as long as the process does, the filters of a dynamic session
// go when it is closed. After every committed change the whole active filter set is written,
// in one atomic ruleset update, into the nftables table "inet velmorin" of the calling
// thread's network namespace (so a test that runs in a namespace of its own never touches
// the machine's firewall). classify() answers for a connection what that table does with it.
namespace fwpm {

// Result codes of the engine (FWP_E_*), besides the system's own.
inline constexpr quint32 fwpErrorConditionNotFound = 0x80320002;
inline constexpr quint32 fwpErrorFilterNotFound = 0x80320003;
inline constexpr quint32 fwpErrorLayerNotFound = 0x80320004;
inline constexpr quint32 fwpErrorSubLayerNotFound = 0x80320007;
inline constexpr quint32 fwpErrorAlreadyExists = 0x80320009;
inline constexpr quint32 fwpErrorNoTxnInProgress = 0x8032000D;
inline constexpr quint32 fwpErrorTxnInProgress = 0x8032000E;
inline constexpr quint32 fwpErrorInvalidFlags = 0x8032001E;
inline constexpr quint32 fwpErrorInvalidRange = 0x80320020;
inline constexpr quint32 fwpErrorNullDisplayName = 0x80320023;
inline constexpr quint32 fwpErrorInvalidActionType = 0x80320024;
inline constexpr quint32 fwpErrorInvalidWeight = 0x80320025;
inline constexpr quint32 fwpErrorMatchTypeMismatch = 0x80320026;
inline constexpr quint32 fwpErrorTypeMismatch = 0x80320027;

inline constexpr quint32 sessionFlagDynamic = 0x00000001;
inline constexpr quint32 filterFlagClearActionRight = 0x00000008;
inline constexpr quint32 conditionL2IsVm2Vm = 0x00000010;
inline constexpr quint8 ipProtocolTcp = 6;
inline constexpr quint8 ipProtocolUdp = 17;
// The highest weight a filter of type FWP_UINT8 may have.
inline constexpr quint32 maxFilterWeight = 15;

enum class Layer {
    AleAuthConnectV4, // outgoing connections
    AleAuthConnectV6,
    AleAuthRecvAcceptV4, // incoming connections
    AleAuthRecvAcceptV6,
    OutboundMacFrameNative,
    InboundMacFrameNative,
};

enum class ConditionField {
    IpProtocol,
    IpLocalPort,
    IpRemotePort,
    IpRemoteAddress,
    InterfaceIndex,
    AleAppId,
    L2Flags,
};

enum class MatchType { Equal, Range };
enum class ActionType { Block, Permit };
enum class DataType { Empty, Uint8, Uint16, Uint32, ByteArray16, ByteBlob, Range };

// FWP_VALUE0.
struct Value
{
    DataType type = DataType::Empty;
    quint32 uint = 0; // Uint8, Uint16, Uint32 (an IPv4 address in host byte order)
    QByteArray bytes; // ByteArray16 (an IPv6 address), ByteBlob

    static Value uint8(quint8 value);
    static Value uint16(quint16 value);
    static Value uint32(quint32 value);
    static Value byteBlob(const QByteArray &blob);
    // An address as its family's condition value: Uint32 for IPv4, ByteArray16 for IPv6,
    // Empty for anything else.
    static Value address(const QHostAddress &address);
    bool operator==(const Value &) const = default;
};

// FWP_CONDITION_VALUE0: one value, or a range (type Range) from low to high.
struct ConditionValue
{
    DataType type = DataType::Empty;
    Value value;
    Value rangeLow;
    Value rangeHigh;

    static ConditionValue of(const Value &value);
    static ConditionValue range(const Value &low, const Value &high);
    bool operator==(const ConditionValue &) const = default;
};

// FWPM_FILTER_CONDITION0. Conditions on different fields must all match; several on one
// field match when any of them does.
struct FilterCondition
{
    ConditionField fieldKey = ConditionField::IpProtocol;
    MatchType matchType = MatchType::Equal;
    ConditionValue conditionValue;
    bool operator==(const FilterCondition &) const = default;
};

// FWPM_FILTER0 with the members the service sets. The weight is an FWP_UINT8.
struct Filter
{
    quint64 filterId = 0; // assigned by filterAdd
    QString name;
    QString description;
    quint32 flags = 0;
    QUuid subLayerKey;
    Layer layerKey = Layer::AleAuthConnectV4;
    quint32 weight = 0;
    QList<FilterCondition> filterConditions;
    ActionType action = ActionType::Block;
};

// FWPM_SUBLAYER0.
struct SubLayer
{
    QUuid subLayerKey;
    QString name;
    QString description;
    quint32 flags = 0;
    quint16 weight = 0;
};

// FWPM_SESSION0.
struct Session
{
    quint32 flags = 0;
};

using EngineHandle = quint64;

quint32 engineOpen(const Session &session, EngineHandle *engine);
// A dynamic session's filters go with it, and so does a transaction it left open.
quint32 engineClose(EngineHandle engine);

// One transaction at a time for the whole engine. Changes made through the session that
// opened it take effect (in the model and in nftables) only when it is committed; a commit
// whose ruleset cannot be written fails and changes nothing. Outside a transaction each
// change is committed on its own.
quint32 transactionBegin(EngineHandle engine, quint32 flags);
quint32 transactionCommit(EngineHandle engine);
quint32 transactionAbort(EngineHandle engine);

quint32 subLayerAdd(EngineHandle engine, const SubLayer &subLayer);
quint32 subLayerGetByKey(EngineHandle engine, const QUuid &key, SubLayer *subLayer);

quint32 filterAdd(EngineHandle engine, const Filter &filter, quint64 *id);
quint32 filterDeleteById(EngineHandle engine, quint64 id);
// Every active filter, in the order they are evaluated: sublayers by weight, then within a
// sublayer by weight; at one weight permits come before blocks, then the order added.
quint32 filterEnum(EngineHandle engine, QList<Filter> *filters);

// The application id of a program file: its canonical path. ERROR_FILE_NOT_FOUND when the
// file does not exist.
quint32 getAppIdFromFileName(const QString &fileName, QByteArray *appId);

// Linux cannot tell a program's traffic by its file, so an application id stands for the
// sockets that carry this mark (SO_MARK, which only privileged processes may set).
quint32 socketMarkForAppId(const QByteArray &appId);

// The first packet of a connection as the filters see it.
struct Flow
{
    Layer layer = Layer::AleAuthConnectV4;
    quint8 ipProtocol = 0;
    quint16 localPort = 0;
    quint16 remotePort = 0;
    QHostAddress remoteAddress;
    quint32 interfaceIndex = 0;
    QByteArray appId; // empty: a program without an id
    quint32 l2Flags = 0;
};

// What the active filters do with the flow. In each sublayer the first matching filter in
// evaluation order decides; a block is final, a permit with the clear-action-right flag too,
// any other permit leaves lower sublayers to decide. With no decision the flow is permitted.
// decidingFilter gets the id of the filter that decided (0 for none). orderDecided is set
// when a filter of the other action in the deciding sublayer matched the flow at the same
// weight: the verdict then rests on the order within one weight, which the system's own
// engine does not promise.
ActionType classify(const Flow &flow, quint64 *decidingFilter = nullptr, bool *orderDecided = nullptr);

// Test hooks.
enum class Call {
    EngineOpen,
    EngineClose,
    TransactionBegin,
    TransactionCommit,
    TransactionAbort,
    SubLayerAdd,
    SubLayerGetByKey,
    FilterAdd,
    FilterDeleteById,
    FilterEnum,
    GetAppIdFromFileName,
    RulesetWrite, // the nftables update of a commit
};
// Calls of that kind fail with the code and change nothing: after `skip` calls that go
// through, the next `count` (every later one when count is negative).
void injectFailureForTesting(Call call, quint32 code, int skip = 0, int count = 1);
void clearInjectedFailuresForTesting();
int callCountForTesting(Call call);
// Forgets every session, sublayer and filter, as a restart of the machine does, removes
// the nftables table of the calling thread's namespace and closes the nftables contexts.
void resetForTesting();

} // namespace fwpm

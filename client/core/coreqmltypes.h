#pragma once

namespace qelv {

// Why QML may not create an enumeration type: they are namespaces of values only.
inline constexpr char uncreatableEnumsText[] = "Error: only enums";

class ContainerProps;
class ProtocolProps;

// Registers the core vocabulary for queued signals, QVariant and QML: the meta-types
// "DockerContainer", "Proto", "TransportProto", "ServiceType" and "ErrorCode"; the
// uncreatable enumeration types "ProtocolEnum" 1.0 (as ProtocolEnum, TransportProto and
// ServiceType), "ContainerEnum" 1.0 and "ErrorCode" 1.0; and the two singletons
// "ContainerProps" 1.0 and "ProtocolProps" 1.0 backed by the given objects, which stay
// owned by the caller and must outlive every QML engine that uses them.
void registerCoreQmlTypes(ContainerProps *containerProps, ProtocolProps *protocolProps);

} // namespace qelv

#include "coreqmltypes.h"

#include "containerprops.h"
#include "errorcodes.h"
#include "protocolprops.h"

#include <QMetaType>
#include <QtQml/qqml.h>

namespace qelv {

namespace {
// The enumerations are namespaces of values only; QML may read them but not create them.
constexpr char onlyEnums[] = "Error: only enums";
} // namespace

void registerCoreQmlTypes(ContainerProps *containerProps, ProtocolProps *protocolProps)
{
    // Unqualified aliases, so that string-based connections and QVariant type names
    // written the short way resolve to the same types.
    qRegisterMetaType<DockerContainer>("DockerContainer");
    qRegisterMetaType<TransportProto>("TransportProto");
    qRegisterMetaType<Proto>("Proto");
    qRegisterMetaType<ServiceType>("ServiceType");
    qRegisterMetaType<ErrorCode>("ErrorCode");

    qmlRegisterUncreatableMetaObject(ProtocolEnumNS::staticMetaObject, "ProtocolEnum", 1, 0, "ProtocolEnum",
                                     onlyEnums);
    qmlRegisterUncreatableMetaObject(ProtocolEnumNS::staticMetaObject, "ProtocolEnum", 1, 0, "TransportProto",
                                     onlyEnums);
    qmlRegisterUncreatableMetaObject(ProtocolEnumNS::staticMetaObject, "ProtocolEnum", 1, 0, "ServiceType",
                                     onlyEnums);
    qmlRegisterUncreatableMetaObject(ContainerEnumNS::staticMetaObject, "ContainerEnum", 1, 0, "ContainerEnum",
                                     onlyEnums);

    qmlRegisterSingletonInstance("ContainerProps", 1, 0, "ContainerProps", containerProps);
    qmlRegisterSingletonInstance("ProtocolProps", 1, 0, "ProtocolProps", protocolProps);

    qmlRegisterUncreatableMetaObject(error_code_ns::staticMetaObject, "ErrorCode", 1, 0, "ErrorCode", onlyEnums);
}

} // namespace qelv

/*
 * Feeds two separate Qt registries in one pass: the meta-type names come first, then the QML
 * modules. The enumerations go to QML as whole namespace meta-objects, so the names QML sees come
 * from the enum declarations and not from a list kept here.
 */
#include "coreqmltypes.h"

#include "containerprops.h"
#include "errorcodes.h"
#include "protocolprops.h"

#include <QMetaType>
#include <QtQml/qqml.h>

namespace qelv {

void registerCoreQmlTypes(ContainerProps *containerProps, ProtocolProps *protocolProps)
{
    // Unqualified aliases, so that string-based connections and QVariant type names
    // written the short way resolve to the same types.
    qRegisterMetaType<DockerContainer>("DockerContainer");
    qRegisterMetaType<TransportProto>("TransportProto");
    qRegisterMetaType<Proto>("Proto");
    qRegisterMetaType<ServiceType>("ServiceType");
    qRegisterMetaType<ErrorCode>("ErrorCode");

    // One meta-object is registered under three QML names, so each of them exposes the same
    // enumerators with the same values. Dropping a name breaks the QML that uses it as a prefix.
    qmlRegisterUncreatableMetaObject(ProtocolEnumNS::staticMetaObject, "ProtocolEnum", 1, 0, "ProtocolEnum",
                                     uncreatableEnumsText);
    qmlRegisterUncreatableMetaObject(ProtocolEnumNS::staticMetaObject, "ProtocolEnum", 1, 0, "TransportProto",
                                     uncreatableEnumsText);
    qmlRegisterUncreatableMetaObject(ProtocolEnumNS::staticMetaObject, "ProtocolEnum", 1, 0, "ServiceType",
                                     uncreatableEnumsText);
    qmlRegisterUncreatableMetaObject(ContainerEnumNS::staticMetaObject, "ContainerEnum", 1, 0, "ContainerEnum",
                                     uncreatableEnumsText);

    // QML gets these very objects, so they must live in the thread of the engine that reads them.
    qmlRegisterSingletonInstance("ContainerProps", 1, 0, "ContainerProps", containerProps);
    qmlRegisterSingletonInstance("ProtocolProps", 1, 0, "ProtocolProps", protocolProps);

    qmlRegisterUncreatableMetaObject(error_code_ns::staticMetaObject, "ErrorCode", 1, 0, "ErrorCode",
                                     uncreatableEnumsText);
}

} // namespace qelv

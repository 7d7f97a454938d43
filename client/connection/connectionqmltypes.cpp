/*
 * Hands the Vpn states to Qt's meta-type system and to QML in one call, which must precede loading
 * QML that names them.
 */
#include "connectionqmltypes.h"

#include "connectionstate.h"
#include "coreqmltypes.h"

#include <QMetaType>
#include <QtQml/qqml.h>

void registerConnectionQmlTypes()
{
    qRegisterMetaType<Vpn::ConnectionState>("Vpn::ConnectionState");
    qmlRegisterUncreatableMetaObject(Vpn::staticMetaObject, "ConnectionState", 1, 0, "ConnectionState",
                                     qelv::uncreatableEnumsText);
}

/*
 * Checks what registerCoreQmlTypes makes visible to QML and to the meta-type system. The engine
 * built in initTestCase serves the QML tests, which wrap a snippet in a small document and look at
 * the value it evaluates to or the error it produces. The remaining tests load no document: one
 * looks enumerations up by short name, the other pins the order of the invokable methods in the
 * two property classes. Registration has to come first, since the imports resolve against the
 * registered types.
 */
#include "containerprops.h"
#include "coreqmltypes.h"
#include "errorcodes.h"
#include "protocolprops.h"

#include <QMetaMethod>
#include <QMetaType>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTest>

#include <memory>

using namespace qelv;

namespace {

// TransportProto and ServiceType have no import line of their own, so they must come in through
// one of these modules. Every line ends in a newline so that a document body can be appended
// directly.
const QByteArray imports = "import QtQml\n"
                           "import ContainerEnum 1.0\n"
                           "import ProtocolEnum 1.0\n"
                           "import ErrorCode 1.0\n"
                           "import ContainerProps 1.0\n"
                           "import ProtocolProps 1.0\n";

// Starting at methodOffset() leaves out what is inherited from QObject, and the Method filter
// leaves out signals and slots. A method that is overloaded or has a default argument gets one
// entry per form, so its name can repeat.
QStringList invokableNames(const QMetaObject &metaObject)
{
    QStringList names;
    for (int i = metaObject.methodOffset(); i < metaObject.methodCount(); ++i) {
        const QMetaMethod method = metaObject.method(i);
        if (method.methodType() == QMetaMethod::Method)
            names << QString::fromLatin1(method.name());
    }
    return names;
}

} // namespace

class TestCoreQmlTypes : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void expressions_data();
    void expressions();
    void enumerationsAreUncreatable_data();
    void enumerationsAreUncreatable();
    void metaTypes_data();
    void metaTypes();
    void invokableOrder();

private:
    // Registration receives the addresses of these two objects, so they are declared before the
    // engine: members are destroyed in reverse order, and the engine goes while both are still
    // alive.
    ContainerProps m_containerProps;
    ProtocolProps m_protocolProps;
    std::unique_ptr<QQmlEngine> m_engine;
};

void TestCoreQmlTypes::initTestCase()
{
    registerCoreQmlTypes(&m_containerProps, &m_protocolProps);
    m_engine = std::make_unique<QQmlEngine>();
}

void TestCoreQmlTypes::expressions_data()
{
    QTest::addColumn<QString>("expression");
    QTest::addColumn<QVariant>("expected");

    QTest::newRow("container value") << "ContainerEnum.Owg2" << QVariant(2);
    QTest::newRow("protocol value") << "ProtocolEnum.Socks5Proxy" << QVariant(10);
    QTest::newRow("service type under ProtocolEnum") << "ProtocolEnum.Vpn" << QVariant(1);
    QTest::newRow("transport under its own name") << "TransportProto.TcpAndUdp" << QVariant(2);
    QTest::newRow("service type under its own name") << "ServiceType.Other" << QVariant(2);
    // Other rows reach Xray as ProtocolEnum.Xray, so ServiceType must expose keys beyond the
    // service types.
    QTest::newRow("every enumeration under each name") << "ServiceType.Xray" << QVariant(5);
    QTest::newRow("error code") << "ErrorCode.ApiNotFoundError" << QVariant(1109);
    QTest::newRow("error code out of order") << "ErrorCode.ServerConnectionTimeoutError" << QVariant(1300);
    QTest::newRow("container stored name")
        << "ContainerProps.containerToString(ContainerEnum.Owg2)" << QVariant(QStringLiteral("ostrelo-owg2"));
    // The === operator converts nothing, so the enum returned by the C++ method must reach
    // JavaScript as the same type as the enum constant.
    QTest::newRow("container from its stored name")
        << "ContainerProps.containerFromString('ostrelo-xray') === ContainerEnum.Xray" << QVariant(true);
    QTest::newRow("default protocol compares with the protocol enumeration")
        << "ContainerProps.defaultProtocol(ContainerEnum.Owg2) === ProtocolEnum.Owg" << QVariant(true);
    QTest::newRow("container service")
        << "ContainerProps.containerService(ContainerEnum.SSXray) === ServiceType.None" << QVariant(true);
    QTest::newRow("protocol stored form") << "ProtocolProps.protoToString(ProtocolEnum.Xray)"
                                          << QVariant(QStringLiteral("xray"));
    QTest::newRow("transport overload with a protocol")
        << "ProtocolProps.transportProtoToString(TransportProto.Tcp, ProtocolEnum.Xray)"
        << QVariant(QStringLiteral("tcp"));
    QTest::newRow("transport overload without a protocol")
        << "ProtocolProps.transportProtoToString(TransportProto.TcpAndUdp)" << QVariant(QStringLiteral("tcpandudp"));
    QTest::newRow("default port") << "ProtocolProps.defaultPort(ProtocolEnum.Owg)" << QVariant(55424);
}

void TestCoreQmlTypes::expressions()
{
    QFETCH(QString, expression);
    QFETCH(QVariant, expected);

    QQmlComponent component(m_engine.get());
    component.setData(imports + "QtObject { property var result: " + expression.toUtf8() + " }\n", QUrl());
    std::unique_ptr<QObject> object(component.create());
    // create() returns null when the document does not compile, for example when an import is not
    // registered.
    QVERIFY2(object, qPrintable(component.errorString()));
    const QVariant result = object->property("result");
    // Comparing as text makes the numeric type that QML picks irrelevant: 55424 matches as an int
    // or as a double. An undefined result becomes an empty string, which no row expects.
    QCOMPARE(result.toString(), expected.toString());
    QCOMPARE(result.toBool(), expected.toBool());
}

void TestCoreQmlTypes::enumerationsAreUncreatable_data()
{
    QTest::addColumn<QString>("typeName");
    QTest::newRow("ContainerEnum") << "ContainerEnum";
    QTest::newRow("ProtocolEnum") << "ProtocolEnum";
    QTest::newRow("TransportProto") << "TransportProto";
    QTest::newRow("ServiceType") << "ServiceType";
    QTest::newRow("ErrorCode") << "ErrorCode";
}

void TestCoreQmlTypes::enumerationsAreUncreatable()
{
    QFETCH(QString, typeName);

    QQmlComponent component(m_engine.get());
    component.setData(imports + typeName.toUtf8() + " {}\n", QUrl());
    // The error arises while the document is compiled, so no create() call is needed. Checking the
    // reason text as well keeps an unrelated error, such as a failed import, from passing.
    QVERIFY(component.isError());
    QVERIFY2(component.errorString().contains(QStringLiteral("Error: only enums")),
             qPrintable(component.errorString()));
}

void TestCoreQmlTypes::metaTypes_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QMetaType>("type");

    QTest::newRow("DockerContainer") << QByteArray("DockerContainer")
                                     << QMetaType::fromType<ContainerEnumNS::DockerContainer>();
    QTest::newRow("Proto") << QByteArray("Proto") << QMetaType::fromType<ProtocolEnumNS::Proto>();
    QTest::newRow("TransportProto") << QByteArray("TransportProto")
                                    << QMetaType::fromType<ProtocolEnumNS::TransportProto>();
    QTest::newRow("ServiceType") << QByteArray("ServiceType") << QMetaType::fromType<ProtocolEnumNS::ServiceType>();
    QTest::newRow("ErrorCode") << QByteArray("ErrorCode") << QMetaType::fromType<error_code_ns::ErrorCode>();
}

void TestCoreQmlTypes::metaTypes()
{
    QFETCH(QByteArray, name);
    QFETCH(QMetaType, type);
    // fromName() finds a type only by a name it is registered under, and these names lack the
    // namespace. An unknown name gives an invalid QMetaType, which differs from the expected one.
    QCOMPARE(QMetaType::fromName(name), type);
}

void TestCoreQmlTypes::invokableOrder()
{
    // The meta-object lists methods in declaration order, so moving, adding or removing an
    // invokable in ContainerProps needs the same change here.
    QCOMPARE(invokableNames(ContainerProps::staticMetaObject),
             (QStringList{"containerFromString", "containerToString", "containerTypeToString",
                          "containerTypeToProtocolString", "allContainers", "containerHumanNames",
                          "containerDescriptions", "containerDetailedDescriptions", "protocolsForContainer",
                          "containerService", "defaultProtocol", "isSupportedByCurrentPlatform",
                          "fixedPortsForContainer"}));
    // transportProtoToString stands twice because it can be called with or without the protocol,
    // and each form has its own entry.
    QCOMPARE(invokableNames(ProtocolProps::staticMetaObject),
             (QStringList{"allProtocols", "transportProtoFromString", "transportProtoToString",
                          "transportProtoToString", "protoFromString", "protoToString", "protocolHumanNames",
                          "protocolDescriptions", "protocolService", "getPortForInstall", "defaultPort",
                          "defaultPortChangeable", "defaultTransportProto", "defaultTransportProtoChangeable",
                          "key_proto_config_data", "key_proto_config_path"}));
}

QTEST_GUILESS_MAIN(TestCoreQmlTypes)
#include "tst_coreqmltypes.moc"

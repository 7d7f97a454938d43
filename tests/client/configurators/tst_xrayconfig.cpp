/*
 * Checks how a value is written into a JSON object at a path of keys and indexes, and what the
 * builders of Xray outbounds, inbounds and server lists return. Results are compared as compact
 * text, so member names, value types and array order all count. QJsonObject keeps its keys sorted,
 * which is why the expected texts list members alphabetically, whatever order the code wrote them
 * in.
 */
#include "jsonpath.h"
#include "xrayconfig.h"

#include "jsontesting.h"

#include <QJsonDocument>
#include <QTest>

using namespace jsontesting;

class TestXrayConfig : public QObject
{
    Q_OBJECT

private slots:
    void setJsonValueText_data();
    void setJsonValueText();
    void setJsonValueTypes();
    void setJsonValueKeepsSiblings();
    void pathSteps();
    void outboundAndInbound();
    void serverLists_data();
    void serverLists();
};

void TestXrayConfig::setJsonValueText_data()
{
    QTest::addColumn<QJsonObject>("root");
    QTest::addColumn<JsonPath>("path");
    QTest::addColumn<QJsonObject>("expected");

    // The step after a key decides what is created under it: "vnext" is followed by 0 and becomes
    // an array, element 0 is followed by "users" and becomes an object.
    QTest::newRow("empty root gets every level created")
        << QJsonObject() << JsonPath{"settings", "vnext", 0, "users", 0, "id"}
        << jsonObject(R"({"settings":{"vnext":[{"users":[{"id":"v"}]}]}})");
    QTest::newRow("index past the end fills the gap with nulls")
        << QJsonObject() << JsonPath{"list", 2} << jsonObject(R"({"list":[null,null,"v"]})");
    // The old text under "a" is lost, while its neighbour "b" at the root must survive.
    QTest::newRow("a text where an object is needed is replaced")
        << jsonObject(R"({"a":"text","b":1})") << JsonPath{"a", "b"} << jsonObject(R"({"a":{"b":"v"},"b":1})");
    QTest::newRow("an object where an array is needed is replaced")
        << jsonObject(R"({"a":{"x":1}})") << JsonPath{"a", 0} << jsonObject(R"({"a":["v"]})");
    QTest::newRow("an index inside a longer array replaces only that element")
        << jsonObject(R"({"a":[1,2,3,4]})") << JsonPath{"a", 1} << jsonObject(R"({"a":[1,"v",3,4]})");
    QTest::newRow("an existing member is overwritten")
        << jsonObject(R"({"a":{"b":{"c":true}}})") << JsonPath{"a", "b", "c"} << jsonObject(R"({"a":{"b":{"c":"v"}}})");
}

void TestXrayConfig::setJsonValueText()
{
    QFETCH(QJsonObject, root);
    QFETCH(JsonPath, path);
    QFETCH(QJsonObject, expected);
    // QFETCH made root a local copy, so writing into it leaves the row's data alone.
    setJsonValue(root, QStringLiteral("v"), path);
    QCOMPARE(compactJson(root), compactJson(expected));
}

void TestXrayConfig::setJsonValueTypes()
{
    QJsonObject root;
    setJsonValue(root, 443, {"n"});
    setJsonValue(root, true, {"b"});
    setJsonValue(root, QJsonArray{"h2", "http/1.1"}, {"a"});
    // A char pointer converts to bool by a built-in conversion, which C++ prefers to a class
    // conversion such as QString's.
    setJsonValue(root, "literal", {"s"});
    QCOMPARE(compactJson(root), QByteArray(R"({"a":["h2","http/1.1"],"b":true,"n":443,"s":"literal"})"));
    // QJsonValue reports integers as doubles too, so this tells the number 443 from the text
    // "443".
    QVERIFY(root.value("n").isDouble());
    QVERIFY(root.value("s").isString()); // a string literal must not turn into a boolean
}

void TestXrayConfig::setJsonValueKeepsSiblings()
{
    QJsonObject root;
    setJsonValue(root, "id", {"settings", "vnext", 0, "users", 0, "id"});
    // Writes beside "users" in the element the first call created; replacing element 0 instead of
    // extending it would lose the id.
    setJsonValue(root, 443, {"settings", "vnext", 0, "port"});
    setJsonValue(root, "none", {"settings", "vnext", 0, "users", 0, "encryption"});
    QCOMPARE(compactJson(root),
             QByteArray(R"({"settings":{"vnext":[{"port":443,"users":[{"encryption":"none","id":"id"}]}]}})"));
}

void TestXrayConfig::pathSteps()
{
    JsonPath path{"settings", 0};
    path.appendIndex(12);
    QCOMPARE(path.size(), 3);
    QCOMPARE(path.at(0).kind, JsonPathStep::Key);
    // A literal 0 is also a null pointer constant, yet it must become an index, not a key.
    QCOMPARE(path.at(1).kind, JsonPathStep::Index);
    QCOMPARE(path.at(1).text, QStringLiteral("0"));
    QCOMPARE(path.at(2).text, QStringLiteral("12"));
    // Pins the numeric values, so reordering the enumerators fails here.
    QCOMPARE(int(JsonPathStep::Key), 1);
    QCOMPARE(int(JsonPathStep::Index), 0);
}

void TestXrayConfig::outboundAndInbound()
{
    const QJsonObject outbound = buildXrayOutbound("PROXY", "trojan", jsonObject(R"({"servers":[]})"), {}, {}, "0.0.0.0");
    QCOMPARE(compactJson(outbound),
             QByteArray(R"({"mux":{},"protocol":"trojan","sendThrough":"0.0.0.0","settings":{"servers":[]},)"
                        R"("streamSettings":{},"tag":"PROXY"})"));

    // Empty arguments still give all six members; none is left out.
    const QJsonObject empty = buildXrayOutbound({}, {}, {}, {}, {}, {});
    QCOMPARE(empty.size(), 6);

    const QJsonObject inbound = buildXrayInbound();
    QCOMPARE(compactJson(inbound),
             QByteArray(R"({"listen":"127.0.0.1","port":10808,"protocol":"socks","settings":{"udp":true}})"));
    QVERIFY(inbound.value("port").isDouble());
}

// count is how many records serverLists() takes from the front of its two fixed lists.
void TestXrayConfig::serverLists_data()
{
    QTest::addColumn<QByteArray>("shadowsocks");
    QTest::addColumn<QByteArray>("trojan");
    QTest::addColumn<int>("count");

    QTest::newRow("empty lists give an empty server array") << QByteArray(R"({"servers":[]})")
                                                            << QByteArray(R"({"servers":[]})") << 0;
    // Ports 1 and 65535 are the ends of the usable range. Trojan entries carry no method.
    QTest::newRow("records keep their order and ports are numbers")
        << QByteArray(R"({"servers":[{"address":"a.example","method":"aes-128-gcm","password":"p1","port":1},)"
                      R"({"address":"b.example","method":"none","password":"p2","port":65535}]})")
        << QByteArray(R"({"servers":[{"address":"a.example","password":"p1","port":1},)"
                      R"({"address":"b.example","password":"p2","port":65535}]})")
        << 2;
}

void TestXrayConfig::serverLists()
{
    QFETCH(QByteArray, shadowsocks);
    QFETCH(QByteArray, trojan);
    QFETCH(int, count);

    // The initialisers are positional and the two types differ: the port comes last here but first
    // for Trojan. Swapping two text fields would still compile and show only in the comparison.
    const QList<XrayShadowsocksServer> ss = {{"a.example", "aes-128-gcm", "p1", 1}, {"b.example", "none", "p2", 65535}};
    const QList<XrayTrojanServer> tr = {{1, "a.example", "p1"}, {65535, "b.example", "p2"}};
    QCOMPARE(compactJson(buildShadowsocksServers(ss.mid(0, count))), shadowsocks);
    QCOMPARE(compactJson(buildTrojanServers(tr.mid(0, count))), trojan);
}

// Runs without an application object, so a test added here cannot rely on an event loop.
QTEST_APPLESS_MAIN(TestXrayConfig)
#include "tst_xrayconfig.moc"

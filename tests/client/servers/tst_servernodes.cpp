/*
 * Checks how ServersModel reads node addresses, ports and weights out of a server row, and which
 * host and port it derives for dialling. Functions ending in _data fill tables whose rows Qt Test
 * passes, one at a time, to the slot of the same name. The earlier groups hand a JSON row straight
 * to functions called on the class, while dialTargets and rowSlotsOutsideTheRows ask a model that
 * the fixture builds over given rows. The store and the shared settings come from initTestCase,
 * which Qt Test runs before the other slots.
 */
#include "serverstesting.h"

#include <QJsonDocument>
#include <QTest>

using serverstesting::json;

namespace {

// A row whose only container carries the outbounds as an Xray configuration text.
QJsonObject rowWithOutbounds(const char *outbounds, const char *rowKeys = "{}")
{
    QJsonObject row = json(rowKeys);
    // The caller passes a bare array in single quotes. It is wrapped in an object, parsed and
    // written out again, so that the config key holds proper JSON text, which is a string and not
    // a nested object.
    const QJsonObject config = json(QByteArray("{'outbounds': ").append(outbounds).append("}").constData());
    // Inserting replaces a containers key that rowKeys may have brought along, so the row ends up
    // with exactly this one container.
    row.insert("containers", QJsonArray{QJsonObject{
        {"container", "ostrelo-xray"},
        {"xray", QJsonObject{{"config", QString::fromUtf8(QJsonDocument(config).toJson(QJsonDocument::Compact))}}}}});
    return row;
}

} // namespace

class TestServerNodes : public QObject, protected serverstesting::ServersModelFixture
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(setUpStore("nodes"));
        m_settings = std::make_shared<Settings>();
    }

    void nodeIps_data()
    {
        QTest::addColumn<QJsonObject>("row");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("endpoints: trimmed, spaced repeat and empty address dropped")
            << json("{'endpoints': [{'ip': ' 10.0.0.1 '}, {'ip': '10.0.0.1'}, {'ip': ''}, {'ip': '10.0.0.2'}], "
                    "'node_ips': ['192.0.2.9']}")
            << QStringList{"10.0.0.1", "10.0.0.2"};
        QTest::newRow("letter case makes two addresses")
            << json("{'node_ips': ['node.example.test', 'Node.example.test']}")
            << QStringList{"node.example.test", "Node.example.test"};
        // An empty endpoints array counts like a missing one. The fallback list is trimmed and
        // freed of repeats in the same way, so two spellings give one address.
        QTest::newRow("empty endpoints fall back to node_ips")
            << json("{'endpoints': [], 'node_ips': [' 192.0.2.1', '192.0.2.1 ']}") << QStringList{"192.0.2.1"};
        // The hostName of a row is not a node address, so the answer is an empty list.
        QTest::newRow("neither key") << json("{'hostName': '192.0.2.1'}") << QStringList();
    }

    void nodeIps()
    {
        QFETCH(QJsonObject, row);
        QFETCH(QStringList, expected);
        QCOMPARE(ServersModel::nodeIpsOf(row), expected);
    }

    void nodeArraysFromEndpoints_data()
    {
        QTest::addColumn<QJsonObject>("row");
        QTest::addColumn<QJsonObject>("expected");

        // Traced: text '51820' becomes the number 51820, port 70000 exceeds 65535 and is dropped,
        // and '3' becomes 3. Weight 100 gets no entry; it is what weightForNodeIp answers anyway
        // when nothing is stored. The third element repeats the first address and adds nothing.
        QTest::newRow("mixed ports and weights, text and numbers, a repeated address")
            << json("{'endpoints': [{'ip': ' 10.0.0.1 ', 'port': '51820', 'weight': 100}, "
                    "{'ip': '10.0.0.2', 'port': 70000, 'weight': '3'}, {'ip': '10.0.0.1'}]}")
            << json("{'node_ips': ['10.0.0.1', '10.0.0.2'], 'node_ports': {'10.0.0.1': 51820}, "
                    "'node_weights': {'10.0.0.2': 3}}");
        // JSON numbers are doubles, so 443.0 has to pass as 443, while 2.5 must not be cut down to
        // 2. Weight 0 is not stored either, which leaves only the 7.
        QTest::newRow("integral number port counts, fractional weight and weight 0 do not")
            << json("{'endpoints': [{'ip': 'a.example.test', 'port': 443.0, 'weight': 2.5}, "
                    "{'ip': 'b.example.test', 'port': '8443', 'weight': 0}, {'ip': 'c.example.test', 'weight': 7}]}")
            << json("{'node_ips': ['a.example.test', 'b.example.test', 'c.example.test'], "
                    "'node_ports': {'a.example.test': 443, 'b.example.test': 8443}, "
                    "'node_weights': {'c.example.test': 7}}");
        // Maps from an earlier state must not outlive the endpoints they belonged to. Neither port
        // 0 nor 'x' is valid and weight 100 is the default, so both maps go, even node_weights in
        // its array form.
        QTest::newRow("nothing valid removes the older maps and rewrites node_ips")
            << json("{'endpoints': [{'ip': '10.0.0.5', 'port': 0, 'weight': 100}, {'ip': '10.0.0.6', 'port': 'x'}], "
                    "'node_ips': ['192.0.2.1'], 'node_ports': {'192.0.2.1': 443}, 'node_weights': [5]}")
            << json("{'node_ips': ['10.0.0.5', '10.0.0.6']}");
        QTest::newRow("empty endpoints leave the row as it was")
            << json("{'endpoints': [], 'node_ips': ['192.0.2.1'], 'node_ports': [8443]}")
            << json("{'node_ips': ['192.0.2.1'], 'node_ports': [8443]}");
        QTest::newRow("endpoints that are no array leave the row as it was")
            << json("{'endpoints': '10.0.0.1', 'node_weights': {'192.0.2.1': 4}}")
            << json("{'node_weights': {'192.0.2.1': 4}}");
    }

    void nodeArraysFromEndpoints()
    {
        QFETCH(QJsonObject, row);
        QFETCH(QJsonObject, expected);

        QJsonObject rewritten = row;
        ServersModel::applyEndpointsToNodeArrays(rewritten);
        // The tables name only the keys expected beside endpoints. The original endpoints value is
        // added here, which also proves that the rewrite leaves it untouched, spaces and invalid
        // ports included.
        const QJsonValue endpoints = row.value("endpoints");
        if (!endpoints.isUndefined())
            expected.insert("endpoints", endpoints);
        QCOMPARE(rewritten, expected);
    }

    void portForNodeIp_data()
    {
        QTest::addColumn<QJsonObject>("row");
        QTest::addColumn<QString>("ip");
        QTest::addColumn<int>("expected");

        // Must equal the 1000 that portForNodeIp passes below. No row contains this number, so
        // seeing it proves that neither source gave a port.
        const int fallback = 1000;
        QTest::newRow("endpoint port before node_ports")
            << json("{'endpoints': [{'ip': ' 10.0.0.1', 'port': '51820'}], 'node_ports': {'10.0.0.1': 443}}")
            << "10.0.0.1" << 51820;
        // 65536 is one above the highest port. An invalid endpoint port does not end the search:
        // node_ports is asked next, and its text '8443' is read as a number.
        QTest::newRow("endpoint port out of range falls to node_ports")
            << json("{'endpoints': [{'ip': '10.0.0.1', 'port': 65536}], 'node_ports': {'10.0.0.1': '8443'}}")
            << "10.0.0.1" << 8443;
        QTest::newRow("node_ports text 0 gives the fallback")
            << json("{'node_ports': {'10.0.0.1': '0'}}") << "10.0.0.1" << fallback;
        QTest::newRow("node_ports null gives the fallback")
            << json("{'node_ports': {'10.0.0.1': null}}") << "10.0.0.1" << fallback;
        QTest::newRow("node_ports without the address gives the fallback")
            << json("{'node_ports': {'10.0.0.2': 8443}}") << "10.0.0.1" << fallback;
        QTest::newRow("node_ports array parallel to node_ips")
            << json("{'node_ips': ['10.0.0.1'], 'node_ports': [8443]}") << "10.0.0.1" << 8443;
        QTest::newRow("node_ports array shorter than node_ips")
            << json("{'node_ips': ['10.0.0.9', '10.0.0.1'], 'node_ports': [8443]}") << "10.0.0.1" << fallback;
        QTest::newRow("node_ips element compared untrimmed")
            << json("{'node_ips': [' 10.0.0.1'], 'node_ports': [8443]}") << "10.0.0.1" << fallback;
        QTest::newRow("no node data") << json("{'port': 22}") << "10.0.0.1" << fallback;
    }

    void portForNodeIp()
    {
        QFETCH(QJsonObject, row);
        QFETCH(QString, ip);
        QFETCH(int, expected);
        QCOMPARE(ServersModel::portForNodeIp(row, ip, 1000), expected);
    }

    void weightForNodeIp_data()
    {
        QTest::addColumn<QJsonObject>("row");
        QTest::addColumn<QString>("ip");
        QTest::addColumn<int>("expected");

        QTest::newRow("endpoints weight as text")
            << json("{'endpoints': [{'ip': '10.0.0.1', 'weight': '3'}]}") << "10.0.0.1" << 3;
        // Differs from the port lookup: with endpoints present, node_weights is not consulted,
        // even for an address the endpoints do not list. The stored 7 is ignored and the default
        // 100 returned.
        QTest::newRow("endpoints are the only source once present")
            << json("{'endpoints': [{'ip': '10.0.0.2'}], 'node_weights': {'10.0.0.1': 7}}") << "10.0.0.1" << 100;
        QTest::newRow("endpoints weight 0 is the default")
            << json("{'endpoints': [{'ip': '10.0.0.1', 'weight': 0}]}") << "10.0.0.1" << 100;
        QTest::newRow("node_weights -2 is the default")
            << json("{'node_weights': {'10.0.0.1': -2}}") << "10.0.0.1" << 100;
        QTest::newRow("node_weights object") << json("{'node_weights': {'10.0.0.1': 7}}") << "10.0.0.1" << 7;
        QTest::newRow("node_weights array parallel to node_ips")
            << json("{'node_ips': ['10.0.0.9', '10.0.0.1'], 'node_weights': [5, 9]}") << "10.0.0.1" << 9;
        QTest::newRow("node_weights array shorter than node_ips")
            << json("{'node_ips': ['10.0.0.9', '10.0.0.1'], 'node_weights': [5]}") << "10.0.0.1" << 100;
        QTest::newRow("address in no source") << json("{'node_ips': ['10.0.0.1']}") << "10.0.0.7" << 100;
    }

    void weightForNodeIp()
    {
        QFETCH(QJsonObject, row);
        QFETCH(QString, ip);
        QFETCH(int, expected);
        QCOMPARE(ServersModel::weightForNodeIp(row, ip), expected);
    }

    void hostOfEndpoint_data()
    {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<QString>("host");

        QTest::newRow("name and port") << "node.example.test:51820" << "node.example.test";
        QTest::newRow("bracketed IPv6 keeps its brackets") << "[2001:db8::1]:443" << "[2001:db8::1]";
        // Cutting at a colon in first position would leave an empty host, so the text comes back
        // whole.
        QTest::newRow("colon at the start") << ":443" << ":443";
        QTest::newRow("no port") << "node.example.test" << "node.example.test";
    }

    void hostOfEndpoint()
    {
        QFETCH(QString, endpoint);
        QFETCH(QString, host);
        QCOMPARE(ServersModel::hostOfEndpoint(endpoint), host);
    }

    void dialTargets_data()
    {
        QTest::addColumn<QJsonObject>("row");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("hysteriaPort");
        QTest::addColumn<int>("endpointPort");

        QTest::newRow("own port as a number wins")
            << rowWithOutbounds("[{'protocol': 'hysteria2', 'settings': {'address': 'h.example.test', 'port': 4443}}]",
                                "{'port': 8443}")
            << "h.example.test" << 4443 << 8443;
        // A text port is refused in the row but accepted in the outbound. '22' is skipped, so
        // endpointPort falls to the Hysteria port 4443. The ':7' is cut from the address and used
        // for neither port.
        QTest::newRow("own port as text counts as none")
            << rowWithOutbounds("[{'protocol': 'hysteria2', 'settings': {'address': 'h.example.test:7', 'port': '4443'}}]",
                                "{'port': '22'}")
            << "h.example.test" << 4443 << 4443;
        QTest::newRow("bracketed IPv6 with port keeps its brackets, port 0 dials 443")
            << rowWithOutbounds("[{'protocol': 'hysteria2', 'settings': {'address': '[2001:db8::7]:443', 'port': 0}}]")
            << "[2001:db8::7]" << 0 << 443;
        QTest::newRow("text after the last colon is no port: the whole address")
            << rowWithOutbounds("[{'protocol': 'hysteria', 'settings': {'address': 'h.example.test:quic'}}]")
            << "h.example.test:quic" << 0 << 443;
        // An entry in servers takes precedence over the settings around it: port 9443 is used and
        // not 1. Within the entry serverName is preferred to address as the host.
        QTest::newRow("first server of a Hysteria outbound")
            << rowWithOutbounds("[{'protocol': 'hysteria2', 'settings': {'port': 1, 'servers': "
                                "[{'address': '192.0.2.4', 'serverName': 'sni.example.test', 'port': 9443}]}}]")
            << "sni.example.test" << 9443 << 9443;
        // 'Hysteria2' with a capital letter matches nothing, hence the empty host and port 0. The
        // vless server has an empty address and is passed over with its port 2; the trojan server
        // then supplies 8080 from text.
        QTest::newRow("protocol differing in case only is no Hysteria outbound; proxy port")
            << rowWithOutbounds("[{'protocol': 'Hysteria2', 'settings': {'address': 'x.example.test', 'port': 1}}, "
                                "{'protocol': 'vless', 'settings': {'servers': [{'address': '', 'port': 2}]}}, "
                                "{'protocol': 'trojan', 'settings': {'servers': [{'address': '192.0.2.6', 'port': '8080'}]}}]")
            << "" << 0 << 8080;
        QTest::newRow("proxy server without a port dials 443")
            << rowWithOutbounds("[{'protocol': 'vless', 'settings': {'servers': [{'address': '192.0.2.6'}]}}]")
            << "" << 0 << 443;
        QTest::newRow("no outbounds dial 443") << json("{'hostName': '192.0.2.1'}") << "" << 0 << 443;
    }

    void dialTargets()
    {
        QFETCH(QJsonObject, row);
        QFETCH(QString, host);
        QFETCH(int, hysteriaPort);
        QFETCH(int, endpointPort);

        auto model = modelOver({row});
        QCOMPARE(model->hysteriaDialHost(0), host);
        QCOMPARE(model->hysteriaDialPort(0), hysteriaPort);
        QCOMPARE(model->endpointPort(0), endpointPort);
    }

    void rowSlotsOutsideTheRows()
    {
        auto model = modelOver({json("{'port': 8443, 'endpoints': [{'ip': '10.0.0.1', 'weight': 5}]}")});
        // Index 1 is one past the only row. The answer must be the plain default 443 and not the
        // 8443 of row 0.
        QCOMPARE(model->endpointPort(1), 443);
        QCOMPARE(model->endpointPort(-1), 443);
        QCOMPARE(model->hysteriaDialPort(1), 0);

        // The weight is read from the processed row only.
        model->setProcessedServerIndex(-1);
        QCOMPARE(model->endpointWeight("10.0.0.1"), 100);
        model->setProcessedServerIndex(0);
        QCOMPARE(model->endpointWeight("10.0.0.1"), 5);
    }
};

// The tests need no GUI, so a QCoreApplication is enough. The moc include below is required
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestServerNodes)
#include "tst_servernodes.moc"

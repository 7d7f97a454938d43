/*
 * Pins down the protocol properties table: stored names, display names, ports, transports, config
 * keys and version suffixes. Expected values are written out by hand in the _data slots, so a
 * change to the table has to be repeated here on purpose. Most checks are pure lookups, while
 * randomInstallPorts samples a generator many times and translationContexts temporarily installs a
 * translator in the application. The stored forms carry the most weight, since protoToString and
 * protoFromString must be exact inverses and the config keys are built on the same text.
 */
#include "protocolprops.h"

#include "contextmarkingtranslator.h"
#include "metaenumkeys.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QSet>
#include <QTest>

using namespace qelv;
using P = qelv::ProtocolEnumNS::Proto;
using TP = qelv::ProtocolEnumNS::TransportProto;
using ST = qelv::ProtocolEnumNS::ServiceType;
using testsupport::ContextMarkingTranslator;

// Qt Test runs the private slots in declaration order. A slot named X_data fills a table first,
// and X then runs once per row, reading the columns by name through QFETCH.
class TestProtocolProps : public QObject
{
    Q_OBJECT

private slots:
    void metaEnumKeys();
    void protocolTable_data();
    void protocolTable();
    void protoFromString_data();
    void protoFromString();
    void transportForms_data();
    void transportForms();
    void randomInstallPorts_data();
    void randomInstallPorts();
    void configKeys_data();
    void configKeys();
    void versionSuffix_data();
    void versionSuffix();
    void debugStream();
    void translationContexts();
};

void TestProtocolProps::metaEnumKeys()
{
    // QStringList comparison is ordered, so this fixes both the spelling and the sequence of the
    // enumerators. Renaming or moving one fails here even if the rest still builds.
    QCOMPARE(testsupport::metaEnumKeys<P>(), (QStringList{"Any", "ShadowSocks", "WireGuard", "Owg", "L2tp", "Xray", "SSXray",
                                         "TorWebSite", "Dns", "Sftp", "Socks5Proxy"}));
    QCOMPARE(testsupport::metaEnumKeys<TP>(), (QStringList{"Udp", "Tcp", "TcpAndUdp"}));
    QCOMPARE(testsupport::metaEnumKeys<ST>(), (QStringList{"None", "Vpn", "Other"}));

    // The eleven keys above correspond to the values 0 to 10 without a gap, and allProtocols()
    // must list them in that order with Any included. A new protocol needs both the key list and
    // this bound extended.
    QList<P> all;
    for (int i = 0; i <= 10; ++i)
        all << static_cast<P>(i);
    QCOMPARE(ProtocolProps::allProtocols(), all);
}

// A port of -1 means the protocol has no default port. The stored text identifies a protocol but
// the display name doesn't: ShadowSocks and SSXray are both shown as "Shadowsocks", yet are stored
// as "shadowsocks" and "ssxray".
void TestProtocolProps::protocolTable_data()
{
    QTest::addColumn<P>("proto");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("name");
    QTest::addColumn<ST>("service");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("changeable");
    QTest::addColumn<TP>("transport");

    QTest::newRow("Any is stored as the empty text") << P::Any << "" << "" << ST::None << -1 << false << TP::Udp;
    QTest::newRow("ShadowSocks") << P::ShadowSocks << "shadowsocks" << "Shadowsocks" << ST::Vpn << 6789 << true
                                 << TP::TcpAndUdp;
    QTest::newRow("WireGuard") << P::WireGuard << "wireguard" << "WireGuard" << ST::Vpn << 51820 << true << TP::Udp;
    QTest::newRow("Owg") << P::Owg << "owg" << "OstreloWG" << ST::Vpn << 55424 << true << TP::Udp;
    QTest::newRow("L2tp") << P::L2tp << "l2tp" << "L2TP" << ST::Other << -1 << false << TP::Udp;
    QTest::newRow("Xray") << P::Xray << "xray" << "XRay" << ST::Vpn << 443 << true << TP::Tcp;
    QTest::newRow("SSXray is not a VPN service") << P::SSXray << "ssxray" << "Shadowsocks" << ST::None << -1
                                                 << false << TP::TcpAndUdp;
    QTest::newRow("TorWebSite") << P::TorWebSite << "torwebsite" << "Website in Tor network" << ST::Other << -1
                                << false << TP::Tcp;
    QTest::newRow("Dns port is fixed") << P::Dns << "dns" << "DNS Service" << ST::Other << 53 << false << TP::Udp;
    QTest::newRow("Sftp") << P::Sftp << "sftp" << "SFTP service" << ST::Other << 222 << true << TP::Tcp;
    QTest::newRow("Socks5Proxy") << P::Socks5Proxy << "socks5proxy" << "SOCKS5 proxy server" << ST::Other << 38080
                                 << true << TP::Tcp;
}

void TestProtocolProps::protocolTable()
{
    QFETCH(P, proto);
    QFETCH(QString, stored);
    QFETCH(QString, name);
    QFETCH(ST, service);
    QFETCH(int, port);
    QFETCH(bool, changeable);
    QFETCH(TP, transport);

    QCOMPARE(ProtocolProps::protoToString(proto), stored);
    // Together with the line above this is a round trip. For Any it runs through the empty text:
    // Any gives "", and "" gives Any again.
    QCOMPARE(ProtocolProps::protoFromString(stored), proto);
    const auto names = ProtocolProps::protocolHumanNames();
    // Any has no entry in the map, so value() falls back to an empty string, which is what its row
    // expects as name. The contains() check tells a missing entry from one that is present but
    // empty.
    QCOMPARE(names.contains(proto), proto != P::Any);
    QCOMPARE(names.value(proto), name);
    QCOMPARE(ProtocolProps::protocolService(proto), service);
    QCOMPARE(ProtocolProps::defaultPort(proto), port);
    QCOMPARE(ProtocolProps::defaultPortChangeable(proto), changeable);
    QCOMPARE(ProtocolProps::defaultTransportProto(proto), transport);
    // Holds for each row, including those whose default is TcpAndUdp: the port may be changeable
    // while the transport is not.
    QCOMPARE(ProtocolProps::defaultTransportProtoChangeable(proto), false);
    QVERIFY(ProtocolProps::protocolDescriptions().isEmpty());
}

// Matching is exact and case-sensitive, and text that matches nothing yields Any. A caller
// therefore can't tell an unknown name from an empty one by the result alone.
void TestProtocolProps::protoFromString_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<P>("expected");

    QTest::newRow("lower-case stored form") << "wireguard" << P::WireGuard;
    QTest::newRow("case matters") << "WireGuard" << P::Any;
    QTest::newRow("empty text") << "" << P::Any;
    QTest::newRow("the key of Any is not its stored form") << "any" << P::Any;
    QTest::newRow("trailing space does not match") << "xray " << P::Any;
    QTest::newRow("owg") << "owg" << P::Owg;
}

void TestProtocolProps::protoFromString()
{
    QFETCH(QString, text);
    QFETCH(P, expected);
    QCOMPARE(ProtocolProps::protoFromString(text), expected);
}

// Transport names are matched without regard to case, unlike protocol names, and are written back
// in lower case: "TcpAndUdp" is read as TcpAndUdp and stored as "tcpandudp". Unknown input falls
// back to Udp, so "quic" comes back as "udp".
void TestProtocolProps::transportForms_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<TP>("transport");
    QTest::addColumn<QString>("stored");

    QTest::newRow("udp") << "udp" << TP::Udp << "udp";
    QTest::newRow("capitals are accepted") << "TCP" << TP::Tcp << "tcp";
    QTest::newRow("mixed case both ways") << "TcpAndUdp" << TP::TcpAndUdp << "tcpandudp";
    QTest::newRow("an unknown transport is udp") << "quic" << TP::Udp << "udp";
    QTest::newRow("empty text is udp") << "" << TP::Udp << "udp";
}

void TestProtocolProps::transportForms()
{
    QFETCH(QString, text);
    QFETCH(TP, transport);
    QFETCH(QString, stored);

    QCOMPARE(ProtocolProps::transportProtoFromString(text), transport);
    QCOMPARE(ProtocolProps::transportProtoToString(transport), stored);
    // Passing a protocol as second argument must not alter the text; Xray serves as the sample.
    QCOMPARE(ProtocolProps::transportProtoToString(transport, P::Xray), stored);
}

// When random is true the fixed column is ignored, hence the 0. A changeable default port doesn't
// imply a random one: Xray and Sftp are changeable in protocolTable_data, but install on 443 and
// 222.
void TestProtocolProps::randomInstallPorts_data()
{
    QTest::addColumn<P>("proto");
    QTest::addColumn<bool>("random");
    QTest::addColumn<int>("fixed");

    QTest::newRow("ShadowSocks draws") << P::ShadowSocks << true << 0;
    QTest::newRow("WireGuard draws") << P::WireGuard << true << 0;
    QTest::newRow("Owg draws") << P::Owg << true << 0;
    QTest::newRow("Socks5Proxy draws") << P::Socks5Proxy << true << 0;
    QTest::newRow("Xray keeps 443") << P::Xray << false << 443;
    QTest::newRow("Dns keeps 53") << P::Dns << false << 53;
    QTest::newRow("Sftp keeps 222") << P::Sftp << false << 222;
    QTest::newRow("Any has none") << P::Any << false << -1;
    QTest::newRow("L2tp has none") << P::L2tp << false << -1;
}

void TestProtocolProps::randomInstallPorts()
{
    QFETCH(P, proto);
    QFETCH(bool, random);
    QFETCH(int, fixed);

    // Large enough to make the spread checks below dependable. Fixed protocols go through the same
    // loop, which shows that repeated calls keep returning the same port.
    constexpr int draws = 5000;
    QSet<int> seen;
    for (int i = 0; i < draws; ++i) {
        const int port = ProtocolProps::getPortForInstall(proto);
        if (random)
            QVERIFY2(port >= 30000 && port <= 49999, qPrintable(QString::number(port)));
        else
            QCOMPARE(port, fixed);
        seen.insert(port);
    }
    // About 4400 distinct ports are expected from 5000 uniform draws, well above the 2500 required
    // here.
    if (random) {
        // 5000 uniform draws from 20000 ports repeat little; a stuck generator repeats all.
        QVERIFY2(seen.size() > draws / 2, qPrintable(QString::number(seen.size())));
        // The ports 30000 to 30999 are a twentieth of the range, so about 250 draws should land
        // there, and about as many above 49000. Missing either end by chance is practically
        // impossible, so a failure points to a narrowed range.
        QVERIFY(*std::min_element(seen.begin(), seen.end()) < 31000);
        QVERIFY(*std::max_element(seen.begin(), seen.end()) > 49000);
    }
}

// The key is the stored form followed by a suffix. Any is stored as the empty text, so its key
// starts with the underscore.
void TestProtocolProps::configKeys_data()
{
    QTest::addColumn<P>("proto");
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("path");

    QTest::newRow("Xray") << P::Xray << "xray_config_data" << "xray_config_path";
    QTest::newRow("Owg") << P::Owg << "owg_config_data" << "owg_config_path";
    QTest::newRow("Any gives the bare suffix") << P::Any << "_config_data" << "_config_path";
}

void TestProtocolProps::configKeys()
{
    QFETCH(P, proto);
    QFETCH(QString, data);
    QFETCH(QString, path);
    QCOMPARE(ProtocolProps::key_proto_config_data(proto), data);
    QCOMPARE(ProtocolProps::key_proto_config_path(proto), path);
}

// The suffix depends on a JSON string that equals "2" or "1.5" exactly; a JSON number of the same
// value gives nothing. The text begins with a space, so it can be appended straight to a name.
void TestProtocolProps::versionSuffix_data()
{
    QTest::addColumn<QJsonObject>("config");
    QTest::addColumn<QString>("suffix");

    QTest::newRow("text 2") << QJsonObject{{"protocol_version", "2"}} << " (version 2)";
    QTest::newRow("text 1.5") << QJsonObject{{"protocol_version", "1.5"}} << " (version 1.5)";
    QTest::newRow("the number 2 is not a version text") << QJsonObject{{"protocol_version", 2}} << "";
    QTest::newRow("the number 1.5 is not a version text") << QJsonObject{{"protocol_version", 1.5}} << "";
    QTest::newRow("other versions have no suffix") << QJsonObject{{"protocol_version", "3"}} << "";
    QTest::newRow("the comparison is exact") << QJsonObject{{"protocol_version", "2 "}} << "";
    QTest::newRow("no version member") << QJsonObject{{"port", "51820"}} << "";
}

void TestProtocolProps::versionSuffix()
{
    QFETCH(QJsonObject, config);
    QFETCH(QString, suffix);
    QCOMPARE(protocolVersionSuffix(config), suffix);
}

void TestProtocolProps::debugStream()
{
    QString out;
    // The stream puts a space after each item. Any prints as empty text, so its own space follows
    // the one after "wireguard", giving two in a row, and one more trails "next".
    QDebug(&out).noquote() << P::WireGuard << P::Any << "next";
    QCOMPARE(out, QStringLiteral("wireguard  next "));
}

void TestProtocolProps::translationContexts()
{
    ContextMarkingTranslator translator;
    // Both texts must be fetched while the translator is installed. Earlier slots have already
    // called protocolHumanNames() without it, so a map cached on first use would come back here
    // without the marks.
    QCoreApplication::installTranslator(&translator);
    const auto names = ProtocolProps::protocolHumanNames();
    const QString suffix = protocolVersionSuffix(QJsonObject{{"protocol_version", "2"}});
    QCoreApplication::removeTranslator(&translator);

    // A marked text has the form context|source, so the prefix proves that the lookup used the
    // QObject context. Existing translations are keyed by that context and would no longer be
    // found under another one. DNS Service and OstreloWG carry no mark because they bypass
    // translation.
    QCOMPARE(names.value(P::Sftp), QStringLiteral("QObject|SFTP service"));
    QCOMPARE(names.value(P::Socks5Proxy), QStringLiteral("QObject|SOCKS5 proxy server"));
    QCOMPARE(names.value(P::Dns), QStringLiteral("DNS Service"));
    QCOMPARE(names.value(P::Owg), QStringLiteral("OstreloWG"));
    QCOMPARE(suffix, QStringLiteral("QObject| (version 2)"));
}

// Creates a QCoreApplication without a GUI, which installTranslator needs.
QTEST_GUILESS_MAIN(TestProtocolProps)
#include "tst_protocolprops.moc"

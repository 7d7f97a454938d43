#include "configuratorbase.h"
#include "messagelog.h"
#include "netns.h"
#include "settings.h"
#include "settingskeyring.h"
#include "testsupport.h"
#include "vpnconfigurationscontroller.h"
#include <QCoreApplication>

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

using qelv::DockerContainer;
using qelv::Proto;

namespace {

using DnsPair = std::pair<QString, QString>;

const DnsPair defaultDns{QStringLiteral("1.1.1.1"), QStringLiteral("1.0.0.1")};
const QJsonValue absent(QJsonValue::Undefined);

QString jsonText(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson());
}

// A stored container entry whose protocol object keeps the configuration as imports do.
QJsonObject containerWith(const QString &protocolKey, const QJsonObject &lastConfig)
{
    return {{protocolKey, QJsonObject{{QStringLiteral("last_config"), jsonText(lastConfig)}}}};
}

QJsonObject vlessOutbound()
{
    return QJsonDocument::fromJson(R"({"protocol": "vless", "settings": {"vnext": [{"address": "10.0.0.1",
        "port": 443, "users": [{"id": "2b7a0f4e-7c55-4c1c-9f5b-6e6f3f1f3f3f", "encryption": "none"}]}]}})")
        .object();
}

QJsonObject hysteria2Outbound()
{
    return QJsonDocument::fromJson(R"({"protocol": "hysteria2", "settings": {"servers": [{"address": "10.0.0.2",
        "port": 8443, "password": "secret"}], "obfs": {"type": "salamander", "salamander": {"password": "longenough"}}},
        "streamSettings": {"security": "tls", "tlsSettings": {"serverName": "example.test"}}})")
        .object();
}

} // namespace

class TestVpnConfigurationsController : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void otherServiceContainersGiveNothing_data();
    void otherServiceContainersGiveNothing();
    void noneContainerGivesOnlyServerKeys_data();
    void noneContainerGivesOnlyServerKeys();
    void createConfigurator_data();
    void createConfigurator();

    void dnsPlaceholders_data();
    void dnsPlaceholders();
    void dnsPlaceholdersInAssembly();
    void unsafeDnsIsRefused_data();
    void unsafeDnsIsRefused();

    void storedTextLookup_data();
    void storedTextLookup();
    void aliasKeys_data();
    void aliasKeys();

    void mtu_data();
    void mtu();
    void addressesAndRanges_data();
    void addressesAndRanges();
    void iniOnlyKeysAndKeepAlive_data();
    void iniOnlyKeysAndKeepAlive();

    void missingInboundsGetFreeSocksPort();
    void xrayCompletion_data();
    void xrayCompletion();
    void fallbackPortWhenNoPortIsFree();

private:
    QJsonObject assemble(const QJsonObject &containerConfig, DockerContainer container,
                         const QJsonObject &serverConfig = {}, const DnsPair &dns = defaultDns);

    std::unique_ptr<testsupport::TemporaryHome> m_home;
    std::shared_ptr<Settings> m_settings;
};

void TestVpnConfigurationsController::initTestCase()
{
    m_home = std::make_unique<testsupport::TemporaryHome>();
    QVERIFY(m_home->isValid());
    testsupport::useOwnSettingsKeyring("vpnconfig");
    m_settings = std::make_shared<Settings>();
}

void TestVpnConfigurationsController::cleanupTestCase()
{
    m_settings.reset();
    testsupport::removeSettingsKeyringEntries();
}

QJsonObject TestVpnConfigurationsController::assemble(const QJsonObject &containerConfig,
                                                      DockerContainer container,
                                                      const QJsonObject &serverConfig, const DnsPair &dns)
{
    m_settings->setMtuOverride(0);
    VpnConfigurationsController controller(m_settings);
    return controller.createVpnConfiguration(dns, serverConfig, containerConfig, container);
}

void TestVpnConfigurationsController::otherServiceContainersGiveNothing_data()
{
    QTest::addColumn<DockerContainer>("container");
    QTest::newRow("DNS") << DockerContainer::Dns;
    QTest::newRow("SFTP") << DockerContainer::Sftp;
    QTest::newRow("SOCKS5 proxy") << DockerContainer::Socks5Proxy;
    QTest::newRow("Tor website") << DockerContainer::TorWebSite;
}

void TestVpnConfigurationsController::otherServiceContainersGiveNothing()
{
    QFETCH(DockerContainer, container);
    const QJsonObject containerConfig = containerWith(QStringLiteral("dns"), {{"mtu", "1420"}});
    const QJsonObject server{{"hostName", "10.0.0.1"}, {"description", "own"}, {"config_version", 2}};
    QCOMPARE(assemble(containerConfig, container, server), QJsonObject());
}

void TestVpnConfigurationsController::noneContainerGivesOnlyServerKeys_data()
{
    QTest::addColumn<QJsonObject>("server");
    QTest::addColumn<QJsonObject>("expected");
    QTest::newRow("service entry")
        << QJsonObject{{"hostName", "vpn.example.test"}, {"description", "Home"}, {"config_version", 2},
                       {"dns1", "9.9.9.9"}}
        << QJsonObject{{"protocol", ""}, {"dns1", "1.1.1.1"}, {"dns2", "1.0.0.1"},
                       {"hostName", "vpn.example.test"}, {"description", "Home"}, {"config_version", 2}};
    QTest::newRow("own server without a version")
        << QJsonObject{{"hostName", "10.0.0.1"}}
        << QJsonObject{{"protocol", ""}, {"dns1", "1.1.1.1"}, {"dns2", "1.0.0.1"}, {"hostName", "10.0.0.1"},
                       {"description", ""}, {"config_version", 0}};
}

void TestVpnConfigurationsController::noneContainerGivesOnlyServerKeys()
{
    QFETCH(QJsonObject, server);
    QFETCH(QJsonObject, expected);
    const QJsonObject containerConfig = containerWith(QStringLiteral("owg"), {{"mtu", "1420"}});
    const QJsonObject result = assemble(containerConfig, DockerContainer::None, server);
    QCOMPARE(result, expected);
    QVERIFY(result.value("config_version").isDouble());
}

void TestVpnConfigurationsController::createConfigurator_data()
{
    QTest::addColumn<Proto>("protocol");
    QTest::addColumn<QString>("className");
    QTest::newRow("Shadowsocks") << Proto::ShadowSocks << "ShadowSocksConfigurator";
    QTest::newRow("WireGuard") << Proto::WireGuard << "WireguardConfigurator";
    QTest::newRow("owg") << Proto::Owg << "OwgConfigurator";
    QTest::newRow("Xray") << Proto::Xray << "XrayConfigurator";
    QTest::newRow("Shadowsocks over Xray") << Proto::SSXray << "XrayConfigurator";
    QTest::newRow("SFTP has none") << Proto::Sftp << "";
    QTest::newRow("Any has none") << Proto::Any << "";
}

void TestVpnConfigurationsController::createConfigurator()
{
    QFETCH(Proto, protocol);
    QFETCH(QString, className);
    VpnConfigurationsController controller(m_settings);
    const std::unique_ptr<ConfiguratorBase> configurator = controller.createConfigurator(protocol);
    if (className.isEmpty()) {
        QVERIFY(!configurator);
        return;
    }
    QVERIFY(configurator);
    QCOMPARE(QString::fromLatin1(configurator->metaObject()->className()), className);
    QVERIFY(!configurator->parent());
}

void TestVpnConfigurationsController::dnsPlaceholders_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("isApiConfig");
    QTest::addColumn<QString>("expected");
    QTest::newRow("primary twice, secondary once")
        << "DNS = $PRIMARY_DNS, $SECONDARY_DNS\n# $PRIMARY_DNS" << false
        << "DNS = 9.9.9.9, 149.112.112.112\n# 9.9.9.9";
    QTest::newRow("the service flag does not change the result")
        << "DNS = $PRIMARY_DNS, $SECONDARY_DNS" << true << "DNS = 9.9.9.9, 149.112.112.112";
    QTest::newRow("lower-case placeholders stay")
        << "DNS = $primary_dns, $Secondary_DNS" << false << "DNS = $primary_dns, $Secondary_DNS";
}

void TestVpnConfigurationsController::dnsPlaceholders()
{
    QFETCH(QString, text);
    QFETCH(bool, isApiConfig);
    QFETCH(QString, expected);
    const DnsPair dns{QStringLiteral("9.9.9.9"), QStringLiteral("149.112.112.112")};
    ConfiguratorBase configurator(m_settings);
    QCOMPARE(configurator.prepareConfig(dns, isApiConfig, text), expected);
    QString inPlace = text;
    ConfiguratorBase::substituteDnsPlaceholders(dns, inPlace);
    QCOMPARE(inPlace, expected);
}

void TestVpnConfigurationsController::dnsPlaceholdersInAssembly()
{
    const QJsonObject lastConfig{
        {"config", "[Interface]\nDNS = $PRIMARY_DNS, $SECONDARY_DNS\n"},
        {"dns_servers", QJsonArray{"$PRIMARY_DNS", "$SECONDARY_DNS"}},
    };
    const DnsPair dns{QStringLiteral("9.9.9.9"), QStringLiteral("149.112.112.112")};
    const QJsonObject cfg = assemble(containerWith("wireguard", lastConfig), DockerContainer::WireGuard,
                                     {{"config_version", 2}}, dns)
                                .value("wireguard_config_data")
                                .toObject();
    QCOMPARE(cfg.value("config").toString(), QStringLiteral("[Interface]\nDNS = 9.9.9.9, 149.112.112.112\n"));
    QCOMPARE(cfg.value("dns_servers").toArray(), (QJsonArray{"9.9.9.9", "149.112.112.112"}));
}

void TestVpnConfigurationsController::unsafeDnsIsRefused_data()
{
    QTest::addColumn<DnsPair>("dns");
    QTest::newRow("line break adds an INI line")
        << DnsPair{"1.1.1.1\nPostUp = /bin/true", "1.0.0.1"};
    QTest::newRow("carriage return") << DnsPair{"1.1.1.1", "1.0.0.1\r"};
    QTest::newRow("Unicode line separator") << DnsPair{"1.1.1.1", QString("1.0.0.1") + QChar(0x2028)};
    QTest::newRow("quote adds a JSON member")
        << DnsPair{R"(1.1.1.1", "allowed_ips": ["10.0.0.0/8"], "x": ")", "1.0.0.1"};
    QTest::newRow("escaped line break inside the JSON text")
        << DnsPair{"1.1.1.1", R"(1.0.0.1\nPostUp = /bin/true)"};
}

void TestVpnConfigurationsController::unsafeDnsIsRefused()
{
    QFETCH(DnsPair, dns);
    const QJsonObject lastConfig{{"config", "[Interface]\nDNS = $PRIMARY_DNS, $SECONDARY_DNS\n"},
                                 {"client_ip", "10.8.0.2"},
                                 {"dns", "$PRIMARY_DNS"}};
    testsupport::MessageLog log;
    QCOMPARE(assemble(containerWith("owg", lastConfig), DockerContainer::Owg, {}, dns), QJsonObject());
    const QStringList warnings = log.messages(QtWarningMsg);
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings.first().startsWith("[CONFIG] DNS server"), qPrintable(warnings.first()));
    QVERIFY(!warnings.first().contains("PostUp") && !warnings.first().contains("allowed_ips"));
}

void TestVpnConfigurationsController::storedTextLookup_data()
{
    const QJsonObject marked{{"hostName", "marked"}};
    QTest::addColumn<QJsonObject>("containerConfig");
    QTest::addColumn<QString>("expectedHost");
    QTest::newRow("last_config under the protocol key")
        << QJsonObject{{"owg", QJsonObject{{"last_config", jsonText(marked)}, {"config", "{}"}}}} << "marked";
    QTest::newRow("first object member holding a configuration")
        << QJsonObject{{"container", "ostrelo-owg"},
                       {"a-info", QJsonObject{{"port", 1}}},
                       {"ostrelo-owg", QJsonObject{{"last_config", jsonText(marked)}}},
                       {"z-other", QJsonObject{{"last_config", jsonText({{"hostName", "other"}})}}}}
        << "marked";
    QTest::newRow("config when there is no last_config")
        << QJsonObject{{"owg", QJsonObject{{"config", jsonText(marked)}}}} << "marked";
    QTest::newRow("container last_config when the protocol object has no text")
        << QJsonObject{{"owg", QJsonObject{{"port", "51820"}}}, {"last_config", jsonText(marked)}}
        << "marked";
    QTest::newRow("text that is not JSON still gets the WireGuard keys")
        << QJsonObject{{"owg", QJsonObject{{"last_config", "[Interface]"}}}} << "";
}

void TestVpnConfigurationsController::storedTextLookup()
{
    QFETCH(QJsonObject, containerConfig);
    QFETCH(QString, expectedHost);
    const QJsonObject cfg = assemble(containerConfig, DockerContainer::Owg).value("owg_config_data").toObject();
    QCOMPARE(cfg.value("hostName").toString(), expectedHost);
    QCOMPARE(cfg.value("mtu").toString(), QStringLiteral("1376"));
    QCOMPARE(cfg.value("allowed_ips").toArray(), QJsonArray{"0.0.0.0/0"});
}

void TestVpnConfigurationsController::aliasKeys_data()
{
    QTest::addColumn<DockerContainer>("container");
    QTest::addColumn<QJsonObject>("lastConfig");
    QTest::addColumn<QString>("iniKey");
    QTest::addColumn<QJsonValue>("expected");
    QTest::newRow("INI key wins over its alias")
        << DockerContainer::Owg << QJsonObject{{"junkPacketCount", 7}, {"Jc", "4"}} << "Jc" << QJsonValue("4");
    QTest::newRow("alias alone is copied with its JSON type")
        << DockerContainer::Owg2 << QJsonObject{{"junkPacketCount", 7}} << "Jc" << QJsonValue(7);
    QTest::newRow("last alias of the table")
        << DockerContainer::WireGuard << QJsonObject{{"maxHandshakeAttempts", "9"}} << "MaxHandshakeAttempts"
        << QJsonValue("9");
    QTest::newRow("Shadowsocks over Xray gets aliases too")
        << DockerContainer::SSXray << QJsonObject{{"specialJunk1", "<b 0x01>"}} << "I1" << QJsonValue("<b 0x01>");
}

void TestVpnConfigurationsController::aliasKeys()
{
    QFETCH(DockerContainer, container);
    QFETCH(QJsonObject, lastConfig);
    QFETCH(QString, iniKey);
    QFETCH(QJsonValue, expected);
    const Proto protocol = qelv::ContainerProps::defaultProtocol(container);
    const QJsonObject cfg = assemble(containerWith(qelv::ProtocolProps::protoToString(protocol), lastConfig),
                                     container)
                                .value(qelv::ProtocolProps::key_proto_config_data(protocol))
                                .toObject();
    QCOMPARE(cfg.value(iniKey), expected);
    for (auto it = lastConfig.constBegin(); it != lastConfig.constEnd(); ++it)
        QCOMPARE(cfg.value(it.key()), it.value());
}

void TestVpnConfigurationsController::mtu_data()
{
    QTest::addColumn<bool>("withSettings");
    QTest::addColumn<int>("mtuOverride");
    QTest::addColumn<int>("lastApplied");
    QTest::addColumn<QJsonValue>("storedMtu");
    QTest::addColumn<QString>("ini");
    QTest::addColumn<QString>("expectedMtu");
    QTest::addColumn<QString>("expectedIni");
    QTest::addColumn<int>("expectedLastApplied");

    QTest::newRow("numeric JSON mtu becomes the default and is recorded")
        << true << 0 << 1400 << QJsonValue(1420) << "" << "1376" << "" << 1376;
    QTest::newRow("stored mtu text is recorded")
        << true << 0 << 0 << QJsonValue("1420") << "" << "1420" << "" << 1420;
    QTest::newRow("the recorded mtu is not stored again")
        << true << 0 << 1420 << QJsonValue("1420") << "" << "1420" << "" << 1420;
    QTest::newRow("non-numeric mtu stores nothing")
        << true << 0 << 900 << QJsonValue("auto") << "" << "auto" << "" << 900;
    QTest::newRow("override rewrites every MTU line")
        << true << 1280 << 0 << QJsonValue("1420") << "[Interface]\nMTU = 1420\n  \tMTU=1400\nAddress = 10.8.0.2/32"
        << "1280" << "[Interface]\nMTU = 1280\nMTU = 1280\nAddress = 10.8.0.2/32" << 1280;
    QTest::newRow("override inserts a line after [Interface]")
        << true << 1280 << 0 << QJsonValue("1420") << "[Interface]\nAddress = 10.8.0.2/32\n"
        << "1280" << "[Interface]\nMTU = 1280\nAddress = 10.8.0.2/32\n" << 1280;
    QTest::newRow("lower-case mtu line is not an MTU line")
        << true << 1280 << 0 << QJsonValue("1420") << "[Interface]\nmtu = 1420\n"
        << "1280" << "[Interface]\nMTU = 1280\nmtu = 1420\n" << 1280;
    QTest::newRow("override with neither an MTU line nor [Interface] keeps the text")
        << true << 1280 << 0 << absent << "PrivateKey = x" << "1280" << "PrivateKey = x" << 1280;
    QTest::newRow("override already recorded stores nothing")
        << true << 1280 << 1280 << QJsonValue("1420") << "[Interface]\nMTU = 1420"
        << "1280" << "[Interface]\nMTU = 1280" << 1280;
    QTest::newRow("negative override changes nothing")
        << true << -1 << 900 << QJsonValue("1420") << "[Interface]\nMTU = 1420" << "1420" << "[Interface]\nMTU = 1420"
        << 900;
    QTest::newRow("no settings facade: default only")
        << false << 1280 << 900 << QJsonValue("") << "[Interface]\nMTU = 1420" << "1376" << "[Interface]\nMTU = 1420"
        << 900;
}

void TestVpnConfigurationsController::mtu()
{
    QFETCH(bool, withSettings);
    QFETCH(int, mtuOverride);
    QFETCH(int, lastApplied);
    QFETCH(QJsonValue, storedMtu);
    QFETCH(QString, ini);
    QFETCH(QString, expectedMtu);
    QFETCH(QString, expectedIni);
    QFETCH(int, expectedLastApplied);

    m_settings->setMtuOverride(mtuOverride);
    m_settings->setLastAppliedMtu(lastApplied);
    QSignalSpy recorded(m_settings.get(), &Settings::lastAppliedMtuChanged);

    QJsonObject lastConfig;
    if (!storedMtu.isUndefined())
        lastConfig.insert("mtu", storedMtu);
    if (!ini.isEmpty())
        lastConfig.insert("config", ini);
    VpnConfigurationsController controller(withSettings ? m_settings : nullptr);
    const QJsonObject cfg = controller
                                .createVpnConfiguration(defaultDns, {}, containerWith("owg", lastConfig),
                                                        DockerContainer::Owg)
                                .value("owg_config_data")
                                .toObject();

    QCOMPARE(cfg.value("mtu"), QJsonValue(expectedMtu));
    QCOMPARE(cfg.value("config").toString(), expectedIni);
    QCOMPARE(m_settings->lastAppliedMtu(), expectedLastApplied);
    QCOMPARE(recorded.count(), expectedLastApplied == lastApplied ? 0 : 1);
}

void TestVpnConfigurationsController::addressesAndRanges_data()
{
    QTest::addColumn<QJsonObject>("lastConfig");
    QTest::addColumn<QString>("iniPlace");
    QTest::addColumn<QString>("ini");
    QTest::addColumn<QJsonValue>("expectedClientIp");
    QTest::addColumn<QJsonArray>("expectedRanges");

    const QString dualStack = "[Peer]\nAllowedIPs = 0.0.0.0/0, ::/0\n";
    QTest::newRow("IPv4 client drops IPv6 ranges")
        << QJsonObject{{"client_ip", "10.8.0.2"}} << "last_config" << dualStack << QJsonValue("10.8.0.2")
        << QJsonArray{"0.0.0.0/0"};
    QTest::newRow("IPv6 client keeps both")
        << QJsonObject{{"client_ip", "fd00::2"}} << "last_config" << dualStack << QJsonValue("fd00::2")
        << QJsonArray{"0.0.0.0/0", "::/0"};
    QTest::newRow("dual-stack Address line gives the client address")
        << QJsonObject{} << "last_config" << "[Interface]\nAddress = 10.8.0.2/32, fd00::2/128 \n" + dualStack
        << QJsonValue("10.8.0.2/32, fd00::2/128") << QJsonArray{"0.0.0.0/0", "::/0"};
    QTest::newRow("only IPv6 ranges on an IPv4 client fall back to the default")
        << QJsonObject{} << "last_config" << "Address = 10.8.0.2/32\nAllowedIPs = ::/0, 2000::/3"
        << QJsonValue("10.8.0.2/32") << QJsonArray{"0.0.0.0/0"};
    QTest::newRow("no AllowedIPs line")
        << QJsonObject{{"client_ip", "10.8.0.2"}} << "last_config" << "[Interface]\nAddress = 10.8.0.2/32"
        << QJsonValue("10.8.0.2") << QJsonArray{"0.0.0.0/0"};
    QTest::newRow("stored ranges are kept unfiltered")
        << QJsonObject{{"client_ip", "10.8.0.2"}, {"allowed_ips", QJsonArray{"10.0.0.0/8", "fd00::/8"}}}
        << "last_config" << dualStack << QJsonValue("10.8.0.2") << QJsonArray{"10.0.0.0/8", "fd00::/8"};
    QTest::newRow("indented Address line is not read")
        << QJsonObject{} << "last_config" << "  Address = 10.8.0.2/32\nAllowedIPs = 10.0.0.0/8, ::/0"
        << absent << QJsonArray{"10.0.0.0/8"};
    QTest::newRow("empty address value is not taken")
        << QJsonObject{} << "last_config" << "Address = \nAddress = 10.8.0.9/32" << absent
        << QJsonArray{"0.0.0.0/0"};
    QTest::newRow("INI text of the protocol object")
        << QJsonObject{} << "protocol object" << "Address = 10.8.0.2/32\n" + dualStack
        << QJsonValue("10.8.0.2/32") << QJsonArray{"0.0.0.0/0"};
    QTest::newRow("INI text of the container entry")
        << QJsonObject{} << "container entry" << "Address = fd00::2/128\n" + dualStack
        << QJsonValue("fd00::2/128") << QJsonArray{"0.0.0.0/0", "::/0"};
}

void TestVpnConfigurationsController::addressesAndRanges()
{
    QFETCH(QJsonObject, lastConfig);
    QFETCH(QString, iniPlace);
    QFETCH(QString, ini);
    QFETCH(QJsonValue, expectedClientIp);
    QFETCH(QJsonArray, expectedRanges);

    if (iniPlace == "last_config")
        lastConfig.insert("config", ini);
    QJsonObject protoObject{{"last_config", jsonText(lastConfig)}};
    if (iniPlace == "protocol object")
        protoObject.insert("config", ini);
    QJsonObject containerConfig{{"wireguard", protoObject}};
    if (iniPlace == "container entry")
        containerConfig.insert("config", ini);

    const QJsonObject cfg =
        assemble(containerConfig, DockerContainer::WireGuard).value("wireguard_config_data").toObject();
    QCOMPARE(cfg.value("client_ip"), expectedClientIp);
    QCOMPARE(cfg.value("allowed_ips").toArray(), expectedRanges);
}

void TestVpnConfigurationsController::iniOnlyKeysAndKeepAlive_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QJsonValue>("expected");
    QTest::newRow("INI-only key lifted, trimmed") << "I1" << QJsonValue("<b 0xf6ab3267fa><c>");
    QTest::newRow("stored text kept") << "I2" << QJsonValue("<b 0x02>");
    QTest::newRow("stored number reads as empty and is replaced") << "RekeyAfterTime" << QJsonValue("90");
    QTest::newRow("last INI-only key") << "MaxHandshakeAttempts" << QJsonValue("5");
    QTest::newRow("empty INI value not taken") << "HeaderProtectionKey" << absent;
    QTest::newRow("key not at the line start not taken") << "RandomTrailers" << absent;
    QTest::newRow("keys that are not INI-only are not lifted") << "Jc" << absent;
    QTest::newRow("keep-alive copied from its other spelling") << "persistent_keep_alive" << QJsonValue("25");
}

void TestVpnConfigurationsController::iniOnlyKeysAndKeepAlive()
{
    QFETCH(QString, key);
    QFETCH(QJsonValue, expected);
    const QString ini = "[Interface]\nJc = 4\nI1 = <b 0xf6ab3267fa><c>  \nI2 = <b 0x99>\nRekeyAfterTime = 90\n"
                        "HeaderProtectionKey = \n RandomTrailers = on\nMaxHandshakeAttempts = 5\n"
                        "MaxHandshakeAttempts = 6";
    const QJsonObject lastConfig{
        {"config", ini}, {"I2", "<b 0x02>"}, {"RekeyAfterTime", 120}, {"persistent_keepalive", "25"}};
    const QJsonObject cfg = assemble(containerWith("owg", lastConfig), DockerContainer::Owg)
                                .value("owg_config_data")
                                .toObject();
    QCOMPARE(cfg.value(key), expected);
}

void TestVpnConfigurationsController::missingInboundsGetFreeSocksPort()
{
    const QJsonObject stored{{"outbounds", QJsonArray{vlessOutbound()}}};
    const QJsonObject cfg = assemble(containerWith("xray", stored), DockerContainer::Xray)
                                .value("xray_config_data")
                                .toObject();
    QCOMPARE(cfg.value("outbounds"), stored.value("outbounds"));
    const QJsonArray inbounds = cfg.value("inbounds").toArray();
    QCOMPARE(inbounds.size(), 1);
    const QJsonObject inbound = inbounds.first().toObject();
    QCOMPARE(inbound.value("listen").toString(), QStringLiteral("127.0.0.1"));
    QCOMPARE(inbound.value("protocol").toString(), QStringLiteral("socks"));
    QCOMPARE(inbound.value("settings").toObject(), (QJsonObject{{"udp", true}}));
    QVERIFY(inbound.value("port").isDouble());
    const int port = inbound.value("port").toInt();
    QVERIFY(port > 0 && port <= 65535);
    // The chosen port was free and has been let go again for the core to take.
    QTcpServer core;
    QVERIFY2(core.listen(QHostAddress::LocalHost, quint16(port)), qPrintable(core.errorString()));
}

void TestVpnConfigurationsController::xrayCompletion_data()
{
    QTest::addColumn<DockerContainer>("container");
    QTest::addColumn<QJsonObject>("stored");
    QTest::addColumn<QJsonObject>("expected");

    const QJsonObject emptyInbounds{{"inbounds", QJsonArray()}, {"outbounds", QJsonArray{vlessOutbound()}}};
    QTest::newRow("empty inbounds are kept") << DockerContainer::Xray << emptyInbounds << emptyInbounds;

    const QJsonArray inbounds{QJsonObject{{"listen", "127.0.0.1"}, {"port", 1080}, {"protocol", "socks"}}};
    const QJsonObject adaptedHysteria2 = QJsonDocument::fromJson(R"({"protocol": "hysteria",
        "settings": {"version": 2, "address": "10.0.0.2", "port": 8443},
        "streamSettings": {"security": "tls", "network": "hysteria",
            "tlsSettings": {"serverName": "example.test", "alpn": ["h3"]},
            "hysteriaSettings": {"version": 2, "auth": "secret"},
            "finalmask": {"udp": [{"type": "salamander", "settings": {"password": "longenough"}}]}}})")
                                             .object();
    QVERIFY(!adaptedHysteria2.isEmpty());
    QTest::newRow("Hysteria2 outbounds adapted, others kept")
        << DockerContainer::Xray
        << QJsonObject{{"inbounds", inbounds}, {"outbounds", QJsonArray{hysteria2Outbound(), vlessOutbound()}}}
        << QJsonObject{{"inbounds", inbounds}, {"outbounds", QJsonArray{adaptedHysteria2, vlessOutbound()}}};

    const QJsonObject ssxray{{"outbounds", QJsonArray{hysteria2Outbound()}}};
    QTest::newRow("Shadowsocks over Xray gets neither inbound nor adaptation")
        << DockerContainer::SSXray << ssxray << ssxray;
}

void TestVpnConfigurationsController::xrayCompletion()
{
    QFETCH(DockerContainer, container);
    QFETCH(QJsonObject, stored);
    QFETCH(QJsonObject, expected);
    const Proto protocol = qelv::ContainerProps::defaultProtocol(container);
    const QJsonObject result =
        assemble(containerWith(qelv::ProtocolProps::protoToString(protocol), stored), container);
    QCOMPARE(result.value("protocol").toString(), qelv::ProtocolProps::protoToString(protocol));
    QCOMPARE(result.value(qelv::ProtocolProps::key_proto_config_data(protocol)).toObject(), expected);
}

void TestVpnConfigurationsController::fallbackPortWhenNoPortIsFree()
{
    VELMORIN_REQUIRE_ROOT();
    VELMORIN_REQUIRE_TOOL("ip");
    VELMORIN_REQUIRE_TOOL("sysctl");
    testsupport::NetworkNamespace ns;
    VELMORIN_REQUIRE_NETNS(ns);
    QString error;
    QVERIFY2(ns.ip({"link", "set", "lo", "up"}, &error), qPrintable(error));
    QByteArray errorOutput;
    QCOMPARE(ns.execute("sysctl", {"-w", "net.ipv4.ip_local_port_range=40000 40001"}, nullptr, &errorOutput), 0);

    const QJsonObject containerConfig = containerWith("xray", {{"outbounds", QJsonArray{vlessOutbound()}}});
    QJsonObject result;
    int taken = 0;
    QVERIFY2(ns.runInside(
                 [&] {
                     // Every port the system could hand out is in use.
                     QTcpServer first;
                     QTcpServer second;
                     taken = int(first.listen(QHostAddress::LocalHost, 0))
                           + int(second.listen(QHostAddress::LocalHost, 0));
                     VpnConfigurationsController controller(nullptr);
                     result = controller.createVpnConfiguration(defaultDns, {}, containerConfig,
                                                                DockerContainer::Xray);
                 },
                 &error),
             qPrintable(error));
    QCOMPARE(taken, 2);
    const QJsonArray inbounds = result.value("xray_config_data").toObject().value("inbounds").toArray();
    QCOMPARE(inbounds.size(), 1);
    QCOMPARE(inbounds.first().toObject().value("port"), QJsonValue(10808));
}

QTEST_GUILESS_MAIN(TestVpnConfigurationsController)
#include "tst_vpnconfigurationscontroller.moc"

/*
 * Pins the tables of ContainerProps: stored names, types, protocols, services, display texts and
 * install order for the ten containers. Two tables have a row for each container, and a third
 * feeds containerFromString with text that does or does not name one. The remaining tests cover
 * the enum itself, the long descriptions, a value outside the enum, debug output and the context
 * in which texts are translated. Texts are compared in their untranslated form, so a translator
 * may be installed only for the short stretch in translationContexts that needs it.
 */
#include "containerprops.h"

#include "contextmarkingtranslator.h"
#include "metaenumkeys.h"

#include <QCoreApplication>
#include <QTest>

using namespace qelv;
using DC = qelv::ContainerEnumNS::DockerContainer;
using P = qelv::ProtocolEnumNS::Proto;
using ST = qelv::ProtocolEnumNS::ServiceType;
using testsupport::ContextMarkingTranslator;

namespace {

// With quote false the stream's quoting is turned off before the container is written. The word
// "next" follows as a plain C string, which QDebug does not quote, and shows whether automatic
// spacing still works after the container.
QString debugText(DC container, bool quote)
{
    QString out;
    QDebug debug(&out);
    if (!quote)
        debug.noquote();
    debug << container << "next";
    return out;
}

} // namespace

class TestContainerProps : public QObject
{
    Q_OBJECT

private slots:
    void metaEnumKeys();
    void storedForms_data();
    void storedForms();
    void fromString_data();
    void fromString();
    void displayProperties_data();
    void displayProperties();
    void descriptions();
    void outOfRangeValue();
    void debugStream();
    void translationContexts();
};

// Fixes the names and the order of the enum. The position in the list is also the numeric value,
// so inserting a container anywhere but at the end breaks this test.
void TestContainerProps::metaEnumKeys()
{
    const QStringList expected = {"None", "Owg", "Owg2", "WireGuard", "Xray", "SSXray",
                                  "TorWebSite", "Dns", "Sftp", "Socks5Proxy"};
    QCOMPARE(testsupport::metaEnumKeys<DC>(), expected);

    QList<DC> all;
    // Rebuilds the containers from 0 to 9; allContainers must return them in the same order, with
    // None included.
    for (int i = 0; i < expected.size(); ++i)
        all << static_cast<DC>(i);
    QCOMPARE(ContainerProps::allContainers(), all);
}

// The stored name is the type behind the prefix "ostrelo-", with two exceptions: None has no
// prefix, and Owg2 has the type of Owg. Stored names have to stay as they are, or saved entries no
// longer read back.
void TestContainerProps::storedForms_data()
{
    QTest::addColumn<DC>("container");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("protocolKey");
    QTest::addColumn<P>("protocol");
    QTest::addColumn<ST>("service");

    QTest::newRow("None has the stored name none and no protocol")
        << DC::None << "none" << "none" << "none" << P::Any << ST::None;
    QTest::newRow("Owg") << DC::Owg << "ostrelo-owg" << "owg" << "owg" << P::Owg << ST::Vpn;
    // Because two containers give "owg", a type string cannot be turned back into one container;
    // the stored name can.
    QTest::newRow("Owg2 shares the owg type and protocol key")
        << DC::Owg2 << "ostrelo-owg2" << "owg" << "owg" << P::Owg << ST::Vpn;
    QTest::newRow("WireGuard") << DC::WireGuard << "ostrelo-wireguard" << "wireguard" << "wireguard"
                               << P::WireGuard << ST::Vpn;
    QTest::newRow("Xray") << DC::Xray << "ostrelo-xray" << "xray" << "xray" << P::Xray << ST::Vpn;
    // It has a protocol of its own, yet its service is None, so code that picks containers by
    // service type passes over it.
    QTest::newRow("SSXray is in neither the VPN nor the service lists")
        << DC::SSXray << "ostrelo-ssxray" << "ssxray" << "ssxray" << P::SSXray << ST::None;
    QTest::newRow("TorWebSite") << DC::TorWebSite << "ostrelo-torwebsite" << "torwebsite" << "torwebsite"
                                << P::TorWebSite << ST::Other;
    QTest::newRow("Dns") << DC::Dns << "ostrelo-dns" << "dns" << "dns" << P::Dns << ST::Other;
    QTest::newRow("Sftp") << DC::Sftp << "ostrelo-sftp" << "sftp" << "sftp" << P::Sftp << ST::Other;
    QTest::newRow("Socks5Proxy") << DC::Socks5Proxy << "ostrelo-socks5proxy" << "socks5proxy"
                                 << "socks5proxy" << P::Socks5Proxy << ST::Other;
}

void TestContainerProps::storedForms()
{
    QFETCH(DC, container);
    QFETCH(QString, stored);
    QFETCH(QString, type);
    QFETCH(QString, protocolKey);
    QFETCH(P, protocol);
    QFETCH(ST, service);

    QCOMPARE(ContainerProps::containerToString(container), stored);
    QCOMPARE(ContainerProps::containerTypeToString(container), type);
    QCOMPARE(ContainerProps::containerTypeToProtocolString(container), protocolKey);
    QCOMPARE(ContainerProps::defaultProtocol(container), protocol);
    QCOMPARE(ContainerProps::containerService(container), service);
    // None is the special case: its default protocol is Any, but its protocol list is empty and
    // does not hold Any. Every other container lists just its default protocol.
    const QList<P> protocols = container == DC::None ? QList<P>{} : QList<P>{protocol};
    QCOMPARE(ContainerProps::protocolsForContainer(container), protocols);
    QVERIFY(ContainerProps::isSupportedByCurrentPlatform(container));
    QVERIFY(ContainerProps::fixedPortsForContainer(container).isEmpty());

    // Known stored names read back silently.
    QTest::failOnWarning(QRegularExpression(".*"));
    QCOMPARE(ContainerProps::containerFromString(stored), container);
}

void TestContainerProps::fromString_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<DC>("expected");
    QTest::addColumn<bool>("warns");

    QTest::newRow("exact stored name") << "ostrelo-owg2" << DC::Owg2 << false;
    QTest::newRow("capitals do not match") << "OSTRELO-OWG2" << DC::None << true;
    QTest::newRow("empty text is None silently") << "" << DC::None << false;
    QTest::newRow("none is None silently") << "none" << DC::None << false;
    // Only the full stored name matches: "wireguard" is the type of a container whose stored name
    // is "ostrelo-wireguard".
    QTest::newRow("the type string is not a stored name") << "wireguard" << DC::None << true;
    // This is also the text containerToString gives for a value outside the enum, so such a value
    // reads back as None with a warning.
    QTest::newRow("the bare prefix names nothing") << "ostrelo-" << DC::None << true;
    QTest::newRow("surrounding space is not trimmed") << " ostrelo-xray" << DC::None << true;
}

void TestContainerProps::fromString()
{
    QFETCH(QString, text);
    QFETCH(DC, expected);
    QFETCH(bool, warns);

    if (warns) {
        // Must be announced before the call. Qt Test then lets this one message pass, and fails
        // the test if it does not arrive. The space before the comma is part of the message, as
        // automatic spacing in QDebug leaves it.
        QTest::ignoreMessage(QtWarningMsg,
                             qPrintable(QStringLiteral("ContainerProps::containerFromString: unknown container \"%1\" "
                                                       ", ignoring")
                                            .arg(text)));
    }
    // Messages announced through ignoreMessage are taken out first, so this catches any further
    // warning, and any warning at all in the rows that should be silent.
    QTest::failOnWarning(QRegularExpression(".*"));
    QCOMPARE(ContainerProps::containerFromString(text), expected);
}

// Owg and Owg2 share one display name, so the name does not identify a container. The four
// containers whose service is Other are the ones that cannot be shared. An install order of 0 is
// used by several containers and gives no position among them.
void TestContainerProps::displayProperties_data()
{
    QTest::addColumn<DC>("container");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("shareable");
    QTest::addColumn<int>("installOrder");
    QTest::addColumn<bool>("easySetup");
    QTest::addColumn<bool>("owg");

    QTest::newRow("None") << DC::None << "Not installed" << true << 0 << false << false;
    QTest::newRow("Owg") << DC::Owg << "OstreloWG" << true << 0 << false << true;
    QTest::newRow("Owg2 is the easy-setup container") << DC::Owg2 << "OstreloWG" << true << 1 << true << true;
    QTest::newRow("WireGuard") << DC::WireGuard << "WireGuard" << true << 2 << false << false;
    QTest::newRow("Xray") << DC::Xray << "XRay" << true << 3 << false << false;
    QTest::newRow("SSXray") << DC::SSXray << "Shadowsocks" << true << 8 << false << false;
    QTest::newRow("TorWebSite") << DC::TorWebSite << "Website in Tor network" << false << 0 << false << false;
    QTest::newRow("Dns") << DC::Dns << "VelmorinDNS" << false << 0 << false << false;
    QTest::newRow("Sftp") << DC::Sftp << "SFTP file sharing service" << false << 0 << false << false;
    QTest::newRow("Socks5Proxy") << DC::Socks5Proxy << "SOCKS5 proxy server" << false << 0 << false << false;
}

void TestContainerProps::displayProperties()
{
    QFETCH(DC, container);
    QFETCH(QString, name);
    QFETCH(bool, shareable);
    QFETCH(int, installOrder);
    QFETCH(bool, easySetup);
    QFETCH(bool, owg);

    QCOMPARE(ContainerProps::containerHumanNames().value(container), name);
    QCOMPARE(ContainerProps::isShareable(container), shareable);
    QCOMPARE(ContainerProps::installPageOrder(container), installOrder);
    QCOMPARE(ContainerProps::isEasySetupContainer(container), easySetup);
    QCOMPARE(ContainerProps::isOwgContainer(container), owg);
    // Owg2 is the one row that takes this branch. The others must give 0 and empty texts, so
    // callers can ask about any container without checking isEasySetupContainer first.
    if (easySetup) {
        QCOMPARE(ContainerProps::easySetupOrder(container), 1);
        QCOMPARE(ContainerProps::easySetupHeader(container), QStringLiteral("Automatic"));
        QCOMPARE(ContainerProps::easySetupDescription(container),
                 QStringLiteral("OstreloWG protocol will be installed. It provides high connection speed and "
                                "ensures stable operation even in the most challenging network conditions."));
    } else {
        QCOMPARE(ContainerProps::easySetupOrder(container), 0);
        QCOMPARE(ContainerProps::easySetupHeader(container), QString());
        QCOMPARE(ContainerProps::easySetupDescription(container), QString());
    }
}

void TestContainerProps::descriptions()
{
    // One name for each value of the enum, None included.
    QCOMPARE(ContainerProps::containerHumanNames().size(), 10);

    const auto shortTexts = ContainerProps::containerDescriptions();
    // None and SSXray have no short description. Comparing the keys fixes which containers have an
    // entry, and their order.
    QCOMPARE(shortTexts.keys(), (QList<DC>{DC::Owg, DC::Owg2, DC::WireGuard, DC::Xray, DC::TorWebSite, DC::Dns,
                                          DC::Sftp, DC::Socks5Proxy}));
    QCOMPARE(shortTexts.value(DC::Owg), shortTexts.value(DC::Owg2));
    // The key exists but its text is empty. value() returns an empty string for a missing key as
    // well, so it is the key list above that tells the two apart.
    QCOMPARE(shortTexts.value(DC::Socks5Proxy), QString());
    QCOMPARE(shortTexts.value(DC::WireGuard),
             QStringLiteral("WireGuard - popular VPN protocol with high performance, high speed and low power "
                            "consumption."));

    const auto detailed = ContainerProps::containerDetailedDescriptions();
    // Owg is missing here although it has a short description; of the two containers that share a
    // name, only Owg2 has the long text.
    QCOMPARE(detailed.keys(), (QList<DC>{DC::Owg2, DC::WireGuard, DC::Xray, DC::TorWebSite, DC::Dns, DC::Sftp,
                                        DC::Socks5Proxy}));
    QCOMPARE(detailed.value(DC::TorWebSite), QStringLiteral("Website in Tor network"));
    QCOMPARE(detailed.value(DC::Dns), QStringLiteral("DNS Service"));
    QCOMPARE(detailed.value(DC::Socks5Proxy), QStringLiteral("SOCKS5 proxy server"));
    QVERIFY(detailed.value(DC::Sftp).contains(QStringLiteral("Create SFTP file storage.")));
    // The long texts are paragraphs split by an empty line with a five-line feature list.
    for (const DC c : {DC::WireGuard, DC::Owg2, DC::Xray}) {
        const QString text = detailed.value(c);
        // The last paragraph has to be the feature list, so nothing may follow it after an empty
        // line.
        const QStringList paragraphs = text.split(QStringLiteral("\n\n"));
        QVERIFY2(paragraphs.size() >= 2, qPrintable(text));
        const QStringList features = paragraphs.last().split(QLatin1Char('\n'));
        QCOMPARE(features.first(), QStringLiteral("Features:"));
        // Counts the lines that start with a star, one space and some text. With the heading
        // "Features:" that makes six lines, so a line break at the end of the text would give a
        // seventh and fail.
        QCOMPARE(features.filter(QRegularExpression("^\\* \\S")).size(), 5);
        QCOMPARE(features.size(), 6);
    }
}

// 42 lies beyond the last value, 9. Such a value is not treated as None: it gives the bare prefix
// where None gives "none", and an empty type. Only the default protocol, Any, is the same.
void TestContainerProps::outOfRangeValue()
{
    const auto unknown = static_cast<DC>(42);
    QCOMPARE(ContainerProps::containerToString(unknown), QStringLiteral("ostrelo-"));
    QCOMPARE(ContainerProps::containerTypeToString(unknown), QString());
    QCOMPARE(ContainerProps::defaultProtocol(unknown), P::Any);
}

// The container is written as its stored name, and the stream's quote setting decides about the
// quotes. The space after "next" comes from QDebug's automatic spacing.
void TestContainerProps::debugStream()
{
    QCOMPARE(debugText(DC::Owg2, true), QStringLiteral("\"ostrelo-owg2\" next "));
    QCOMPARE(debugText(DC::Xray, false), QStringLiteral("ostrelo-xray next "));
}

// Qt looks translations up by context and source text together, so moving a text to another
// context would lose its translation without an error. The translator used here puts the context
// and a bar in front of each text that passes through it.
void TestContainerProps::translationContexts()
{
    ContextMarkingTranslator translator;
    QCoreApplication::installTranslator(&translator);
    // The texts are looked up at the moment of the call, so all of them are fetched while the
    // translator is installed. The comparisons wait until it is removed, because a failing
    // QCOMPARE leaves the function at once.
    const auto names = ContainerProps::containerHumanNames();
    const auto shortTexts = ContainerProps::containerDescriptions();
    const auto detailed = ContainerProps::containerDetailedDescriptions();
    const QString header = ContainerProps::easySetupHeader(DC::Owg2);
    const QString description = ContainerProps::easySetupDescription(DC::Owg2);
    QCoreApplication::removeTranslator(&translator);

    // No mark appears on these two names: they do not go through translation and read the same in
    // every language.
    QCOMPARE(names.value(DC::Xray), QStringLiteral("XRay"));
    QCOMPARE(names.value(DC::Owg2), QStringLiteral("OstreloWG"));
    QCOMPARE(names.value(DC::Dns), QStringLiteral("QObject|VelmorinDNS"));
    QCOMPARE(names.value(DC::Sftp), QStringLiteral("QObject|SFTP file sharing service"));
    QVERIFY(shortTexts.value(DC::Xray).startsWith(QStringLiteral("QObject|XRay with REALITY")));
    QVERIFY(detailed.value(DC::WireGuard).startsWith(QStringLiteral("QObject|")));
    // The easy-setup texts belong to the class's own context, while the names and descriptions
    // checked above belong to QObject.
    QCOMPARE(header, QStringLiteral("qelv::ContainerProps|Automatic"));
    QVERIFY(description.startsWith(QStringLiteral("qelv::ContainerProps|OstreloWG protocol will be installed.")));
}

QTEST_GUILESS_MAIN(TestContainerProps)
#include "tst_containerprops.moc"

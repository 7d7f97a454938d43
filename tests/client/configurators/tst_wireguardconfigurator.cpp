/*
 * Checks WireguardConfigurator's key handling against the wg command line tool. One test generates
 * two key pairs and has wg recompute each public key from the private one; the other runs
 * publicKeyFromPrivateKey over a data table that holds one good case and several malformed keys.
 */
#include "testsupport.h"
#include "wireguardgo.h"
#include "wireguardconfigurator.h"

#include <QTest>

class TestWireguardConfigurator : public QObject
{
    Q_OBJECT

private slots:
    void generatedPairMatchesWgPubkey();
    void publicKeyFromPrivateKey_data();
    void publicKeyFromPrivateKey();
};

void TestWireguardConfigurator::generatedPairMatchesWgPubkey()
{
    VELMORIN_REQUIRE_TOOL("wg");
    const WireguardConfigurator::ConnectionData first = WireguardConfigurator::generateClientKeys();
    const WireguardConfigurator::ConnectionData second = WireguardConfigurator::generateClientKeys();
    for (const auto &pair : {first, second}) {
        // A 32-byte key takes 44 base64 characters and ends in '=', so the text form is checked
        // before wg reads it.
        QCOMPARE(pair.clientPrivateKey.size(), 44);
        QVERIFY(pair.clientPrivateKey.endsWith('='));
        QCOMPARE(pair.clientPublicKey, testsupport::toolOutput("wg", {"pubkey"}, pair.clientPrivateKey.toLatin1() + "\n"));
        QVERIFY(pair.clientIp.isEmpty() && pair.serverPublicKey.isEmpty() && pair.presharedKey.isEmpty()
                && pair.host.isEmpty() && pair.port.isEmpty());
    }
    QVERIFY(first.clientPrivateKey != second.clientPrivateKey);
}

void TestWireguardConfigurator::publicKeyFromPrivateKey_data()
{
    QTest::addColumn<QString>("privateKey");
    QTest::addColumn<bool>("valid");
    // The cell is empty because the test generates its own key when valid is true.
    QTest::newRow("key from wg genkey") << QString() << true;
    // 31 and 33 bytes also encode to 44 characters, so the text length alone cannot reject them.
    QTest::newRow("31 bytes") << QString::fromLatin1(QByteArray(31, '\x11').toBase64()) << false;
    QTest::newRow("33 bytes") << QString::fromLatin1(QByteArray(33, '\x11').toBase64()) << false;
    QTest::newRow("empty") << "" << false;
}

void TestWireguardConfigurator::publicKeyFromPrivateKey()
{
    QFETCH(QString, privateKey);
    QFETCH(bool, valid);
    if (valid) {
        // Required only in this branch, so the malformed rows run without wg.
        VELMORIN_REQUIRE_TOOL("wg");
        const testsupport::WireguardKeys keys = testsupport::generateWireguardKeys();
        QVERIFY(!keys.privateKey.isEmpty());
        QCOMPARE(WireguardConfigurator::publicKeyFromPrivateKey(keys.privateKey), keys.publicKey);
    } else {
        QCOMPARE(WireguardConfigurator::publicKeyFromPrivateKey(privateKey), QString());
    }
}

QTEST_GUILESS_MAIN(TestWireguardConfigurator)
#include "tst_wireguardconfigurator.moc"

/*
 * Feeds convertHysteria2Outbound one JSON outbound per table row and compares what it returns with
 * the JSON the row expects. adapts_data() fills the table and Qt Test calls adapts() once for each
 * row, so a new case needs a row and no new code. Both sides go through jsonObject() and
 * compactJson(), which keeps the layout of the raw strings out of the comparison. A row may also
 * name a warning that the conversion has to print.
 */
#include "hysteria2outbound.h"

#include "jsontesting.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace jsontesting;

class TestHysteria2Outbound : public QObject
{
    Q_OBJECT

private slots:
    void adapts_data();
    void adapts();
};

void TestHysteria2Outbound::adapts_data()
{
    QTest::addColumn<QByteArray>("outbound");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QString>("warning");

    // Rows that must come back unchanged pass the same bytes as input and as expected value. The
    // protocol match is exact: "Hysteria2" with a capital is left alone just like "vless", and an
    // outbound that already says "hysteria" is not converted a second time.
    const QByteArray vless = R"({"protocol":"vless","settings":{"servers":[{"address":"a","port":1}]}})";
    QTest::newRow("another protocol stays") << vless << vless << "";
    const QByteArray capital = R"({"protocol":"Hysteria2","settings":{"servers":[{"address":"a","port":1}]}})";
    QTest::newRow("protocol compared exactly") << capital << capital << "";
    const QByteArray adapted = R"({"protocol":"hysteria","settings":{"version":2,"address":"a","port":1}})";
    QTest::newRow("already adapted stays") << adapted << adapted << "";

    // Address and port move from servers[0] up into settings beside version 2, the password
    // becomes hysteriaSettings.auth, and the server's own serverName is dropped. The network "udp"
    // turns into "hysteria" and the ALPN list ["h2"] into ["h3"], while the other TLS keys, "tag"
    // and "mux" survive. The obfs object ends as one entry of finalmask.udp.
    QTest::newRow("peer-card form, tls kept and alpn replaced, other keys kept")
        << QByteArray(R"({"tag":"PROXY","mux":{},"protocol":"hysteria2",
            "settings":{"servers":[{"address":"h2.example","port":8443,"password":"secret","serverName":"sni.example"}],
                        "obfs":{"type":"salamander","salamander":{"password":"longpass"}}},
            "streamSettings":{"network":"udp","security":"tls",
                              "tlsSettings":{"serverName":"sni.example","alpn":["h2"],"allowInsecure":false}}})")
        << QByteArray(R"({"tag":"PROXY","mux":{},"protocol":"hysteria",
            "settings":{"version":2,"address":"h2.example","port":8443},
            "streamSettings":{"network":"hysteria","security":"tls",
                              "tlsSettings":{"serverName":"sni.example","alpn":["h3"],"allowInsecure":false},
                              "hysteriaSettings":{"version":2,"auth":"secret"},
                              "finalmask":{"udp":[{"type":"salamander","settings":{"password":"longpass"}}]}}})")
        << "";
    // Missing input gives defaults rather than a refusal: an empty address, port 0 and an empty
    // auth. The ALPN list is written even though no tlsSettings came in, but no "security" key is
    // invented, and without obfs there is no finalmask.
    QTest::newRow("no stream settings and no servers")
        << QByteArray(R"({"protocol":"hysteria2"})")
        << QByteArray(R"({"protocol":"hysteria","settings":{"version":2,"address":"","port":0},
            "streamSettings":{"network":"hysteria","tlsSettings":{"alpn":["h3"]},
                              "hysteriaSettings":{"version":2,"auth":""}}})")
        << "";
    // Only the type loses its padding; the password " x y " keeps its blanks, since they are part
    // of the secret. The existing "noise" entry stays first and the "tcp" list is untouched.
    QTest::newRow("padded type looked up trimmed; mask entry appended after the existing one")
        << QByteArray(R"({"protocol":"hysteria2","settings":{"servers":[{"address":"a","port":1,"password":"p"}],
                              "obfs":{"type":" salamander ","salamander":{"password":" x y "}}},
            "streamSettings":{"finalmask":{"tcp":[],"udp":[{"type":"noise"}]}}})")
        << QByteArray(R"({"protocol":"hysteria","settings":{"version":2,"address":"a","port":1},
            "streamSettings":{"network":"hysteria","tlsSettings":{"alpn":["h3"]},
                              "hysteriaSettings":{"version":2,"auth":"p"},
                              "finalmask":{"tcp":[],"udp":[{"type":"noise"},
                                           {"type":"salamander","settings":{"password":" x y "}}]}}})")
        << "";
    // Shared result of the rows whose obfs is dropped: the finalmask key is absent altogether, not
    // present with an empty list.
    const QByteArray adaptedPlain = R"({"protocol":"hysteria","settings":{"version":2,"address":"a","port":1},
            "streamSettings":{"network":"hysteria","tlsSettings":{"alpn":["h3"]},
                              "hysteriaSettings":{"version":2,"auth":"p"}}})";
    QTest::newRow("three ASCII bytes: dropped with the warning")
        << QByteArray(R"({"protocol":"hysteria2","settings":{"servers":[{"address":"a","port":1,"password":"p"}],
                              "obfs":{"type":"salamander","salamander":{"password":"abc"}}}})")
        << adaptedPlain << "[H2] obfs password is shorter than 4 bytes, dropping obfs";
    QTest::newRow("empty password: dropped silently")
        << QByteArray(R"({"protocol":"hysteria2","settings":{"servers":[{"address":"a","port":1,"password":"p"}],
                              "obfs":{"type":"salamander","salamander":{"password":""}}}})")
        << adaptedPlain << "";
    QTest::newRow("password under another type name is not found")
        << QByteArray(R"({"protocol":"hysteria2","settings":{"servers":[{"address":"a","port":1,"password":"p"}],
                              "obfs":{"type":"salamander","other":{"password":"longpass"}}}})")
        << adaptedPlain << "";
    // The minimum of 4 counts UTF-8 bytes, not characters: two letters of two bytes each make
    // exactly 4 and pass, where "abc" with 3 bytes fails.
    QTest::newRow("two Cyrillic letters are four UTF-8 bytes: kept")
        << QByteArray(R"({"protocol":"hysteria2","settings":{"servers":[{"address":"a","port":1,"password":"p"}],
                              "obfs":{"type":"salamander","salamander":{"password":"жы"}}}})")
        << QByteArray(R"({"protocol":"hysteria","settings":{"version":2,"address":"a","port":1},
            "streamSettings":{"network":"hysteria","tlsSettings":{"alpn":["h3"]},
                              "hysteriaSettings":{"version":2,"auth":"p"},
                              "finalmask":{"udp":[{"type":"salamander","settings":{"password":"жы"}}]}}})")
        << "";
}

void TestHysteria2Outbound::adapts()
{
    QFETCH(QByteArray, outbound);
    QFETCH(QByteArray, expected);
    QFETCH(QString, warning);
    // The expected message has to be announced before the conversion runs. Qt Test then also fails
    // the row if that exact text never arrives, so this checks the warning as well as hiding it.
    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
    const QJsonObject result = convertHysteria2Outbound(jsonObject(outbound));
    QCOMPARE(compactJson(result), compactJson(jsonObject(expected)));
}

QTEST_GUILESS_MAIN(TestHysteria2Outbound)
#include "tst_hysteria2outbound.moc"

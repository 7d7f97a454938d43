// The last working endpoint per row, as stored text.

#include "lastgoodendpoints.h"
#include "settingsfixture.h"

#include <QJsonDocument>
#include <QTest>

// Each row puts a text into the settings, saves one endpoint on top of it with port 51820, and
// checks the stored text and then what readLastGoodEndpoints makes of it. init() gives each row
// fresh settings, so nothing carries over from the row before.
class TestLastGoodEndpoints : public QObject, public uitesting::SettingsFixture
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(useOwnStore("lastgoodendpoints")); }
    void init() { QVERIFY(freshSettings()); }

    void save_data();
    void save();
};

void TestLastGoodEndpoints::save_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("expected");

    QTest::newRow("nothing stored yet") << QString() << "row:0" << "203.0.113.5"
                                        << R"({"row:0":{"ip":"203.0.113.5","port":51820}})";
    // The expected text lists row:0 first because a QJsonObject writes its keys in sorted order,
    // not in the order they were stored.
    QTest::newRow("other rows are kept, the row's entry replaced")
        << R"({"uuid-a":{"ip":"198.51.100.7","port":443},"row:0":{"ip":"192.0.2.1","port":1}})" << "row:0"
        << "203.0.113.5" << R"({"row:0":{"ip":"203.0.113.5","port":51820},"uuid-a":{"ip":"198.51.100.7","port":443}})";
    QTest::newRow("a stored text that is no object is replaced")
        << R"(["not", "an", "object"])" << "row:0" << "203.0.113.5"
        << R"({"row:0":{"ip":"203.0.113.5","port":51820}})";
    QTest::newRow("no key: nothing written") << R"({"uuid-a":{"ip":"198.51.100.7","port":443}})" << QString()
                                             << "203.0.113.5" << R"({"uuid-a":{"ip":"198.51.100.7","port":443}})";
    // The expected text is empty, and parsing it gives an empty object, so reading has to cope
    // with nothing stored.
    QTest::newRow("no address: nothing written") << QString() << "row:0" << QString() << QString();
}

void TestLastGoodEndpoints::save()
{
    QFETCH(QString, stored);
    QFETCH(QString, key);
    QFETCH(QString, ip);
    QFETCH(QString, expected);

    // Stored as raw text, so that a row can also start from content that saving would not produce.
    m_settings->setLastGoodEndpoints(stored);
    saveLastGoodEndpoint(m_settings.get(), key, ip, 51820);
    QCOMPARE(m_settings->lastGoodEndpoints(), expected);
    // What a later run reads.
    QCOMPARE(readLastGoodEndpoints(m_settings.get()), QJsonDocument::fromJson(expected.toUtf8()).object());
}

QTEST_GUILESS_MAIN(TestLastGoodEndpoints)
#include "tst_lastgoodendpoints.moc"

/*
 * Fixes the masked form a secret takes in a log line: three asterisks and its length, with none of
 * its characters, however short it is.
 */
#include "logredaction.h"

#include <QTest>

class TestLogRedaction : public QObject
{
    Q_OBJECT

private slots:
    void logPrefix_data();
    void logPrefix();
};

void TestLogRedaction::logPrefix_data()
{
    QTest::addColumn<QString>("secret");
    QTest::addColumn<QString>("logged");

    QTest::newRow("long id") << "b831381d-6324-4d53-ad4f-8cda48b30811" << "*** (36 characters)";
    QTest::newRow("sixteen characters") << "abcdefghjkmnpqrs" << "*** (16 characters)";
    QTest::newRow("short token") << "abcde" << "*** (5 characters)";
    QTest::newRow("one character") << "x" << "*** (1 characters)";
    // An empty secret is masked like the others, and its length of 0 remains visible in the log.
    QTest::newRow("empty") << "" << "*** (0 characters)";
}

void TestLogRedaction::logPrefix()
{
    QFETCH(QString, secret);
    QFETCH(QString, logged);
    QCOMPARE(qelv::logPrefix(secret), logged);
}

QTEST_APPLESS_MAIN(TestLogRedaction)
#include "tst_logredaction.moc"

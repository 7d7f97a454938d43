#include "systemcontroller.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestSystemController : public QObject
{
    Q_OBJECT

private slots:
    void readFile_data()
    {
        QTest::addColumn<bool>("create");
        QTest::addColumn<QByteArray>("content");

        QTest::newRow("a missing file is refused") << false << QByteArray();
        QTest::newRow("an empty file gives empty data") << true << QByteArray();
        QTest::newRow("UTF-8 text with a line break and a NUL byte")
            << true << QByteArray("Привет\r\nwg\0end", 20);
    }

    void readFile()
    {
        QFETCH(bool, create);
        QFETCH(QByteArray, content);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString fileName = dir.filePath("config.conf");
        if (create) {
            QFile file(fileName);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(content), content.size());
        }

        QByteArray bytes("untouched");
        QString text = QStringLiteral("untouched");
        QCOMPARE(SystemController::readFile(fileName, bytes), create);
        QCOMPARE(SystemController::readFile(fileName, text), create);
        QCOMPARE(bytes, create ? content : QByteArray("untouched"));
        QCOMPARE(text, create ? QString::fromUtf8(content) : QStringLiteral("untouched"));
    }
};

QTEST_GUILESS_MAIN(TestSystemController)
#include "tst_systemcontroller.moc"

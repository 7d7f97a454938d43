#include "systemcontroller.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <future>

#include <sys/stat.h>

namespace {

enum class Kind { Missing, Regular, Fifo, Folder, LinkToZeroDevice };

// Takes the folders that saving would show in the file manager, so that no test opens one.
class FolderOpenings : public QObject
{
    Q_OBJECT

public:
    FolderOpenings() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    ~FolderOpenings() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    QList<QUrl> urls;

public slots:
    void open(const QUrl &url) { urls << url; }
};

} // namespace

Q_DECLARE_METATYPE(Kind)

class TestSystemController : public QObject
{
    Q_OBJECT

private slots:
    void readFile_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("error"); // empty: read

        constexpr qsizetype mib = 1024 * 1024;
        QTest::newRow("a missing file is refused")
            << Kind::Missing << QByteArray() << "Cannot open config.conf: No such file or directory";
        QTest::newRow("an empty file gives empty data") << Kind::Regular << QByteArray() << QString();
        QTest::newRow("UTF-8 text with a line break and a NUL byte")
            << Kind::Regular << QByteArray("Привет\r\nwg\0end", 20) << QString();
        QTest::newRow("a file of exactly 16 MiB is read") << Kind::Regular << QByteArray(16 * mib, 'a') << QString();
        QTest::newRow("a file of 17 MiB is refused")
            << Kind::Regular << QByteArray(17 * mib, 'a') << "config.conf is larger than 16 MiB";
        QTest::newRow("one byte past 16 MiB is refused")
            << Kind::Regular << QByteArray(16 * mib + 1, 'a') << "config.conf is larger than 16 MiB";
        // Opening a pipe nobody writes to would wait for ever.
        QTest::newRow("a pipe without a writer is refused at once")
            << Kind::Fifo << QByteArray() << "config.conf is not a regular file";
        QTest::newRow("a folder is refused") << Kind::Folder << QByteArray() << "config.conf is not a regular file";
        // A device never ends: reading it whole would take all memory.
        QTest::newRow("a link to /dev/zero is refused")
            << Kind::LinkToZeroDevice << QByteArray() << "config.conf is not a regular file";
    }

    void readFile()
    {
        QFETCH(Kind, kind);
        QFETCH(QByteArray, content);
        QFETCH(QString, error);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString fileName = dir.filePath("config.conf");
        const QByteArray encoded = QFile::encodeName(fileName);
        switch (kind) {
        case Kind::Missing:
            break;
        case Kind::Regular: {
            QFile file(fileName);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(content), content.size());
            break;
        }
        case Kind::Fifo:
            QCOMPARE(::mkfifo(encoded.constData(), 0600), 0);
            break;
        case Kind::Folder:
            QVERIFY(QDir().mkdir(fileName));
            break;
        case Kind::LinkToZeroDevice:
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), fileName));
            break;
        }

        // On a thread of its own, so a read that blocks fails the test instead of hanging it.
        QByteArray bytes("untouched");
        QString text = QStringLiteral("untouched");
        QString bytesError;
        QString textError;
        auto reading = std::async(std::launch::async, [&] {
            return std::make_pair(SystemController::readFile(fileName, bytes, &bytesError),
                                  SystemController::readFile(fileName, text, &textError));
        });
        if (reading.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            // Let the blocked open return, so the thread can end.
            QFile writer(fileName);
            writer.open(QIODevice::WriteOnly);
            QFAIL("reading the file blocked");
        }
        const auto [readBytes, readText] = reading.get();

        QCOMPARE(readBytes, error.isEmpty());
        QCOMPARE(readText, error.isEmpty());
        QCOMPARE(bytesError, error);
        QCOMPARE(textError, error);
        QCOMPARE(bytes, error.isEmpty() ? content : QByteArray("untouched"));
        QCOMPARE(text, error.isEmpty() ? QString::fromUtf8(content) : QStringLiteral("untouched"));
    }

    void saveFile_data()
    {
        QTest::addColumn<QString>("relativeName");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("saved");

        QTest::newRow("letters beyond ASCII are written as UTF-8") << "list.json" << "[\"Привет, café\"]" << true;
        QTest::newRow("a longer file before is replaced whole") << "old.json" << "[]" << true;
        QTest::newRow("an empty text makes an empty file") << "empty.json" << "" << true;
        QTest::newRow("a missing folder: not saved, no folder shown") << "missing/list.json" << "[]" << false;
        QTest::newRow("a folder in the way: not saved") << "folder" << "[]" << false;
    }

    void saveFile()
    {
        QFETCH(QString, relativeName);
        QFETCH(QString, text);
        QFETCH(bool, saved);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString fileName = dir.filePath(relativeName);
        if (relativeName == "old.json") {
            QFile old(fileName);
            QVERIFY(old.open(QIODevice::WriteOnly));
            QVERIFY(old.write(QByteArray(4096, 'x')) == 4096);
        }
        if (relativeName == "folder")
            QVERIFY(QDir().mkdir(fileName));

        FolderOpenings folders;
        QCOMPARE(SystemController::saveFile(fileName, text), saved);
        QCOMPARE(folders.urls, saved ? QList<QUrl>{QUrl::fromLocalFile(dir.path())} : QList<QUrl>());
        if (!saved)
            return;
        QFile file(fileName);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), text.toUtf8());
    }
};

QTEST_GUILESS_MAIN(TestSystemController)
#include "tst_systemcontroller.moc"

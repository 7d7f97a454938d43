// The format of the user's keys against Qt's own INI reader and writer, which judge it:
// a file Qt writes reads the same through the format, a file the format writes reads the
// same through Qt (binary values as "@Base64(...)" text), and binary values take a third
// more than their size instead of several times it. Large binary values live in files of
// their own beside the INI file, which a small value's write leaves alone.
//
// Every read goes to a file no settings object of this process has opened before: Qt
// keeps the values of a file it knows in memory and would not read it again (or to one
// whose time was moved on, which makes Qt read it again).

#include "registry/userkey.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray everyByte()
{
    QByteArray bytes;
    for (int i = 0; i < 256; ++i)
        bytes.append(char(i));
    return bytes + "1a"; // a hex digit right after an escape
}

QByteArray randomBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &c : bytes)
        c = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}

const QString listKey = QStringLiteral("Servers/serversList");

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Makes Qt read a settings file again on the next settings object that opens it.
void touch(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite)
        || !file.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime))
        qFatal("cannot touch %s", qPrintable(path));
}

} // namespace

Q_DECLARE_METATYPE(std::function<QByteArray(const QByteArray &)>)

class TestUserKeyFormat : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void valuesBothWays_data();
    void valuesBothWays();
    void textsQtReads_data();
    void textsQtReads();
    void binaryValuesAreCompact();
    void damagedBase64ReadsAsInvalid();
    void userKeyIsTheNativeSettingsFile();
    void largeBinaryValuesHaveFilesOfTheirOwn_data();
    void largeBinaryValuesHaveFilesOfTheirOwn();
    void valueFileLinksAreNeverFollowed();

private:
    // The value files beside a settings file.
    QStringList valueFiles(const QString &settingsFile) const;
    // A file of these bytes that no settings object has read yet.
    QString freshFile(const QByteArray &bytes);
    QByteArray writtenBy(QSettings::Format format, const QVariantMap &values);
    static QVariantMap readBy(const QString &file, QSettings::Format format);

    QTemporaryDir m_dir;
    int m_files = 0;
};

void TestUserKeyFormat::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

QString TestUserKeyFormat::freshFile(const QByteArray &bytes)
{
    const QString path = m_dir.filePath(QStringLiteral("file-%1.conf").arg(++m_files));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

QByteArray TestUserKeyFormat::writtenBy(QSettings::Format format, const QVariantMap &values)
{
    const QString path = m_dir.filePath(QStringLiteral("written-%1.conf").arg(++m_files));
    {
        QSettings settings(path, format);
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            settings.setValue(it.key(), it.value());
        settings.sync();
        if (settings.status() != QSettings::NoError)
            qFatal("cannot write %s", qPrintable(path));
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    return file.readAll();
}

QVariantMap TestUserKeyFormat::readBy(const QString &file, QSettings::Format format)
{
    QSettings settings(file, format);
    QVariantMap values;
    const QStringList keys = settings.allKeys();
    for (const QString &key : keys)
        values.insert(key, settings.value(key));
    return values;
}

void TestUserKeyFormat::valuesBothWays_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("value");

    QTest::newRow("plain text") << "Conf/primaryDns" << QVariant("192.0.2.53");
    QTest::newRow("text that needs quotes") << "Conf/text" << QVariant("a, b; c=d");
    QTest::newRow("spaces around the text") << "Conf/text" << QVariant("  padded ");
    QTest::newRow("quotes, backslashes, tabs and line breaks") << "Conf/text" << QVariant("a\"b\\c\td\r\ne");
    QTest::newRow("control characters, a hex digit after each")
        << "Conf/text" << QVariant(QString("a") + QChar(1) + "b" + QChar(0x1f) + "f" + QChar(0x7f) + "1");
    QTest::newRow("a NUL character") << "Conf/text" << QVariant(QString("a") + QChar(0) + "1");
    QTest::newRow("text that begins with @") << "Conf/text" << QVariant("@ByteArray(not bytes)");
    QTest::newRow("text of the form binary values take") << "Conf/text" << QVariant("@Base64(AAAA)");
    QTest::newRow("letters of other scripts and an emoji")
        << "Conf/text" << QVariant(QString::fromUtf8("Ünïcödé Франкфурт \xF0\x9F\x87\xA9\xF0\x9F\x87\xAA"));
    QTest::newRow("empty text") << "Conf/text" << QVariant("");
    QTest::newRow("string list") << "Conf/allowedDnsServers" << QVariant(QStringList{"192.0.2.1", "a, b", " c"});
    QTest::newRow("string list of one") << "Conf/list" << QVariant(QStringList{"only"});
    QTest::newRow("empty string list") << "Conf/list" << QVariant(QStringList());
    QTest::newRow("list with an item that begins with @") << "Conf/list" << QVariant(QStringList{"@a", "b"});
    QTest::newRow("list of variants") << "Conf/list" << QVariant(QVariantList{1, "x", true});
    QTest::newRow("bool") << "Conf/killSwitchEnabled" << QVariant(false);
    QTest::newRow("int") << "Conf/mtuOverride" << QVariant(1380);
    QTest::newRow("int64") << "Conf/lastSubscriptionRefresh" << QVariant(qint64(1) << 42);
    QTest::newRow("double") << "Conf/ratio" << QVariant(0.5);
    QTest::newRow("date and time")
        << "Conf/logEnableDate" << QVariant(QDateTime(QDate(2024, 2, 29), QTime(23, 59, 58, 7), Qt::UTC));
    QTest::newRow("map of texts, as the site lists")
        << "Conf/AllSites" << QVariant(QVariantMap{{"example.org", "192.0.2.1"}, {"é.example", ""}});
    QTest::newRow("JSON array, as the application lists")
        << "Conf/AllApps" << QVariant::fromValue(QJsonArray{QJsonObject{{"appName", "a"}, {"appPath", "/usr/bin/a"}}});
    QTest::newRow("every byte") << "Servers/serversList" << QVariant(everyByte());
    QTest::newRow("empty bytes") << "Conf/bytes" << QVariant(QByteArray());
    QTest::newRow("bytes in a list stay in Qt's form") << "Conf/list" << QVariant(QVariantList{QByteArray("\xff\x01"), 2});
    QTest::newRow("key without a group") << "topLevel" << QVariant(7);
    QTest::newRow("key in a group named General") << "General/x" << QVariant(8);
    QTest::newRow("key of three parts") << "a/b/c" << QVariant(9);
    QTest::newRow("key with spaces, % and other scripts") << QString::fromUtf8("sp ace/k%y é Ж") << QVariant("v");
    QTest::newRow("the cache keys") << "Conf.endpointHealthCache" << QVariant("{}");
}

void TestUserKeyFormat::valuesBothWays()
{
    QFETCH(QString, key);
    QFETCH(QVariant, value);
    // A neighbour in the same group and one in another: sections are kept apart.
    const QVariantMap values{{key, value}, {"Conf/neighbour", "n"}, {"Servers/defaultServerIndex", 2}};
    const QSettings::Format format = registry::userKeyFormat();

    // What Qt's own INI round trip gives is what the format must give too.
    const QByteArray qtText = writtenBy(QSettings::IniFormat, values);
    const QVariantMap byQt = readBy(freshFile(qtText), QSettings::IniFormat);
    QCOMPARE(readBy(freshFile(qtText), format), byQt);

    const QByteArray ownText = writtenBy(format, values);
    const QVariantMap ownByOwn = readBy(freshFile(ownText), format);
    const QVariantMap ownByQt = readBy(freshFile(ownText), QSettings::IniFormat);
    QCOMPARE(ownByOwn.keys(), byQt.keys());
    for (const QString &each : byQt.keys()) {
        if (values.value(each).typeId() == QMetaType::QByteArray) {
            // Qt's reader sees the compact form as text; the format reads the bytes.
            const QString text = ownByQt.value(each).toString();
            QVERIFY2(text.startsWith("@Base64(") && text.endsWith(')'), qPrintable(text));
            QCOMPARE(QByteArray::fromBase64(text.mid(8).chopped(1).toLatin1()), values.value(each).toByteArray());
            QCOMPARE(ownByOwn.value(each), values.value(each));
        } else {
            QCOMPARE(ownByQt.value(each), byQt.value(each));
            QCOMPARE(ownByOwn.value(each), byQt.value(each));
        }
    }
}

void TestUserKeyFormat::textsQtReads_data()
{
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("comment lines, blank lines and CRLF")
        << QByteArray("; comment\r\n\r\n[Conf]\r\n; another\r\na=1\r\nb = two words \r\n");
    QTest::newRow("a value continued on the next line") << QByteArray("[Conf]\na=first \\\n second\nb=2\n");
    QTest::newRow("a comment after a value") << QByteArray("[Conf]\na=value ; note\nb=\"in ; quotes\"\n");
    QTest::newRow("lines without = and an unclosed section")
        << QByteArray("[Conf]\njunk\na=1\n[Broken\nb=2\n");
    QTest::newRow("the same key twice") << QByteArray("[Conf]\na=1\na=2\n");
    QTest::newRow("a byte-order mark and lower-case general") << QByteArray("\xef\xbb\xbf[general]\ntop=1\n");
    QTest::newRow("octal and long hex escapes") << QByteArray("[Conf]\na=\\101\\x4142\\q\n");
    QTest::newRow("escaped keys") << QByteArray("[a%20b]\nk%U0416\\sub=1\n");
    QTest::newRow("old binary form of an encrypted list")
        << QByteArray("[Servers]\nserversList=\"@ByteArray(EncData\\0\\x1\\x7f\\x80\\xff\\x61,;=)\"\n");
}

// Texts Qt's writer never makes but a file may hold: the format reads them as Qt does.
void TestUserKeyFormat::textsQtReads()
{
    QFETCH(QByteArray, text);
    const QVariantMap byQt = readBy(freshFile(text), QSettings::IniFormat);
    QVERIFY(!byQt.isEmpty());
    QCOMPARE(readBy(freshFile(text), registry::userKeyFormat()), byQt);
}

void TestUserKeyFormat::binaryValuesAreCompact()
{
    const QByteArray encrypted = "EncData" + randomBytes(64 * 1024);
    const QVariantMap values{{"Servers/serversList", encrypted}, {"Conf/encrypted", true}};
    const qsizetype own = writtenBy(registry::userKeyFormat(), values).size();
    const qsizetype qt = writtenBy(QSettings::IniFormat, values).size();
    QVERIFY2(own <= encrypted.size() * 4 / 3 + 100, qPrintable(QString::number(own)));
    QVERIFY2(qt > encrypted.size() * 2, qPrintable(QString::number(qt)));
}

void TestUserKeyFormat::damagedBase64ReadsAsInvalid()
{
    const QString file = freshFile("[Servers]\nserversList=@Base64(RW5j!!RGF0YQ==)\ndefaultServerIndex=3\n");
    QSettings settings(file, registry::userKeyFormat());
    QVERIFY(settings.contains("Servers/serversList"));
    QVERIFY(!settings.value("Servers/serversList").isValid());
    QCOMPARE(settings.value("Servers/defaultServerIndex").toInt(), 3);
}

void TestUserKeyFormat::userKeyIsTheNativeSettingsFile()
{
    const QString organization = QStringLiteral("tst-userkeyformat-%1").arg(QCoreApplication::applicationPid());
    const std::unique_ptr<QSettings> key = registry::openUserKey(organization, QStringLiteral("App"));
    QCOMPARE(key->fileName(), QSettings(organization, QStringLiteral("App")).fileName());
}

QStringList TestUserKeyFormat::valueFiles(const QString &settingsFile) const
{
    return QDir(m_dir.path()).entryList({QFileInfo(settingsFile).fileName() + ".value-*"}, QDir::Files | QDir::System);
}

void TestUserKeyFormat::largeBinaryValuesHaveFilesOfTheirOwn_data()
{
    QTest::addColumn<std::function<QByteArray(const QByteArray &)>>("olderText"); // null: written by the format

    QTest::newRow("written by the format") << std::function<QByteArray(const QByteArray &)>();
    QTest::newRow("an older file holding it as Base64")
        << std::function<QByteArray(const QByteArray &)>([](const QByteArray &value) {
               return "[Conf]\nencrypted=true\n\n[Servers]\nserversList=@Base64(" + value.toBase64() + ")\n";
           });
    QTest::newRow("a file of Qt's own form") << std::function<QByteArray(const QByteArray &)>([](const QByteArray &value) {
        QTemporaryDir dir;
        const QString path = dir.filePath("qt.conf");
        {
            QSettings qt(path, QSettings::IniFormat);
            qt.setValue("Conf/encrypted", true);
            qt.setValue(listKey, value);
        }
        return contents(path);
    });
}

// The registry keeps each value apart: a small value's write rewrites only the small ones,
// and a large value is written once, to a file no older settings file names.
void TestUserKeyFormat::largeBinaryValuesHaveFilesOfTheirOwn()
{
    QFETCH(std::function<QByteArray(const QByteArray &)>, olderText);
    const QByteArray first = "EncData" + randomBytes(200 * 1024);
    const QByteArray second = "EncData" + randomBytes(200 * 1024);
    const QString path = m_dir.filePath(QStringLiteral("large-%1.conf").arg(++m_files));
    const mode_t umaskBefore = ::umask(0);
    if (olderText) {
        QFile older(path);
        QVERIFY(older.open(QIODevice::WriteOnly));
        QVERIFY(older.write(olderText(first)) > first.size());
    } else {
        QSettings settings(path, registry::userKeyFormat());
        settings.setValue("Conf/encrypted", true);
        settings.setValue(listKey, first);
    }
    {
        // An older file reads as it is, and its next write moves the value out.
        QSettings settings(path, registry::userKeyFormat());
        QCOMPARE(settings.value(listKey).toByteArray(), first);
        settings.setValue("Conf/autoConnect", true);
        settings.sync();
        QCOMPARE(settings.status(), QSettings::NoError);
    }
    ::umask(umaskBefore);
    QStringList files = valueFiles(path);
    QCOMPARE(files.size(), 1);
    const QString listFile = m_dir.filePath(files.first());
    QCOMPARE(contents(listFile), first);
    QCOMPARE(QFile::permissions(listFile), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    QVERIFY2(QFileInfo(path).size() < 1024, contents(path).constData());
    const QVariantMap byQt = readBy(freshFile(contents(path)), QSettings::IniFormat);
    QCOMPARE(byQt.value(listKey).toString(), "@ValueFile(" + files.first() + ")");
    QCOMPARE(byQt.value("Conf/autoConnect").toString(), QString("true"));

    // Small values come and go; the list's file stays as it is.
    const QString listFileBefore = testsupport::fileIdentity(listFile);
    for (int i = 0; i < 3; ++i) {
        QSettings settings(path, registry::userKeyFormat());
        settings.setValue("Servers/defaultServerIndex", i);
        settings.remove("Conf/autoConnect");
        settings.sync();
        QCOMPARE(settings.status(), QSettings::NoError);
    }
    QCOMPARE(testsupport::fileIdentity(listFile), listFileBefore);
    QCOMPARE(valueFiles(path), files);
    touch(path);
    QCOMPARE(QSettings(path, registry::userKeyFormat()).value(listKey).toByteArray(), first);

    // A new value goes to a new file; the old one goes once the settings file that named it
    // has been replaced.
    {
        QSettings settings(path, registry::userKeyFormat());
        settings.setValue(listKey, second);
        settings.sync();
        QCOMPARE(settings.status(), QSettings::NoError);
    }
    QCOMPARE(contents(listFile), first);
    {
        QSettings settings(path, registry::userKeyFormat());
        settings.setValue("Servers/defaultServerIndex", 7);
        settings.sync();
    }
    files = valueFiles(path);
    QCOMPARE(files.size(), 1);
    QVERIFY(m_dir.filePath(files.first()) != listFile);
    QCOMPARE(contents(m_dir.filePath(files.first())), second);
    touch(path);
    QSettings reread(path, registry::userKeyFormat());
    QCOMPARE(reread.value(listKey).toByteArray(), second);
    QCOMPARE(reread.value("Servers/defaultServerIndex").toInt(), 7);

    // Shrunk below the size of a file of its own, it goes back into the settings file.
    reread.setValue(listKey, QByteArray("EncData-small"));
    reread.sync();
    reread.setValue("Servers/defaultServerIndex", 8);
    reread.sync();
    QCOMPARE(valueFiles(path), QStringList());
    touch(path);
    QCOMPARE(QSettings(path, registry::userKeyFormat()).value(listKey).toByteArray(), QByteArray("EncData-small"));
}

// A link put in place of a value file is read as nothing and written through never: the
// value reads as unreadable and keeps its name, and a value in memory goes to a new file.
void TestUserKeyFormat::valueFileLinksAreNeverFollowed()
{
    const QByteArray list = "EncData" + randomBytes(64 * 1024);
    const QByteArray victimBytes = "someone else's file\n";
    const QString victim = m_dir.filePath("victim");
    {
        QFile file(victim);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(victimBytes) == victimBytes.size());
    }
    const QString path = m_dir.filePath(QStringLiteral("links-%1.conf").arg(++m_files));
    auto writer = std::make_unique<QSettings>(path, registry::userKeyFormat());
    writer->setValue(listKey, list);
    writer->sync();
    const QStringList files = valueFiles(path);
    QCOMPARE(files.size(), 1);
    const QString listFile = m_dir.filePath(files.first());

    // Planted while the value is in memory: the next write puts it in a new file and
    // removes the link, not what it points to.
    QVERIFY(QFile::remove(listFile));
    QVERIFY(QFile::link(victim, listFile));
    writer->setValue("Conf/a", 1);
    writer->sync();
    QCOMPARE(writer->status(), QSettings::NoError);
    writer->setValue("Conf/b", 1);
    writer->sync();
    writer.reset();
    QCOMPARE(contents(victim), victimBytes);
    QVERIFY(!QFileInfo(listFile).isSymLink());
    const QStringList moved = valueFiles(path);
    QCOMPARE(moved.size(), 1);
    QVERIFY(moved.first() != files.first());
    QCOMPARE(contents(m_dir.filePath(moved.first())), list);

    // Planted where a settings file read afresh looks: unreadable, and kept as it is.
    const QString movedFile = m_dir.filePath(moved.first());
    QVERIFY(QFile::remove(movedFile));
    QVERIFY(QFile::link(victim, movedFile));
    touch(path);
    {
        QSettings settings(path, registry::userKeyFormat());
        QCOMPARE(settings.value(listKey).userType(), qMetaTypeId<registry::UnreadableValueFile>());
        settings.setValue("Conf/a", 2);
        settings.sync();
        QCOMPARE(settings.status(), QSettings::NoError);
    }
    QCOMPARE(contents(victim), victimBytes);
    QVERIFY(QFileInfo(movedFile).isSymLink());
    QCOMPARE(readBy(freshFile(contents(path)), QSettings::IniFormat).value(listKey).toString(),
             "@ValueFile(" + moved.first() + ")");

    // A settings file cannot name a file elsewhere.
    const QString crafted = freshFile("[Servers]\nserversList=@ValueFile(../victim)\n");
    QCOMPARE(QSettings(crafted, registry::userKeyFormat()).value(listKey).userType(),
             qMetaTypeId<registry::UnreadableValueFile>());
}

QTEST_GUILESS_MAIN(TestUserKeyFormat)
#include "tst_userkeyformat.moc"

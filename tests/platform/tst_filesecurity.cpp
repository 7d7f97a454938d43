/*
 * Checks the handling of files and folders meant for one account alone: how they are created and
 * closed to others, and which ones are refused. Each test builds its starting state in a temporary
 * folder of its own, calls the function and reads mode, owner and kind back through fileState().
 * Refusals are told apart by the last error, and they have to leave both the caller's buffer and
 * the refused folder as they were.
 */
#include "filesecurity/filesecurity.h"
#include "lasterror/lasterror.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

// Modes and owners are read back with stat; another account's files are made with chown,
// so the cases need root.

namespace {

using testsupport::fileState;

// The mode is set after writing, so the file ends up with exactly these permissions whatever the
// process's mask is. Empty data works too, as 0 bytes written equal its size.
bool writePlain(const QString &path, const QByteArray &data, QFile::Permissions permissions)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size()
           && file.setPermissions(permissions);
}

// The fallback serves systems without such an account; it only has to differ from root, which runs
// the tests.
uid_t nobody()
{
    const passwd *entry = getpwnam("nobody");
    return entry ? entry->pw_uid : uid_t(65534);
}

} // namespace

class TestFileSecurity : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void writtenFilesAreOpenToTheirAccountAlone();
    void readRefusesFilesOthersCouldHaveTouched_data();
    void readRefusesFilesOthersCouldHaveTouched();
    void folderThatIsNotOursIsRefused_data();
    void folderThatIsNotOursIsRefused();
};

// Runs before every test and every row, since handing a file to another account takes root.
void TestFileSecurity::init()
{
    VELMORIN_REQUIRE_ROOT();
}

void TestFileSecurity::writtenFilesAreOpenToTheirAccountAlone()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Neither "a" nor "a/b" exists yet, so the parent folders have to be made as well.
    const QString folder = dir.filePath("a/b/private");
    QVERIFY(filesecurity::makePrivateFolder(folder));
    QCOMPARE(fileState(folder).permissions, 0700u);
    QVERIFY(fileState(folder).folder);

    // An existing folder open to others is closed.
    QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                                              | QFile::ExeOther));
    QVERIFY(filesecurity::makePrivateFolder(folder));
    QCOMPARE(fileState(folder).permissions, 0700u);

    // A file open to everyone and a link planted in a name are both replaced, and the
    // link's target is left as it was.
    const QString file = folder + "/config";
    QVERIFY(writePlain(file, "earlier", QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::WriteOther));
    // Whatever the process's mask takes away, the file is 0600.
    const mode_t mask = umask(0277);
    // The mask 0277 takes the owner's write bit and everything of the group and of others: a file
    // merely created with 0600 would end up as 0400. The mode therefore has to be set explicitly.
    const bool written = filesecurity::writePrivateFile(file, "secret");
    // The mask belongs to the whole process, so it is put back before a check can leave the
    // function.
    umask(mask);
    QVERIFY(written);
    QCOMPARE(lasterror::lastError(), lasterror::errorSuccess);
    QCOMPARE(fileState(file).permissions, 0600u);
    QCOMPARE(fileState(file).owner, quint32(geteuid()));

    const QString target = dir.filePath("target");
    QVERIFY(writePlain(target, "untouched", QFile::ReadOwner | QFile::WriteOwner));
    const QString linked = folder + "/linked";
    QVERIFY(QFile::link(target, linked));
    QVERIFY(filesecurity::writePrivateFile(linked, "secret"));
    QVERIFY(!fileState(linked).link);
    QFile targetFile(target);
    QVERIFY(targetFile.open(QIODevice::ReadOnly));
    QCOMPARE(targetFile.readAll(), QByteArray("untouched"));

    QByteArray read;
    // "secret" has 6 bytes, so a file exactly as large as the limit is still read.
    QVERIFY(filesecurity::readPrivateFile(file, 6, &read));
    QCOMPARE(read, QByteArray("secret"));

    QVERIFY(filesecurity::deleteFile(file));
    QVERIFY(!fileState(file).exists);
    QVERIFY(filesecurity::deleteFile(file)); // gone is gone
}

void TestFileSecurity::readRefusesFilesOthersCouldHaveTouched_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<quint32>("error");
    QTest::newRow("readable by its group") << "group" << lasterror::errorAccessDenied;
    QTest::newRow("writable by everyone") << "others" << lasterror::errorAccessDenied;
    QTest::newRow("another account's") << "nobody" << lasterror::errorAccessDenied;
    QTest::newRow("a link to a private file") << "link" << lasterror::errorAccessDenied;
    QTest::newRow("a folder") << "folder" << lasterror::errorAccessDenied;
    // The file has 65 bytes and the reader takes 64, one too few.
    QTest::newRow("larger than the reader takes") << "large" << lasterror::errorInsufficientBuffer;
    QTest::newRow("missing") << "missing" << lasterror::errorFileNotFound;
}

void TestFileSecurity::readRefusesFilesOthersCouldHaveTouched()
{
    QFETCH(QString, kind);
    QFETCH(quint32, error);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("config");
    const QString good = dir.filePath("good");
    // A file the reader would accept, so the link to it is refused for being a link and not for
    // its target.
    QVERIFY(filesecurity::writePrivateFile(good, "secret"));
    // These kinds begin as a valid private file, and all but the large one then get a single
    // property changed, so the refusal can only come from that. The link and the folder need the
    // path free, and "missing" leaves it empty.
    if (kind == "group" || kind == "others" || kind == "nobody" || kind == "large")
        QVERIFY(filesecurity::writePrivateFile(path, kind == "large" ? QByteArray(65, 'x') : QByteArray("secret")));
    if (kind == "group")
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    if (kind == "others")
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::WriteOther));
    // gid_t(-1) keeps the group as it is, so the owner alone differs and the mode is still 0600.
    if (kind == "nobody")
        QVERIFY(chown(QFile::encodeName(path).constData(), nobody(), gid_t(-1)) == 0);
    if (kind == "link")
        QVERIFY(QFile::link(good, path));
    // Mode 0700 rules out open permissions as the reason for the refusal.
    if (kind == "folder")
        QVERIFY(QDir().mkdir(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    // The preset text shows whether a refused read touched the output.
    QByteArray read = "unchanged";
    QVERIFY(!filesecurity::readPrivateFile(path, 64, &read));
    QCOMPARE(lasterror::lastError(), error);
    QCOMPARE(read, QByteArray("unchanged"));
}

void TestFileSecurity::folderThatIsNotOursIsRefused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("another account's folder") << "nobody";
    QTest::newRow("a link to a folder of ours") << "link";
    QTest::newRow("a file") << "file";
}

void TestFileSecurity::folderThatIsNotOursIsRefused()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("private");
    const QString ours = dir.filePath("ours");
    QVERIFY(QDir().mkdir(ours));
    if (kind == "nobody") {
        QVERIFY(QDir().mkdir(path));
        // Only the owner is changed, as the group is passed as -1.
        QVERIFY(chown(QFile::encodeName(path).constData(), nobody(), gid_t(-1)) == 0);
    }
    if (kind == "link")
        QVERIFY(QFile::link(ours, path));
    if (kind == "file")
        QVERIFY(writePlain(path, "", QFile::ReadOwner | QFile::WriteOwner));
    // Taken after the set-up, so the comparison below shows that the refusing call neither
    // tightened the mode nor took over the owner.
    const testsupport::FileState before = fileState(path);

    QVERIFY(!filesecurity::makePrivateFolder(path));
    QCOMPARE(lasterror::lastError(), lasterror::errorAccessDenied);
    const testsupport::FileState after = fileState(path);
    QCOMPARE(after.permissions, before.permissions);
    QCOMPARE(after.owner, before.owner);
}

QTEST_GUILESS_MAIN(TestFileSecurity)

#include "tst_filesecurity.moc"

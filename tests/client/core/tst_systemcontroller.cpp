// The file functions on real files in a temporary folder, and the file dialog driven through
// a QML FileDialog made the way the main window makes it, offscreen.

#include "systemcontroller.h"

#include "openedurls.h"
#include "readonlyfolder.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <future>

#include <sys/stat.h>

namespace {

// What readFile() puts at the path before reading it: nothing, a file with the row's content, a
// named pipe, a folder, or a symbolic link to an endless device.
enum class Kind { Missing, Regular, Fifo, Folder, LinkToZeroDevice };

// The main window's file dialog as the window declares it: the object name, the extra
// isSaveMode property that picks the file mode, and the two calls back.
const QByteArray dialogScene = R"qml(
import QtQuick
import QtQuick.Dialogs

Window {
    width: 380
    height: 680

    function pickWithTwoArguments() {
        return SystemController.getFileName("Open", "Sites files (*.json)")
    }

    Item {
        FileDialog {
            objectName: "mainFileDialog"
            property bool isSaveMode: false
            fileMode: isSaveMode ? FileDialog.SaveFile : FileDialog.OpenFile
            onAccepted: SystemController.fileDialogClosed(true)
            onRejected: SystemController.fileDialogClosed(false)
        }
    }
}
)qml";

// Counts what stays connected to the dialog's signal once a call is over.
class ObservedSystemController : public SystemController
{
public:
    using SystemController::SystemController;
    // QObject::receivers() is protected, so a subclass has to expose it. Zero after getFileName()
    // means that the call has left no connection to the signal behind.
    int closedReceivers() const { return receivers(SIGNAL(fileDialogClosed(bool))); }
};

// The scene made and the controller handed its root, as the composition root does.
struct DialogScene
{
    // Builds everything in the order the parts depend on each other. On failure the dialog pointer
    // stays null and the error keeps the reason, so a test checks the dialog first and prints the
    // error.
    DialogScene()
    {
        // Set before the scene is created, so that the QML code finds the controller under this
        // name.
        engine.rootContext()->setContextProperty(QStringLiteral("SystemController"), &controller);
        QQmlComponent component(&engine);
        component.setData(dialogScene, QUrl());
        // create() hands ownership to the caller and returns null when the QML does not load, for
        // example when a module is missing.
        window.reset(component.create());
        // Taken before the early return, as the component is a local and its messages would be
        // lost with it.
        error = component.errorString();
        if (!window)
            return;
        controller.setQmlRoot(window.get());
        // The search goes through all levels, so the dialog is found although it sits inside an
        // Item and not directly in the window.
        dialog = window->findChild<QObject *>(QStringLiteral("mainFileDialog"));
    }

    // The order of the members matters: they are destroyed from the last to the first, so the
    // window goes before the controller it calls and the engine that runs it.
    QQmlEngine engine;
    ObservedSystemController controller{nullptr};
    std::unique_ptr<QObject> window;
    // Not owned: it belongs to the window's object tree and is valid only as long as the window.
    QObject *dialog = nullptr;
    QString error;
};

enum class Answer { Accept, Reject };

// What the dialog looked like while open, read by the stand-in for the user.
struct SeenDialog
{
    bool visible = false;
    QString acceptLabel;
    QStringList nameFilters;
    QString defaultSuffix;
    bool isSaveMode = false;
    int fileMode = -1;
    QUrl selectedFile;
    QList<QUrl> selectedFilesGiven; // each change of selectedFile before the user acts
};

// What the user does in the open dialog, which is drawn by Qt Quick here: picks a file
// (when one is given) and presses the accepting or the cancelling button.
void choose(QObject *window, const QString &fileName, Answer answer)
{
    // The dialog drawn by Qt Quick is an internal Qt type, so it is looked up by class name among
    // the window's children instead of through a header.
    const QList<QObject *> objects = window->findChildren<QObject *>();
    const auto shown = std::find_if(objects.cbegin(), objects.cend(),
                                    [](QObject *object) { return object->inherits("QQuickFileDialogImpl"); });
    // This runs while getFileName() is waiting for an answer. Without a dialog nobody could give
    // one, so the process is stopped rather than left waiting.
    if (shown == objects.cend())
        qFatal("the file dialog is not shown");
    // With no file given the selection stays as it is, which is how a row accepts what the dialog
    // proposes.
    if (!fileName.isEmpty())
        (*shown)->setProperty("selectedFile", QUrl::fromLocalFile(fileName));
    // Called by name, since only a QObject pointer is at hand. The scene's onAccepted or
    // onRejected then reports to the controller, which ends its wait.
    QMetaObject::invokeMethod(*shown, answer == Answer::Accept ? "accept" : "reject");
}

} // namespace

// Lets the two enums serve as column types in test data. The macros stand outside the unnamed
// namespace because they specialise a Qt template.
Q_DECLARE_METATYPE(Answer)

Q_DECLARE_METATYPE(Kind)

class TestSystemController : public QObject
{
    Q_OBJECT

public slots:
    // A public slot, because Qt Test runs every private slot as a test. It reads the value at the
    // moment of the change, so successive values are all kept and not just the last one.
    void noteSelectedFile() { m_selectedFiles << sender()->property("selectedFile").toUrl(); }

private slots:
    void getFileName_data();
    void getFileName();
    void getFileNameFromQml();
    void getFileNameWithoutDialog();
    void nearestExistingFolder_data();
    void nearestExistingFolder();
    void saveIntoReadOnlyFolder();
    void saveOwnerOnly_data();
    void saveOwnerOnly();

    void readFile_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("error"); // empty: read

        // The limit is inclusive: 16 * 1,048,576 = 16,777,216 bytes are read, and 16,777,217 are
        // refused.
        constexpr qsizetype mib = 1024 * 1024;
        QTest::newRow("a missing file is refused")
            << Kind::Missing << QByteArray() << "Cannot open config.conf: No such file or directory";
        QTest::newRow("an empty file gives empty data") << Kind::Regular << QByteArray() << QString();
        // The length is given because the text contains a NUL byte, at which a plain C string
        // would end: 12 bytes of Cyrillic, 2 for the line break, 2 for "wg", 1 NUL and 3 for "end"
        // make 20.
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

    // Runs both overloads of SystemController::readFile(), for bytes and for text, on the same
    // path and expects the same verdict and message from each.
    void readFile()
    {
        QFETCH(Kind, kind);
        QFETCH(QByteArray, content);
        QFETCH(QString, error);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString fileName = dir.filePath("config.conf");
        // mkfifo() is a system call and takes the path in the file system's own encoding, not as a
        // QString.
        const QByteArray encoded = QFile::encodeName(fileName);
        switch (kind) {
        case Kind::Missing:
            break;
        case Kind::Regular: {
            // Lives only in this block, so the file is closed and its content written out before
            // the reading starts.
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
            // The first argument is the target and the second the name of the link, so config.conf
            // becomes the link.
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), fileName));
            break;
        }

        // On a thread of its own, so a read that blocks fails the test instead of hanging it.
        QByteArray bytes("untouched");
        // Both outputs start with a marker, so that the checks below can tell a result left alone
        // from one that was emptied.
        QString text = QStringLiteral("untouched");
        QString bytesError;
        QString textError;
        // The thread writes to the locals above by reference, one output and one error text for
        // each overload, so they must outlive it.
        auto reading = std::async(std::launch::async, [&] {
            return std::make_pair(SystemController::readFile(fileName, bytes, &bytesError),
                                  SystemController::readFile(fileName, text, &textError));
        });
        // The future's destructor waits for the thread. Leaving the function while the read is
        // still blocked would therefore hang the test after all, so the pipe gets a writer first.
        if (reading.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            // Let the blocked open return, so the thread can end.
            QFile writer(fileName);
            writer.open(QIODevice::WriteOnly);
            QFAIL("reading the file blocked");
        }
        const auto [readBytes, readText] = reading.get();

        QCOMPARE(readBytes, error.isEmpty());
        QCOMPARE(readText, error.isEmpty());
        // On success the error text stays empty. On failure it names the file without its folder,
        // so the random temporary path does not appear in it.
        QCOMPARE(bytesError, error);
        QCOMPARE(textError, error);
        // A failed read must leave the caller's data as it was; a successful one replaces it
        // whole.
        QCOMPARE(bytes, error.isEmpty() ? content : QByteArray("untouched"));
        // Decoding keeps the carriage return and the NUL byte: the text is the content as it is,
        // without any adjustment of line ends.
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
        // Writes to /dev/full fail as on a disk without room.
        QTest::newRow("a full disk: not saved, no folder shown") << "full.json" << "[\"1.1.1.1\"]" << false;
    }

    void saveFile()
    {
        QFETCH(QString, relativeName);
        QFETCH(QString, text);
        QFETCH(bool, saved);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString fileName = dir.filePath(relativeName);
        // The old file has 4096 bytes and the new text only 2, so a save that did not cut the file
        // would leave a visible tail.
        if (relativeName == "old.json") {
            QFile old(fileName);
            QVERIFY(old.open(QIODevice::WriteOnly));
            QVERIFY(old.write(QByteArray(4096, 'x')) == 4096);
        }
        if (relativeName == "folder")
            QVERIFY(QDir().mkdir(fileName));
        // The link leads to a device that can be opened but refuses the data, so this row fails at
        // writing, unlike the two before it.
        if (relativeName == "full.json")
            QVERIFY(QFile::link(QStringLiteral("/dev/full"), fileName));

        // Must exist before the save, as it records the addresses that the save asks the desktop
        // to open.
        testsupport::OpenedUrls folders;
        QCOMPARE(SystemController::saveFile(fileName, text), saved);
        // A successful save shows the containing folder exactly once; a failed one shows nothing.
        QCOMPARE(folders.urls, saved ? QList<QUrl>{QUrl::fromLocalFile(dir.path())} : QList<QUrl>());
        if (!saved)
            return;
        QFile file(fileName);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), text.toUtf8());
    }

private:
    // Filled by noteSelectedFile() and shared by all rows, so getFileName() clears it before each
    // use.
    QList<QUrl> m_selectedFiles;
};

void TestSystemController::getFileName_data()
{
    // The placeholder is needed because each row gets its own temporary folder, whose path is not
    // known when the data is built.
    QTest::addColumn<QString>("selectedFile"); // what the caller proposes; "%1" is the temporary folder
    QTest::addColumn<bool>("isSaveMode");
    QTest::addColumn<QString>("defaultSuffix");
    QTest::addColumn<QString>("shownSuffix"); // the dialog keeps it without its dot
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<QString>("chosen");      // what the user picks; empty: what the dialog shows
    QTest::addColumn<QString>("expected");

    // The dialog opens only files that exist; "previous.json", the dialog's choice before,
    // and "sites.json" do.
    QTest::newRow("accepted: the chosen path")
        << "" << false << "" << "" << Answer::Accept << "%1/sites.json" << "%1/sites.json";
    // The proposed name has no suffix and the user picks another name. The result is the user's
    // choice, not the proposal.
    QTest::newRow("save mode with a proposed name and a suffix")
        << "%1/Velmorin" << true << ".backup" << "backup" << Answer::Accept << "%1/Velmorin-2.backup"
        << "%1/Velmorin-2.backup";
    QTest::newRow("accepted as proposed: the proposed path")
        << "%1/Velmorin.log" << true << ".log" << "log" << Answer::Accept << "" << "%1/Velmorin.log";
    QTest::newRow("an open proposal of an existing file")
        << "%1/sites.json" << false << "" << "" << Answer::Accept << "" << "%1/sites.json";
    QTest::newRow("no proposal keeps the dialog's previous choice")
        << "" << false << "" << "" << Answer::Accept << "" << "%1/previous.json";
    // The file is set in the dialog before the cancelling button is pressed, so an empty result
    // shows that the answer decides and not the selection.
    QTest::newRow("cancelled: empty, even with a file chosen")
        << "%1/Velmorin" << true << ".log" << "log" << Answer::Reject << "%1/other.log" << "";
}

void TestSystemController::getFileName()
{
    QFETCH(QString, selectedFile);
    QFETCH(bool, isSaveMode);
    QFETCH(QString, defaultSuffix);
    QFETCH(QString, shownSuffix);
    QFETCH(Answer, answer);
    QFETCH(QString, chosen);
    QFETCH(QString, expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Opening for writing is enough to create the files; they stay empty, as only their existence
    // matters.
    for (const char *name : {"previous.json", "sites.json"}) {
        QFile existing(dir.filePath(name));
        QVERIFY(existing.open(QIODevice::WriteOnly));
    }
    DialogScene scene;
    QVERIFY2(scene.dialog, qPrintable(scene.error));
    ObservedSystemController &controller = scene.controller;
    QObject *dialog = scene.dialog;
    QObject *window = scene.window.get();
    // Plays the part of an earlier use of the dialog. It is set before the signal is connected, so
    // this change is not taken for a proposal.
    dialog->setProperty("selectedFile", QUrl::fromLocalFile(dir.filePath("previous.json")));

    // The user, once the dialog shows.
    SeenDialog seen;
    // Connected by signature text, because the dialog is known here only as a QObject and its
    // signal cannot be named by a member pointer.
    const QMetaObject::Connection given = connect(dialog, SIGNAL(selectedFileChanged()), this, SLOT(noteSelectedFile()));
    m_selectedFiles.clear();
    // Armed before the call that waits: the timer fires when getFileName() lets events run, which
    // is while the dialog is open. The captured locals are still alive then, as the call has not
    // returned.
    QTimer::singleShot(0, dialog, [&] {
        // The values are given by position and must follow the order of the fields in SeenDialog.
        seen = {dialog->property("visible").toBool(),       dialog->property("acceptLabel").toString(),
                dialog->property("nameFilters").toStringList(), dialog->property("defaultSuffix").toString(),
                dialog->property("isSaveMode").toBool(),     dialog->property("fileMode").toInt(),
                dialog->property("selectedFile").toUrl(),    m_selectedFiles};
        // Disconnected before the user acts, so the list holds only the changes made by the
        // controller.
        disconnect(given);
        // The empty case is split off because arg() on a text without a placeholder logs a
        // warning.
        choose(window, chosen.isEmpty() ? QString() : chosen.arg(dir.path()), answer);
    });
    const QString proposed = selectedFile.isEmpty() ? QString() : selectedFile.arg(dir.path());
    const QString fileName = controller.getFileName(QStringLiteral("Save"), QStringLiteral("Logs files (*.log)"),
                                                    proposed, isSaveMode, defaultSuffix);

    // Also proves that the timer fired, because the field is false until then.
    QVERIFY(seen.visible);
    QCOMPARE(seen.acceptLabel, QStringLiteral("Save"));
    QCOMPARE(seen.nameFilters, QStringList{"Logs files (*.log)"});
    QCOMPARE(seen.defaultSuffix, shownSuffix);
    QCOMPARE(seen.isSaveMode, isSaveMode);
    // FileDialog.OpenFile is 0, FileDialog.SaveFile 2.
    QCOMPARE(seen.fileMode, isSaveMode ? 2 : 0);
    // Without a proposal the controller must not touch the selection, not even to clear it: no
    // change is recorded and the earlier file is still shown.
    if (proposed.isEmpty()) {
        QCOMPARE(seen.selectedFilesGiven, QList<QUrl>());
        QCOMPARE(seen.selectedFile, QUrl::fromLocalFile(dir.filePath("previous.json")));
    } else {
        // In save mode Qt's dialog may add the suffix to the proposal as it takes it.
        QVERIFY(!seen.selectedFilesGiven.isEmpty());
        // Only the first change is compared. For the proposal "Velmorin" with the suffix "backup",
        // both "Velmorin" and "Velmorin.backup" are accepted here.
        const QString given = seen.selectedFilesGiven.constFirst().toLocalFile();
        QVERIFY2(given == proposed || (isSaveMode && given == proposed + '.' + shownSuffix), qPrintable(given));
    }
    // An empty expectation stands for the cancelled dialog, where the caller gets an empty text
    // and no path.
    QCOMPARE(fileName, expected.isEmpty() ? QString() : expected.arg(dir.path()));
    QCOMPARE(controller.closedReceivers(), 0);
    QVERIFY(!dialog->property("visible").toBool());
}

// QML leaves out the trailing arguments, and uses the answer in its next statement.
void TestSystemController::getFileNameFromQml()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString chosen = dir.filePath("sites.json");
    QFile existing(chosen);
    QVERIFY(existing.open(QIODevice::WriteOnly));
    DialogScene scene;
    QVERIFY2(scene.dialog, qPrintable(scene.error));
    ObservedSystemController &controller = scene.controller;
    QObject *dialog = scene.dialog;
    QObject *window = scene.window.get();
    // Set to the opposite of the defaults, as an earlier save would leave them. The checks at the
    // end then show that the call resets both and does not inherit them.
    dialog->setProperty("isSaveMode", true);
    dialog->setProperty("defaultSuffix", ".log");

    // The window and the path are captured by value, and the answer comes from inside the QML
    // call, while its function is still waiting for the result.
    QTimer::singleShot(0, dialog, [window, chosen] { choose(window, chosen, Answer::Accept); });
    QVariant answer;
    // A QML function without declared types returns a QVariant. The call is direct, so the answer
    // is filled in once it returns.
    QVERIFY(QMetaObject::invokeMethod(window, "pickWithTwoArguments", Q_RETURN_ARG(QVariant, answer)));
    QCOMPARE(answer.toString(), chosen);
    QCOMPARE(dialog->property("acceptLabel").toString(), QStringLiteral("Open"));
    QCOMPARE(dialog->property("nameFilters").toStringList(), QStringList{"Sites files (*.json)"});
    // The left-out arguments take their defaults: open mode, no suffix.
    QCOMPARE(dialog->property("isSaveMode").toBool(), false);
    QCOMPARE(dialog->property("defaultSuffix").toString(), QString());
    QCOMPARE(controller.closedReceivers(), 0);
}

void TestSystemController::getFileNameWithoutDialog()
{
    ObservedSystemController controller(nullptr);
    // With no root there is no dialog and nobody to answer, so the call has to return an empty
    // text at once instead of waiting.
    QCOMPARE(controller.getFileName("Open", "Files (*)"), QString());

    // A root that lacks the named dialog must behave like no root at all.
    QObject rootWithoutDialog;
    controller.setQmlRoot(&rootWithoutDialog);
    QCOMPARE(controller.getFileName("Open", "Files (*)"), QString());
    QCOMPARE(controller.closedReceivers(), 0);
}

void TestSystemController::nearestExistingFolder_data()
{
    // Both columns are relative to the temporary folder; an empty second one means that folder
    // itself.
    QTest::addColumn<QString>("asked");
    QTest::addColumn<QString>("given");
    QTest::newRow("a folder that is there") << "docs" << "docs";
    QTest::newRow("a missing folder: its parent") << "docs/missing" << "docs";
    // The search climbs one level at a time: "missing/deeper/still", "missing/deeper" and
    // "missing" are not there, so the temporary folder is the answer.
    QTest::newRow("several missing levels") << "missing/deeper/still" << "";
    QTest::newRow("a file: its folder") << "docs/file.txt" << "docs";
}

void TestSystemController::nearestExistingFolder()
{
    QFETCH(QString, asked);
    QFETCH(QString, given);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkpath("docs"));
    // Opening it creates the file. A path that exists but is no folder must not be returned as
    // one.
    QFile file(dir.filePath("docs/file.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    const SystemController controller(nullptr);
    const QUrl folder = controller.nearestExistingFolder(QUrl::fromLocalFile(dir.filePath(asked)));
    QCOMPARE(folder, QUrl::fromLocalFile(given.isEmpty() ? dir.path() : dir.filePath(given)));
    // Where nothing on the path is there, the root.
    QCOMPARE(controller.nearestExistingFolder(QUrl::fromLocalFile("/no-such-folder-here/deeper")),
             QUrl::fromLocalFile("/"));
}

void TestSystemController::saveIntoReadOnlyFolder()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString fileName = dir.filePath("sites.json");
    // Declared after the temporary folder, so it is destroyed first, before that folder is
    // deleted.
    testsupport::ReadOnlyFolder readOnly(dir.path());
    // In a folder that still took new files, the two saves below would prove nothing.
    QVERIFY2(readOnly.isValid(), qPrintable(readOnly.errorString()));

    testsupport::OpenedUrls folders;
    QCOMPARE(SystemController::saveFile(fileName, "[]"), false);
    // Repeated with the other access mode, so that a restricted save is shown to fail in the same
    // way as a plain one.
    QCOMPARE(SystemController::saveFile(fileName, "[]", SystemController::FileAccess::OwnerOnly), false);
    QVERIFY(folders.urls.isEmpty());
    // A failed save must not leave an empty or partial file behind.
    QVERIFY(!QFile::exists(fileName));
}

void TestSystemController::saveOwnerOnly_data()
{
    // Zero can mark the missing file because no row needs a file without any permission.
    QTest::addColumn<int>("before"); // the mode of the file there before; 0: none

    QTest::newRow("a new file") << 0;
    QTest::newRow("a file readable by everyone before") << 0644;
    QTest::newRow("a file everyone could write before") << 0666;
}

void TestSystemController::saveOwnerOnly()
{
    QFETCH(int, before);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString fileName = dir.filePath("Velmorin.backup");
    if (before != 0) {
        QFile old(fileName);
        QVERIFY(old.open(QIODevice::WriteOnly));
        // The old text has 35 bytes and the new one 27, so without cutting the file 8 old bytes
        // would remain at its end.
        QCOMPARE(old.write("old backup, longer than the new one"), 35);
        old.close();
        // The mode is set explicitly, since the one given at creation is reduced by the process's
        // umask and 0666 would seldom come out as such.
        QCOMPARE(::chmod(QFile::encodeName(fileName).constData(), mode_t(before)), 0);
    }

    testsupport::OpenedUrls folders;
    QVERIFY(SystemController::saveFile(fileName, "{\"Servers/serversList\": []}",
                                       SystemController::FileAccess::OwnerOnly));
    // Owner read and write only, in every row: the mode of a file that was there before must not
    // survive the save.
    QCOMPARE(testsupport::fileState(fileName).permissions, 0600u);
    QCOMPARE(folders.urls, QList<QUrl>{QUrl::fromLocalFile(dir.path())});
    QFile file(fileName);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("{\"Servers/serversList\": []}"));

    // A plain save leaves the mode as the system makes it.
    QVERIFY(SystemController::saveFile(dir.filePath("plain.json"), "[]"));
    // The umask can only be read by setting it, so it is zero for a moment and put back at once.
    // With a mask of 022, for example, the expected mode is 0666 & ~022 = 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    QCOMPARE(testsupport::fileState(dir.filePath("plain.json")).permissions, 0666u & ~mask);
}

// Unlike a test of plain data, this one creates a QML window, so it needs an application object
// with GUI support.
QTEST_MAIN(TestSystemController)
#include "tst_systemcontroller.moc"

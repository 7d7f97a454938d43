/*
 * Checks the string, JSON, path, exception and process helpers of Utils against tables of inputs
 * and expected results. Qt Test feeds the rows of a _data function one by one to the function of
 * the same name, which fetches the columns and calls the helper. Where a helper logs, a
 * testsupport::MessageLog is alive during the call, so the messages are compared along with the
 * result. The process tests start a copy of the sleep tool under a long mixed-case name, and the
 * snapshot test switches on an injected fault that has to be switched off again.
 */
#include "utils.h"

#include "backgroundprogram.h"
#include "messagelog.h"
#include "processes/processsnapshot.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <stdexcept>

using processes::ProcessSnapshot;
using Thrower = void (*)();
// Makes the function pointer type known to Qt's meta-type system, which carries column values from
// addColumn to QFETCH.
Q_DECLARE_METATYPE(Thrower)

namespace {

// Longer than the 15 characters /proc/<pid>/comm keeps, and mixed case.
const QString oddProcessName = QStringLiteral("VelmorinProcessNameTest");

void throwPlain() { throw std::runtime_error("plain failure"); }

// Builds a chain of three exceptions: the one thrown last is the outermost, so a reader meets
// "outer request", then "middle step", then "inner cause".
void throwChain()
{
    try {
        try {
            throw std::runtime_error("inner cause");
        } catch (...) {
            // Has to run inside the handler: std::throw_with_nested stores the exception being
            // handled at that moment, and outside a handler it would store none.
            std::throw_with_nested(std::runtime_error("middle step"));
        }
    } catch (...) {
        std::throw_with_nested(std::logic_error("outer request"));
    }
}

// The nested exception is an int, so code that unwraps the chain and catches just std::exception
// would let it escape.
void throwNestedNonStandard()
{
    try {
        throw 42;
    } catch (...) {
        std::throw_with_nested(std::runtime_error("outer over a number"));
    }
}

// Throws a const char pointer, which a std::exception handler does not catch; the table therefore
// uses it with throughPointer set.
void throwCString() { throw "raw text"; }

} // namespace

class TestUtils : public QObject
{
    Q_OBJECT

private slots:
    void jsonFromString_data();
    void jsonFromString();
    void jsonToString_data();
    void jsonToString();
    void base64UrlDecode_data();
    void base64UrlDecode();
    void jsonParseErrorString_data();
    void jsonParseErrorString();
    void executable_data();
    void executable();
    void initializePath_data();
    void initializePath();
    void logException_data();
    void logException();
    void processIsRunning_data();
    void processIsRunning();
    void processIsRunningAfterEnd();
    void processSnapshotFailures_data();
    void processSnapshotFailures();

private:
    // Returns an empty string on success and the reason otherwise, so callers check it before they
    // rely on the process.
    QString startOddProcess(testsupport::BackgroundProgram *process, QTemporaryDir *dir);
};

void TestUtils::jsonFromString_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QJsonObject>("expected");

    QTest::newRow("white space and line ends around an object")
        << "  \r\n\t{\"a\": 1, \"b\": [true]}\n  " << QJsonObject{{"a", 1}, {"b", QJsonArray{true}}};
    QTest::newRow("text beyond ASCII") << QString::fromUtf8("{\"name\":\"Ünïcødé ✓\"}")
                                       << QJsonObject{{"name", QString::fromUtf8("Ünïcødé ✓")}};
    // Valid JSON whose top level is not an object gives the same empty object as text that does
    // not parse, so the result does not tell the two apart.
    QTest::newRow("array text") << "[1, 2]" << QJsonObject();
    QTest::newRow("plain text") << "vless://not-json" << QJsonObject();
    QTest::newRow("empty text") << "" << QJsonObject();
    // The text after the closing brace makes the whole input invalid; the object in front of it is
    // not salvaged.
    QTest::newRow("comments are not removed") << "{\"a\": 1} // note" << QJsonObject();
}

void TestUtils::jsonFromString()
{
    QFETCH(QString, text);
    QFETCH(QJsonObject, expected);
    QCOMPARE(Utils::jsonFromString(text), expected);
}

void TestUtils::jsonToString_data()
{
    QTest::addColumn<QJsonObject>("object");
    QTest::addColumn<bool>("compact");
    QTest::addColumn<QString>("expected");

    // The members are given as b, a and expected as a, b: QJsonObject keeps its keys sorted, so
    // the output does not depend on the order of insertion.
    const QJsonObject object{{"b", QJsonArray{1, 2}}, {"a", QString::fromUtf8("Ü")}};
    QTest::newRow("compact, keys in order, UTF-8 text")
        << object << true << QString::fromUtf8("{\"a\":\"Ü\",\"b\":[1,2]}");
    QTest::newRow("indented") << QJsonObject{{"a", 1}} << false << "{\n    \"a\": 1\n}\n";
}

void TestUtils::jsonToString()
{
    QFETCH(QJsonObject, object);
    QFETCH(bool, compact);
    QFETCH(QString, expected);
    QCOMPARE(Utils::jsonToString(object, compact ? QJsonDocument::Compact : QJsonDocument::Indented), expected);
}

void TestUtils::base64UrlDecode_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    // The seven bytes of {"a":1} take ten characters, which leaves two places for padding; the
    // next row drops them.
    QTest::newRow("padded") << "eyJhIjoxfQ==" << "{\"a\":1}";
    QTest::newRow("without padding, same result") << "eyJhIjoxfQ" << "{\"a\":1}";
    // The last sextet is 62, so the third byte is 0x3E. The expected literal is split because two
    // question marks and a greater-than sign in a row form a trigraph.
    QTest::newRow("dash reads as plus") << "Pz8-" << "?" "?>";
    QTest::newRow("underscore reads as slash") << "Pz8_" << "???";
    // Dropping the exclamation mark, the space and the line end leaves Pz8_, the input of the row
    // before.
    QTest::newRow("characters outside the alphabet are skipped") << "P!z 8\n_" << "???";
    QTest::newRow("bytes are UTF-8 text") << "0L_RgNC40LLQtdGC" << QString::fromUtf8("привет");
    QTest::newRow("empty") << "" << "";
}

void TestUtils::base64UrlDecode()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(Utils::base64UrlDecode(text), expected);
}

void TestUtils::jsonParseErrorString_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("valid object") << "{\"a\": [1, 2]}" << "";
    QTest::newRow("valid array") << "[]" << "";
    QTest::newRow("missing colon") << "{\"a\" 1}" << "missing name separator";
    QTest::newRow("missing comma") << "[1 2]" << "missing value separator";
    QTest::newRow("plain text") << "hello" << "illegal value";
    // Empty text counts as a parse error here, although jsonFromString() quietly gives an empty
    // object for it.
    QTest::newRow("empty text") << "" << "illegal value";
}

void TestUtils::jsonParseErrorString()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);

    testsupport::MessageLog log;
    QCOMPARE(Utils::jsonParseErrorString(text), expected);
    const QStringList lines = log.messages(QtDebugMsg);
    // Valid text must log nothing at any level. For invalid text the line is expected as a debug
    // message, even though it begins with "WARNING:".
    if (expected.isEmpty())
        QVERIFY2(log.all().isEmpty(), qPrintable(log.all().join('\n')));
    else
        QCOMPARE(lines, QStringList{"WARNING: Json parse returns: " + expected});
}

void TestUtils::executable_data()
{
    QTest::addColumn<bool>("absolute");
    QTest::addColumn<QString>("expected");

    QTest::newRow("relative: the file name alone") << false << "velmorin-service";
    QTest::newRow("absolute: in the program's folder")
        << true << QCoreApplication::applicationDirPath() + "/velmorin-service";
}

void TestUtils::executable()
{
    QFETCH(bool, absolute);
    QFETCH(QString, expected);
    QCOMPARE(Utils::executable("velmorin-service", absolute), expected);
}

void TestUtils::initializePath_data()
{
    QTest::addColumn<QString>("relativePath");
    QTest::addColumn<bool>("expected");
    QTest::newRow("a new folder with new parents") << "a/b/c" << true;
    QTest::newRow("a folder that exists already") << "existing" << true;
    // A regular file stands where a parent folder would have to be, so the path cannot be created.
    QTest::newRow("below a file") << "file/sub" << false;
}

void TestUtils::initializePath()
{
    QFETCH(QString, relativePath);
    QFETCH(bool, expected);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir("existing"));
    QFile file(dir.filePath("file"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    const QString path = dir.filePath(relativePath);

    // Created after the fixture's folder and file, so that just the messages of the call below are
    // compared.
    testsupport::MessageLog log;
    QCOMPARE(Utils::initializePath(path), expected);
    // The returned value has to agree with the disk: true with a folder at the path, false without
    // one.
    QCOMPARE(QFileInfo(path).isDir(), expected);
    const QStringList warnings = expected ? QStringList() : QStringList{"Cannot initialize path: '" + path + "'"};
    QCOMPARE(log.messages(QtWarningMsg), warnings);
}

void TestUtils::logException_data()
{
    QTest::addColumn<Thrower>("thrower");
    QTest::addColumn<bool>("throughPointer");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("standard exception") << &throwPlain << false << QStringList{"plain failure"};
    QTest::newRow("nested chain, outermost first")
        << &throwChain << false << QStringList{"outer request", "middle step", "inner cause"};
    QTest::newRow("nested non-standard exception is ignored")
        << &throwNestedNonStandard << false << QStringList{"outer over a number"};
    QTest::newRow("pointer: standard exception") << &throwPlain << true << QStringList{"plain failure"};
    QTest::newRow("pointer: nested chain")
        << &throwChain << true << QStringList{"outer request", "middle step", "inner cause"};
    QTest::newRow("pointer: C string writes nothing") << &throwCString << true << QStringList();
    // The cast gives the null pointer the type declared for the column; a bare nullptr has a type
    // of its own.
    QTest::newRow("pointer: empty writes nothing") << Thrower(nullptr) << true << QStringList();
}

void TestUtils::logException()
{
    QFETCH(Thrower, thrower);
    QFETCH(bool, throughPointer);
    QFETCH(QStringList, expected);

    testsupport::MessageLog log;
    if (!thrower) {
        // std::rethrow_exception must not be given a null pointer, so the helper has to notice the
        // empty one before it rethrows.
        Utils::logException(std::exception_ptr());
    } else if (throughPointer) {
        try {
            thrower();
        } catch (...) {
            Utils::logException(std::current_exception());
        }
    } else {
        try {
            thrower();
        } catch (const std::exception &e) {
            // Caught by reference: a copy as std::exception would lose the nested part, and with
            // it the rest of the chain.
            Utils::logException(e);
        }
    }
    QCOMPARE(log.messages(QtCriticalMsg), expected);
    // Together with the line above this shows that nothing was logged at another level.
    QCOMPARE(log.all().size(), expected.size());
}

QString TestUtils::startOddProcess(testsupport::BackgroundProgram *process, QTemporaryDir *dir)
{
    const QString sleep = QStandardPaths::findExecutable("sleep");
    if (sleep.isEmpty())
        return QStringLiteral("sleep not found");
    const QString path = dir->filePath(oddProcessName);
    // The copy's file name becomes the process name. QFile::copy carries the permissions over, so
    // the copy can be executed.
    if (!QFile::copy(sleep, path))
        return QStringLiteral("cannot copy sleep");
    if (!process->start({path, "30"}))
        return QString::fromUtf8(process->output());
    return QString();
}

void TestUtils::processIsRunning_data()
{
    QTest::addColumn<QString>("asked");
    QTest::addColumn<bool>("expected");

    QTest::newRow("name in lower case") << oddProcessName.toLower() << true;
    QTest::newRow("name as written") << oddProcessName << true;
    QTest::newRow("name in upper case") << oddProcessName.toUpper() << true;
    // The first 15 characters are "VelmorinProcess". Expecting false here shows that the full name
    // is compared and not the shortened one.
    QTest::newRow("name cut to 15 characters, as comm holds it") << oddProcessName.left(15) << false;
    QTest::newRow("name with its folder") << "/tmp/" + oddProcessName << false;
    QTest::newRow("longer name") << oddProcessName + "2" << false;
}

void TestUtils::processIsRunning()
{
    QFETCH(QString, asked);
    QFETCH(bool, expected);

    // Declared before the process object and so destroyed after it: the folder holding the running
    // program's file goes last.
    QTemporaryDir dir;
    testsupport::BackgroundProgram process;
    const QString failure = startOddProcess(&process, &dir);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    QCOMPARE(Utils::processIsRunning(asked), expected);
}

void TestUtils::processIsRunningAfterEnd()
{
    QTemporaryDir dir;
    testsupport::BackgroundProgram process;
    const QString failure = startOddProcess(&process, &dir);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    // Finding the process first gives the last check its meaning; otherwise a name that is never
    // found would pass too.
    QVERIFY(Utils::processIsRunning(oddProcessName.toLower()));

    process.kill();
    QVERIFY(!process.isRunning());
    QVERIFY(!Utils::processIsRunning(oddProcessName.toLower()));
}

void TestUtils::processSnapshotFailures_data()
{
    // The enum value travels as an int and is cast back in the test.
    QTest::addColumn<int>("fault");
    QTest::addColumn<QString>("warning");

    QTest::newRow("snapshot cannot be taken")
        << int(ProcessSnapshot::Fault::TakeSnapshot) << "Utils::processIsRunning error CreateToolhelp32Snapshot";
    QTest::newRow("first entry cannot be read")
        << int(ProcessSnapshot::Fault::FirstEntry) << "Utils::processIsRunning error Process32FirstW";
}

void TestUtils::processSnapshotFailures()
{
    QFETCH(int, fault);
    QFETCH(QString, warning);

    // This test program itself runs, so only the fault can make the answer false.
    const QString self = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    QVERIFY(Utils::processIsRunning(self));

    ProcessSnapshot::injectFaultForTesting(ProcessSnapshot::Fault(fault));
    // QVERIFY and QCOMPARE leave the function on failure, so the guard clears the fault on that
    // way out as well and later tests do not inherit it.
    const auto reset = qScopeGuard([] { ProcessSnapshot::injectFaultForTesting(ProcessSnapshot::Fault::None); });
    testsupport::MessageLog log;
    QVERIFY(!Utils::processIsRunning(self));
    QCOMPARE(log.messages(QtWarningMsg), QStringList{warning});
}

QTEST_GUILESS_MAIN(TestUtils)
#include "tst_utils.moc"

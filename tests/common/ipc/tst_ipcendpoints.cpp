/*
 * Checks how endpoint names turn into socket paths and URLs. Every test starts without the folder
 * variable and without TMPDIR; a table then pairs a folder and a name with the expected path,
 * where an empty path means that the name is refused. The last test sets one folder and checks
 * that the interface URL, a process URL and the daemon protocol's path all lie in it.
 */
#include "daemonprotocol.h"
#include "ipcendpoints.h"

#include <QTest>

// The table both programs map their endpoint names through: the folder comes from the
// environment of the running program only, never from its temporary folder.
class TestIpcEndpoints : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void socketPath_data();
    void socketPath();
    void nodeUrlsPointAtTheSockets();
};

// Qt Test calls this before each row of a data-driven test too, so a folder set by one row is gone
// before the next and the default-folder rows really see the variable unset.
void TestIpcEndpoints::init()
{
    qunsetenv(qelv::ipc::socketFolderVariable);
    qunsetenv("TMPDIR");
}

void TestIpcEndpoints::socketPath_data()
{
    QTest::addColumn<QString>("folder"); // empty: the variable is not set
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");

    QTest::newRow("main endpoint, default folder")
        << QString() << "local:VelmorinIpcInterface" << "/run/velmorin/VelmorinIpcInterface";
    QTest::newRow("process endpoint 7") << QString() << "local:VelmorinIpcInterface_7"
                                        << "/run/velmorin/VelmorinIpcInterface_7";
    QTest::newRow("daemon pipe") << QString() << "qelv" << "/run/velmorin/qelv";
    QTest::newRow("the folder of the variable, cleaned")
        << "/tmp/x//sockets/" << "local:VelmorinIpcInterface_12" << "/tmp/x/sockets/VelmorinIpcInterface_12";
    QTest::newRow("the name without its scheme is no endpoint") << QString() << "VelmorinIpcInterface" << QString();
    QTest::newRow("a process endpoint needs a number") << QString() << "local:VelmorinIpcInterface_" << QString();
    QTest::newRow("a negative number is no endpoint") << QString() << "local:VelmorinIpcInterface_-1" << QString();
    // Accepting the leading "_1" alone would give a path that cleans to /run/velmorin/x, so the
    // whole name has to match.
    QTest::newRow("no path below the folder") << QString() << "local:VelmorinIpcInterface_1/../x" << QString();
    QTest::newRow("the client's own instance socket is not the service's")
        << QString() << "VelmorinVPNInstance" << QString();
}

void TestIpcEndpoints::socketPath()
{
    QFETCH(QString, folder);
    QFETCH(QString, name);
    QFETCH(QString, expected);

    // A user's temporary folder differs from the service's; it must not matter.
    qputenv("TMPDIR", "/tmp/some-user-tmp");
    // An empty folder keeps the variable unset, as init() left it, instead of setting it to an
    // empty value.
    if (!folder.isEmpty())
        qputenv(qelv::ipc::socketFolderVariable, folder.toUtf8());
    QCOMPARE(qelv::ipc::socketPath(name), expected);
}

void TestIpcEndpoints::nodeUrlsPointAtTheSockets()
{
    qputenv(qelv::ipc::socketFolderVariable, "/tmp/a folder");
    // The local-socket scheme connects to the URL's path.
    QCOMPARE(qelv::ipc::interfaceUrl().scheme(), QStringLiteral("local"));
    // path() returns the decoded form, so the folder's space has to come back as a space and not
    // as %20.
    QCOMPARE(qelv::ipc::interfaceUrl().path(), QStringLiteral("/tmp/a folder/VelmorinIpcInterface"));
    QCOMPARE(qelv::ipc::processUrl(3).path(), QStringLiteral("/tmp/a folder/VelmorinIpcInterface_3"));
    QCOMPARE(qelv::ipc::processSocketName(3), QStringLiteral("local:VelmorinIpcInterface_3"));
    QCOMPARE(qelv::daemonprotocol::socketPath(), QStringLiteral("/tmp/a folder/qelv"));
}

QTEST_GUILESS_MAIN(TestIpcEndpoints)
#include "tst_ipcendpoints.moc"

/*
 * Starts a D-Bus session bus and a gnome-keyring-daemon on it, both working out of one temporary
 * folder, and lets a child process steer that daemon. The constructor goes step by step: tools,
 * folder, bus, keyring, then a wait for the Secret Service name. It stops at the first failure,
 * leaving the reason in m_error. The bus address and the daemon's pid travel to the child as
 * environment variables, which the static functions read back before they act. Locking goes
 * through a Python script over D-Bus, freezing through signals to the pid.
 */
#include "privatekeyring.h"

#include "testsupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QTest>

#include <signal.h>

namespace testsupport {

namespace {

// Holds the same address as DBUS_SESSION_BUS_ADDRESS in a child started with environment(); the
// two are compared before anything is controlled.
const char addressVariable[] = "VELMORIN_PRIVATE_KEYRING_BUS";
const char pidVariable[] = "VELMORIN_PRIVATE_KEYRING_PID";

// Locks or unlocks the collection behind the "default" alias (the login collection) and
// reports whether it ended as asked. gnome-keyring unlocks without a prompt only through
// its own interface, which takes the password as a Secret Service secret.
const char controlScript[] = R"(
import sys, dbus
bus = dbus.SessionBus()
root = bus.get_object('org.freedesktop.secrets', '/org/freedesktop/secrets')
service = dbus.Interface(root, 'org.freedesktop.Secret.Service')
login = service.ReadAlias('default')
if sys.argv[1] == 'lock':
    service.Lock([login])
else:
    _, session = service.OpenSession('plain', dbus.String('', variant_level=1))
    internal = dbus.Interface(root, 'org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface')
    secret = dbus.Struct((session, dbus.ByteArray(b''), dbus.ByteArray(sys.argv[2].encode()), 'text/plain'),
                         signature='oayays')
    internal.UnlockWithMasterPassword(login, secret)
properties = dbus.Interface(bus.get_object('org.freedesktop.secrets', login), 'org.freedesktop.DBus.Properties')
locked = bool(properties.Get('org.freedesktop.Secret.Collection', 'Locked'))
sys.exit(0 if locked == (sys.argv[1] == 'lock') else 1)
)";

// Debian's python3 carries the D-Bus module; another one first on PATH may not.
QString pythonWithDbus()
{
    // Worked out once per process, failure included: an empty result is kept too, so a module
    // installed later is not noticed.
    static const QString found = [] {
        for (const QString &candidate : {QStringLiteral("/usr/bin/python3"), findTool(QStringLiteral("python3"))}) {
            if (!candidate.isEmpty() && runProgram(candidate, {"-c", "import dbus"}).ok())
                return candidate;
        }
        return QString();
    }();
    return found;
}

// Only a child of a PrivateKeyring, on its bus, may control it.
bool inPrivateKeyringChild()
{
    // The empty check matters: with both variables unset the comparison alone would hold, and the
    // caller's ordinary session would pass for a private one.
    const QByteArray address = qgetenv(addressVariable);
    return !address.isEmpty() && address == qgetenv("DBUS_SESSION_BUS_ADDRESS");
}

bool control(const char *action)
{
    if (!inPrivateKeyringChild())
        return false;
    // The script exits with 0 only if the Locked property matches the action afterwards, so a call
    // that returned without effect still counts as a failure. The password is passed for "lock" as
    // well, where the script does not read it.
    return runProgram(pythonWithDbus(), {"-c", controlScript, action, PrivateKeyring::password}).ok();
}

bool signalKeyring(int signal)
{
    if (!inPrivateKeyringChild())
        return false;
    // An unset or unreadable variable gives 0, and kill() with pid 0 would signal this process's
    // whole group, hence the test for a positive pid.
    const qint64 pid = qEnvironmentVariableIntValue(pidVariable);
    return pid > 0 && ::kill(pid_t(pid), signal) == 0;
}

} // namespace

PrivateKeyring::PrivateKeyring()
{
    if (const QString missing = missingTool(); !missing.isEmpty()) {
        m_error = QStringLiteral("tool not found: %1").arg(missing);
        return;
    }
    if (!m_dir.isValid()) {
        m_error = m_dir.errorString();
        return;
    }

    m_bus = std::make_unique<QProcess>();
    // The daemon prints its address on standard output once it listens, so the first readable
    // output doubles as the sign that it is ready.
    m_bus->start(findTool("dbus-daemon"), {"--session", "--nofork", "--print-address=1",
                                            "--address=unix:path=" + m_dir.filePath("bus")});
    if (!m_bus->waitForStarted(5000) || !m_bus->waitForReadyRead(10000)) {
        m_error = QStringLiteral("dbus-daemon did not start: %1").arg(m_bus->errorString());
        return;
    }
    // Must be set before environment() is called below, which hands it to the keyring daemon.
    m_address = QString::fromUtf8(m_bus->readLine()).trimmed();

    // A home of its own: the login keyring is made afresh, with the password, and holds
    // only what this test stores.
    const QString home = m_dir.filePath("home");
    const QString runtime = m_dir.filePath("run");
    for (const QString &path : {home + "/.local/share", home + "/.config", runtime})
        QDir().mkpath(path);
    // The XDG rules want the runtime folder accessible to its owner alone, that is mode 0700.
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // m_keyring is still null here, so the daemon's own environment gets the bus address but no
    // pid variable from this object.
    QProcessEnvironment keyringEnvironment = environment();
    keyringEnvironment.insert("HOME", home);
    keyringEnvironment.insert("XDG_DATA_HOME", home + "/.local/share");
    keyringEnvironment.insert("XDG_CONFIG_HOME", home + "/.config");
    keyringEnvironment.insert("XDG_RUNTIME_DIR", runtime);
    m_keyring = std::make_unique<QProcess>();
    m_keyring->setProcessEnvironment(keyringEnvironment);
    // Puts the daemon's error output into what readAll() returns for the timeout message at the
    // end.
    m_keyring->setProcessChannelMode(QProcess::MergedChannels);
    m_keyring->start(findTool("gnome-keyring-daemon"), {"--foreground", "--unlock", "--components=secrets"});
    if (!m_keyring->waitForStarted(5000)) {
        m_error = QStringLiteral("gnome-keyring-daemon did not start: %1").arg(m_keyring->errorString());
        return;
    }
    // With --unlock the daemon reads the password from standard input up to its end. Closing the
    // channel supplies that end, and no newline is written because it would count as part of the
    // password.
    m_keyring->write(password);
    m_keyring->closeWriteChannel();

    // It owns the Secret Service name once it is ready.
    const QDeadlineTimer deadline(10000);
    // Asks the bus itself, about every 20 ms, instead of calling the Secret Service. The deadline
    // is checked between probes, so a slow dbus-send can stretch the 10 seconds.
    while (!deadline.hasExpired()) {
        const ProgramResult owner = runProgram(
            findTool("dbus-send"), {"--bus=" + m_address, "--print-reply", "--dest=org.freedesktop.DBus", "/",
                                    "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"});
        if (owner.out.contains("boolean true")) {
            m_valid = true;
            return;
        }
        QTest::qWait(20);
    }
    m_error = QStringLiteral("gnome-keyring-daemon did not take the Secret Service name: %1")
                  .arg(QString::fromUtf8(m_keyring->readAll()));
}

PrivateKeyring::~PrivateKeyring()
{
    // The keyring goes first, while its bus is still up. Either pointer is null when the
    // constructor gave up early.
    for (QProcess *process : {m_keyring.get(), m_bus.get()}) {
        if (!process || process->state() == QProcess::NotRunning)
            continue;
        ::kill(pid_t(process->processId()), SIGCONT); // a frozen daemon would not end
        process->terminate();
        // Up to 5 seconds to end on SIGTERM, then SIGKILL; the second wait reaps the process
        // before QProcess is destroyed.
        if (!process->waitForFinished(5000)) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
}

QProcessEnvironment PrivateKeyring::environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DBUS_SESSION_BUS_ADDRESS", m_address);
    environment.insert(addressVariable, m_address);
    // Only known once the daemon was started, so a child's environment has to be taken after
    // construction for freeze() and thaw() to work.
    if (m_keyring)
        environment.insert(pidVariable, QString::number(m_keyring->processId()));
    environment.remove("DISPLAY");
    environment.remove("WAYLAND_DISPLAY");
    return environment;
}

QString PrivateKeyring::missingTool()
{
    for (const char *tool : {"dbus-daemon", "dbus-send", "gnome-keyring-daemon", "secret-tool"}) {
        if (findTool(QLatin1String(tool)).isEmpty())
            return QLatin1String(tool);
    }
    return pythonWithDbus().isEmpty() ? QStringLiteral("python3 with its dbus module") : QString();
}

bool PrivateKeyring::lockLogin()
{
    return control("lock");
}

bool PrivateKeyring::unlockLogin()
{
    return control("unlock");
}

bool PrivateKeyring::freeze()
{
    // SIGSTOP cannot be caught or ignored. The daemon keeps its bus name while stopped, so calls
    // to it wait instead of failing as unowned.
    return signalKeyring(SIGSTOP);
}

bool PrivateKeyring::thaw()
{
    return signalKeyring(SIGCONT);
}

} // namespace testsupport

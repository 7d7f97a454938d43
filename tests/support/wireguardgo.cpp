/*
 * Runs wireguard-go in a network namespace and drives it with wg, wg-quick and ip. The
 * constructors start the daemon without waiting for it; setConf() does the waiting, so it comes
 * before dump() and upAndJoined(). The daemon and its control socket are found by the interface
 * name, which all the commands share. The free functions make keys, server texts and a private
 * socket folder, which has to be in place before a daemon starts.
 */
#include "wireguardgo.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {

namespace {
const QString socketFolder = QStringLiteral("/var/run/wireguard");
}

// With prefix "vwg" and process id 1234567 the interface is "vwg34567". The remainder has at most
// five digits, which keeps a short prefix within the 15 characters Linux allows for an interface
// name.
WireguardGoInNamespace::WireguardGoInNamespace(const QString &prefix)
    : m_own(new NetworkNamespace), m_namespace(m_own.get()),
      m_interface(QStringLiteral("%1%2").arg(prefix).arg(getpid() % 100000))
{
    start();
}

// m_own stays null here, so the namespace outlives this object.
WireguardGoInNamespace::WireguardGoInNamespace(const NetworkNamespace &in, const QString &prefix)
    : m_namespace(&in), m_interface(QStringLiteral("%1%2").arg(prefix).arg(getpid() % 100000))
{
    start();
}

void WireguardGoInNamespace::start()
{
    if (!m_namespace->isValid())
        return;
    // "-f" keeps wireguard-go in the foreground; otherwise it would move to the background and
    // m_daemon would lose track of it.
    m_daemon.start(m_namespace->command(QStringLiteral("wireguard-go"), {"-f", m_interface}));
}

WireguardGoInNamespace::~WireguardGoInNamespace()
{
    // The daemon ends before its socket file is removed. With an invalid namespace no daemon was
    // started, so there is no socket of this object to remove.
    m_daemon.stop();
    if (m_namespace->isValid())
        QFile::remove(socketPath());
}

QString WireguardGoInNamespace::socketPath() const
{
    return QStringLiteral("%1/%2.sock").arg(socketFolder, m_interface);
}

QString WireguardGoInNamespace::exec(const QStringList &command, int *exitCode) const
{
    QByteArray output;
    // The command needs at least the program name, as first() must not be called on an empty list.
    const int code = m_namespace->execute(command.first(), command.mid(1), &output);
    if (exitCode)
        *exitCode = code;
    return QString::fromUtf8(output).trimmed();
}

QString WireguardGoInNamespace::setConf(const QString &text, QString *stripped) const
{
    // Holds both configuration files until wg has read them; it is deleted on each return.
    QTemporaryDir dir;
    if (!dir.isValid())
        return QStringLiteral("no temporary folder");
    // wg-quick takes the interface name from the file name and wants a private file.
    QFile config(dir.filePath(m_interface + QStringLiteral(".conf")));
    if (!config.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write %1").arg(config.fileName());
    config.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    config.write(text.toUtf8());
    // Closing writes out the buffered text before wg-quick reads the file by name.
    config.close();
    const ProgramResult strip = runProgram(QStringLiteral("wg-quick"), {"strip", config.fileName()});
    if (!strip.ok())
        return QStringLiteral("wg-quick strip failed: ") + QString::fromUtf8(strip.err);
    if (stripped)
        *stripped = QString::fromUtf8(strip.out);
    QFile strippedFile(dir.filePath(QStringLiteral("stripped.conf")));
    if (!strippedFile.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write %1").arg(strippedFile.fileName());
    strippedFile.write(strip.out);
    strippedFile.close();

    // A daemon that exits ends the wait early, and the second daemonRunning() tells that case from
    // a socket that appeared.
    if (!QTest::qWaitFor([this] { return QFile::exists(socketPath()) || !daemonRunning(); }, 5000) || !daemonRunning())
        return QStringLiteral("wireguard-go did not start");
    int code = -1;
    const QString output = exec({"wg", "setconf", m_interface, strippedFile.fileName()}, &code);
    if (code != 0)
        return QStringLiteral("wg setconf failed: ") + output;
    return {};
}

// In wg's dump the first line describes the interface and each further line a peer. A failed
// command gives an empty list, whatever it printed.
QList<QStringList> WireguardGoInNamespace::dump() const
{
    int code = -1;
    QList<QStringList> lines;
    for (const QString &line : exec({"wg", "show", m_interface, "dump"}, &code).split('\n', Qt::SkipEmptyParts))
        lines.append(line.split('\t'));
    return code == 0 ? lines : QList<QStringList>();
}

QString WireguardGoInNamespace::upAndJoined(const QString &link, const QString &hereAddress,
                                            const QStringList &thereAddresses) const
{
    int code = -1;
    const QString up = exec({"ip", "link", "set", m_interface, "up"}, &code);
    if (code != 0)
        return up;
    // A link of "vj" gives "vj0" on this side and "vj1" in the namespace.
    const QString here = link + QLatin1Char('0');
    const QString there = link + QLatin1Char('1');
    for (const QStringList &arguments : QList<QStringList>{
             {"link", "add", here, "type", "veth", "peer", "name", there, "netns", m_namespace->name()},
             {"addr", "add", hereAddress + "/24", "dev", here},
             {"link", "set", here, "up"}}) {
        const ProgramResult result = runTool(QStringLiteral("ip"), arguments);
        if (!result.ok())
            return QString::fromUtf8(result.err);
    }
    // The far end already lies in the other namespace, so its addresses have to be set by commands
    // run there.
    QList<QStringList> commands;
    for (const QString &address : thereAddresses)
        commands.append({"addr", "add", address + "/24", "dev", there});
    commands.append({"link", "set", there, "up"});
    QString error;
    return m_namespace->ipAll(commands, &error) ? QString() : error;
}

WireguardKeys takeFreshPeer(QList<WireguardKeys> &peers)
{
    if (peers.isEmpty()) {
        qWarning() << "out of fresh peers: raise the count";
        return {};
    }
    return peers.takeFirst();
}

bool makeWireguardSocketFolderPrivate(QString *error)
{
    if (!isRoot()) {
        *error = QStringLiteral("not running as root");
        return false;
    }
    const QByteArray folder = QFile::encodeName(socketFolder);
    // The mount below needs an existing folder, and one left by an earlier run serves as well.
    if (mkdir(folder.constData(), 0755) != 0 && errno != EEXIST) {
        *error = QStringLiteral("mkdir %1: %2").arg(socketFolder, qt_error_string(errno));
        return false;
    }
    // Mounts made from here on stay in this thread's namespace.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        *error = QStringLiteral("a mount namespace of its own: %1").arg(qt_error_string(errno));
        return false;
    }
    // Hides what the folder held before without touching it. This has to follow the private
    // remount, or the mount could spread to the rest of the machine.
    if (mount("tmpfs", folder.constData(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "mode=0755,size=1m") != 0) {
        *error = QStringLiteral("tmpfs on %1: %2").arg(socketFolder, qt_error_string(errno));
        return false;
    }
    return true;
}

WireguardKeys generateWireguardKeys()
{
    const ProgramResult generated = runProgram(QStringLiteral("wg"), {"genkey"});
    const QByteArray privateKey = generated.out.trimmed();
    // wg reads the private key from standard input. This runs even if genkey failed; the check
    // below covers both results.
    const ProgramResult derived = runProgram(QStringLiteral("wg"), {"pubkey"}, privateKey + '\n');
    if (!generated.ok() || !derived.ok())
        return {};
    return {QString::fromLatin1(privateKey), QString::fromLatin1(derived.out.trimmed())};
}

QString serverConfigWithPeers(const WireguardKeys &server, quint16 port, int peerCount, QList<WireguardKeys> *peers)
{
    QString config = QStringLiteral("[Interface]\nPrivateKey = %1\nListenPort = %2\n").arg(server.privateKey).arg(port);
    for (int i = 0; i < peerCount; ++i) {
        const WireguardKeys peer = generateWireguardKeys();
        if (peer.publicKey.isEmpty())
            return {};
        config += QStringLiteral("\n[Peer]\nPublicKey = %1\nAllowedIPs = 10.201.0.%2/32\n").arg(peer.publicKey).arg(i + 1);
        // Keys are added as they are made, so those from before a failure stay in the list though
        // the returned text is empty.
        peers->append(peer);
    }
    return config;
}

} // namespace testsupport

#pragma once

#include "backgroundprogram.h"
#include "netns.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace testsupport {

// A network namespace with a wireguard-go interface in it, both gone at scope end. The
// interface is named by prefix and this process's id, so parallel runs never share one.
// wireguard-go keeps its control socket in the socket folder of the test's mount namespace,
// whatever network namespace it runs in; the socket goes too, also after a failed check or
// a daemon that had to be killed. The folder stays: removing it would end the private
// mounts that other runs have on it (makeWireguardSocketFolderPrivate).
class WireguardGoInNamespace
{
public:
    explicit WireguardGoInNamespace(const QString &prefix = QStringLiteral("vwg"));
    // The interface in a namespace the caller made (and keeps for longer than this).
    WireguardGoInNamespace(const NetworkNamespace &in, const QString &prefix);
    ~WireguardGoInNamespace();
    WireguardGoInNamespace(const WireguardGoInNamespace &) = delete;
    WireguardGoInNamespace &operator=(const WireguardGoInNamespace &) = delete;

    bool namespaceMade() const { return m_namespace->isValid(); }
    const NetworkNamespace &networkNamespace() const { return *m_namespace; }
    bool daemonRunning() const { return m_daemon.isRunning(); }
    QString socketPath() const;
    QString interfaceName() const { return m_interface; }
    // Runs a command inside the namespace; its trimmed output.
    QString exec(const QStringList &command, int *exitCode) const;

    // Applies a wg-quick text the way wg-quick does: its wg-quick-only keys removed
    // ("wg-quick strip"), the rest set with "wg setconf" once wireguard-go is up. Empty on
    // success, else what went wrong; *stripped receives the text that was set.
    QString setConf(const QString &text, QString *stripped = nullptr) const;
    // "wg show <interface> dump": the fields of each line.
    QList<QStringList> dump() const;
    // Sets the interface up and joins its namespace to the calling thread's by a veth pair:
    // "<link>0" here with hereAddress, "<link>1" there with each of thereAddresses (all /24).
    // Empty on success, else what failed. The link names are fixed: only for a calling
    // thread whose namespace is private (enterPrivateNetworkNamespace).
    QString upAndJoined(const QString &link, const QString &hereAddress, const QStringList &thereAddresses) const;

private:
    void start();

    std::unique_ptr<NetworkNamespace> m_own;
    const NetworkNamespace *m_namespace;
    QString m_interface;
    BackgroundProgram m_daemon;
};

struct WireguardKeys
{
    QString privateKey;
    QString publicKey;
};

// A fresh key pair from "wg genkey" and "wg pubkey"; empty texts when wg fails.
WireguardKeys generateWireguardKeys();

// The configuration of a server of these keys on port with peerCount fresh peers, whose keys
// are appended to *peers. Empty when wg fails.
QString serverConfigWithPeers(const WireguardKeys &server, quint16 port, int peerCount, QList<WireguardKeys> *peers);

// The first of the keys, taken out: wireguard-go ignores a peer's second initiation within a
// short time, so each probe that must be answered uses a peer of its own. Empty keys (with
// a warning) when none is left.
WireguardKeys takeFreshPeer(QList<WireguardKeys> &peers);

// Gives the calling thread, and every thread and child process it starts afterwards, a mount
// namespace of its own with an empty folder mounted on wireguard-go's socket folder, so that
// control sockets of a fixed name ("Velmorin.sock") never meet those of a parallel run, and
// none of them stays on the machine. The folder itself is made when the machine has none
// and stays, as wireguard-go leaves it. Call it once, from initTestCase, before anything
// starts wireguard-go. Needs root; false with the reason.
bool makeWireguardSocketFolderPrivate(QString *error);

} // namespace testsupport

// Makes the socket folder private, or fails (as root under the test command) or skips.
#define VELMORIN_MAKE_WIREGUARD_SOCKET_FOLDER_PRIVATE()                                         \
    do {                                                                                        \
        QString socketFolderFailure_;                                                           \
        if (!testsupport::makeWireguardSocketFolderPrivate(&socketFolderFailure_)) {            \
            const QString reason = QStringLiteral("cannot make the WireGuard socket folder private: %1") \
                                       .arg(socketFolderFailure_);                              \
            if (testsupport::toolsRequired() && testsupport::isRoot())                          \
                QFAIL(qPrintable(reason));                                                      \
            QSKIP(qPrintable(reason + QStringLiteral(" (needs root)")));                       \
        }                                                                                       \
    } while (false)

// What a test with a wireguard-go interface in a namespace of its own needs.
#define VELMORIN_REQUIRE_WIREGUARD_GO()                                                         \
    do {                                                                                        \
        VELMORIN_REQUIRE_TOOL("wg");                                                            \
        VELMORIN_REQUIRE_TOOL("wg-quick");                                                      \
        VELMORIN_REQUIRE_TOOL("wireguard-go");                                                  \
        VELMORIN_REQUIRE_TOOL("ip");                                                            \
        VELMORIN_REQUIRE_ROOT();                                                                \
    } while (false)

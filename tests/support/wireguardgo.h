#pragma once

#include "backgroundprogram.h"
#include "netns.h"

#include <QString>
#include <QStringList>

namespace testsupport {

// A network namespace with a wireguard-go interface in it, both gone at scope end. The
// interface is named by prefix and this process's id, so parallel runs never share one.
// wireguard-go keeps its control socket in the host's socket folder, whatever namespace
// it runs in; the socket (and the folder, when this made it) goes too, also after a
// failed check or a daemon that had to be killed.
class WireguardGoInNamespace
{
public:
    explicit WireguardGoInNamespace(const QString &prefix = QStringLiteral("vwg"));
    ~WireguardGoInNamespace();
    WireguardGoInNamespace(const WireguardGoInNamespace &) = delete;
    WireguardGoInNamespace &operator=(const WireguardGoInNamespace &) = delete;

    bool namespaceMade() const { return m_namespace.isValid(); }
    const NetworkNamespace &networkNamespace() const { return m_namespace; }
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

private:
    NetworkNamespace m_namespace;
    QString m_interface;
    BackgroundProgram m_daemon;
    bool m_madeSocketFolder = false;
};

struct WireguardKeys
{
    QString privateKey;
    QString publicKey;
};

// A fresh key pair from "wg genkey" and "wg pubkey"; empty texts when wg fails.
WireguardKeys generateWireguardKeys();

} // namespace testsupport

// What a test with a wireguard-go interface in a namespace of its own needs.
#define VELMORIN_REQUIRE_WIREGUARD_GO()                                                         \
    do {                                                                                        \
        VELMORIN_REQUIRE_TOOL("wg");                                                            \
        VELMORIN_REQUIRE_TOOL("wg-quick");                                                      \
        VELMORIN_REQUIRE_TOOL("wireguard-go");                                                  \
        VELMORIN_REQUIRE_TOOL("ip");                                                            \
        VELMORIN_REQUIRE_ROOT();                                                                \
    } while (false)

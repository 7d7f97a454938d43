#pragma once

#include "backgroundprogram.h"
#include "ipcendpoints.h"
#include "knownfolders/knownfolders.h"
#include "nftablescheck.h"
#include "privatesystembus.h"
#include "protocolprops.h"
#include "registry/machinekey.h"
#include "systemstate.h"
#include "testsupport.h"
#include "tunnelprobe.h"
#include "tunnelserver.h"
#include "wireguardrunnerconfiguration.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QTemporaryDir>

#include <csignal>
#include <optional>

// The real velmorin-service program, started as the README starts it ("console"), in a
// machine of the test's own: sockets, registry, Program Files, ProgramData, machine keys,
// resolv.conf and a system bus that no other run shares. Make it in initTestCase, after the
// test has entered its private network namespace. Header only: the test links what the
// service's layers name.
namespace testsupport {

class ServiceMachine
{
public:
    static constexpr int serveWaitMs = 15000;
    static constexpr char servingMarker[] = "m_impl->start() completed successfully";

    // resolverAddress: the one name server of the machine's resolv.conf.
    ServiceMachine(const QString &program, const QString &resolverAddress) : m_program(program)
    {
        if (!m_machine.isValid()) {
            m_error = QStringLiteral("no temporary folder");
            return;
        }
        m_home.emplace();
        m_systemBus.emplace();
        m_registry.emplace();
        if (!m_systemBus->isValid() || !m_registry->isValid()) {
            m_error = QStringLiteral("no private system bus or service registry");
            return;
        }
        QFile resolvConf(path(QStringLiteral("resolv.conf")));
        if (!resolvConf.open(QIODevice::WriteOnly)
            || resolvConf.write(QStringLiteral("nameserver %1\n").arg(resolverAddress).toLatin1()) <= 0) {
            m_error = QStringLiteral("cannot write resolv.conf");
            return;
        }
        resolvConf.close();
        m_environment.emplace();
        m_environment->set(qelv::ipc::socketFolderVariable, path(QStringLiteral("run")));
        m_environment->set(knownfolders::programDataOverride, path(QStringLiteral("ProgramData")));
        m_environment->set(knownfolders::programFilesOverride, path(QStringLiteral("Program Files")));
        m_environment->set(registry::machineKeyRootVariable, path(QStringLiteral("keys")));
        m_environment->set("VELMORIN_RESOLV_CONF", resolvConf.fileName());
        m_environment->set(PrivateSystemBus::systemBusVariable, m_systemBus->address());
    }

    bool isValid() const { return m_error.isEmpty(); }
    QString errorString() const { return m_error; }
    QString path(const QString &name) const { return m_machine.filePath(name); }

    // The command line the README starts the service with.
    QStringList command() const { return {m_program, QStringLiteral("console")}; }
    // Starts the service and waits until it serves; false (see output()) when it did not.
    bool start() { return m_service.startAndWaitFor(command(), servingMarker, serveWaitMs); }
    // Ends it as the service manager does, and waits for it.
    bool terminate()
    {
        // A service that has ended has no process: 0 would signal this whole process group.
        const qint64 process = m_service.processId();
        if (process <= 0 || ::kill(pid_t(process), SIGTERM) != 0)
            return false;
        return QTest::qWaitFor([this] { return !m_service.isRunning(); }, 10000);
    }
    BackgroundProgram &service() { return m_service; }
    // The end of its output, for a failure message.
    QByteArray outputTail() { return m_service.output().right(4000); }

private:
    QString m_program;
    QString m_error;
    QTemporaryDir m_machine;
    std::optional<TemporaryHome> m_home;
    std::optional<PrivateSystemBus> m_systemBus;
    std::optional<TemporaryServiceRegistry> m_registry;
    std::optional<ScopedEnvironment> m_environment;
    BackgroundProgram m_service;
};

// The table "inet velmorin" as nft lists it, with a row "error" when nft failed.
inline QMap<QString, QStringList> firewallTable()
{
    QString error;
    QMap<QString, QStringList> table = velmorinTableListing(&error);
    if (!error.isEmpty())
        table.insert(QStringLiteral("error"), {error});
    return table;
}

// Routes of the main table whose device is the one named.
inline QJsonArray routesOn(const QString &device)
{
    QJsonArray on;
    const QJsonDocument routes =
        QJsonDocument::fromJson(runProgram(findTool(QStringLiteral("ip")), {"-j", "-4", "route", "show"}).out);
    for (const QJsonValue &route : routes.array())
        if (route[QLatin1String("dev")].toString() == device)
            on.append(route);
    return on;
}

// Programs below the service's process whose image has this name.
inline QList<qint64> childrenNamed(qint64 service, const QString &name)
{
    QList<qint64> found;
    for (const qint64 process : tunnelprobe::processTree(service))
        if (process != service && processImageName(process) == name)
            found << process;
    return found;
}

// The WireGuard row's configuration for a client of the server, tunnelling the ranges.
inline QJsonObject wireguardRow(const TunnelServer &server, const QJsonArray &allowedIps)
{
    const QString serverAddress = PeerLink::peerV4().toString();
    return wireguardRunnerConfiguration(QJsonObject{{"client_priv_key", server.clientKeys().privateKey},
                                                    {"client_ip", "10.8.0.2"},
                                                    {"server_pub_key", server.serverKeys().publicKey},
                                                    {"psk_key", server.presharedKey()},
                                                    {"hostName", serverAddress},
                                                    {"mtu", "1380"},
                                                    {"port", TunnelServer::port},
                                                    {"allowed_ips", allowedIps}},
                                        serverAddress, "10.8.0.1", "10.8.0.1");
}

// The user id of the Xray row's VLESS outbound.
inline constexpr char xrayUserId[] = "8f3e2a1c-7d4b-4e9a-b6c5-2f1d0e9a8b7c";
inline constexpr int xrayServerPort = 443;

// The Xray row's configuration: a SOCKS inbound on the loopback and a VLESS outbound to the
// server's address.
inline QJsonObject xrayRow()
{
    const QString serverAddress = PeerLink::peerV4().toString();
    const QJsonObject core{
        {"inbounds", QJsonArray{QJsonObject{{"listen", "127.0.0.1"},
                                            {"port", 10808},
                                            {"protocol", "socks"},
                                            {"settings", QJsonObject{{"udp", true}}}}}},
        {"outbounds",
         QJsonArray{QJsonObject{
             {"protocol", "vless"},
             {"settings",
              QJsonObject{{"vnext", QJsonArray{QJsonObject{
                                        {"address", serverAddress},
                                        {"port", xrayServerPort},
                                        {"users", QJsonArray{QJsonObject{{"id", QLatin1String(xrayUserId)},
                                                                         {"encryption", "none"}}}}}}}}}}}}};
    return QJsonObject{{"protocol", "xray"},
                       {"hostName", serverAddress},
                       {"dns1", "10.8.0.1"},
                       {"dns2", "10.8.0.1"},
                       {qelv::ProtocolProps::key_proto_config_data(qelv::ProtocolEnumNS::Proto::Xray), core}};
}

// The Xray row's far end: VLESS in at the server's address, straight out to where the client
// asked.
inline QJsonObject xrayServerConfiguration()
{
    return QJsonObject{
        {"inbounds", QJsonArray{QJsonObject{
                         {"listen", PeerLink::peerV4().toString()},
                         {"port", xrayServerPort},
                         {"protocol", "vless"},
                         {"settings", QJsonObject{{"clients", QJsonArray{QJsonObject{{"id", xrayUserId}}}},
                                                  {"decryption", "none"}}}}}},
        {"outbounds", QJsonArray{QJsonObject{{"protocol", "freedom"}}}}};
}

} // namespace testsupport

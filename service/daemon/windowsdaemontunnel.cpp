#include "windowsdaemontunnel.h"

#include "buildconstants.h"
#include "libraryloader/libraryloader.h"
#include "logger.h"
#include "tunnelconfigfile.h"
#include "windowsutils.h"

#include <QCoreApplication>

namespace {

const Logger logger(QStringLiteral("WindowsDaemonTunnel"));

constexpr char tunnelLibrary[] = "tunnel.dll";
constexpr char serviceFunctionName[] = "WireGuardTunnelService";
// Why the service function failed, as the service's own exit code.
constexpr char exitCodeFunctionName[] = "WireGuardTunnelServiceExitCode";
constexpr char16_t tunnelName[] = u"Velmorin";
constexpr char applicationName[] = "QELV VPN Tunnel";
constexpr char sectionStart[] = "[Interface]";
constexpr int failed = 1;

using ServiceFunction = bool (*)(const char16_t *config, const char16_t *name);
using ExitCodeFunction = unsigned int (*)();

} // namespace

int WindowsDaemonTunnel::run(const QStringList &arguments)
{
    logger.debug() << "Tunnel daemon service is starting";
    QCoreApplication::setApplicationName(QLatin1String(applicationName));
    QCoreApplication::setApplicationVersion(QLatin1String(qelv::build::version));

    if (arguments.size() != 2) {
        logger.error() << "Expected 1 parameter only: the config file.";
        return failed;
    }
    // The argument names a file only the service's account can read: the section holds
    // the private key, and the service's command line is open to every local user.
    QString config;
    if (!TunnelConfigFile::read(arguments.at(1), &config))
        WindowsUtils::logWindowsError(QStringLiteral("Failed to read the tunnel configuration"));
    if (!config.startsWith(QLatin1String(sectionStart))) {
        logger.error() << "parameter Does not seem to be a config";
        return failed;
    }

    const libraryloader::ModuleHandle library = libraryloader::loadLibrary(QLatin1String(tunnelLibrary));
    if (!library) {
        WindowsUtils::logWindowsError(QStringLiteral("Failed to load tunnel.dll"));
        return failed;
    }
    const auto service = reinterpret_cast<ServiceFunction>(libraryloader::getProcAddress(library, serviceFunctionName));
    if (!service) {
        WindowsUtils::logWindowsError(QStringLiteral("Failed to get WireGuardTunnelService function"));
        return failed;
    }
    const auto exitCode = reinterpret_cast<ExitCodeFunction>(libraryloader::getProcAddress(library, exitCodeFunctionName));

    const bool ran = service(reinterpret_cast<const char16_t *>(config.utf16()), tunnelName);
    config.fill(u'\0');
    if (!ran) {
        logger.error() << "Failed to activate the tunnel service";
        // The service's status shows the library's reason only through the process's code.
        const unsigned int code = exitCode ? exitCode() : 0;
        return code != 0 ? int(code) : failed;
    }
    return 0;
}

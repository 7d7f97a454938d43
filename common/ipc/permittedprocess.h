#pragma once

namespace qelv {

// The programs a privileged process may run, by the number the client passes to
// IpcProcessInterface::setProgram. The service chooses the executable; the client never
// passes a path. Any other number selects no program.
enum class PermittedProcess : int {
    WireguardService = 1,
    Tun2Socks = 2,
    CertUtil = 3,
};

} // namespace qelv

#include "probeparams.h"

#include <QDebug>

namespace {

// The values of the transport messages are the tunnel's, not the probe's.
const QStringList probeKeys = {"Jc", "S1", "S2", "S3", "H1", "H2", "H3"};

} // namespace

ProbeParams ProbeParams::fromObfuscation(const QJsonObject &obfuscation)
{
    ProbeParams params{owg::WireParams::fromValues(obfuscation)};
    using Kind = owg::WireParams::Problem::Kind;
    for (const owg::WireParams::Problem &problem : std::as_const(params.wire.problems)) {
        if (!probeKeys.contains(problem.key))
            continue;
        if (problem.kind == Kind::malformedRange)
            qWarning() << "[HEALTH] wg probe: bad magic header range" << problem.value;
    }
    // A malformed range was only logged above; a value out of range also clears usable. A bad S4
    // is passed over, as it is not in probeKeys.
    for (const owg::WireParams::Problem &problem : std::as_const(params.wire.problems)) {
        if (problem.kind == Kind::outOfRange && probeKeys.contains(problem.key)) {
            qWarning() << "[HEALTH] wg probe: obfuscation parameter out of range" << qPrintable(problem.key)
                       << problem.value;
            params.usable = false;
        }
    }
    return params;
}

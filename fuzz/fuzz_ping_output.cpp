// The ping output the connection report's sessions read. The judge: a reading is a time an
// int holds and no less than -1 (a failed sample), whatever numbers the text carries.

#include "connectionreportcontroller.h"
#include "fuzzsupport.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzsupport::initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const auto status = (data[0] & 1) ? QProcess::CrashExit : QProcess::NormalExit;
    const int reading = ConnectionReportController::parsePingOutput(status, fuzzsupport::bytesOf(data + 1, size - 1));
    VELMORIN_JUDGE("ping_output", reading >= -1, QStringLiteral("reading %1").arg(reading));
    VELMORIN_JUDGE("ping_output", status == QProcess::NormalExit || reading == -1, "a reading of a crashed ping");
    return 0;
}

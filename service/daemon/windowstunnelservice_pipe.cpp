#include "windowstunnelservice.h"

#include "lasterror/lasterror.h"
#include "logger.h"
#include "namedpipe/namedpipe.h"
#include "windowsutils.h"

#include <QDeadlineTimer>

namespace {

const Logger logger(QStringLiteral("WindowsTunnelService"));

constexpr char controlPipePrefix[] = "\\\\.\\pipe\\ProtectedPrefix\\Administrators\\QELVWireG\\";
// The pipe is named after the tunnel, as its adapter is.
constexpr char tunnelName[] = "Velmorin";
constexpr quint32 pipeWaitMs = 1000;
// The tunnel answers at once; a tunnel that accepts and then says nothing must not hold the
// service's main thread for longer than this.
constexpr qint64 answerTimeoutMs = 3000;
constexpr quint32 readBlockSize = 512;
// Far above any answer of one interface with its one peer; a longer one is no answer.
constexpr qsizetype answerLimit = 1024 * 1024;

} // namespace

QString WindowsTunnelService::uapiCommand(const QString &request)
{
    const QString name = QLatin1String(controlPipePrefix) + QLatin1String(tunnelName);
    namedpipe::PipeHandle pipe = namedpipe::createFile(name, namedpipe::fileFlagOverlapped);
    if (!pipe)
        return {};
    if (!namedpipe::waitNamedPipe(name, pipeWaitMs)) {
        WindowsUtils::logWindowsError(QStringLiteral("Failed to wait for named pipes"));
        return {};
    }
    if (!namedpipe::setNamedPipeHandleState(pipe, namedpipe::pipeReadmodeByte)) {
        WindowsUtils::logWindowsError(QStringLiteral("Failed to set the read-mode on pipe"));
        return {};
    }

    QByteArray message = request.toLocal8Bit();
    while (!message.endsWith("\n\n"))
        message.append('\n');
    const QDeadlineTimer deadline(answerTimeoutMs);
    quint32 written = 0;
    if (!namedpipe::writeFile(pipe, message, &written, quint32(answerTimeoutMs))) {
        WindowsUtils::logWindowsError(QStringLiteral("Failed to write into the pipe"));
        return {};
    }

    QByteArray answer;
    while (!answer.contains("\n\n")) {
        char block[readBlockSize];
        quint32 read = 0;
        const quint32 remaining = quint32(qMax<qint64>(deadline.remainingTime(), 1));
        if (!namedpipe::readFile(pipe, block, readBlockSize, &read, remaining)) {
            if (lasterror::lastError() == lasterror::waitTimeout) {
                WindowsUtils::logWindowsError(QStringLiteral("The tunnel did not answer in time"));
                return {};
            }
            break; // the tunnel closed its end: what came is the answer
        }
        answer.append(block, read);
        if (answer.size() > answerLimit) {
            logger.error() << "The tunnel's answer is longer than" << answerLimit << "bytes; dropped";
            return {};
        }
    }
    return QString::fromUtf8(answer).trimmed();
}

// The service's reader of the tunnel's ring log: a file of the full size whose header and
// slots come from the input, read as the running tunnel's file is. The judge is the
// sanitizers': no read outside the mapping and no line past its slot.

#include "fuzzsupport.h"
#include "windowstunnellogger.h"

#include <QFile>
#include <QList>
#include <QTemporaryDir>

#include <cstring>

namespace {

QTemporaryDir *folder = nullptr;
QFile *file = nullptr;

void writeAt(qint64 at, const QByteArray &bytes)
{
    file->seek(at);
    file->write(bytes);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzsupport::initialise();
    folder = new QTemporaryDir;
    // A file of the full size, empty but for its header, laid down once.
    file = new QFile(folder->filePath(QLatin1String(tunnelringlog::fileName)));
    if (!file->open(QIODevice::ReadWrite) || !file->resize(tunnelringlog::fileSize))
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace tunnelringlog;
    const quint32 header[2] = {magic, 0};
    writeAt(0, QByteArray(reinterpret_cast<const char *>(header), sizeof header));
    file->flush();
    QList<qint64> touched;
    {
        WindowsTunnelLogger reader(file->fileName());
        // The input's header, then its slots up to where its next index says the writer is.
        const QByteArray input = fuzzsupport::bytesOf(data, size);
        writeAt(0, input.left(headerSize));
        quint32 next = 0;
        if (input.size() >= headerSize)
            std::memcpy(&next, input.constData() + nextIndexOffset, sizeof next);
        const QByteArray written = input.mid(headerSize);
        const qint64 given = (written.size() + slotSize - 1) / slotSize;
        const qint64 first = (qint64(next % slotCount) - given % slotCount + slotCount) % slotCount;
        for (qint64 i = 0; i < given; ++i) {
            const qint64 at = headerSize + ((first + i) % slotCount) * slotSize;
            writeAt(at, written.mid(i * slotSize, slotSize));
            touched << at;
        }
        file->flush();
        reader.timeout();
        reader.timeout();
    }
    // Empty again for the next input.
    for (const qint64 at : touched)
        writeAt(at, QByteArray(slotSize, '\0'));
    return 0;
}

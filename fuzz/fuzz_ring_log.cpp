// The service's reader of the tunnel's ring log: a file of the full size whose header and
// slots come from the input, read as the running tunnel's file is. The judge is the
// sanitizers': no read outside the mapping and no line past its slot.

#include "fuzzsupport.h"
#include "windowstunnellogger.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstring>

namespace {

QTemporaryDir *folder = nullptr;
QString path;

void writeAt(QFile &file, qint64 at, const QByteArray &bytes)
{
    file.seek(at);
    file.write(bytes);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzsupport::initialise();
    folder = new QTemporaryDir;
    path = folder->filePath(QLatin1String(tunnelringlog::fileName));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace tunnelringlog;
    // A file of the full size, empty but for the magic, so that the reader starts on it.
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::Truncate) || !file.resize(fileSize))
        return 0;
    quint32 header[2] = {magic, 0};
    writeAt(file, 0, QByteArray(reinterpret_cast<const char *>(header), sizeof header));
    file.flush();
    {
        WindowsTunnelLogger reader(path);
        // The input's header, then its slots from where its next index says the writer was.
        const QByteArray input = fuzzsupport::bytesOf(data, size);
        writeAt(file, 0, input.left(headerSize));
        quint32 next = 0;
        if (input.size() >= headerSize)
            std::memcpy(&next, input.constData() + nextIndexOffset, sizeof next);
        const QByteArray slots = input.mid(headerSize);
        const qint64 slotsGiven = (slots.size() + slotSize - 1) / slotSize;
        const qint64 first = (qint64(next % slotCount) - slotsGiven + slotCount) % slotCount;
        for (qint64 i = 0; i < slotsGiven; ++i)
            writeAt(file, headerSize + ((first + i) % slotCount) * slotSize, slots.mid(i * slotSize, slotSize));
        file.flush();
        reader.timeout();
        reader.timeout();
    }
    return 0;
}

/*
 * Builds two byte buffers for split tunneling, one from app paths and one from the running
 * processes, each made of a header, fixed-size records and a string area. App paths are first
 * turned from drive form into device form, and those that cannot be turned are left out. The
 * processes come from a system snapshot and are collected in a map by process id. Both lists end
 * in BlobWriter, which sizes the buffer from all strings before it fills in the records one by
 * one. An empty result means there was nothing to describe or the snapshot could not be read.
 */
#include "windowssplittunnel.h"

#include "lasterror/lasterror.h"
#include "logger.h"
#include "processes/processcontrol.h"
#include "processes/processsnapshot.h"
#include "windowsutils.h"

#include <QMap>
#include <QUrl>
#include <QtEndian>

#include <cstring>

using namespace splittunnel;

namespace {

const Logger logger(QStringLiteral("WindowsSplitTunnel"));

constexpr quint32 dosDeviceBufferSize = 1024;
constexpr quint32 largeDosDeviceBufferSize = 2048;
// MAX_PATH and its terminator, as the image-name query takes it.
constexpr quint32 imageNameBufferSize = 261;
// The longest path the system handles; it also keeps a path's byte length within the
// records' 16-bit length field.
constexpr qsizetype maximumPathLength = 32767;

// An empty imagePath stands for a process whose image name could not be read; such a process still
// gets its record.
struct ProcessInfo
{
    quint32 parentProcessId = 0;
    QString imagePath;
};

// Writes a path as UTF-16LE without terminator.
void writeUtf16Le(char *destination, const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i)
        qToLittleEndian<quint16>(text.at(i).unicode(), destination + 2 * i);
}

// The header and the string area are laid out the same way in both buffers: records
// after the header, strings back to back after the records.
template <typename Record>
class BlobWriter
{
public:
    // Only a reference to the list is kept, so the list must outlive the writer and stay unchanged
    // until the last write().
    explicit BlobWriter(const QStringList &strings)
        : m_strings(strings), m_areaStart(qsizetype(sizeof(SplitTunnelBlobHeader)) + strings.size() * qsizetype(sizeof(Record)))
    {
        // Two bytes per UTF-16 unit: "ab" and "abc" add 4 + 6 = 10 bytes to the header and the two
        // records, and totalLength counts all of it.
        qsizetype total = m_areaStart;
        for (const QString &text : strings)
            total += 2 * text.size();
        m_buffer = QByteArray(total, '\0');
        SplitTunnelBlobHeader header{};
        header.numRecords = quint64(strings.size());
        header.totalLength = quint64(total);
        memcpy(m_buffer.data(), &header, sizeof header);
    }

    // Writes string i and its record: the caller's fields, and the string's offset and length.
    void write(qsizetype i, Record record)
    {
        // Offsets count from the start of the string area, not of the buffer: "ab" then "abc" get
        // offsets 0 and 4, lengths 4 and 6. An empty string has offset 0 like the first one, so
        // only its length of 0 tells them apart. Write each index once, since a repeat would push
        // m_used past the space reserved.
        const QString &text = m_strings.at(i);
        record.imageNameOffset = text.isEmpty() ? 0 : quint64(m_used);
        record.imageNameLength = quint16(2 * text.size());
        memcpy(m_buffer.data() + sizeof(SplitTunnelBlobHeader) + i * qsizetype(sizeof(Record)), &record, sizeof record);
        writeUtf16Le(m_buffer.data() + m_areaStart + m_used, text);
        m_used += 2 * text.size();
    }

    QByteArray buffer() const { return m_buffer; }

private:
    const QStringList &m_strings;
    const qsizetype m_areaStart;
    qsizetype m_used = 0;
    QByteArray m_buffer;
};

QByteArray processBuffer(const QMap<quint32, ProcessInfo> &processes)
{
    QStringList paths;
    // QMap iterates in ascending key order, here and in the loop below, so paths[i] belongs to the
    // i-th record.
    for (const ProcessInfo &process : processes)
        paths.append(process.imagePath);
    BlobWriter<SplitTunnelProcessRecord> writer(paths);
    qsizetype i = 0;
    for (auto it = processes.cbegin(); it != processes.cend(); ++it, ++i) {
        SplitTunnelProcessRecord record{};
        record.processId = it.key();
        record.parentProcessId = it.value().parentProcessId;
        writer.write(i, record);
    }
    return writer.buffer();
}

// The first device path of a drive name ("C:"), asking once more with a larger buffer when
// the first one is too small.
QString dosDevicePath(const QString &drive)
{
    QList<char16_t> buffer(dosDeviceBufferSize);
    quint32 written = devices::queryDosDevice(drive, buffer.data(), quint32(buffer.size()));
    // The error code has to be read before any other system call can replace it. Other errors are
    // not retried.
    if (written == 0 && lasterror::lastError() == lasterror::errorInsufficientBuffer) {
        buffer.resize(largeDosDeviceBufferSize);
        written = devices::queryDosDevice(drive, buffer.data(), quint32(buffer.size()));
    }
    if (written == 0) {
        WindowsUtils::logWindowsError(QStringLiteral("Err fetching dos path"));
        return {};
    }
    // The query fills in a list of null-terminated strings; the conversion stops at the first null
    // and so takes the first entry.
    return QString::fromUtf16(buffer.constData());
}

} // namespace

QString WindowsSplitTunnel::convertPath(const QString &path)
{
    QString text = path.trimmed();
    if (text.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
        // Also decodes percent escapes. A URL that is not a local file gives an empty string,
        // stays as it is and fails the drive check below.
        const QString local = QUrl(text).toLocalFile();
        if (!local.isEmpty())
            text = local;
    }
    text.replace(u'/', u'\\');
    QStringList parts = text.split(u'\\', Qt::SkipEmptyParts);
    // "C:/Apps/a.exe" gives "C:", "Apps", "a.exe" and passes. A bare "C:\" has one part, and a
    // network path starts with a server name instead of a drive, so both are refused. Skipping
    // empty parts also drops a slash left in front of the drive.
    if (parts.size() < 2 || parts.first().size() != 2 || parts.first().at(1) != u':')
        return {};
    const QString device = dosDevicePath(parts.takeFirst());
    if (device.isEmpty())
        return {};
    const QString result = device + u'\\' + parts.join(u'\\');
    return result.size() <= maximumPathLength ? result : QString();
}

QByteArray WindowsSplitTunnel::buildAppConfig(const QStringList &appPaths)
{
    QStringList devicePaths;
    for (const QString &path : appPaths) {
        const QString devicePath = convertPath(path);
        if (devicePath.isEmpty()) {
            logger.error() << "Dropping split-tunnel app path, not convertible to a device path:" << path;
            continue;
        }
        logger.debug() << devicePath;
        devicePaths.append(devicePath);
    }
    // No buffer at all, rather than a header with zero records.
    if (devicePaths.isEmpty())
        return {};
    BlobWriter<SplitTunnelAppRecord> writer(devicePaths);
    for (qsizetype i = 0; i < devicePaths.size(); ++i)
        writer.write(i, SplitTunnelAppRecord{});
    return writer.buffer();
}

QByteArray WindowsSplitTunnel::buildProcessSnapshot()
{
    processes::ProcessSnapshot snapshot = processes::ProcessSnapshot::take();
    if (!snapshot.isValid()) {
        WindowsUtils::logWindowsError(QStringLiteral("Creating Process snapshot failed"));
        return {};
    }
    QMap<quint32, ProcessInfo> found;
    processes::ProcessEntry entry;
    if (!snapshot.first(&entry)) {
        WindowsUtils::logWindowsError(QStringLiteral("Cant read first entry"));
    } else {
        do {
            ProcessInfo info;
            info.parentProcessId = quint32(entry.parentProcessId);
            const processes::ProcessHandle process =
                processes::openProcess(processes::processQueryLimitedInformation, entry.processId);
            char16_t imageName[imageNameBufferSize];
            // The buffer is uninitialised, so it is read only after the query reports characters
            // written.
            if (process && processes::getProcessImageFileName(process, imageName, imageNameBufferSize) > 0)
                info.imagePath = QString::fromUtf16(imageName);
            // Inserted even without a path, so that the parent link of a process that could not be
            // opened is kept.
            found.insert(quint32(entry.processId), info);
        } while (snapshot.next(&entry));
    }
    if (found.isEmpty()) {
        logger.debug() << "Process Snapshot list was empty";
        return {};
    }
    logger.debug() << "Reading Processes NUM: " << int(found.size());
    return processBuffer(found);
}

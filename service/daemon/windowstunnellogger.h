#pragma once

#include <QFile>
#include <QObject>
#include <QString>
#include <QtGlobal>

class QTimer;

// The tunnel library's ring log "log.bin" (little-endian): a header of the magic and the
// next index, a counter whose low 11 bits name the slot the writer fills next, then
// slotCount slots of a timestamp (nanoseconds since the Unix epoch) and a UTF-8 line ended
// by a NUL or by the end of its 512 bytes.
// The writer reserves a slot by advancing the next index, clears the slot's timestamp,
// writes the line and stores the timestamp last; a reserved slot without a timestamp is
// still being written.
namespace tunnelringlog {
inline constexpr quint32 magic = 0xBADBABE;
inline constexpr int slotCount = 2048;
inline constexpr int headerSize = 8;
inline constexpr int timestampSize = 8;
inline constexpr int textSize = 512;
inline constexpr int slotSize = timestampSize + textSize;
inline constexpr qint64 fileSize = headerSize + qint64(slotCount) * slotSize;
} // namespace tunnelringlog

// Copies the lines the running tunnel writes into its ring log into the service's own log,
// under the module "tunnel.dll": polls the file every 250 ms from the thread it lives in,
// and copies each slot written after its own start once.
class WindowsTunnelLogger final : public QObject
{
    Q_OBJECT

public:
    explicit WindowsTunnelLogger(const QString &path, QObject *parent = nullptr);
    // Copies what the tunnel wrote last before the file goes.
    ~WindowsTunnelLogger() override;

public slots:
    // One polling pass.
    void timeout();

private:
    bool openMapping();
    void closeMapping();
    quint32 nextIndex() const;
    // False when the slot is still being written and should be looked at again.
    bool copySlot(int slot) const;

    QTimer *m_timer;
    QFile m_file;
    uchar *m_mapping = nullptr;
    int m_readPosition = -1;
    quint64 m_startTime;
    // Passes that found the slot at the read position still being written.
    int m_unfinishedPasses = 0;
};

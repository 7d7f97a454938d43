#pragma once

#include <QByteArray>
#include <QString>

// The writing end of the tunnel's ring log (ringlog.h): the file mapped whole, one line per
// slot. Lines may come from several threads of the process at once.
namespace tunnel {

class RingLogWriter
{
public:
    RingLogWriter() = default;
    ~RingLogWriter();
    RingLogWriter(const RingLogWriter &) = delete;
    RingLogWriter &operator=(const RingLogWriter &) = delete;

    // The file below the Program Files folder, made with its folder when missing, at its
    // full size; a whole ring with the right magic is written on, anything else is cleared.
    // False when it cannot be opened or mapped.
    bool open();
    bool isOpen() const { return m_mapping != nullptr; }

    // One line, cut at the slot's size; longer texts are not split.
    void write(const QByteArray &line);
    void write(const QString &line) { write(line.toUtf8()); }

    static QString path();

private:
    unsigned char *m_mapping = nullptr;
};

} // namespace tunnel

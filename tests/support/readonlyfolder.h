#pragma once

#include <QString>

namespace testsupport {

// Makes a folder read-only for the calling thread, the threads it starts afterwards and
// their child processes, until the object goes. As root (whom permissions do not stop) the
// folder is bind-mounted read-only in a mount namespace of the calling thread's own, so
// nothing outside the test sees it; otherwise its mode loses every write bit. isValid() is
// false, with the reason, when it could not be done.
class ReadOnlyFolder
{
public:
    explicit ReadOnlyFolder(const QString &path);
    ~ReadOnlyFolder();
    ReadOnlyFolder(const ReadOnlyFolder &) = delete;
    ReadOnlyFolder &operator=(const ReadOnlyFolder &) = delete;

    bool isValid() const { return m_error.isEmpty(); }
    QString errorString() const { return m_error; }

private:
    QString m_path;
    QString m_error;
    bool m_mounted = false;
    unsigned m_previousMode = 0;
};

} // namespace testsupport

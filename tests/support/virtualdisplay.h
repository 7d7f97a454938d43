#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

namespace testsupport {

// An X server of the test's own (Xvfb) for programs that must show real windows. The
// server picks a free display number itself (-displayfd), so parallel tests never meet;
// it is stopped when the object goes.
class VirtualDisplay
{
public:
    VirtualDisplay();
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay &) = delete;
    VirtualDisplay &operator=(const VirtualDisplay &) = delete;

    // False, with the reason in errorString(), when Xvfb is missing or did not come up.
    bool start();
    QString errorString() const { return m_error; }
    // ":N".
    QString display() const { return m_display; }
    // The environment with this display and the X platform of Qt.
    QProcessEnvironment environment(QProcessEnvironment base = QProcessEnvironment::systemEnvironment()) const;

private:
    QProcess m_server;
    QString m_display;
    QString m_error;
};

} // namespace testsupport

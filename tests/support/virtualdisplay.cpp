#include "virtualdisplay.h"

#include "testsupport.h"

namespace testsupport {

VirtualDisplay::VirtualDisplay() = default;

VirtualDisplay::~VirtualDisplay()
{
    if (m_server.state() != QProcess::NotRunning) {
        m_server.terminate();
        if (!m_server.waitForFinished(5000)) {
            m_server.kill();
            m_server.waitForFinished(5000);
        }
    }
}

bool VirtualDisplay::start()
{
    const QString xvfb = findTool(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty()) {
        m_error = QStringLiteral("Xvfb not found");
        return false;
    }
    // The display number comes back on standard output once the server accepts clients.
    m_server.setProcessChannelMode(QProcess::SeparateChannels);
    m_server.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                          QStringLiteral("0"), QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                          QStringLiteral("tcp")});
    if (!m_server.waitForStarted(10000)) {
        m_error = m_server.errorString();
        return false;
    }
    QByteArray out;
    while (!out.contains('\n') && m_server.waitForReadyRead(20000))
        out += m_server.readAllStandardOutput();
    bool ok = false;
    const int number = out.trimmed().toInt(&ok);
    if (!ok) {
        m_error = QStringLiteral("Xvfb gave no display: ") + QString::fromLocal8Bit(m_server.readAllStandardError());
        return false;
    }
    m_display = QStringLiteral(":%1").arg(number);
    return true;
}

QProcessEnvironment VirtualDisplay::environment(QProcessEnvironment base) const
{
    base.insert(QStringLiteral("DISPLAY"), m_display);
    base.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    base.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // The virtual display has no graphics hardware: Qt Quick draws without OpenGL, as Mesa's
    // software OpenGL under the sanitizers never finishes the first frame.
    base.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    // Under the sanitizers: libxkbcommon-x11, which the X platform loads, hands strndup
    // keymap names that end before the length it gives, which the strict string check
    // reports as an overflow; that check is left out for programs on the display.
    const QString sanitizer = base.value(QStringLiteral("ASAN_OPTIONS"));
    if (!sanitizer.isEmpty())
        base.insert(QStringLiteral("ASAN_OPTIONS"), sanitizer + QStringLiteral(":strict_string_checks=0"));
    return base;
}

} // namespace testsupport

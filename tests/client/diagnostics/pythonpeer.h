#pragma once

// The independent Python implementation of the handshake (wgpeer.py, see its usage text),
// for the tests of the code that probes with it.

#include "backgroundprogram.h"
#include "testsupport.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>

inline QString wgPeerScript()
{
    return QStringLiteral(WGPEER_SCRIPT);
}

// The Python peer as a server in front (relay) or in place (cookie replies) of one.
class PythonPeer
{
public:
    bool start(const QStringList &arguments)
    {
        const QStringList command = QStringList{testsupport::findTool("python3"), wgPeerScript()} + arguments;
        if (!m_program.startAndWaitFor(command, "listening ", 30000))
            return false;
        static const QRegularExpression listening(QStringLiteral("listening (\\d+)\\n"));
        m_program.waitForOutput("\n", 5000);
        m_port = quint16(listening.match(QString::fromUtf8(m_program.output())).captured(1).toUInt());
        return m_port != 0;
    }
    quint16 port() const { return m_port; }
    // Whether the peer has written the text, waiting a little for it.
    bool wrote(const QByteArray &text) { return m_program.waitForOutput(text, 10000); }
    QString output() { return QString::fromUtf8(m_program.output()); }
    QString failure() { return QStringLiteral("the Python peer did not start: ") + output(); }

private:
    testsupport::BackgroundProgram m_program;
    quint16 m_port = 0;
};

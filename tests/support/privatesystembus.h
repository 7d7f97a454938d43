#pragma once

#include "backgroundprogram.h"
#include "testsupport.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QRegularExpression>
#include <QString>
#include <QTest>

namespace testsupport {

// A D-Bus daemon of the test's own standing in for the system bus: programs started with
// systemBusVariable set to address() (and this process, when the variable is set before its
// first use of the system bus) meet it instead of the machine's. Header only.
class PrivateSystemBus
{
public:
    static constexpr char systemBusVariable[] = "DBUS_SYSTEM_BUS_ADDRESS";

    PrivateSystemBus()
    {
        if (!m_daemon.startAndWaitFor({findTool(QStringLiteral("dbus-daemon")), QStringLiteral("--session"),
                                       QStringLiteral("--nofork"), QStringLiteral("--print-address=1")},
                                      "unix:", 5000))
            return;
        (void)QTest::qWaitFor([this] { return m_daemon.output().contains('\n'); }, 5000);
        const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("^(unix:\\S+)$"), QRegularExpression::MultilineOption)
                .match(QString::fromUtf8(m_daemon.output()));
        m_address = match.captured(1);
    }

    bool isValid() const { return !m_address.isEmpty(); }
    QString address() const { return m_address; }

    // A connection of this process to the bus, under a name of its own that owns the well-known
    // name when one is given.
    QDBusConnection connect(const QString &connectionName, const QString &ownedName = {}) const
    {
        QDBusConnection connection = QDBusConnection::connectToBus(m_address, connectionName);
        if (!ownedName.isEmpty())
            connection.registerService(ownedName);
        return connection;
    }

    // logind's announcement of a suspend (true) or of the resume (false), on that connection.
    static bool announceSleep(QDBusConnection &connection, bool suspending)
    {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                         QStringLiteral("org.freedesktop.login1.Manager"),
                                                         QStringLiteral("PrepareForSleep"));
        signal << suspending;
        return connection.send(signal);
    }

private:
    BackgroundProgram m_daemon;
    QString m_address;
};

} // namespace testsupport

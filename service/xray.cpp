/*
 * Starts and stops the Xray core and connects its callbacks to the service. A start checks the
 * configuration, stores its secrets and the physical interface, registers the callbacks, and only
 * then configures and starts the core. Log lines and the end of the core arrive through callbacks
 * that queue their work to the main thread, where the shared instance's secrets and end handler
 * are read without a lock.
 */
#include "xray.h"

#include "logger.h"
#include "logredaction.h"
#include "networkutilities.h"
#include "ostrelo_xray.h"
#include "winsock/unicastinterface.h"
#include "xrayconfigcheck.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <netinet/in.h>
#include <sys/socket.h>

Xray &Xray::instance()
{
    static Xray xray;
    return xray;
}

QString Xray::dataFolder()
{
    // The service's log folder sits in its data folder.
    const QString logFolder = Logger::systemLogDir();
    // An empty folder makes the configuration check refuse every member that names a file, as none
    // can then lie inside it.
    return logFolder.isEmpty() ? QString() : QFileInfo(logFolder).path();
}

int Xray::physicalInterfaceIndexForTesting()
{
    return instance().m_physicalInterfaceIndex;
}

int Xray::socketCallback(uintptr_t socket, void *context)
{
    // The context is the address of m_physicalInterfaceIndex. It is loaded once, so both options
    // get the same interface even if a new start changes it meanwhile. With 0 the socket is left
    // unbound and reported as a success.
    const int index = static_cast<const std::atomic<int> *>(context)->load();
    if (index == 0)
        return 0;
    // Fails on a socket without IPv6, which is fine.
    const quint32 ipv6Index = winsock::ipv6UnicastIfValue(quint32(index));
    setsockopt(int(socket), IPPROTO_IPV6, winsock::ipv6UnicastIf, &ipv6Index, sizeof ipv6Index);
    const quint32 ipv4Index = winsock::ipUnicastIfValue(quint32(index));
    // This result alone decides what the core is told; the IPv6 one above is ignored.
    return setsockopt(int(socket), IPPROTO_IP, winsock::ipUnicastIf, &ipv4Index, sizeof ipv4Index);
}

void Xray::logHandler(const char *line, void *)
{
    // The library's thread only copies the line; it is written on the main thread.
    const QString text = QString::fromUtf8(line);
    // Masking waits for the main thread because startXray() replaces m_secrets there. Without an
    // application object the line is dropped.
    if (QCoreApplication *application = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            application, [text] { qDebug() << "[xray]" << instance().masked(text); }, Qt::QueuedConnection);
}

void Xray::endHandler(const char *reason, void *)
{
    const QString text = QString::fromUtf8(reason);
    if (QCoreApplication *application = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            application,
            [text] {
                qDebug().noquote() << "[xray] the core failed:" << text;
                // Looked up when the queued call runs, so the handler set at that moment is the
                // one called; an unset one is skipped.
                if (instance().m_coreEnded)
                    instance().m_coreEnded();
            },
            Qt::QueuedConnection);
}

void Xray::setCoreEndedHandler(std::function<void()> handler)
{
    instance().m_coreEnded = std::move(handler);
}

QString Xray::masked(const QString &text) const
{
    QString result = text;
    // The list is sorted longest first: with "abcd" and "ab", replacing "ab" first would break up
    // "abcd" and leave its "cd" readable.
    for (const QString &secret : m_secrets)
        result.replace(secret, qelv::logPrefix(secret));
    return result;
}

// Takes over the library's error string and frees it, so callers must not touch it afterwards.
// Returns false in every case, so a caller can log and fail in one statement.
bool Xray::failed(const char *prefix, char *error) const
{
    // The core's messages quote values it could not read, such as a malformed user id.
    const QString text = masked(QString::fromLocal8Bit(error));
    qDebug().nospace() << prefix << text.toLocal8Bit().constData();
    ostrelo_xray_free(error);
    return false;
}

bool Xray::startXray(const QString &config)
{
    qDebug() << "Xray::startXray()";
    Xray &xray = instance();

    const QJsonDocument document = QJsonDocument::fromJson(config.toUtf8());
    const QString refusal = document.isObject() ? qelv::xrayConfigRefusal(document.object(), dataFolder())
                                                : QStringLiteral("the configuration is not a JSON object");
    // A refusal returns before any field changes, so the secrets and interface of the earlier
    // start stay in place.
    if (!refusal.isEmpty()) {
        qDebug().noquote() << "[xray] configuration refused:" << refusal;
        return false;
    }
    // Set before the first library call, because failed() masks the error texts of the calls below
    // with this list.
    xray.m_secrets = qelv::xrayConfigSecrets(document.object());

    const QNetworkInterface physical = NetworkUtilities::ipv4GatewayAndInterface().second;
    xray.m_physicalInterfaceIndex = physical.isValid() ? physical.index() : 0;

    // A null return means success. The address stays valid after this method returns because the
    // instance is static.
    if (char *error = ostrelo_xray_setsockcallback(&Xray::socketCallback, &xray.m_physicalInterfaceIndex))
        return xray.failed("[xray] sockopt failed: ", error);
    ostrelo_xray_setloghandler(&Xray::logHandler, &xray.m_physicalInterfaceIndex);
    ostrelo_xray_setendhandler(&Xray::endHandler, &xray.m_physicalInterfaceIndex);

    // The core gets the text that was checked, so no reading of it can differ from ours.
    const QByteArray checked = QJsonDocument(document.object()).toJson(QJsonDocument::Compact);
    if (char *error = ostrelo_xray_configure(checked.constData()))
        return xray.failed("[xray] configuration failed: ", error);
    if (char *error = ostrelo_xray_start())
        return xray.failed("[xray] failed to start: ", error);
    return true;
}

bool Xray::stopXray()
{
    qDebug() << "Xray::stopXray()";
    // m_secrets is kept, so lines still queued after the stop are masked as well.
    if (char *error = ostrelo_xray_stop())
        return instance().failed("[xray] failed to stop: ", error);
    return true;
}

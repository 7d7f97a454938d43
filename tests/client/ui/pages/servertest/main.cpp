// The server test page over the real controller: "ServerTestTesting" puts targets in place
// as a pass leaves them, so the rows the page shows are the controller's own. The
// connection controller is a stand-in whose state the test sets; the page controller, the
// focus controller and the language model are the program's. Nothing leaves the machine:
// the node directory is asked of a closed loopback port.

#include "../../qmltestcontrollers.h"

#include "coreqmltypes.h"
#include "focuscontroller.h"
#include "pagecontroller.h"
#include "pageloader.h"
#include "servertestcontroller.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQuickTest>

#include <optional>

// What the page reads of the connection controller, with a state the test sets.
class ConnectionStandIn : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isConnected MEMBER m_connected NOTIFY connectionStateChanged)

public:
    using QObject::QObject;

signals:
    void connectionStateChanged();
    void connectButtonClicked();

private:
    bool m_connected = false;
};

class ServerTestTesting : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString artefactFolder READ artefactFolder CONSTANT)

public:
    ServerTestTesting(ServerTestController *controller, QObject *parent) : QObject(parent), m_controller(controller) {}

    QString artefactFolder() const { return QString::fromUtf8(SERVERTEST_ARTEFACT_DIR); }

    // Each map names the fields of one target; what it leaves out keeps the record's default.
    Q_INVOKABLE void setTargets(const QVariantList &targets, const QString &pool, const QString &protocol,
                                const QString &subscription)
    {
        QList<ServerTestController::Target> records;
        for (const QVariant &value : targets) {
            const QVariantMap map = value.toMap();
            ServerTestController::Target t;
            t.pool = map.value("pool").toString();
            t.protocol = map.value("protocol", QStringLiteral("owg")).toString();
            t.label = map.value("label").toString();
            t.listName = map.value("listName").toString();
            t.subscriptionTag = map.value("subscriptionTag").toString();
            t.hostname = map.value("hostname").toString();
            t.address = map.value("address").toString();
            t.port = quint16(map.value("port").toUInt());
            for (const QVariant &sample : map.value("samples").toList())
                t.samples.append(sample.toInt());
            t.answered = map.value("answered").toInt();
            t.rtt = map.value("rtt", -1).toInt();
            t.jitter = map.value("jitter").toInt();
            t.mbps = map.value("mbps").toDouble();
            t.speedBytes = map.value("speedBytes").toLongLong();
            t.speedMs = map.value("speedMs").toLongLong();
            t.speedError = map.value("speedError").toString();
            t.speedErrorCode = map.value("speedErrorCode").toString();
            t.speedOnly = map.value("speedOnly").toBool();
            t.proxyOnly = map.value("proxyOnly").toBool();
            records.append(t);
        }
        m_controller->setTargetsForTesting(records, pool, protocol, subscription);
    }

    Q_INVOKABLE QString clipboardText() const { return QGuiApplication::clipboard()->text(); }

private:
    ServerTestController *m_controller;
};

class Setup : public QObject
{
    Q_OBJECT

public slots:
    void applicationAvailable()
    {
        m_controllers.prepare("servertestpage");
        QDir().mkpath(QString::fromUtf8(SERVERTEST_ARTEFACT_DIR));
    }

    void qmlEngineAvailable(QQmlEngine *engine)
    {
        qmlRegisterUncreatableMetaObject(PageLoader::staticMetaObject, "PageEnum", 1, 0, "PageEnum",
                                         QString::fromLatin1(qelv::uncreatableEnumsText));
        m_controllers.publish(engine);
        auto *controller = new ServerTestController(m_controllers.servers(), m_controllers.settings(), engine);
        controller->setApiHostForTesting(QStringLiteral("127.0.0.1:1"));
        QQmlContext *context = engine->rootContext();
        context->setContextProperty(QStringLiteral("ConnectionController"), new ConnectionStandIn(engine));
        context->setContextProperty(QStringLiteral("ServerTestController"), controller);
        context->setContextProperty(QStringLiteral("ServerTestTesting"), new ServerTestTesting(controller, engine));
    }

    void cleanupTestCase() { m_controllers.release(); }

private:
    uitesting::QmlTestControllers m_controllers;
};

QUICK_TEST_MAIN_WITH_SETUP(servertestpage, Setup)

#include "main.moc"

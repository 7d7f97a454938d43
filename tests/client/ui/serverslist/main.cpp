// The server list as the pages use it, over rows the test stores: the server store (over a
// store of the test's own), the list's model, the page controller, the settings controller,
// the focus walk and the languages are the real ones; the connection and the service's
// controllers are the stand-ins of StandIns.qml, published under the names the composition
// root uses.

#include "../qmltestcontrollers.h"
#include "pageloader.h"
#include "serverslistmodel.h"

#include <QObject>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQml>
#include <QtQuickTest>

#include <utility>

class Setup : public QObject
{
    Q_OBJECT

public slots:
    void applicationAvailable() { m_controllers.prepare("serverslist"); }

    void qmlEngineAvailable(QQmlEngine *engine)
    {
        qmlRegisterUncreatableMetaObject(PageLoader::staticMetaObject, "PageEnum", 1, 0, "PageEnum",
                                         QStringLiteral("PageEnum is an enumeration"));
        registerServersListQmlTypes();
        m_controllers.publish(engine);
        engine->rootContext()->setContextProperty(QStringLiteral("ServersModel"), m_controllers.servers().get());

        QQmlComponent component(engine, QUrl::fromLocalFile(QStringLiteral(QUICK_TEST_SOURCE_DIR "/StandIns.qml")));
        QObject *standIns = component.create();
        if (!standIns)
            qFatal("stand-ins: %s", qPrintable(component.errorString()));
        standIns->setParent(engine);
        // Context name -> the stand-in's property in StandIns.qml.
        const std::pair<const char *, const char *> names[] = {
            {"ConnectionController", "connection"},  {"HealthCheckController", "health"},
            {"PeersImportController", "peers"},      {"ApiConfigsController", "apiConfigs"},
            {"ApiSettingsController", "apiSettings"},
        };
        QQmlContext *context = engine->rootContext();
        for (const auto &[name, property] : names) {
            QObject *standIn = standIns->property(property).value<QObject *>();
            if (!standIn)
                qFatal("no stand-in for %s", name);
            context->setContextProperty(QLatin1String(name), standIn);
        }
    }

    void cleanupTestCase() { m_controllers.release(); }

private:
    uitesting::QmlTestControllers m_controllers;
};

QUICK_TEST_MAIN_WITH_SETUP(serverslist, Setup)

#include "main.moc"

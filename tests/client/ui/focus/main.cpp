// The keyboard walk over QML fixtures: each engine of the run gets a FocusController of
// its own, published as the program publishes it, and "FocusTesting" to hand it the test's
// root item and to read what it logged.

#include "focuscontroller.h"
#include "logger.h"
#include "testsupport.h"

#include <QObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQuickTest>

#include <optional>

class FocusTesting : public QObject
{
    Q_OBJECT

public:
    explicit FocusTesting(FocusController *controller, QObject *parent = nullptr)
        : QObject(parent), m_controller(controller)
    {
    }

    // The fixture's root stands in for the main window.
    Q_INVOKABLE void useRoot(QObject *root) { m_controller->setRootObjectForTesting(root); }

    // The client log written since the last call.
    Q_INVOKABLE QString takeLog()
    {
        const QString log = Logger::getLogFile();
        Logger::clearLogs(false);
        return log;
    }

private:
    FocusController *m_controller;
};

class Setup : public QObject
{
    Q_OBJECT

public slots:
    void applicationAvailable()
    {
        m_home.emplace();
        if (!m_home->isValid() || !Logger::init(false))
            qFatal("no log file under a temporary home");
    }

    void qmlEngineAvailable(QQmlEngine *engine)
    {
        auto *controller = new FocusController(nullptr, engine);
        engine->rootContext()->setContextProperty(QStringLiteral("FocusController"), controller);
        engine->rootContext()->setContextProperty(QStringLiteral("FocusTesting"), new FocusTesting(controller, engine));
    }

    void cleanupTestCase() { Logger::deInit(); }

private:
    std::optional<testsupport::TemporaryHome> m_home;
};

QUICK_TEST_MAIN_WITH_SETUP(focus, Setup)

#include "main.moc"

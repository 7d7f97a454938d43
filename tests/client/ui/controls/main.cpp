// The controls as the pages use them: the style module on the program's import path and
// the objects the controls call (PageController, FocusController, LanguageModel,
// SettingsController) published as the program publishes them, over a store of the
// test's own. "ControlsTesting" hands the walk the test's root, stands in for the keyboard,
// the clipboard and the window system where QML cannot, and names the folder where the
// gallery's screenshots stay after the run.

#include "../qmltestcontrollers.h"
#include "sortfilterproxymodel.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QWindow>
#include <qpa/qwindowsysteminterface.h>
#include <QObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQuickTest>

#include <memory>
#include <optional>

class ControlsTesting : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString artefactFolder READ artefactFolder CONSTANT)

public:
    ControlsTesting(FocusController *focus, PageController *pages, QObject *parent)
        : QObject(parent), m_focus(focus), m_pages(pages)
    {
    }

    QString artefactFolder() const { return QString::fromUtf8(CONTROLS_ARTEFACT_DIR); }

    Q_INVOKABLE void useRoot(QObject *root) { m_focus->setRootObjectForTesting(root); }
    Q_INVOKABLE void clearClipboard() { QGuiApplication::clipboard()->clear(); }
    Q_INVOKABLE void setClipboardText(const QString &text) { QGuiApplication::clipboard()->setText(text); }
    Q_INVOKABLE QString clipboardText() const { return QGuiApplication::clipboard()->text(); }
    // Escape as the main window hands it over.
    Q_INVOKABLE void pressEscape() { m_pages->keyPressEvent(Qt::Key_Escape); }
    Q_INVOKABLE void resetDrawerDepth() { m_pages->setDrawerDepth(0); }

    // The window system saying the application lost (or regained) the user's attention.
    Q_INVOKABLE void setApplicationActive(bool active)
    {
        QWindowSystemInterface::handleApplicationStateChanged<QWindowSystemInterface::SynchronousDelivery>(
            active ? Qt::ApplicationActive : Qt::ApplicationInactive);
    }

    // A key held down: its first press, count repeated release-press pairs marked as
    // auto-repeat, as the window system sends them, and the final release.
    Q_INVOKABLE void holdKey(QQuickItem *item, int key, int repeats)
    {
        QWindow *window = item ? item->window() : nullptr;
        if (!window)
            return;
        const auto send = [window, key](QEvent::Type type, bool autoRepeat) {
            QKeyEvent event(type, key, Qt::NoModifier, QString(), autoRepeat);
            QCoreApplication::sendEvent(window, &event);
        };
        send(QEvent::KeyPress, false);
        for (int i = 0; i < repeats; ++i) {
            send(QEvent::KeyRelease, true);
            send(QEvent::KeyPress, true);
        }
        send(QEvent::KeyRelease, false);
    }

private:
    FocusController *m_focus;
    PageController *m_pages;
};

class Setup : public QObject
{
    Q_OBJECT

public slots:
    void applicationAvailable()
    {
        m_controllers.prepare("controls");
        QDir().mkpath(QString::fromUtf8(CONTROLS_ARTEFACT_DIR));
    }

    void qmlEngineAvailable(QQmlEngine *engine)
    {
        registerSortFilterQmlTypes();
        m_controllers.publish(engine);
        engine->rootContext()->setContextProperty(
            QStringLiteral("ControlsTesting"),
            new ControlsTesting(m_controllers.focus(), m_controllers.pages(), engine));
    }

    void cleanupTestCase() { m_controllers.release(); }

private:
    uitesting::QmlTestControllers m_controllers;
};

QUICK_TEST_MAIN_WITH_SETUP(controls, Setup)

#include "main.moc"

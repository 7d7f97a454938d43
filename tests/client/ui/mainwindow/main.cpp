// The main window as the program loads it, with the controllers it listens to published as
// the composition root publishes them, over a store of the test's own. Two stand-ins take
// the place of controllers that would reach outside the machine: the connection (its
// state is set by the test) and the account controller (its error signal is raised by the
// test). Every page the start page pushes is a stand-in page of the test, so the stack's
// moves show without the real pages. "MainWindowTesting" loads and restarts the window.

#include "apiconfigscontroller.h"
#include "apiservicesmodel.h"
#include "containersmodel.h"
#include "coreqmltypes.h"
#include "containerprops.h"
#include "errorcodes.h"
#include "focuscontroller.h"
#include "importcontroller.h"
#include "installcontroller.h"
#include "languagemodel.h"
#include "pagecontroller.h"
#include "pageloader.h"
#include "protocolprops.h"
#include "serversmodel.h"
#include "settings.h"
#include "settingscontroller.h"
#include "settingskeyring.h"
#include "sortfilterproxymodel.h"
#include "systemcontroller.h"
#include "testsupport.h"
#include "tintedimageprovider.h"

#include <QDir>
#include <QFileInfo>
#include <QObject>
#include <QPointer>
#include <QQmlAbstractUrlInterceptor>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QtQml>
#include <QtQuickTest>
#include <QTest>

#include <memory>
#include <optional>

// What the start page reads of the connection.
class ConnectionStandIn : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isConnected READ isConnected NOTIFY connectionStateChanged)

public:
    using QObject::QObject;
    bool isConnected() const { return m_connected; }
    Q_INVOKABLE void setConnectedForTesting(bool connected)
    {
        m_connected = connected;
        emit connectionStateChanged();
    }

signals:
    void connectionStateChanged();

private:
    bool m_connected = false;
};

// What the start page hears from the account controller.
class AccountStandIn : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    void errorOccurred(qelv::ErrorCode errorCode);
};

// Every page but the start page itself becomes the test's stand-in page.
class StandInPages : public QQmlAbstractUrlInterceptor
{
public:
    QUrl intercept(const QUrl &url, DataType type) override
    {
        const QString path = url.toString();
        if (type != QmlFile || !path.startsWith(QLatin1String("qrc:/ui/qml/Pages2/"))
            || path.endsWith(QLatin1String("/PageStart.qml")))
            return url;
        return QUrl::fromLocalFile(QString::fromUtf8(MAINWINDOW_PAGES_DIR) + QStringLiteral("/StandInPage.qml"));
    }
};

class MainWindowTesting : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString artefactFolder READ artefactFolder CONSTANT)

public:
    explicit MainWindowTesting(QQmlEngine *engine) : QObject(engine), m_engine(engine) { start(); }
    ~MainWindowTesting() override { stop(); }

    QString artefactFolder() const { return QString::fromUtf8(MAINWINDOW_ARTEFACT_DIR); }

    // The window as the program creates it, shown.
    Q_INVOKABLE QObject *load()
    {
        delete m_window;
        QQmlComponent component(m_engine, QUrl(QStringLiteral("qrc:/ui/qml/main2.qml")));
        QObject *object = component.create();
        if (!object) {
            qWarning() << component.errors();
            return nullptr;
        }
        // The window is the test's to delete, not the script's collector's.
        QQmlEngine::setObjectOwnership(object, QQmlEngine::CppOwnership);
        m_window = qobject_cast<QQuickWindow *>(object);
        m_focus->setRootObjectForTesting(object);
        emit m_pages->raiseMainWindow();
        return object;
    }

    // The program ends and starts again over the same store: every object is new.
    Q_INVOKABLE void restart()
    {
        stop();
        start();
    }

    // A key as the window system hands it to the window (the test's own keys go to the
    // test's window).
    Q_INVOKABLE void pressKey(int key)
    {
        // QTest::keyClick's steps without its qApp, which in a program linked with the widgets
        // module casts this QGuiApplication to a QApplication it is not.
        const char ascii = QTest::keyToAscii(Qt::Key(key));
        const QString text = ascii ? QString(QChar::fromLatin1(ascii)) : QString();
        for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
            if (!m_window)
                return;
            qt_handleKeyEvent(m_window.data(), type, key, Qt::NoModifier, text);
            QCoreApplication::processEvents();
        }
    }

    // Before the engine goes: the window and the controllers it listens to.
    Q_INVOKABLE void shutDown() { stop(); }

private:
    void start()
    {
        m_settings = std::make_shared<Settings>();
        m_servers = std::make_shared<ServersModel>(m_settings);
        m_servers->resetModel();
        m_containers = std::make_shared<ContainersModel>();
        m_languages = std::make_shared<LanguageModel>(m_settings);
        m_apiServices = std::make_shared<ApiServicesModel>();
        m_pages = new PageController(m_servers, m_settings, this);
        m_focus = new FocusController(nullptr, this);
        m_objects = {
            m_pages,
            m_focus,
            new SettingsController(m_servers, m_containers, m_languages, nullptr, nullptr, m_settings, this),
            new InstallController(m_servers, m_settings, this),
            new ImportController(m_servers, m_containers, m_settings, this),
            new SystemController(m_settings, this),
            new ApiConfigsController(m_servers, m_apiServices, m_settings, this),
            new ConnectionStandIn(this),
            new AccountStandIn(this),
        };
        const QStringList names = {"PageController",     "FocusController",  "SettingsController",
                                   "InstallController",  "ImportController", "SystemController",
                                   "ApiConfigsController", "ConnectionController", "ApiSettingsController"};
        QQmlContext *context = m_engine->rootContext();
        for (int i = 0; i < names.size(); ++i)
            context->setContextProperty(names.at(i), m_objects.at(i));
        context->setContextProperty(QStringLiteral("ServersModel"), m_servers.get());
        context->setContextProperty(QStringLiteral("LanguageModel"), m_languages.get());
    }

    void stop()
    {
        delete m_window;
        qDeleteAll(m_objects);
        m_objects.clear();
        m_apiServices.reset();
        m_languages.reset();
        m_containers.reset();
        m_servers.reset();
        m_settings.reset();
    }

    QQmlEngine *m_engine;
    QPointer<QQuickWindow> m_window;
    std::shared_ptr<Settings> m_settings;
    std::shared_ptr<ServersModel> m_servers;
    std::shared_ptr<ContainersModel> m_containers;
    std::shared_ptr<LanguageModel> m_languages;
    std::shared_ptr<ApiServicesModel> m_apiServices;
    PageController *m_pages = nullptr;
    FocusController *m_focus = nullptr;
    QList<QObject *> m_objects;
};

class Setup : public QObject
{
    Q_OBJECT

public slots:
    void applicationAvailable()
    {
        testsupport::useOwnSettingsKeyring(QStringLiteral("mainwindow"));
        m_home.emplace();
        if (!m_home->isValid())
            qFatal("no temporary home");
        QDir().mkpath(QString::fromUtf8(MAINWINDOW_ARTEFACT_DIR));
        qelv::registerCoreQmlTypes(&m_containerProps, &m_protocolProps);
        registerSortFilterQmlTypes();
        qmlRegisterUncreatableMetaObject(PageLoader::staticMetaObject, "PageEnum", 1, 0, "PageEnum",
                                         QString::fromLatin1(qelv::uncreatableEnumsText));
    }

    void qmlEngineAvailable(QQmlEngine *engine)
    {
        engine->addImportPath(QStringLiteral("qrc:/ui/qml/Modules/"));
        TintedImageProvider::install(engine);
        engine->addUrlInterceptor(&m_pages);
        engine->rootContext()->setContextProperty(QStringLiteral("MainWindowTesting"), new MainWindowTesting(engine));
    }

    void cleanupTestCase() { testsupport::removeSettingsKeyringEntries(); }

private:
    std::optional<testsupport::TemporaryHome> m_home;
    qelv::ContainerProps m_containerProps;
    qelv::ProtocolProps m_protocolProps;
    StandInPages m_pages;
};

QUICK_TEST_MAIN_WITH_SETUP(mainwindow, Setup)

#include "main.moc"

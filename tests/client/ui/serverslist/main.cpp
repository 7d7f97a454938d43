// The server list as the pages use it, over rows the test gives: the server store, the
// connection and the service's controllers are the stand-ins of StandIns.qml, published
// under the names the composition root uses; the page controller, the settings controller
// (over a store of the test's own), the focus walk and the languages are the real ones.

#include "focuscontroller.h"
#include "languagemodel.h"
#include "pagecontroller.h"
#include "pageloader.h"
#include "serversmodel.h"
#include "settings.h"
#include "settingscontroller.h"
#include "settingskeyring.h"
#include "testsupport.h"

#include <QObject>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQml>
#include <QtQuickTest>

#include <memory>
#include <utility>
#include <optional>

class Setup : public QObject
{
    Q_OBJECT

public slots:
    void applicationAvailable()
    {
        testsupport::useOwnSettingsKeyring(QStringLiteral("serverslist"));
        m_home.emplace();
        if (!m_home->isValid())
            qFatal("no temporary home");
        m_settings = std::make_shared<Settings>();
        m_servers = std::make_shared<ServersModel>(m_settings);
        m_languages = std::make_shared<LanguageModel>(m_settings);
    }

    void qmlEngineAvailable(QQmlEngine *engine)
    {
        qmlRegisterUncreatableMetaObject(PageLoader::staticMetaObject, "PageEnum", 1, 0, "PageEnum",
                                         QStringLiteral("PageEnum is an enumeration"));
        engine->addImportPath(QStringLiteral("qrc:/ui/qml/Modules/"));
        QQmlContext *context = engine->rootContext();
        context->setContextProperty(QStringLiteral("FocusController"), new FocusController(nullptr, engine));
        context->setContextProperty(QStringLiteral("PageController"),
                                    new PageController(m_servers, m_settings, engine));
        context->setContextProperty(QStringLiteral("LanguageModel"), m_languages.get());
        context->setContextProperty(
            QStringLiteral("SettingsController"),
            new SettingsController(m_servers, nullptr, m_languages, nullptr, nullptr, m_settings, engine));

        QQmlComponent component(engine, QUrl::fromLocalFile(QStringLiteral(QUICK_TEST_SOURCE_DIR "/StandIns.qml")));
        QObject *standIns = component.create();
        if (!standIns)
            qFatal("stand-ins: %s", qPrintable(component.errorString()));
        standIns->setParent(engine);
        // Context name -> the stand-in's property in StandIns.qml.
        const std::pair<const char *, const char *> names[] = {
            {"ServersModel", "servers"},           {"ConnectionController", "connection"},
            {"HealthCheckController", "health"},   {"PeersImportController", "peers"},
            {"ApiConfigsController", "apiConfigs"}, {"ApiSettingsController", "apiSettings"},
        };
        for (const auto &[name, property] : names) {
            QObject *standIn = standIns->property(property).value<QObject *>();
            if (!standIn)
                qFatal("no stand-in for %s", name);
            context->setContextProperty(QLatin1String(name), standIn);
        }
    }

    void cleanupTestCase()
    {
        m_languages.reset();
        m_servers.reset();
        m_settings.reset();
        testsupport::removeSettingsKeyringEntries();
    }

private:
    std::optional<testsupport::TemporaryHome> m_home;
    std::shared_ptr<Settings> m_settings;
    std::shared_ptr<ServersModel> m_servers;
    std::shared_ptr<LanguageModel> m_languages;
};

QUICK_TEST_MAIN_WITH_SETUP(serverslist, Setup)

#include "main.moc"

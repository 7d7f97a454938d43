#pragma once

// What every QML test set of the controls and components stands on: a store of its own
// (temporary home, the program's own keyring entries) and the controllers the controls
// call, published under the names the composition root uses: FocusController,
// PageController, LanguageModel and SettingsController.

#include "focuscontroller.h"
#include "languagemodel.h"
#include "pagecontroller.h"
#include "serversmodel.h"
#include "settings.h"
#include "settingscontroller.h"
#include "settingskeyring.h"
#include "testsupport.h"
#include "tintedimageprovider.h"

#include <QQmlContext>
#include <QQmlEngine>

#include <memory>
#include <optional>

namespace uitesting {

class QmlTestControllers
{
public:
    // From the set's applicationAvailable().
    void prepare(const char *setName)
    {
        testsupport::useOwnSettingsKeyring(QLatin1String(setName));
        m_home.emplace();
        if (!m_home->isValid())
            qFatal("no temporary home");
        m_settings = std::make_shared<Settings>();
        m_servers = std::make_shared<ServersModel>(m_settings);
        m_languages = std::make_shared<LanguageModel>(m_settings);
    }

    // From qmlEngineAvailable(): the controllers belong to the engine.
    void publish(QQmlEngine *engine)
    {
        engine->addImportPath(QStringLiteral("qrc:/ui/qml/Modules/"));
        TintedImageProvider::install(engine);
        m_focus = new FocusController(nullptr, engine);
        m_pages = new PageController(m_servers, m_settings, engine);
        QQmlContext *context = engine->rootContext();
        context->setContextProperty(QStringLiteral("FocusController"), m_focus);
        context->setContextProperty(QStringLiteral("PageController"), m_pages);
        context->setContextProperty(QStringLiteral("LanguageModel"), m_languages.get());
        context->setContextProperty(
            QStringLiteral("SettingsController"),
            new SettingsController(m_servers, nullptr, m_languages, nullptr, nullptr, m_settings, engine));
    }

    // From cleanupTestCase().
    void release()
    {
        m_languages.reset();
        m_servers.reset();
        m_settings.reset();
        testsupport::removeSettingsKeyringEntries();
    }

    const std::shared_ptr<Settings> &settings() const { return m_settings; }
    const std::shared_ptr<ServersModel> &servers() const { return m_servers; }
    FocusController *focus() const { return m_focus; }
    PageController *pages() const { return m_pages; }

private:
    std::optional<testsupport::TemporaryHome> m_home;
    std::shared_ptr<Settings> m_settings;
    std::shared_ptr<ServersModel> m_servers;
    std::shared_ptr<LanguageModel> m_languages;
    FocusController *m_focus = nullptr;
    PageController *m_pages = nullptr;
};

} // namespace uitesting

#pragma once

// What the objects of a Qt Quick Test program stand on: a temporary home and keyring
// entries of the program's own, the settings, the server list and the language model over
// them. Made once the application exists and released from cleanupTestCase, while the
// application's event loop still reaches the keyring.

#include "languagemodel.h"
#include "serversmodel.h"
#include "settings.h"
#include "settingskeyring.h"
#include "testsupport.h"

#include <memory>

namespace uitesting {

class QmlTestStore
{
public:
    explicit QmlTestStore(const QString &programName)
    {
        testsupport::useOwnSettingsKeyring(programName);
        if (!m_home.isValid())
            qFatal("no temporary home");
        settings = std::make_shared<Settings>();
        servers = std::make_shared<ServersModel>(settings);
        languages = std::make_shared<LanguageModel>(settings);
    }

    ~QmlTestStore()
    {
        languages.reset();
        servers.reset();
        settings.reset();
        testsupport::removeSettingsKeyringEntries();
    }

private:
    testsupport::TemporaryHome m_home;

public:
    std::shared_ptr<Settings> settings;
    std::shared_ptr<ServersModel> servers;
    std::shared_ptr<LanguageModel> languages;
};

} // namespace uitesting

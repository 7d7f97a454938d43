#pragma once

// A settings store of the test's own: a temporary home for the test program and the
// process's own keyring entries, removed when the program ends. The store's location is
// fixed at its first use, so each test function gets the same store emptied.

#include "settings.h"
#include "settingskeyring.h"
#include "testsupport.h"

#include <memory>

namespace uitesting {

class SettingsFixture
{
protected:
    ~SettingsFixture()
    {
        m_settings.reset();
        if (m_ownKeyring)
            testsupport::removeSettingsKeyringEntries();
    }

    // From initTestCase().
    [[nodiscard]] bool useOwnStore(const char *testName)
    {
        testsupport::useOwnSettingsKeyring(QLatin1String(testName));
        m_ownKeyring = true;
        return m_home.isValid();
    }

    // From init(): a facade made anew over a store with nothing in it.
    [[nodiscard]] bool freshSettings()
    {
        m_settings.reset();
        m_settings = std::make_shared<Settings>();
        return m_settings->clearSettings();
    }

    testsupport::TemporaryHome m_home;
    std::shared_ptr<Settings> m_settings;

private:
    bool m_ownKeyring = false;
};

} // namespace uitesting

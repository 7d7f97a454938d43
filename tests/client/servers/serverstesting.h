#pragma once

// What the server-list tests share: fixtures written as JSON text, a settings store of the
// test's own under a temporary home, and models built over stored rows.

#include "serversmodel.h"
#include "settings.h"
#include "jsontesting.h"
#include "settingskeyring.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

namespace serverstesting {

// The model's rows as it offers them, in order.
inline QJsonArray rowsOf(const ServersModel &model)
{
    QJsonArray rows;
    for (int i = 0; i < model.rowCount(); ++i)
        rows.append(model.serverRow(i));
    return rows;
}

// Fixtures are written with single quotes, which no fixture text contains.
inline QJsonObject json(const char *text)
{
    return jsontesting::jsonFixture(text);
}

// A temporary home and the test's own keyring entries for the Settings a test makes over
// them, removed when the test ends. Test classes derive from it after QObject and call
// setUpStore() from initTestCase().
class ServersModelFixture
{
protected:
    ~ServersModelFixture()
    {
        m_settings.reset();
        if (m_ownKeyring)
            testsupport::removeSettingsKeyringEntries();
    }

    // False when the temporary home could not be made.
    [[nodiscard]] bool setUpStore(const char *testName)
    {
        testsupport::useOwnSettingsKeyring(QLatin1String(testName));
        m_ownKeyring = true;
        return m_home.isValid();
    }

    // A model that has read the rows from the store, as one does at start-up.
    std::unique_ptr<ServersModel> modelOver(const QJsonArray &rows) const
    {
        if (!m_settings->setServersArray(rows))
            qFatal("the fixture rows were not stored");
        auto model = std::make_unique<ServersModel>(m_settings);
        model->resetModel();
        return model;
    }

    testsupport::TemporaryHome m_home;
    std::shared_ptr<Settings> m_settings;

private:
    bool m_ownKeyring = false;
};

} // namespace serverstesting

#pragma once

// What the server-list tests share: fixtures written as JSON text, a settings store of the
// test's own under a temporary home, and models built over stored rows.

#include "serversmodel.h"
#include "settings.h"
#include "settingskeyring.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

// The model's own state where a test must see or place it without the public operations.
class ServersModelTestAccess
{
public:
    static QJsonObject row(const ServersModel &model, int index) { return model.rowAt(index); }
    static QJsonArray rows(const ServersModel &model) { return model.m_rows; }
    static quint64 rowsGeneration(const ServersModel &model) { return model.m_rowsGeneration; }

    // Loads the stored list into the rows as a reload does, without the selection a reload
    // restores.
    static void load(ServersModel &model)
    {
        model.beginResetModel();
        ++model.m_rowsGeneration;
        model.m_rows = model.m_settings->serversArray();
        model.recomputeAvailableProtocols();
        model.recomputeAvailableEnvs();
        model.recomputeAvailableSubscriptions();
        model.endResetModel();
    }
    static void setIndexes(ServersModel &model, int defaultIndex, int processedIndex)
    {
        model.m_defaultIndex = defaultIndex;
        model.m_processedIndex = processedIndex;
    }
    static void persistDefault(ServersModel &model, int index) { model.persistDefaultServer(index); }
};

namespace serverstesting {

// Fixtures are written with single quotes, which no fixture text contains.
inline QJsonObject json(const char *text)
{
    QJsonParseError error;
    const QJsonObject object = QJsonDocument::fromJson(QByteArray(text).replace('\'', '"'), &error).object();
    if (error.error != QJsonParseError::NoError)
        qFatal("fixture does not parse: %s", qPrintable(error.errorString()));
    return object;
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

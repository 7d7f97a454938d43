#pragma once

// What the tests of the service API controller share: a home of their own, a settings
// store in a keyring of their own, the server and service models on it, and the test
// gateway the settings point at. A test class derives from QObject and from this.

#include "apiconfigscontroller.h"
#include "apiservicesmodel.h"
#include "gatewaycontroller.h"
#include "serversmodel.h"
#include "settings.h"
#include "settingskeyring.h"
#include "testgateway.h"
#include "testsupport.h"

#include <QJsonArray>
#include <QTest>

#include <memory>

class ApiControllerFixture
{
protected:
    testsupport::TemporaryHome m_home;
    std::shared_ptr<Settings> m_settings;
    std::shared_ptr<ServersModel> m_serversModel;
    std::shared_ptr<ApiServicesModel> m_servicesModel;
    testsupport::TestGateway m_gateway;

    // From initTestCase.
    bool setUpFixture(const char *keyringName)
    {
        if (!m_home.isValid())
            return false;
        testsupport::useOwnSettingsKeyring(keyringName);
        m_settings = std::make_shared<Settings>();
        m_serversModel = std::make_shared<ServersModel>(m_settings);
        m_servicesModel = std::make_shared<ApiServicesModel>();
        return m_gateway.start();
    }

    // From cleanupTestCase.
    void tearDownFixture()
    {
        m_serversModel.reset();
        m_settings.reset();
        testsupport::removeSettingsKeyringEntries();
    }

    // From init: a gateway with no replies and no requests, the settings pointing at it
    // directly, and no rows.
    void resetFixture()
    {
        m_gateway.clear();
        m_settings->setGatewayEndpoint(m_gateway.baseUrl());
        m_settings->setDevGatewayEnv(false);
        m_settings->setStrictKillSwitchEnabled(false);
        GatewayController::setProxyUrlForTesting(QString());
        storeRows(QJsonArray());
    }

    std::unique_ptr<ApiConfigsController> makeController() const
    {
        return std::make_unique<ApiConfigsController>(m_serversModel, m_servicesModel, m_settings);
    }

    void storeRows(const QJsonArray &rows)
    {
        QVERIFY(m_settings->setServersArray(rows));
        m_serversModel->resetModel();
    }
};

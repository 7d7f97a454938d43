#pragma once

// What the tests of the peer import controller share: a temporary home and keyring, the
// local test gateway, and a controller over a settings store and a servers model made
// afresh for every case.

#include "cardrows.h"
#include "ipcendpoints.h"
#include "jsontesting.h"
#include "peersimportcontroller.h"
#include "pendingrevocations.h"
#include "serversmodel.h"
#include "settings.h"
#include "settingskeyring.h"
#include "testgateway.h"
#include "testsupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <memory>
#include <optional>

namespace peerstesting {

constexpr int answerWaitMs = 20000;

inline QJsonObject json(const char *text)
{
    return jsontesting::jsonFixture(text);
}

inline QByteArray compactText(const char *fixture)
{
    return QJsonDocument(json(fixture)).toJson(QJsonDocument::Compact);
}

// The pool row a refresh makes of one card.
inline QJsonObject cardRow(const qelv::peers::PeerCard &card, const QString &subscriptionId)
{
    const qelv::peers::CardPool pool = qelv::peers::groupCardsByPool({card}).first();
    return qelv::peers::buildPoolRow(subscriptionId, pool, card, QJsonArray{qelv::peers::cardVariantJson(card)});
}

// The row holding a peer's configuration under its container name and protocol key.
inline QJsonObject withPeerConfig(QJsonObject row, const QJsonObject &protoConfig)
{
    const QString container = row.value("defaultContainer").toString();
    const QString key = container == "ostrelo-owg" ? "owg" : container.mid(QString("ostrelo-").size());
    row.insert("containers",
               QJsonArray{QJsonObject{{"container", container}, {key, protoConfig}, {container, protoConfig}}});
    return row;
}

// Every outcome signal of the card refresh, the tunnels and the repairs as text, in order, recorded as
// it is emitted, while the controller lives.
class Outcomes : public QStringList
{
public:
    explicit Outcomes(PeersImportController &controller)
    {
        QObject::connect(&controller, &PeersImportController::cardsReady, &m_context,
                         [this](int count) { append(QStringLiteral("cardsReady(%1)").arg(count)); });
        QObject::connect(&controller, &PeersImportController::cardsFailed, &m_context,
                         [this](int status, const QString &error, const QString &id) {
                             append(QStringLiteral("cardsFailed(%1, %2, %3)").arg(status).arg(error, id));
                         });
        QObject::connect(&controller, &PeersImportController::cardReloadFinished, &m_context,
                         [this](bool success, const QString &error) {
                             append(QStringLiteral("cardReloadFinished(%1, %2)").arg(int(success)).arg(error));
                         });
        QObject::connect(&controller, &PeersImportController::tunnelReady, &m_context,
                         [this](int index) { append(QStringLiteral("tunnelReady(%1)").arg(index)); });
        QObject::connect(&controller, &PeersImportController::tunnelFailed, &m_context,
                         [this](int index, int status, const QString &error) {
                             append(QStringLiteral("tunnelFailed(%1, %2, %3)").arg(index).arg(status).arg(error));
                         });
        QObject::connect(&controller, &PeersImportController::peersResynced, &m_context,
                         [this](int index) { append(QStringLiteral("peersResynced(%1)").arg(index)); });
        QObject::connect(&controller, &PeersImportController::peersResyncEmpty, &m_context,
                         [this](int index) { append(QStringLiteral("peersResyncEmpty(%1)").arg(index)); });
        QObject::connect(&controller, &PeersImportController::peersReprovisioned, &m_context,
                         [this](int index) { append(QStringLiteral("peersReprovisioned(%1)").arg(index)); });
        QObject::connect(&controller, &PeersImportController::peersReprovisionFailed, &m_context,
                         [this](int index, const QString &error) {
                             append(QStringLiteral("peersReprovisionFailed(%1, %2)").arg(index).arg(error));
                         });
        QObject::connect(&controller, &PeersImportController::poolResynced, &m_context,
                         [this](const QString &id, const QString &poolKey, int published) {
                             append(QStringLiteral("poolResynced(%1, %2, %3)").arg(id, poolKey).arg(published));
                         });
    }

private:
    QObject m_context;
};

class ControllerFixture
{
public:
    // From initTestCase, before the first QSettings: the native store's folder is fixed
    // on first use.
    bool start(const QString &testName)
    {
        m_home = std::make_unique<testsupport::TemporaryHome>();
        if (!m_home->isValid() || !m_sockets.isValid())
            return false;
        testsupport::useOwnSettingsKeyring(testName);
        testsupport::removeSettingsKeyringEntries();
        qputenv(qelv::ipc::socketFolderVariable, QFile::encodeName(m_sockets.path()));
        return gateway.start();
    }

    // From init: a store holding these rows and nothing else, and a new controller.
    bool reset(const QJsonArray &rows)
    {
        gateway.clear();
        settings = std::make_shared<Settings>();
        if (!settings->clearSettings())
            return false;
        settings->setGatewayEndpoint(gateway.baseUrl());
        settings->setAppLanguage(QLocale(QLocale::English));
        qelv::peers::savePendingRevocations({});
        if (!settings->setServersArray(rows))
            return false;
        model = QSharedPointer<ServersModel>::create(settings);
        model->resetModel();
        controller = std::make_unique<PeersImportController>(model, settings);
        return true;
    }

    // Replaces the stored rows and shows them in the model.
    bool store(const QJsonArray &rows)
    {
        if (!settings->setServersArray(rows))
            return false;
        model->resetModel();
        return true;
    }

    // From cleanup: every task ends before the next case, so none answers into another
    // case's store.
    bool finish()
    {
        controller.reset();
        const bool idle = QTest::qWaitFor([] { return QThreadPool::globalInstance()->activeThreadCount() == 0; },
                                          answerWaitMs);
        model.reset();
        settings.reset();
        return idle;
    }

    // From cleanupTestCase: the pool's threads end while the application still stands,
    // and with them the IPC clients the strict kill switch made on them.
    void stop()
    {
        QThreadPool::globalInstance()->waitForDone();
        controller.reset();
        model.reset();
        settings.reset();
        testsupport::removeSettingsKeyringEntries();
    }

    // The rows by card id, a server of the user's own by its host.
    QStringList cardIds() const
    {
        QStringList ids;
        for (int i = 0; i < model->rowCount(); ++i) {
            const QString id = model->peerCardId(i);
            ids.append(id.isEmpty() ? model->getServerConfig(i).value("hostName").toString() : id);
        }
        return ids;
    }

    int rowOf(const QString &cardId) const { return int(cardIds().indexOf(cardId)); }

    testsupport::TestGateway gateway;
    std::shared_ptr<Settings> settings;
    QSharedPointer<ServersModel> model;
    std::unique_ptr<PeersImportController> controller;

private:
    std::unique_ptr<testsupport::TemporaryHome> m_home;
    QTemporaryDir m_sockets;
};

} // namespace peerstesting

// A reply, or none: a gateway that refuses connections, or a request never sent.
Q_DECLARE_METATYPE(std::optional<testsupport::TestGateway::Reply>)

/*
 * Checks how ServersModel remembers which server row is the default and which is being processed,
 * and how it finds both again after the row list has changed. The small builders make JSON rows of
 * three shapes, and the tests give them to a model that reads and writes one settings store.
 * Before each case the selection keys are wiped, so a case sees only what it stores itself. The
 * later tests follow one path: a selection is stored, the rows are replaced or the model is reset,
 * and the resulting indexes, signals and stored keys are compared.
 */
#include "serverstesting.h"

#include "secureqsettings.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

using serverstesting::json;

namespace {

// A row without api_config and without peerCardId, which is why it has no identity and can be
// remembered only by its index.
QJsonObject own(const char *host)
{
    return QJsonObject{{"hostName", host}, {"description", host}};
}

QJsonObject service(const char *uuid, const char *node, const char *pool, const char *protocol)
{
    return QJsonObject{{"config_version", 2},
                       {"name", uuid},
                       {"api_config", QJsonObject{{"connection_uuid", uuid}, {"node_id", node},
                                                  {"pool", pool}, {"service_protocol", protocol}}}};
}

// The row always carries a card id, while api_config is added only when a uuid is given. The check
// reads the first character of uuid, so the pointer must not be null.
QJsonObject peer(const char *cardId, const char *uuid = "")
{
    QJsonObject row{{"config_version", 2}, {"name", cardId}, {"peerCardId", cardId}};
    if (*uuid)
        row.insert("api_config", QJsonObject{{"connection_uuid", uuid}});
    return row;
}

// These are the keys storeSelection removes before each case. A selection key that the tests write
// but that is not listed here would keep its value into the next case.
const QStringList selectionKeys = {
    "Servers/defaultServerIndex",   "Servers/defaultServerIdentity", "Conf/selectedServerIndex",
    "Conf/selectedConnectionUuid",  "Conf/selectedNodeId",           "Conf/selectedPool",
    "Conf/selectedProtocol",        "Conf/selectedPeerCardId",       "Conf/lastConnectedServerIndex",
};

} // namespace

// The fixture base supplies m_settings, setUpStore and modelOver. QObject has to stay the first
// base class, because moc requires it.
class TestServerSelection : public QObject, protected serverstesting::ServersModelFixture
{
    Q_OBJECT

private:
    // Only the selection keys named in the map are set; the others are absent.
    void storeSelection(const QVariantMap &keys)
    {
        // Removing comes first, so that a key the map leaves out is really absent instead of
        // holding a value from an earlier case.
        for (const QString &key : selectionKeys)
            m_settings->store()->remove(key);
        for (auto it = keys.cbegin(); it != keys.cend(); ++it)
            QVERIFY(m_settings->store()->setValue(it.key(), it.value()));
    }

private slots:
    // Qt Test runs this once before all tests, so every case shares the one store that is set up
    // here.
    void initTestCase()
    {
        QVERIFY(setUpStore("selection"));
    }

    // Qt Test runs this before every data row, not just once per test function. The new Settings
    // object and the cleared keys keep cases independent of their order. The server rows are not
    // cleared here, as each test supplies its own.
    void init()
    {
        m_settings = std::make_shared<Settings>();
        storeSelection({});
    }

    void rowIdentity_data()
    {
        QTest::addColumn<QJsonObject>("row");
        QTest::addColumn<QString>("identity");

        // This row has both a card id and a connection uuid, and the identity is built from the
        // card alone: "peer:" followed by the whole id, including its own colon.
        QTest::newRow("peer row with a connection uuid: the card wins")
            << peer("pool-a:vless", "uuid-1") << "peer:pool-a:vless";
        QTest::newRow("service row") << service("uuid-2", "n", "p", "wireguard") << "uuid:uuid-2";
        QTest::newRow("own server") << own("192.0.2.1") << "";
        // An api_config by itself is not enough: with no connection_uuid and no card the identity
        // stays empty.
        QTest::newRow("service row without a uuid")
            << json("{'config_version': 2, 'api_config': {'node_id': 'n'}}") << "";
    }

    void rowIdentity()
    {
        QFETCH(QJsonObject, row);
        QFETCH(QString, identity);

        QCOMPARE(ServersModel::selectionIdentity(row), identity);
        auto model = modelOver({row});
        QCOMPARE(model->rowIdentity(0), identity);
        // The model has one row, so index 1 is past the end and must give an empty identity.
        QCOMPARE(model->rowIdentity(1), QString());
    }

    void rowForIdentityAcrossListChanges_data()
    {
        QTest::addColumn<QString>("identity");
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("after");

        QTest::newRow("service row follows its uuid") << "uuid:uuid-b" << 2 << 0;
        // In the second list the card pool-p:vless is gone and only pool-p:owg remains, so row 2
        // is reached through the shared pool part, pool-p.
        QTest::newRow("peer row follows its card") << "peer:pool-p:vless" << 3 << 2;
        // The card id is padded with spaces, and the lookup must still take pool-p from it. No
        // hysteria2 card exists in either list, so both results come from the pool: row 3 first,
        // then row 2.
        QTest::newRow("gone card of a pool finds another card of the pool")
            << "peer: pool-p:hysteria2 " << 3 << 2;
        QTest::newRow("gone card, gone pool") << "peer:pool-q:vless" << 4 << -1;
        // The lists hold a row with card solo:vless and pool key solo. An id without a colon must
        // not be taken as a pool name, or this case would find that row.
        QTest::newRow("card id without a pool part finds only itself") << "peer:solo" << -1 << -1;
        QTest::newRow("card id with the colon first has no pool part") << "peer::vless" << -1 << -1;
        QTest::newRow("own servers have no identity") << "" << -1 << -1;
        QTest::newRow("unknown uuid") << "uuid:uuid-z" << -1 << -1;
    }

    void rowForIdentityAcrossListChanges()
    {
        QFETCH(QString, identity);
        QFETCH(int, before);
        QFETCH(int, after);

        QJsonObject solo = peer("solo:vless");
        // Gives the row a pool key equal to the bare id in the "peer:solo" case, so that a wrong
        // match by pool would show up as a row index instead of -1.
        solo.insert("peerPoolKey", "solo");
        const QJsonArray first = {own("192.0.2.1"), service("uuid-a", "n", "p", "vless"),
                                  service("uuid-b", "n", "p", "vless"), peer("pool-p:vless"),
                                  peer("pool-q:vless"), solo};
        auto model = modelOver(first);
        QCOMPARE(model->rowForIdentity(identity), before);

        // A refresh drops the own server, a service row and the pool of Q, and reorders.
        const QJsonArray second = {service("uuid-b", "n", "p", "vless"), solo, peer("pool-p:owg")};
        // The array is replaced in the settings first, and the reset then makes the same model
        // take it up. In the reverse order the lookup would still run on the first list.
        QVERIFY(m_settings->setServersArray(second));
        model->resetModel();
        QCOMPARE(model->rowForIdentity(identity), after);
    }

    // An index beyond the rows is stored as given, but it must not drag the processed row along or
    // leave the identity of the former default behind.
    void defaultOutsideTheRows()
    {
        auto model = modelOver({own("192.0.2.1"), service("uuid-a", "n", "p", "vless"), own("192.0.2.3")});
        model->setDefaultServerIndex(1);
        QCOMPARE(m_settings->defaultServerIdentity(), QString("uuid:uuid-a"));
        // Moves the processed row away from the default, so that the later check for 2 proves that
        // setting index 5 left it alone.
        model->setProcessedServerIndex(2);

        QSignalSpy processed(model.get(), &ServersModel::processedServerIndexChanged);
        model->setDefaultServerIndex(5);
        QCOMPARE(m_settings->defaultServerIndex(), 5);
        // The raw store is read to show that the key was removed: an invalid QVariant means
        // absent, not merely empty.
        QCOMPARE(m_settings->store()->value("Servers/defaultServerIdentity"), QVariant());
        QCOMPARE(model->getDefaultServerIndex(), 5);
        QCOMPARE(model->getProcessedServerIndex(), 2);
        QCOMPARE(processed.count(), 0);
        QCOMPARE(model->rowIndexForDefaultIdentity(), -1);
    }

    // Choosing a default inside the rows does two things: it stores the index and identity of the
    // default, and it makes that row the processed one, which stores the full selection and
    // announces the containers.
    void defaultRowBecomesProcessedAndIsRemembered()
    {
        QJsonObject gateway = service("uuid-a", "node-a", "pool-a", "vless");
        gateway.insert("peerCardId", "pool-a:vless");
        // toObject returns a copy, so the changed api_config has to be inserted into the row
        // again.
        QJsonObject api = gateway.value("api_config").toObject();
        api.insert("available_countries", QJsonArray{"EE"});
        gateway.insert("api_config", api);
        gateway.insert("defaultContainer", "ostrelo-xray");
        gateway.insert("containers", QJsonArray{QJsonObject{{"container", "ostrelo-xray"}}});
        auto model = modelOver({own("192.0.2.1"), gateway});
        // Starts from row 0, so that the default change moves the processed index from 0 to 1. The
        // spies are created afterwards and count only the signals of that change.
        model->setProcessedServerIndex(0);

        QSignalSpy defaultIndex(model.get(), &ServersModel::defaultServerIndexChanged);
        QSignalSpy names(model.get(), &ServersModel::defaultServerNameChanged);
        QSignalSpy defaultContainer(model.get(), &ServersModel::defaultServerDefaultContainerChanged);
        QSignalSpy defaultContainers(model.get(), &ServersModel::defaultServerContainersUpdated);
        QSignalSpy containers(model.get(), &ServersModel::containersUpdated);
        QSignalSpy countries(model.get(), &ServersModel::updateApiCountryModel);
        QSignalSpy services(model.get(), &ServersModel::updateApiServicesModel);
        QSignalSpy processed(model.get(), &ServersModel::processedServerIndexChanged);

        model->setDefaultServerIndex(1);

        QCOMPARE(defaultIndex.count(), 1);
        QCOMPARE(defaultIndex.at(0).at(0).toInt(), 1);
        QCOMPARE(names.count(), 2);
        QCOMPARE(defaultContainer.count(), 1);
        QCOMPARE(defaultContainer.at(0).at(0).toInt(), int(qelv::DockerContainer::Xray));
        QCOMPARE(defaultContainers.count(), 1);
        QCOMPARE(defaultContainers.at(0).at(0).toJsonArray().size(), 1);
        QCOMPARE(containers.count(), 1);
        QCOMPARE(containers.at(0).at(0).toJsonArray().size(), 1);
        QCOMPARE(countries.count(), 1);
        QCOMPARE(services.count(), 1);
        QCOMPARE(processed.count(), 1);
        QCOMPARE(processed.at(0).at(0).toInt(), 1);

        QCOMPARE(m_settings->defaultServerIndex(), 1);
        // The row also has a connection uuid, but its card decides the identity. The selection
        // keys below keep both, which gives a later reload several ways to find the row.
        QCOMPARE(m_settings->defaultServerIdentity(), QString("peer:pool-a:vless"));
        QCOMPARE(m_settings->selectedServerIndex(), 1);
        QCOMPARE(m_settings->selectedConnectionUuid(), QString("uuid-a"));
        QCOMPARE(m_settings->selectedNodeId(), QString("node-a"));
        QCOMPARE(m_settings->selectedPool(), QString("pool-a"));
        QCOMPARE(m_settings->selectedProtocol(), QString("vless"));
        QCOMPARE(m_settings->selectedPeerCardId(), QString("pool-a:vless"));

        // An own server clears what the service row left behind.
        model->setProcessedServerIndex(0);
        QCOMPARE(m_settings->selectedServerIndex(), 0);
        QCOMPARE(m_settings->selectedConnectionUuid(), QString());
        QCOMPARE(m_settings->selectedPeerCardId(), QString());
    }

    // Index -1 empties the shown containers and is announced like any other change, yet the stored
    // selection still points to row 0 and uuid-a.
    void negativeProcessedIndexStoresNothing()
    {
        auto model = modelOver({service("uuid-a", "n", "p", "vless")});
        model->setProcessedServerIndex(0);

        QSignalSpy containers(model.get(), &ServersModel::containersUpdated);
        QSignalSpy processed(model.get(), &ServersModel::processedServerIndexChanged);
        model->setProcessedServerIndex(-1);

        QCOMPARE(model->getProcessedServerIndex(), -1);
        QCOMPARE(containers.count(), 1);
        QCOMPARE(containers.at(0).at(0).toJsonArray(), QJsonArray());
        QCOMPARE(processed.count(), 1);
        QCOMPARE(processed.at(0).at(0).toInt(), -1);
        QCOMPARE(m_settings->selectedServerIndex(), 0);
        QCOMPARE(m_settings->selectedConnectionUuid(), QString("uuid-a"));
    }

    void choiceAtReload_data()
    {
        QTest::addColumn<QJsonArray>("rows");
        QTest::addColumn<QVariantMap>("stored");
        QTest::addColumn<int>("oldProcessed");
        QTest::addColumn<int>("expectedDefault");
        QTest::addColumn<int>("expectedProcessed");
        QTest::addColumn<QString>("expectedIdentity");

        const QJsonArray owns = {own("192.0.2.1"), own("192.0.2.2"), own("192.0.2.3"), own("192.0.2.4"),
                                 own("192.0.2.5")};
        // Rows 0 and 3 share a connection but differ in node and protocol, and rows 4 and 5 share
        // a pool but differ in protocol. Each lookup step therefore has a wrong neighbour it must
        // tell apart.
        const QJsonArray renumbered = {service("uuid-c", "node-2", "pool-c", "wireguard"),
                                       peer("pool-p:vless"),
                                       service("uuid-b", "node-1", "pool-b", "vless"),
                                       service("uuid-c", "node-1", "pool-c", "vless"),
                                       service("uuid-d", "node-1", "pool-d", "wireguard"),
                                       service("uuid-e", "node-1", "pool-d", "vless")};

        QTest::newRow("empty store") << QJsonArray() << QVariantMap() << -1 << -1 << -1 << "";
        // The identity leads to row 2 despite the stored index 0. For the processed row the card
        // gives row 1, ahead of connection and node, which would give row 3.
        QTest::newRow("renumbered: default by identity, processed by card")
            << renumbered
            << QVariantMap{{"Servers/defaultServerIdentity", "uuid:uuid-b"}, {"Servers/defaultServerIndex", 0},
                           {"Conf/selectedPeerCardId", "pool-p:vless"}, {"Conf/selectedConnectionUuid", "uuid-c"},
                           {"Conf/selectedNodeId", "node-1"}}
            << -1 << 2 << 1 << "uuid:uuid-b";
        // The default falls back to another card of pool-p, row 1, and its stored identity is
        // rewritten to that card. The processed row gets no such pool fallback: its missing card
        // is passed over, and uuid-c with node-1 gives row 3.
        QTest::newRow("renumbered: processed by connection and node")
            << renumbered
            << QVariantMap{{"Servers/defaultServerIdentity", "peer:pool-p:owg"},
                           {"Conf/selectedPeerCardId", "pool-p:gone"}, {"Conf/selectedConnectionUuid", "uuid-c"},
                           {"Conf/selectedNodeId", "node-1"}, {"Conf/selectedPool", "pool-c"}}
            << -1 << 1 << 3 << "peer:pool-p:vless";
        // No row has node-9, so pool and protocol decide between the two uuid-c rows: row 0 is
        // wireguard, row 3 is vless.
        QTest::newRow("renumbered: processed by connection, pool and protocol")
            << renumbered
            << QVariantMap{{"Servers/defaultServerIdentity", "uuid:uuid-b"}, {"Conf/selectedConnectionUuid", "uuid-c"},
                           {"Conf/selectedNodeId", "node-9"}, {"Conf/selectedPool", "pool-c"},
                           {"Conf/selectedProtocol", "vless"}}
            << -1 << 2 << 3 << "uuid:uuid-b";
        // With no card or connection stored, pool-d and vless pick row 5, and the stored index 0
        // is not used.
        QTest::newRow("renumbered: processed by pool and protocol")
            << renumbered
            << QVariantMap{{"Servers/defaultServerIdentity", "uuid:uuid-b"}, {"Conf/selectedPool", "pool-d"},
                           {"Conf/selectedProtocol", "vless"}, {"Conf/selectedServerIndex", 0}}
            << -1 << 2 << 5 << "uuid:uuid-b";
        QTest::newRow("no identity: the stored index, processed by the stored selected index")
            << owns << QVariantMap{{"Servers/defaultServerIndex", 2}, {"Conf/selectedServerIndex", 3}}
            << -1 << 2 << 3 << "";
        // Selected and last connected agree on 4, which overrides the stored default 2. In the
        // case before, no last connected row was stored and the default stayed at 2.
        QTest::newRow("last selected and last connected row becomes the default again")
            << owns
            << QVariantMap{{"Servers/defaultServerIndex", 2}, {"Conf/selectedServerIndex", 4},
                           {"Conf/lastConnectedServerIndex", 4}}
            << -1 << 4 << 4 << "";
        QJsonArray withService = owns;
        withService.replace(2, service("uuid-x", "n", "p", "vless"));
        // The same 4 and 4 as above, but uuid-x is found at row 2, so the default stays there and
        // only the processed row becomes 4.
        QTest::newRow("a default found by identity is not reconciled")
            << withService
            << QVariantMap{{"Servers/defaultServerIdentity", "uuid:uuid-x"}, {"Servers/defaultServerIndex", 0},
                           {"Conf/selectedServerIndex", 4}, {"Conf/lastConnectedServerIndex", 4}}
            << -1 << 2 << 4 << "uuid:uuid-x";
        // Once a stored identity matches no row, the stored index 2 is not trusted either, and
        // both choices take the previous processed row, 1.
        QTest::newRow("stale identity, nothing selected: the previous processed row")
            << owns << QVariantMap{{"Servers/defaultServerIdentity", "uuid:gone"}, {"Servers/defaultServerIndex", 2}}
            << 1 << 1 << 1 << "";
        // The previous index 7 lies outside the five rows, so it cannot serve as a fallback and
        // row 0 is taken.
        QTest::newRow("stale identity, nothing selected, no previous row: row 0")
            << owns << QVariantMap{{"Servers/defaultServerIdentity", "uuid:gone"}} << 7 << 0 << 0 << "";
        QTest::newRow("no identity, stored index past the end: the selected row")
            << owns << QVariantMap{{"Servers/defaultServerIndex", 9}, {"Conf/selectedServerIndex", 1}}
            << -1 << 1 << 1 << "";
    }

    void choiceAtReload()
    {
        QFETCH(QJsonArray, rows);
        QFETCH(QVariantMap, stored);
        QFETCH(int, oldProcessed);
        QFETCH(int, expectedDefault);
        QFETCH(int, expectedProcessed);
        QFETCH(QString, expectedIdentity);

        QVERIFY(m_settings->setServersArray(rows));
        ServersModel model(m_settings);
        // The previous processed index lives in memory only; placing it stores a selection
        // that the case then replaces.
        model.setProcessedServerIndex(oldProcessed);
        storeSelection(stored);

        // The spies start after the setup calls, so the counts below show that one reset emits
        // each signal exactly once, even where the index is -1.
        QSignalSpy defaultIndex(&model, &ServersModel::defaultServerIndexChanged);
        QSignalSpy processed(&model, &ServersModel::processedServerIndexChanged);
        model.resetModel();

        QCOMPARE(model.getDefaultServerIndex(), expectedDefault);
        QCOMPARE(model.getProcessedServerIndex(), expectedProcessed);
        QCOMPARE(defaultIndex.count(), 1);
        QCOMPARE(defaultIndex.at(0).at(0).toInt(), expectedDefault);
        QCOMPARE(processed.count(), 1);
        QCOMPARE(processed.at(0).at(0).toInt(), expectedProcessed);
        QCOMPARE(m_settings->defaultServerIndex(), expectedDefault);
        QCOMPARE(m_settings->defaultServerIdentity(), expectedIdentity);
        // Choosing stores nothing about the processed row.
        QCOMPARE(m_settings->selectedServerIndex(), stored.value("Conf/selectedServerIndex", -1).toInt());
    }
};

QTEST_GUILESS_MAIN(TestServerSelection)
#include "tst_serverselection.moc"

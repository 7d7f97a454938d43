/*
 * Runs the ServersModel operations that add, change and remove server rows, and checks the exact
 * order of signals, the rows in the store and the selection. A typical test builds a model with a
 * chosen default and processed row, attaches a SignalSequence only then, performs one operation,
 * compares the log and finally reads everything back through compareWithRestart. The tests share
 * one store on disk, so init clears the selection keys before each of them. Refused writes need a
 * process without a keyring: refusedWritesChangeNothing starts this program again, main recognises
 * the child by an environment variable, and the child reports back as JSON.
 */
#include "serverstesting.h"

#include "buildconstants.h"
#include "secureqsettings.h"
#include "signalsequence.h"

#include <QJsonDocument>
#include <QSettings>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTest>

using qelv::DockerContainer;
using qelv::platform::CredentialStore;
using namespace std::chrono_literals;
using serverstesting::json;

namespace {

QJsonObject ownServer(const char *host)
{
    // There is no api_config here, so such a row belongs to no subscription and adds no protocol
    // or environment to the available ones.
    return QJsonObject{{"hostName", host}, {"description", QString("Own %1").arg(host)}};
}

// Own WireGuard server, service rows of subscriptions A (two) and B.
QJsonArray baseRows()
{
    // Expectations below depend on these positions: 0 own, 1 and 2 sub-A, 3 sub-B. A1 alone has
    // the DNS, hostName and public_key entries that removeApiConfig strips. B1 names a default
    // container but has no containers, which is why it is announced with a count of 0. The
    // subscription id comes from api_key for A and from id for B.
    return {
        json("{'description': 'Own box', 'hostName': '192.0.2.10', 'defaultContainer': 'ostrelo-wireguard', "
             "'containers': [{'container': 'ostrelo-wireguard', "
             "'wireguard': {'last_config': '{}', 'port': '51820'}}]}"),
        json("{'config_version': 2, 'name': 'A1', 'hostName': 'a1.example.test', 'dns1': '1.1.1.1', "
             "'dns2': '1.0.0.1', 'defaultContainer': 'ostrelo-xray', "
             "'containers': [{'container': 'ostrelo-xray', 'xray': {'last_config': '{}'}}], "
             "'api_config': {'connection_uuid': 'uuid-a1', 'node_id': 'node-1', 'service_protocol': 'vless', "
             "'env': 'prod', 'user_country_code': 'EE', 'service_type': 'svc', "
             "'public_key': {'expires_at': '2030-01-01T00:00:00Z'}, 'auth_data': {'api_key': 'sub-A'}}}"),
        json("{'config_version': 2, 'name': 'A2', 'defaultContainer': 'ostrelo-xray', "
             "'containers': [{'container': 'ostrelo-xray', 'xray': {}}], "
             "'api_config': {'connection_uuid': 'uuid-a2', 'node_id': 'node-1', 'service_protocol': 'vless', "
             "'env': 'prod', 'user_country_code': 'EE', 'service_type': 'svc', 'auth_data': {'api_key': 'sub-A'}}}"),
        json("{'config_version': 2, 'name': 'B1', 'defaultContainer': 'ostrelo-wireguard', "
             "'api_config': {'connection_uuid': 'uuid-b1', 'node_id': 'node-2', 'service_protocol': 'wireguard', "
             "'env': 'prod', 'user_country_code': 'FI', 'service_type': 'svc', 'auth_data': {'id': 'sub-B'}}}"),
    };
}

// The signals of making row i, with its default container and number of containers, the
// default.
QStringList defaultBecomes(int index, DockerContainer container, int containers)
{
    // The name signal is listed twice on purpose, once after the index and once after the default
    // container, since logs are compared element by element. With (1, Xray, 1) the container
    // signal reads defaultServerDefaultContainerChanged(4).
    return {QString("defaultServerIndexChanged(%1)").arg(index), "defaultServerNameChanged",
            QString("defaultServerDefaultContainerChanged(%1)").arg(int(container)), "defaultServerNameChanged",
            QString("defaultServerContainersUpdated(%1)").arg(containers)};
}

// Lets a single signal name be appended to a list in the middle of an expression. The list is
// taken by value, so the left operand, often a shared constant or temporary, stays as it was.
QStringList operator+(QStringList list, const char *name)
{
    list.append(QString::fromLatin1(name));
    return list;
}

// Serves two purposes: its presence tells main to act as the child, and its value is the
// credential service suffix the child uses.
const char *const childVariable = "VELMORIN_ROWS_REFUSED_CHILD";

// Used to open the native QSettings directly, beside the Settings class, so that a test can plant
// and inspect the raw stored text.
const QString organisation = QString::fromUtf8(qelv::build::organisationName);
const QString application = QString::fromUtf8(qelv::build::applicationName);

// Child side of the refused-write case: without a session bus the store can read the
// plain list it finds but refuses to store the list, which it would have to encrypt.
// Reports, as one JSON line, what each operation answered and what the model shows.
int runRefusedWritesChild()
{
    // Comes before Settings is constructed, so that credential access from there on already uses
    // the suffix chosen by the parent.
    qelv::platform::CredentialStore::setServiceSuffixForTesting(qEnvironmentVariable(childVariable));
    auto settings = std::make_shared<Settings>();
    ServersModel model(settings);
    model.resetModel();
    // Row 1 is made the default because removing row 0 would shift it to 0. If the parent still
    // reads 1 after each refused operation, the selection was not moved ahead of the failed write.
    model.setDefaultServerIndex(1);

    QJsonObject report;
    // The operation is evaluated as an argument, before the body runs, so the counts and indexes
    // show the state after it. All operations work on the same model one after another: a single
    // one that got through would spoil the entries that follow.
    const auto record = [&](const char *operation, bool result) {
        report.insert(operation, QJsonObject{{"result", result}, {"rows", model.rowCount()},
                                             {"default", model.getDefaultServerIndex()},
                                             {"storedDefault", settings->defaultServerIndex()},
                                             {"rowsAsStored", serverstesting::rowsOf(model) == settings->serversArray()}});
    };
    report.insert("rowsRead", model.rowCount());
    record("addServer", model.addServer(ownServer("192.0.2.77")));
    // Starts from the row the model holds and changes one key, so the edit itself is valid and
    // only the store can be the reason for refusing it.
    QJsonObject edited = serverstesting::rowsOf(model).at(1).toObject();
    edited.insert("name", "Edited");
    record("editServer", model.editServer(edited, 1));
    record("removeServer", model.removeServer(0));
    record("removeSubscription", model.removeSubscription("sub-A"));
    record("removeAllServers", model.removeAllServers());
    record("clearCachedProfile", model.clearCachedProfile(DockerContainer::Xray));

    // The removal tail of the peer rows: A2's connection is no longer served.
    model.setHealthResult(1, 25);
    // Taken after the latency is set and before the pruning. Both must survive a refused removal,
    // because row numbers stay valid; a removal that is stored resets latencies, as removeServer
    // checks.
    const quint64 generation = model.rowsGeneration();
    model.pruneAbsentRows("sub-A", {"uuid-a1"});
    report.insert("pruneAbsentRows",
                  QJsonObject{{"rows", model.rowCount()},
                              {"generationKept", model.rowsGeneration() == generation},
                              {"latency", model.data(1, ServersModel::HealthLatencyRole).toInt()},
                              {"rowsAsStored", serverstesting::rowsOf(model) == settings->serversArray()}});
    // The return value becomes the exit code of the child, and the parent expects 0.
    return testsupport::writeReport(report);
}

} // namespace

class TestServerRowOperations : public QObject, protected serverstesting::ServersModelFixture
{
    Q_OBJECT

private:
    // This overload hides the one of the fixture, hence the qualified call inside. The indexes are
    // set before the caller attaches a SignalSequence, so what they emit does not appear in the
    // log.
    std::unique_ptr<ServersModel> modelOver(const QJsonArray &rows, int defaultIndex, int processedIndex)
    {
        auto model = ServersModelFixture::modelOver(rows);
        model->setDefaultServerIndex(defaultIndex);
        model->setProcessedServerIndex(processedIndex);
        return model;
    }

    // A restart: new settings over the same folder and a new model read back the same
    // rows and, unless the operation leaves the processed index stale, the same selection.
    void compareWithRestart(const ServersModel &model, bool compareProcessed = true)
    {
        // Uses its own Settings and not m_settings, so state that exists only in memory shows up
        // as a difference. A failing QCOMPARE leaves just this helper and not the calling test,
        // which is why callers put it last.
        auto settings = std::make_shared<Settings>();
        ServersModel restarted(settings);
        restarted.resetModel();
        QCOMPARE(serverstesting::rowsOf(restarted), serverstesting::rowsOf(model));
        QCOMPARE(restarted.getDefaultServerIndex(), model.getDefaultServerIndex());
        if (compareProcessed)
            QCOMPARE(restarted.getProcessedServerIndex(), model.getProcessedServerIndex());
    }

    // Reads through the settings and not through the model, so a change that stayed in the model
    // without being stored is noticed.
    QJsonObject storedRow(int index) const { return m_settings->server(index); }

private slots:
    void initTestCase()
    {
        QVERIFY(setUpStore("rows"));
    }

    void init()
    {
        // Runs before each test function and each table row. The store outlives a test, so without
        // the removal a default identity or selected index left by one case would pick the rows of
        // the next.
        m_settings = std::make_shared<Settings>();
        for (const char *key : {"Servers/defaultServerIndex", "Servers/defaultServerIdentity",
                                "Conf/selectedServerIndex", "Conf/selectedConnectionUuid", "Conf/selectedNodeId",
                                "Conf/selectedPool", "Conf/selectedProtocol", "Conf/selectedPeerCardId",
                                "Conf/lastConnectedServerIndex"})
            m_settings->store()->remove(key);
    }

    void resetModelAnnouncesAfterTheReset()
    {
        QVERIFY(m_settings->setServersArray(baseRows()));
        // Only the identity is stored, no default index. The model has to find uuid-a1 at row 1 by
        // itself, while the processed row comes straight from the stored index 3.
        m_settings->store()->setValue("Servers/defaultServerIdentity", "uuid:uuid-a1");
        m_settings->store()->setValue("Conf/selectedServerIndex", 3);
        ServersModel model(m_settings);
        SignalSequence log(&model);

        model.resetModel();

        // Availability signals fall inside the reset, but default and processed row are announced
        // after modelReset. A listener that reacts to them by reading rows therefore meets a
        // finished model.
        QCOMPARE(log.take(), QStringList({"modelAboutToBeReset", "endpointHealthRevisionChanged",
                                          "availableProtocolsChanged", "availableEnvsChanged",
                                          "availableSubscriptionsChanged", "modelReset", "gatewayStacksExpanded",
                                          "hasServersFromGatewayApiChanged"})
                                 + defaultBecomes(1, DockerContainer::Xray, 1) + "processedServerIndexChanged(3)");
        QCOMPARE(model.rowsGeneration(), 1ull);
        QCOMPARE(model.availableSubscriptions(), QStringList({"sub-A", "sub-B"}));
        // The index worked out from the identity is now what the settings answer too.
        QCOMPARE(m_settings->defaultServerIndex(), 1);
    }

    void addServer()
    {
        auto model = modelOver(baseRows(), 0, 0);
        SignalSequence log(model.get());

        // The unknownKey entry is there to show that keys the model has no use for are stored
        // unchanged.
        const QJsonObject added = json("{'config_version': 2, 'name': 'C1', 'unknownKey': [1], "
            "'endpoints': [{'ip': '198.51.100.1', 'port': '443', 'weight': 5}], "
            "'api_config': {'connection_uuid': 'uuid-c1', 'service_protocol': 'hysteria2', 'env': 'prod', "
            "'auth_data': {'api_key': 'sub-C'}}}");
        QVERIFY(model->addServer(added));

        // The protocol hysteria2 and sub-C are new, so both lists are announced. 'prod' was there
        // before, so availableEnvsChanged must be missing. Default and processed row keep their
        // numbers because the row is appended, and no signal about them appears.
        QCOMPARE(log.take(), QStringList({"modelAboutToBeReset", "availableProtocolsChanged",
                                          "availableSubscriptionsChanged", "modelReset"}));
        QCOMPARE(model->rowCount(), 5);
        QCOMPARE(model->rowsGeneration(), 2ull);
        QCOMPARE(model->getDefaultServerIndex(), 0);
        QCOMPARE(model->getProcessedServerIndex(), 0);
        // The stored row is the given one plus three derived keys. Text '443' turns into the
        // number 443, and weight 5 is kept because it differs from the default 100.
        QJsonObject expected = added;
        expected.insert("node_ips", QJsonArray{"198.51.100.1"});
        expected.insert("node_ports", QJsonObject{{"198.51.100.1", 443}});
        expected.insert("node_weights", QJsonObject{{"198.51.100.1", 5}});
        QCOMPARE(storedRow(4), expected);
        compareWithRestart(*model);
    }

    void addServers()
    {
        auto model = modelOver(baseRows(), 1, 1);
        SignalSequence log(model.get());

        QJsonObject pooled = ownServer("192.0.2.20");
        pooled.insert("endpoints", QJsonArray{QJsonObject{{"ip", " 192.0.2.21 "}}});
        pooled.insert("node_ports", QJsonObject{{"192.0.2.99", 1}});
        QVERIFY(model->addServers({ownServer("192.0.2.30"), pooled}));

        // Two rows go in under a single reset. Neither has an api_config, so no availability
        // signal is due.
        QCOMPARE(log.take(), QStringList({"modelAboutToBeReset", "modelReset"}));
        QCOMPARE(model->rowCount(), 6);
        QCOMPARE(model->getDefaultServerIndex(), 1);
        QCOMPARE(storedRow(4), ownServer("192.0.2.30"));
        QCOMPARE(storedRow(5).value("node_ips").toArray(), QJsonArray{"192.0.2.21"});
        QVERIFY(!storedRow(5).contains("node_ports"));
        compareWithRestart(*model);
    }

    void editServer_data()
    {
        QTest::addColumn<int>("defaultIndex");
        QTest::addColumn<int>("row");
        QTest::addColumn<QStringList>("expectedSignals");

        // Number 3 is the WireGuard container of row 0. As in defaultBecomes, the name signal
        // occurs twice, here at the start and at the end.
        QTest::newRow("the default row, also processed")
            << 0 << 0
            << QStringList{"dataChanged", "defaultServerNameChanged", "defaultServerDescriptionChanged",
                           "processedServerChanged", "defaultServerContainersUpdated(1)", "containersUpdated(1)",
                           "defaultServerDefaultContainerChanged(3)", "defaultServerNameChanged"};
        // The count in containersUpdated belongs to the processed row 1 and not to the edited row
        // 2. Signals about the default are absent because row 1 is the default and was not
        // touched.
        QTest::newRow("another row: the processed containers are announced anyway")
            << 1 << 2 << QStringList{"dataChanged", "processedServerChanged", "containersUpdated(1)"};
    }

    void editServer()
    {
        QFETCH(int, defaultIndex);
        QFETCH(int, row);
        QFETCH(QStringList, expectedSignals);

        auto model = modelOver(baseRows(), defaultIndex, defaultIndex);
        SignalSequence log(model.get());

        QJsonObject edited = baseRows().at(row).toObject();
        edited.insert("description", "Edited");
        // Shows that an edit derives the node keys just as adding does: the stored row must gain
        // node_ports with 8443 for this address.
        edited.insert("endpoints", QJsonArray{QJsonObject{{"ip", "192.0.2.50"}, {"port", 8443}}});
        QVERIFY(model->editServer(edited, row));

        QCOMPARE(log.take(), expectedSignals);
        // The generation is still 1 from the first reset. An edit leaves row numbers as they are,
        // whereas addServer raises the value to 2.
        QCOMPARE(model->rowsGeneration(), 1ull);
        QCOMPARE(storedRow(row).value("description").toString(), QString("Edited"));
        QCOMPARE(storedRow(row).value("node_ports").toObject(), QJsonObject({{"192.0.2.50", 8443}}));
        compareWithRestart(*model);
    }

    void editServerChangesTheSubscriptions()
    {
        auto model = modelOver(baseRows(), 0, 0);
        SignalSequence log(model.get());

        // Moves A2 alone to another subscription. A1 still holds sub-A, so the id stays in the
        // list and sub-C is added.
        QJsonObject edited = baseRows().at(2).toObject();
        QJsonObject api = edited.value("api_config").toObject();
        api.insert("auth_data", QJsonObject{{"api_key", "sub-C"}});
        edited.insert("api_config", api);
        QVERIFY(model->editServer(edited, 2));

        QCOMPARE(log.take(), QStringList({"dataChanged", "processedServerChanged", "containersUpdated(1)",
                                          "availableSubscriptionsChanged"}));
        // Ids stand in the order in which rows first mention them and are not sorted: row 1 gives
        // sub-A, row 2 sub-C, row 3 sub-B.
        QCOMPARE(model->availableSubscriptions(), QStringList({"sub-A", "sub-C", "sub-B"}));
    }

    void editServerOutsideTheRows()
    {
        auto model = modelOver(baseRows(), 0, 0);
        SignalSequence log(model.get());
        // Valid indexes are 0 to 3, so 4 is the first one past the end. A refused edit must
        // neither emit nor store anything.
        QVERIFY(!model->editServer(ownServer("192.0.2.1"), 4));
        QVERIFY(!model->editServer(ownServer("192.0.2.1"), -1));
        QCOMPARE(log.take(), QStringList());
        QCOMPARE(m_settings->serversArray(), baseRows());
    }

    void removeServer_data()
    {
        QTest::addColumn<QJsonArray>("rows");
        QTest::addColumn<int>("defaultBefore");
        QTest::addColumn<int>("processedBefore");
        QTest::addColumn<int>("removed"); // -1: the processed row
        QTest::addColumn<int>("defaultAfter");
        QTest::addColumn<QStringList>("expectedSignals");

        // The new processed row is announced twice, and both rounds are part of the expected
        // order. updateApiServicesModel is missing because row 0 has no api_config. Subscriptions
        // are not announced either: A2 still holds sub-A.
        QTest::newRow("the default row: row 0 becomes the default")
            << baseRows() << 1 << 1 << 1 << 0
            << QStringList{"modelAboutToBeReset"} + defaultBecomes(0, DockerContainer::WireGuard, 1)
                   + QStringList{"containersUpdated(1)", "processedServerIndexChanged(0)", "containersUpdated(1)",
                                 "processedServerIndexChanged(0)", "modelReset"};
        // Default 2 lies behind the removed row 1 and becomes 2 - 1 = 1, so it still means A2. Its
        // number changes although the server does not, hence the full set of default signals.
        QTest::newRow("a row before the default: the default moves down")
            << baseRows() << 2 << 2 << 1 << 1
            << QStringList{"modelAboutToBeReset"} + defaultBecomes(1, DockerContainer::Xray, 1)
                   + QStringList{"containersUpdated(1)", "updateApiServicesModel", "processedServerIndexChanged(1)",
                                 "containersUpdated(1)", "updateApiServicesModel", "processedServerIndexChanged(1)",
                                 "modelReset"};
        // Default 1 lies before the removed row 3 and needs no signal. The processed row is the
        // one that disappears, so it moves to the default. B1 was the only row of sub-B, which is
        // why the subscriptions are announced.
        QTest::newRow("a row after the default")
            << baseRows() << 1 << 3 << 3 << 1
            << QStringList{"modelAboutToBeReset", "containersUpdated(1)", "updateApiServicesModel",
                           "processedServerIndexChanged(1)", "availableSubscriptionsChanged", "modelReset"};
        QTest::newRow("the processed row")
            << baseRows() << 0 << 2 << -1 << 0
            << QStringList{"modelAboutToBeReset", "containersUpdated(1)", "processedServerIndexChanged(0)",
                           "modelReset"};
        // Listeners see index 0 first and -1 right after it. The gateway signal follows
        // modelReset, once no row from the gateway API is left.
        QTest::newRow("the last row: nothing is the default any more")
            << QJsonArray{baseRows().at(1)} << 0 << 0 << 0 << -1
            << QStringList{"modelAboutToBeReset", "defaultServerIndexChanged(0)", "defaultServerNameChanged",
                           "defaultServerIndexChanged(-1)", "defaultServerNameChanged", "containersUpdated(0)",
                           "processedServerIndexChanged(-1)", "availableSubscriptionsChanged", "modelReset",
                           "hasServersFromGatewayApiChanged"};
    }

    void removeServer()
    {
        QFETCH(QJsonArray, rows);
        QFETCH(int, defaultBefore);
        QFETCH(int, processedBefore);
        QFETCH(int, removed);
        QFETCH(int, defaultAfter);
        QFETCH(QStringList, expectedSignals);

        auto model = modelOver(rows, defaultBefore, processedBefore);
        // Gives row 0 a latency to lose. Without it the check for -2 further down would pass even
        // if removal forgot to reset measurements.
        model->setHealthResult(0, 40);
        SignalSequence log(model.get());

        // A negative value in the table selects the overload without an index, which removes the
        // processed row.
        QVERIFY(removed < 0 ? model->removeServer() : model->removeServer(removed));

        QCOMPARE(log.take(), expectedSignals);
        QJsonArray remaining = rows;
        // The expected rows come from the input by taking one out, so the comparison also shows
        // that the other rows were stored unaltered.
        remaining.removeAt(removed < 0 ? processedBefore : removed);
        QCOMPARE(m_settings->serversArray(), remaining);
        QCOMPARE(model->getDefaultServerIndex(), defaultAfter);
        // In each case of the table the processed row ends up on the default, even if it pointed
        // to a surviving row elsewhere.
        QCOMPARE(model->getProcessedServerIndex(), defaultAfter);
        QCOMPARE(m_settings->defaultServerIndex(), defaultAfter);
        // The identity has to move along with the index, because a restart finds the default by
        // identity, as resetModelAnnouncesAfterTheReset shows.
        QCOMPARE(m_settings->defaultServerIdentity(), model->rowIdentity(defaultAfter));
        // Row numbers changed, so no measured latency may stick to a row.
        if (model->rowCount() > 0)
            QCOMPARE(model->data(0, ServersModel::HealthLatencyRole).toInt(), -2);
        if (remaining.isEmpty()) {
            // An invalid QVariant means that the key itself is gone and not merely set to an empty
            // text.
            QCOMPARE(m_settings->store()->value("Servers/defaultServerIdentity"), QVariant());
            QCOMPARE(m_settings->selectedServerIndex(), -1);
            QCOMPARE(m_settings->selectedConnectionUuid(), QString());
            QCOMPARE(m_settings->selectedNodeId(), QString());
        }
        compareWithRestart(*model);
    }

    void removeNothing()
    {
        auto model = modelOver(baseRows(), 2, 2);
        // With no processed row, removeServer() has nothing to act on and must not fall back to
        // the default, row 2. The second call fails for its index: 4 is one past the last row.
        model->setProcessedServerIndex(-1);
        SignalSequence log(model.get());

        QVERIFY(!model->removeServer());
        QVERIFY(!model->removeServer(4));
        QCOMPARE(log.take(), QStringList());
        QCOMPARE(m_settings->serversArray(), baseRows());
        QCOMPARE(m_settings->defaultServerIndex(), 2);
        QCOMPARE(model->getDefaultServerIndex(), 2);
    }

    void removeAllServers()
    {
        auto model = modelOver(baseRows(), 1, 2);
        SignalSequence log(model.get());

        QVERIFY(model->removeAllServers());

        // Goes straight to -1 with no step over index 0. No signal about the processed row is
        // expected here, unlike when removeServer takes the last row.
        QCOMPARE(log.take(), QStringList({"modelAboutToBeReset", "defaultServerIndexChanged(-1)",
                                          "defaultServerNameChanged", "availableProtocolsChanged",
                                          "availableEnvsChanged", "availableSubscriptionsChanged", "modelReset",
                                          "hasServersFromGatewayApiChanged"}));
        QCOMPARE(model->rowCount(), 0);
        QCOMPARE(model->getDefaultServerIndex(), -1);
        QCOMPARE(model->getProcessedServerIndex(), 2);
        QCOMPARE(m_settings->serversArray(), QJsonArray());
        QCOMPARE(m_settings->defaultServerIndex(), -1);
        QCOMPARE(m_settings->store()->value("Servers/defaultServerIdentity"), QVariant());
        QCOMPARE(m_settings->selectedServerIndex(), -1);
        QCOMPARE(m_settings->selectedConnectionUuid(), QString());
        // The processed row is left out: this model still answers 2, as checked above, while the
        // store holds -1, which is what a restarted model would read.
        compareWithRestart(*model, false);
    }

    void removeSubscription_data()
    {
        QTest::addColumn<QJsonArray>("rows");
        QTest::addColumn<QString>("subscription");
        QTest::addColumn<int>("defaultBefore");
        QTest::addColumn<int>("processedBefore");
        QTest::addColumn<QStringList>("remainingNames");
        QTest::addColumn<int>("defaultAfter");
        QTest::addColumn<QStringList>("expectedSignals");

        // A fixed piece of the log for a processed row 1 that has one container and an api_config.
        // The case with the unused id expects it twice in succession.
        const QStringList becomesProcessed1 = {"containersUpdated(1)", "updateApiServicesModel",
                                               "processedServerIndexChanged(1)"};
        // Both rows of sub-A lie before default 3, so it becomes 3 - 2 = 1 and still means B1. The
        // zeros are its container count.
        QTest::newRow("default after the removed rows follows them")
            << baseRows() << "sub-A" << 3 << 3 << QStringList{"Own box", "B1"} << 1
            << QStringList{"modelAboutToBeReset"} + defaultBecomes(1, DockerContainer::WireGuard, 0)
                   + QStringList{"containersUpdated(0)", "updateApiServicesModel", "processedServerIndexChanged(1)",
                                 "containersUpdated(0)", "updateApiServicesModel", "processedServerIndexChanged(1)",
                                 "availableSubscriptionsChanged", "modelReset"};
        // Default 2 is itself removed, so row 0 takes over. The processed row B1 survives, but the
        // processed index still follows the default to 0.
        QTest::newRow("removed default: row 0")
            << baseRows() << "sub-A" << 2 << 3 << QStringList{"Own box", "B1"} << 0
            << QStringList{"modelAboutToBeReset"} + defaultBecomes(0, DockerContainer::WireGuard, 1)
                   + QStringList{"containersUpdated(1)", "processedServerIndexChanged(0)", "containersUpdated(1)",
                                 "processedServerIndexChanged(0)", "availableSubscriptionsChanged", "modelReset"};
        // An id without rows is no error: the call returns true and runs a full reset. No row
        // changes, yet the processed index goes from 3 to the default 1.
        QTest::newRow("unused id: the default is applied again and becomes the processed row")
            << baseRows() << "sub-Z" << 1 << 3 << QStringList{"Own box", "A1", "A2", "B1"} << 1
            << QStringList{"modelAboutToBeReset"} + defaultBecomes(1, DockerContainer::Xray, 1) + becomesProcessed1 + becomesProcessed1
                   + "modelReset";
        QTest::newRow("every row: nothing is left selected")
            << QJsonArray{baseRows().at(1), baseRows().at(2)} << "sub-A" << 0 << 1 << QStringList() << -1
            << QStringList{"modelAboutToBeReset", "defaultServerIndexChanged(-1)", "defaultServerNameChanged",
                           "containersUpdated(0)", "processedServerIndexChanged(-1)", "availableSubscriptionsChanged",
                           "modelReset", "hasServersFromGatewayApiChanged"};
    }

    void removeSubscription()
    {
        QFETCH(QJsonArray, rows);
        QFETCH(QString, subscription);
        QFETCH(int, defaultBefore);
        QFETCH(int, processedBefore);
        QFETCH(QStringList, remainingNames);
        QFETCH(int, defaultAfter);
        QFETCH(QStringList, expectedSignals);

        auto model = modelOver(rows, defaultBefore, processedBefore);
        SignalSequence log(model.get());

        QVERIFY(model->removeSubscription(subscription));

        QCOMPARE(log.take(), expectedSignals);
        // Names are enough to identify the surviving rows and their order; that their content
        // matches the store is left to compareWithRestart.
        QStringList names;
        for (int i = 0; i < model->rowCount(); ++i)
            names.append(model->data(i, ServersModel::NameRole).toString());
        QCOMPARE(names, remainingNames);
        QCOMPARE(model->getDefaultServerIndex(), defaultAfter);
        QCOMPARE(model->getProcessedServerIndex(), defaultAfter);
        QCOMPARE(m_settings->defaultServerIdentity(), model->rowIdentity(defaultAfter));
        if (remainingNames.isEmpty()) {
            QCOMPARE(m_settings->selectedServerIndex(), -1);
            QCOMPARE(m_settings->selectedConnectionUuid(), QString());
        }
        compareWithRestart(*model);
    }

    void removeSubscriptionWithoutId()
    {
        auto model = modelOver(baseRows(), 1, 1);
        SignalSequence log(model.get());
        // An empty id differs from an unused one: it is accepted, but there is no reset, no signal
        // and no new generation.
        QVERIFY(model->removeSubscription(QString()));
        QCOMPARE(log.take(), QStringList());
        QCOMPARE(model->rowsGeneration(), 1ull);
    }

    void removeApiConfig()
    {
        auto model = modelOver(baseRows(), 0, 0);
        SignalSequence log(model.get());

        QVERIFY(model->removeApiConfig(1));
        QVERIFY(!model->removeApiConfig(4));

        // The count 1 belongs to the processed row 0, not to row 1, which has just lost its
        // containers. The subscriptions stay silent because auth_data remains in the row.
        QCOMPARE(log.take(), QStringList({"dataChanged", "processedServerChanged", "containersUpdated(1)"}));
        QJsonObject expected = baseRows().at(1).toObject();
        // What goes is the configuration obtained for the connection. Inside api_config only
        // public_key disappears, so the row can still be matched to its subscription and
        // connection.
        for (const char *key : {"dns1", "dns2", "containers", "hostName"})
            expected.remove(key);
        QJsonObject api = expected.value("api_config").toObject();
        api.remove("public_key");
        expected.insert("api_config", api);
        // The default container cannot keep pointing to xray once the containers key is gone, so
        // it is set to none.
        expected.insert("defaultContainer", "none");
        QCOMPARE(storedRow(1), expected);
        compareWithRestart(*model);
    }

    void containerEdits_data()
    {
        QTest::addColumn<QJsonObject>("row");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("container");
        QTest::addColumn<QJsonObject>("config");
        QTest::addColumn<QJsonObject>("expected");

        const QJsonObject owg{{"container", "ostrelo-owg"}, {"owg", QJsonObject{{"port", "443"}}}};
        const QJsonObject noDefault = json("{'hostName': '192.0.2.1', 'defaultContainer': 'none', "
                                           "'containers': [{'container': 'ostrelo-xray'}]}");
        QJsonObject withOwg = noDefault;
        withOwg.insert("defaultContainer", "ostrelo-owg");
        withOwg.insert("containers", QJsonArray{QJsonObject{{"container", "ostrelo-xray"}}, owg});
        // With the default at none, the added VPN container takes that place. The existing xray
        // element is not promoted.
        QTest::newRow("add a VPN container to a row without a default")
            << noDefault << "add" << int(DockerContainer::Owg) << owg << withOwg;

        QJsonObject withDns = noDefault;
        withDns.insert("containers", QJsonArray{QJsonObject{{"container", "ostrelo-xray"}},
                                                QJsonObject{{"container", "ostrelo-dns"}}});
        // Goes through the same call as the case before, but DNS is no VPN and cannot be a
        // default, so only the containers list grows.
        QTest::newRow("add a container that is no VPN: the default stays none")
            << noDefault << "add" << int(DockerContainer::Dns) << QJsonObject{{"container", "ostrelo-dns"}} << withDns;

        QJsonObject wireguard = baseRows().at(0).toObject();
        QJsonObject wireguardWithOwg = wireguard;
        wireguardWithOwg.insert("containers", QJsonArray{wireguard.value("containers").toArray().at(0), owg});
        QTest::newRow("add to a row with a default keeps it")
            << wireguard << "add" << int(DockerContainer::Owg) << owg << wireguardWithOwg;

        // Holds the xray container twice, told apart by the value of 'a', to show which element an
        // update reaches.
        const QJsonObject twoXray = json("{'defaultContainer': 'ostrelo-xray', 'containers': ["
                                         "{'container': 'ostrelo-wireguard'}, {'container': 'ostrelo-xray', 'a': 1}, "
                                         "{'container': 'ostrelo-xray', 'a': 2}]}");
        // Only the element at index 1 changes, from 1 to 3. The second xray element keeps its 2
        // and the order stays the same.
        QJsonObject updated = twoXray;
        updated.insert("containers", QJsonArray{QJsonObject{{"container", "ostrelo-wireguard"}},
                                                QJsonObject{{"container", "ostrelo-xray"}, {"a", 3}},
                                                QJsonObject{{"container", "ostrelo-xray"}, {"a", 2}}});
        QTest::newRow("update replaces the first element of the container")
            << twoXray << "update" << int(DockerContainer::Xray) << json("{'container': 'ostrelo-xray', 'a': 3}") << updated;
        // The call still succeeds and announces a change, but the row is stored as it was: an
        // update does not append.
        QTest::newRow("update of a container the row does not have")
            << twoXray << "update" << int(DockerContainer::Owg) << owg << twoXray;

        QJsonObject owgDefault = twoXray;
        owgDefault.insert("defaultContainer", "ostrelo-owg");
        // The row has no owg element. The default container is set regardless, and the containers
        // list is not touched.
        QTest::newRow("default container") << twoXray << "default" << int(DockerContainer::Owg) << QJsonObject() << owgDefault;
    }

    void containerEdits()
    {
        QFETCH(QJsonObject, row);
        QFETCH(QString, operation);
        QFETCH(int, container);
        QFETCH(QJsonObject, config);
        QFETCH(QJsonObject, expected);

        // Row 1 is processed, row 0 the default.
        auto model = modelOver({ownServer("192.0.2.99"), row}, 0, 0);
        model->setProcessedServerIndex(1);
        SignalSequence log(model.get());

        // Adding and updating take no row number and act on the processed row 1. Setting the
        // default container names its row, so config stays unused there.
        if (operation == "add")
            QVERIFY(model->addContainerConfig(container, config));
        else if (operation == "update")
            QVERIFY(model->updateContainerConfig(container, config));
        else
            QVERIFY(model->setDefaultContainer(1, container));

        // One sequence fits all three operations, even the update that finds nothing. Row 0 is the
        // default, so a change in row 1 must bring no default signal.
        QCOMPARE(log.take(), QStringList({"dataChanged", "processedServerChanged",
                                          QString("containersUpdated(%1)").arg(expected.value("containers").toArray().size())}));
        QCOMPARE(storedRow(1), expected);
        compareWithRestart(*model);
    }

    void containerEditsWithoutProcessedRow()
    {
        auto model = modelOver(baseRows(), 0, 0);
        model->setProcessedServerIndex(-1);
        SignalSequence log(model.get());

        QVERIFY(!model->addContainerConfig(int(DockerContainer::Owg), QJsonObject{{"container", "ostrelo-owg"}}));
        QVERIFY(!model->updateContainerConfig(int(DockerContainer::Xray), QJsonObject{{"container", "ostrelo-xray"}}));
        // The first three calls depend on a processed row and fail without one. The two calls
        // after them name their row and fail for other reasons: row 7 does not exist, and 999 is
        // no container.
        QVERIFY(!model->clearCachedProfile(DockerContainer::WireGuard));
        QVERIFY(!model->setDefaultContainer(7, int(DockerContainer::Owg)));
        QVERIFY(!model->setDefaultContainer(0, 999));
        QCOMPARE(log.take(), QStringList());
        QCOMPARE(m_settings->serversArray(), baseRows());
    }

    // Numbers come from QML and may name no container: they are never taken as one.
    void unknownContainerNumbers_data()
    {
        QTest::addColumn<int>("container");
        QTest::newRow("-1") << -1;
        // Computed from the list, so the case still tests the first invalid number after a
        // container has been added.
        QTest::newRow("one past the last") << int(qelv::ContainerProps::allContainers().size());
        QTest::newRow("999") << 999;
    }

    void unknownContainerNumbers()
    {
        QFETCH(int, container);
        // Each call below needs its own ignoreMessage: one registration covers one message, and
        // the test fails if the announced warning does not appear.
        const QRegularExpression warning(QStringLiteral("unknown container number %1").arg(container));

        QJsonObject row = ownServer("192.0.2.98");
        row.insert("defaultContainer", "none");
        auto model = modelOver({row}, 0, 0);
        model->setProcessedServerIndex(0);
        const QJsonObject added{{"container", "ostrelo-xray"}};

        QTest::ignoreMessage(QtWarningMsg, warning);
        // The element is stored because its own name is usable. The unknown number only means that
        // it cannot count as a VPN, so unlike in containerEdits the default container stays none.
        QVERIFY(model->addContainerConfig(container, added));
        QJsonObject expected = row;
        // The row has no containers key, so this is an empty array and the expected list has a
        // single element.
        QJsonArray containers = row.value("containers").toArray();
        containers.append(added);
        expected.insert("containers", containers);
        QCOMPARE(storedRow(0), expected);

        QTest::ignoreMessage(QtWarningMsg, warning);
        // Succeeds without effect: an unknown number matches no element, so the xray entry is not
        // overwritten with the wireguard one. The final comparison confirms it.
        QVERIFY(model->updateContainerConfig(container, QJsonObject{{"container", "ostrelo-wireguard"}}));
        QTest::ignoreMessage(QtWarningMsg, warning);
        QVERIFY(!model->setDefaultContainer(0, container));
        QTest::ignoreMessage(QtWarningMsg, warning);
        QVERIFY(!model->clearCachedProfile(container));
        QCOMPARE(storedRow(0), expected);
    }

    void clearCachedProfile_data()
    {
        QTest::addColumn<int>("defaultIndex");
        QTest::addColumn<QStringList>("expectedSignals");

        // The default signal is added only if the processed row is also the default. There is no
        // dataChanged in either case.
        QTest::newRow("processed row is the default")
            << 0 << QStringList{"defaultServerContainersUpdated(1)", "containersUpdated(1)"};
        QTest::newRow("processed row is another one") << 1 << QStringList{"containersUpdated(1)"};
    }

    void clearCachedProfile()
    {
        QFETCH(int, defaultIndex);
        QFETCH(QStringList, expectedSignals);

        auto model = modelOver(baseRows(), defaultIndex, defaultIndex);
        model->setProcessedServerIndex(0);
        SignalSequence log(model.get());

        QVERIFY(model->clearCachedProfile(DockerContainer::WireGuard));

        QCOMPARE(log.take(), expectedSignals);
        // Only the cached last_config may go. The port beside it has to stay, so the protocol
        // entry is compared key by key and not just for absence.
        const QJsonObject wireguard =
            storedRow(0).value("containers").toArray().at(0).toObject().value("wireguard").toObject();
        QVERIFY(!wireguard.contains("last_config"));
        QCOMPARE(wireguard.value("port").toString(), QString("51820"));
        compareWithRestart(*model);
    }

    void reloadDefaultServerContainerConfig()
    {
        auto model = modelOver(baseRows(), 1, 1);
        // Another writer of the facade (the connection engine) stores a new configuration.
        const QJsonObject fresh{{"last_config", "{\"outbounds\": []}"}};
        // Writes past the model, which still holds the old row until the reload. Row 1 is the
        // default and is therefore the one read again.
        QVERIFY(m_settings->setProtocolConfig(1, DockerContainer::Xray, qelv::Proto::Xray, fresh));
        SignalSequence log(model.get());

        QVERIFY(model->reloadDefaultServerContainerConfig());

        // The same signals as for editing a default row that is also processed; 4 is the number of
        // the Xray container.
        QCOMPARE(log.take(), QStringList({"dataChanged", "defaultServerNameChanged", "defaultServerDescriptionChanged",
                                          "processedServerChanged", "defaultServerContainersUpdated(1)",
                                          "containersUpdated(1)", "defaultServerDefaultContainerChanged(4)",
                                          "defaultServerNameChanged"}));
        QCOMPARE(serverstesting::rowsOf(*model).at(1).toObject().value("containers").toArray().at(0)
                     .toObject().value("xray").toObject(),
                 fresh);
        compareWithRestart(*model);
    }

    // A list whose key the keyring could not give at start (a collection unlocked later)
    // shows as no rows and refuses changes; once the key comes, the model shows the list.
    void reloadsOnceTheListCanBeRead()
    {
        QVERIFY(m_settings->setServersArray(baseRows()));
        SecureQSettings::setKeyringTimingForTesting(15000ms, 20ms);
        // Injected after the list was stored and before the new Settings is built, so the list is
        // in place but its key cannot be had.
        CredentialStore::injectFailureForTesting(CredentialStore::Status::NotFound);
        auto settings = std::make_shared<Settings>();
        ServersModel model(settings);
        model.resetModel();
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        // Results are kept in variables and compared only after the failure has been lifted. A
        // failing QCOMPARE returns at once and would leave the injected failure active for the
        // tests that follow.
        const int rowsWhileLocked = model.rowCount();
        const bool added = model.addServer(ownServer("192.0.2.77"));
        CredentialStore::injectFailureForTesting(CredentialStore::Status::Ok);
        reset.clear();

        QCOMPARE(rowsWhileLocked, 0);
        QVERIFY(!added);
        // Runs the event loop for up to ten seconds. The model has to reload by itself, as no call
        // here asks it to.
        QVERIFY(reset.wait(10000));
        QCOMPARE(serverstesting::rowsOf(model), baseRows());
        QCOMPARE(model.rowsGeneration(), 3ull);
        compareWithRestart(model);
    }

    void refusedWritesChangeNothing()
    {
        // A list from an older store, not yet encrypted; the child finds no keyring.
        const QString plainList = QString::fromUtf8(QJsonDocument(baseRows()).toJson(QJsonDocument::Indented));
        {
            // Written with QSettings directly, because the Settings class would encrypt the list.
            // The block ends before the child starts, so the text has been written out and the
            // object is gone by then.
            QSettings native(organisation, application);
            native.remove("Conf/encrypted");
            native.setValue("Servers/serversList", plainList);
            native.sync();
        }

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The path lies in a fresh temporary folder where nothing creates it, so no session bus
        // answers and the child gets no keyring.
        QProcessEnvironment env = testsupport::environmentWithSessionBusAt(dir.filePath("no-bus"));
        // The process id makes the suffix differ between test runs that are active at the same
        // time.
        env.insert(childVariable, QStringLiteral("-tst-rows-child-%1").arg(QCoreApplication::applicationPid()));
        const testsupport::ProgramResult child = testsupport::runSelf({}, env);
        QCOMPARE(child.exitCode, 0);
        // Log lines are searched in both streams, whereas the report is read from standard output
        // only.
        const QByteArray output = child.out + child.err;
        const QJsonObject report = testsupport::reportIn(child.out);

        QCOMPARE(report.value("rowsRead").toInt(), 4);
        for (const char *operation : {"addServer", "editServer", "removeServer", "removeSubscription",
                                      "removeAllServers", "clearCachedProfile"}) {
            const QJsonObject answer = report.value(operation).toObject();
            // The default of true makes a missing answer count as an accepted write, so a child
            // that skipped an operation fails the test.
            QVERIFY2(!answer.value("result").toBool(true), operation);
            QCOMPARE(answer.value("rows").toInt(), 4);
            QCOMPARE(answer.value("default").toInt(), 1);
            QCOMPARE(answer.value("storedDefault").toInt(), 1);
            QVERIFY2(answer.value("rowsAsStored").toBool(), operation);
        }
        QVERIFY2(output.contains("[SERVERS] removal of server 0 was not stored"), output.constData());
        // A refused removal of peer rows keeps their generation and measured latencies.
        const QJsonObject prune = report.value("pruneAbsentRows").toObject();
        QVERIFY2(output.contains("[PEERS] removal of 1 rows was not stored"), output.constData());
        QCOMPARE(prune.value("rows").toInt(), 4);
        QVERIFY(prune.value("generationKept").toBool());
        // A removal that had gone through would show -2 here, the value for no measurement.
        QCOMPARE(prune.value("latency").toInt(), 25);
        QVERIFY(prune.value("rowsAsStored").toBool());

        QSettings native(organisation, application);
        native.sync();
        // Compares text and not parsed rows, so even writing the same rows back in another form
        // would be noticed.
        QCOMPARE(native.value("Servers/serversList").toString(), plainList);
    }
};

// Written out in place of the usual Qt Test macro because the child has to branch off before any
// test runs. The child still needs the application object created first.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(childVariable))
        return runRefusedWritesChild();
    TestServerRowOperations test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_serverrowoperations.moc"

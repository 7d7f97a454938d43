// The local subnets the user lists, through the controller the page calls and the model it
// fills, over a store of the test's own.

#include "localsubnetexclusionscontroller.h"
#include "localsubnetexclusionsmodel.h"

#include "contextmarkingtranslator.h"
#include "listpair.h"
#include "settingsfixture.h"

#include <QSignalSpy>
#include <QTest>

// Each test fills the settings first and then calls makePair, so the model starts from the wanted
// list. The controller's texts gather in m_messages with a prefix of finished or error, in the
// order they come, while the model and the settings are checked for the resulting list.
class TestLocalSubnetExclusionsController : public QObject, private uitesting::SettingsFixture
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(useOwnStore("localsubnets")); }
    // Runs before every data row, so that neither stored subnets nor messages of the previous row
    // remain.
    void init()
    {
        QVERIFY(freshSettings());
        m_messages.clear();
    }
    void cleanup()
    {
        // The controller goes before the model it works on; the members are declared in the order
        // that gives the same sequence on destruction.
        m_controller.reset();
        m_model.reset();
    }

    void addSubnet_data();
    void addSubnet();
    void removeSubnet();
    void removeSubnets_data();
    void removeSubnets();
    void textsAreTranslated();

private:
    // Call this after the settings hold the starting list, and once per test, as cleanup drops the
    // pair again.
    void makePair() { uitesting::makeListPair(m_settings, m_model, m_controller, m_messages); }

    std::shared_ptr<LocalSubnetExclusionsModel> m_model;
    std::shared_ptr<LocalSubnetExclusionsController> m_controller;
    QStringList m_messages;
};

void TestLocalSubnetExclusionsController::addSubnet_data()
{
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QStringList>("subnets");

    // The text for exactly one invalid piece; two or more are named together in a different
    // message.
    const QString oneInvalid = "error: %1 is not an IPv4/IPv6 subnet, use e.g. 192.168.0.0/16 or 10.0.0.1";
    QTest::newRow("a host address with a prefix becomes its network")
        << QStringList() << "192.168.1.7/24" << QStringList{"finished: Local subnets added: 1"}
        << QStringList{"192.168.1.0/24"};
    // The spaces around the address are dropped, and a missing prefix means a single host.
    QTest::newRow("a bare address becomes a /32")
        << QStringList() << " 10.0.0.1 " << QStringList{"finished: Local subnets added: 1"}
        << QStringList{"10.0.0.1/32"};
    QTest::newRow("a dotted mask is a prefix")
        << QStringList() << "172.16.5.1/255.255.0.0" << QStringList{"finished: Local subnets added: 1"}
        << QStringList{"172.16.0.0/16"};
    // An invalid piece doesn't stop the others: both good subnets are added, in the order they
    // were typed.
    QTest::newRow("one invalid piece in a mixed list: its error, then the count")
        << QStringList() << "192.168.0.0/16, 10.0.0.0/8; bad"
        << QStringList{oneInvalid.arg("bad"), "finished: Local subnets added: 2"}
        << QStringList{"192.168.0.0/16", "10.0.0.0/8"};
    // Tabs and line breaks separate pieces like commas and semicolons do, and the empty pieces in
    // ",,;" are not reported as invalid.
    QTest::newRow("several invalid pieces are named together")
        << QStringList() << "bad\t10.0.0.0/8\n300.1.1.1,,;"
        << QStringList{"error: Not valid IPv4/IPv6 subnets: bad, 300.1.1.1", "finished: Local subnets added: 1"}
        << QStringList{"10.0.0.0/8"};
    // A /0 would cover every address, so it counts as invalid although it is well formed.
    QTest::newRow("a zero prefix is refused") << QStringList() << "10.0.0.0/0"
                                              << QStringList{oneInvalid.arg("10.0.0.0/0")} << QStringList();
    QTest::newRow("a prefix past 32 is refused") << QStringList() << "10.0.0.0/33"
                                                 << QStringList{oneInvalid.arg("10.0.0.0/33")} << QStringList();
    QTest::newRow("an IPv6 unique-local prefix is accepted")
        << QStringList() << "fd00::/8" << QStringList{"finished: Local subnets added: 1"} << QStringList{"fd00::/8"};
    // The text is lowercased, the zeros are shortened and the host part is cleared, which leaves
    // fd12:3456::/64. Comparing canonical texts is what lets duplicates be found.
    QTest::newRow("IPv6 in its canonical text")
        << QStringList{"10.0.0.0/8"} << "FD12:3456:0:0::1/64" << QStringList{"finished: Local subnets added: 1"}
        << QStringList{"10.0.0.0/8", "fd12:3456::/64"};
    QTest::newRow("a listed subnet written differently")
        << QStringList{"192.168.1.0/24"} << "192.168.1.9/24"
        << QStringList{"error: Local subnets already in the list: 1"} << QStringList{"192.168.1.0/24"};
    QTest::newRow("two ways of writing one subnet count once")
        << QStringList() << "192.168.1.5/24 192.168.1.0/255.255.255.0"
        << QStringList{"finished: Local subnets added: 1"} << QStringList{"192.168.1.0/24"};
    QTest::newRow("invalid, listed and added, in that order")
        << QStringList{"10.0.0.0/8"} << "10.1.2.3/8;nope;fd00::/8"
        << QStringList{oneInvalid.arg("nope"), "error: Local subnets already in the list: 1",
                       "finished: Local subnets added: 1"}
        << QStringList{"10.0.0.0/8", "fd00::/8"};
    QTest::newRow("only separators: nothing happens") << QStringList{"10.0.0.0/8"} << " ,; \n" << QStringList()
                                                      << QStringList{"10.0.0.0/8"};
}

void TestLocalSubnetExclusionsController::addSubnet()
{
    QFETCH(QStringList, listed);
    QFETCH(QString, input);
    QFETCH(QStringList, messages);
    QFETCH(QStringList, subnets);

    // Stored before the pair is made, because the model takes its starting list from the settings.
    m_settings->setLocalSubnetExclusions(listed);
    makePair();
    QSignalSpy inserted(m_model.get(), &QAbstractItemModel::rowsInserted);
    m_controller->addSubnet(input);

    QCOMPARE(m_messages, messages);
    QCOMPARE(m_model->getSubnets(), subnets);
    // One rowsInserted signal is expected per added subnet, and none when nothing is added.
    QCOMPARE(inserted.size(), subnets.size() - listed.size());
    QCOMPARE(m_settings->localSubnetExclusions(), subnets);
    // Role 257 is Qt::UserRole + 1, the role named subnet.
    for (int row = 0; row < subnets.size(); ++row)
        QCOMPARE(m_model->data(m_model->index(row), 257).toString(), subnets.at(row));
    // A model made anew, as at the next start, reads the same list.
    QCOMPARE(LocalSubnetExclusionsModel(m_settings).getSubnets(), subnets);
}

void TestLocalSubnetExclusionsController::removeSubnet()
{
    m_settings->setLocalSubnetExclusions({"10.0.0.0/8", "192.168.0.0/16", "fd00::/8"});
    makePair();
    QCOMPARE(m_model->roleNames(), (QHash<int, QByteArray>{{257, "subnet"}}));

    m_controller->removeSubnet(1);
    // After row 1 is removed two rows remain, so 2 is now past the end. This call and the one with
    // -1 must change nothing and send no message.
    m_controller->removeSubnet(2);
    m_controller->removeSubnet(-1);
    QCOMPARE(m_messages, QStringList{"finished: Local subnet removed: 192.168.0.0/16"});
    QCOMPARE(m_model->getSubnets(), (QStringList{"10.0.0.0/8", "fd00::/8"}));
    QCOMPARE(m_settings->localSubnetExclusions(), (QStringList{"10.0.0.0/8", "fd00::/8"}));

    // The model's own counts of what it appended, with and without the list it had.
    QCOMPARE(m_model->addSubnets({"10.1.0.0/16", "bad", "10.0.0.1/8", "172.16.0.0/12"}, false), 2);
    QCOMPARE(m_model->getSubnets(), (QStringList{"10.0.0.0/8", "fd00::/8", "10.1.0.0/16", "172.16.0.0/12"}));
    // With true the old list is dropped first, so fd00::/8 counts as added although it was listed
    // before, and the count is again 2.
    QCOMPARE(m_model->addSubnets({"fd00::1/8", "192.168.0.1"}, true), 2);
    QCOMPARE(m_settings->localSubnetExclusions(), (QStringList{"fd00::/8", "192.168.0.1/32"}));
}

void TestLocalSubnetExclusionsController::removeSubnets_data()
{
    QTest::addColumn<QStringList>("listed");
    QTest::newRow("a list is cleared") << QStringList{"10.0.0.0/8", "fd00::/8"};
    QTest::newRow("an empty list is not reset, the message still comes") << QStringList();
}

void TestLocalSubnetExclusionsController::removeSubnets()
{
    QFETCH(QStringList, listed);
    m_settings->setLocalSubnetExclusions(listed);
    makePair();
    QSignalSpy resets(m_model.get(), &QAbstractItemModel::modelReset);

    m_controller->removeSubnets();
    QCOMPARE(m_messages, QStringList{"finished: The list of local subnets has been cleared"});
    // An empty list has nothing to reset, so views get no modelReset, while the message above is
    // the same in both cases.
    QCOMPARE(resets.size(), listed.isEmpty() ? 0 : 1);
    QCOMPARE(m_model->rowCount(), 0);
    QCOMPARE(m_settings->localSubnetExclusions(), QStringList());
}

void TestLocalSubnetExclusionsController::textsAreTranslated()
{
    makePair();
    testsupport::ContextMarkingTranslator translator;
    // Installed just around the call, and removed before the comparison, so the translator on the
    // stack isn't left registered if the check fails.
    QCoreApplication::installTranslator(&translator);
    m_controller->addSubnet("10.0.0.0/8 bad");
    QCoreApplication::removeTranslator(&translator);
    // The translator puts the context and a bar before a text, so a message that bypassed
    // translation, or used another context, would not match.
    QCOMPARE(m_messages,
             (QStringList{"error: LocalSubnetExclusionsController|bad is not an IPv4/IPv6 subnet, use e.g. "
                          "192.168.0.0/16 or 10.0.0.1",
                          "finished: LocalSubnetExclusionsController|Local subnets added: 1"}));
}

// The controller and the model are tested without any visual item, so a core application is enough
// and no display is needed.
QTEST_GUILESS_MAIN(TestLocalSubnetExclusionsController)
#include "tst_localsubnetexclusionscontroller.moc"

// What the settings remember about subscriptions for the location cards: the known ids,
// the pools' protocol choices and the flags of subscriptions served by cards. The stored
// form is read back with a QSettings of the test's own, from the file.

#include "settings.h"

#include "logredaction.h"
#include "messagelog.h"
#include "secureqsettings.h"
#include "settingskeyring.h"
#include "testsupport.h"

#include <QTest>

#include <memory>

using testsupport::MessageLog;

namespace {

// Two different ids in canonical lower-case form, without braces or blanks. The tests build their
// variants from these, so a change to either one reaches the expected lists and JSON texts too.
const QString idA = QStringLiteral("2f1c7d0e-8a4b-4c3e-9d2f-1a2b3c4d5e6f");
const QString idB = QStringLiteral("7a9e3b10-4c2d-4e8f-b1a0-c3d4e5f60718");
// These names must match the keys that Settings writes, because the tests read them straight from
// the stored file and also plant raw values under them.
const QString knownKey = QStringLiteral("Conf/knownSubscriptions");
const QString flagsKey = QStringLiteral("Conf/peerV2Subscriptions");
const QString choicesKey = QStringLiteral("Conf/peerPoolProtocols");

} // namespace

// Each test puts a starting state into the store, calls one Settings method and compares what the
// file then holds. Qt Test calls init() before every data row, so no row sees what another one
// stored.
class TestSubscriptionMemory : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void isSubscriptionId_data();
    void isSubscriptionId();
    void rememberSubscription_data();
    void rememberSubscription();
    void v2FlagIsCompactAndSynced();
    void v2FlagWritesNothingWhenUnchanged_data();
    void v2FlagWritesNothingWhenUnchanged();
    void unreadableObjectsReadEmpty();
    void removePoolChoice();

private:
    // Declared before m_settings, so it is destroyed after it and the home folder outlives the
    // object that stores into it.
    std::unique_ptr<testsupport::TemporaryHome> m_home;
    std::unique_ptr<Settings> m_settings;
};

void TestSubscriptionMemory::initTestCase()
{
    // Before the first QSettings: the native store's folder is fixed on first use.
    m_home = std::make_unique<testsupport::TemporaryHome>();
    // A failed check here makes Qt Test skip all the test functions, so none of them runs without
    // the temporary home.
    QVERIFY(m_home->isValid());
    testsupport::useOwnSettingsKeyring("subscriptionmemory");
}

void TestSubscriptionMemory::cleanupTestCase()
{
    // The Settings object goes first, so none is alive when its keyring entries are removed.
    m_settings.reset();
    testsupport::removeSettingsKeyringEntries();
}

void TestSubscriptionMemory::init()
{
    // The new object is built before the assignment destroys the old one, so two Settings exist
    // for a moment. Clearing comes after that, on the new one.
    m_settings = std::make_unique<Settings>();
    QVERIFY(m_settings->clearSettings());
}

void TestSubscriptionMemory::isSubscriptionId_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("expected");

    QTest::newRow("a UUID") << idA << true;
    QTest::newRow("upper case") << idA.toUpper() << true;
    QTest::newRow("in braces") << "{" + idA + "}" << true;
    // Blanks and braces are tolerated around the id, but the 36 characters of the id itself must
    // be complete: the row with one digit less has 35 and fails.
    QTest::newRow("blanks around") << "  " + idA + "\t" << true;
    QTest::newRow("the null UUID") << "00000000-0000-0000-0000-000000000000" << false;
    QTest::newRow("a subscription key, not an id") << "A7f3-subscription-key-c9e0" << false;
    QTest::newRow("one digit short") << idA.chopped(1) << false;
    QTest::newRow("blank") << "   " << false;
    QTest::newRow("empty") << "" << false;
}

void TestSubscriptionMemory::isSubscriptionId()
{
    QFETCH(QString, text);
    QFETCH(bool, expected);
    // The leading colons are needed: inside this class the plain name means the test slot, which
    // hides the global function.
    QCOMPARE(::isSubscriptionId(text), expected);
}

void TestSubscriptionMemory::rememberSubscription_data()
{
    // A QVariant rather than a list, so that a row can tell an absent key from a stored empty
    // list, both before and after the call.
    QTest::addColumn<QVariant>("stored"); // invalid: the key is absent
    QTest::addColumn<QString>("id");
    QTest::addColumn<QVariant>("after");
    QTest::addColumn<QStringList>("warnings");

    const QString refused = "[SUBSCRIPTIONS] not a subscription id, ignoring: ";
    QTest::newRow("the first id is appended") << QVariant() << idA << QVariant(QStringList{idA}) << QStringList();
    QTest::newRow("a new id is appended as given, braces and all")
        << QVariant(QStringList{idA}) << "{" + idB + "}" << QVariant(QStringList{idA, "{" + idB + "}"})
        << QStringList();
    // The same UUID in two spellings counts as two ids, so the list grows to two entries instead
    // of being recognised as known.
    QTest::newRow("ids compare case-sensitively")
        << QVariant(QStringList{idA}) << idA.toUpper() << QVariant(QStringList{idA, idA.toUpper()}) << QStringList();
    QTest::newRow("appending drops a malformed entry without a line")
        << QVariant(QStringList{idA, "garbage"}) << idB << QVariant(QStringList{idA, idB}) << QStringList();
    // Two entries are stored and one is malformed, hence "2 -> 1". Pruning is reported only on
    // this path; appending a new id drops the same entry silently.
    QTest::newRow("a known id prunes the malformed entries, with the counts")
        << QVariant(QStringList{idA, "garbage"}) << idA << QVariant(QStringList{idA})
        << QStringList{"[SUBSCRIPTIONS] pruning malformed remembered ids: 2 -> 1"};
    QTest::newRow("a known id in a clean list writes nothing")
        << QVariant(QStringList{idB, idA}) << idA << QVariant(QStringList{idB, idA}) << QStringList();
    // A refusal leaves the list wholly alone: even the malformed entry stays, since pruning
    // belongs to accepted ids.
    QTest::newRow("a subscription key is refused, shown as a prefix")
        << QVariant(QStringList{idA, "garbage"}) << "A7f3-subscription-key-c9e0"
        << QVariant(QStringList{idA, "garbage"})
        << QStringList{refused + "\"" + qelv::logPrefix("A7f3-subscription-key-c9e0") + "\""};
    QTest::newRow("the null UUID is refused")
        << QVariant() << "00000000-0000-0000-0000-000000000000" << QVariant()
        << QStringList{refused + "\"" + qelv::logPrefix("00000000-0000-0000-0000-000000000000") + "\""};
    QTest::newRow("a blank text is refused without a line") << QVariant() << "  " << QVariant() << QStringList();
}

void TestSubscriptionMemory::rememberSubscription()
{
    QFETCH(QVariant, stored);
    QFETCH(QString, id);
    QFETCH(QVariant, after);
    QFETCH(QStringList, warnings);

    // For an absent key the setter is not called at all; storing an empty list would create the
    // key and spoil the rows that expect none.
    if (stored.isValid())
        m_settings->setKnownSubscriptions(stored.toStringList());
    m_settings->store()->sync();

    // Capturing starts after the setup, so only lines logged from here on are compared.
    MessageLog log;
    m_settings->rememberSubscription(id);
    QCOMPARE(log.messages(QtWarningMsg), warnings);
    m_settings->store()->sync();
    QCOMPARE(testsupport::storedInSettingsFile(knownKey).toStringList(), after.toStringList());
    // An invalid QVariant also converts to an empty list, so the comparison above cannot tell a
    // missing key from an empty one. This one does.
    QCOMPARE(testsupport::storedInSettingsFile(knownKey).isValid(), after.isValid());
    // A warning may show a prefix of the text but not the whole of it, at any log level. This
    // matters most for a subscription key passed by mistake, which must not end up in a log.
    if (!warnings.isEmpty() && !id.trimmed().isEmpty())
        QVERIFY(!log.all().join('\n').contains(id));
}

void TestSubscriptionMemory::v2FlagIsCompactAndSynced()
{
    m_settings->setPeerV2Subscription(idA, true);
    // Synced by the call itself: the file holds it already.
    QCOMPARE(testsupport::storedInSettingsFile(flagsKey).toString(), "{\"" + idA + "\":true}");
    m_settings->setPeerV2Subscription(idB, true);
    QCOMPARE(testsupport::storedInSettingsFile(flagsKey).toString(), "{\"" + idA + "\":true,\"" + idB + "\":true}");
    // The extra parentheses keep the commas inside the braces from being taken as separators of
    // macro arguments.
    QCOMPARE(m_settings->getPeerV2Subscriptions(), (QJsonObject{{idA, true}, {idB, true}}));

    // Switching a flag off removes its entry instead of storing false, so the object lists only
    // the ids that have the flag.
    m_settings->setPeerV2Subscription(idA, false);
    QCOMPARE(testsupport::storedInSettingsFile(flagsKey).toString(), "{\"" + idB + "\":true}");

    // The key is the id as given, blanks and all.
    m_settings->setPeerV2Subscription(" " + idA, true);
    QCOMPARE(m_settings->getPeerV2Subscriptions(), (QJsonObject{{idB, true}, {" " + idA, true}}));
}

void TestSubscriptionMemory::v2FlagWritesNothingWhenUnchanged_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("on");

    // Three ways to change nothing: removing what is absent, setting what is already set, and
    // passing a text that is refused.
    QTest::newRow("off for an id without a flag") << idB << false;
    QTest::newRow("on for an id that has it") << idA << true;
    QTest::newRow("no subscription id") << "A7f3-subscription-key-c9e0" << true;
}

void TestSubscriptionMemory::v2FlagWritesNothingWhenUnchanged()
{
    QFETCH(QString, id);
    QFETCH(bool, on);

    // Indented text: a write of any kind would make it compact.
    const QString indented = "{\n    \"" + idA + "\": true\n}\n";
    // Written through the store, past the setter, because the setter would produce compact text
    // and the test needs a form that it never writes.
    m_settings->store()->setValue(flagsKey, indented);
    m_settings->store()->sync();

    m_settings->setPeerV2Subscription(id, on);
    m_settings->store()->sync();
    QCOMPARE(testsupport::storedInSettingsFile(flagsKey).toString(), indented);
}

void TestSubscriptionMemory::unreadableObjectsReadEmpty()
{
    // A JSON array, a text that is no JSON, and a lone JSON string: none of them holds an object,
    // so both getters must answer with an empty one.
    for (const QString &text : {QString("[1,2]"), QString("not json"), QString("\"text\"")}) {
        m_settings->store()->setValue(flagsKey, text);
        m_settings->store()->setValue(choicesKey, text);
        QVERIFY(m_settings->getPeerV2Subscriptions().isEmpty());
        QVERIFY(m_settings->getPeerPoolProtocols().isEmpty());
    }
    // The next write replaces what could not be read.
    m_settings->setPeerV2Subscription(idA, true);
    QCOMPARE(testsupport::storedInSettingsFile(flagsKey).toString(), "{\"" + idA + "\":true}");
}

void TestSubscriptionMemory::removePoolChoice()
{
    m_settings->setPeerPoolProtocol(idA + "|frankfurt", "hysteria2");
    m_settings->setPeerPoolProtocol(idA + "|paris", "wireguard_peer");

    m_settings->removePeerPoolProtocol(idA + "|frankfurt");
    // Read without a sync in between, so the removal itself must have brought the file up to date.
    // The other pool of the same subscription keeps its choice.
    QCOMPARE(testsupport::storedInSettingsFile(choicesKey).toString(), "{\"" + idA + "|paris\":\"wireguard_peer\"}");

    // Nothing to remove: the stored text is left as it is.
    const QString indented = "{\n    \"" + idA + "|paris\": \"wireguard_peer\"\n}\n";
    m_settings->store()->setValue(choicesKey, indented);
    m_settings->store()->sync();
    m_settings->removePeerPoolProtocol(idA + "|frankfurt");
    m_settings->store()->sync();
    QCOMPARE(testsupport::storedInSettingsFile(choicesKey).toString(), indented);
}

// No windows are needed here, so the test runs with a core application only.
QTEST_GUILESS_MAIN(TestSubscriptionMemory)
#include "tst_subscriptionmemory.moc"

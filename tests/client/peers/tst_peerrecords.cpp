// How every record of the peers API's answers is read, as one table: each row names a
// record, gives its JSON object and lists the members it is about with what they must be.

#include "peercard.h"
#include "peerrecords.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QTimeZone>
#include <QVariantMap>

using namespace qelv::peers;

namespace {

// The members are put into a map under their names so that a table row can pick the ones it is
// about. The prefix keeps a nested card's names apart from those of the record around it.
QVariantMap cardMembers(const PeerCard &card, const QString &prefix = QString())
{
    // The sizes are cast to int because size() returns a wider type, and reading() compares the
    // types as well as the values; a plain 2 in a row is an int.
    return {
        {prefix + "cardId", card.cardId},
        {prefix + "pool", card.pool},
        {prefix + "country", card.country},
        {prefix + "countryName", card.countryName},
        {prefix + "proto", card.proto},
        {prefix + "kind", card.kind},
        {prefix + "poolTranslation", int(card.poolTranslation.size())},
        {prefix + "nodes", int(card.nodes.size())},
    };
}

QVariantMap nodeMembers(const PeerNode &node)
{
    return {
        {"endpoint", node.endpoint},
        {"serverPublicKey", node.serverPublicKey},
        {"mtu", node.mtu},
        {"dns", node.dns},
        {"keepalive", node.keepalive},
        {"obfuscation", int(node.obfuscation.size())},
        {"hasObfuscation", node.hasObfuscation},
        {"payload", int(node.payload.size())},
    };
}

// Each record name leads to the fromJson of its own type, so one test body serves all the tables.
// A new record needs a branch here and rows that use its name.
QVariantMap membersOf(const QString &record, const QJsonObject &json)
{
    if (record == "card")
        return cardMembers(PeerCard::fromJson(json));
    if (record == "node")
        return nodeMembers(PeerNode::fromJson(json));
    if (record == "access") {
        const PeerAccess access = PeerAccess::fromJson(json);
        return {{"plan", access.plan},
                {"planTitle", access.planTitle},
                {"protos", access.protos},
                {"expiresAt", access.expiresAt},
                {"trafficLimit", access.trafficLimit},
                {"usedBytes", access.usedBytes}};
    }
    if (record == "info") {
        const PeerInfo peer = PeerInfo::fromJson(json);
        return {{"peerId", peer.peerId},         {"deviceId", peer.deviceId},
                {"proto", peer.proto},           {"address", peer.address},
                {"label", peer.label},           {"revokeReason", peer.revokeReason},
                {"createdAt", peer.createdAt},   {"revokedAt", peer.revokedAt}};
    }
    // The entry and its config both have a card id. The config's members carry the prefix
    // "config.", so "cardId" and "config.cardId" can be checked side by side.
    if (record == "prepared") {
        const PreparedPeer prepared = PreparedPeer::fromJson(json);
        QVariantMap members = cardMembers(prepared.config, "config.");
        // This merges the entry's own members into the map, and no key is overwritten, because
        // those already there start with "config.".
        members.insert({{"cardId", prepared.cardId}, {"peerId", prepared.peerId}, {"address", prepared.address}});
        return members;
    }
    if (record == "skipped") {
        const SkippedCard skipped = SkippedCard::fromJson(json);
        return {{"cardId", skipped.cardId}, {"reason", skipped.reason}};
    }
    // An unknown record name gives an empty map, so the first member a row expects is reported as
    // missing.
    return {};
}

// The traffic numbers are held as 64-bit values, while a literal such as 0 or 52428800 is an int.
// Without this wrapper the type check in reading() would fail although the numbers are equal.
QVariant wide(qint64 value)
{
    return QVariant::fromValue(value);
}

// The expected times are built in UTC. QDateTime compares instants, so they also match a time that
// was read with another offset.
QDateTime utc(int year, int month, int day, int hour, int minute, int second, int msec = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second, msec), QTimeZone::utc());
}

} // namespace

// A single test body runs for all the records; what differs between them lives in the table and in
// membersOf.
class TestPeerRecords : public QObject
{
    Q_OBJECT

private slots:
    void reading_data();
    void reading();
};

// A row needs to list just the members it is about, since the others are not compared. Its JSON
// must be an object at the top level, which reading() checks first.
void TestPeerRecords::reading_data()
{
    QTest::addColumn<QString>("record");
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QVariantMap>("expected");

    // An empty list needs its type: an empty pair of braces in the map would make an invalid
    // QVariant, not an empty QStringList, and would fail the type check.
    const QStringList none;

    // Cards.
    QTest::newRow("card: every member")
        << "card"
        << QByteArray(R"({"card_id":"c-1","pool":"Frankfurt","country":"de","country_name":"Germany",
                          "proto":"ostrelo-wireguard","kind":"peer","pool_translation":{"ru":"Франкфурт"},
                          "nodes":[{},{}]})")
        << QVariantMap{{"cardId", "c-1"},          {"pool", "Frankfurt"},
                       {"country", "de"},          {"countryName", "Germany"},
                       {"proto", "ostrelo-wireguard"}, {"kind", "peer"},
                       {"poolTranslation", 1},     {"nodes", 2}};
    // An absent kind becomes "peer", while the other texts default to empty.
    QTest::newRow("card: an empty object has the defaults")
        << "card" << QByteArray("{}")
        << QVariantMap{{"cardId", ""}, {"pool", ""}, {"proto", ""}, {"kind", "peer"}, {"poolTranslation", 0},
                       {"nodes", 0}};
    // Numbers are not turned into text: 17 gives an empty id, not "17".
    QTest::newRow("card: a card id that is a number is empty")
        << "card" << QByteArray(R"({"card_id":17,"pool":3})") << QVariantMap{{"cardId", ""}, {"pool", ""}};
    // The two texts are treated differently: the protocol keeps its spaces and capitals, so code
    // that compares it has to allow for them, while the kind is already normalised.
    QTest::newRow("card: protocol kept as received; kind trimmed and lower-cased")
        << "card" << QByteArray(R"({"proto":" Hysteria2 ","kind":" HYSTERIA2 "})")
        << QVariantMap{{"proto", " Hysteria2 "}, {"kind", "hysteria2"}};
    QTest::newRow("card: kind that is no text is \"peer\"")
        << "card" << QByteArray(R"({"kind":3})") << QVariantMap{{"kind", "peer"}};
    QTest::newRow("card: kind null is \"peer\"") << "card" << QByteArray(R"({"kind":null})") << QVariantMap{{"kind", "peer"}};
    // The default replaces a value that is missing or no text. An empty string is text, so it is
    // kept, unlike null in the row above.
    QTest::newRow("card: an empty kind stays empty") << "card" << QByteArray(R"({"kind":""})") << QVariantMap{{"kind", ""}};
    // Of the five entries the two objects remain and the string, the null and the number are
    // dropped, so positions in the read list can differ from those in the answer.
    QTest::newRow("card: nodes that are no objects are skipped; a translation that is no object is empty")
        << "card" << QByteArray(R"({"nodes":[{},"x",null,7,{}],"pool_translation":"Paris"})")
        << QVariantMap{{"nodes", 2}, {"poolTranslation", 0}};
    QTest::newRow("card: nodes that are no array give none") << "card" << QByteArray(R"({"nodes":{"a":{}}})")
                                                             << QVariantMap{{"nodes", 0}};

    // Nodes.
    QTest::newRow("node: every member")
        << "node"
        << QByteArray(R"({"endpoint":"198.51.100.7:51820","server_public_key":"c2VydmVy","mtu":1420,"keepalive":15,
                          "dns":["9.9.9.9","1.1.1.1"],"obfuscation":{"jc":4},"payload":{"uuid":"u"}})")
        << QVariantMap{{"endpoint", "198.51.100.7:51820"},
                       {"serverPublicKey", "c2VydmVy"},
                       {"mtu", 1420},
                       {"keepalive", 15},
                       {"dns", QStringList{"9.9.9.9", "1.1.1.1"}},
                       {"obfuscation", 1},
                       {"hasObfuscation", true},
                       {"payload", 1}};
    // These are the values the bad numbers in the rows below fall back to: 1280 for the MTU and 25
    // for the keep-alive.
    QTest::newRow("node: an empty object has the defaults")
        << "node" << QByteArray("{}")
        << QVariantMap{{"endpoint", ""},    {"mtu", 1280},           {"keepalive", 25}, {"dns", none},
                       {"obfuscation", 0}, {"hasObfuscation", false}, {"payload", 0}};
    QTest::newRow("node: mtu as a string of digits is the default")
        << "node" << QByteArray(R"({"mtu":"1420"})") << QVariantMap{{"mtu", 1280}};
    QTest::newRow("node: mtu with a fraction is the default")
        << "node" << QByteArray(R"({"mtu":1420.5})") << QVariantMap{{"mtu", 1280}};
    // Whether a number is whole is decided by its value and not by how it is written: 1400.0
    // passes, while 1420.5 above does not.
    QTest::newRow("node: mtu written with a zero fraction is whole")
        << "node" << QByteArray(R"({"mtu":1400.0})") << QVariantMap{{"mtu", 1400}};
    // 3000000000 is above 2147483647, the largest int. It must give the default and not a wrapped,
    // negative MTU.
    QTest::newRow("node: mtu beyond the int range is the default")
        << "node" << QByteArray(R"({"mtu":3000000000})") << QVariantMap{{"mtu", 1280}};
    // A fraction is refused outright, neither rounded nor cut to 2. The traffic numbers of the
    // access record follow another rule and are truncated.
    QTest::newRow("node: keep-alive with a fraction is 25")
        << "node" << QByteArray(R"({"keepalive":2.5})") << QVariantMap{{"keepalive", 25}};
    QTest::newRow("node: keep-alive true is 25") << "node" << QByteArray(R"({"keepalive":true})")
                                                 << QVariantMap{{"keepalive", 25}};
    // Zero is a whole number, so the reader keeps it. It becomes 25 later, when
    // buildPeerProtoConfig writes the configuration.
    QTest::newRow("node: keep-alive 0 is kept") << "node" << QByteArray(R"({"keepalive":0})")
                                                << QVariantMap{{"keepalive", 0}};
    // The object's presence is what counts: the size is 0 as in the default row, yet the flag is
    // true.
    QTest::newRow("node: an empty obfuscation object still counts")
        << "node" << QByteArray(R"({"obfuscation":{}})") << QVariantMap{{"obfuscation", 0}, {"hasObfuscation", true}};
    QTest::newRow("node: obfuscation null does not count")
        << "node" << QByteArray(R"({"obfuscation":null})") << QVariantMap{{"obfuscation", 0}, {"hasObfuscation", false}};
    QTest::newRow("node: obfuscation as an array does not count")
        << "node" << QByteArray(R"({"obfuscation":[{"jc":4}]})")
        << QVariantMap{{"obfuscation", 0}, {"hasObfuscation", false}};
    QTest::newRow("node: only the address strings of dns are kept, in order")
        << "node" << QByteArray(R"({"dns":["9.9.9.9",1,null,"8.8.8.8"]})")
        << QVariantMap{{"dns", QStringList{"9.9.9.9", "8.8.8.8"}}};
    // A single string is not taken for a list with one entry.
    QTest::newRow("node: dns that is one string gives none")
        << "node" << QByteArray(R"({"dns":"9.9.9.9"})") << QVariantMap{{"dns", none}};
    QTest::newRow("node: texts of other types are empty; a payload array is no payload")
        << "node" << QByteArray(R"({"endpoint":5,"server_public_key":true,"payload":[1]})")
        << QVariantMap{{"endpoint", ""}, {"serverPublicKey", ""}, {"payload", 0}};

    // Plan access.
    QTest::newRow("access: every member")
        << "access"
        << QByteArray(R"({"plan":"premium","plan_title":"Premium","protos":["wireguard","vless"],
                          "expires_at":"2025-03-01T12:30:05Z","traffic_limit":1073741824,"used_bytes":52428800})")
        << QVariantMap{{"plan", "premium"},
                       {"planTitle", "Premium"},
                       {"protos", QStringList{"wireguard", "vless"}},
                       {"expiresAt", utc(2025, 3, 1, 12, 30, 5)},
                       {"trafficLimit", wide(1073741824)},
                       {"usedBytes", wide(52428800)}};
    // The two numbers have different defaults: a missing limit is -1, which cannot be confused
    // with a limit of 0, while missing usage is simply 0.
    QTest::newRow("access: an empty object has the defaults")
        << "access" << QByteArray("{}")
        << QVariantMap{{"plan", ""},          {"planTitle", ""},          {"protos", none},
                       {"expiresAt", QDateTime()}, {"trafficLimit", wide(-1)}, {"usedBytes", wide(0)}};
    // The negative number shows the direction: -2.7 becomes -2, where rounding down would give -3.
    QTest::newRow("access: a fractional traffic limit is truncated toward zero")
        << "access" << QByteArray(R"({"traffic_limit":1536.9,"used_bytes":-2.7})")
        << QVariantMap{{"trafficLimit", wide(1536)}, {"usedBytes", wide(-2)}};
    // 9007199254740993 is 2 to the power of 53 plus 1, which a double cannot hold. Reading it by
    // way of a double would give a number ending in 992, so this row fails if the reader loses the
    // 64-bit path.
    QTest::newRow("access: a whole number above the 32-bit range keeps its full value")
        << "access" << QByteArray(R"({"traffic_limit":5000000000,"used_bytes":9007199254740993})")
        << QVariantMap{{"trafficLimit", wide(5000000000LL)}, {"usedBytes", wide(9007199254740993LL)}};
    // 1e300 does not fit into 64 bits and gives the default instead of the largest possible value.
    // A string of digits is not converted either.
    QTest::newRow("access: numbers as strings and past the 64-bit range are the defaults")
        << "access" << QByteArray(R"({"traffic_limit":"1024","used_bytes":1e300})")
        << QVariantMap{{"trafficLimit", wide(-1)}, {"usedBytes", wide(0)}};
    // All invalid QDateTime values compare equal, so a default-built one can stand for "no date"
    // in the expected map.
    QTest::newRow("access: an empty expiry is an invalid date")
        << "access" << QByteArray(R"({"expires_at":""})") << QVariantMap{{"expiresAt", QDateTime()}};
    QTest::newRow("access: an expiry with milliseconds keeps them")
        << "access" << QByteArray(R"({"expires_at":"2025-03-01T12:30:05.250Z"})")
        << QVariantMap{{"expiresAt", utc(2025, 3, 1, 12, 30, 5, 250)}};
    // 15:30:05.250 at three hours ahead of UTC is 12:30:05.250 in UTC, the same instant as in the
    // row above.
    QTest::newRow("access: an expiry with an offset is that instant")
        << "access" << QByteArray(R"({"expires_at":"2025-03-01T15:30:05.250+03:00"})")
        << QVariantMap{{"expiresAt", utc(2025, 3, 1, 12, 30, 5, 250)}};
    QTest::newRow("access: an unreadable expiry is an invalid date")
        << "access" << QByteArray(R"({"expires_at":"next March"})") << QVariantMap{{"expiresAt", QDateTime()}};
    // Dates are read from text alone; a number is not taken as a count of seconds or milliseconds.
    QTest::newRow("access: an expiry given as a number is an invalid date")
        << "access" << QByteArray(R"({"expires_at":1740832205})") << QVariantMap{{"expiresAt", QDateTime()}};
    QTest::newRow("access: only the string protocols are kept")
        << "access" << QByteArray(R"({"protos":["wireguard",3,{"p":1},"hysteria2"]})")
        << QVariantMap{{"protos", QStringList{"wireguard", "hysteria2"}}};

    // Issued peers.
    QTest::newRow("info: every member")
        << "info"
        << QByteArray(R"({"peer_id":"p-7","device_id":"d-1","proto":"wireguard","address":"10.8.0.7",
                          "label":"laptop","revoke_reason":"replaced","created_at":"2025-01-02T03:04:05.006Z",
                          "revoked_at":"2025-02-03T04:05:06Z"})")
        << QVariantMap{{"peerId", "p-7"},       {"deviceId", "d-1"},
                       {"proto", "wireguard"},  {"address", "10.8.0.7"},
                       {"label", "laptop"},     {"revokeReason", "replaced"},
                       {"createdAt", utc(2025, 1, 2, 3, 4, 5, 6)}, {"revokedAt", utc(2025, 2, 3, 4, 5, 6)}};
    // The creation time is absent and the revocation time is null, and both must end as an invalid
    // date.
    QTest::newRow("info: an empty object has the defaults; a null date is invalid")
        << "info" << QByteArray(R"({"revoked_at":null})")
        << QVariantMap{{"peerId", ""}, {"address", ""}, {"createdAt", QDateTime()}, {"revokedAt", QDateTime()}};

    // Prepared peers.
    QTest::newRow("prepared: a config without a card id gets the entry's")
        << "prepared"
        << QByteArray(R"({"card_id":"c-1","peer_id":"p-1","address":"10.8.0.2/32",
                          "config":{"pool":"Tokyo","kind":"Client_Config","nodes":[{}]}})")
        << QVariantMap{{"cardId", "c-1"},          {"peerId", "p-1"},          {"address", "10.8.0.2/32"},
                       {"config.cardId", "c-1"},   {"config.pool", "Tokyo"},   {"config.kind", "client_config"},
                       {"config.nodes", 1}};
    // The entry's id is a fallback and must not replace an id the config brings along.
    QTest::newRow("prepared: a config's own card id is kept")
        << "prepared" << QByteArray(R"({"card_id":"c-1","config":{"card_id":"c-own"}})")
        << QVariantMap{{"cardId", "c-1"}, {"config.cardId", "c-own"}};
    // The id is filled in even when the config could not be read, so the card can still be matched
    // to its entry. The rest of it has the defaults of an empty object.
    QTest::newRow("prepared: a config that is no object is an empty card under the entry's id")
        << "prepared" << QByteArray(R"({"card_id":"c-1","config":"[Interface]"})")
        << QVariantMap{{"config.cardId", "c-1"}, {"config.kind", "peer"}, {"config.pool", ""}, {"config.nodes", 0}};
    // With no id in the entry there is nothing to hand down, and the config's id stays empty as
    // well.
    QTest::newRow("prepared: an empty entry has the defaults")
        << "prepared" << QByteArray("{}")
        << QVariantMap{{"cardId", ""}, {"peerId", ""}, {"address", ""}, {"config.cardId", ""}, {"config.kind", "peer"}};

    // Skipped cards.
    QTest::newRow("skipped: both members") << "skipped" << QByteArray(R"({"card_id":"c-9","reason":"limit"})")
                                           << QVariantMap{{"cardId", "c-9"}, {"reason", "limit"}};
    QTest::newRow("skipped: a reason that is no text is empty")
        << "skipped" << QByteArray(R"({"card_id":"c-9","reason":{"code":3}})")
        << QVariantMap{{"cardId", "c-9"}, {"reason", ""}};
}

// The row's JSON is parsed, read into the named record and flattened to a map, then each expected
// member is looked up in that map.
void TestPeerRecords::reading()
{
    QFETCH(QString, record);
    QFETCH(QByteArray, json);
    QFETCH(QVariantMap, expected);

    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    // Without this check a typing error in a row's JSON would give an empty object, and a row that
    // expects defaults would pass for the wrong reason.
    QVERIFY2(document.isObject(), qPrintable(error.errorString()));
    const QVariantMap members = membersOf(record, document.object());
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        // value() returns an invalid QVariant for an unknown key, so this check comes first and a
        // misspelt member is reported by its name.
        QVERIFY2(members.contains(it.key()), qPrintable(it.key()));
        const QVariant actual = members.value(it.key());
        // QVariant converts between number types when it compares, so an int 0 would equal a
        // 64-bit 0. Comparing the types first catches a member whose type has changed.
        QVERIFY2(actual.metaType() == it.value().metaType(), qPrintable(it.key()));
        QCOMPARE(actual, it.value());
    }
}

QTEST_GUILESS_MAIN(TestPeerRecords)
#include "tst_peerrecords.moc"

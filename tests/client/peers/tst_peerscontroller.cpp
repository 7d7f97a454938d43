// The peers API client against the local test gateway: what each operation sends (as the
// gateway decrypts it), how answers are read, what a failure leaves behind, and what
// reaches the log.

#include "gatewaycontroller.h"
#include "messagelog.h"
#include "peerscontroller.h"
#include "testgateway.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using qelv::ErrorCode;
using namespace qelv::peers;
using testsupport::MessageLog;
using testsupport::RefusedPort;
using testsupport::TestGateway;
using Reply = TestGateway::Reply;

namespace {

// This is passed to each GatewayController built below.
constexpr int requestTimeoutMs = 20000;
// These names are the keys of the tables below and select the call in run() and the format in
// summary(). A new operation must be added in all these places, since a missing table entry
// quietly yields an empty value.
const QStringList operations{"locations", "create", "delete", "prepare", "resync"};
// The placeholder is kept here because the log lines print the template as it stands, with "%1"
// not filled in. pathOf() does the filling.
const QHash<QString, QString> templates{
    {"locations", "%1v1/locations"},   {"create", "%1v1/peers"},          {"delete", "%1v1/peers/delete"},
    {"prepare", "%1v1/peers/prepare"}, {"resync", "%1v1/peers/resync"},
};

// The path the test gateway sees for an operation.
QString pathOf(const QString &operation)
{
    // The placeholder stands for the base URL, of which a slash is left in the path: "%1v1/peers"
    // becomes "/v1/peers".
    return QString(templates.value(operation)).replace("%1", "/");
}

// What each operation writes to, filled with values no answer holds.
struct Outputs
{
    QList<PeerCard> cards;
    QList<PeerAccess> access;
    PeerInfo peer;
    QList<PreparedPeer> prepared;
    QList<SkippedCard> skipped;
    // The start value differs from both a real count and the 0 expected after a failure, so a call
    // that never wrote the count is noticed.
    int published = -1;

    // Every list starts with one entry marked "kept". This lets a test tell a list that was
    // cleared from one that was left alone, which an empty start could not show.
    Outputs()
    {
        PeerCard card;
        card.cardId = "kept";
        cards = {card};
        PeerAccess plan;
        plan.plan = "kept";
        access = {plan};
        peer.peerId = "kept";
        PreparedPeer entry;
        entry.cardId = "kept";
        prepared = {entry};
        SkippedCard skip;
        skip.cardId = "kept";
        skipped = {skip};
    }
};

// The arguments, by position: subscription id, then the operation's own texts in the order
// of its parameters (create: device uid, card id, public key, label; delete: peer id;
// prepare: device uid, public key, device name, platform; resync: device uid, public key).
ErrorCode run(PeersController &peers, const QString &operation, const QStringList &args, const QStringList &pools,
              Outputs &out)
{
    // value() gives an empty text for a position that was not supplied, where at() would be an
    // invalid access. A row with too few arguments therefore sends empty ones.
    const auto arg = [&args](int index) { return args.value(index); };
    if (operation == "locations")
        return peers.fetchLocations(arg(0), out.cards, out.access);
    if (operation == "create")
        return peers.createPeer(arg(0), arg(1), arg(2), arg(3), arg(4), out.peer);
    if (operation == "delete")
        return peers.deletePeer(arg(0), arg(1));
    // The pools matter to this call and to resync; the other operations ignore them.
    if (operation == "prepare")
        return peers.preparePeers(arg(0), arg(1), arg(2), arg(3), arg(4), pools, out.prepared, out.skipped);
    if (operation == "resync")
        return peers.resyncPeers(arg(0), arg(1), arg(2), pools, out.published);
    // qFatal ends the program, which is why no return value follows for an unknown name.
    qFatal("unknown operation");
}

// The order and number of texts follow the parameters that run() passes on, so a changed signature
// must be carried over to both places.
const QHash<QString, QStringList> typicalArgs{
    {"locations", {"sub-1"}},
    {"create", {"sub-1", "device-1", "card-1", "cHVibGlj", "laptop"}},
    {"delete", {"sub-1", "peer-1"}},
    {"prepare", {"sub-1", "device-1", "cHVibGlj", "laptop", "windows"}},
    {"resync", {"sub-1", "device-1", "cHVibGlj"}},
};

// One pool is handed over for each operation, so tests that loop over all of them need no special
// cases.
ErrorCode runTypical(PeersController &peers, const QString &operation, Outputs &out)
{
    return run(peers, operation, typicalArgs.value(operation), {"Frankfurt"}, out);
}

// The outputs of an operation in a few words.
QString summary(const QString &operation, const Outputs &out)
{
    // The texts keep the order of the lists, so comparing a summary also checks the order of the
    // entries. An entry with an empty text still leaves its comma: the plans "premium" and "" give
    // "premium,".
    QStringList parts;
    if (operation == "locations") {
        QStringList ids, plans;
        for (const PeerCard &card : out.cards)
            ids << card.cardId;
        for (const PeerAccess &plan : out.access)
            plans << plan.plan;
        return "cards=" + ids.join(',') + " access=" + plans.join(',');
    }
    if (operation == "create")
        return "peer=" + out.peer.peerId + "@" + out.peer.address;
    if (operation == "delete")
        return QString();
    // A prepared entry is written as card id, peer id and the config's card id with slashes
    // between them, so an entry with nothing in it appears as "//".
    if (operation == "prepare") {
        QStringList entries, skips;
        for (const PreparedPeer &entry : out.prepared)
            entries << entry.cardId + "/" + entry.peerId + "/" + entry.config.cardId;
        for (const SkippedCard &skip : out.skipped)
            skips << skip.cardId + ":" + skip.reason;
        return "prepared=" + entries.join(',') + " skipped=" + skips.join(',');
    }
    // The operations above have all returned by now, so what is left is the count from resync.
    return "published=" + QString::number(out.published);
}

// These are the summaries of a fresh Outputs, except for resync. Only the card id of the prepared
// entry is filled in, which gives "kept//", and the skipped card has no reason after its colon.
const QHash<QString, QString> untouched{
    {"locations", "cards=kept access=kept"},
    {"create", "peer=kept@"},
    {"delete", ""},
    {"prepare", "prepared=kept// skipped=kept:"},
    {"resync", "published=0"}, // the count is 0 after every failure
};

// A text that is not a JSON object gives an empty object without an error, so the expected texts
// in the table have to be valid JSON.
QJsonObject object(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

} // namespace

// The test gateway is shared, while the client objects and outputs are built anew for each call
// sequence, so no state of a client passes from one row to the next.
class TestPeersController : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void requestBody_data();
    void requestBody();
    void answerReading_data();
    void answerReading();
    void failure_data();
    void failure();
    void logLine_data();
    void logLine();

private:
    // It is started once for the whole run, and each test sets the replies it needs by path.
    TestGateway m_gateway;
};

// If this fails, Qt Test runs none of the test slots, which could not reach a gateway anyway.
void TestPeersController::initTestCase()
{
    QVERIFY(m_gateway.start());
}

// Qt Test calls this before each row. requestBody counts the requests and logLine looks at the
// first one, so requests of an earlier row must be gone.
void TestPeersController::init()
{
    m_gateway.clear();
}

// The expected body is compared as a JSON object: the order of keys and the line breaks in the
// table do not matter, but a key too many or too few does.
void TestPeersController::requestBody_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("pools");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("locations: the subscription only")
        << "locations" << QStringList{"sub-1"} << QStringList() << QByteArray(R"({"subscription_id":"sub-1"})");
    QTest::newRow("create: with a public key and a label")
        << "create" << QStringList{"sub-1", "device-1", "card-1", "cHVibGlj", "laptop"} << QStringList()
        << QByteArray(R"({"subscription_id":"sub-1","device_uid":"device-1","card_id":"card-1",
                          "public_key":"cHVibGlj","label":"laptop"})");
    // An optional text that is empty must not appear as a key at all. Sending it with an empty
    // value would fail here.
    QTest::newRow("create: an empty public key and label are left out")
        << "create" << QStringList{"sub-1", "device-1", "card-1", "", ""} << QStringList()
        << QByteArray(R"({"subscription_id":"sub-1","device_uid":"device-1","card_id":"card-1"})");
    QTest::newRow("create: a label without a public key")
        << "create" << QStringList{"sub-1", "device-1", "card-1", "", "laptop"} << QStringList()
        << QByteArray(R"({"subscription_id":"sub-1","device_uid":"device-1","card_id":"card-1","label":"laptop"})");
    QTest::newRow("delete: the subscription and the peer")
        << "delete" << QStringList{"sub-1", "peer-1"} << QStringList()
        << QByteArray(R"({"subscription_id":"sub-1","peer_id":"peer-1"})");
    // Four names go in and two come out: "  Frankfurt " loses its spaces, the empty and the blank
    // name vanish, and "Tokyo" stays second.
    QTest::newRow("prepare: every member; pools trimmed, blank ones dropped")
        << "prepare" << QStringList{"sub-1", "device-1", "cHVibGlj", "laptop", "windows"}
        << QStringList{"  Frankfurt ", "", "   ", "Tokyo"}
        << QByteArray(R"({"subscription_id":"sub-1","device_uid":"device-1","public_key":"cHVibGlj",
                          "device_name":"laptop","platform":"windows","pools":["Frankfurt","Tokyo"]})");
    QTest::newRow("prepare: one padded name, one empty and one blank entry")
        << "prepare" << QStringList{"sub-1", "device-1", "cHVibGlj", "", ""} << QStringList{" Paris  ", "", "  "}
        << QByteArray(R"({"subscription_id":"sub-1","device_uid":"device-1","public_key":"cHVibGlj",
                          "pools":["Paris"]})");
    // Once the blank names are dropped nothing is left, and then the "pools" key is omitted rather
    // than sent as an empty array. The tab shows that other white space than the space counts as
    // blank.
    QTest::newRow("prepare: only blank pools send no pools; empty name and platform left out")
        << "prepare" << QStringList{"sub-1", "device-1", "cHVibGlj", "", ""} << QStringList{"", " \t "}
        << QByteArray(R"({"subscription_id":"sub-1","device_uid":"device-1","public_key":"cHVibGlj"})");
    QTest::newRow("prepare: no pools at all")
        << "prepare" << QStringList{"sub-1", "device-1", "cHVibGlj", "", "windows"} << QStringList()
        << QByteArray(R"({"subscription_id":"sub-1","device_uid":"device-1","public_key":"cHVibGlj",
                          "platform":"windows"})");
    QTest::newRow("resync: every member")
        << "resync" << QStringList{"sub-1", "device-1", "cHVibGlj"} << QStringList{"Tokyo "}
        << QByteArray(R"({"subscription_id":"sub-1","public_key":"cHVibGlj","device_uid":"device-1",
                          "pools":["Tokyo"]})");
    // The device uid is optional for resync: with an empty one the subscription and the public key
    // go out alone.
    QTest::newRow("resync: an empty device uid is left out")
        << "resync" << QStringList{"sub-1", "", "cHVibGlj"} << QStringList()
        << QByteArray(R"({"subscription_id":"sub-1","public_key":"cHVibGlj"})");
}

void TestPeersController::requestBody()
{
    QFETCH(QString, operation);
    QFETCH(QStringList, args);
    QFETCH(QStringList, pools);
    QFETCH(QByteArray, expected);

    // An empty object is enough of an answer for all five operations to succeed, so the test can
    // concentrate on what was sent.
    m_gateway.setReply(pathOf(operation), Reply::json(QJsonObject()));
    GatewayController gateway(m_gateway.baseUrl(), false, requestTimeoutMs, false);
    PeersController peers(&gateway);
    Outputs out;
    QCOMPARE(run(peers, operation, args, pools, out), ErrorCode::NoError);

    // This counts the requests to all paths, so a repeated or additional call would fail here.
    QCOMPARE(m_gateway.requests().size(), 1);
    // If the one request went to another path, value(0) returns a default Request instead of
    // reading past the end of the list.
    const TestGateway::Request request = m_gateway.requestsTo(pathOf(operation)).value(0);
    QVERIFY2(request.envelopeError.isEmpty(), qPrintable(request.envelopeError));
    // The payload is what the gateway found after decrypting the request, so the encryption on the
    // way is covered as well.
    QCOMPARE(request.payloadJson(), object(expected));
}

// The expected texts have the format of summary(). Since the outputs start as "kept", an empty
// text after the equals sign proves that the list was cleared.
void TestPeersController::answerReading_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("alsoWrapped"); // read the same inside {"response": ...}
    QTest::addColumn<QString>("expected");

    // Of six pool entries c1 and c2 remain; an empty, a missing and a numeric id all count as no
    // id, and "c9" is no object. Access entries are not filtered by content, so the empty object
    // stays as an empty plan after the comma.
    QTest::newRow("locations: cards without a card id and entries that are no objects are dropped")
        << "locations"
        << QByteArray(R"({"pools":[{"card_id":"c1"},{"card_id":""},{"pool":"no id"},{"card_id":7},"c9",
                                   {"card_id":"c2"}],
                          "access":[{"plan":"premium"},"free",{}]})")
        << true << "cards=c1,c2 access=premium,";
    QTest::newRow("locations: an answer without the keys empties both lists")
        << "locations" << QByteArray("{}") << true << "cards= access=";
    QTest::newRow("locations: an empty pools array")
        << "locations" << QByteArray(R"({"pools":[]})") << true << "cards= access=";
    // This row brings its own "response", so it is not wrapped a second time. The inner list is
    // empty and the outer card must not be used to fill it.
    QTest::newRow("locations: \"response\" holding an object is read in place of the outer object")
        << "locations" << QByteArray(R"({"response":{"pools":[]},"pools":[{"card_id":"outer"}]})") << false
        << "cards= access=";
    QTest::newRow("locations: \"response\" holding a string leaves the outer object")
        << "locations" << QByteArray(R"({"response":"ok","pools":[{"card_id":"outer"}]})") << false
        << "cards=outer access=";
    QTest::newRow("locations: \"response\" holding an array leaves the outer object")
        << "locations" << QByteArray(R"({"response":[{"pools":[]}],"pools":[{"card_id":"outer"}]})") << false
        << "cards=outer access=";
    QTest::newRow("create: the issued peer")
        << "create" << QByteArray(R"({"peer":{"peer_id":"p-7","address":"10.8.0.7"}})") << true << "peer=p-7@10.8.0.7";
    // The call still succeeds when no peer came back, and the caller's object is unchanged. A
    // caller cannot take success alone as proof that a peer was filled in.
    QTest::newRow("create: no peer in the answer leaves the caller's")
        << "create" << QByteArray(R"({"status":"ok"})") << true << "peer=kept@";
    QTest::newRow("create: a peer that is no object leaves the caller's")
        << "create" << QByteArray(R"({"peer":"p-7"})") << true << "peer=kept@";
    QTest::newRow("delete: nothing is read") << "delete" << QByteArray(R"({"deleted":true})") << true << "";
    // Unlike the location cards, entries without an id are kept: the empty object becomes "//".
    // The string and the number are dropped because they are no objects, and "c2//own" has an
    // empty peer id and the config's own card id.
    QTest::newRow("prepare: entries in order, none filtered; a config without card id takes the entry's")
        << "prepare"
        << QByteArray(R"({"prepared":[{"card_id":"c1","peer_id":"p1","config":{"kind":"peer"}},{},"junk",
                                      {"card_id":"c2","config":{"card_id":"own"}}],
                          "skipped":[{"card_id":"c9","reason":"limit"},3]})")
        << true << "prepared=c1/p1/c1,//,c2//own skipped=c9:limit";
    QTest::newRow("prepare: an answer without the keys empties both lists")
        << "prepare" << QByteArray("{}") << true << "prepared= skipped=";
    QTest::newRow("resync: the published count") << "resync" << QByteArray(R"({"published":3})") << true << "published=3";
    QTest::newRow("resync: a count given as a string is 0")
        << "resync" << QByteArray(R"({"published":"3"})") << true << "published=0";
    // The count is not cut to 2. A value that is not a whole number is treated like a missing one.
    QTest::newRow("resync: a fractional count is 0")
        << "resync" << QByteArray(R"({"published":2.5})") << true << "published=0";
}

void TestPeersController::answerReading()
{
    QFETCH(QString, operation);
    QFETCH(QByteArray, answer);
    QFETCH(bool, alsoWrapped);
    QFETCH(QString, expected);

    QList<QByteArray> forms{answer};
    // The same text is wrapped by joining strings, so both forms hold identical content and must
    // give the same summary.
    if (alsoWrapped)
        forms << R"({"response":)" + answer + "}";
    // as_const keeps the loop from detaching the Qt list, which a loop over a non-const list could
    // do.
    for (const QByteArray &form : std::as_const(forms)) {
        m_gateway.setReply(pathOf(operation), Reply::json(form));
        GatewayController gateway(m_gateway.baseUrl(), false, requestTimeoutMs, false);
        PeersController peers(&gateway);
        // New outputs for each form bring back the "kept" entries; otherwise the second form could
        // pass on what the first one left.
        Outputs out;
        QCOMPARE(runTypical(peers, operation, out), ErrorCode::NoError);
        QCOMPARE(summary(operation, out), expected);
        QCOMPARE(peers.lastHttpStatus(), 200);
        // The error text must be empty after a success, because it is reserved for failed calls.
        QCOMPARE(peers.lastError(), QString());
    }
}

// The codes are written as plain numbers and compared with the ErrorCode cast to int, so
// renumbering the enum would show up here.
void TestPeersController::failure_data()
{
    QTest::addColumn<bool>("refused"); // no server at the base URL
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("httpStatus");
    QTest::addColumn<QString>("lastError");

    QTest::newRow("an array answer") << false << Reply::json(QByteArray("[1,2]")) << 1102 << 200 << "[1,2]";
    QTest::newRow("a bare null") << false << Reply::json(QByteArray("null")) << 1102 << 200 << "null";
    QTest::newRow("a bare number") << false << Reply::json(QByteArray("42")) << 1102 << 200 << "42";
    // The body is 10 times 100 = 1000 bytes and the expected text 10 times 30 = 300, so the error
    // text is the beginning of the body cut at that length.
    const QByteArray text = QByteArray("abcdefghij").repeated(100);
    QTest::newRow("1000 bytes that are no JSON: the first 300 are kept")
        << false << Reply::json(text) << 1102 << 200 << QString::fromLatin1(QByteArray("abcdefghij").repeated(30));
    QTest::newRow("broken JSON") << false << Reply::json(QByteArray(R"({"pools":[)")) << 1102 << 200
                                 << R"({"pools":[)";
    const QByteArray conflict = R"({"http_status":409,"message":"peer limit reached"})";
    // The gateway answers 409 both as the HTTP status and inside the body, and the whole body is
    // kept as the error text.
    QTest::newRow("a conflict: the gateway's code and its error answer")
        << false << Reply::json(conflict, 409) << 1108 << 409 << QString::fromLatin1(conflict);
    const QByteArray notFound = R"({"http_status":404,"message":"subscription not found"})";
    QTest::newRow("not found") << false << Reply::json(notFound, 404) << 1109 << 404 << QString::fromLatin1(notFound);
    // This has the same code as the row without a server; the HTTP status, 500 against 0, is what
    // tells them apart. A body that could not be decrypted is not passed on as error text.
    QTest::newRow("a server error whose body does not decrypt: no error text")
        << false << Reply::plain("internal error, try later", 500) << 1100 << 500 << "";
    // The HTTP status alone does not make a success: it is 200, yet the call ends with its own
    // code and no text.
    QTest::newRow("a success that does not decrypt") << false << Reply::plain("not an encrypted answer") << 1106
                                                     << 200 << "";
    // The reply is a placeholder, because the request goes to the refused port and never reaches
    // the test gateway.
    QTest::newRow("no server: no HTTP status") << true << Reply() << 1100 << 0 << "";
}

// Each row is run for all operations, so they have to agree on code, status, error text and
// untouched outputs.
void TestPeersController::failure()
{
    QFETCH(bool, refused);
    QFETCH(Reply, reply);
    QFETCH(int, code);
    QFETCH(int, httpStatus);
    QFETCH(QString, lastError);

    RefusedPort port;
    for (const QString &operation : operations) {
        m_gateway.setReply(pathOf(operation), reply);
        GatewayController gateway(refused ? port.baseUrl() : m_gateway.baseUrl(), false, requestTimeoutMs, false);
        PeersController peers(&gateway);
        // The earlier call needs a gateway that answers, so this part is left out when the port
        // refuses connections.
        if (!refused) {
            // What an earlier call left must not linger.
            m_gateway.queueReply(pathOf("delete"), Reply::json(QByteArray(R"("stale")"), 201));
            // The answer is valid JSON but a bare string, so the call fails and leaves status 201
            // and its text behind. No row expects these values, which makes a leftover easy to
            // spot. For delete itself the queued reply must be used up here, before the row's own
            // reply.
            QCOMPARE(peers.deletePeer("sub-1", "peer-0"), ErrorCode::ApiConfigEmptyError);
            QCOMPARE(peers.lastHttpStatus(), 201);
            QCOMPARE(peers.lastError(), QString(R"("stale")"));
        }

        Outputs out;
        QCOMPARE(int(runTypical(peers, operation, out)), code);
        QCOMPARE(peers.lastHttpStatus(), httpStatus);
        QCOMPARE(peers.lastError(), lastError);
        // A failed call must not clear or half fill what the caller passed in. The count from
        // resync is the exception and becomes 0.
        QCOMPARE(summary(operation, out), untouched.value(operation));
    }
}

void TestPeersController::logLine_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<QString>("line");

    // The marker stands in every argument and in every answer; no log line may carry it.
    const QByteArray ok = R"({"response":{"pools":[{"card_id":"marker-5d2a"}],"peer":{"peer_id":"marker-5d2a"},
                              "prepared":[{"card_id":"marker-5d2a"}],"published":1,"note":"marker-5d2a"}})";
    // The size is taken from the text itself, line breaks included, so the expected log line
    // follows when the answer is edited.
    const QString bytes = QString::number(ok.size());
    // The answer holds the keys of several operations at once, so the same reply serves all five,
    // and each reads its own part.
    for (const QString &operation : operations) {
        const QString path = "\"" + templates.value(operation) + "\"";
        // For delete the line reads: [PEERS] call "%1v1/peers/delete" -> 0 http 200 bytes,
        // followed by the size. The template is logged in quotes instead of the real address.
        QTest::addRow("%s: success", qPrintable(operation))
            << operation << Reply::json(ok) << "[PEERS] call " + path + " -> 0 http 200 bytes " + bytes;
    }
    // The message in the error answer carries the marker too. It may reach the caller through
    // lastError(), but the log gets no more than the code, the status and the size.
    const QByteArray conflict = R"({"http_status":409,"message":"limit for marker-5d2a"})";
    QTest::newRow("create: a conflict") << "create" << Reply::json(conflict, 409)
                                        << "[PEERS] call \"%1v1/peers\" -> 1108 http 409 bytes "
                                               + QString::number(conflict.size());
    const QByteArray page = "<p>marker-5d2a is not JSON</p>";
    // The line shows code 0 although the answer cannot be read, and the failure table expects 1102
    // for such a body. So the logged code is that of the exchange with the gateway and not the
    // operation's final result.
    QTest::newRow("prepare: an answer that is no JSON")
        << "prepare" << Reply::json(page)
        << "[PEERS] call \"%1v1/peers/prepare\" -> 0 http 200 bytes " + QString::number(page.size());
}

void TestPeersController::logLine()
{
    QFETCH(QString, operation);
    QFETCH(Reply, reply);
    QFETCH(QString, line);

    const QString marker = "marker-5d2a";
    m_gateway.setReply(pathOf(operation), reply);
    GatewayController gateway(m_gateway.baseUrl(), false, requestTimeoutMs, false);
    PeersController peers(&gateway);
    Outputs out;
    // Five texts cover the longest parameter lists, those of create and prepare; the other
    // operations use the first few.
    const QStringList args{marker, marker, marker, marker, marker};
    {
        // The log exists just for this block, so it is limited to the messages of the one call.
        MessageLog log;
        run(peers, operation, args, {marker}, out);
        // The comparison with a list of one line demands exactly one debug message with this tag,
        // so a second line would fail even if it were harmless.
        QCOMPARE(log.messages(QtDebugMsg).filter("[PEERS]"), QStringList{line});
        // All captured messages are searched, not just the tagged ones. The Base64 form is looked
        // for as well, since a value could reach the log in that encoding.
        for (const QString &message : log.all())
            QVERIFY2(!message.contains(marker) && !message.contains(marker.toLatin1().toBase64()), qPrintable(message));
    }
    // The marker did go out and come back: the check above could have seen it.
    QVERIFY(m_gateway.requests().value(0).payload.contains(marker.toLatin1()));
    // The first check looked at the decrypted request and this one looks at the reply. If either
    // had lost the marker, its absence from the log would prove nothing.
    QVERIFY(reply.body.contains(marker.toLatin1()));
}

QTEST_GUILESS_MAIN(TestPeersController)
#include "tst_peerscontroller.moc"

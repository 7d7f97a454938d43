// Location cards as server rows: the vocabulary of protocols, containers and kinds, the
// grouping of cards into pools, the numbering of pools that would show one name, the row a
// pool becomes (against rows written out in full), the stored form of a node and the
// readers of a stored row.

#include "cardrows.h"

#include "jsontesting.h"
#include "messagelog.h"

#include <QJsonDocument>
#include <QTest>

using namespace qelv::peers;
using testsupport::MessageLog;

namespace {

// Expected in a row twice: as peerSubscriptionId and as the api_key inside api_config's auth_data.
const QString subscription = QStringLiteral("2f1c7d0e-8a4b-4c3e-9d2f-1a2b3c4d5e6f");
// sha256sum of [{"auth":"secret-auth","port":443,"server":"198.51.100.9"}]
const QString hysteriaPayloadHash = QStringLiteral("d1df87a0296c2980c873000e5fd09758b4284b21e677db6d11e4f6767f56dca0");

// The fixtures quote with ' instead of ", which spares them the escaping in C++ strings;
// jsonFixture reads that form.
QJsonObject json(const char *text)
{
    return jsontesting::jsonFixture(text);
}

// Goes through the same parser as an answer of the service, so tests that start from a fixture
// rely on PeerCard::fromJson as well.
PeerCard cardOf(const char *answerJson)
{
    return PeerCard::fromJson(json(answerJson));
}

// Sets three members directly and skips the parser. The card has no nodes, kind or translation,
// and with proto left empty its protocol can only come from the card id.
PeerCard card(const QString &cardId, const QString &proto = QString(), const QString &pool = QString())
{
    PeerCard made;
    made.cardId = cardId;
    made.proto = proto;
    made.pool = pool;
    return made;
}

// The Frankfurt pool as the service sends it: an owg card with three nodes (two on one
// host, one without a port) and a Hysteria2 card whose node carries a payload.
const char frankfurtOwg[] = R"({'card_id': 'de-fra:ostrelo_peer', 'pool': 'Frankfurt', 'proto': 'ostrelo_peer',
    'kind': 'peer', 'country': 'DE', 'country_name': 'Germany',
    'pool_translation': {'en': 'Frankfurt', 'ru': 'Франкфурт'},
    'nodes': [
        {'endpoint': '203.0.113.5:51820', 'server_public_key': 'S1key=', 'mtu': 1380, 'dns': ['9.9.9.9'],
         'keepalive': 21, 'obfuscation': {'Jc': '4'}},
        {'endpoint': '203.0.113.5:51821', 'server_public_key': 'S2key='},
        {'endpoint': '203.0.113.7'}]})";
// Shares the 'de-fra' before the ':' with the owg card, which is what puts both into one pool. Its
// node has no DNS servers, MTU or keepalive, so the expected texts below show the defaults for
// them.
const char frankfurtHysteria[] = R"({'card_id': 'de-fra:hysteria2', 'pool': 'Frankfurt', 'proto': 'hysteria2',
    'kind': 'client_config', 'country': 'DE', 'country_name': 'Germany',
    'pool_translation': {'en': 'Frankfurt', 'ru': 'Франкфурт'},
    'nodes': [{'endpoint': '198.51.100.9:443',
               'payload': {'server': '198.51.100.9', 'port': 443, 'auth': 'secret-auth'}}]})";

const char owgVariant[] = R"({'cardId': 'de-fra:ostrelo_peer', 'proto': 'ostrelo_peer', 'protocol': 'owg',
    'protocolKey': 'owg', 'container': 'ostrelo-owg', 'kind': 'peer', 'country': 'DE', 'countryName': 'Germany',
    'payloadHash': '',
    'nodes': [
        {'endpoint': '203.0.113.5:51820', 'serverPublicKey': 'S1key=', 'mtu': 1380, 'dns': ['9.9.9.9'],
         'keepalive': 21, 'obfuscation': {'Jc': '4'}, 'hasObfuscation': true},
        {'endpoint': '203.0.113.5:51821', 'serverPublicKey': 'S2key=', 'mtu': 1280, 'dns': [], 'keepalive': 25,
         'obfuscation': {}, 'hasObfuscation': false},
        {'endpoint': '203.0.113.7', 'serverPublicKey': '', 'mtu': 1280, 'dns': [], 'keepalive': 25,
         'obfuscation': {}, 'hasObfuscation': false}]})";
// Here protocol and protocolKey differ: the card speaks hysteria2, but its configuration is filed
// under 'xray', the key that goes with the ostrelo-xray container. The hash is the same value as
// hysteriaPayloadHash, written out again because the fixture is one literal.
const char hysteriaVariant[] = R"({'cardId': 'de-fra:hysteria2', 'proto': 'hysteria2', 'protocol': 'hysteria2',
    'protocolKey': 'xray', 'container': 'ostrelo-xray', 'kind': 'client_config', 'country': 'DE',
    'countryName': 'Germany',
    'payloadHash': 'd1df87a0296c2980c873000e5fd09758b4284b21e677db6d11e4f6767f56dca0',
    'nodes': [{'endpoint': '198.51.100.9:443', 'serverPublicKey': '', 'mtu': 1280, 'dns': [], 'keepalive': 25,
               'obfuscation': {}, 'hasObfuscation': false,
               'payload': {'server': '198.51.100.9', 'port': 443, 'auth': 'secret-auth'}}]})";

// The Xray client configuration of the Hysteria2 node, as the configuration builders
// write it.
const char hysteriaClientConfig[] = R"({'outbounds': [{'protocol': 'hysteria2',
    'settings': {'servers': [{'address': '198.51.100.9', 'port': 443, 'password': 'secret-auth',
                              'serverName': '198.51.100.9'}]},
    'streamSettings': {'network': 'udp', 'security': 'tls',
                       'tlsSettings': {'serverName': '198.51.100.9', 'fingerprint': 'chrome', 'alpn': ['h3'],
                                       'allowInsecure': false}}}]})";

// The row tests pick cards by position: index 0 is the owg card and index 1 the Hysteria2 one.
// Swapping the two fixtures' roles or changing a card id's prefix would break them.
CardPool frankfurtPool()
{
    return groupCardsByPool({cardOf(frankfurtOwg), cardOf(frankfurtHysteria)}).first();
}

// In the order of the pool's cards. buildPoolRow gets these written-out variants rather than
// computed ones; peerPoolRow checks that cardVariantJson gives the same.
QJsonArray frankfurtVariants()
{
    return QJsonArray{json(owgVariant), json(hysteriaVariant)};
}

// Node records compared member by member.
QVariantMap members(const PeerNode &node)
{
    // As one map, a single QCOMPARE covers all the listed members. A member added to PeerNode has
    // to be added here and to the defaults in nodeFromJsonIsLenient, or these tests won't notice
    // when it gets lost.
    return {{"endpoint", node.endpoint},   {"serverPublicKey", node.serverPublicKey},
            {"mtu", node.mtu},             {"dns", node.dns},
            {"keepalive", node.keepalive}, {"obfuscation", node.obfuscation},
            {"hasObfuscation", node.hasObfuscation}, {"payload", node.payload}};
}

// Keeps the pool's order, so comparing the result checks the sorting as well as which cards are in
// the pool.
QStringList cardIdsOf(const CardPool &pool)
{
    QStringList ids;
    for (const PeerCard &each : pool.cards)
        ids.append(each.cardId);
    return ids;
}

} // namespace

// Qt Test runs a slot once for each row its _data partner adds, and a slot without a partner once.
// The class holds no data, so no case depends on what an earlier one left behind.
class TestCardRows : public QObject
{
    Q_OBJECT

private slots:
    void cardProtocol_data();
    void cardProtocol();
    void protocolVocabulary_data();
    void protocolVocabulary();
    void cardKind_data();
    void cardKind();
    void nodeHost_data();
    void nodeHost();

    void groupingAndContainerOrder();
    void duplicatePoolNames_data();
    void duplicatePoolNames();

    void peerPoolRow();
    void clientConfigPoolRow();
    void clientConfigWithoutAConfiguration();
    void rowEndpointKeys_data();
    void rowEndpointKeys();

    void nodeRoundTrip_data();
    void nodeRoundTrip();
    void nodeFromJsonIsLenient_data();
    void nodeFromJsonIsLenient();

    void cardFromRow_data();
    void cardFromRow();
    void peerIdOfRow_data();
    void peerIdOfRow();
    void peerIdOfCard_data();
    void peerIdOfCard();
    void poolKeyOfRow_data();
    void poolKeyOfRow();
};

void TestCardRows::cardProtocol_data()
{
    QTest::addColumn<QString>("cardId");
    QTest::addColumn<QString>("proto");
    QTest::addColumn<QString>("expected");

    // The card id says vless, but a stated proto comes first.
    QTest::newRow("proto trimmed and lower-cased") << "p:vless" << " Hysteria2 " << "hysteria2";
    // The id has two colons; the text after the last one is " WireGuard_Peer", which still needs
    // its blank removed and its capitals lowered.
    QTest::newRow("no proto: the card id after its last ':'") << "de:fra: WireGuard_Peer" << "" << "wireguard_peer";
    // Without a ':' the result is empty rather than the whole id, so 'solo' is not taken for a
    // protocol.
    QTest::newRow("no proto, no ':'") << "solo" << "" << "";
    QTest::newRow("a blank proto counts as none") << "p:ostrelo_peer" << "  " << "ostrelo_peer";
}

void TestCardRows::cardProtocol()
{
    QFETCH(QString, cardId);
    QFETCH(QString, proto);
    QFETCH(QString, expected);
    // The qualified name is needed: inside the slot a plain cardProtocol would find the slot
    // itself, which hides the free function. The other slots named after the function they test do
    // the same.
    QCOMPARE(qelv::peers::cardProtocol(card(cardId, proto)), expected);
}

void TestCardRows::protocolVocabulary_data()
{
    QTest::addColumn<QString>("protocol");
    // The container is checked twice, as an enum value here and by its name through the variant,
    // so the two mappings can't drift apart unnoticed.
    QTest::addColumn<int>("container");
    QTest::addColumn<QString>("serviceProtocol");
    QTest::addColumn<QString>("containerName");
    QTest::addColumn<QString>("protocolKey");

    using qelv::ContainerEnumNS::DockerContainer;
    QTest::newRow("ostrelo_peer") << "ostrelo_peer" << int(DockerContainer::Owg) << "owg" << "ostrelo-owg" << "owg";
    QTest::newRow("wireguard_peer") << "wireguard_peer" << int(DockerContainer::WireGuard) << "wireguard"
                                    << "ostrelo-wireguard" << "wireguard";
    QTest::newRow("starts with wg") << "wg-fast" << int(DockerContainer::WireGuard) << "wireguard"
                                    << "ostrelo-wireguard" << "wireguard";
    QTest::newRow("hysteria2") << "hysteria2" << int(DockerContainer::Xray) << "hysteria2" << "ostrelo-xray"
                               << "xray";
    // The service protocol is the short 'vless', whatever follows it in the card's protocol.
    QTest::newRow("vless_xhttp_cdn") << "vless_xhttp_cdn" << int(DockerContainer::Xray) << "vless"
                                     << "ostrelo-xray" << "xray";
    // Container and service protocol are worked out separately: the 'wg' prefix decides the
    // container, while 'hysteria' in the rest of the text still makes the service protocol
    // hysteria2. Reordering either set of checks would show up here.
    QTest::newRow("the WireGuard test comes first") << "wg-hysteria" << int(DockerContainer::WireGuard)
                                                    << "hysteria2" << "ostrelo-wireguard" << "wireguard";
    // Contains both words; both lead to the Xray container, so only the service protocol reveals
    // which is looked for first.
    QTest::newRow("hysteria before vless") << "hysteria-vless" << int(DockerContainer::Xray) << "hysteria2"
                                           << "ostrelo-xray" << "xray";
    // containerForProtocol and serviceProtocolFor expect text already in lower case and don't
    // lower it themselves. 'WireGuard' matches nothing and ends up with the owg default.
    QTest::newRow("case-sensitive: upper case is owg") << "WireGuard" << int(DockerContainer::Owg) << "owg"
                                                       << "ostrelo-owg" << "owg";
    QTest::newRow("empty") << "" << int(DockerContainer::Owg) << "owg" << "ostrelo-owg" << "owg";
}

void TestCardRows::protocolVocabulary()
{
    QFETCH(QString, protocol);
    QFETCH(int, container);
    QFETCH(QString, serviceProtocol);
    QFETCH(QString, containerName);
    QFETCH(QString, protocolKey);

    QCOMPARE(int(containerForProtocol(protocol)), container);
    QCOMPARE(serviceProtocolFor(protocol), serviceProtocol);
    // A card of that protocol describes itself with the same words (a card's protocol is
    // lower-cased first).
    if (protocol != protocol.toLower())
        return;
    // The id 'solo' has no ':', so the protocol can only come from the column under test. The
    // upper-case row has to leave before this point: its card would be read as 'wireguard' and get
    // the WireGuard container, not the owg one the row expects.
    const QJsonObject variant = cardVariantJson(card("solo", protocol));
    QCOMPARE(variant.value("protocol").toString(), serviceProtocol);
    QCOMPARE(variant.value("container").toString(), containerName);
    QCOMPARE(variant.value("protocolKey").toString(), protocolKey);
}

void TestCardRows::cardKind_data()
{
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("expected");

    // ostrelo_peer alone would imply 'peer', so the result shows that the stated kind overrides
    // it.
    QTest::newRow("a stated kind wins, trimmed and lower-cased") << "ostrelo_peer" << " Client_Config " << "client_config";
    QTest::newRow("hysteria implies client_config") << "hysteria2" << "" << "client_config";
    QTest::newRow("vless implies client_config") << "vless_xhttp_cdn" << "" << "client_config";
    QTest::newRow("ostrelo_peer implies peer") << "ostrelo_peer" << "" << "peer";
    // Unlike the container lookup, cardKind tolerates blanks and capitals in the protocol as well
    // as in the kind.
    QTest::newRow("wireguard_peer in any case and blanks") << " WireGuard_Peer " << "" << "peer";
    // The match is on the full name: 'wireguard' without '_peer' gets an empty kind, although it
    // would get the WireGuard container.
    QTest::newRow("only the two peer protocols imply peer") << "wireguard" << "" << "";
    // A kind of blanks only is treated as not stated, so the protocol is asked, and it has no
    // answer either.
    QTest::newRow("an unknown protocol has no kind") << "mystery" << "  " << "";
}

void TestCardRows::cardKind()
{
    QFETCH(QString, protocol);
    QFETCH(QString, kind);
    QFETCH(QString, expected);
    QCOMPARE(qelv::peers::cardKind(protocol, kind), expected);
}

void TestCardRows::nodeHost_data()
{
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<QJsonObject>("payload");
    QTest::addColumn<QString>("expected");

    // The endpoint names a different host on purpose, so that a result taken from the wrong place
    // would fail.
    QTest::newRow("the payload's server, trimmed") << "203.0.113.5:443" << QJsonObject{{"server", " cdn.example "}}
                                                   << "cdn.example";
    QTest::newRow("a blank server: the endpoint's host") << "203.0.113.5:443" << QJsonObject{{"server", " "}}
                                                         << "203.0.113.5";
    // The cut is at the last ':', which leaves the address's own colons alone. The brackets stay
    // part of the host.
    QTest::newRow("IPv6 endpoint") << "[2001:db8::1]:51820" << QJsonObject() << "[2001:db8::1]";
    QTest::newRow("no port") << "gw.example" << QJsonObject() << "gw.example";
    // A ':' in first place would leave an empty host, so the endpoint is returned uncut.
    QTest::newRow("its only ':' first") << ":51820" << QJsonObject() << ":51820";
}

void TestCardRows::nodeHost()
{
    QFETCH(QString, endpoint);
    QFETCH(QJsonObject, payload);
    QFETCH(QString, expected);
    PeerNode node;
    node.endpoint = endpoint;
    node.payload = payload;
    QCOMPARE(qelv::peers::nodeHost(node), expected);
}

void TestCardRows::groupingAndContainerOrder()
{
    // The Frankfurt cards come with Hysteria2 first and owg last, and with Amsterdam in between,
    // so neither the grouping nor the container order can come out right by accident. The
    // WireGuard card spells the pool differently and must still join, because the key comes from
    // the card id.
    const QList<CardPool> pools = groupCardsByPool({
        card("de-fra:hysteria2", "hysteria2", "Frankfurt"),
        card("nl-ams:ostrelo_peer", "ostrelo_peer", "Amsterdam"),
        card("de-fra:wireguard_peer", "wireguard_peer", "Frankfurt (second spelling)"),
        card("de-fra:ostrelo_peer", "ostrelo_peer", "Frankfurt"),
        card("de-fra:vless_xhttp_cdn", "vless_xhttp_cdn", "Frankfurt"),
        card("solo", "", "Solo"),
        card(":owg", "", "Colon first"),
    });

    // QCOMPARE leaves the function when it fails, so the at() calls below don't run past the end
    // of a shorter list.
    QCOMPARE(pools.size(), 4);
    // Pools in the order their keys first came; the name is the first card's.
    QCOMPARE(pools.at(0).key, "de-fra");
    QCOMPARE(pools.at(0).pool, "Frankfurt");
    // Owg, then WireGuard, then the rest in the answer's order.
    QCOMPARE(cardIdsOf(pools.at(0)), (QStringList{"de-fra:ostrelo_peer", "de-fra:wireguard_peer",
                                                  "de-fra:hysteria2", "de-fra:vless_xhttp_cdn"}));
    // Second because its first card was the second in the answer, ahead of the remaining Frankfurt
    // cards.
    QCOMPARE(pools.at(1).key, "nl-ams");
    // A card id without ':' (or with it first) is its own pool key.
    QCOMPARE(pools.at(2).key, "solo");
    // poolKeyOfRow answers differently for this id: it returns an empty key, while grouping needs
    // one that keeps such cards apart.
    QCOMPARE(pools.at(3).key, ":owg");
    QCOMPARE(cardIdsOf(pools.at(3)), QStringList{":owg"});
}

void TestCardRows::duplicatePoolNames_data()
{
    QTest::addColumn<QLocale>("locale");
    // One entry per pool in the order a-key, B-key, c-key, d-key; the test looks them up by that
    // index.
    QTest::addColumn<QList<QJsonObject>>("translations"); // of the four pools' cards, after

    const QJsonObject none;
    // What a-key gets. The keys sort as B-key, a-key, c-key, so B-key keeps its name and a-key
    // becomes number 2. Its card had no translations, so the numbered name is entered for all
    // three languages.
    const QJsonObject second{{"en", "Berlin #2"}, {"ru", "Berlin #2"}, {"uk", "Berlin #2"}};
    // In English c-key shows 'BERLIN', which matches the others once case and blanks are ignored,
    // and it is third by key. The number is appended to the translations it already has, and no
    // Ukrainian one is added.
    QTest::newRow("English: three Berlins, numbered by pool key")
        << QLocale(QLocale::English) << QList<QJsonObject>{second, none, {{"en", "BERLIN #3"}, {"ru", "Берлин #3"}}, none};
    // In Russian c-key shows 'Берлин', a different name, so only two pools clash and its
    // translations stay as they were.
    QTest::newRow("Russian: the translated pool is no Berlin")
        << QLocale(QLocale::Russian) << QList<QJsonObject>{second, none, {{"en", "BERLIN"}, {"ru", "Берлин"}}, none};
}

void TestCardRows::duplicatePoolNames()
{
    QFETCH(QLocale, locale);
    QFETCH(QList<QJsonObject>, translations);

    PeerCard translated = card("c-key:ostrelo_peer", "ostrelo_peer", "X");
    translated.poolTranslation = {{"en", "BERLIN"}, {"ru", "Берлин"}};
    // A second card in the same pool, because the number has to reach every card: any of them may
    // become the one the row is built from.
    PeerCard translatedToo = translated;
    translatedToo.cardId = "c-key:hysteria2";
    // Built by hand rather than by groupCardsByPool, which leaves the keys and names free to clash
    // in just these ways. The name 'X' of the third pool also shows that a translation is
    // preferred to the plain name when clashes are sought.
    QList<CardPool> pools{
        {"a-key", "Berlin", {card("a-key:ostrelo_peer", "ostrelo_peer", "Berlin")}},
        // Upper case sorts first: this pool keeps its name though it comes second.
        {"B-key", " berlin ", {card("B-key:ostrelo_peer", "ostrelo_peer", " berlin ")}},
        {"c-key", "X", {translated, translatedToo}},
        {"d-key", "Paris", {card("d-key:ostrelo_peer", "ostrelo_peer", "Paris")}},
    };

    // Changes the cards in place and, as checked below, leaves the order of the pools alone:
    // sorting by key decides the numbers only.
    numberDuplicatePoolNames(pools, locale);

    QCOMPARE(pools.size(), 4);
    const QStringList keys{"a-key", "B-key", "c-key", "d-key"};
    // The names as they went in, blanks included. The number lives only in the translations, so
    // code that goes by the pool's own name or key is not affected.
    const QStringList names{"Berlin", " berlin ", "X", "Paris"};
    for (int i = 0; i < pools.size(); ++i) {
        QCOMPARE(pools.at(i).key, keys.at(i));
        QCOMPARE(pools.at(i).pool, names.at(i));
        for (const PeerCard &each : pools.at(i).cards)
            QCOMPARE(each.poolTranslation, translations.at(i));
    }
}

void TestCardRows::peerPoolRow()
{
    const QJsonObject expected = json(R"({
        'name': 'Frankfurt', 'hostName': '203.0.113.5', 'port': 51820,
        'node_ips': ['203.0.113.5', '203.0.113.7'], 'node_ports': {'203.0.113.5': 51820},
        'dns1': '9.9.9.9', 'dns2': '9.9.9.9', 'config_version': 2,
        'peerCardId': 'de-fra:ostrelo_peer',
        'peerSubscriptionId': '2f1c7d0e-8a4b-4c3e-9d2f-1a2b3c4d5e6f', 'peerPoolKey': 'de-fra',
        'api_config': {'auth_data': {'api_key': '2f1c7d0e-8a4b-4c3e-9d2f-1a2b3c4d5e6f'}, 'pool': 'Frankfurt',
                       'service_protocol': 'owg'},
        'displayInfo': {'pool': 'Frankfurt', 'poolTranslation': {'en': 'Frankfurt', 'ru': 'Франкфурт'},
                        'countryCode': 'DE', 'countryName': 'Germany', 'protocol': 'owg', 'proto': 'ostrelo_peer',
                        'kind': 'peer', 'peerPool': true, 'poolKey': 'de-fra'},
        'peerPayloadHashes': {'de-fra:hysteria2': 'd1df87a0296c2980c873000e5fd09758b4284b21e677db6d11e4f6767f56dca0'},
        'peerPayloadHash': '',
        'containers': [{'container': 'ostrelo-owg', 'owg': {}, 'ostrelo-owg': {}}],
        'defaultContainer': 'ostrelo-owg'})");

    const CardPool pool = frankfurtPool();
    // Comes before the row is built: it shows that the written-out variants handed to buildPoolRow
    // match what cardVariantJson makes of these cards.
    QCOMPARE(cardVariantJson(pool.cards.at(0)), json(owgVariant));
    QCOMPARE(cardVariantJson(pool.cards.at(1)), json(hysteriaVariant));

    QJsonObject row = buildPoolRow(subscription, pool, pool.cards.at(0), frankfurtVariants());
    // take() also removes the key, so the last comparison is of everything else in the row. It is
    // an exact one: a key newly added to buildPoolRow fails here until the expected text has it.
    QCOMPARE(row.take("peerVariants").toArray(), frankfurtVariants());
    QCOMPARE(row.take("peerNodes").toArray(), json(owgVariant).value("nodes").toArray());
    QCOMPARE(row, expected);
}

void TestCardRows::clientConfigPoolRow()
{
    const QJsonObject expected = json(R"({
        'name': 'Frankfurt', 'hostName': '198.51.100.9', 'port': 443,
        'node_ips': ['198.51.100.9'], 'node_ports': {'198.51.100.9': 443},
        'dns1': '1.1.1.1', 'dns2': '1.0.0.1', 'config_version': 2,
        'peerCardId': 'de-fra:hysteria2',
        'peerSubscriptionId': '2f1c7d0e-8a4b-4c3e-9d2f-1a2b3c4d5e6f', 'peerPoolKey': 'de-fra',
        'api_config': {'auth_data': {'api_key': '2f1c7d0e-8a4b-4c3e-9d2f-1a2b3c4d5e6f'}, 'pool': 'Frankfurt',
                       'service_protocol': 'hysteria2'},
        'displayInfo': {'pool': 'Frankfurt', 'poolTranslation': {'en': 'Frankfurt', 'ru': 'Франкфурт'},
                        'countryCode': 'DE', 'countryName': 'Germany', 'protocol': 'hysteria2',
                        'proto': 'hysteria2', 'kind': 'client_config', 'peerPool': true, 'poolKey': 'de-fra'},
        'peerPayloadHashes': {'de-fra:hysteria2': 'd1df87a0296c2980c873000e5fd09758b4284b21e677db6d11e4f6767f56dca0'},
        'peerPayloadHash': 'd1df87a0296c2980c873000e5fd09758b4284b21e677db6d11e4f6767f56dca0',
        'defaultContainer': 'ostrelo-xray'})");

    const CardPool pool = frankfurtPool();
    // Only the active card differs from the call in peerPoolRow; the pool and variants are the
    // same, so the row still describes both cards.
    QJsonObject row = buildPoolRow(subscription, pool, pool.cards.at(1), frankfurtVariants());
    QCOMPARE(row.take("peerVariants").toArray(), frankfurtVariants());
    QCOMPARE(row.take("peerNodes").toArray(), json(hysteriaVariant).value("nodes").toArray());

    // The client configuration is held under the protocol key and the container name.
    const QJsonArray containers = row.take("containers").toArray();
    QCOMPARE(containers.size(), 1);
    QJsonObject container = containers.first().toObject();
    QCOMPARE(container.take("container").toString(), "ostrelo-xray");
    // QJsonObject returns its keys sorted, so this list, like the one for protoConfig below, has
    // to be written in alphabetical order.
    QCOMPARE(container.keys(), (QStringList{"ostrelo-xray", "xray"}));
    const QJsonObject protoConfig = container.value("ostrelo-xray").toObject();
    QCOMPARE(container.value("xray").toObject(), protoConfig);
    QCOMPARE(protoConfig.keys(), (QStringList{"config", "isThirdPartyConfig", "last_config", "payloadHash"}));
    // 'config' holds the configuration as text. It is parsed before the comparison so that key
    // order and spacing don't matter.
    QCOMPARE(QJsonDocument::fromJson(protoConfig.value("config").toString().toUtf8()).object(),
             json(hysteriaClientConfig));
    // Both hold the same text at first, compared here as it stands, without parsing.
    QCOMPARE(protoConfig.value("last_config"), protoConfig.value("config"));
    QCOMPARE(protoConfig.value("isThirdPartyConfig"), QJsonValue(true));
    QCOMPARE(protoConfig.value("payloadHash").toString(), hysteriaPayloadHash);
    // Calling the function directly must give what the row holds, which ties the row to
    // clientConfigProtoConfig as its one source.
    QCOMPARE(clientConfigProtoConfig(pool.cards.at(1), pool.cards.at(1).nodes.first()), protoConfig);

    QCOMPARE(row, expected);
}

void TestCardRows::clientConfigWithoutAConfiguration()
{
    // The payload lacks the password: no configuration, yet the pool still has its row.
    PeerCard unusable = cardOf(frankfurtHysteria);
    // Works on the copy in 'unusable'; the fixture text is untouched for other tests.
    unusable.nodes.first().payload.remove("auth");
    QVERIFY(clientConfigProtoConfig(unusable, unusable.nodes.first()).isEmpty());

    const CardPool pool = groupCardsByPool({unusable}).first();
    const QJsonObject row = buildPoolRow(subscription, pool, unusable, QJsonArray{cardVariantJson(unusable)});
    // The container entry keeps its usual shape, with an empty object under both keys, the same as
    // for a peer card. Readers can look up either key without first asking whether a configuration
    // could be made.
    QCOMPARE(row.value("containers").toArray(),
             (QJsonArray{QJsonObject{{"container", "ostrelo-xray"}, {"xray", QJsonObject()}, {"ostrelo-xray", QJsonObject()}}}));
    QCOMPARE(row.value("peerCardId").toString(), "de-fra:hysteria2");
}

void TestCardRows::rowEndpointKeys_data()
{
    QTest::addColumn<QJsonArray>("nodes"); // the answer's nodes
    QTest::addColumn<QJsonObject>("expected");

    QTest::newRow("one DNS server is both")
        << QJsonArray{json("{'endpoint': '203.0.113.5:51820', 'dns': ['9.9.9.9']}")}
        << json("{'hostName': '203.0.113.5', 'port': 51820, 'dns1': '9.9.9.9', 'dns2': '9.9.9.9',"
                " 'node_ips': ['203.0.113.5'], 'node_ports': {'203.0.113.5': 51820}}");
    // Only the first node counts for DNS: it has none, so the fallback pair is used although the
    // second node offers two servers. The second node does add its address and port to node_ips
    // and node_ports.
    QTest::newRow("no DNS servers: the fallback pair, second one of two")
        << QJsonArray{json("{'endpoint': '203.0.113.5:51820'}"), json("{'endpoint': '203.0.113.6:51821', 'dns': ['8.8.8.8', '8.8.4.4']}")}
        << json("{'hostName': '203.0.113.5', 'port': 51820, 'dns1': '1.1.1.1', 'dns2': '1.0.0.1',"
                " 'node_ips': ['203.0.113.5', '203.0.113.6'],"
                " 'node_ports': {'203.0.113.5': 51820, '203.0.113.6': 51821}}");
    // The two host fields have different sources: hostName takes the payload's server,
    // cdn.example, while node_ips takes the endpoint's host, gw.example.
    QTest::newRow("no port anywhere: port 0, no node port")
        << QJsonArray{json("{'endpoint': 'gw.example', 'payload': {'server': 'cdn.example'}}")}
        << json("{'hostName': 'cdn.example', 'port': 0, 'dns1': '1.1.1.1', 'dns2': '1.0.0.1',"
                " 'node_ips': ['gw.example'], 'node_ports': {}}");
    // The payload's 8443 goes into the row's own port only; node_ports records the endpoint's
    // 51820. The second node names the same host, so its 9999 is dropped rather than replacing the
    // first.
    QTest::newRow("the payload's port wins; a host seen twice keeps its first port")
        << QJsonArray{json("{'endpoint': '203.0.113.5:51820', 'payload': {'port': 8443}}"),
                      json("{'endpoint': '203.0.113.5:9999'}")}
        << json("{'hostName': '203.0.113.5', 'port': 8443, 'dns1': '1.1.1.1', 'dns2': '1.0.0.1',"
                " 'node_ips': ['203.0.113.5'], 'node_ports': {'203.0.113.5': 51820}}");
}

void TestCardRows::rowEndpointKeys()
{
    QFETCH(QJsonArray, nodes);
    QFETCH(QJsonObject, expected);

    // A minimal answer that differs between the cases in its nodes only. It passes through
    // PeerCard::fromJson, so the nodes are written with the service's keys and not the stored
    // ones.
    QJsonObject answer = json("{'card_id': 'p:ostrelo_peer', 'pool': 'P', 'proto': 'ostrelo_peer'}");
    answer.insert("nodes", nodes);
    const PeerCard each = PeerCard::fromJson(answer);
    const QJsonObject row = buildPoolRow(subscription, groupCardsByPool({each}).first(), each,
                                         QJsonArray{cardVariantJson(each)});
    // Compares just the keys the case lists; the two pool row tests cover whole rows. A key
    // missing from the row reads as undefined, which equals none of the expected values, so it
    // fails too.
    for (auto it = expected.begin(); it != expected.end(); ++it)
        QCOMPARE(row.value(it.key()), it.value());
}

void TestCardRows::nodeRoundTrip_data()
{
    QTest::addColumn<QJsonObject>("answerNode");

    QTest::newRow("every member") << json("{'endpoint': '203.0.113.5:51820', 'server_public_key': 'S1key=',"
                                          " 'mtu': 1380, 'dns': ['9.9.9.9', '1.1.1.1'], 'keepalive': 21,"
                                          " 'obfuscation': {'Jc': '4', 'H1': '1'}, 'payload': {'server': 'a'}}");
    QTest::newRow("an empty obfuscation object is still one") << json("{'endpoint': 'h:1', 'obfuscation': {}}");
    QTest::newRow("defaults") << QJsonObject();
}

void TestCardRows::nodeRoundTrip()
{
    QFETCH(QJsonObject, answerNode);
    const PeerNode node = PeerNode::fromJson(answerNode);
    const QJsonObject stored = nodeToJson(node);
    QCOMPARE(stored.contains("payload"), !node.payload.isEmpty());
    QCOMPARE(stored.contains("obfuscation"), true);
    // Compares the node read back with the one that was stored, not with the answer: the two forms
    // use different key names, such as server_public_key and serverPublicKey.
    QCOMPARE(members(nodeFromJson(stored)), members(node));
}

void TestCardRows::nodeFromJsonIsLenient_data()
{
    QTest::addColumn<QJsonObject>("stored");
    // Lists only what departs from the default node; an empty map means that the odd input must
    // have no effect.
    QTest::addColumn<QVariantMap>("changes"); // members that differ from a default node

    QTest::newRow("nothing stored: the defaults") << QJsonObject() << QVariantMap();
    // A value of the wrong type is ignored rather than converted: '1400' leaves the MTU at 1280,
    // 20.5 leaves the keepalive at 25, and the number 5 leaves the endpoint empty.
    QTest::newRow("numbers given as text or fractions are not taken")
        << json("{'mtu': '1400', 'keepalive': 20.5, 'endpoint': 5}") << QVariantMap();
    QTest::newRow("every DNS element keeps its place")
        << json("{'dns': ['9.9.9.9', 5, '8.8.8.8']}") << QVariantMap{{"dns", QStringList{"9.9.9.9", "", "8.8.8.8"}}};
    QTest::newRow("DNS that is no array") << json("{'dns': '9.9.9.9'}") << QVariantMap();
    QTest::newRow("no flag: parameters mean obfuscation")
        << json("{'obfuscation': {'Jc': '4'}}")
        << QVariantMap{{"obfuscation", QJsonObject{{"Jc", "4"}}}, {"hasObfuscation", true}};
    // The text 'no' is neither true nor false here. The flag counts as absent, and the parameters
    // decide: there are some, so the result is true.
    QTest::newRow("a flag that is no boolean is not read")
        << json("{'obfuscation': {'Jc': '4'}, 'hasObfuscation': 'no'}")
        << QVariantMap{{"obfuscation", QJsonObject{{"Jc", "4"}}}, {"hasObfuscation", true}};
    // The parameters are still read, but the flag stays false; it is not in the changes because
    // false is the default.
    QTest::newRow("the stored flag wins")
        << json("{'obfuscation': {'Jc': '4'}, 'hasObfuscation': false}")
        << QVariantMap{{"obfuscation", QJsonObject{{"Jc", "4"}}}};
    QTest::newRow("a payload that is no object") << json("{'payload': [1], 'obfuscation': 'x'}") << QVariantMap();
}

void TestCardRows::nodeFromJsonIsLenient()
{
    QFETCH(QJsonObject, stored);
    QFETCH(QVariantMap, changes);

    // A default node written out, with the same 1280 and 25 as in the variant fixtures. A changed
    // default has to be changed in both places.
    QVariantMap expected{{"endpoint", ""}, {"serverPublicKey", ""}, {"mtu", 1280}, {"dns", QStringList()},
                         {"keepalive", 25}, {"obfuscation", QJsonObject()}, {"hasObfuscation", false},
                         {"payload", QJsonObject()}};
    // Inserting a map replaces the values of keys already present, so the case's changes win over
    // the defaults.
    expected.insert(changes);
    QCOMPARE(members(nodeFromJson(stored)), expected);
}

void TestCardRows::cardFromRow_data()
{
    QTest::addColumn<QJsonObject>("row");
    QTest::addColumn<QString>("proto");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("warning"); // empty: none

    // The displayed proto loses its blanks and beats the 'x' after the colon in the card id.
    QTest::newRow("proto and kind as displayed")
        << json("{'peerCardId': 'p:x', 'displayInfo': {'proto': ' hysteria2 ', 'kind': 'client_config'}}")
        << "hysteria2" << "client_config" << "";
    // Rows may lack a displayed proto and kind. The id gives wireguard_peer, and that protocol in
    // turn implies the kind 'peer'.
    QTest::newRow("no proto: the card id's protocol, the kind it implies")
        << json("{'peerCardId': 'de-fra:wireguard_peer', 'displayInfo': {}}") << "wireguard_peer" << "peer" << "";
    // The stated kind overrides the implied 'peer' and is lower-cased on the way.
    QTest::newRow("no proto: a displayed kind still wins")
        << json("{'peerCardId': 'de-fra:wireguard_peer', 'displayInfo': {'kind': 'Client_Config'}}")
        << "wireguard_peer" << "client_config" << "";
    // The id has no ':' and there is no displayInfo at all. The result is a complete default,
    // proto and kind both set, and no warning is expected.
    QTest::newRow("nothing to go by: an owg peer") << json("{'peerCardId': 'solo'}") << "ostrelo_peer" << "peer" << "";
    // The unknown proto is kept and the kind stays empty, so callers must be ready for a card
    // without a kind. This is the one case in the table that warns.
    QTest::newRow("an unknown protocol takes the peer path, with a warning")
        << json("{'peerCardId': 'p:mystery', 'displayInfo': {}}") << "mystery" << ""
        << "[PEERS] card \"p:mystery\" states no kind and its proto \"mystery\" is unknown; taking the peer path";
}

void TestCardRows::cardFromRow()
{
    QFETCH(QJsonObject, row);
    QFETCH(QString, proto);
    QFETCH(QString, kind);
    QFETCH(QString, warning);

    // Has to exist before the call so that the warning is caught.
    MessageLog log;
    const PeerCard read = qelv::peers::cardFromRow(row);
    QCOMPARE(read.proto, proto);
    QCOMPARE(read.kind, kind);
    // The whole list is compared: a second warning fails the case, and so does any warning where
    // none is expected.
    QCOMPARE(log.messages(QtWarningMsg), warning.isEmpty() ? QStringList() : QStringList{warning});
}

void TestCardRows::peerIdOfRow_data()
{
    QTest::addColumn<QJsonObject>("row");
    QTest::addColumn<QString>("expected");

    // The entry's 'container' value names the key to look under, here 'ostrelo-owg'. The id under
    // 'owg' and the second container are decoys that must not be picked.
    QTest::newRow("under the named container")
        << json("{'containers': [{'container': 'ostrelo-owg', 'ostrelo-owg': {'peer_id': 'peer-1'},"
                " 'owg': {'peer_id': 'other'}}, {'container': 'x', 'x': {'peer_id': 'second'}}]}")
        << "peer-1";
    // There is no fallback to the protocol key: a configuration held only under 'owg' gives no
    // peer id.
    QTest::newRow("only the named container counts")
        << json("{'containers': [{'container': 'ostrelo-owg', 'owg': {'peer_id': 'peer-1'}}]}") << "";
    // A number is not converted to text; the answer is empty, as it is for a row without
    // containers.
    QTest::newRow("a peer id that is no text") << json("{'containers': [{'container': 'c', 'c': {'peer_id': 7}}]}")
                                               << "";
    QTest::newRow("no containers") << json("{'containers': []}") << "";
}

void TestCardRows::peerIdOfRow()
{
    QFETCH(QJsonObject, row);
    QFETCH(QString, expected);
    QCOMPARE(qelv::peers::peerIdOfRow(row), expected);
}

void TestCardRows::peerIdOfCard_data()
{
    QTest::addColumn<QString>("cardId");
    QTest::addColumn<QString>("expected");

    // This id equals the row's peerCardId, so the answer comes from 'containers'.
    QTest::newRow("the row's active card: its own peer") << "p:ostrelo_peer" << "peer-row";
    // Not the active card, so it is looked up in peerVariantConfigs by its id.
    QTest::newRow("a variant: the peer kept for it") << "p:wireguard_peer" << "peer-variant";
    QTest::newRow("a card the row does not know") << "q:ostrelo_peer" << "";
    // An empty id must not match anything, and the result is empty as for an unknown card.
    QTest::newRow("no card id") << "" << "";
}

void TestCardRows::peerIdOfCard()
{
    QFETCH(QString, cardId);
    QFETCH(QString, expected);
    // The variant's entry has the same layout as an element of 'containers', and the same rule
    // applies: the peer id under the container's name counts, so 'peer-variant' is right and
    // 'other' is not.
    const QJsonObject row = json(R"({'peerCardId': 'p:ostrelo_peer',
        'containers': [{'container': 'ostrelo-owg', 'ostrelo-owg': {'peer_id': 'peer-row'}}],
        'peerVariantConfigs': {'p:wireguard_peer': {'container': 'ostrelo-wireguard',
                                                     'wireguard': {'peer_id': 'other'},
                                                     'ostrelo-wireguard': {'peer_id': 'peer-variant'}}}})");
    QCOMPARE(qelv::peers::peerIdOfCard(row, cardId), expected);
}

void TestCardRows::poolKeyOfRow_data()
{
    QTest::addColumn<QString>("cardId");
    QTest::addColumn<QJsonObject>("row");
    QTest::addColumn<QString>("expected");

    // The id alone would give 'a'; the key stored in the row comes first.
    QTest::newRow("the stored pool key") << "a:b" << json("{'peerPoolKey': 'stored'}") << "stored";
    // Only the part after the last colon is the protocol, so an earlier colon remains in the key.
    QTest::newRow("the card id before its last ':'") << "de:fra:owg" << QJsonObject() << "de:fra";
    // Nothing stands before the colon, so the key is empty, the same answer as for an id without
    // one.
    QTest::newRow("its only ':' first") << ":owg" << QJsonObject() << "";
    QTest::newRow("no ':'") << "solo" << QJsonObject() << "";
}

void TestCardRows::poolKeyOfRow()
{
    QFETCH(QString, cardId);
    QFETCH(QJsonObject, row);
    QFETCH(QString, expected);
    QCOMPARE(qelv::peers::poolKeyOfRow(cardId, row), expected);
}

// Runs the tests under a plain core application, so no display is needed. The include after it is
// required because a class with Q_OBJECT is defined in this .cpp and its moc output has to be
// compiled along with it.
QTEST_GUILESS_MAIN(TestCardRows)
#include "tst_cardrows.moc"

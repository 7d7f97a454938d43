/*
 * Turns each peers operation into a JSON body, a gateway post and plain records. Every operation
 * goes through call(), which records the HTTP status and error text and unwraps the answer; the
 * operation then reads its own keys from it. Outputs are written only after call() succeeds, apart
 * from the resync count, which is zeroed first. The status and error belong to the latest call, so
 * they must be read before the next one.
 */
#include "peerscontroller.h"

#include "gatewaycontroller.h"
#include "jsonfields.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

namespace qelv::peers {

namespace {

// The %1 is not filled in here: call() passes the template on to the gateway client and logs it in
// this form.
const QString locationsPath = QStringLiteral("%1v1/locations");
const QString peersPath = QStringLiteral("%1v1/peers");
const QString deletePath = QStringLiteral("%1v1/peers/delete");
const QString preparePath = QStringLiteral("%1v1/peers/prepare");
const QString resyncPath = QStringLiteral("%1v1/peers/resync");

// How much of an answer that is no JSON object the caller gets to see.
constexpr qsizetype unreadableAnswerPrefix = 300;

void insertIfNotEmpty(QJsonObject &body, const char *key, const QString &value)
{
    if (!value.isEmpty())
        body.insert(QLatin1String(key), value);
}

// Names are trimmed before the check, so " eu " and "  " send just "eu". When nothing is left the
// key is omitted rather than sent as an empty array.
void insertPools(QJsonObject &body, const QStringList &pools)
{
    QJsonArray names;
    for (const QString &pool : pools) {
        const QString name = pool.trimmed();
        if (!name.isEmpty())
            names.append(name);
    }
    if (!names.isEmpty())
        body.insert(QLatin1String("pools"), names);
}

// Works for a type with a static fromJson taking an object. A missing key or a value that is no
// array gives an empty list, and entries that are no objects are skipped, so the list can be
// shorter than the array.
template<typename Record>
QList<Record> recordsOf(const QJsonObject &answer, const char *key)
{
    QList<Record> records;
    const QJsonArray entries = answer.value(QLatin1String(key)).toArray();
    for (const QJsonValue &entry : entries) {
        if (entry.isObject())
            records.append(Record::fromJson(entry.toObject()));
    }
    return records;
}

} // namespace

PeersController::PeersController(GatewayController *gateway, QObject *parent) : QObject(parent), m_gateway(gateway)
{
}

ErrorCode PeersController::call(const QString &pathTemplate, const QJsonObject &body, QJsonObject &answer)
{
    // Cleared before posting, so that a success does not keep the error text of an earlier
    // failure.
    m_lastHttpStatus = 0;
    m_lastError.clear();
    QByteArray bytes;
    const ErrorCode code = m_gateway->postWithHttpStatus(pathTemplate, body, bytes, &m_lastHttpStatus);
    // Logs the size of the answer but not its content, which can carry peer and configuration
    // data.
    qDebug() << "[PEERS] call" << pathTemplate << "->" << int(code) << "http" << m_lastHttpStatus << "bytes"
             << bytes.size();
    if (code != ErrorCode::NoError) {
        m_lastError = QString::fromUtf8(bytes);
        return code;
    }

    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    // Text that does not parse gives a null document, so this one check covers broken JSON, an
    // empty body and a top-level array. The HTTP status is kept, so a failure here can come with a
    // status of 200.
    if (!document.isObject()) {
        m_lastError = QString::fromUtf8(bytes.left(unreadableAnswerPrefix));
        return ErrorCode::ApiConfigEmptyError;
    }
    const QJsonObject outer = document.object();
    const QJsonValue inner = outer.value(QLatin1String("response"));
    // A "response" of another type, such as a string, does not count as a wrapper, and the outer
    // object is the answer.
    answer = inner.isObject() ? inner.toObject() : outer;
    return ErrorCode::NoError;
}

ErrorCode PeersController::fetchLocations(const QString &subscriptionId, QList<PeerCard> &cards,
                                          QList<PeerAccess> &access)
{
    const QJsonObject body{{QLatin1String("subscription_id"), subscriptionId}};
    QJsonObject answer;
    if (const ErrorCode code = call(locationsPath, body, answer); code != ErrorCode::NoError)
        return code;

    // The cards come under the key "pools", one entry per card; grouping them into pools is not
    // done here.
    QList<PeerCard> readCards = recordsOf<PeerCard>(answer, "pools");
    readCards.removeIf([](const PeerCard &card) { return card.cardId.isEmpty(); });
    cards = readCards;
    access = recordsOf<PeerAccess>(answer, "access");
    return ErrorCode::NoError;
}

ErrorCode PeersController::createPeer(const QString &subscriptionId, const QString &deviceUid, const QString &cardId,
                                      const QString &publicKey, const QString &label, PeerInfo &peer)
{
    QJsonObject body{
        {QLatin1String("subscription_id"), subscriptionId},
        {QLatin1String("device_uid"), deviceUid},
        {QLatin1String("card_id"), cardId},
    };
    insertIfNotEmpty(body, "public_key", publicKey);
    insertIfNotEmpty(body, "label", label);
    QJsonObject answer;
    if (const ErrorCode code = call(peersPath, body, answer); code != ErrorCode::NoError)
        return code;

    // An answer without a "peer" object still counts as success. A caller that passes a fresh
    // record can tell by its empty peer id.
    const QJsonValue issued = answer.value(QLatin1String("peer"));
    if (issued.isObject())
        peer = PeerInfo::fromJson(issued.toObject());
    return ErrorCode::NoError;
}

ErrorCode PeersController::deletePeer(const QString &subscriptionId, const QString &peerId)
{
    const QJsonObject body{
        {QLatin1String("subscription_id"), subscriptionId},
        {QLatin1String("peer_id"), peerId},
    };
    QJsonObject answer;
    // The content of the answer is not used, but it must still be a JSON object, or the deletion
    // is reported as failed.
    return call(deletePath, body, answer);
}

ErrorCode PeersController::preparePeers(const QString &subscriptionId, const QString &deviceUid,
                                        const QString &publicKey, const QString &deviceName,
                                        const QString &platform, const QStringList &pools,
                                        QList<PreparedPeer> &prepared, QList<SkippedCard> &skipped)
{
    // The public key is sent even when empty here, whereas createPeer leaves an empty one out.
    QJsonObject body{
        {QLatin1String("subscription_id"), subscriptionId},
        {QLatin1String("device_uid"), deviceUid},
        {QLatin1String("public_key"), publicKey},
    };
    insertIfNotEmpty(body, "device_name", deviceName);
    insertIfNotEmpty(body, "platform", platform);
    insertPools(body, pools);
    QJsonObject answer;
    if (const ErrorCode code = call(preparePath, body, answer); code != ErrorCode::NoError)
        return code;

    // Both lists are replaced together, so an answer that lacks one of them empties that list
    // instead of keeping entries from an earlier call.
    prepared = recordsOf<PreparedPeer>(answer, "prepared");
    skipped = recordsOf<SkippedCard>(answer, "skipped");
    return ErrorCode::NoError;
}

ErrorCode PeersController::resyncPeers(const QString &subscriptionId, const QString &deviceUid,
                                       const QString &publicKey, const QStringList &pools, int &published)
{
    // Set before the call, so a failure cannot leave the caller with the count of an earlier
    // resync.
    published = 0;
    QJsonObject body{
        {QLatin1String("subscription_id"), subscriptionId},
        {QLatin1String("public_key"), publicKey},
    };
    insertIfNotEmpty(body, "device_uid", deviceUid);
    insertPools(body, pools);
    QJsonObject answer;
    if (const ErrorCode code = call(resyncPath, body, answer); code != ErrorCode::NoError)
        return code;

    // A success without a readable count also gives 0, so 0 alone does not mean failure; the
    // returned code tells the two apart.
    published = jsonfields::wholeNumber(answer, "published", 0);
    return ErrorCode::NoError;
}

} // namespace qelv::peers

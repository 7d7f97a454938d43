#pragma once

#include <QByteArray>
#include <QNetworkRequest>
#include <QString>

class QNetworkReply;

// The plain JSON endpoints of the service's API host that the subscription pages read:
// the subscription's short code and its traffic figures. No envelope, no authentication
// beyond the subscription id in the address.
namespace qelv::apihost {

constexpr int transferTimeoutMs = 10000;

// GET requests, "Accept: application/json", with the transfer timeout; apiHost is
// "host[:port]" and the id is encoded as the query value or path segment it becomes.
QNetworkRequest shortCodeRequest(const QString &apiHost, const QString &subscriptionId);
QNetworkRequest trafficRequest(const QString &apiHost, const QString &subscriptionId);

// Why a request failed, fit for the log: the error's name and the HTTP status. Qt's own
// error text quotes the address, which holds the subscription id.
QString failureText(const QNetworkReply &reply);

// The short code of an answer: its "code", or "short_code" when that is empty; empty for
// an answer that is no JSON object or names neither.
QString shortCodeOfAnswer(const QByteArray &answer);

} // namespace qelv::apihost

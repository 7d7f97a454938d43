#pragma once

// JSON helpers the tests share: fixtures written as text, and the compact
// form in which results are compared.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QtGlobal>

namespace jsontesting {

// A fixture that is not a JSON object is a fault of the test, not a case.
inline QJsonObject jsonObject(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        qFatal("bad fixture (%s): %s", qPrintable(error.errorString()), json.constData());
    return document.object();
}

// A fixture written with single quotes in place of double ones, which no fixture text
// contains.
inline QJsonObject jsonFixture(const char *text)
{
    return jsonObject(QByteArray(text).replace('\'', '"'));
}

inline QByteArray compactJson(const QJsonValue &value)
{
    return value.isObject() ? QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact)
                            : QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
}

// The outbound a share link's configuration puts first.
inline QJsonObject firstOutbound(const QJsonObject &config)
{
    return config.value("outbounds").toArray().at(0).toObject();
}

} // namespace jsontesting

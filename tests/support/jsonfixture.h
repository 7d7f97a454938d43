#pragma once

// Header only, so the support library stays free of what it does not need.

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtGlobal>

namespace testsupport {

// A JSON object written in a test with single quotes, which no fixture text contains;
// a fixture that does not parse ends the test program.
inline QJsonObject jsonFixture(const char *text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(text).replace('\'', '"'), &error);
    if (error.error != QJsonParseError::NoError)
        qFatal("fixture does not parse: %s", qPrintable(error.errorString()));
    return document.object();
}

} // namespace testsupport

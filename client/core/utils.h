#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <exception>

// Small stateless helpers shared across the client: JSON and Base64url text, program file
// names, folder creation, exception logging and the running-process test.
class Utils : public QObject
{
    Q_OBJECT

public:
    static QJsonObject jsonFromString(const QString &string);
    static QString jsonToString(const QJsonObject &json, QJsonDocument::JsonFormat format);
    static QString base64UrlDecode(const QString &string);
    static QString jsonParseErrorString(const QString &string);

    static QString executable(const QString &baseName, bool absolute);
    static bool initializePath(const QString &path);
    static bool processIsRunning(const QString &fileName);

    static void logException(const std::exception &exception);
    static void logException(const std::exception_ptr &exception);
};

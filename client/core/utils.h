#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <exception>

// Small stateless helpers shared by both programs: JSON and Base64url text, program file
// names and the paths of the programs the service runs, folder creation, exception
// logging, and the running-process test and removal.
class Utils : public QObject
{
    Q_OBJECT

public:
    static QJsonObject jsonFromString(const QString &string);
    static QString jsonToString(const QJsonObject &json, QJsonDocument::JsonFormat format);
    static QString base64UrlDecode(const QString &string);
    static QString jsonParseErrorString(const QString &string);

    // A value may go into a line of a configuration text only when it cannot end that
    // line or start another: no control characters (line breaks included) and no Unicode
    // line or paragraph separators.
    static bool isSafeConfigValue(const QString &value);

    static QString executable(const QString &baseName, bool absolute);
    static bool initializePath(const QString &path);
    static bool processIsRunning(const QString &fileName);

    // The programs the service starts for the client, by their fixed places.
    static QString wireguardServicePath();
    static QString tun2socksPath();
    static QString certUtilPath();

    // Ends every running process whose image is the program file at programPath (compared
    // as the full path, so a program of the same name elsewhere is left alone); true when
    // at least one was ended.
    static bool killProcessByName(const QString &programPath);

    static void logException(const std::exception &exception);
    static void logException(const std::exception_ptr &exception);
};

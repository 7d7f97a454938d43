#pragma once

#include <QJsonObject>
#include <QMetaType>
#include <QString>

// Login of one stored server entry, as the connection and the administration pages
// use it. The record is built from the entry's "hostName", "userName", "password" and
// "port"; the facade keeps no copy of its own.
struct ServerCredentials
{
    Q_GADGET
    Q_PROPERTY(QString hostName MEMBER hostName)
    Q_PROPERTY(QString userName MEMBER userName)
    Q_PROPERTY(QString password MEMBER password)
    Q_PROPERTY(int port MEMBER port)

public:
    QString hostName;
    QString userName;
    QString password;
    int port = 0;

    // The entry's row-level "port" counts only as a JSON number: a text "22" reads as 0.
    static ServerCredentials fromServerConfig(const QJsonObject &serverConfig)
    {
        ServerCredentials credentials;
        credentials.hostName = serverConfig.value(QLatin1String("hostName")).toString();
        credentials.userName = serverConfig.value(QLatin1String("userName")).toString();
        credentials.password = serverConfig.value(QLatin1String("password")).toString();
        credentials.port = serverConfig.value(QLatin1String("port")).toInt();
        return credentials;
    }

    bool hasWriteAccess() const { return !userName.isEmpty() && !password.isEmpty(); }
};

Q_DECLARE_METATYPE(ServerCredentials)

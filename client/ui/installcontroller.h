#pragma once

#include "errorcodes.h"

#include <QObject>
#include <QRegularExpression>
#include <QString>

#include <memory>

class ServersModel;
class Settings;

// The server pages' small operations: removing the server being viewed, removing the
// service data of a server, and checking the default server before a connection.
// Outcomes are signals; the start page turns them into navigation and banners. GUI
// thread only.
class InstallController : public QObject
{
    Q_OBJECT

public:
    InstallController(std::shared_ptr<ServersModel> serversModel, std::shared_ptr<Settings> settings,
                      QObject *parent = nullptr);

signals:
    void configValidated(bool isValid);
    void removeProcessedServerFinished(const QString &finishedMessage);
    void installationErrorOccurred(qelv::ErrorCode errorCode);
    void apiConfigRemoved(const QString &message);
    void noInstalledContainers();

public slots:
    void removeProcessedServer();
    void removeApiConfig(int serverIndex);
    QRegularExpression ipAddressRegExp();
    void validateConfig();

private:
    bool defaultServerHasUsableContainer(int serverIndex) const;

    std::shared_ptr<ServersModel> m_serversModel;
    std::shared_ptr<Settings> m_settings;
};

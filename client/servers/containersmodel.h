#pragma once

#include <QAbstractListModel>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>

#include "containerprops.h"

class ServersModel;

// The containers of one server entry as a list model: one row per container kind,
// whether the server has it or not, so a row index and a container value are the same
// number. The kinds the server has carry their stored container configuration.
// GUI thread only.
class ContainersModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Roles {
        NameRole = Qt::UserRole + 1, // 257
        DescriptionRole,
        DetailedDescriptionRole,
        ServiceTypeRole,
        ConfigRole,
        IsThirdPartyConfigRole,
        DockerContainerRole,
        IsEasySetupContainerRole,
        EasySetupHeaderRole,
        EasySetupDescriptionRole,
        EasySetupOrderRole,
        IsInstallationAllowedRole,
        IsInstalledRole,
        IsCurrentlyProcessedRole, // 270; 271 is not used
        IsSupportedRole = Qt::UserRole + 16, // 272
        IsShareableRole,
        InstallPageOrderRole // 274
    };
    Q_ENUM(Roles)

    // Names under which the composition root publishes the two instances to QML.
    static constexpr const char *processedServerContextName = "ContainersModel";
    static constexpr const char *defaultServerContextName = "DefaultServerContainersModel";

    explicit ContainersModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Fills the processed-server instance from containersUpdated and the default-server
    // instance from defaultServerContainersUpdated.
    static void connectToServers(ServersModel *servers, ContainersModel *processedServer,
                                 ContainersModel *defaultServer);

signals:
    void containersModelUpdated();

public slots:
    // Replaces the installed containers by the elements of a server's "containers"; a
    // later element of the same container wins.
    void updateModel(const QJsonArray &containers);
    void setProcessedContainerIndex(int containerIndex);
    int getProcessedContainerIndex() const;
    QString getProcessedContainerName() const;
    QJsonObject getContainerConfig(int containerIndex) const;
    bool isSupportedByCurrentPlatform(int containerIndex) const;
    bool isServiceContainer(int containerIndex) const;
    bool hasInstalledServices() const;
    bool hasInstalledProtocols() const;
    // Takes the container's number, as QML passes it: one that names no container is
    // refused.
    bool isInstallationAllowed(int container) const;

private:
    bool hasInstalledOfService(qelv::ProtocolEnumNS::ServiceType service) const;

    QMap<qelv::ContainerEnumNS::DockerContainer, QJsonObject> m_installed;
    // No container is processed until QML picks one.
    int m_processedContainer = -1;
};

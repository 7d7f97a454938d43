#pragma once

#include <QObject>

class DaemonLocalServerConnection;
class PeerCheckedLocalServer;

// The service's end of the daemon's command socket. Any local user can open the socket;
// the server lets in only root and members of the service's group.
// When the last client leaves, the tunnel goes down.
class DaemonLocalServer : public QObject
{
    Q_OBJECT

public:
    explicit DaemonLocalServer(QObject *parent = nullptr);
    ~DaemonLocalServer() override;

    bool initialize();

    int connectionCountForTesting() const { return m_connectionCount; }

private:
    void onNewConnection();
    void onSocketDisconnected(DaemonLocalServerConnection *connection);

    PeerCheckedLocalServer *m_server;
    int m_connectionCount = 0;
};

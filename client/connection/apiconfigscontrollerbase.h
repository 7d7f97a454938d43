#pragma once

#include <QObject>
#include <QString>

// What the connection engine asks of the service API controller: node load for the pool
// weights, fetching a row's missing service configuration, and the notice that a
// connection came up. The controller lives above this folder and implements these; the
// connection controller holds it without owning it. GUI thread only.
class ApiConfigsControllerBase : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~ApiConfigsControllerBase() override = default;

    // Starts an asynchronous load request for the row's nodes; its answer is what nodeLoad
    // and nodePeerCount return afterwards.
    virtual void refreshNodeLoad(int serverIndex) = 0;
    // The node's utilisation from 0 to 1 in the last load answer; -1 when there is none or
    // it is older than a minute.
    virtual double nodeLoad(const QString &node) const = 0;
    // The node's peer figure in the last load answer; -1 as for nodeLoad.
    virtual double nodePeerCount(const QString &node) const = 0;
    // Fetches the row's service configuration from the gateway and stores it in the row.
    virtual bool updateServiceFromGateway(int serverIndex, const QString &newCountryCode,
                                          const QString &newCountryName, bool reloadServiceConfig, bool silent) = 0;
    // A silent asynchronous configuration update of the row's service after a connection
    // came up at that endpoint; failures are not reported back.
    virtual void notifyConnected(int row, const QString &endpoint, int port) = 0;
};

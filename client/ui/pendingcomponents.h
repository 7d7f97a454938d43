#pragma once

// Stand-ins for the models, controllers and services of the user interface that are not
// present yet, so that the composition root is whole and the program runs. Each has the
// constructor its real class will have and only the members the shell calls; a call it
// receives is noted (callsForTesting) and does nothing else unless written below.
//
// Each stand-in is named Pending<Class> and the real name is an alias of it, so that the
// real class, when it comes, clashes loudly with the alias in any file that sees both:
// replacing one is deleting its class and alias here and including the real header.

#include "connectionstate.h"
#include "errorcodes.h"
#include "healthcheckcontrollerbase.h"
#include "peersimportcontrollerbase.h"
#include "settings.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include <memory>

class ServersModel;

// What every stand-in shares: the list of calls it received, in order. Not a QObject, so
// that a stand-in can derive from the interface the connection engine holds it by.
class PendingCalls
{
public:
    QStringList callsForTesting() const { return m_calls; }
    void clearCallsForTesting() { m_calls.clear(); }

protected:
    void record(const QString &call) { m_calls.append(call); }
    static QString flag(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

private:
    QStringList m_calls;
};

class PendingComponent : public QObject, public PendingCalls
{
    Q_OBJECT

public:
    using QObject::QObject;
};

// ---- Controllers and services ---------------------------------------------------

// Measures nothing: it never probes.
class PendingServerTestController : public PendingComponent
{
    Q_OBJECT

public:
    PendingServerTestController(std::shared_ptr<ServersModel> serversModel, std::shared_ptr<Settings> settings,
                                QObject *parent)
        : PendingComponent(parent), m_serversModel(std::move(serversModel)), m_settings(std::move(settings))
    {
    }

    void setTunnelActive(bool active) { record(QStringLiteral("setTunnelActive(%1)").arg(flag(active))); }
    void setPeersImportController(PeersImportControllerBase *controller)
    {
        Q_UNUSED(controller)
        record(QStringLiteral("setPeersImportController"));
    }

private:
    std::shared_ptr<ServersModel> m_serversModel;
    std::shared_ptr<Settings> m_settings;
};
using ServerTestController = PendingServerTestController;

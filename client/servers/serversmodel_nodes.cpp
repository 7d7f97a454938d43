#include "serversmodel.h"

#include "dialtargets.h"
#include "servernodes.h"

QStringList ServersModel::nodeIpsOf(const QJsonObject &serverConfig)
{
    return ServerNodes::nodeIps(serverConfig);
}

QJsonObject ServersModel::hysteriaDialOutbound(int index) const
{
    return DialTargets::hysteriaOutbound(rowAt(index));
}

QString ServersModel::hysteriaDialHost(int index) const
{
    return DialTargets::hysteriaHost(hysteriaDialOutbound(index));
}

QString ServersModel::hysteriaDialDomain(int index) const
{
    return DialTargets::hysteriaDomain(hysteriaDialOutbound(index));
}

QJsonObject ServersModel::proxyDialOutbound(int index) const
{
    return DialTargets::proxyOutbound(rowAt(index));
}

QString ServersModel::proxyDialHost(int index) const
{
    return DialTargets::proxyHost(proxyDialOutbound(index));
}

#pragma once

#include "dnsutils.h"

#include "dns/interfacedns.h"

#include <QUuid>

// DNS servers through the system's per-interface settings call when the system has it, and
// through netsh commands on its standard input otherwise.
class DnsUtilsWindows final : public DnsUtils
{
    Q_OBJECT

public:
    explicit DnsUtilsWindows(QObject *parent = nullptr);
    ~DnsUtilsWindows() override;

    bool updateResolvers(const QString &ifname, const QList<QHostAddress> &resolvers) override;
    bool restoreResolvers() override;

private:
    bool apply(const QUuid &interfaceGuid, quint32 interfaceIndex, const QList<QHostAddress> &resolvers);
    bool applyWithSettingsCall(const QUuid &interfaceGuid, const QList<QHostAddress> &resolvers);
    bool applyWithNetsh(quint32 interfaceIndex, const QList<QHostAddress> &resolvers);

    quint64 m_luid = 0;
    dns::SetInterfaceDnsSettingsFunction m_setInterfaceDnsSettings = nullptr;
};

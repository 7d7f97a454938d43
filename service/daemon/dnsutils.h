#pragma once

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

// Sets the DNS servers of one network adapter and clears them again. It remembers the
// adapter it last configured, so restoring needs no arguments.
class DnsUtils : public QObject
{
    Q_OBJECT

public:
    explicit DnsUtils(QObject *parent = nullptr) : QObject(parent) {}
    ~DnsUtils() override = default;

    // The adapter gets exactly these servers and is remembered for restoreResolvers.
    virtual bool updateResolvers(const QString &ifname, const QList<QHostAddress> &resolvers) = 0;
    // The remembered adapter's servers are cleared.
    virtual bool restoreResolvers() = 0;
};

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
    using QObject::QObject;

    virtual bool updateResolvers(const QString &interfaceName, const QList<QHostAddress> &resolvers) = 0;
    virtual bool restoreResolvers() = 0;
};

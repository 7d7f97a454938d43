#pragma once

#include <QJsonArray>
#include <QSet>
#include <QString>

// The names "Server 1", "Server 2", ... ("Server" translated) given to entries that came
// without a name of their own: each is the first such name that no entry's description
// holds and that was not handed out before. One pass over the entries, however many
// names are asked for.
class ServerNames
{
public:
    // The descriptions of the entries (server list, pending entries) that names must avoid.
    explicit ServerNames(const QJsonArray &entries = {});

    void avoid(const QJsonArray &entries);
    QString next();

private:
    QSet<QString> m_taken;
    QString m_word;
    int m_number = 1;
};

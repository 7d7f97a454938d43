#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVariantMap>

#include <optional>

// The latest round-trip time measured for every endpoint (host and port) the health
// checks tried. Entries never expire in memory: a stale one keeps its last value for
// callers that want it, and only reloading from the stored form filters by age.
// Every operation takes "now" from the caller, so one clock decides all ages.
class EndpointHealthTable
{
public:
    struct Entry
    {
        int rtt = -1;     // ms; negative = the endpoint did not answer
        qint64 at = 0;    // epoch ms when the measurement was stored
        int attempts = 1; // tries the measurement needed, at least 1
    };

    // An entry this old (or younger) still describes the endpoint.
    static constexpr qint64 freshForMs = 300000;
    // "rtt" of a record without a fresh measurement.
    static constexpr int noRtt = -2;

    // The host exactly as given (no trimming, case kept), ':' and the port.
    static QString key(const QString &host, int port);

    // Nothing is stored for an empty host or a port below 1. Returns whether it stored.
    bool store(const QString &host, int port, int rttMs, int attempts, qint64 nowMs);
    std::optional<Entry> find(const QString &host, int port) const;

    // The record handed to QML and the connection engine: "state", "rtt", "ageSec"
    // always, "rttLast" and "attempts" only when there is an entry.
    static QVariantMap record(const std::optional<Entry> &entry, qint64 nowMs);
    QVariantMap record(const QString &host, int port, qint64 nowMs) const
    {
        return record(find(host, port), nowMs);
    }
    static bool isFresh(const Entry &entry, qint64 nowMs) { return nowMs - entry.at <= freshForMs; }

    // The most recently stored entry among every port of the host.
    std::optional<Entry> latestOfHost(const QString &host) const;
    // 0 to keep currentPort (it answered, however long ago), else the port of the host
    // that answered fastest, else 0.
    int livePort(const QString &host, int currentPort) const;

    // Returns whether an entry was removed.
    bool remove(const QString &host, int port);
    void clear() { m_entries.clear(); }
    int size() const { return m_entries.size(); }

    // Compact JSON object {key: {"rtt", "at"}} of every entry, stale ones included;
    // attempts are not kept.
    QByteArray toJson() const;
    // Restores the entries of a stored text that are fresh at nowMs, each replacing the
    // entry of its key; other entries stay. A damaged text restores nothing.
    void merge(const QByteArray &json, qint64 nowMs);

private:
    // Keys of the host's ports: the host followed by ':'.
    static bool isKeyOfHost(const QString &key, const QString &host);

    QHash<QString, Entry> m_entries;
};

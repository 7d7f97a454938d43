#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QTemporaryDir>

#include <optional>

namespace testsupport {

// Sets environment variables for the object's lifetime and restores them after.
class ScopedEnvironment
{
public:
    ScopedEnvironment() = default;
    ScopedEnvironment(const char *name, const QString &value) { set(name, value); }
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment &) = delete;
    ScopedEnvironment &operator=(const ScopedEnvironment &) = delete;
    void set(const char *name, const QString &value);
    void unset(const char *name);

private:
    void remember(const char *name);
    QList<QPair<QByteArray, QByteArray>> m_saved;
};

// Runs this process in another time zone for the object's lifetime: TZ as the C library
// (and so Qt's local time) reads it, e.g. "UTC" or "Etc/GMT-3" (three hours east of UTC).
class ScopedTimeZone
{
public:
    explicit ScopedTimeZone(const QString &zone);
    ~ScopedTimeZone();
    ScopedTimeZone(const ScopedTimeZone &) = delete;
    ScopedTimeZone &operator=(const ScopedTimeZone &) = delete;

private:
    std::optional<ScopedEnvironment> m_environment;
};

// A service registry of the test's own: the service manager layer (and every program the
// test starts) reads and writes it instead of the machine's. The folder is readable by
// every user and writable by root only, as the real one is.
class TemporaryServiceRegistry
{
public:
    TemporaryServiceRegistry();
    bool isValid() const { return m_dir.isValid(); }
    QString path() const;
    QString folder() const { return m_dir.path(); }
    QByteArray contents() const;

private:
    QTemporaryDir m_dir;
    ScopedEnvironment m_environment;
};

// A copy of the machine's user and group database (etc/passwd, group, shadow, gshadow)
// that the account tools change instead of the real /etc.
class TemporaryAccounts
{
public:
    TemporaryAccounts();
    bool isValid() const { return m_valid; }
    QString root() const { return m_dir.path(); }
    // The group's line of the copy, empty when there is none.
    QString groupLine(const QString &group) const;
    // Adds a line to the copy's group file (and its shadow).
    bool addGroupLine(const QString &line);

private:
    QTemporaryDir m_dir;
    bool m_valid = false;
    ScopedEnvironment m_environment;
};

} // namespace testsupport

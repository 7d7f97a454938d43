/*
 * Redirects process-wide state to private copies and puts it back when the owning object ends.
 * ScopedEnvironment does the saving and restoring, and the time zone, service registry and
 * accounts classes each point one variable at their own value through it. Programs started
 * meanwhile inherit the variables.
 */
#include "systemstate.h"

#include <QDir>
#include <QFile>

#include <time.h>

namespace testsupport {

ScopedEnvironment::~ScopedEnvironment()
{
    // Newest first, because one name may be saved several times: after set("TZ", A) and set("TZ",
    // B) the list holds the original, then A, and the original must be written last.
    for (auto it = m_saved.crbegin(); it != m_saved.crend(); ++it) {
        if (it->second.isNull())
            qunsetenv(it->first.constData());
        else
            qputenv(it->first.constData(), it->second);
    }
}

void ScopedEnvironment::remember(const char *name)
{
    // A null value marks a variable that was not set, so the destructor removes it instead of
    // leaving it empty.
    m_saved.append({QByteArray(name), qEnvironmentVariableIsSet(name) ? qgetenv(name) : QByteArray()});
}

void ScopedEnvironment::set(const char *name, const QString &value)
{
    remember(name);
    qputenv(name, QFile::encodeName(value));
}

void ScopedEnvironment::unset(const char *name)
{
    remember(name);
    qunsetenv(name);
}

ScopedTimeZone::ScopedTimeZone(const QString &zone)
{
    m_environment.emplace("TZ", zone);
    tzset();
}

ScopedTimeZone::~ScopedTimeZone()
{
    // TZ must be back before tzset() reads it; a plain member would restore it only after this
    // body had run.
    m_environment.reset();
    tzset();
}

TemporaryServiceRegistry::TemporaryServiceRegistry()
{
    if (!m_dir.isValid())
        return;
    // QTemporaryDir creates its folder for the owner alone, so other users get read and search
    // rights here.
    QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                            | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    m_environment.set("VELMORIN_SERVICE_REGISTRY", path());
}

QString TemporaryServiceRegistry::path() const
{
    return m_dir.filePath(QStringLiteral("services.json"));
}

QByteArray TemporaryServiceRegistry::contents() const
{
    QFile file(path());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TemporaryAccounts::TemporaryAccounts()
{
    if (!m_dir.isValid() || !QDir(m_dir.path()).mkdir(QStringLiteral("etc")))
        return;
    m_valid = true;
    // A database the machine lacks is skipped, but one that exists and cannot be copied makes the
    // object invalid.
    for (const char *name : {"passwd", "group", "shadow", "gshadow"}) {
        const QString source = QStringLiteral("/etc/") + QLatin1String(name);
        if (QFile::exists(source) && !QFile::copy(source, m_dir.filePath(QStringLiteral("etc/") + QLatin1String(name))))
            m_valid = false;
    }
    m_environment.set("VELMORIN_ACCOUNTS_ROOT", m_dir.path());
}

QString TemporaryAccounts::groupLine(const QString &group) const
{
    QFile file(m_dir.filePath(QStringLiteral("etc/group")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray &line : file.readAll().split('\n')) {
        // The colon ends the name, so a search for "adm" does not match "admin:x:".
        if (line.startsWith(group.toUtf8() + ':'))
            return QString::fromUtf8(line);
    }
    return {};
}

bool TemporaryAccounts::addGroupLine(const QString &line)
{
    const QString name = line.section(u':', 0, 0);
    // For "demo:x:990:" the gshadow line is "demo:!::". An existing group of that name is not
    // looked for, and groupLine() returns the first match.
    for (const auto &[file, text] : {QPair<QString, QString>{QStringLiteral("etc/group"), line},
                                     QPair<QString, QString>{QStringLiteral("etc/gshadow"), name + QStringLiteral(":!::")}}) {
        QFile database(m_dir.filePath(file));
        if (!database.open(QIODevice::Append))
            return false;
        database.write(text.toUtf8() + '\n');
    }
    return true;
}

} // namespace testsupport

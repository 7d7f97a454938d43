#include "migrations.h"

#include <QStringList>

namespace {

// The version the migrations compare with: the first three numbers of the build's version.
constexpr char migrationsVersion[] = "4.8.14";

} // namespace

Migrations::Migrations(QObject *parent) : QObject(parent)
{
    const QStringList parts = QString::fromLatin1(migrationsVersion).split(QLatin1Char('.'));
    if (parts.size() > 2) {
        m_major = parts.at(0).toInt(nullptr, 10);
        m_minor = parts.at(1).toInt(nullptr, 10);
        m_patch = parts.at(2).toInt(nullptr, 10);
    }
    if (parts.size() == 4)
        m_build = parts.at(3).toInt(nullptr, 10);
}

void Migrations::doMigrations() {}

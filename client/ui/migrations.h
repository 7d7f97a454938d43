#pragma once

#include <QObject>

// Brings stored data of an earlier version of the program up to date at start-up, from the
// version of this build. There is no migration yet.
class Migrations : public QObject
{
    Q_OBJECT

public:
    explicit Migrations(QObject *parent = nullptr);

    void doMigrations();

private:
    int m_major = 0;
    int m_minor = 0;
    int m_patch = 0;
    int m_build = 0;
};

/*
 * Turns start at login on and off through a RunKey entry named after the application; the entry's
 * presence alone counts as enabled.
 */
#include "autostart.h"

#include "autostart/runkey.h"
#include "paths/paths.h"

#include <QCoreApplication>

using autostart::RunKey;

bool Autostart::isAutostart()
{
    return RunKey::contains(QCoreApplication::applicationName());
}

void Autostart::setAutostart(bool enabled)
{
    const QString name = QCoreApplication::applicationName();
    if (!enabled) {
        RunKey::remove(name);
        return;
    }
    const QString path = QCoreApplication::applicationFilePath().replace(u'/', paths::nativeSeparator());
    // The quotes keep a path with spaces in one piece.
    RunKey::setValue(name, u'"' + path + QStringLiteral("\" --autostart"));
}

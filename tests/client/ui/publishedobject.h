#pragma once

#include <QObject>
#include <QQmlContext>
#include <QQmlEngine>

// An object the composition root published to QML under its class name; null when the
// engine has none of that name and type.
template <typename T>
T *publishedIn(const QQmlEngine *engine, const char *name)
{
    return engine ? qobject_cast<T *>(engine->rootContext()->contextProperty(QLatin1String(name)).value<QObject *>())
                  : nullptr;
}

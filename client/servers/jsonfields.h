#pragma once

#include <QJsonObject>
#include <QString>

namespace qelv::jsonfields {

// A row field read as text: empty where it is missing or no string.
inline QString text(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toString();
}

} // namespace qelv::jsonfields

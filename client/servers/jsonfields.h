#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>

// Lenient readers of the fields of stored rows and service answers: a member of the wrong
// JSON type reads as the caller's default, never as a converted value (a port sent as
// "443" is not 443).
namespace qelv::jsonfields {

// A row field read as text: empty where it is missing or no string.
inline QString text(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toString();
}

// A member read as an object: empty where it is missing or no object.
inline QJsonObject object(const QJsonObject &parent, const char *key)
{
    return parent.value(QLatin1String(key)).toObject();
}

// A JSON number holding a whole number in int range; the fallback otherwise.
int wholeNumber(const QJsonObject &object, const char *key, int fallback);

// A JSON number truncated toward zero, whole numbers past 2^53 kept exactly; the fallback
// for anything else and for numbers beyond the 64-bit range.
qint64 truncatedNumber(const QJsonObject &object, const char *key, qint64 fallback);

// An ISO 8601 date and time with optional milliseconds; invalid for an empty or
// unreadable text and for any other JSON type.
QDateTime isoDateTime(const QJsonObject &object, const char *key);

// The string elements of a JSON array, in order; empty when the value is no array.
QStringList texts(const QJsonObject &object, const char *key);

} // namespace qelv::jsonfields

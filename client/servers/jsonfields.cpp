/*
 * Tests the JSON type of a member, and for numbers the range, before converting it, so a caller
 * gets either the exact kind of value it asked for or its fallback, with no error to handle.
 */
#include "jsonfields.h"

#include <QJsonArray>
#include <QJsonValue>

#include <cmath>
#include <limits>

namespace qelv::jsonfields {

int wholeNumber(const QJsonObject &object, const char *key, int fallback)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isDouble())
        return fallback;
    const double number = value.toDouble();
    // A fraction fails the first test: 1420.5 gives the fallback, while 1420.0 gives 1420. The
    // range has to be tested before the cast, because converting a double outside the int range is
    // undefined.
    if (std::trunc(number) != number || number < std::numeric_limits<int>::min()
        || number > std::numeric_limits<int>::max())
        return fallback;
    return static_cast<int>(number);
}

qint64 truncatedNumber(const QJsonObject &object, const char *key, qint64 fallback)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isDouble())
        return fallback;
    const double number = std::trunc(value.toDouble());
    // 2^63 itself is out of range; converting anything at or past it is undefined.
    constexpr double limit = 9223372036854775808.0;
    // The condition is written as a negation so that NaN, for which both comparisons are false,
    // also takes the fallback.
    if (!(number >= -limit && number < limit))
        return fallback;
    // A parsed whole number keeps all its digits, which a double does not past 2^53.
    return value.toInteger(static_cast<qint64>(number));
}

QDateTime isoDateTime(const QJsonObject &object, const char *key)
{
    const QString stamp = text(object, key);
    if (stamp.isEmpty())
        return QDateTime();
    return QDateTime::fromString(stamp, Qt::ISODateWithMs);
}

QStringList texts(const QJsonObject &object, const char *key)
{
    QStringList result;
    const QJsonArray array = object.value(QLatin1String(key)).toArray();
    for (const QJsonValue &element : array) {
        // Other elements are left out without a gap, so ["a", 5, "b"] gives two texts and
        // positions may shift.
        if (element.isString())
            result.append(element.toString());
    }
    return result;
}

} // namespace qelv::jsonfields

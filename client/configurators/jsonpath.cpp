/*
 * Writes one value deep into a QJsonObject by walking the path down while noting each parent, then
 * rebuilding the levels from the innermost outwards. The setJsonValue overloads wrap their
 * argument in a QJsonValue and hand it to one shared routine, so they differ in the value's type
 * alone. The root is replaced as a whole in the last step.
 */
#include "jsonpath.h"

#include <QJsonValue>

#include <utility>

namespace {

// Callers build indexes from constants; a negative one is taken as the first element
// rather than corrupting the array.
qsizetype indexOf(const JsonPathStep &step)
{
    return qMax<qsizetype>(0, step.text.toLongLong());
}

void setValueAtPath(QJsonObject &root, const QJsonValue &value, const JsonPath &path)
{
    // Descend first, remembering each parent, then rebuild the levels bottom up:
    // QJsonValue copies are detached, so every parent must be written back.
    QList<std::pair<QJsonValue, JsonPathStep>> stack;
    stack.reserve(path.size());
    QJsonValue current = root;
    for (const JsonPathStep &step : path) {
        stack.append({current, step});
        if (step.kind == JsonPathStep::Key) {
            // Once a level is Undefined, all deeper steps find neither object nor array and stay
            // Undefined.
            current = current.isObject() ? current.toObject().value(step.text) : QJsonValue(QJsonValue::Undefined);
        } else {
            const qsizetype index = indexOf(step);
            const QJsonArray array = current.toArray();
            current = current.isArray() && index < array.size() ? array.at(index)
                                                                              : QJsonValue(QJsonValue::Undefined);
        }
    }

    current = value;
    while (!stack.isEmpty()) {
        const auto [parent, step] = stack.takeLast();
        if (step.kind == JsonPathStep::Key) {
            // An Undefined or differently typed parent gives an empty object here, which is how
            // missing levels come into being.
            QJsonObject object = parent.toObject();
            object.insert(step.text, current);
            current = object;
        } else {
            const qsizetype index = indexOf(step);
            QJsonArray array = parent.toArray();
            // Index 2 in an array of one element appends two nulls, so that replace() has a slot
            // to fill.
            while (array.size() <= index)
                array.append(QJsonValue::Null);
            array.replace(index, current);
            current = array;
        }
    }
    // The first step has to be a key: after a leading index this is an array, and toObject() would
    // leave root empty.
    root = current.toObject();
}

} // namespace

void setJsonValue(QJsonObject &root, int value, const JsonPath &path)
{
    setValueAtPath(root, QJsonValue(value), path);
}

void setJsonValue(QJsonObject &root, const QJsonArray &value, const JsonPath &path)
{
    setValueAtPath(root, QJsonValue(value), path);
}

void setJsonValue(QJsonObject &root, const QString &value, const JsonPath &path)
{
    setValueAtPath(root, QJsonValue(value), path);
}

void setJsonValue(QJsonObject &root, bool value, const JsonPath &path)
{
    setValueAtPath(root, QJsonValue(value), path);
}

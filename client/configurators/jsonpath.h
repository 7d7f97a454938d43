#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <initializer_list>

// One step of a path into a JSON document: a member name of an object or an
// element index of an array. An index is kept as its decimal text.
struct JsonPathStep
{
    enum Kind { Index = 0, Key = 1 };

    JsonPathStep(const QString &key) : text(key), kind(Key) {}
    JsonPathStep(const char *key) : text(QString::fromUtf8(key)), kind(Key) {}
    JsonPathStep(int index) : text(QString::number(index)), kind(Index) {}

    QString text;
    Kind kind;

    bool operator==(const JsonPathStep &other) const = default;
};

// A path of steps, written in one expression: JsonPath{"settings", "vnext", 0, "users", 0, "id"}.
class JsonPath : public QList<JsonPathStep>
{
public:
    JsonPath() = default;
    JsonPath(std::initializer_list<JsonPathStep> steps) : QList<JsonPathStep>(steps) {}

    void appendIndex(int index) { append(JsonPathStep(index)); }
};

// Sets the value at the path inside root. Every missing level is created with the
// kind the next step asks for (object before a key, array before an index), array
// gaps are filled with nulls, a level of the wrong kind is replaced by an empty one
// of the right kind; everything else on the way is kept. The path must not be empty.
void setJsonValue(QJsonObject &root, int value, const JsonPath &path);
void setJsonValue(QJsonObject &root, const QJsonArray &value, const JsonPath &path);
void setJsonValue(QJsonObject &root, const QString &value, const JsonPath &path);
void setJsonValue(QJsonObject &root, bool value, const JsonPath &path);

// Without this a string literal would convert to bool and be written as true.
inline void setJsonValue(QJsonObject &root, const char *value, const JsonPath &path)
{
    setJsonValue(root, QString::fromUtf8(value), path);
}

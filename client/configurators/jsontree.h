#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <variant>
#include <vector>

// A JSON object or array that is cheap to build: a QJsonObject allocates and converts
// for every member it takes, a tree of these only appends. The share-link parsers build
// their configurations as trees, because subscriptions bring thousands of links; a tree is
// then written as the text QJsonDocument's indented form gives, character for character,
// or turned into a QJsonObject. Keys are kept in the order QJsonObject keeps them (sorted;
// a key set again replaces its value).
class JsonTree
{
public:
    enum class Kind { Object, Array };

    JsonTree(); // an empty object
    static JsonTree array();
    static JsonTree array(const QStringList &texts);
    // A QJsonObject as a tree, for builders that take one.
    static JsonTree fromObject(const QJsonObject &object);

    bool isEmpty() const;
    Kind kind() const { return m_kind; }

    JsonTree &set(const QString &key, const QString &value);
    JsonTree &set(const QString &key, const char *value);
    JsonTree &set(const QString &key, bool value);
    JsonTree &set(const QString &key, int value);
    JsonTree &set(const QString &key, JsonTree value);

    JsonTree &append(const QString &value);
    JsonTree &append(int value);
    JsonTree &append(JsonTree value);

    QJsonObject toObject() const;
    QJsonArray toArray() const;
    // QJsonDocument(toObject()).toJson(QJsonDocument::Indented), decoded.
    QString indentedText() const;

private:
    using Value = std::variant<std::nullptr_t, bool, qint64, QString, JsonTree>;
    struct Member;

    explicit JsonTree(Kind kind);
    JsonTree &put(const QString &key, Value value);
    JsonTree &add(Value value);
    static QJsonValue toValue(const Value &value);
    static Value fromValue(const QJsonValue &value);
    void write(QString &out, int level) const;
    static void writeValue(QString &out, const Value &value, int level);

    Kind m_kind = Kind::Object;
    std::vector<Member> m_members; // arrays leave the keys empty
};

struct JsonTree::Member
{
    QString key;
    Value value;
};

// Defined once Member is complete: a vector's members need its element type whole, and
// compilers differ in how late they look inside the class.
inline JsonTree::JsonTree() = default;
inline JsonTree::JsonTree(Kind kind) : m_kind(kind) {}
inline JsonTree JsonTree::array()
{
    return JsonTree(Kind::Array);
}
inline JsonTree &JsonTree::set(const QString &key, const QString &value)
{
    return put(key, value);
}
inline JsonTree &JsonTree::set(const QString &key, const char *value)
{
    return put(key, QString::fromUtf8(value));
}
inline JsonTree &JsonTree::set(const QString &key, bool value)
{
    return put(key, value);
}
inline JsonTree &JsonTree::set(const QString &key, int value)
{
    return put(key, qint64(value));
}
inline JsonTree &JsonTree::set(const QString &key, JsonTree value)
{
    return put(key, std::move(value));
}
inline JsonTree &JsonTree::append(const QString &value)
{
    return add(value);
}
inline JsonTree &JsonTree::append(int value)
{
    return add(qint64(value));
}
inline JsonTree &JsonTree::append(JsonTree value)
{
    return add(std::move(value));
}

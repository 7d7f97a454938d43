/*
 * Builds JSON as a tree of tagged values and turns it into Qt's JSON types or straight into
 * indented text. Members sit in one vector: put() keeps an object's entries sorted by key, add()
 * appends to an array under an empty key. Output recurses through toValue() with toObject() and
 * toArray(), or through writeValue() with write(). Both ways switch on the position of a type in
 * the Value variant, so the order declared there has to match their case numbers.
 */
#include "jsontree.h"

#include <algorithm>

namespace {

// Appends four spaces per level in pieces of at most 64: level 17 needs 68, so the loop adds 64
// and then 4, and level 0 adds nothing.
void indent(QString &out, int level)
{
    static const QString spaces(64, u' ');
    for (int n = 4 * level; n > 0; n -= int(spaces.size()))
        out.append(QStringView(spaces).left(n));
}

// Takes 0 to 15 only, so callers mask with 0xf first.
char16_t hexDigit(uint value)
{
    return char16_t(value < 10 ? u'0' + value : u'a' + value - 10);
}

// As Qt's writer escapes: quote, backslash and control characters; a surrogate without its
// other half (which UTF-8 cannot hold) as \uXXXX; everything else as it is.
void writeString(QString &out, const QString &text)
{
    out.append(u'"');
    const char16_t *p = reinterpret_cast<const char16_t *>(text.constData());
    const char16_t *const end = p + text.size();
    while (p != end) {
        // Copy the longest stretch that needs no escape in one append instead of character by
        // character.
        const char16_t *run = p;
        while (p != end && *p >= 0x20 && *p != u'"' && *p != u'\\' && !QChar::isSurrogate(*p))
            ++p;
        if (p != run)
            out.append(QStringView(run, p - run));
        if (p == end)
            break;
        const char16_t c = *p++;
        // Testing p != end before reading *p makes a high surrogate at the very end count as
        // unpaired, so it gets the escape below.
        if (QChar::isHighSurrogate(c) && p != end && QChar::isLowSurrogate(*p)) {
            out.append(QChar(c)).append(QChar(*p++));
            continue;
        }
        out.append(u'\\');
        switch (c) {
        case u'"': out.append(u'"'); break;
        case u'\\': out.append(u'\\'); break;
        case 0x08: out.append(u'b'); break;
        case 0x0c: out.append(u'f'); break;
        case 0x0a: out.append(u'n'); break;
        case 0x0d: out.append(u'r'); break;
        case 0x09: out.append(u't'); break;
        default: {
            const char16_t escape[] = {u'u', hexDigit(c >> 12 & 0xf), hexDigit(c >> 8 & 0xf), hexDigit(c >> 4 & 0xf),
                                       hexDigit(c & 0xf)};
            out.append(QStringView(escape, 5));
        }
        }
    }
    out.append(u'"');
}

} // namespace

bool JsonTree::isEmpty() const
{
    return m_members.empty();
}

JsonTree JsonTree::array(const QStringList &texts)
{
    JsonTree tree(Kind::Array);
    tree.m_members.reserve(texts.size());
    for (const QString &text : texts)
        tree.add(text);
    return tree;
}

JsonTree JsonTree::fromObject(const QJsonObject &object)
{
    JsonTree tree;
    // QJsonObject iterates in key order, so appending keeps the sorting that put() searches by.
    for (auto it = object.begin(); it != object.end(); ++it)
        tree.m_members.push_back({it.key(), fromValue(it.value())});
    return tree;
}

// Recurses into objects and arrays. A number that toInteger() cannot represent, such as 1.5,
// becomes 0, and Undefined becomes null.
JsonTree::Value JsonTree::fromValue(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool();
    case QJsonValue::Double:
        // The builders hold whole numbers only (ports, ids, counts).
        return qint64(value.toInteger());
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Object:
        return fromObject(value.toObject());
    case QJsonValue::Array: {
        JsonTree tree(Kind::Array);
        const QJsonArray array = value.toArray();
        for (const QJsonValue &element : array)
            tree.m_members.push_back({QString(), fromValue(element)});
        return tree;
    }
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return nullptr;
}

JsonTree &JsonTree::put(const QString &key, Value value)
{
    // Finds the first member whose key is not less than the new one: either the key itself or the
    // place that keeps the order. With "a" and "c" present, "b" goes before "c". A key beyond the
    // last gives end(), which must be ruled out before at->key is read.
    const auto at = std::lower_bound(m_members.begin(), m_members.end(), key,
                                     [](const Member &member, const QString &k) { return member.key < k; });
    if (at != m_members.end() && at->key == key)
        at->value = std::move(value);
    else
        m_members.insert(at, Member{key, std::move(value)});
    return *this;
}

JsonTree &JsonTree::add(Value value)
{
    m_members.push_back({QString(), std::move(value)});
    return *this;
}

QJsonValue JsonTree::toValue(const Value &value)
{
    switch (value.index()) {
    case 1: return std::get<bool>(value);
    case 2: return std::get<qint64>(value);
    case 3: return std::get<QString>(value);
    case 4: {
        const JsonTree &tree = std::get<JsonTree>(value);
        // The variant only says that the value is a tree, so m_kind picks the conversion.
        return tree.m_kind == Kind::Array ? QJsonValue(tree.toArray()) : QJsonValue(tree.toObject());
    }
    default: return QJsonValue(QJsonValue::Null);
    }
}

QJsonObject JsonTree::toObject() const
{
    QJsonObject object;
    for (const Member &member : m_members)
        object.insert(member.key, toValue(member.value));
    return object;
}

QJsonArray JsonTree::toArray() const
{
    QJsonArray array;
    for (const Member &member : m_members)
        array.append(toValue(member.value));
    return array;
}

void JsonTree::writeValue(QString &out, const Value &value, int level)
{
    switch (value.index()) {
    case 1: out.append(std::get<bool>(value) ? QLatin1String("true") : QLatin1String("false")); break;
    case 2: out.append(QString::number(std::get<qint64>(value))); break;
    case 3: writeString(out, std::get<QString>(value)); break;
    case 4: std::get<JsonTree>(value).write(out, level); break;
    default: out.append(QLatin1String("null"));
    }
}

void JsonTree::write(QString &out, int level) const
{
    const bool isArray = m_kind == Kind::Array;
    out.append(isArray ? u'[' : u'{').append(u'\n');
    for (auto it = m_members.cbegin(); it != m_members.cend();) {
        indent(out, level + 1);
        if (!isArray) {
            writeString(out, it->key);
            out.append(QLatin1String(": "));
        }
        writeValue(out, it->value, level + 1);
        // Moves to the next member and decides on the comma in one expression, which is why the
        // loop header has no increment.
        out.append(++it == m_members.cend() ? QLatin1String("\n") : QLatin1String(",\n"));
    }
    indent(out, level);
    out.append(isArray ? u']' : u'}');
}

QString JsonTree::indentedText() const
{
    QString out;
    out.reserve(1024);
    write(out, 0);
    out.append(u'\n');
    return out;
}

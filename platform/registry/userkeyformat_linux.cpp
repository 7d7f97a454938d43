// The text form of the user's keys: Qt's INI form, read and written as Qt does, except
// that byte arrays (the registry's binary values) are written as "@Base64(...)". Qt's INI
// writer escapes every byte of a byte array above 126 as \xNN (and the digit after an
// escape too), so an encrypted value grows to about four times its size, and reading it
// back goes through that escaping byte by byte.
//
// Files written before keep "@ByteArray(...)" and are read as they are; every other value
// is written exactly as Qt's INI writer writes it, so a file stays readable by Qt's own
// INI reader (a byte array then reads as the text "@Base64(...)", and a large one kept in a
// file of its own as "@ValueFile(<name>)", see valuefiles_linux.h).

#include "registry/userkey.h"
#include "registry/valuefiles_linux.h"

#include <QByteArrayView>
#include <QDataStream>
#include <QDateTime>
#include <QFile>
#include <QFileDevice>
#include <QIODevice>
#include <QPoint>
#include <QRect>
#include <QSet>
#include <QSize>
#include <QStringDecoder>
#include <QStringEncoder>

#include <optional>

#include <unistd.h>

namespace registry {

namespace {

const QLatin1String base64Prefix("@Base64(");

constexpr char hexDigits[] = "0123456789ABCDEF";

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The characters that end a run of plain text in a line.
bool isSpecial(char c)
{
    return c == '=' || c == '\n' || c == '\r' || c == '\\' || c == '"' || c == ';';
}

bool isHexDigitChar(char16_t c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// ---- Reading ------------------------------------------------------------------------

// One line from pos: a section header or "key=value", with the position of its first '='
// outside quotes (-1 when it has none); comment lines (';' first) are skipped. A backslash
// before a line break continues the line.
bool readLine(QByteArrayView data, qsizetype &pos, qsizetype &lineStart, qsizetype &lineLength, qsizetype &equals)
{
    const qsizetype size = data.size();
    bool inQuotes = false;
    equals = -1;
    lineStart = pos;
    while (lineStart < size && isSpace(data[lineStart]))
        ++lineStart;

    qsizetype i = lineStart;
    while (i < size) {
        char ch = data[i];
        while (!isSpecial(ch)) {
            if (++i == size)
                goto lineDone;
            ch = data[i];
        }
        ++i;
        if (ch == '=') {
            if (!inQuotes && equals == -1)
                equals = i - 1;
        } else if (ch == '\n' || ch == '\r') {
            if (i == lineStart + 1) {
                ++lineStart;
            } else if (!inQuotes) {
                --i;
                goto lineDone;
            }
        } else if (ch == '\\') {
            if (i < size) {
                const char escaped = data[i++];
                if (i < size) {
                    const char next = data[i];
                    if ((escaped == '\n' && next == '\r') || (escaped == '\r' && next == '\n'))
                        ++i;
                }
            }
        } else if (ch == '"') {
            inQuotes = !inQuotes;
        } else { // ';'
            if (i == lineStart + 1) {
                while (i < size && (ch = data[i]) != '\n' && ch != '\r')
                    ++i;
                while (i < size && isSpace(data[i]))
                    ++i;
                lineStart = i;
            } else if (!inQuotes) {
                --i;
                goto lineDone;
            }
        }
    }
lineDone:
    pos = i;
    lineLength = i - lineStart;
    return lineLength > 0;
}

// Key text: '\' stands for '/', %XX and %UXXXX for other characters.
void unescapeKey(QByteArrayView key, QString &result)
{
    const QString decoded = QString::fromUtf8(key);
    const qsizetype size = decoded.size();
    result.reserve(result.size() + size);
    qsizetype i = 0;
    while (i < size) {
        const char16_t ch = decoded.at(i).unicode();
        if (ch == '\\') {
            result += u'/';
            ++i;
            continue;
        }
        if (ch != '%' || i == size - 1) {
            result += QChar(ch);
            ++i;
            continue;
        }
        int digits = 2;
        qsizetype first = i + 1;
        if (decoded.at(first) == u'U') {
            ++first;
            digits = 4;
        }
        bool ok = false;
        const ushort code = first + digits > size ? 0 : QStringView(decoded).sliced(first, digits).toUShort(&ok, 16);
        if (!ok) {
            result += u'%';
            ++i;
            continue;
        }
        result += QChar(code);
        i = first + digits;
    }
}

void chopTrailingSpaces(QString &text, qsizetype limit)
{
    qsizetype n = text.size();
    while (n > limit && (text.at(n - 1) == u' ' || text.at(n - 1) == u'\t'))
        --n;
    text.truncate(n);
}

// A value: quotes, escapes (\n, \xNN, octal, ...), and ", " between the items of a list.
// True when it is a list, whose items are then in list.
bool unescapeValue(QByteArrayView str, QString &text, QStringList &list)
{
    static const char escapes[][2] = {{'a', '\a'}, {'b', '\b'}, {'f', '\f'}, {'n', '\n'},  {'r', '\r'}, {'t', '\t'},
                                      {'v', '\v'}, {'"', '"'},  {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};
    bool isList = false;
    bool inQuotes = false;
    bool quoted = false;
    char16_t escapeValue = 0;
    qsizetype i = 0;
    qsizetype chopLimit = 0;
    char ch = 0;
    QStringDecoder fromUtf8(QStringDecoder::Utf8);

skipSpaces:
    while (i < str.size() && ((ch = str[i]) == ' ' || ch == '\t'))
        ++i;

normal:
    chopLimit = text.size();
    while (i < str.size()) {
        switch (str[i]) {
        case '\\':
            ++i;
            if (i >= str.size())
                goto end;
            ch = str[i++];
            for (const auto &escape : escapes) {
                if (ch == escape[0]) {
                    text += QLatin1Char(escape[1]);
                    goto normal;
                }
            }
            if (ch == 'x') {
                escapeValue = 0;
                if (i >= str.size())
                    goto end;
                if (isHexDigitChar(uchar(str[i])))
                    goto hexEscape;
            } else if (ch >= '0' && ch <= '7') {
                escapeValue = char16_t(ch - '0');
                goto octalEscape;
            } else if (ch == '\n' || ch == '\r') {
                if (i < str.size()) {
                    const char next = str[i];
                    if ((next == '\n' || next == '\r') && next != ch)
                        ++i;
                }
            }
            // any other escaped character is dropped
            chopLimit = text.size();
            break;
        case '"':
            ++i;
            quoted = true;
            inQuotes = !inQuotes;
            if (!inQuotes)
                goto skipSpaces;
            break;
        case ',':
            if (!inQuotes) {
                if (!quoted)
                    chopTrailingSpaces(text, chopLimit);
                if (!isList) {
                    isList = true;
                    list.clear();
                }
                list.append(text);
                text.clear();
                quoted = false;
                ++i;
                goto skipSpaces;
            }
            Q_FALLTHROUGH();
        default: {
            qsizetype j = i + 1;
            while (j < str.size() && (ch = str[j]) != '\\' && ch != '"' && ch != ',')
                ++j;
            text += fromUtf8(str.sliced(i, j - i));
            i = j;
        }
        }
    }
    if (!quoted)
        chopTrailingSpaces(text, chopLimit);
    goto end;

hexEscape:
    if (i >= str.size()) {
        text += QChar(escapeValue);
        goto end;
    }
    ch = str[i];
    if (isHexDigitChar(uchar(ch))) {
        const char upper = ch >= 'a' ? char(ch - ('a' - 'A')) : ch;
        escapeValue = char16_t((escapeValue << 4) + (upper <= '9' ? upper - '0' : upper - 'A' + 10));
        ++i;
        goto hexEscape;
    }
    text += QChar(escapeValue);
    goto normal;

octalEscape:
    if (i >= str.size()) {
        text += QChar(escapeValue);
        goto end;
    }
    ch = str[i];
    if (ch >= '0' && ch <= '7') {
        escapeValue = char16_t((escapeValue << 3) + (ch - '0'));
        ++i;
        goto octalEscape;
    }
    text += QChar(escapeValue);
    goto normal;

end:
    if (isList)
        list.append(text);
    return isList;
}

QStringList splitArguments(const QString &text, qsizetype start)
{
    // "@Rect(1 2 3 4)": the numbers between the parentheses.
    return text.mid(start, text.size() - start - 1).split(u' ', Qt::SkipEmptyParts);
}

QVariant streamedVariant(QStringView text, QDataStream::Version version)
{
    QByteArray bytes = text.toLatin1();
    QDataStream stream(&bytes, QIODevice::ReadOnly);
    stream.setVersion(version);
    QVariant result;
    stream >> result;
    return result;
}

QVariant textToVariant(const QString &text)
{
    if (!text.startsWith(u'@'))
        return text;
    if (text.endsWith(u')')) {
        if (text.startsWith(base64Prefix)) {
            const auto decoded = QByteArray::fromBase64Encoding(
                QStringView(text).sliced(base64Prefix.size()).chopped(1).toLatin1(),
                QByteArray::AbortOnBase64DecodingErrors);
            // A value that is no Base64 is damaged: it reads as invalid, never as other bytes.
            return decoded ? QVariant(*decoded) : QVariant();
        }
        if (text.startsWith(QLatin1String("@ByteArray(")))
            return QStringView(text).sliced(11).chopped(1).toLatin1();
        if (text.startsWith(QLatin1String("@String(")))
            return QStringView(text).sliced(8).chopped(1).toString();
        if (text.startsWith(QLatin1String("@Variant(")))
            return streamedVariant(QStringView(text).sliced(9), QDataStream::Qt_4_0);
        if (text.startsWith(QLatin1String("@DateTime(")))
            return streamedVariant(QStringView(text).sliced(10), QDataStream::Qt_5_6);
        if (text.startsWith(QLatin1String("@Rect("))) {
            const QStringList a = splitArguments(text, 6);
            if (a.size() == 4)
                return QRect(a[0].toInt(), a[1].toInt(), a[2].toInt(), a[3].toInt());
        } else if (text.startsWith(QLatin1String("@Size("))) {
            const QStringList a = splitArguments(text, 6);
            if (a.size() == 2)
                return QSize(a[0].toInt(), a[1].toInt());
        } else if (text.startsWith(QLatin1String("@Point("))) {
            const QStringList a = splitArguments(text, 7);
            if (a.size() == 2)
                return QPoint(a[0].toInt(), a[1].toInt());
        } else if (text == QLatin1String("@Invalid()")) {
            return QVariant();
        }
    }
    if (text.startsWith(QLatin1String("@@")))
        return text.mid(1);
    return text;
}

QVariant listToVariant(QStringList items)
{
    for (QString &item : items) {
        if (!item.startsWith(u'@'))
            continue;
        if (item.size() < 2 || item.at(1) != u'@') {
            QVariantList variants;
            variants.reserve(items.size());
            for (const QString &each : std::as_const(items))
                variants.append(textToVariant(each));
            return variants;
        }
        item.remove(0, 1);
    }
    return items;
}

// The file a device stands for: the settings file itself for reading, and for writing the
// one QSaveFile replaces. Empty for any other device (large values then stay in the text).
QString settingsPathOf(const QIODevice &device)
{
    const auto *file = qobject_cast<const QFileDevice *>(&device);
    return file ? file->fileName() : QString();
}

// The name of a value's file in a value's text, when it names one.
std::optional<QString> referenceIn(const QString &value)
{
    static const QLatin1String prefix(valuefiles::referencePrefix);
    if (!value.startsWith(prefix) || !value.endsWith(u')'))
        return std::nullopt;
    return value.sliced(prefix.size()).chopped(1);
}

// Reads the text into the map. With a settings path, values kept in files of their own
// are read from them; without one, only the names of those files are collected.
void parseText(QByteArrayView text, QSettings::SettingsMap &map, const QString &settingsPath,
               QSet<QString> *references)
{
    if (text.startsWith("\xef\xbb\xbf"))
        text = text.sliced(3);

    QString section; // "" for [General], else the section and '/'
    qsizetype pos = 0;
    qsizetype lineStart = 0;
    qsizetype lineLength = 0;
    qsizetype equals = -1;
    QString value;
    QStringList items;
    while (readLine(text, pos, lineStart, lineLength, equals)) {
        const QByteArrayView line = text.sliced(lineStart, lineLength);
        if (line.startsWith('[')) {
            qsizetype close = line.indexOf(']');
            if (close < 0)
                close = line.size();
            const QByteArrayView name = line.first(close).sliced(1).trimmed();
            section.clear();
            if (name.compare("general", Qt::CaseInsensitive) != 0) {
                if (name.compare("%general", Qt::CaseInsensitive) == 0)
                    section = QString::fromLatin1(name.sliced(1));
                else
                    unescapeKey(name, section);
                section += u'/';
            }
            continue;
        }
        // A line without '=' is skipped, as Qt's reader does; the others stay readable.
        if (equals < 0)
            continue;
        equals -= lineStart;
        QString key = section;
        unescapeKey(line.first(equals).trimmed(), key);
        value.clear();
        items.clear();
        const bool isList = unescapeValue(line.sliced(equals + 1), value, items);
        const std::optional<QString> reference = isList ? std::nullopt : referenceIn(value);
        if (references) {
            if (reference && valuefiles::isFileName(settingsPath, key, *reference))
                references->insert(*reference);
            continue;
        }
        if (reference)
            map.insert(key, valuefiles::read(settingsPath, key, *reference));
        else
            map.insert(key, isList ? listToVariant(items) : textToVariant(value));
    }
}

bool readFile(QIODevice &device, QSettings::SettingsMap &map)
{
    const QByteArray data = device.readAll();
    parseText(data, map, settingsPathOf(device), nullptr);
    // Keep what could be read: a read that fails makes QSettings drop every value, and the
    // next write would then replace the file by the new values alone.
    return true;
}

// The value files the settings file on disk names now (it is replaced only after the write).
QSet<QString> committedReferences(const QString &settingsPath)
{
    QSet<QString> references;
    QFile committed(settingsPath);
    if (!committed.open(QIODevice::ReadOnly))
        return references;
    const QByteArray data = committed.readAll();
    // A file from before values had files of their own holds the large ones in its text.
    if (!data.contains(valuefiles::referencePrefix))
        return references;
    QSettings::SettingsMap unused;
    parseText(data, unused, settingsPath, &references);
    return references;
}

// ---- Writing ------------------------------------------------------------------------

void escapeKey(const QString &key, QByteArray &result)
{
    result.reserve(result.size() + key.size() * 3 / 2);
    for (const QChar qc : key) {
        uint ch = qc.unicode();
        if (ch == '/') {
            result += '\\';
        } else if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_'
                   || ch == '-' || ch == '.') {
            result += char(ch);
        } else if (ch <= 0xFF) {
            result += '%';
            result += hexDigits[ch / 16];
            result += hexDigits[ch % 16];
        } else {
            result += "%U";
            char code[4];
            for (int j = 3; j >= 0; --j) {
                code[j] = hexDigits[ch % 16];
                ch >>= 4;
            }
            result.append(code, 4);
        }
    }
}

void escapeText(const QString &text, QByteArray &result)
{
    bool needsQuotes = false;
    bool escapeNextIfDigit = false;
    // Qt writes the streamed forms byte by byte, escaping bytes above 126.
    const bool utf8 = !(text.startsWith(QLatin1String("@ByteArray(")) || text.startsWith(QLatin1String("@Variant("))
                        || text.startsWith(QLatin1String("@DateTime(")));
    const qsizetype start = result.size();
    QStringEncoder toUtf8(QStringEncoder::Utf8);
    result.reserve(start + text.size() * 3 / 2);
    for (const QChar qc : text) {
        const char16_t ch = qc.unicode();
        if (ch == ';' || ch == ',' || ch == '=')
            needsQuotes = true;
        if (escapeNextIfDigit && isHexDigitChar(ch)) {
            result += "\\x" + QByteArray::number(ch, 16);
            continue;
        }
        escapeNextIfDigit = false;
        switch (ch) {
        case '\0':
            result += "\\0";
            escapeNextIfDigit = true;
            break;
        case '\a': result += "\\a"; break;
        case '\b': result += "\\b"; break;
        case '\f': result += "\\f"; break;
        case '\n': result += "\\n"; break;
        case '\r': result += "\\r"; break;
        case '\t': result += "\\t"; break;
        case '\v': result += "\\v"; break;
        case '"':
        case '\\':
            result += '\\';
            result += char(ch);
            break;
        default:
            if (ch <= 0x1F || (ch >= 0x7F && !utf8)) {
                result += "\\x" + QByteArray::number(ch, 16);
                escapeNextIfDigit = true;
            } else if (utf8) {
                result += toUtf8(QStringView(&qc, 1));
            } else {
                result += char(ch);
            }
        }
    }
    if (needsQuotes || (start < result.size() && (result.at(start) == ' ' || result.at(result.size() - 1) == ' '))) {
        result.insert(start, '"');
        result += '"';
    }
}

QString variantToText(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::UnknownType:
        return QStringLiteral("@Invalid()");
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        return QLatin1String("@ByteArray(") + QLatin1String(bytes.constData(), bytes.size()) + u')';
    }
    case QMetaType::QString:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Bool:
    case QMetaType::Float:
    case QMetaType::Double: {
        QString text = value.toString();
        if (text.contains(QChar::Null))
            return QLatin1String("@String(") + text + u')';
        if (text.startsWith(u'@'))
            text.prepend(u'@');
        return text;
    }
    case QMetaType::QRect: {
        const QRect r = value.toRect();
        return QStringLiteral("@Rect(%1 %2 %3 %4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    }
    case QMetaType::QSize: {
        const QSize s = value.toSize();
        return QStringLiteral("@Size(%1 %2)").arg(s.width()).arg(s.height());
    }
    case QMetaType::QPoint: {
        const QPoint p = value.toPoint();
        return QStringLiteral("@Point(%1 %2)").arg(p.x()).arg(p.y());
    }
    default: {
        const bool dateTime = value.typeId() == QMetaType::QDateTime;
        QByteArray bytes;
        {
            QDataStream stream(&bytes, QIODevice::WriteOnly);
            stream.setVersion(dateTime ? QDataStream::Qt_5_6 : QDataStream::Qt_4_0);
            stream << value;
        }
        return QLatin1String(dateTime ? "@DateTime(" : "@Variant(") + QLatin1String(bytes.constData(), bytes.size())
            + u')';
    }
    }
}

void writeValue(const QVariant &value, QByteArray &result)
{
    if (value.typeId() == QMetaType::QByteArray) {
        result += base64Prefix.latin1();
        result += value.toByteArray().toBase64();
        result += ')';
        return;
    }
    // Qt writes a list of one variant in the streamed form, every other list item by item.
    if (value.typeId() == QMetaType::QStringList
        || (value.typeId() == QMetaType::QVariantList && value.toList().size() != 1)) {
        const QVariantList items = value.toList();
        if (items.isEmpty()) {
            result += "@Invalid()";
            return;
        }
        for (qsizetype i = 0; i < items.size(); ++i) {
            if (i != 0)
                result += ", ";
            escapeText(variantToText(items.at(i)), result);
        }
        return;
    }
    escapeText(variantToText(value), result);
}

// A value's text, or the name of the file it is kept in. False when that file could not be
// written.
bool writeEntry(const QString &settingsPath, const QString &key, const QVariant &value, QByteArray &result,
                QSet<QString> &references)
{
    QString file;
    if (value.typeId() == QMetaType::QByteArray && value.toByteArray().size() >= valuefiles::ownFileSize
        && !settingsPath.isEmpty()) {
        file = valuefiles::store(settingsPath, key, value.toByteArray());
        if (file.isEmpty())
            return false;
    } else if (value.userType() == qMetaTypeId<UnreadableValueFile>()) {
        file = value.value<UnreadableValueFile>().fileName;
    } else {
        writeValue(value, result);
        return true;
    }
    references.insert(file);
    escapeText(QLatin1String(valuefiles::referencePrefix) + file + u')', result);
    return true;
}

bool writeFile(QIODevice &device, const QSettings::SettingsMap &map)
{
    const QString settingsPath = settingsPathOf(device);
    QSet<QString> references;

    // Sections in the order of their names, [General] (keys without '/') first.
    QMap<QString, QList<QSettings::SettingsMap::const_iterator>> sections;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        const qsizetype slash = it.key().indexOf(u'/');
        sections[slash < 0 ? QString() : it.key().left(slash)].append(it);
    }

    QByteArray block;
    bool first = true;
    for (auto section = sections.cbegin(); section != sections.cend(); ++section) {
        block.clear();
        QByteArray header;
        escapeKey(section.key(), header);
        if (header.isEmpty())
            header = "[General]";
        else if (header.compare("general", Qt::CaseInsensitive) == 0)
            header = "[%General]";
        else
            header = '[' + header + ']';
        if (!first)
            block += '\n';
        first = false;
        block += header;
        block += '\n';
        for (const auto &entry : section.value()) {
            const qsizetype skip = section.key().isEmpty() ? 0 : section.key().size() + 1;
            escapeKey(entry.key().mid(skip), block);
            block += '=';
            if (!writeEntry(settingsPath, entry.key(), entry.value(), block, references))
                return false;
            block += '\n';
        }
        if (device.write(block) != block.size())
            return false;
    }
    // Qt 6.4's QSaveFile commits a file whose last buffered bytes could not be written (a
    // full disk) and ignores a failed sync: the settings file would be replaced by a cut or
    // empty one. Written out and synced here, a failure still stops the commit.
    if (auto *file = qobject_cast<QFileDevice *>(&device);
        file && (!file->flush() || (file->handle() >= 0 && ::fdatasync(file->handle()) != 0)))
        return false;
    // Under QSettings' lock on the file: no other writer names new files meanwhile.
    if (!settingsPath.isEmpty())
        valuefiles::removeUnused(settingsPath, references + committedReferences(settingsPath));
    return true;
}

} // namespace

QSettings::Format userKeyFormat()
{
    // "conf": the same file Qt's native format uses here, so existing settings are found.
    static const QSettings::Format format =
        QSettings::registerFormat(QStringLiteral("conf"), readFile, writeFile, Qt::CaseSensitive);
    return format;
}

std::unique_ptr<QSettings> openUserKey(const QString &organization, const QString &application)
{
    return std::make_unique<QSettings>(userKeyFormat(), QSettings::UserScope, organization, application);
}

} // namespace registry

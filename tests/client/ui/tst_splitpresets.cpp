// The built-in preset catalogue against its table of counts and first entries, and the merge
// of received presets into it.

#include "splitpresets.h"

#include "connectionpreparation.h"
#include "contextmarkingtranslator.h"

#include <QCoreApplication>
#include <QHash>
#include <QHostAddress>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>

namespace {

// Fixtures are written with single quotes, which no fixture text contains.
QJsonArray jsonArray(const char *text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(text).replace('\'', '"'), &error);
    // A fixture with a typing error stops the whole run here. Without the check it would turn into
    // an empty array, and a row that expects nothing extra could pass for the wrong reason.
    if (error.error != QJsonParseError::NoError)
        qFatal("fixture does not parse: %s", qPrintable(error.errorString()));
    // Valid JSON with an object at its root also gives an empty array here without any message, so
    // a fixture must have an array as its outermost value.
    return document.array();
}

// The order counts: merge() walks this list by index and expects the untouched built-ins in the
// same sequence. catalogue_data() states the same ids with their positions, 0 to 13, so both
// tables change together.
const QStringList catalogueIds = {
    "builtin-ru-direct", "builtin-ru-banking", "builtin-ru-vpn", "builtin-ai", "youtube", "instagram", "tiktok",
    "x",                 "facebook",           "whatsapp",       "telegram",   "netflix", "spotify",   "discord",
};

// The list is taken by value, so the shared catalogueIds stays whole and calls can be nested to
// leave out two ids. An id that is not in the list leaves it as it was.
QStringList without(QStringList ids, const QString &id)
{
    ids.removeAll(id);
    return ids;
}

// A CIDR range whose address has no host bits set, as routes and firewall rules take it.
bool isIpv4Range(const QString &text)
{
    // A bare address parses as well, with a prefix taken from its number of parts, so the slash is
    // demanded first.
    if (!text.contains(u'/'))
        return false;
    // Text that does not parse gives a null address and the prefix -1, which the protocol and
    // prefix checks below turn into false.
    const auto [address, prefix] = QHostAddress::parseSubnet(text);
    return address.protocol() == QAbstractSocket::IPv4Protocol && prefix >= 1 && prefix <= 32
           && address.toString() + u'/' + QString::number(prefix) == text;
}

// RFC 1123 names of at least two labels, ending in a label that is not all digits.
bool isHostName(const QString &text)
{
    static const QRegularExpression name(
        QStringLiteral("^(?=.{1,253}$)([a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?\\.)+[a-z]([a-z0-9-]{0,61}[a-z0-9])?$"));
    // In this pattern syntax $ also matches just before a final line break, so "a.example\n" would
    // pass without the second condition.
    return name.match(text).hasMatch() && !text.contains(u'\n');
}

// Searches a newly built catalogue for an exact id. An unknown id gives an empty object, which
// equals no catalogue entry, since each of those has at least an id, a name and domains.
QJsonObject builtin(const QString &id)
{
    for (const QJsonValue &value : splitpresets::builtinSplitPresets())
        if (value.toObject().value("id").toString() == id)
            return value.toObject();
    return {};
}

} // namespace

// The class has no fields, so the tests pass nothing to each other and can run singly or in any
// order. A slot ending in _data fills the rows for the slot of the same name without that ending.
class TestSplitPresets : public QObject
{
    Q_OBJECT

private slots:
    void catalogue_data();
    void catalogue();
    void catalogueNamesAreTranslated();
    void merge_data();
    void merge();
    void mergeKeepsTheRepeatedRanges();
    void mergeFitsTheConnectionEngine();
    void helpers();
};

// Each row pins one catalogue position. The counts are written out by hand rather than taken from
// the catalogue, so a lost or added entry fails until the row is changed as well.
void TestSplitPresets::catalogue_data()
{
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("description"); // empty: no "description" member
    QTest::addColumn<int>("ranges");          // IPv4 ranges first ...
    QTest::addColumn<int>("hosts");           // ... then host names
    QTest::addColumn<QStringList>("first");   // the first entries
    QTest::addColumn<int>("repeated");        // ranges that occur twice

    // With 146 ranges and 74 hosts the preset has 220 entries: indexes 0 to 145 must be ranges and
    // 146 to 219 host names.
    QTest::newRow("RU services: ranges, then host names")
        << 0 << "builtin-ru-direct" << "RU services" << "" << 146 << 74
        << QStringList{"195.178.108.0/23", "91.215.36.0/22"} << 0;
    QTest::newRow("online banking") << 1 << "builtin-ru-banking" << "Online Banking" << "" << 0 << 76 << QStringList()
                                    << 0;
    // The 156 counts every occurrence. Four ranges stand in the list twice, so it holds 152
    // different ones.
    QTest::newRow("blocked in RU, four ranges twice")
        << 2 << "builtin-ru-vpn" << "Blocked in RU" << "" << 156 << 0
        << QStringList{"1.1.1.0/24", "1.0.0.0/24", "31.13.0.0/16", "157.240.0.0/16"} << 4;
    QTest::newRow("AI, the one description")
        << 3 << "builtin-ai" << "AI" << "ChatGPT, Claude, Gemini, Perplexity, DeepSeek, Grok" << 0 << 16
        << QStringList() << 0;
    QTest::newRow("YouTube") << 4 << "youtube" << "YouTube" << "" << 0 << 7 << QStringList() << 0;
    QTest::newRow("Instagram") << 5 << "instagram" << "Instagram" << "" << 0 << 4 << QStringList() << 0;
    QTest::newRow("TikTok") << 6 << "tiktok" << "TikTok" << "" << 0 << 5 << QStringList() << 0;
    QTest::newRow("X") << 7 << "x" << "X" << "" << 0 << 6 << QStringList() << 0;
    QTest::newRow("Facebook") << 8 << "facebook" << "Facebook" << "" << 0 << 4 << QStringList() << 0;
    QTest::newRow("WhatsApp") << 9 << "whatsapp" << "WhatsApp" << "" << 0 << 2 << QStringList() << 0;
    QTest::newRow("Telegram") << 10 << "telegram" << "Telegram" << "" << 0 << 5 << QStringList() << 0;
    QTest::newRow("Netflix") << 11 << "netflix" << "Netflix" << "" << 0 << 5 << QStringList() << 0;
    QTest::newRow("Spotify") << 12 << "spotify" << "Spotify" << "" << 0 << 3 << QStringList() << 0;
    QTest::newRow("Discord") << 13 << "discord" << "Discord" << "" << 0 << 4 << QStringList() << 0;
}

void TestSplitPresets::catalogue()
{
    QFETCH(int, position);
    QFETCH(QString, id);
    QFETCH(QString, name);
    QFETCH(QString, description);
    QFETCH(int, ranges);
    QFETCH(int, hosts);
    QFETCH(QStringList, first);
    QFETCH(int, repeated);

    const QJsonArray presets = splitpresets::builtinSplitPresets();
    // Checked in every row before the position is used. A failed QCOMPARE leaves the function, so
    // a short catalogue is reported as such and not as a missing id.
    QCOMPARE(presets.size(), 14);
    const QJsonObject preset = presets.at(position).toObject();
    QCOMPARE(preset.value("id").toString(), id);
    QCOMPARE(preset.value("name").toString(), name);
    // The member has to be absent, not merely empty. The toString() comparison below could not
    // tell the two apart, because a missing member also reads as an empty string.
    QCOMPARE(preset.contains("description"), !description.isEmpty());
    QCOMPARE(preset.value("description").toString(), description);
    // Counting the keys catches any member beyond id, name, domains and the optional description.
    QCOMPARE(preset.keys().size(), description.isEmpty() ? 3 : 4);

    const QJsonArray array = preset.value("domains").toArray();
    QStringList domains;
    for (const QJsonValue &value : array) {
        // toString() turns a number or an object into an empty string, so the type is checked
        // first to name the actual cause.
        QVERIFY2(value.isString(), qPrintable(id));
        domains << value.toString();
    }
    // The total has to hold before the loop below can use ranges as the border between the two
    // kinds of entry.
    QCOMPARE(domains.size(), ranges + hosts);
    // For rows without listed first entries this compares two empty lists.
    QCOMPARE(domains.mid(0, first.size()), first);
    for (int i = 0; i < domains.size(); ++i) {
        const QString &entry = domains.at(i);
        if (i < ranges)
            QVERIFY2(isIpv4Range(entry), qPrintable(QStringLiteral("%1: not a range: %2").arg(id, entry)));
        else
            QVERIFY2(isHostName(entry), qPrintable(QStringLiteral("%1: not a host name: %2").arg(id, entry)));
    }

    QHash<QString, int> occurrences;
    for (const QString &entry : std::as_const(domains))
        ++occurrences[entry];
    int twice = 0;
    for (auto it = occurrences.cbegin(); it != occurrences.cend(); ++it) {
        // An entry found three times would not be counted by the test for exactly two, so it has
        // to fail on its own.
        QVERIFY2(it.value() <= 2, qPrintable(it.key()));
        if (it.value() == 2)
            ++twice;
    }
    // Counts different entries that occur twice, not surplus lines. Host names are included, so a
    // doubled host fails even in rows that expect 0.
    QCOMPARE(twice, repeated);
}

void TestSplitPresets::catalogueNamesAreTranslated()
{
    testsupport::ContextMarkingTranslator translator;
    QCoreApplication::installTranslator(&translator);
    const QJsonArray presets = splitpresets::builtinSplitPresets();
    // Removed before the first comparison, because a failed QCOMPARE returns at once. The names
    // below are read after the removal, so the marks can only come from the moment the array was
    // built.
    QCoreApplication::removeTranslator(&translator);

    QCOMPARE(presets.at(0).toObject().value("name").toString(), "QObject|RU services");
    QCOMPARE(presets.at(1).toObject().value("name").toString(), "QObject|Online Banking");
    QCOMPARE(presets.at(2).toObject().value("name").toString(), "QObject|Blocked in RU");
    QCOMPARE(presets.at(3).toObject().value("name").toString(), "QObject|AI");
    QCOMPARE(presets.at(3).toObject().value("description").toString(),
             "QObject|ChatGPT, Claude, Gemini, Perplexity, DeepSeek, Grok");
    // Service names are brand names and carry no mark: they do not go through translation, unlike
    // the names of the four grouped presets above.
    QCOMPARE(presets.at(4).toObject().value("name").toString(), "YouTube");
    // Built anew on each call: without the translator the source texts are back.
    QCOMPARE(splitpresets::builtinSplitPresets().at(0).toObject().value("name").toString(), "RU services");
}

// The expected result is split in two: built-ins that no received preset matched, then everything
// received, in its own order. A matched built-in leaves the first part and shows up merged in the
// second.
void TestSplitPresets::merge_data()
{
    QTest::addColumn<QJsonArray>("received");
    QTest::addColumn<QStringList>("builtinsFirst"); // unchanged, in catalogue order
    QTest::addColumn<QJsonArray>("then");           // the rest of the result

    const QString youtubeHosts = "'youtube.com', 'www.youtube.com', 'm.youtube.com', 'youtu.be', 'i.ytimg.com', "
                                 "'yt3.ggpht.com', 'googlevideo.com'";
    // The placeholder is matched by case, so 'youtube' and 'YouTube' in the same fixture are left
    // alone and only YOUTUBE becomes the seven host names.
    const auto withYoutube = [&](const char *text) {
        return jsonArray(qPrintable(QString::fromLatin1(text).replace("YOUTUBE", youtubeHosts)));
    };

    QTest::newRow("nothing received: the fourteen built-ins") << QJsonArray() << catalogueIds << QJsonArray();
    QTest::newRow("a received built-in service takes the built-in's place and entries")
        << jsonArray("[{'id': 'youtube', 'domains': ['yt.example']}]") << without(catalogueIds, "youtube")
        << withYoutube("[{'id': 'youtube', 'name': 'YouTube', 'domains': [YOUTUBE, 'yt.example']}]");
    QTest::newRow("its own name and other members stay")
        << jsonArray("[{'id': 'youtube', 'name': 'Tube', 'order': 3, 'domains': ['yt.example']}]")
        << without(catalogueIds, "youtube")
        << withYoutube("[{'id': 'youtube', 'name': 'Tube', 'order': 3, 'domains': [YOUTUBE, 'yt.example']}]");
    QTest::newRow("an empty name takes the built-in's")
        << jsonArray("[{'id': 'youtube', 'name': '', 'domains': []}]") << without(catalogueIds, "youtube")
        << withYoutube("[{'id': 'youtube', 'name': 'YouTube', 'domains': [YOUTUBE]}]");
    // 'youtu.be' is already among the built-in hosts, the empty string, 7 and the object are not
    // usable names, and the second 'yt.example' repeats the first. Of six received entries one is
    // added, which makes eight.
    QTest::newRow("known, empty and non-string entries are not repeated")
        << jsonArray("[{'id': 'youtube', 'domains': ['youtu.be', '', 7, {'a': 1}, 'yt.example', 'yt.example']}]")
        << without(catalogueIds, "youtube")
        << withYoutube("[{'id': 'youtube', 'name': 'YouTube', 'domains': [YOUTUBE, 'yt.example']}]");
    // Thirteen untouched built-ins and both received objects give fifteen entries. The first
    // object keeps just its old host and gains none of the built-in ones.
    QTest::newRow("a duplicated service: the last one is merged, the first passes through")
        << jsonArray("[{'id': 'youtube', 'name': 'Old', 'domains': ['old.example']},"
                     " {'id': 'youtube', 'domains': ['new.example']}]")
        << without(catalogueIds, "youtube")
        << withYoutube("[{'id': 'youtube', 'name': 'Old', 'domains': ['old.example']},"
                       " {'id': 'youtube', 'name': 'YouTube', 'domains': [YOUTUBE, 'new.example']}]");
    // 't.me' keeps its place as the third built-in host, and just 't2.example' is appended. The
    // first telegram object is not even given a name.
    QTest::newRow("a duplicated messenger between other presets keeps its order")
        << jsonArray("[{'id': 'telegram', 'domains': ['t1.example']}, {'id': 'own', 'domains': ['own.example']},"
                     " {'id': 'telegram', 'name': 'TG', 'domains': ['t.me', 't2.example']}]")
        << without(catalogueIds, "telegram")
        << jsonArray("[{'id': 'telegram', 'domains': ['t1.example']}, {'id': 'own', 'domains': ['own.example']},"
                     " {'id': 'telegram', 'name': 'TG', 'domains': ['telegram.org', 'web.telegram.org', 't.me',"
                     " 'telegram.me', 'telesco.pe', 't2.example']}]");
    QTest::newRow("ids match exactly: YouTube is not youtube")
        << jsonArray("[{'id': 'YouTube', 'domains': ['yt.example']}]") << catalogueIds
        << jsonArray("[{'id': 'YouTube', 'domains': ['yt.example']}]");
    // The empty name of 'own' stays empty, since there is no built-in to take one from.
    QTest::newRow("unknown presets, presets without an id and non-objects pass through unchanged")
        << jsonArray("[{'id': 'own', 'name': '', 'domains': ['own.example']}, {'name': 'No id'}, 5, 'text']")
        << catalogueIds << jsonArray("[{'id': 'own', 'name': '', 'domains': ['own.example']}, {'name': 'No id'}, 5, 'text']");
    // 'claude.ai' is known already, so it stays seventh in the built-in order and does not move to
    // the end. Two built-ins are matched, leaving twelve in front.
    QTest::newRow("an empty description takes the built-in's, its own stays")
        << jsonArray("[{'id': 'builtin-ai', 'name': 'Assistants', 'description': '', 'domains': ['claude.ai']},"
                     " {'id': 'whatsapp', 'description': 'Chats', 'domains': []}]")
        << without(without(catalogueIds, "builtin-ai"), "whatsapp")
        << jsonArray("[{'id': 'builtin-ai', 'name': 'Assistants', 'description': 'ChatGPT, Claude, Gemini, Perplexity,"
                     " DeepSeek, Grok', 'domains': ['chatgpt.com', 'chat.openai.com', 'openai.com', 'api.openai.com',"
                     " 'cdn.oaistatic.com', 'files.oaiusercontent.com', 'claude.ai', 'anthropic.com',"
                     " 'api.anthropic.com', 'gemini.google.com', 'generativelanguage.googleapis.com', 'perplexity.ai',"
                     " 'chat.deepseek.com', 'api.deepseek.com', 'grok.com', 'api.x.ai']},"
                     " {'id': 'whatsapp', 'name': 'WhatsApp', 'description': 'Chats', 'domains': ['whatsapp.com',"
                     " 'whatsapp.net']}]");
}

void TestSplitPresets::merge()
{
    QFETCH(QJsonArray, received);
    QFETCH(QStringList, builtinsFirst);
    QFETCH(QJsonArray, then);

    const QJsonArray merged = splitpresets::mergeBuiltinPresets(received);
    // Comparing the sizes first keeps the indexes of both loops inside the merged array.
    QCOMPARE(merged.size(), builtinsFirst.size() + then.size());
    for (int i = 0; i < builtinsFirst.size(); ++i)
        QCOMPARE(merged.at(i).toObject(), builtin(builtinsFirst.at(i)));
    // Values are compared, not objects, so the rows with 5 and 'text' are covered too. The order
    // of domains counts in the comparison, the order of object members does not.
    for (int i = 0; i < then.size(); ++i)
        QCOMPARE(merged.at(builtinsFirst.size() + i), then.at(i));
}

// Merging must drop only what the received list repeats, not tidy up the built-in list. Here one
// received range is known and one is new, so 156 entries become 157.
void TestSplitPresets::mergeKeepsTheRepeatedRanges()
{
    const QJsonArray merged = splitpresets::mergeBuiltinPresets(
        jsonArray("[{'id': 'builtin-ru-vpn', 'domains': ['1.1.1.0/24', '203.0.113.0/24']}]"));
    QCOMPARE(merged.size(), 14);
    const QJsonObject vpn = merged.last().toObject();
    QCOMPARE(vpn.value("name").toString(), "Blocked in RU");
    const QStringList domains = splitpresets::jsonArrayToStringList(vpn.value("domains").toArray());
    QCOMPARE(domains.size(), 157);
    QCOMPARE(domains.mid(0, 4), (QStringList{"1.1.1.0/24", "1.0.0.0/24", "31.13.0.0/16", "157.240.0.0/16"}));
    QCOMPARE(domains.last(), "203.0.113.0/24");
    QCOMPARE(domains.count("1.1.1.0/24"), 1);
    // Of the 157 entries 153 are different. Had the merge removed duplicates from the built-in
    // part, the size above would have been 153 as well.
    QCOMPARE(QSet<QString>(domains.cbegin(), domains.cend()).size(), 157 - 4);
}

void TestSplitPresets::mergeFitsTheConnectionEngine()
{
    // The composition root hands the merge to the engine as it stands.
    const ConnectionPreparation::PresetMerger merger = &splitpresets::mergeBuiltinPresets;
    // Called through the engine's own type, so a change to the signature of either side that no
    // longer fits stops this test from compiling.
    const QJsonArray merged = merger(jsonArray("[{'id': 'own', 'domains': ['own.example']}]"));
    QCOMPARE(merged.size(), 15);
    QCOMPARE(merged.last().toObject().value("id").toString(), "own");
}

void TestSplitPresets::helpers()
{
    using namespace splitpresets;
    // Empty strings and values that are not strings are dropped, including the nested array, while
    // the repeated "a" is kept.
    QCOMPARE(jsonArrayToStringList(jsonArray("['a', '', 1, null, 'b', 'a', ['c']]")), (QStringList{"a", "b", "a"}));
    // The first list is kept whole with its own repeat. From the second, "b" and "a" are known,
    // the empty string and the second "c" are dropped, and "C" is new because case counts.
    QCOMPARE(unionStringLists({"a", "b", "a"}, {"b", "", "c", "a", "c", "C"}), (QStringList{"a", "b", "a", "c", "C"}));
    QCOMPARE(makePresetObject("p", "P", {"h.example"}, ""),
             (QJsonObject{{"id", "p"}, {"name", "P"}, {"domains", QJsonArray{"h.example"}}}));
    QCOMPARE(makePresetObject("p", "P", {}, "Text").value("description").toString(), "Text");

    // The byte e9 is é in Latin-1 and would not be valid UTF-8 on its own, so the comparison shows
    // which decoding is used. The third element must stay unread, as the count passed is 2.
    const char *const table[] = {"10.0.0.0/8", "caf\xe9.example", "unused"};
    QCOMPARE(jsonArrayFromLatin1(table, 2), (QJsonArray{"10.0.0.0/8", QString::fromUtf8("café.example")}));

    const SplitPreset preset = presetFromJson(QJsonObject{{"id", "p"}, {"domains", jsonArray("['a', '', 3, 'a']")}});
    QCOMPARE(preset, (SplitPreset{"p", "", "", {"a", "a"}}));
    // An empty name is still written out, whereas an empty description leaves no member, so the
    // two are not treated alike.
    QCOMPARE(presetToJson(preset), (QJsonObject{{"id", "p"}, {"name", ""}, {"domains", QJsonArray{"a", "a"}}}));
    // A preset is usable with an id and at least one domain, even without a name. The two checks
    // below each take one of these away; a list holding just an empty string counts as having no
    // domain.
    QVERIFY(preset.isUsable());
    QVERIFY(!presetFromJson(QJsonObject{{"id", "p"}, {"domains", QJsonArray{""}}}).isUsable());
    QVERIFY(!presetFromJson(QJsonObject{{"domains", QJsonArray{"a"}}}).isUsable());
}

QTEST_GUILESS_MAIN(TestSplitPresets)
#include "tst_splitpresets.moc"

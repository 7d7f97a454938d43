// The Russian and Ukrainian catalogues as the build gathers them from the sources (every
// text the client can show, in its context): each text has a finished, non-empty
// translation that keeps the source's placeholders and markup, and the texts that stay
// English everywhere are not in them at all.

#include <QFile>
#include <QRegularExpression>
#include <QTest>
#include <QXmlStreamReader>

namespace {

// A plain text has one entry in "forms", a plural one an entry for each numerusform.
struct Message
{
    QString context;
    QString source;
    bool finished = false;
    QStringList forms;
};

// The live messages of a catalogue (texts no longer in the sources left out).
QList<Message> messagesOf(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        // An error is only ever written, never cleared, so the caller has to pass in an empty
        // string.
        return {};
    }
    QList<Message> messages;
    QXmlStreamReader xml(&file);
    QString context;
    Message message;
    bool live = true;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const auto name = xml.name();
            if (name == QLatin1String("name")) {
                context = xml.readElementText();
            } else if (name == QLatin1String("message")) {
                // Made anew for each message, so that no forms of the one before are carried over.
                message = Message{context, {}, false, {}};
                live = true;
            } else if (name == QLatin1String("source")) {
                message.source = xml.readElementText();
            } else if (name == QLatin1String("translation")) {
                // No type means finished. "unfinished" stays in the list but is marked so;
                // "vanished" and "obsolete" are dropped at the end of the message.
                const QString type = xml.attributes().value(QLatin1String("type")).toString();
                live = type != QLatin1String("vanished") && type != QLatin1String("obsolete");
                message.finished = type.isEmpty();
                // Plural texts hold their forms; the others the translation itself.
                QString text;
                // Reads up to the closing translation tag. The atEnd() test ends the loop on a
                // file that breaks off before it.
                while (!(xml.isEndElement() && xml.name() == QLatin1String("translation")) && !xml.atEnd()) {
                    xml.readNext();
                    if (xml.isCharacters())
                        text += xml.text();
                    else if (xml.isStartElement() && xml.name() == QLatin1String("numerusform"))
                        message.forms << xml.readElementText();
                }
                // Added even when empty, so that everyTextIsTranslated() has a form to report. For
                // plural texts the white space between the forms lands in "text" and is dropped
                // here.
                if (message.forms.isEmpty())
                    message.forms << text;
            }
        } else if (xml.isEndElement() && xml.name() == QLatin1String("message") && live) {
            messages << message;
        }
    }
    // What was read before the error is still returned, so the error has to be checked before the
    // list is used.
    if (xml.hasError())
        *error = xml.errorString();
    return messages;
}

// Sorted, because a translation may change the word order: "%1 of %2" and "%2: %1" give the same
// list. With "distinct" a repeated match counts once.
QStringList sortedMatches(const QRegularExpression &pattern, const QString &text, bool distinct = false)
{
    QStringList found;
    for (auto match = pattern.globalMatch(text); match.hasNext();)
        found << match.next().captured(0);
    found.sort();
    if (distinct)
        found.removeDuplicates();
    return found;
}

// "%L1" and "%1" count as different placeholders, and "%12" is matched as a whole.
const QRegularExpression placeholders(QStringLiteral("%L?\\d+|%n"));
// Takes the tag name only: an opening link tag gives "<a", whatever its attributes are, so those
// are not compared.
const QRegularExpression markupTags(QStringLiteral("</?[A-Za-z][A-Za-z0-9]*"));

QString gathered(const char *language)
{
    return QStringLiteral(VELMORIN_GATHERED_CATALOGUES "/velmorin_%1.ts").arg(QLatin1String(language));
}

} // namespace

class TestTranslationCatalogues : public QObject
{
    Q_OBJECT

private slots:
    void everyTextIsTranslated_data();
    void everyTextIsTranslated();
    void textsThatStayEnglishAreNotOffered();
};

void TestTranslationCatalogues::everyTextIsTranslated_data()
{
    QTest::addColumn<QString>("catalogue");
    QTest::newRow("Russian") << gathered("ru");
    QTest::newRow("Ukrainian") << gathered("uk");
}

void TestTranslationCatalogues::everyTextIsTranslated()
{
    QFETCH(QString, catalogue);
    QString error;
    const QList<Message> messages = messagesOf(catalogue, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // An empty catalogue would pass the loop below without a single check.
    QVERIFY2(!messages.isEmpty(), "the catalogue holds no text: was it gathered?");

    // Faults are gathered and reported together, so one run lists all of them.
    QStringList faults;
    for (const Message &message : messages) {
        const QString where = QStringLiteral("[%1] %2").arg(message.context, message.source);
        if (!message.finished) {
            faults << QStringLiteral("unfinished: ") + where;
            continue;
        }
        // Each plural form is checked by itself, so one that leaves out the source's %n is a
        // fault. Placeholders may be repeated, but tags have to match in number too. Only the
        // first fault of a form is listed.
        for (const QString &form : message.forms) {
            if (form.trimmed().isEmpty())
                faults << QStringLiteral("empty: ") + where;
            else if (sortedMatches(placeholders, message.source, true) != sortedMatches(placeholders, form, true))
                faults << QStringLiteral("placeholders differ: ") + where + QStringLiteral(" -> ") + form;
            else if (sortedMatches(markupTags, message.source) != sortedMatches(markupTags, form))
                faults << QStringLiteral("markup differs: ") + where + QStringLiteral(" -> ") + form;
        }
    }
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
}

void TestTranslationCatalogues::textsThatStayEnglishAreNotOffered()
{
    QString error;
    // Only the source texts are looked at, so it does not matter whether the English entries are
    // finished.
    const QList<Message> messages = messagesOf(gathered("en"), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(!messages.isEmpty());
    for (const Message &message : messages)
        QVERIFY2(message.source != QLatin1String("PRIVACY IS OUR RELIGION"), qPrintable(message.context));
}

// Reads files only, so no GUI application and no display are needed.
QTEST_GUILESS_MAIN(TestTranslationCatalogues)
#include "tst_translationcatalogues.moc"

/*
 * Checks the language list offered to the user, the mapping from a stored locale name to a row,
 * the request to switch language, and the site links. The model is built on settings kept in a
 * store of the test's own; tests that depend on the stored language write it before they build the
 * model. Changing the language goes no further than a signal carrying a locale, so the store must
 * stay untouched. The settings are cleared before each test and data row, which that last check
 * relies on.
 */
#include "languagemodel.h"

#include "buildconstants.h"
#include "secureqsettings.h"
#include "serverstesting.h"

#include <QSignalSpy>
#include <QTest>

class TestLanguageModel : public QObject, private serverstesting::ServersModelFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void rowsAreTheThreeLanguages();
    void storedLanguage_data();
    void storedLanguage();
    void changeLanguage_data();
    void changeLanguage();
    void siteLinksAreTheSameInEveryLanguage_data();
    void siteLinksAreTheSameInEveryLanguage();
};

void TestLanguageModel::initTestCase()
{
    QVERIFY(setUpStore("languagemodel"));
}

void TestLanguageModel::init()
{
    m_settings = std::make_shared<Settings>();
    m_settings->clearSettings();
}

void TestLanguageModel::rowsAreTheThreeLanguages()
{
    LanguageModel model(m_settings);
    QCOMPARE(model.rowCount(), 3);
    // The role numbers and names are fixed here because views bind to the names, and the loop
    // below reads by the numbers.
    QCOMPARE(model.roleNames(), (QHash<int, QByteArray>{{Qt::UserRole + 1, "languageName"},
                                                          {Qt::UserRole + 2, "languageIndex"}}));
    const QStringList names = {"English", "Русский", "Українська"};
    for (int row = 0; row < 3; ++row) {
        QCOMPARE(model.data(model.index(row), Qt::UserRole + 1).toString(), names.at(row));
        QCOMPARE(model.data(model.index(row), Qt::UserRole + 2).toInt(), row);
    }
    // Row 3 is one past the last, and must give an invalid value rather than an empty name.
    QVERIFY(!model.data(model.index(3), Qt::UserRole + 1).isValid());
}

void TestLanguageModel::storedLanguage_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("name");
    QTest::newRow("Ukrainian") << "uk_UA" << 2 << "Українська";
    QTest::newRow("Russian") << "ru_RU" << 1 << "Русский";
    // The language part decides and not the country, so ru_KZ finds the same row as ru_RU.
    QTest::newRow("Russian of another country") << "ru_KZ" << 1 << "Русский";
    QTest::newRow("English") << "en_US" << 0 << "English";
    // An untranslated language falls back to row 0 instead of giving an index of -1.
    QTest::newRow("a language without a translation") << "de_DE" << 0 << "English";
}

void TestLanguageModel::storedLanguage()
{
    QFETCH(QString, stored);
    QFETCH(int, index);
    QFETCH(QString, name);
    m_settings->store()->setValue("Conf/appLanguage", stored);
    LanguageModel model(m_settings);
    QCOMPARE(model.getCurrentLanguageIndex(), index);
    QCOMPARE(model.getCurrentLanguageName(), name);
    // The properties are read by name as well, since that is how QML reaches them; they have to
    // agree with the getters.
    QCOMPARE(model.property("currentLanguageIndex").toInt(), index);
    QCOMPARE(model.property("currentLanguageName").toString(), name);
}

void TestLanguageModel::changeLanguage_data()
{
    QTest::addColumn<int>("language");
    QTest::addColumn<QLocale::Language>("asked");
    QTest::newRow("English") << 0 << QLocale::English;
    QTest::newRow("Russian") << 1 << QLocale::Russian;
    QTest::newRow("Ukrainian") << 2 << QLocale::Ukrainian;
    // The values 3 and -1 match none of the three rows and still produce a request, for English.
    QTest::newRow("past the rows") << 3 << QLocale::English;
    QTest::newRow("below the rows") << -1 << QLocale::English;
}

void TestLanguageModel::changeLanguage()
{
    QFETCH(int, language);
    QFETCH(QLocale::Language, asked);
    LanguageModel model(m_settings);
    QSignalSpy requests(&model, &LanguageModel::updateTranslations);

    // The cast lets the data rows pass numbers outside the three languages as well.
    model.changeLanguage(static_cast<LanguageSettings::AvailableLanguageEnum>(language));
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.at(0).at(0).value<QLocale>().language(), asked);
    // The model only asks; the composition root stores what it could load.
    QVERIFY(!m_settings->store()->value("Conf/appLanguage").isValid());
}

void TestLanguageModel::siteLinksAreTheSameInEveryLanguage_data()
{
    QTest::addColumn<QString>("stored");
    QTest::newRow("English") << "en_US";
    QTest::newRow("Russian") << "ru_RU";
    QTest::newRow("Ukrainian") << "uk_UA";
}

void TestLanguageModel::siteLinksAreTheSameInEveryLanguage()
{
    QFETCH(QString, stored);
    m_settings->store()->setValue("Conf/appLanguage", stored);
    LanguageModel model(m_settings);

    const QString base = QString::fromUtf8(qelv::build::siteUrl);
    // The base must have no trailing slash, because a path is joined to it with one: base, then
    // /privacy-policy.
    QVERIFY2(base.startsWith("https://") && !base.endsWith('/'), qPrintable(base));
    QCOMPARE(model.getCurrentSiteUrl(), base);
    QCOMPARE(model.getCurrentDocsUrl(), base);
    QCOMPARE(model.getCurrentSiteUrl("privacy-policy"), base + "/privacy-policy");
    // The fragment after # has to come through unescaped, or the link would miss its place on the
    // page.
    QCOMPARE(model.getCurrentDocsUrl("troubleshooting/error-codes/#error-902-noinstalledcontainerserror"),
             base + "/troubleshooting/error-codes/#error-902-noinstalledcontainerserror");
    QCOMPARE(model.getCurrentDocsUrl("free"), model.getCurrentSiteUrl("free"));
}

QTEST_MAIN(TestLanguageModel)
#include "tst_languagemodel.moc"

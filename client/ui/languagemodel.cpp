/*
 * Lists the interface languages from a fixed table and translates between three forms of a
 * language: table row, enum value and QLocale. A change is only announced through
 * updateTranslations; the current language is read from the settings each time, so the getters
 * give the old one until the settings hold the new one. The link methods build on a base URL set
 * at build time.
 */
#include "languagemodel.h"

#include "buildconstants.h"
#include "settings.h"

#include <array>

namespace {

struct LanguageRow
{
    const char *name; // the language's own name, never translated
    LanguageSettings::AvailableLanguageEnum language;
};

// Each row has to stand at the index equal to its enum value, because getCurrentLanguageName uses
// that value as a row number. A new language needs a row here, an enum value and a case in both
// localeOf and languageIndexOf.
const std::array<LanguageRow, 3> languageRows = {{
    {"English", LanguageSettings::English},
    {"Русский", LanguageSettings::Russian},
    {"Українська", LanguageSettings::Ukrainian},
}};

} // namespace

LanguageModel::LanguageModel(std::shared_ptr<Settings> settings, QObject *parent)
    : QAbstractListModel(parent), m_settings(std::move(settings))
{
}

int LanguageModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(languageRows.size());
}

QVariant LanguageModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount())
        return {};
    const LanguageRow &row = languageRows[size_t(index.row())];
    switch (role) {
    case NameRole: return QString::fromUtf8(row.name);
    case IndexRole: return int(row.language);
    default: return {};
    }
}

QHash<int, QByteArray> LanguageModel::roleNames() const
{
    return {{NameRole, "languageName"}, {IndexRole, "languageIndex"}};
}

QLocale LanguageModel::localeOf(LanguageSettings::AvailableLanguageEnum language)
{
    switch (language) {
    case LanguageSettings::Russian: return QLocale(QLocale::Russian);
    case LanguageSettings::Ukrainian: return QLocale(QLocale::Ukrainian);
    case LanguageSettings::English: break;
    }
    return QLocale(QLocale::English);
}

// Only the language counts, not the country: ru_RU and ru_KZ both give 1, and de_DE gives 0.
int LanguageModel::languageIndexOf(const QLocale &locale)
{
    switch (locale.language()) {
    case QLocale::Russian: return LanguageSettings::Russian;
    case QLocale::Ukrainian: return LanguageSettings::Ukrainian;
    default: return LanguageSettings::English;
    }
}

void LanguageModel::changeLanguage(LanguageSettings::AvailableLanguageEnum language)
{
    emit updateTranslations(localeOf(language));
}

int LanguageModel::getCurrentLanguageIndex() const
{
    // Without settings the system's language stands, as for a fresh installation.
    return languageIndexOf(m_settings ? m_settings->getAppLanguage() : QLocale::system());
}

QString LanguageModel::getCurrentLanguageName() const
{
    // languageIndexOf returns only 0, 1 or 2, so the index stays inside the table.
    return QString::fromUtf8(languageRows[size_t(getCurrentLanguageIndex())].name);
}

int LanguageModel::getLineHeightAppend() const
{
    return 0;
}

QString LanguageModel::getCurrentSiteUrl(const QString &path) const
{
    const QString base = QString::fromUtf8(qelv::build::siteUrl);
    // Both places are filled in one pass, so a percent sequence in the base or the path is not
    // taken for a place marker. No slash is trimmed: a path that starts with one gives two in a
    // row.
    return path.isEmpty() ? base : QStringLiteral("%1/%2").arg(base, path);
}

QString LanguageModel::getCurrentDocsUrl(const QString &path) const
{
    return getCurrentSiteUrl(path);
}

#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QLocale>
#include <QObject>
#include <QString>

#include <memory>

class Settings;

namespace LanguageSettings {
Q_NAMESPACE

// The row order of the language list; pages pass these numbers back.
enum AvailableLanguageEnum { English = 0, Russian = 1, Ukrainian = 2 };
Q_ENUM_NS(AvailableLanguageEnum)
} // namespace LanguageSettings

// The user-interface languages, the switch between them and the links into the maker's
// site. The model only asks for a language; the composition root loads the translation,
// stores the language and answers with translationsUpdated. GUI thread only.
class LanguageModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(QString currentLanguageName READ getCurrentLanguageName NOTIFY translationsUpdated)
    Q_PROPERTY(int currentLanguageIndex READ getCurrentLanguageIndex NOTIFY translationsUpdated)
    Q_PROPERTY(int lineHeightAppend READ getLineHeightAppend NOTIFY translationsUpdated)

public:
    enum Roles { NameRole = Qt::UserRole + 1, IndexRole };

    explicit LanguageModel(std::shared_ptr<Settings> settings, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The locale a language stands for; English for any number outside the list.
    static QLocale localeOf(LanguageSettings::AvailableLanguageEnum language);
    // The list index of a locale's language: Russian 1, Ukrainian 2, anything else 0.
    static int languageIndexOf(const QLocale &locale);

signals:
    void updateTranslations(const QLocale &locale);
    void translationsUpdated();

public slots:
    void changeLanguage(LanguageSettings::AvailableLanguageEnum language);
    int getCurrentLanguageIndex() const;
    QString getCurrentLanguageName() const;
    int getLineHeightAppend() const;
    // The site's base URL, with "/" and the path appended when one is given. The language
    // does not enter the URL; both give the same link.
    QString getCurrentSiteUrl(const QString &path = QString()) const;
    QString getCurrentDocsUrl(const QString &path = QString()) const;

private:
    std::shared_ptr<Settings> m_settings;
};

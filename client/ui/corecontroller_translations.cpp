/*
 * Swaps the application's translator for the one that fits a locale, stores the language and has
 * the interface read its texts anew. If no file loads, English takes over in both the translator
 * and the setting.
 */
#include "corecontroller.h"

#include "languagemodel.h"
#include "logger.h"
#include "settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QQmlApplicationEngine>
#include <QTranslator>

namespace {

Logger logger(QStringLiteral("CoreController"));

constexpr char translationsFolder[] = ":/translations";
constexpr char translationFilePattern[] = "velmorin_*.qm";
// The source texts are English but for their plural forms, which only the English
// catalogue holds ("Found 1 configuration", not "configuration(s)").
constexpr char englishTranslationFile[] = ":/translations/velmorin_en.qm";

} // namespace

void CoreController::updateTranslator(const QLocale &locale)
{
    // An empty translator has nothing loaded, so there is nothing to remove.
    if (!m_translator->isEmpty())
        QCoreApplication::removeTranslator(m_translator.data());

    const QDir folder(QString::fromLatin1(translationsFolder));
    const QStringList files = folder.entryList({QString::fromLatin1(translationFilePattern)}, QDir::Files);

    // The language decides ("en" of "en_GB"), so any English locale takes the English file.
    const QString language = locale.name().section(QLatin1Char('_'), 0, 0);
    const QString prefix = QStringLiteral("%1/velmorin_%2").arg(QLatin1String(translationsFolder), language);
    // Stands when no file matches; loading it then fails and leads to the English fallback.
    QString path = QStringLiteral("%1/velmorin_%2.qm").arg(QLatin1String(translationsFolder), locale.name());
    for (const QString &file : files) {
        const QString candidate = folder.filePath(file);
        // For "en_GB" the prefix ends in "velmorin_en", which the English file's path contains.
        // The first match wins.
        if (candidate.contains(prefix)) {
            path = candidate;
            break;
        }
    }

    if (!m_translator->load(path)) {
        logger.warning() << "Failed to load translation" << path << "- falling back to English";
        m_settings->setAppLanguage(QLocale(QLocale::English));
        if (m_translator->load(QString::fromLatin1(englishTranslationFile)))
            QCoreApplication::installTranslator(m_translator.data());
    } else if (QCoreApplication::installTranslator(m_translator.data())) {
        m_settings->setAppLanguage(locale);
    }

    // Comes after the install, so that the QML texts are read from the new translator.
    if (m_engine)
        m_engine->retranslate();
    emit translationsUpdated();
    emit websiteUrlChanged(m_languageModel->getCurrentSiteUrl());
}

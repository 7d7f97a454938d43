#include "servernames.h"

#include <QCoreApplication>
#include <QJsonObject>

ServerNames::ServerNames(const QJsonArray &entries)
    // The facade's context: the text and its translations are the ones it always used.
    : m_word(QCoreApplication::translate("Settings", "Server") + u' ')
{
    avoid(entries);
}

void ServerNames::avoid(const QJsonArray &entries)
{
    for (const QJsonValue &entry : entries) {
        const QString description = entry.toObject().value(QLatin1String("description")).toString();
        // Only names of this form can be in the way.
        if (description.startsWith(m_word))
            m_taken.insert(description);
    }
}

QString ServerNames::next()
{
    for (;; ++m_number) {
        QString name = m_word + QString::number(m_number);
        if (!m_taken.contains(name)) {
            ++m_number;
            return name;
        }
    }
}

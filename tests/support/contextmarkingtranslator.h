#pragma once

#include <QString>
#include <QTranslator>

namespace testsupport {

// Marks every text that goes through the translation system with its context, so a test
// sees which texts are translated and under which context.
class ContextMarkingTranslator : public QTranslator
{
public:
    bool isEmpty() const override { return false; }
    QString translate(const char *context, const char *sourceText, const char *, int) const override
    {
        return QString::fromLatin1(context) + QLatin1Char('|') + QString::fromUtf8(sourceText);
    }
};

} // namespace testsupport

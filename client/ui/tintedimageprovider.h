#pragma once

#include <QQuickImageProvider>

class QQmlEngine;

// Icons drawn in one colour, whatever colours their files have: "image://tinted/" followed
// by the colour as eight hex digits (alpha first) and the percent-encoded "qrc:" source.
// The colour is laid on while the icon is read, so it shows the same under every renderer,
// the software one included, which runs no shader effects. Only the program's own
// resources are read.
class TintedImageProvider : public QQuickImageProvider
{
public:
    static constexpr char providerName[] = "tinted";

    TintedImageProvider();

    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;

    // Adds the provider to the engine under providerName.
    static void install(QQmlEngine *engine);
};

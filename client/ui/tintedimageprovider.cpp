/*
 * Splits an image id into a colour and a resource address, reads that icon at the wanted size and
 * repaints it in the colour. An id it refuses or an icon it cannot read gives a null image and a
 * warning in the log.
 */
#include "tintedimageprovider.h"

#include "logger.h"

#include <QColor>
#include <QImageReader>
#include <QPainter>
#include <QQmlEngine>
#include <QUrl>

namespace {

Logger logger("TintedImageProvider");

constexpr char qrcScheme[] = "qrc:";

// The size to read the icon at: the requested one where given (a missing side keeps the
// icon's aspect), else the icon's own.
QSize scaledSize(const QSize &natural, const QSize &requested)
{
    // With the icon's own size unknown, the request is passed on as it is; the caller checks it
    // before use.
    if (!natural.isValid() || natural.isEmpty())
        return requested;
    if (requested.width() > 0 && requested.height() > 0)
        return natural.scaled(requested, Qt::KeepAspectRatio);
    // An icon of 24 by 48 asked for at width 12 gives 12 by 24. One of 100 by 2 at width 20 would
    // round down to height 0, so qMax keeps 1.
    if (requested.width() > 0)
        return QSize(requested.width(), qMax(1, natural.height() * requested.width() / natural.width()));
    if (requested.height() > 0)
        return QSize(qMax(1, natural.width() * requested.height() / natural.height()), requested.height());
    return natural;
}

} // namespace

TintedImageProvider::TintedImageProvider() : QQuickImageProvider(QQuickImageProvider::Image)
{
}

QImage TintedImageProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    // Without a slash the source stays empty and fails the scheme check below.
    const qsizetype slash = id.indexOf(QLatin1Char('/'));
    const QColor tint(QLatin1Char('#') + id.left(slash));
    const QString source = slash < 0 ? QString() : QUrl::fromPercentEncoding(id.mid(slash + 1).toUtf8());
    if (!tint.isValid() || !source.startsWith(QLatin1String(qrcScheme))) {
        logger.warning() << "Not an icon of the program:" << id.left(120);
        return {};
    }

    // QImageReader takes resource paths, not URLs: "qrc:/images/a.svg" becomes ":/images/a.svg".
    QImageReader reader(QLatin1Char(':') + QUrl(source).path());
    const QSize natural = reader.size();
    if (size)
        *size = natural;
    const QSize target = scaledSize(natural, requestedSize);
    // Set before read(), so a vector icon is rendered at this size and not scaled afterwards.
    if (target.isValid() && !target.isEmpty())
        reader.setScaledSize(target);
    QImage image = reader.read();
    if (image.isNull()) {
        logger.warning() << "Cannot read the icon" << source << reader.errorString();
        return {};
    }
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // The icon's own coverage stays; its colour becomes the tint.
    QPainter painter(&image);
    // SourceIn multiplies the tint by the alpha already there: an opaque tint over a pixel of
    // alpha 128 keeps alpha 128.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), tint);
    painter.end();
    return image;
}

void TintedImageProvider::install(QQmlEngine *engine)
{
    // The engine takes ownership of the provider; a repeated call keeps the one already
    // registered.
    if (engine && !engine->imageProvider(QLatin1String(providerName)))
        engine->addImageProvider(QLatin1String(providerName), new TintedImageProvider);
}

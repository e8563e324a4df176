#include "startwindow/PageImageHandler.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QTextDocument>
#include <QTextImageFormat>

#include <utility>

CPageImageHandler::CPageImageHandler(Source source, QObject* parent) : QObject(parent), m_source(std::move(source)) {}

void CPageImageHandler::Install(QTextDocument* document, Source source)
{
    QAbstractTextDocumentLayout* layout = document->documentLayout();
    layout->registerHandler(QTextFormat::ImageObject, new CPageImageHandler(std::move(source), layout));
}

QSizeF CPageImageHandler::intrinsicSize(QTextDocument*, int, const QTextFormat& format)
{
    const QTextImageFormat image = format.toImageFormat();
    const bool hasWidth = image.hasProperty(QTextFormat::ImageWidth);
    const bool hasHeight = image.hasProperty(QTextFormat::ImageHeight);
    // Asked whatever the page declares: the source learns of each image as
    // the page is laid out, not only once it is painted.
    const QPixmap pixmap = m_source(image.name());
    qreal width = image.width();
    qreal height = image.height();
    const qreal ownWidth = pixmap.width();
    const qreal ownHeight = pixmap.height();
    if (!hasWidth)
        width = hasHeight && ownHeight > 0 ? height * ownWidth / ownHeight : ownWidth;
    if (!hasHeight)
        height = hasWidth && ownWidth > 0 ? width * ownHeight / ownWidth : ownHeight;
    // A page's sizes, and a wide image's proportions, can make sides no
    // layout can hold.
    auto side = [](qreal length) { return qRound(qBound<qreal>(0, length, kSideLimit)); };
    return QSize(side(width), side(height));
}

void CPageImageHandler::drawObject(QPainter* painter, const QRectF& rect, QTextDocument*, int,
                                   const QTextFormat& format)
{
    const QPixmap pixmap = m_source(format.toImageFormat().name());
    painter->drawPixmap(rect, pixmap, pixmap.rect());
}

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
    QSize size(qRound(image.width()), qRound(image.height()));
    // Asked whatever the page declares: the source learns of each image as
    // the page is laid out, not only once it is painted.
    const QPixmap pixmap = m_source(image.name());
    if (hasWidth && hasHeight)
        return size;
    const qreal width = pixmap.width();
    const qreal height = pixmap.height();
    if (!hasWidth)
        size.setWidth(hasHeight && height > 0 ? qRound(size.height() * width / height) : pixmap.width());
    if (!hasHeight)
        size.setHeight(hasWidth && width > 0 ? qRound(size.width() * height / width) : pixmap.height());
    return size;
}

void CPageImageHandler::drawObject(QPainter* painter, const QRectF& rect, QTextDocument*, int,
                                   const QTextFormat& format)
{
    const QPixmap pixmap = m_source(format.toImageFormat().name());
    painter->drawPixmap(rect, pixmap, pixmap.rect());
}

#pragma once

// CPageImageHandler: lays out and draws the online page's images in place of
// Qt's own image handler. Qt's handler takes whatever the document holds
// under an image's name (a style sheet's bytes, say), decodes it with every
// decoder it has, and failing that reads the name as a local file: the page
// names both. This one asks its source for a pixmap, which is what the page
// has decoded for that name or a placeholder, and draws that; it never reads
// a file and never decodes. An image is sized as Qt sizes it on a screen:
// the width and height the page gives, the pixmap's own for what it does
// not, keeping the pixmap's proportions where the page gives one side only.
//
// Runs on the thread of its document (the GUI thread for the tab).

#include <QObject>
#include <QPixmap>
#include <QString>
#include <QTextObjectInterface>

#include <functional>

class QTextDocument;

class CPageImageHandler : public QObject, public QTextObjectInterface
{
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)

public:
    // The pixmap to show for an image's name as the page gives it; never
    // null.
    using Source = std::function<QPixmap(const QString& name)>;

    // The longest side an image is laid out at.
    static constexpr int kSideLimit = 1 << 20;

    // In place of Qt's image handler on document's layout, which owns it.
    static void Install(QTextDocument* document, Source source);

    QSizeF intrinsicSize(QTextDocument* document, int position, const QTextFormat& format) override;
    void drawObject(QPainter* painter, const QRectF& rect, QTextDocument* document, int position,
                    const QTextFormat& format) override;

private:
    CPageImageHandler(Source source, QObject* parent);

    Source m_source;
};

/*
 * Replaces the five markup characters with entities in one pass and copies every other character
 * unchanged.
 */
#include "startwindow/HtmlEscape.h"

QString HtmlEscape(const QString& text)
{
    QString escaped;
    // Reserves one eighth extra for entities; for example, 80 characters reserve 90.
    escaped.reserve(text.size() + text.size() / 8);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&': escaped += QLatin1String("&amp;"); break;
        case '<': escaped += QLatin1String("&lt;"); break;
        case '>': escaped += QLatin1String("&gt;"); break;
        case '"': escaped += QLatin1String("&quot;"); break;
        case '\'': escaped += QLatin1String("&#39;"); break;
        default: escaped += c; break;
        }
    }
    return escaped;
}

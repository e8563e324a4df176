/*
 * Builds the start window's HTML table of recently opened files and turns a clicked link back into
 * command-line arguments. ReadRecentFileList reads the stored list and CleanRecentFileList empties
 * it when the marker is present. BuildRecentFilesHtml lays out the first kShownFiles entries, two
 * per row, and a clicked link goes through FindRecentFileForLink to RecentFileArgument.
 * IsOfferedRecentFile rejects entries containing a double quote, both as links and as arguments.
 */
#include "startwindow/RecentDocuments.h"

#include "startwindow/HtmlEscape.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSettings>

namespace {

// Taken as even: kShownFiles / 2 rows of two cells each, so 4 gives rows with indices 0,1 and 2,3.
const int kShownFiles = 4;

const char* const kExtensions[] = {".quillo", ".zqv", ".qlo"};

QString CellPair(const QString& path)
{
    QString cells = QStringLiteral("<td width=\"25\">");
    // An empty path, which an index past the list's end produces, gives a pair of empty cells.
    const bool linked = !path.isEmpty() && IsOfferedRecentFile(path);
    const QString href = HtmlEscape(path);
    if (linked)
        cells += QLatin1String("<A HREF=\"") + href
                 + QLatin1String("\"><img src=\"evRes/sessionexist.png\"></A>");
    cells += QLatin1String("</td><td>");
    if (linked)
        cells += QLatin1String("<A HREF=\"") + href + QLatin1String("\">")
                 + HtmlEscape(QFileInfo(path).baseName()) + QLatin1String("</A>");
    cells += QLatin1String("</td>");
    return cells;
}

}  // namespace

QStringList CleanRecentFileList(QStringList list)
{
    // The marker anywhere in the list empties the whole list, even when real entries stand beside
    // it.
    if (list.contains(QLatin1String(kEmptyRecentListMarker), Qt::CaseSensitive))
        list.clear();
    return list;
}

QStringList ReadRecentFileList()
{
    QSettings settings(QStringLiteral("NORVO Technologies"), QStringLiteral("NORVO Quillo"));
    // A missing key defaults to the marker itself, so no stored list yields an empty list.
    return CleanRecentFileList(
        settings.value(QStringLiteral("MainWindow/RecentFileList"),
                       QString::fromLatin1(kEmptyRecentListMarker))
            .toStringList());
}

QString GetRecentFile(const QStringList& recentFiles, int index)
{
    // value gives an empty string for an index out of range.
    return recentFiles.value(index);
}

bool IsOfferedRecentFile(const QString& path)
{
    return !path.contains(QLatin1Char('"'));
}

QString BuildRecentFilesHtml(const QStringList& recentFiles)
{
    QString html = QStringLiteral(
        "<HTML>\t<BODY bgcolor=\"#ffffff\">\t\t<center>\t\t"
        "<table border=\"0\" width=\"85%\" cellpadding=\"3\">\t\t<tr align=\"center\">\t\t"
        "<td align=\"left\" colspan=\"4\">");
    html += QCoreApplication::translate("Entravo", "Recently Opened Quillo Files");
    html += QLatin1String("</td></tr>");
    for (int row = 0; row < kShownFiles / 2; ++row) {
        html += QLatin1String("<tr align=\"center\">");
        html += CellPair(GetRecentFile(recentFiles, 2 * row));
        html += CellPair(GetRecentFile(recentFiles, 2 * row + 1));
        html += QLatin1String("</tr>");
    }
    html += QLatin1String("</table></center></BODY></HTML> ");
    return html;
}

int FindRecentFileForLink(const QStringList& recentFiles, const QUrl& link)
{
    // The browser reports QUrl(href) of the decoded attribute, which is the
    // entry itself; comparing URLs, not texts, keeps "%" and the like intact.
    for (int i = 0; i < kShownFiles && i < recentFiles.size(); ++i) {
        const QString& entry = recentFiles.at(i);
        if (!entry.isEmpty() && IsOfferedRecentFile(entry) && QUrl(entry) == link)
            return i;
    }
    return -1;
}

QString RecentFileArgument(const QString& path)
{
    if (!IsOfferedRecentFile(path))
        return QString();
    QString t = path;
    // The extension is searched for only after the last slash, in array order rather than by
    // position: "/a/b.zqv.bak" gives nameStart 3, ".zqv" at 4, end 8, and the path is cut to
    // "/a/b.zqv".
    const int nameStart = t.lastIndexOf(QLatin1Char('/')) + 1;
    int end = -1;
    for (const char* extension : kExtensions) {
        const int at = t.indexOf(QLatin1String(extension), nameStart, Qt::CaseSensitive);
        if (at >= 0) {
            end = at + int(qstrlen(extension));
            break;
        }
    }
    if (end < 0)
        return QString();
    t.truncate(end);
    if (t.startsWith(QLatin1String("file:///")))
        t.remove(0, int(qstrlen("file://")));
    return QLatin1String("--file \"") + t + QLatin1String("\" --noentravo no_open_cmd");
}

QString RecentFileArgumentForLink(const QStringList& recentFiles, const QUrl& link)
{
    const int index = FindRecentFileForLink(recentFiles, link);
    return index < 0 ? QString() : RecentFileArgument(recentFiles.at(index));
}

#pragma once

// The Quick Start tab's table of the authoring application's four most
// recent documents, and what a click on one of them starts. The window keeps
// the list it read last (m_recentFiles) and passes it in. GUI thread.

#include <QString>
#include <QStringList>
#include <QUrl>

// A stored list holding this entry counts as empty.
inline constexpr char kEmptyRecentListMarker[] = "_NORVO_EMPTY_LIST_";

// "MainWindow/RecentFileList" of the settings of organisation
// "NORVO Technologies", application "NORVO Quillo", in stored order; empty
// when absent or when it holds the empty-list marker.
QStringList ReadRecentFileList();
// The marker rule alone, for a list already read.
QStringList CleanRecentFileList(QStringList list);

// Entry index, or an empty text when there is none.
QString GetRecentFile(const QStringList& recentFiles, int index);

// Whether an entry gets links: its path must be one that the launcher's
// argument text can carry (no double-quote character).
bool IsOfferedRecentFile(const QString& path);

// The whole table for textBrowserForRecentOpenFiles: a heading
// (tr("Recently Opened Quillo Files"), context "Entravo") and two rows of two
// documents, each as an icon link and a name link. Paths and names are
// HTML-escaped; entries that are missing or not offered leave their cells empty.
QString BuildRecentFilesHtml(const QStringList& recentFiles);

// The entry among the first four offered ones whose link the browser reported
// as link (matched against what the browser makes of the entry, never rebuilt
// from the URL's text), or -1.
int FindRecentFileForLink(const QStringList& recentFiles, const QUrl& link);

// The authoring application's argument text for a document:
// --file "<path>" --noentravo no_open_cmd, the path cut right after the first
// ".quillo", else ".zqv", else ".qlo" of its file name (after the last "/"),
// and a leading "file://" dropped from a "file:///" path. Empty when the file
// name has none of the extensions or the path is not offered; the window then
// rebuilds the table and stays.
QString RecentFileArgument(const QString& path);

// FindRecentFileForLink, then RecentFileArgument; empty when no entry matches.
QString RecentFileArgumentForLink(const QStringList& recentFiles, const QUrl& link);

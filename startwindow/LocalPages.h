#pragma once

// Finding, reading and filling the start window's local pages. The window
// runs, for each tab: LoadLocalPageText, then (Help page) FillHelpPlaceholders,
// then PreprocessHtml (PageRewriting.h), then setHtml. Nothing is cached: every
// load looks the file up and reads it again. GUI thread.

#include "portability/CAtlString.h"

#include <QString>

class QWidget;

inline constexpr char kHomePage[] = "home.htm";   // Quick Start
inline constexpr char kToolsPage[] = "tools.htm"; // Tools
inline constexpr char kHelpPage[] = "help.htm";   // Help/Support

// Every "\" becomes "/", then each "//" becomes "/" in one left-to-right pass,
// so a run of three slashes leaves two.
QString NormaliseLanguageFilePath(QString path);

// Tries root/Languages/<localeDirName>/<fileName>, root/Languages/en_GB/<fileName>
// and root/evRes/<fileName>, each normalised, in that order. path gets the
// last candidate tried; the result is whether it exists (any kind of entry).
bool GetLanguageFilePath(const QString& root, const QString& localeDirName,
                         const QString& fileName, QString& path);

// The whole file as text (the locale's encoding unless a byte-order mark says
// otherwise), or "Can not find " + path when it cannot be opened.
QString GetHtml(const QString& path);
QString GetHtml(char const* path);  // Latin-1

// The page text a tab starts from: lookup, then GetHtml of the path found
// (of the "evRes" candidate when none exists, which gives "Can not find ...").
QString LoadLocalPageText(const QString& root, const QString& localeDirName,
                          const QString& fileName);

// The program's version as the Help page shows it: the build version number
// and the build date side by side, nothing between them. window is not read.
QString GetVersionFromFile(QWidget* window);

// Replaces, in this order and everywhere with exact case, "IVERSION",
// "SVERSION" and "DVERSION" by the HTML-escaped values.
QString FillHelpPlaceholders(QString html, const QString& quilloVersion,
                             const QString& programVersion, const QString& driverVersion);

// The installed versions from the settings store (machine scope), or
// tr("Not installed") in the context "Entravo" when absent.
CAtlString GetQuilloInstallVersion();
CAtlString GetDriverInstallVersion();

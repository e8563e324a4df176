#pragma once

// Entravo's start-up: the descriptor limit, single instance, icon, style
// sheet, translations, the start window, the -ql record, the event loop. main
// is a thin call of EntravoMain. Everything runs on the GUI thread.

#include "portability/CAtlString.h"

#include <QString>

class QCoreApplication;

// The process's exit code: 0 when another instance runs for this user and
// display, else the event loop's result. argc must outlive the call (Qt keeps
// a reference to it); Qt's own options are taken out of argc and argv.
int EntravoMain(int& argc, char** argv);

// Raises the soft RLIMIT_NOFILE to the hard limit, so that connections that
// other local programs open to the window's endpoint and to the single-instance
// listener cannot use up the descriptors the program needs. Programs it starts
// inherit the raised limit.
void RaiseDescriptorLimit();

// The seven style-sheet texts of the application, joined.
QString EntravoStyleSheet();

// Plastique when GNOME_DESKTOP_SESSION_ID is set and not empty; otherwise the
// style Qt chose stays.
void SetApplicationStyle();

// "<installDir>/Languages" with every character kept as it is, so an install
// folder with characters above U+00FF still finds its translations.
QString TranslationFolder(const CAtlString& installDir);

// Installs the translator of project "Entravo" from TranslationFolder(installDir)
// for the user's language; false when it has no translation.
bool LoadEntravoTranslator(const CAtlString& installDir, QCoreApplication* application);

// Writes LaunchedFromQuillo = 0, then 1 for every argument (the program path
// included) that contains "-ql" in any letter case.
void RecordLaunchedFromQuillo(int argc, char** argv);

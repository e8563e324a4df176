#pragma once

// The program's own path and folder, its build version, and the desktop's
// programs for web pages, PDF documents and the calculator.
//
// GUI thread only. Every call blocks while the program it runs (ps, which, a
// desktop opener) works; an opener blocks for up to GetOpenerWaitMs().

#include "portability/CAtlString.h"

#include <cstdint>

class CAppPathUtils
{
public:
    // The process's command line as "ps -p <pid> -o cmd" shows it
    // (arguments included), or empty.
    static CAtlString GetAppPath();
    // The text after the last "/" of GetAppPath, or all of it.
    static CAtlString GetAppName();
    // GetAppName before its last ".", or all of it.
    static CAtlString GetAppNameMinusExtension();
    // The folder holding the running program's executable, from
    // /proc/self/exe; when that cannot be read, GetAppDirectoryFromCommand of
    // GetAppPath. Empty when neither finds one.
    static CAtlString GetAppDirectory();
    // The text before the last "/" of command; without a "/", the folder of
    // what `which` finds for the whole text. Empty when there is none.
    static CAtlString GetAppDirectoryFromCommand(const CAtlString& command);
    // The build's version number a.b.c.d as (a << 16 | b, c << 16 | d);
    // missing numbers count as 0.
    static void GetAppVersion(uint32_t& high, uint32_t& low);
    // "a.b.c.d" from GetAppVersion.
    static CAtlString GetAppVersionString();
};

// Results: true when a program was started, or a desktop opener was started
// and finished within its wait or is still running at its end (it is left
// running). Addresses and paths reach each program as one argument, in UTF-8.
class CAppLauncher
{
public:
    // KDE's or GNOME's opener, else the first browser of the list on PATH.
    static bool OpenDefaultBrowser(const CAtlString& url);
    // As OpenDefaultBrowser, but on KDE the list comes before the opener.
    static bool OpenDefaultBrowserForHelp(const CAtlString& url);
    // False without starting anything when no file is at path.
    static bool OpenPDFViewer(const CAtlString& path);
    static bool OpenCalculator();

    static bool OpenGnomeBrowser(const CAtlString& url);
    static bool OpenKDEBrowser(const CAtlString& url);
    static bool OpenOtherBrowser(const CAtlString& url);
    static bool OpenKDEPDF(const CAtlString& path);
    static bool OpenGnomePDF(const CAtlString& path);
    static bool OpenOtherPDF(const CAtlString& path);
    static bool OpenKDECalculator();
    static bool OpenGnomeCalculator();
    static bool OpenOtherCalculator();

    // How long a GNOME or KDE opener is waited for: 30000 ms unless set.
    static int GetOpenerWaitMs();
    static void SetOpenerWaitMs(int milliseconds);
};

// Desktop kinds of GetDesktopEnvironment.
enum {
    DESKTOP_NONE = 0,
    DESKTOP_KDE = 1,
    DESKTOP_GNOME = 2,
    DESKTOP_OTHER = 3,
};

// From DESKTOP_SESSION, GNOME_DESKTOP_SESSION_ID and KDE_FULL_SESSION.
int GetDesktopEnvironment();

// For each folder of PATH in order, and within it each name of the
// null-terminated list in order: the first regular executable file that
// starts is started in the background with args as its one argument (none
// when empty). False when PATH is unset or nothing started.
bool LaunchApp(const char* const* names, const CAtlString& args);

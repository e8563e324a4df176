#pragma once

// What a click on a link of a local page does. Each tab has an ordered table
// of keywords; the first keyword found anywhere in the link's text
// (QUrl::toString(), case-sensitive) decides. Its action runs through
// ILinkActions, and the caller quits when the outcome says so, whatever the
// action's result. A link without a keyword of its tab is left to the caller,
// which shows it in the tab's own browser. GUI thread.

#include "portability/CAtlString.h"

#include <QString>
#include <QUrl>

enum class ELinkTab { QuickStart, Tools, HelpSupport };

enum class ELinkOutcome {
    Quit,       // acted on (or knowingly did nothing): the window ends
    Stay,       // "startsupportsession": recognised, nothing done, window stays
    NotMatched  // no keyword of the tab: show the link in the tab's browser
};

// Everything an action asks for. The launcher's starters keep the names and
// arguments of CBoardToolsLauncher; their results are never looked at.
class ILinkActions
{
public:
    virtual ~ILinkActions() = default;

    virtual void StartQuillo(int showMode, bool flag, const CAtlString& args) = 0;
    virtual void StartCalibro(const CAtlString& a, const CAtlString& b, bool flag) = 0;
    virtual void StartControlPanel(int first, int second, bool flag, bool flag2,
                                   const CAtlString& extra) = 0;
    virtual void StartLanguageSetup(const CAtlString& args, bool flag) = 0;
    virtual void StartKeyboard(wchar_t const* text, bool flag) = 0;
    virtual void StartSnapshot(bool flag, CAtlString* args) = 0;
    virtual void StartRecorder(bool flag) = 0;
    virtual void StartVideoPlayer(bool flag, const CAtlString& args) = 0;
    virtual void StartMagnifier(bool flag) = 0;
    virtual void StartSpotlight(bool flag) = 0;
    virtual void StartScreenBlind(bool flag) = 0;
    virtual void StartPointerTool(bool flag, bool keep) = 0;
    virtual void StartNORVOLiveUpdate(bool flag, unsigned long number) = 0;
    virtual void StartNVDiagnostics(bool flag) = 0;

    // CAppLauncher::OpenCalculator.
    virtual void OpenCalculator() = 0;
    // CAppLauncher::OpenDefaultBrowser of the text as DesktopOpenerText makes it.
    virtual void LaunchWebBrowser(const QString& url) = 0;
    // The online help (DisplayHelp of the localisation).
    virtual void DisplayHelp(const CAtlString& topic, unsigned int, int) = 0;
    // CAppLauncher::OpenPDFViewer of an existing file; nothing for a missing one.
    virtual void displayFile(const QString& path) = 0;
    // GetDocumentFilePath(ReadDocumentationFolder(), m_localeDirName, ...).
    virtual QString GetFilePath(const QString& name, const QString& extension) = 0;
    // NRLocale::GetCurrentLocaleDirName(true).
    virtual QString GetCurrentLocaleDirName() = 0;
    // CIPCClient::PostMessage(FindWindowClassID(windowClassName),
    // RegisterIPCMessage(messageName), params, count).
    virtual void PostIPCMessage(const wchar_t* windowClassName, const wchar_t* messageName,
                                int* params, int count) = 0;
};

// The keyword of tab that decides for linkText, or nullptr.
char const* FindLinkKeyword(ELinkTab tab, const QString& linkText);

// Runs the action of the deciding keyword of link on actions.
ELinkOutcome DispatchLink(ELinkTab tab, const QUrl& link, ILinkActions& actions);

// The fixed addresses of the "onlinesupport" and "emailsupport" links.
extern const char kSupportWebPage[];
extern const char kSupportMailLink[];

// Where an installed document lies: docFolder/<localeDirName>/<name>.<ext>
// when that file exists, else docFolder/en_US/<name>.<ext> (not tested).
QString GetDocumentFilePath(const QString& docFolder, const QString& localeDirName,
                            const QString& name, const QString& extension);
// "Documentation" of the authoring application's install information, machine
// scope, empty when absent.
QString ReadDocumentationFolder();

// The text the desktop openers take: the local 8-bit bytes read as UTF-8.
CAtlString DesktopOpenerText(const QString& text);

// Fixed answers about the conferencing feature; nothing depends on them.
// IsNorthAmericanTimeZone() and IsDefaultServer() are always true;
// IsRoomlinkEnabled() is the first or not the second, hence always true.
bool IsNorthAmericanTimeZone();
bool IsDefaultServer();
bool IsRoomlinkEnabled();

// For the fallback of an unmatched link: whether QTextBrowser::setSource can
// load it, that is whether it names an existing local file (a relative one
// against the current folder). Otherwise the caller keeps the link's text
// that setHtml put there, since setSource would empty the tab.
bool IsLoadableLocalTarget(const QUrl& link);

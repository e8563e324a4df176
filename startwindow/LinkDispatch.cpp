/*
 * Maps links clicked on a start-window tab to actions. Each tab has its own keyword table, and the
 * link text is searched for each keyword in table order. The first row found names an action that
 * Run carries out through ILinkActions, and also says whether the window should then quit. The
 * file also resolves localized document paths with an en_US fallback, reads the documentation
 * folder from the preference store, and tells whether a link points at an existing local file.
 */
#include "startwindow/LinkDispatch.h"

#include "startwindow/LockState.h"

#include "portability/Preference.h"

#include <QFile>
#include <QFileInfo>

#include <iterator>

const char kSupportWebPage[] = "http://www.norvoware.com/support/";
const char kSupportMailLink[] = "mailto:support@norvoware.com";

namespace {

enum class EAction {
    NewQuillo,
    OpenQuillo,
    Calibro,
    ControlPanel,
    ChangeLanguages,
    Nothing,
    Keyboard,
    Calculator,
    Snapshot,
    Recorder,
    VideoPlayer,
    HoverToolsExpand,
    HoverToolsOptions,
    Magnifier,
    Spotlight,
    ScreenBlind,
    Pointer,
    CustomizeToolbar,
    SlateLock,
    BoardLock,
    Help,
    OnlineSupport,
    LiveUpdate,
    Diagnostics,
    EmailSupport,
    License,
    IntellectualProperty
};

// One table row holds a keyword searched for as a case-sensitive substring, the action it
// triggers, and whether the window quits afterwards.
struct SLinkKeyword {
    char const* keyword;
    EAction action;
    bool quits;
};

// A row with Nothing still matches and still yields its quit flag, so a startconference link only
// closes the window.
const SLinkKeyword kQuickStartKeywords[] = {
    {"newquillo", EAction::NewQuillo, true},
    {"openquillo", EAction::OpenQuillo, true},
    {"norvocalibro", EAction::Calibro, true},
    {"norvocontrolpanel", EAction::ControlPanel, true},
    {"norvochangelanguages", EAction::ChangeLanguages, true},
    {"startconference", EAction::Nothing, true},
};

const SLinkKeyword kToolsKeywords[] = {
    {"norvokeyboard", EAction::Keyboard, true},
    {"acalculator", EAction::Calculator, true},
    {"screencapturetoolbar", EAction::Snapshot, true},
    {"norvorecorder", EAction::Recorder, true},
    {"norvovideoplayer", EAction::VideoPlayer, true},
    {"norvohovertools", EAction::HoverToolsExpand, true},
    {"customizeHT", EAction::HoverToolsOptions, true},
    {"norvomagnifier", EAction::Magnifier, true},
    {"norvospotlight", EAction::Spotlight, true},
    {"norvoscreenblind", EAction::ScreenBlind, true},
    {"norvopointer", EAction::Pointer, true},
    {"customizeQLtoolbar", EAction::CustomizeToolbar, true},
    {"norvoslatevolock", EAction::SlateLock, true},
    {"norvoboardlock", EAction::BoardLock, true},
};

// startsupportsession is the only row in any table that leaves the window open; norvocontrolpanel
// appears here as on the quick-start tab, so both tabs start the control panel.
const SLinkKeyword kHelpSupportKeywords[] = {
    {"helpcenter", EAction::Help, true},
    {"onlinesupport", EAction::OnlineSupport, true},
    {"startsupportsession", EAction::Nothing, false},
    {"checkforupdates", EAction::LiveUpdate, true},
    {"norvocontrolpanel", EAction::ControlPanel, true},
    {"nvdiagnostics", EAction::Diagnostics, true},
    {"emailsupport", EAction::EmailSupport, true},
    {"license", EAction::License, true},
    {"intellectualproperty", EAction::IntellectualProperty, true},
};

// The first row whose keyword occurs anywhere in the text wins, so row order decides when a link
// holds two keywords; a link with none gives nullptr.
template <size_t N>
const SLinkKeyword* FindIn(const SLinkKeyword (&table)[N], const QString& linkText)
{
    for (const SLinkKeyword& entry : table) {
        if (linkText.indexOf(QLatin1String(entry.keyword), 0, Qt::CaseSensitive) >= 0)
            return &entry;
    }
    return nullptr;
}

const SLinkKeyword* Find(ELinkTab tab, const QString& linkText)
{
    switch (tab) {
    case ELinkTab::QuickStart: return FindIn(kQuickStartKeywords, linkText);
    case ELinkTab::Tools: return FindIn(kToolsKeywords, linkText);
    case ELinkTab::HelpSupport: return FindIn(kHelpSupportKeywords, linkText);
    }
    // Reached only for a tab value outside the three enumerators.
    return nullptr;
}

void PostToolsLock(ILinkActions& actions, int which)
{
    // Posts the tools-lock message with the lock kind as its one integer parameter.
    int params[1] = {which};
    actions.PostIPCMessage(kBoardToolsClassName, kToolsLockMessage, params, 1);
}

void Run(EAction action, ILinkActions& actions)
{
    switch (action) {
    // The three launches of the main program differ only in the switches appended after
    // --noentravo.
    case EAction::NewQuillo: actions.StartQuillo(1, false, L" --noentravo"); break;
    case EAction::OpenQuillo: actions.StartQuillo(1, false, L" --noentravo --dialogopen"); break;
    case EAction::CustomizeToolbar:
        actions.StartQuillo(1, false, L" --noentravo --dialogcustomize");
        break;
    case EAction::Calibro: actions.StartCalibro(L"0", L"0", false); break;
    case EAction::ControlPanel: actions.StartControlPanel(0, 0, false, false, CAtlString()); break;
    case EAction::ChangeLanguages:
        actions.StartLanguageSetup(CAtlString(actions.GetCurrentLocaleDirName()), false);
        break;
    case EAction::Nothing: break;
    case EAction::Keyboard: actions.StartKeyboard(nullptr, false); break;
    case EAction::Calculator: actions.OpenCalculator(); break;
    case EAction::Snapshot: actions.StartSnapshot(false, nullptr); break;
    case EAction::Recorder: actions.StartRecorder(false); break;
    case EAction::VideoPlayer: actions.StartVideoPlayer(false, CAtlString()); break;
    case EAction::HoverToolsExpand:
        actions.PostIPCMessage(kHoverToolsClassName, kHoverToolsExpandMessage, nullptr, 0);
        break;
    case EAction::HoverToolsOptions:
        actions.PostIPCMessage(kHoverToolsClassName, kHoverToolsOptionsMessage, nullptr, 0);
        break;
    case EAction::Magnifier: actions.StartMagnifier(false); break;
    case EAction::Spotlight: actions.StartSpotlight(false); break;
    case EAction::ScreenBlind: actions.StartScreenBlind(false); break;
    case EAction::Pointer: actions.StartPointerTool(false, false); break;
    case EAction::SlateLock: PostToolsLock(actions, kToolsLockSlate); break;
    case EAction::BoardLock: PostToolsLock(actions, kToolsLockBoard); break;
    case EAction::Help: actions.DisplayHelp(CAtlString(), 0, 0); break;
    case EAction::OnlineSupport: actions.LaunchWebBrowser(QLatin1String(kSupportWebPage)); break;
    case EAction::LiveUpdate: actions.StartNORVOLiveUpdate(false, 0); break;
    case EAction::Diagnostics: actions.StartNVDiagnostics(false); break;
    case EAction::EmailSupport: actions.LaunchWebBrowser(QLatin1String(kSupportMailLink)); break;
    case EAction::License:
        // License and IntellectualProperty differ only in the document name passed for the pdf
        // lookup.
        actions.displayFile(
            actions.GetFilePath(QStringLiteral("License"), QStringLiteral("pdf")));
        break;
    case EAction::IntellectualProperty:
        actions.displayFile(
            actions.GetFilePath(QStringLiteral("IntellectualProperty"), QStringLiteral("pdf")));
        break;
    }
}

}  // namespace

char const* FindLinkKeyword(ELinkTab tab, const QString& linkText)
{
    const SLinkKeyword* entry = Find(tab, linkText);
    return entry ? entry->keyword : nullptr;
}

ELinkOutcome DispatchLink(ELinkTab tab, const QUrl& link, ILinkActions& actions)
{
    // The whole URL string is searched, so a keyword in the scheme, path or query matches alike;
    // for unmatched links nothing runs.
    const SLinkKeyword* entry = Find(tab, link.toString());
    if (!entry)
        return ELinkOutcome::NotMatched;
    Run(entry->action, actions);
    return entry->quits ? ELinkOutcome::Quit : ELinkOutcome::Stay;
}

QString GetDocumentFilePath(const QString& docFolder, const QString& localeDirName,
                            const QString& name, const QString& extension)
{
    // For example, docFolder /docs, locale fr_FR, name License and extension pdf give
    // /docs/fr_FR/License.pdf when that exists, otherwise /docs/en_US/License.pdf, which is
    // returned without checking that it exists.
    const QString local =
        QStringLiteral("%1/%2/%3.%4").arg(docFolder, localeDirName, name, extension);
    if (QFile::exists(local))
        return local;
    return QStringLiteral("%1/en_US/%2.%3").arg(docFolder, name, extension);
}

QString ReadDocumentationFolder()
{
    // Reads the Documentation value under the same install-information key that start-up reads the
    // install path from; an absent value gives the empty default.
    return GetPreferenceString(0, L"Software\\NORVO Technologies\\Quillo Software\\Install Information",
                               L"Documentation", L"", nullptr, NORVO_REGISTRY_DOMAIN);
}

CAtlString DesktopOpenerText(const QString& text)
{
    return CAtlString(text.toLocal8Bit().constData());
}

bool IsNorthAmericanTimeZone()
{
    return true;
}

bool IsDefaultServer()
{
    return true;
}

bool IsRoomlinkEnabled()
{
    return IsNorthAmericanTimeZone() || !IsDefaultServer();
}

bool IsLoadableLocalTarget(const QUrl& link)
{
    // A file URL must name an existing regular file, so directories and missing paths give false.
    if (link.isLocalFile())
        return QFileInfo(link.toLocalFile()).isFile();
    // Any other scheme, such as http, and an empty path are refused; a link with no scheme has its
    // path tested as a file path, relative ones against the working directory.
    if (!link.scheme().isEmpty() || link.path().isEmpty())
        return false;
    return QFileInfo(link.path()).isFile();
}

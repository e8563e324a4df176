// The tool table: for every program of the suite, its window finder, starters,
// stopper, installation test and messages, grouped by tool. Every member is
// built on the launch core (base folders, StartApplication,
// StartDiagApplication, LaunchExecutable, the installation tests) and on the
// window-message calls.

#include "launcher/BoardToolsLauncher.h"

#include "messaging/WindowMessage.h"
#include "portability/Preference.h"
#include "portability/UniCharUtils.h"

// Registered in this order during static initialisation. The names are shared
// with the suite's other programs and are written exactly as they use them
// (BOARE, not BOARD).
unsigned int CBoardToolsLauncher::m_uiBoardMarkerPaste = RegisterWindowMessage(L"UM_BOARE_MARKER_PASTE");
// Each RegisterWindowMessage call maps its string to a message id that every process registering
// the same string also gets, so only the text has to match. This message and the next are sent to
// the ink layer through AskMarker, which waits for an answer; the other ink-layer messages below
// are posted.
unsigned int CBoardToolsLauncher::m_uiHaveSavedAnnotations = RegisterWindowMessage(L"MARKER_HAVE_SAVED_ANNOTATIONS");
unsigned int CBoardToolsLauncher::m_uiHaveClearedAnnotations = RegisterWindowMessage(L"MARKER_HAVE_CLEARED_ANNOTATIONS");
// Posted to the ink layer window by PostMarkerClearRestore, with the caller's value in wParam; the
// tool, pen colour, pen thickness and board-SDK messages below travel the same way.
unsigned int CBoardToolsLauncher::m_uiMarkerClearRestore = RegisterWindowMessage(L"MARKER_CLEAR_RESTORE");
unsigned int CBoardToolsLauncher::m_uiMarkerSetCurrentTool = RegisterWindowMessage(L"MARKER_SET_CURRENT_TOOL");
unsigned int CBoardToolsLauncher::m_uiMarkerSetCurrentPenColor = RegisterWindowMessage(L"MARKER_SET_CURRENT_PEN_COLOR");
unsigned int CBoardToolsLauncher::m_uiMarkerSetCurrentPenThickness = RegisterWindowMessage(L"MARKER_SET_CURRENT_PEN_THICKNESS");
unsigned int CBoardToolsLauncher::m_uiMarkerSetUseBoardSDK = RegisterWindowMessage(L"MARKER_SET_USE_BOARD_SDK");
// Posted with wParam 0 by SendAurixChangeSettings, and the next one by SendBoreloChangeSettings,
// each to the window its own finder returns.
unsigned int CBoardToolsLauncher::m_uiAurixChangeSettings = RegisterWindowMessage(L"AURIX_ChangeSettingsMsg");
unsigned int CBoardToolsLauncher::m_uiBoreloChangeSettings = RegisterWindowMessage(L"BORELO_ChangeSettingsMsg");
// Posted with wParam 0 by PostCloseHTCollapsed to the floating toolbar window itself, not to the
// board tools.
unsigned int CBoardToolsLauncher::m_uiHTCloseCollapsed = RegisterWindowMessage(L"HT_CLOSE_COLLAPSED");

// Global window handle; FindKvathWindow sets it to 0 each time it runs.
HWND hKvath_G = 0;

namespace {

// Where a program lives: the tools folder, the authoring application's
// folder, or the drivers and diagnostics folder.
enum class Folder { T, A, G };

// One program of the suite as its starters start it.
struct Program
{
    // Chooses both the starter and the installation test: G goes to the diag calls, while A and T
    // both go to the application calls with a flag that is true for A.
    Folder folder;
    // Executable name relative to the chosen base folder; several entries share a name across
    // folders, such as "Roomlink" in G and T or "Meshlo" in T and A.
    const wchar_t* name;
    // Handed unchanged to the starter as its show value; the entries here use 0, 1 and 5, and
    // ShowHeedra and HideHeedra differ only in this value (1 against 0).
    int show;
};

// Endpoint passed by starters that look up no running window first, such as the firmware tools,
// Tandor after its own check, and the conferencing commands.
const HWND kNoEndpoint = 0;

// Windows messages the suite's programs take.
const unsigned int WM_CLOSE = 0x10;
// Posted to the board tools window with one of the command values below in wParam and 0 in lParam.
const unsigned int WM_COMMAND = 0x111;
// Posted with wParam 1 to the floating toolbar after StartHoverTools8x gets a 0 result from its
// start.
const unsigned int kHoverToolsStarted = 0x433;
// Sent by FindQuilloWindow; the window only counts as found when the answer is greater than 1.
const unsigned int kQuilloAreYouUp = 0x463;
// Sent, not posted, by PostHeedraClearRestore, and the next one by GetHeedraClearRestoreState;
// each waits up to 5000 ms for the answer.
const unsigned int kHeedraClearRestore = 0x42C;
const unsigned int kHeedraClearRestoreState = 0x42D;

// Commands of the board tools (wParam of WM_COMMAND).
const unsigned int kBoardToolsStopHoverTools = 251;
// Open and close commands for the start center; StartKickpad and StopKickpad send them to the
// board tools window rather than starting the start center's executable.
const unsigned int kBoardToolsStartKickpad = 252;
const unsigned int kBoardToolsStopKickpad = 253;
// Posted by StopBoardTools as the wParam of WM_COMMAND.
const unsigned int kBoardToolsClose = 0xE141;

// Dispatches one table entry to the launch core: G entries go to StartDiagApplication, and A and T
// entries go to StartApplication. The starter's result comes back unchanged, so each tool's own
// starter decides what 0 means. subfolder is passed only by the Heedra and handheld hub starters.
int Start(CBoardToolsLauncher& launcher, HWND id, const Program& program, const CAtlString& args,
          bool flag, CAtlString* subfolder = nullptr)
{
    if (program.folder == Folder::G)
        return launcher.StartDiagApplication(id, program.name, args, program.show, flag, subfolder,
                                             false);
    // The bool folder == Folder::A tells StartApplication to resolve the name under the authoring
    // application's folder instead of the tools folder.
    return launcher.StartApplication(id, program.name, args, program.show, flag, subfolder,
                                     program.folder == Folder::A, false);
}

// name may carry a subfolder; no "bin/" is inserted.
bool Installed(CBoardToolsLauncher& launcher, Folder folder, const wchar_t* name)
{
    // Mirrors Start's dispatch, so a table entry is tested in the same base folder its starter
    // uses. Members that pass a folder and name directly can test a different folder than their
    // starter.
    if (folder == Folder::G)
        return launcher.IsDiagApplicationInstalled(name);
    return launcher.IsApplicationInstalled(name, folder == Folder::A);
}

// Ignores the entry's show value; only the folder and the name matter for the test.
bool Installed(CBoardToolsLauncher& launcher, const Program& program)
{
    return Installed(launcher, program.folder, program.name);
}

// The same test against folders read before.
bool Installed(CBoardToolsLauncher& launcher, const SInstallFolders& folders, Folder folder,
               const wchar_t* name)
{
    // Picks the base from a snapshot of folders read earlier instead of asking the launch core
    // again: drivers for G, quillo for A and tools for T. For example, tools "/opt/t" and name
    // "Pcapture" give "/opt/t/Pcapture".
    const CAtlString& base = folder == Folder::G ? folders.drivers
                             : folder == Folder::A ? folders.quillo
                                                   : folders.tools;
    return launcher.IsExecutableInstalled(base + L"/" + name);
}

bool Installed(CBoardToolsLauncher& launcher, const SInstallFolders& folders, const Program& program)
{
    return Installed(launcher, folders, program.folder, program.name);
}

// Matches on the class name alone; passing nullptr as the title lets a window with any title
// match, and FindWindow returns 0 when no top-level window has that class.
HWND Find(const wchar_t* className)
{
    return FindWindow(className, nullptr);
}

// Only to an endpoint a finder named; the table's finders never give 0.
void Post(HWND id, unsigned int msg, unsigned int wParam)
{
    // lParam is always 0, so the whole value travels in wParam. PostMessage returns without
    // waiting for the target to handle the message.
    if (id != 0)
        PostMessage(id, msg, wParam, 0);
}

// Reads one named value under key from the NORVO_REGISTRY_DOMAIN store; both callers append a
// fixed executable path to whatever comes back.
CAtlString StoreValue(const wchar_t* key, const wchar_t* valueName)
{
    return GetPreferenceString(0, key, valueName, L"", nullptr, NORVO_REGISTRY_DOMAIN);
}

// Drops at most one trailing character, and only when it equals last. For example, "a\\" with '\\'
// gives "a", and "a\\\\" gives "a\\". Empty text comes back unchanged.
CAtlString WithoutLast(const CAtlString& text, wchar_t last)
{
    const int length = text.GetLength();
    if (length > 0 && text[length - 1] == last)
        return text.Left(length - 1);
    return text;
}

} // namespace

// ---- Control panel ----------------------------------------------------------

namespace {
const Program kControlPanel{Folder::G, L"Control Panel", 1};
}

// Builds the argument string from whichever parts are set, skipping zero numbers and an empty
// extra; the fourth parameter is ignored. For example, first 3, second 0 and extra "x" give "3 x";
// first 0 and second 2 give " 2", with the leading space from AppendFormat on an empty string.
int CBoardToolsLauncher::StartControlPanel(int first, int second, bool flag, bool, CAtlString extra)
{
    CAtlString args;
    if (first != 0)
        args.Format(L"%d", first);
    if (second != 0)
        args.AppendFormat(L" %d", second);
    if (!extra.IsEmpty())
        args += L" " + extra;
    return Start(*this, FindControlPanelWindow(), kControlPanel, args, flag);
}
void CBoardToolsLauncher::StopControlPanel() { FindControlPanelWindow(); }
bool CBoardToolsLauncher::IsControlPanelInstalled() { return Installed(*this, kControlPanel); }
bool CBoardToolsLauncher::IsControlPanelInstalledIn(const SInstallFolders& folders) { return Installed(*this, folders, kControlPanel); }
// Uses the same class name as FindNVDiagnosticsWindow, so both finders return whichever top-level
// QWidget window FindWindow meets first.
HWND CBoardToolsLauncher::FindControlPanelWindow() { return Find(L"QWidget"); }

// ---- Authoring application --------------------------------------------------

namespace {
// Has no Program entry because StartQuillo takes its show value from the caller; the installation
// test and the start both resolve it in the authoring folder (A).
const wchar_t kQuillo[] = L"quillo";
}

// The caller's args and show go straight to StartApplication; the final true asks for the
// authoring folder, matching IsQuilloInstalled.
int CBoardToolsLauncher::StartQuillo(int show, bool flag, CAtlString args)
{
    return StartApplication(FindQuilloWindow(), kQuillo, args, show, flag, nullptr, true, false);
}
void CBoardToolsLauncher::StopQuillo() { FindQuilloWindow(); }
bool CBoardToolsLauncher::IsQuilloInstalled() { return Installed(*this, Folder::A, kQuillo); }
HWND CBoardToolsLauncher::FindQuilloWindow()
{
    const HWND id = Find(L"QuilloUniqueClass");
    // The application answers whether it is really up; SendMessage answers 0
    // on this platform, so no window is ever reported.
    if (id != 0 && SendMessage(id, kQuilloAreYouUp, 0, 0) > 1)
        return id;
    // Also returns 0 when a window of the class exists but answers 1 or less.
    return 0;
}

// ---- Camera view ------------------------------------------------------------

namespace {
const Program kOcuvoView{Folder::G, L"OcuvoView", 1};
}

int CBoardToolsLauncher::StartOcuvoView(CAtlString args, bool flag) { return Start(*this, FindOcuvoViewWindow(), kOcuvoView, args, flag); }
void CBoardToolsLauncher::StopOcuvoView() { FindOcuvoViewWindow(); }
bool CBoardToolsLauncher::IsOcuvoViewInstalled() { return Installed(*this, kOcuvoView); }
HWND CBoardToolsLauncher::FindOcuvoViewWindow() { return Find(L"OcuvoViewUniqueClass"); }

// ---- Camera firmware --------------------------------------------------------

namespace {
const Program kOcuvoFlash{Folder::G, L"UpdateOcuvoFirmware", 1};
}

int CBoardToolsLauncher::StartOcuvoFlash(CAtlString args, bool flag) { return Start(*this, FindOcuvoFlashWindow(), kOcuvoFlash, args, flag); }
void CBoardToolsLauncher::StopOcuvoFlash() { FindOcuvoFlashWindow(); }
bool CBoardToolsLauncher::IsOcuvoFlashInstalled() { return Installed(*this, kOcuvoFlash); }
HWND CBoardToolsLauncher::FindOcuvoFlashWindow() { return Find(L"UpdateOcuvoFirmwareUniqueClass"); }

// ---- Screen capture ---------------------------------------------------------

namespace {
const Program kSnapshot{Folder::A, L"Screen Capture", 1};
}

// A null args pointer becomes an empty argument string; a non-null one is copied, so the caller's
// string is not changed.
int CBoardToolsLauncher::StartSnapshot(bool flag, CAtlString* args) { return Start(*this, FindSnapshotWindow(), kSnapshot, args ? *args : CAtlString(), flag); }
void CBoardToolsLauncher::StopSnapshot() { FindSnapshotWindow(); }
bool CBoardToolsLauncher::IsSnapshotInstalled() { return Installed(*this, kSnapshot); }
HWND CBoardToolsLauncher::FindSnapshotWindow() { return Find(L"SnapshotUniqueClass"); }

// ---- Print capture ----------------------------------------------------------

namespace {
const Program kPrintCapture{Folder::T, L"Pcapture", 1};
}

int CBoardToolsLauncher::StartPrintCapture(bool flag) { return Start(*this, FindPrintCaptureWindow(), kPrintCapture, L"", flag); }
void CBoardToolsLauncher::StopPrintCapture() { FindPrintCaptureWindow(); }
bool CBoardToolsLauncher::IsPrintCaptureInstalled() { return Installed(*this, kPrintCapture); }
HWND CBoardToolsLauncher::FindPrintCaptureWindow() { return Find(L"PrintCaptureUniqueClass"); }

// ---- Third print capture ----------------------------------------------------

namespace {
const Program kAssembloPrintCapture{Folder::T, L"pcapture3", 1};
}

int CBoardToolsLauncher::StartAssembloPrintCapture(bool flag) { return Start(*this, FindAssembloPrintCaptureWindow(), kAssembloPrintCapture, L"", flag); }
void CBoardToolsLauncher::StopAssembloPrintCapture() { FindAssembloPrintCaptureWindow(); }
bool CBoardToolsLauncher::IsAssembloPrintCaptureInstalled() { return Installed(*this, kAssembloPrintCapture); }
HWND CBoardToolsLauncher::FindAssembloPrintCaptureWindow() { return Find(L"PrintCapture3UniqueClass"); }

// ---- On-screen keyboard -----------------------------------------------------

namespace {
const Program kKeyboard{Folder::G, L"OnScreenKeyboard", 1};
const wchar_t kKeyboardClass[] = L"NORVOScreenKeyboard";
}

// The first parameter is ignored; the keyboard starts from the drivers folder (G) with no
// arguments.
int CBoardToolsLauncher::StartKeyboard(const wchar_t*, bool flag) { return Start(*this, FindKeyboardWindow(), kKeyboard, L"", flag); }
void CBoardToolsLauncher::StopKeyboard() { Post(FindKeyboardWindow(), WM_CLOSE, 0); }
bool CBoardToolsLauncher::IsKeyboardLive() { return FindKeyboardWindow() != 0; }
bool CBoardToolsLauncher::IsKeyboardInstalled() { return Installed(*this, kKeyboard); }
bool CBoardToolsLauncher::IsKeyboardInstalledIn(const SInstallFolders& folders) { return Installed(*this, folders, kKeyboard); }
HWND CBoardToolsLauncher::FindKeyboardWindow() { return Find(kKeyboardClass); }

// ---- On-screen keyboard, second set -----------------------------------------

namespace {
// Same executable name as kKeyboard but in the tools folder (T).
const Program kKeyboard8x{Folder::T, L"OnScreenKeyboard", 1};
}

int CBoardToolsLauncher::StartKeyboard8x(bool flag) { return Start(*this, FindKeyboardWindow8x(), kKeyboard8x, L"", flag); }
void CBoardToolsLauncher::StopKeyboard8x() { Post(FindKeyboardWindow8x(), WM_CLOSE, 0); }
bool CBoardToolsLauncher::IsKeyboardLive8x() { return FindKeyboardWindow8x() != 0; }
bool CBoardToolsLauncher::IsKeyboardInstalled8x() { return Installed(*this, kKeyboard8x); }
// Uses the same class as FindKeyboardWindow, so a keyboard started from either folder satisfies
// both finders, and either Stop posts WM_CLOSE to whichever keyboard window is found.
HWND CBoardToolsLauncher::FindKeyboardWindow8x() { return Find(kKeyboardClass); }

// ---- Camera tracker ---------------------------------------------------------

namespace {
const Program kOcuvoTracker{Folder::G, L"OcuvoTracker", 1};
}

int CBoardToolsLauncher::StartOcuvoTracker(CAtlString args, bool flag) { return Start(*this, FindOcuvoTrackerWindow(), kOcuvoTracker, args, flag); }
void CBoardToolsLauncher::StopOcuvoTracker() { FindFlashWizardWindow(); }
bool CBoardToolsLauncher::IsOcuvoTrackerInstalled() { return Installed(*this, kOcuvoTracker); }
HWND CBoardToolsLauncher::FindOcuvoTrackerWindow() { return Find(L"OcuvoTrackerUniqueClass"); }

// ---- Camera flash wizard ----------------------------------------------------

namespace {
const Program kFlashWizard{Folder::G, L"OcuvoFlashWizard", 1};
}

int CBoardToolsLauncher::StartFlashWizard(CAtlString args, bool flag) { return Start(*this, FindFlashWizardWindow(), kFlashWizard, args, flag); }
void CBoardToolsLauncher::StopFlashWizard() { FindFlashWizardWindow(); }
bool CBoardToolsLauncher::IsFlashWizardInstalled() { return Installed(*this, kFlashWizard); }
HWND CBoardToolsLauncher::FindFlashWizardWindow() { return Find(L"OcuvoFlashWizardUniqueClass"); }

// ---- Connection wizard ------------------------------------------------------

namespace {
const Program kPlugmate{Folder::G, L"Plugmate", 1};
}

int CBoardToolsLauncher::StartPlugmate(CAtlString args, bool flag) { return Start(*this, FindPlugmateWindow(), kPlugmate, args, flag); }
void CBoardToolsLauncher::StopPlugmate() { FindPlugmateWindow(); }
bool CBoardToolsLauncher::IsPlugmateInstalled() { return Installed(*this, kPlugmate); }
HWND CBoardToolsLauncher::FindPlugmateWindow() { return Find(L"PlugmateUniqueClass"); }

// ---- Calibration ------------------------------------------------------------

namespace {
const Program kCalibro{Folder::G, L"Calibro", 1};
}

// Joins a and b with one space, so two empty strings still give " ".
int CBoardToolsLauncher::StartCalibro(CAtlString a, CAtlString b, bool flag) { return Start(*this, FindCalibroWindow(), kCalibro, a + L" " + b, flag); }
void CBoardToolsLauncher::StopCalibro() { FindCalibroWindow(); }
bool CBoardToolsLauncher::IsCalibroInstalled() { return Installed(*this, kCalibro); }
bool CBoardToolsLauncher::IsCalibroInstalledIn(const SInstallFolders& folders) { return Installed(*this, folders, kCalibro); }
HWND CBoardToolsLauncher::FindCalibroWindow() { return Find(L"CalibroUniqueClass"); }

// ---- Application integration ------------------------------------------------

namespace {
// Heedra appears twice, with show 0 and show 1; the preferences dialog is a separate executable
// with its own finder.
const Program kHeedra{Folder::T, L"Heedra", 0};
const Program kHeedraShown{Folder::T, L"Heedra", 1};
const Program kHeedraPreferences{Folder::T, L"HeedraPreferences", 1};
}

// The caller's args and subfolder are passed through; nothing here writes to args even though it
// is taken by non-const reference.
int CBoardToolsLauncher::StartHeedra(CAtlString& args, CAtlString* subfolder, bool flag) { return Start(*this, FindHeedraWindow(), kHeedra, args, flag, subfolder); }
void CBoardToolsLauncher::StopHeedra() { FindHeedraWindow(); }
// Looks in "heedra" whatever subfolder a start was given.
bool CBoardToolsLauncher::IsHeedraInstalled() { return Installed(*this, Folder::T, L"heedra/Heedra"); }
HWND CBoardToolsLauncher::FindHeedraWindow() { return Find(L"HeedraUniqueClass"); }
// Show and Hide start Heedra again with no arguments and the window found at that moment; they
// differ only in the show value of the entry used.
int CBoardToolsLauncher::ShowHeedra() { return Start(*this, FindHeedraWindow(), kHeedraShown, L"", false); }
int CBoardToolsLauncher::HideHeedra() { return Start(*this, FindHeedraWindow(), kHeedra, L"", false); }
int CBoardToolsLauncher::ShowHeedraPreferences() { return Start(*this, FindHeedraPrefWindow(), kHeedraPreferences, L"", false); }
HWND CBoardToolsLauncher::FindHeedraPrefWindow() { return Find(L"HeedraPreferencesDialogClass"); }
// Waits up to 5000 ms with SendMessageTimeout instead of posting. answer starts at 0, so when the
// call does not write a reply, or the reply is 0, the result is false.
bool CBoardToolsLauncher::PostHeedraClearRestore()
{
    unsigned int answer = 0;
    SendMessageTimeout(FindHeedraWindow(), kHeedraClearRestore, 0, 0, 0, 5000, &answer);
    return answer != 0;
}
// Same timing and default as PostHeedraClearRestore, with the state query message.
bool CBoardToolsLauncher::GetHeedraClearRestoreState()
{
    unsigned int answer = 0;
    SendMessageTimeout(FindHeedraWindow(), kHeedraClearRestoreState, 0, 0, 0, 5000, &answer);
    return answer != 0;
}

// ---- Universal controller ---------------------------------------------------

bool CBoardToolsLauncher::IsUniversalControllerInstalled() { return Installed(*this, Folder::T, L"UniversalController"); }

// ---- Board tool -------------------------------------------------------------

namespace {
const Program kTandor{Folder::T, L"Tandor", 0};
}

// Returns the starter's result when no window was found and 0 when one was. Tandor starts with
// show 0, and kNoEndpoint is passed because the lookup has just found no window.
int CBoardToolsLauncher::StartTandor(bool flag)
{
    // Its finder never gives 0, so nothing is started.
    if (FindTandorWindow() == 0)
        return Start(*this, kNoEndpoint, kTandor, L"", flag);
    return 0;
}
void CBoardToolsLauncher::StopTandor() { FindTandorWindow(); }
HWND CBoardToolsLauncher::FindTandorWindow() { return Find(L"TandorUniqueClass"); }

// ---- Floating toolbar -------------------------------------------------------

namespace {
const Program kHoverTools{Folder::T, L"HoverTools", 1};
const wchar_t kHoverToolsClass[] = L"NORVO_HTOOL_6";
}

// The second string is ignored; only args and flag reach the start.
int CBoardToolsLauncher::StartHoverTools(CAtlString args, CAtlString, bool flag) { return Start(*this, FindHoverToolsWindow(), kHoverTools, args, flag); }
// Always starts with the single argument "-collapsed" and flag false.
int CBoardToolsLauncher::StartHoverToolsCollapsed() { return Start(*this, FindHoverToolsWindow(), kHoverTools, L"-collapsed", false); }
// Ignores both strings and returns 0 without stopping or starting anything; ReStartHoverTools8x is
// the restart that does work.
int CBoardToolsLauncher::ReStartHoverTools(CAtlString, CAtlString) { return 0; }
// The board tools close the toolbar.
void CBoardToolsLauncher::StopHoverTools() { Post(FindBoardToolsWindow(), WM_COMMAND, kBoardToolsStopHoverTools); }
// Goes to the toolbar window, whereas StopHoverTools goes through the board tools window.
void CBoardToolsLauncher::PostCloseHTCollapsed() { Post(FindHoverToolsWindow(), m_uiHTCloseCollapsed, 0); }
bool CBoardToolsLauncher::IsHoverToolsInstalled() { return Installed(*this, kHoverTools); }
bool CBoardToolsLauncher::IsHoverToolsInstalledIn(const SInstallFolders& folders) { return Installed(*this, folders, kHoverTools); }
// The class is shared by both toolbars; FindHoverToolsWindow8x narrows the search with the window
// title "TransparencyTools".
HWND CBoardToolsLauncher::FindHoverToolsWindow() { return Find(kHoverToolsClass); }

// ---- Transparent floating toolbar -------------------------------------------

namespace {
const Program kHoverTools8x{Folder::T, L"TransparencyTools", 1};
}

// Quotes both values so that they may contain spaces. For example, profile "Main" and toolbar
// "Pens" give -profile "Main" -toolbar "Pens".
bool CBoardToolsLauncher::StartHoverTools8x(CAtlString profile, CAtlString toolbar, bool flag)
{
    CAtlString args;
    args.Format(L"-profile \"%s\" -toolbar \"%s\"", static_cast<const wchar_t*>(profile),
                static_cast<const wchar_t*>(toolbar));
    // Uses the class-only finder, so a window of either toolbar counts as running, and that same
    // window is the one notified after the start.
    const HWND id = FindHoverToolsWindow();
    const int result = Start(*this, id, kHoverTools8x, args, flag);
    // Post drops the notice when no window was found before the start, so a fresh start with no
    // earlier window sends nothing.
    if (result == 0)
        Post(id, kHoverToolsStarted, 1);
    // True only for a start that failed, which an installed path never does.
    return result != 0;
}
bool CBoardToolsLauncher::ReStartHoverTools8x(CAtlString profile, CAtlString toolbar)
{
    // Returns false without stopping anything when no toolbar window is found; otherwise the
    // return is StartHoverTools8x's result.
    if (FindHoverToolsWindow() == 0)
        return false;
    // Asks the board tools to close the toolbar. The loop that follows polls up to five times, 200
    // ms apart, before the new start.
    StopHoverTools();
    // The finder never reports the toolbar gone, so this always waits 1 s.
    for (int i = 0; i < 5; ++i) {
        if (FindHoverToolsWindow() == 0)
            break;
        Sleep(200);
    }
    // The restart always passes flag false, whatever flag the first start used.
    return StartHoverTools8x(profile, toolbar, false);
}
void CBoardToolsLauncher::StopHoverTools8x() { FindHoverToolsWindow8x(); }
bool CBoardToolsLauncher::IsHoverToolsInstalled8x() { return Installed(*this, kHoverTools8x); }
HWND CBoardToolsLauncher::FindHoverToolsWindow8x() { return FindWindow(kHoverToolsClass, L"TransparencyTools"); }

// ---- Ink layer --------------------------------------------------------------

namespace {
// The ink layer starts with show 0 and no arguments.
const Program kMarker{Folder::T, L"Marker", 0};

// True only when the ink layer answered, and answered yes; it never does here.
bool AskMarker(HWND id, unsigned int msg)
{
    if (id == 0)
        return false;
    unsigned int answer = 0;
    // Waits at most 1000 ms. A zero result means the send failed or timed out, and in that case
    // answer is ignored even if it was written.
    const int result = SendMessageTimeout(id, msg, 0, 0, 0, 1000, &answer);
    return result != 0 && answer != 0;
}
} // namespace

int CBoardToolsLauncher::StartMarker(bool flag) { return Start(*this, FindMarkerWindow(), kMarker, L"", flag); }
void CBoardToolsLauncher::StopMarker() { FindMarkerWindow(); }
HWND CBoardToolsLauncher::FindMarkerWindow() { return Find(L"MarkerUniqueClass"); }
// Each poster below widens or casts its argument to the unsigned wParam; the ink layer window is
// looked up afresh on every call.
void CBoardToolsLauncher::PostMarkerCaptureMessage(unsigned int wParam) { Post(FindMarkerWindow(), m_uiBoardMarkerPaste, wParam); }
void CBoardToolsLauncher::PostMarkerClearRestore(unsigned int wParam) { Post(FindMarkerWindow(), m_uiMarkerClearRestore, wParam); }
void CBoardToolsLauncher::PostMarkerSetCurrentTool(unsigned short wParam) { Post(FindMarkerWindow(), m_uiMarkerSetCurrentTool, wParam); }
// The colour is cast to 32 bits, so any bits above the low 32 of an unsigned long are dropped.
void CBoardToolsLauncher::PostMarkerSetCurrentPenColor(unsigned long wParam) { Post(FindMarkerWindow(), m_uiMarkerSetCurrentPenColor, static_cast<unsigned int>(wParam)); }
// A negative thickness wraps when cast; for example, -1 arrives as 0xFFFFFFFF.
void CBoardToolsLauncher::PostMarkerSetCurrentPenThickness(int wParam) { Post(FindMarkerWindow(), m_uiMarkerSetCurrentPenThickness, static_cast<unsigned int>(wParam)); }
// The bool arrives as 1 or 0.
void CBoardToolsLauncher::PostMarkerSetUseBoardSDK(bool wParam) { Post(FindMarkerWindow(), m_uiMarkerSetUseBoardSDK, wParam ? 1 : 0); }
bool CBoardToolsLauncher::MarkerHaveSavedAnnotations() { return AskMarker(FindMarkerWindow(), m_uiHaveSavedAnnotations); }
bool CBoardToolsLauncher::MarkerHaveClearedAnnotations() { return AskMarker(FindMarkerWindow(), m_uiHaveClearedAnnotations); }

// ---- Transparent ink layer --------------------------------------------------

HWND CBoardToolsLauncher::FindVellumWindow() { return Find(L"NORVO_MARKER_5"); }

// ---- Pointer ----------------------------------------------------------------

namespace {
// Started from the authoring folder with show 5; every pointer starter uses this one entry.
const Program kPointer{Folder::A, L"Pointer", 5};

// The colour holds red in the low byte, green in the next and blue in the third; for example,
// 0x336699 gives red 153, green 102 and blue 51.
int Red(unsigned long colour) { return static_cast<int>(colour & 0xFF); }
int Green(unsigned long colour) { return static_cast<int>((colour >> 8) & 0xFF); }
int Blue(unsigned long colour) { return static_cast<int>((colour >> 16) & 0xFF); }

// The whole colour value in decimal, as the pointer reads it back.
CAtlString ColourValue(unsigned long colour)
{
    wchar_t text[12];
    // Casting through unsigned int then int prints values above 0x7FFFFFFF as negative numbers;
    // the 12-wchar buffer fits the longest, "-2147483648", with its terminator. For example,
    // 0x336699 gives "3368601".
    _itow(static_cast<int>(static_cast<unsigned int>(colour)), text, 10);
    return text;
}
} // namespace

// For example, colour 0x336699 at point (10, 20) with keep true gives "-r153 -g102 -b51 -x10 -y20
// -t3368601"; with keep false, " -n" is appended.
int CBoardToolsLauncher::StartPointerTool(unsigned long colour, tagPOINT point, bool flag, bool keep)
{
    CAtlString args;
    args.Format(keep ? L"-r%d -g%d -b%d -x%d -y%d -t%s" : L"-r%d -g%d -b%d -x%d -y%d -t%s -n",
                Red(colour), Green(colour), Blue(colour), point.x, point.y,
                static_cast<const wchar_t*>(ColourValue(colour)));
    return Start(*this, FindPointerToolWindow(nullptr), kPointer, args, flag);
}
// Same as the positioned form without -x and -y: 0x336699 with keep true gives "-r153 -g102 -b51
// -t3368601".
int CBoardToolsLauncher::StartPointerTool(unsigned long colour, bool flag, bool keep)
{
    CAtlString args;
    args.Format(keep ? L"-r%d -g%d -b%d -t%s" : L"-r%d -g%d -b%d -t%s -n", Red(colour),
                Green(colour), Blue(colour), static_cast<const wchar_t*>(ColourValue(colour)));
    return Start(*this, FindPointerToolWindow(nullptr), kPointer, args, flag);
}
// With no colour, the arguments are empty when keep is true and just "-n" otherwise.
int CBoardToolsLauncher::StartPointerTool(bool flag, bool keep) { return Start(*this, FindPointerToolWindow(nullptr), kPointer, keep ? L"" : L"-n", flag); }
void CBoardToolsLauncher::StopPointerTool(const wchar_t* text) { FindPointerToolWindow(text); }
bool CBoardToolsLauncher::IsPointerToolInstalled() { return Installed(*this, kPointer); }
// The text parameter is ignored; the pointer window is found by class alone.
HWND CBoardToolsLauncher::FindPointerToolWindow(const wchar_t*) { return Find(L"NORVO_POINTER_WINDOW"); }

// ---- Spotlight --------------------------------------------------------------

namespace {
const Program kSpotlight{Folder::A, L"Screen Spotlight", 5};
}

int CBoardToolsLauncher::StartSpotlight(bool flag) { return Start(*this, FindSpotlightWindow(), kSpotlight, L"", flag); }
void CBoardToolsLauncher::StopSpotlight() { FindSpotlightWindow(); }
bool CBoardToolsLauncher::IsSpotlightInstalled() { return Installed(*this, kSpotlight); }
HWND CBoardToolsLauncher::FindSpotlightWindow() { return Find(L"SpotlightUniqueClass"); }

// ---- Screen cover -----------------------------------------------------------

namespace {
const Program kScreenBlind{Folder::A, L"ScreenBlind", 5};
}

int CBoardToolsLauncher::StartScreenBlind(bool flag) { return Start(*this, FindScreenBlindWindow(), kScreenBlind, L"", flag); }
void CBoardToolsLauncher::StopScreenBlind() { FindScreenBlindWindow(); }
HWND CBoardToolsLauncher::FindScreenBlindWindow() { return Find(L"ScreenBlindUniqueClass"); }

// ---- Magnifier --------------------------------------------------------------

namespace {
const Program kMagnifier{Folder::A, L"Magnifier", 1};
}

int CBoardToolsLauncher::StartMagnifier(bool flag) { return Start(*this, FindMagnifier(), kMagnifier, L"", flag); }
// Has an empty body; the magnifier's finder also drops the usual "Window" suffix from its name.
void CBoardToolsLauncher::StopMagnifier() {}
bool CBoardToolsLauncher::IsMagnifierInstalled() { return Installed(*this, kMagnifier); }
bool CBoardToolsLauncher::IsMagnifierInstalledIn(const SInstallFolders& folders) { return Installed(*this, folders, kMagnifier); }
HWND CBoardToolsLauncher::FindMagnifier() { return Find(L"MagnifierUniqueClass"); }

// ---- Calculator -------------------------------------------------------------

namespace {
const Program kCalculator{Folder::T, L"Calculator", 1};
}

// Bundle path tested as the second way to find a calculator; it is handed to
// StartThirdPartyApplication rather than to Start.
const wchar_t* CBoardToolsLauncher::m_pszCalculatorBundlePath = L"/Applications/Calculator.app";

// Runs the installation tests anew on each IsCalculatorInstalled call, up to twice here. The
// starter's own result is ignored, so the return is 1 whenever either start was attempted and 0
// when neither route is installed.
int CBoardToolsLauncher::StartCalculator(bool flag)
{
    if (IsCalculatorInstalled() == 1) {
        Start(*this, FindCalculatorWindow(), kCalculator, L"", flag);
        return 1;
    }
    if (IsCalculatorInstalled() == 2) {
        StartThirdPartyApplication(m_pszCalculatorBundlePath);
        return 1;
    }
    return 0;
}
void CBoardToolsLauncher::StopCalculator() { FindCalculatorWindow(); }
// Returns 1 for the suite's own calculator in T, 2 for the bundle path and 0 for neither; when
// both exist, the suite's own calculator wins.
int CBoardToolsLauncher::IsCalculatorInstalled()
{
    if (Installed(*this, kCalculator))
        return 1;
    if (IsExecutableInstalled(m_pszCalculatorBundlePath))
        return 2;
    return 0;
}
HWND CBoardToolsLauncher::FindCalculatorWindow() { return Find(L"CalculatorUniqueClass"); }

// ---- Board tools ------------------------------------------------------------

namespace {
const Program kBoardTools{Folder::T, L"NORVO Board Tools", 1};
}

// All four overloads start the same entry with empty or given arguments; the const wchar_t*
// parameter is ignored, and the no-argument form uses flag false.
int CBoardToolsLauncher::StartBoardTools(bool flag, const wchar_t*) { return Start(*this, FindBoardToolsWindow(), kBoardTools, L"", flag); }
int CBoardToolsLauncher::StartBoardTools(bool flag) { return Start(*this, FindBoardToolsWindow(), kBoardTools, L"", flag); }
int CBoardToolsLauncher::StartBoardTools() { return Start(*this, FindBoardToolsWindow(), kBoardTools, L"", false); }
int CBoardToolsLauncher::StartBoardTools(CAtlString args, bool flag) { return Start(*this, FindBoardToolsWindow(), kBoardTools, args, flag); }
// Closes the board tools by posting the close command to its own window.
void CBoardToolsLauncher::StopBoardTools() { Post(FindBoardToolsWindow(), WM_COMMAND, kBoardToolsClose); }
// Looks in G although the starters start from T.
bool CBoardToolsLauncher::IsBoardToolsInstalled() { return Installed(*this, Folder::G, kBoardTools.name); }
HWND CBoardToolsLauncher::FindBoardToolsWindow() { return Find(L"NORVOBoardToolsUniqueClass"); }

// ---- Recorder ---------------------------------------------------------------

namespace {
const Program kRecorder{Folder::T, L"Recorder", 1};
}

int CBoardToolsLauncher::StartRecorder(bool flag) { return Start(*this, FindRecorderWindow(), kRecorder, L"", flag); }
void CBoardToolsLauncher::StopRecorder() { FindRecorderWindow(); }
bool CBoardToolsLauncher::IsRecorderInstalled() { return Installed(*this, kRecorder); }
bool CBoardToolsLauncher::IsRecorderInstalledIn(const SInstallFolders& folders) { return Installed(*this, folders, kRecorder); }
// The class name differs from the program name "Recorder".
HWND CBoardToolsLauncher::FindRecorderWindow() { return Find(L"NORVOMeetingRecorder"); }

// ---- Board diagnostics ------------------------------------------------------

namespace {
const Program kNVDiagnostics{Folder::G, L"NVDiagnostics", 1};
const Program kTwDiagnostics{Folder::G, L"TwDiag", 1};
const Program kKcDiagnostics{Folder::G, L"KcDiag", 1};
}

// All three diagnostics share the NV finder, so a window found by it is handed to each starter
// even though each starts its own executable.
int CBoardToolsLauncher::StartNVDiagnostics(bool flag) { return Start(*this, FindNVDiagnosticsWindow(), kNVDiagnostics, L"", flag); }
int CBoardToolsLauncher::StartTwDiagnostics(bool flag) { return Start(*this, FindNVDiagnosticsWindow(), kTwDiagnostics, L"", flag); }
int CBoardToolsLauncher::StartKcDiagnostics(bool flag) { return Start(*this, FindNVDiagnosticsWindow(), kKcDiagnostics, L"", flag); }
// Same class as the control panel's finder, so both return the same first QWidget window.
HWND CBoardToolsLauncher::FindNVDiagnosticsWindow() { return Find(L"QWidget"); }

// ---- Video player -----------------------------------------------------------

namespace {
const Program kVideoPlayer{Folder::T, L"VideoPlayer", 1};
}

int CBoardToolsLauncher::StartVideoPlayer(bool flag, CAtlString args) { return Start(*this, FindVideoPlayerWindow(), kVideoPlayer, args, flag); }
void CBoardToolsLauncher::StopVideoPlayer() { FindVideoPlayerWindow(); }
bool CBoardToolsLauncher::IsVideoPlayerInstalled() { return Installed(*this, kVideoPlayer); }
bool CBoardToolsLauncher::IsVideoPlayerInstalledIn(const SInstallFolders& folders) { return Installed(*this, folders, kVideoPlayer); }
HWND CBoardToolsLauncher::FindVideoPlayerWindow() { return Find(L"NORVO Video Player"); }

// ---- Board service ----------------------------------------------------------

namespace {
const Program kBoardService{Folder::G, L"NORVOBoardService", 1};
}

// One executable serves four modes, chosen by the argument: -start, -stop, -i or -u.
// StopBoardService starts the program with "-stop" rather than posting to a window, and so returns
// the start result.
int CBoardToolsLauncher::StartBoardService(bool flag) { return Start(*this, FindBoardServiceWindow(), kBoardService, L"-start", flag); }
int CBoardToolsLauncher::StopBoardService(bool flag) { return Start(*this, FindBoardServiceWindow(), kBoardService, L"-stop", flag); }
int CBoardToolsLauncher::InstallBoardService(bool flag) { return Start(*this, FindBoardServiceWindow(), kBoardService, L"-i", flag); }
int CBoardToolsLauncher::UninstallBoardService(bool flag) { return Start(*this, FindBoardServiceWindow(), kBoardService, L"-u", flag); }
// The service's window is found by the class "PANEL50".
HWND CBoardToolsLauncher::FindBoardServiceWindow() { return Find(L"PANEL50"); }

// ---- Board launcher ---------------------------------------------------------

HWND CBoardToolsLauncher::FindNVLauncherWindow() { return Find(L"NVLauncherMainDialog"); }

// ---- Product update ---------------------------------------------------------

namespace {
// Key read by both product update starters; the value name is "ExePath".
const wchar_t kProductUpdateKey[] = L"Software\\NORVO Technologies\\NORVO Product Update";
// Appended after the stored folder, so a stored folder with no trailing separator gets exactly one
// slash.
const wchar_t kProductUpdate[] = L"/NORVOProductUpdate";
}

// No separator is trimmed: a missing value starts "/NORVOProductUpdate".
int CBoardToolsLauncher::StartNORVOLiveUpdate(bool, unsigned long) { return LaunchExecutable(StoreValue(kProductUpdateKey, L"ExePath") + kProductUpdate, L"", 1, false, nullptr); }
// A trailing backslash goes, a trailing slash stays.
CAtlString CBoardToolsLauncher::GetNorvoProductUpdatePath() { return WithoutLast(StoreValue(kProductUpdateKey, L"ExePath"), L'\\'); }
// For example, a stored "C:\\Update\\" loses its backslash and gives
// "C:\\Update/NORVOProductUpdate"; silent adds "--silent" as the only argument.
int CBoardToolsLauncher::StartNorvoProductUpdate(bool flag, bool silent) { return LaunchExecutable(GetNorvoProductUpdatePath() + kProductUpdate, silent ? L"--silent" : L"", 1, flag, nullptr); }

// ---- Start center -----------------------------------------------------------

// The board tools open and close the start center.
void CBoardToolsLauncher::StartKickpad() { Post(FindBoardToolsWindow(), WM_COMMAND, kBoardToolsStartKickpad); }
// Like StartKickpad, this goes through the board tools window; FindKickpadWindow is not used by
// either.
void CBoardToolsLauncher::StopKickpad() { Post(FindBoardToolsWindow(), WM_COMMAND, kBoardToolsStopKickpad); }
// The installation test looks in T even though neither Kickpad member starts the executable.
bool CBoardToolsLauncher::IsKickpadInstalled() { return Installed(*this, Folder::T, L"Kickpad"); }
HWND CBoardToolsLauncher::FindKickpadWindow() { return Find(L"KickpadUniqueClass"); }

// ---- Handheld hub, its firmware tool and its client -------------------------

namespace {
// Subfolder under the tools folder for the hub, its firmware tool and the handheld device; the
// matching installation tests spell it into their paths.
const wchar_t kHandheldHub[] = L"Handheld Hub";
const Program kAurix{Folder::T, L"HandHub", 1};
const Program kAurixFWT{Folder::T, L"tethraFWT", 1};
}

// The string parameter is ignored. The subfolder is a local copy because Start takes a pointer,
// and that copy lives until Start returns.
int CBoardToolsLauncher::StartAurix(CAtlString, bool flag) { CAtlString subfolder(kHandheldHub); return Start(*this, FindAurixWindow(), kAurix, L"", flag, &subfolder); }
void CBoardToolsLauncher::StopAurix() { FindAurixWindow(); }
void CBoardToolsLauncher::SendAurixChangeSettings() { Post(FindAurixWindow(), m_uiAurixChangeSettings, 0); }
// Tests "Handheld Hub/HandHub", the same subfolder and name that StartAurix passes.
bool CBoardToolsLauncher::IsAurixInstalled() { return Installed(*this, Folder::T, L"Handheld Hub/HandHub"); }
HWND CBoardToolsLauncher::FindAurixWindow() { return Find(L"HandheldHubClass"); }
// Starts with no window lookup; silent gives the single argument "-s".
int CBoardToolsLauncher::StartAurixFWT(bool flag, bool silent) { CAtlString subfolder(kHandheldHub); return Start(*this, kNoEndpoint, kAurixFWT, silent ? L"-s" : L"", flag, &subfolder); }
void CBoardToolsLauncher::StopAurixClient() { FindAurixClientWindow(); }
// The client has a finder and a stop here but no starter.
HWND CBoardToolsLauncher::FindAurixClientWindow() { return Find(L"TethraClass"); }

// ---- Handheld device and its firmware ---------------------------------------

namespace {
const Program kBorelo{Folder::T, L"Borelo", 1};
}

int CBoardToolsLauncher::StartBorelo(bool flag) { CAtlString subfolder(kHandheldHub); return Start(*this, FindBoreloWindow(), kBorelo, L"", flag, &subfolder); }
void CBoardToolsLauncher::StopBorelo() { FindBoreloWindow(); }
void CBoardToolsLauncher::SendBoreloChangeSettings() { Post(FindBoreloWindow(), m_uiBoreloChangeSettings, 0); }
// Tests "Handheld Hub/Borelo", the same path that StartBorelo and StartBoreloFWT use.
bool CBoardToolsLauncher::IsBoreloInstalled() { return Installed(*this, Folder::T, L"Handheld Hub/Borelo"); }
HWND CBoardToolsLauncher::FindBoreloWindow() { return Find(L"BoreloClass"); }
// Uses the same kBorelo entry as StartBorelo with no window lookup; only the argument differs,
// "/fwopen" or "/fwclose" according to open.
int CBoardToolsLauncher::StartBoreloFWT(bool flag, bool open) { CAtlString subfolder(kHandheldHub); return Start(*this, kNoEndpoint, kBorelo, open ? L"/fwopen" : L"/fwclose", flag, &subfolder); }

// ---- Conferencing -----------------------------------------------------------

namespace {
// Both entries name the "Meshlo" executable, one in T with show 1 and one in A with show 5.
const Program kQuinlet{Folder::T, L"Meshlo", 1};
const Program kQuinletQuillo{Folder::A, L"Meshlo", 5};
}

// The conferencing starters look up no window; each passes one "QUINLET:" argument naming the
// action.
int CBoardToolsLauncher::StartQuinletCreate(bool flag) { return Start(*this, kNoEndpoint, kQuinlet, L"QUINLET:create", flag); }
int CBoardToolsLauncher::StartQuinletJoin(bool flag) { return Start(*this, kNoEndpoint, kQuinlet, L"QUINLET:join", flag); }
int CBoardToolsLauncher::QuinletSupport(bool flag) { return Start(*this, kNoEndpoint, kQuinlet, L"QUINLET:support", flag); }
int CBoardToolsLauncher::QuinletSupportQuillo(bool flag) { return Start(*this, kNoEndpoint, kQuinletQuillo, L"QUINLET:support", flag); }
bool CBoardToolsLauncher::IsQuinletInstalled() { return Installed(*this, kQuinlet); }
bool CBoardToolsLauncher::IsQuinletInstalledIn(const SInstallFolders& folders) { return Installed(*this, folders, kQuinlet); }

// ---- Help button ------------------------------------------------------------

namespace {
const Program kTessorHelpDialog{Folder::T, L"NORVOHelpButton", 1};
}

// The help dialog's arguments come from the caller and are passed through unchanged.
int CBoardToolsLauncher::StartTessorHelpDialog(CAtlString args, bool flag) { return Start(*this, FindTessorHelpDialogWindow(), kTessorHelpDialog, args, flag); }
void CBoardToolsLauncher::StopTessorHelpDialog() { FindTessorHelpDialogWindow(); }
bool CBoardToolsLauncher::IsTessorHelpDialogInstalled() { return Installed(*this, kTessorHelpDialog); }
HWND CBoardToolsLauncher::FindTessorHelpDialogWindow() { return Find(L"NORVOHelpButtonUniqueClass"); }

// ---- Start window -----------------------------------------------------------

namespace {
const Program kEntravo{Folder::A, L"Welcome", 1};
// Same "Welcome" executable as kEntravo; the overload with arguments uses this entry and so show
// 5.
const Program kEntravoWithArguments{Folder::A, L"Welcome", 5};
}

int CBoardToolsLauncher::StartEntravo(bool flag) { return Start(*this, FindEntravoWindow(), kEntravo, L"", flag); }
// Picks the show-5 entry; the no-argument overload starts with show 1.
int CBoardToolsLauncher::StartEntravo(CAtlString args, bool flag) { return Start(*this, FindEntravoWindow(), kEntravoWithArguments, args, flag); }
void CBoardToolsLauncher::StopEntravo() { FindEntravoWindow(); }
bool CBoardToolsLauncher::IsEntravoInstalled() { return Installed(*this, kEntravo); }
HWND CBoardToolsLauncher::FindEntravoWindow() { return Find(L"NORVOEntravoUniqueClass"); }

// ---- Hardware troubleshooter ------------------------------------------------

namespace {
const Program kHardwareWizard{Folder::T, L"HardwareTroubleshooter", 1};
}

int CBoardToolsLauncher::StartHardwareWizard(bool flag) { return Start(*this, FindHardwareWizardWindow(), kHardwareWizard, L"", flag); }
void CBoardToolsLauncher::StopHardwareWizard() { FindHardwareWizardWindow(); }
// The class name is spelt as the troubleshooter registers it.
HWND CBoardToolsLauncher::FindHardwareWizardWindow() { return Find(L"HardawreTroubleshooterUniqueClass"); }

// ---- Firmware updater -------------------------------------------------------

namespace {
const Program kFirmwareUpdater{Folder::T, L"NORVOFirmwareUpdater", 1};
}

// Starts with no window lookup and no arguments; the updater has no finder, stop or installation
// test here.
int CBoardToolsLauncher::StartFirmwareUpdater(bool flag) { return Start(*this, kNoEndpoint, kFirmwareUpdater, L"", flag); }

// ---- Conference room --------------------------------------------------------

namespace {
const Program kDiagRoomlink{Folder::G, L"Roomlink", 1};
// Same "Roomlink" name as the G entry but in T; both starters hand it the one shared finder's
// window.
const Program kQuilloRoomlink{Folder::T, L"Roomlink", 1};
}

int CBoardToolsLauncher::StartDiagRoomlink(bool flag) { return Start(*this, FindRoomlinkWindow(), kDiagRoomlink, L"", flag); }
int CBoardToolsLauncher::StartQuilloRoomlink(bool flag) { return Start(*this, FindRoomlinkWindow(), kQuilloRoomlink, L"", flag); }
void CBoardToolsLauncher::StopRoomlink() { FindRoomlinkWindow(); }
bool CBoardToolsLauncher::IsDiagRoomlinkInstalled() { return Installed(*this, kDiagRoomlink); }
bool CBoardToolsLauncher::IsDiagRoomlinkInstalledIn(const SInstallFolders& folders) { return Installed(*this, folders, kDiagRoomlink); }
// Looks in A although StartQuilloRoomlink starts from T.
bool CBoardToolsLauncher::IsQuilloRoomlinkInstalled() { return Installed(*this, Folder::A, L"Roomlink"); }
// Tests the A folder against the snapshot, matching IsQuilloRoomlinkInstalled rather than
// kQuilloRoomlink's T.
bool CBoardToolsLauncher::IsQuilloRoomlinkInstalledIn(const SInstallFolders& folders) { return Installed(*this, folders, Folder::A, L"Roomlink"); }
HWND CBoardToolsLauncher::FindRoomlinkWindow() { return Find(L"RoomlinkUniqueClass"); }

// ---- Language setup ---------------------------------------------------------

// A trailing slash goes; a missing value starts "/bin/languagesetup".
CAtlString CBoardToolsLauncher::GetLanguageSetupPath() { return WithoutLast(StoreValue(L"Software\\NORVO Technologies\\Language Setup", L"Path"), L'/'); }
// For example, a stored "/opt/lang/" loses its slash and gives "/opt/lang/bin/languagesetup"; the
// caller's args are passed unchanged.
int CBoardToolsLauncher::StartLanguageSetup(CAtlString args, bool flag) { return LaunchExecutable(GetLanguageSetupPath() + L"/bin/languagesetup", args, 1, flag, nullptr); }

// ---- Stubs: nothing to do on this platform ----------------------------------

bool CBoardToolsLauncher::IsCindrelInstalled() { return false; }
bool CBoardToolsLauncher::IsCindrelRunning() { return false; }
bool CBoardToolsLauncher::IsAssembloBasicRunning() { return false; }
bool CBoardToolsLauncher::IsAssembloMultiRunning() { return false; }
bool CBoardToolsLauncher::IsAssembloCablixRunning() { return false; }
bool CBoardToolsLauncher::IsVelmarInstalled() { return false; }
bool CBoardToolsLauncher::IsVelmarRunning() { return false; }
bool CBoardToolsLauncher::IsQuillo11Installed() { return false; }
CAtlString CBoardToolsLauncher::GetAssembloVersion() { return CAtlString(); }
CAtlString CBoardToolsLauncher::GetAssembloInstallKey() { return CAtlString(); }
CAtlString CBoardToolsLauncher::GetVelmarVersion() { return CAtlString(); }
int CBoardToolsLauncher::GetAssembloModeSetting(CAtlString) { return 0; }
int CBoardToolsLauncher::StartVelmar(int, bool) { return 0; }
int CBoardToolsLauncher::StartQuillo11(int, bool) { return 0; }
int CBoardToolsLauncher::StartAssemblo(int, bool, CAtlString) { return 0; }
HWND CBoardToolsLauncher::FindWhiteboardWindow() { return 0; }
HWND CBoardToolsLauncher::FindVelmarWindow() { return 0; }
HWND CBoardToolsLauncher::FindAssembloWindow() { return 0; }
HWND CBoardToolsLauncher::FindTopBarWindow() { return 0; }
HWND CBoardToolsLauncher::FindTopBarCollaborateWindow() { return 0; }
// Both StartTopBar overloads report 1 while the other stub starters report 0, and neither starts
// anything.
int CBoardToolsLauncher::StartTopBar(bool) { return 1; }
int CBoardToolsLauncher::StartTopBar(CAtlString, bool) { return 1; }
void CBoardToolsLauncher::StopAssemblo() {}
void CBoardToolsLauncher::StopTopBar() {}
void CBoardToolsLauncher::ReinstallUVCDrivers() {}
void CBoardToolsLauncher::StartUVCFilterInstaller() {}
void CBoardToolsLauncher::GetAssembloSoftwareVersion(int&, int&) {}

// ---- Members nothing reaches ------------------------------------------------

namespace {
// The body of both keyboard thread functions. Both desktops are nameless on
// this platform, and the keyboard's finder never gives 0, so nothing starts.
DWORD LaunchKeyboardIfMissing(void* param)
{
    // param is the launcher handed to the thread; when it is null, nothing is tried and the thread
    // returns GetLastError's current value.
    auto* launcher = static_cast<CBoardToolsLauncher*>(param);
    if (launcher
        && CBoardToolsLauncher::GetObjectName(nullptr) == CBoardToolsLauncher::GetObjectName(nullptr)
        && launcher->FindKeyboardWindow() == 0) {
        // The keyboard is looked up in the folder GetExecutablePath(false) returns. args is the
        // quoted path followed by a space, for example "\"/opt/t/OnScreenKeyboard\" ".
        const CAtlString path = launcher->GetExecutablePath(false) + L"/OnScreenKeyboard";
        const CAtlString args = L"\"" + path + L"\" ";
        // A second, identical launch is tried only when the first returns nonzero.
        if (launcher->LaunchExecutable_WinStationDesktop(path, args, L"", L"", 1, false) != 0)
            launcher->LaunchExecutable_WinStationDesktop(path, args, L"", L"", 1, false);
    }
    // The thread's exit code is the last error code, whichever branch ran.
    return GetLastError();
}
} // namespace

// The two desktop strings are ignored; path, args, show and flag go to LaunchExecutable with a
// null subfolder.
int CBoardToolsLauncher::LaunchExecutable_WinStationDesktop(const CAtlString& path, const CAtlString& args, const CAtlString&, const CAtlString&, int show, bool flag) { return LaunchExecutable(path, args, show, flag, nullptr); }
// Ignores its handle and always returns an empty string, which makes the two names compared in
// LaunchKeyboardIfMissing equal.
CAtlString CBoardToolsLauncher::GetObjectName(void*) { return CAtlString(); }
// Both thread entry points share one body, so they behave the same for the same launcher.
DWORD CBoardToolsLauncher::AppLauncherThread(void* param) { return LaunchKeyboardIfMissing(param); }
DWORD CBoardToolsLauncher::KeyboardLauncherThread8x(void* param) { return LaunchKeyboardIfMissing(param); }
// Forwards the buffer and size to GetUserName and returns its result unchanged.
BOOL CBoardToolsLauncher::GetUserName0(wchar_t* buffer, unsigned long* size) { return GetUserName(buffer, size); }
// Clears hKvath_G and reports no window without searching.
HWND CBoardToolsLauncher::FindKvathWindow() { hKvath_G = 0; return 0; }
// Returning 1 tells a window enumeration to keep going; the callback looks at neither the window
// nor the parameter.
BOOL CBoardToolsLauncher::KvathEnumWindowsProc(HWND, long) { return 1; }

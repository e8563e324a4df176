/*
 * Tests CBoardToolsLauncher's table of tools against a fake install: its message numbers, its
 * window finders, its fixed query and stub answers, and which program each starter runs with which
 * argument vector. It also tests where each installation test looks and what each post delivers.
 * InstalledSuite builds the install, points the product update and language setup values and the
 * calculator bundle path into it, and offers helpers that create fake tools and read the runs they
 * record by tool name. A starter test takes the run ids before a call, makes the call, then waits
 * for one new run and its end, so later cases that share the tool name see only their own run.
 * ToolTablePosts adds peer processes that serve fixed endpoint ids and writes their ports, so each
 * post shows up as a line the matching peer prints.
 */
#include "launcher/BoardToolsLauncher.h"

#include "EndpointTestSupport.h"
#include "FakeInstall.h"
#include "PeerProcess.h"
#include "messaging/WindowMessage.h"
#include "portability/Preference.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

using norvotest::FakeBehaviour;
using norvotest::FakeInstall;
using norvotest::FakeRun;

namespace {

// Argument vector of a recorded run, argv[0] included, compared whole against what Started()
// builds.
typedef std::vector<std::string> Arguments;

// FolderValuesLoseOnlyTheirOwnKindOfTrailingSeparator picks the value name by comparing a case's
// key pointer with this array, so cases must use the array itself and not an equal copy.
const wchar_t kProductUpdateKey[] = L"Software\\NORVO Technologies\\NORVO Product Update";
// SetUp stores the language setup value with a trailing '/', which GetLanguageSetupPath drops, as
// the folder value test shows.
const wchar_t kLanguageSetupKey[] = L"Software\\NORVO Technologies\\Language Setup";

// Long enough to outlast the test; the records end it.
const FakeBehaviour kStaysAlive{30, 0};

// Copies of the tool at path that run now, zombies aside: processes whose
// command line holds path and whose parent's does not (a fake tool forks
// helpers of its own). Read straight after a start returns, it counts what
// the start began, since the shell has forked it by then.
int CopiesRunning(const std::string& path)
{
    // Keyed by pid so that parents can be looked up after the scan; only live processes enter, so
    // a parent that has ended counts as absent.
    std::map<int, std::pair<int, bool>> processes; // pid: parent, mentions path
    DIR* proc = ::opendir("/proc");
    // -1 when /proc cannot be opened, which fails any comparison against 0 or 1.
    if (!proc)
        return -1;
    while (dirent* entry = ::readdir(proc)) {
        const int pid = std::atoi(entry->d_name);
        // Entries whose names are not numbers, such as self, give atoi 0 and are skipped, as are
        // processes that processAlive rejects.
        if (pid <= 0 || !norvotest::processAlive(pid))
            continue;
        const std::string folder = std::string("/proc/") + entry->d_name;
        // readFile: a process that ends while it is read fails the read.
        const std::string command = norvotest::readFile(folder + "/cmdline");
        const std::string stat = norvotest::readFile(folder + "/stat");
        // The command name in stat sits in parentheses and may hold spaces or ')', so parsing
        // starts after the last ')': in "123 (tool) S 45 ...", close + 4 skips ") S " and atoi
        // reads 45. A failed read gives an empty string, no ')' and parent 0.
        const size_t close = stat.rfind(')');
        const int parent = close == std::string::npos ? 0 : std::atoi(stat.c_str() + close + 4);
        // The second field is true when the command line holds the path anywhere, arguments
        // included.
        processes[pid] = {parent, command.find(path) != std::string::npos};
    }
    ::closedir(proc);
    // A matching process counts only when its parent is absent from the map or does not mention
    // the path, so helpers that a fake tool forks, whose command lines repeat the path, add
    // nothing.
    int count = 0;
    for (const auto& process : processes) {
        const auto parent = processes.find(process.second.first);
        if (process.second.second && (parent == processes.end() || !parent->second.second))
            ++count;
    }
    return count;
}

// Text after the last '/'; with no '/', rfind gives npos, npos + 1 wraps to 0, and the whole
// string comes back. Runs are recorded under this name, so tools with one name in different
// folders share their records.
std::string BaseName(const std::string& path)
{
    return path.substr(path.rfind('/') + 1);
}

// A fake suite install, with the folders of the product update and the
// language setup as well, and this process's per-user settings folder given
// to child processes.
//
// The tools folder (T) and the drivers and diagnostics folder (G) both come
// from the value "Drivers Directory", so they are the same folder here; only
// their fixed defaults differ.
class InstalledSuite : public ::testing::Test
{
protected:
    // install is declared before m_userSettings, so it is built first and install.file() can be
    // used here; the guard sets XDG_CONFIG_HOME for the life of the fixture.
    InstalledSuite() : m_userSettings("XDG_CONFIG_HOME", install.file("user-settings").c_str()) {}

    void SetUp() override
    {
        // The product update value names the folder with no trailing separator, which matches
        // Folder('U').
        FakeInstall::setValue(kProductUpdateKey, L"ExePath", norvotest::wide(install.file("update")));
        // With the trailing '/', the language setup value still resolves to the folder that
        // Folder('L') expects the program's bin subfolder under.
        FakeInstall::setValue(kLanguageSetupKey, L"Path", norvotest::wide(install.file("languages") + "/"));
        // Never the machine's own bundle folder.
        m_bundle = install.file("Applications/Calculator.app");
        m_wideBundle = norvotest::wide(m_bundle);
        // The launcher's static bundle path is saved and then pointed into m_wideBundle, so the
        // fixture must outlive every call that reads it; TearDown puts the saved value back.
        m_savedBundle = CBoardToolsLauncher::m_pszCalculatorBundlePath;
        CBoardToolsLauncher::m_pszCalculatorBundlePath = m_wideBundle.c_str();
    }

    // Restoring here, before the members go away, keeps the static from pointing into a freed
    // string after the test.
    void TearDown() override { CBoardToolsLauncher::m_pszCalculatorBundlePath = m_savedBundle; }

    // T and G: the tools and diagnostics folder; A: the authoring
    // application's; U: the product update's; L: the language setup's.
    std::string Folder(char letter) const
    {
        // T and G give the same folder here, so a file in one is also in the other, and A is the
        // only folder apart from them, which the installation test relies on. Any other letter
        // gives an empty string.
        switch (letter) {
        case 'T':
        case 'G':
            return install.driversFolder();
        case 'A':
            return install.quilloFolder();
        case 'U':
            return install.file("update");
        case 'L':
            return install.file("languages/bin");
        }
        return std::string();
    }

    // A file with a '/' reaches a subfolder: FileIn('T', "heedra/Heedra") gives the tools folder,
    // then heedra/Heedra.
    std::string FileIn(char letter, const std::string& file) const { return Folder(letter) + "/" + file; }

    // Installs a fake tool at path, its folders too.
    std::string Install(const std::string& path, FakeBehaviour behaviour = {})
    {
        // Creates each folder between the install root and the file: for root /r and path
        // /r/a/b/tool, it makes /r/a, then /r/a/b. mkdir failing on a folder that exists is
        // ignored; the path must lie under install.root().
        const size_t slash = path.rfind('/');
        for (size_t at = install.root().size() + 1; at <= slash; ++at) {
            if (at == slash || path[at] == '/')
                ::mkdir(path.substr(0, at).c_str(), 0755);
        }
        // The fake program's runs then appear in install.records() under its base name.
        norvotest::writeFakeProgram(path, behaviour);
        return path;
    }

    std::set<int> RunIds(const std::string& path)
    {
        // Pids of every run recorded so far under the tool's base name, taken before a start so
        // that NextRun can tell the new run from older ones.
        std::set<int> ids;
        for (const FakeRun& run : install.records().runs(BaseName(path)))
            ids.insert(run.pid);
        return ids;
    }

    // Waits for a run of the tool's name that is not in before and for its
    // end, so that the next start does not find it in the process list.
    // Answers its argument vector, argv[0] (the path started) first.
    Arguments NextRun(const std::string& path, const std::set<int>& before, bool waitForEnd = true)
    {
        const std::string name = BaseName(path);
        // Waits until one more run than before is recorded; a timeout fails the test, but the loop
        // below still looks.
        EXPECT_TRUE(install.records().waitForRuns(name, before.size() + 1)) << path;
        for (const FakeRun& run : install.records().runs(name)) {
            if (before.count(run.pid))
                continue;
            // Tests of tools that stay alive pass false, since kStaysAlive would outlast this
            // wait.
            if (waitForEnd) {
                EXPECT_TRUE(norvotest::waitForProcessGone(run.pid)) << path;
            }
            return run.argv;
        }
        // No new run was found: a marker vector that fails the comparison and names the path.
        return {"(no run of " + path + ")"};
    }

    static Arguments Started(const std::string& path, Arguments arguments)
    {
        // Builds the vector NextRun answers: the started path as argv[0], then the expected
        // arguments.
        arguments.insert(arguments.begin(), path);
        return arguments;
    }

    // The fake install root; every folder the tests use lies beneath it.
    FakeInstall install;
    norvotest::EnvGuard m_userSettings;
    // One launcher serves every case of a test.
    CBoardToolsLauncher m_launcher;
    std::string m_bundle;
    // Holds the wide bundle path that the launcher's static pointer refers to during the test.
    std::wstring m_wideBundle;
    // The static's value before SetUp, put back in TearDown.
    const wchar_t* m_savedBundle = nullptr;
};

// ---- Message numbers ----------------------------------------------------------

TEST(ToolTableMessages, NumbersAreRegisteredFromTheSharedNames)
{
    // Each static number must equal what RegisterIPCMessage answers for the name given, spelled
    // exactly as here.
    const struct {
        unsigned int number;
        const wchar_t* name;
    } cases[] = {
        {CBoardToolsLauncher::m_uiBoardMarkerPaste, L"UM_BOARE_MARKER_PASTE"},
        {CBoardToolsLauncher::m_uiHaveSavedAnnotations, L"MARKER_HAVE_SAVED_ANNOTATIONS"},
        {CBoardToolsLauncher::m_uiHaveClearedAnnotations, L"MARKER_HAVE_CLEARED_ANNOTATIONS"},
        {CBoardToolsLauncher::m_uiMarkerClearRestore, L"MARKER_CLEAR_RESTORE"},
        {CBoardToolsLauncher::m_uiMarkerSetCurrentTool, L"MARKER_SET_CURRENT_TOOL"},
        {CBoardToolsLauncher::m_uiMarkerSetCurrentPenColor, L"MARKER_SET_CURRENT_PEN_COLOR"},
        {CBoardToolsLauncher::m_uiMarkerSetCurrentPenThickness, L"MARKER_SET_CURRENT_PEN_THICKNESS"},
        {CBoardToolsLauncher::m_uiMarkerSetUseBoardSDK, L"MARKER_SET_USE_BOARD_SDK"},
        {CBoardToolsLauncher::m_uiAurixChangeSettings, L"AURIX_ChangeSettingsMsg"},
        {CBoardToolsLauncher::m_uiBoreloChangeSettings, L"BORELO_ChangeSettingsMsg"},
        {CBoardToolsLauncher::m_uiHTCloseCollapsed, L"HT_CLOSE_COLLAPSED"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.number, RegisterIPCMessage(c.name));
    }
}

// ---- Finders ------------------------------------------------------------------

TEST(ToolTableFinders, EveryFinderNamesItsToolsEndpoint)
{
    CBoardToolsLauncher launcher;
    typedef CBoardToolsLauncher L;
    const struct {
        const char* member;
        // std::function lets member pointers and lambdas share one column; FindPointerToolWindow
        // takes a title, so a lambda supplies one.
        std::function<HWND(L&)> find;
        // The endpoint id the finder must answer; 0 where it answers none.
        HWND id;
    } cases[] = {
        {"FindControlPanelWindow", &L::FindControlPanelWindow, 1},
        {"FindOcuvoViewWindow", &L::FindOcuvoViewWindow, 10},
        {"FindOcuvoFlashWindow", &L::FindOcuvoFlashWindow, 11},
        {"FindSnapshotWindow", &L::FindSnapshotWindow, 3},
        {"FindPrintCaptureWindow", &L::FindPrintCaptureWindow, 4},
        {"FindAssembloPrintCaptureWindow", &L::FindAssembloPrintCaptureWindow, 6},
        {"FindKeyboardWindow", &L::FindKeyboardWindow, 7},
        {"FindKeyboardWindow8x", &L::FindKeyboardWindow8x, 7},
        {"FindOcuvoTrackerWindow", &L::FindOcuvoTrackerWindow, 9},
        {"FindFlashWizardWindow", &L::FindFlashWizardWindow, 12},
        {"FindPlugmateWindow", &L::FindPlugmateWindow, 13},
        {"FindCalibroWindow", &L::FindCalibroWindow, 8},
        {"FindHeedraWindow", &L::FindHeedraWindow, 14},
        {"FindHeedraPrefWindow", &L::FindHeedraPrefWindow, 1},
        {"FindTandorWindow", &L::FindTandorWindow, 15},
        {"FindHoverToolsWindow", &L::FindHoverToolsWindow, 17},
        {"FindHoverToolsWindow8x", &L::FindHoverToolsWindow8x, 17},
        {"FindMarkerWindow", &L::FindMarkerWindow, 18},
        {"FindVellumWindow", &L::FindVellumWindow, 1},
        {"FindPointerToolWindow", [](L& l) { return l.FindPointerToolWindow(L"any"); }, 19},
        {"FindSpotlightWindow", &L::FindSpotlightWindow, 22},
        {"FindScreenBlindWindow", &L::FindScreenBlindWindow, 23},
        {"FindMagnifier", &L::FindMagnifier, 24},
        {"FindCalculatorWindow", &L::FindCalculatorWindow, 25},
        {"FindBoardToolsWindow", &L::FindBoardToolsWindow, 20},
        {"FindRecorderWindow", &L::FindRecorderWindow, 21},
        {"FindNVDiagnosticsWindow", &L::FindNVDiagnosticsWindow, 1},
        {"FindVideoPlayerWindow", &L::FindVideoPlayerWindow, 27},
        {"FindBoardServiceWindow", &L::FindBoardServiceWindow, 34},
        {"FindNVLauncherWindow", &L::FindNVLauncherWindow, 29},
        {"FindKickpadWindow", &L::FindKickpadWindow, 30},
        {"FindAurixWindow", &L::FindAurixWindow, 32},
        {"FindAurixClientWindow", &L::FindAurixClientWindow, 1},
        {"FindBoreloWindow", &L::FindBoreloWindow, 33},
        {"FindTessorHelpDialogWindow", &L::FindTessorHelpDialogWindow, 31},
        {"FindEntravoWindow", &L::FindEntravoWindow, 35},
        {"FindHardwareWizardWindow", &L::FindHardwareWizardWindow, 1},
        {"FindRoomlinkWindow", &L::FindRoomlinkWindow, 1},
        // The authoring application must confirm through SendMessage, which
        // answers nothing here.
        {"FindQuilloWindow", &L::FindQuilloWindow, 0},
        // Stubs: no endpoint at all.
        {"FindWhiteboardWindow", &L::FindWhiteboardWindow, 0},
        {"FindVelmarWindow", &L::FindVelmarWindow, 0},
        {"FindAssembloWindow", &L::FindAssembloWindow, 0},
        {"FindTopBarWindow", &L::FindTopBarWindow, 0},
        {"FindTopBarCollaborateWindow", &L::FindTopBarCollaborateWindow, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.member);
        EXPECT_EQ(c.find(launcher), c.id);
    }
}

TEST(ToolTableFinders, KvathFinderClearsItsHandle)
{
    CBoardToolsLauncher launcher;
    // A non-zero handle before the call shows that the finder clears hKvath_G rather than leaving
    // it as it was.
    hKvath_G = 9;
    EXPECT_EQ(launcher.FindKvathWindow(), 0u);
    EXPECT_EQ(hKvath_G, 0u);
    // The enumeration callback answers 1 for these arguments.
    EXPECT_EQ(CBoardToolsLauncher::KvathEnumWindowsProc(1, 0), 1);
}

// ---- Queries and stubs --------------------------------------------------------

TEST(ToolTableQueries, NoToolEverAnswersAQuery)
{
    CBoardToolsLauncher launcher;
    // Every query answers false except the two keyboard checks, which answer true although no
    // keyboard runs.
    EXPECT_FALSE(launcher.PostHeedraClearRestore());
    EXPECT_FALSE(launcher.GetHeedraClearRestoreState());
    EXPECT_FALSE(launcher.MarkerHaveClearedAnnotations());
    EXPECT_TRUE(launcher.IsKeyboardLive());
    EXPECT_TRUE(launcher.IsKeyboardLive8x());

    // The query would allow the ink layer 1000 ms; nothing waits for it.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(launcher.MarkerHaveSavedAnnotations());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
}

TEST(ToolTableStubs, StubsAnswerTheirFixedValues)
{
    CBoardToolsLauncher launcher;
    // Each boolean stub answers false, each text stub an empty string, and each starter below its
    // fixed number; StartTopBar alone answers 1, in both forms.
    for (bool answer : {launcher.IsCindrelInstalled(), launcher.IsCindrelRunning(),
                        launcher.IsAssembloBasicRunning(), launcher.IsAssembloMultiRunning(),
                        launcher.IsAssembloCablixRunning(), launcher.IsVelmarInstalled(),
                        launcher.IsVelmarRunning(), launcher.IsQuillo11Installed()})
        EXPECT_FALSE(answer);
    for (const CAtlString& text : {launcher.GetAssembloVersion(), launcher.GetAssembloInstallKey(),
                                   launcher.GetVelmarVersion(), CBoardToolsLauncher::GetObjectName(&launcher)})
        EXPECT_TRUE(text.IsEmpty());
    EXPECT_EQ(launcher.GetAssembloModeSetting(L"Mode"), 0);
    EXPECT_EQ(launcher.StartVelmar(1, false), 0);
    EXPECT_EQ(launcher.StartQuillo11(1, false), 0);
    EXPECT_EQ(launcher.StartAssemblo(1, false, L"-x"), 0);
    EXPECT_EQ(launcher.ReStartHoverTools(L"p", L"t"), 0);
    EXPECT_EQ(launcher.StartTopBar(false), 1);
    EXPECT_EQ(launcher.StartTopBar(L"-x", false), 1);
    // 7 and 8 are set before the call, so unchanged values show that it writes neither output.
    int major = 7, minor = 8;
    launcher.GetAssembloSoftwareVersion(major, minor);
    EXPECT_EQ(major, 7);
    EXPECT_EQ(minor, 8);
}

// ---- Starters -----------------------------------------------------------------

class ToolTableStarters : public InstalledSuite
{
};

TEST_F(ToolTableStarters, EachStarterRunsItsProgramWithItsArguments)
{
    typedef CBoardToolsLauncher L;
    CAtlString capture = L"-region \"top left\"";
    CAtlString heedraArgs = L"-hidden";
    // Each case holds the call, the folder letter and file of the program it must run, the
    // arguments expected after argv[0], and the call's result.
    const struct {
        const char* call;
        std::function<int(L&)> start;
        char folder;
        const char* file;
        // Arguments come from the text split at spaces, with double quotes grouping words, so the
        // text -a "b c" gives -a and b c; leading spaces make no empty argument, and quotes around
        // "my clip.mp4" are removed.
        Arguments arguments;
        // StartCalculator alone answers 1. For the pointer tool, colour 0xFF8040 gives -r64 -g128
        // -b255 from its low, middle and high bytes, and -t16744512, its decimal value; 0x000102
        // gives -r2 -g1 -b0 -t258. A false last flag appends -n.
        int result;
    } cases[] = {
        {"StartControlPanel(0, 0)", [](L& l) { return l.StartControlPanel(0, 0, false, false, L""); }, 'G', "Control Panel", {}, 0},
        {"StartControlPanel(3, 0, x y)", [](L& l) { return l.StartControlPanel(3, 0, false, false, L"x y"); }, 'G', "Control Panel", {"3", "x", "y"}, 0},
        {"StartControlPanel(0, 4)", [](L& l) { return l.StartControlPanel(0, 4, false, true, L""); }, 'G', "Control Panel", {"4"}, 0},
        {"StartQuillo", [](L& l) { return l.StartQuillo(1, false, L" --noentravo --dialogopen"); }, 'A', "quillo", {"--noentravo", "--dialogopen"}, 0},
        {"StartQuillo minimised", [](L& l) { return l.StartQuillo(6, false, L""); }, 'A', "quillo", {"--minimize"}, 0},
        {"StartOcuvoView", [](L& l) { return l.StartOcuvoView(L"-a \"b c\"", false); }, 'G', "OcuvoView", {"-a", "b c"}, 0},
        {"StartOcuvoFlash", [](L& l) { return l.StartOcuvoFlash(L"-f", false); }, 'G', "UpdateOcuvoFirmware", {"-f"}, 0},
        {"StartSnapshot(null)", [](L& l) { return l.StartSnapshot(false, nullptr); }, 'A', "Screen Capture", {}, 0},
        {"StartSnapshot(text)", [&](L& l) { return l.StartSnapshot(false, &capture); }, 'A', "Screen Capture", {"-region", "top left"}, 0},
        {"StartPrintCapture", [](L& l) { return l.StartPrintCapture(false); }, 'T', "Pcapture", {}, 0},
        {"StartAssembloPrintCapture", [](L& l) { return l.StartAssembloPrintCapture(false); }, 'T', "pcapture3", {}, 0},
        {"StartKeyboard", [](L& l) { return l.StartKeyboard(L"ignored", false); }, 'G', "OnScreenKeyboard", {}, 0},
        {"StartKeyboard8x", [](L& l) { return l.StartKeyboard8x(false); }, 'T', "OnScreenKeyboard", {}, 0},
        {"StartOcuvoTracker", [](L& l) { return l.StartOcuvoTracker(L"-t", false); }, 'G', "OcuvoTracker", {"-t"}, 0},
        {"StartFlashWizard", [](L& l) { return l.StartFlashWizard(L"-w", false); }, 'G', "OcuvoFlashWizard", {"-w"}, 0},
        {"StartPlugmate", [](L& l) { return l.StartPlugmate(L"-p", false); }, 'G', "Plugmate", {"-p"}, 0},
        {"StartCalibro(0, 0)", [](L& l) { return l.StartCalibro(L"0", L"0", false); }, 'G', "Calibro", {"0", "0"}, 0},
        {"StartHeedra", [&](L& l) { return l.StartHeedra(heedraArgs, nullptr, false); }, 'T', "Heedra", {"-hidden"}, 0},
        {"ShowHeedra", [](L& l) { return l.ShowHeedra(); }, 'T', "Heedra", {}, 0},
        {"HideHeedra", [](L& l) { return l.HideHeedra(); }, 'T', "Heedra", {}, 0},
        {"ShowHeedraPreferences", [](L& l) { return l.ShowHeedraPreferences(); }, 'T', "HeedraPreferences", {}, 0},
        {"StartHoverTools", [](L& l) { return l.StartHoverTools(L"-a", L"-unused", false); }, 'T', "HoverTools", {"-a"}, 0},
        {"StartHoverToolsCollapsed", [](L& l) { return l.StartHoverToolsCollapsed(); }, 'T', "HoverTools", {"-collapsed"}, 0},
        {"StartMarker", [](L& l) { return l.StartMarker(false); }, 'T', "Marker", {}, 0},
        {"StartPointerTool()", [](L& l) { return l.StartPointerTool(false, false); }, 'A', "Pointer", {"-n"}, 0},
        {"StartPointerTool() kept", [](L& l) { return l.StartPointerTool(false, true); }, 'A', "Pointer", {}, 0},
        {"StartPointerTool(colour) kept", [](L& l) { return l.StartPointerTool(0xFF8040ul, false, true); }, 'A', "Pointer", {"-r64", "-g128", "-b255", "-t16744512"}, 0},
        {"StartPointerTool(colour)", [](L& l) { return l.StartPointerTool(0xFF8040ul, false, false); }, 'A', "Pointer", {"-r64", "-g128", "-b255", "-t16744512", "-n"}, 0},
        {"StartPointerTool(colour, point) kept", [](L& l) { return l.StartPointerTool(0x000102ul, tagPOINT{5, -7}, false, true); }, 'A', "Pointer", {"-r2", "-g1", "-b0", "-x5", "-y-7", "-t258"}, 0},
        {"StartPointerTool(colour, point)", [](L& l) { return l.StartPointerTool(0xFF8040ul, tagPOINT{640, 480}, false, false); }, 'A', "Pointer", {"-r64", "-g128", "-b255", "-x640", "-y480", "-t16744512", "-n"}, 0},
        {"StartSpotlight", [](L& l) { return l.StartSpotlight(false); }, 'A', "Screen Spotlight", {}, 0},
        {"StartScreenBlind", [](L& l) { return l.StartScreenBlind(false); }, 'A', "ScreenBlind", {}, 0},
        {"StartMagnifier", [](L& l) { return l.StartMagnifier(false); }, 'A', "Magnifier", {}, 0},
        {"StartCalculator", [](L& l) { return l.StartCalculator(false); }, 'T', "Calculator", {}, 1},
        {"StartBoardTools(flag, text)", [](L& l) { return l.StartBoardTools(false, L"ignored"); }, 'T', "NORVO Board Tools", {}, 0},
        {"StartBoardTools(flag)", [](L& l) { return l.StartBoardTools(false); }, 'T', "NORVO Board Tools", {}, 0},
        {"StartBoardTools()", [](L& l) { return l.StartBoardTools(); }, 'T', "NORVO Board Tools", {}, 0},
        {"StartBoardTools(args)", [](L& l) { return l.StartBoardTools(L"-lock 3", false); }, 'T', "NORVO Board Tools", {"-lock", "3"}, 0},
        {"StartRecorder", [](L& l) { return l.StartRecorder(false); }, 'T', "Recorder", {}, 0},
        {"StartNVDiagnostics", [](L& l) { return l.StartNVDiagnostics(false); }, 'G', "NVDiagnostics", {}, 0},
        {"StartTwDiagnostics", [](L& l) { return l.StartTwDiagnostics(false); }, 'G', "TwDiag", {}, 0},
        {"StartKcDiagnostics", [](L& l) { return l.StartKcDiagnostics(false); }, 'G', "KcDiag", {}, 0},
        {"StartVideoPlayer", [](L& l) { return l.StartVideoPlayer(false, L"\"my clip.mp4\""); }, 'T', "VideoPlayer", {"my clip.mp4"}, 0},
        {"StartBoardService", [](L& l) { return l.StartBoardService(false); }, 'G', "NORVOBoardService", {"-start"}, 0},
        {"StopBoardService", [](L& l) { return l.StopBoardService(false); }, 'G', "NORVOBoardService", {"-stop"}, 0},
        {"InstallBoardService", [](L& l) { return l.InstallBoardService(false); }, 'G', "NORVOBoardService", {"-i"}, 0},
        {"UninstallBoardService", [](L& l) { return l.UninstallBoardService(false); }, 'G', "NORVOBoardService", {"-u"}, 0},
        {"StartNORVOLiveUpdate", [](L& l) { return l.StartNORVOLiveUpdate(false, 0); }, 'U', "NORVOProductUpdate", {}, 0},
        {"StartNorvoProductUpdate", [](L& l) { return l.StartNorvoProductUpdate(false, false); }, 'U', "NORVOProductUpdate", {}, 0},
        {"StartNorvoProductUpdate silent", [](L& l) { return l.StartNorvoProductUpdate(false, true); }, 'U', "NORVOProductUpdate", {"--silent"}, 0},
        {"StartAurix", [](L& l) { return l.StartAurix(L"ignored", false); }, 'T', "Handheld Hub/HandHub", {}, 0},
        {"StartAurixFWT", [](L& l) { return l.StartAurixFWT(false, false); }, 'T', "Handheld Hub/tethraFWT", {}, 0},
        {"StartAurixFWT silent", [](L& l) { return l.StartAurixFWT(false, true); }, 'T', "Handheld Hub/tethraFWT", {"-s"}, 0},
        {"StartBorelo", [](L& l) { return l.StartBorelo(false); }, 'T', "Handheld Hub/Borelo", {}, 0},
        {"StartBoreloFWT open", [](L& l) { return l.StartBoreloFWT(false, true); }, 'T', "Handheld Hub/Borelo", {"/fwopen"}, 0},
        {"StartBoreloFWT close", [](L& l) { return l.StartBoreloFWT(false, false); }, 'T', "Handheld Hub/Borelo", {"/fwclose"}, 0},
        {"StartQuinletCreate", [](L& l) { return l.StartQuinletCreate(false); }, 'T', "Meshlo", {"QUINLET:create"}, 0},
        {"StartQuinletJoin", [](L& l) { return l.StartQuinletJoin(false); }, 'T', "Meshlo", {"QUINLET:join"}, 0},
        {"QuinletSupport", [](L& l) { return l.QuinletSupport(false); }, 'T', "Meshlo", {"QUINLET:support"}, 0},
        {"QuinletSupportQuillo", [](L& l) { return l.QuinletSupportQuillo(false); }, 'A', "Meshlo", {"QUINLET:support"}, 0},
        {"StartTessorHelpDialog", [](L& l) { return l.StartTessorHelpDialog(L"--topic 12", false); }, 'T', "NORVOHelpButton", {"--topic", "12"}, 0},
        {"StartEntravo()", [](L& l) { return l.StartEntravo(false); }, 'A', "Welcome", {}, 0},
        {"StartEntravo(args)", [](L& l) { return l.StartEntravo(L"-ql", false); }, 'A', "Welcome", {"-ql"}, 0},
        {"StartHardwareWizard", [](L& l) { return l.StartHardwareWizard(false); }, 'T', "HardwareTroubleshooter", {}, 0},
        {"StartFirmwareUpdater", [](L& l) { return l.StartFirmwareUpdater(false); }, 'T', "NORVOFirmwareUpdater", {}, 0},
        {"StartDiagRoomlink", [](L& l) { return l.StartDiagRoomlink(false); }, 'G', "Roomlink", {}, 0},
        {"StartQuilloRoomlink", [](L& l) { return l.StartQuilloRoomlink(false); }, 'T', "Roomlink", {}, 0},
        {"StartLanguageSetup", [](L& l) { return l.StartLanguageSetup(L"de_DE", false); }, 'L', "languagesetup", {"de_DE"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        const std::string path = FileIn(c.folder, c.file);
        // Cases share programs, such as the Control Panel, Heedra and board service ones, so a
        // file is installed only once, and the runs of earlier cases are taken as before.
        if (!norvotest::exists(path))
            Install(path);
        const std::set<int> before = RunIds(path);
        // The result is checked before the run, so a starter that answers but runs nothing fails
        // in NextRun.
        EXPECT_EQ(c.start(m_launcher), c.result);
        EXPECT_EQ(NextRun(path, before), Started(path, c.arguments));
    }
}

// ---- Installation tests -------------------------------------------------------

TEST_F(InstalledSuite, EachInstallationTestLooksForItsOwnFile)
{
    typedef CBoardToolsLauncher L;
    const struct {
        const char* member;
        std::function<bool(L&)> installed;
        char folder;
        const char* file;
        // The form a page load asks, against folders read once; null for
        // the tests no page asks.
        std::function<bool(L&, const SInstallFolders&)> installedIn = nullptr;
    } cases[] = {
        {"IsControlPanelInstalled", &L::IsControlPanelInstalled, 'G', "Control Panel", &L::IsControlPanelInstalledIn},
        {"IsQuilloInstalled", &L::IsQuilloInstalled, 'A', "quillo"},
        {"IsOcuvoViewInstalled", &L::IsOcuvoViewInstalled, 'G', "OcuvoView"},
        {"IsOcuvoFlashInstalled", &L::IsOcuvoFlashInstalled, 'G', "UpdateOcuvoFirmware"},
        {"IsSnapshotInstalled", &L::IsSnapshotInstalled, 'A', "Screen Capture"},
        {"IsPrintCaptureInstalled", &L::IsPrintCaptureInstalled, 'T', "Pcapture"},
        {"IsAssembloPrintCaptureInstalled", &L::IsAssembloPrintCaptureInstalled, 'T', "pcapture3"},
        {"IsKeyboardInstalled", &L::IsKeyboardInstalled, 'G', "OnScreenKeyboard", &L::IsKeyboardInstalledIn},
        {"IsKeyboardInstalled8x", &L::IsKeyboardInstalled8x, 'T', "OnScreenKeyboard"},
        {"IsOcuvoTrackerInstalled", &L::IsOcuvoTrackerInstalled, 'G', "OcuvoTracker"},
        {"IsFlashWizardInstalled", &L::IsFlashWizardInstalled, 'G', "OcuvoFlashWizard"},
        {"IsPlugmateInstalled", &L::IsPlugmateInstalled, 'G', "Plugmate"},
        {"IsCalibroInstalled", &L::IsCalibroInstalled, 'G', "Calibro", &L::IsCalibroInstalledIn},
        // In the subfolder "heedra", whatever subfolder a start is given.
        {"IsHeedraInstalled", &L::IsHeedraInstalled, 'T', "heedra/Heedra"},
        {"IsUniversalControllerInstalled", &L::IsUniversalControllerInstalled, 'T', "UniversalController"},
        {"IsHoverToolsInstalled", &L::IsHoverToolsInstalled, 'T', "HoverTools", &L::IsHoverToolsInstalledIn},
        {"IsHoverToolsInstalled8x", &L::IsHoverToolsInstalled8x, 'T', "TransparencyTools"},
        {"IsPointerToolInstalled", &L::IsPointerToolInstalled, 'A', "Pointer"},
        {"IsSpotlightInstalled", &L::IsSpotlightInstalled, 'A', "Screen Spotlight"},
        {"IsMagnifierInstalled", &L::IsMagnifierInstalled, 'A', "Magnifier", &L::IsMagnifierInstalledIn},
        {"IsCalculatorInstalled", [](L& l) { return l.IsCalculatorInstalled() == 1; }, 'T', "Calculator"},
        {"IsBoardToolsInstalled", &L::IsBoardToolsInstalled, 'G', "NORVO Board Tools"},
        {"IsRecorderInstalled", &L::IsRecorderInstalled, 'T', "Recorder", &L::IsRecorderInstalledIn},
        {"IsVideoPlayerInstalled", &L::IsVideoPlayerInstalled, 'T', "VideoPlayer", &L::IsVideoPlayerInstalledIn},
        {"IsKickpadInstalled", &L::IsKickpadInstalled, 'T', "Kickpad"},
        {"IsAurixInstalled", &L::IsAurixInstalled, 'T', "Handheld Hub/HandHub"},
        {"IsBoreloInstalled", &L::IsBoreloInstalled, 'T', "Handheld Hub/Borelo"},
        {"IsQuinletInstalled", &L::IsQuinletInstalled, 'T', "Meshlo", &L::IsQuinletInstalledIn},
        {"IsTessorHelpDialogInstalled", &L::IsTessorHelpDialogInstalled, 'T', "NORVOHelpButton"},
        {"IsEntravoInstalled", &L::IsEntravoInstalled, 'A', "Welcome"},
        {"IsDiagRoomlinkInstalled", &L::IsDiagRoomlinkInstalled, 'G', "Roomlink", &L::IsDiagRoomlinkInstalledIn},
        // Looks in A although StartQuilloRoomlink starts from T.
        {"IsQuilloRoomlinkInstalled", &L::IsQuilloRoomlinkInstalled, 'A', "Roomlink", &L::IsQuilloRoomlinkInstalledIn},
    };
    // Both files are removed after each case because several cases share names, such as
    // OnScreenKeyboard and Roomlink, and the next case's first check must find nothing.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.member);
        // First only in the other folder (A against T and G), then in its own.
        const std::string elsewhere = FileIn(c.folder == 'A' ? 'T' : 'A', c.file);
        const std::string own = FileIn(c.folder, c.file);
        Install(elsewhere);
        // A copy outside the case's own folder must not count.
        EXPECT_FALSE(c.installed(m_launcher));
        if (c.installedIn) {
            // The In form gets folders freshly read by ReadInstallFolders, so its answer must
            // match the plain test's.
            EXPECT_FALSE(c.installedIn(m_launcher, m_launcher.ReadInstallFolders()));
        }
        Install(own);
        EXPECT_TRUE(c.installed(m_launcher));
        if (c.installedIn) {
            EXPECT_TRUE(c.installedIn(m_launcher, m_launcher.ReadInstallFolders()));
            // Against the folders given, never the settings of the moment.
            SInstallFolders moved = m_launcher.ReadInstallFolders();
            (c.folder == 'G' ? moved.drivers : c.folder == 'A' ? moved.quillo : moved.tools)
                = CAtlString(norvotest::wide(install.file("nowhere")).c_str());
            // Only the case's own folder moves to an empty path: G to drivers, A to quillo,
            // anything else to tools.
            EXPECT_FALSE(c.installedIn(m_launcher, moved));
        }
        ::unlink(elsewhere.c_str());
        ::unlink(own.c_str());
    }
}

// ---- Starters that differ from the pattern ------------------------------------

TEST_F(ToolTableStarters, ASecondMagnifierIsNotStartedWhileASecondScreenCaptureIs)
{
    const std::string magnifier = Install(FileIn('A', "Magnifier"), kStaysAlive);
    EXPECT_EQ(m_launcher.StartMagnifier(false), 0);
    // Empty set: no run of either tool exists yet, so the first recorded run is the one just
    // started.
    const std::set<int> first = {};
    // false: kStaysAlive keeps the program running, so NextRun does not wait for its end.
    NextRun(magnifier, first, false);
    EXPECT_EQ(m_launcher.StartMagnifier(false), 0);
    // A second copy would stay alive too, so it would show here already.
    EXPECT_EQ(CopiesRunning(magnifier), 1);
    // Only one run was ever recorded, so the second start did not run the program.
    EXPECT_EQ(RunIds(magnifier).size(), 1u);

    const std::string capture = Install(FileIn('A', "Screen Capture"), kStaysAlive);
    EXPECT_EQ(m_launcher.StartSnapshot(false, nullptr), 0);
    NextRun(capture, first, false);
    const std::set<int> before = RunIds(capture);
    EXPECT_EQ(m_launcher.StartSnapshot(false, nullptr), 0);
    // The second Screen Capture start does run a new copy, with no arguments, while the first
    // still runs.
    EXPECT_EQ(NextRun(capture, before, false), Started(capture, {}));
}

TEST_F(ToolTableStarters, BoardToolStartsNothingSinceItsWindowAlwaysSeemsToExist)
{
    const std::string tandor = Install(FileIn('T', "Tandor"), kStaysAlive);
    EXPECT_EQ(m_launcher.StartTandor(false), 0);
    // Neither a running copy nor a recorded run: the start answers 0 without running the program.
    EXPECT_EQ(CopiesRunning(tandor), 0);
    EXPECT_TRUE(RunIds(tandor).empty());
}

TEST_F(ToolTableStarters, HeedraStartsFromTheSubfolderItIsGiven)
{
    CAtlString args = L"-x";
    CAtlString subfolder = L"heedra";
    const std::string heedra = Install(FileIn('T', "heedra/Heedra"));
    // The subfolder is joined to the tools folder, so the program runs as T/heedra/Heedra with its
    // arguments.
    EXPECT_EQ(m_launcher.StartHeedra(args, &subfolder, false), 0);
    EXPECT_EQ(NextRun(heedra, {}), Started(heedra, {"-x"}));
    // The same file satisfies IsHeedraInstalled, which looks in that subfolder.
    EXPECT_TRUE(m_launcher.IsHeedraInstalled());
}

TEST_F(ToolTableStarters, CalculatorFallsBackToTheBundle)
{
    const std::string bundle = m_bundle;
    // With no calculator anywhere, the installation test answers 0 and the start answers 0.
    EXPECT_EQ(m_launcher.IsCalculatorInstalled(), 0);
    EXPECT_EQ(m_launcher.StartCalculator(false), 0);
    Install(bundle);
    // 2 marks the bundle; the 1 further on marks the suite's own program.
    EXPECT_EQ(m_launcher.IsCalculatorInstalled(), 2);
    // The bundle gets its own path as its one argument.
    EXPECT_EQ(m_launcher.StartCalculator(false), 1);
    EXPECT_EQ(NextRun(bundle, {}), Started(bundle, {bundle}));

    // The suite's own calculator wins over the bundle.
    const std::string own = Install(FileIn('T', "Calculator"));
    EXPECT_EQ(m_launcher.IsCalculatorInstalled(), 1);
    EXPECT_EQ(m_launcher.StartCalculator(false), 1);
    EXPECT_EQ(NextRun(own, {}), Started(own, {}));
    // The bundle's record count stays at 1, so the second start ran only the suite's program; the
    // names Calculator and Calculator.app keep their records apart.
    EXPECT_EQ(RunIds(bundle).size(), 1u);
}

TEST_F(InstalledSuite, FolderValuesLoseOnlyTheirOwnKindOfTrailingSeparator)
{
    // The product update value loses one trailing backslash and keeps a '/'; the language setup
    // value loses one trailing '/' and keeps a backslash. A doubled separator loses only one, and
    // an empty value stays empty.
    const struct {
        const wchar_t* key;
        const wchar_t* stored;
        std::function<CAtlString(CBoardToolsLauncher&)> path;
        const wchar_t* expected;
    } cases[] = {
        {kProductUpdateKey, L"/opt/update\\", &CBoardToolsLauncher::GetNorvoProductUpdatePath, L"/opt/update"},
        {kProductUpdateKey, L"/opt/update/", &CBoardToolsLauncher::GetNorvoProductUpdatePath, L"/opt/update/"},
        {kProductUpdateKey, L"/opt/update\\\\", &CBoardToolsLauncher::GetNorvoProductUpdatePath, L"/opt/update\\"},
        {kLanguageSetupKey, L"/opt/languages/", &CBoardToolsLauncher::GetLanguageSetupPath, L"/opt/languages"},
        {kLanguageSetupKey, L"/opt/languages//", &CBoardToolsLauncher::GetLanguageSetupPath, L"/opt/languages/"},
        {kLanguageSetupKey, L"/opt/languages\\", &CBoardToolsLauncher::GetLanguageSetupPath, L"/opt/languages\\"},
        {kLanguageSetupKey, L"", &CBoardToolsLauncher::GetLanguageSetupPath, L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QString::fromWCharArray(c.stored).toStdString());
        // Comparing pointers is enough, since every case uses the kProductUpdateKey array itself.
        const wchar_t* valueName = c.key == kProductUpdateKey ? L"ExePath" : L"Path";
        FakeInstall::setValue(c.key, valueName, c.stored);
        EXPECT_STREQ(static_cast<const wchar_t*>(c.path(m_launcher)), c.expected);
    }
}

TEST_F(ToolTableStarters, LiveUpdateKeepsTheBackslashThatTheProductUpdateStartDrops)
{
    // On this platform a trailing backslash is part of the folder name, not a separator.
    FakeInstall::setValue(kProductUpdateKey, L"ExePath", norvotest::wide(install.file("update") + "\\"));
    // The live update runs from the folder named update followed by a backslash, kept whole; the
    // product update start drops the backslash and runs from the folder update.
    const std::string live = Install(install.file("update\\/NORVOProductUpdate"));
    const std::string update = Install(FileIn('U', "NORVOProductUpdate"));
    EXPECT_EQ(m_launcher.StartNORVOLiveUpdate(false, 7), 0);
    EXPECT_EQ(NextRun(live, {}), Started(live, {}));
    // Both programs are named NORVOProductUpdate, so the live run is taken into before.
    const std::set<int> before = RunIds(update);
    EXPECT_EQ(m_launcher.StartNorvoProductUpdate(false, true), 0);
    EXPECT_EQ(NextRun(update, before), Started(update, {"--silent"}));
}

TEST_F(ToolTableStarters, UnreachedKeyboardThreadsStartNothing)
{
    const std::string keyboard = Install(FileIn('T', "OnScreenKeyboard"), kStaysAlive);
    // Called directly, each thread body answers the last error set just before it, 1234 here, and
    // runs no keyboard copy.
    for (auto body : {&CBoardToolsLauncher::AppLauncherThread, &CBoardToolsLauncher::KeyboardLauncherThread8x}) {
        SetLastError(1234);
        EXPECT_EQ(body(&m_launcher), 1234u);
    }
    EXPECT_EQ(CopiesRunning(keyboard), 0);

    const std::string tool = Install(FileIn('T', "Recorder"));
    // Runs the given path directly, with its text split as the starters split theirs: a, then b c.
    EXPECT_EQ(m_launcher.LaunchExecutable_WinStationDesktop(CAtlString(tool.c_str()), L"a \"b c\"",
                                                            L"WinSta0", L"Default", 1, false), 0);
    EXPECT_EQ(NextRun(tool, {}), Started(tool, {"a", "b c"}));
}

// ---- Posts --------------------------------------------------------------------

// Stand-in peers serve the endpoints the table posts to, in the suite's own
// private registry. Each peer's port is written again once it serves, in case
// another process serving the same endpoint answered its own-port lookup.
class ToolTablePosts : public InstalledSuite
{
protected:
    void SetUp() override
    {
        InstalledSuite::SetUp();
        // The ids are the endpoints these tests post to, as in the finder table: 7, 17, 18, 20, 32
        // and 33; a peer that fails to report serving stops the test.
        for (HWND id : {7u, 17u, 18u, 20u, 32u, 33u})
            ASSERT_TRUE(Serve(id));
    }

    // Starts a peer serving id and reads its first line, expected as serving <id> port <n>; any
    // other line answers false. The port is stored before Register writes it, and the peer stays
    // in m_peers for the test.
    bool Serve(HWND id)
    {
        auto peer = std::make_unique<PeerProcess>(Arguments{"serve", std::to_string(id)});
        const std::string line = peer->ReadLine();
        const std::string prefix = "serving " + std::to_string(id) + " port ";
        if (line.rfind(prefix, 0) != 0)
            return false;
        m_ports[id] = static_cast<unsigned short>(std::stoi(line.substr(prefix.size())));
        Register(id);
        m_peers[id] = std::move(peer);
        return true;
    }

    // Writes the peer's port under the handshake name of id; Unregister writes 0 there, which the
    // board tools test uses to make the endpoint look not running.
    void Register(HWND id) { WriteServerPortToPreference(HandshakeOf(id).data(), m_ports[id]); }
    void Unregister(HWND id) { WriteServerPortToPreference(HandshakeOf(id).data(), 0); }

    // The line a peer prints for one received message: the message number, then count 2, the
    // wParam and a 0.
    static std::string Message(unsigned int msg, int wParam)
    {
        return "message " + std::to_string(msg) + " count 2 " + std::to_string(wParam) + " 0";
    }

    // Peers and their ports by endpoint id; each peer process lives as long as the fixture.
    std::map<HWND, std::unique_ptr<PeerProcess>> m_peers;
    std::map<HWND, unsigned short> m_ports;
};

TEST_F(ToolTablePosts, EachPostReachesItsEndpointWithItsMessageAndWParam)
{
    typedef CBoardToolsLauncher L;
    // Each case holds the call, the endpoint that must receive it, the message number, and the
    // wParam as the peer prints it.
    const struct {
        const char* call;
        std::function<void(L&)> post;
        HWND id;
        unsigned int msg;
        int wParam;
    } cases[] = {
        {"StopKeyboard", &L::StopKeyboard, 7, 0x10, 0},
        {"StopKeyboard8x", &L::StopKeyboard8x, 7, 0x10, 0},
        {"StopHoverTools", &L::StopHoverTools, 20, 0x111, 251},
        {"StartKickpad", &L::StartKickpad, 20, 0x111, 252},
        {"StopKickpad", &L::StopKickpad, 20, 0x111, 253},
        {"StopBoardTools", &L::StopBoardTools, 20, 0x111, 0xE141},
        {"PostMarkerCaptureMessage", [](L& l) { l.PostMarkerCaptureMessage(7); }, 18, RegisterIPCMessage(L"UM_BOARE_MARKER_PASTE"), 7},
        {"PostMarkerClearRestore", [](L& l) { l.PostMarkerClearRestore(0xFFFFFFFFu); }, 18, RegisterIPCMessage(L"MARKER_CLEAR_RESTORE"), -1},
        // Widened with zeros, not with the sign.
        {"PostMarkerSetCurrentTool", [](L& l) { l.PostMarkerSetCurrentTool(0xFFFF); }, 18, RegisterIPCMessage(L"MARKER_SET_CURRENT_TOOL"), 65535},
        {"PostMarkerSetCurrentPenColor", [](L& l) { l.PostMarkerSetCurrentPenColor(0xFF8040ul); }, 18, RegisterIPCMessage(L"MARKER_SET_CURRENT_PEN_COLOR"), 0xFF8040},
        {"PostMarkerSetCurrentPenThickness", [](L& l) { l.PostMarkerSetCurrentPenThickness(-3); }, 18, RegisterIPCMessage(L"MARKER_SET_CURRENT_PEN_THICKNESS"), -3},
        {"PostMarkerSetUseBoardSDK(true)", [](L& l) { l.PostMarkerSetUseBoardSDK(true); }, 18, RegisterIPCMessage(L"MARKER_SET_USE_BOARD_SDK"), 1},
        {"PostMarkerSetUseBoardSDK(false)", [](L& l) { l.PostMarkerSetUseBoardSDK(false); }, 18, RegisterIPCMessage(L"MARKER_SET_USE_BOARD_SDK"), 0},
        {"PostCloseHTCollapsed", &L::PostCloseHTCollapsed, 17, RegisterIPCMessage(L"HT_CLOSE_COLLAPSED"), 0},
        {"SendAurixChangeSettings", &L::SendAurixChangeSettings, 32, RegisterIPCMessage(L"AURIX_ChangeSettingsMsg"), 0},
        {"SendBoreloChangeSettings", &L::SendBoreloChangeSettings, 33, RegisterIPCMessage(L"BORELO_ChangeSettingsMsg"), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        c.post(m_launcher);
        // Each post's line is read from its own peer; StopHoverTools goes to endpoint 20, not to
        // the hover tools' 17, and 0xFFFFFFFF arrives as -1.
        EXPECT_EQ(m_peers[c.id]->ReadLine(), Message(c.msg, c.wParam));
    }
}

TEST_F(ToolTablePosts, StopBoardToolsSendsNothingWhileTheBoardToolsAreNotRunning)
{
    // With port 0 written for endpoint 20, the stop posts nothing.
    Unregister(20);
    m_launcher.StopBoardTools();
    Register(20);
    m_launcher.StopKickpad();
    // The first line the board tools get is the later post.
    EXPECT_EQ(m_peers[20]->ReadLine(), Message(0x111, 253));
}

TEST_F(ToolTablePosts, TransparentToolbarStartTellsTheFloatingToolbar)
{
    // The toolbar start answers false even though it runs the program, and then posts 0x433 with
    // wParam 1 to endpoint 17.
    const std::string tool = Install(FileIn('T', "TransparencyTools"));
    EXPECT_FALSE(m_launcher.StartHoverTools8x(L"My Profile", L"Main", false));
    EXPECT_EQ(NextRun(tool, {}), Started(tool, {"-profile", "My Profile", "-toolbar", "Main"}));
    EXPECT_EQ(m_peers[17]->ReadLine(), Message(0x433, 1));

    // An empty profile is still an argument of its own.
    const std::set<int> before = RunIds(tool);
    EXPECT_FALSE(m_launcher.StartHoverTools8x(L"", L"Main", false));
    EXPECT_EQ(NextRun(tool, before), Started(tool, {"-profile", "", "-toolbar", "Main"}));
    EXPECT_EQ(m_peers[17]->ReadLine(), Message(0x433, 1));
}

TEST_F(ToolTablePosts, TransparentToolbarRestartStopsWaitsAndStartsAgain)
{
    const std::string tool = Install(FileIn('T', "TransparencyTools"));
    const auto start = std::chrono::steady_clock::now();
    // The restart answers false: it posts 251 to endpoint 20, waits, starts the program with
    // -profile and -toolbar, and then posts to endpoint 17 as the start does.
    EXPECT_FALSE(m_launcher.ReStartHoverTools8x(L"p", L"t"));
    // Five waits of 200 ms: the finder never reports the toolbar gone.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    // Lines are read in the order the restart produced them, the stop first.
    EXPECT_EQ(m_peers[20]->ReadLine(), Message(0x111, 251));
    EXPECT_EQ(NextRun(tool, {}), Started(tool, {"-profile", "p", "-toolbar", "t"}));
    EXPECT_EQ(m_peers[17]->ReadLine(), Message(0x433, 1));
}

} // namespace

/*
 * Runs CBoardToolsLauncher against a FakeInstall whose fake programs record their argument vector
 * and process id, and whose settings keys hold the install folders. Each test sets those values or
 * adds fakes, calls a launcher starter or getter, and checks the recorded runs or the returned
 * text. Table-driven cases call onlyRun and forget between cases, so that the next start neither
 * finds the previous fake in the process list nor sees its record.
 */
#include "launcher/BoardToolsLauncher.h"

#include "FakeInstall.h"
#include "localisation/applauncher.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <functional>
#include <string>
#include <vector>

using norvotest::FakeBehaviour;
using norvotest::FakeInstall;
using norvotest::FakeRun;
using norvotest::wide;

namespace {

using Args = std::vector<std::string>;

// Given to fakes that must still be running when the launcher looks at the process list a second
// time; records().endAll() stops them again.
const FakeBehaviour kStaysAlive{30, 0};

// The arguments after argv[0].
Args argumentsOf(const FakeRun& run)
{
    // Guards the empty case, where begin() + 1 would run past end().
    return Args(run.argv.begin() + (run.argv.empty() ? 0 : 1), run.argv.end());
}

class BoardToolsLauncherTest : public ::testing::Test
{
protected:
    // Waits for the one run of name and for its end, so that the next start
    // does not find it in the process list.
    FakeRun onlyRun(const std::string& name)
    {
        EXPECT_TRUE(install.records().waitForRuns(name, 1));
        const std::vector<FakeRun> runs = install.records().runs(name);
        EXPECT_EQ(runs.size(), 1u);
        // EXPECT failures do not stop the test, so an empty FakeRun is returned and the caller's
        // ASSERT_FALSE(run.argv.empty()) ends the case.
        if (runs.empty())
            return FakeRun();
        // Waiting for the process to exit keeps it out of the process list the next start reads.
        EXPECT_TRUE(norvotest::waitForProcessGone(runs.front().pid));
        return runs.front();
    }
    void forget(const std::string& name)
    {
        for (const FakeRun& run : install.records().runs(name)) {
            // Removes each run's record and its .done file, so the next case's runs(name) holds
            // only its own start.
            std::remove(install.file("records/" + name + "." + std::to_string(run.pid) + ".done").c_str());
            std::remove(install.file("records/" + name + "." + std::to_string(run.pid)).c_str());
        }
    }

    // Declared before launcher, so it is built first and destroyed last.
    FakeInstall install;
    CBoardToolsLauncher launcher;
};

struct SplitCase {
    std::string text;
    Args expected;
};

// The argument text as callers write it, and the exact vector the tool gets;
// nothing the shell would expand is expanded.
TEST_F(BoardToolsLauncherTest, ArgumentTextReachesTheToolAsTheExactArgumentVector)
{
    // Several cases try to make a shell create this file. The check at the end requires that none
    // did.
    const std::string injected = install.file("injected");
    // Traced through the splitter, "x\"y z\"w" drops both quotes and keeps the blank inside them,
    // giving the one argument "xy zw". Shell syntax such as $, backquotes, ; and | stays literal
    // text.
    const SplitCase cases[] = {
        {"", {}},
        {" --noentravo", {"--noentravo"}},
        {"  a \t b  c  ", {"a", "b", "c"}},
        {"\"a b\" c", {"a b", "c"}},
        {"\"\"", {""}},
        {"x\"y z\"w", {"xy zw"}},
        {"-profile \"\" -toolbar \"tb\"", {"-profile", "", "-toolbar", "tb"}},
        {"$HOME ${PATH}", {"$HOME", "${PATH}"}},
        {"`touch " + injected + "`", {"`touch", injected + "`"}},
        {"\"$(touch " + injected + ")\"", {"$(touch " + injected + ")"}},
        {"a;touch " + injected, {"a;touch", injected}},
        {"it's 'quoted'", {"it's", "'quoted'"}},
        {"back\\slash \\", {"back\\slash", "\\"}},
        {"* ?", {"*", "?"}},
        {"a|b & >out <in", {"a|b", "&", ">out", "<in"}},
        {"line\nbreak", {"line\nbreak"}},
        {"Caf\xC3\xA9 \xE6\x96\x87", {"Caf\xC3\xA9", "\xE6\x96\x87"}},
    };
    const std::string tool = install.addProgram(install.driversFolder(), "Recorder");
    for (const SplitCase& test : cases) {
        SCOPED_TRACE(test.text);
        EXPECT_EQ(launcher.StartApplication(1, L"Recorder", wide(test.text).c_str(), 1, false,
                                            nullptr, false, false),
                  0);
        const FakeRun run = onlyRun("Recorder");
        ASSERT_FALSE(run.argv.empty());
        // argv[0] must be the full path that addProgram returned.
        EXPECT_EQ(run.argv.front(), tool);
        EXPECT_EQ(argumentsOf(run), test.expected);
        // Needed between cases, because onlyRun expects exactly one recorded run of Recorder.
        forget("Recorder");
    }
    EXPECT_FALSE(norvotest::exists(injected));
}

TEST_F(BoardToolsLauncherTest, APathHoldingShellCharactersIsStartedUnchanged)
{
    // Each piece of this folder name would mean something to an unquoted shell. The tool must
    // still start with exactly that path as argv[0].
    const std::string folder = install.file("odd $dir `x` 'q'; \\");
    ::mkdir(folder.c_str(), 0755);
    const std::string tool = install.addProgram(folder, "tool *");
    EXPECT_EQ(launcher.LaunchExecutable(wide(tool).c_str(), L"", 1, false, nullptr), 0);
    EXPECT_EQ(onlyRun("tool *").argv, Args{tool});
}

struct FolderCase {
    const wchar_t* stored;
    const char* expected;  // null: the running program's folder
};

TEST_F(BoardToolsLauncherTest, BaseFoldersGainOneBinAndLoseOneTrailingSlash)
{
    // Only one trailing slash is removed before "/bin" is added. So "/x//" becomes "/x/" and then
    // "/x//bin". "/x/binder" does not end in /bin, so it gains one. An empty value falls back to
    // the running program's folder.
    const FolderCase cases[] = {
        {L"/x", "/x/bin"},
        {L"/x/", "/x/bin"},
        {L"/x/bin", "/x/bin"},
        {L"/x/bin/", "/x/bin"},
        {L"/x//", "/x//bin"},
        {L"/x/binder", "/x/binder/bin"},
        {L"", nullptr},
    };
    const std::wstring programFolder = CAppPathUtils::GetAppDirectory().GetString();
    ASSERT_FALSE(programFolder.empty());
    for (const FolderCase& test : cases) {
        SCOPED_TRACE(norvotest::utf8(test.stored));
        const std::wstring expected = test.expected ? wide(test.expected) : programFolder;
        FakeInstall::setValue(FakeInstall::kDriversKey, L"Drivers Directory", test.stored);
        // Both drivers-key values are set alike, and the authoring key is left empty. That makes
        // all three getters read the same stored text.
        FakeInstall::setValue(FakeInstall::kDriversKey, L"QuilloExePath", test.stored);
        FakeInstall::setValue(FakeInstall::kQuilloKey, L"QuilloExePath", L"");
        EXPECT_EQ(std::wstring(launcher.GetExecutablePath(false).GetString()), expected);
        EXPECT_EQ(std::wstring(launcher.GetDriversAndDiagnosticsPath().GetString()), expected);
        EXPECT_EQ(std::wstring(launcher.GetExecutablePath(true).GetString()), expected);
    }
}

// A page load reads the three folders at once; each must be what its own
// getter reads from the same settings.
TEST_F(BoardToolsLauncherTest, InstallFoldersReadAtOnceAreWhatTheGettersRead)
{
    struct Case
    {
        const wchar_t* drivers;      // "Drivers Directory"
        const wchar_t* quillo;       // "QuilloExePath", drivers key
        const wchar_t* quilloOwn;    // "QuilloExePath", the authoring application's key
    };
    // In the first case "/never" sits under the authoring key, which is only read when the drivers
    // key's QuilloExePath is empty. The last two cases cover an empty drivers folder beside a set
    // authoring folder.
    const Case cases[] = {
        {L"/drivers", L"/quillo", L"/never"},
        {L"/drivers/", L"", L"/quillo/own/"},
        {L"/drivers/bin", L"/quillo/bin/", L""},
        {L"", L"", L""},
        {L"", L"/quillo", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(norvotest::utf8(std::wstring(c.drivers) + L" " + c.quillo + L" " + c.quilloOwn));
        FakeInstall::setValue(FakeInstall::kDriversKey, L"Drivers Directory", c.drivers);
        FakeInstall::setValue(FakeInstall::kDriversKey, L"QuilloExePath", c.quillo);
        FakeInstall::setValue(FakeInstall::kQuilloKey, L"QuilloExePath", c.quilloOwn);
        // Each field must equal what its own getter returns for the same settings.
        const SInstallFolders folders = launcher.ReadInstallFolders();
        EXPECT_STREQ(folders.tools.GetString(), launcher.GetExecutablePath(false).GetString());
        EXPECT_STREQ(folders.quillo.GetString(), launcher.GetExecutablePath(true).GetString());
        EXPECT_STREQ(folders.drivers.GetString(), launcher.GetDriversAndDiagnosticsPath().GetString());
    }
}

TEST_F(BoardToolsLauncherTest, TheAuthoringFolderFallsBackToTheQuilloInstallKey)
{
    FakeInstall::setValue(FakeInstall::kDriversKey, L"QuilloExePath", L"");
    FakeInstall::setValue(FakeInstall::kQuilloKey, L"QuilloExePath", L"/q/");
    EXPECT_STREQ(launcher.GetExecutablePath(true).GetString(), L"/q/bin");
    FakeInstall::setValue(FakeInstall::kDriversKey, L"QuilloExePath", L"/first");
    // A value under the drivers key wins over the authoring application's key.
    EXPECT_STREQ(launcher.GetExecutablePath(true).GetString(), L"/first/bin");
    // The drivers folder has no second key.
    FakeInstall::setValue(FakeInstall::kDriversKey, L"Drivers Directory", L"");
    FakeInstall::setValue(FakeInstall::kQuilloKey, L"Drivers Directory", L"/never");
    EXPECT_STREQ(launcher.GetDriversAndDiagnosticsPath().GetString(),
                 CAppPathUtils::GetAppDirectory().GetString());
    // An unknown install type yields an empty path, not the program folder.
    EXPECT_TRUE(launcher.GetExecutablePath(eINSTALLTYPE_UNKNOWN).IsEmpty());
}

struct RouteCase {
    const char* name;
    const char* tool;   // in the authoring folder
    std::string text;   // %DOC% stands for the document's path
    int show;
    const char* startedName;  // the fake that must record the start
    Args expected;
};

TEST_F(BoardToolsLauncherTest, RoutesFollowTheQuilloNameTheShowModeTheMarkerAndTheDocument)
{
    const std::string doc = install.file("my \xC3\xA9 doc.quillo");
    const std::string qlo = install.file("Caf\xC3\xA9.qlo");
    const std::string markerInName = install.file("no_open_cmd.zqv");
    // The routes tested are these. Show mode 6 appends --minimize. A separate no_open_cmd word is
    // dropped and keeps the start on quillo. A --file text, or a quoted .qlo path, without that
    // word goes to the open fake instead. The word inside a file name does not count. A tool other
    // than quillo gets its text unchanged, even with mode 6.
    const RouteCase cases[] = {
        {"new document", "quillo", " --noentravo", 1, "quillo", {"--noentravo"}},
        {"minimised", "quillo", "", 6, "quillo", {"--minimize"}},
        {"minimised with text", "quillo", " --noentravo", 6, "quillo", {"--noentravo", "--minimize"}},
        {"recent document", "quillo", "--file \"%DOC%\" --noentravo no_open_cmd", 1, "quillo",
         {"--file", doc, "--noentravo"}},
        {"recent document minimised", "quillo", "--file \"%DOC%\" --noentravo no_open_cmd", 6,
         "quillo", {"--file", doc, "--noentravo", "--minimize"}},
        {"document to open", "quillo", "--file \"%DOC%\" --noentravo", 1, "open",
         {"--file", doc, "--noentravo"}},
        {"qlo document to open", "quillo", "\"" + qlo + "\"", 1, "open", {qlo}},
        {"marker inside a name is text", "quillo", "--file \"" + markerInName + "\" --noentravo", 1,
         "open", {"--file", markerInName, "--noentravo"}},
        {"not the authoring application", "Pointer", "--file \"%DOC%\"", 6, "Pointer",
         {"--file", doc}},
    };
    install.addProgram(install.quilloFolder(), "quillo");
    install.addProgram(install.quilloFolder(), "Pointer");
    install.addProgram(install.fakesFolder(), "open");
    for (const RouteCase& test : cases) {
        SCOPED_TRACE(test.name);
        std::string text = test.text;
        const size_t at = text.find("%DOC%");
        if (at != std::string::npos)
            text.replace(at, 5, doc);
        EXPECT_EQ(launcher.StartApplication(1, wide(test.tool).c_str(), wide(text).c_str(), test.show,
                                            false, nullptr, true, false),
                  0);
        EXPECT_EQ(argumentsOf(onlyRun(test.startedName)), test.expected);
        forget(test.startedName);
        // Each case must start only its own fake, so no other one may have a record left.
        for (const char* other : {"quillo", "Pointer", "open"})
            EXPECT_TRUE(install.records().runs(other).empty()) << other;
    }
}

TEST_F(BoardToolsLauncherTest, ARunningToolIsNotStartedTwice)
{
    struct Case {
        const char* name;
        std::string folder;
        std::string running;  // the fake that runs already
        std::string started;  // the one asked for
    };
    std::string deep = install.quilloFolder();
    // Longer than a 259-byte piece of the process list, so a piecewise read
    // would cut it.
    for (int i = 0; deep.size() < 300; ++i) {
        deep += "/deeper folder " + std::to_string(i);
        ::mkdir(deep.c_str(), 0755);
    }
    // In the second case the running MagnifierPro counts as Magnifier, because its path holds
    // Magnifier's path. The third case puts a path longer than 259 bytes on one listing line.
    const Case cases[] = {
        {"same path", install.quilloFolder(), "Magnifier", "Magnifier"},
        {"a longer path holding it", install.quilloFolder(), "MagnifierPro", "Magnifier"},
        {"a path longer than a piece of the listing", deep, "Spotlight", "Spotlight"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string running = install.addProgram(test.folder, test.running, kStaysAlive);
        const std::string wanted = test.folder + "/" + test.started;
        // When the running and the wanted path are the same, no second fake is added.
        if (wanted != running)
            install.addProgram(test.folder, test.started);
        EXPECT_EQ(launcher.LaunchExecutable(wide(running).c_str(), L"", 1, false, nullptr), 0);
        ASSERT_TRUE(install.records().waitForRuns(test.running, 1));
        EXPECT_EQ(launcher.LaunchExecutable(wide(wanted).c_str(), L"", 1, false, nullptr), 0);
        // Still one process with that path means the second launch started nothing.
        EXPECT_EQ(norvotest::processesMentioning(wanted), 1);
        // Stops the staying-alive fakes, so they cannot match the next case's path.
        install.records().endAll();
    }
}

TEST_F(BoardToolsLauncherTest, ToolsThatMayRunTwiceAreAlwaysStarted)
{
    // These names are started again even while an earlier run is alive, so two runs must be
    // recorded.
    for (const char* name : {"Screen Capture", "OnScreenKeyboard", "NORVOBoardService"}) {
        SCOPED_TRACE(name);
        const std::string tool = install.addProgram(install.quilloFolder(), name, kStaysAlive);
        EXPECT_EQ(launcher.LaunchExecutable(wide(tool).c_str(), L"", 1, false, nullptr), 0);
        EXPECT_EQ(launcher.LaunchExecutable(wide(tool).c_str(), L"", 1, false, nullptr), 0);
        EXPECT_TRUE(install.records().waitForRuns(name, 2));
        install.records().endAll();
    }
}

// The process list is read through a fake ps that records its runs and
// lists nothing.
TEST_F(BoardToolsLauncherTest, AnEmptyPathRunsNothingNotEvenTheProcessList)
{
    install.addProgram(install.fakesFolder(), "ps");
    const std::string tool = install.addProgram(install.driversFolder(), "VideoPlayer");
    // An empty path answers -1 with or without argument text, and runs nothing, not even ps.
    EXPECT_EQ(launcher.LaunchExecutable(L"", L" --noentravo", 1, false, nullptr), -1);
    EXPECT_EQ(launcher.LaunchExecutable(L"", L"", 6, false, nullptr), -1);
    EXPECT_TRUE(install.records().allRuns().empty());

    EXPECT_EQ(launcher.LaunchExecutable(wide(tool).c_str(), L"", 1, false, nullptr), 0);
    EXPECT_EQ(install.records().runs("ps").size(), 1u);
    // The only process-list query made is one ps run with the single argument xww.
    EXPECT_EQ(argumentsOf(install.records().runs("ps").front()), Args{"xww"});
    EXPECT_TRUE(install.records().waitForRuns("VideoPlayer", 1));
}

TEST_F(BoardToolsLauncherTest, AMissingProgramStillAnswersZero)
{
    // A missing program still answers 0, for a full path and for a name alike.
    EXPECT_EQ(launcher.LaunchExecutable(wide(install.file("absent")).c_str(), L"", 1, false, nullptr), 0);
    EXPECT_EQ(launcher.StartApplication(1, L"absent", L"", 1, false, nullptr, false, false), 0);
}

TEST_F(BoardToolsLauncherTest, StartersJoinTheirFolderSubfolderAndName)
{
    CAtlString subfolder(L"Handheld Hub");
    const std::string inSubfolder = install.driversFolder() + "/Handheld Hub";
    ::mkdir(inSubfolder.c_str(), 0755);
    struct Case {
        const char* name;
        std::function<int()> start;
        std::string expectedPath;
        Args expectedArgs;
    } cases[] = {
        {"tools folder",
         [&] { return launcher.StartApplication(1, L"Tandor", L"-x", 0, false, nullptr, false, false); },
         install.driversFolder() + "/Tandor", {"-x"}},
        {"authoring folder, install-type overload",
         [&] {
             // The install-type overload with eINSTALLTYPE_UNKNOWN and these arguments is expected
             // to start from the authoring folder.
             return launcher.StartApplication(1, L"Tandor", L"-y", eINSTALLTYPE_UNKNOWN, 1, false,
                                              nullptr, true);
         },
         install.quilloFolder() + "/Tandor", {"-y"}},
        {"diagnostics folder",
         [&] { return launcher.StartDiagApplication(1, L"Tandor", L"", 1, false, nullptr, false); },
         install.driversFolder() + "/Tandor", {}},
        {"subfolder under a folder holding bin",
         [&] { return launcher.StartApplication(1, L"HandHub", L"", 1, false, &subfolder, false, false); },
         inSubfolder + "/HandHub", {}},
        {"empty subfolder",
         [&] {
             CAtlString none;
             // An empty subfolder adds no path piece, so the tool comes from the tools folder
             // itself.
             return launcher.StartApplication(1, L"Tandor", L"", 1, false, &none, false, false);
         },
         install.driversFolder() + "/Tandor", {}},
        {"third-party program gets its own path",
         [&] { return launcher.StartThirdPartyApplication(wide(install.quilloFolder() + "/Tandor").c_str()); },
         install.quilloFolder() + "/Tandor", {install.quilloFolder() + "/Tandor"}},
    };
    install.addProgram(install.driversFolder(), "Tandor");
    install.addProgram(install.quilloFolder(), "Tandor");
    install.addProgram(inSubfolder, "HandHub");
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(test.start(), 0);
        // The fake records under the last path piece, which is taken after the final slash.
        const std::string name = test.expectedPath.substr(test.expectedPath.rfind('/') + 1);
        const FakeRun run = onlyRun(name);
        ASSERT_FALSE(run.argv.empty());
        EXPECT_EQ(run.argv.front(), test.expectedPath);
        EXPECT_EQ(argumentsOf(run), test.expectedArgs);
        forget(name);
    }
}

TEST_F(BoardToolsLauncherTest, InstallationTestsAskWhetherAnythingIsThere)
{
    install.addProgram(install.driversFolder(), "NORVOBoardService");
    install.addProgram(install.quilloFolder(), "Caf\xC3\xA9 \xC4\x80 tool");
    ::mkdir((install.driversFolder() + "/Calibro").c_str(), 0755);
    // Neither a folder nor a plain file is a program, yet the checks below treat both as
    // installed, so they test for existence only.
    norvotest::writeFile(install.driversFolder() + "/plain", "not a program");
    struct Case {
        const char* name;
        bool result;
        bool expected;
    } cases[] = {
        {"board service", launcher.IsBoardDriverInstalled(), true},
        {"board service in folders read before",
         launcher.IsBoardDriverInstalledIn(launcher.ReadInstallFolders()), true},
        {"board service in folders without it",
         launcher.IsBoardDriverInstalledIn({L"/nowhere", L"/nowhere", L"/nowhere"}), false},
        {"non-ASCII name", launcher.IsApplicationInstalled(L"Caf\u00e9 \u0100 tool", true), true},
        {"a folder counts", launcher.IsDiagApplicationInstalled(L"Calibro"), true},
        {"a plain file counts", launcher.IsApplicationInstalled(L"plain", false), true},
        {"missing", launcher.IsApplicationInstalled(L"absent", false), false},
        {"wrong folder", launcher.IsApplicationInstalled(L"NORVOBoardService", true), false},
        {"full path", launcher.IsExecutableInstalled(wide(install.driversFolder() + "/plain").c_str()), true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(test.result, test.expected);
    }
}

// A tool started from the start window must not keep its sockets or files.
TEST_F(BoardToolsLauncherTest, AStartedToolHoldsNoDescriptorOfTheLauncherAndLeavesNoZombie)
{
    const int planted = ::open("/dev/null", O_RDONLY);
    // Must lie above the three standard descriptors, or the check below would skip it.
    ASSERT_GT(planted, 2);
    const std::string tool = install.addProgram(install.driversFolder(), "Marker", kStaysAlive);
    EXPECT_EQ(launcher.LaunchExecutable(wide(tool).c_str(), L"", 1, false, nullptr), 0);
    ::close(planted);
    ASSERT_TRUE(install.records().waitForRuns("Marker", 1));
    const FakeRun run = install.records().runs("Marker").front();
    // The shell keeps its script open above 2; nothing else may stay there
    // (its own redirections come and go).
    std::vector<std::pair<int, std::string>> extra;
    // Polls for up to five seconds, because the shell's own redirections may be open for a moment.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    do {
        extra.clear();
        for (const auto& descriptor : norvotest::openDescriptors(run.pid)) {
            // Only descriptors above 2 count, and the one naming the tool itself is left out.
            if (descriptor.first > 2 && descriptor.second != tool)
                extra.push_back(descriptor);
        }
        if (extra.empty())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < deadline);
    EXPECT_TRUE(extra.empty()) << ::testing::PrintToString(extra);
    // No child of the test may remain, so the launcher must leave no zombie behind.
    EXPECT_FALSE(norvotest::hasChildren());
}

TEST(SystemexTest, AnswersTheShellsProcessIdAndRunsTheCommand)
{
    norvotest::TempDir folder;
    const std::string made = folder.file("made");
    // systemex answers the shell's process id, which must be positive, and the shell must run the
    // command.
    EXPECT_GT(systemex(("touch '" + made + "'").c_str()), 0);
    EXPECT_TRUE(norvotest::exists(made));
    EXPECT_FALSE(norvotest::hasChildren());
}

}  // namespace

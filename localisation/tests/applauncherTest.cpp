/*
 * Tests how the application launcher picks the desktop kind from session variables and, for each
 * kind, which program it starts to open a browser, PDF viewer or calculator. A fixture limits PATH
 * to a folder of fake programs that record their arguments, so each test can check exactly which
 * program ran and with what arguments, and that no child process is left behind. Further tests
 * cover LaunchApp's search over PATH, the application path and folder lookups, and the parsing of
 * the build version.
 */
#include "localisation/applauncher.h"

#include "buildinfo/BuildInfo.h"
#include "portability/ChildProcess.h"
#include "portability/tests/FakePrograms.h"
#include "portability/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using norvotest::EnvGuard;
using norvotest::FakeBehaviour;
using norvotest::FakeRecords;
using norvotest::FakeRun;
using norvotest::TempDir;
using norvotest::wide;

namespace {

using Args = std::vector<std::string>;

// A null session means the variable is unset; a null GNOME id or KDE flag likewise unsets that
// variable.
struct DesktopCase {
    const char* session;  // null: unset
    const char* gnomeId;
    const char* kdeFull;
    int expected;
};

TEST(DesktopEnvironmentTest, TheDesktopKindComesFromTheSessionVariables)
{
    // An unset session always gives DESKTOP_NONE. A session naming kde or gnome, in all lower or
    // all upper case, picks that desktop, and mixed case gives OTHER. For "default" in either of
    // those cases, a GNOME id that is set, even to an empty value, picks GNOME; otherwise a KDE
    // flag picks KDE, and with neither the result is OTHER.
    const DesktopCase cases[] = {
        {nullptr, "1", "1", DESKTOP_NONE},
        {"kde-plasma", nullptr, nullptr, DESKTOP_KDE},
        {"KDE", "1", nullptr, DESKTOP_KDE},
        {"GNOME", nullptr, "1", DESKTOP_GNOME},
        {"ubuntu-gnome", nullptr, nullptr, DESKTOP_GNOME},
        {"Kde", nullptr, nullptr, DESKTOP_OTHER},
        {"xfce", "1", "1", DESKTOP_OTHER},
        {"", nullptr, nullptr, DESKTOP_OTHER},
        {"default", "1", nullptr, DESKTOP_GNOME},
        {"default", "", "1", DESKTOP_GNOME},
        {"DEFAULT", nullptr, "1", DESKTOP_KDE},
        {"default", nullptr, nullptr, DESKTOP_OTHER},
        {"Default", nullptr, "1", DESKTOP_OTHER},
    };
    for (const DesktopCase& test : cases) {
        SCOPED_TRACE(test.session ? test.session : "(unset)");
        EnvGuard session("DESKTOP_SESSION", test.session);
        EnvGuard gnome("GNOME_DESKTOP_SESSION_ID", test.gnomeId);
        EnvGuard kde("KDE_FULL_SESSION", test.kdeFull);
        EXPECT_EQ(GetDesktopEnvironment(), test.expected);
    }
}

// PATH holds only the fake programs' folder, so nothing of the machine is
// started; the openers' wait is short where a case needs it to end.
class DesktopProgramsTest : public ::testing::Test
{
protected:
    // PATH is replaced by the fakes folder, and both desktop variables are unset, so only
    // DESKTOP_SESSION (set per case) decides the desktop.
    DesktopProgramsTest()
        : records(root.file("records")), path("PATH", fakes().c_str()),
          gnomeId("GNOME_DESKTOP_SESSION_ID", nullptr), kdeFull("KDE_FULL_SESSION", nullptr)
    {
        ::mkdir(fakes().c_str(), 0755);
    }
    // Puts the opener wait back to 30000 ms, since some tests shorten it and the setting is
    // static.
    ~DesktopProgramsTest() override { CAppLauncher::SetOpenerWaitMs(30000); }

    std::string fakes() const { return root.file("fakes"); }
    void add(const std::string& name, FakeBehaviour behaviour = {})
    {
        norvotest::writeFakeProgram(fakes() + "/" + name, behaviour);
    }

    TempDir root;
    FakeRecords records;
    EnvGuard path;
    EnvGuard gnomeId;
    EnvGuard kdeFull;
};

struct OpenerCase {
    const char* name;
    const char* session;
    // Program name and behaviour for each fake written into the fakes folder for this case.
    std::vector<std::pair<const char*, FakeBehaviour>> programs;
    std::function<bool()> call;
    const char* started;  // null: nothing
    Args arguments;
};

TEST_F(DesktopProgramsTest, EachDesktopOpensWithItsOpenerOrTheFirstListedProgram)
{
    // The URL holds a space, quotes, '&' and "$HOME"; the expected arguments require it to arrive
    // unchanged as one argument, with no shell splitting or expansion.
    const std::string url = "http://example.invalid/a b?\"q\"=1&x=$HOME";
    const std::string pdf = root.file("Caf\xC3\xA9 guide.pdf");
    norvotest::writeFile(pdf, "%PDF");
    const CAtlString wideUrl(wide(url).c_str());
    const CAtlString widePdf(wide(pdf).c_str());
    const FakeBehaviour failsAtOnce{0, 3};
    // On GNOME and KDE the desktop's own opener is used when it is present, even if it fails at
    // once; without it, the first listed program found is used. Help on KDE tries the list first
    // and falls back to kfmclient with openURL. Other desktops go straight to the list.
    const OpenerCase cases[] = {
        {"GNOME browser", "gnome", {{"gnome-www-browser", {}}, {"firefox", {}}},
         [&] { return CAppLauncher::OpenDefaultBrowser(wideUrl); }, "gnome-www-browser", {url}},
        {"GNOME browser failing at once still counts", "gnome",
         {{"gnome-www-browser", failsAtOnce}, {"firefox", {}}},
         [&] { return CAppLauncher::OpenDefaultBrowser(wideUrl); }, "gnome-www-browser", {url}},
        {"GNOME without its opener falls to the list", "gnome", {{"mozilla", {}}, {"opera", {}}},
         [&] { return CAppLauncher::OpenDefaultBrowser(wideUrl); }, "mozilla", {url}},
        {"KDE browser", "kde", {{"kfmclient", {}}, {"firefox", {}}},
         [&] { return CAppLauncher::OpenDefaultBrowser(wideUrl); }, "kfmclient", {"openURL", url}},
        {"other desktop browser", "xfce", {{"gnome-www-browser", {}}, {"konqueror", {}}},
         [&] { return CAppLauncher::OpenDefaultBrowser(wideUrl); }, "konqueror", {url}},
        {"help on KDE tries the list first", "kde", {{"kfmclient", {}}, {"netscape", {}}},
         [&] { return CAppLauncher::OpenDefaultBrowserForHelp(wideUrl); }, "netscape", {url}},
        {"help on KDE without a listed browser", "kde", {{"kfmclient", {}}},
         [&] { return CAppLauncher::OpenDefaultBrowserForHelp(wideUrl); }, "kfmclient",
         {"openURL", url}},
        {"help on GNOME", "gnome", {{"gnome-www-browser", {}}, {"firefox", {}}},
         [&] { return CAppLauncher::OpenDefaultBrowserForHelp(wideUrl); }, "gnome-www-browser", {url}},
        {"KDE PDF", "kde", {{"kfmclient", {}}, {"xpdf", {}}},
         [&] { return CAppLauncher::OpenPDFViewer(widePdf); }, "kfmclient", {"exec", pdf}},
        {"GNOME PDF", "gnome", {{"gnome-open", {}}, {"xpdf", {}}},
         [&] { return CAppLauncher::OpenPDFViewer(widePdf); }, "gnome-open", {pdf}},
        {"other PDF", nullptr, {{"gnome-open", {}}, {"evince", {}}, {"gpdf", {}}},
         [&] { return CAppLauncher::OpenPDFViewer(widePdf); }, "evince", {pdf}},
        {"KDE calculator", "kde", {{"xcalc", {}}, {"gnome-calculator", {}}},
         [&] { return CAppLauncher::OpenCalculator(); }, "xcalc", {}},
        {"GNOME calculator", "gnome", {{"gnome-calculator", {}}, {"xcalc", {}}},
         [&] { return CAppLauncher::OpenCalculator(); }, "gnome-calculator", {}},
        {"other calculator", "xfce", {{"kcalc", {}}, {"xcalc", {}}},
         [&] { return CAppLauncher::OpenCalculator(); }, "xcalc", {}},
    };
    for (const OpenerCase& test : cases) {
        SCOPED_TRACE(test.name);
        // A fresh records folder for each case, so only this case's runs are seen.
        TempDir folder;
        FakeRecords seen(folder.path());
        EnvGuard session("DESKTOP_SESSION", test.session);
        // The fakes folder is rebuilt so that only this case's programs exist.
        std::filesystem::remove_all(fakes());
        ::mkdir(fakes().c_str(), 0755);
        for (const auto& program : test.programs)
            add(program.first, program.second);
        EXPECT_TRUE(test.call());
        ASSERT_TRUE(seen.waitForRuns(test.started, 1));
        // Whatever else was started has been executed by now and shows in
        // the process list until it has recorded itself and ended.
        ASSERT_TRUE(norvotest::waitForNoProcessMentioning(fakes()));
        const std::vector<FakeRun> runs = seen.allRuns();
        ASSERT_EQ(runs.size(), 1u);
        // Strips the fakes folder and its slash from the recorded program path, leaving the
        // program's name.
        EXPECT_EQ(runs.front().argv.front().substr(fakes().size() + 1), test.started);
        EXPECT_EQ(Args(runs.front().argv.begin() + 1, runs.front().argv.end()), test.arguments);
        EXPECT_FALSE(norvotest::hasChildren());
    }
}

// With the wait cut to 100 ms, the opener is still running when the wait ends. The call counts it
// as a success, does not kill it and does not start the fallback program.
TEST_F(DesktopProgramsTest, AnOpenerStillRunningWhenTheWaitEndsIsLeftRunningAndCounts)
{
    EnvGuard session("DESKTOP_SESSION", "gnome");
    add("gnome-www-browser", FakeBehaviour{30, 0});
    add("firefox");
    CAppLauncher::SetOpenerWaitMs(100);
    EXPECT_TRUE(CAppLauncher::OpenDefaultBrowser(L"http://example.invalid/"));
    ASSERT_TRUE(records.waitForRuns("gnome-www-browser", 1));
    const int pid = records.runs("gnome-www-browser").front().pid;
    EXPECT_TRUE(norvotest::processAlive(pid));
    EXPECT_EQ(norvotest::processesMentioning(fakes() + "/firefox"), 0);
    EXPECT_TRUE(records.runs("firefox").empty());
    EXPECT_FALSE(norvotest::hasChildren());
}

// A missing PDF, or no matching program on PATH, makes each call return false without starting
// anything.
TEST_F(DesktopProgramsTest, NothingStartsWithoutADocumentOrAProgram)
{
    add("xpdf");
    add("gnome-open");
    struct Case {
        const char* name;
        const char* session;
        std::function<bool()> call;
    } cases[] = {
        {"missing document, GNOME", "gnome",
         [&] { return CAppLauncher::OpenPDFViewer(wide(root.file("absent.pdf")).c_str()); }},
        {"missing document, other", "xfce",
         [&] { return CAppLauncher::OpenPDFViewer(wide(root.file("absent.pdf")).c_str()); }},
        {"no browser at all", "gnome", [] { return CAppLauncher::OpenDefaultBrowser(L"http://x/"); }},
        {"no calculator at all", "kde", [] { return CAppLauncher::OpenCalculator(); }},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        EnvGuard session("DESKTOP_SESSION", test.session);
        EXPECT_FALSE(test.call());
        EXPECT_EQ(norvotest::processesMentioning(fakes()), 0);
    }
    EXPECT_TRUE(records.allRuns().empty());
}

TEST_F(DesktopProgramsTest, LaunchAppSearchesFoldersFirstAndSkipsWhatCannotStart)
{
    TempDir early;
    TempDir late;
    ::mkdir(early.file("firefox").c_str(), 0755);                      // a folder
    norvotest::writeFile(early.file("mozilla"), "#!/bin/sh\n");         // not executable
    norvotest::writeFile(early.file("netscape"), "#!/nonexistent/interpreter\n");
    ::chmod(early.file("netscape").c_str(), 0755);                      // cannot be executed
    norvotest::writeFakeProgram(late.file("opera"));
    norvotest::writeFakeProgram(late.file("firefox"));
    // The empty entries at both ends and in the middle must be skipped.
    const std::string searchPath = ":" + early.path() + "::" + late.path() + ":";
    EnvGuard pathGuard("PATH", searchPath.c_str());
    // The search is folder by folder, trying each listed name inside a folder before moving on. In
    // the early folder the firefox entry is a directory, mozilla is not executable and netscape's
    // interpreter does not exist, so the first call falls through to firefox in the late folder.
    // Once opera exists in the early folder, it wins over the late firefox.
    const char* const browsers[] = {"firefox", "mozilla", "netscape", "opera", nullptr};

    // The argument with quotes and spaces must arrive as one argument.
    EXPECT_TRUE(LaunchApp(browsers, L"one \"argument\" only"));
    ASSERT_TRUE(records.waitForRuns("firefox", 1));
    EXPECT_EQ(records.runs("firefox").front().argv,
              (Args{late.file("firefox"), "one \"argument\" only"}));

    norvotest::writeFakeProgram(early.file("opera"));
    // An empty argument string adds no argument, so argv holds only the program path.
    EXPECT_TRUE(LaunchApp(browsers, L""));
    ASSERT_TRUE(records.waitForRuns("opera", 1));
    EXPECT_EQ(records.runs("opera").front().argv, Args{early.file("opera")});
    EXPECT_FALSE(norvotest::hasChildren());
}

TEST_F(DesktopProgramsTest, LaunchAppFindsNothingWithoutUsableFolders)
{
    add("xcalc");
    const char* const calculators[] = {"xcalc", nullptr};
    // An empty PATH, one with only separators, one naming only folders that do not exist, and an
    // unset PATH must all find nothing.
    for (const char* value : {"", ":", ":::", "/nonexistent:/also/not"}) {
        SCOPED_TRACE(value);
        EnvGuard pathGuard("PATH", value);
        EXPECT_FALSE(LaunchApp(calculators, L""));
    }
    EnvGuard unset("PATH", nullptr);
    EXPECT_FALSE(LaunchApp(calculators, L""));
    EXPECT_TRUE(records.allRuns().empty());
}

TEST(AppPathUtilsTest, TheProgramFolderIsTheFolderOfTheExecutable)
{
    // The folder is compared with the build folder this test binary is placed in.
    EXPECT_STREQ(CAppPathUtils::GetAppDirectory().GetString(), wide(TEST_BINARY_DIR).c_str());
    const std::wstring path = CAppPathUtils::GetAppPath().GetString();
    EXPECT_NE(path.find(L"localisation_applauncher_test"), std::wstring::npos);
    EXPECT_EQ(std::wstring(CAppPathUtils::GetAppName().GetString()).rfind(L"localisation_applauncher_test", 0), 0u)
        << norvotest::utf8(CAppPathUtils::GetAppName().GetString());
}

// Run by the next test in a copy of this program started through a symbolic
// link, with an argument holding "/": prints what the program finds.
TEST(AppPathUtilsTest, DISABLED_PrintTheProgramFolder)
{
    std::printf("FOLDER=%s\n", norvotest::utf8(CAppPathUtils::GetAppDirectory().GetString()).c_str());
}

// The command line names the link and holds an argument with "/": neither is
// the folder of the executable.
TEST(AppPathUtilsTest, AStartThroughALinkStillFindsTheExecutablesFolder)
{
    // The link lives in a folder whose name holds a space, and the extra argument holds '/'.
    // Neither the link's folder nor that argument may be taken as the program folder.
    TempDir folder;
    const std::string link = folder.file("link folder/entravo");
    ::mkdir(folder.file("link folder").c_str(), 0755);
    char self[4096];
    // The real executable path, read from /proc, becomes the link's target.
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(length, 0);
    ASSERT_EQ(::symlink(std::string(self, length).c_str(), link.c_str()), 0);
    std::string output;
    ASSERT_TRUE(CChildProcess::RunAndRead(
        link,
        {link, "--gtest_filter=AppPathUtilsTest.DISABLED_PrintTheProgramFolder",
         "--gtest_also_run_disabled_tests", "--gtest_color=no", "--extra=/not/this/folder"},
        &output));
    EXPECT_NE(output.find("FOLDER=" + std::string(TEST_BINARY_DIR) + "\n"), std::string::npos) << output;
}

TEST(AppPathUtilsTest, TheCommandRouteCutsAtTheLastSlashOrAsksWhich)
{
    TempDir folder;
    const std::string bin = folder.file("b\xC3\xA9n");
    ::mkdir(bin.c_str(), 0755);
    norvotest::writeFakeProgram(bin + "/entravo");
    const std::string searchPath = bin + ":/usr/bin:/bin";
    EnvGuard pathGuard("PATH", searchPath.c_str());
    struct Case {
        std::string command;
        std::string expected;
    } cases[] = {
        {"/opt/x/entravo", "/opt/x"},
        {"/opt/x y/entravo -ql", "/opt/x y"},
        {"entravo", bin},
        {"absent-program", ""},
        {"", ""},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.command);
        EXPECT_EQ(norvotest::utf8(CAppPathUtils::GetAppDirectoryFromCommand(wide(test.command).c_str()).GetString()),
                  test.expected);
    }
}

TEST(AppPathUtilsTest, TheVersionIsReadAsFourNumbers)
{
    struct Case {
        const char* number;
        uint32_t high;
        uint32_t low;
        const wchar_t* text;
    } cases[] = {
        {"10.2.334.1", (10u << 16) | 2u, (334u << 16) | 1u, L"10.2.334.1"},
        {"3.4", (3u << 16) | 4u, 0, L"3.4.0.0"},
        {"", 0, 0, L"0.0.0.0"},
        {nullptr, 0, 0, L"0.0.0.0"},
    };
    const char* saved = BUILD_ID_NUM;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.number ? test.number : "(null)");
        BUILD_ID_NUM = test.number;
        // Both outputs start at 1 to show that GetAppVersion writes them even when the version is
        // empty or null.
        uint32_t high = 1;
        uint32_t low = 1;
        CAppPathUtils::GetAppVersion(high, low);
        EXPECT_EQ(high, test.high);
        EXPECT_EQ(low, test.low);
        EXPECT_STREQ(CAppPathUtils::GetAppVersionString().GetString(), test.text);
    }
    // The build's own id is restored, and the test expects it to read 10.2.334.1.
    BUILD_ID_NUM = saved;
    EXPECT_STREQ(CAppPathUtils::GetAppVersionString().GetString(), L"10.2.334.1");
}

}  // namespace

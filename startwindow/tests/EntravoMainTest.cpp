// What of Entravo's start-up stands alone: the descriptor limit, the
// translation folder, the style choice and the -ql record (the whole start-up
// runs in EntravoProgramTest).

#include "startwindow/EntravoMain.h"

#include "StartWindowTestSupport.h"

#include <QApplication>
#include <QStyle>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/resource.h>

using startwindowtest::kEntravoGroup;
using startwindowtest::PrivateSettings;

namespace {

// Each case lowers the soft limit of this test process itself, calls RaiseDescriptorLimit and
// expects the soft limit to reach the saved hard limit while the hard limit stays put; the saved
// limits are put back at the end.
TEST(RaiseDescriptorLimit, LiftsTheSoftLimitToTheHardOne)
{
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct Case
    {
        const char* what;
        rlim_t soft;
    };
    // Each soft value is clamped to the hard limit, since setrlimit refuses a soft limit above it;
    // with a hard limit of 512 the first case becomes 512, the same as the last.
    const Case cases[] = {
        {"the common 1024", std::min<rlim_t>(1024, saved.rlim_max)},
        {"far below", std::min<rlim_t>(16, saved.rlim_max)},
        {"already at the hard limit", saved.rlim_max},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The hard limit is kept at its saved value in every case, because a process without
        // privilege cannot raise a lowered hard limit again.
        const rlimit start{c.soft, saved.rlim_max};
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &start), 0);
        RaiseDescriptorLimit();
        rlimit now{};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
        EXPECT_EQ(now.rlim_cur, saved.rlim_max);
        EXPECT_EQ(now.rlim_max, saved.rlim_max);
    }
    ::setrlimit(RLIMIT_NOFILE, &saved);
}

// The expected folder is the install folder with "/Languages" appended, so an empty install folder
// gives "/Languages" alone.
TEST(TranslationFolder, KeepsEveryCharacterOfTheInstallFolder)
{
    struct Case
    {
        const wchar_t* install;
        QString folder;
    };
    const Case cases[] = {
        {L"", "/Languages"},
        {L"/opt/NORVO/Quillo", "/opt/NORVO/Quillo/Languages"},
        {L"/opt/caf\u00e9", QString::fromWCharArray(L"/opt/caf\u00e9/Languages")},
        // Above U+00FF: keeping only the low byte would turn these into other
        // characters and lose every translation.
        {L"/opt/\u0160kola/\u4e2d\u6587", QString::fromWCharArray(L"/opt/\u0160kola/\u4e2d\u6587/Languages")},
        {L"/opt/\U0001F600", QString::fromWCharArray(L"/opt/\U0001F600/Languages")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder.toStdString());
        EXPECT_EQ(TranslationFolder(CAtlString(c.install)), c.folder);
    }
}

// TearDown clears the variable so that the last case's value does not reach later tests.
class StyleTest : public ::testing::Test
{
protected:
    void TearDown() override { ::unsetenv("GNOME_DESKTOP_SESSION_ID"); }

    int m_argc = 1;
    // The name sits in a writable array because QApplication takes char**, and argc and argv are
    // members because they must stay valid while an application exists.
    char m_name[16] = "entravo_test";
    char* m_argv[2] = {m_name, nullptr};
};

TEST_F(StyleTest, PlastiqueOnlyForANonEmptyGnomeSession)
{
    struct Case
    {
        const char* session;  // null: unset
        bool plastique;
    };
    const Case cases[] = {{nullptr, false}, {"", false}, {"this-is-deprecated", true}, {"0", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.session ? c.session : "(unset)");
        // A fresh application per case, with Fusion set first, keeps the previous case's style or
        // the platform default from deciding the result.
        QApplication application(m_argc, m_argv);
        QApplication::setStyle(QStringLiteral("Fusion"));
        if (c.session)
            ::setenv("GNOME_DESKTOP_SESSION_ID", c.session, 1);
        else
            ::unsetenv("GNOME_DESKTOP_SESSION_ID");
        SetApplicationStyle();
        EXPECT_EQ(QApplication::style()->objectName().toLower(), c.plastique ? "plastique" : "fusion");
    }
}

// Each expectation straddles the join of two texts, so any separator added between them would fail
// it.
TEST(EntravoStyleSheet, JoinsItsSevenTextsWithNothingBetween)
{
    const QString sheet = EntravoStyleSheet();
    EXPECT_TRUE(sheet.startsWith("QTabWidget::pane { /* The tab widget frame */border-top: 1px solid #7b96af;"));
    EXPECT_TRUE(sheet.contains("border-bottom-right-radius: 4px;}/* Style the tab using the tab sub-control."));
    EXPECT_TRUE(sheet.contains("color: #3c3c3c;}QTabBar::tab:!selected {"));
    EXPECT_TRUE(sheet.contains("/* same as pane color */}QTextBrowser{border-width:0pt;"));
    EXPECT_TRUE(sheet.endsWith("font-size:11pt;}QLabel#title_2{font-size:15pt;color:#64788c;}"
                               "QLabel#title_3{font-size:15pt;color:white;}"));
}

// The marker counts wherever it appears, in any case, in any argument including the program path;
// split across arguments or broken by a dash it does not count, and a repeat still records 1.
TEST(RecordLaunchedFromQuillo, OneForAnyArgumentHoldingTheMarkerInAnyCase)
{
    PrivateSettings settings;
    struct Case
    {
        std::vector<std::string> arguments;  // the program path first
        int recorded;
    };
    const Case cases[] = {
        {{"/usr/bin/entravo"}, 0},
        {{"/usr/bin/entravo", "-QL"}, 1},
        {{"/usr/bin/entravo", "x-qLy"}, 1},
        {{"/usr/bin/entravo", "--q-l"}, 0},
        {{"/opt/my-qlbin/entravo"}, 1},
        {{"/usr/bin/entravo", "-ql", "-ql"}, 1},
        {{"/usr/bin/entravo", "-q", "l"}, 0},
        {{"/usr/bin/entravo", "\xc3\xa9-Ql"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        // A 1 from an earlier start must not survive.
        settings.setUserValue(kEntravoGroup, "LaunchedFromQuillo", 1);
        // Copies give argv writable char* pointers that stay valid through the call.
        std::vector<std::string> copies = c.arguments;
        std::vector<char*> argv;
        for (std::string& a : copies)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // The count leaves out the trailing null, which only ends the array.
        RecordLaunchedFromQuillo(static_cast<int>(copies.size()), argv.data());
        EXPECT_EQ(settings.userValue(kEntravoGroup, "LaunchedFromQuillo").toInt(), c.recorded);
    }
}

}  // namespace

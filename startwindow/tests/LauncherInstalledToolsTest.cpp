/*
 * Tests that a CLauncherInstalledTools object gives, for each installed-tool question, the same
 * answer as the launcher, for the folders the settings named when the object was built. It keeps
 * those answers after the settings change. The fixture moves both preference scopes into a
 * temporary tree, creates empty executables under a tools folder and an application folder, and
 * points the install settings at them. PointAt can later point the same settings elsewhere, such
 * as at an empty folder.
 */
#include "startwindow/LauncherInstalledTools.h"

#include "portability/Preference.h"
#include "portability/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QString>

#include <functional>
#include <string>

namespace {

const wchar_t kDriversKey[] = L"Software\\NORVO Technologies\\NORVO Board Drivers\\Install Information";

// An install in a temporary folder: the tools folder (T and G, both from
// "Drivers Directory") and the authoring application's folder (A).
class LauncherInstalledToolsTest : public ::testing::Test
{
protected:
    // Both preference scopes are moved into m_root before any preference is written, so every
    // write below lands in the temporary tree.
    void SetUp() override
    {
        SetPreferenceFolder(QSettings::UserScope, QString::fromStdString(m_root.file("user")));
        SetPreferenceFolder(QSettings::SystemScope, QString::fromStdString(m_root.file("machine")));
        // Only these six empty files exist; the answers depend on which files are present, not on
        // what they hold.
        for (const char* file : {"tools/bin/Calibro", "tools/bin/Recorder", "tools/bin/Meshlo",
                                 "tools/bin/NORVOBoardService", "quillo/bin/Magnifier",
                                 "quillo/bin/Roomlink"}) {
            const std::string path = m_root.file(file);
            // The parent folder is the path up to its last '/', e.g. ".../tools/bin" for
            // ".../tools/bin/Calibro", and must exist before the file can be written.
            ASSERT_TRUE(QDir().mkpath(QString::fromStdString(path.substr(0, path.rfind('/')))));
            norvotest::writeFile(path, "");
        }
        // A folder with nothing in it, for the second load of the test to point at, so every tool
        // reads as absent there.
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(m_root.file("empty"))));
        PointAt("tools", "quillo");
        // GetProductUpdateExePath reads this value back; a result of 0 counts as a successful
        // write.
        ASSERT_EQ(WritePreferenceString(0, L"Software\\NORVO Technologies\\NORVO Product Update",
                                        L"ExePath", L"/opt/update", NORVO_REGISTRY_DOMAIN),
                  0u);
    }

    void PointAt(const char* tools, const char* quillo)
    {
        // Both settings hold full wide-string paths under m_root, e.g. PointAt("empty", "empty")
        // makes the tools folder and the application folder the same empty folder.
        ASSERT_EQ(WritePreferenceString(0, kDriversKey, L"Drivers Directory",
                                        norvotest::wide(m_root.file(tools)).c_str(), NORVO_REGISTRY_DOMAIN),
                  0u);
        ASSERT_EQ(WritePreferenceString(0, kDriversKey, L"QuilloExePath",
                                        norvotest::wide(m_root.file(quillo)).c_str(), NORVO_REGISTRY_DOMAIN),
                  0u);
    }

    norvotest::TempDir m_root;
    CBoardToolsLauncher m_launcher;
};

// One question pairs the interface's query, taken as a pointer to member, with the launcher's own
// query for the same tool, so a single loop checks both against the expected flag.
struct SQuestion
{
    const char* name;
    bool (IInstalledTools::*asked)() const;
    // Built from a pointer to a member function; calling it with a launcher calls that method on
    // it.
    std::function<bool(CBoardToolsLauncher&)> launcher;  // the launcher's own test
    // Six rows are true and five false for the files SetUp creates.
    bool installed;  // in the install of SetUp
};

const SQuestion kQuestions[] = {
    {"Calibro", &IInstalledTools::IsCalibroInstalled, &CBoardToolsLauncher::IsCalibroInstalled, true},
    {"ControlPanel", &IInstalledTools::IsControlPanelInstalled,
     &CBoardToolsLauncher::IsControlPanelInstalled, false},
    {"Keyboard", &IInstalledTools::IsKeyboardInstalled, &CBoardToolsLauncher::IsKeyboardInstalled, false},
    {"Magnifier", &IInstalledTools::IsMagnifierInstalled, &CBoardToolsLauncher::IsMagnifierInstalled, true},
    {"Recorder", &IInstalledTools::IsRecorderInstalled, &CBoardToolsLauncher::IsRecorderInstalled, true},
    {"VideoPlayer", &IInstalledTools::IsVideoPlayerInstalled,
     &CBoardToolsLauncher::IsVideoPlayerInstalled, false},
    {"Quinlet", &IInstalledTools::IsQuinletInstalled, &CBoardToolsLauncher::IsQuinletInstalled, true},
    {"DiagRoomlink", &IInstalledTools::IsDiagRoomlinkInstalled,
     &CBoardToolsLauncher::IsDiagRoomlinkInstalled, false},
    {"QuilloRoomlink", &IInstalledTools::IsQuilloRoomlinkInstalled,
     &CBoardToolsLauncher::IsQuilloRoomlinkInstalled, true},
    {"HoverTools", &IInstalledTools::IsHoverToolsInstalled,
     &CBoardToolsLauncher::IsHoverToolsInstalled, false},
    {"BoardDriver", &IInstalledTools::IsBoardDriverInstalled,
     &CBoardToolsLauncher::IsBoardDriverInstalled, true},
};

// One object serves one page load: its answers are the launcher's own for
// the folders the settings named when it was made, and stay so for the rest
// of that load; the next load's object reads the folders again.
TEST_F(LauncherInstalledToolsTest, AnswersAreTheLaunchersForTheFoldersOfTheirLoad)
{
    // The object is built once for the current settings; its answers are checked below both before
    // and after those settings change.
    const CLauncherInstalledTools load(m_launcher);
    for (const SQuestion& q : kQuestions) {
        SCOPED_TRACE(q.name);
        // The .* operator calls the interface method named by the row on this object.
        EXPECT_EQ((load.*q.asked)(), q.installed);
        EXPECT_EQ(q.launcher(m_launcher), q.installed);
    }
    EXPECT_EQ(load.GetProductUpdateExePath(), QStringLiteral("/opt/update"));

    // The settings are repointed at the empty folder, so the old object must keep its first
    // answers while the new object and the launcher itself now find nothing.
    PointAt("empty", "empty");
    const CLauncherInstalledTools nextLoad(m_launcher);
    for (const SQuestion& q : kQuestions) {
        SCOPED_TRACE(q.name);
        EXPECT_EQ((load.*q.asked)(), q.installed);
        EXPECT_FALSE((nextLoad.*q.asked)());
        EXPECT_FALSE(q.launcher(m_launcher));
    }
}

} // namespace

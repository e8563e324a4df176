#ifndef NORVO_LAUNCHER_TESTS_FAKEINSTALL_H
#define NORVO_LAUNCHER_TESTS_FAKEINSTALL_H

// A fake suite install in a temporary folder, for tests that start suite
// tools. Both settings scopes point into the folder (nothing reaches the real
// /etc/xdg or ~/.config), the install values name folders inside it (never the
// real /opt or /usr/local), and a folder of fake programs stands first on
// PATH. Tools are fake programs (portability/tests/FakePrograms.h) that
// record their runs in the install's records folder.
//
// Folder names hold a blank and a non-ASCII letter, so that every start also
// checks quoting and UTF-8.

#include "portability/Preference.h"
#include "portability/tests/FakePrograms.h"
#include "portability/tests/TestSupport.h"

#include <QSettings>
#include <QString>

#include <string>
#include <sys/stat.h>

namespace norvotest {

class FakeInstall
{
public:
    static constexpr const wchar_t* kDriversKey =
        L"Software\\NORVO Technologies\\NORVO Board Drivers\\Install Information";
    static constexpr const wchar_t* kQuilloKey =
        L"Software\\NORVO Technologies\\Quillo Software\\Install Information";

    FakeInstall()
        : m_records(m_root.file("records")),
          m_path("PATH", (m_root.file("fakes") + ":" + currentPath()).c_str())
    {
        const QString root = QString::fromStdString(m_root.path());
        SetPreferenceFolder(QSettings::UserScope, root + "/user-settings");
        SetPreferenceFolder(QSettings::SystemScope, root + "/machine-settings");
        makeFolder(m_root.file("fakes"));
        makeFolder(m_root.file("Board Drivers \xC3\xA9"));
        makeFolder(driversFolder());
        makeFolder(m_root.file("Quillo \xC3\xA9"));
        makeFolder(quilloFolder());
        setValue(kDriversKey, L"Drivers Directory", wide(m_root.file("Board Drivers \xC3\xA9")));
        setValue(kDriversKey, L"QuilloExePath", wide(m_root.file("Quillo \xC3\xA9")));
    }
    FakeInstall(const FakeInstall&) = delete;
    FakeInstall& operator=(const FakeInstall&) = delete;

    const std::string& root() const { return m_root.path(); }
    std::string file(const std::string& name) const { return m_root.file(name); }
    // The tools and the drivers and diagnostics folder, as the launcher finds it.
    std::string driversFolder() const { return m_root.file("Board Drivers \xC3\xA9/bin"); }
    // The authoring application's folder, as the launcher finds it.
    std::string quilloFolder() const { return m_root.file("Quillo \xC3\xA9/bin"); }
    // Programs found on PATH (open, ps, the desktop's programs).
    std::string fakesFolder() const { return m_root.file("fakes"); }
    FakeRecords& records() { return m_records; }

    // Writes a fake program named name in folder; answers its path.
    std::string addProgram(const std::string& folder, const std::string& name,
                           FakeBehaviour behaviour = {})
    {
        const std::string path = folder + "/" + name;
        writeFakeProgram(path, behaviour);
        return path;
    }

    // Sets a machine-wide install value; an empty value removes it.
    static void setValue(const wchar_t* key, const wchar_t* name, const std::wstring& value)
    {
        if (value.empty())
            DeletePreference(0, key, name, NORVO_REGISTRY_DOMAIN);
        else
            WritePreferenceString(0, key, name, value.c_str(), NORVO_REGISTRY_DOMAIN);
    }

private:
    static std::string currentPath()
    {
        const char* path = std::getenv("PATH");
        return path ? path : "/usr/bin:/bin";
    }
    static void makeFolder(const std::string& path) { ::mkdir(path.c_str(), 0755); }

    TempDir m_root;
    FakeRecords m_records;
    EnvGuard m_path;
};

}  // namespace norvotest

#endif

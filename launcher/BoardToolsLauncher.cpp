/*
 * Starts suite programs in the background and tests whether they are installed. Folder lookups run
 * GetStoredFolder, which tries the install key and then an optional second key, into BaseFolder,
 * which falls back to the program's folder and then a fixed default. The start members build base,
 * an optional "bin/" and subfolder, and the executable in StartFromBase, then hand the path to
 * LaunchExecutable. LaunchExecutable strips the marker, may add --minimize, sends an authoring
 * document to "open", skips a program already in the process list, and otherwise runs it through
 * systemex. No state is kept between calls.
 */
#include "launcher/BoardToolsLauncher.h"

#include "launcher/LaunchCommand.h"
#include "localisation/applauncher.h"
#include "portability/ChildProcess.h"
#include "portability/Preference.h"
#include "portability/WinBase.h"

#include <string>

namespace {

const wchar_t kInstallInfoKey[] = L"Software\\NORVO Technologies\\NORVO Board Drivers\\Install Information";
const wchar_t kQuilloInstallInfoKey[] = L"Software\\NORVO Technologies\\Quillo Software\\Install Information";
const wchar_t kQuilloExePath[] = L"QuilloExePath";
const wchar_t kDriversDirectory[] = L"Drivers Directory";
const wchar_t kToolsDefault[] = L"/opt/NORVO Technologies/NORVO Board Drivers";
const wchar_t kDriversDefault[] = L"/usr/local/NORVO Technologies/NORVO Board Drivers";

// Ends the caller's argument text of a recent document: start the authoring
// application itself rather than hand the document to "open".
const wchar_t kNoOpenMarker[] = L"no_open_cmd";
// The show mode that LaunchExecutable compares with before appending --minimize for the authoring
// application.
const int kShowMinimized = 6;

bool endsWith(const CAtlString& text, const wchar_t* tail)
{
    const int length = CAtlString::SafeStrlen(tail);
    // The length test comes first, so a tail longer than the text answers false instead of
    // comparing a shorter Right; for example "/opt/N/bin" ends with "/bin".
    return text.GetLength() >= length && text.Right(length) == tail;
}

bool contains(const CAtlString& text, const wchar_t* part)
{
    // Find gives a zero-based index, so a match at the very start (index 0) still counts.
    return text.Find(part) >= 0;
}

bool isDocumentText(const CAtlString& args)
{
    // A plain substring test, so the extension may stand anywhere in the text, including inside a
    // quoted document name.
    return contains(args, L".zqv") || contains(args, L".qlo") || contains(args, L".quillo");
}

// Programs that may run more than once, so the process list is not asked.
bool alwaysStarted(const CAtlString& path)
{
    return contains(path, L"Screen Capture") || contains(path, L"OnScreenKeyboard")
        || contains(path, L"NORVOBoardService");
}

bool isRunning(const CAtlString& path)
{
    // A leading "//" is cut to one "/" so the wanted text can be matched against the paths in the
    // listing.
    std::string wanted = CChildProcess::ToProcessText(path);
    if (wanted.compare(0, 2, "//") == 0)
        wanted.erase(0, 1);
    std::string listing;
    // "ps xww" also lists processes without a terminal, at unlimited width, so long paths are not
    // cut; if ps cannot run, the program counts as not running and is started.
    if (!CChildProcess::RunAndRead("ps", {"ps", "xww"}, &listing))
        return false;
    return FindProcessInListing(listing, wanted) > 0;
}

// The base folder from a value of the settings store (stored), else the
// program's folder, else fixedDefault.
CAtlString BaseFolder(const CAtlString& stored, const wchar_t* fixedDefault)
{
    // fromStore is decided before the fallbacks, so only a stored value gets "/bin" appended.
    CAtlString folder = stored;
    const bool fromStore = !folder.IsEmpty();
    if (!fromStore)
        folder = CAppPathUtils::GetAppDirectory();
    if (folder.IsEmpty())
        folder = fixedDefault;
    // Only one trailing "/" is removed, and before the "/bin" test, so "/opt/N/bin/" becomes
    // "/opt/N/bin" rather than "/opt/N/bin/bin".
    if (endsWith(folder, L"/"))
        folder.Truncate(folder.GetLength() - 1);
    // Install values name the product's folder; its programs are in "bin".
    if (fromStore && !folder.IsEmpty() && !endsWith(folder, L"/bin"))
        folder += L"/bin";
    return folder;
}

}  // namespace

CBoardToolsLauncher::CBoardToolsLauncher()
    : m_bRunAsSystem(false), m_csInstallInfoKey(kInstallInfoKey)
{
}

CBoardToolsLauncher::~CBoardToolsLauncher() = default;

int CBoardToolsLauncher::LaunchExecutable(const CAtlString& path, const CAtlString& args,
                                          int show, bool, CAtlString*)
{
    // Only a marker that ends the caller's text counts, and it goes before
    // --minimize is added, so neither cuts the other or a document's name.
    CAtlString arguments(args);
    const bool marked = endsWith(arguments, kNoOpenMarker);
    if (marked)
        arguments.Truncate(arguments.GetLength() - CAtlString::SafeStrlen(kNoOpenMarker));
    // Find is case-sensitive, so only a lowercase "quillo" in the path selects the authoring
    // application.
    const bool isQuillo = contains(path, L"quillo");
    if (isQuillo && show == kShowMinimized) {
        arguments += L" ";
        arguments += L"--minimize";
    }
    // The arguments are built before this test, but with an empty path nothing runs.
    if (path.IsEmpty())
        return -1;

    if (!marked && isQuillo && !arguments.IsEmpty() && isDocumentText(arguments)) {
        // The document arguments go to "open"; path itself is not passed.
        systemex(BuildBackgroundCommand("open", SplitLaunchArguments(arguments)).c_str());
        return 0;
    }
    // Programs that may run more than once skip the process listing entirely.
    if (!alwaysStarted(path) && isRunning(path))
        return 0;
    systemex(BuildBackgroundCommand(CChildProcess::ToProcessText(path),
                                    SplitLaunchArguments(arguments))
                 .c_str());
    return 0;
}

CAtlString CBoardToolsLauncher::GetStoredFolder(const wchar_t* valueName, const wchar_t* secondKey)
{
    const CAtlString none;
    // With an empty default, an absent value reads as empty, and only then is the second key
    // tried.
    CAtlString folder = GetPreferenceString(0, m_csInstallInfoKey, valueName, none, nullptr,
                                            NORVO_REGISTRY_DOMAIN);
    if (folder.IsEmpty() && secondKey)
        folder = GetPreferenceString(0, secondKey, valueName, none, nullptr, NORVO_REGISTRY_DOMAIN);
    return folder;
}

CAtlString CBoardToolsLauncher::GetBaseFolder(const wchar_t* valueName, const wchar_t* secondKey,
                                              const wchar_t* fixedDefault)
{
    return BaseFolder(GetStoredFolder(valueName, secondKey), fixedDefault);
}

CAtlString CBoardToolsLauncher::GetExecutablePath(bool quilloFolder)
{
    if (quilloFolder)
        return GetBaseFolder(kQuilloExePath, kQuilloInstallInfoKey, kToolsDefault);
    return GetBaseFolder(kDriversDirectory, nullptr, kToolsDefault);
}

CAtlString CBoardToolsLauncher::GetDriversAndDiagnosticsPath()
{
    return GetBaseFolder(kDriversDirectory, nullptr, kDriversDefault);
}

SInstallFolders CBoardToolsLauncher::ReadInstallFolders()
{
    // The drivers value is read once and shaped twice with different defaults; the authoring
    // folder reads its own keys.
    const CAtlString drivers = GetStoredFolder(kDriversDirectory, nullptr);
    SInstallFolders folders;
    folders.tools = BaseFolder(drivers, kToolsDefault);
    folders.quillo = GetExecutablePath(true);
    folders.drivers = BaseFolder(drivers, kDriversDefault);
    return folders;
}

CAtlString CBoardToolsLauncher::GetExecutablePath(eINSTALLTYPE)
{
    return CAtlString();
}

int CBoardToolsLauncher::StartFromBase(const CAtlString& base, const CAtlString& executable,
                                       const CAtlString& args, int show, bool flag,
                                       CAtlString* subfolder)
{
    // For example, base "/opt/N/bin", subfolder "heedra" and executable "Heedra" give
    // "/opt/N/bin/heedra/Heedra". Because the base already holds "bin", none is inserted.
    CAtlString path = base + L"/";
    if (subfolder && !subfolder->IsEmpty()) {
        if (!contains(path, L"bin"))
            path += L"bin/";
        path += *subfolder;
        path += L"/";
    }
    path += executable;
    return LaunchExecutable(path, args, show, flag, subfolder);
}

int CBoardToolsLauncher::StartApplication(HWND, const CAtlString& executable,
                                          const CAtlString& args, int show, bool flag,
                                          CAtlString* subfolder, bool quilloFolder, bool)
{
    return StartFromBase(GetExecutablePath(quilloFolder), executable, args, show, flag, subfolder);
}

int CBoardToolsLauncher::StartApplication(HWND hwnd, const CAtlString& executable,
                                          const CAtlString& args, eINSTALLTYPE, int show,
                                          bool flag, CAtlString* subfolder, bool quilloFolder)
{
    // The install type is dropped, and false fills the unused last flag.
    return StartApplication(hwnd, executable, args, show, flag, subfolder, quilloFolder, false);
}

int CBoardToolsLauncher::StartDiagApplication(HWND, const CAtlString& executable,
                                              const CAtlString& args, int show, bool flag,
                                              CAtlString* subfolder, bool)
{
    return StartFromBase(GetDriversAndDiagnosticsPath(), executable, args, show, flag, subfolder);
}

int CBoardToolsLauncher::StartThirdPartyApplication(const CAtlString& path)
{
    // The path is quoted and followed by a space; show 1 never adds --minimize.
    const CAtlString args = CAtlString(L"\"") + path + L"\" ";
    return LaunchExecutable(path, args, 1, false, nullptr);
}

void CBoardToolsLauncher::StopApplication(HWND)
{
}

bool CBoardToolsLauncher::IsExecutableInstalled(const CAtlString& path)
{
    // Mode 0 tests only existence; -1 also results when the path cannot be reached.
    return _waccess(path, 0) != -1;
}

bool CBoardToolsLauncher::IsApplicationInstalled(const CAtlString& name, bool quilloFolder)
{
    // Unlike StartFromBase, no "bin/" is inserted before a subfolder in name.
    return IsExecutableInstalled(GetExecutablePath(quilloFolder) + L"/" + name);
}

bool CBoardToolsLauncher::IsDiagApplicationInstalled(const CAtlString& name)
{
    return IsExecutableInstalled(GetDriversAndDiagnosticsPath() + L"/" + name);
}

bool CBoardToolsLauncher::IsBoardDriverInstalled()
{
    return IsApplicationInstalled(CAtlString(L"NORVOBoardService"), false);
}

bool CBoardToolsLauncher::IsBoardDriverInstalledIn(const SInstallFolders& folders)
{
    return IsExecutableInstalled(folders.tools + L"/NORVOBoardService");
}

int systemex(const char* command)
{
    // A null command becomes an empty string, so sh still receives its argument for -c.
    return CChildProcess::RunAndWait("/bin/sh", {"sh", "-c", command ? command : ""});
}

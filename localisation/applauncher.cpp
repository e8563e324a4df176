/*
 * Finds the running program's command line, name, folder and version, and starts desktop helpers:
 * a browser, a PDF viewer or a calculator. The public Open methods choose by the desktop that
 * GetDesktopEnvironment reports. Desktop openers go through runOpener, which waits up to
 * openerWaitMs, while the name lists go through LaunchApp, which starts the first executable it
 * finds without waiting. Process paths come from the ps and which commands and from the kernel's
 * /proc/self/exe link.
 */
#include "localisation/applauncher.h"

#include "buildinfo/BuildInfo.h"
#include "portability/ChildProcess.h"

#include <QFile>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// Each list is tried in order by LaunchApp and ends with nullptr, which stops its loop.
const char* const kBrowsers[] = {"firefox", "mozilla", "netscape", "opera", "konqueror", nullptr};
const char* const kPDFViewers[] = {"xpdf", "acroread", "kpdf", "evince", "gpdf", nullptr};
const char* const kKDECalculators[] = {"kcalc", "xcalc", nullptr};
const char* const kGnomeCalculators[] = {"gnome-calculator", "xcalc", nullptr};
const char* const kOtherCalculators[] = {"xcalc", nullptr};

// Atomic, so the wait can be changed from another thread while an opener runs; it starts at 30000
// ms.
std::atomic<int> openerWaitMs{30000};

// The first line of output that does not hold "CMD" (the column header of
// ps), without its line feed; false when there is none.
bool firstLineWithoutHeader(const std::string& output, std::string* line)
{
    size_t start = 0;
    // Without a final LF, the last line runs to the end of the output.
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos)
            end = output.size();
        std::string candidate = output.substr(start, end - start);
        if (candidate.find("CMD") == std::string::npos) {
            *line = candidate;
            return true;
        }
        start = end + 1;
    }
    return false;
}

CAtlString fromProcessText(const std::string& bytes)
{
    return CAtlString(bytes.c_str());
}

CAtlString folderOf(const CAtlString& path)
{
    const int slash = path.ReverseFind(L'/');
    return slash < 0 ? CAtlString() : path.Left(slash);
}

// A GNOME or KDE opener: started without a shell, waited for; one still
// running at the end of the wait is left running and counts as started.
bool runOpener(const char* program, const std::vector<CAtlString>& arguments)
{
    std::vector<std::string> argv{program};
    for (const CAtlString& argument : arguments)
        argv.push_back(CChildProcess::ToProcessText(argument));
    // Any outcome other than NotStarted counts as success, including an opener still running when
    // the wait ends.
    return CChildProcess::StartAndWait(program, argv, openerWaitMs.load())
        != CChildProcess::NotStarted;
}

bool contains(const char* text, const char* part)
{
    return std::strstr(text, part) != nullptr;
}

}  // namespace

CAtlString CAppPathUtils::GetAppPath()
{
    // The ps line after the header holds the whole command line with its arguments, so GetAppPath
    // returns more than the path.
    const std::string pid = std::to_string(static_cast<long>(::getpid()));
    std::string output;
    CChildProcess::RunAndRead("ps", {"ps", "-p", pid, "-o", "cmd"}, &output);
    std::string line;
    if (!firstLineWithoutHeader(output, &line))
        return CAtlString();
    return fromProcessText(line);
}

CAtlString CAppPathUtils::GetAppName()
{
    const CAtlString path = GetAppPath();
    const int slash = path.ReverseFind(L'/');
    // Everything after the last "/" is taken; a command with no slash is returned whole.
    return slash < 0 ? path : path.Mid(slash + 1);
}

CAtlString CAppPathUtils::GetAppNameMinusExtension()
{
    const CAtlString name = GetAppName();
    const int dot = name.ReverseFind(L'.');
    return dot < 0 ? name : name.Left(dot);
}

CAtlString CAppPathUtils::GetAppDirectory()
{
    // The command line misleads for relative starts, symbolic links and
    // arguments holding "/"; the kernel's link names the executable itself.
    std::vector<char> target(PATH_MAX + 1);
    // readlink does not add a NUL, so the length builds the string. A length that fills the buffer
    // may be cut short and falls back to the command line.
    const ssize_t length = ::readlink("/proc/self/exe", target.data(), target.size() - 1);
    if (length > 0 && static_cast<size_t>(length) < target.size() - 1) {
        const CAtlString folder = folderOf(fromProcessText(std::string(target.data(), length)));
        // An executable directly under "/" gives an empty folder and also falls back.
        if (!folder.IsEmpty())
            return folder;
    }
    return GetAppDirectoryFromCommand(GetAppPath());
}

CAtlString CAppPathUtils::GetAppDirectoryFromCommand(const CAtlString& command)
{
    // A command with a "/" already names its folder; a bare name is looked up on the search path
    // through which.
    if (command.Find(L'/') >= 0)
        return folderOf(command);
    const std::string name = CChildProcess::ToProcessText(command);
    std::string output;
    CChildProcess::RunAndRead("which", {"which", name}, &output);
    std::string line;
    if (!firstLineWithoutHeader(output, &line))
        return CAtlString();
    return folderOf(fromProcessText(line));
}

void CAppPathUtils::GetAppVersion(uint32_t& high, uint32_t& low)
{
    high = 0;
    low = 0;
    const char* version = buildVersionNumber();
    if (!version)
        return;
    unsigned int parts[4] = {0, 0, 0, 0};
    // Parts missing from the version text stay 0.
    std::sscanf(version, "%u.%u.%u.%u", &parts[0], &parts[1], &parts[2], &parts[3]);
    high = (parts[0] << 16) | parts[1];
    low = (parts[2] << 16) | parts[3];
}

CAtlString CAppPathUtils::GetAppVersionString()
{
    uint32_t high = 0;
    uint32_t low = 0;
    GetAppVersion(high, low);
    CAtlString text;
    // Unpacks the two halves again, so high 0x000A0002 prints as "10.2".
    text.Format(L"%d.%d.%d.%d", static_cast<int>(high >> 16), static_cast<int>(high & 0xFFFF),
                static_cast<int>(low >> 16), static_cast<int>(low & 0xFFFF));
    return text;
}

bool CAppLauncher::OpenDefaultBrowser(const CAtlString& url)
{
    switch (GetDesktopEnvironment()) {
    case DESKTOP_KDE:
        if (OpenKDEBrowser(url))
            return true;
        break;
    case DESKTOP_GNOME:
        if (OpenGnomeBrowser(url))
            return true;
        break;
    default:
        break;
    }
    return OpenOtherBrowser(url);
}

bool CAppLauncher::OpenDefaultBrowserForHelp(const CAtlString& url)
{
    switch (GetDesktopEnvironment()) {
    case DESKTOP_KDE:
        // For help under KDE, the generic browser list is tried before the KDE opener, the reverse
        // of OpenDefaultBrowser.
        return OpenOtherBrowser(url) || OpenKDEBrowser(url);
    case DESKTOP_GNOME:
        // Under GNOME, the GNOME opener comes first and the browser list is the fallback.
        return OpenGnomeBrowser(url) || OpenOtherBrowser(url);
    default:
        return OpenOtherBrowser(url);
    }
}

bool CAppLauncher::OpenPDFViewer(const CAtlString& path)
{
    // A missing file fails at once, and no viewer is started.
    if (!QFile::exists(static_cast<QString>(path)))
        return false;
    switch (GetDesktopEnvironment()) {
    case DESKTOP_KDE:
        if (OpenKDEPDF(path))
            return true;
        break;
    case DESKTOP_GNOME:
        if (OpenGnomePDF(path))
            return true;
        break;
    default:
        break;
    }
    return OpenOtherPDF(path);
}

bool CAppLauncher::OpenCalculator()
{
    switch (GetDesktopEnvironment()) {
    case DESKTOP_KDE:
        if (OpenKDECalculator())
            return true;
        break;
    case DESKTOP_GNOME:
        if (OpenGnomeCalculator())
            return true;
        break;
    default:
        break;
    }
    return OpenOtherCalculator();
}

bool CAppLauncher::OpenGnomeBrowser(const CAtlString& url)
{
    return runOpener("gnome-www-browser", {url});
}

bool CAppLauncher::OpenKDEBrowser(const CAtlString& url)
{
    return runOpener("kfmclient", {CAtlString(L"openURL"), url});
}

bool CAppLauncher::OpenOtherBrowser(const CAtlString& url)
{
    return LaunchApp(kBrowsers, url);
}

bool CAppLauncher::OpenKDEPDF(const CAtlString& path)
{
    return runOpener("kfmclient", {CAtlString(L"exec"), path});
}

bool CAppLauncher::OpenGnomePDF(const CAtlString& path)
{
    return runOpener("gnome-open", {path});
}

bool CAppLauncher::OpenOtherPDF(const CAtlString& path)
{
    return LaunchApp(kPDFViewers, path);
}

bool CAppLauncher::OpenKDECalculator()
{
    return LaunchApp(kKDECalculators, CAtlString());
}

bool CAppLauncher::OpenGnomeCalculator()
{
    return LaunchApp(kGnomeCalculators, CAtlString());
}

bool CAppLauncher::OpenOtherCalculator()
{
    return LaunchApp(kOtherCalculators, CAtlString());
}

int CAppLauncher::GetOpenerWaitMs()
{
    return openerWaitMs.load();
}

void CAppLauncher::SetOpenerWaitMs(int milliseconds)
{
    openerWaitMs.store(milliseconds);
}

int GetDesktopEnvironment()
{
    const char* session = std::getenv("DESKTOP_SESSION");
    if (!session)
        return DESKTOP_NONE;
    // Only all-lower and all-upper spellings match.
    if (contains(session, "kde") || contains(session, "KDE"))
        return DESKTOP_KDE;
    if (contains(session, "gnome") || contains(session, "GNOME"))
        return DESKTOP_GNOME;
    // A named session that is neither KDE nor GNOME nor "default" counts as other. Only "default"
    // consults the two variables below, and GNOME's is checked first.
    if (!contains(session, "default") && !contains(session, "DEFAULT"))
        return DESKTOP_OTHER;
    if (std::getenv("GNOME_DESKTOP_SESSION_ID"))
        return DESKTOP_GNOME;
    if (std::getenv("KDE_FULL_SESSION"))
        return DESKTOP_KDE;
    return DESKTOP_OTHER;
}

bool LaunchApp(const char* const* names, const CAtlString& args)
{
    if (!names)
        return false;
    // One text becomes at most one argument; an empty one, as the calculators pass, adds none.
    const std::string argument = CChildProcess::ToProcessText(args);
    // The folder loop is the outer one: an earlier folder wins over an
    // earlier name.
    for (const std::string& folder : CChildProcess::SearchFolders()) {
        for (const char* const* name = names; *name; ++name) {
            const std::string candidate = folder + "/" + *name;
            // A folder or a file without execute permission is no program;
            // a start that fails moves on to the next one.
            if (!CChildProcess::IsExecutableFile(candidate))
                continue;
            std::vector<std::string> argv{candidate};
            if (!argument.empty())
                argv.push_back(argument);
            // StartDetached does not wait, so success means only that the program started.
            if (CChildProcess::StartDetached(candidate, argv))
                return true;
        }
    }
    return false;
}

/*
 * Provides wide-string path values for files and folders. Both classes keep their path with
 * forward slashes and with one trailing slash removed, and every query passes through CUtf8Path
 * before reaching the file system. Folder listings read the entry names once with readNames, then
 * stat each entry and match it against an fnmatch pattern; the recursive walk keeps the device and
 * inode of every folder above it so that a link loop is never entered. The temporary folders form
 * a chain: a global override, or else GetTempPath, followed by fixed company, edition and
 * application sub-folders.
 */
#include "portability/norvofileutils.h"

#include "portability/CRC32.h"
#include "portability/QuilloEditionHelper.h"
#include "portability/Shlwapi.h"
#include "portability/Utf8Path.h"
#include "portability/WinBase.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

const CAtlString CNorvoFilePath::CS_TEMP_FILE_NAME_PREFIX(L"QLOImageTemp");
// Empty until SetTempFileDirectoryPath is called; while it is empty, GetTempFileDirectoryPath
// falls back to the system temporary folder.
CNorvoDirectoryPath CNorvoDirectoryPath::my_GlobalTempFilePath;

namespace {

// The name set includes ':', but the path set does not, because a path may keep one drive colon,
// which is checked separately.
const wchar_t kNameRejects[] = L"|><?*\":";
const wchar_t kPathRejects[] = L"|><?*\"";

// Turns backslashes into slashes and drops one trailing slash; for example, "C:\\a\\" becomes
// "C:/a", and "/" becomes empty.
CAtlString normalise(const CAtlString& path)
{
    CAtlString fixed(path);
    fixed.Replace(L'\\', L'/');
    const int length = fixed.GetLength();
    if (length > 0 && fixed[length - 1] == L'/')
        fixed.Truncate(length - 1);
    return fixed;
}

void removeAll(CAtlString& text, const wchar_t* set)
{
    for (const wchar_t* c = set; *c; ++c)
        text.Remove(*c);
}

// True only when ":\\" starts at index 1, as in "C:\\x"; a path that has already been normalised
// carries a slash there, not a backslash.
bool hasDriveColon(const CAtlString& path)
{
    return path.Find(L":\\") == 1;
}

// Counts from the last access time, not from modification; the division is whole days, so 36 hours
// gives 1, and any failure gives 0.
int daysSinceAccess(const CAtlString& path)
{
    const CUtf8Path bytes(path.GetString());
    struct stat info;
    if (!bytes.isValid() || ::stat(bytes.c_str(), &info) != 0)
        return 0;
    return static_cast<int>((::time(nullptr) - info.st_atime) / 86400);
}

std::string joinBytes(const std::string& folder, const char* name, bool alwaysSlash)
{
    std::string path = folder;
    // alwaysSlash adds the separator even when the folder already ends with one.
    if (alwaysSlash || path.empty() || path.back() != '/')
        path += '/';
    return path + name;
}

// The names of a folder that a wide path can name, without hidden entries,
// in readdir's order; false when the folder cannot be opened.
bool readNames(const char* folder, std::vector<std::string>& names)
{
    DIR* dir = ::opendir(folder);
    if (!dir)
        return false;
    while (const struct dirent* entry = ::readdir(dir)) {
        // A leading dot skips hidden entries and also "." and "..", so the walk never lists a
        // folder's own entry or its parent's.
        if (entry->d_name[0] == '.')
            continue;
        // Names that do not round-trip through a wide string are left out entirely rather than
        // listed under a changed name.
        if (!CUtf8Path::isNameableName(entry->d_name))
            continue;
        names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    return true;
}

struct FileId {
    dev_t device;
    ino_t inode;
};

// Linear search over the folders above the current one; the depth of the walk is the length of
// this list.
bool onDescent(const std::vector<FileId>& descent, const struct stat& info)
{
    for (const FileId& id : descent) {
        if (id.device == info.st_dev && id.inode == info.st_ino)
            return true;
    }
    return false;
}

void listSubDirectories(const CNorvoDirectoryPath& folder, const char* pattern,
                        CAtlArray<CNorvoDirectoryPath>& dirs, bool recursive,
                        std::vector<FileId>& descent)
{
    if (!folder.DirectoryExists())
        return;
    const CUtf8Path bytes(folder.GetDirectoryPathString().GetString());
    std::vector<std::string> names;
    if (!bytes.isValid() || !readNames(bytes.c_str(), names))
        return;
    for (const std::string& name : names) {
        struct stat info;
        // stat follows symbolic links, so a link to a folder is listed as a folder.
        if (::stat(joinBytes(bytes.c_str(), name.c_str(), true).c_str(), &info) != 0
            || !S_ISDIR(info.st_mode))
            continue;
        CNorvoDirectoryPath child(folder);
        child.AddDirectoryToPath(CAtlString(name.c_str()));
        // Only the name is matched against the pattern; the walk goes into non-matching folders
        // too, so deeper matches are still found.
        if (::fnmatch(pattern, name.c_str(), 0) == 0)
            dirs.Add(child);
        // A folder already on the current descent, such as a link back to an ancestor, may be
        // listed but is not entered again; the pop keeps the list to ancestors only.
        if (recursive && !onDescent(descent, info)) {
            descent.push_back({info.st_dev, info.st_ino});
            listSubDirectories(child, pattern, dirs, recursive, descent);
            descent.pop_back();
        }
    }
}

int compareDirfunc(const void* a, const void* b)
{
    // Orders by the last path component only and case-sensitively, so folders with equal last
    // names at different depths end up in no fixed order.
    const CAtlString left = static_cast<const CNorvoDirectoryPath*>(a)->GetLastDirectoryName();
    const CAtlString right = static_cast<const CNorvoDirectoryPath*>(b)->GetLastDirectoryName();
    return left.Compare(right);
}

}  // namespace

CAtlString FixFolderPathForPlatform(const CAtlString& path)
{
    return normalise(path);
}

CAtlString FixFilePathForPlatform(const CAtlString& path)
{
    return normalise(path);
}

void CleanupPathNameBecauseWindowsHasBugs(CAtlString& path)
{
    // Keeps the text from one character before the last ":\\" when that colon is past index 3; for
    // example, "abcdC:\\f" has its colon at 5 and becomes "C:\\f".
    const int colon = path.ReverseFind(L':');
    if (colon > 3 && colon + 1 < path.GetLength() && path[colon + 1] == L'\\')
        path = path.Mid(colon - 1);
}

bool FileNameIsValidForAllPlatforms(const CAtlString& name)
{
    return name.FindOneOf(kNameRejects) < 0;
}

bool FilePathIsValidForAllPlatforms(const CAtlString& path)
{
    if (path.FindOneOf(kPathRejects) >= 0)
        return false;
    if (path.Find(L':') < 0)
        return true;
    // Any colon must be the single drive colon at index 1; "C:\\a" passes, while "a:b" and
    // "C:\\a:b" fail.
    return hasDriveColon(path) && path.Find(L':', 2) < 0;
}

void FixFileNameInvalidCharacters(CAtlString& name)
{
    removeAll(name, kNameRejects);
}

// Removes the rejected characters and every colon except a leading drive colon; for example,
// "C:\\a:b" becomes "C:\\ab".
void FixFilePathInvalidCharacters(CAtlString& path)
{
    removeAll(path, kPathRejects);
    if (!hasDriveColon(path)) {
        path.Remove(L':');
        return;
    }
    CAtlString rest = path.Mid(2);
    rest.Remove(L':');
    path = path.Left(2) + rest;
}

// ---- CNorvoFilePath ----

CNorvoFilePath::CNorvoFilePath(const CAtlString& path) : m_path(normalise(path)) {}

CAtlStringA CNorvoFilePath::GetFilePathStringA() const
{
    return CAtlStringA(m_path.GetString());
}

// Paths are compared without regard to letter case.
bool CNorvoFilePath::IsEqualPath(const CNorvoFilePath& other) const
{
    return m_path.CompareNoCase(other.m_path) == 0;
}

CAtlString CNorvoFilePath::GetFileName() const
{
    const int slash = m_path.ReverseFind(L'/');
    return slash < 0 ? m_path : m_path.Mid(slash + 1);
}

CAtlStringA CNorvoFilePath::GetFileNameA() const
{
    return CAtlStringA(GetFileName().GetString());
}

CAtlString CNorvoFilePath::GetBaseFileName() const
{
    const CAtlString name = GetFileName();
    // Cuts at the last dot of the name only: "a.tar.gz" gives "a.tar", and ".rc" gives an empty
    // name.
    const int dot = name.ReverseFind(L'.');
    return dot < 0 ? name : name.Left(dot);
}

CAtlString CNorvoFilePath::GetFileExtension() const
{
    const int dot = GetExtensionIndex(m_path.GetString());
    return dot < 0 ? CAtlString() : m_path.Mid(dot);
}

void CNorvoFilePath::RenameFileExtension(const CAtlString& ext)
{
    const int dot = GetExtensionIndex(m_path.GetString());
    if (dot >= 0)
        m_path = m_path.Left(dot) + ext;
    else
        m_path += ext;
}

CNorvoDirectoryPath CNorvoFilePath::GetDirectoryPath() const
{
    const int slash = m_path.ReverseFind(L'/');
    return CNorvoDirectoryPath(slash < 0 ? CAtlString() : m_path.Left(slash));
}

bool CNorvoFilePath::FileExists() const
{
    return !m_path.IsEmpty() && PathFileExists(m_path.GetString());
}

bool CNorvoFilePath::IsDirectory() const
{
    return PathIsDirectory(m_path.GetString());
}

bool CNorvoFilePath::IsExecutable() const
{
    return !IsDirectory() && PathIsExe(m_path.GetString());
}

bool CNorvoFilePath::CanFileBeWrittenTo() const
{
    // A file that does not exist counts as writable, because creating it is still possible.
    if (!FileExists())
        return true;
    return (GetFileAttributes(m_path.GetString()) & FILE_ATTRIBUTE_READONLY) == 0;
}

unsigned int CNorvoFilePath::GetFileSize() const
{
    // 0xFFFFFFFF is the single failure value, for a missing file, a folder, or an open or seek
    // failure.
    if (!FileExists() || IsDirectory())
        return 0xFFFFFFFFu;
    FILE* file = CUtf8Path::openFile(m_path.GetString(), "rb");
    if (!file)
        return 0xFFFFFFFFu;
    unsigned int size = 0xFFFFFFFFu;
    if (std::fseek(file, 0, SEEK_END) == 0) {
        const long end = std::ftell(file);
        // The long offset is cast to 32 bits, so larger sizes keep only their low bits.
        if (end >= 0)
            size = static_cast<unsigned int>(end);
    }
    std::fclose(file);
    return size;
}

uint32_t CNorvoFilePath::GetFileChecksum() const
{
    const CUtf8Path bytes(m_path.GetString());
    if (!bytes.isValid())
        return 0;
    const int fd = ::open(bytes.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    uint32_t crc = 0;
    struct stat info;
    // An empty file cannot be mapped, so it yields 0, the same value as a failure.
    if (::fstat(fd, &info) == 0 && info.st_size > 0) {
        const size_t size = static_cast<size_t>(info.st_size);
        void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (data != MAP_FAILED) {
            crc = CalculateCRC32(static_cast<const char*>(data), static_cast<int>(size));
            ::munmap(data, size);
        }
    }
    ::close(fd);
    return crc;
}

int CNorvoFilePath::GetNumberOfDaysOld() const
{
    return daysSinceAccess(m_path);
}

bool CNorvoFilePath::IsURLShortCut() const
{
    return GetFileExtension().CompareNoCase(L".url") == 0;
}

bool CNorvoFilePath::IsShortCut() const
{
    return GetFileExtension().CompareNoCase(L".lnk") == 0;
}

bool CNorvoFilePath::createFromFileURL(CAtlString url)
{
    const int at = url.Find(L"file:");
    if (at < 0)
        return false;
    m_path = normalise(url.Mid(at + 7));
    return true;
}

bool CNorvoFilePath::IsValidForCrossPlatform() const
{
    return FileNameIsValidForAllPlatforms(GetFileName());
}

void CNorvoFilePath::MakeValidForCrossPlatform(const CAtlString& replacement)
{
    const int slash = m_path.ReverseFind(L'/');
    const CAtlString folder = slash < 0 ? CAtlString() : m_path.Left(slash);
    CAtlString name = slash < 0 ? m_path : m_path.Mid(slash + 1);
    FixFileNameInvalidCharacters(name);
    // An emptied name becomes the replacement, and a name starting with a dot gets the replacement
    // in front; for example, "d/.a*b" becomes "d/" followed by the replacement and ".ab".
    if (name.IsEmpty())
        name = replacement;
    else if (name[0] == L'.')
        name = replacement + name;
    // With no folder part, the result starts with "/".
    m_path = folder + L"/" + name;
}

CAtlString CNorvoFilePath::MakeNameLegal(const CAtlString& name)
{
    CAtlString legal(name);
    // Unlike FixFileNameInvalidCharacters, both slashes and backslashes are also removed here, so
    // the result is one name and never a path.
    removeAll(legal, L"<>:\"/\\|?*");
    return legal;
}

CNorvoFilePath CNorvoFilePath::CreateTempFileName(const CAtlString& ext, const CAtlString& prefix)
{
    const CNorvoDirectoryPath folder = CNorvoDirectoryPath::GetTempFileDirectoryPath();
    // With no temporary folder available, an empty path is returned and no name is made.
    if (folder.IsEmptyPath())
        return CNorvoFilePath();
    return folder.CreateTempFileNameInDirectory(prefix.IsEmpty() ? CAtlString(L"QLOTemp") : prefix,
                                                ext);
}

// ---- CNorvoDirectoryPath ----

CNorvoDirectoryPath::CNorvoDirectoryPath(const CAtlString& path) : m_path(normalise(path)) {}

CNorvoDirectoryPath CNorvoDirectoryPath::CreateDirectoryPath(const CAtlString& path)
{
    return CNorvoDirectoryPath(path);
}

CAtlStringA CNorvoDirectoryPath::GetDirectoryPathStringA() const
{
    return CAtlStringA(m_path.GetString());
}

bool CNorvoDirectoryPath::IsEqualPath(const CNorvoDirectoryPath& other) const
{
    return m_path.CompareNoCase(other.m_path) == 0;
}

void CNorvoDirectoryPath::AddDirectoryToPath(const CAtlString& name)
{
    if (name.IsEmpty())
        return;
    // Normalising again strips a trailing slash that the name brings with it; an empty m_path
    // gives "/name".
    m_path = normalise(m_path + L"/" + name);
}

CNorvoFilePath CNorvoDirectoryPath::CreateFilePath(const CAtlString& name) const
{
    return CNorvoFilePath(m_path + L"/" + name);
}

bool CNorvoDirectoryPath::DirectoryExists() const
{
    return !m_path.IsEmpty() && PathFileExists(m_path.GetString());
}

bool CNorvoDirectoryPath::CanDirectoryBeWrittenTo() const
{
    const CUtf8Path bytes(m_path.GetString());
    return bytes.isValid() && ::access(bytes.c_str(), W_OK) == 0;
}

CAtlString CNorvoDirectoryPath::GetLastDirectoryName() const
{
    return CAtlString(PathFindFileName(m_path.GetString()));
}

bool CNorvoDirectoryPath::RemoveLastSubdirectoryFromPath()
{
    const int slash = m_path.ReverseFind(L'/');
    // "/a" becomes empty and still returns true; only a path with no slash at all returns false.
    if (slash < 0)
        return false;
    m_path = m_path.Left(slash);
    return true;
}

bool CNorvoDirectoryPath::IsSubdirectoryOf(const CNorvoDirectoryPath& parent) const
{
    const int length = parent.m_path.GetLength();
    if (m_path.IsEmpty() || length == 0 || length > m_path.GetLength())
        return false;
    // Case-insensitive prefix test; an equal path counts as a subdirectory of itself.
    if (m_path.Left(length).CompareNoCase(parent.m_path) != 0)
        return false;
    // "/a/bc" is not inside "/a/b".
    return length == m_path.GetLength() || m_path[length] == L'/'
        || parent.m_path[length - 1] == L'/';
}

int CNorvoDirectoryPath::GetNumberOfDaysOld() const
{
    return daysSinceAccess(m_path);
}

bool CNorvoDirectoryPath::IsValidForCrossPlatform() const
{
    return FilePathIsValidForAllPlatforms(m_path);
}

void CNorvoDirectoryPath::MakeValidForCrossPlatform()
{
    FixFilePathInvalidCharacters(m_path);
}

CNorvoFilePath CNorvoDirectoryPath::CreateTempFileNameInDirectory(const CAtlString& name,
                                                                  const CAtlString& ext) const
{
    CAtlString text;
    text.Format(L"%s%c%s%s", m_path.GetString(), L'/', name.GetString(), ext.GetString());
    CNorvoFilePath candidate(text);
    // The first candidate carries no number; later ones put a rand() value in parentheses, such as
    // "/t/x(1234).png", until the name is free. No file is created.
    while (candidate.FileExists()) {
        text.Format(L"%s%c%s(%d)%s", m_path.GetString(), L'/', name.GetString(), std::rand(),
                    ext.GetString());
        candidate = CNorvoFilePath(text);
    }
    return candidate;
}

void CNorvoDirectoryPath::FindFilesInDirectory(const CAtlString& pattern,
                                               CAtlArray<CNorvoFilePath>& files) const
{
    if (!DirectoryExists())
        return;
    const CUtf8Path folder(m_path.GetString());
    // The pattern is converted to UTF-8 as well, so it is matched against the same bytes as the
    // names.
    const CUtf8Path match(pattern.GetString());
    std::vector<std::string> names;
    if (!folder.isValid() || !match.isValid() || !readNames(folder.c_str(), names))
        return;
    for (const std::string& name : names) {
        struct stat info;
        // Entries that cannot be stat'ed, and folders or links to folders, are skipped.
        if (::stat(joinBytes(folder.c_str(), name.c_str(), false).c_str(), &info) != 0
            || S_ISDIR(info.st_mode))
            continue;
        if (::fnmatch(match.c_str(), name.c_str(), 0) == 0)
            files.Add(CreateFilePath(CAtlString(name.c_str())));
    }
}

void CNorvoDirectoryPath::ListSubDirectories(const CAtlString& pattern,
                                             CAtlArray<CNorvoDirectoryPath>& dirs,
                                             bool recursive) const
{
    const CUtf8Path match(pattern.GetString());
    if (!match.isValid())
        return;
    std::vector<FileId> descent;
    const CUtf8Path self(m_path.GetString());
    struct stat info;
    // The starting folder is placed on the descent first, so a link back to it is never walked
    // again.
    if (self.isValid() && ::stat(self.c_str(), &info) == 0)
        descent.push_back({info.st_dev, info.st_ino});
    listSubDirectories(*this, match.c_str(), dirs, recursive, descent);
    SortPaths(dirs);
}

void CNorvoDirectoryPath::SortPaths(CAtlArray<CNorvoDirectoryPath>& dirs)
{
    // Each path is one string pointer, so the elements move bit by bit.
    if (dirs.GetCount() >= 2)
        std::qsort(static_cast<void*>(dirs.GetData()), dirs.GetCount(),
                   sizeof(CNorvoDirectoryPath), compareDirfunc);
}

CNorvoDirectoryPath CNorvoDirectoryPath::GetTempDirectoryPath()
{
    wchar_t buffer[MAX_PATH];
    const DWORD length = GetTempPath(MAX_PATH, buffer);
    // A result of 0 or one that does not fit in the buffer gives an empty path; the trailing slash
    // is removed by the constructor.
    if (length == 0 || length >= MAX_PATH)
        return CNorvoDirectoryPath();
    return CNorvoDirectoryPath(CAtlString(buffer));
}

CNorvoDirectoryPath CNorvoDirectoryPath::GetTempFileDirectoryPath()
{
    // The override, once set, always wins over the system temporary folder.
    if (!my_GlobalTempFilePath.IsEmptyPath())
        return my_GlobalTempFilePath;
    return GetTempDirectoryPath();
}

void CNorvoDirectoryPath::SetTempFileDirectoryPath(CNorvoDirectoryPath& path)
{
    my_GlobalTempFilePath = path;
}

CNorvoDirectoryPath CNorvoDirectoryPath::GetNORVODirectoryPath()
{
    CNorvoDirectoryPath path = GetTempDirectoryPath();
    // Each step of the chain adds its folder only when the step before it produced a path, so an
    // empty start stays empty.
    if (!path.IsEmptyPath())
        path.AddDirectoryToPath(L"NORVO Technologies");
    return path;
}

CNorvoDirectoryPath CNorvoDirectoryPath::GetQuilloTempDirectoryPath()
{
    CNorvoDirectoryPath path = GetNORVODirectoryPath();
    if (!path.IsEmptyPath())
        path.AddDirectoryToPath(CQuilloEditionHelper::IsQuilloStudentMode() ? L"NORVO Quillo SE"
                                                                            : L"NORVO Quillo");
    return path;
}

CNorvoDirectoryPath CNorvoDirectoryPath::GetApplicationTempFileDirectoryPath(
    const CAtlString& application)
{
    CNorvoDirectoryPath path = GetNORVODirectoryPath();
    if (path.IsEmptyPath())
        return path;
    // In student mode, a request for the main application's folder is sent to the student-edition
    // folder instead; other names are used as they are.
    if (CQuilloEditionHelper::IsQuilloStudentMode() && application.CompareNoCase(L"NORVO Quillo") == 0)
        path.AddDirectoryToPath(L"NORVO Quillo SE");
    else
        path.AddDirectoryToPath(application);
    path.AddDirectoryToPath(L"TempFiles");
    return path;
}

CNorvoDirectoryPath CNorvoDirectoryPath::CreateUniqueSubDirectoryPath(
    const CNorvoDirectoryPath& parent, const CAtlString& name)
{
    if (parent.IsEmptyPath())
        return CNorvoDirectoryPath();
    CNorvoDirectoryPath candidate(parent);
    candidate.AddDirectoryToPath(name);
    // Tries name, then name1, name2 and so on, until no folder exists with that name; nothing is
    // created.
    for (int number = 1; candidate.DirectoryExists(); ++number) {
        CAtlString numbered;
        numbered.Format(L"%s%d", name.GetString(), number);
        candidate = parent;
        candidate.AddDirectoryToPath(numbered);
    }
    return candidate;
}

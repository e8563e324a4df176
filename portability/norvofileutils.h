#ifndef NORVO_PORTABILITY_NORVOFILEUTILS_H
#define NORVO_PORTABILITY_NORVOFILEUTILS_H

// File and folder paths as values, with the queries the system makes of
// them. A path is one CAtlString, normalised on construction: every "\"
// becomes "/", then one trailing "/" goes ("/" itself becomes the empty path,
// which means "no path"). Every path reaches the file system as UTF-8.
// Copying, moving, deleting and reading files: CFileManipulator.
//
// Plain values, one thread at a time (the rule of CAtlString).

#include "portability/CAtlArray.h"
#include "portability/CAtlString.h"
#include "portability/CAtlStringA.h"

#include <cstdint>

// Characters that some platform rejects in a name: | > < ? * " and ":".
CAtlString FixFolderPathForPlatform(const CAtlString& path);
CAtlString FixFilePathForPlatform(const CAtlString& path);
// A second drive letter inside a path wins ("C:\x\D:\y" gives "D:\y").
void CleanupPathNameBecauseWindowsHasBugs(CAtlString& path);
bool FileNameIsValidForAllPlatforms(const CAtlString& name);
// A colon only as a drive colon: ":\" at index 1 and none from index 2 on.
bool FilePathIsValidForAllPlatforms(const CAtlString& path);
void FixFileNameInvalidCharacters(CAtlString& name);
void FixFilePathInvalidCharacters(CAtlString& path);

class CNorvoDirectoryPath;

class CNorvoFilePath
{
public:
    CNorvoFilePath() = default;
    explicit CNorvoFilePath(const CAtlString& path);

    CAtlString GetFilePathString() const { return m_path; }
    CAtlStringA GetFilePathStringA() const;  // UTF-8
    bool IsEmptyPath() const { return m_path.IsEmpty(); }
    void Empty() { m_path.Empty(); }
    bool IsEqualPath(const CNorvoFilePath& other) const;  // ignores case

    CAtlString GetFileName() const;
    CAtlStringA GetFileNameA() const;  // UTF-8
    CAtlString GetBaseFileName() const;
    CAtlString GetFileExtension() const;  // with its ".", or empty
    void RenameFileExtension(const CAtlString& ext);  // ext with its "."
    CNorvoDirectoryPath GetDirectoryPath() const;

    bool FileExists() const;  // any kind of entry counts
    bool IsDirectory() const;
    bool IsExecutable() const;
    bool CanFileBeWrittenTo() const;
    // 32-bit; 0xFFFFFFFF for a missing file, a folder, or a failure.
    unsigned int GetFileSize() const;
    uint32_t GetFileChecksum() const;  // CRC-32 of the bytes; 0 on failure
    int GetNumberOfDaysOld() const;    // since the last access

    bool IsURLShortCut() const;
    bool IsShortCut() const;
    // Takes the text after "file:" and two more characters; no decoding.
    bool createFromFileURL(CAtlString url);

    bool IsValidForCrossPlatform() const;
    void MakeValidForCrossPlatform(const CAtlString& replacement);
    static CAtlString MakeNameLegal(const CAtlString& name);
    // A free name in the temporary-file folder; empty when there is no such
    // folder. Creates nothing.
    static CNorvoFilePath CreateTempFileName(const CAtlString& ext, const CAtlString& prefix);

    static const CAtlString CS_TEMP_FILE_NAME_PREFIX;

private:
    CAtlString m_path;
};

class CNorvoDirectoryPath
{
public:
    CNorvoDirectoryPath() = default;
    explicit CNorvoDirectoryPath(const CAtlString& path);
    static CNorvoDirectoryPath CreateDirectoryPath(const CAtlString& path);

    CAtlString GetDirectoryPathString() const { return m_path; }
    CAtlStringA GetDirectoryPathStringA() const;  // UTF-8
    bool IsEmptyPath() const { return m_path.IsEmpty(); }
    void Empty() { m_path.Empty(); }
    bool IsEqualPath(const CNorvoDirectoryPath& other) const;  // ignores case

    void AddDirectoryToPath(const CAtlString& name);
    CNorvoFilePath CreateFilePath(const CAtlString& name) const;

    bool DirectoryExists() const;  // a plain file of that name counts too
    bool CanDirectoryBeWrittenTo() const;
    CAtlString GetLastDirectoryName() const;
    bool RemoveLastSubdirectoryFromPath();
    // Inside parent or equal to it, ignoring case; a prefix must end at a "/".
    bool IsSubdirectoryOf(const CNorvoDirectoryPath& parent) const;
    int GetNumberOfDaysOld() const;

    bool IsValidForCrossPlatform() const;
    void MakeValidForCrossPlatform();

    // name + ext, or name(<random number>)ext while that exists. Creates nothing.
    CNorvoFilePath CreateTempFileNameInDirectory(const CAtlString& name, const CAtlString& ext) const;

    // Appends the files (not folders, not names beginning with ".") whose
    // names match the fnmatch pattern. Names that are not valid UTF-8 are
    // skipped: no wide path could name them.
    void FindFilesInDirectory(const CAtlString& pattern, CAtlArray<CNorvoFilePath>& files) const;
    // Appends matching subfolders (links followed, each folder once per
    // descent), then sorts the whole array by last folder name.
    void ListSubDirectories(const CAtlString& pattern, CAtlArray<CNorvoDirectoryPath>& dirs,
                            bool recursive) const;
    static void SortPaths(CAtlArray<CNorvoDirectoryPath>& dirs);

    // "/tmp/<account>", created private to the user; empty when that fails.
    static CNorvoDirectoryPath GetTempDirectoryPath();
    static CNorvoDirectoryPath GetTempFileDirectoryPath();
    static void SetTempFileDirectoryPath(CNorvoDirectoryPath& path);
    // The folders below stay empty when the temporary folder is: never a
    // folder at the root. None of them is created.
    static CNorvoDirectoryPath GetNORVODirectoryPath();
    static CNorvoDirectoryPath GetQuilloTempDirectoryPath();
    static CNorvoDirectoryPath GetApplicationTempFileDirectoryPath(const CAtlString& application);
    static CNorvoDirectoryPath CreateUniqueSubDirectoryPath(const CNorvoDirectoryPath& parent,
                                                            const CAtlString& name);

    // Process-wide, unsynchronised: set before other threads use it.
    static CNorvoDirectoryPath my_GlobalTempFilePath;

private:
    CAtlString m_path;
};

#endif

#ifndef NORVO_PORTABILITY_CDIRECTORYMANIPULATOR_H
#define NORVO_PORTABILITY_CDIRECTORYMANIPULATOR_H

// Static functions that create, empty, remove and copy the folders that
// CNorvoDirectoryPath names. Hidden entries (names beginning with ".") are
// neither copied nor removed. The recursive removals never follow symbolic
// links: a link is removed itself, and what it points to stays untouched.

#include "portability/CAtlString.h"
#include "portability/WinBase.h"
#include "portability/norvofileutils.h"

class CDirectoryManipulator
{
public:
    CDirectoryManipulator() = delete;

    // Creates the missing parents too. True when the folder exists; false
    // when a plain file has its name.
    static bool CreateDirectory(const CNorvoDirectoryPath& path);
    // True when nothing is there; otherwise the folder must be empty.
    static bool RemoveDirectory(const CNorvoDirectoryPath& path);
    // Deletes the files FindFilesInDirectory(pattern) lists; true.
    static bool RemoveFilesFromDirectory(const CNorvoDirectoryPath& path, const CAtlString& pattern);
    static bool RemoveAllFilesAndSubDirectories(const CNorvoDirectoryPath& path);
    static bool RemoveDirectoryAndContents(const CNorvoDirectoryPath& path);
    // S_OK, or E_FAIL when the source is missing, when the target is the
    // source or lies inside it, or when a file could not be copied (moved).
    static HRESULT RecursivelyCopyDirectory(const CNorvoDirectoryPath& source,
                                            const CNorvoDirectoryPath& target, bool move);
};

#endif

#ifndef NORVO_PORTABILITY_CFILEMANIPULATOR_H
#define NORVO_PORTABILITY_CFILEMANIPULATOR_H

// Static functions that delete, copy, move, read and write the files that
// CNorvoFilePath names, and write and read the two shortcut formats.
// Results are Windows booleans or HRESULT-style codes (S_OK, E_INVALIDARG,
// E_FAIL, E_UNEXPECTED). Paths reach the file system as UTF-8.

#include "portability/CAtlString.h"
#include "portability/CAtlStringA.h"
#include "portability/WinBase.h"
#include "portability/norvofileutils.h"

#include <cstdio>

class CFileManipulator
{
public:
    CFileManipulator() = delete;

    static FILE* OpenFile(const CNorvoFilePath& path, const char* mode);
    // True when nothing is there. A read-only file is made writable first;
    // a symbolic link is removed itself, its target left as it is.
    static bool DeleteFile(const CNorvoFilePath& path);
    static BOOL CopyFileTo(const CNorvoFilePath& source, const CNorvoFilePath& target,
                           bool failIfExists);
    // Copies to the folder under the source's file name.
    static BOOL CopyFileTo(const CNorvoFilePath& source, const CNorvoDirectoryPath& folder,
                           bool failIfExists);
    static BOOL MoveFileTo(const CNorvoFilePath& source, const CNorvoFilePath& target);

    // The whole file into *buffer (new[]; the caller frees it with delete[]);
    // returns the bytes read. *buffer stays NULL when nothing was read.
    static unsigned int ReadFileIntoBuffer(const CNorvoFilePath& path, unsigned char** buffer);
    // Appends the file's bytes and a counted NUL to prefix (when given) or
    // to text's old contents (when prefix is NULL).
    static HRESULT ReadAsciiFileIntoAsciiString(const CNorvoFilePath& path, CAtlStringA& text,
                                                const char* prefix);
    // Truncates and writes count bytes; a failure at the final flush
    // (a full disk) is a failure too.
    static HRESULT WriteAsciiStringToFile(const CNorvoFilePath& path, const char* bytes,
                                          unsigned int count);

    // ".lnk": the target path as UTF-8, nothing before or after it.
    static HRESULT CreateShortcut(const CNorvoFilePath& link, const CNorvoFilePath& target);
    static CNorvoFilePath ResolveShortcut(const CNorvoFilePath& link);
    // ".url": "[InternetShortcut]\nURL=<url>\n", written only when link does
    // not exist yet. The URL is completed and loses any CR or LF.
    static HRESULT CreateURLShortcut(const CAtlString& url, const CNorvoFilePath& link);
    static CAtlString ResolveURLShortcut(const CNorvoFilePath& link);
};

#endif

#ifndef NORVO_PORTABILITY_SHLWAPI_H
#define NORVO_PORTABILITY_SHLWAPI_H

// The shell's path-string functions over POSIX paths: "/" is the separator,
// "\" an ordinary character. They work in place on NUL-terminated buffers of
// the caller; a buffer that a function lengthens holds MAX_PATH (260)
// characters, and a result that would not fit leaves the path unchanged and
// reports failure. The functions that touch the file system pass the path as
// UTF-8.

#include "portability/WinBase.h"

// Index of the last "." after the last "/", or -1 ("a/b.c" 3, "a.b/c" -1).
int GetExtensionIndex(const wchar_t* path);
int GetExtensionIndexA(const char* path);
// The extension's "." inside path, or NULL when there is none.
wchar_t* PathFindExtension(const wchar_t* path);
// Cuts the path at its extension's "."; returns that index, or -1.
int PathRemoveExtension(wchar_t* path);
int PathRemoveExtensionA(char* path);
// ext without its dot; false when the path has no extension or it would not fit.
BOOL PathRenameExtension(wchar_t* path, const wchar_t* ext);

BOOL PathFileExists(const wchar_t* path);   // any kind of entry counts
BOOL PathIsDirectory(const wchar_t* path);
BOOL PathIsExe(const wchar_t* path);        // the owner-execute bit, not the name

// Appends "/" unless present (an empty path becomes "/"); NULL when it would
// not fit, the path unchanged.
wchar_t* PathAddBackslash(wchar_t* path);
// Removes the trailing "/" run but never the first character; returns the end.
wchar_t* PathRemoveBackslash(wchar_t* path);
BOOL PathRemoveFileSpec(wchar_t* path);
// The last component; for "/a/b/" it is "b/", trailing run included.
wchar_t* PathFindFileName(const wchar_t* path);
char* PathFindFileNameA(const char* path);  // not provided: NULL
// path of at most 259 characters; false, path unchanged, when the joined
// text would not fit in MAX_PATH.
BOOL PathAppend(wchar_t* path, const wchar_t* more);
// Drops "." and resolves ".." against the component before it; dst holds
// at least as many characters as src. False only for an empty source.
BOOL PathCanonicalize(wchar_t* dst, const wchar_t* src);

#endif

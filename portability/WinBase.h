#ifndef NORVO_PORTABILITY_WINBASE_H
#define NORVO_PORTABILITY_WINBASE_H

// The Windows base-library calls the system's code makes, over POSIX.
// Paths are wide texts; they reach the file system as UTF-8. The file
// functions report failure by their result and leave errno as the system set
// it; none of them touches the last-error value.

#include <cstdint>
#include <ctime>
#include <cwchar>

typedef int BOOL;
typedef unsigned int DWORD;
typedef unsigned short WORD;
typedef void* HANDLE;
typedef void* HGLOBAL;
typedef int HRESULT;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#ifndef MAX_PATH
#define MAX_PATH 260
#endif

// HRESULT-style codes; the failures are negative.
#define S_OK ((HRESULT)0)
#define E_FAIL ((HRESULT)0x80004005u)
#define E_INVALIDARG ((HRESULT)0x80070057u)
#define E_UNEXPECTED ((HRESULT)0x8000FFFFu)

#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu
#define FILE_ATTRIBUTE_READONLY 0x1u
#define FILE_ATTRIBUTE_DIRECTORY 0x10u
#define FILE_ATTRIBUTE_NORMAL 0x80u

// A screen point; Windows keeps both coordinates in 32 bits.
typedef struct tagPOINT {
    int x;
    int y;
} POINT;

typedef struct _SYSTEMTIME {
    WORD wYear;
    WORD wMonth;        // 1-12
    WORD wDayOfWeek;    // 0 = Sunday
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
} SYSTEMTIME;

// Seconds since 1970 in the low word, not the Windows 100 ns unit.
typedef struct _FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME;

typedef struct _SECURITY_ATTRIBUTES {
    DWORD nLength;
    void* lpSecurityDescriptor;
    BOOL bInheritHandle;
} SECURITY_ATTRIBUTES;

typedef struct _WIN32_FIND_DATA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    wchar_t cFileName[MAX_PATH];
    wchar_t cAlternateFileName[14];
} WIN32_FIND_DATA;

// Last error: process-wide and shared by all threads, unsynchronised.
extern DWORD g_dwLastErrCode;
DWORD GetLastError();
void SetLastError(DWORD code);

// Time and clocks.
void Sleep(DWORD ms);        // the microseconds are taken in unsigned 32 bits
DWORD GetTickCount();        // wall-clock milliseconds since 1970, wrapped
void GetLocalTime(_SYSTEMTIME* time);
void GetSystemTime(_SYSTEMTIME* time);
BOOL SystemTimeToFileTime(const _SYSTEMTIME* time, _FILETIME* fileTime);

// Files and folders.
BOOL CreateDirectory(const wchar_t* path, _SECURITY_ATTRIBUTES* attributes);
BOOL RemoveDirectory(const wchar_t* path);
BOOL DeleteFile(const wchar_t* path);
// Never truncates the source: a target naming the same file fails.
BOOL CopyFile(const wchar_t* source, const wchar_t* target, bool failIfExists);
// Across file systems: copy, then remove the source only if the copy worked.
BOOL MoveFile(const wchar_t* source, const wchar_t* target);
// 0 for success, -1 for failure. The source must be a regular file.
int fast_copy(const char* source, const char* target);
DWORD GetFileAttributes(const wchar_t* path);
BOOL SetFileAttributes(const wchar_t* path, DWORD attributes);
int _waccess(const wchar_t* path, int mode);
HANDLE FindFirstFile(const wchar_t* path, _WIN32_FIND_DATA* data);  // searches nothing
BOOL FindNextFile(HANDLE handle, _WIN32_FIND_DATA* data);
BOOL FindClose(HANDLE handle);

// Wide-string copies. lstrcpyn copies at most n - 1 characters and always
// terminates (n >= 1).
wchar_t* lstrcpy(wchar_t* dst, const wchar_t* src);
wchar_t* lstrcat(wchar_t* dst, const wchar_t* src);
int lstrlen(const wchar_t* s);
wchar_t* lstrcpyn(wchar_t* dst, const wchar_t* src, int n);

// Global memory: stubs that do nothing and return 0.
HGLOBAL GlobalAlloc(unsigned int flags, size_t bytes);
void* GlobalLock(HGLOBAL memory);
BOOL GlobalUnlock(HGLOBAL memory);
size_t GlobalSize(HGLOBAL memory);
HGLOBAL GlobalFree(HGLOBAL memory);
unsigned int GlobalFlags(HGLOBAL memory);

// "/tmp/<account>/", created 0700 when the buffer can take it. Returns the
// length, or 0 when the account has no name or the folder is not a private
// directory of this user (a link, another owner, group or other write bit).
DWORD GetTempPath(DWORD size, wchar_t* buffer);
// out holds at least MAX_PATH characters. Creates no file.
unsigned int GetTempFileName(const wchar_t* path, const wchar_t* prefix, unsigned int unique,
                             wchar_t* out);
BOOL GetUserName(wchar_t* buffer, unsigned long* size);

#endif

/*
 * Maps the Windows base-library calls onto POSIX: each wide path is turned into UTF-8 by a
 * CUtf8Path and handed to the matching system call, and a path with no UTF-8 form fails before any
 * system call is made. Copies, moves between file systems and fast_copy all go through
 * copyRegularFile, which streams data with sendfile and falls back to read and write. The time
 * functions fill _SYSTEMTIME from gettimeofday, time, localtime_r and gmtime_r. GetTempPath builds
 * a per-account folder under /tmp and accepts it only after checking who owns it and who can write
 * to it.
 */
#include "portability/WinBase.h"

#include "portability/Shlwapi.h"
#include "portability/UTFUtils.h"
#include "portability/Utf8Path.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

// Only GetLastError and SetLastError read or write this value; the file functions below leave it
// as it is.
DWORD g_dwLastErrCode = 0;

namespace {

// Restores errno after close, so a caller still sees the cause of the earlier failure rather than
// any error from the close.
int closeKeepingErrno(int fd)
{
    const int saved = errno;
    const int result = ::close(fd);
    errno = saved;
    return result;
}

// write may store only part of the data; the loop keeps going until every byte is written,
// retrying on EINTR and failing on any other error.
bool writeAll(int fd, const char* data, size_t count)
{
    while (count > 0) {
        const ssize_t n = ::write(fd, data, count);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

// Plain read/write copy for file systems without sendfile support.
bool copyByReadWrite(int in, int out, off_t offset, off_t size)
{
    // sendfile with an offset pointer leaves the descriptor's own position where it was, so the
    // read loop must seek to the point sendfile had reached.
    if (::lseek(in, offset, SEEK_SET) < 0)
        return false;
    char buffer[1024];
    while (offset < size) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // A read of 0 before size is reached means the source ended early, which counts as a
        // failure.
        if (n <= 0)
            return false;
        if (!writeAll(out, buffer, static_cast<size_t>(n)))
            return false;
        offset += n;
    }
    return true;
}

// One sendfile call moves at most about 2 GiB, so loop until the whole size
// has been written.
bool copyContents(int in, int out, off_t size)
{
    off_t offset = 0;
    while (offset < size) {
        // Each call asks for at most 1 GiB; for example, a 3 GiB file takes at least three calls.
        const size_t chunk = static_cast<size_t>(std::min<off_t>(size - offset, 1 << 30));
        // sendfile advances offset itself, so the loop condition tracks progress with no separate
        // counter.
        const ssize_t n = ::sendfile(out, in, &offset, chunk);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // These errors mean sendfile cannot be used on these descriptors, so the copy goes on
            // with read and write from the offset already reached.
            if (errno == EINVAL || errno == ENOSYS)
                return copyByReadWrite(in, out, offset, size);
            return false;
        }
        if (n == 0)
            return false;  // the source shrank under us
    }
    return true;
}

// The copy behind fast_copy and CopyFile. Opens the target without
// truncating, and truncates only once its identity is known to differ from
// the source's (a hard link, a symbolic link or "a/../a" name the same file).
int copyRegularFile(const char* source, const char* target, bool exclusive)
{
    // Identical strings are refused at once; names that differ but reach the same file are caught
    // below by comparing device and inode.
    if (!source || !target || std::strcmp(source, target) == 0)
        return -1;
    // O_NONBLOCK keeps a FIFO from stalling the open; it is refused below.
    int in;
    do {
        in = ::open(source, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (in < 0 && errno == EINTR);
    if (in < 0)
        return -1;
    struct stat from;
    if (::fstat(in, &from) != 0) {
        closeKeepingErrno(in);
        return -1;
    }
    // Devices, FIFOs and directories are refused after the open, with errno set to EINVAL.
    if (!S_ISREG(from.st_mode)) {
        ::close(in);
        errno = EINVAL;
        return -1;
    }
    const int flags = O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY
        | (exclusive ? O_EXCL : 0);
    int out;
    do {
        // The source's permission bits apply only when the target is created; an existing target
        // keeps its own mode.
        out = ::open(target, flags, from.st_mode & 07777);
    } while (out < 0 && errno == EINTR);
    if (out < 0) {
        closeKeepingErrno(in);
        return -1;
    }
    struct stat to;
    bool ok = ::fstat(out, &to) == 0;
    // Device and inode are compared only after the target is open and before anything is
    // truncated, so a target that is the source is never emptied.
    if (ok && to.st_dev == from.st_dev && to.st_ino == from.st_ino) {
        errno = EINVAL;
        ok = false;
    }
    // Only a regular target is truncated; a target of any other type is written as it is.
    if (ok && S_ISREG(to.st_mode))
        ok = ::ftruncate(out, 0) == 0;
    if (ok)
        ok = copyContents(in, out, from.st_size);
    // Errors that are only reported at close also make the copy fail.
    if (::close(out) != 0)
        ok = false;
    closeKeepingErrno(in);
    return ok ? 0 : -1;
}

void fillSystemTime(const struct tm& parts, WORD milliseconds, _SYSTEMTIME* time)
{
    // tm_year counts from 1900 and tm_mon from 0, while _SYSTEMTIME holds the full year and months
    // 1 to 12.
    time->wYear = static_cast<WORD>(parts.tm_year + 1900);
    time->wMonth = static_cast<WORD>(parts.tm_mon + 1);
    time->wDayOfWeek = static_cast<WORD>(parts.tm_wday);
    time->wDay = static_cast<WORD>(parts.tm_mday);
    time->wHour = static_cast<WORD>(parts.tm_hour);
    time->wMinute = static_cast<WORD>(parts.tm_min);
    time->wSecond = static_cast<WORD>(parts.tm_sec);
    time->wMilliseconds = milliseconds;
}

// The account name of the real user, or empty when there is none.
std::string accountName()
{
    // sysconf may return -1 when there is no limit; the buffer then starts at 1024 bytes.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 1024);
    struct passwd entry;
    struct passwd* found = nullptr;
    for (;;) {
        const int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
        // On ERANGE the buffer doubles, up to 1 MiB; past that size the error ends the lookup with
        // an empty name.
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc != 0 || !found || !found->pw_name)
            return std::string();
        return std::string(found->pw_name);
    }
}

// Accepts the per-user temporary folder only when it is what we would have
// made: a real directory (not a link), ours, writable by nobody else.
bool makePrivateDirectory(const char* path)
{
    // An existing folder is accepted here and then checked below; lstat makes sure a symbolic link
    // at this name is refused rather than followed.
    if (::mkdir(path, 0700) != 0 && errno != EEXIST)
        return false;
    struct stat info;
    if (::lstat(path, &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::getuid()
        && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

DWORD GetLastError()
{
    return g_dwLastErrCode;
}

void SetLastError(DWORD code)
{
    g_dwLastErrCode = code;
}

// ms * 1000 is formed in unsigned 32 bits; for example, 2000 ms becomes 2000000 microseconds.
void Sleep(DWORD ms)
{
    ::usleep(static_cast<useconds_t>(static_cast<uint32_t>(ms * 1000u)));
}

DWORD GetTickCount()
{
    struct timeval now;
    ::gettimeofday(&now, nullptr);
    // The full milliseconds since 1970 are computed in 64 bits and only the low 32 bits are
    // returned.
    const uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u
        + static_cast<uint64_t>(now.tv_usec) / 1000u;
    return static_cast<DWORD>(ms);
}

void GetLocalTime(_SYSTEMTIME* time)
{
    if (!time)
        return;
    struct timeval now;
    ::gettimeofday(&now, nullptr);
    const time_t seconds = now.tv_sec;
    struct tm parts;
    if (!::localtime_r(&seconds, &parts))
        return;
    // The milliseconds come from the same gettimeofday reading as the seconds, so the two parts
    // always agree.
    fillSystemTime(parts, static_cast<WORD>(now.tv_usec / 1000), time);
}

void GetSystemTime(_SYSTEMTIME* time)
{
    if (!time)
        return;
    const time_t seconds = ::time(nullptr);
    struct tm parts;
    if (!::gmtime_r(&seconds, &parts))
        return;
    // time() has whole-second resolution, so wMilliseconds is always 0 here.
    fillSystemTime(parts, 0, time);
}

BOOL SystemTimeToFileTime(const _SYSTEMTIME* time, _FILETIME* fileTime)
{
    if (!time || !fileTime)
        return FALSE;
    struct tm parts = {};
    parts.tm_year = time->wYear - 1900;
    parts.tm_mon = time->wMonth - 1;
    parts.tm_wday = time->wDayOfWeek;
    parts.tm_mday = time->wDay;
    parts.tm_hour = time->wHour;
    parts.tm_min = time->wMinute;
    parts.tm_sec = time->wSecond;
    // With tm_isdst at -1, mktime works out daylight saving itself; tm_wday is ignored by mktime.
    parts.tm_isdst = -1;  // read the fields as local time
    const time_t seconds = ::mktime(&parts);
    // mktime returns -1 when the fields cannot be represented, and that is rejected here.
    if (seconds < 0)
        return FALSE;
    // The seconds are truncated to 32 bits and the high word is always 0, as the _FILETIME comment
    // in the header describes.
    fileTime->dwLowDateTime = static_cast<DWORD>(seconds);
    fileTime->dwHighDateTime = 0;
    return TRUE;
}

BOOL CreateDirectory(const wchar_t* path, _SECURITY_ATTRIBUTES*)
{
    const CUtf8Path bytes(path);
    // The mode 0777 is reduced by the process umask; the security attributes are ignored.
    return bytes.isValid() && ::mkdir(bytes.c_str(), 0777) == 0;
}

BOOL RemoveDirectory(const wchar_t* path)
{
    const CUtf8Path bytes(path);
    return bytes.isValid() && ::rmdir(bytes.c_str()) == 0;
}

BOOL DeleteFile(const wchar_t* path)
{
    const CUtf8Path bytes(path);
    return bytes.isValid() && ::unlink(bytes.c_str()) == 0;
}

int fast_copy(const char* source, const char* target)
{
    return copyRegularFile(source, target, false);
}

BOOL CopyFile(const wchar_t* source, const wchar_t* target, bool failIfExists)
{
    // The same wide text for source and target fails here, before any conversion is done.
    if (!source || !target || std::wcscmp(source, target) == 0)
        return FALSE;
    const CUtf8Path from(source);
    const CUtf8Path to(target);
    if (!from.isValid() || !to.isValid())
        return FALSE;
    // This check gives an early failure; O_EXCL in copyRegularFile still refuses a target that
    // appears after it.
    if (failIfExists && ::access(to.c_str(), F_OK) == 0)
        return FALSE;
    return copyRegularFile(from.c_str(), to.c_str(), failIfExists) == 0;
}

BOOL MoveFile(const wchar_t* source, const wchar_t* target)
{
    if (!source || !target)
        return FALSE;
    // Moving a path onto its own identical text counts as success and changes nothing.
    if (std::wcscmp(source, target) == 0)
        return TRUE;
    const CUtf8Path from(source);
    const CUtf8Path to(target);
    if (!from.isValid() || !to.isValid())
        return FALSE;
    if (::rename(from.c_str(), to.c_str()) == 0)
        return TRUE;
    // Only a move across file systems falls back to copying; every other rename error is returned
    // as failure.
    if (errno != EXDEV)
        return FALSE;
    if (copyRegularFile(from.c_str(), to.c_str(), false) != 0)
        return FALSE;
    // The copy is complete; a source that cannot be removed leaves two files,
    // never none.
    ::unlink(from.c_str());
    return TRUE;
}

DWORD GetFileAttributes(const wchar_t* path)
{
    const CUtf8Path bytes(path);
    struct stat info;
    if (!bytes.isValid() || ::stat(bytes.c_str(), &info) != 0)
        return INVALID_FILE_ATTRIBUTES;
    DWORD attributes = 0;
    // Only the directory and read-only flags are derived; with neither set, the result is
    // FILE_ATTRIBUTE_NORMAL.
    if (S_ISDIR(info.st_mode))
        attributes |= FILE_ATTRIBUTE_DIRECTORY;
    // Read-only means nobody has a write bit, for example mode 0444; a file with mode 0644 is not
    // read-only.
    if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        attributes |= FILE_ATTRIBUTE_READONLY;
    return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

BOOL SetFileAttributes(const wchar_t* path, DWORD attributes)
{
    const CUtf8Path bytes(path);
    struct stat info;
    if (!bytes.isValid() || ::stat(bytes.c_str(), &info) != 0)
        return FALSE;
    const mode_t mode = info.st_mode & 07777;
    const mode_t writeBits = S_IWUSR | S_IWGRP | S_IWOTH;
    // FILE_ATTRIBUTE_NORMAL adds the user and group write bits, and only when no write bit is set
    // at all; any other value without FILE_ATTRIBUTE_READONLY changes nothing and returns TRUE.
    if (attributes == FILE_ATTRIBUTE_NORMAL) {
        if ((mode & writeBits) == 0)
            return ::chmod(bytes.c_str(), mode | S_IWUSR | S_IWGRP) == 0;
    } else if (attributes & FILE_ATTRIBUTE_READONLY) {
        if (mode & writeBits)
            return ::chmod(bytes.c_str(), mode & ~writeBits) == 0;
    }
    return TRUE;
}

int _waccess(const wchar_t* path, int mode)
{
    const CUtf8Path bytes(path);
    // A path with no UTF-8 form fails like a bad argument, with errno set to EINVAL and -1
    // returned.
    if (!bytes.isValid()) {
        errno = EINVAL;
        return -1;
    }
    return ::access(bytes.c_str(), mode);
}

HANDLE FindFirstFile(const wchar_t*, _WIN32_FIND_DATA*)
{
    return INVALID_HANDLE_VALUE;
}

BOOL FindNextFile(HANDLE, _WIN32_FIND_DATA*)
{
    return -1;
}

BOOL FindClose(HANDLE)
{
    return 1;
}

wchar_t* lstrcpy(wchar_t* dst, const wchar_t* src)
{
    return std::wcscpy(dst, src);
}

wchar_t* lstrcat(wchar_t* dst, const wchar_t* src)
{
    return std::wcscat(dst, src);
}

int lstrlen(const wchar_t* s)
{
    return static_cast<int>(std::wcslen(s));
}

wchar_t* lstrcpyn(wchar_t* dst, const wchar_t* src, int n)
{
    // For n below 1 nothing is written, not even a terminator.
    if (n < 1)
        return dst;
    int i = 0;
    // Copies at most n - 1 characters and then terminates; for example, n = 3 with "abcd" gives
    // "ab".
    for (; i < n - 1 && src[i] != L'\0'; ++i)
        dst[i] = src[i];
    dst[i] = L'\0';
    return dst;
}

HGLOBAL GlobalAlloc(unsigned int, size_t)
{
    return nullptr;
}

void* GlobalLock(HGLOBAL)
{
    return nullptr;
}

BOOL GlobalUnlock(HGLOBAL)
{
    return 0;
}

size_t GlobalSize(HGLOBAL)
{
    return 0;
}

HGLOBAL GlobalFree(HGLOBAL)
{
    return nullptr;
}

unsigned int GlobalFlags(HGLOBAL)
{
    return 0;
}

DWORD GetTempPath(DWORD size, wchar_t* buffer)
{
    const std::string name = accountName();
    if (name.empty())
        return 0;
    // For an account named ann this gives "/tmp/ann/", 9 characters, so size must be at least 10
    // for the folder to be made and copied.
    const std::string path = "/tmp/" + name + "/";
    wchar_t* wide = makeWCA32fromCA(path.c_str());
    if (!wide)
        return 0;
    const size_t length = std::wcslen(wide);
    // When the buffer is too small or null, the length is still returned but nothing is created or
    // copied.
    DWORD result = static_cast<DWORD>(length);
    if (size > length && buffer) {
        // Without the trailing "/": with it, lstat would follow a link.
        const std::string folder = path.substr(0, path.size() - 1);
        if (makePrivateDirectory(folder.c_str()))
            std::wmemcpy(buffer, wide, length + 1);
        else
            result = 0;
    }
    free(wide);
    return result;
}

unsigned int GetTempFileName(const wchar_t* path, const wchar_t* prefix, unsigned int unique,
                             wchar_t* out)
{
    // A missing path becomes "/"; a slash is added only when the path does not already end with
    // one.
    std::wstring base = path ? path : L"";
    if (base.empty() || base.back() != L'/')
        base += L'/';
    // At most the first three characters of the prefix are used; for example, path "/t", prefix
    // "imgx" and unique 7 give "/t/img7".
    if (prefix)
        base.append(prefix, std::min<size_t>(std::wcslen(prefix), 3));
    for (;;) {
        std::wstring name = base + std::to_wstring(unique);
        // MAX_PATH counts the terminator, so a name of 260 characters or more is cut to 259.
        const bool fits = name.size() < MAX_PATH;
        if (!fits)
            name.resize(MAX_PATH - 1);
        std::wmemcpy(out, name.c_str(), name.size() + 1);
        // A cut name no longer carries the number: stepping it would test the
        // same name for ever.
        if (!fits || !PathFileExists(out))
            return unique;
        // Steps to the next number until a name is free, for example "/t/img7" and then "/t/img8";
        // unsigned wrap-around is allowed.
        ++unique;
    }
}

BOOL GetUserName(wchar_t* buffer, unsigned long* size)
{
    if (!size)
        return FALSE;
    // The name comes only from LOGNAME; when it is unset, the result is an empty name whose
    // required size is 1.
    const char* logname = ::getenv("LOGNAME");
    wchar_t* name = makeWCA32fromCA(logname ? logname : "");
    if (!name)
        return FALSE;
    const size_t length = std::wcslen(name);
    BOOL ok = FALSE;
    // *size is changed only on success, and then it includes the terminator.
    if (length < *size && buffer) {
        std::wmemcpy(buffer, name, length + 1);
        *size = static_cast<unsigned long>(length + 1);
        ok = TRUE;
    }
    free(name);
    return ok;
}

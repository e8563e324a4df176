/*
 * Implements the path helpers by scanning NUL-terminated buffers for "/" and ".". One template
 * finds the extension index for both character widths, and the extension functions build on that
 * index. Edits write a new terminator in place, and those that lengthen the text check the new
 * length against MAX_PATH before they write anything. The file-system checks first convert the
 * path to UTF-8 through CUtf8Path. PathCanonicalize splits the text at each "/" and rebuilds it
 * from right to left.
 */
#include "portability/Shlwapi.h"

#include "portability/Utf8Path.h"

#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Keeps the index of the latest dot and forgets it at each slash, so only a dot in the last name
// counts. A leading dot counts too: ".bashrc" gives 0. A null path gives -1.
template <typename Char>
int extensionIndex(const Char* path, Char dot, Char slash)
{
    if (!path)
        return -1;
    int found = -1;
    for (int i = 0; path[i] != 0; ++i) {
        if (path[i] == dot)
            found = i;
        else if (path[i] == slash)
            found = -1;
    }
    return found;
}

// A path that CUtf8Path cannot convert reports false without calling stat().
bool statPath(const wchar_t* path, struct stat* info)
{
    const CUtf8Path bytes(path);
    return bytes.isValid() && ::stat(bytes.c_str(), info) == 0;
}

}  // namespace

int GetExtensionIndex(const wchar_t* path)
{
    return extensionIndex<wchar_t>(path, L'.', L'/');
}

int GetExtensionIndexA(const char* path)
{
    return extensionIndex<char>(path, '.', '/');
}

wchar_t* PathFindExtension(const wchar_t* path)
{
    const int index = GetExtensionIndex(path);
    return index < 0 ? nullptr : const_cast<wchar_t*>(path) + index;
}

int PathRemoveExtension(wchar_t* path)
{
    const int index = GetExtensionIndex(path);
    if (index >= 0)
        path[index] = L'\0';
    return index;
}

int PathRemoveExtensionA(char* path)
{
    const int index = GetExtensionIndexA(path);
    if (index >= 0)
        path[index] = '\0';
    return index;
}

BOOL PathRenameExtension(wchar_t* path, const wchar_t* ext)
{
    const int index = GetExtensionIndex(path);
    if (index < 0)
        return FALSE;
    const size_t length = ext ? std::wcslen(ext) : 0;
    // The 2 counts the kept dot and the terminator: with index 250 and an 8-character ext, the
    // text ends at 258 and its NUL at 259, which fits.
    if (static_cast<size_t>(index) + length + 2 > MAX_PATH)
        return FALSE;
    // Writes after the kept dot, so a null or empty ext turns "a.txt" into "a.".
    std::wmemcpy(path + index + 1, ext ? ext : L"", length);
    path[index + 1 + length] = L'\0';
    return TRUE;
}

BOOL PathFileExists(const wchar_t* path)
{
    const CUtf8Path bytes(path);
    return bytes.isValid() && ::access(bytes.c_str(), F_OK) == 0;
}

BOOL PathIsDirectory(const wchar_t* path)
{
    struct stat info;
    return statPath(path, &info) && S_ISDIR(info.st_mode);
}

BOOL PathIsExe(const wchar_t* path)
{
    struct stat info;
    return statPath(path, &info) && (info.st_mode & S_IXUSR) != 0;
}

wchar_t* PathAddBackslash(wchar_t* path)
{
    const size_t length = std::wcslen(path);
    if (length > 0 && path[length - 1] == L'/')
        return path;
    // Needs room for the "/" at length and the NUL after it: 258 characters fit, 259 do not.
    if (length + 1 >= MAX_PATH)
        return nullptr;
    path[length] = L'/';
    path[length + 1] = L'\0';
    return path;
}

wchar_t* PathRemoveBackslash(wchar_t* path)
{
    size_t length = std::wcslen(path);
    if (length == 0)
        return path;
    // Stopping at length 1 keeps a lone "/". "a//" becomes "a", and the returned pointer is its
    // terminator at index 1.
    while (length > 1 && path[length - 1] == L'/')
        --length;
    path[length] = L'\0';
    return path + length;
}

BOOL PathRemoveFileSpec(wchar_t* path)
{
    size_t length = std::wcslen(path);
    if (length == 0)
        return FALSE;
    // With a trailing run, only that run goes, so "a/b/" keeps "b" and becomes "a/b". A path of
    // slashes alone becomes empty.
    if (path[length - 1] == L'/') {
        while (length > 0 && path[length - 1] == L'/')
            --length;
        path[length] = L'\0';
        return TRUE;
    }
    const wchar_t* slash = std::wcsrchr(path, L'/');
    path[slash ? slash - path : 0] = L'\0';
    return TRUE;
}

wchar_t* PathFindFileName(const wchar_t* path)
{
    wchar_t* text = const_cast<wchar_t*>(path);
    const size_t length = std::wcslen(path);
    if (length == 0)
        return text;
    size_t end = length;
    while (end > 0 && path[end - 1] == L'/')
        --end;
    if (end == 0)
        return text + 1;  // only slashes
    for (size_t i = end; i > 0; --i) {
        if (path[i - 1] == L'/')
            return text + i;
    }
    return text;
}

char* PathFindFileNameA(const char*)
{
    return nullptr;
}

BOOL PathAppend(wchar_t* path, const wchar_t* more)
{
    const size_t length = std::wcslen(path);
    if (length > MAX_PATH - 1)
        return FALSE;
    const wchar_t* tail = more ? more : L"";
    const size_t tailLength = std::wcslen(tail);
    // A separator is added only when neither side brings one. When both do, both stay, so "a/" and
    // "/b" give "a//b".
    const bool separator = !(length > 0 && path[length - 1] == L'/') && tail[0] != L'/';
    const size_t total = length + (separator ? 1 : 0) + tailLength;
    // A cut result would name another file: refuse it instead.
    if (total > MAX_PATH - 1)
        return FALSE;
    wchar_t* out = path + length;
    if (separator)
        *out++ = L'/';
    std::wmemcpy(out, tail, tailLength);
    out[tailLength] = L'\0';
    return TRUE;
}

BOOL PathCanonicalize(wchar_t* dst, const wchar_t* src)
{
    if (!src || src[0] == L'\0')
        return FALSE;
    const std::wstring source(src);
    std::vector<std::wstring> components;
    size_t start = 0;
    for (;;) {
        const size_t slash = source.find(L'/', start);
        components.push_back(source.substr(start, slash == std::wstring::npos ? slash : slash - start));
        if (slash == std::wstring::npos)
            break;
        start = slash + 1;
    }
    // Walk from the end so that each ".." knows how many names it cancels.
    std::vector<std::wstring> kept;  // pieces in reverse order
    int skip = 0;
    // Index 0, the text before the first slash, is handled after the loop. For "a/b/../c" the loop
    // keeps "/c", the ".." cancels "b", and "a" is put last, giving "a/c".
    for (size_t i = components.size(); i-- > 1;) {
        const std::wstring& name = components[i];
        if (name.empty()) {
            if (skip > 0)
                --skip;
            else
                kept.push_back(L"/");
        } else if (name == L".") {
            // dropped with its "/"
        } else if (name == L"..") {
            ++skip;
        } else if (skip > 0) {
            --skip;
        } else {
            kept.push_back(L"/" + name);
        }
    }
    // An absolute path leaves components[0] empty, so its leading slash comes from the "/" joined
    // to the next name.
    if (!components[0].empty() && skip == 0)
        kept.push_back(components[0]);
    std::wstring result;
    for (size_t i = kept.size(); i-- > 0;)
        result += kept[i];
    // Each kept piece is a "/" and name taken from src, so the result is never longer than src,
    // the size the header asks of dst.
    std::wmemcpy(dst, result.c_str(), result.size() + 1);
    return TRUE;
}

#ifndef NORVO_PORTABILITY_UTF8PATH_H
#define NORVO_PORTABILITY_UTF8PATH_H

#include <cstdio>

// The one road from a wide path to the bytes the file system is given: UTF-8,
// whatever the locale. A path holding a surrogate value has no UTF-8 form;
// such a path is invalid and every call on it must fail.
class CUtf8Path
{
public:
    explicit CUtf8Path(const wchar_t* path);
    ~CUtf8Path();
    CUtf8Path(const CUtf8Path&) = delete;
    CUtf8Path& operator=(const CUtf8Path&) = delete;

    bool isValid() const { return m_bytes != nullptr; }
    // NUL-terminated UTF-8; nullptr when invalid.
    const char* c_str() const { return m_bytes; }

    // True when a name read from the file system is valid UTF-8 that a wide
    // path can name again. Other names cannot be reached through this layer,
    // so listings skip them rather than shorten them into another name.
    static bool isNameableName(const char* name);

    // fopen of the path's UTF-8 form; NULL for an invalid path.
    static FILE* openFile(const wchar_t* path, const char* mode);

private:
    char* m_bytes;
};

#endif

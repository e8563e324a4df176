#include "portability/Utf8Path.h"

#include "portability/UTFUtils.h"

#include <cstdlib>
#include <cstring>

CUtf8Path::CUtf8Path(const wchar_t* path)
    : m_bytes(path ? makeCAfromWCA32(path) : nullptr)
{
}

CUtf8Path::~CUtf8Path()
{
    free(m_bytes);
}

bool CUtf8Path::isNameableName(const char* name)
{
    if (!name)
        return false;
    // Decoding stops at the first bad sequence and encoding refuses
    // surrogates, so only a clean name comes back byte for byte.
    wchar_t* wide = makeWCA32fromCA(name);
    if (!wide)
        return false;
    char* again = makeCAfromWCA32(wide);
    const bool same = again && std::strcmp(again, name) == 0;
    free(again);
    free(wide);
    return same;
}

FILE* CUtf8Path::openFile(const wchar_t* path, const char* mode)
{
    const CUtf8Path bytes(path);
    return bytes.isValid() && mode ? std::fopen(bytes.c_str(), mode) : nullptr;
}

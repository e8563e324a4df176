/*
 * Gives the class library services fixed, minimal behaviour. Trace calls ignore their arguments,
 * the module state is null, and an address counts as valid when it is non-null. Resource strings
 * come from a small built-in table, which AfxLoadString copies out, truncated to fit.
 */
#include "portability/AfxServices.h"

#include <cwchar>

void ATLTRACE(const char*, ...)
{
}

void ATLTRACE(const wchar_t*, ...)
{
}

AFX_MODULE_STATE* AfxGetStaticModuleState()
{
    return nullptr;
}

bool AtlIsValidAddress(const void* p, size_t, bool)
{
    return p != nullptr;
}

bool AfxIsValidAddress(const void* p, size_t, bool)
{
    return p != nullptr;
}

namespace {

const wchar_t* resourceText(unsigned id)
{
    switch (id) {
    case 0xF021: return L"Operation not supported";
    case 0xF022: return L"Resource not found";
    case 0xF023: return L"Out of memory";
    case 0xF024: return L"User cannot perform operation";
    case 0xF025: return L"Invalid argument";
    default: return L"Unknown error";
    }
}

} // namespace

int AfxLoadString(unsigned id, wchar_t* buffer, unsigned size)
{
    if (size == 0)
        return 0;
    const wchar_t* text = resourceText(id);
    size_t count = std::wcslen(text);
    // size - 1 leaves room for the terminator: size 4 with "Out of memory" copies "Out" and writes
    // L'\0' at index 3.
    if (count > size - 1)
        count = size - 1;
    std::wmemcpy(buffer, text, count);
    buffer[count] = L'\0';
    return static_cast<int>(count);
}

#include "portability/UniCharUtils.h"

#include <cwchar>

namespace {
// The longest result, a negative decimal or an 11-digit octal number, and its NUL.
const size_t kItowBufferLength = 12;
} // namespace

int _wtoi(const wchar_t* text)
{
    return static_cast<int>(wcstol(text, nullptr, 0));
}

float _wcstof(const wchar_t* text)
{
    return wcstof(text, nullptr);
}

wchar_t* _itow(int value, wchar_t* buffer, int radix)
{
    if (!buffer)
        return nullptr;
    switch (radix) {
    case 10: swprintf(buffer, kItowBufferLength, L"%d", value); break;
    case 16: swprintf(buffer, kItowBufferLength, L"%x", static_cast<unsigned int>(value)); break;
    case 8: swprintf(buffer, kItowBufferLength, L"%o", static_cast<unsigned int>(value)); break;
    default: return nullptr;
    }
    return buffer;
}

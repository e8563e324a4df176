/*
 * Length and copy helpers for wide text, where the ...Any ones are written out and the ...W ones
 * forward to the C library, plus four conversions into newly allocated buffers: the locale ones
 * measure and then convert into an exact buffer, and the UTF ones size by a per-character bound.
 */
#include "messaging/StringFunctions.h"

#include "portability/UTFUtils.h"

#include <cstring>
#include <cwchar>

size_t StringLenAny(const wchar_t* text)
{
    return text ? std::wcslen(text) : 0;
}

size_t StringLenW(const wchar_t* text)
{
    return std::wcslen(text);
}

wchar_t* StringCopyAny(wchar_t* destination, const wchar_t* source)
{
    wchar_t* target = destination;
    // The test comes after the assignment, so the terminator is copied before the loop ends.
    while ((*target++ = *source++) != L'\0') {
    }
    return destination;
}

wchar_t* StringCopyW(wchar_t* destination, const wchar_t* source)
{
    return std::wcscpy(destination, source);
}

wchar_t* StringNCopyAny(wchar_t* destination, const wchar_t* source, unsigned int count)
{
    unsigned int i = 0;
    for (; i < count && source[i] != L'\0'; ++i)
        destination[i] = source[i];
    // Pads the rest with zeros: source "ab" with count 4 gives a, b, 0, 0.
    for (; i < count; ++i)
        destination[i] = L'\0';
    return destination;
}

wchar_t* StringNCopyW(wchar_t* destination, const wchar_t* source, unsigned int count)
{
    return std::wcsncpy(destination, source, count);
}

void UnicodeToMultiByte(const wchar_t* text, char** out)
{
    *out = nullptr;
    if (!text)
        return;
    std::mbstate_t state{};
    const wchar_t* source = text;
    // With a null destination only the byte count is returned, excluding the terminator; -1 means
    // some character has no form in the current locale.
    const size_t length = std::wcsrtombs(nullptr, &source, 0, &state);
    if (length == static_cast<size_t>(-1))
        return;
    char* buffer = new char[length + 1];
    state = std::mbstate_t{};
    source = text;
    std::wcsrtombs(buffer, &source, length + 1, &state);
    buffer[length] = '\0';
    *out = buffer;
}

void MultiByteToUnicode(const char* text, wchar_t** out)
{
    *out = nullptr;
    if (!text)
        return;
    std::mbstate_t state{};
    const char* source = text;
    const size_t length = std::mbsrtowcs(nullptr, &source, 0, &state);
    if (length == static_cast<size_t>(-1))
        return;
    wchar_t* buffer = new wchar_t[length + 1];
    state = std::mbstate_t{};
    source = text;
    std::mbsrtowcs(buffer, &source, length + 1, &state);
    buffer[length] = L'\0';
    *out = buffer;
}

void UnicodeToUTF8(const wchar_t* text, char** out)
{
    *out = nullptr;
    if (!text)
        return;
    const size_t length = std::wcslen(text);
    // UTF-8 needs at most four bytes per UTF-32 value, and the limit 5 * length leaves room for
    // the terminator: 3 characters get 20 bytes, of which at most 15 are written.
    char* buffer = new char[5 * length + 5];
    const wchar_t* source = text;
    UTF8* target = reinterpret_cast<UTF8*>(buffer);
    ConvertUTF32toUTF8(&source, text + length, &target, target + 5 * length, strictConversion);
    *target = '\0';
    *out = buffer;
}

void UTF8ToUnicode(const char* text, wchar_t** out)
{
    *out = nullptr;
    if (!text)
        return;
    const size_t length = std::strlen(text);
    // Each decoded character takes at least one byte, so length slots are enough, and the limit
    // buffer + length keeps one slot for the terminator.
    wchar_t* buffer = new wchar_t[length + 1];
    const UTF8* source = reinterpret_cast<const UTF8*>(text);
    wchar_t* target = buffer;
    ConvertUTF8toUTF32(&source, source + length, &target, buffer + length);
    *target = L'\0';
    *out = buffer;
}

#ifndef MESSAGING_STRINGFUNCTIONS_H
#define MESSAGING_STRINGFUNCTIONS_H

// Wide-string length and copy functions, and the conversions between wide
// text (UTF-32 wchar_t), the current locale's multibyte text and UTF-8 that
// the serializer and the exceptions use.
//
// Every buffer returned through an out-parameter is allocated with array new
// and released by the caller with array delete. Each conversion first sets
// *out to null, and leaves it null when there is nothing to convert.

#include <cstddef>

// Characters before the terminator; 0 for null.
size_t StringLenAny(const wchar_t* text);
// wcslen; text must not be null.
size_t StringLenW(const wchar_t* text);
// Copies the characters and the terminator; returns destination.
wchar_t* StringCopyAny(wchar_t* destination, const wchar_t* source);
wchar_t* StringCopyW(wchar_t* destination, const wchar_t* source);
// As wcsncpy: exactly count characters are written, padded with 0, and no
// terminator is written when the text has count characters or more.
wchar_t* StringNCopyAny(wchar_t* destination, const wchar_t* source, unsigned int count);
wchar_t* StringNCopyW(wchar_t* destination, const wchar_t* source, unsigned int count);

// Current-locale conversions (a fresh conversion state per call); *out stays
// null when the text is null or does not convert.
void UnicodeToMultiByte(const wchar_t* text, char** out);
void MultiByteToUnicode(const char* text, wchar_t** out);

// Strict UTF-8 encoding; stops at the first surrogate value, keeping what
// was converted before it. An empty text gives a buffer holding only the
// terminator.
void UnicodeToUTF8(const wchar_t* text, char** out);
// UTF-8 decoding; stops at the first illegal or truncated sequence.
void UTF8ToUnicode(const char* text, wchar_t** out);

#endif // MESSAGING_STRINGFUNCTIONS_H

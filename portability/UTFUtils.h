#ifndef PORTABILITY_UTFUTILS_H
#define PORTABILITY_UTFUTILS_H

// Conversion of text between UTF-8, UTF-16 and UTF-32 (the wchar_t of this
// platform), and between wide text and the byte encoding of the current locale.
//
// - The code-unit converters never depend on the locale. They return a
//   ConversionResult and leave both start pointers where they stopped: on a
//   full target or an illegal value, at the unit that was not converted.
// - The buffer functions size, allocate (malloc; release with free) and call
//   the converters. A text they cannot convert gives NULL or a shorter count.
// - The locale shims keep the Windows signatures but convert with the
//   system library in the current LC_CTYPE locale; the code page, the flags
//   and the default character are ignored.
//
// Everything here is re-entrant. No function writes past the target end or
// the destination length it is given.

#include <cstddef>

#include "portability/CAtlStringA.h"

static_assert(sizeof(wchar_t) == 4, "wide text is UTF-32 on this platform");

typedef unsigned int UTF32;
typedef unsigned short UTF16;
typedef unsigned char UTF8;

enum ConversionResult : int {
    conversionOK = 0,    // the whole source was converted
    sourceExhausted = 1, // the source ends inside a multi-byte sequence
    targetExhausted = 2, // the target is full
    sourceIllegal = 3    // the source holds an illegal value or sequence
};

enum ConversionFlags : int {
    strictConversion = 0,
    lenientConversion = 1 // any non-zero value is lenient
};

// Code-unit converters.
ConversionResult ConvertUTF32toUTF8(const UTF32** sourceStart, const UTF32* sourceEnd,
                                    UTF8** targetStart, UTF8* targetEnd, ConversionFlags flags);
ConversionResult ConvertUTF8toUTF32(const UTF8** sourceStart, const UTF8* sourceEnd,
                                    UTF32** targetStart, UTF32* targetEnd);
ConversionResult ConvertUTF32toUTF16(const UTF32** sourceStart, const UTF32* sourceEnd,
                                     UTF16** targetStart, UTF16* targetEnd, ConversionFlags flags);
ConversionResult ConvertUTF16toUTF32(const UTF16** sourceStart, const UTF16* sourceEnd,
                                     UTF32** targetStart, UTF32* targetEnd, ConversionFlags flags);
ConversionResult ConvertUTF16toUTF8(const UTF16** sourceStart, const UTF16* sourceEnd,
                                    UTF8** targetStart, UTF8* targetEnd, ConversionFlags flags);
ConversionResult ConvertUTF8toUTF16(const UTF8** sourceStart, const UTF8* sourceEnd,
                                    UTF16** targetStart, UTF16* targetEnd, ConversionFlags flags);

// The same converters over wchar_t text, which holds UTF-32 here.
ConversionResult ConvertUTF32toUTF8(const wchar_t** sourceStart, const wchar_t* sourceEnd,
                                    UTF8** targetStart, UTF8* targetEnd, ConversionFlags flags);
ConversionResult ConvertUTF8toUTF32(const UTF8** sourceStart, const UTF8* sourceEnd,
                                    wchar_t** targetStart, wchar_t* targetEnd);
ConversionResult ConvertUTF32toUTF16(const wchar_t** sourceStart, const wchar_t* sourceEnd,
                                     UTF16** targetStart, UTF16* targetEnd, ConversionFlags flags);
ConversionResult ConvertUTF16toUTF32(const UTF16** sourceStart, const UTF16* sourceEnd,
                                     wchar_t** targetStart, wchar_t* targetEnd, ConversionFlags flags);

// Encoded surrogates (ED A0 80 ...) pass: there is no rule for lead 0xED.
bool isLegalUTF8(const UTF8* source, int length);
bool isLegalUTF8Sequence(const UTF8* source, const UTF8* sourceEnd);

// Buffer functions.

// UTF-8 bytes the strict converter writes for [*sourceStart, sourceEnd);
// -1 as soon as a surrogate value occurs. *sourceStart is not advanced.
int ConvertUTF32toUTF8_Size(const wchar_t** sourceStart, const wchar_t* sourceEnd);
// 0 for NULL, else the UTF-8 size of the text up to its NUL (-1 for a surrogate).
int MultiByteLength(const wchar_t* text);
// Decodes n UTF-8 bytes into room for n characters; returns the characters
// written, stopping at the first illegal or truncated sequence. Writes no NUL.
int CAtoWCA32(const char* src, wchar_t* dst, int n);
// Encodes the text up to its NUL (strict) into at most n bytes; returns the
// bytes written. Writes no NUL.
int WCA32toCA(const wchar_t* src, char* dst, int n);
// UTF-8 copy of the text; NULL for NULL or a text holding a surrogate value.
char* makeCAfromWCA32(const wchar_t* text);
// Wide copy of the UTF-8 text, cut at the first illegal sequence; NULL for NULL.
wchar_t* makeWCA32fromCA(const char* text);
// UTF-16 copy; NULL for NULL, a surrogate value or a value above 0x10FFFF.
UTF16* makeUTF16fromUTF32(const wchar_t* text);
// UTF-32 copy of the 0-terminated UTF-16 text; NULL for NULL or an empty text.
wchar_t* makeWCA32fromUTF16(const UTF16* text);

// Locale shims. A srcLen of -1 means "up to the terminator"; any other
// non-zero srcLen also converts the whole text up to its NUL, and bounds the
// characters written (MultiByteToWideChar). A dstLen of 0 asks for the size
// needed, terminator included. Otherwise the result is the number written
// (no terminator is counted), or -1 for text the locale rejects; 0 for
// unusable arguments, which include a negative dstLen.
int MultiByteToWideChar(unsigned int codePage, unsigned int flags, const char* src, int srcLen,
                        wchar_t* dst, int dstLen);
// usedDefault is set to false (0) when both it and defaultChar are given.
int WideCharToMultiByte(unsigned int codePage, unsigned int flags, const wchar_t* src, int srcLen,
                        char* dst, int dstLen, const char* defaultChar, int* usedDefault);

// String-level functions. The bytes follow the current locale (LC_CTYPE):
// they are UTF-8 only under a UTF-8 locale. Callers pass code page 65001,
// which is ignored.

// Empty for an empty text or one the locale cannot represent.
CAtlStringA MakeUTF8StringFromUnicodeString(const CAtlString& string);
// Empty for bytes the locale rejects.
CAtlString MakeWideStringFromUTF8String(const CAtlStringA& string);
// The same conversion as MakeWideStringFromUTF8String.
CAtlString MakeWideStringFromASCIIString(const CAtlStringA& string);

#endif // PORTABILITY_UTFUTILS_H

/*
 * Converts text between UTF-8, UTF-16 and UTF-32 code units, and between wide text and the current
 * locale's multibyte encoding. The exported converters are thin wrappers over templates in the
 * anonymous namespace. Those templates handle one value per loop step: a check or read helper
 * decodes the value and a put helper encodes it. On the first failure the loop stops and writes
 * the reached positions back through the start pointers. The malloc-returning buffer functions
 * first size or bound the output, then run a converter into a buffer big enough for it, and ignore
 * the converter's return code. The locale shims and the CAtlString functions call mbsrtowcs and
 * wcsrtombs with a fresh zeroed mbstate_t each time, so calls share no state.
 */
#include "portability/UTFUtils.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {

// Written for values that cannot be encoded: 0x200000 and up in UTF-8 output, and above 0x10FFFF
// in lenient UTF-16 output.
const UTF32 kReplacementChar = 0xFFFD;
const UTF32 kMaxBmp = 0xFFFF;
const UTF32 kMaxUtf16 = 0x10FFFF;
const UTF32 kSurrogateHighStart = 0xD800;
const UTF32 kSurrogateHighEnd = 0xDBFF;
const UTF32 kSurrogateLowStart = 0xDC00;
const UTF32 kSurrogateLowEnd = 0xDFFF;
// To split a value above the BMP, kHalfBase is subtracted and the remaining 20 bits are spread as
// two 10-bit halves over the high and low surrogate ranges.
const int kHalfShift = 10;
const UTF32 kHalfBase = 0x10000;
const UTF32 kHalfMask = 0x3FF;

// Sequence length - 1 by lead byte.
const unsigned char trailingBytesForUTF8[256] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};

// Subtracted from the sum built by shifting each byte in by 6 bits; it
// removes the marker bits of the lead and trailing bytes at once.
const UTF32 offsetsFromUTF8[6] = {0x00000000UL, 0x00003080UL, 0x000E2080UL,
                                  0x03C82080UL, 0xFA082080UL, 0x82082080UL};

// ORed into the lead byte, by sequence length.
const UTF8 firstByteMark[7] = {0x00, 0x00, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};

// The high and low ranges are adjacent, so one test covers D800 to DFFF.
bool isSurrogate(UTF32 ch) { return ch >= kSurrogateHighStart && ch <= kSurrogateLowEnd; }

// Bytes for one value by the length rules; 0x200000 and up become U+FFFD.
int utf8Length(UTF32& ch)
{
    if (ch < 0x80) return 1;
    if (ch < 0x800) return 2;
    if (ch < 0x10000) return 3;
    if (ch < 0x200000) return 4;
    // ch is a reference so that the caller encodes the replacement as well. The 3 returned is the
    // length of U+FFFD, which keeps sizing and writing in step.
    ch = kReplacementChar;
    return 3;
}

void writeUtf8(UTF32 ch, int length, UTF8* target)
{
    // Fills the trailing bytes from the end, each with six low bits and the 10xxxxxx marker; the
    // remaining high bits go into the lead. Example: for U+20AC, length 3, bytes 2 and 1 get 0xAC
    // and 0x82, and the lead gets 0x02 ORed with firstByteMark[3].
    for (int i = length - 1; i > 0; --i) {
        target[i] = static_cast<UTF8>((ch & 0x3F) | 0x80);
        ch >>= 6;
    }
    target[0] = static_cast<UTF8>(ch | firstByteMark[length]);
}

// Reads one sequence whose legality was checked.
UTF32 readUtf8(const UTF8* source, int extra)
{
    // Precondition: extra + 1 bytes are readable and legal, which checkUtf8 has ensured.
    UTF32 ch = 0;
    for (int i = 0; i <= extra; ++i) {
        if (i > 0) ch <<= 6;
        ch += source[i];
    }
    return ch - offsetsFromUTF8[extra];
}

// Checks the sequence at source: conversionOK with its trailing byte count
// in extra, or why it cannot be read.
ConversionResult checkUtf8(const UTF8* source, const UTF8* sourceEnd, int& extra)
{
    // Any lead byte can index the 256-entry table. Leads that cannot start a legal sequence are
    // rejected by isLegalUTF8, not here.
    extra = trailingBytesForUTF8[*source];
    // The lead plus extra trailing bytes need extra + 1 bytes, so a sequence cut off by sourceEnd
    // reports sourceExhausted. The callers then leave source on its lead.
    if (extra >= sourceEnd - source)
        return sourceExhausted;
    if (!isLegalUTF8(source, extra + 1))
        return sourceIllegal;
    return conversionOK;
}

// Writes one value as UTF-8; false, writing nothing, when it does not fit.
bool putUtf8(UTF32 ch, UTF8*& target, UTF8* targetEnd)
{
    const int length = utf8Length(ch);
    // Room is checked before writing, so a partial sequence is never written and target does not
    // move on failure.
    if (targetEnd - target < length)
        return false;
    writeUtf8(ch, length, target);
    target += length;
    return true;
}

// Writes one value as UTF-16 into a target with room for one unit at least;
// on failure nothing is written.
ConversionResult putUtf16(UTF32 ch, UTF16*& target, UTF16* targetEnd, ConversionFlags flags)
{
    // A BMP value takes the one unit the caller guarantees. Strict mode rejects a lone surrogate
    // value here.
    if (ch <= kMaxBmp) {
        if (flags == strictConversion && isSurrogate(ch))
            return sourceIllegal;
        *target++ = static_cast<UTF16>(ch);
    } else if (ch > kMaxUtf16) {
        // In lenient mode a value past 0x10FFFF becomes U+FFFD in a single unit.
        if (flags == strictConversion)
            return sourceIllegal;
        *target++ = static_cast<UTF16>(kReplacementChar);
    } else {
        // Only a pair needs a second room check, because the caller has guaranteed one unit.
        if (targetEnd - target < 2)
            return targetExhausted;
        // Example: U+1F600 gives rest 0xF600. 0xF600 >> 10 = 0x3D, plus 0xD800 gives 0xD83D.
        // 0xF600 & 0x3FF = 0x200, plus 0xDC00 gives 0xDE00.
        const UTF32 rest = ch - kHalfBase;
        *target++ = static_cast<UTF16>((rest >> kHalfShift) + kSurrogateHighStart);
        *target++ = static_cast<UTF16>((rest & kHalfMask) + kSurrogateLowStart);
    }
    return conversionOK;
}

// The UTF-32 side is a template so that wchar_t text converts in place,
// without viewing it through another type.
template <typename Unit32>
ConversionResult utf32ToUtf8(const Unit32** sourceStart, const Unit32* sourceEnd,
                             UTF8** targetStart, UTF8* targetEnd, ConversionFlags flags)
{
    ConversionResult result = conversionOK;
    // Works on local copies of both positions and stores them back once, so after any break
    // *sourceStart points at the first value not converted.
    const Unit32* source = *sourceStart;
    UTF8* target = *targetStart;
    while (source < sourceEnd) {
        UTF32 ch = static_cast<UTF32>(*source);
        // Strict mode rejects only surrogate values here. Values above 0x10FFFF still go to
        // putUtf8, which writes four bytes up to 0x1FFFFF and U+FFFD beyond that.
        if (flags == strictConversion && isSurrogate(ch)) {
            result = sourceIllegal;
            break;
        }
        // source advances only after a successful write, so a full target leaves it on the value
        // that did not fit.
        if (!putUtf8(ch, target, targetEnd)) {
            result = targetExhausted;
            break;
        }
        ++source;
    }
    *sourceStart = source;
    *targetStart = target;
    return result;
}

// Takes no flags: the only rules applied to the bytes are those of checkUtf8.
template <typename Unit32>
ConversionResult utf8ToUtf32(const UTF8** sourceStart, const UTF8* sourceEnd,
                             Unit32** targetStart, Unit32* targetEnd)
{
    ConversionResult result = conversionOK;
    const UTF8* source = *sourceStart;
    Unit32* target = *targetStart;
    while (source < sourceEnd) {
        int extra = 0;
        // The sequence is checked before the room, so a malformed or truncated sequence is
        // reported even when the target is also full.
        result = checkUtf8(source, sourceEnd, extra);
        if (result != conversionOK)
            break;
        if (target >= targetEnd) {
            result = targetExhausted;
            break;
        }
        *target++ = static_cast<Unit32>(readUtf8(source, extra));
        // extra + 1 is the full sequence length that was checked above.
        source += extra + 1;
    }
    *sourceStart = source;
    *targetStart = target;
    return result;
}

// Room for one unit is tested before each value, which is the precondition of putUtf16. A value
// that needs a pair but has one unit of room gets targetExhausted from putUtf16, and source does
// not move.
template <typename Unit32>
ConversionResult utf32ToUtf16(const Unit32** sourceStart, const Unit32* sourceEnd,
                              UTF16** targetStart, UTF16* targetEnd, ConversionFlags flags)
{
    ConversionResult result = conversionOK;
    const Unit32* source = *sourceStart;
    UTF16* target = *targetStart;
    while (source < sourceEnd) {
        if (target >= targetEnd) {
            result = targetExhausted;
            break;
        }
        const UTF32 ch = static_cast<UTF32>(*source);
        // The value is left out of the output and the loop goes on. result stays sourceIllegal
        // unless a later step fails and replaces it.
        if (flags == strictConversion && ch > kMaxUtf16) {
            result = sourceIllegal;  // strict mode skips the value and goes on
        } else {
            const ConversionResult step = putUtf16(ch, target, targetEnd, flags);
            if (step != conversionOK) {
                result = step;
                break;
            }
        }
        ++source;
    }
    *sourceStart = source;
    *targetStart = target;
    return result;
}

// Reads one value from UTF-16, pairing surrogates. Returns false (strict
// mode, illegal) without moving the source.
bool readUtf16(const UTF16*& source, const UTF16* sourceEnd, ConversionFlags flags, UTF32& ch)
{
    // Decodes into next so that source moves only when the call succeeds.
    const UTF16* next = source;
    ch = *next++;
    if (ch >= kSurrogateHighStart && ch <= kSurrogateHighEnd) {
        if (next < sourceEnd) {
            const UTF32 ch2 = *next;
            if (ch2 >= kSurrogateLowStart && ch2 <= kSurrogateLowEnd) {
                // Example: D83D followed by DE00 gives (0x3D << 10) + 0x200 + 0x10000 = 0x1F600.
                ch = ((ch - kSurrogateHighStart) << kHalfShift) + (ch2 - kSurrogateLowStart)
                     + kHalfBase;
                ++next;
            } else if (flags == strictConversion) {
                return false;
            }
        }
        // A high surrogate as the last unit is copied in both modes.
    } else if (flags == strictConversion && ch >= kSurrogateLowStart && ch <= kSurrogateLowEnd) {
        // In strict mode a low surrogate with no high one before it is illegal; lenient mode
        // passes it through unchanged.
        return false;
    }
    source = next;
    return true;
}

template <typename Unit32>
ConversionResult utf16ToUtf32(const UTF16** sourceStart, const UTF16* sourceEnd,
                              Unit32** targetStart, Unit32* targetEnd, ConversionFlags flags)
{
    ConversionResult result = conversionOK;
    const UTF16* source = *sourceStart;
    Unit32* target = *targetStart;
    while (source < sourceEnd) {
        // Remembered so that a full target can rewind over both units of a pair that readUtf16
        // already consumed.
        const UTF16* const unit = source;
        UTF32 ch = 0;
        if (!readUtf16(source, sourceEnd, flags, ch)) {
            result = sourceIllegal;
            break;
        }
        if (target >= targetEnd) {
            source = unit;
            result = targetExhausted;
            break;
        }
        *target++ = static_cast<Unit32>(ch);
    }
    *sourceStart = source;
    *targetStart = target;
    return result;
}

} // namespace

bool isLegalUTF8(const UTF8* source, int length)
{
    // Only sequences of 1 to 4 bytes can be legal.
    if (length < 1 || length > 4)
        return false;
    const UTF8 lead = source[0];
    // The cases fall through from the last byte back to the second, so each trailing byte must lie
    // in 0x80 to 0xBF.
    switch (length) {
    case 4:
        if (source[3] < 0x80 || source[3] > 0xBF) return false;
        [[fallthrough]];
    case 3:
        if (source[2] < 0x80 || source[2] > 0xBF) return false;
        [[fallthrough]];
    case 2: {
        const UTF8 second = source[1];
        if (second > 0xBF) return false;
        // The allowed range of the second byte depends on the lead. After E0 and F0 the bounds
        // exclude overlong forms, for example E0 80 80, which would encode U+0000 in three bytes.
        switch (lead) {
        case 0xE0: if (second < 0xA0) return false; break; // overlong
        case 0xF0: if (second < 0x90) return false; break; // overlong
        case 0xF4: if (second < 0x80 || second > 0x8F) return false; break; // above U+10FFFF
        default: if (second < 0x80) return false;
        }
        [[fallthrough]];
    }
    default:
        break;
    }
    // Rejects a continuation byte used as a lead, and C0 and C1, whose two-byte forms would be
    // overlong. A lead above F4 would start a value past U+10FFFF.
    if (lead >= 0x80 && lead < 0xC2) return false;
    return lead <= 0xF4;
}

bool isLegalUTF8Sequence(const UTF8* source, const UTF8* sourceEnd)
{
    // The lead byte decides the length. A sequence that runs past sourceEnd gives false instead of
    // being read.
    const int length = trailingBytesForUTF8[*source] + 1;
    if (length > sourceEnd - source)
        return false;
    return isLegalUTF8(source, length);
}

ConversionResult ConvertUTF32toUTF8(const UTF32** sourceStart, const UTF32* sourceEnd,
                                    UTF8** targetStart, UTF8* targetEnd, ConversionFlags flags)
{
    return utf32ToUtf8(sourceStart, sourceEnd, targetStart, targetEnd, flags);
}

// Same template, instantiated for wchar_t.
ConversionResult ConvertUTF32toUTF8(const wchar_t** sourceStart, const wchar_t* sourceEnd,
                                    UTF8** targetStart, UTF8* targetEnd, ConversionFlags flags)
{
    return utf32ToUtf8(sourceStart, sourceEnd, targetStart, targetEnd, flags);
}

ConversionResult ConvertUTF8toUTF32(const UTF8** sourceStart, const UTF8* sourceEnd,
                                    UTF32** targetStart, UTF32* targetEnd)
{
    return utf8ToUtf32(sourceStart, sourceEnd, targetStart, targetEnd);
}

ConversionResult ConvertUTF8toUTF32(const UTF8** sourceStart, const UTF8* sourceEnd,
                                    wchar_t** targetStart, wchar_t* targetEnd)
{
    return utf8ToUtf32(sourceStart, sourceEnd, targetStart, targetEnd);
}

ConversionResult ConvertUTF32toUTF16(const UTF32** sourceStart, const UTF32* sourceEnd,
                                     UTF16** targetStart, UTF16* targetEnd, ConversionFlags flags)
{
    return utf32ToUtf16(sourceStart, sourceEnd, targetStart, targetEnd, flags);
}

ConversionResult ConvertUTF32toUTF16(const wchar_t** sourceStart, const wchar_t* sourceEnd,
                                     UTF16** targetStart, UTF16* targetEnd, ConversionFlags flags)
{
    return utf32ToUtf16(sourceStart, sourceEnd, targetStart, targetEnd, flags);
}

ConversionResult ConvertUTF16toUTF32(const UTF16** sourceStart, const UTF16* sourceEnd,
                                     UTF32** targetStart, UTF32* targetEnd, ConversionFlags flags)
{
    return utf16ToUtf32(sourceStart, sourceEnd, targetStart, targetEnd, flags);
}

ConversionResult ConvertUTF16toUTF32(const UTF16** sourceStart, const UTF16* sourceEnd,
                                     wchar_t** targetStart, wchar_t* targetEnd, ConversionFlags flags)
{
    return utf16ToUtf32(sourceStart, sourceEnd, targetStart, targetEnd, flags);
}

ConversionResult ConvertUTF16toUTF8(const UTF16** sourceStart, const UTF16* sourceEnd,
                                    UTF8** targetStart, UTF8* targetEnd, ConversionFlags flags)
{
    ConversionResult result = conversionOK;
    const UTF16* source = *sourceStart;
    UTF8* target = *targetStart;
    while (source < sourceEnd) {
        // Saved so that, when a value does not fit, source rewinds over the one or two units
        // readUtf16 consumed.
        const UTF16* const unit = source;
        UTF32 ch = 0;
        if (!readUtf16(source, sourceEnd, flags, ch)) {
            result = sourceIllegal;
            break;
        }
        // In lenient mode a lone surrogate reaches putUtf8 and is written as a three-byte
        // sequence.
        if (!putUtf8(ch, target, targetEnd)) {
            source = unit;
            result = targetExhausted;
            break;
        }
    }
    *sourceStart = source;
    *targetStart = target;
    return result;
}

ConversionResult ConvertUTF8toUTF16(const UTF8** sourceStart, const UTF8* sourceEnd,
                                    UTF16** targetStart, UTF16* targetEnd, ConversionFlags flags)
{
    ConversionResult result = conversionOK;
    const UTF8* source = *sourceStart;
    UTF16* target = *targetStart;
    while (source < sourceEnd) {
        int extra = 0;
        result = checkUtf8(source, sourceEnd, extra);
        if (result != conversionOK)
            break;
        // Together with the room test in putUtf16, this gives putUtf16 the one unit of room it
        // requires.
        if (target >= targetEnd) {
            result = targetExhausted;
            break;
        }
        // On a failure here, source stays on the sequence's lead, because it advances only after
        // success.
        result = putUtf16(readUtf8(source, extra), target, targetEnd, flags);
        if (result != conversionOK)
            break;
        source += extra + 1;
    }
    *sourceStart = source;
    *targetStart = target;
    return result;
}

int ConvertUTF32toUTF8_Size(const wchar_t** sourceStart, const wchar_t* sourceEnd)
{
    // The total is summed in long long so that a size past INT_MAX is caught and returned as -1
    // instead of wrapping.
    long long size = 0;
    for (const wchar_t* p = *sourceStart; p < sourceEnd; ++p) {
        UTF32 ch = static_cast<UTF32>(*p);
        // Matches the strict converter, which stops at a surrogate value.
        if (isSurrogate(ch))
            return -1;
        // utf8Length works on the local copy, so a value of 0x200000 or more counts the 3 bytes of
        // the U+FFFD the converter writes.
        size += utf8Length(ch);
        if (size > INT_MAX)
            return -1;
    }
    return static_cast<int>(size);
}

int MultiByteLength(const wchar_t* text)
{
    if (!text)
        return 0;
    const wchar_t* start = text;
    return ConvertUTF32toUTF8_Size(&start, text + wcslen(text));
}

int CAtoWCA32(const char* src, wchar_t* dst, int n)
{
    if (n <= 0 || !src || !dst)
        return 0;
    const UTF8* source = reinterpret_cast<const UTF8*>(src);
    wchar_t* target = dst;
    // Each sequence yields one character, so room for n characters cannot fill before n bytes are
    // read. The return code is dropped, and the count shows where decoding stopped.
    ConvertUTF8toUTF32(&source, source + n, &target, dst + n);
    return static_cast<int>(target - dst);
}

int WCA32toCA(const wchar_t* src, char* dst, int n)
{
    if (n <= 0 || !src || !dst)
        return 0;
    const wchar_t* source = src;
    UTF8* const begin = reinterpret_cast<UTF8*>(dst);
    UTF8* target = begin;
    // Strict: stops at the first surrogate value, or at the first value whose bytes do not all fit
    // in n.
    ConvertUTF32toUTF8(&source, src + wcslen(src), &target, begin + n, strictConversion);
    return static_cast<int>(target - begin);
}

char* makeCAfromWCA32(const wchar_t* text)
{
    if (!text)
        return nullptr;
    // The exact byte count the strict conversion writes, computed with the same utf8Length rules,
    // so the call below converts the whole text.
    const int size = MultiByteLength(text);
    if (size < 0)
        return nullptr;
    // The + 1 is for the NUL, which the converters do not write.
    char* buffer = static_cast<char*>(malloc(static_cast<size_t>(size) + 1));
    if (!buffer)
        return nullptr;
    const int written = WCA32toCA(text, buffer, size);
    buffer[written] = '\0';
    return buffer;
}

wchar_t* makeWCA32fromCA(const char* text)
{
    if (!text)
        return nullptr;
    const size_t length = strlen(text);
    // CAtoWCA32 takes an int count.
    if (length >= static_cast<size_t>(INT_MAX))
        return nullptr;
    // UTF-8 never yields more characters than bytes, so length + 1 characters hold the result and
    // its NUL. An empty text gives an allocated empty string, because CAtoWCA32 returns 0 for n =
    // 0.
    wchar_t* buffer = static_cast<wchar_t*>(malloc((length + 1) * sizeof(wchar_t)));
    if (!buffer)
        return nullptr;
    const int written = CAtoWCA32(text, buffer, static_cast<int>(length));
    buffer[written] = L'\0';
    return buffer;
}

UTF16* makeUTF16fromUTF32(const wchar_t* text)
{
    if (!text)
        return nullptr;
    size_t units = 0;
    const wchar_t* end = text;
    // The pre-scan rejects each value the strict converter would stop at and counts 2 units above
    // the BMP. Example: "A" followed by U+1F600 needs 3 units, so the buffer holds 4.
    for (; *end; ++end) {
        const UTF32 ch = static_cast<UTF32>(*end);
        if (isSurrogate(ch) || ch > kMaxUtf16)
            return nullptr;
        units += ch > kMaxBmp ? 2 : 1;
    }
    UTF16* buffer = static_cast<UTF16*>(malloc((units + 1) * sizeof(UTF16)));
    if (!buffer)
        return nullptr;
    const wchar_t* source = text;
    UTF16* target = buffer;
    // The buffer fits exactly, so the conversion runs to the end and the terminator goes after the
    // last unit.
    ConvertUTF32toUTF16(&source, end, &target, buffer + units, strictConversion);
    *target = 0;
    return buffer;
}

wchar_t* makeWCA32fromUTF16(const UTF16* text)
{
    if (!text || !*text)
        return nullptr;
    size_t units = 0;
    while (text[units])
        ++units;
    // Each value takes one or two units, so the number of units is enough characters.
    wchar_t* buffer = static_cast<wchar_t*>(malloc((units + 1) * sizeof(wchar_t)));
    if (!buffer)
        return nullptr;
    const UTF16* source = text;
    wchar_t* target = buffer;
    // Strict: an unpaired surrogate ends the copy early, and the NUL goes wherever target stopped.
    ConvertUTF16toUTF32(&source, text + units, &target, buffer + units, strictConversion);
    *target = L'\0';
    return buffer;
}

int MultiByteToWideChar(unsigned int /*codePage*/, unsigned int /*flags*/, const char* src,
                        int srcLen, wchar_t* dst, int dstLen)
{
    // An empty text with srcLen -1 returns 0 instead of a size of 1.
    if (!src || srcLen == 0 || srcLen < -1 || (srcLen == -1 && *src == '\0') || dstLen < 0)
        return 0;
    mbstate_t state;
    // A zeroed mbstate_t is the initial conversion state.
    memset(&state, 0, sizeof state);
    const char* source = src;
    if (dstLen == 0) {
        // With a null destination, mbsrtowcs counts every character up to the NUL and ignores the
        // length. The + 1 adds the terminator, and a count too large for int is reported as 0.
        const size_t needed = mbsrtowcs(nullptr, &source, 0, &state);
        return needed == static_cast<size_t>(-1) || needed >= static_cast<size_t>(INT_MAX)
                   ? 0
                   : static_cast<int>(needed) + 1;
    }
    if (!dst)
        return 0;
    // With srcLen -1 the destination alone bounds the characters written.
    const int limit = srcLen == -1 ? dstLen : (srcLen < dstLen ? srcLen : dstLen);
    // mbsrtowcs stops at the NUL, which it stores but does not count, or after limit characters,
    // in which case no terminator is written.
    const size_t written = mbsrtowcs(dst, &source, static_cast<size_t>(limit), &state);
    // (size_t)-1 means a sequence the locale rejects; dst may already hold the characters before
    // it.
    return written == static_cast<size_t>(-1) ? -1 : static_cast<int>(written);
}

int WideCharToMultiByte(unsigned int /*codePage*/, unsigned int /*flags*/, const wchar_t* src,
                        int srcLen, char* dst, int dstLen, const char* defaultChar,
                        int* usedDefault)
{
    if (defaultChar && usedDefault)
        *usedDefault = 0;
    if (!src || srcLen == 0 || srcLen < -1 || (srcLen == -1 && *src == L'\0') || dstLen < 0)
        return 0;
    mbstate_t state;
    memset(&state, 0, sizeof state);
    const wchar_t* source = src;
    if (dstLen == 0) {
        // Same size query as in MultiByteToWideChar, counted in bytes.
        const size_t needed = wcsrtombs(nullptr, &source, 0, &state);
        return needed == static_cast<size_t>(-1) || needed >= static_cast<size_t>(INT_MAX)
                   ? 0
                   : static_cast<int>(needed) + 1;
    }
    if (!dst)
        return 0;
    // dstLen bounds the bytes written. wcsrtombs never writes a partial multibyte character, so it
    // may stop a few bytes short of dstLen.
    const size_t written = wcsrtombs(dst, &source, static_cast<size_t>(dstLen), &state);
    return written == static_cast<size_t>(-1) ? -1 : static_cast<int>(written);
}

CAtlStringA MakeUTF8StringFromUnicodeString(const CAtlString& string)
{
    CAtlStringA result;
    // The size query counts the terminator.
    const int size =
        WideCharToMultiByte(65001, 0, string.GetString(), string.GetLength(), nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return result;
    char* buffer = result.GetBuffer(size);
    const int written = WideCharToMultiByte(65001, 0, string.GetString(), string.GetLength(), buffer,
                                            size, nullptr, nullptr);
    // written does not count the terminator, so it is the string length. A result of 0 or -1
    // leaves the result empty.
    if (written > 0)
        result.ReleaseBuffer(written);
    else
        result.Empty();
    return result;
}

namespace {

CAtlString wideFromLocaleBytes(unsigned int codePage, const CAtlStringA& string)
{
    CAtlString result;
    const int length = string.GetLength();
    if (length == 0)
        return result;
    // Each locale character takes at least one byte, so length characters are enough. The extra 10
    // is slack, capped so that length + 10 cannot overflow int.
    const int room = length > INT_MAX - 10 ? INT_MAX : length + 10;
    wchar_t* buffer = result.GetBuffer(room);
    // Because srcLen is length, the shim's limit works out to length itself.
    const int written = MultiByteToWideChar(codePage, 0, string.GetString(), length, buffer, room);
    if (written > 0)
        result.ReleaseBuffer(written);
    else
        result.Empty();
    return result;
}

} // namespace

CAtlString MakeWideStringFromUTF8String(const CAtlStringA& string)
{
    return wideFromLocaleBytes(65001, string);
}

CAtlString MakeWideStringFromASCIIString(const CAtlStringA& string)
{
    return wideFromLocaleBytes(0, string);
}

/*
 * Implements a reference-counted, copy-on-write string on one heap block: a Data header followed
 * by the characters, with m_pchData pointing at the characters. nRefs counts the sharers and -1
 * marks a locked buffer; nDataLength is the text length and nAllocLength the room, one terminator
 * slot not counted. Every mutator first calls CopyBeforeWrite, AllocBeforeWrite or AllocBuffer so
 * that a shared block is never written, then edits the characters and resets nDataLength and the
 * terminator. Sums of lengths go through checkedSum, which throws std::bad_alloc rather than wrap
 * past INT_MAX.
 */
#ifndef PORTABILITY_ATLSTRINGCORE_H
#define PORTABILITY_ATLSTRINGCORE_H

// Internal to CAtlString.cpp and CAtlStringA.cpp: the logic that the wide and
// the narrow string share because it only moves characters around in blocks
// (block management, copy on write, exact growth, extraction, editing,
// trimming, buffer access, the formatting retry loop).
//
// AtlStringTraits holds the character primitives of each string side by side.
// What the two strings do differently on purpose stays in their own sources:
// searching (Find of an empty text, FindOneOf), comparison, the conversions,
// the widening of a char, and which length MakeReverse reverses.

#include "portability/CAtlStringA.h"

#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <memory>
#include <new>

template <class String> struct AtlStringTraits;

template <> struct AtlStringTraits<CAtlString> {
    using Char = wchar_t;
    using Data = CAtlStringData;
    static const Char* emptyText() { return afxChNil; }
    static Data* nilData() { return _afxDataNil; }
    // ReleaseBuffer(-1) on a stored length of 0 takes the written text's length.
    static constexpr bool kReleaseBufferRecountsEmpty = true;

    static void copy(Char* to, const Char* from, size_t n) { wmemcpy(to, from, n); }
    static void move(Char* to, const Char* from, size_t n) { wmemmove(to, from, n); }
    static void fill(Char* to, Char ch, size_t n) { wmemset(to, ch, n); }
    static bool contains(const Char* text, Char ch, size_t n) { return wmemchr(text, ch, n) != nullptr; }
    static const Char* findText(const Char* text, const Char* sub) { return wcsstr(text, sub); }
    static int compare(const Char* a, const Char* b) { return wcscmp(a, b); }
    static size_t length(const Char* text) { return wcslen(text); }
    static size_t lengthWithin(const Char* text, size_t max) { return wcsnlen(text, max); }
    static Char toUpper(Char ch) { return static_cast<Char>(towupper(static_cast<wint_t>(ch))); }
    static Char toLower(Char ch) { return static_cast<Char>(towlower(static_cast<wint_t>(ch))); }
    static int format(Char* buffer, size_t size, const Char* format, va_list args)
    {
        return vswprintf(buffer, size, format, args);
    }
};

template <> struct AtlStringTraits<CAtlStringA> {
    using Char = char;
    using Data = CAtlStringAData;
    static const Char* emptyText() { return afxChANil; }
    static Data* nilData() { return _afxDataANil; }
    // ReleaseBuffer(-1) always keeps the stored length, even 0.
    static constexpr bool kReleaseBufferRecountsEmpty = false;

    static void copy(Char* to, const Char* from, size_t n) { memcpy(to, from, n); }
    static void move(Char* to, const Char* from, size_t n) { memmove(to, from, n); }
    static void fill(Char* to, Char ch, size_t n) { memset(to, ch, n); }
    static bool contains(const Char* text, Char ch, size_t n) { return memchr(text, ch, n) != nullptr; }
    static const Char* findText(const Char* text, const Char* sub) { return strstr(text, sub); }
    static int compare(const Char* a, const Char* b) { return strcmp(a, b); }
    static size_t length(const Char* text) { return strlen(text); }
    static size_t lengthWithin(const Char* text, size_t max) { return strnlen(text, max); }
    // The byte goes in as unsigned char: the mapping glibc gives the signed
    // value, without passing a negative value other than EOF.
    static Char toUpper(Char ch) { return static_cast<Char>(toupper(static_cast<unsigned char>(ch))); }
    static Char toLower(Char ch) { return static_cast<Char>(tolower(static_cast<unsigned char>(ch))); }
    static int format(Char* buffer, size_t size, const Char* format, va_list args)
    {
        // When the buffer is too small, vsnprintf returns the length it needed, which Format's
        // result < size test treats as a failed attempt and retries with double the room.
        return vsnprintf(buffer, size, format, args);
    }
};

// The shared operations, on a string's block. A friend of both strings; the
// member functions of the strings forward here.
template <class String>
class AtlStringCore {
    using Traits = AtlStringTraits<String>;
    using Char = typename Traits::Char;
    using Data = typename Traits::Data;

public:
    using FormatBuffer = std::unique_ptr<Char, decltype(&free)>;

    // ---- Block management --------------------------------------------------

    static void AllocBuffer(String& s, int nLen)
    {
        // A non-positive length never allocates: the string is handed to Init instead.
        if (nLen <= 0) {
            s.Init();
            return;
        }
        // One allocation holds the header and nLen + 1 characters. For example, nLen 10 with a
        // 4-byte wchar_t takes sizeof(Data) + 44 bytes, and the header is placement-constructed at
        // its start.
        const size_t bytes = sizeof(Data) + (static_cast<size_t>(nLen) + 1) * sizeof(Char);
        Data* data = new (new char[bytes]) Data;
        data->nRefs = 1;
        data->nDataLength = nLen;
        data->nAllocLength = nLen;
        data->data()[nLen] = Char(0);
        // The previous block is not released here; each caller keeps a pointer to it and releases
        // it itself, often after copying out of it.
        s.m_pchData = data->data();
    }

    // Frees the whole char array that AllocBuffer made, header included.
    static void FreeData(Data* pData) { delete[] reinterpret_cast<char*>(pData); }

    static void Release(Data* pData)
    {
        // The empty block is never freed. Any other block is freed once its decremented count
        // falls below 1, and that includes a locked block whose count was -1.
        if (pData != Traits::nilData() && --pData->nRefs < 1)
            FreeData(pData);
    }

    static void CopyBeforeWrite(String& s)
    {
        // The old header is kept in data because Release only drops one reference: with nRefs
        // above 1 the block survives for its other owners and can still be copied from.
        Data* data = s.GetData();
        if (data->nRefs > 1) {
            s.Release();
            AllocBuffer(s, data->nDataLength);
            Traits::copy(s.m_pchData, data->data(), static_cast<size_t>(data->nDataLength) + 1);
        }
    }

    static void AllocBeforeWrite(String& s, int nLen)
    {
        Data* data = s.GetData();
        // Reallocates without copying when the block is shared or too small, so the old text is
        // lost; it suits only callers that overwrite the whole text, as AssignCopy does.
        if (data->nRefs > 1 || nLen > data->nAllocLength) {
            s.Release();
            AllocBuffer(s, nLen);
        }
    }

    static void AllocCopy(const String& s, String& dest, int nCopyLen, int nCopyIndex, int nExtraLen)
    {
        // The new block has room for nCopyLen + nExtraLen characters, but only the first nCopyLen
        // are copied; any extra characters are left for the caller to fill.
        const int newLen = checkedSum(nCopyLen, nExtraLen);
        if (newLen == 0) {
            dest.Init();
            return;
        }
        AllocBuffer(dest, newLen);
        Traits::copy(dest.m_pchData, s.m_pchData + nCopyIndex, static_cast<size_t>(nCopyLen));
    }

    static void AssignCopy(String& s, int nSrcLen, const Char* pszSrcData)
    {
        if (nSrcLen <= 0) {
            Empty(s);
            return;
        }
        AllocBeforeWrite(s, nSrcLen);
        // The source may lie inside this very block.
        Traits::move(s.m_pchData, pszSrcData, static_cast<size_t>(nSrcLen));
        // A reused block may be larger than nSrcLen, so the length and terminator are set here
        // rather than taken from AllocBuffer.
        s.GetData()->nDataLength = nSrcLen;
        s.m_pchData[nSrcLen] = Char(0);
    }

    static void ConcatCopy(String& s, int nSrc1Len, const Char* pszSrc1Data, int nSrc2Len,
                           const Char* pszSrc2Data)
    {
        // AllocBuffer replaces s's pointer without releasing the old block, so callers either pass
        // a fresh string (Concat) or release the old block themselves (ConcatInPlace).
        const int newLen = checkedSum(nSrc1Len, nSrc2Len);
        if (newLen == 0)
            return;
        AllocBuffer(s, newLen);
        // A NULL text of length 0 may come in: never hand it to a copy.
        if (nSrc1Len > 0)
            Traits::copy(s.m_pchData, pszSrc1Data, static_cast<size_t>(nSrc1Len));
        if (nSrc2Len > 0)
            Traits::copy(s.m_pchData + nSrc1Len, pszSrc2Data, static_cast<size_t>(nSrc2Len));
    }

    static void ConcatInPlace(String& s, int nSrcLen, const Char* pszSrcData)
    {
        if (nSrcLen <= 0)
            return;
        Data* data = s.GetData();
        const int newLen = checkedSum(data->nDataLength, nSrcLen);
        // The text is appended in place only when the block is unshared, not the empty block, and
        // has room. A locked block's count of -1 also passes this test, so a locked string grows
        // in place when it fits.
        if (data->nRefs <= 1 && !s.IsNil() && newLen <= data->nAllocLength) {
            Traits::copy(s.m_pchData + data->nDataLength, pszSrcData, static_cast<size_t>(nSrcLen));
            data->nDataLength = newLen;
            s.m_pchData[newLen] = Char(0);
            return;
        }
        // The old block stays alive until both parts are copied.
        ConcatCopy(s, data->nDataLength, data->data(), nSrcLen, pszSrcData);
        // This drops the hold on the old block that ConcatCopy's AllocBuffer replaced without
        // releasing.
        Release(data);
    }

    // ---- Construction and assignment ----------------------------------------

    // For a string still on the empty block: exactly nLength characters.
    static void InitCopy(String& s, const Char* pch, int nLength)
    {
        // A null pointer or a non-positive length leaves the string where it was.
        if (pch && nLength > 0) {
            AllocBuffer(s, nLength);
            Traits::copy(s.m_pchData, pch, static_cast<size_t>(nLength));
        }
    }

    static void InitFill(String& s, Char ch, int nRepeat)
    {
        if (nRepeat > 0) {
            AllocBuffer(s, nRepeat);
            Traits::fill(s.m_pchData, ch, static_cast<size_t>(nRepeat));
        }
    }

    // Shares the block, unless either side is locked or on the empty block.
    static void Assign(String& s, const String& src)
    {
        // Equal pointers mean the same block, so self-assignment and strings that already share a
        // block return at once.
        if (s.m_pchData == src.m_pchData)
            return;
        Data* mine = s.GetData();
        Data* theirs = src.GetData();
        if ((mine->nRefs < 0 && !s.IsNil()) || theirs->nRefs < 0) {
            AssignCopy(s, theirs->nDataLength, src.m_pchData);
        } else {
            // Sharing costs one increment; no characters are copied until one side writes.
            ++theirs->nRefs;
            s.Release();
            s.m_pchData = src.m_pchData;
        }
    }

    static String Concat(int nSrc1Len, const Char* pszSrc1Data, int nSrc2Len, const Char* pszSrc2Data)
    {
        String s;
        ConcatCopy(s, nSrc1Len, pszSrc1Data, nSrc2Len, pszSrc2Data);
        return s;
    }

    // ---- Formatting ---------------------------------------------------------

    // Formats into a malloc'd buffer from 256 characters, doubling up to a
    // bound: a format that still fails (the wide formatter gives -1 for bad
    // formats too) gives NULL, and the string stays unchanged.
    static FormatBuffer Format(const Char* format, va_list args, int& length)
    {
        // Sizes are counted in characters, doubling 256, 512 and so on up to 1 << 24, which is 17
        // attempts at most before giving up.
        const size_t kInitialLength = 256;
        const size_t kMaxLength = size_t(1) << 24;
        FormatBuffer buffer(nullptr, &free);
        if (!format)
            return buffer;
        for (size_t size = kInitialLength; size <= kMaxLength; size *= 2) {
            // Nothing of the last attempt is kept, so no copy: a fresh buffer.
            buffer.reset(static_cast<Char*>(malloc(size * sizeof(Char))));
            Char* const grown = buffer.get();
            if (!grown)
                break;
            va_list copy;
            va_copy(copy, args); // every attempt consumes its own copy of the arguments
            const int result = Traits::format(grown, size, format, copy);
            va_end(copy);
            // Success needs room for the terminator too: a result equal to size means the output
            // was cut.
            if (result >= 0 && static_cast<size_t>(result) < size) {
                // The length is recounted from the buffer, so any text after an embedded null
                // character is dropped.
                length = static_cast<int>(Traits::length(grown));
                return buffer;
            }
        }
        buffer.reset();
        return buffer;
    }

    static void FormatV(String& s, const Char* format, va_list args)
    {
        int length = 0;
        // When Format fails, s keeps its old text; an empty result empties s through AssignCopy.
        const FormatBuffer buffer = Format(format, args, length);
        if (buffer)
            AssignCopy(s, length, buffer.get());
    }

    static void AppendFormatV(String& s, const Char* format, va_list args)
    {
        int length = 0;
        const FormatBuffer buffer = Format(format, args, length);
        // An empty formatted result appends nothing.
        if (buffer)
            ConcatInPlace(s, length, buffer.get());
    }

    // ---- Extraction ---------------------------------------------------------

    static String Mid(const String& s, int nFirst, int nCount)
    {
        // Mid(s, 10, 5) on a 12-character text clamps the count to 2.
        clampRange(s.GetLength(), nFirst, nCount);
        // Asking for the whole text returns a copy that shares the block instead of allocating a
        // new one.
        if (nFirst == 0 && nCount == s.GetLength())
            return s;
        String dest;
        AllocCopy(s, dest, nCount, nFirst, 0);
        return dest;
    }

    static String Right(const String& s, int nCount)
    {
        if (nCount < 0)
            nCount = 0;
        // Right(s, 3) on "abcdef" calls Mid(s, 3, 3) and gives "def"; a count at or past the
        // length returns the whole text.
        if (nCount >= s.GetLength())
            return s;
        return Mid(s, s.GetLength() - nCount, nCount);
    }

    static String Tokenize(const String& s, const Char* pszTokens, int& nPos)
    {
        // A negative position is past the end: a caller that calls once more
        // after the last token must not start over.
        if (nPos < 0 || nPos >= s.GetLength()) {
            nPos = -1;
            return String();
        }
        const Char* tokens = pszTokens ? pszTokens : Traits::emptyText();
        String rest = s.Mid(nPos);
        const int len0 = rest.GetLength();
        rest.TrimLeft(tokens);
        const int len1 = rest.GetLength();
        const int k = rest.FindOneOf(tokens);
        // With no separator left, the trimmed rest is the last token; it is empty when only
        // separators remained.
        if (k == -1) {
            nPos = -1;
            return rest;
        }
        // nPos skips the leading separators and the token itself. For example, on ",a,,b" with ","
        // from 0, len0 5 and len1 4 give 1 and k is 1, so nPos becomes 2. The two separators after
        // the token then add 2, giving 4, and "a" is returned; the next call from 4 returns "b"
        // and sets -1.
        nPos += (len0 - len1) + k;
        String after = rest.Mid(k);
        const int a0 = after.GetLength();
        after.TrimLeft(tokens);
        const int a1 = after.GetLength();
        // When only separators follow the token, nPos becomes -1, so the next call stops instead
        // of returning an empty token.
        if (a1 >= 1)
            nPos += a0 - a1;
        else
            nPos = -1;
        return rest.Left(k);
    }

    // ---- Modification -------------------------------------------------------

    static void SetAt(String& s, int nIndex, Char ch)
    {
        // CopyBeforeWrite gives this string its own block before the character is stored.
        CopyBeforeWrite(s);
        s.m_pchData[nIndex] = ch;
    }

    static int Insert(String& s, int nIndex, const Char* psz)
    {
        // A text of length 0 changes nothing; an out-of-range index is clamped, so index 99 on a
        // 5-character text appends.
        const int insertLen = String::SafeStrlen(psz);
        const int oldLen = s.GetLength();
        if (insertLen == 0)
            return oldLen;
        if (nIndex < 0) nIndex = 0;
        if (nIndex > oldLen) nIndex = oldLen;
        const int newLen = checkedSum(oldLen, insertLen);
        Data* data = s.GetData();
        if (data->nRefs <= 1 && !s.IsNil() && newLen <= data->nAllocLength) {
            // The text may lie inside this very block: keep a copy of it.
            const String text(psz, insertLen);
            Traits::move(s.m_pchData + nIndex + insertLen, s.m_pchData + nIndex,
                         static_cast<size_t>(oldLen - nIndex) + 1);
            Traits::copy(s.m_pchData + nIndex, text.m_pchData, static_cast<size_t>(insertLen));
            data->nDataLength = newLen;
            return newLen;
        }
        // Otherwise an exact-size block is built from the head, the inserted text and the tail.
        // psz stays readable even if it points into the old block, because that block lives until
        // the Release below.
        AllocBuffer(s, newLen);
        Traits::copy(s.m_pchData, data->data(), static_cast<size_t>(nIndex));
        Traits::copy(s.m_pchData + nIndex, psz, static_cast<size_t>(insertLen));
        Traits::copy(s.m_pchData + nIndex + insertLen, data->data() + nIndex,
                     static_cast<size_t>(oldLen - nIndex));
        Release(data);
        return newLen;
    }

    static int Delete(String& s, int nIndex, int nCount)
    {
        const int oldLen = s.GetLength();
        if (nIndex < 0)
            nIndex = 0;
        if (nCount >= 1 && nIndex < oldLen) {
            // nCount is cut to what lies after nIndex: deleting 10 from index 3 of "abcdef"
            // removes "def".
            if (nCount > oldLen - nIndex)
                nCount = oldLen - nIndex;
            CopyBeforeWrite(s);
            Traits::move(s.m_pchData + nIndex, s.m_pchData + nIndex + nCount,
                         static_cast<size_t>(oldLen - nIndex - nCount) + 1);
            s.GetData()->nDataLength = oldLen - nCount;
        }
        return oldLen;
    }

    static int Replace(String& s, Char chOld, Char chNew)
    {
        if (chOld == chNew)
            return 0;
        int count = 0;
        const int len = s.GetLength();
        for (int i = 0; i < len; ++i) {
            if (s.m_pchData[i] == chOld) {
                // The block is made private only at the first match, so a text without chOld stays
                // shared.
                if (count++ == 0)
                    CopyBeforeWrite(s);
                s.m_pchData[i] = chNew;
            }
        }
        return count;
    }

    static int Replace(String& s, const Char* pszOld, const Char* pszNew)
    {
        const int oldLen = String::SafeStrlen(pszOld);
        // An empty pattern matches nothing, and a null replacement counts as the empty text, so
        // the matches are deleted.
        if (oldLen == 0)
            return 0;
        const Char* replacement = pszNew ? pszNew : Traits::emptyText();
        if (Traits::compare(pszOld, replacement) == 0)
            return 0;
        const int newLen = String::SafeStrlen(replacement);

        // Count first, so the result is allocated once and exactly.
        int count = 0;
        // Matches are counted without overlap: the search resumes after each match, so "aa" occurs
        // twice in "aaaa", not three times.
        for (const Char* p = Traits::findText(s.m_pchData, pszOld); p; p = Traits::findText(p + oldLen, pszOld))
            ++count;
        if (count == 0)
            return 0;

        // This is computed in long long so that many growing replacements cannot overflow int
        // before the check. For example, "a-b-c" with "-" replaced by "--" gives 5 + 2 * 1 = 7.
        const long long resultLen =
            static_cast<long long>(s.GetLength()) + static_cast<long long>(count) * (newLen - oldLen);
        if (resultLen > INT_MAX)
            throw std::bad_alloc();
        String result;
        AllocBuffer(result, static_cast<int>(resultLen));
        Char* out = result.m_pchData;
        const Char* from = s.m_pchData;
        // The second walk repeats the same non-overlapping search as the count, so it writes
        // exactly resultLen characters.
        for (const Char* p = Traits::findText(from, pszOld); p; p = Traits::findText(from, pszOld)) {
            Traits::copy(out, from, static_cast<size_t>(p - from));
            out += p - from;
            Traits::copy(out, replacement, static_cast<size_t>(newLen));
            out += newLen;
            from = p + oldLen;
        }
        Traits::copy(out, from, static_cast<size_t>(s.m_pchData + s.GetLength() - from));
        // s takes over result's block; the old text is given up by the assignment.
        s = result;
        return count;
    }

    static int Remove(String& s, Char ch)
    {
        const int len = s.GetLength();
        // With nothing to remove, the block stays shared and untouched.
        if (!Traits::contains(s.m_pchData, ch, static_cast<size_t>(len)))
            return 0;
        CopyBeforeWrite(s);
        int kept = 0;
        // The compaction runs in one pass: kept is the write index and never runs ahead of i.
        for (int i = 0; i < len; ++i) {
            if (s.m_pchData[i] != ch)
                s.m_pchData[kept++] = s.m_pchData[i];
        }
        s.m_pchData[kept] = Char(0);
        s.GetData()->nDataLength = kept;
        return len - kept;
    }

    static void MakeUpper(String& s)
    {
        // The block is copied first even when no character changes case.
        CopyBeforeWrite(s);
        for (int i = 0; i < s.GetLength(); ++i)
            s.m_pchData[i] = Traits::toUpper(s.m_pchData[i]);
    }

    static void MakeLower(String& s)
    {
        CopyBeforeWrite(s);
        for (int i = 0; i < s.GetLength(); ++i)
            s.m_pchData[i] = Traits::toLower(s.m_pchData[i]);
    }

    // Reverses the first nLength characters.
    static void Reverse(String& s, int nLength)
    {
        CopyBeforeWrite(s);
        // nLength 4 on "abcde" gives "dcbae"; a length of 0 or 1 swaps nothing.
        for (int i = 0, j = nLength - 1; i < j; ++i, --j) {
            const Char t = s.m_pchData[i];
            s.m_pchData[i] = s.m_pchData[j];
            s.m_pchData[j] = t;
        }
    }

    // Removes the leading run of characters for which trimmed(ch) holds.
    template <class Predicate>
    static void TrimLeftWhile(String& s, Predicate trimmed)
    {
        const int len = s.GetLength();
        int skip = 0;
        // skip counts the leading run; when every character is trimmed, skip equals len and the
        // text becomes empty.
        while (skip < len && trimmed(s.m_pchData[skip]))
            ++skip;
        if (skip == 0)
            return;
        CopyBeforeWrite(s);
        // The + 1 brings the terminator along.
        Traits::move(s.m_pchData, s.m_pchData + skip, static_cast<size_t>(len - skip) + 1);
        s.GetData()->nDataLength = len - skip;
    }

    template <class Predicate>
    static void TrimRightWhile(String& s, Predicate trimmed)
    {
        const int len = s.GetLength();
        int keep = len;
        // keep stops at the last character that is not trimmed; only the terminator moves, no
        // characters are shifted.
        while (keep > 0 && trimmed(s.m_pchData[keep - 1]))
            --keep;
        if (keep == len)
            return;
        CopyBeforeWrite(s);
        s.m_pchData[keep] = Char(0);
        s.GetData()->nDataLength = keep;
    }

    static void Empty(String& s)
    {
        // A string on the empty block is left as it is.
        if (s.IsNil())
            return;
        if (s.GetData()->nRefs == -1) { // a locked string keeps its block
            s.GetData()->nDataLength = 0;
            s.m_pchData[0] = Char(0);
            return;
        }
        s.Release();
    }

    // ---- Buffer access ------------------------------------------------------

    static Char* GetBuffer(String& s, int nMinBufLength)
    {
        Data* data = s.GetData();
        // A shared or too small block is replaced by one of max(nMinBufLength, old length)
        // characters, so the text survives: "abc" with 10 gets room for 10 and keeps length 3.
        if (data->nRefs > 1 || nMinBufLength > data->nAllocLength) {
            const int oldLen = data->nDataLength;
            const int newAlloc = nMinBufLength > oldLen ? nMinBufLength : oldLen;
            AllocBuffer(s, newAlloc);
            // IsNil holds here only when the new size was 0, meaning both the request and the old
            // text were empty, so there is nothing to copy.
            if (!s.IsNil()) {
                Traits::copy(s.m_pchData, data->data(), static_cast<size_t>(oldLen) + 1);
                s.GetData()->nDataLength = oldLen;
            }
            Release(data);
        }
        return s.m_pchData;
    }

    static Char* GetBufferSetLength(String& s, int nNewLength)
    {
        if (nNewLength < 0)
            nNewLength = 0;
        // GetBuffer keeps the old text and the length is then forced: growing leaves the new tail
        // characters unwritten, and shrinking cuts the text.
        GetBuffer(s, nNewLength);
        if (!s.IsNil()) {
            s.GetData()->nDataLength = nNewLength;
            s.m_pchData[nNewLength] = Char(0);
        }
        return s.m_pchData;
    }

    static void ReleaseBuffer(String& s, int nNewLength)
    {
        // A block that became shared since GetBuffer is copied before its length is changed.
        CopyBeforeWrite(s);
        if (s.IsNil())
            return; // nothing may have been written into the shared empty text
        Data* data = s.GetData();
        // -1 takes the stored length. For the wide string, a stored 0 is recounted up to the first
        // null within the allocation: "hi" written into an empty string's GetBuffer(10) gives 2.
        if (nNewLength == -1) {
            nNewLength = data->nDataLength;
            if (Traits::kReleaseBufferRecountsEmpty && nNewLength == 0)
                nNewLength = static_cast<int>(
                    Traits::lengthWithin(s.m_pchData, static_cast<size_t>(data->nAllocLength)));
        }
        // The terminator must stay inside the block.
        if (nNewLength < 0)
            nNewLength = 0;
        if (nNewLength > data->nAllocLength)
            nNewLength = data->nAllocLength;
        data->nDataLength = nNewLength;
        s.m_pchData[nNewLength] = Char(0);
    }

    static void Truncate(String& s, int nNewLength)
    {
        // A length outside 0 to GetLength() leaves the string as it is; otherwise GetBuffer
        // unshares the block and ReleaseBuffer sets the new length and terminator.
        if (nNewLength < 0 || nNewLength > s.GetLength())
            return;
        GetBuffer(s, nNewLength);
        ReleaseBuffer(s, nNewLength);
    }

    static void FreeExtra(String& s)
    {
        Data* data = s.GetData();
        // Only a block with slack is rebuilt at exact size; an empty text moves off its block,
        // since AllocBuffer(0) allocates nothing.
        if (data->nAllocLength > data->nDataLength) {
            AllocBuffer(s, data->nDataLength);
            Traits::copy(s.m_pchData, data->data(), static_cast<size_t>(data->nDataLength));
            Release(data);
        }
    }

    static Char* LockBuffer(String& s)
    {
        // GetBuffer(0) only unshares the block. The count of -1 then marks it locked, which
        // Assign, Empty and UnlockBuffer test for.
        Char* buffer = GetBuffer(s, 0);
        if (!s.IsNil())
            s.GetData()->nRefs = -1;
        return buffer;
    }

    static void UnlockBuffer(String& s)
    {
        // Only a locked count is reset to 1; an unlocked string is left alone.
        if (!s.IsNil() && s.GetData()->nRefs == -1)
            s.GetData()->nRefs = 1;
    }

    // ---- Element helpers for raw storage ------------------------------------

    static void ConstructElements(String* pElements, int nCount)
    {
        // Each element is placement-constructed in raw storage; DestructElements undoes this, and
        // neither allocates nor frees the storage.
        for (int i = 0; i < nCount; ++i)
            new (&pElements[i]) String;
    }

    static void DestructElements(String* pElements, int nCount)
    {
        for (int i = 0; i < nCount; ++i)
            pElements[i].~String();
    }

    static void CopyElements(String* pDest, const String* pSrc, int nCount)
    {
        // Copies by assignment, so every target must already be a constructed string.
        for (int i = 0; i < nCount; ++i)
            pDest[i] = pSrc[i];
    }

private:
    static int checkedSum(int a, int b)
    {
        // The test a > INT_MAX - b avoids computing the sum itself: 2000000000 plus 200000000
        // throws.
        if (a > INT_MAX - b)
            throw std::bad_alloc(); // no block can hold it
        return a + b;
    }

    // Index arithmetic that cannot overflow: first and count are made
    // non-negative and cut to the text.
    static void clampRange(int length, int& first, int& count)
    {
        // first -3 and count 4 on length 5 give 0 and 4; first 7 gives 5 and 0.
        if (first < 0) first = 0;
        if (count < 0) count = 0;
        if (first > length) first = length;
        if (count > length - first) count = length - first;
    }
};

#endif // PORTABILITY_ATLSTRINGCORE_H

/*
 * Implements CAtlString, a reference-counted wide string whose text sits behind a CAtlStringData
 * header, mostly by forwarding block management and editing to AtlStringCore instantiated for this
 * class. Narrow input goes through two paths: AssignUtf8 decodes it straight into the string's own
 * block, while appends and concatenations decode it into a temporary CAtlString and then take the
 * wide path. Single chars are widened byte by byte instead. Every constructor first points
 * m_pchData at the shared empty block _afxInitData, which Release skips, so any later assignment
 * that releases the old block finds a valid one. Format strings are rewritten so a plain %s takes
 * wide text, and searches and comparisons run on the NUL-terminated text with a NULL pointer read
 * as empty.
 */
#include "portability/CAtlString.h"

#include "portability/AtlStringCore.h"
#include "portability/CAtlStringA.h"
#include "portability/UTFUtils.h"

#include <QString>

#include <climits>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <new>

// The shared empty block: a count of -1, length 0, room 0 and a single NUL. It is built by
// aggregate initialisation of constants, so it needs no code to run before use.
CAtlStringInitData _afxInitData = {{-1, 0, 0}, {L'\0'}};
// Header of the shared empty block, for code that compares or hands out block pointers rather than
// text pointers.
CAtlStringData* const _afxDataNil = &_afxInitData.header;
// A one-character empty wide text, passed to wcscmp and wcscasecmp in place of a NULL argument.
const wchar_t afxChNil[1] = {L'\0'};
// Uses the constexpr default constructor, so it points at _afxInitData.text and owns no
// allocation.
const CAtlString _afxPchNil;

namespace {

using Core = AtlStringCore<CAtlString>;

// A single char is widened as an unsigned byte.
wchar_t widen(char ch) { return static_cast<wchar_t>(static_cast<unsigned char>(ch)); }

// Rewrites each "%s" to "%ls" so that it takes a wchar_t text; "%%" is a
// literal percent sign and is copied as it stands.
std::wstring widenStringConversions(const wchar_t* format)
{
    std::wstring out;
    // Copies one character per pass and looks ahead only after a '%'. For example, "%s and %%s"
    // becomes "%ls and %%s". A trailing '%' followed by NUL matches neither branch and is copied
    // alone.
    for (const wchar_t* p = format; *p; ++p) {
        out += *p;
        if (*p != L'%')
            continue;
        if (p[1] == L'%') {
            // Copies the second '%' and steps past it, so a following 's' is copied as an ordinary
            // character and is not rewritten.
            out += *++p;
        } else if (p[1] == L's') {
            out += L"ls";
            ++p;
        }
    }
    return out;
}

bool trimmed(wchar_t ch, const wchar_t* set, int setLength)
{
    // A NULL set means white space by iswspace. Otherwise setLength characters of set are
    // searched, so the set need not be NUL-terminated.
    if (!set)
        return iswspace(static_cast<wint_t>(ch)) != 0;
    return wmemchr(set, ch, static_cast<size_t>(setLength)) != nullptr;
}

// Decodes UTF-8 into a string of its own (room for one character per byte).
CAtlString decodeUtf8(const char* pch, int nLength)
{
    // Delegates to the UTF-8 constructor, so the result may hold fewer characters than nLength
    // bytes.
    return CAtlString(pch, nLength);
}

} // namespace

// ---- Block management ------------------------------------------------------

void CAtlString::AllocBuffer(int nLen) { Core::AllocBuffer(*this, nLen); }
// These members only forward to AtlStringCore with *this, so the block rules are kept in one
// place.
void CAtlString::FreeData(CAtlStringData* pData) { Core::FreeData(pData); }
void CAtlString::Release(CAtlStringData* pData) { Core::Release(pData); }
void CAtlString::CopyBeforeWrite() { Core::CopyBeforeWrite(*this); }
void CAtlString::AllocBeforeWrite(int nLen) { Core::AllocBeforeWrite(*this, nLen); }

void CAtlString::AllocCopy(CAtlString& dest, int nCopyLen, int nCopyIndex, int nExtraLen) const
{
    Core::AllocCopy(*this, dest, nCopyLen, nCopyIndex, nExtraLen);
}

void CAtlString::AssignCopy(int nSrcLen, const wchar_t* pszSrcData)
{
    Core::AssignCopy(*this, nSrcLen, pszSrcData);
}

void CAtlString::ConcatCopy(int nSrc1Len, const wchar_t* pszSrc1Data, int nSrc2Len,
                            const wchar_t* pszSrc2Data)
{
    Core::ConcatCopy(*this, nSrc1Len, pszSrc1Data, nSrc2Len, pszSrc2Data);
}

void CAtlString::ConcatCopy(int nSrc1Len, const wchar_t* pszSrc1Data, int nSrc2Len,
                            const char* pszSrc2Data)
{
    // The narrow operand is decoded first, and its decoded character count, not nSrc2Len bytes, is
    // passed on. For example, the 2 bytes of "é" become 1 character. The temporary is released
    // when the function returns, after the copy is made.
    const CAtlString second = decodeUtf8(pszSrc2Data, nSrc2Len);
    ConcatCopy(nSrc1Len, pszSrc1Data, second.GetLength(), second.m_pchData);
}

void CAtlString::ConcatCopy(int nSrc1Len, const char* pszSrc1Data, int nSrc2Len,
                            const wchar_t* pszSrc2Data)
{
    const CAtlString first = decodeUtf8(pszSrc1Data, nSrc1Len);
    ConcatCopy(first.GetLength(), first.m_pchData, nSrc2Len, pszSrc2Data);
}

void CAtlString::ConcatCopy(int nSrc1Len, const char* pszSrc1Data, int nSrc2Len,
                            const char* pszSrc2Data)
{
    const CAtlString first = decodeUtf8(pszSrc1Data, nSrc1Len);
    const CAtlString second = decodeUtf8(pszSrc2Data, nSrc2Len);
    ConcatCopy(first.GetLength(), first.m_pchData, second.GetLength(), second.m_pchData);
}

void CAtlString::ConcatInPlace(int nSrcLen, const wchar_t* pszSrcData)
{
    Core::ConcatInPlace(*this, nSrcLen, pszSrcData);
}

void CAtlString::AssignUtf8(const char* pch, int nLength)
{
    // A NULL pointer or a length of 0 or less gives the shared empty block, with no allocation.
    if (!pch || nLength <= 0) {
        Empty();
        return;
    }
    // UTF-8 never yields more code points than bytes, so nLength characters of room is always
    // enough.
    AllocBeforeWrite(nLength);
    // The decoder's return value is the number of characters written. For example, the bytes 'h',
    // 0xC3, 0xA9 get room for 3 and give 2.
    const int decoded = CAtoWCA32(pch, m_pchData, nLength);
    if (decoded == 0) {
        // Nothing decoded: Empty drops the block just allocated, so the string goes back to the
        // shared empty block rather than keeping an empty private one.
        Empty();
        return;
    }
    // The stored length and terminator come from the decoded count, so GetLength matches what was
    // written even when it is less than the room.
    GetData()->nDataLength = decoded;
    m_pchData[decoded] = L'\0';
}

// ---- Construction and assignment ------------------------------------------

CAtlString::CAtlString(const wchar_t* psz) : m_pchData(_afxInitData.text)
{
    // SafeStrlen turns NULL into 0, so InitCopy gets an empty text.
    Core::InitCopy(*this, psz, SafeStrlen(psz));
}

CAtlString::CAtlString(const wchar_t* pch, int nLength) : m_pchData(_afxInitData.text)
{
    Core::InitCopy(*this, pch, nLength);
}

CAtlString::CAtlString(wchar_t ch, int nRepeat) : m_pchData(_afxInitData.text)
{
    Core::InitFill(*this, ch, nRepeat);
}

CAtlString::CAtlString(char ch, int nRepeat) : CAtlString(widen(ch), nRepeat) {}

CAtlString::CAtlString(const char* psz) : m_pchData(_afxInitData.text)
{
    // strlen is clamped to INT_MAX because every length in the block is an int.
    const size_t len = psz ? strlen(psz) : 0;
    AssignUtf8(psz, len > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(len));
}

CAtlString::CAtlString(const char* pch, int nLength) : m_pchData(_afxInitData.text)
{
    AssignUtf8(pch, nLength);
}

CAtlString::CAtlString(const CAtlStringA& stringSrc) : m_pchData(_afxInitData.text)
{
    // The narrow string's bytes are decoded as UTF-8, with its stored length, so embedded NULs
    // reach the decoder.
    AssignUtf8(stringSrc.GetString(), stringSrc.GetLength());
}

// m_pchData already points at the empty block, which operator=(QString) can release through Empty
// or AllocBeforeWrite.
CAtlString::CAtlString(const QString& stringSrc) : m_pchData(_afxInitData.text)
{
    *this = stringSrc;
}

CAtlString& CAtlString::operator=(const CAtlString& stringSrc)
{
    Core::Assign(*this, stringSrc);
    return *this;
}

CAtlString& CAtlString::operator=(const wchar_t* psz)
{
    AssignCopy(SafeStrlen(psz), psz);
    return *this;
}

CAtlString& CAtlString::operator=(wchar_t ch)
{
    AssignCopy(1, &ch);
    return *this;
}

CAtlString& CAtlString::operator=(char ch)
{
    // Widened as an unsigned byte, so 0xE9 becomes U+00E9. A char* holding that byte would instead
    // be decoded as UTF-8.
    return *this = widen(ch);
}

CAtlString& CAtlString::operator=(const char* psz)
{
    const size_t len = psz ? strlen(psz) : 0;
    AssignUtf8(psz, len > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(len));
    return *this;
}

CAtlString& CAtlString::operator=(const CAtlStringA& stringSrc)
{
    AssignUtf8(stringSrc.GetString(), stringSrc.GetLength());
    return *this;
}

CAtlString& CAtlString::operator=(const QString& stringSrc)
{
    // size() counts UTF-16 units; a surrogate pair counts as 2.
    const int units = stringSrc.size();
    if (units == 0) {
        Empty();
        return *this;
    }
    // One UTF-32 character per UTF-16 unit at most.
    AllocBeforeWrite(units);
    // With a 4-byte wchar_t, Qt writes UCS-4, folding each surrogate pair into one character. An
    // emoji therefore uses 2 units of room and 1 written character.
    const int written = stringSrc.toWCharArray(m_pchData);
    GetData()->nDataLength = written;
    // toWCharArray writes no terminator, so it is placed here after the last written character.
    m_pchData[written] = L'\0';
    return *this;
}

// ---- Concatenation --------------------------------------------------------

CAtlString& CAtlString::operator+=(const CAtlString& string)
{
    ConcatInPlace(string.GetLength(), string.m_pchData);
    return *this;
}

CAtlString& CAtlString::operator+=(const wchar_t* psz)
{
    ConcatInPlace(SafeStrlen(psz), psz);
    return *this;
}

CAtlString& CAtlString::operator+=(wchar_t ch)
{
    ConcatInPlace(1, &ch);
    return *this;
}

CAtlString& CAtlString::operator+=(char ch)
{
    return *this += widen(ch);
}

CAtlString& CAtlString::operator+=(const char* psz)
{
    return Append(psz);
}

CAtlString& CAtlString::operator+=(const CAtlStringA& string)
{
    return Append(string.GetString(), string.GetLength());
}

CAtlString& CAtlString::operator+=(const QString& string)
{
    // Converts through the QString constructor into a temporary, then appends it as wide text.
    const CAtlString wide(string);
    return *this += wide;
}

CAtlString& CAtlString::Append(const CAtlString& string)
{
    return *this += string;
}

CAtlString& CAtlString::Append(const wchar_t* psz)
{
    return *this += psz;
}

CAtlString& CAtlString::Append(const wchar_t* pch, int nLength)
{
    // A NULL pointer appends nothing; otherwise nLength is passed on unchanged to ConcatInPlace.
    if (pch)
        ConcatInPlace(nLength, pch);
    return *this;
}

CAtlString& CAtlString::Append(const char* psz)
{
    const size_t len = psz ? strlen(psz) : 0;
    return Append(psz, len > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(len));
}

CAtlString& CAtlString::Append(const char* pch, int nLength)
{
    // Here a non-positive length also appends nothing, before any decoding.
    if (!pch || nLength <= 0)
        return *this;
    const CAtlString decoded = decodeUtf8(pch, nLength);
    return *this += decoded;
}

CAtlString operator+(const CAtlString& string1, const CAtlString& string2)
{
    // Builds a new string from both texts by their stored lengths, leaving both operands
    // untouched.
    return Core::Concat(string1.GetLength(), string1.m_pchData, string2.GetLength(), string2.m_pchData);
}

CAtlString operator+(const CAtlString& string, wchar_t ch)
{
    return Core::Concat(string.GetLength(), string.m_pchData, 1, &ch);
}

CAtlString operator+(wchar_t ch, const CAtlString& string)
{
    return Core::Concat(1, &ch, string.GetLength(), string.m_pchData);
}

CAtlString operator+(const CAtlString& string, char ch)
{
    return string + widen(ch);
}

CAtlString operator+(char ch, const CAtlString& string)
{
    return widen(ch) + string;
}

CAtlString operator+(const CAtlString& string, const wchar_t* psz)
{
    return Core::Concat(string.GetLength(), string.m_pchData, CAtlString::SafeStrlen(psz), psz);
}

CAtlString operator+(const wchar_t* psz, const CAtlString& string)
{
    return Core::Concat(CAtlString::SafeStrlen(psz), psz, string.GetLength(), string.m_pchData);
}

CAtlString operator+(const CAtlString& string, const char* psz)
{
    // ConcatCopy is a member, so an empty string is built first and filled. The global SafeStrlen
    // gives a byte count, and the char overload of ConcatCopy decodes those bytes.
    CAtlString s;
    s.ConcatCopy(string.GetLength(), string.m_pchData, SafeStrlen(psz), psz);
    return s;
}

CAtlString operator+(const char* psz, const CAtlString& string)
{
    CAtlString s;
    s.ConcatCopy(SafeStrlen(psz), psz, string.GetLength(), string.m_pchData);
    return s;
}

// ---- Formatting -----------------------------------------------------------

void CAtlString::Format(const wchar_t* pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    // The arguments travel as one va_list, so Format and FormatV share a single path.
    FormatV(pszFormat, args);
    va_end(args);
}

void CAtlString::FormatV(const wchar_t* pszFormat, va_list args)
{
    // A NULL format leaves the string unchanged. The rewritten format lives in a temporary
    // std::wstring until the full expression ends, so its c_str() stays valid during
    // Core::FormatV.
    if (pszFormat)
        Core::FormatV(*this, widenStringConversions(pszFormat).c_str(), args);
}

void CAtlString::AppendFormat(const wchar_t* pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    AppendFormatV(pszFormat, args);
    va_end(args);
}

void CAtlString::AppendFormatV(const wchar_t* pszFormat, va_list args)
{
    if (pszFormat)
        Core::AppendFormatV(*this, widenStringConversions(pszFormat).c_str(), args);
}

// ---- Comparison -----------------------------------------------------------

int CAtlString::Compare(const wchar_t* psz) const
{
    // Compares code points up to the first NUL, so text after an embedded NUL is ignored.
    return wcscmp(m_pchData, psz ? psz : afxChNil);
}

int CAtlString::Compare(const CAtlString& string) const
{
    return wcscmp(m_pchData, string.m_pchData);
}

int CAtlString::CompareNoCase(const wchar_t* psz) const
{
    // The NoCase comparisons all end in Collate(…, false), so CompareNoCase and CollateNoCase give
    // the same result.
    return CollateNoCase(psz);
}

int CAtlString::CompareNoCase(const CAtlString& string) const
{
    return CollateNoCase(string);
}

int CAtlString::Collate(const wchar_t* psz, bool bCase) const
{
    const wchar_t* other = psz ? psz : afxChNil;
    // With bCase false, wcscasecmp folds case by the current locale, so the result can change with
    // it.
    return bCase ? wcscmp(m_pchData, other) : wcscasecmp(m_pchData, other);
}

int CAtlString::Collate(const CAtlString& string, bool bCase) const
{
    return Collate(string.m_pchData, bCase);
}

int CAtlString::CollateNoCase(const wchar_t* psz) const
{
    return Collate(psz, false);
}

int CAtlString::CollateNoCase(const CAtlString& string) const
{
    return Collate(string.m_pchData, false);
}

// ---- Search ---------------------------------------------------------------

int CAtlString::Find(wchar_t ch, int nStart) const
{
    // A start equal to the length is rejected here. Find with a substring accepts a start equal to
    // the length, but still finds nothing there.
    if (nStart < 0 || nStart >= GetLength())
        return -1;
    // The scan stops at the first NUL. For example, "abcb".Find(L'b', 2) gives 3.
    for (const wchar_t* p = m_pchData + nStart; *p; ++p) {
        if (*p == ch)
            return static_cast<int>(p - m_pchData);
    }
    return -1;
}

int CAtlString::Find(char ch, int nStart) const
{
    return Find(widen(ch), nStart);
}

int CAtlString::Find(const wchar_t* pszSub, int nStart) const
{
    // An empty or NULL substring is rejected before wcsstr, which would otherwise match at nStart.
    if (!pszSub || !*pszSub || nStart < 0 || nStart > GetLength())
        return -1;
    const wchar_t* found = wcsstr(m_pchData + nStart, pszSub);
    return found ? static_cast<int>(found - m_pchData) : -1;
}

int CAtlString::Find(const CAtlString& sub, int nStart) const
{
    return Find(sub.m_pchData, nStart);
}

int CAtlString::Find(const char* pszSub, int nStart) const
{
    // The decoded temporary lives until the call returns, so its text stays valid for the search.
    return Find(CAtlString(pszSub).m_pchData, nStart);
}

int CAtlString::FindOneOf(const wchar_t* pszCharSet) const
{
    if (!pszCharSet)
        return -1;
    // An empty set matches nothing, because wcspbrk returns NULL for it.
    const wchar_t* found = wcspbrk(m_pchData, pszCharSet);
    return found ? static_cast<int>(found - m_pchData) : -1;
}

int CAtlString::FindOneOf(const CAtlString& charSet) const
{
    return FindOneOf(charSet.m_pchData);
}

int CAtlString::FindOneOf(const char* pszCharSet) const
{
    return FindOneOf(CAtlString(pszCharSet).m_pchData);
}

int CAtlString::ReverseFind(wchar_t ch) const
{
    // Scans forward and keeps the last match. For example, "abcb" gives 3, and the scan stops at
    // the first NUL.
    int last = -1;
    for (const wchar_t* p = m_pchData; *p; ++p) {
        if (*p == ch)
            last = static_cast<int>(p - m_pchData);
    }
    return last;
}

int CAtlString::ReverseFind(char ch) const
{
    return ReverseFind(widen(ch));
}

// ---- Extraction -----------------------------------------------------------

CAtlString CAtlString::Mid(int nFirst, int nCount) const { return Core::Mid(*this, nFirst, nCount); }
// INT_MAX asks for everything from nFirst on; Core::Mid cuts it to the text.
CAtlString CAtlString::Mid(int nFirst) const { return Mid(nFirst, INT_MAX); }
CAtlString CAtlString::Left(int nCount) const { return Mid(0, nCount); }
CAtlString CAtlString::Right(int nCount) const { return Core::Right(*this, nCount); }

CAtlString CAtlString::Tokenize(const wchar_t* pszTokens, int& nPos) const
{
    return Core::Tokenize(*this, pszTokens, nPos);
}

// ---- Modification ---------------------------------------------------------

void CAtlString::SetAt(int nIndex, wchar_t ch) { Core::SetAt(*this, nIndex, ch); }
// The character becomes a one-character string so that both Insert forms share Core::Insert.
int CAtlString::Insert(int nIndex, wchar_t ch) { return Insert(nIndex, CAtlString(ch).m_pchData); }
int CAtlString::Insert(int nIndex, const wchar_t* psz) { return Core::Insert(*this, nIndex, psz); }
int CAtlString::Delete(int nIndex, int nCount) { return Core::Delete(*this, nIndex, nCount); }
int CAtlString::Replace(wchar_t chOld, wchar_t chNew) { return Core::Replace(*this, chOld, chNew); }

int CAtlString::Replace(const wchar_t* pszOld, const wchar_t* pszNew)
{
    return Core::Replace(*this, pszOld, pszNew);
}

int CAtlString::Remove(wchar_t ch) { return Core::Remove(*this, ch); }

CAtlString& CAtlString::MakeUpper()
{
    Core::MakeUpper(*this);
    return *this;
}

CAtlString& CAtlString::MakeLower()
{
    Core::MakeLower(*this);
    return *this;
}

CAtlString& CAtlString::MakeReverse()
{
    Core::Reverse(*this, GetLength());
    return *this;
}

// A NULL set trims white space.
void CAtlString::TrimLeftRun(const wchar_t* set, int setLength)
{
    // The lambda captures the set pointer and length by value; the set must outlive the call,
    // which holds for each caller shown here.
    Core::TrimLeftWhile(*this, [=](wchar_t ch) { return trimmed(ch, set, setLength); });
}

void CAtlString::TrimRightRun(const wchar_t* set, int setLength)
{
    Core::TrimRightWhile(*this, [=](wchar_t ch) { return trimmed(ch, set, setLength); });
}

CAtlString& CAtlString::Trim()
{
    // Each call returns *this, so the string trimmed at both ends is returned.
    TrimRight();
    return TrimLeft();
}

CAtlString& CAtlString::TrimLeft()
{
    TrimLeftRun(nullptr, 0);
    return *this;
}

CAtlString& CAtlString::TrimRight()
{
    TrimRightRun(nullptr, 0);
    return *this;
}

CAtlString& CAtlString::TrimLeft(wchar_t chTarget)
{
    // The parameter's address serves as a one-element set, valid for the duration of the call.
    TrimLeftRun(&chTarget, 1);
    return *this;
}

CAtlString& CAtlString::TrimRight(wchar_t chTarget)
{
    TrimRightRun(&chTarget, 1);
    return *this;
}

CAtlString& CAtlString::TrimLeft(char chTarget)
{
    // A one-byte UTF-8 sequence: only ASCII decodes.
    if (static_cast<unsigned char>(chTarget) < 0x80)
        TrimLeft(static_cast<wchar_t>(chTarget));
    return *this;
}

CAtlString& CAtlString::TrimRight(char chTarget)
{
    if (static_cast<unsigned char>(chTarget) < 0x80)
        TrimRight(static_cast<wchar_t>(chTarget));
    return *this;
}

CAtlString& CAtlString::TrimLeft(const wchar_t* pszTargets)
{
    const int setLength = SafeStrlen(pszTargets);
    // An empty or NULL set trims nothing. Without this guard, a NULL set would reach TrimLeftRun
    // and trim white space.
    if (setLength > 0)
        TrimLeftRun(pszTargets, setLength);
    return *this;
}

CAtlString& CAtlString::TrimRight(const wchar_t* pszTargets)
{
    const int setLength = SafeStrlen(pszTargets);
    if (setLength > 0)
        TrimRightRun(pszTargets, setLength);
    return *this;
}

CAtlString& CAtlString::TrimLeft(const char* pszTargets)
{
    // The targets are decoded as UTF-8. A text that decodes to nothing gives an empty set and
    // trims nothing.
    return TrimLeft(CAtlString(pszTargets).m_pchData);
}

CAtlString& CAtlString::TrimRight(const char* pszTargets)
{
    return TrimRight(CAtlString(pszTargets).m_pchData);
}

void CAtlString::Empty() { Core::Empty(*this); }

// ---- Buffer access --------------------------------------------------------

wchar_t* CAtlString::GetBuffer(int nMinBufLength) { return Core::GetBuffer(*this, nMinBufLength); }
wchar_t* CAtlString::GetBufferSetLength(int nNewLength) { return Core::GetBufferSetLength(*this, nNewLength); }
// Forwards to Core::ReleaseBuffer; the header gives the rule for a stored length of 0.
void CAtlString::ReleaseBuffer(int nNewLength) { Core::ReleaseBuffer(*this, nNewLength); }
void CAtlString::Truncate(int nNewLength) { Core::Truncate(*this, nNewLength); }
void CAtlString::FreeExtra() { Core::FreeExtra(*this); }
wchar_t* CAtlString::LockBuffer() { return Core::LockBuffer(*this); }
void CAtlString::UnlockBuffer() { Core::UnlockBuffer(*this); }

// ---- Conversions and helpers ----------------------------------------------

CAtlString::operator QString() const
{
    // Stops at the first NUL rather than at GetLength. Each UTF-32 character above U+FFFF becomes
    // a surrogate pair.
    return QString::fromWCharArray(m_pchData, static_cast<int>(wcslen(m_pchData)));
}

int CAtlString::SafeStrlen(const wchar_t* psz)
{
    if (!psz)
        return 0;
    const size_t len = wcslen(psz);
    // Clamped so the count fits the int lengths of the block; NULL gives 0.
    return len > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(len);
}

// The same rule for narrow text; the count is in bytes, not decoded characters.
int SafeStrlen(const char* psz)
{
    if (!psz)
        return 0;
    const size_t len = strlen(psz);
    return len > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(len);
}

const CAtlString& AfxGetEmptyString()
{
    return _afxPchNil;
}

const char* CAtlStringToAscii(const wchar_t* psz)
{
    static CAtlStringA ascii;
    ascii = psz; // low 8 bits of each character
    return ascii.GetString();
}

const char* CAtlStringToAscii(const CAtlString& string)
{
    static CAtlStringA ascii;
    // Each overload has its own static, so a pointer from one overload outlives a call of the
    // other.
    ascii = string;
    return ascii.GetString();
}

// These forward to Core; ConstructElements and CopyElements work on raw slots given by the caller.
void ConstructElements(CAtlString* pElements, int nCount) { Core::ConstructElements(pElements, nCount); }
void DestructElements(CAtlString* pElements, int nCount) { Core::DestructElements(pElements, nCount); }

void CopyElements(CAtlString* pDest, const CAtlString* pSrc, int nCount)
{
    // Copies nCount strings from pSrc into pDest through Core::CopyElements.
    Core::CopyElements(pDest, pSrc, nCount);
}

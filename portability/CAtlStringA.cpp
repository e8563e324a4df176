/*
 * Implements the byte string, whose one pointer m_pchData addresses the text that follows a
 * CAtlStringAData header. Block management, extraction, editing, formatting and buffer access are
 * forwarded to AtlStringCore<CAtlStringA>, and an empty string points at the shared block
 * _afxInitDataA. Searches and comparisons call the C library directly, and trimming passes a byte
 * predicate to the core. Wide text enters in one of three ways: as low bytes through
 * AssignLowBytes, as UTF-8 through the uncounted wchar_t constructor, or as UTF-8 through
 * QString::toUtf8.
 */
#include "portability/CAtlStringA.h"

#include "portability/AtlStringCore.h"
#include "portability/UTFUtils.h"

#include <QByteArray>
#include <QString>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

// The shared empty block has count -1, both lengths 0 and a single NUL. Default-constructed
// strings point at its text, and Release leaves it alone because IsNil matches it.
CAtlStringAInitData _afxInitDataA = {{-1, 0, 0}, {'\0'}};
CAtlStringAData* const _afxDataANil = &_afxInitDataA.header;
// Stands in for a null pointer in Collate, Find and the Span methods, so the C library calls
// always get a terminated string.
const char afxChANil[1] = {'\0'};
// A default-constructed constant that sits on the empty block; AfxGetEmptyStringA hands it out.
const CAtlStringA _afxPchANil;

namespace {

using Core = AtlStringCore<CAtlStringA>;

char lowByte(wchar_t ch) { return static_cast<char>(static_cast<unsigned int>(ch) & 0xFF); }

int lengthOf(const char* psz)
{
    return CAtlStringA::SafeStrlen(psz);
}

int wideLengthOf(const wchar_t* psz)
{
    return CAtlString::SafeStrlen(psz);
}

// With no set, the test is white space; the cast to unsigned char keeps isspace defined for bytes
// above 0x7F. The ch != '\0' test is needed because strchr finds the terminator when searching for
// '\0'. Without it, a NUL byte would match every set.
bool trimmed(char ch, const char* set)
{
    if (!set)
        return isspace(static_cast<unsigned char>(ch)) != 0;
    return strchr(set, ch) != nullptr && ch != '\0';
}

} // namespace

// ---- Block management ------------------------------------------------------

void CAtlStringA::AllocBuffer(int nLen) { Core::AllocBuffer(*this, nLen); }
void CAtlStringA::FreeData(CAtlStringAData* pData) { Core::FreeData(pData); }
void CAtlStringA::Release(CAtlStringAData* pData) { Core::Release(pData); }
void CAtlStringA::CopyBeforeWrite() { Core::CopyBeforeWrite(*this); }
void CAtlStringA::AllocBeforeWrite(int nLen) { Core::AllocBeforeWrite(*this, nLen); }

void CAtlStringA::AllocCopy(CAtlStringA& dest, int nCopyLen, int nCopyIndex, int nExtraLen) const
{
    Core::AllocCopy(*this, dest, nCopyLen, nCopyIndex, nExtraLen);
}

void CAtlStringA::AssignCopy(int nSrcLen, const char* pszSrcData)
{
    Core::AssignCopy(*this, nSrcLen, pszSrcData);
}

void CAtlStringA::ConcatCopy(int nSrc1Len, const char* pszSrc1Data, int nSrc2Len,
                             const char* pszSrc2Data)
{
    Core::ConcatCopy(*this, nSrc1Len, pszSrc1Data, nSrc2Len, pszSrc2Data);
}

void CAtlStringA::ConcatInPlace(int nSrcLen, const char* pszSrcData)
{
    Core::ConcatInPlace(*this, nSrcLen, pszSrcData);
}

void CAtlStringA::AssignLowBytes(const wchar_t* pch, int nLength)
{
    // A null pointer or a count of zero or less leaves the string empty rather than allocating.
    if (!pch || nLength <= 0) {
        Empty();
        return;
    }
    // Build apart: the wide text cannot alias this block, but keep the
    // assignment rules of AssignCopy.
    CAtlStringA bytes;
    bytes.AllocBuffer(nLength);
    // Exactly nLength characters are narrowed, including any embedded L'\0'. L"ab" with 2 gives
    // the bytes 'a', 'b'.
    for (int i = 0; i < nLength; ++i)
        bytes.m_pchData[i] = lowByte(pch[i]);
    *this = bytes;
}

// ---- Construction and assignment ------------------------------------------

CAtlStringA::CAtlStringA(const char* psz) : m_pchData(_afxInitDataA.text)
{
    Core::InitCopy(*this, psz, lengthOf(psz));
}

CAtlStringA::CAtlStringA(const char* pch, int nLength) : m_pchData(_afxInitDataA.text)
{
    Core::InitCopy(*this, pch, nLength);
}

CAtlStringA::CAtlStringA(char ch, int nRepeat) : m_pchData(_afxInitDataA.text)
{
    Core::InitFill(*this, ch, nRepeat);
}

CAtlStringA::CAtlStringA(const wchar_t* psz) : m_pchData(_afxInitDataA.text)
{
    // size is the byte count of the UTF-8 form. At zero or below, nothing is allocated and the
    // string stays on the empty block.
    const int size = MultiByteLength(psz);
    if (size > 0) {
        AllocBuffer(size);
        WCA32toCA(psz, m_pchData, size);
    }
}

CAtlStringA::CAtlStringA(const wchar_t* pch, int nLength) : m_pchData(_afxInitDataA.text)
{
    // A counted wide text takes low bytes, not the UTF-8 of the uncounted constructor above.
    AssignLowBytes(pch, nLength);
}

// Narrows first, then reuses the byte fill constructor, so nRepeat is handled there.
CAtlStringA::CAtlStringA(wchar_t ch, int nRepeat) : CAtlStringA(lowByte(ch), nRepeat) {}

// Goes through operator=(const CAtlString&), so the text is low bytes and ends at the first wide
// NUL.
CAtlStringA::CAtlStringA(const CAtlString& stringSrc) : m_pchData(_afxInitDataA.text)
{
    *this = stringSrc;
}

CAtlStringA::CAtlStringA(const QString& stringSrc) : m_pchData(_afxInitDataA.text)
{
    *this = stringSrc;
}

CAtlStringA& CAtlStringA::operator=(const CAtlStringA& stringSrc)
{
    Core::Assign(*this, stringSrc);
    return *this;
}

CAtlStringA& CAtlStringA::operator=(const char* psz)
{
    AssignCopy(lengthOf(psz), psz);
    return *this;
}

CAtlStringA& CAtlStringA::operator=(char ch)
{
    // A counted one-byte source, so ch needs no terminator of its own.
    AssignCopy(1, &ch);
    return *this;
}

CAtlStringA& CAtlStringA::operator=(const CAtlString& stringSrc)
{
    // The length is recounted from the C string rather than taken from the object, so text after
    // an embedded NUL is dropped.
    AssignLowBytes(stringSrc.GetString(), wideLengthOf(stringSrc.GetString()));
    return *this;
}

CAtlStringA& CAtlStringA::operator=(const wchar_t* psz)
{
    AssignLowBytes(psz, wideLengthOf(psz));
    return *this;
}

CAtlStringA& CAtlStringA::operator=(wchar_t ch)
{
    return *this = lowByte(ch);
}

CAtlStringA& CAtlStringA::operator=(const QString& stringSrc)
{
    // The bytes are counted from the array, not from a terminator. "é" becomes two bytes, 0xC3
    // 0xA9.
    const QByteArray utf8 = stringSrc.toUtf8();
    AssignCopy(utf8.size(), utf8.constData());
    return *this;
}

// ---- Concatenation --------------------------------------------------------

CAtlStringA& CAtlStringA::operator+=(const CAtlStringA& string)
{
    // Uses the stored length, so bytes of the source after an embedded NUL are appended too.
    ConcatInPlace(string.GetLength(), string.m_pchData);
    return *this;
}

CAtlStringA& CAtlStringA::operator+=(const char* psz)
{
    ConcatInPlace(lengthOf(psz), psz);
    return *this;
}

CAtlStringA& CAtlStringA::operator+=(char ch)
{
    // ch is passed as a counted source of one byte.
    ConcatInPlace(1, &ch);
    return *this;
}

CAtlStringA& CAtlStringA::operator+=(wchar_t ch)
{
    return *this += lowByte(ch);
}

CAtlStringA& CAtlStringA::operator+=(const wchar_t* psz)
{
    // The text is narrowed into a temporary by low bytes, then appended as a whole string.
    const CAtlStringA bytes(psz, wideLengthOf(psz));
    return *this += bytes;
}

CAtlStringA& CAtlStringA::operator+=(const CAtlString& string)
{
    // GetString yields wchar_t text, so this reaches the wchar_t* overload and appends low bytes.
    return *this += string.GetString();
}

CAtlStringA& CAtlStringA::operator+=(const QString& string)
{
    // The QString constructor gives UTF-8, matching operator=(const QString&).
    const CAtlStringA utf8(string);
    return *this += utf8;
}

CAtlStringA& CAtlStringA::Append(const CAtlStringA& string)
{
    return *this += string;
}

CAtlStringA& CAtlStringA::Append(const char* psz)
{
    return *this += psz;
}

CAtlStringA& CAtlStringA::Append(const char* pch, int nLength)
{
    // A null pointer appends nothing; otherwise nLength goes to ConcatInPlace unchecked.
    if (pch)
        ConcatInPlace(nLength, pch);
    return *this;
}

CAtlStringA operator+(const CAtlStringA& string1, const CAtlStringA& string2)
{
    // Builds a new string from two counted pieces, so embedded NULs in either operand are kept.
    return Core::Concat(string1.GetLength(), string1.m_pchData, string2.GetLength(), string2.m_pchData);
}

CAtlStringA operator+(const CAtlStringA& string1, const CAtlString& string2)
{
    // The wide operand is narrowed by low bytes up to its first NUL.
    return string1 + CAtlStringA(string2);
}

CAtlStringA operator+(const CAtlString& string1, const CAtlStringA& string2)
{
    return CAtlStringA(string1) + string2;
}

CAtlStringA operator+(const CAtlStringA& string, char ch)
{
    // &ch is a one-byte counted piece, as in operator+=(char).
    return Core::Concat(string.GetLength(), string.m_pchData, 1, &ch);
}

CAtlStringA operator+(char ch, const CAtlStringA& string)
{
    return Core::Concat(1, &ch, string.GetLength(), string.m_pchData);
}

CAtlStringA operator+(const CAtlStringA& string, wchar_t ch)
{
    return string + lowByte(ch);
}

CAtlStringA operator+(wchar_t ch, const CAtlStringA& string)
{
    return lowByte(ch) + string;
}

CAtlStringA operator+(const CAtlStringA& string, const char* psz)
{
    return Core::Concat(string.GetLength(), string.m_pchData, lengthOf(psz), psz);
}

CAtlStringA operator+(const char* psz, const CAtlStringA& string)
{
    return Core::Concat(lengthOf(psz), psz, string.GetLength(), string.m_pchData);
}

CAtlStringA operator+(const CAtlStringA& string, const wchar_t* psz)
{
    // Uses the counted constructor, so this gives low bytes, not UTF-8.
    return string + CAtlStringA(psz, wideLengthOf(psz));
}

CAtlStringA operator+(const wchar_t* psz, const CAtlStringA& string)
{
    return CAtlStringA(psz, wideLengthOf(psz)) + string;
}

// ---- Formatting -----------------------------------------------------------

void CAtlStringA::Format(const char* pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    // FormatV does the work; va_end must follow even when formatting fails.
    FormatV(pszFormat, args);
    va_end(args);
}

void CAtlStringA::FormatV(const char* pszFormat, va_list args)
{
    Core::FormatV(*this, pszFormat, args);
}

void CAtlStringA::AppendFormat(const char* pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    AppendFormatV(pszFormat, args);
    va_end(args);
}

void CAtlStringA::AppendFormatV(const char* pszFormat, va_list args)
{
    Core::AppendFormatV(*this, pszFormat, args);
}

// ---- Comparison -----------------------------------------------------------

int CAtlStringA::Collate(const char* psz, bool bCase) const
{
    // Null compares as empty. Both calls stop at the first NUL, so bytes after an embedded NUL
    // never count.
    const char* other = psz ? psz : afxChANil;
    return bCase ? strcmp(m_pchData, other) : strcasecmp(m_pchData, other);
}

int CAtlStringA::Collate(const CAtlStringA& string, bool bCase) const
{
    return Collate(string.m_pchData, bCase);
}

int CAtlStringA::Collate(const wchar_t* psz, bool bCase) const
{
    // This is the UTF-8 constructor; the temporary lives until the end of the full expression, so
    // its pointer stays valid for the call.
    return Collate(CAtlStringA(psz).m_pchData, bCase);
}

// Compare, CompareNoCase and CollateNoCase all forward to Collate, so collation and comparison
// give the same result here.
int CAtlStringA::Compare(const char* psz) const { return Collate(psz, true); }
int CAtlStringA::Compare(const CAtlStringA& string) const { return Collate(string, true); }
int CAtlStringA::Compare(const wchar_t* psz) const { return Collate(psz, true); }
int CAtlStringA::CompareNoCase(const char* psz) const { return Collate(psz, false); }
int CAtlStringA::CompareNoCase(const CAtlStringA& string) const { return Collate(string, false); }
int CAtlStringA::CompareNoCase(const wchar_t* psz) const { return Collate(psz, false); }
int CAtlStringA::CollateNoCase(const char* psz) const { return Collate(psz, false); }
int CAtlStringA::CollateNoCase(const CAtlStringA& string) const { return Collate(string, false); }
int CAtlStringA::CollateNoCase(const wchar_t* psz) const { return Collate(psz, false); }

// ---- Search ---------------------------------------------------------------

int CAtlStringA::Find(char ch, int nStart) const
{
    // The start check returns -1 before memchr, so its byte count len - nStart is always positive.
    const int len = GetLength();
    if (nStart < 0 || nStart >= len)
        return -1;
    // memchr scans the stored length, past any embedded NUL. For "abcab", Find('b', 2) searches
    // "cab" and returns 4.
    const void* found = memchr(m_pchData + nStart, ch, static_cast<size_t>(len - nStart));
    return found ? static_cast<int>(static_cast<const char*>(found) - m_pchData) : -1;
}

int CAtlStringA::Find(const char* pszSub, int nStart) const
{
    const int len = GetLength();
    if (nStart < 0 || nStart >= len)
        return -1;
    // strstr stops at the first NUL. An empty or null needle matches at once, giving nStart.
    const char* found = strstr(m_pchData + nStart, pszSub ? pszSub : afxChANil);
    if (!found)
        return -1;
    const int index = static_cast<int>(found - m_pchData);
    return index < len ? index : -1;
}

int CAtlStringA::Find(const CAtlStringA& sub, int nStart) const
{
    return Find(sub.m_pchData, nStart);
}

int CAtlStringA::FindOneOf(const char* pszCharSet) const
{
    // A null set or an empty string finds nothing.
    if (!pszCharSet || IsEmpty())
        return -1;
    // strpbrk stops at the first NUL of the text.
    const char* found = strpbrk(m_pchData, pszCharSet);
    if (!found)
        return -1;
    const int index = static_cast<int>(found - m_pchData);
    return index < GetLength() ? index : -1;
}

int CAtlStringA::FindOneOf(const CAtlStringA& charSet) const
{
    return FindOneOf(charSet.m_pchData);
}

int CAtlStringA::ReverseFind(char ch) const
{
    // Walks back over the stored length, so bytes after an embedded NUL are searched too.
    for (int i = GetLength() - 1; i >= 0; --i) {
        if (m_pchData[i] == ch)
            return i;
    }
    return -1;
}

CAtlStringA CAtlStringA::SpanIncluding(const char* pszCharSet) const
{
    // strspn counts the leading bytes that are in the set. A null set counts as empty and gives
    // Left(0).
    return Left(static_cast<int>(strspn(m_pchData, pszCharSet ? pszCharSet : afxChANil)));
}

CAtlStringA CAtlStringA::SpanExcluding(const char* pszCharSet) const
{
    // strcspn counts bytes up to the first one in the set. For "abc,d" with "," that is Left(3),
    // "abc"; a null set yields the text up to its first NUL.
    return Left(static_cast<int>(strcspn(m_pchData, pszCharSet ? pszCharSet : afxChANil)));
}

// ---- Extraction -----------------------------------------------------------

CAtlStringA CAtlStringA::Mid(int nFirst, int nCount) const { return Core::Mid(*this, nFirst, nCount); }
// INT_MAX is passed as the count meaning "the rest"; Core::Mid receives it as is.
CAtlStringA CAtlStringA::Mid(int nFirst) const { return Mid(nFirst, INT_MAX); }
CAtlStringA CAtlStringA::Left(int nCount) const { return Mid(0, nCount); }
CAtlStringA CAtlStringA::Right(int nCount) const { return Core::Right(*this, nCount); }

CAtlStringA CAtlStringA::Tokenize(const char* pszTokens, int& nPos) const
{
    return Core::Tokenize(*this, pszTokens, nPos);
}

CAtlStringA CAtlStringA::Tokenize(const wchar_t* pszTokens, int& nPos) const
{
    // The delimiters are converted into a buffer released with free; the returned token is a
    // separate string, so freeing afterwards is fine.
    char* tokens = makeCAfromWCA32(pszTokens);
    CAtlStringA token = Tokenize(tokens, nPos);
    free(tokens);
    return token;
}

// ---- Modification ---------------------------------------------------------

void CAtlStringA::SetAt(int nIndex, char ch) { Core::SetAt(*this, nIndex, ch); }

int CAtlStringA::Insert(int nIndex, char ch)
{
    // A two-byte C string lets the single-byte insert reuse the string insert.
    const char text[2] = {ch, '\0'};
    return Insert(nIndex, text);
}

int CAtlStringA::Insert(int nIndex, const char* psz) { return Core::Insert(*this, nIndex, psz); }
int CAtlStringA::Delete(int nIndex, int nCount) { return Core::Delete(*this, nIndex, nCount); }
int CAtlStringA::Replace(char chOld, char chNew) { return Core::Replace(*this, chOld, chNew); }

int CAtlStringA::Replace(const char* pszOld, const char* pszNew)
{
    return Core::Replace(*this, pszOld, pszNew);
}

int CAtlStringA::Remove(char ch) { return Core::Remove(*this, ch); }

CAtlStringA& CAtlStringA::MakeUpper()
{
    Core::MakeUpper(*this);
    return *this;
}

CAtlStringA& CAtlStringA::MakeLower()
{
    Core::MakeLower(*this);
    return *this;
}

// Up to the first NUL, unlike the wide string, which reverses its whole length.
CAtlStringA& CAtlStringA::MakeReverse()
{
    // strlen, not GetLength, sets the span. "ab\0cd" becomes "ba\0cd".
    Core::Reverse(*this, static_cast<int>(strlen(m_pchData)));
    return *this;
}

// A NULL set trims white space.
void CAtlStringA::TrimLeftRun(const char* set)
{
    // The lambda copies the set pointer; Core::TrimLeftWhile drops leading bytes while it returns
    // true.
    Core::TrimLeftWhile(*this, [=](char ch) { return trimmed(ch, set); });
}

void CAtlStringA::TrimRightRun(const char* set)
{
    Core::TrimRightWhile(*this, [=](char ch) { return trimmed(ch, set); });
}

CAtlStringA& CAtlStringA::Trim()
{
    TrimRight();
    return TrimLeft();
}

CAtlStringA& CAtlStringA::TrimLeft()
{
    TrimLeftRun(nullptr);
    return *this;
}

CAtlStringA& CAtlStringA::TrimRight()
{
    TrimRightRun(nullptr);
    return *this;
}

CAtlStringA& CAtlStringA::TrimLeft(char chTarget)
{
    // chTarget '\0' makes an empty set, which TrimLeft(const char*) ignores.
    const char set[2] = {chTarget, '\0'};
    return TrimLeft(set);
}

CAtlStringA& CAtlStringA::TrimRight(char chTarget)
{
    const char set[2] = {chTarget, '\0'};
    return TrimRight(set);
}

CAtlStringA& CAtlStringA::TrimLeft(const char* pszTargets)
{
    // An empty or null set trims nothing. It never falls back to white space, which
    // TrimLeftRun(nullptr) would do.
    if (pszTargets && *pszTargets)
        TrimLeftRun(pszTargets);
    return *this;
}

CAtlStringA& CAtlStringA::TrimRight(const char* pszTargets)
{
    if (pszTargets && *pszTargets)
        TrimRightRun(pszTargets);
    return *this;
}

void CAtlStringA::Empty() { Core::Empty(*this); }

// ---- Buffer access --------------------------------------------------------

char* CAtlStringA::GetBuffer(int nMinBufLength) { return Core::GetBuffer(*this, nMinBufLength); }
char* CAtlStringA::GetBufferSetLength(int nNewLength) { return Core::GetBufferSetLength(*this, nNewLength); }
void CAtlStringA::ReleaseBuffer(int nNewLength) { Core::ReleaseBuffer(*this, nNewLength); }
void CAtlStringA::Truncate(int nNewLength) { Core::Truncate(*this, nNewLength); }
void CAtlStringA::FreeExtra() { Core::FreeExtra(*this); }
char* CAtlStringA::LockBuffer() { return Core::LockBuffer(*this); }
void CAtlStringA::UnlockBuffer() { Core::UnlockBuffer(*this); }

// ---- Conversions and helpers ----------------------------------------------

CAtlStringA::operator CAtlString() const
{
    // The conversion is that of CAtlString's assignment from a CAtlStringA.
    CAtlString wide;
    wide = *this;
    return wide;
}

CAtlStringA::operator QString() const
{
    // Each byte becomes U+0000 to U+00FF, and strlen stops at the first NUL. UTF-8 0xC3 0xA9 reads
    // back as "Ã©", not "é".
    return QString::fromLatin1(m_pchData, static_cast<int>(strlen(m_pchData)));
}

int CAtlStringA::SafeStrlen(const char* psz)
{
    return ::SafeStrlen(psz);
}

const CAtlStringA& AfxGetEmptyStringA()
{
    // The constant lives for the whole program, so the returned reference never dangles.
    return _afxPchANil;
}

// The array helpers forward to the core, which owns the per-element construction, destruction and
// copying.
void ConstructElements(CAtlStringA* pElements, int nCount) { Core::ConstructElements(pElements, nCount); }
void DestructElements(CAtlStringA* pElements, int nCount) { Core::DestructElements(pElements, nCount); }

void CopyElements(CAtlStringA* pDest, const CAtlStringA* pSrc, int nCount)
{
    Core::CopyElements(pDest, pSrc, nCount);
}

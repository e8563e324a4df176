#include "portability/CAtlString.h"

#include "portability/CAtlStringA.h"
#include "portability/UTFUtils.h"

#include <QString>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <memory>
#include <new>

CAtlStringInitData _afxInitData = {{-1, 0, 0}, {L'\0'}};
CAtlStringData* const _afxDataNil = &_afxInitData.header;
const wchar_t afxChNil[1] = {L'\0'};
const CAtlString _afxPchNil;

namespace {

// Formatting doubles its buffer from 256 characters up to this bound; a
// format that still fails (vswprintf gives -1 for bad formats too) leaves
// the string unchanged.
const size_t kFormatInitialLength = 256;
const size_t kFormatMaxLength = size_t(1) << 24;

wchar_t widen(char ch) { return static_cast<wchar_t>(static_cast<unsigned char>(ch)); }

int checkedSum(int a, int b)
{
    if (a > INT_MAX - b)
        throw std::bad_alloc(); // no block can hold it
    return a + b;
}

// Index arithmetic that cannot overflow: first and count are made
// non-negative and cut to the text.
void clampRange(int length, int& first, int& count)
{
    if (first < 0) first = 0;
    if (count < 0) count = 0;
    if (first > length) first = length;
    if (count > length - first) count = length - first;
}

// Rewrites each "%s" to "%ls" so that it takes a wchar_t text; "%%" is a
// literal percent sign and is copied as it stands.
std::wstring widenStringConversions(const wchar_t* format)
{
    std::wstring out;
    for (const wchar_t* p = format; *p; ++p) {
        out += *p;
        if (*p != L'%')
            continue;
        if (p[1] == L'%') {
            out += *++p;
        } else if (p[1] == L's') {
            out += L"ls";
            ++p;
        }
    }
    return out;
}

// Formats into a malloc'd buffer; NULL when it cannot be done.
std::unique_ptr<wchar_t, decltype(&free)> formatWide(const wchar_t* format, va_list args, int& length)
{
    std::unique_ptr<wchar_t, decltype(&free)> buffer(nullptr, &free);
    if (!format)
        return buffer;
    const std::wstring fmt = widenStringConversions(format);
    for (size_t size = kFormatInitialLength; size <= kFormatMaxLength; size *= 2) {
        // Nothing of the last attempt is kept, so no copy: a fresh buffer.
        buffer.reset(static_cast<wchar_t*>(malloc(size * sizeof(wchar_t))));
        wchar_t* const grown = buffer.get();
        if (!grown)
            break;
        va_list copy;
        va_copy(copy, args); // every attempt consumes its own copy of the arguments
        const int result = vswprintf(grown, size, fmt.c_str(), copy);
        va_end(copy);
        if (result >= 0 && static_cast<size_t>(result) < size) {
            length = static_cast<int>(wcslen(grown));
            return buffer;
        }
    }
    buffer.reset();
    return buffer;
}

bool trimmed(wchar_t ch, const wchar_t* set, int setLength)
{
    if (!set)
        return iswspace(static_cast<wint_t>(ch)) != 0;
    return wmemchr(set, ch, static_cast<size_t>(setLength)) != nullptr;
}

// Decodes UTF-8 into a string of its own (room for one character per byte).
CAtlString decodeUtf8(const char* pch, int nLength)
{
    return CAtlString(pch, nLength);
}

} // namespace

// ---- Block management ------------------------------------------------------

void CAtlString::AllocBuffer(int nLen)
{
    if (nLen <= 0) {
        Init();
        return;
    }
    const size_t bytes = sizeof(CAtlStringData) + (static_cast<size_t>(nLen) + 1) * sizeof(wchar_t);
    CAtlStringData* data = new (new char[bytes]) CAtlStringData;
    data->nRefs = 1;
    data->nDataLength = nLen;
    data->nAllocLength = nLen;
    data->data()[nLen] = L'\0';
    m_pchData = data->data();
}

void CAtlString::FreeData(CAtlStringData* pData)
{
    delete[] reinterpret_cast<char*>(pData);
}

void CAtlString::Release(CAtlStringData* pData)
{
    if (pData != _afxDataNil && --pData->nRefs < 1)
        FreeData(pData);
}

void CAtlString::CopyBeforeWrite()
{
    CAtlStringData* data = GetData();
    if (data->nRefs > 1) {
        Release();
        AllocBuffer(data->nDataLength);
        wmemcpy(m_pchData, data->data(), static_cast<size_t>(data->nDataLength) + 1);
    }
}

void CAtlString::AllocBeforeWrite(int nLen)
{
    CAtlStringData* data = GetData();
    if (data->nRefs > 1 || nLen > data->nAllocLength) {
        Release();
        AllocBuffer(nLen);
    }
}

void CAtlString::AllocCopy(CAtlString& dest, int nCopyLen, int nCopyIndex, int nExtraLen) const
{
    const int newLen = checkedSum(nCopyLen, nExtraLen);
    if (newLen == 0) {
        dest.Init();
        return;
    }
    dest.AllocBuffer(newLen);
    wmemcpy(dest.m_pchData, m_pchData + nCopyIndex, static_cast<size_t>(nCopyLen));
}

void CAtlString::AssignCopy(int nSrcLen, const wchar_t* pszSrcData)
{
    if (nSrcLen <= 0) {
        Empty();
        return;
    }
    AllocBeforeWrite(nSrcLen);
    // The source may lie inside this very block.
    wmemmove(m_pchData, pszSrcData, static_cast<size_t>(nSrcLen));
    GetData()->nDataLength = nSrcLen;
    m_pchData[nSrcLen] = L'\0';
}

void CAtlString::ConcatCopy(int nSrc1Len, const wchar_t* pszSrc1Data, int nSrc2Len,
                            const wchar_t* pszSrc2Data)
{
    const int newLen = checkedSum(nSrc1Len, nSrc2Len);
    if (newLen == 0)
        return;
    AllocBuffer(newLen);
    // A NULL text of length 0 may come in: never hand it to wmemcpy.
    if (nSrc1Len > 0)
        wmemcpy(m_pchData, pszSrc1Data, static_cast<size_t>(nSrc1Len));
    if (nSrc2Len > 0)
        wmemcpy(m_pchData + nSrc1Len, pszSrc2Data, static_cast<size_t>(nSrc2Len));
}

void CAtlString::ConcatCopy(int nSrc1Len, const wchar_t* pszSrc1Data, int nSrc2Len,
                            const char* pszSrc2Data)
{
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
    if (nSrcLen <= 0)
        return;
    CAtlStringData* data = GetData();
    const int newLen = checkedSum(data->nDataLength, nSrcLen);
    if (data->nRefs <= 1 && !IsNil() && newLen <= data->nAllocLength) {
        wmemcpy(m_pchData + data->nDataLength, pszSrcData, static_cast<size_t>(nSrcLen));
        data->nDataLength = newLen;
        m_pchData[newLen] = L'\0';
        return;
    }
    // The old block stays alive until both parts are copied.
    ConcatCopy(data->nDataLength, data->data(), nSrcLen, pszSrcData);
    Release(data);
}

void CAtlString::AssignUtf8(const char* pch, int nLength)
{
    if (!pch || nLength <= 0) {
        Empty();
        return;
    }
    AllocBeforeWrite(nLength);
    const int decoded = CAtoWCA32(pch, m_pchData, nLength);
    if (decoded == 0) {
        Empty();
        return;
    }
    GetData()->nDataLength = decoded;
    m_pchData[decoded] = L'\0';
}

// ---- Construction and assignment ------------------------------------------

CAtlString::CAtlString(const wchar_t* psz) : m_pchData(_afxInitData.text)
{
    const int len = SafeStrlen(psz);
    if (len > 0) {
        AllocBuffer(len);
        wmemcpy(m_pchData, psz, static_cast<size_t>(len));
    }
}

CAtlString::CAtlString(const wchar_t* pch, int nLength) : m_pchData(_afxInitData.text)
{
    if (pch && nLength > 0) {
        AllocBuffer(nLength);
        wmemcpy(m_pchData, pch, static_cast<size_t>(nLength));
    }
}

CAtlString::CAtlString(wchar_t ch, int nRepeat) : m_pchData(_afxInitData.text)
{
    if (nRepeat > 0) {
        AllocBuffer(nRepeat);
        wmemset(m_pchData, ch, static_cast<size_t>(nRepeat));
    }
}

CAtlString::CAtlString(char ch, int nRepeat) : CAtlString(widen(ch), nRepeat) {}

CAtlString::CAtlString(const char* psz) : m_pchData(_afxInitData.text)
{
    const size_t len = psz ? strlen(psz) : 0;
    AssignUtf8(psz, len > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(len));
}

CAtlString::CAtlString(const char* pch, int nLength) : m_pchData(_afxInitData.text)
{
    AssignUtf8(pch, nLength);
}

CAtlString::CAtlString(const CAtlStringA& stringSrc) : m_pchData(_afxInitData.text)
{
    AssignUtf8(stringSrc.GetString(), stringSrc.GetLength());
}

CAtlString::CAtlString(const QString& stringSrc) : m_pchData(_afxInitData.text)
{
    *this = stringSrc;
}

CAtlString& CAtlString::operator=(const CAtlString& stringSrc)
{
    if (m_pchData == stringSrc.m_pchData)
        return *this;
    CAtlStringData* mine = GetData();
    CAtlStringData* theirs = stringSrc.GetData();
    if ((mine->nRefs < 0 && !IsNil()) || theirs->nRefs < 0) {
        AssignCopy(theirs->nDataLength, stringSrc.m_pchData);
    } else {
        ++theirs->nRefs;
        Release();
        m_pchData = stringSrc.m_pchData;
    }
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
    const int units = stringSrc.size();
    if (units == 0) {
        Empty();
        return *this;
    }
    // One UTF-32 character per UTF-16 unit at most.
    AllocBeforeWrite(units);
    const int written = stringSrc.toWCharArray(m_pchData);
    GetData()->nDataLength = written;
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
    if (!pch || nLength <= 0)
        return *this;
    const CAtlString decoded = decodeUtf8(pch, nLength);
    return *this += decoded;
}

CAtlString operator+(const CAtlString& string1, const CAtlString& string2)
{
    CAtlString s;
    s.ConcatCopy(string1.GetLength(), string1.m_pchData, string2.GetLength(), string2.m_pchData);
    return s;
}

CAtlString operator+(const CAtlString& string, wchar_t ch)
{
    CAtlString s;
    s.ConcatCopy(string.GetLength(), string.m_pchData, 1, &ch);
    return s;
}

CAtlString operator+(wchar_t ch, const CAtlString& string)
{
    CAtlString s;
    s.ConcatCopy(1, &ch, string.GetLength(), string.m_pchData);
    return s;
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
    CAtlString s;
    s.ConcatCopy(string.GetLength(), string.m_pchData, CAtlString::SafeStrlen(psz), psz);
    return s;
}

CAtlString operator+(const wchar_t* psz, const CAtlString& string)
{
    CAtlString s;
    s.ConcatCopy(CAtlString::SafeStrlen(psz), psz, string.GetLength(), string.m_pchData);
    return s;
}

CAtlString operator+(const CAtlString& string, const char* psz)
{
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
    FormatV(pszFormat, args);
    va_end(args);
}

void CAtlString::FormatV(const wchar_t* pszFormat, va_list args)
{
    int length = 0;
    const auto buffer = formatWide(pszFormat, args, length);
    if (buffer)
        AssignCopy(length, buffer.get());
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
    int length = 0;
    const auto buffer = formatWide(pszFormat, args, length);
    if (buffer)
        ConcatInPlace(length, buffer.get());
}

// ---- Comparison -----------------------------------------------------------

int CAtlString::Compare(const wchar_t* psz) const
{
    return wcscmp(m_pchData, psz ? psz : afxChNil);
}

int CAtlString::Compare(const CAtlString& string) const
{
    return wcscmp(m_pchData, string.m_pchData);
}

int CAtlString::CompareNoCase(const wchar_t* psz) const
{
    return CollateNoCase(psz);
}

int CAtlString::CompareNoCase(const CAtlString& string) const
{
    return CollateNoCase(string);
}

int CAtlString::Collate(const wchar_t* psz, bool bCase) const
{
    const wchar_t* other = psz ? psz : afxChNil;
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
    if (nStart < 0 || nStart >= GetLength())
        return -1;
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
    return Find(CAtlString(pszSub).m_pchData, nStart);
}

int CAtlString::FindOneOf(const wchar_t* pszCharSet) const
{
    if (!pszCharSet)
        return -1;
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

CAtlString CAtlString::Mid(int nFirst, int nCount) const
{
    clampRange(GetLength(), nFirst, nCount);
    if (nFirst == 0 && nCount == GetLength())
        return *this;
    CAtlString dest;
    AllocCopy(dest, nCount, nFirst, 0);
    return dest;
}

CAtlString CAtlString::Mid(int nFirst) const
{
    return Mid(nFirst, INT_MAX);
}

CAtlString CAtlString::Left(int nCount) const
{
    return Mid(0, nCount);
}

CAtlString CAtlString::Right(int nCount) const
{
    if (nCount < 0)
        nCount = 0;
    if (nCount >= GetLength())
        return *this;
    return Mid(GetLength() - nCount, nCount);
}

CAtlString CAtlString::Tokenize(const wchar_t* pszTokens, int& nPos) const
{
    // A negative position is past the end: a caller that calls once more
    // after the last token must not start over.
    if (nPos < 0 || nPos >= GetLength()) {
        nPos = -1;
        return CAtlString();
    }
    const wchar_t* tokens = pszTokens ? pszTokens : afxChNil;
    CAtlString rest = Mid(nPos);
    const int len0 = rest.GetLength();
    rest.TrimLeft(tokens);
    const int len1 = rest.GetLength();
    const int k = rest.FindOneOf(tokens);
    if (k == -1) {
        nPos = -1;
        return rest;
    }
    nPos += (len0 - len1) + k;
    CAtlString after = rest.Mid(k);
    const int a0 = after.GetLength();
    after.TrimLeft(tokens);
    const int a1 = after.GetLength();
    if (a1 >= 1)
        nPos += a0 - a1;
    else
        nPos = -1;
    return rest.Left(k);
}

// ---- Modification ---------------------------------------------------------

void CAtlString::SetAt(int nIndex, wchar_t ch)
{
    CopyBeforeWrite();
    m_pchData[nIndex] = ch;
}

int CAtlString::Insert(int nIndex, wchar_t ch)
{
    return Insert(nIndex, CAtlString(ch).m_pchData);
}

int CAtlString::Insert(int nIndex, const wchar_t* psz)
{
    const int insertLen = SafeStrlen(psz);
    const int oldLen = GetLength();
    if (insertLen == 0)
        return oldLen;
    if (nIndex < 0) nIndex = 0;
    if (nIndex > oldLen) nIndex = oldLen;
    const int newLen = checkedSum(oldLen, insertLen);
    CAtlStringData* data = GetData();
    if (data->nRefs <= 1 && !IsNil() && newLen <= data->nAllocLength) {
        // The text may lie inside this very block: keep a copy of it.
        const CAtlString text(psz, insertLen);
        wmemmove(m_pchData + nIndex + insertLen, m_pchData + nIndex,
                 static_cast<size_t>(oldLen - nIndex) + 1);
        wmemcpy(m_pchData + nIndex, text.m_pchData, static_cast<size_t>(insertLen));
        data->nDataLength = newLen;
        return newLen;
    }
    AllocBuffer(newLen);
    wmemcpy(m_pchData, data->data(), static_cast<size_t>(nIndex));
    wmemcpy(m_pchData + nIndex, psz, static_cast<size_t>(insertLen));
    wmemcpy(m_pchData + nIndex + insertLen, data->data() + nIndex,
            static_cast<size_t>(oldLen - nIndex));
    Release(data);
    return newLen;
}

int CAtlString::Delete(int nIndex, int nCount)
{
    const int oldLen = GetLength();
    if (nIndex < 0)
        nIndex = 0;
    if (nCount >= 1 && nIndex < oldLen) {
        if (nCount > oldLen - nIndex)
            nCount = oldLen - nIndex;
        CopyBeforeWrite();
        wmemmove(m_pchData + nIndex, m_pchData + nIndex + nCount,
                 static_cast<size_t>(oldLen - nIndex - nCount) + 1);
        GetData()->nDataLength = oldLen - nCount;
    }
    return oldLen;
}

int CAtlString::Replace(wchar_t chOld, wchar_t chNew)
{
    if (chOld == chNew)
        return 0;
    int count = 0;
    const int len = GetLength();
    for (int i = 0; i < len; ++i) {
        if (m_pchData[i] == chOld) {
            if (count++ == 0)
                CopyBeforeWrite();
            m_pchData[i] = chNew;
        }
    }
    return count;
}

int CAtlString::Replace(const wchar_t* pszOld, const wchar_t* pszNew)
{
    const int oldLen = SafeStrlen(pszOld);
    if (oldLen == 0)
        return 0;
    const wchar_t* replacement = pszNew ? pszNew : afxChNil;
    if (wcscmp(pszOld, replacement) == 0)
        return 0;
    const int newLen = SafeStrlen(replacement);

    // Count first, so the result is allocated once and exactly.
    int count = 0;
    for (const wchar_t* p = wcsstr(m_pchData, pszOld); p; p = wcsstr(p + oldLen, pszOld))
        ++count;
    if (count == 0)
        return 0;

    const long long resultLen =
        static_cast<long long>(GetLength()) + static_cast<long long>(count) * (newLen - oldLen);
    if (resultLen > INT_MAX)
        throw std::bad_alloc();
    CAtlString result;
    result.AllocBuffer(static_cast<int>(resultLen));
    wchar_t* out = result.m_pchData;
    const wchar_t* from = m_pchData;
    for (const wchar_t* p = wcsstr(from, pszOld); p; p = wcsstr(from, pszOld)) {
        wmemcpy(out, from, static_cast<size_t>(p - from));
        out += p - from;
        wmemcpy(out, replacement, static_cast<size_t>(newLen));
        out += newLen;
        from = p + oldLen;
    }
    wmemcpy(out, from, static_cast<size_t>(m_pchData + GetLength() - from));
    *this = result;
    return count;
}

int CAtlString::Remove(wchar_t ch)
{
    const int len = GetLength();
    if (!wmemchr(m_pchData, ch, static_cast<size_t>(len)))
        return 0;
    CopyBeforeWrite();
    int kept = 0;
    for (int i = 0; i < len; ++i) {
        if (m_pchData[i] != ch)
            m_pchData[kept++] = m_pchData[i];
    }
    m_pchData[kept] = L'\0';
    GetData()->nDataLength = kept;
    return len - kept;
}

CAtlString& CAtlString::MakeUpper()
{
    CopyBeforeWrite();
    for (int i = 0; i < GetLength(); ++i)
        m_pchData[i] = static_cast<wchar_t>(towupper(static_cast<wint_t>(m_pchData[i])));
    return *this;
}

CAtlString& CAtlString::MakeLower()
{
    CopyBeforeWrite();
    for (int i = 0; i < GetLength(); ++i)
        m_pchData[i] = static_cast<wchar_t>(towlower(static_cast<wint_t>(m_pchData[i])));
    return *this;
}

CAtlString& CAtlString::MakeReverse()
{
    CopyBeforeWrite();
    for (int i = 0, j = GetLength() - 1; i < j; ++i, --j) {
        const wchar_t t = m_pchData[i];
        m_pchData[i] = m_pchData[j];
        m_pchData[j] = t;
    }
    return *this;
}

// A NULL set trims white space.
void CAtlString::TrimLeftRun(const wchar_t* set, int setLength)
{
    const int len = GetLength();
    int skip = 0;
    while (skip < len && trimmed(m_pchData[skip], set, setLength))
        ++skip;
    if (skip == 0)
        return;
    CopyBeforeWrite();
    wmemmove(m_pchData, m_pchData + skip, static_cast<size_t>(len - skip) + 1);
    GetData()->nDataLength = len - skip;
}

void CAtlString::TrimRightRun(const wchar_t* set, int setLength)
{
    const int len = GetLength();
    int keep = len;
    while (keep > 0 && trimmed(m_pchData[keep - 1], set, setLength))
        --keep;
    if (keep == len)
        return;
    CopyBeforeWrite();
    m_pchData[keep] = L'\0';
    GetData()->nDataLength = keep;
}

CAtlString& CAtlString::Trim()
{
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
    return TrimLeft(CAtlString(pszTargets).m_pchData);
}

CAtlString& CAtlString::TrimRight(const char* pszTargets)
{
    return TrimRight(CAtlString(pszTargets).m_pchData);
}

void CAtlString::Empty()
{
    if (IsNil())
        return;
    if (GetData()->nRefs == -1) { // a locked string keeps its block
        GetData()->nDataLength = 0;
        m_pchData[0] = L'\0';
        return;
    }
    Release();
}

// ---- Buffer access --------------------------------------------------------

wchar_t* CAtlString::GetBuffer(int nMinBufLength)
{
    CAtlStringData* data = GetData();
    if (data->nRefs > 1 || nMinBufLength > data->nAllocLength) {
        const int oldLen = data->nDataLength;
        const int newAlloc = nMinBufLength > oldLen ? nMinBufLength : oldLen;
        AllocBuffer(newAlloc);
        if (!IsNil()) {
            wmemcpy(m_pchData, data->data(), static_cast<size_t>(oldLen) + 1);
            GetData()->nDataLength = oldLen;
        }
        Release(data);
    }
    return m_pchData;
}

wchar_t* CAtlString::GetBufferSetLength(int nNewLength)
{
    if (nNewLength < 0)
        nNewLength = 0;
    GetBuffer(nNewLength);
    if (!IsNil()) {
        GetData()->nDataLength = nNewLength;
        m_pchData[nNewLength] = L'\0';
    }
    return m_pchData;
}

void CAtlString::ReleaseBuffer(int nNewLength)
{
    CopyBeforeWrite();
    if (IsNil())
        return; // nothing may have been written into the shared empty text
    CAtlStringData* data = GetData();
    if (nNewLength == -1) {
        nNewLength = data->nDataLength;
        if (nNewLength == 0)
            nNewLength = static_cast<int>(wcsnlen(m_pchData, static_cast<size_t>(data->nAllocLength)));
    }
    // The terminator must stay inside the block.
    if (nNewLength < 0)
        nNewLength = 0;
    if (nNewLength > data->nAllocLength)
        nNewLength = data->nAllocLength;
    data->nDataLength = nNewLength;
    m_pchData[nNewLength] = L'\0';
}

void CAtlString::Truncate(int nNewLength)
{
    if (nNewLength < 0 || nNewLength > GetLength())
        return;
    GetBuffer(nNewLength);
    ReleaseBuffer(nNewLength);
}

void CAtlString::FreeExtra()
{
    CAtlStringData* data = GetData();
    if (data->nAllocLength > data->nDataLength) {
        AllocBuffer(data->nDataLength);
        wmemcpy(m_pchData, data->data(), static_cast<size_t>(data->nDataLength));
        Release(data);
    }
}

wchar_t* CAtlString::LockBuffer()
{
    wchar_t* buffer = GetBuffer(0);
    if (!IsNil())
        GetData()->nRefs = -1;
    return buffer;
}

void CAtlString::UnlockBuffer()
{
    if (!IsNil() && GetData()->nRefs == -1)
        GetData()->nRefs = 1;
}

// ---- Conversions and helpers ----------------------------------------------

CAtlString::operator QString() const
{
    return QString::fromWCharArray(m_pchData, static_cast<int>(wcslen(m_pchData)));
}

int CAtlString::SafeStrlen(const wchar_t* psz)
{
    if (!psz)
        return 0;
    const size_t len = wcslen(psz);
    return len > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(len);
}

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
    ascii = string;
    return ascii.GetString();
}

void ConstructElements(CAtlString* pElements, int nCount)
{
    for (int i = 0; i < nCount; ++i)
        new (&pElements[i]) CAtlString;
}

void DestructElements(CAtlString* pElements, int nCount)
{
    for (int i = 0; i < nCount; ++i)
        pElements[i].~CAtlString();
}

void CopyElements(CAtlString* pDest, const CAtlString* pSrc, int nCount)
{
    for (int i = 0; i < nCount; ++i)
        pDest[i] = pSrc[i];
}

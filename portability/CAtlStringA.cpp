#include "portability/CAtlStringA.h"

#include "portability/UTFUtils.h"

#include <QByteArray>
#include <QString>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>

CAtlStringAInitData _afxInitDataA = {{-1, 0, 0}, {'\0'}};
CAtlStringAData* const _afxDataANil = &_afxInitDataA.header;
const char afxChANil[1] = {'\0'};
const CAtlStringA _afxPchANil;

namespace {

// The same bound as the wide string's formatting.
const size_t kFormatInitialLength = 256;
const size_t kFormatMaxLength = size_t(1) << 24;

char lowByte(wchar_t ch) { return static_cast<char>(static_cast<unsigned int>(ch) & 0xFF); }

int checkedSum(int a, int b)
{
    if (a > INT_MAX - b)
        throw std::bad_alloc(); // no block can hold it
    return a + b;
}

void clampRange(int length, int& first, int& count)
{
    if (first < 0) first = 0;
    if (count < 0) count = 0;
    if (first > length) first = length;
    if (count > length - first) count = length - first;
}

int lengthOf(const char* psz)
{
    return CAtlStringA::SafeStrlen(psz);
}

int wideLengthOf(const wchar_t* psz)
{
    return CAtlString::SafeStrlen(psz);
}

std::unique_ptr<char, decltype(&free)> formatNarrow(const char* format, va_list args, int& length)
{
    std::unique_ptr<char, decltype(&free)> buffer(nullptr, &free);
    if (!format)
        return buffer;
    for (size_t size = kFormatInitialLength; size <= kFormatMaxLength; size *= 2) {
        // Nothing of the last attempt is kept, so no copy: a fresh buffer.
        buffer.reset(static_cast<char*>(malloc(size)));
        char* const grown = buffer.get();
        if (!grown)
            break;
        va_list copy;
        va_copy(copy, args); // every attempt consumes its own copy of the arguments
        const int result = vsnprintf(grown, size, format, copy);
        va_end(copy);
        if (result >= 0 && static_cast<size_t>(result) < size) {
            length = static_cast<int>(strlen(grown));
            return buffer;
        }
    }
    buffer.reset();
    return buffer;
}

bool trimmed(char ch, const char* set)
{
    if (!set)
        return isspace(static_cast<unsigned char>(ch)) != 0;
    return strchr(set, ch) != nullptr && ch != '\0';
}

} // namespace

// ---- Block management ------------------------------------------------------

void CAtlStringA::AllocBuffer(int nLen)
{
    if (nLen <= 0) {
        Init();
        return;
    }
    const size_t bytes = sizeof(CAtlStringAData) + static_cast<size_t>(nLen) + 1;
    CAtlStringAData* data = new (new char[bytes]) CAtlStringAData;
    data->nRefs = 1;
    data->nDataLength = nLen;
    data->nAllocLength = nLen;
    data->data()[nLen] = '\0';
    m_pchData = data->data();
}

void CAtlStringA::FreeData(CAtlStringAData* pData)
{
    delete[] reinterpret_cast<char*>(pData);
}

void CAtlStringA::Release(CAtlStringAData* pData)
{
    if (pData != _afxDataANil && --pData->nRefs < 1)
        FreeData(pData);
}

void CAtlStringA::CopyBeforeWrite()
{
    CAtlStringAData* data = GetData();
    if (data->nRefs > 1) {
        Release();
        AllocBuffer(data->nDataLength);
        memcpy(m_pchData, data->data(), static_cast<size_t>(data->nDataLength) + 1);
    }
}

void CAtlStringA::AllocBeforeWrite(int nLen)
{
    CAtlStringAData* data = GetData();
    if (data->nRefs > 1 || nLen > data->nAllocLength) {
        Release();
        AllocBuffer(nLen);
    }
}

void CAtlStringA::AllocCopy(CAtlStringA& dest, int nCopyLen, int nCopyIndex, int nExtraLen) const
{
    const int newLen = checkedSum(nCopyLen, nExtraLen);
    if (newLen == 0) {
        dest.Init();
        return;
    }
    dest.AllocBuffer(newLen);
    memcpy(dest.m_pchData, m_pchData + nCopyIndex, static_cast<size_t>(nCopyLen));
}

void CAtlStringA::AssignCopy(int nSrcLen, const char* pszSrcData)
{
    if (nSrcLen <= 0) {
        Empty();
        return;
    }
    AllocBeforeWrite(nSrcLen);
    memmove(m_pchData, pszSrcData, static_cast<size_t>(nSrcLen)); // may be our own text
    GetData()->nDataLength = nSrcLen;
    m_pchData[nSrcLen] = '\0';
}

void CAtlStringA::ConcatCopy(int nSrc1Len, const char* pszSrc1Data, int nSrc2Len,
                             const char* pszSrc2Data)
{
    const int newLen = checkedSum(nSrc1Len, nSrc2Len);
    if (newLen == 0)
        return;
    AllocBuffer(newLen);
    // A NULL text of length 0 may come in: never hand it to memcpy.
    if (nSrc1Len > 0)
        memcpy(m_pchData, pszSrc1Data, static_cast<size_t>(nSrc1Len));
    if (nSrc2Len > 0)
        memcpy(m_pchData + nSrc1Len, pszSrc2Data, static_cast<size_t>(nSrc2Len));
}

void CAtlStringA::ConcatInPlace(int nSrcLen, const char* pszSrcData)
{
    if (nSrcLen <= 0)
        return;
    CAtlStringAData* data = GetData();
    const int newLen = checkedSum(data->nDataLength, nSrcLen);
    if (data->nRefs <= 1 && !IsNil() && newLen <= data->nAllocLength) {
        memcpy(m_pchData + data->nDataLength, pszSrcData, static_cast<size_t>(nSrcLen));
        data->nDataLength = newLen;
        m_pchData[newLen] = '\0';
        return;
    }
    ConcatCopy(data->nDataLength, data->data(), nSrcLen, pszSrcData);
    Release(data);
}

void CAtlStringA::AssignLowBytes(const wchar_t* pch, int nLength)
{
    if (!pch || nLength <= 0) {
        Empty();
        return;
    }
    // Build apart: the wide text cannot alias this block, but keep the
    // assignment rules of AssignCopy.
    CAtlStringA bytes;
    bytes.AllocBuffer(nLength);
    for (int i = 0; i < nLength; ++i)
        bytes.m_pchData[i] = lowByte(pch[i]);
    *this = bytes;
}

// ---- Construction and assignment ------------------------------------------

CAtlStringA::CAtlStringA(const char* psz) : m_pchData(_afxInitDataA.text)
{
    const int len = lengthOf(psz);
    if (len > 0) {
        AllocBuffer(len);
        memcpy(m_pchData, psz, static_cast<size_t>(len));
    }
}

CAtlStringA::CAtlStringA(const char* pch, int nLength) : m_pchData(_afxInitDataA.text)
{
    if (pch && nLength > 0) {
        AllocBuffer(nLength);
        memcpy(m_pchData, pch, static_cast<size_t>(nLength));
    }
}

CAtlStringA::CAtlStringA(char ch, int nRepeat) : m_pchData(_afxInitDataA.text)
{
    if (nRepeat > 0) {
        AllocBuffer(nRepeat);
        memset(m_pchData, ch, static_cast<size_t>(nRepeat));
    }
}

CAtlStringA::CAtlStringA(const wchar_t* psz) : m_pchData(_afxInitDataA.text)
{
    const int size = MultiByteLength(psz);
    if (size > 0) {
        AllocBuffer(size);
        WCA32toCA(psz, m_pchData, size);
    }
}

CAtlStringA::CAtlStringA(const wchar_t* pch, int nLength) : m_pchData(_afxInitDataA.text)
{
    AssignLowBytes(pch, nLength);
}

CAtlStringA::CAtlStringA(wchar_t ch, int nRepeat) : CAtlStringA(lowByte(ch), nRepeat) {}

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
    if (m_pchData == stringSrc.m_pchData)
        return *this;
    CAtlStringAData* mine = GetData();
    CAtlStringAData* theirs = stringSrc.GetData();
    if ((mine->nRefs < 0 && !IsNil()) || theirs->nRefs < 0) {
        AssignCopy(theirs->nDataLength, stringSrc.m_pchData);
    } else {
        ++theirs->nRefs;
        Release();
        m_pchData = stringSrc.m_pchData;
    }
    return *this;
}

CAtlStringA& CAtlStringA::operator=(const char* psz)
{
    AssignCopy(lengthOf(psz), psz);
    return *this;
}

CAtlStringA& CAtlStringA::operator=(char ch)
{
    AssignCopy(1, &ch);
    return *this;
}

CAtlStringA& CAtlStringA::operator=(const CAtlString& stringSrc)
{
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
    const QByteArray utf8 = stringSrc.toUtf8();
    AssignCopy(utf8.size(), utf8.constData());
    return *this;
}

// ---- Concatenation --------------------------------------------------------

CAtlStringA& CAtlStringA::operator+=(const CAtlStringA& string)
{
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
    ConcatInPlace(1, &ch);
    return *this;
}

CAtlStringA& CAtlStringA::operator+=(wchar_t ch)
{
    return *this += lowByte(ch);
}

CAtlStringA& CAtlStringA::operator+=(const wchar_t* psz)
{
    const CAtlStringA bytes(psz, wideLengthOf(psz));
    return *this += bytes;
}

CAtlStringA& CAtlStringA::operator+=(const CAtlString& string)
{
    return *this += string.GetString();
}

CAtlStringA& CAtlStringA::operator+=(const QString& string)
{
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
    if (pch)
        ConcatInPlace(nLength, pch);
    return *this;
}

CAtlStringA operator+(const CAtlStringA& string1, const CAtlStringA& string2)
{
    CAtlStringA s;
    s.ConcatCopy(string1.GetLength(), string1.m_pchData, string2.GetLength(), string2.m_pchData);
    return s;
}

CAtlStringA operator+(const CAtlStringA& string1, const CAtlString& string2)
{
    return string1 + CAtlStringA(string2);
}

CAtlStringA operator+(const CAtlString& string1, const CAtlStringA& string2)
{
    return CAtlStringA(string1) + string2;
}

CAtlStringA operator+(const CAtlStringA& string, char ch)
{
    CAtlStringA s;
    s.ConcatCopy(string.GetLength(), string.m_pchData, 1, &ch);
    return s;
}

CAtlStringA operator+(char ch, const CAtlStringA& string)
{
    CAtlStringA s;
    s.ConcatCopy(1, &ch, string.GetLength(), string.m_pchData);
    return s;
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
    CAtlStringA s;
    s.ConcatCopy(string.GetLength(), string.m_pchData, lengthOf(psz), psz);
    return s;
}

CAtlStringA operator+(const char* psz, const CAtlStringA& string)
{
    CAtlStringA s;
    s.ConcatCopy(lengthOf(psz), psz, string.GetLength(), string.m_pchData);
    return s;
}

CAtlStringA operator+(const CAtlStringA& string, const wchar_t* psz)
{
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
    FormatV(pszFormat, args);
    va_end(args);
}

void CAtlStringA::FormatV(const char* pszFormat, va_list args)
{
    int length = 0;
    const auto buffer = formatNarrow(pszFormat, args, length);
    if (buffer)
        AssignCopy(length, buffer.get());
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
    int length = 0;
    const auto buffer = formatNarrow(pszFormat, args, length);
    if (buffer)
        ConcatInPlace(length, buffer.get());
}

// ---- Comparison -----------------------------------------------------------

int CAtlStringA::Collate(const char* psz, bool bCase) const
{
    const char* other = psz ? psz : afxChANil;
    return bCase ? strcmp(m_pchData, other) : strcasecmp(m_pchData, other);
}

int CAtlStringA::Collate(const CAtlStringA& string, bool bCase) const
{
    return Collate(string.m_pchData, bCase);
}

int CAtlStringA::Collate(const wchar_t* psz, bool bCase) const
{
    return Collate(CAtlStringA(psz).m_pchData, bCase);
}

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
    const int len = GetLength();
    if (nStart < 0 || nStart >= len)
        return -1;
    const void* found = memchr(m_pchData + nStart, ch, static_cast<size_t>(len - nStart));
    return found ? static_cast<int>(static_cast<const char*>(found) - m_pchData) : -1;
}

int CAtlStringA::Find(const char* pszSub, int nStart) const
{
    const int len = GetLength();
    if (nStart < 0 || nStart >= len)
        return -1;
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
    if (!pszCharSet || IsEmpty())
        return -1;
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
    for (int i = GetLength() - 1; i >= 0; --i) {
        if (m_pchData[i] == ch)
            return i;
    }
    return -1;
}

CAtlStringA CAtlStringA::SpanIncluding(const char* pszCharSet) const
{
    return Left(static_cast<int>(strspn(m_pchData, pszCharSet ? pszCharSet : afxChANil)));
}

CAtlStringA CAtlStringA::SpanExcluding(const char* pszCharSet) const
{
    return Left(static_cast<int>(strcspn(m_pchData, pszCharSet ? pszCharSet : afxChANil)));
}

// ---- Extraction -----------------------------------------------------------

CAtlStringA CAtlStringA::Mid(int nFirst, int nCount) const
{
    clampRange(GetLength(), nFirst, nCount);
    if (nFirst == 0 && nCount == GetLength())
        return *this;
    CAtlStringA dest;
    AllocCopy(dest, nCount, nFirst, 0);
    return dest;
}

CAtlStringA CAtlStringA::Mid(int nFirst) const
{
    return Mid(nFirst, INT_MAX);
}

CAtlStringA CAtlStringA::Left(int nCount) const
{
    return Mid(0, nCount);
}

CAtlStringA CAtlStringA::Right(int nCount) const
{
    if (nCount < 0)
        nCount = 0;
    if (nCount >= GetLength())
        return *this;
    return Mid(GetLength() - nCount, nCount);
}

CAtlStringA CAtlStringA::Tokenize(const char* pszTokens, int& nPos) const
{
    // A negative position is past the end: calling once more after the last
    // token must not start over.
    if (nPos < 0 || nPos >= GetLength()) {
        nPos = -1;
        return CAtlStringA();
    }
    const char* tokens = pszTokens ? pszTokens : afxChANil;
    CAtlStringA rest = Mid(nPos);
    const int len0 = rest.GetLength();
    rest.TrimLeft(tokens);
    const int len1 = rest.GetLength();
    const int k = rest.FindOneOf(tokens);
    if (k == -1) {
        nPos = -1;
        return rest;
    }
    nPos += (len0 - len1) + k;
    CAtlStringA after = rest.Mid(k);
    const int a0 = after.GetLength();
    after.TrimLeft(tokens);
    const int a1 = after.GetLength();
    if (a1 >= 1)
        nPos += a0 - a1;
    else
        nPos = -1;
    return rest.Left(k);
}

CAtlStringA CAtlStringA::Tokenize(const wchar_t* pszTokens, int& nPos) const
{
    char* tokens = makeCAfromWCA32(pszTokens);
    CAtlStringA token = Tokenize(tokens, nPos);
    free(tokens);
    return token;
}

// ---- Modification ---------------------------------------------------------

void CAtlStringA::SetAt(int nIndex, char ch)
{
    CopyBeforeWrite();
    m_pchData[nIndex] = ch;
}

int CAtlStringA::Insert(int nIndex, char ch)
{
    const char text[2] = {ch, '\0'};
    return Insert(nIndex, text);
}

int CAtlStringA::Insert(int nIndex, const char* psz)
{
    const int insertLen = lengthOf(psz);
    const int oldLen = GetLength();
    if (insertLen == 0)
        return oldLen;
    if (nIndex < 0) nIndex = 0;
    if (nIndex > oldLen) nIndex = oldLen;
    const int newLen = checkedSum(oldLen, insertLen);
    CAtlStringAData* data = GetData();
    if (data->nRefs <= 1 && !IsNil() && newLen <= data->nAllocLength) {
        const CAtlStringA text(psz, insertLen); // psz may lie inside this very block
        memmove(m_pchData + nIndex + insertLen, m_pchData + nIndex,
                static_cast<size_t>(oldLen - nIndex) + 1);
        memcpy(m_pchData + nIndex, text.m_pchData, static_cast<size_t>(insertLen));
        data->nDataLength = newLen;
        return newLen;
    }
    AllocBuffer(newLen);
    memcpy(m_pchData, data->data(), static_cast<size_t>(nIndex));
    memcpy(m_pchData + nIndex, psz, static_cast<size_t>(insertLen));
    memcpy(m_pchData + nIndex + insertLen, data->data() + nIndex,
           static_cast<size_t>(oldLen - nIndex));
    Release(data);
    return newLen;
}

int CAtlStringA::Delete(int nIndex, int nCount)
{
    const int oldLen = GetLength();
    if (nIndex < 0)
        nIndex = 0;
    if (nCount >= 1 && nIndex < oldLen) {
        if (nCount > oldLen - nIndex)
            nCount = oldLen - nIndex;
        CopyBeforeWrite();
        memmove(m_pchData + nIndex, m_pchData + nIndex + nCount,
                static_cast<size_t>(oldLen - nIndex - nCount) + 1);
        GetData()->nDataLength = oldLen - nCount;
    }
    return oldLen;
}

int CAtlStringA::Replace(char chOld, char chNew)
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

int CAtlStringA::Replace(const char* pszOld, const char* pszNew)
{
    const int oldLen = lengthOf(pszOld);
    if (oldLen == 0)
        return 0;
    const char* replacement = pszNew ? pszNew : afxChANil;
    if (strcmp(pszOld, replacement) == 0)
        return 0;
    const int newLen = lengthOf(replacement);

    int count = 0;
    for (const char* p = strstr(m_pchData, pszOld); p; p = strstr(p + oldLen, pszOld))
        ++count;
    if (count == 0)
        return 0;

    const long long resultLen =
        static_cast<long long>(GetLength()) + static_cast<long long>(count) * (newLen - oldLen);
    if (resultLen > INT_MAX)
        throw std::bad_alloc();
    CAtlStringA result;
    result.AllocBuffer(static_cast<int>(resultLen));
    char* out = result.m_pchData;
    const char* from = m_pchData;
    for (const char* p = strstr(from, pszOld); p; p = strstr(from, pszOld)) {
        memcpy(out, from, static_cast<size_t>(p - from));
        out += p - from;
        memcpy(out, replacement, static_cast<size_t>(newLen));
        out += newLen;
        from = p + oldLen;
    }
    memcpy(out, from, static_cast<size_t>(m_pchData + GetLength() - from));
    *this = result;
    return count;
}

int CAtlStringA::Remove(char ch)
{
    const int len = GetLength();
    if (!memchr(m_pchData, ch, static_cast<size_t>(len)))
        return 0;
    CopyBeforeWrite();
    int kept = 0;
    for (int i = 0; i < len; ++i) {
        if (m_pchData[i] != ch)
            m_pchData[kept++] = m_pchData[i];
    }
    m_pchData[kept] = '\0';
    GetData()->nDataLength = kept;
    return len - kept;
}

// toupper/tolower get the byte as unsigned char: the same mapping glibc gives
// the signed value, without passing a negative value other than EOF.
CAtlStringA& CAtlStringA::MakeUpper()
{
    CopyBeforeWrite();
    for (int i = 0; i < GetLength(); ++i)
        m_pchData[i] = static_cast<char>(toupper(static_cast<unsigned char>(m_pchData[i])));
    return *this;
}

CAtlStringA& CAtlStringA::MakeLower()
{
    CopyBeforeWrite();
    for (int i = 0; i < GetLength(); ++i)
        m_pchData[i] = static_cast<char>(tolower(static_cast<unsigned char>(m_pchData[i])));
    return *this;
}

CAtlStringA& CAtlStringA::MakeReverse()
{
    CopyBeforeWrite();
    for (int i = 0, j = static_cast<int>(strlen(m_pchData)) - 1; i < j; ++i, --j) {
        const char t = m_pchData[i];
        m_pchData[i] = m_pchData[j];
        m_pchData[j] = t;
    }
    return *this;
}

// A NULL set trims white space.
void CAtlStringA::TrimLeftRun(const char* set)
{
    const int len = GetLength();
    int skip = 0;
    while (skip < len && trimmed(m_pchData[skip], set))
        ++skip;
    if (skip == 0)
        return;
    CopyBeforeWrite();
    memmove(m_pchData, m_pchData + skip, static_cast<size_t>(len - skip) + 1);
    GetData()->nDataLength = len - skip;
}

void CAtlStringA::TrimRightRun(const char* set)
{
    const int len = GetLength();
    int keep = len;
    while (keep > 0 && trimmed(m_pchData[keep - 1], set))
        --keep;
    if (keep == len)
        return;
    CopyBeforeWrite();
    m_pchData[keep] = '\0';
    GetData()->nDataLength = keep;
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

void CAtlStringA::Empty()
{
    if (IsNil())
        return;
    if (GetData()->nRefs == -1) { // a locked string keeps its block
        GetData()->nDataLength = 0;
        m_pchData[0] = '\0';
        return;
    }
    Release();
}

// ---- Buffer access --------------------------------------------------------

char* CAtlStringA::GetBuffer(int nMinBufLength)
{
    CAtlStringAData* data = GetData();
    if (data->nRefs > 1 || nMinBufLength > data->nAllocLength) {
        const int oldLen = data->nDataLength;
        const int newAlloc = nMinBufLength > oldLen ? nMinBufLength : oldLen;
        AllocBuffer(newAlloc);
        if (!IsNil()) {
            memcpy(m_pchData, data->data(), static_cast<size_t>(oldLen) + 1);
            GetData()->nDataLength = oldLen;
        }
        Release(data);
    }
    return m_pchData;
}

char* CAtlStringA::GetBufferSetLength(int nNewLength)
{
    if (nNewLength < 0)
        nNewLength = 0;
    GetBuffer(nNewLength);
    if (!IsNil()) {
        GetData()->nDataLength = nNewLength;
        m_pchData[nNewLength] = '\0';
    }
    return m_pchData;
}

void CAtlStringA::ReleaseBuffer(int nNewLength)
{
    CopyBeforeWrite();
    if (IsNil())
        return; // nothing may have been written into the shared empty text
    CAtlStringAData* data = GetData();
    if (nNewLength == -1)
        nNewLength = data->nDataLength;
    // The terminator must stay inside the block.
    if (nNewLength < 0)
        nNewLength = 0;
    if (nNewLength > data->nAllocLength)
        nNewLength = data->nAllocLength;
    data->nDataLength = nNewLength;
    m_pchData[nNewLength] = '\0';
}

void CAtlStringA::Truncate(int nNewLength)
{
    if (nNewLength < 0 || nNewLength > GetLength())
        return;
    GetBuffer(nNewLength);
    ReleaseBuffer(nNewLength);
}

void CAtlStringA::FreeExtra()
{
    CAtlStringAData* data = GetData();
    if (data->nAllocLength > data->nDataLength) {
        AllocBuffer(data->nDataLength);
        memcpy(m_pchData, data->data(), static_cast<size_t>(data->nDataLength));
        Release(data);
    }
}

char* CAtlStringA::LockBuffer()
{
    char* buffer = GetBuffer(0);
    if (!IsNil())
        GetData()->nRefs = -1;
    return buffer;
}

void CAtlStringA::UnlockBuffer()
{
    if (!IsNil() && GetData()->nRefs == -1)
        GetData()->nRefs = 1;
}

// ---- Conversions and helpers ----------------------------------------------

CAtlStringA::operator CAtlString() const
{
    CAtlString wide;
    wide = *this;
    return wide;
}

CAtlStringA::operator QString() const
{
    return QString::fromLatin1(m_pchData, static_cast<int>(strlen(m_pchData)));
}

int CAtlStringA::SafeStrlen(const char* psz)
{
    return ::SafeStrlen(psz);
}

const CAtlStringA& AfxGetEmptyStringA()
{
    return _afxPchANil;
}

void ConstructElements(CAtlStringA* pElements, int nCount)
{
    for (int i = 0; i < nCount; ++i)
        new (&pElements[i]) CAtlStringA;
}

void DestructElements(CAtlStringA* pElements, int nCount)
{
    for (int i = 0; i < nCount; ++i)
        pElements[i].~CAtlStringA();
}

void CopyElements(CAtlStringA* pDest, const CAtlStringA* pSrc, int nCount)
{
    for (int i = 0; i < nCount; ++i)
        pDest[i] = pSrc[i];
}

#ifndef PORTABILITY_CATLSTRINGA_H
#define PORTABILITY_CATLSTRINGA_H

// CAtlStringA: the byte-string twin of CAtlString, of the same design
// (one pointer to the text of a reference-counted block, copy on write,
// exact growth, shared empty block _afxInitDataA with count -1).
//
// NOT THREAD-SAFE: the reference count is a plain int; a string and its
// copies stay on one thread.
//
// Wide text becomes bytes in one of three ways, chosen by the source:
// - CONSTRUCTED from a wchar_t text pointer: UTF-8;
// - assigned from a wchar_t text, made from a CAtlString object, a wchar_t or
//   a counted wchar_t text: the LOW BYTE of each character (not UTF-8);
// - from a QString: UTF-8. Back to QString it goes as Latin-1, so UTF-8
//   text does not survive the round trip.

#include <cstdarg>

#include "portability/CAtlString.h"

struct CAtlStringAData {
    int nRefs;        // sharers; -1 for a locked buffer or the empty block
    int nDataLength;  // bytes, without the terminator
    int nAllocLength; // room, without the terminator
    char* data() { return reinterpret_cast<char*>(this + 1); }
};

// Constant-initialised, like the wide empty block.
struct CAtlStringAInitData {
    CAtlStringAData header;
    char text[1];
};
extern CAtlStringAInitData _afxInitDataA;
extern CAtlStringAData* const _afxDataANil;
extern const char afxChANil[1];

class CAtlStringA {
public:
    constexpr CAtlStringA() noexcept : m_pchData(_afxInitDataA.text) {}
    CAtlStringA(const CAtlStringA& stringSrc);
    CAtlStringA(const char* psz);
    CAtlStringA(const char* pch, int nLength); // nLength <= 0 gives empty
    explicit CAtlStringA(char ch, int nRepeat = 1);
    CAtlStringA(const wchar_t* psz);              // UTF-8; empty for a surrogate value
    CAtlStringA(const wchar_t* pch, int nLength); // low bytes
    explicit CAtlStringA(wchar_t ch, int nRepeat = 1); // low byte
    CAtlStringA(const CAtlString& stringSrc);     // low bytes up to the first NUL, NOT UTF-8
    CAtlStringA(const QString& stringSrc);        // UTF-8
    ~CAtlStringA();

    CAtlStringA& operator=(const CAtlStringA& stringSrc);
    CAtlStringA& operator=(const char* psz);
    CAtlStringA& operator=(char ch);
    CAtlStringA& operator=(const CAtlString& stringSrc); // low bytes
    CAtlStringA& operator=(const wchar_t* psz);          // low bytes, unlike the constructor
    CAtlStringA& operator=(wchar_t ch);                  // low byte
    CAtlStringA& operator=(const QString& stringSrc);    // UTF-8

    // Wide operands contribute the low byte of each character.
    CAtlStringA& operator+=(const CAtlStringA& string);
    CAtlStringA& operator+=(const char* psz);
    CAtlStringA& operator+=(char ch);
    CAtlStringA& operator+=(wchar_t ch);
    CAtlStringA& operator+=(const wchar_t* psz);
    // Whatever can be assigned can be appended, with the same conversion;
    // these two also keep "a += wideString" and "a += qstring" unambiguous.
    CAtlStringA& operator+=(const CAtlString& string);
    CAtlStringA& operator+=(const QString& string);
    CAtlStringA& Append(const CAtlStringA& string);
    CAtlStringA& Append(const char* psz);
    CAtlStringA& Append(const char* pch, int nLength);

    // vsnprintf; the format is passed unchanged. On a formatting failure the
    // string is unchanged. Never pass a class object through "...".
    void Format(const char* pszFormat, ...);
    void FormatV(const char* pszFormat, va_list args);
    void AppendFormat(const char* pszFormat, ...);
    void AppendFormatV(const char* pszFormat, va_list args);

    // strcmp / strcasecmp; wide texts are UTF-8 encoded first.
    int Compare(const char* psz) const;
    int Compare(const CAtlStringA& string) const;
    int Compare(const wchar_t* psz) const;
    int CompareNoCase(const char* psz) const;
    int CompareNoCase(const CAtlStringA& string) const;
    int CompareNoCase(const wchar_t* psz) const;
    int Collate(const char* psz, bool bCase = true) const;
    int Collate(const CAtlStringA& string, bool bCase = true) const;
    int Collate(const wchar_t* psz, bool bCase = true) const;
    int CollateNoCase(const char* psz) const;
    int CollateNoCase(const CAtlStringA& string) const;
    int CollateNoCase(const wchar_t* psz) const;

    // -1 means not found; a negative start or one at or beyond the end finds nothing.
    int Find(char ch, int nStart = 0) const;
    int Find(const char* pszSub, int nStart = 0) const; // an empty pszSub gives nStart (wide: -1)
    int Find(const CAtlStringA& sub, int nStart = 0) const;
    int FindOneOf(const char* pszCharSet) const;
    int FindOneOf(const CAtlStringA& charSet) const;
    int ReverseFind(char ch) const;
    CAtlStringA SpanIncluding(const char* pszCharSet) const;
    CAtlStringA SpanExcluding(const char* pszCharSet) const;

    CAtlStringA Mid(int nFirst, int nCount) const;
    CAtlStringA Mid(int nFirst) const;
    CAtlStringA Left(int nCount) const;
    CAtlStringA Right(int nCount) const;
    // Returns the LAST token together with nPos == -1: process the token,
    // then stop. A negative nPos gives an empty token and -1.
    CAtlStringA Tokenize(const char* pszTokens, int& nPos) const;
    CAtlStringA Tokenize(const wchar_t* pszTokens, int& nPos) const; // delimiters as UTF-8

    void SetAt(int nIndex, char ch);
    int Insert(int nIndex, char ch);
    int Insert(int nIndex, const char* psz);
    int Delete(int nIndex, int nCount = 1); // returns the length BEFORE the deletion
    int Replace(char chOld, char chNew);
    int Replace(const char* pszOld, const char* pszNew); // an empty pszOld replaces nothing
    int Remove(char ch);
    CAtlStringA& MakeUpper(); // bytes the current locale does not map stay as they are
    CAtlStringA& MakeLower();
    CAtlStringA& MakeReverse(); // the bytes up to the first NUL
    CAtlStringA& Trim();
    CAtlStringA& TrimLeft();
    CAtlStringA& TrimRight();
    CAtlStringA& TrimLeft(char chTarget);
    CAtlStringA& TrimRight(char chTarget);
    CAtlStringA& TrimLeft(const char* pszTargets);
    CAtlStringA& TrimRight(const char* pszTargets);
    void Empty();

    char* GetBuffer(int nMinBufLength);
    char* GetBuffer() const { return m_pchData; } // does not make the block private
    char* GetBufferSetLength(int nNewLength);
    // With -1 the STORED length is always kept, even 0: the text is never
    // recounted (the wide string recounts a length of 0).
    void ReleaseBuffer(int nNewLength = -1);
    void Truncate(int nNewLength);
    void FreeExtra();
    char* LockBuffer();
    void UnlockBuffer();

    int GetLength() const { return GetData()->nDataLength; }
    int GetAllocLength() const { return GetData()->nAllocLength; }
    bool IsEmpty() const { return GetData()->nDataLength == 0; }
    const char* GetString() const { return m_pchData; }
    operator const char*() const { return m_pchData; }
    char GetAt(int nIndex) const { return m_pchData[nIndex]; }
    char operator[](int nIndex) const { return m_pchData[nIndex]; }

    // UTF-8 decoding, as CAtlString(const CAtlStringA&). Explicit, since that
    // constructor already converts implicitly.
    explicit operator CAtlString() const;
    // Latin-1: each byte becomes the character of the same value.
    operator QString() const;

    static int SafeStrlen(const char* psz);

    CAtlStringAData* GetData() const { return reinterpret_cast<CAtlStringAData*>(m_pchData) - 1; }

protected:
    void Init() { m_pchData = _afxInitDataA.text; }
    void AllocBuffer(int nLen);
    void Release();
    static void Release(CAtlStringAData* pData);
    static void FreeData(CAtlStringAData* pData);
    void CopyBeforeWrite();
    void AllocBeforeWrite(int nLen);
    void AllocCopy(CAtlStringA& dest, int nCopyLen, int nCopyIndex, int nExtraLen) const;
    void AssignCopy(int nSrcLen, const char* pszSrcData);
    void ConcatCopy(int nSrc1Len, const char* pszSrc1Data, int nSrc2Len, const char* pszSrc2Data);
    void ConcatInPlace(int nSrcLen, const char* pszSrcData);

    friend CAtlStringA operator+(const CAtlStringA&, const CAtlStringA&);
    friend CAtlStringA operator+(const CAtlStringA&, const CAtlString&);
    friend CAtlStringA operator+(const CAtlString&, const CAtlStringA&);
    friend CAtlStringA operator+(const CAtlStringA&, char);
    friend CAtlStringA operator+(char, const CAtlStringA&);
    friend CAtlStringA operator+(const CAtlStringA&, wchar_t);
    friend CAtlStringA operator+(wchar_t, const CAtlStringA&);
    friend CAtlStringA operator+(const CAtlStringA&, const char*);
    friend CAtlStringA operator+(const char*, const CAtlStringA&);
    friend CAtlStringA operator+(const CAtlStringA&, const wchar_t*);
    friend CAtlStringA operator+(const wchar_t*, const CAtlStringA&);

private:
    template <class> friend class AtlStringCore; // the logic both strings share

    bool IsNil() const { return m_pchData == _afxInitDataA.text; }
    void AssignLowBytes(const wchar_t* pch, int nLength);
    void TrimLeftRun(const char* set);
    void TrimRightRun(const char* set);

    char* m_pchData;
};

extern const CAtlStringA _afxPchANil;
const CAtlStringA& AfxGetEmptyStringA();

void ConstructElements(CAtlStringA* pElements, int nCount);
void DestructElements(CAtlStringA* pElements, int nCount);
void CopyElements(CAtlStringA* pDest, const CAtlStringA* pSrc, int nCount);

// Every wide operand contributes the low byte of each of its characters.
CAtlStringA operator+(const CAtlStringA& string1, const CAtlStringA& string2);
CAtlStringA operator+(const CAtlStringA& string1, const CAtlString& string2);
CAtlStringA operator+(const CAtlString& string1, const CAtlStringA& string2);
CAtlStringA operator+(const CAtlStringA& string, char ch);
CAtlStringA operator+(char ch, const CAtlStringA& string);
CAtlStringA operator+(const CAtlStringA& string, wchar_t ch);
CAtlStringA operator+(wchar_t ch, const CAtlStringA& string);
CAtlStringA operator+(const CAtlStringA& string, const char* psz);
CAtlStringA operator+(const char* psz, const CAtlStringA& string);
CAtlStringA operator+(const CAtlStringA& string, const wchar_t* psz);
CAtlStringA operator+(const wchar_t* psz, const CAtlStringA& string);

// Case-sensitive (Compare); a wide text is UTF-8 encoded first.
inline bool operator==(const CAtlStringA& s1, const CAtlStringA& s2) { return s1.Compare(s2) == 0; }
inline bool operator==(const CAtlStringA& s1, const char* s2) { return s1.Compare(s2) == 0; }
inline bool operator==(const char* s1, const CAtlStringA& s2) { return s2.Compare(s1) == 0; }
inline bool operator==(const CAtlStringA& s1, const wchar_t* s2) { return s1.Compare(s2) == 0; }
inline bool operator==(const wchar_t* s1, const CAtlStringA& s2) { return s2.Compare(s1) == 0; }
inline bool operator!=(const CAtlStringA& s1, const CAtlStringA& s2) { return s1.Compare(s2) != 0; }
inline bool operator!=(const CAtlStringA& s1, const char* s2) { return s1.Compare(s2) != 0; }
inline bool operator!=(const char* s1, const CAtlStringA& s2) { return s2.Compare(s1) != 0; }
inline bool operator!=(const CAtlStringA& s1, const wchar_t* s2) { return s1.Compare(s2) != 0; }
inline bool operator!=(const wchar_t* s1, const CAtlStringA& s2) { return s2.Compare(s1) != 0; }
inline bool operator<(const CAtlStringA& s1, const CAtlStringA& s2) { return s1.Compare(s2) < 0; }
inline bool operator<(const CAtlStringA& s1, const char* s2) { return s1.Compare(s2) < 0; }
inline bool operator<(const char* s1, const CAtlStringA& s2) { return s2.Compare(s1) > 0; }
inline bool operator<(const CAtlStringA& s1, const wchar_t* s2) { return s1.Compare(s2) < 0; }
inline bool operator<(const wchar_t* s1, const CAtlStringA& s2) { return s2.Compare(s1) > 0; }
inline bool operator<=(const CAtlStringA& s1, const CAtlStringA& s2) { return s1.Compare(s2) <= 0; }
inline bool operator<=(const CAtlStringA& s1, const char* s2) { return s1.Compare(s2) <= 0; }
inline bool operator<=(const char* s1, const CAtlStringA& s2) { return s2.Compare(s1) >= 0; }
inline bool operator<=(const CAtlStringA& s1, const wchar_t* s2) { return s1.Compare(s2) <= 0; }
inline bool operator<=(const wchar_t* s1, const CAtlStringA& s2) { return s2.Compare(s1) >= 0; }
inline bool operator>=(const CAtlStringA& s1, const CAtlStringA& s2) { return s1.Compare(s2) >= 0; }
inline bool operator>=(const CAtlStringA& s1, const char* s2) { return s1.Compare(s2) >= 0; }
inline bool operator>=(const char* s1, const CAtlStringA& s2) { return s2.Compare(s1) <= 0; }
inline bool operator>=(const CAtlStringA& s1, const wchar_t* s2) { return s1.Compare(s2) >= 0; }
inline bool operator>=(const wchar_t* s1, const CAtlStringA& s2) { return s2.Compare(s1) <= 0; }
inline bool operator>(const CAtlStringA& s1, const CAtlStringA& s2) { return s1.Compare(s2) > 0; }
inline bool operator>(const CAtlStringA& s1, const wchar_t* s2) { return s1.Compare(s2) > 0; }
inline bool operator>(const wchar_t* s1, const CAtlStringA& s2) { return s2.Compare(s1) < 0; }

inline CAtlStringA::CAtlStringA(const CAtlStringA& stringSrc) : m_pchData(_afxInitDataA.text)
{
    CAtlStringAData* src = stringSrc.GetData();
    if (src->nRefs >= 1) {
        ++src->nRefs;
        m_pchData = stringSrc.m_pchData;
    } else if (src->nDataLength > 0) {
        AssignCopy(src->nDataLength, stringSrc.m_pchData);
    }
}

inline CAtlStringA::~CAtlStringA()
{
    Release();
}

inline void CAtlStringA::Release()
{
    if (!IsNil()) {
        CAtlStringAData* data = GetData();
        if (--data->nRefs < 1)
            FreeData(data);
    }
    Init();
}

#endif // PORTABILITY_CATLSTRINGA_H

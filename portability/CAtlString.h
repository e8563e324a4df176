#ifndef PORTABILITY_CATLSTRING_H
#define PORTABILITY_CATLSTRING_H

// CAtlString: the wide, reference-counted, copy-on-write string of the
// Windows class library, over wchar_t (UTF-32 here).
//
// Invariants:
// - the one member points at the text of a CAtlStringData block, whose
//   header lies directly in front of it; it is never NULL;
// - the text is NUL-terminated at GetLength(), and GetLength() <= GetAllocLength();
// - a count of 1 or more is the number of strings sharing the block; -1 marks
//   a locked buffer or the shared empty block _afxInitData, which is never
//   freed and never counted, so empty strings cost no allocation;
// - growth is exact: appending allocates exactly the new length (so a loop of
//   single appends reallocates every time); only GetBuffer makes room ahead.
//
// NOT THREAD-SAFE: the reference count is a plain int. A string and every
// copy of it stay on one thread; text crosses threads as characters
// (wchar_t*, QString or std::wstring) from which the receiver builds its own.
//
// Narrow text (char*) is decoded as UTF-8, whatever the locale; a single char
// is widened as an unsigned byte (0x80..0xFF become U+0080..U+00FF).
// A NULL text pointer counts as an empty text everywhere.

#include <cstdarg>

class CAtlStringA;
class QString;

static_assert(sizeof(wchar_t) == 4, "CAtlString holds UTF-32 code points in wchar_t");

struct CAtlStringData {
    int nRefs;        // sharers; -1 for a locked buffer or the empty block
    int nDataLength;  // characters, without the terminator
    int nAllocLength; // room, without the terminator
    // The characters follow the header.
    wchar_t* data() { return reinterpret_cast<wchar_t*>(this + 1); }
};

// The shared empty block, constant-initialised so that strings built during
// the static initialisation of any file find it ready.
struct CAtlStringInitData {
    CAtlStringData header;
    wchar_t text[1];
};
extern CAtlStringInitData _afxInitData;
extern CAtlStringData* const _afxDataNil;
extern const wchar_t afxChNil[1];

class CAtlString {
public:
    constexpr CAtlString() noexcept : m_pchData(_afxInitData.text) {}
    CAtlString(const CAtlString& stringSrc);
    CAtlString(const wchar_t* psz);
    // Exactly nLength characters, embedded NULs included; nLength <= 0 gives empty.
    CAtlString(const wchar_t* pch, int nLength);
    explicit CAtlString(wchar_t ch, int nRepeat = 1);
    explicit CAtlString(char ch, int nRepeat = 1);
    // UTF-8: the length is the number of characters decoded, which stops at
    // the first invalid sequence.
    CAtlString(const char* psz);
    CAtlString(const char* pch, int nLength);
    CAtlString(const CAtlStringA& stringSrc);
    CAtlString(const QString& stringSrc);
    ~CAtlString();

    CAtlString& operator=(const CAtlString& stringSrc);
    CAtlString& operator=(const wchar_t* psz);
    CAtlString& operator=(wchar_t ch);
    CAtlString& operator=(char ch);
    CAtlString& operator=(const char* psz);
    CAtlString& operator=(const CAtlStringA& stringSrc);
    CAtlString& operator=(const QString& stringSrc);

    CAtlString& operator+=(const CAtlString& string);
    CAtlString& operator+=(const wchar_t* psz);
    CAtlString& operator+=(wchar_t ch);
    CAtlString& operator+=(char ch);
    CAtlString& operator+=(const char* psz);
    // Whatever can be assigned can be appended, with the same conversion;
    // these two also keep "s += narrowString" and "s += qstring" unambiguous.
    CAtlString& operator+=(const CAtlStringA& string);
    CAtlString& operator+=(const QString& string);
    CAtlString& Append(const CAtlString& string);
    CAtlString& Append(const wchar_t* psz);
    CAtlString& Append(const wchar_t* pch, int nLength);
    CAtlString& Append(const char* psz);
    CAtlString& Append(const char* pch, int nLength);

    // A plain "%s" takes a wchar_t text (it is rewritten to "%ls"; "%%s"
    // stays a literal "%s"). Never pass a class object through "...":
    // pass GetString(). On a formatting failure the string is unchanged.
    void Format(const wchar_t* pszFormat, ...);
    void FormatV(const wchar_t* pszFormat, va_list args);
    void AppendFormat(const wchar_t* pszFormat, ...);
    void AppendFormatV(const wchar_t* pszFormat, va_list args);

    // Code-point order (wcscmp); the NoCase forms fold case by the current locale.
    int Compare(const wchar_t* psz) const;
    int Compare(const CAtlString& string) const;
    int CompareNoCase(const wchar_t* psz) const;
    int CompareNoCase(const CAtlString& string) const;
    int Collate(const wchar_t* psz, bool bCase = true) const;
    int Collate(const CAtlString& string, bool bCase = true) const;
    int CollateNoCase(const wchar_t* psz) const;
    int CollateNoCase(const CAtlString& string) const;

    // Searches stop at the first NUL; -1 means not found, and a negative
    // start or one at or beyond the end finds nothing.
    int Find(wchar_t ch, int nStart = 0) const;
    int Find(char ch, int nStart = 0) const;
    int Find(const wchar_t* pszSub, int nStart = 0) const; // an empty pszSub gives -1, not nStart
    int Find(const CAtlString& sub, int nStart = 0) const;
    int Find(const char* pszSub, int nStart = 0) const;
    int FindOneOf(const wchar_t* pszCharSet) const;
    int FindOneOf(const CAtlString& charSet) const;
    int FindOneOf(const char* pszCharSet) const;
    int ReverseFind(wchar_t ch) const;
    int ReverseFind(char ch) const;

    // Negative arguments count as 0 and counts are cut to the text; a
    // result equal to the whole text shares the block.
    CAtlString Mid(int nFirst, int nCount) const;
    CAtlString Mid(int nFirst) const;
    CAtlString Left(int nCount) const;
    CAtlString Right(int nCount) const;
    // Returns the LAST token together with nPos == -1: process the token,
    // then stop. A negative nPos gives an empty token and -1.
    CAtlString Tokenize(const wchar_t* pszTokens, int& nPos) const;

    void SetAt(int nIndex, wchar_t ch); // nIndex in [0, GetLength())
    int Insert(int nIndex, wchar_t ch);  // returns the new length
    int Insert(int nIndex, const wchar_t* psz);
    int Delete(int nIndex, int nCount = 1); // returns the length BEFORE the deletion
    int Replace(wchar_t chOld, wchar_t chNew);
    int Replace(const wchar_t* pszOld, const wchar_t* pszNew); // an empty pszOld replaces nothing
    int Remove(wchar_t ch);
    CAtlString& MakeUpper();
    CAtlString& MakeLower();
    CAtlString& MakeReverse();
    CAtlString& Trim();
    CAtlString& TrimLeft();
    CAtlString& TrimRight();
    CAtlString& TrimLeft(wchar_t chTarget);
    CAtlString& TrimRight(wchar_t chTarget);
    CAtlString& TrimLeft(char chTarget); // a byte from 0x80 up trims nothing
    CAtlString& TrimRight(char chTarget);
    CAtlString& TrimLeft(const wchar_t* pszTargets);
    CAtlString& TrimRight(const wchar_t* pszTargets);
    CAtlString& TrimLeft(const char* pszTargets);
    CAtlString& TrimRight(const char* pszTargets);
    void Empty();

    // On an empty string GetBuffer(n <= 0) returns the shared empty text:
    // write nothing into it.
    wchar_t* GetBuffer(int nMinBufLength);
    wchar_t* GetBuffer() const { return m_pchData; } // does not make the block private
    wchar_t* GetBufferSetLength(int nNewLength);
    // With -1 a NON-ZERO stored length is kept (the text is not recounted);
    // only a length of 0 is replaced by the length of the written text.
    void ReleaseBuffer(int nNewLength = -1);
    void Truncate(int nNewLength); // a length beyond the text changes nothing
    void FreeExtra();
    wchar_t* LockBuffer(); // copies of a locked string take their own blocks
    void UnlockBuffer();

    int GetLength() const { return GetData()->nDataLength; }
    int GetAllocLength() const { return GetData()->nAllocLength; }
    bool IsEmpty() const { return GetData()->nDataLength == 0; }
    const wchar_t* GetString() const { return m_pchData; }
    operator const wchar_t*() const { return m_pchData; }
    wchar_t GetAt(int nIndex) const { return m_pchData[nIndex]; } // nIndex in [0, GetLength())
    wchar_t operator[](int nIndex) const { return m_pchData[nIndex]; }

    // UTF-32 to UTF-16, up to the first NUL.
    operator QString() const;

    static int SafeStrlen(const wchar_t* psz);

    CAtlStringData* GetData() const { return reinterpret_cast<CAtlStringData*>(m_pchData) - 1; }

protected:
    void Init() { m_pchData = _afxInitData.text; }
    void AllocBuffer(int nLen);
    void Release();
    static void Release(CAtlStringData* pData);
    static void FreeData(CAtlStringData* pData);
    void CopyBeforeWrite();
    void AllocBeforeWrite(int nLen);
    void AllocCopy(CAtlString& dest, int nCopyLen, int nCopyIndex, int nExtraLen) const;
    void AssignCopy(int nSrcLen, const wchar_t* pszSrcData);
    void ConcatCopy(int nSrc1Len, const wchar_t* pszSrc1Data, int nSrc2Len, const wchar_t* pszSrc2Data);
    void ConcatCopy(int nSrc1Len, const wchar_t* pszSrc1Data, int nSrc2Len, const char* pszSrc2Data);
    void ConcatCopy(int nSrc1Len, const char* pszSrc1Data, int nSrc2Len, const wchar_t* pszSrc2Data);
    void ConcatCopy(int nSrc1Len, const char* pszSrc1Data, int nSrc2Len, const char* pszSrc2Data);
    void ConcatInPlace(int nSrcLen, const wchar_t* pszSrcData);

    friend CAtlString operator+(const CAtlString&, const CAtlString&);
    friend CAtlString operator+(const CAtlString&, wchar_t);
    friend CAtlString operator+(wchar_t, const CAtlString&);
    friend CAtlString operator+(const CAtlString&, char);
    friend CAtlString operator+(char, const CAtlString&);
    friend CAtlString operator+(const CAtlString&, const wchar_t*);
    friend CAtlString operator+(const wchar_t*, const CAtlString&);
    friend CAtlString operator+(const CAtlString&, const char*);
    friend CAtlString operator+(const char*, const CAtlString&);

private:
    template <class> friend class AtlStringCore; // the logic both strings share

    bool IsNil() const { return m_pchData == _afxInitData.text; }
    void AssignUtf8(const char* pch, int nLength);
    void TrimLeftRun(const wchar_t* set, int setLength);
    void TrimRightRun(const wchar_t* set, int setLength);

    wchar_t* m_pchData;
};

// The process-wide empty string.
extern const CAtlString _afxPchNil;
const CAtlString& AfxGetEmptyString();

int SafeStrlen(const char* psz);

// The low 8 bits of each character, in a static narrow string of each
// overload: valid until the next call of the same overload, not thread-safe.
const char* CAtlStringToAscii(const wchar_t* psz);
const char* CAtlStringToAscii(const CAtlString& string);

// Element helpers for raw storage: ConstructElements makes n slots empty
// strings without releasing anything in them.
void ConstructElements(CAtlString* pElements, int nCount);
void DestructElements(CAtlString* pElements, int nCount);
void CopyElements(CAtlString* pDest, const CAtlString* pSrc, int nCount);

// char operands are widened as unsigned bytes, char texts decoded as UTF-8.
CAtlString operator+(const CAtlString& string1, const CAtlString& string2);
CAtlString operator+(const CAtlString& string, wchar_t ch);
CAtlString operator+(wchar_t ch, const CAtlString& string);
CAtlString operator+(const CAtlString& string, char ch);
CAtlString operator+(char ch, const CAtlString& string);
CAtlString operator+(const CAtlString& string, const wchar_t* psz);
CAtlString operator+(const wchar_t* psz, const CAtlString& string);
CAtlString operator+(const CAtlString& string, const char* psz);
CAtlString operator+(const char* psz, const CAtlString& string);

// All comparisons are case-sensitive (Compare).
inline bool operator==(const CAtlString& s1, const CAtlString& s2) { return s1.Compare(s2) == 0; }
inline bool operator==(const CAtlString& s1, const wchar_t* s2) { return s1.Compare(s2) == 0; }
inline bool operator==(const wchar_t* s1, const CAtlString& s2) { return s2.Compare(s1) == 0; }
inline bool operator!=(const CAtlString& s1, const CAtlString& s2) { return s1.Compare(s2) != 0; }
inline bool operator!=(const CAtlString& s1, const wchar_t* s2) { return s1.Compare(s2) != 0; }
inline bool operator!=(const wchar_t* s1, const CAtlString& s2) { return s2.Compare(s1) != 0; }
inline bool operator<(const CAtlString& s1, const CAtlString& s2) { return s1.Compare(s2) < 0; }
inline bool operator<(const CAtlString& s1, const wchar_t* s2) { return s1.Compare(s2) < 0; }
inline bool operator<(const wchar_t* s1, const CAtlString& s2) { return s2.Compare(s1) > 0; }
inline bool operator>(const CAtlString& s1, const CAtlString& s2) { return s1.Compare(s2) > 0; }
inline bool operator>(const CAtlString& s1, const wchar_t* s2) { return s1.Compare(s2) > 0; }
inline bool operator>(const wchar_t* s1, const CAtlString& s2) { return s2.Compare(s1) < 0; }
inline bool operator<=(const CAtlString& s1, const CAtlString& s2) { return s1.Compare(s2) <= 0; }
inline bool operator<=(const CAtlString& s1, const wchar_t* s2) { return s1.Compare(s2) <= 0; }
inline bool operator<=(const wchar_t* s1, const CAtlString& s2) { return s2.Compare(s1) >= 0; }
inline bool operator>=(const CAtlString& s1, const CAtlString& s2) { return s1.Compare(s2) >= 0; }
inline bool operator>=(const CAtlString& s1, const wchar_t* s2) { return s1.Compare(s2) >= 0; }
inline bool operator>=(const wchar_t* s1, const CAtlString& s2) { return s2.Compare(s1) <= 0; }

// Copies share the block: one increment, no characters copied.
inline CAtlString::CAtlString(const CAtlString& stringSrc) : m_pchData(_afxInitData.text)
{
    CAtlStringData* src = stringSrc.GetData();
    if (src->nRefs >= 1) {
        ++src->nRefs;
        m_pchData = stringSrc.m_pchData;
    } else if (src->nDataLength > 0) {
        AssignCopy(src->nDataLength, stringSrc.m_pchData);
    }
}

inline CAtlString::~CAtlString()
{
    Release();
}

inline void CAtlString::Release()
{
    if (!IsNil()) {
        CAtlStringData* data = GetData();
        if (--data->nRefs < 1)
            FreeData(data);
    }
    Init();
}

#endif // PORTABILITY_CATLSTRING_H

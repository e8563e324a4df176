/*
 * Reads a project's .strings file into two maps, one from key to translation and one from
 * translation back to key, and answers lookups from them. Initialize stores the id, and
 * _InitLocale turns the folder into <folder>/<locale>. _LoadResources then clears the maps unless
 * the id is unchanged, reads the whole file and hands the bytes to LoadResourcesFromBytes. That
 * method decodes the bytes with _DecodeUnits and takes tokens two at a time through _GetToken, key
 * then value. Lookups turn a UTF-8 key into a wide string and fall back to the key itself.
 */
#include "localisation/ResourceManagerLinux.h"

#include "localisation/LinuxLanguageTools.h"

#include "portability/CFileManipulator.h"
#include "portability/UTFUtils.h"

#include <QDate>
#include <QLocale>
#include <QString>

#include <climits>
#include <cstdio>
#include <cstdlib>

namespace {

// The size of each token buffer, NUL included. The last entry of kSeparators is NUL and
// kSeparatorCount counts it, so a NUL unit in the text ends a token just as a blank does.
const int kTokenBufferSize = 10240;
const wchar_t kSeparators[] = {L'=', L';', L' ', L'\t', L'\r', L'\n', L'\0'};
const int kSeparatorCount = 7;
const wchar_t kReplacementCharacter = 0xFFFD;

void report(const CAtlString& name, const char* problem)
{
    // The name is turned into UTF-8 for stderr; a null conversion prints "(unnamed)", and the
    // buffer is released with free.
    char* utf8 = makeCAfromWCA32(name.GetString());
    std::fprintf(stderr, "translation file %s: %s\n", utf8 ? utf8 : "(unnamed)", problem);
    std::free(utf8);
}

bool isHighSurrogate(std::uint32_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool isLowSurrogate(std::uint32_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

std::uint32_t combine(std::uint32_t high, std::uint32_t low)
{
    // Example: high 0xD83D and low 0xDE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

bool isSeparator(wchar_t unit, const wchar_t* separators, int count)
{
    for (int i = 0; i < count; ++i) {
        if (separators[i] == unit)
            return true;
    }
    return false;
}

// The four units after a "\u" (at units[0], which is the 'u') as a number;
// a missing or non-hexadecimal unit adds 0 in its place.
std::uint32_t hexQuad(const wchar_t* units, int remaining)
{
    std::uint32_t value = 0;
    for (int i = 1; i <= 4; ++i) {
        // Example: "u00e9" gives 0x00E9, while "u4" with remaining 2 gives 4 followed by three
        // zero digits, 0x4000.
        const int digit = i < remaining ? CResourceManagerLinux::_GetHexValue(units[i]) : -1;
        value = value * 16u + static_cast<std::uint32_t>(digit < 0 ? 0 : digit);
    }
    return value;
}

// The key of a lookup. Every tr() comes here, and most keys are ASCII, which
// needs no decoding; anything else is decoded as UTF-8 by the string itself.
CAtlString keyFromUtf8(const char* key)
{
    if (!key)
        return CAtlString();
    std::size_t length = 0;
    // The first byte of 0x80 or above hands the whole key to CAtlString's own conversion.
    while (key[length] != '\0') {
        if (static_cast<unsigned char>(key[length]) >= 0x80)
            return CAtlString(key);
        ++length;
    }
    // GetBuffer takes an int, so an empty key or one longer than INT_MAX skips the fast copy.
    if (length == 0 || length > static_cast<std::size_t>(INT_MAX))
        return CAtlString(key);
    CAtlString text;
    wchar_t* out = text.GetBuffer(static_cast<int>(length));
    // Each ASCII byte widens to exactly one wchar_t, so the length does not change.
    for (std::size_t i = 0; i < length; ++i)
        out[i] = static_cast<wchar_t>(key[i]);
    text.ReleaseBuffer(static_cast<int>(length));
    return text;
}

}  // namespace

bool CResourceManagerLinux::Initialize(std::uint32_t languageID, const CNorvoDirectoryPath& folder,
                                       const CAtlString& product)
{
    // The comparison is made before the new id is stored, so it tells whether this call repeats
    // the previous language.
    const bool keep = languageID == m_languageID;
    m_languageID = languageID;
    // An empty folder returns before loading but after storing the id, and the maps stay as they
    // were.
    if (folder.IsEmptyPath())
        return false;
    // The result reports only whether the locale folder exists. A missing or unreadable file still
    // loads nothing, and its E_INVALIDARG is dropped here.
    const bool exists = _InitLocale(folder);
    // m_folder, the locale folder just built, is passed on, not the folder given to Initialize.
    _LoadResources(m_folder, product, keep);
    return exists;
}

bool CResourceManagerLinux::_InitLocale(const CNorvoDirectoryPath& folder)
{
    m_locale = CLanguageTools::GetLocaleName(m_languageID);
    // m_folder is replaced even when that folder does not exist.
    m_folder = CNorvoDirectoryPath(folder.GetDirectoryPathString() + L"/" + m_locale);
    return m_folder.DirectoryExists();
}

HRESULT CResourceManagerLinux::_LoadResources(const CNorvoDirectoryPath& folder,
                                              const CAtlString& product, bool keep)
{
    // Both maps are cleared together so that the reverse lookups never name keys from another
    // language.
    if (!keep) {
        m_translations.RemoveAll();
        m_reverseTranslations.RemoveAll();
    }
    const CNorvoFilePath file = folder.CreateFilePath(product + L".strings");
    if (!file.FileExists())
        return E_INVALIDARG;
    unsigned char* bytes = nullptr;
    // The buffer is allocated by ReadFileIntoBuffer and released with delete[] after parsing.
    const unsigned int count = CFileManipulator::ReadFileIntoBuffer(file, &bytes);
    if (count == 0) {
        report(file.GetFilePathString(), "cannot be read or is empty");
        return E_INVALIDARG;
    }
    LoadResourcesFromBytes(bytes, count, file.GetFilePathString());
    delete[] bytes;
    return S_OK;
}

int CResourceManagerLinux::LoadResourcesFromBytes(unsigned char* bytes, unsigned int count,
                                                  const CAtlString& name)
{
    if (count % 2 != 0)
        report(name, "has an odd number of bytes; the last one is ignored");
    // count / 2 units are decoded, which is how an odd last byte gets dropped.
    const std::vector<wchar_t> text = _DecodeUnits(bytes, count);
    const int units = static_cast<int>(text.size());
    std::vector<wchar_t> key(kTokenBufferSize);
    std::vector<wchar_t> value(kTokenBufferSize);
    int pairs = 0;
    int position = 0;
    for (;;) {
        position = _GetToken(text.data(), position, units, key.data(), kTokenBufferSize,
                             kSeparators, kSeparatorCount);
        // -1 from the key read means the data is used up; key still holds a last token that had no
        // separator after it, and that token is reported.
        if (position == -1) {
            if (key[0] != L'\0')
                report(name, "ends with a key that has no value");
            break;
        }
        // A value read that reaches the end returns -1 but may still have filled value, so the
        // pair is stored before the loop stops.
        position = _GetToken(text.data(), position, units, value.data(), kTokenBufferSize,
                             kSeparators, kSeparatorCount);
        // An empty key is skipped. A key with an empty value is stored, and the lookups then treat
        // it as untranslated.
        if (key[0] != L'\0') {
            const CAtlString keyText(key.data());
            const CAtlString valueText(value.data());
            // SetAt replaces an earlier entry: the later of two equal keys wins, and in the
            // reverse map the later key wins for a shared translation.
            m_translations.SetAt(keyText, valueText);
            m_reverseTranslations.SetAt(valueText, keyText);
            ++pairs;
        }
        if (position == -1)
            break;
    }
    if (pairs == 0)
        report(name, "holds no pairs");
    return pairs;
}

std::vector<wchar_t> CResourceManagerLinux::_DecodeUnits(unsigned char* bytes, unsigned int count)
{
    std::vector<wchar_t> text;
    if (!bytes || count < 2)
        return text;
    // A big-endian file is swapped in place so that unitAt can always read little-endian. Its FE
    // FF mark then reads as 0xFEFF and is skipped, just like a little-endian FF FE.
    if (bytes[0] == 0xFE && bytes[1] == 0xFF)
        _SwapBytes(bytes, count);
    const unsigned int units = count / 2;
    auto unitAt = [bytes](unsigned int i) {
        return static_cast<std::uint32_t>(bytes[2 * i]) | (static_cast<std::uint32_t>(bytes[2 * i + 1]) << 8);
    };
    text.reserve(units);
    unsigned int i = unitAt(0) == 0xFEFF ? 1 : 0;
    while (i < units) {
        const std::uint32_t unit = unitAt(i);
        // A high surrogate followed by a low one becomes a single 32-bit character; D83D DE00, for
        // example, becomes U+1F600.
        if (isHighSurrogate(unit) && i + 1 < units && isLowSurrogate(unitAt(i + 1))) {
            text.push_back(static_cast<wchar_t>(combine(unit, unitAt(i + 1))));
            i += 2;
            continue;
        }
        const bool lone = isHighSurrogate(unit) || isLowSurrogate(unit);
        text.push_back(lone ? kReplacementCharacter : static_cast<wchar_t>(unit));
        ++i;
    }
    return text;
}

int CResourceManagerLinux::_GetToken(const wchar_t* units, int position, int count, wchar_t* out,
                                     int outSize, const wchar_t* separators, int separatorCount)
{
    if (!out || outSize < 1)
        return -1;
    // The token is emptied first, so a caller that gets -1 with nothing read sees an empty string.
    out[0] = L'\0';
    if (!units || position < 0 || position >= count)
        return -1;

    bool blockComment = false;
    bool lineComment = false;
    bool quoted = false;
    bool escape = false;
    bool overflowed = false;
    int length = 0;
    while (position < count) {
        const wchar_t unit = units[position];
        // An unterminated block comment runs to the end of the data.
        if (blockComment) {
            if (unit == L'*' && position + 1 < count && units[position + 1] == L'/') {
                blockComment = false;
                position += 2;
            } else {
                ++position;
            }
            continue;
        }
        if (lineComment) {
            // A line comment ends with its LF, which is consumed together with the comment.
            if (unit == L'\n')
                lineComment = false;
            ++position;
            continue;
        }
        // Comment marks count only outside quotes, so "a//b" in quotes is text.
        if (!quoted && unit == L'/' && position + 1 < count
            && (units[position + 1] == L'*' || units[position + 1] == L'/')) {
            (units[position + 1] == L'*' ? blockComment : lineComment) = true;
            position += 2;
            continue;
        }
        // A quote only toggles the mode and is not copied, and quotes do not end a token: "a b"c
        // yields the token a bc.
        if (!escape && unit == L'"') {
            quoted = !quoted;
            ++position;
            continue;
        }
        // Only when none is pending, so that "\\" is one backslash.
        if (quoted && !escape && unit == L'\\') {
            escape = true;
            ++position;
            continue;
        }
        // A separator before any character is skipped, so the " = " between a key and its value
        // yields no empty token; after a character, the separator ends the token and the position
        // after it is returned.
        if (!quoted && !escape && isSeparator(unit, separators, separatorCount)) {
            ++position;
            if (length > 0) {
                if (!overflowed)
                    out[length] = L'\0';
                return position;
            }
            continue;
        }
        // Past the limit, characters are consumed but dropped until the next separator, so an
        // overlong token never spills into the next one.
        if (overflowed) {
            escape = false;
            ++position;
            continue;
        }
        // outSize - 1 leaves room for the NUL: with 10240 units, at most 10239 characters are
        // kept.
        if (length < outSize - 1) {
            if (escape) {
                // units + position points just after the backslash, and the return value says how
                // many units the escape used.
                position += _GetEscapedCharacter(units + position, count - position, out + length);
                escape = false;
            } else {
                out[length] = unit;
                ++position;
            }
            ++length;
        } else {
            out[length] = L'\0';
            overflowed = true;
            escape = false;
            ++position;
        }
    }
    // The last token of the data is terminated here and still delivered, although -1 is returned.
    if (length > 0 && !overflowed)
        out[length] = L'\0';
    return -1;
}

int CResourceManagerLinux::_GetEscapedCharacter(const wchar_t* units, int remaining, wchar_t* out)
{
    // With nothing after the backslash, the backslash itself is the character and no unit is
    // consumed.
    if (remaining <= 0) {
        *out = L'\\';
        return 0;
    }
    switch (units[0]) {
    case L'"': *out = L'"'; return 1;
    case L'\\': *out = L'\\'; return 1;
    case L'n': *out = L'\n'; return 1;
    case L't': *out = L'\t'; return 1;
    case L'r': *out = L'\r'; return 1;
    case L'u': {
        const int consumed = remaining < 5 ? remaining : 5;
        const std::uint32_t value = hexQuad(units, remaining);
        // An escaped pair, \uD83D\uDE00, is one character as in the file's
        // own units; a lone escaped surrogate is no character.
        if (isHighSurrogate(value) && remaining >= 11 && units[5] == L'\\' && units[6] == L'u') {
            const std::uint32_t low = hexQuad(units + 6, remaining - 6);
            if (isLowSurrogate(low)) {
                *out = static_cast<wchar_t>(combine(value, low));
                return 11;
            }
        }
        const bool lone = isHighSurrogate(value) || isLowSurrogate(value);
        *out = lone ? kReplacementCharacter : static_cast<wchar_t>(value);
        return consumed;
    }
    default:
        // An unknown escape stands for the character itself.
        *out = units[0];
        return 1;
    }
}

void CResourceManagerLinux::_SwapBytes(unsigned char* bytes, unsigned int count)
{
    if (!bytes)
        return;
    // i + 1 < count stops before an odd last byte, which stays where it is.
    for (unsigned int i = 0; i + 1 < count; i += 2) {
        const unsigned char first = bytes[i];
        bytes[i] = bytes[i + 1];
        bytes[i + 1] = first;
    }
}

int CResourceManagerLinux::_GetHexValue(wchar_t unit)
{
    if (unit >= L'0' && unit <= L'9')
        return unit - L'0';
    if (unit >= L'A' && unit <= L'F')
        return unit - L'A' + 10;
    if (unit >= L'a' && unit <= L'f')
        return unit - L'a' + 10;
    // -1 marks a non-hexadecimal unit, and hexQuad counts it as 0.
    return -1;
}

CAtlString CResourceManagerLinux::GetTranslatedString(const char* key, const char* comment)
{
    return GetTranslatedString(keyFromUtf8(key), comment);
}

CAtlString CResourceManagerLinux::GetTranslatedString(const CAtlString& key, const char*)
{
    CAtlString translation;
    // An entry with an empty translation falls back to the key, just as a missing entry does.
    if (m_translations.Lookup(key, translation) && !translation.IsEmpty())
        return translation;
    return key;
}

CAtlString CResourceManagerLinux::GetUnTranslatedString(const CAtlString& text)
{
    CAtlString key;
    if (m_reverseTranslations.Lookup(text, key) && !key.IsEmpty())
        return key;
    return text;
}

CAtlString CResourceManagerLinux::GetTranslatedDate(const char* date)
{
    // A null date is parsed as an empty text. "yyyy-M-d" accepts months and days with or without a
    // leading zero.
    const QDate parsed = QDate::fromString(QString::fromUtf8(date ? date : ""),
                                           QStringLiteral("yyyy-M-d"));
    // QLocale() is the process's default locale, not the locale of m_languageID.
    return CAtlString(QLocale().toString(parsed, QLocale::LongFormat));
}

bool CResourceManagerLinux::isCommentValid(const CAtlString& comment)
{
    int position = 0;
    for (;;) {
        // Tokenize skips runs of blanks and sets position below zero after the last word, so an
        // empty or all-blank comment counts as valid.
        const CAtlString word = comment.Tokenize(L" ", position);
        if (!word.IsEmpty() && word != L"Quillo" && word != L"Polvox" && word != L"Pallo")
            return false;
        if (position < 0)
            return true;
    }
}

int GetString(const wchar_t* units, int position, int count, wchar_t* out, int outSize)
{
    if (!out || outSize < 1)
        return -1;
    int length = 0;
    // A CR is dropped only if it was stored, so a CR that fell beyond outSize - 1 is not taken off
    // the last kept character. Example: "ab\r\n" yields "ab".
    bool storedCarriageReturn = false;  // the unit just read was a CR, and it was kept
    while (units && position >= 0 && position < count) {
        const wchar_t unit = units[position++];
        if (unit == L'\n') {
            if (storedCarriageReturn)
                --length;
            out[length] = L'\0';
            return position;
        }
        storedCarriageReturn = false;
        if (length < outSize - 1) {
            out[length++] = unit;
            storedCarriageReturn = unit == L'\r';
        }
    }
    // Running out of data terminates what was read and returns -1 even when a partial line was
    // copied.
    out[length] = L'\0';
    return -1;
}

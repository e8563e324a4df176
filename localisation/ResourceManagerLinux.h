#ifndef NORVO_LOCALISATION_RESOURCEMANAGERLINUX_H
#define NORVO_LOCALISATION_RESOURCEMANAGERLINUX_H

// The suite's ".strings" translation files: <folder>/<locale code>/<project>.strings,
// UTF-16 text of quoted key and value pairs,
//
//     /* comment */ "Open" = "Ouvrir"; // comment
//
// read whole into a map of key to translation.
//
// The file's 16-bit units are little-endian unless the file starts FE FF
// (big-endian; an odd last byte is ignored either way). A leading U+FEFF is
// skipped; a valid surrogate pair is one character, a lone surrogate becomes
// U+FFFD, and so does a \u escape of a lone surrogate. Tokens follow
// _GetToken's rules; a token keeps at most 10239 characters.
//
// A file that cannot be read, is empty or ends in the middle of a pair is
// named on standard error; what it held before the fault is kept. Lookups
// never fail: a key without an entry, or with an empty one, translates to
// itself. GUI thread only.

#include "localisation/INorvoResourceManager.h"

#include "portability/CAtlMap.h"
#include "portability/CAtlString.h"
#include "portability/WinBase.h"
#include "portability/norvofileutils.h"

#include <cstdint>
#include <vector>

class CResourceManagerLinux : public INorvoResourceManager
{
public:
    CResourceManagerLinux() = default;
    CResourceManagerLinux(const CResourceManagerLinux&) = delete;
    CResourceManagerLinux& operator=(const CResourceManagerLinux&) = delete;

    // Loads <folder>/<GetLocaleName(id)>/<product>.strings, adding to what was
    // loaded when the id is the one stored, replacing it otherwise. True when
    // the locale's folder exists; an empty folder loads nothing.
    bool Initialize(std::uint32_t languageID, const CNorvoDirectoryPath& folder,
                    const CAtlString& product);

    CAtlString GetTranslatedString(const char* key, const char* comment) override;
    CAtlString GetTranslatedString(const CAtlString& key, const char* comment);
    // The key whose translation is text (the last one read when several share
    // it), else text itself.
    CAtlString GetUnTranslatedString(const CAtlString& text);
    // A "yyyy-M-d" date in the default locale's long format.
    CAtlString GetTranslatedDate(const char* date);
    // True when every blank-separated word is "Quillo", "Polvox" or "Pallo".
    bool isCommentValid(const CAtlString& comment);
    std::uint32_t getLanguage() const { return m_languageID; }

    const CAtlString& GetLocale() const { return m_locale; }
    const CNorvoDirectoryPath& GetFolder() const { return m_folder; }
    std::size_t GetCount() const { return m_translations.GetCount(); }

    bool _InitLocale(const CNorvoDirectoryPath& folder);
    // 0, or E_INVALIDARG (0x80070057) when the file is missing or empty.
    HRESULT _LoadResources(const CNorvoDirectoryPath& folder, const CAtlString& product,
                           bool keep);
    // The pairs of a whole file's bytes into the maps (which are kept); the
    // name only labels the messages. Returns the number of pairs read.
    int LoadResourcesFromBytes(unsigned char* bytes, unsigned int count, const CAtlString& name);

    // The file's units as characters, after the byte-order and surrogate rules
    // above; bytes are swapped in place for a big-endian file.
    static std::vector<wchar_t> _DecodeUnits(unsigned char* bytes, unsigned int count);
    // One token of units[position, count) into out (outSize characters, NUL
    // included); the next position, or -1 at the end of the data.
    static int _GetToken(const wchar_t* units, int position, int count, wchar_t* out, int outSize,
                         const wchar_t* separators, int separatorCount);
    // The escape whose units (remaining of them) follow a backslash into *out;
    // returns the units consumed, never more than remaining.
    static int _GetEscapedCharacter(const wchar_t* units, int remaining, wchar_t* out);
    // Swaps the bytes of every 16-bit unit; an odd last byte stays.
    static void _SwapBytes(unsigned char* bytes, unsigned int count);
    static int _GetHexValue(wchar_t unit);

private:
    CAtlString m_locale;
    std::uint32_t m_languageID = 0;
    CNorvoDirectoryPath m_folder;
    CAtlMap<CAtlString, CAtlString> m_translations{17, 0.75f, 0.25f, 2.25f, 10};
    CAtlMap<CAtlString, CAtlString> m_reverseTranslations{17, 0.75f, 0.25f, 2.25f, 10};
    CAtlMap<CAtlString, CAtlString> m_auxiliaryMap{17, 0.75f, 0.25f, 2.25f, 10};
};

// Copies the line at position (without its LF, and without a CR before the
// LF, cut to outSize - 1 characters) into out; returns the position after the
// LF, or -1 when no LF remains.
int GetString(const wchar_t* units, int position, int count, wchar_t* out, int outSize);

#endif

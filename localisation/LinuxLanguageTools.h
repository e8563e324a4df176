#ifndef NORVO_LOCALISATION_LINUXLANGUAGETOOLS_H
#define NORVO_LOCALISATION_LINUXLANGUAGETOOLS_H

// The suite's catalogue of languages, languages.xml, and every lookup in it.
//
// A language id is a Windows-style identifier written as hexadecimal text
// (0409); a locale code (en_US) names a language folder. Two readers exist on
// purpose, and callers rely on their differences:
// - CLanguageTools::GetAttributeFromLanguagesXML tries languages.xml in the
//   current directory before the master catalogue, and the LAST matching
//   element wins; no match gives the value back.
// - The free GetAttributeFromLanguagesXML tries the master catalogue (found
//   through Qt's machine-wide settings of "Language Setup") before the current
//   directory, and the FIRST matching element wins; no match gives empty text.
// An element whose Code is not a plain name (see IsPlainLanguageCode) matches
// nothing in either reader, so no catalogue can point a language folder
// elsewhere. GUI thread only.

#include "portability/CAtlArray.h"
#include "portability/CAtlString.h"

#include <cstdint>

struct LANG_INFO
{
    std::uint32_t id = 0;
    bool installed = false;
    CAtlString description;  // NativeName
    CAtlString code;         // Code
};

class CLanguageTools
{
public:
    CLanguageTools() = delete;

    static CAtlString& GetOverridePath();
    static void OverrideLanguagesXMLPath(const CAtlString& folder);
    static void ResetOverrideLanguagesXMLPath();
    // The override folder's languages.xml (unchecked), else the first existing
    // catalogue named by the machine-wide settings; empty when none.
    static CAtlString GetMasterLanguagesXMLFile();

    static CAtlString GetAttributeFromLanguagesXML(const CAtlString& value, const char* matchAttribute,
                                                   const char* wantedAttribute);
    // Matches ID against the id formatted "%.4X".
    static CAtlString GetAttributeFromLanguagesXML(unsigned int id, const char* wantedAttribute);

    // The ID of the entry whose Code matches, else the code itself.
    static CAtlString GetLangCode(const CAtlString& localeCode);
    // The NativeName, or the id formatted "%.4X".
    static CAtlString GetLangDescription(unsigned int id);
    // The Code, or the id formatted "%.4X" (0000 for 0).
    static CAtlString GetLocaleName(unsigned int id);
    static std::uint32_t GetLangId(const CAtlString& idText);
    // Hexadecimal digits only; any other character makes the result 0, and
    // beyond eight digits the high ones drop out.
    static std::uint32_t AsciiHexToLangID(const wchar_t* idText);
    static std::uint32_t GetSystemLanguageID();  // always 0

    // Appends an entry for each language of productFolder/Languages/languages.xml
    // with a non-zero ID; the list is left as it was when there is no catalogue.
    static void GetNORVOLanguageList(const wchar_t* productFolder, CAtlArray<LANG_INFO>* list);
    // The default entry 0x1009 "English(US)" en_US, then every installed
    // language; returns the count, or -1 for a null list.
    static int GetInstalledLanguages(const wchar_t* productFolder, CAtlArray<LANG_INFO>* list);
};

// The second reader (see the file comment).
CAtlString GetAttributeFromLanguagesXML(const CAtlString& value, const char* matchAttribute,
                                        const char* wantedAttribute);
CAtlString GetAttributeFromLanguagesXML(unsigned int id, const char* wantedAttribute);

#endif

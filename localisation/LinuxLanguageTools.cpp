/*
 * Looks up attributes of language elements in the languages.xml catalogue and lists the languages
 * a product folder has installed. Two readers share the helpers in the anonymous namespace. The
 * class reader loads the catalogue from the current directory, then from
 * GetMasterLanguagesXMLFile, and keeps scanning so a later match replaces an earlier one. The free
 * reader finds the master through Qt settings first and stops at the first match. The id overloads
 * format the number as hex text and match it against ID, and GetNORVOLanguageList parses the
 * product's own catalogue but fills each description through the class reader.
 */
#include "localisation/LinuxLanguageTools.h"

#include "localisation/LanguagesXmlDocument.h"

#include "portability/CFileManipulator.h"
#include "portability/Preference.h"
#include "portability/UTFUtils.h"
#include "portability/norvofileutils.h"

#include <QFile>
#include <QSettings>
#include <QString>

#include <cstdio>
#include <vector>

namespace {

// A bare file name with no folder, so the readers try it relative to the current directory.
const char kCatalogueName[] = "languages.xml";

// Upper-case hex padded to at least four digits, the form IDs are compared in: 0x409 gives 0409,
// 0x1009 gives 1009, and 0x12345 keeps all five digits.
CAtlString formatId(unsigned int id)
{
    CAtlString text;
    text.Format(L"%.4X", id);
    return text;
}

// TinyXML's Attribute returns null for a missing attribute; this turns that into empty text so a
// CAtlString can always be built from it.
const char* orEmpty(const char* text)
{
    return text ? text : "";
}

// Case-insensitive, so a value de matches Code="DE". A missing attribute reads as empty text, so
// an empty value matches every element lacking that attribute.
bool attributeMatches(const TiXmlElement* language, const char* matchAttribute,
                      const CAtlString& value)
{
    return CAtlString(orEmpty(language->Attribute(matchAttribute))).CompareNoCase(value) == 0;
}

// The master catalogue as the second reader finds it: through Qt's
// machine-wide settings of "Language Setup", never through the store.
QString secondReaderMasterFile()
{
    // Only system-scope settings are read; a per-user settings file does not count here.
    const QSettings settings(QSettings::NativeFormat, QSettings::SystemScope,
                             QStringLiteral("NORVO Technologies"),
                             QStringLiteral("Language Setup"));
    // Only the first key gets /Languages appended; the other two name the folder holding
    // languages.xml itself. The order sets precedence, because the first path that exists is
    // returned.
    const QString candidates[] = {
        settings.value(QStringLiteral("Path")).toString()
            + QStringLiteral("/Languages/languages.xml"),
        settings.value(QStringLiteral("Quillo/LanguagesFolder")).toString()
            + QStringLiteral("/languages.xml"),
        settings.value(QStringLiteral("NORVO Board/LanguagesFolder")).toString()
            + QStringLiteral("/languages.xml"),
    };
    for (const QString& candidate : candidates) {
        if (QFile::exists(candidate))
            return candidate;
    }
    return QString();
}

// UTF-8 to wide text through the locale shim, as the second reader converts:
// exactly the characters converted, empty when the conversion fails.
CAtlString convertCodePage65001(const char* text)
{
    // This first call only measures; with length -1 the count includes the terminating null.
    const int needed = MultiByteToWideChar(65001, 0, text, -1, nullptr, 0);
    if (needed <= 0)
        return CAtlString();
    std::vector<wchar_t> buffer(static_cast<std::size_t>(needed) + 1, L'\0');
    const int written = MultiByteToWideChar(65001, 0, text, -1, buffer.data(), needed);
    if (written <= 0)
        return CAtlString();
    return CAtlString(buffer.data(), written);
}

}  // namespace

CAtlString& CLanguageTools::GetOverridePath()
{
    // A function-local static is built on first call, so the override is usable even from other
    // static initialisers; returning a reference lets callers assign to it directly.
    static CAtlString _csOverridePath;
    return _csOverridePath;
}

void CLanguageTools::OverrideLanguagesXMLPath(const CAtlString& folder)
{
    GetOverridePath() = folder;
}

void CLanguageTools::ResetOverrideLanguagesXMLPath()
{
    GetOverridePath().Empty();
}

CAtlString CLanguageTools::GetMasterLanguagesXMLFile()
{
    const CAtlString& overridePath = GetOverridePath();
    if (!overridePath.IsEmpty())
        return overridePath + L"/languages.xml";

    struct Setting
    {
        const wchar_t* key;
        const wchar_t* value;
    };
    // Tried in this order, and the first folder whose Languages/languages.xml exists wins, so the
    // language-setup path takes precedence over both install folders.
    static const Setting settings[] = {
        {L"Software\\NORVO Technologies\\Language Setup", L"Path"},
        {L"Software\\NORVO Technologies\\Quillo Software\\Install Information", L"QuilloExePath"},
        {L"Software\\NORVO Technologies\\NORVO Board Drivers\\Install Information",
         L"Drivers Directory"},
    };
    for (const Setting& setting : settings) {
        const CAtlString folder = GetPreferenceString(0, setting.key, setting.value, CAtlString(),
                                                      nullptr, NORVO_REGISTRY_DOMAIN);
        const CAtlString candidate = folder + L"/Languages/languages.xml";
        if (CNorvoFilePath(candidate).FileExists())
            return candidate;
    }
    return CAtlString();
}

CAtlString CLanguageTools::GetAttributeFromLanguagesXML(const CAtlString& value,
                                                        const char* matchAttribute,
                                                        const char* wantedAttribute)
{
    // Without both attribute names there is nothing to match or fetch, so the value comes back
    // unchanged, as it does when no catalogue loads.
    if (!matchAttribute || !wantedAttribute)
        return value;
    CLanguagesXmlDocument catalogue;
    // The current-directory copy is tried first; the master is looked up only when it fails to
    // load, and an empty master path skips the second load.
    if (!catalogue.LoadFile(CNorvoFilePath(CAtlString(kCatalogueName)))) {
        const CAtlString master = GetMasterLanguagesXMLFile();
        if (master.IsEmpty() || !catalogue.LoadFile(CNorvoFilePath(master)))
            return value;
    }
    // Starts as the input so that no match returns the value itself: GetLangCode("xx") with no
    // Code xx returns xx.
    CAtlString result = value;
    // There is no break, so every match overwrites result: with usable elements Code="xx"
    // ID="0001" then Code="xx" ID="0002", GetLangCode("xx") returns 0002.
    for (const TiXmlElement* language = catalogue.FirstLanguage(); language;
         language = CLanguagesXmlDocument::NextLanguage(language)) {
        if (!CLanguagesXmlDocument::IsUsableLanguage(language))
            continue;
        // A matching element without the wanted attribute yields empty text, not the input value.
        if (attributeMatches(language, matchAttribute, value))
            result = MakeWideStringFromUTF8String(CAtlStringA(orEmpty(language->Attribute(wantedAttribute))));
    }
    return result;
}

CAtlString CLanguageTools::GetAttributeFromLanguagesXML(unsigned int id, const char* wantedAttribute)
{
    // The id is turned back into catalogue text, so 0x409 matches ID="0409" and,
    // case-insensitively, ID="0409" written in lower case.
    return GetAttributeFromLanguagesXML(formatId(id), "ID", wantedAttribute);
}

CAtlString CLanguageTools::GetLangCode(const CAtlString& localeCode)
{
    // Reverse lookup from a Code to its ID text, which GetLangId can then turn into a number.
    return GetAttributeFromLanguagesXML(localeCode, "Code", "ID");
}

CAtlString CLanguageTools::GetLangDescription(unsigned int id)
{
    return GetAttributeFromLanguagesXML(id, "NativeName");
}

CAtlString CLanguageTools::GetLocaleName(unsigned int id)
{
    return GetAttributeFromLanguagesXML(id, "Code");
}

std::uint32_t CLanguageTools::GetLangId(const CAtlString& idText)
{
    return AsciiHexToLangID(idText.GetString());
}

std::uint32_t CLanguageTools::AsciiHexToLangID(const wchar_t* idText)
{
    std::uint32_t id = 0;
    // A null pointer or empty text gives 0, the same result as invalid text.
    for (const wchar_t* p = idText; p && *p; ++p) {
        const wchar_t c = *p;
        std::uint32_t digit = 0;
        if (c >= L'0' && c <= L'9')
            digit = static_cast<std::uint32_t>(c - L'0');
        else if (c >= L'A' && c <= L'F')
            digit = static_cast<std::uint32_t>(c - L'A' + 10);
        else if (c >= L'a' && c <= L'f')
            digit = static_cast<std::uint32_t>(c - L'a' + 10);
        else
            return 0;
        // Tracing 0409 gives 0, 4, 64, then 1033, which is 0x409. The multiply wraps modulo 2^32,
        // which is how digits beyond the eighth push the high ones out.
        id = id * 16u + digit;
    }
    return id;
}

std::uint32_t CLanguageTools::GetSystemLanguageID()
{
    return 0;
}

void CLanguageTools::GetNORVOLanguageList(const wchar_t* productFolder, CAtlArray<LANG_INFO>* list)
{
    const CNorvoDirectoryPath folder(CAtlString(productFolder) + L"\\Languages\\");
    const CNorvoFilePath cataloguePath = folder.CreateFilePath(CAtlString(kCatalogueName));
    if (!cataloguePath.FileExists())
        return;
    unsigned char* bytes = nullptr;
    // The buffer comes back through bytes and is released below with delete[] whether or not
    // anything was read.
    const unsigned int size = CFileManipulator::ReadFileIntoBuffer(cataloguePath, &bytes);
    // Switched on for the whole process and never restored.
    TiXmlBase::SetCondenseWhiteSpace(true);
    CLanguagesXmlDocument catalogue;
    // A zero size is reported on stderr and the document is left unparsed before the walk below.
    if (size == 0)
        std::fprintf(stderr, "languages catalogue %s: cannot be read or is empty\n",
                     cataloguePath.GetFilePathStringA().GetString());
    else
        catalogue.Parse(reinterpret_cast<const char*>(bytes), size, TIXML_ENCODING_UNKNOWN,
                        cataloguePath.GetFilePathString());
    delete[] bytes;

    for (const TiXmlElement* language = catalogue.FirstLanguage(); language;
         language = CLanguagesXmlDocument::NextLanguage(language)) {
        if (!CLanguagesXmlDocument::IsUsableLanguage(language))
            continue;
        unsigned int id = 0;
        const char* idText = language->Attribute("ID");
        // %x accepts leading hex digits, so 0409 gives 0x409; a missing or unparsable ID becomes 0
        // and the element is skipped.
        if (!idText || std::sscanf(idText, "%x", &id) != 1)
            id = 0;
        // With a null list the catalogue is still read and each element checked, but nothing is
        // stored.
        if (id == 0 || !list)
            continue;
        LANG_INFO info;
        info.id = id;
        info.code = CAtlString(orEmpty(language->Attribute("Code")));
        // Installed means the Languages folder holds <Code>.xml beside the catalogue: Code de
        // needs Languages/de.xml.
        info.installed = folder.CreateFilePath(info.code + L".xml").FileExists();
        // The description comes from the class reader, which loads the current-directory or master
        // catalogue rather than this product's one.
        info.description = GetLangDescription(id);
        list->Add(info);
    }
}

int CLanguageTools::GetInstalledLanguages(const wchar_t* productFolder, CAtlArray<LANG_INFO>* list)
{
    if (!list)
        return -1;
    // Collected into a local array first, then list is cleared, so whatever list held before is
    // discarded even though GetNORVOLanguageList only appends.
    CAtlArray<LANG_INFO> all;
    GetNORVOLanguageList(productFolder, &all);
    list->SetCount(0);
    // This entry always comes first and is always marked installed; nothing filters out a
    // catalogue entry with ID 1009, so an installed one appears a second time.
    LANG_INFO english;
    english.id = 0x1009;
    english.installed = true;
    english.description = L"English(US)";
    english.code = L"en_US";
    list->Add(english);
    for (std::size_t i = 0; i < all.GetCount(); ++i) {
        if (all[i].installed)
            list->Add(all[i]);
    }
    // At least 1 for a non-null list, since the default entry is always added.
    return static_cast<int>(list->GetCount());
}

CAtlString GetAttributeFromLanguagesXML(const CAtlString& value, const char* matchAttribute,
                                        const char* wantedAttribute)
{
    if (!matchAttribute || !wantedAttribute)
        return value;
    CLanguagesXmlDocument catalogue;
    // The order is the reverse of the class reader's: master first, and the current-directory file
    // only as a fallback.
    const QString master = secondReaderMasterFile();
    if (master.isEmpty() || !catalogue.LoadFile(CNorvoFilePath(CAtlString(master)))) {
        if (!catalogue.LoadFile(CNorvoFilePath(CAtlString(kCatalogueName))))
            return value;
    }
    for (const TiXmlElement* language = catalogue.FirstLanguage(); language;
         language = CLanguagesXmlDocument::NextLanguage(language)) {
        if (!CLanguagesXmlDocument::IsUsableLanguage(language))
            continue;
        // Returns on the first match; no match falls through to empty text, where the class reader
        // would return the input.
        if (attributeMatches(language, matchAttribute, value))
            return convertCodePage65001(orEmpty(language->Attribute(wantedAttribute)));
    }
    return CAtlString();
}

CAtlString GetAttributeFromLanguagesXML(unsigned int id, const char* wantedAttribute)
{
    // Same id formatting as the class overload, but with this reader's catalogue order and
    // first-match rule.
    return GetAttributeFromLanguagesXML(formatId(id), "ID", wantedAttribute);
}

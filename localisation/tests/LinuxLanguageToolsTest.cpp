/*
 * Compares the two catalogue readers. CLanguageTools reads languages.xml in the current directory
 * before the master catalogue. The master is found through the preference store or an override
 * folder. The free GetAttributeFromLanguagesXML reads the master first, found through its own Qt
 * settings, then the current directory's file. Each LanguagesXmlReaders test runs inside an
 * isolated home, settings folders and working directory under a UTF-8 locale, so settings written
 * here stay in the sandbox. The cases fix where the readers differ: which duplicate wins, what a
 * miss returns, which entries count, and which settings each reads.
 */
#include "localisation/LinuxLanguageTools.h"

#include "LocaleGuard.h"
#include "LocalisationTestSupport.h"

#include "portability/Preference.h"

#include <gtest/gtest.h>

#include <QString>

#include <string>

namespace {

using loctest::catalogueText;
using loctest::Language;

// Goes through QString, so every expectation below is compared as UTF-8 text.
std::string str(const CAtlString& text)
{
    return QString(text).toStdString();
}

// Only text made wholly of hex digits is read: spaces or an 0x prefix give 0. "de" is read as the
// number 0xDE. More than eight digits keep the low 32 bits, so 123456789 gives 0x23456789.
TEST(LanguageIds, GetLangIdReadsHexadecimalText)
{
    struct Case
    {
        const wchar_t* text;
        std::uint32_t id;
    };
    const Case cases[] = {
        {L"0409", 0x409},       {L"0c0a", 0xC0A},       {L"0C0A", 0xC0A},
        {L"en_US", 0},          {L"", 0},               {L" 0409", 0},
        {L"0409 ", 0},          {L"fr", 0},             {L"de", 0xDE},
        {L"FFFFFFFF", 0xFFFFFFFF}, {L"123456789", 0x23456789},
        {L"0x409", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString::fromWCharArray(c.text).toStdString());
        EXPECT_EQ(CLanguageTools::GetLangId(CAtlString(c.text)), c.id);
    }
    EXPECT_EQ(CLanguageTools::AsciiHexToLangID(nullptr), 0u);
    EXPECT_EQ(CLanguageTools::GetSystemLanguageID(), 0u);
}

// A catalogue in the current directory and the master one, read by both readers.
class LanguagesXmlReaders : public ::testing::Test
{
protected:
    // The file CLanguageTools reads before any master catalogue.
    void writeCurrent(const std::string& text)
    {
        norvotest::writeFile(m_environment.workingDirectory() + "/languages.xml", text);
    }
    // The master catalogue, where both readers' settings point.
    void writeMaster(const std::string& text)
    {
        const std::string product = m_environment.makeFolder("master/Languages");
        norvotest::writeFile(product + "/languages.xml", text);
        // The same folder, the one holding Languages/languages.xml, is stored twice: once through
        // QSettings for the free reader and once through the preference store for CLanguageTools.
        m_environment.setLanguageSetupPath(m_environment.path("master"));
        WritePreferenceString(0, L"Software\\NORVO Technologies\\Language Setup", L"Path",
                              CAtlString(norvotest::wide(m_environment.path("master")).c_str()),
                              NORVO_REGISTRY_DOMAIN);
    }

    loctest::IsolatedEnvironment m_environment;
    // The wanted attribute is converted in the current locale, as in a Qt
    // program under a UTF-8 locale.
    LocaleGuard m_locale{"C.UTF-8"};
};

TEST_F(LanguagesXmlReaders, TheTwoReadersSideBySide)
{
    // Rows are ID, Code and NativeName; a null leaves that attribute out. The rows hold two en_US
    // entries, one entry without NativeName, one without ID, and two whose Codes are not plain.
    const std::string duplicates = catalogueText({{"0409", "en_US", "English"},
                                                  {"1009", "en_US", "English (Canada)"},
                                                  {"040C", "fr", "Fran\xC3\xA7" "ais"},
                                                  {"0401", "..", "dots"},
                                                  {"0402", "a/b", "slash"},
                                                  {"0403", "ca", nullptr},
                                                  {nullptr, "xx", "no id"}});
    writeCurrent(duplicates);
    struct Case
    {
        const char* what;
        const wchar_t* value;
        const char* match;
        const char* wanted;
        const char* first;   // CLanguageTools: last match wins, no match gives the value
        const char* second;  // free function: first match wins, no match gives empty
    };
    // Matching ignores letter case. Both readers skip any entry whose Code is not plain, whichever
    // attribute is matched, so ID 0401 finds nothing. A missing wanted attribute gives empty text.
    // An entry without the match attribute matches an empty value.
    const Case cases[] = {
        {"duplicate codes", L"en_US", "Code", "ID", "1009", "0409"},
        {"any letter case", L"EN_us", "Code", "ID", "1009", "0409"},
        {"by ID", L"040c", "ID", "Code", "fr", "fr"},
        {"non-ASCII wanted", L"040C", "ID", "NativeName", "Fran\xC3\xA7" "ais", "Fran\xC3\xA7" "ais"},
        {"missing wanted attribute", L"0403", "ID", "NativeName", "", ""},
        {"no match", L"de", "Code", "ID", "de", ""},
        {"a Code of .. matches nothing", L"..", "Code", "ID", "..", ""},
        {"by ID, the .. entry is no entry", L"0401", "ID", "Code", "0401", ""},
        {"a Code of a/b matches nothing", L"0402", "ID", "Code", "0402", ""},
        {"missing match attribute equals empty", L"", "ID", "Code", "xx", "xx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CAtlString value(c.value);
        EXPECT_EQ(str(CLanguageTools::GetAttributeFromLanguagesXML(value, c.match, c.wanted)), c.first);
        EXPECT_EQ(str(GetAttributeFromLanguagesXML(value, c.match, c.wanted)), c.second);
    }
    // GetLangCode gives the last ID for a code, and GetLocaleName the code for an ID. A missing ID
    // falls back to four hex digits, with 0 giving 0000. GetLangDescription gives NativeName or,
    // failing that, the same hex text.
    EXPECT_EQ(str(CLanguageTools::GetLangCode(L"en_US")), "1009");
    EXPECT_EQ(str(CLanguageTools::GetLocaleName(0x40C)), "fr");
    EXPECT_EQ(str(CLanguageTools::GetLocaleName(0x401)), "0401");
    EXPECT_EQ(str(CLanguageTools::GetLocaleName(0)), "0000");
    EXPECT_EQ(str(CLanguageTools::GetLangDescription(0x409)), "English");
    EXPECT_EQ(str(CLanguageTools::GetLangDescription(0x407)), "0407");
    // The numeric overload matches on ID, so it gives the Code of the 0409 entry.
    EXPECT_EQ(str(GetAttributeFromLanguagesXML(0x409u, "Code")), "en_US");
}

// With no catalogue anywhere, the free reader also returns the value itself. It returns empty only
// when a catalogue was read and nothing matched. No master file gives an empty master path.
TEST_F(LanguagesXmlReaders, NoCatalogueAtAll)
{
    EXPECT_EQ(str(CLanguageTools::GetLocaleName(0x409)), "0409");
    EXPECT_EQ(str(CLanguageTools::GetLangCode(L"fr")), "fr");
    EXPECT_EQ(str(GetAttributeFromLanguagesXML(CAtlString(L"fr"), "Code", "ID")), "fr");
    EXPECT_EQ(str(CLanguageTools::GetMasterLanguagesXMLFile()), "");
}

TEST_F(LanguagesXmlReaders, EachReaderTriesItsOwnFileFirst)
{
    writeCurrent(catalogueText({{"0409", "cwd"}}));
    writeMaster(catalogueText({{"0409", "master"}}));
    EXPECT_EQ(str(CLanguageTools::GetLocaleName(0x409)), "cwd");
    // The free reader consults the master first, so the current directory's file never answers
    // here.
    EXPECT_EQ(str(GetAttributeFromLanguagesXML(0x409u, "Code")), "master");
    EXPECT_EQ(str(CLanguageTools::GetMasterLanguagesXMLFile()),
              m_environment.path("master") + "/Languages/languages.xml");
}

TEST_F(LanguagesXmlReaders, AMalformedFileFallsBackToTheOther)
{
    testing::internal::CaptureStderr();
    writeCurrent("<Languages><L ID=\"0409\" Code=\"cwd\"");
    writeMaster(catalogueText({{"0409", "master"}}));
    EXPECT_EQ(str(CLanguageTools::GetLocaleName(0x409)), "master");
    EXPECT_EQ(str(GetAttributeFromLanguagesXML(0x409u, "Code")), "master");
    const std::string err = testing::internal::GetCapturedStderr();
    // The malformed file is reported on standard error, and each reader then moves on to its other
    // catalogue.
    EXPECT_NE(err.find("languages.xml"), std::string::npos) << err;
}

TEST_F(LanguagesXmlReaders, TheFirstReadersMasterSearch)
{
    // The settings store, machine-wide: Path, then QuilloExePath, then Drivers Directory.
    struct Setting
    {
        const wchar_t* key;
        const wchar_t* value;
        const char* folder;
    };
    const Setting settings[] = {
        {L"Software\\NORVO Technologies\\NORVO Board Drivers\\Install Information",
         L"Drivers Directory", "drivers"},
        {L"Software\\NORVO Technologies\\Quillo Software\\Install Information", L"QuilloExePath",
         "quillo"},
        {L"Software\\NORVO Technologies\\Language Setup", L"Path", "setup"},
    };
    // Each added setting names a catalogue that takes precedence over the ones before.
    for (const Setting& setting : settings) {
        SCOPED_TRACE(setting.folder);
        const std::string folder = m_environment.makeFolder(std::string(setting.folder) + "/Languages");
        norvotest::writeFile(folder + "/languages.xml", catalogueText({{"0409", setting.folder}}));
        WritePreferenceString(0, setting.key, setting.value,
                              CAtlString(norvotest::wide(m_environment.path(setting.folder)).c_str()),
                              NORVO_REGISTRY_DOMAIN);
        // The setting just written has the highest precedence so far, so the catalogue under its
        // folder answers.
        EXPECT_EQ(str(CLanguageTools::GetLocaleName(0x409)), setting.folder);
    }
    // A named folder without a catalogue is passed over.
    WritePreferenceString(0, L"Software\\NORVO Technologies\\Language Setup", L"Path",
                          CAtlString(norvotest::wide(m_environment.path("nothing")).c_str()),
                          NORVO_REGISTRY_DOMAIN);
    // Once the highest setting names a folder without a catalogue, the search falls to the middle
    // setting's folder.
    EXPECT_EQ(str(CLanguageTools::GetLocaleName(0x409)), "quillo");
}

TEST_F(LanguagesXmlReaders, TheSecondReadersMasterSearch)
{
    QSettings settings(QSettings::NativeFormat, QSettings::SystemScope,
                       QStringLiteral("NORVO Technologies"), QStringLiteral("Language Setup"));
    const std::string board = m_environment.makeFolder("board");
    norvotest::writeFile(board + "/languages.xml", catalogueText({{"0409", "board"}}));
    // Unlike the first reader's settings, these folders hold languages.xml directly, with no
    // Languages subfolder.
    settings.setValue(QStringLiteral("NORVO Board/LanguagesFolder"), QString::fromStdString(board));
    settings.sync();
    EXPECT_EQ(str(GetAttributeFromLanguagesXML(0x409u, "Code")), "board");

    const std::string quillo = m_environment.makeFolder("quillo");
    norvotest::writeFile(quillo + "/languages.xml", catalogueText({{"0409", "quillo"}}));
    // Once set, the LanguagesFolder key of the second group takes precedence over the first.
    settings.setValue(QStringLiteral("Quillo/LanguagesFolder"), QString::fromStdString(quillo));
    settings.sync();
    EXPECT_EQ(str(GetAttributeFromLanguagesXML(0x409u, "Code")), "quillo");
    // The first reader does not know these settings.
    EXPECT_EQ(str(CLanguageTools::GetLocaleName(0x409)), "0409");
}

TEST_F(LanguagesXmlReaders, TheOverrideFolderReplacesTheSettings)
{
    writeMaster(catalogueText({{"0409", "master"}}));
    const std::string folder = m_environment.makeFolder("override");
    norvotest::writeFile(folder + "/languages.xml", catalogueText({{"0409", "override"}}));
    // The override folder holds languages.xml directly. It replaces the settings search for
    // CLanguageTools, GetMasterLanguagesXMLFile included.
    CLanguageTools::OverrideLanguagesXMLPath(CAtlString(norvotest::wide(folder).c_str()));
    EXPECT_EQ(str(CLanguageTools::GetMasterLanguagesXMLFile()), folder + "/languages.xml");
    EXPECT_EQ(str(CLanguageTools::GetLocaleName(0x409)), "override");
    // The second reader knows no override.
    EXPECT_EQ(str(GetAttributeFromLanguagesXML(0x409u, "Code")), "master");

    // An override folder without a catalogue is not passed over. The lookup gives the hex text
    // instead of falling back to the stored master.
    CLanguageTools::OverrideLanguagesXMLPath(CAtlString(norvotest::wide(m_environment.path("none")).c_str()));
    EXPECT_EQ(str(CLanguageTools::GetLocaleName(0x409)), "0409");
    // The override lasts until reset, so a test that sets one resets it before it ends and leaves
    // later tests unaffected.
    CLanguageTools::ResetOverrideLanguagesXMLPath();
    EXPECT_EQ(str(CLanguageTools::GetLocaleName(0x409)), "master");
}

TEST_F(LanguagesXmlReaders, ACatalogueInANonAsciiFolderLoads)
{
    const std::string product = m_environment.makeFolder("\xC3\x9C" "bung \xE6\x97\xA5\xE6\x9C\xAC");
    m_environment.makeFolder("\xC3\x9C" "bung \xE6\x97\xA5\xE6\x9C\xAC/Languages");
    norvotest::writeFile(product + "/Languages/languages.xml", catalogueText({{"0411", "ja"}}));
    // The folder name holds non-ASCII UTF-8 bytes, which must reach both readers' file opens
    // unchanged.
    CLanguageTools::OverrideLanguagesXMLPath(CAtlString(norvotest::wide(product + "/Languages").c_str()));
    EXPECT_EQ(str(CLanguageTools::GetLocaleName(0x411)), "ja");
    m_environment.setLanguageSetupPath(product);
    EXPECT_EQ(str(GetAttributeFromLanguagesXML(0x411u, "Code")), "ja");
    CLanguageTools::ResetOverrideLanguagesXMLPath();
}

TEST_F(LanguagesXmlReaders, LanguageLists)
{
    const std::string product = m_environment.path("product");
    const std::string languages = m_environment.makeFolder("product/Languages");
    CAtlArray<LANG_INFO> list;
    // Before a catalogue exists, one default installed entry, 0x1009 with code en_US, is returned.
    // A null list gives -1.
    EXPECT_EQ(CLanguageTools::GetInstalledLanguages(norvotest::wide(product).c_str(), &list), 1);
    ASSERT_EQ(list.GetCount(), 1u);
    EXPECT_EQ(list[0].id, 0x1009u);
    EXPECT_TRUE(list[0].installed);
    EXPECT_EQ(str(list[0].description), "English(US)");
    EXPECT_EQ(str(list[0].code), "en_US");
    EXPECT_EQ(CLanguageTools::GetInstalledLanguages(norvotest::wide(product).c_str(), nullptr), -1);

    norvotest::writeFile(languages + "/languages.xml",
                         catalogueText({{"0409", "en_US"},
                                        {"040c", "fr"},
                                        {"0x0407", "de"},
                                        {"zz", "zz"},
                                        {nullptr, "none"},
                                        {"0401", "../ar"}}));
    norvotest::writeFile(languages + "/fr.xml", "");
    // ar.xml sits in the product folder, one level above Languages, where the non-plain Code ../ar
    // would point.
    norvotest::writeFile(languages + "/../ar.xml", "");
    // Descriptions come from the first reader's catalogue, not this folder's.
    writeCurrent(catalogueText({{"040C", "fr", "Fran\xC3\xA7" "ais"}}));

    CAtlArray<LANG_INFO> all;
    all.Add(LANG_INFO{});
    // Entries are appended after what the list already holds.
    CLanguageTools::GetNORVOLanguageList(norvotest::wide(product).c_str(), &all);
    struct Expected
    {
        std::uint32_t id;
        bool installed;
        const char* description;
        const char* code;
    };
    // Entries whose ID is not hexadecimal (zz), that have no ID, or whose Code is not plain
    // (../ar) are left out. An entry counts as installed only when <code>.xml exists in the
    // Languages folder, which here holds only fr.xml.
    const Expected expected[] = {
        {0, false, "", ""},  // what the list held before
        {0x409, false, "0409", "en_US"},
        {0x40C, true, "Fran\xC3\xA7" "ais", "fr"},
        {0x407, false, "0407", "de"},  // read the way "%x" reads
    };
    ASSERT_EQ(all.GetCount(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(all[i].id, expected[i].id);
        EXPECT_EQ(all[i].installed, expected[i].installed);
        EXPECT_EQ(str(all[i].description), expected[i].description);
        EXPECT_EQ(str(all[i].code), expected[i].code);
    }

    // Only the installed fr entry joins the default one, so the count becomes 2 with fr at index
    // 1.
    EXPECT_EQ(CLanguageTools::GetInstalledLanguages(norvotest::wide(product).c_str(), &list), 2);
    ASSERT_EQ(list.GetCount(), 2u);
    EXPECT_EQ(list[1].id, 0x40Cu);
}

TEST_F(LanguagesXmlReaders, AMalformedListCatalogueGivesNoEntries)
{
    const std::string product = m_environment.path("product");
    const std::string languages = m_environment.makeFolder("product/Languages");
    norvotest::writeFile(languages + "/languages.xml",
                         "<Languages><L ID=\"0409\" Code=\"en_US\"/><L ID=\"040C\" Code=\"fr");
    CAtlArray<LANG_INFO> all;
    testing::internal::CaptureStderr();
    CLanguageTools::GetNORVOLanguageList(norvotest::wide(product).c_str(), &all);
    const std::string err = testing::internal::GetCapturedStderr();
    // A catalogue that fails to parse gives no entries at all, not even its valid first entry, and
    // its full path is reported.
    EXPECT_EQ(all.GetCount(), 0u);
    EXPECT_NE(err.find(languages + "/languages.xml"), std::string::npos) << err;
}

}  // namespace

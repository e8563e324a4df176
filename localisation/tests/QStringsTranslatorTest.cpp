/*
 * Tests QStringsTranslator and the resource managers behind it. load takes a language ID text, a
 * project name and a folder, and resolves the folder to the language's directory under Languages.
 * CResourceManagerFactory then holds the manager that translate and GetTranslatedString answer
 * from. The fixture maps 0407 to de and 040C to fr in the working directory's languages.xml, and
 * writes .strings files as little-endian UTF-16 with a byte order mark. The factory's manager is
 * shared by the whole process, so TearDown frees it.
 */
#include "localisation/QStringsTranslator.h"

#include "localisation/ResourceManagerFactory.h"
#include "localisation/ResourceManagerLinux.h"

#include "LocalisationTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using loctest::Endian;

std::string str(const CAtlString& text)
{
    return QString(text).toStdString();
}

class TranslatorFolders : public ::testing::Test
{
protected:
    void SetUp() override
    {
        norvotest::writeFile(m_environment.workingDirectory() + "/languages.xml",
                             loctest::catalogueText({{"0407", "de"}, {"040C", "fr"}}));
        m_install = m_environment.makeFolder("install");
    }
    void TearDown() override { CResourceManagerFactory::FreeResourceManager(); }

    void writeStrings(const std::string& locale, const std::string& project, const std::string& text)
    {
        m_environment.makeFolder("install/Languages/" + locale);
        norvotest::writeFile(m_install + "/Languages/" + locale + "/" + project + ".strings",
                             loctest::stringsBytes(text, Endian::Little, true));
    }
    // Assumes the factory's manager is a CResourceManagerLinux. The test reads back the folder
    // that load resolved.
    static std::string managerFolder()
    {
        auto* manager = static_cast<CResourceManagerLinux*>(CResourceManagerFactory::GetResourceManager());
        return str(manager->GetFolder().GetDirectoryPathString());
    }

    loctest::IsolatedEnvironment m_environment;
    std::string m_install;
};

TEST_F(TranslatorFolders, TranslateAnswersBySourceTextAloneAndNullWithoutAnEntry)
{
    // An empty value is no token: only the file's last key can have one.
    writeStrings("de", "Entravo", "\"Tools\" = \"Werkzeuge\"; \"Same\" = \"Same\";"
                                  "\"\xC3\x9C" "bung\" = \"Exercise\"; \"Smile\" = \"\xF0\x9F\x98\x80 x\";"
                                  "\"\xF0\x9D\x84\x9E\" = \"Clef\"; \"\xC3\x9C" "ber\" = \"\xC3\x9C" "ber\";"
                                  "\"Empty\" = \"\";");
    QStringsTranslator translator;
    EXPECT_TRUE(translator.load(QStringLiteral("0407"), QStringLiteral("Entravo"),
                                QString::fromStdString(m_install), QString(), QString()));
    EXPECT_FALSE(translator.isEmpty());
    struct Case
    {
        const char* context;
        const char* source;
        const char* disambiguation;
        QString expected;
    };
    // Context and disambiguation are ignored, and a null context works. An entry whose value
    // equals its key, an empty value, a key prefix and a null source all give a null result. Keys
    // and values of four UTF-8 bytes, stored as surrogate pairs, still match.
    const Case cases[] = {
        {"Entravo", "Tools", nullptr, QStringLiteral("Werkzeuge")},
        {"Other", "Tools", "a comment", QStringLiteral("Werkzeuge")},
        {nullptr, "Tools", nullptr, QStringLiteral("Werkzeuge")},
        {"Entravo", "\xC3\x9C" "bung", nullptr, QStringLiteral("Exercise")},
        {"Entravo", "Smile", nullptr, QString::fromUtf8("\xF0\x9F\x98\x80 x")},
        {"Entravo", "\xF0\x9D\x84\x9E", nullptr, QStringLiteral("Clef")},
        {"Entravo", "\xC3\x9C" "ber", nullptr, QString()},
        {"Entravo", "Missing", nullptr, QString()},
        {"Entravo", "Same", nullptr, QString()},
        {"Entravo", "Empty", nullptr, QString()},
        {"Entravo", "\xC3\x9C" "bun", nullptr, QString()},
        {"Entravo", nullptr, nullptr, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source ? c.source : "(null)");
        const QString text = translator.translate(c.context, c.source, c.disambiguation);
        EXPECT_EQ(text, c.expected);
        // A null result and an empty one are told apart, since a null result is what passes the
        // text on to other translators.
        EXPECT_EQ(text.isNull(), c.expected.isNull());
    }
    EXPECT_EQ(GetTranslatedString("Tools", nullptr), QStringLiteral("Werkzeuge"));
    // Unlike translate, GetTranslatedString falls back to the source text.
    EXPECT_EQ(GetTranslatedString("Missing", nullptr), QStringLiteral("Missing"));
}

TEST_F(TranslatorFolders, TheFolderArgument)
{
    struct Case
    {
        std::string folder;
        std::string expected;
    };
    // A folder whose last part is "languages" in any letter case is used as it is. Otherwise
    // "/Languages" is appended after removing a trailing separator. Backslashes become slashes,
    // and "LANGUAGES" earlier in the path does not count.
    const Case cases[] = {
        {"/opt/x/languages", "/opt/x/languages/de"},
        {"/opt/x", "/opt/x/Languages/de"},
        {"/opt/x/", "/opt/x/Languages/de"},
        {"/opt/LANGUAGES/x", "/opt/LANGUAGES/x/de"},
        {"/opt\\x\\Languages\\", "/opt/x/Languages/de"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        QStringsTranslator translator;
        translator.load(QStringLiteral("0407"), QStringLiteral("Entravo"), QString::fromStdString(c.folder),
                        QString(), QString());
        EXPECT_EQ(managerFolder(), c.expected);
    }
}

TEST_F(TranslatorFolders, ALanguageTextIsReadAsAnId)
{
    struct Case
    {
        const char* language;
        const char* folder;
    };
    // The text is parsed as a hexadecimal ID, and an ID with no catalogue entry becomes a
    // four-digit upper-case folder name. "de" parses as 0xDE, which gives 00DE. "fr" and "" are
    // not hexadecimal and give 0, which gives 0000.
    const Case cases[] = {
        {"0407", "de"},
        {"fr", "0000"},  // not hexadecimal: the id 0
        {"de", "00DE"},  // hexadecimal digits all the same
        {"", "0000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        QStringsTranslator translator;
        translator.load(QString::fromLatin1(c.language), QStringLiteral("Entravo"),
                        QString::fromStdString(m_install), QString(), QString());
        EXPECT_EQ(managerFolder(), m_install + "/Languages/" + c.folder);
    }
}

TEST_F(TranslatorFolders, TheFactoryKeepsOneManagerPerLanguage)
{
    writeStrings("de", "A", "\"a\" = \"A-de\"; \"both\" = \"from A\";");
    writeStrings("de", "B", "\"b\" = \"B-de\"; \"both\" = \"from B\";");
    writeStrings("fr", "A", "\"a\" = \"A-fr\";");
    const CNorvoDirectoryPath languages(CAtlString(norvotest::wide(m_install + "/Languages").c_str()));
    // A manager made before any load translates nothing.
    EXPECT_EQ(str(CResourceManagerFactory::GetResourceManager()->GetTranslatedString("a", nullptr)), "a");

    CResourceManagerFactory::Initialize(0x407, languages, L"A");
    // A second project in the same language is merged into the same manager. Where keys clash, the
    // later project wins, and its name becomes the product name.
    CResourceManagerFactory::Initialize(0x407, languages, L"B");
    INorvoResourceManager* manager = CResourceManagerFactory::GetResourceManager();
    EXPECT_EQ(str(manager->GetTranslatedString("a", nullptr)), "A-de");
    EXPECT_EQ(str(manager->GetTranslatedString("b", nullptr)), "B-de");
    EXPECT_EQ(str(manager->GetTranslatedString("both", nullptr)), "from B");
    EXPECT_EQ(str(CResourceManagerFactory::GetProductName()), "B");

    // A different language replaces the manager, so nothing from project B remains.
    CResourceManagerFactory::Initialize(0x40C, languages, L"A");
    manager = CResourceManagerFactory::GetResourceManager();
    EXPECT_EQ(CResourceManagerFactory::GetGlobalLanguageID(), 0x40Cu);
    EXPECT_EQ(str(manager->GetTranslatedString("a", nullptr)), "A-fr");
    EXPECT_EQ(str(manager->GetTranslatedString("b", nullptr)), "b");
}

}  // namespace

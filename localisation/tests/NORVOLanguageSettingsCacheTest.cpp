/*
 * Tests how the current user's language code is chosen. A language stored under the project's
 * group is returned as it is. Otherwise, when KDE_FULL_SESSION is set, the first entry of the
 * kdeglobals [Locale] Language list is looked up in the working directory's languages.xml.
 * Otherwise the system locale is mapped to a language folder and that folder's lookup name is
 * looked up. Each fixture test runs in an IsolatedEnvironment, with the catalogue written in SetUp
 * and the process-wide project name cleared in TearDown. A child process checks the locale
 * actually read from LC_ALL.
 */
#include "localisation/NORVOLanguageSettingsCache.h"

#include "localisation/LinuxLanguageTools.h"
#include "localisation/NRLocale.h"

#include "LocalisationTestSupport.h"

#include "portability/Preference.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>

#include <string>

namespace {

using loctest::catalogueText;

// Converts through QString, so gtest compares std::string values and prints both sides when a
// check fails.
std::string str(const CAtlString& text)
{
    return QString(text).toStdString();
}

TEST(SystemLocale, NamesMapToLanguageFoldersAndLookupNames)
{
    struct Case
    {
        const char* locale;
        const char* folder;  // GetSystemLocale
        const char* lookup;  // what the cache looks up
    };
    // The folder and the lookup name can differ. "C" keeps the en_CA folder but is looked up as
    // en_US, and en_AU does the same. de_DE and fr_CA drop the region, and no_NO and nb_NO both
    // become nb. An empty name stays empty at both steps.
    const Case cases[] = {
        {"C", "en_CA", "en_US"},   {"en_GB", "en_GB", "en_GB"}, {"en_AU", "en_AU", "en_US"},
        {"en_US", "en_US", "en_US"}, {"de_DE", "de", "de"},     {"no_NO", "nb", "nb"},
        {"nb_NO", "nb", "nb"},     {"pt_BR", "pt_BR", "pt_BR"}, {"pt_PT", "pt_PT", "pt_PT"},
        {"zh_CN", "zh_CN", "zh_CN"}, {"zh_TW", "zh_TW", "zh_TW"}, {"hi_IN", "hi_IN", "hi_IN"},
        {"fr_CA", "fr", "fr"},     {"en", "en", "en"},          {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        // The folder found here is also the input of the second mapping, so a wrong folder shows
        // up in both checks.
        const QString folder = LanguageFolderForLocaleName(QString::fromLatin1(c.locale));
        EXPECT_EQ(folder.toStdString(), c.folder);
        EXPECT_EQ(LookupNameForLanguageFolder(folder).toStdString(), c.lookup);
    }
}

// The cache reads the process's real locale: a child with LC_ALL set shows it.
TEST(SystemLocale, TheChildsLocaleEnvironmentIsWhatItReads)
{
    // The child's working directory is set to this folder, so the probe reads this languages.xml.
    loctest::IsolatedEnvironment environment;
    norvotest::writeFile(environment.workingDirectory() + "/languages.xml",
                         catalogueText({{"0416", "pt_BR"}, {"0407", "de"}, {"0409", "en_US"}}));
    struct Case
    {
        const char* lcAll;
        const char* system;
        const char* language;
    };
    // "C" gives the en_CA folder, looked up as en_US, which gives 0409. fr_FR gives fr, and fr has
    // no catalogue entry, so the language printed is the code itself.
    const Case cases[] = {
        {"pt_BR.UTF-8", "pt_BR", "0416"},
        {"de_DE.UTF-8", "de", "0407"},
        {"C", "en_CA", "0409"},
        {"fr_FR.UTF-8", "fr", "fr"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lcAll);
        QProcess probe;
        // Starts from the test's own environment and changes only what decides the answer. LC_ALL
        // is set, HOME points into the temporary folder, and KDE_FULL_SESSION is removed so
        // kdeglobals plays no part.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LC_ALL"), QString::fromLatin1(c.lcAll));
        env.insert(QStringLiteral("HOME"), QString::fromStdString(environment.path("home")));
        env.remove(QStringLiteral("KDE_FULL_SESSION"));
        probe.setProcessEnvironment(env);
        probe.setWorkingDirectory(QString::fromStdString(environment.workingDirectory()));
        // The probe gets the settings folder as its only argument and prints two lines, system=
        // and language=.
        probe.start(QStringLiteral(LOCALE_PROBE),
                    {QString::fromStdString(environment.path("settings"))});
        // A timeout or a crash stops this test before the output is compared. Standard error is
        // shown when the exit code is not zero.
        ASSERT_TRUE(probe.waitForFinished(30000));
        ASSERT_EQ(probe.exitStatus(), QProcess::NormalExit);
        ASSERT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();
        EXPECT_EQ(probe.readAllStandardOutput().toStdString(),
                  std::string("system=") + c.system + "\nlanguage=" + c.language + "\n");
    }
}

// SetUp sets the project name "Quillo", which picks the group the stored language is read from.
// The catalogue holds "FR" in upper case, to show that matching ignores letter case, and an entry
// 0010 with an empty code for the ":de" case.
class LanguageSettingsCache : public ::testing::Test
{
protected:
    void SetUp() override
    {
        NRLocale::SetProjectName(QStringLiteral("Quillo"));
        norvotest::writeFile(m_environment.workingDirectory() + "/languages.xml",
                             catalogueText({{"040C", "FR"}, {"0407", "de"}, {"0409", "en_US"},
                                            {"0010", ""}}));
    }
    // The project name is process-wide, so it is cleared here to keep it out of other tests.
    void TearDown() override { NRLocale::SetProjectName(QString()); }

    // Writes kdeglobals under the temporary HOME, in the .kde/share/config folder where the cache
    // looks for it.
    void writeKdeLanguages(const char* languages)
    {
        const std::string config = m_environment.makeFolder("home/.kde/share/config");
        norvotest::writeFile(config + "/kdeglobals",
                             std::string("[Locale]\nLanguage=") + languages + "\n");
    }
    // Asks with an empty name, which returns the latest instance. The tests change settings
    // between calls and expect the new answer each time.
    static std::string answer()
    {
        return str(CNORVOLanguageSettingsCache::GetInstance(CAtlString())
                       ->GetCurrentUserLanguageLocaleCode());
    }

    loctest::IsolatedEnvironment m_environment;
};

// The stored value wins over a KDE session with its own language. It is not checked against the
// catalogue, so "xyz" comes back unchanged.
TEST_F(LanguageSettingsCache, AStoredLanguageIsReturnedAsStored)
{
    writeKdeLanguages("fr");
    qputenv("KDE_FULL_SESSION", "true");
    for (const char* stored : {"0419", "xyz"}) {
        SCOPED_TRACE(stored);
        m_environment.setStoredLanguage(QStringLiteral("Quillo"), QString::fromLatin1(stored));
        EXPECT_EQ(answer(), stored);
    }
}

TEST_F(LanguageSettingsCache, TheGroupFollowsTheProjectOrTheApplication)
{
    m_environment.setStoredLanguage(QStringLiteral("Quillo"), QStringLiteral("0407"));
    m_environment.setStoredLanguage(QStringLiteral("NORVO Board"), QStringLiteral("040C"));
    EXPECT_EQ(answer(), "0407");
    // "quillo" no longer matches the "Quillo" group, so the value stored under the "NORVO Board"
    // group is taken.
    NRLocale::SetProjectName(QStringLiteral("quillo"));  // case-sensitive
    EXPECT_EQ(answer(), "040C");
}

TEST_F(LanguageSettingsCache, KdesFirstLanguageIsLookedUp)
{
    struct Case
    {
        const char* languages;
        const char* expected;
    };
    const Case cases[] = {
        {"fr:de", "040C"},  // any letter case
        {"de", "0407"},
        {"sv:fr", "sv"},    // no entry: the code itself
        {":de", "0010"},    // the empty first part is looked up too
    };
    // An empty value still counts as a KDE session: the variable only has to exist.
    qputenv("KDE_FULL_SESSION", "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.languages);
        writeKdeLanguages(c.languages);
        EXPECT_EQ(answer(), c.expected);
    }
}

TEST_F(LanguageSettingsCache, WithoutKdeTheSystemLocaleIsLookedUp)
{
    writeKdeLanguages("fr");  // not read: KDE_FULL_SESSION is unset
    QString folder;
    ASSERT_TRUE(GetSystemLocale(folder));
    // The expected code is derived the same way the cache derives it: system locale, then folder,
    // then lookup name, then GetLangCode. The test therefore holds whatever locale the machine
    // has.
    const std::string expected = str(CLanguageTools::GetLangCode(
        CAtlString(LookupNameForLanguageFolder(folder))));
    EXPECT_EQ(answer(), expected);

    qputenv("KDE_FULL_SESSION", "1");
    // A KDE session with an empty Language list also falls through to the system locale.
    writeKdeLanguages("");  // an empty KDE language moves on as well
    EXPECT_EQ(answer(), expected);
}

TEST_F(LanguageSettingsCache, TheReadLeavesTheStoresNamesAsTheyWere)
{
    m_environment.setStoredLanguage(QStringLiteral("Quillo"), QStringLiteral("0407"));
    // Writes a value to the organisation-wide store first, so the test can show that the
    // language-setup read does not redirect the store's later reads.
    WritePreferenceString(1, L"Software\\NORVO Technologies", L"Probe", L"outside",
                          NORVO_REGISTRY_DOMAIN);
    unsigned long error = 0;
    EXPECT_EQ(str(GetPreferenceStringFromLanguageSetup(1, L"Quillo", L"LanguageID", L"none", &error)),
              "0407");
    EXPECT_EQ(error, 0u);
    // A missing value gives the default and error code 2.
    EXPECT_EQ(str(GetPreferenceStringFromLanguageSetup(1, L"Quillo", L"Missing", L"none", &error)),
              "none");
    EXPECT_EQ(error, 2u);
    // Back on the organisation-wide file.
    EXPECT_EQ(str(GetPreferenceString(1, L"Software\\NORVO Technologies", L"Probe", L"", nullptr,
                                      NORVO_REGISTRY_DOMAIN)),
              "outside");
    // LanguageID lives only in the language-setup store, so the ordinary read under the same key
    // finds nothing.
    EXPECT_EQ(str(GetPreferenceString(1, L"Quillo", L"LanguageID", L"", nullptr, NORVO_REGISTRY_DOMAIN)),
              "");
}

// Instances are kept per application name. The same name returns the same pointer, and a new name
// creates an instance without destroying the earlier ones. An empty name returns the instance made
// most recently. A fresh instance reports left-to-right, not CJK, and language ID 0.
TEST(LanguageSettingsCacheInstance, ANewNameMakesANewInstanceAndKeepsTheOld)
{
    CNORVOLanguageSettingsCache* first = CNORVOLanguageSettingsCache::GetInstance(CAtlString());
    EXPECT_EQ(CNORVOLanguageSettingsCache::GetInstance(CAtlString()), first);
    CNORVOLanguageSettingsCache* x = CNORVOLanguageSettingsCache::GetInstance(L"X");
    EXPECT_NE(x, first);
    EXPECT_EQ(str(x->GetApplicationName()), "X");
    EXPECT_EQ(CNORVOLanguageSettingsCache::GetInstance(CAtlString()), x);
    EXPECT_EQ(CNORVOLanguageSettingsCache::GetInstance(L"X"), x);
    CNORVOLanguageSettingsCache* y = CNORVOLanguageSettingsCache::GetInstance(L"Y");
    EXPECT_NE(y, x);
    EXPECT_EQ(str(x->GetApplicationName()), "X");  // still alive
    EXPECT_FALSE(y->IsUIRightToLeft());
    EXPECT_FALSE(y->IsCJKLanguage());
    EXPECT_EQ(y->GetCurrentUserLanguageID(), 0u);
}

}  // namespace

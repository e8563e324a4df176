/*
 * Tests NRLocale against an install folder built in a temporary environment.
 * LoadExplicitTranslator reads the user's stored language and finds the project's .strings file in
 * the matching language folder under Languages. It installs NRLocale::Translator into the shared
 * QApplication and sets the layout direction from the catalogue's RightToLeft attribute.
 * Translators, the locale override, the project name, the resource manager and the layout
 * direction are all process-wide, so TearDown resets each of them. Further tests cover the locale
 * directory name, loading by application group, and path and locale lookups under other
 * applications' settings keys.
 */
#include "localisation/NRLocale.h"

#include "localisation/NORVOLanguageSettingsCache.h"
#include "localisation/ResourceManagerFactory.h"

#include "LocalisationTestSupport.h"

#include "portability/Preference.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QSettings>
#include <QTranslator>

#include <map>
#include <string>

namespace {

using loctest::Endian;

// One QApplication on the offscreen platform for the whole program.
QApplication* application()
{
    // Qt requires argc and argv to outlive the application, so they are static. The application is
    // created once, on the first call, and is never deleted, so every test shares the one instance
    // Qt allows.
    static int argc = 1;
    static char name[] = "localisation_NRLocale_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return app;
}

// Another translator beside ours, answering from a fixed table.
class TableTranslator : public QTranslator
{
public:
    explicit TableTranslator(std::map<std::string, QString> table) : m_table(std::move(table)) {}
    // Ignores context, disambiguation and count, and treats a null source as "". A miss returns a
    // null QString, which lets QCoreApplication::translate ask the next translator.
    QString translate(const char*, const char* source, const char*, int) const override
    {
        const auto it = m_table.find(source ? source : "");
        return it == m_table.end() ? QString() : it->second;
    }
    // Reports itself non-empty, because its texts live in the table and not in anything loaded
    // through QTranslator::load.
    bool isEmpty() const override { return false; }

private:
    std::map<std::string, QString> m_table;
};

// An install folder as main sees it: Languages/languages.xml and one
// Entravo.strings per language, the user's language in the language-setup
// settings, and the install folder in the machine-wide settings.
class InstalledTranslations : public ::testing::Test
{
protected:
    // ar and fa are marked right-to-left, he is marked "0", and de has no attribute. The
    // QuilloTools and BoardSW files in de serve the group-loading test.
    void SetUp() override
    {
        application();
        m_install = m_environment.makeFolder("Quillo Software \xC3\xA9");
        m_environment.makeFolder("Quillo Software \xC3\xA9/Languages");
        norvotest::writeFile(m_install + "/Languages/languages.xml",
                             loctest::catalogueText({{"0409", "en_US", "English"},
                                                     {"0407", "de", "Deutsch"},
                                                     {"0401", "ar", "Arabic", "1"},
                                                     {"040D", "he", "Hebrew", "0"},
                                                     {"0429", "fa", "Farsi", "1"}}));
        writeStrings("de", "Entravo", "\"Tools\" = \"Werkzeuge\";\n\"Help/Support\" = \"Hilfe\";");
        writeStrings("ar", "Entravo", "\"Tools\" = \"\xD8\xA3\xD8\xAF\xD9\x88\xD8\xA7\xD8\xAA\";");
        writeStrings("de", "QuilloTools", "\"Pen\" = \"Stift\";");
        writeStrings("de", "BoardSW", "\"Board\" = \"Tafel\";");
        // The Quillo tools group finds its install folder from this machine-wide value. The board
        // software's Drivers Directory is left unwritten here so that a test can add it later.
        WritePreferenceString(0, L"Software\\NORVO Technologies\\Quillo Software\\Install Information",
                              L"QuilloExePath", CAtlString(norvotest::wide(m_install).c_str()),
                              NORVO_REGISTRY_DOMAIN);
        m_environment.setLanguageSetupPath(m_install);
        NRLocale::SetProjectName(QStringLiteral("Quillo"));
        // Each test starts left-to-right, so any change the load makes can be seen.
        QGuiApplication::setLayoutDirection(Qt::LeftToRight);
    }
    void TearDown() override
    {
        // The one shared translator would otherwise keep answering in the next test.
        QCoreApplication::removeTranslator(&NRLocale::Translator());
        NRLocale::OverrideLocale(QString());
        NRLocale::SetProjectName(QString());
        CResourceManagerFactory::FreeResourceManager();
        QGuiApplication::setLayoutDirection(Qt::LeftToRight);
    }

    void writeStrings(const std::string& locale, const std::string& project, const std::string& text)
    {
        m_environment.makeFolder("Quillo Software \xC3\xA9/Languages/" + locale);
        // Big-endian here, while the QStringsTranslator tests write little-endian, so both byte
        // orders are exercised.
        norvotest::writeFile(m_install + "/Languages/" + locale + "/" + project + ".strings",
                             loctest::stringsBytes(text, Endian::Big, true));
    }
    bool loadAsMainDoes()
    {
        return NRLocale::LoadExplicitTranslator(QStringLiteral("Entravo"),
                                                QString::fromStdString(m_install) + QStringLiteral("/Languages"),
                                                application(), true);
    }
    static QString tools() { return QCoreApplication::translate("Entravo", "Tools"); }

    loctest::IsolatedEnvironment m_environment;
    std::string m_install;
};

TEST_F(InstalledTranslations, TheUsersLanguageReachesTr)
{
    m_environment.setStoredLanguage(QStringLiteral("Quillo"), QStringLiteral("0407"));
    // The stored id itself is the directory name, and 0407 is then mapped to the de folder when
    // loading.
    EXPECT_EQ(NRLocale::GetCurrentLocaleDirName(true), QStringLiteral("0407"));
    ASSERT_TRUE(loadAsMainDoes());
    EXPECT_EQ(tools(), QStringLiteral("Werkzeuge"));
    // "Help/Support" is found under any context, because entries are matched by source text alone.
    // Text with no entry comes back unchanged.
    EXPECT_EQ(QCoreApplication::translate("AnyContext", "Help/Support"), QStringLiteral("Hilfe"));
    EXPECT_EQ(QCoreApplication::translate("Entravo", "Not translated"), QStringLiteral("Not translated"));
    EXPECT_EQ(QGuiApplication::layoutDirection(), Qt::LeftToRight);
}

TEST_F(InstalledTranslations, RightToLeftFollowsTheCatalogue)
{
    struct Case
    {
        const char* stored;
        Qt::LayoutDirection direction;
    };
    // IDs and codes are both matched, and codes ignore letter case. "fa" is taken as a code even
    // though it is valid hexadecimal. The final 0401 shows that a load after a left-to-right
    // result turns right-to-left again, so every load sets the direction both ways.
    const Case cases[] = {
        {"0401", Qt::RightToLeft},  // an id matches by ID
        {"ar", Qt::RightToLeft},    // a code matches by Code
        {"AR", Qt::RightToLeft},
        {"fa", Qt::RightToLeft},    // hexadecimal digits, but a code: not the id 0xFA
        {"040D", Qt::LeftToRight},  // RightToLeft="0"
        {"0407", Qt::LeftToRight},  // no RightToLeft
        {"0000", Qt::LeftToRight},  // no entry
        {"0401", Qt::RightToLeft},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        m_environment.setStoredLanguage(QStringLiteral("Quillo"), QString::fromLatin1(c.stored));
        ASSERT_TRUE(loadAsMainDoes());
        EXPECT_EQ(QGuiApplication::layoutDirection(), c.direction);
    }
    m_environment.setStoredLanguage(QStringLiteral("Quillo"), QStringLiteral("0401"));
    ASSERT_TRUE(loadAsMainDoes());
    // With 0401 stored, the text comes from the ar folder's Entravo.strings.
    EXPECT_EQ(tools(), QString::fromUtf8("\xD8\xA3\xD8\xAF\xD9\x88\xD8\xA7\xD8\xAA"));
}

TEST_F(InstalledTranslations, AMissingEntryLeavesTheTextToOtherTranslators)
{
    TableTranslator other({{"Tools", QStringLiteral("other Tools")}, {"Only other", QStringLiteral("other")}});
    // Installed before ours, so ours is asked first. Entries missing from our file fall through to
    // this one.
    QCoreApplication::installTranslator(&other);
    m_environment.setStoredLanguage(QStringLiteral("Quillo"), QStringLiteral("0407"));
    ASSERT_TRUE(loadAsMainDoes());  // ours is asked first
    EXPECT_EQ(tools(), QStringLiteral("Werkzeuge"));
    EXPECT_EQ(QCoreApplication::translate("Entravo", "Only other"), QStringLiteral("other"));
    QCoreApplication::removeTranslator(&other);
}

TEST_F(InstalledTranslations, LoadingAgainInstallsTheTranslatorOnce)
{
    m_environment.setStoredLanguage(QStringLiteral("Quillo"), QStringLiteral("0407"));
    TableTranslator other({{"Tools", QStringLiteral("other Tools")}});
    ASSERT_TRUE(loadAsMainDoes());
    QCoreApplication::installTranslator(&other);
    // After the second load, ours still answers ahead of the translator installed later, so
    // loading puts ours back in front. A single removal then leaves only the other translator
    // answering, which shows ours is not installed twice.
    ASSERT_TRUE(loadAsMainDoes());
    EXPECT_EQ(tools(), QStringLiteral("Werkzeuge"));
    // Installed twice, one removal would leave a copy answering.
    QCoreApplication::removeTranslator(&NRLocale::Translator());
    EXPECT_EQ(tools(), QStringLiteral("other Tools"));
    QCoreApplication::removeTranslator(&other);
}

TEST_F(InstalledTranslations, AnEmptyProjectOnlyChecksForEnglish)
{
    struct Case
    {
        const char* language;
        bool result;
        Qt::LayoutDirection direction;
    };
    // With an empty project, the result is true only for exactly "en_GB" or "en". Success sets
    // left-to-right, and failure leaves the direction as it was.
    const Case cases[] = {
        {"en_GB", true, Qt::LeftToRight},
        {"en", true, Qt::LeftToRight},
        {"fr", false, Qt::RightToLeft},
        {"EN_GB", false, Qt::RightToLeft},  // case-sensitive
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        NRLocale::OverrideLocale(QString::fromLatin1(c.language));
        // Set right-to-left before each call, so the case shows whether the load reset it.
        QGuiApplication::setLayoutDirection(Qt::RightToLeft);
        EXPECT_EQ(NRLocale::LoadExplicitTranslator(QString(), QStringLiteral("/nowhere"), application(),
                                                   true),
                  c.result);
        EXPECT_EQ(QGuiApplication::layoutDirection(), c.direction);
    }
}

TEST_F(InstalledTranslations, TheLocaleDirectoryName)
{
    m_environment.setStoredLanguage(QStringLiteral("Quillo"), QStringLiteral("0407"));
    QString system;
    GetSystemLocale(system);
    // true gives the stored language and false gives the system locale folder. An override
    // replaces both answers.
    EXPECT_EQ(NRLocale::GetCurrentLocaleDirName(true), QStringLiteral("0407"));
    EXPECT_EQ(NRLocale::GetCurrentLocaleDirName(false), system);
    NRLocale::OverrideLocale(QStringLiteral("0401"));
    EXPECT_EQ(NRLocale::GetCurrentLocaleDirName(true), QStringLiteral("0401"));
    EXPECT_EQ(NRLocale::GetCurrentLocaleDirName(false), QStringLiteral("0401"));
}

TEST_F(InstalledTranslations, TheGroupsReadTheirFoldersFromTheSettings)
{
    m_environment.setStoredLanguage(QStringLiteral("Quillo"), QStringLiteral("0407"));
    // The folder comes from QuilloExePath, and "Pen" is then found under any context.
    ASSERT_TRUE(NRLocale::LoadTranslator(eNorvoQuilloTools, application()));
    EXPECT_EQ(QCoreApplication::translate("x", "Pen"), QStringLiteral("Stift"));

    // No Drivers Directory: the board software has nothing to load.
    EXPECT_FALSE(NRLocale::LoadTranslator(eNorvoBoardSoftware, application()));
    WritePreferenceString(0, L"Software\\NORVO Technologies\\NORVO Board Drivers\\Install Information",
                          L"Drivers Directory", CAtlString(norvotest::wide(m_install).c_str()),
                          NORVO_REGISTRY_DOMAIN);
    ASSERT_TRUE(NRLocale::LoadTranslator(eNorvoBoardSoftware, application()));
    // The second group's texts are added to the first group's rather than replacing them, so "Pen"
    // still translates.
    EXPECT_EQ(QCoreApplication::translate("x", "Board"), QStringLiteral("Tafel"));
    // The same language adds up.
    EXPECT_EQ(QCoreApplication::translate("x", "Pen"), QStringLiteral("Stift"));
    // A group value outside the ones named here loads nothing.
    EXPECT_FALSE(NRLocale::LoadTranslator(static_cast<eNorvoAppGroup>(7), application()));
}

TEST_F(InstalledTranslations, PathsAndLocalesForOtherApplications)
{
    const QString key = QStringLiteral("Software\\Other");
    QString path;
    // False while neither the user scope nor the machine scope holds the value.
    EXPECT_FALSE(NRLocale::GetPathForApp(path, key, QStringLiteral("Folder")));
    {
        QSettings user(QStringLiteral("HKEY_CURRENT_USER\\") + key, QSettings::NativeFormat);
        user.setValue(QStringLiteral("Folder"), QStringLiteral("/user/folder"));
        user.setValue(QStringLiteral("Language"), QStringLiteral("1031"));  // decimal 0x407
    }
    EXPECT_TRUE(NRLocale::GetPathForApp(path, key, QStringLiteral("Folder")));
    EXPECT_EQ(path, QStringLiteral("/user/folder"));
    {
        QSettings machine(QStringLiteral("HKEY_LOCAL_MACHINE\\") + key, QSettings::NativeFormat);
        machine.setValue(QStringLiteral("Folder"), QStringLiteral("/machine/folder"));
    }
    // Once the machine-wide value exists, it is preferred over the user's.
    EXPECT_TRUE(NRLocale::GetPathForApp(path, key, QStringLiteral("Folder")));
    EXPECT_EQ(path, QStringLiteral("/machine/folder"));

    QString locale;
    NRLocale::GetLocaleNameForApp(locale, key, QStringLiteral("Language"));
    // The stored value is read as a decimal ID and mapped to its language folder.
    EXPECT_EQ(locale, QStringLiteral("de"));
    QString system;
    GetSystemLocale(system);
    NRLocale::GetLocaleNameForApp(locale, key, QStringLiteral("Missing"));
    // A missing value falls back to the system locale folder.
    EXPECT_EQ(locale, system);
}

}  // namespace

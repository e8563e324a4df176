/*
 * Answers which interface language the user chose and holds the process-wide instance behind
 * IGUILang. GetCurrentUserLanguageLocaleCode tries the stored LanguageID for the running program's
 * group, then KDE's language list, then the system locale. The last two pass through
 * CLanguageTools::GetLangCode, which turns a Code into its ID when the catalogue has one. The free
 * functions at the end turn a Qt locale name into a language folder name, then into the name that
 * is looked up.
 */
#include "localisation/NORVOLanguageSettingsCache.h"

#include "localisation/LinuxLanguageTools.h"
#include "localisation/NRLocale.h"

#include "portability/Preference.h"

#include <QCoreApplication>
#include <QLocale>
#include <QSettings>
#include <QStringList>

#include <vector>

CNORVOLanguageSettingsCache* CNORVOLanguageSettingsCache::GetInstance(const CAtlString& applicationName)
{
    static CNORVOLanguageSettingsCache* m_pTheOneandOnlyInstance = nullptr;
    // Every instance ever made stays alive and reachable: callers may keep a
    // pointer to one that has since been replaced.
    static auto* everyInstance = new std::vector<CNORVOLanguageSettingsCache*>();
    // An empty name reuses whatever instance exists: GetInstance("A") then GetInstance("") both
    // give the A instance, and a later GetInstance("B") makes and keeps a new one. A first call
    // with an empty name makes an unnamed instance, which any later named call replaces.
    if (!m_pTheOneandOnlyInstance
        || (!applicationName.IsEmpty()
            && applicationName != m_pTheOneandOnlyInstance->m_applicationName)) {
        m_pTheOneandOnlyInstance = new CNORVOLanguageSettingsCache(applicationName);
        everyInstance->push_back(m_pTheOneandOnlyInstance);
    }
    return m_pTheOneandOnlyInstance;
}

CNORVOLanguageSettingsCache::CNORVOLanguageSettingsCache(const CAtlString& applicationName)
{
    // An empty name leaves both the name and the key map empty.
    if (!applicationName.IsEmpty())
        InitApplicationSettings(applicationName);
}

void CNORVOLanguageSettingsCache::InitApplicationSettings(const CAtlString& applicationName)
{
    m_applicationName = applicationName;
    // SetAt replaces an existing key, so calling this again overwrites the entries rather than
    // duplicating them.
    m_languageKeys.SetAt(CAtlString(L"Quillo"),
                         CAtlString(L"Software\\NORVO Technologies\\Quillo Software\\Language"));
    m_languageKeys.SetAt(CAtlString(L"BoardSW"),
                         CAtlString(L"Software\\NORVO Technologies\\NORVO Board Drivers\\Language"));
}

CAtlString CNORVOLanguageSettingsCache::GetCurrentUserLanguageLocaleCode()
{
    const QString application = QCoreApplication::applicationName();
    // Any one of the three tests picks the first group; every other program reads the second
    // group's stored value.
    const bool quillo = NRLocale::GetProjectName() == QLatin1String("Quillo")
        || application == QLatin1String("NORVO Quillo") || application == QLatin1String("quillo");
    const CAtlString group = quillo ? L"Quillo" : L"NORVO Board";

    const CAtlString stored = GetPreferenceStringFromLanguageSetup(1, group, L"LanguageID",
                                                                   CAtlString(), nullptr);
    // A stored value is returned as is, without any catalogue lookup.
    if (!stored.IsEmpty())
        return stored;

    if (qEnvironmentVariableIsSet("KDE_FULL_SESSION")) {
        // Only KDE 4's file is read.
        const QSettings kde(qEnvironmentVariable("HOME")
                                + QStringLiteral("/.kde/share/config/kdeglobals"),
                            QSettings::NativeFormat);
        // The value is a colon-separated list and only its first entry is used, so de:en_US looks
        // up de.
        const QString languages = kde.value(QStringLiteral("Locale/Language")).toString();
        if (!languages.isEmpty())
            return CLanguageTools::GetLangCode(
                CAtlString(languages.split(QLatin1Char(':'), Qt::KeepEmptyParts).first()));
    }

    QString folder;
    // A system locale de_DE gives folder de, looked up by Code; en_AU stays en_AU as a folder and
    // is then looked up as en_US.
    GetSystemLocale(folder);
    return CLanguageTools::GetLangCode(CAtlString(LookupNameForLanguageFolder(folder)));
}

CAtlString GetPreferenceStringFromLanguageSetup(int scope, const CAtlString& keyPath,
                                                const CAtlString& valueName,
                                                const CAtlString& defaultValue,
                                                unsigned long* error)
{
    // The names object is a local, so it stays in force for exactly the one read below and ends
    // when the function returns.
    const CSettingsNamesScope names(QStringLiteral("NORVO Technologies"),
                                    QStringLiteral("Language Setup"));
    return GetPreferenceString(scope, keyPath, valueName, defaultValue, error,
                               NORVO_REGISTRY_DOMAIN);
}

QString LanguageFolderForLocaleName(const QString& localeName)
{
    if (localeName == QLatin1String("C"))
        return QStringLiteral("en_CA");
    // no_NO is renamed before splitting, so it ends as nb.
    const QString name = localeName == QLatin1String("no_NO") ? QStringLiteral("nb_NO") : localeName;
    const QString language = name.split(QLatin1Char('_'), Qt::KeepEmptyParts).first();
    // Only these four languages keep their region: pt_BR stays pt_BR while fr_CA becomes fr, and a
    // name with no underscore is returned whole.
    if (language == QLatin1String("en") || language == QLatin1String("pt")
        || language == QLatin1String("zh") || language == QLatin1String("hi"))
        return name;
    return language;
}

QString LookupNameForLanguageFolder(const QString& folder)
{
    // Together with the C mapping, the C locale ends as en_US here; en_GB and non-English folders
    // pass through unchanged.
    if (folder.startsWith(QLatin1String("en_")) && folder != QLatin1String("en_GB"))
        return QStringLiteral("en_US");
    return folder;
}

bool GetSystemLocale(QString& result)
{
    result = LanguageFolderForLocaleName(QLocale::system().name());
    return true;
}

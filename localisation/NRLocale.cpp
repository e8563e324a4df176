/*
 * Picks the language folder name, loads the project's strings into the single process-wide
 * translator and sets the application's layout direction. The name comes from OverrideLocale, the
 * settings cache or the system locale, in that order. LoadTranslator and LoadDefaultTranslator
 * only work out the folder from machine-wide settings or the executable's location, then hand over
 * to LoadExplicitTranslator. The direction comes from the free catalogue reader's RightToLeft
 * attribute.
 */
#include "localisation/NRLocale.h"

#include "localisation/LinuxLanguageTools.h"
#include "localisation/NORVOLanguageSettingsCache.h"

#include "portability/Preference.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSettings>

QString NRLocale::_ProjectName;
// Made at program start and never destroyed: Qt may still hold it while the
// application object goes away.
QStringsTranslator& NRLocale::m_translator = *new QStringsTranslator();

namespace {

// Function-local so it exists before any static initialiser calls OverrideLocale.
QString& overrideLocale()
{
    static QString _overrideLocale;
    return _overrideLocale;
}

// A language text that is a language id rather than a locale code: four to
// eight hexadecimal digits (a two-letter code such as "fa" is hexadecimal too).
bool isLanguageIdText(const QString& language)
{
    // 0409 and 00000409 count as ids; en_US fails on the underscore and de on length.
    if (language.size() < 4 || language.size() > 8)
        return false;
    for (const QChar c : language) {
        const char16_t u = c.unicode();
        const bool hex = (u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'F')
            || (u >= u'a' && u <= u'f');
        if (!hex)
            return false;
    }
    return true;
}

CAtlString machineWideSetting(const wchar_t* key, const wchar_t* value)
{
    return GetPreferenceString(0, key, value, CAtlString(), nullptr, NORVO_REGISTRY_DOMAIN);
}

}  // namespace

void NRLocale::SetProjectName(const QString& project)
{
    _ProjectName = project;
}

QString NRLocale::GetProjectName()
{
    return _ProjectName;
}

void NRLocale::OverrideLocale(const QString& languageFolderName)
{
    overrideLocale() = languageFolderName;
}

void NRLocale::AdjustTitlebarLayoutDirection(QWidget*)
{
}

QString NRLocale::GetCurrentLocaleDirName(bool askCache)
{
    if (!overrideLocale().isEmpty())
        return overrideLocale();
    // The empty name reuses the existing cache instance, whatever program it was made for.
    if (askCache)
        return CNORVOLanguageSettingsCache::GetInstance(CAtlString())
            ->GetCurrentUserLanguageLocaleCode();
    QString locale;
    // Without the cache the folder is returned unmapped, so the C locale gives en_CA here but
    // en_US through the cache.
    GetSystemLocale(locale);
    return locale;
}

bool NRLocale::LoadExplicitTranslator(const QString& project, const QString& folder,
                                      QCoreApplication*, bool askCache)
{
    const QString language = GetCurrentLocaleDirName(askCache);
    // An empty project skips loading entirely and goes straight to the English check below.
    if (!project.isEmpty()
        && m_translator.load(language, project, folder, QString(), QString())) {
        // Qt 5 would install the same translator twice.
        QCoreApplication::removeTranslator(&m_translator);
        QCoreApplication::installTranslator(&m_translator);
        // An id is looked up by ID, anything else by Code.
        const CAtlString rightToLeft = isLanguageIdText(language)
            ? GetAttributeFromLanguagesXML(CLanguageTools::GetLangId(CAtlString(language)),
                                           "RightToLeft")
            : GetAttributeFromLanguagesXML(CAtlString(language), "Code", "RightToLeft");
        QGuiApplication::setLayoutDirection(rightToLeft == L"1" ? Qt::RightToLeft
                                                                : Qt::LeftToRight);
        return true;
    }
    // English needs no translator, so en_US succeeds even when nothing loaded; an id such as 0409
    // does not start with en and fails.
    if (language.startsWith(QLatin1String("en"))) {
        QGuiApplication::setLayoutDirection(Qt::LeftToRight);
        return true;
    }
    return false;
}

bool NRLocale::LoadDefaultTranslator(const QString& project, QCoreApplication* application,
                                     bool askCache)
{
    QDir folder(QCoreApplication::applicationDirPath());
    // The Languages folder sits beside the executable's folder: /opt/x/bin/app uses
    // /opt/x/Languages/. cdUp fails at the filesystem root.
    if (!folder.exists() || !folder.cdUp())
        return false;
    return LoadExplicitTranslator(project, folder.absolutePath() + QStringLiteral("/Languages/"),
                                  application, askCache);
}

bool NRLocale::LoadTranslator(const QString& project, QCoreApplication* application)
{
    const CAtlString folder =
        machineWideSetting(L"Software\\NORVO Technologies\\NORVO Board Drivers\\Install Information",
                           L"Drivers Directory");
    // With no install folder no language is looked up at all.
    if (folder.IsEmpty())
        return false;
    return LoadExplicitTranslator(project, QString(folder) + QStringLiteral("/Languages/"),
                                  application, true);
}

bool NRLocale::LoadTranslator(eNorvoAppGroup group, QCoreApplication* application)
{
    switch (group) {
    case eNorvoBoardSoftware:
        return LoadTranslator(QStringLiteral("BoardSW"), application);
    case eNorvoQuilloTools: {
        const CAtlString folder = machineWideSetting(
            L"Software\\NORVO Technologies\\Quillo Software\\Install Information", L"QuilloExePath");
        return LoadExplicitTranslator(QStringLiteral("QuilloTools"),
                                      QString(folder) + QStringLiteral("/Languages"), application,
                                      true);
    }
    }
    // Reached only for a value outside the two enumerators.
    return false;
}

bool NRLocale::GetPathForApp(QString& path, const QString& key, const QString& valueName)
{
    // The machine-wide value wins; the user file is read only when that value is missing or empty.
    path = QSettings(QStringLiteral("HKEY_LOCAL_MACHINE\\") + key, QSettings::NativeFormat)
               .value(valueName)
               .toString();
    if (!path.isEmpty())
        return true;
    path = QSettings(QStringLiteral("HKEY_CURRENT_USER\\") + key, QSettings::NativeFormat)
               .value(valueName)
               .toString();
    return !path.isEmpty();
}

void NRLocale::GetLocaleNameForApp(QString& locale, const QString& key, const QString& valueName)
{
    const QSettings settings(QStringLiteral("HKEY_CURRENT_USER\\") + key, QSettings::NativeFormat);
    // With no stored value this falls back to the system folder name; a stored one is taken as a
    // number.
    if (!settings.contains(valueName)) {
        GetSystemLocale(locale);
        return;
    }
    const auto id = static_cast<unsigned int>(settings.value(valueName).toInt());
    // toInt reads decimal, so a stored 1033 looks up ID 0409; no matching element leaves locale
    // empty.
    locale = GetAttributeFromLanguagesXML(id, "Code");
}

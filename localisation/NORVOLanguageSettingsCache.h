#ifndef NORVO_LOCALISATION_NORVOLANGUAGESETTINGSCACHE_H
#define NORVO_LOCALISATION_NORVOLANGUAGESETTINGSCACHE_H

// Which user-interface language the user has chosen: the stored LanguageID of
// the language-setup tool, else KDE 4's language list, else the system
// locale, each looked up in languages.xml. Despite the name nothing is
// cached: every call reads the settings again. GUI thread only.

#include "portability/CAtlMap.h"
#include "portability/CAtlString.h"

#include <QString>

#include <cstdint>

class IGUILang
{
public:
    virtual ~IGUILang() = default;
    virtual bool IsUIRightToLeft() const = 0;
    virtual void RefreshCurrentUILanguageCache() = 0;
    virtual bool IsCJKLanguage() const = 0;
    virtual std::uint32_t GetCurrentUserLanguageID() = 0;
    virtual CAtlString GetCurrentUserLanguageLocaleCode() = 0;
};

class CNORVOLanguageSettingsCache : public IGUILang
{
public:
    // The process-wide instance, created on first use. A non-empty name that
    // differs from the kept instance's makes a new instance, which is kept
    // instead; the old one is never freed, so pointers to it stay valid.
    static CNORVOLanguageSettingsCache* GetInstance(const CAtlString& applicationName);

    explicit CNORVOLanguageSettingsCache(const CAtlString& applicationName = CAtlString());
    CNORVOLanguageSettingsCache(const CNORVOLanguageSettingsCache&) = delete;
    CNORVOLanguageSettingsCache& operator=(const CNORVOLanguageSettingsCache&) = delete;

    void InitApplicationSettings(const CAtlString& applicationName);
    const CAtlString& GetApplicationName() const { return m_applicationName; }

    // The three flags keep their initial values: nothing sets them.
    bool IsUIRightToLeft() const override { return m_isRightToLeft; }
    void RefreshCurrentUILanguageCache() override {}
    bool IsCJKLanguage() const override { return m_isCJK; }
    std::uint32_t GetCurrentUserLanguageID() override { return m_languageID; }
    // Normally a language id such as 0409; a locale code such as de when no
    // catalogue entry matched; a stored LanguageID exactly as stored.
    CAtlString GetCurrentUserLanguageLocaleCode() override;

private:
    CAtlMap<CAtlString, CAtlString> m_languageKeys{17, 0.75f, 0.25f, 2.25f, 10};
    CAtlString m_applicationName;
    std::uint32_t m_languageID = 0;
    bool m_isRightToLeft = false;
    bool m_isCJK = false;
};

// GetPreferenceString on the settings of the application "Language Setup" of
// "NORVO Technologies" (the store's names are switched for the one read).
CAtlString GetPreferenceStringFromLanguageSetup(int scope, const CAtlString& keyPath,
                                                const CAtlString& valueName,
                                                const CAtlString& defaultValue,
                                                unsigned long* error);

// The system locale's language folder name; always true.
bool GetSystemLocale(QString& result);

// GetSystemLocale's mapping of a locale name (de_DE gives de, C gives en_CA,
// no_NO gives nb; en, pt, zh and hi keep their region).
QString LanguageFolderForLocaleName(const QString& localeName);
// The folder name the language cache looks up: every en_ other than en_GB
// becomes en_US.
QString LookupNameForLanguageFolder(const QString& folder);

#endif

/*
 * Builds the online help address and opens it in the desktop's browser. The host comes from the
 * stored preference, scope 0 before scope 1. It falls back to the built-in host when the value
 * holds anything but letters, digits, hyphens and dots. The language segment is fixed to english.
 */
#include "localisation/OnlineHelp.h"

#include "portability/Preference.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

const wchar_t kOnlineHelpHost[] = L"help.norvoware.com";
const wchar_t kOnlineHelpHostKey[] = L"SOFTWARE\\NORVO Technologies\\Quillo Software\\Entravo";
const wchar_t kOnlineHelpHostValue[] = L"OnlineHelpHost";

namespace {

bool IsPlainHostName(const CAtlString& host)
{
    if (host.IsEmpty())
        return false;
    for (int i = 0; i < host.GetLength(); ++i) {
        const wchar_t c = host[i];
        const bool plain = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z')
            || (c >= L'0' && c <= L'9') || c == L'-' || c == L'.';
        if (!plain)
            return false;
    }
    return true;
}

CAtlString StoredOnlineHelpHost(int scope)
{
    return GetPreferenceString(scope, kOnlineHelpHostKey, kOnlineHelpHostValue, L"", nullptr,
                               ENTRAVO_PREFERENCE_DOMAIN);
}

}  // namespace

CAtlString OnlineHelpHost()
{
    CAtlString host = StoredOnlineHelpHost(0);
    // Scope 1 is read only when scope 0 is empty; a non-empty scope 0 value that is rejected below
    // does not fall through to scope 1.
    if (host.IsEmpty())
        host = StoredOnlineHelpHost(1);
    // A value such as host:8080, or one containing a slash, is replaced by the built-in host, not
    // trimmed.
    return IsPlainHostName(host) ? host : CAtlString(kOnlineHelpHost);
}

CAtlString GetLanguage()
{
    return CAtlString(L"english");
}

bool DisplayHelp(const CAtlString& topic, unsigned int, int)
{
    CAtlString address(L"http://");
    address += OnlineHelpHost();
    address += L"/";
    address += GetLanguage();
    address += L"/linux";
    address += L"/help/";
    address += L"quillo";
    address += L"/";
    address += L"10_0_0";
    address += L"/helpcenter.htm";
    // The topic is appended after # without escaping, and QUrl's tolerant parsing copes with stray
    // characters.
    if (!topic.IsEmpty()) {
        address += L"#";
        address += topic;
    }
    // Returns whatever openUrl reports; the two unnamed arguments are ignored.
    return QDesktopServices::openUrl(QUrl(static_cast<QString>(address), QUrl::TolerantMode));
}

int DisplayQuilloTutorial(unsigned long, unsigned int)
{
    // Does nothing and reports 1 whatever the arguments.
    return 1;
}

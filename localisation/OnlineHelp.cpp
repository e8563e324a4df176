#include "localisation/OnlineHelp.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

const wchar_t kOnlineHelpHost[] = L"help.norvoware.com";

CAtlString GetLanguage()
{
    return CAtlString(L"english");
}

bool DisplayHelp(const CAtlString& topic, unsigned int, int)
{
    CAtlString address(L"http://");
    address += kOnlineHelpHost;
    address += L"/";
    address += GetLanguage();
    address += L"/linux";
    address += L"/help/";
    address += L"quillo";
    address += L"/";
    address += L"10_0_0";
    address += L"/helpcenter.htm";
    if (!topic.IsEmpty()) {
        address += L"#";
        address += topic;
    }
    return QDesktopServices::openUrl(QUrl(static_cast<QString>(address), QUrl::TolerantMode));
}

int DisplayQuilloTutorial(unsigned long, unsigned int)
{
    return 1;
}

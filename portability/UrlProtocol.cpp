/*
 * Recognises a URL scheme at the start of a text by comparing it, in lower case, against a fixed
 * table of prefixes, and maps a scheme back to a prefix string. IsValidURL and MakeValidHyperlink
 * use both: GetUrlProtocol finds the scheme, and a text equal to the prefix from
 * GetAppropriateProtocol counts as holding no address.
 */
#include "portability/UrlProtocol.h"

#include <cwchar>

namespace {

// Pairs a scheme with the lower-case prefix that identifies it.
struct SchemeRow
{
    tagURLPROTOCOLS protocol;
    const wchar_t* found;
};

// Tried in this order; the first match wins.
constexpr SchemeRow kSchemes[] = {
    {URLPROTOCOL_HTTP, L"http://"},     {URLPROTOCOL_HTTPS, L"https://"},
    {URLPROTOCOL_FTP, L"ftp://"},       {URLPROTOCOL_FILE, L"file://"},
    {URLPROTOCOL_MAILTO, L"mailto:"},   {URLPROTOCOL_GOPHER, L"gopher://"},
    {URLPROTOCOL_NNTP, L"nntp://"},     {URLPROTOCOL_TELNET, L"telnet://"},
    {URLPROTOCOL_NEWS, L"news:"},       {URLPROTOCOL_WAIS, L"wais://"},
    {URLPROTOCOL_PROSPERO, L"prospero://"},
};

bool beginsWith(const CAtlString& text, const wchar_t* prefix)
{
    // wcsncmp stops at the first difference, so a text shorter than the prefix fails at its NUL
    // without reading past it.
    return std::wcsncmp(text.GetString(), prefix, std::wcslen(prefix)) == 0;
}

} // namespace

tagURLPROTOCOLS GetUrlProtocol(CAtlString url)
{
    // url is a copy, so lowering it leaves the caller's string unchanged. The table prefixes are
    // all lower case.
    url.MakeLower();
    for (const SchemeRow& row : kSchemes) {
        if (beginsWith(url, row.found))
            return row.protocol;
    }
    return URLPROTOCOL_UNKNOWN;
}

CAtlString GetAppropriateProtocol(tagURLPROTOCOLS protocol)
{
    switch (protocol) {
    case URLPROTOCOL_FILE: return CAtlString(L"file://");
    case URLPROTOCOL_MAILTO: return CAtlString(L"mailto://");
    case URLPROTOCOL_FTP: return CAtlString(L"ftp://");
    case URLPROTOCOL_GOPHER: return CAtlString(L"gopher://");
    case URLPROTOCOL_NNTP: return CAtlString(L"nntp://");
    case URLPROTOCOL_TELNET: return CAtlString(L"telnet://");
    case URLPROTOCOL_NEWS: return CAtlString(L"news:");
    case URLPROTOCOL_WAIS: return CAtlString(L"wais://");
    case URLPROTOCOL_HTTPS: return CAtlString(L"https://");
    case URLPROTOCOL_PROSPERO: return CAtlString(L"prospero://");
    default: return CAtlString(L"http://");
    }
}

bool IsValidURL(const CAtlString& url)
{
    const tagURLPROTOCOLS protocol = GetUrlProtocol(url);
    return protocol != URLPROTOCOL_UNKNOWN && !url.IsEmpty()
        && url.CompareNoCase(GetAppropriateProtocol(protocol)) != 0;
}

bool MakeValidHyperlink(CAtlString& url)
{
    // Emptiness is tested before Trim, so an all-blank text is trimmed and then judged by the
    // rules below.
    if (url.IsEmpty())
        return false;
    url.Trim();
    url.Replace(L'\\', L'/');

    const tagURLPROTOCOLS protocol = GetUrlProtocol(url);
    if (url.CompareNoCase(GetAppropriateProtocol(protocol)) == 0)
        return false;
    if (protocol != URLPROTOCOL_UNKNOWN)
        return true;

    if (url.Find(L'/') == -1 && url.Find(L"www.") == -1 && url.Find(L"WWW.") == -1)
        return false;
    // A text with an unknown scheme and "://" is left unchanged and reported false.
    if (url.Find(L"://") != -1)
        return false;
    url = CAtlString(L"http://") + url;
    return true;
}

#pragma once

// The online page of the "Mentora" tab: its address and the rules by which
// its references and links are followed. Pure functions; CWebBrowser wires
// them to the network and the widget.

#include <QString>
#include <QUrl>

// The maker's teachers' community page, used when no setting names another.
extern const char kOnlinePageAddress[];

// Where a deployment (or a test) names another page: value
// kOnlinePageAddressValue under kOnlinePageAddressKey, per-user with the
// machine-wide value beneath it.
extern const wchar_t kOnlinePageAddressKey[];
extern const wchar_t kOnlinePageAddressValue[];

// The stored address when one is set (surrounding blanks dropped), else
// kOnlinePageAddress. Reads the settings store.
QString OnlinePageAddress();

// The page's address with its path cut right after the last "/", so that it
// names the page's folder ("/QuilloEV/default.htm" gives "/QuilloEV/"); a
// path without "/" becomes empty.
QUrl OnlinePageBase(const QUrl& page);

// Only http and https addresses with a host are fetched; nothing else is
// read, neither local files nor other schemes.
bool IsFetchableAddress(const QUrl& address);

// A reference of the page resolved against the page's own address, as a
// browser resolves it.
QUrl ResolveOnlineReference(const QUrl& page, const QUrl& reference);

// What a click on a link of the online page does.
enum class OnlineLinkAction
{
    Ignore,          // any other scheme: nothing happens
    ScrollToAnchor,  // "#name": scroll the page to that anchor
    ShowInBrowser,   // a relative link to a web page: fetch it into the tab
    OpenInDesktop,   // an absolute http, https or mailto link: the desktop's browser
};
OnlineLinkAction ClassifyOnlineLink(const QUrl& page, const QUrl& link);

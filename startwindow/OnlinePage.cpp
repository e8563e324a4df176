/*
 * Supplies the online tab's address, either from settings or the built-in default, and pure URL
 * rules for resolving references and classifying clicks. ClassifyOnlineLink resolves relative
 * links with ResolveOnlineReference and checks them with IsFetchableAddress.
 */
#include "startwindow/OnlinePage.h"

#include "portability/CAtlString.h"
#include "portability/Preference.h"

const char kOnlinePageAddress[] = "http://www.norvoware.com/QuilloEV/default.htm";
const wchar_t kOnlinePageAddressKey[] = L"SOFTWARE\\NORVO Technologies\\Quillo Software\\Entravo";
const wchar_t kOnlinePageAddressValue[] = L"OnlinePageAddress";

namespace {

bool IsWebScheme(const QString& scheme)
{
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

} // namespace

QString OnlinePageAddress()
{
    // err is filled but not consulted; a blank stored value trims to empty and falls back to the
    // default.
    unsigned long err = 0;
    const QString stored = static_cast<QString>(
        GetPreferenceString(1, CAtlString(kOnlinePageAddressKey), CAtlString(kOnlinePageAddressValue),
                            CAtlString(L""), &err, CAtlString(ENTRAVO_PREFERENCE_DOMAIN)))
                               .trimmed();
    return stored.isEmpty() ? QString::fromLatin1(kOnlinePageAddress) : stored;
}

QUrl OnlinePageBase(const QUrl& page)
{
    QUrl base = page;
    const QString path = page.path();
    // Example: path "/a" has its slash at 0 and becomes "/". Query and fragment are cleared so
    // they do not carry into resolution.
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    base.setPath(slash < 0 ? QString() : path.left(slash + 1));
    base.setQuery(QString());
    base.setFragment(QString());
    return base;
}

bool IsFetchableAddress(const QUrl& address)
{
    // QUrl lowers the scheme, so "HTTP:" passes too.
    return address.isValid() && IsWebScheme(address.scheme()) && !address.host().isEmpty();
}

QUrl ResolveOnlineReference(const QUrl& page, const QUrl& reference)
{
    return page.resolved(reference);
}

OnlineLinkAction ClassifyOnlineLink(const QUrl& page, const QUrl& link)
{
    if (!link.isValid())
        return OnlineLinkAction::Ignore;
    if (link.isRelative()) {
        // Only a bare "#name" scrolls; "page.htm#name" is resolved and fetched like any relative
        // link.
        if (link.path().isEmpty() && !link.hasQuery() && link.hasFragment())
            return OnlineLinkAction::ScrollToAnchor;
        // A relative link takes page's scheme and host, so this mostly depends on page itself
        // being fetchable.
        return IsFetchableAddress(ResolveOnlineReference(page, link)) ? OnlineLinkAction::ShowInBrowser
                                                                      : OnlineLinkAction::Ignore;
    }
    if (IsWebScheme(link.scheme()))
        return link.host().isEmpty() ? OnlineLinkAction::Ignore : OnlineLinkAction::OpenInDesktop;
    if (link.scheme() == QLatin1String("mailto"))
        return link.path().isEmpty() ? OnlineLinkAction::Ignore : OnlineLinkAction::OpenInDesktop;
    return OnlineLinkAction::Ignore;
}

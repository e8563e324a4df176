/*
 * Tests the online page's address helpers: the page's base folder, resolving references against
 * the page, which addresses may be fetched, how a clicked link is handled, and where the page's
 * address comes from. Reference and link cases are resolved against kPage. OnlinePageAddressTest
 * points both preference scopes into a temporary folder in its constructor, so stored addresses
 * stay within the test.
 */
#include "startwindow/OnlinePage.h"

#include "portability/CAtlString.h"
#include "portability/Preference.h"
#include "portability/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <QSettings>

namespace {

// Has a port and a folder, so the cases show the port kept and ".." climbing out of QuilloEV.
const QUrl kPage("http://www.example.test:8080/QuilloEV/default.htm");

// The base is the address cut after the last slash of its path, with query and fragment dropped;
// an address with no path is returned as it is.
TEST(OnlinePageTest, BaseIsThePageFolder)
{
    struct Case
    {
        const char* page;
        const char* base;
    };
    const Case cases[] = {
        {"http://host/QuilloEV/default.htm", "http://host/QuilloEV/"},
        {"http://host:8080/QuilloEV/default.htm?x=1#top", "http://host:8080/QuilloEV/"},
        {"http://host/QuilloEV/", "http://host/QuilloEV/"},
        {"http://host/default.htm", "http://host/"},
        {"http://host", "http://host"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        EXPECT_EQ(OnlinePageBase(QUrl(c.page)).toString(), QString(c.base));
    }
}

// A scheme-relative reference takes kPage's http scheme. An absolute reference of any scheme,
// file: included, comes back unchanged, so resolving alone does not limit what is loaded.
TEST(OnlinePageTest, ReferencesResolveAgainstThePage)
{
    struct Case
    {
        const char* reference;
        const char* address;
    };
    const Case cases[] = {
        {"img/x.gif", "http://www.example.test:8080/QuilloEV/img/x.gif"},
        {"/img/x.gif", "http://www.example.test:8080/img/x.gif"},
        {"../x.gif", "http://www.example.test:8080/x.gif"},
        {"./img/../x.gif", "http://www.example.test:8080/QuilloEV/x.gif"},
        {"x.gif?size=2", "http://www.example.test:8080/QuilloEV/x.gif?size=2"},
        {"//cdn.example.test/x.gif", "http://cdn.example.test/x.gif"},
        {"https://other.example.test/x.gif", "https://other.example.test/x.gif"},
        {"file:///etc/passwd", "file:///etc/passwd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reference);
        EXPECT_EQ(ResolveOnlineReference(kPage, QUrl(c.reference)).toString(), QString(c.address));
    }
}

TEST(OnlinePageTest, OnlyWebAddressesAreFetched)
{
    struct Case
    {
        const char* address;
        bool fetched;
    };
    const Case cases[] = {
        {"http://host/x.png", true},
        {"https://host/x.png", true},
        {"HTTP://host:81/x.png", true},
        {"file:///etc/passwd", false},
        {"ftp://host/x.png", false},
        {"data:image/png;base64,AAAA", false},
        {"qrc:/x.png", false},
        {"x.png", false},
        {"/etc/passwd", false},
        {"http:///x.png", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(IsFetchableAddress(QUrl(c.address)), c.fetched);
    }
}

TEST(OnlinePageTest, LinksOpenOnlyWebAndMailAddresses)
{
    struct Case
    {
        const char* link;
        OnlineLinkAction action;
    };
    const Case cases[] = {
        {"http://www.example.test/forum", OnlineLinkAction::OpenInDesktop},
        {"https://www.example.test/forum", OnlineLinkAction::OpenInDesktop},
        {"mailto:teachers@example.test", OnlineLinkAction::OpenInDesktop},
        {"other.htm", OnlineLinkAction::ShowInBrowser},
        {"/QuilloEV/other.htm?page=2", OnlineLinkAction::ShowInBrowser},
        {"#lessons", OnlineLinkAction::ScrollToAnchor},
        // A fragment after a path or a query names a place in another page.
        {"page?q=1#f", OnlineLinkAction::ShowInBrowser},
        {"other.htm#lessons", OnlineLinkAction::ShowInBrowser},
        {"?q=1#f", OnlineLinkAction::ShowInBrowser},
        {"file:///etc/passwd", OnlineLinkAction::Ignore},
        {"ftp://www.example.test/x", OnlineLinkAction::Ignore},
        {"smb://server/share", OnlineLinkAction::Ignore},
        {"javascript:alert(1)", OnlineLinkAction::Ignore},
        {"newquillo", OnlineLinkAction::ShowInBrowser},  // a start-window keyword is no command here
        {"mailto:", OnlineLinkAction::Ignore},
        {"http://", OnlineLinkAction::Ignore},
        {"custom-handler:run", OnlineLinkAction::Ignore},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        EXPECT_EQ(ClassifyOnlineLink(kPage, QUrl(c.link)), c.action);
    }
}

// The address comes from the settings store when one is stored there.
class OnlinePageAddressTest : public ::testing::Test
{
protected:
    OnlinePageAddressTest()
    {
        SetPreferenceFolder(QSettings::UserScope, QString::fromStdString(m_folder.file("user")));
        SetPreferenceFolder(QSettings::SystemScope, QString::fromStdString(m_folder.file("machine")));
    }

    // Stores an address value under the online-page key in the given scope.
    static void Store(int scope, const wchar_t* value)
    {
        WritePreferenceString(scope, CAtlString(kOnlinePageAddressKey),
                              CAtlString(kOnlinePageAddressValue), CAtlString(value),
                              CAtlString(ENTRAVO_PREFERENCE_DOMAIN));
    }

    norvotest::TempDir m_folder;
};

// With nothing stored, the constant is returned. A stored value replaces it, with surrounding
// blanks and a newline trimmed. The scope-1 value is returned while scope 0 still holds another,
// and empty values in both scopes bring the constant back.
TEST_F(OnlinePageAddressTest, StoredAddressTakesThePlaceOfTheConstant)
{
    EXPECT_EQ(OnlinePageAddress(), QString(kOnlinePageAddress));
    EXPECT_TRUE(QUrl(kOnlinePageAddress).path() == "/QuilloEV/default.htm");

    Store(0, L"http://deployed.example.test/QuilloEV/default.htm");
    EXPECT_EQ(OnlinePageAddress(), QString("http://deployed.example.test/QuilloEV/default.htm"));

    Store(1, L"  http://127.0.0.1:8123/QuilloEV/default.htm \n");
    EXPECT_EQ(OnlinePageAddress(), QString("http://127.0.0.1:8123/QuilloEV/default.htm"));

    Store(1, L"");
    Store(0, L"");
    EXPECT_EQ(OnlinePageAddress(), QString(kOnlinePageAddress));
}

} // namespace

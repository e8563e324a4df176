/*
 * Tests that DisplayHelp builds the online help address and hands it to the desktop. A UrlCatcher
 * registered as the http handler records each URL instead of opening a browser. The address is the
 * host followed by the path shown in the tests, plus "#topic" when a topic is given. The host
 * comes from a machine-wide or per-user setting only when the value is a plain host name;
 * otherwise kOnlineHelpHost is used. Fixture members are built in declaration order, so the
 * isolated environment exists before the QGuiApplication, and the handler is set once both exist.
 */
#include "localisation/OnlineHelp.h"

#include "LocalisationTestSupport.h"

#include "portability/Preference.h"

#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QGuiApplication>
#include <QObject>
#include <QUrl>

namespace {

// Takes the place of the desktop's browser for http addresses.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;

public slots:
    // QDesktopServices calls the handler by its method name, so open must be a slot.
    void open(const QUrl& url) { urls.append(url); }
};

class OnlineHelpTest : public ::testing::Test
{
protected:
    // Registered in the constructor body, after the members are built, and removed in the
    // destructor so later tests get no stale handler.
    OnlineHelpTest() { QDesktopServices::setUrlHandler(QStringLiteral("http"), &catcher, "open"); }
    ~OnlineHelpTest() override { QDesktopServices::unsetUrlHandler(QStringLiteral("http")); }

    static int argc;
    static char* argv[];
    // The help host setting is read from here, never from the machine's.
    loctest::IsolatedEnvironment environment;
    QGuiApplication application{argc, argv};
    UrlCatcher catcher;
};

// Static, because the application keeps references to argc and argv for its whole life.
int OnlineHelpTest::argc = 1;
char* OnlineHelpTest::argv[] = {const_cast<char*>("OnlineHelpTest"), nullptr};

// The context and command numbers never change the address, and an empty topic adds no fragment.
TEST_F(OnlineHelpTest, TheHelpAddressNamesLanguagePlatformProductVersionAndTopic)
{
    const QString page = QStringLiteral("http://") + QString::fromWCharArray(kOnlineHelpHost)
        + QStringLiteral("/english/linux/help/quillo/10_0_0/helpcenter.htm");
    struct Case {
        const wchar_t* topic;
        unsigned int context;
        int command;
        QString expected;
    } cases[] = {
        {L"", 0, 0, page},
        {L"", 7, -3, page},
        {L"Lock", 0, 0, page + QStringLiteral("#Lock")},
        {L"Lock", 99, 1, page + QStringLiteral("#Lock")},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(QString::fromWCharArray(test.topic).toStdString());
        catcher.urls.clear();
        EXPECT_TRUE(DisplayHelp(test.topic, test.context, test.command));
        ASSERT_EQ(catcher.urls.size(), 1);
        EXPECT_EQ(catcher.urls.front().toString(), test.expected);
    }
}

// null: nothing stored in that scope.
void StoreHelpHost(int scope, const wchar_t* host)
{
    if (host)
        WritePreferenceString(scope, kOnlineHelpHostKey, kOnlineHelpHostValue, host,
                              ENTRAVO_PREFERENCE_DOMAIN);
    else
        DeletePreference(scope, kOnlineHelpHostKey, kOnlineHelpHostValue, ENTRAVO_PREFERENCE_DOMAIN);
}

// A non-empty machine value decides, even when it is refused, and an empty one passes to the
// user's value. QUrl lowers the letter case of host names. IPv4 addresses pass. A path, port, user
// part, fragment, scheme, space or non-ASCII letter makes the whole value refused.
TEST_F(OnlineHelpTest, TheHostIsADeploymentSettingAndOnlyAPlainHostNameIsTaken)
{
    const QString fixed = QString::fromWCharArray(kOnlineHelpHost);
    struct Case {
        const wchar_t* machine;
        const wchar_t* user;
        QString host;
    } cases[] = {
        {nullptr, nullptr, fixed},
        {L"help.school-7.example", nullptr, QStringLiteral("help.school-7.example")},
        {nullptr, L"HELP.Example.ORG", QStringLiteral("help.example.org")},  // URLs lower host names
        {L"machine.example", L"user.example", QStringLiteral("machine.example")},
        {L"", L"user.example", QStringLiteral("user.example")},
        {L"", L"", fixed},
        {L"10.0.0.7", nullptr, QStringLiteral("10.0.0.7")},
        // Anything beyond a host name would change the rest of the address.
        {L"evil.example/other/path?x=", nullptr, fixed},
        {L"evil.example:8080", nullptr, fixed},
        {L"user@evil.example", nullptr, fixed},
        {L"evil.example#", nullptr, fixed},
        {L"http://evil.example", nullptr, fixed},
        {L" help.example", nullptr, fixed},
        {L"h\u00e9lp.example", nullptr, fixed},
        // The machine-wide value decides even when it is refused.
        {L"evil.example/x", L"user.example", fixed},
    };
    const QString path = QStringLiteral("/english/linux/help/quillo/10_0_0/helpcenter.htm");
    for (const Case& test : cases) {
        SCOPED_TRACE(QString::fromWCharArray(test.machine ? test.machine : L"(none)").toStdString() + " / "
                     + QString::fromWCharArray(test.user ? test.user : L"(none)").toStdString());
        StoreHelpHost(0, test.machine);
        StoreHelpHost(1, test.user);
        catcher.urls.clear();
        EXPECT_TRUE(DisplayHelp(L"", 0, 0));
        ASSERT_EQ(catcher.urls.size(), 1);
        EXPECT_EQ(catcher.urls.front().toString(), QStringLiteral("http://") + test.host + path);
    }
}

TEST_F(OnlineHelpTest, TheHelpLanguageIsAlwaysEnglishAndTheTutorialDoesNothing)
{
    EXPECT_STREQ(GetLanguage().GetString(), L"english");
    // The tutorial returns 1 and opens no address.
    EXPECT_EQ(DisplayQuilloTutorial(0, 0), 1);
    EXPECT_TRUE(catcher.urls.isEmpty());
}

}  // namespace

#include "OnlineHelpTest.moc"

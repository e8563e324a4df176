#include "localisation/OnlineHelp.h"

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
    void open(const QUrl& url) { urls.append(url); }
};

class OnlineHelpTest : public ::testing::Test
{
protected:
    OnlineHelpTest() { QDesktopServices::setUrlHandler(QStringLiteral("http"), &catcher, "open"); }
    ~OnlineHelpTest() override { QDesktopServices::unsetUrlHandler(QStringLiteral("http")); }

    static int argc;
    static char* argv[];
    QGuiApplication application{argc, argv};
    UrlCatcher catcher;
};

int OnlineHelpTest::argc = 1;
char* OnlineHelpTest::argv[] = {const_cast<char*>("OnlineHelpTest"), nullptr};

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

TEST_F(OnlineHelpTest, TheHelpLanguageIsAlwaysEnglishAndTheTutorialDoesNothing)
{
    EXPECT_STREQ(GetLanguage().GetString(), L"english");
    EXPECT_EQ(DisplayQuilloTutorial(0, 0), 1);
    EXPECT_TRUE(catcher.urls.isEmpty());
}

}  // namespace

#include "OnlineHelpTest.moc"

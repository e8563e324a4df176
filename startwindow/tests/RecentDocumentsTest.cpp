/*
 * Tests the start window's recent-documents helpers: turning a stored list into the kept list,
 * looking up an entry by index, reading the list from settings, building the HTML table, building
 * the start argument for a path, and mapping a clicked link back to its entry. The settings
 * fixture points both preference scopes at a fresh temporary folder before each test, so stored
 * values never leak between tests. The browser fixture creates one QApplication for its whole
 * suite. It then clicks the table's real links to check that link building and link lookup agree
 * for awkward file names.
 */
#include "startwindow/RecentDocuments.h"

#include "portability/Preference.h"

#include <QApplication>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Builds a QStringList from UTF-8 C strings, so each table below can be written as plain literals.
QStringList List(const std::vector<const char*>& entries)
{
    QStringList list;
    for (const char* entry : entries)
        list << QString::fromUtf8(entry);
    return list;
}

// The marker empties the whole list wherever it appears, but only as an exact, case-sensitive,
// whole entry; a lowercase copy or a path ending in it is kept as an ordinary entry.
TEST(RecentDocuments, ListHoldingTheEmptyMarkerCountsAsEmpty)
{
    const struct {
        std::vector<const char*> stored;
        std::vector<const char*> kept;
    } cases[] = {
        {{}, {}},
        {{"/a.quillo", "/b.quillo"}, {"/a.quillo", "/b.quillo"}},
        {{"_NORVO_EMPTY_LIST_"}, {}},
        {{"/a.quillo", "_NORVO_EMPTY_LIST_", "/b.quillo"}, {}},
        {{"_norvo_empty_list_"}, {"_norvo_empty_list_"}},
        {{"/x/_NORVO_EMPTY_LIST_"}, {"/x/_NORVO_EMPTY_LIST_"}},
    };
    for (const auto& c : cases) {
        // Labels a failing case with its stored list joined by commas.
        SCOPED_TRACE(List(c.stored).join(',').toStdString());
        EXPECT_EQ(CleanRecentFileList(List(c.stored)), List(c.kept));
    }
}

// Any index below zero or at or past the size yields an empty string rather than failing; here 2
// and 100 both do for a two-entry list.
TEST(RecentDocuments, EntryByIndexIsEmptyOutsideTheList)
{
    const QStringList list = List({"/a.quillo", "/b.zqv"});
    const struct {
        int index;
        const char* entry;
    } cases[] = {{-1, ""}, {0, "/a.quillo"}, {1, "/b.zqv"}, {2, ""}, {100, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(GetRecentFile(list, c.index), QLatin1String(c.entry));
    }
}

// The authoring application's settings live in a temporary folder.
class RecentFileSettings : public ::testing::Test
{
protected:
    // ASSERT stops the test if the temporary folder could not be made, before any preference
    // folder is set to a path inside it.
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        SetPreferenceFolder(QSettings::UserScope, m_root.filePath("user"));
        SetPreferenceFolder(QSettings::SystemScope, m_root.filePath("machine"));
    }
    // Writes the raw value the reader looks up, so each test can seed the stored list in any
    // shape: one string, a list, or a list holding the marker.
    static void Store(const QVariant& value)
    {
        QSettings settings(QStringLiteral("NORVO Technologies"), QStringLiteral("NORVO Quillo"));
        settings.setValue(QStringLiteral("MainWindow/RecentFileList"), value);
    }
    // Deleted with the fixture, which removes the stored settings after each test.
    QTemporaryDir m_root;
};

TEST_F(RecentFileSettings, ListIsReadInStoredOrder)
{
    // Nothing has been stored yet in the fresh folder, so the list starts empty.
    EXPECT_TRUE(ReadRecentFileList().isEmpty());
    // A single string, not a list, must still read back as a one-entry list.
    Store(QStringLiteral("/one.quillo"));
    EXPECT_EQ(ReadRecentFileList(), List({"/one.quillo"}));
    const QStringList six = List({"/1.quillo", "/2.zqv", "/3.qlo", "/4.quillo", "/5.quillo", "/6.quillo"});
    Store(six);
    EXPECT_EQ(ReadRecentFileList(), six);
    // The stored marker is applied on reading too, so the entry before it is dropped as well.
    Store(List({"/1.quillo", "_NORVO_EMPTY_LIST_"}));
    EXPECT_TRUE(ReadRecentFileList().isEmpty());
}

// Fixed markup the table starts with; the expected tables below are assembled from these pieces so
// only the rows differ between cases.
const char kHead[] =
    "<HTML>\t<BODY bgcolor=\"#ffffff\">\t\t<center>\t\t<table border=\"0\" width=\"85%\" "
    "cellpadding=\"3\">\t\t<tr align=\"center\">\t\t<td align=\"left\" colspan=\"4\">"
    "Recently Opened Quillo Files</td></tr>";
// One unused cell pair: the width-25 icon cell and the name cell, both empty.
const char kEmptyPair[] = "<td width=\"25\"></td><td></td>";
const char kTail[] = "</table></center></BODY></HTML> ";

// One document's cell pair: an icon link and a name link, both pointing at the same href.
std::string Pair(const char* href, const char* name)
{
    return std::string("<td width=\"25\"><A HREF=\"") + href
           + "\"><img src=\"evRes/sessionexist.png\"></A></td><td><A HREF=\"" + href + "\">" + name
           + "</A></td>";
}

TEST(RecentDocuments, TableShowsFourDocumentsTwoPerRowWithEscapedPathsAndNames)
{
    // A row of two empty pairs; the table always has two rows of two pairs, so an empty list gives
    // two such rows.
    const std::string empty2 = std::string("<tr align=\"center\">") + kEmptyPair + kEmptyPair + "</tr>";
    const struct {
        const char* name;
        std::vector<const char*> list;
        std::string table;
    } cases[] = {
        {"empty list", {}, kHead + empty2 + empty2 + kTail},
        {"one document", {"/home/u/report.final.quillo"},
         kHead + std::string("<tr align=\"center\">")
             + Pair("/home/u/report.final.quillo", "report") + kEmptyPair + "</tr>" + empty2 + kTail},
        {"six documents: the first four",
         {"/a.quillo", "/b.zqv", "/c.qlo", "/d.quillo", "/e.quillo", "/f.quillo"},
         kHead + std::string("<tr align=\"center\">") + Pair("/a.quillo", "a") + Pair("/b.zqv", "b")
             + "</tr><tr align=\"center\">" + Pair("/c.qlo", "c") + Pair("/d.quillo", "d") + "</tr>"
             + kTail},
        {"markup in a path and a name",
         {"/u/<b>&'x'.quillo", "/u/x\"><script>.quillo"},
         kHead + std::string("<tr align=\"center\">")
             + Pair("/u/&lt;b&gt;&amp;&#39;x&#39;.quillo", "&lt;b&gt;&amp;&#39;x&#39;")
             + kEmptyPair + "</tr>" + empty2 + kTail},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BuildRecentFilesHtml(List(c.list)).toStdString(), c.table);
    }
}

// Only the exact lowercase extensions quillo, zqv and qlo count. Anything after the first of them
// in the file name is cut, so a.quillo.bak starts a.quillo. A dot-named folder neither cuts the
// path nor counts as the extension. A local file URL becomes its path, a URL with a host stays as
// written, shell and percent characters pass through inside the quotes, and a double quote or no
// extension yields an empty argument.
TEST(RecentDocuments, ArgumentCutsAfterTheExtensionOfTheFileName)
{
    const struct {
        const char* path;
        const char* argument;  // "" when nothing is started
    } cases[] = {
        {"/home/u/a.quillo", "--file \"/home/u/a.quillo\" --noentravo no_open_cmd"},
        {"/home/u/a.zqv", "--file \"/home/u/a.zqv\" --noentravo no_open_cmd"},
        {"/home/u/a.qlo", "--file \"/home/u/a.qlo\" --noentravo no_open_cmd"},
        {"/home/u/My Lessons/a b.quillo", "--file \"/home/u/My Lessons/a b.quillo\" --noentravo no_open_cmd"},
        {"/home/u/a.quillo.bak", "--file \"/home/u/a.quillo\" --noentravo no_open_cmd"},
        {"/home/u/a.zqv.quillo", "--file \"/home/u/a.zqv.quillo\" --noentravo no_open_cmd"},
        {"/home/u/x.zqv/a.quillo", "--file \"/home/u/x.zqv/a.quillo\" --noentravo no_open_cmd"},
        {"/home/u/x.qlo/a.zqv", "--file \"/home/u/x.qlo/a.zqv\" --noentravo no_open_cmd"},
        {"/home/u/x.quillo.d/a.zqv", "--file \"/home/u/x.quillo.d/a.zqv\" --noentravo no_open_cmd"},
        {"/home/u/x.qlo/readme", ""},
        {"/home/u/a.QUILLO", ""},
        {"", ""},
        {"a.quillo", "--file \"a.quillo\" --noentravo no_open_cmd"},
        {"file:///home/u/a.quillo", "--file \"/home/u/a.quillo\" --noentravo no_open_cmd"},
        {"file://host/a.quillo", "--file \"file://host/a.quillo\" --noentravo no_open_cmd"},
        {"/home/u/$(touch x);`id`'s.quillo",
         "--file \"/home/u/$(touch x);`id`'s.quillo\" --noentravo no_open_cmd"},
        {"/home/u/50%25 %1.quillo", "--file \"/home/u/50%25 %1.quillo\" --noentravo no_open_cmd"},
        {"/home/u/say \"hi\".quillo", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(RecentFileArgument(QString::fromUtf8(c.path)).toStdString(), c.argument);
    }
    // A 5000-character file name checks that nothing truncates a long path.
    const QString longPath = QStringLiteral("/d/") + QString(5000, QLatin1Char('x')) + QStringLiteral(".quillo");
    EXPECT_EQ(RecentFileArgument(longPath),
              QStringLiteral("--file \"") + longPath + QStringLiteral("\" --noentravo no_open_cmd"));
}

// Only the first four entries are searched. Among them, an entry with a double quote never
// matches, because it is not offered. So index 1 and index 4 both give -1 here, as do an unknown
// path and an empty URL.
TEST(RecentDocuments, OnlyTheFirstFourOfferedEntriesAnswerALink)
{
    const QStringList list =
        List({"/a.quillo", "/q\"uote.quillo", "/c.zqv", "/d.qlo", "/e.quillo"});
    EXPECT_EQ(FindRecentFileForLink(list, QUrl(QStringLiteral("/a.quillo"))), 0);
    EXPECT_EQ(FindRecentFileForLink(list, QUrl(QStringLiteral("/d.qlo"))), 3);
    EXPECT_EQ(FindRecentFileForLink(list, QUrl(QStringLiteral("/q\"uote.quillo"))), -1);
    EXPECT_EQ(FindRecentFileForLink(list, QUrl(QStringLiteral("/e.quillo"))), -1);
    EXPECT_EQ(FindRecentFileForLink(list, QUrl(QStringLiteral("/x.quillo"))), -1);
    EXPECT_EQ(FindRecentFileForLink(list, QUrl()), -1);
    // A link matching no entry gives no argument.
    EXPECT_TRUE(RecentFileArgumentForLink(list, QUrl(QStringLiteral("/x.quillo"))).isEmpty());
}

// Real clicks on the table in a text browser, as the window shows it.
class RecentFilesBrowser : public ::testing::Test
{
protected:
    // One application for the whole suite, since the widgets need one and only one should exist at
    // a time.
    static void SetUpTestSuite() { s_application = new QApplication(s_argc, s_argv); }
    static void TearDownTestSuite()
    {
        delete s_application;
        s_application = nullptr;
    }

    // Clicks the first character of every link; answers the URLs reported.
    static std::vector<QUrl> ClickEveryLink(const QStringList& list, int* links)
    {
        QTextBrowser browser;
        // Stops the browser following links itself, so a click only emits anchorClicked and the
        // test sees each URL as clicked.
        browser.setOpenLinks(false);
        browser.resize(900, 300);
        browser.setHtml(BuildRecentFilesHtml(list));
        browser.show();
        // Waits until the window is really shown; clicks before then would find no laid-out text
        // to hit.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&browser));
        QSignalSpy clicked(&browser, &QTextBrowser::anchorClicked);
        *links = 0;
        for (QTextBlock block = browser.document()->begin(); block.isValid(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextFragment fragment = it.fragment();
                // The icon and name of a document share one href, so only text anchors are
                // clicked; each offered entry is then clicked once.
                if (!fragment.charFormat().isAnchor() || fragment.charFormat().isImageFormat())
                    continue;
                ++*links;
                QTextCursor cursor(browser.document());
                cursor.setPosition(fragment.position());
                // Clicks 3 pixels right of the fragment's first character, at half its height, so
                // the click lands inside that link's text.
                const QRect at = browser.cursorRect(cursor);
                QTest::mouseClick(browser.viewport(), Qt::LeftButton, {},
                                  QPoint(at.left() + 3, at.center().y()));
            }
        }
        std::vector<QUrl> urls;
        // Each anchorClicked signal carries the URL as its first argument.
        for (const QList<QVariant>& arguments : clicked)
            urls.push_back(arguments.at(0).toUrl());
        return urls;
    }

    static int s_argc;
    static char* s_argv[];
    static QApplication* s_application;
};
// Qt needs argc and argv to stay valid while the application lives, so they are static, like the
// application.
int RecentFilesBrowser::s_argc = 1;
char* RecentFilesBrowser::s_argv[] = {const_cast<char*>("test"), nullptr};
QApplication* RecentFilesBrowser::s_application = nullptr;

// Each round holds four entries, so all of them fall within the searched first four. The entries
// mix percent signs, markup, a hash, a query, non-ASCII UTF-8 bytes, a file URL and a double
// quote.
TEST_F(RecentFilesBrowser, ClickedNameStartsItsOwnEntryWhateverItsCharacters)
{
    const std::vector<QStringList> rounds = {
        List({"/home/u/50% off & more.quillo", "/home/u/<b>bold</b>.zqv", "/home/u/a#b c.qlo",
              "/home/u/\xc3\x9c" "ber \xe2\x82\xac.quillo"}),
        List({"file:///home/u/x.quillo", "/home/u/it's %20 here.quillo",
              "/home/u/say \"no\".quillo", "/home/u/q?x=1&y=2.zqv"}),
    };
    for (const QStringList& list : rounds) {
        SCOPED_TRACE(list.join('|').toStdString());
        int links = 0;
        const std::vector<QUrl> urls = ClickEveryLink(list, &links);
        // The entries the table should turn into links, in list order, which is also the click
        // order.
        QStringList offered;
        for (const QString& entry : list) {
            if (IsOfferedRecentFile(entry))
                offered << entry;
        }
        // One clicked link per offered entry, and one reported URL per click; an entry with a
        // double quote gets neither.
        ASSERT_EQ(links, offered.size());
        ASSERT_EQ(int(urls.size()), offered.size());
        for (int i = 0; i < offered.size(); ++i) {
            SCOPED_TRACE(offered.at(i).toStdString());
            // Every reported URL must find its own entry and give the same argument as building it
            // from the entry directly, and that argument must not be empty.
            const int index = FindRecentFileForLink(list, urls[size_t(i)]);
            ASSERT_GE(index, 0) << urls[size_t(i)].toString().toStdString();
            EXPECT_EQ(list.at(index), offered.at(i));
            EXPECT_EQ(RecentFileArgumentForLink(list, urls[size_t(i)]),
                      RecentFileArgument(offered.at(i)));
            EXPECT_FALSE(RecentFileArgument(offered.at(i)).isEmpty());
        }
    }
}

}  // namespace

/*
 * Tests two page rewriters: DisableButton, which turns each link whose start tag holds a keyword
 * into a dead "<!a" tag, greys its text or swaps its image for a disabled variant found in the
 * install folder, and PreprocessHtml, which asks an IInstalledTools which tools are present and
 * disables the links of missing tools and of locks the lock state rules out. PreprocessHtml takes
 * the lock state as an atomic it may lower. A fake tools object answers from a map of missing
 * names and counts the conferencing questions. The last tests feed rewritten pages to Qt's
 * QTextDocument to see which links, images and text it still finds.
 */
#include "startwindow/PageRewriting.h"

#include "startwindow/LocalPages.h"
#include "startwindow/LockState.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// Creates an empty file, making its parent folders first; a failed assertion here ends only this
// helper, while the calling test is still marked failed.
void Touch(const QString& path)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
}

// An install folder holding disabled variants for some images only.
class DisableButtonTest : public ::testing::Test
{
protected:
    // Only keyboard.png gets a variant, so a recorder image falls back to the common
    // evRes/disabled.png.
    void SetUp() override
    {
        ASSERT_TRUE(m_install.isValid());
        Touch(m_install.filePath("evRes/keyboarddisabled.png"));
        // A name with no dot, used as is when it exists.
        Touch(m_install.filePath("evRes/keyboard"));
        // The variant of "norvokeyboar.png"; its name holds the keyword, which matters for the
        // pass-counting cases.
        Touch(m_install.filePath("evRes/norvokeyboardisabled.png"));
    }
    QTemporaryDir m_install;
};

TEST_F(DisableButtonTest, DisablesOnlyTheLinksWhoseStartTagHoldsTheKeyword)
{
    // A null rewritten entry means the page must come back unchanged. The keyword is matched
    // case-sensitively and only inside an "<a" start tag. An image counts only when it starts
    // within four characters after that tag, and only its own src is read.
    const struct {
        const char* name;
        const char* page;
        const char* rewritten;
    } cases[] = {
        {"no keyword", "<p><a href=\"newquillo\">New</a></p>", nullptr},
        {"text link is greyed",
         "<p><a href=\"norvokeyboard\">Keyboard</a></p>",
         "<p><!a href=\"norvokeyboard\"><font color=\"#aaaaaa\">Keyboard</font></a></p>"},
        {"image link gets its disabled variant",
         "<a href=\"norvokeyboard\"><img src=\"evRes/keyboard.png\" alt=\"k\"></a>",
         "<!a href=\"norvokeyboard\"><IMG border=\"0\" src=\"evRes/keyboarddisabled.png\"></a>"},
        {"image link without a variant gets the common one",
         "<a href=\"norvokeyboard\"><img src=\"evRes/recorder.png\"></a>",
         "<!a href=\"norvokeyboard\"><IMG border=\"0\" src=\"evRes/disabled.png\"></a>"},
        {"image name without a dot stays when it exists",
         "<a href=\"norvokeyboard\"><img src=\"evRes/keyboard\"></a>",
         "<!a href=\"norvokeyboard\"><IMG border=\"0\" src=\"evRes/keyboard\"></a>"},
        {"tags in capitals",
         "<A HREF=\"norvokeyboard\"><IMG SRC=\"evRes/keyboard.png\"></A>",
         "<!A HREF=\"norvokeyboard\"><IMG border=\"0\" src=\"evRes/keyboarddisabled.png\"></A>"},
        {"backslash in the image's path",
         "<a href=\"norvokeyboard\"><img src=\"evRes\\keyboard.png\"></a>",
         "<!a href=\"norvokeyboard\"><IMG border=\"0\" src=\"evRes\\keyboarddisabled.png\"></a>"},
        {"two links, another keyword untouched",
         "<a href=\"norvokeyboard\">K</a><a href=\"newquillo\">N</a><a href=\"x/norvokeyboard\">K2</a>",
         "<!a href=\"norvokeyboard\"><font color=\"#aaaaaa\">K</font></a><a href=\"newquillo\">N</a>"
         "<!a href=\"x/norvokeyboard\"><font color=\"#aaaaaa\">K2</font></a>"},
        {"content starting with another tag is not greyed",
         "<a href=\"norvokeyboard\"><b>Key</b></a>", "<!a href=\"norvokeyboard\"><b>Key</b></a>"},
        {"image farther than four characters stays",
         "<a href=\"norvokeyboard\"><span><img src=\"evRes/keyboard.png\"></span></a>",
         "<!a href=\"norvokeyboard\"><span><img src=\"evRes/keyboard.png\"></span></a>"},
        {"source outside the image tag leaves the image",
         "<a href=\"norvokeyboard\"><img alt=\"k\"></a><p src=\"x.png\">",
         "<!a href=\"norvokeyboard\"><img alt=\"k\"></a><p src=\"x.png\">"},
        {"line break after <a counts as a blank",
         "<a\nhref=\"norvokeyboard\">K</a>",
         "<!a\nhref=\"norvokeyboard\"><font color=\"#aaaaaa\">K</font></a>"},
        {"keyword in other letter case", "<a href=\"NorvoKeyboard\">K</a>", nullptr},
        {"keyword in the link's text", "<a href=\"newquillo\">norvokeyboard</a>", nullptr},
        {"keyword in text after a link", "<a href=\"newquillo\">New</a> norvokeyboard <b>x</b>",
         nullptr},
        {"keyword in an image name",
         "<a href=\"newquillo\"><img src=\"evRes/norvokeyboard.png\"></a>", nullptr},
        {"abbreviation is no link", "<abbr title=\"norvokeyboard\">kb</abbr>", nullptr},
        {"area after a closed link",
         "<a href=\"y\">Y</a><map><area href=\"norvokeyboard\"></map>", nullptr},
        {"no tag after the start tag", "<a href=\"norvokeyboard\">Keyboard", nullptr},
        {"no end of the start tag", "<a href=\"norvokeyboard\"", nullptr},
        // The page held the keyword twice; the variant's name is a third
        // place, which uses up the second pass.
        {"a variant named with the keyword ends the passes",
         "<a href=\"norvokeyboard\"><img src=\"evRes/norvokeyboar.png\"></a><a href=\"norvokeyboard\">K</a>",
         "<!a href=\"norvokeyboard\"><IMG border=\"0\" src=\"evRes/norvokeyboardisabled.png\"></a>"
         "<a href=\"norvokeyboard\">K</a>"},
        {"places in other letter case allow more passes",
         "<a href=\"norvokeyboard\"><img src=\"evRes/norvokeyboar.png\"></a><a href=\"norvokeyboard\">K</a>"
         "<b>NORVOKEYBOARD</b>",
         "<!a href=\"norvokeyboard\"><IMG border=\"0\" src=\"evRes/norvokeyboardisabled.png\"></a>"
         "<!a href=\"norvokeyboard\"><font color=\"#aaaaaa\">K</font></a><b>NORVOKEYBOARD</b>"},
    };
    // Each row runs on its own page string; SCOPED_TRACE names the failing row.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString page = QString::fromUtf8(c.page);
        EXPECT_EQ(DisableButton("norvokeyboard", page, m_install.path()).toStdString(),
                  c.rewritten ? std::string(c.rewritten) : page.toStdString());
    }
}

// Once a link starts with "<!a" it no longer matches, so a second keyword from the same href
// changes nothing, and the untouched newquillo link stays a link.
TEST_F(DisableButtonTest, SecondKeywordOfAnAlreadyDisabledLinkLeavesTheOtherLinksAlone)
{
    const QString page = QStringLiteral(
        "<a href=\"newquillo\">N</a><a href=\"norvohovertools?customizeHT\">T</a>");
    const QString once = DisableButton("norvohovertools", page, m_install.path());
    // Rewriting is checked to be idempotent for the second keyword.
    EXPECT_EQ(DisableButton("customizeHT", once, m_install.path()), once);
    EXPECT_EQ(once, QStringLiteral("<a href=\"newquillo\">N</a><!a href=\"norvohovertools?customizeHT\">"
                                   "<font color=\"#aaaaaa\">T</font></a>"));
}

// Answers from fields; counts the conferencing questions.
struct SFakeTools : IInstalledTools {
    // A tool counts as installed unless its name is a key here; the mapped value is never read.
    std::map<std::string, bool> missing;
    // Non-empty by default; an empty path makes PreprocessHtml disable checkforupdates.
    QString productUpdate = QStringLiteral("/opt/NORVO/update");
    // Mutable because the counting overrides are const.
    mutable int roomlinkQuestions = 0;

    bool Has(const char* name) const { return !missing.count(name); }
    bool IsCalibroInstalled() const override { return Has("calibro"); }
    bool IsControlPanelInstalled() const override { return Has("controlpanel"); }
    bool IsKeyboardInstalled() const override { return Has("keyboard"); }
    bool IsMagnifierInstalled() const override { return Has("magnifier"); }
    bool IsRecorderInstalled() const override { return Has("recorder"); }
    bool IsVideoPlayerInstalled() const override { return Has("videoplayer"); }
    bool IsQuinletInstalled() const override { return Has("quinlet"); }
    // The comma operator counts the question, then returns the answer.
    bool IsDiagRoomlinkInstalled() const override { return ++roomlinkQuestions, Has("diagroomlink"); }
    bool IsQuilloRoomlinkInstalled() const override
    {
        return ++roomlinkQuestions, Has("quilloroomlink");
    }
    bool IsHoverToolsInstalled() const override { return Has("hovertools"); }
    bool IsBoardDriverInstalled() const override { return Has("driver"); }
    QString GetProductUpdateExePath() const override { return productUpdate; }
};

// The order here fixes the order of names in DisabledKeywords' result, so expected strings must
// follow it.
const char* const kRewrittenKeywords[] = {
    "norvocalibro", "norvocontrolpanel", "norvokeyboard", "norvomagnifier", "norvorecorder",
    "norvovideoplayer", "startconference", "startsupportsession", "norvohovertools",
    "customizeHT", "checkforupdates", "nvdiagnostics", "norvoslatevolock", "norvoboardlock",
    "acalculator", "norvopointer"};

// One paragraph per keyword, with the keyword as both href and text, so each link's fate is seen
// apart from the others.
QString OneLinkPerKeyword()
{
    QString page = QStringLiteral("<html><body>");
    for (const char* keyword : kRewrittenKeywords)
        page += QStringLiteral("<p><a href=\"%1\">%1</a></p>\n").arg(QLatin1String(keyword));
    return page + QStringLiteral("</body></html>");
}

// Names, space-separated, the keywords whose link became exactly "<!a href=\"keyword\">"; the
// closing quote keeps "norvohovertools" from matching a longer href. Empty when none were
// disabled.
std::string DisabledKeywords(const QString& html)
{
    std::string disabled;
    for (const char* keyword : kRewrittenKeywords) {
        if (html.contains(QStringLiteral("<!a href=\"%1\">").arg(QLatin1String(keyword))))
            disabled += std::string(disabled.empty() ? "" : " ") + keyword;
    }
    return disabled;
}

// The rows show the conferencing order: with quinlet missing neither conference tool is asked (0
// questions). Otherwise the diag tool is asked first and the quillo tool only when the diag tool
// is missing (2). startconference is disabled only when both are missing. A missing board driver
// disables nvdiagnostics and both locks and lowers the state to kLockStateNone; an unknown state
// such as 7 disables no lock and is kept.
TEST(PreprocessHtml, DisablesTheLinksOfMissingToolsAndOfLocksThatDoNotApply)
{
    const struct {
        const char* name;
        std::vector<const char*> missing;
        const char* productUpdate;
        int lockBefore;
        const char* disabled;
        int lockAfter;
        // How many conferencing questions PreprocessHtml must have asked.
        int roomlinkQuestions;
    } cases[] = {
        {"everything installed, both locks", {}, "/opt/u", kLockStateSlateAndBoard, "",
         kLockStateSlateAndBoard, 1},
        {"board only", {}, "/opt/u", kLockStateBoardOnly, "norvoslatevolock", kLockStateBoardOnly, 1},
        {"no lock", {}, "/opt/u", kLockStateNone, "norvoslatevolock norvoboardlock",
         kLockStateNone, 1},
        {"unknown state disables no lock", {}, "/opt/u", 7, "", 7, 1},
        {"calibration and keyboard missing", {"calibro", "keyboard"}, "/opt/u",
         kLockStateSlateAndBoard, "norvocalibro norvokeyboard", kLockStateSlateAndBoard, 1},
        {"control panel, magnifier, recorder, video player missing",
         {"controlpanel", "magnifier", "recorder", "videoplayer"}, "/opt/u", kLockStateSlateAndBoard,
         "norvocontrolpanel norvomagnifier norvorecorder norvovideoplayer", kLockStateSlateAndBoard, 1},
        {"conferencing missing: neither conference tool asked", {"quinlet"}, "/opt/u",
         kLockStateSlateAndBoard, "startconference startsupportsession", kLockStateSlateAndBoard, 0},
        {"conferencing without either conference tool", {"diagroomlink", "quilloroomlink"},
         "/opt/u", kLockStateSlateAndBoard, "startconference", kLockStateSlateAndBoard, 2},
        {"conferencing with the authoring application's conference tool", {"diagroomlink"},
         "/opt/u", kLockStateSlateAndBoard, "", kLockStateSlateAndBoard, 2},
        {"floating toolbar missing", {"hovertools"}, "/opt/u", kLockStateSlateAndBoard,
         "norvohovertools customizeHT", kLockStateSlateAndBoard, 1},
        {"product update empty", {}, "", kLockStateSlateAndBoard, "checkforupdates",
         kLockStateSlateAndBoard, 1},
        {"board driver missing forces no lock", {"driver"}, "/opt/u", kLockStateSlateAndBoard,
         "nvdiagnostics norvoslatevolock norvoboardlock", kLockStateNone, 1},
        {"everything missing", {"calibro", "controlpanel", "keyboard", "magnifier", "recorder",
                                "videoplayer", "quinlet", "hovertools", "driver"},
         "", kLockStateBoardOnly,
         "norvocalibro norvocontrolpanel norvokeyboard norvomagnifier norvorecorder "
         "norvovideoplayer startconference startsupportsession norvohovertools customizeHT "
         "checkforupdates nvdiagnostics norvoslatevolock norvoboardlock",
         kLockStateNone, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SFakeTools tools;
        // A fresh fake per row, so the question count starts at zero.
        for (const char* name : c.missing)
            tools.missing[name] = true;
        tools.productUpdate = QLatin1String(c.productUpdate);
        // Passed by reference; lockAfter checks what PreprocessHtml left in it.
        std::atomic<int> lockState{c.lockBefore};
        // An empty install root is enough here, as the generated page holds no images.
        const QString html = PreprocessHtml(OneLinkPerKeyword(), tools, QString(), lockState);
        EXPECT_EQ(DisabledKeywords(html), c.disabled);
        EXPECT_EQ(lockState.load(), c.lockAfter);
        EXPECT_EQ(tools.roomlinkQuestions, c.roomlinkQuestions);
    }
}

// Even with tools missing and no lock, a page with none of the keywords is returned as it was.
TEST(PreprocessHtml, PageWithoutKeywordsComesBackUnchanged)
{
    SFakeTools tools;
    for (const char* name : {"calibro", "keyboard", "quinlet", "hovertools", "driver"})
        tools.missing[name] = true;
    std::atomic<int> lockState{kLockStateNone};
    const QString page = QStringLiteral("<html><body><a href=\"http://example.org/\">x</a></body></html>");
    EXPECT_EQ(PreprocessHtml(page, tools, QString(), lockState), page);
}

// What Qt's own text document makes of rewritten pages.
class RewrittenPageLayout : public ::testing::Test
{
protected:
    // One QApplication for the whole suite, made before its first test and deleted after its last;
    // the QTextDocument layouts below are built inside it.
    static void SetUpTestSuite() { s_application = new QApplication(s_argc, s_argv); }
    static void TearDownTestSuite()
    {
        delete s_application;
        s_application = nullptr;
    }

    struct SLayout {
        QSet<QString> links;
        QSet<QString> images;
        QString text;
    };
    // Parses the html with Qt's own reader and collects, over every fragment of every block, each
    // anchor's href and each image's name, plus the plain text. A dead "<!a" tag gives no anchor,
    // so a disabled link drops out of links; duplicates collapse in the sets.
    static SLayout Lay(const QString& html)
    {
        QTextDocument document;
        document.setHtml(html);
        SLayout layout;
        layout.text = document.toPlainText();
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextCharFormat format = it.fragment().charFormat();
                if (format.isAnchor())
                    layout.links.insert(format.anchorHref());
                if (format.isImageFormat())
                    layout.images.insert(format.toImageFormat().name());
            }
        }
        return layout;
    }

    // Static because QApplication keeps using argc and argv for as long as it exists.
    static int s_argc;
    static char* s_argv[];
    static QApplication* s_application;
};
int RewrittenPageLayout::s_argc = 1;
char* RewrittenPageLayout::s_argv[] = {const_cast<char*>("test"), nullptr};
QApplication* RewrittenPageLayout::s_application = nullptr;

// The real English tools page from the sample install, with every tool missing, an empty update
// path and both locks set.
TEST_F(RewrittenPageLayout, ToolsPageWithEveryToolMissingKeepsOnlyTheUntestedLinks)
{
    const QString root = QStringLiteral(SAMPLE_INSTALL);
    const QString page = LoadLocalPageText(root, QStringLiteral("en_GB"), QLatin1String(kToolsPage));
    SFakeTools tools;
    for (const char* name : {"calibro", "controlpanel", "keyboard", "magnifier", "recorder",
                             "videoplayer", "quinlet", "hovertools", "driver"})
        tools.missing[name] = true;
    // An empty path makes checkforupdates one of the disabled links.
    tools.productUpdate.clear();
    std::atomic<int> lockState{kLockStateSlateAndBoard};

    const SLayout before = Lay(page);
    const SLayout after = Lay(PreprocessHtml(page, tools, root, lockState));

    // Fourteen distinct link targets before; only the six below, for which no check exists,
    // survive.
    EXPECT_EQ(before.links.size(), 14);
    EXPECT_EQ(after.links,
              (QSet<QString>{"acalculator", "screencapturetoolbar", "norvospotlight",
                             "norvoscreenblind", "norvopointer", "customizeQLtoolbar"}));
    // The disabled links' texts are still shown.
    EXPECT_EQ(after.text, before.text);
    // The keyboard and recorder images take their own variants from the sample install; another
    // image takes the common one.
    EXPECT_EQ(after.images,
              (QSet<QString>{"evRes/keyboarddisabled.png", "evRes/recorderdisabled.png",
                             "evRes/disabled.png"}));
    // The missing board driver lowered the lock state.
    EXPECT_EQ(lockState.load(), kLockStateNone);
}

// With every tool installed, only the lock state removes links: none keeps both lock links,
// board-only keeps just the board lock, and slate-and-board keeps both.
TEST_F(RewrittenPageLayout, LockStateDecidesWhichLockLinkStaysALink)
{
    const QString root = QStringLiteral(SAMPLE_INSTALL);
    const QString page = LoadLocalPageText(root, QStringLiteral("en_GB"), QLatin1String(kToolsPage));
    const struct {
        int state;
        bool slate;
        bool board;
    } cases[] = {
        {kLockStateNone, false, false},
        {kLockStateSlateAndBoard, true, true},
        {kLockStateBoardOnly, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        SFakeTools tools;
        std::atomic<int> lockState{c.state};
        const SLayout layout = Lay(PreprocessHtml(page, tools, root, lockState));
        EXPECT_EQ(layout.links.contains("norvoslatevolock"), c.slate);
        EXPECT_EQ(layout.links.contains("norvoboardlock"), c.board);
        // An installed tool's link stays in every row, so only the lock links vary.
        EXPECT_TRUE(layout.links.contains("norvokeyboard"));
    }
}

}  // namespace

#include "startwindow/TableNesting.h"

#include "TableNestingOracle.h"

#include <gtest/gtest.h>

#include <QGuiApplication>

namespace {

QString Repeated(const QString& text, int count)
{
    QString all;
    for (int i = 0; i < count; ++i)
        all += text;
    return all;
}

const QString kCellTable = QStringLiteral("<table><tr><td>x</td></tr></table>");

class TableNestingTest : public ::testing::Test
{
protected:
    static int argc;
    static char* argv[];
    QGuiApplication m_application{argc, argv};
};

char argv0[] = "startwindow_TableNesting_test";
int TableNestingTest::argc = 1;
char* TableNestingTest::argv[] = {argv0, nullptr};

// Each page counts as the depth given, never less deep than Qt nests the
// frames of its document.
TEST_F(TableNestingTest, CountsTablesAsQtNestsThem)
{
    struct Case
    {
        QString html;
        int depth;
    };
    const Case cases[] = {
        {"<p>No table</p>", 0},
        {"<table><tr><td>a</td></tr></table>", 1},
        {"<table><tr><td>a</td></tr></table><table><tr><td>b</td></tr></table>", 1},
        {"<table><tr><td><table><tr><td>a</td></tr></table></td></tr></table>", 2},
        {Repeated("<table><tr><td>", 6) + "a" + Repeated("</td></tr></table>", 6), 6},
        {Repeated("<table><tr><td>", 7) + "a", 7},
        // Several tables in one cell, and in several cells, as real pages have.
        {"<table><tr><td>" + Repeated(kCellTable, 5) + "</td><td>" + kCellTable
             + "</td></tr><tr><td>" + kCellTable + "</td></tr></table>",
         2},
        {"<table><tr><td><p>" + kCellTable + "<p>" + kCellTable + "</td></tr></table>", 2},
        // Qt's reader takes these spellings as tables too.
        {"< table><tr><td>< TABLE ><tr><td>a", 2},
        {"<\"table\"><tr><td><'table'><tr><td>a", 2},
        {"<t&#97;ble><tr><td><t&#x61;ble><tr><td>a", 2},
        {"<TABLE><TR><TD><Table><Tr><Td>a", 2},
        // Cells and rows without a table around them get one.
        {"<td>a", 1},
        {"<tr><td>a", 1},
        {"<td><table><tr><td><td><tr><td>a", 2},
        // Tables after the last cell of the table around them nest in the
        // one before: Qt's cursor stays inside.
        {"<table><tr><td>a</td></tr>" + Repeated(kCellTable, 4) + "</table>", 5},
        {"<table><tr><td>a</td></tr><tbody>" + Repeated(kCellTable, 3) + "</tbody></table>", 4},
        // End tags: only those Qt reads close the table.
        {"<table><tr><td>a</ table>" + kCellTable, 2},
        {"<table><tr><td>a< /table>" + kCellTable, 1},
        {"<table><tr><td>a</table >" + kCellTable, 1},
        {"<table><tr><td>a</tablex>" + kCellTable, 2},
        {"<table><tr><td><p title=\"</table>\">" + kCellTable, 2},
        {"<table><tr><td><p title='x\\'</table>'>" + kCellTable, 2},
        // Comments as Qt ends them: "<!-" opens one, only "-->" ends it.
        {"<!-- <table><tr><td> -->" + kCellTable, 1},
        {"<table><tr><td><!-- </table> -->" + kCellTable, 2},
        {"<table><tr><td><!-x</table>-->" + kCellTable, 2},
        {"<!-x-->" + Repeated("<table><tr><td>", 3), 0},
        {"<table><tr><td><!x></table>" + kCellTable, 1},
        // Elements that close the cell or table around them as they open.
        {"<table><tr><td><dl><dt><table><tr><td><dd>" + kCellTable, 2},
        {"<p><table><tr><td><p>" + kCellTable, 2},
        {"<table><tr><td><table/><table/>" + kCellTable, 2},
        {Repeated("<table><tr><td>", 3) + "<img></img>" + kCellTable, 4},
        // Tables in hidden places.
        {"<head><title>" + Repeated("<table><tr><td>", 3) + "</title></head>" + kCellTable, 3},
        {"<script>" + Repeated(kCellTable, 3) + "</script>", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qPrintable(c.html.left(160)));
        const int depth = TableNestingDepth(c.html);
        EXPECT_EQ(depth, c.depth);
        EXPECT_GE(depth, QtTableNesting(c.html));
    }
}

// A page as deep as the page limit allows: the count stays linear, so the
// check itself never holds the window.
TEST_F(TableNestingTest, DeepPagesAreCountedInOnePass)
{
    const int levels = 200000;
    EXPECT_EQ(TableNestingDepth(Repeated("<table><tr><td>", levels)), levels);
    EXPECT_EQ(TableNestingDepth(Repeated("<div>", levels) + Repeated("</nothing>", levels) + kCellTable), 1);
    EXPECT_EQ(TableNestingDepth(Repeated("<b>", levels) + Repeated("<p>", levels) + kCellTable), 1);
}

} // namespace

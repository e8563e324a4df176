#pragma once

// How deeply a page nests its tables, counted before Qt lays the page out:
// the layout of nested tables costs about twice as much for every level, so
// that a small page of deep tables can hold the GUI thread for minutes.
//
// The markup is read by the rules of Qt's own HTML reader, which forgives
// what browsers do not: tag names with blanks before them, in quotes or
// spelled with character references, comments opened by "<!-" and never
// closed, and cells or rows without a table around them, for which it
// supplies the table. Where the two readers could differ, the count errs
// deep: it may count more levels than Qt lays out, never fewer. A pure
// function, linear in the length of the page.

#include <QString>

int TableNestingDepth(const QString& html);

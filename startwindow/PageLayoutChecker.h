#pragma once

// The page checker's side of CPageLayoutCheck, the whole of
// entravo-page-check's main: reads one request from standard input, lays
// the page out in a text browser of the tab's size on Qt's offscreen
// platform, and says how it went on standard output (the wire is in
// PageLayoutCheck.h). Images are placeholders of their declared size, style
// sheets only those the request holds: nothing is read from a local file or
// fetched. Beyond what it takes to start, the checker may take only the
// memory limit of address space; it dies with the process that started it.

int RunPageLayoutChecker(int argc, char** argv);

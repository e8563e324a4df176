#pragma once

// The page checker's side of CPageLayoutCheck, the whole of
// entravo-page-check's main: reads one request from standard input, lays
// the page out in a text browser of the tab's size on Qt's offscreen
// platform, and says how it went on standard output (the wire is in
// PageLayoutCheck.h). Images are placeholders of their declared size, style
// sheets only those the request holds: nothing is read from a local file or
// fetched. It keeps the discipline of the page's children
// (PageChildLimits.h): it dies with the window, its layout is timed by its
// own CPU clock, and beyond what it takes to start it may take only the
// memory limit of address space; a checker that cannot set that limit
// answers nothing of the page (pagechild::kExitNoMemoryLimit).

int RunPageLayoutChecker(int argc, char** argv);

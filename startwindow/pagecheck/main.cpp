// entravo-page-check: lays one online page out for Entravo, apart from its
// window, so that a page that would hold the window can be stopped.

#include "startwindow/PageLayoutChecker.h"

int main(int argc, char** argv)
{
    return RunPageLayoutChecker(argc, argv);
}

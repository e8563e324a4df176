// Entravo, the suite's start window.

#include "startwindow/EntravoMain.h"

int main(int argc, char** argv)
{
    return EntravoMain(argc, argv);
}

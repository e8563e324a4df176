/*
 * Hands the command line to TonvarMain and returns its exit code.
 */
#include "converter/TonvarCommandLine.h"

int main(int argc, char** argv)
{
    return TonvarMain(argc, argv);
}

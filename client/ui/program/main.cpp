/*
 * Passes the arguments through unchanged and returns velmorinMain's result as exit code.
 */
#include "velmorinmain.h"

int main(int argc, char *argv[])
{
    return velmorinMain(argc, argv);
}

/*
 * Hands the command line to run_pellivant, which ends the process itself, so main needs no exit
 * code.
 */
#include "window/application.h"

int main(int argc, char* argv[])
{
    run_pellivant(argc, argv);
}

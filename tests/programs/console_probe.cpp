// A Windows program of the GUI subsystem, as pellivant.exe is, that prints one console line and ends:
// for the test of where the lines of a program without a console of its own go.
#include "logic/console.h"

int main()
{
    console_line(QStringLiteral("Could not set window icon: Zo\u00EB \u6771\u4EAC \x1b[31mred"));
    return 0;
}

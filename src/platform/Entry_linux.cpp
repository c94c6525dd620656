#include "Entry.h"

// The arguments already arrive as 8-bit strings here; nothing to convert.
int main(int argc, char *argv[])
{
    return qMain(argc, argv);
}

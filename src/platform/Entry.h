#pragma once

// The program's entry after the platform start-up; the platform's main() calls it with the arguments
// in the local 8-bit encoding.
int qMain(int argc, char *argv[]);

#pragma once

#include <QString>

// Whether the program can open its window at all. Without a display server to reach, Qt's own start
// aborts with advice to reinstall the program, which misleads; the program says what is missing instead.
namespace GraphicalSession {

// Empty when the platform Qt will use (chosen by -platform, QT_QPA_PLATFORM or its default) has a
// display server it can reach, or needs none (offscreen and the like); otherwise one line telling
// the user what is missing. Call before the application object exists.
QString missing(int argc, char **argv);

} // namespace GraphicalSession

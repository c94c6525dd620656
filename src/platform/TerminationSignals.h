#pragma once

// A session's logout, `kill` and Ctrl+C end a program by SIGHUP, SIGTERM and SIGINT, which would end
// it on the spot: no quit hook, no settings written, no device switched off. Here each of them asks
// the application's event loop to end with code 0 instead, as a quit from the window does. A second
// such signal while the program is quitting ends it at once, in case the quit itself hangs. Signals
// that the program was started with ignored (nohup) stay ignored.
namespace TerminationSignals {

// Call once, on the application's thread, after the application object exists. Returns false when
// the signals could not be taken (they then keep ending the program at once).
bool quitOnTermination();

} // namespace TerminationSignals

#pragma once

// A session's logout, `kill` and Ctrl+C end a program by SIGHUP, SIGTERM and SIGINT, which would end
// it on the spot: no quit hook, no settings written, no device switched off. Here each of them asks
// the application's event loop to end with code 0 instead, as a quit from the window does. Further
// signals change nothing: a logout sends SIGTERM and SIGHUP back to back, and the second must not cut
// the quit short (a session manager ends a quit that hangs with SIGKILL). Signals that the program was
// started with ignored (nohup) stay ignored.
namespace TerminationSignals {

// Call once, on the application's thread, after the application object exists. Returns false when
// the signals could not be taken (they then keep ending the program at once).
bool quitOnTermination();

} // namespace TerminationSignals

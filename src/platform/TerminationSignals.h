#pragma once

// A session's logout, `kill` and Ctrl+C end a program by SIGHUP, SIGTERM and SIGINT, which would end
// it on the spot: no quit hook, no settings written, no device switched off. Here each of them asks
// the application's event loop to end with code 0 instead, as a quit from the window does.
//
// No thread of the program is ever interrupted by them: a signal handled on a thread cuts short the
// call it waits in, and a device read cut short drops its device before it is switched off. They are
// held back from every thread and taken by one thread that waits for nothing else.
//
// Until the application's event loop can take them (a start still reaching the display, a second
// instance handing over its arguments), they end the program at once, as by default: nothing has been
// switched on yet. A second signal leaves the quit under way to finish: a logout sends SIGTERM and SIGHUP
// back to back. A quit that hangs can still be ended: a second SIGINT (Ctrl+C again), or any of the three
// more than five seconds after the first, ends the program at once as the signal does by default.
// Signals that the program was started with ignored (nohup) or blocked stay so, in the program and
// in the processes it starts.
//
// SIGPIPE is ignored: a log line written to a pipe whose reader has gone must not end the program with
// its devices left on. Child processes get it back as the program started with it.
namespace TerminationSignals {

// Call first in main(), before anything can start a thread: holds the signals back from the calling
// thread and so from every thread started after it, starts the thread that takes them, ignores
// SIGPIPE, and has every child process made by fork() start with all of them as the program itself
// started.
void holdBack();

// Call once, on the application's thread, after the application object exists: from now on the
// signals quit its event loop. Returns false when they could not be handed to it (they then go on
// ending the program at once).
bool quitOnTermination();

// The calling thread gets the signals back, and the process SIGPIPE, as the program started with them.
// For a child process that QProcess starts (its child process modifier), which the fork() handler does
// not reach: safe between fork and exec.
void releaseHeld();

} // namespace TerminationSignals

// What a run stopped from outside (Ctrl-C, a termination signal, the console
// closing) must not leave behind: the helper processes it started and the
// hidden partial file of a video not finished. The handler kills and reaps
// the children, removes the file, says so in one line and lets the signal
// end the process as it would have; an output already under its name is
// never touched. The handler reads only what is noted here beforehand.
// Windows: a console control handler (SetConsoleCtrlHandler), which runs on
// a thread of its own, terminates the children and deletes the file the same
// way; a TerminateProcess from outside cannot be caught there.
#pragma once

#if !defined(_WIN32)
#include <signal.h>
#endif

namespace oruhost {
namespace stopcleanup {

// Holds the stop signals off for a scope, so a child started and noted, or a
// file made and noted, is never half done when the handler runs. Nothing on
// Windows, where the handler runs beside the program instead.
class Hold {
public:
    Hold();
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
#if !defined(_WIN32)
    sigset_t old_;
#endif
};

// Catches SIGINT, SIGTERM and SIGHUP (a console's Ctrl-C, Ctrl-Break and
// close on Windows) from now on; `command` starts the line.
void install(const char* command);

// A child process started (a pid on POSIX, a process HANDLE on Windows) and
// gone again.
void noteChild(long long id);
void forgetChild(long long id);

// A file to remove if stopped (UTF-8), and no longer.
void noteFile(const char* path);
void forgetFile(const char* path);

}  // namespace stopcleanup
}  // namespace oruhost

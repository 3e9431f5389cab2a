// A helper program (ffmpeg) run without a shell: an argument vector, one end
// of a pipe as its stdin or stdout, its stderr kept in an unnamed file so a
// chatty child can never block on it.
#pragma once

#if !defined(_WIN32)
#include <sys/types.h>
#endif

#include <string>
#include <vector>

namespace oruhost {

class ChildProcess {
public:
    enum class Pipe { Stdin, Stdout };

    ChildProcess() = default;
    ~ChildProcess();  // kills and reaps a child still running
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts args[0] with a pipe on `pipe`; our end is fd(). POSIX looks for
    // it on PATH; Windows looks for args[0].exe beside oruhost.exe, then on
    // PATH, never in the current folder.
    bool start(const std::vector<std::string>& args, Pipe pipe, std::string& error);
    int fd() const { return fd_; }
    // Closes our end of the pipe: the child sees end of input, or a broken pipe.
    void closePipe();
    // Closes the pipe and waits, at most `seconds` when that is not negative,
    // then kills it. True when the child exited with status 0.
    bool wait(double seconds = -1.0);
    // Closes the pipe, kills the child and reaps it.
    void kill();
    bool running() const;
    // The child's last non-empty line on stderr, or how it ended.
    std::string failure() const;

private:
    std::string lastStderrLine() const;
    int fd_ = -1;
    std::string program_;
#if defined(_WIN32)
    void* process_ = nullptr;     // HANDLE
    void* stderrFile_ = nullptr;  // HANDLE of a file deleted when closed
    unsigned long exitCode_ = 0;
    bool killed_ = false;
#else
    pid_t pid_ = -1;
    int stderrFd_ = -1;
    int status_ = 0;
#endif
};

// Reads or writes exactly `size` bytes; EINTR is retried. Read returns the
// bytes it got before end of input; write returns false on a broken pipe.
size_t readFully(int fd, void* data, size_t size);
bool writeFully(int fd, const void* data, size_t size);

}  // namespace oruhost

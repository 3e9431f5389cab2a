// A helper program (ffmpeg) run without a shell: an argument vector, one end
// of a pipe as its stdin or stdout, its stderr kept in an unnamed file so a
// chatty child can never block on it. POSIX only.
#pragma once

#if !defined(_WIN32)

#include <sys/types.h>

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

    // Starts args[0], found on PATH, with a pipe on `pipe`; our end is fd().
    bool start(const std::vector<std::string>& args, Pipe pipe, std::string& error);
    int fd() const { return fd_; }
    // Closes our end of the pipe: the child sees end of input, or a broken pipe.
    void closePipe();
    // Closes the pipe and waits, at most `seconds` when that is not negative,
    // then kills it. True when the child exited with status 0.
    bool wait(double seconds = -1.0);
    // Closes the pipe, kills the child and reaps it.
    void kill();
    bool running() const { return pid_ > 0; }
    // The child's last non-empty line on stderr, or how it ended.
    std::string failure() const;

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    int stderrFd_ = -1;
    int status_ = 0;
    std::string program_;
};

// Reads or writes exactly `size` bytes; EINTR is retried. Read returns the
// bytes it got before end of input; write returns false on a broken pipe.
size_t readFully(int fd, void* data, size_t size);
bool writeFully(int fd, const void* data, size_t size);

}  // namespace oruhost

#endif

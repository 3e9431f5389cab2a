#include "ChildProcess.h"

#if !defined(_WIN32)

#include "HostText.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstring>

extern char** environ;

namespace oruhost {

ChildProcess::~ChildProcess() {
    kill();
    if (stderrFd_ >= 0) close(stderrFd_);
}

bool ChildProcess::start(const std::vector<std::string>& args, Pipe pipe, std::string& error) {
    program_ = args.at(0);
    std::FILE* log = std::tmpfile();
    if (!log) {
        error = std::string("cannot make a file for ") + program_ + "'s messages: " + std::strerror(errno);
        return false;
    }
    stderrFd_ = fcntl(fileno(log), F_DUPFD_CLOEXEC, 0);
    std::fclose(log);
    int ends[2];
    // Close-on-exec, so one child never holds the other's pipe open.
    if (stderrFd_ < 0 || pipe2(ends, O_CLOEXEC) != 0) {
        error = std::string("cannot make a pipe for ") + program_ + ": " + std::strerror(errno);
        return false;
    }
    const int childEnd = pipe == Pipe::Stdin ? ends[0] : ends[1];
    fd_ = pipe == Pipe::Stdin ? ends[1] : ends[0];

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, childEnd, pipe == Pipe::Stdin ? 0 : 1);
    posix_spawn_file_actions_adddup2(&actions, stderrFd_, 2);
    if (pipe == Pipe::Stdout) posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // We ignore SIGPIPE to see EPIPE; the child must not inherit that.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(childEnd);
    if (rc != 0) {
        closePipe();
        error = "cannot run " + printable(program_) + ": " + std::strerror(rc) +
                (rc == ENOENT ? " (scripts/setup.sh installs ffmpeg)" : "");
        return false;
    }
    pid_ = pid;
    return true;
}

void ChildProcess::closePipe() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

bool ChildProcess::wait(double seconds) {
    closePipe();
    if (pid_ <= 0) return WIFEXITED(status_) && WEXITSTATUS(status_) == 0;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        const pid_t got = waitpid(pid_, &status, seconds < 0.0 ? 0 : WNOHANG);
        if (got == pid_) break;
        if (got < 0 && errno != EINTR) break;
        if (got == 0) {
            // A child that has stopped talking to us but will not end.
            if (std::chrono::steady_clock::now() >= deadline) ::kill(pid_, SIGKILL);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    pid_ = -1;
    status_ = status;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void ChildProcess::kill() {
    closePipe();
    if (pid_ > 0) ::kill(pid_, SIGKILL);
    wait();
}

std::string ChildProcess::failure() const {
    std::string text;
    if (stderrFd_ >= 0) {
        char buffer[4096];
        off_t end = lseek(stderrFd_, 0, SEEK_END);
        const off_t from = end > static_cast<off_t>(sizeof(buffer)) ? end - static_cast<off_t>(sizeof(buffer)) : 0;
        const ssize_t n = pread(stderrFd_, buffer, sizeof(buffer), from);
        if (n > 0) text.assign(buffer, static_cast<size_t>(n));
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    const size_t lineStart = text.find_last_of("\r\n");
    if (lineStart != std::string::npos) text.erase(0, lineStart + 1);
    if (!text.empty()) return printable(text);
    if (WIFSIGNALED(status_)) return program_ + " was killed by signal " + std::to_string(WTERMSIG(status_));
    if (WIFEXITED(status_)) return program_ + " exited with status " + std::to_string(WEXITSTATUS(status_));
    return program_ + " failed";
}

size_t readFully(int fd, void* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = read(fd, static_cast<char*>(data) + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

bool writeFully(int fd, const void* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, static_cast<const char*>(data) + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace oruhost

#endif

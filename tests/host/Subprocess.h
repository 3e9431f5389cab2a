// Runs a program the way a user's shell would and captures what it says.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "HostFiles.h"

namespace orutest {

// Forks a child with stdout and stderr on two pipes, reads both to their end, then reaps it and
// sorts its wait status into exitCode or signal. If the pipes can't be made, the result keeps its
// defaults: -1 and no signal.
struct RunResult {
    int exitCode = -1;  // -1 when killed by a signal
    int signal = 0;
    std::string out;
    std::string err;
};

// cwd: the folder to run in, "" for this one.
inline RunResult runProcess(const std::vector<std::string>& args,
                            const std::vector<std::pair<std::string, std::string>>& env = {},
                            const std::string& cwd = "") {
    int outPipe[2];
    int errPipe[2];
    RunResult result;
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return result;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        close(outPipe[0]);
        close(errPipe[0]);
        close(outPipe[1]);
        close(errPipe[1]);
        // Modes from the caller's own environment must not reach the child. The env entries are
        // applied later, so they can still set one.
        unsetenv("ORU_DIRTY_MODE");
        unsetenv("ORU_THIRD_MODE");
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // While the parent holds a write end, its reads would never see the end.
    close(outPipe[1]);
    close(errPipe[1]);
    // Read before waiting: a child blocked on a full pipe would never exit.
    oruhost::readUntilClosed(outPipe[0], errPipe[0], result.out, result.err);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

}  // namespace orutest

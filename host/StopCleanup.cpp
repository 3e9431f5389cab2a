#include "StopCleanup.h"

#include <algorithm>
#include <cstring>
#include <cwchar>

#if defined(_WIN32)
#include "HostFiles.h"

#include <windows.h>
#else
#include "DefaultSignal.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace oruhost {
namespace stopcleanup {

namespace {

constexpr int kChildren = 16;
constexpr int kFiles = 4;
constexpr int kPath = 4096;

struct State {
    char command[32] = "";
    volatile long long children[kChildren] = {};
    volatile int fileUsed[kFiles] = {};
    char files[kFiles][kPath] = {};  // UTF-8 on POSIX
#if defined(_WIN32)
    wchar_t wideFiles[kFiles][kPath] = {};
#endif
};
State gState;

void copy(char* to, size_t size, const char* from) {
    size_t n = 0;
    for (; from && from[n] && n + 1 < size; ++n) to[n] = from[n];
    to[n] = '\0';
}

void say(const char* what) {
    char line[256];
    size_t n = 0;
    for (const char* part : {"oruhost: ", static_cast<const char*>(gState.command), ": stopped by ", what,
                             "; its helpers and partial files removed\n"})
        for (; *part && n < sizeof(line); ++part) line[n++] = *part;
#if defined(_WIN32)
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, static_cast<DWORD>(n), &written, nullptr);
#else
    const ssize_t ignored = ::write(2, line, n);
    (void)ignored;
#endif
}

// Children first, so none is still writing the file when it goes.
void cleanUp() {
    for (int i = 0; i < kChildren; ++i) {
        const long long child = gState.children[i];
        if (!child) continue;
#if defined(_WIN32)
        HANDLE process = reinterpret_cast<HANDLE>(static_cast<intptr_t>(child));
        TerminateProcess(process, 1);
        WaitForSingleObject(process, 5000);
#else
        const pid_t pid = static_cast<pid_t>(child);
        ::kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
#endif
        gState.children[i] = 0;
    }
    for (int i = 0; i < kFiles; ++i) {
        if (!gState.fileUsed[i]) continue;
#if defined(_WIN32)
        DeleteFileW(gState.wideFiles[i]);
#else
        unlink(gState.files[i]);
#endif
        gState.fileUsed[i] = 0;
    }
}

#if defined(_WIN32)
BOOL WINAPI onConsole(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    cleanUp();
    say(event == CTRL_C_EVENT ? "Ctrl-C" : event == CTRL_BREAK_EVENT ? "Ctrl-Break" : "the console closing");
    return FALSE;  // the default handler ends the process
}
#else
const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void onStop(int signal) {
    cleanUp();
    say(signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "SIGHUP");
    dieOfSignal(signal);
}

#endif

}  // namespace

#if defined(_WIN32)
Hold::Hold() {}
Hold::~Hold() {}
#else
Hold::Hold() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kSignals) sigaddset(&set, s);
    sigprocmask(SIG_BLOCK, &set, &old_);
}
Hold::~Hold() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
#endif

void install(const char* command) {
    copy(gState.command, sizeof(gState.command), command);
#if defined(_WIN32)
    SetConsoleCtrlHandler(onConsole, TRUE);
#else
    struct sigaction action {};
    action.sa_handler = onStop;
    sigemptyset(&action.sa_mask);
    for (int s : kSignals) sigaddset(&action.sa_mask, s);
    for (int s : kSignals) sigaction(s, &action, nullptr);
#endif
}

void noteChild(long long id) {
    // The noted lists change only with the stops held off, so the handler
    // never sees half an entry.
    Hold hold;
    for (int i = 0; i < kChildren; ++i) {
        if (!gState.children[i]) {
            gState.children[i] = id;
            return;
        }
    }
}

void forgetChild(long long id) {
    // The noted lists change only with the stops held off, so the handler
    // never sees half an entry.
    Hold hold;
    for (int i = 0; i < kChildren; ++i)
        if (gState.children[i] == id) gState.children[i] = 0;
}

void noteFile(const char* path) {
    // The noted lists change only with the stops held off, so the handler
    // never sees half an entry.
    Hold hold;
    for (int i = 0; i < kFiles; ++i) {
        if (gState.fileUsed[i]) continue;
        copy(gState.files[i], kPath, path);
#if defined(_WIN32)
        const std::wstring wide = widen(path);
        const size_t n = std::min(wide.size(), static_cast<size_t>(kPath - 1));
        std::wmemcpy(gState.wideFiles[i], wide.c_str(), n);
        gState.wideFiles[i][n] = L'\0';
#endif
        gState.fileUsed[i] = 1;
        return;
    }
}

void forgetFile(const char* path) {
    // The noted lists change only with the stops held off, so the handler
    // never sees half an entry.
    Hold hold;
    for (int i = 0; i < kFiles; ++i)
        if (gState.fileUsed[i] && std::strcmp(gState.files[i], path) == 0) gState.fileUsed[i] = 0;
}

}  // namespace stopcleanup
}  // namespace oruhost

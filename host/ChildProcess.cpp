/*
 * Runs a helper program with one pipe to or from the host and its messages in a temporary file,
 * once for POSIX and once for Windows. start() makes the file and the pipe, spawns the child and
 * keeps the host's end in fd_, which readFully() and writeFully() can then move data through.
 * wait() closes that end, collects the exit status and forgets the child; kill() and the
 * destructor end in the same wait(). failure() reads the end of the message file first and falls
 * back on the stored status, so it is meant for after the wait.
 */
#include "ChildProcess.h"

#include "HostText.h"
#include "StopCleanup.h"

#include <algorithm>
#include <cerrno>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace oruhost {

namespace {

// The last non-empty line of a child's messages.
std::string lastLine(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    // A carriage return counts as a line break too, so a status line redrawn in place yields its
    // latest state: "one\rtwo\n" gives "two".
    const size_t lineStart = text.find_last_of("\r\n");
    if (lineStart != std::string::npos) text.erase(0, lineStart + 1);
    return text.empty() ? text : printable(text);
}

// The system's read and write, a chunk at a time.
#if defined(_WIN32)
long long readSome(int fd, void* data, size_t size) {
    // The C runtime takes an unsigned int count and rejects more than INT_MAX, so a request is
    // capped at 1 GiB; the loops in readFully() and writeFully() ask for the rest.
    return _read(fd, data, static_cast<unsigned>(std::min<size_t>(size, 1u << 30)));
}
long long writeSome(int fd, const void* data, size_t size) {
    return _write(fd, data, static_cast<unsigned>(std::min<size_t>(size, 1u << 30)));
}
#else
long long readSome(int fd, void* data, size_t size) { return read(fd, data, size); }
long long writeSome(int fd, const void* data, size_t size) { return write(fd, data, size); }
#endif

}  // namespace

// A pipe hands over what it has, so one read may fall short: for 100 bytes, reads of 60 and 40
// take done to 60, then 100. An error also ends the loop, so a short count does not tell it from
// end of input.
size_t readFully(int fd, void* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        const long long n = readSome(fd, static_cast<char*>(data) + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

// After a false return, part of the data may already have gone out; the count is not reported.
bool writeFully(int fd, const void* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        const long long n = writeSome(fd, static_cast<const char*>(data) + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace oruhost

#if !defined(_WIN32)

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <cstdio>
#include <cstring>

extern char** environ;

namespace oruhost {

// The child is reaped before its message file is closed. Both steps do nothing for an object that
// never started a child.
ChildProcess::~ChildProcess() {
    kill();
    if (stderrFd_ >= 0) close(stderrFd_);
}

// args must hold at least the program's name: at(0) throws on an empty list.
bool ChildProcess::start(const std::vector<std::string>& args, Pipe pipe, std::string& error) {
    program_ = args.at(0);
    std::FILE* log = std::tmpfile();
    if (!log) {
        error = std::string("cannot make a file for ") + program_ + "'s messages: " + std::strerror(errno);
        return false;
    }
    // The duplicate keeps the file alive after fclose, which closes the stream's own descriptor.
    // Close-on-exec keeps it out of other children.
    stderrFd_ = fcntl(fileno(log), F_DUPFD_CLOEXEC, 0);
    std::fclose(log);
    int ends[2];
    // Close-on-exec, so one child never holds the other's pipe open.
    if (stderrFd_ < 0 || pipe2(ends, O_CLOEXEC) != 0) {
        error = std::string("cannot make a pipe for ") + program_ + ": " + std::strerror(errno);
        return false;
    }
    // ends[0] is the read end and ends[1] the write end, so a child fed through stdin gets ends[0]
    // and the host keeps ends[1].
    const int childEnd = pipe == Pipe::Stdin ? ends[0] : ends[1];
    fd_ = pipe == Pipe::Stdin ? ends[1] : ends[0];

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies dup2 makes do not carry close-on-exec, so the child keeps these standard
    // descriptors while the originals close at exec.
    posix_spawn_file_actions_adddup2(&actions, childEnd, pipe == Pipe::Stdin ? 0 : 1);
    posix_spawn_file_actions_adddup2(&actions, stderrFd_, 2);
    // A child that only produces output gets an empty stdin, so it cannot take input meant for the
    // host or wait for it.
    if (pipe == Pipe::Stdout) posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // We ignore SIGPIPE to see EPIPE; the child must not inherit that.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // Nor the stop signals we hold off while it starts.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    // Without these flags posix_spawn ignores the signal default and mask set above.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    // The pointers borrow from args, which outlives the spawn call. The list must end with a null
    // pointer.
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // The hold lasts until the function returns, so it covers both the spawn and noteChild(), with
    // no gap in which a running child is not yet noted.
    stopcleanup::Hold hold;
    // posix_spawnp returns the error number itself, so the message below uses rc and not errno.
    const int rc = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    if (rc == 0) stopcleanup::noteChild(pid);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The host must drop its copy of the child's end, whether or not the spawn worked. With the
    // write end still open here, reads would never reach end of input; with the read end open,
    // writes to a dead child would not break.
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

// Resetting fd_ to -1 makes repeated calls harmless, which wait() and kill() rely on.
void ChildProcess::closePipe() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

// The pipe is closed first because a child reading stdin may not finish until it sees end of
// input. Once the child has been reaped, further calls answer from the stored status.
bool ChildProcess::wait(double seconds) {
    closePipe();
    if (pid_ <= 0) return WIFEXITED(status_) && WEXITSTATUS(status_) == 0;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        // A negative limit blocks in waitpid; otherwise WNOHANG returns 0 while the child runs,
        // and the loop polls about every 5 ms.
        const pid_t got = waitpid(pid_, &status, seconds < 0.0 ? 0 : WNOHANG);
        if (got == pid_) break;
        if (got < 0 && errno != EINTR) break;
        if (got == 0) {
            // A child that has stopped talking to us but will not end.
            if (std::chrono::steady_clock::now() >= deadline) ::kill(pid_, SIGKILL);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    stopcleanup::forgetChild(pid_);
    // Once reaped, the number may be given to another process, so kill() must not find it here.
    pid_ = -1;
    status_ = status;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void ChildProcess::kill() {
    closePipe();
    // A positive pid_ means the child is not yet reaped, so the number still belongs to it. The
    // wait() that follows has no limit and returns once the child is gone.
    if (pid_ > 0) ::kill(pid_, SIGKILL);
    wait();
}

// True until wait() or kill() has reaped the child, even if it has already exited.
bool ChildProcess::running() const { return pid_ > 0; }

std::string ChildProcess::lastStderrLine() const {
    std::string text;
    if (stderrFd_ >= 0) {
        char buffer[4096];
        off_t end = lseek(stderrFd_, 0, SEEK_END);
        // Only the last 4096 bytes are read: in a file of 10000 bytes, reading starts at 5904.
        // pread takes its own offset and leaves alone the file position, which the child's stderr
        // shares.
        const off_t from = end > static_cast<off_t>(sizeof(buffer)) ? end - static_cast<off_t>(sizeof(buffer)) : 0;
        const ssize_t n = pread(stderrFd_, buffer, sizeof(buffer), from);
        if (n > 0) text.assign(buffer, static_cast<size_t>(n));
    }
    return lastLine(text);
}

// The child's own words come first, since they usually say more than a status; a signal or exit
// code is used only when it wrote nothing.
std::string ChildProcess::failure() const {
    const std::string line = lastStderrLine();
    if (!line.empty()) return line;
    if (WIFSIGNALED(status_)) return program_ + " was killed by signal " + std::to_string(WTERMSIG(status_));
    if (WIFEXITED(status_)) return program_ + " exited with status " + std::to_string(WEXITSTATUS(status_));
    return program_ + " failed";
}

}  // namespace oruhost

#endif

#if defined(_WIN32)

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>

#include "HostFiles.h"

namespace oruhost {

namespace {

// One argument as the C runtime's command-line parser reads it back:
// quotes around anything with a space or quote, a backslash doubled before
// a quote or the closing quote.
std::wstring quoted(const std::wstring& arg) {
    // An empty argument still gets quotes, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    for (size_t i = 0;; ++i) {
        size_t backslashes = 0;
        while (i < arg.size() && arg[i] == L'\\') {
            ++backslashes;
            ++i;
        }
        if (i == arg.size()) {
            out.append(backslashes * 2, L'\\');
            break;
        }
        if (arg[i] == L'"') {
            // Each backslash before a quote is doubled and one more escapes the quote, so one
            // backslash becomes three. Before any other character, backslashes stay as they are.
            out.append(backslashes * 2 + 1, L'\\');
        } else {
            out.append(backslashes, L'\\');
        }
        out.push_back(arg[i]);
    }
    out.push_back(L'"');
    return out;
}

bool isFile(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// A drive path (C:\...) or a share (\\server\...); anything else would be
// found from the current folder.
bool isAbsolute(const std::wstring& dir) {
    // C:tools is turned down, as it has no slash after the colon and depends on the drive's
    // current folder.
    return (dir.size() >= 3 && dir[1] == L':' && (dir[2] == L'\\' || dir[2] == L'/')) ||
           (dir.size() >= 2 && dir[0] == L'\\' && dir[1] == L'\\');
}

std::wstring joined(std::wstring dir, const std::wstring& name) {
    if (!dir.empty() && dir.back() != L'\\' && dir.back() != L'/') dir.push_back(L'\\');
    return dir + name;
}

// NAME.exe beside oruhost.exe, then in the absolute folders of PATH. Not
// the current folder, which CreateProcess would search first: a video's
// folder could hold a program of that name.
std::wstring findProgram(const std::wstring& name) {
    // The suffix is always added, so callers pass the bare name: ffmpeg becomes ffmpeg.exe.
    const std::wstring file = name + L".exe";
    std::wstring self(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
        if (n == 0) break;
        // A result that fills the whole buffer means the path was cut off; the buffer then
        // doubles, from 260 to 520 characters, and the call is repeated.
        if (n < self.size()) {
            self.resize(n);
            const size_t slash = self.find_last_of(L"\\/");
            if (slash != std::wstring::npos && isFile(joined(self.substr(0, slash), file)))
                return joined(self.substr(0, slash), file);
            break;
        }
        self.resize(self.size() * 2);
    }
    const DWORD size = GetEnvironmentVariableW(L"PATH", nullptr, 0);
    if (size == 0) return {};
    std::wstring path(size, L'\0');
    // The first call counts the closing null and the second does not, so this resize also trims
    // it.
    path.resize(GetEnvironmentVariableW(L"PATH", path.data(), size));
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(L';', start);
        if (end == std::wstring::npos) end = path.size();
        std::wstring dir = path.substr(start, end - start);
        // An entry in PATH may be wrapped in quotes, which are not part of the folder's name.
        // Empty entries fail isAbsolute() and are skipped.
        if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"') dir = dir.substr(1, dir.size() - 2);
        if (isAbsolute(dir) && isFile(joined(dir, file))) return joined(dir, file);
        start = end + 1;
    }
    return {};
}

std::string systemMessage(DWORD code) {
    wchar_t* text = nullptr;
    // The system allocates the text, so it takes the address of the pointer and LocalFree releases
    // it. Inserts are ignored because no values are supplied for them.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = n > 0 ? narrow(std::wstring(text, n)) : "error " + std::to_string(code);
    if (text) LocalFree(text);
    return lastLine(message);
}

void closeHandle(HANDLE& h) {
    // Both empty values are checked because CreateFileW reports failure with INVALID_HANDLE_VALUE,
    // while other handles here start out null.
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    h = nullptr;
}

}  // namespace

ChildProcess::~ChildProcess() {
    kill();
    HANDLE log = stderrFile_;
    closeHandle(log);
    stderrFile_ = nullptr;
}

bool ChildProcess::start(const std::vector<std::string>& args, Pipe pipe, std::string& error) {
    program_ = args.at(0);
    const std::wstring exe = findProgram(widen(program_));
    if (exe.empty()) {
        error = "cannot run " + printable(program_) + ": " + program_ +
                ".exe is neither beside oruhost.exe nor on PATH (ffmpeg.org has Windows builds)";
        return false;
    }
    // The messages go to a temporary file: ours to read, deleted once closed,
    // with a second handle, the child's, that it inherits.
    wchar_t folder[MAX_PATH + 1];
    wchar_t name[MAX_PATH + 1];
    // GetTempFileNameW with 0 also creates the file to reserve its name, which is why it is opened
    // below with CREATE_ALWAYS.
    if (GetTempPathW(MAX_PATH + 1, folder) == 0 || GetTempFileNameW(folder, L"oru", 0, name) == 0) {
        error = "cannot make a file for " + program_ + "'s messages: " + systemMessage(GetLastError());
        return false;
    }
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    // The second open needs FILE_SHARE_DELETE, because the first handle is delete-on-close;
    // without it, that open would fail with a sharing violation.
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE log = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, share, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    // With append access alone, the child's writes go to the end of the file, wherever the host
    // reads.
    HANDLE childLog = log == INVALID_HANDLE_VALUE ? INVALID_HANDLE_VALUE
                                                  : CreateFileW(name, FILE_APPEND_DATA, share, &inherited,
                                                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (log == INVALID_HANDLE_VALUE || childLog == INVALID_HANDLE_VALUE) {
        error = "cannot make a file for " + program_ + "'s messages: " + systemMessage(GetLastError());
        closeHandle(log);
        // If the first open failed, no delete-on-close handle exists to remove the reserved file.
        DeleteFileW(name);
        return false;
    }
    // When the object is used again, the previous child's messages go now.
    HANDLE previous = stderrFile_;
    closeHandle(previous);
    stderrFile_ = log;

    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherited, 1 << 20)) {
        error = "cannot make a pipe for " + program_ + ": " + systemMessage(GetLastError());
        closeHandle(childLog);
        return false;
    }
    HANDLE ours = pipe == Pipe::Stdin ? writeEnd : readEnd;
    HANDLE theirs = pipe == Pipe::Stdin ? readEnd : writeEnd;
    // Only the child's end is inherited, so one child never holds another's pipe open.
    SetHandleInformation(ours, HANDLE_FLAG_INHERIT, 0);
    HANDLE nothing = pipe == Pipe::Stdout ? CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                        &inherited, OPEN_EXISTING, 0, nullptr)
                                          : INVALID_HANDLE_VALUE;

    std::wstring commandLine = quoted(exe);
    // Starts at 1 because the full path found above stands in for args[0].
    for (size_t i = 1; i < args.size(); ++i) commandLine += L" " + quoted(widen(args[i]));
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = pipe == Pipe::Stdin ? theirs : nothing;
    startup.hStdOutput = pipe == Pipe::Stdout ? theirs : nothing;
    startup.hStdError = childLog;
    PROCESS_INFORMATION info{};
    stopcleanup::Hold hold;
    // Naming the executable outright leaves nothing to search for. The command line is passed as a
    // writable buffer, which CreateProcessW requires, and inheritance must be on for the three
    // standard handles to reach the child.
    const BOOL ok = CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                   nullptr, nullptr, &startup, &info);
    // Saved at once, since the closing calls below may overwrite the last error.
    const DWORD code = GetLastError();
    closeHandle(theirs);
    closeHandle(childLog);
    closeHandle(nothing);
    if (!ok) {
        closeHandle(ours);
        error = "cannot run " + printable(narrow(exe)) + ": " + systemMessage(code);
        return false;
    }
    CloseHandle(info.hThread);
    process_ = info.hProcess;
    stopcleanup::noteChild(reinterpret_cast<intptr_t>(process_));
    killed_ = false;
    exitCode_ = 0;
    // On success the descriptor owns the handle, and _close() closes both. Binary mode matters for
    // raw data: text mode would write a byte 0x0A as 0x0D 0x0A.
    fd_ = _open_osfhandle(reinterpret_cast<intptr_t>(ours), (pipe == Pipe::Stdin ? _O_WRONLY : _O_RDONLY) | _O_BINARY);
    if (fd_ < 0) {
        CloseHandle(ours);
        kill();
        error = "cannot use the pipe to " + program_;
        return false;
    }
    return true;
}

void ChildProcess::closePipe() {
    if (fd_ >= 0) _close(fd_);
    fd_ = -1;
}

bool ChildProcess::running() const { return process_ != nullptr; }

bool ChildProcess::wait(double seconds) {
    closePipe();
    if (!process_) return !killed_ && exitCode_ == 0;
    // The limit becomes whole milliseconds: 2.5 seconds gives 2500.
    const DWORD ms = seconds < 0.0 ? INFINITE : static_cast<DWORD>(seconds * 1000.0);
    if (WaitForSingleObject(process_, ms) != WAIT_OBJECT_0) {
        // A child that has stopped talking to us but will not end.
        TerminateProcess(process_, 1);
        killed_ = true;
        // TerminateProcess only begins the end, so this waits until the process is really gone.
        WaitForSingleObject(process_, INFINITE);
    }
    // Preset to 1 so that a failed query counts as a failed run.
    DWORD code = 1;
    GetExitCodeProcess(process_, &code);
    exitCode_ = code;
    // The handle's value serves as the child's key, so it is forgotten before closing, after which
    // Windows may reuse the value.
    stopcleanup::forgetChild(reinterpret_cast<intptr_t>(process_));
    HANDLE process = process_;
    closeHandle(process);
    process_ = nullptr;
    return !killed_ && exitCode_ == 0;
}

void ChildProcess::kill() {
    closePipe();
    // A child that has already ended is not marked as killed, so its own exit code still counts.
    if (process_ && WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) {
        TerminateProcess(process_, 1);
        killed_ = true;
    }
    wait();
}

std::string ChildProcess::lastStderrLine() const {
    std::string text;
    if (stderrFile_) {
        LARGE_INTEGER size{};
        GetFileSizeEx(stderrFile_, &size);
        char buffer[4096];
        const LONGLONG from = size.QuadPart > static_cast<LONGLONG>(sizeof(buffer))
                                  ? size.QuadPart - static_cast<LONGLONG>(sizeof(buffer))
                                  : 0;
        OVERLAPPED at{};
        // The 64-bit offset is split in two halves: 4294967297 gives Offset 1 and OffsetHigh 1.
        at.Offset = static_cast<DWORD>(from & 0xffffffff);
        at.OffsetHigh = static_cast<DWORD>(from >> 32);
        DWORD n = 0;
        if (ReadFile(stderrFile_, buffer, sizeof(buffer), &n, &at) && n > 0) text.assign(buffer, n);
    }
    return lastLine(text);
}

std::string ChildProcess::failure() const {
    const std::string line = lastStderrLine();
    if (!line.empty()) return line;
    // Checked before the exit code, which for a killed child is the 1 passed to TerminateProcess.
    if (killed_) return program_ + " was stopped";
    return program_ + " exited with status " + std::to_string(exitCode_);
}

}  // namespace oruhost

#endif

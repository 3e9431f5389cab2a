/*
 * Keeps one process-wide record of what the host is doing and, on a fatal signal or exception,
 * turns it into a line on standard error. The record is filled while all is well: install copies
 * the command and function names, the setters note frame, place and suffix, and enterCall and
 * leaveCall bracket each call. A handler then runs begin, adds the fault's own words and ends with
 * writeLine, which closes the bracket begin opened and writes the text. Only then does the process
 * end.
 */
#include "CrashLine.h"

#include "DefaultSignal.h"
#include "PluginModule.h"

#include <csignal>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace oruhost {
namespace crashline {

namespace {

constexpr int kNames = 64;       // function codes with a name
constexpr int kNameLength = 40;
constexpr int kInstances = 256;  // live instances remembered at once
constexpr int kText = 512;

// Everything the handler reads, filled in beforehand.
struct State {
    char command[32] = "";
    char names[kNames][kNameLength] = {};
    const void* handles[kInstances] = {};
    int numbers[kInstances] = {};
    int nextNumber = 1;
    int pending = 0;  // the number of the instance INSTANTIATE_GL is making
    char place[kText] = "";
    char suffix[kText * 2] = "";
    volatile long long frame = -1;
    volatile uint32_t code = 0;
    const void* volatile instance = nullptr;
    volatile int inCall = 0;
    volatile int installed = 0;
};
State gState;

// Cuts off what does not fit and always ends the text with a zero; a null source gives an empty
// string.
void copy(char* to, size_t size, const char* from) {
    size_t n = 0;
    for (; from && from[n] && n + 1 < size; ++n) to[n] = from[n];
    to[n] = '\0';
}

// A line built in a fixed buffer, then written at once.
struct Line {
    char text[kText * 4];
    size_t n = 0;
    // Stops one byte short of the buffer, which leaves room for the newline that write() appends
    // even to a cut line.
    void add(const char* s) {
        while (s && *s && n + 1 < sizeof(text)) text[n++] = *s++;
    }
    // Digits come out lowest first and are then added backwards: 6 with minDigits 2 is stored as
    // '6', '0' and reads "06".
    void number(unsigned long long v, int minDigits = 1) {
        char digits[24];
        int k = 0;
        do {
            digits[k++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v && k < 23);
        while (k < minDigits) digits[k++] = '0';
        while (k > 0 && n + 1 < sizeof(text)) text[n++] = digits[--k];
    }
    void hex(unsigned long long v) {
        add("0x");
        char digits[20];
        int k = 0;
        do {
            digits[k++] = "0123456789ABCDEF"[v & 15];
            v >>= 4;
        } while (v && k < 19);
        while (k > 0 && n + 1 < sizeof(text)) text[n++] = digits[--k];
    }
    void write() {
        text[n++] = '\n';
#if defined(_WIN32)
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(n), &written, nullptr);
#else
        size_t done = 0;
        // The system may take only part of the text, so the rest is offered again; an error ends
        // the loop, so a closed stderr cannot hang a dying process.
        while (done < n) {
            const ssize_t w = ::write(2, text + done, n - done);
            if (w <= 0) break;
            done += static_cast<size_t>(w);
        }
#endif
    }
};

// 0 means the handle is null or was not noted; writeLine then prints the address instead.
int numberOf(const void* handle) {
    for (int i = 0; i < kInstances; ++i)
        if (gState.handles[i] == handle && handle) return gState.numbers[i];
    return 0;
}

// "oruhost: check: FAIL: the plug-in crashed (signal 11, SIGSEGV) in
// PROCESS_OPENGL, instance 2, frame 17".
void writeLine(Line& line) {
    const bool inCall = gState.inCall != 0;
    if (inCall) {
        line.add(") in ");
        const uint32_t code = gState.code;
        if (code < kNames && gState.names[code][0]) {
            line.add(gState.names[code]);
        } else {
            line.add("code ");
            line.number(code);
        }
    } else {
        line.add(") outside any plug-in call");
    }
    // A caller's place replaces both instance and frame, but the suffix still follows.
    if (gState.place[0]) {
        line.add(" at ");
        line.add(gState.place);
    } else {
        const void* instance = gState.instance;
        // Left empty on purpose: outside a call the recorded instance is only the last call's, so
        // none is named.
        if (!inCall) {
        } else if (!instance && gState.code == ffgl::FF_INSTANTIATE_GL) {
            line.add(", instance ");
            line.number(static_cast<unsigned>(gState.pending));
            line.add(" being made");
        } else if (!instance) {
            line.add(", no instance");
        } else if (const int number = numberOf(instance)) {
            line.add(", instance ");
            line.number(static_cast<unsigned>(number));
        } else {
            line.add(", instance ");
            line.hex(reinterpret_cast<uintptr_t>(instance));
        }
        const long long frame = gState.frame;
        if (frame >= 0) {
            line.add(", frame ");
            line.number(static_cast<unsigned long long>(frame));
        } else {
            line.add(", outside the frames");
        }
    }
    line.add(gState.suffix);
    line.write();
}


void begin(Line& line) {
    line.add("oruhost: ");
    line.add(gState.command);
    line.add(gState.inCall ? ": FAIL: the plug-in crashed (" : ": FAIL: the host crashed (");
}

#if defined(_WIN32)
LONG WINAPI onException(EXCEPTION_POINTERS* info) {
    Line line;
    begin(line);
    line.add("exception ");
    const DWORD code = info && info->ExceptionRecord ? info->ExceptionRecord->ExceptionCode : 1;
    line.hex(code);
    writeLine(line);
    // Ends with the exit code an unhandled fault gives, without the error
    // report's dialog a headless run would wait on for ever.
    TerminateProcess(GetCurrentProcess(), code);
    return EXCEPTION_CONTINUE_SEARCH;
}

// abort() is the C runtime's SIGABRT, never an exception.
extern "C" void onAbort(int) {
    Line line;
    begin(line);
    line.add("abort");
    writeLine(line);
    TerminateProcess(GetCurrentProcess(), 3);  // abort()'s own exit code
}
#else
// A stack overflow leaves no stack for the handler: it gets one of its own.
alignas(16) char gHandlerStack[64 * 1024];

// install and uninstall both walk this list, so a signal added here is caught and put back alike.
const int kSignals[] = {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL};

const char* signalName(int signal) {
    switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGABRT: return "SIGABRT";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    default: return "signal";
    }
}

extern "C" void onSignal(int signal) {
    Line line;
    begin(line);
    line.add("signal ");
    line.number(static_cast<unsigned>(signal), 2);
    line.add(", ");
    line.add(signalName(signal));
    writeLine(line);
    dieOfSignal(signal);
}
#endif

}  // namespace

void install(const char* command) {
    copy(gState.command, sizeof(gState.command), command);
    for (uint32_t c = 0; c < kNames; ++c) {
        // The names are made now because functionName returns a std::string, which may allocate,
        // and a handler must not. A name that is only "code N" is stored empty, and writeLine
        // spells out the number itself, as it does for codes of 64 and above.
        const std::string name = functionName(c);
        copy(gState.names[c], kNameLength, name.rfind("code ", 0) == 0 ? "" : name.c_str());
    }
    gState.installed = 1;
#if defined(_WIN32)
    SetUnhandledExceptionFilter(onException);
    std::signal(SIGABRT, onAbort);
#else
    stack_t stack{};
    stack.ss_sp = gHandlerStack;
    stack.ss_size = sizeof(gHandlerStack);
    // The alternate stack belongs to the calling thread alone, and is used only because SA_ONSTACK
    // is set below.
    sigaltstack(&stack, nullptr);
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESETHAND restores the default action as the handler is entered, so the same signal does
    // not run it twice.
    action.sa_flags = SA_RESETHAND | SA_ONSTACK;
    for (int s : kSignals) sigaction(s, &action, nullptr);
#endif
}

void uninstall() {
    if (!gState.installed) return;
    gState.installed = 0;
#if defined(_WIN32)
    SetUnhandledExceptionFilter(nullptr);
    std::signal(SIGABRT, SIG_DFL);
#else
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    for (int s : kSignals) sigaction(s, &fallback, nullptr);
#endif
}

void setFrame(long long frame) { gState.frame = frame; }

// Takes the first free slot. With all 256 in use nothing is stored, and a crash in that instance
// shows its address.
void noteInstance(const void* handle, int number) {
    for (int i = 0; i < kInstances; ++i) {
        if (!gState.handles[i]) {
            gState.numbers[i] = number;
            gState.handles[i] = handle;
            return;
        }
    }
}

// A null handle marks the slot free; the old number may stay, since numberOf looks only at slots
// whose handle matches.
void forgetInstance(const void* handle) {
    for (int i = 0; i < kInstances; ++i)
        if (gState.handles[i] == handle) gState.handles[i] = nullptr;
}

// Counts up from 1 and never reuses a number. It is kept as pending because no handle exists while
// the instance is being made.
int nextInstanceNumber() {
    gState.pending = gState.nextNumber++;
    return gState.pending;
}

void setPlace(const char* text) { copy(gState.place, sizeof(gState.place), text); }

void setSuffix(const char* text) { copy(gState.suffix, sizeof(gState.suffix), text); }

void enterCall(uint32_t functionCode, const void* instance) {
    gState.code = functionCode;
    gState.instance = instance;
    // Set last, so a handler that sees the flag finds this call's code and instance already in
    // place.
    gState.inCall = 1;
}

void leaveCall() { gState.inCall = 0; }

}  // namespace crashline
}  // namespace oruhost

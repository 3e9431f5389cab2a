#include "Platform.h"

#include <chrono>
#include <cstdlib>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace platform {

#if defined(_WIN32)

GLContextHandle currentGLContext() { return wglGetCurrentContext(); }

bool getEnv(const char* name, std::string* value) {
    // GetEnvironmentVariableA reports a present-but-empty variable as 0 with
    // ERROR_SUCCESS, which getenv cannot tell apart from absent on every CRT.
    SetLastError(ERROR_SUCCESS);
    char small[256];
    DWORD n = GetEnvironmentVariableA(name, small, sizeof(small));
    if (n == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
        if (value) value->clear();
        return true;
    }
    if (n < sizeof(small)) {
        if (value) value->assign(small, n);
        return true;
    }
    std::string big(n, '\0');
    DWORD m = GetEnvironmentVariableA(name, &big[0], n);
    if (m == 0 || m >= n) return false;
    big.resize(m);
    if (value) *value = big;
    return true;
}

int64_t systemTimeNs() {
    // GetSystemTimePreciseAsFileTime exists from Windows 8; fall back quietly.
    using PreciseFn = VOID(WINAPI*)(LPFILETIME);
    static const PreciseFn precise = [] {
        HMODULE k = GetModuleHandleW(L"kernel32.dll");
        return k ? reinterpret_cast<PreciseFn>(reinterpret_cast<void*>(GetProcAddress(k, "GetSystemTimePreciseAsFileTime")))
                 : nullptr;
    }();
    FILETIME ft;
    if (precise)
        precise(&ft);
    else
        GetSystemTimeAsFileTime(&ft);
    ULARGE_INTEGER u;
    u.LowPart = ft.dwLowDateTime;
    u.HighPart = ft.dwHighDateTime;
    // 100 ns ticks since 1601 to ns since 1970.
    const uint64_t epochShift = 116444736000000000ull;
    return static_cast<int64_t>(u.QuadPart - epochShift) * 100;
}

int64_t monotonicNs() {
    static const int64_t freq = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<int64_t>(f.QuadPart);
    }();
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    const int64_t ticks = c.QuadPart;
    return (ticks / freq) * 1000000000ll + (ticks % freq) * 1000000000ll / freq;
}

void debugOutput(const char* text) {
    if (text) OutputDebugStringA(text);
}

#else

namespace {
// Resolved at run time so the module links no windowing library: the host
// decides whether EGL or GLX is in use and may have loaded it privately, so
// ask the already-loaded library itself, never load one.
using GetContextFn = void* (*)();
GetContextFn lookup(const char* const* libs, const char* name) {
    if (void* f = dlsym(RTLD_DEFAULT, name)) return reinterpret_cast<GetContextFn>(f);
    for (const char* const* lib = libs; *lib; ++lib) {
        if (void* h = dlopen(*lib, RTLD_LAZY | RTLD_NOLOAD)) {
            void* f = dlsym(h, name);
            dlclose(h);
            if (f) return reinterpret_cast<GetContextFn>(f);
        }
    }
    return nullptr;
}
}  // namespace

GLContextHandle currentGLContext() {
    static const char* const eglLibs[] = {"libEGL.so.1", "libEGL.so", nullptr};
    static const char* const glxLibs[] = {"libGLX.so.0", "libGL.so.1", "libGL.so", nullptr};
    // Kept once found; a library loaded later is still picked up.
    static GetContextFn egl = nullptr;
    static GetContextFn glx = nullptr;
    if (!egl) egl = lookup(eglLibs, "eglGetCurrentContext");
    if (egl) {
        if (void* c = egl()) return c;
    }
    if (!glx) glx = lookup(glxLibs, "glXGetCurrentContext");
    if (glx) return glx();
    return nullptr;
}

bool getEnv(const char* name, std::string* value) {
    const char* v = std::getenv(name);
    if (!v) return false;
    if (value) value->assign(v);
    return true;
}

// On Linux the standard clocks are CLOCK_REALTIME and CLOCK_MONOTONIC.
int64_t systemTimeNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

int64_t monotonicNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void debugOutput(const char*) {}

#endif

}  // namespace platform

// What differs between Windows and Linux, in one place: the current GL
// context, the environment, the clocks and the debugger output channel.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Opaque handle of the GL context current on this thread (HGLRC on Windows;
// the EGL context, else the GLX context, on Linux). Null when none is current.
using GLContextHandle = const void*;
GLContextHandle currentGLContext();

// True when the variable exists (any value, also empty); fills value when given.
bool getEnv(const char* name, std::string* value = nullptr);

// Calendar time in nanoseconds since the epoch, at the system's finest resolution.
int64_t systemTimeNs();
// Monotonic high-resolution clock in nanoseconds; only differences mean anything.
int64_t monotonicNs();

// The debugger output channel (OutputDebugStringA on Windows; nothing on Linux).
void debugOutput(const char* text);

}  // namespace platform

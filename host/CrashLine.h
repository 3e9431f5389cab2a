// One line on standard error when the process dies of a fault (a plug-in's
// access violation, an abort) naming the plug-in call it died in, the
// instance and the frame, so a crash in a show's plug-in is found without a
// debugger. The handler only reads what is noted here beforehand and writes
// with the system's own write call: it may not allocate or lock.
// Windows has no POSIX fault signals: there it is an unhandled-exception
// filter (SetUnhandledExceptionFilter), which runs for access violations and
// the like and ends the process with the fault's code; an abort() there ends
// the process without the line.
#pragma once

#include <cstdint>

namespace oruhost {
namespace crashline {

// Catches fatal faults from now on; `command` ("check", "render", ...) starts
// the line. The process still dies as it would have, with the same signal.
void install(const char* command);
// Back to the system's default handling.
void uninstall();

// The frame the host is drawing now; -1 when outside the frames.
void setFrame(long long frame);
// The host's own number for a plug-in instance, from its creation on.
void noteInstance(const void* handle, int number);
void forgetInstance(const void* handle);
// The number the next INSTANTIATE_GL's instance gets.
int nextInstanceNumber();
// Instead of the instance and frame, a caller's own place ("frame 12,
// instance 3 (context 2, 64x36 RGBA8)"); empty to go back to them.
void setPlace(const char* text);
// Said after the rest, e.g. "; seed 5; replay: oruhost soak ...".
void setSuffix(const char* text);

// Around every call into the plug-in (PluginModule::call).
void enterCall(uint32_t functionCode, const void* instance);
void leaveCall();

}  // namespace crashline
}  // namespace oruhost

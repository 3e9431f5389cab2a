// The boundary: every host call arrives here through the module's plugMain.
#pragma once

#include <cstddef>

#include "FFGLAbi.h"

namespace ffgl {

FFMixed dispatch(uint32_t functionCode, FFMixed inputValue, void* instanceID);

// The host's log function; null clears it.
void setLogCallback(LogFn log);
// Hands text to the host's log function when both are present.
void logToHost(const char* text);

// Live instances (the prototype not counted), for tests of the boundary.
std::size_t liveInstanceCount();

// Largest viewport or picture side a call may ask for while the context has
// not said how large its textures can be.
constexpr uint32_t kMaxViewportSide = 16384;

}  // namespace ffgl

// Each plug-in module defines its two exports with these.
#define FFGL_DEFINE_EXPORTS()                                                                    \
    FFGL_EXPORT ffgl::FFMixed FFGL_CALL plugMain(uint32_t functionCode, ffgl::FFMixed inputValue, \
                                                 void* instanceID) {                              \
        return ffgl::dispatch(functionCode, inputValue, instanceID);                              \
    }                                                                                             \
    FFGL_EXPORT void FFGL_CALL SetLogCallback(ffgl::LogFn log) { ffgl::setLogCallback(log); }

// Parts of the FFGL 2 boundary that a host meets in plug-ins written by
// others and that our own plug-in layer never answers: colour and position
// parameter types, file extensions and option separators. Same rules as
// ffgl/FFGLAbi.h: plain data, field order as on the wire.
#pragma once

#include "ffgl/FFGLAbi.h"

namespace ffgl {

constexpr uint32_t FF_GET_NUM_FILE_PARAMETER_EXTENSIONS = 43;
constexpr uint32_t FF_GET_FILE_PARAMETER_EXTENSION = 44;

constexpr uint32_t FF_TYPE_RED = 2;
constexpr uint32_t FF_TYPE_GREEN = 3;
constexpr uint32_t FF_TYPE_BLUE = 4;
constexpr uint32_t FF_TYPE_XPOS = 5;
constexpr uint32_t FF_TYPE_YPOS = 6;
constexpr uint32_t FF_TYPE_HUE = 200;
constexpr uint32_t FF_TYPE_SATURATION = 201;
constexpr uint32_t FF_TYPE_BRIGHTNESS = 202;
constexpr uint32_t FF_TYPE_ALPHA = 203;

// Code 32: what a buffer parameter wants to be fed.
constexpr uint32_t FF_USAGE_STANDARD = 0;
constexpr uint32_t FF_USAGE_FFT = 1;

struct GetFileParameterExtensionStruct {
    uint32_t ParameterNumber;
    uint32_t ExtensionNumber;
};

struct GetSeparatorElementIndexStruct {
    uint32_t ParameterNumber;
    uint32_t SeparatorNumber;
};

}  // namespace ffgl

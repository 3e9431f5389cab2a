// The FFGL 2 binary boundary: codes, encodings and record layouts shared by a
// plug-in and a host. Plain C-compatible data only, so both sides (and both
// platforms) agree byte for byte.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(_WIN32)
// Matters on 32-bit x86, where both sides must agree on who clears the stack; x64 ignores it.
#define FFGL_CALL __stdcall
#define FFGL_EXPORT extern "C" __attribute__((dllexport))
#else
#define FFGL_CALL
// Keeps the entry points visible even when the library is built with hidden symbols by default.
#define FFGL_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace ffgl {

// Eight bytes on 64-bit: a 32-bit value or a pointer. Always zero the whole
// union before writing the 32-bit member so no stale upper bytes leak out.
union FFMixed {
    uint32_t UIntValue;
    void* PointerValue;
};
// A 32-bit build has 4-byte pointers and passes through the first condition.
static_assert(sizeof(void*) != 8 || sizeof(FFMixed) == 8, "FFMixed must be 8 bytes on 64-bit");

inline FFMixed mixedUInt(uint32_t v) {
    FFMixed m;
    m.PointerValue = nullptr;
    m.UIntValue = v;
    return m;
}
// Drops const to fit the union; it grants the receiver no right to write to the data.
inline FFMixed mixedPtr(const void* p) {
    FFMixed m;
    m.PointerValue = const_cast<void*>(p);
    return m;
}
// Copies the bits without converting the value and without breaking aliasing rules: 1.0f gives
// 0x3F800000.
inline uint32_t floatBits(float f) {
    uint32_t u;
    static_assert(sizeof(u) == sizeof(f), "float must be 32-bit");
    std::memcpy(&u, &f, sizeof(u));
    return u;
}
// Accepts every bit pattern, including NaN and infinity, so callers test the result; the
// dispatcher refuses parameter values that are not finite.
inline float bitsFloat(uint32_t u) {
    float f;
    std::memcpy(&f, &u, sizeof(f));
    return f;
}
inline FFMixed mixedFloat(float f) { return mixedUInt(floatBits(f)); }

using PlugMainFn = FFMixed(FFGL_CALL*)(uint32_t functionCode, FFMixed inputValue, void* instanceID);
using LogFn = void (*)(char* text);
using SetLogCallbackFn = void(FFGL_CALL*)(LogFn);

constexpr uint32_t kSuccess = 0;
// Read as a float this is NaN, so it cannot pass for a finite value. Read as a 64-bit pointer it
// is not null, so a caller must compare with this code before using a returned pointer.
constexpr uint32_t kFailure = 0xFFFFFFFFu;
constexpr uint32_t kTrue = 1;
constexpr uint32_t kFalse = 0;
constexpr uint32_t kSupported = 1;
constexpr uint32_t kUnsupported = 0;

// These numbers are the protocol itself. The gaps, such as 24 to 30, must stay, and no entry may
// be renumbered.
enum FunctionCode : uint32_t {
    FF_GET_INFO = 0,
    FF_INITIALISE = 1,  // old CPU interface
    FF_DEINITIALISE = 2,
    FF_PROCESS_FRAME = 3,  // old CPU interface
    FF_GET_NUM_PARAMETERS = 4,
    FF_GET_PARAMETER_NAME = 5,
    FF_GET_PARAMETER_DEFAULT = 6,
    FF_GET_PARAMETER_DISPLAY = 7,
    FF_SET_PARAMETER = 8,
    // Takes the parameter index directly in the union, whereas setting a parameter takes a pointer
    // to a record.
    FF_GET_PARAMETER = 9,
    FF_GET_PLUGIN_CAPS = 10,
    FF_INSTANTIATE = 11,    // old CPU interface
    FF_DEINSTANTIATE = 12,  // old CPU interface
    FF_GET_EXTENDED_INFO = 13,
    FF_PROCESS_FRAME_COPY = 14,  // old CPU interface
    FF_GET_PARAMETER_TYPE = 15,
    FF_GET_INPUT_STATUS = 16,
    FF_PROCESS_OPENGL = 17,
    FF_INSTANTIATE_GL = 18,
    FF_DEINSTANTIATE_GL = 19,
    // The input points to a double; the time does not travel in the union.
    FF_SET_TIME = 20,
    FF_CONNECT = 21,
    FF_DISCONNECT = 22,
    FF_RESIZE = 23,
    FF_GET_NUM_PARAMETER_ELEMENTS = 31,
    FF_GET_PARAMETER_USAGE = 32,
    FF_GET_PLUGIN_SHORT_NAME = 33,
    FF_INITIALISE_V2 = 34,
    FF_GET_PARAMETER_ELEMENT_NAME = 35,
    FF_GET_PARAMETER_ELEMENT_VALUE = 36,
    FF_SET_PARAMETER_ELEMENT_VALUE = 37,
    FF_SET_BEATINFO = 38,
    FF_SET_HOSTINFO = 39,
    FF_SET_SAMPLERATE = 40,
    FF_GET_RANGE = 41,
    FF_GET_THUMBNAIL = 42,
    FF_GET_PARAMETER_VISIBILITY = 45,
    FF_GET_PARAMETER_EVENTS = 46,
    FF_GET_NUM_ELEMENT_SEPARATORS = 47,
    FF_GET_SEPARATOR_ELEMENT_INDEX = 48,
    FF_ENABLE_PLUGIN_CAP = 49,
    FF_GET_PARAM_GROUP = 50,
    FF_GET_PARAM_DISPLAY_NAME = 51,
};

enum PluginType : uint32_t { FF_EFFECT = 0, FF_SOURCE = 1, FF_MIXER = 2 };

enum Capability : uint32_t {
    FF_CAP_SET_TIME = 5,
    FF_CAP_MINIMUM_INPUT_FRAMES = 10,
    FF_CAP_MAXIMUM_INPUT_FRAMES = 11,
    FF_CAP_TOP_LEFT_TEXTURE_ORIENTATION = 16,
};

enum ParameterType : uint32_t {
    FF_TYPE_BOOLEAN = 0,
    FF_TYPE_EVENT = 1,
    FF_TYPE_STANDARD = 10,
    FF_TYPE_OPTION = 11,
    FF_TYPE_BUFFER = 12,
    FF_TYPE_INTEGER = 13,
    FF_TYPE_FILE = 14,
    FF_TYPE_TEXT = 100,
};

enum InputStatus : uint32_t { FF_INPUT_NOT_IN_USE = 0, FF_INPUT_IN_USE = 1 };

// Records, in field order with natural alignment.
struct PluginInfoStruct {
    uint32_t APIMajorVersion;
    uint32_t APIMinorVersion;
    char PluginUniqueID[4];  // no terminator
    char PluginName[16];     // terminated only when shorter
    uint32_t PluginType;
};
// 4 + 4 + 4 + 16 + 4 bytes, with no padding.
static_assert(sizeof(PluginInfoStruct) == 32, "information record layout");

// On 64-bit, four bytes of padding follow the data size so that the last pointer is aligned,
// making 40 bytes in all.
struct PluginExtendedInfoStruct {
    uint32_t PluginMajorVersion;
    uint32_t PluginMinorVersion;
    const char* Description;
    const char* About;
    uint32_t FreeFrameExtendedDataSize;
    void* FreeFrameExtendedDataBlock;
};

struct FFGLViewportStruct {
    uint32_t x;
    uint32_t y;
    uint32_t width;
    uint32_t height;
};

// The image may fill only part of the texture: Width / HardwareWidth is the share used across.
struct FFGLTextureStruct {
    uint32_t Width;
    uint32_t Height;
    uint32_t HardwareWidth;
    uint32_t HardwareHeight;
    uint32_t Handle;  // GL texture name
};

struct ProcessOpenGLStruct {
    uint32_t numInputTextures;
    // An array of pointers to records; the dispatcher refuses a frame with a null among the inputs
    // the plug-in needs.
    FFGLTextureStruct** inputTextures;
    uint32_t HostFBO;
};

struct SetParameterStruct {
    uint32_t ParameterNumber;
    // Carries float bits in UIntValue, which the dispatcher decodes with bitsFloat.
    FFMixed NewParameterValue;
};

struct GetParameterElementNameStruct {
    uint32_t ParameterNumber;
    uint32_t ElementNumber;
};

struct GetParameterElementValueStruct {
    uint32_t ParameterNumber;
    uint32_t ElementNumber;
};

struct SetParameterElementValueStruct {
    uint32_t ParameterNumber;
    uint32_t ElementNumber;
    FFMixed NewParameterValue;
};

struct SetBeatinfoStruct {
    float bpm;
    float barPhase;
};

struct SetHostinfoStruct {
    const char* name;
    const char* version;
};

struct RangeStruct {
    float min;
    float max;
};

// Goes both ways: the host fills in the parameter number and the plug-in writes the range.
struct GetRangeStruct {
    uint32_t parameterNumber;
    RangeStruct range;
};

struct GetThumbnailStruct {
    uint32_t width;
    uint32_t height;
    void* rgbaPixelBuffer;
};

// Declared without a body, which is enough for the pointer below.
struct ParamEventStruct;
struct GetParamEventsStruct {
    uint32_t numEvents;
    ParamEventStruct* events;
};

// The host owns the buffer. The dispatcher copies at most maxToWrite bytes and adds no terminator:
// "Gutter" with room for 4 leaves "Gutt".
struct GetStringStruct {
    char* address;
    uint32_t maxToWrite;
};

// The dispatcher reads this record for display names as well as for groups.
struct GetParamGroupStruct {
    uint32_t parameterNumber;
    GetStringStruct stringBuffer;
};

}  // namespace ffgl

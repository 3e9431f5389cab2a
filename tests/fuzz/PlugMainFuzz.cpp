// libFuzzer target over Oru Print's plugMain, linked in, on a real headless
// GL context: each input is a sequence of host calls decoded from its bytes.
// Function codes known and unknown; instance handles live, stale (deleted
// earlier in the input), foreign or null; records null or filled with any
// values, NaN and infinities included; strings of any bytes; viewports from 0
// to past any texture; frames drawn at a few pixels. Whatever the bytes, the
// plug-in must neither crash nor trip a sanitizer nor leave a GL error
// pending after a call (a host's queue may only hold the host's). Instances an input makes
// are deleted at its end, so inputs do not depend on each other. One
// instance the inputs never see stays for the whole run, as a host's first
// layer would: the effect's programs stay compiled, so an input's instances
// cost milliseconds instead of a second of shader compiles each.
//
// ORU_FUZZ_FRAMES=0 skips the process calls (a frame of the effect costs
// tens of milliseconds on a software rasteriser; everything else, microseconds).
#include "HeadlessGL.h"
#include "ffgl/FFGLAbi.h"

#include <GL/glew.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace ffgl;

extern "C" FFMixed plugMain(uint32_t functionCode, FFMixed inputValue, void* instanceID);
extern "C" void SetLogCallback(LogFn log);

namespace {

// Enough to reach every path of a call and the bookkeeping between calls,
// small enough to keep inputs fast.
constexpr size_t kMaxCalls = 48;
constexpr int kMaxInstances = 3;
constexpr int kMaxFrames = 2;
constexpr uint32_t kTinySide = 8;
constexpr uint32_t kInputSide = 4;

const uint32_t kKnownCodes[] = {
    FF_GET_INFO, FF_INITIALISE, FF_DEINITIALISE, FF_PROCESS_FRAME, FF_GET_NUM_PARAMETERS, FF_GET_PARAMETER_NAME,
    FF_GET_PARAMETER_DEFAULT, FF_GET_PARAMETER_DISPLAY, FF_SET_PARAMETER, FF_GET_PARAMETER, FF_GET_PLUGIN_CAPS,
    FF_INSTANTIATE, FF_DEINSTANTIATE, FF_GET_EXTENDED_INFO, FF_PROCESS_FRAME_COPY, FF_GET_PARAMETER_TYPE,
    FF_GET_INPUT_STATUS, FF_PROCESS_OPENGL, FF_INSTANTIATE_GL, FF_DEINSTANTIATE_GL, FF_SET_TIME, FF_CONNECT,
    FF_DISCONNECT, FF_RESIZE, FF_GET_NUM_PARAMETER_ELEMENTS, FF_GET_PARAMETER_USAGE, FF_GET_PLUGIN_SHORT_NAME,
    FF_GET_PARAMETER_ELEMENT_NAME, FF_GET_PARAMETER_ELEMENT_VALUE, FF_SET_PARAMETER_ELEMENT_VALUE, FF_SET_BEATINFO,
    FF_SET_HOSTINFO, FF_SET_SAMPLERATE, FF_GET_RANGE, FF_GET_THUMBNAIL, FF_GET_PARAMETER_VISIBILITY,
    FF_GET_PARAMETER_EVENTS, FF_GET_NUM_ELEMENT_SEPARATORS, FF_GET_SEPARATOR_ELEMENT_INDEX, FF_ENABLE_PLUGIN_CAP,
    FF_GET_PARAM_GROUP, FF_GET_PARAM_DISPLAY_NAME, FF_INITIALISE_V2};

// The calls a host makes most, drawn more often so that inputs reach frames.
const uint32_t kCommonCodes[] = {FF_INSTANTIATE_GL, FF_PROCESS_OPENGL, FF_SET_PARAMETER, FF_GET_PARAMETER_DISPLAY,
                                 FF_RESIZE,         FF_SET_TIME,       FF_SET_BEATINFO,  FF_DEINSTANTIATE_GL};

void ignoreLog(char*) {}

// The host's error queue is its own: a call may leave nothing in it. The
// harness makes no GL error of its own, so whatever is pending came from the
// plug-in. Aborting makes libFuzzer keep the input.
void requireNoPendingError(uint32_t code) {
    const GLenum error = glGetError();
    if (error == GL_NO_ERROR) return;
    std::fprintf(stderr, "plugmain_fuzz: GL error 0x%04x left pending by plugMain code %u\n", error, code);
    std::abort();
}

// What the host side keeps for the whole run: the context, an input
// texture and the framebuffer the plug-in draws into.
struct Host {
    std::unique_ptr<oruhost::HeadlessGL> gl;
    GLuint input = 0;
    GLuint output = 0;
    GLuint fbo = 0;
    bool frames = true;
    // What the inputs got the plug-in to do, printed at the end of a run.
    long long made = 0;
    long long drawn = 0;
};
Host* gHost = nullptr;

void printCounts() {
    std::fprintf(stderr, "plugmain_fuzz: %lld instances made, %lld frames drawn\n", gHost->made, gHost->drawn);
}

GLuint texture(GLsizei side) {
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    std::vector<uint8_t> texels(static_cast<size_t>(side * side * 4), 128);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, side, side, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return name;
}

float anyFloat(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange(0, 7)) {
    case 0: return std::numeric_limits<float>::quiet_NaN();
    case 1: return std::numeric_limits<float>::infinity();
    case 2: return -std::numeric_limits<float>::infinity();
    case 3: return std::numeric_limits<float>::denorm_min();
    case 4: return in.ConsumeFloatingPoint<float>();  // any magnitude
    default: return in.ConsumeFloatingPointInRange(-2.0f, 2.0f);  // around the ranges
    }
}

uint32_t anySide(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange(0, 5)) {
    case 0: return 0;
    case 1: return in.ConsumeIntegral<uint32_t>();
    case 2: return in.ConsumeIntegralInRange<uint32_t>(1, 100000);
    default: return in.ConsumeIntegralInRange<uint32_t>(1, kTinySide);
    }
}

// Everything one input owns: instances and the records it handed out (kept
// until the input ends, as a host's memory would be).
class Session {
public:
    explicit Session(FuzzedDataProvider& in) : in_(in) {}
    ~Session() {
        for (void* handle : live_) {
            plugMain(FF_DEINSTANTIATE_GL, mixedPtr(nullptr), handle);
            requireNoPendingError(FF_DEINSTANTIATE_GL);
        }
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }

    void call() {
        uint32_t code = 0;
        switch (in_.ConsumeIntegralInRange(0, 3)) {
        case 0: code = in_.ConsumeIntegral<uint32_t>(); break;
        case 1: code = in_.PickValueInArray(kCommonCodes); break;
        default: code = in_.PickValueInArray(kKnownCodes); break;
        }
        void* handle = pickHandle();
        FFMixed input = pickInput(code);
        if (code == FF_PROCESS_OPENGL && input.PointerValue) {
            if (!gHost->frames || frames_ >= kMaxFrames) return;
            ++frames_;
            glBindFramebuffer(GL_FRAMEBUFFER, gHost->fbo);
        }
        if (code == FF_INSTANTIATE_GL && static_cast<int>(live_.size()) >= kMaxInstances) return;
        const FFMixed out = plugMain(code, input, handle);
        requireNoPendingError(code);
        if (code == FF_PROCESS_OPENGL) glBindFramebuffer(GL_FRAMEBUFFER, 0);
        if (code == FF_INSTANTIATE_GL && out.UIntValue != kFailure && out.PointerValue) {
            live_.push_back(out.PointerValue);
            ++gHost->made;
        }
        if (code == FF_PROCESS_OPENGL && out.UIntValue == kSuccess) ++gHost->drawn;
        if (code == FF_DEINSTANTIATE_GL && out.UIntValue == kSuccess) retire(handle);
        readResult(code, out);
    }

private:
    void* pickHandle() {
        switch (in_.ConsumeIntegralInRange(0, 7)) {
        case 0: return nullptr;
        case 1: return stale_.empty() ? nullptr : stale_[in_.ConsumeIntegralInRange<size_t>(0, stale_.size() - 1)];
        case 2: return &frames_;  // memory the plug-in never handed out
        case 3: return reinterpret_cast<void*>(static_cast<uintptr_t>(in_.ConsumeIntegral<uint64_t>() | 1));
        default: return live_.empty() ? nullptr : live_[in_.ConsumeIntegralInRange<size_t>(0, live_.size() - 1)];
        }
    }

    void retire(void* handle) {
        live_.erase(std::remove(live_.begin(), live_.end(), handle), live_.end());
        stale_.push_back(handle);
    }

    template <typename T>
    T* keep(const T& record) {
        records_.push_back(std::make_unique<Block>(sizeof(T)));
        std::memcpy(records_.back()->data(), &record, sizeof(T));
        return reinterpret_cast<T*>(records_.back()->data());
    }

    // A string of any bytes, terminated.
    const char* text() {
        texts_.push_back(in_.ConsumeRandomLengthString(64));
        return texts_.back().c_str();
    }

    FFMixed pickInput(uint32_t code) {
        // A third of record-taking calls get no record at all.
        const bool null = in_.ConsumeIntegralInRange(0, 2) == 0;
        switch (code) {
        case FF_INSTANTIATE_GL:
        case FF_RESIZE: {
            if (null) return mixedPtr(nullptr);
            FFGLViewportStruct vp{in_.ConsumeIntegral<uint32_t>(), in_.ConsumeIntegral<uint32_t>(), anySide(in_),
                                  anySide(in_)};
            return mixedPtr(keep(vp));
        }
        case FF_PROCESS_OPENGL: return null ? mixedPtr(nullptr) : mixedPtr(frame());
        case FF_SET_PARAMETER: {
            if (null) return mixedPtr(nullptr);
            SetParameterStruct r{};
            r.ParameterNumber = index();
            r.NewParameterValue = in_.ConsumeBool() ? mixedFloat(anyFloat(in_)) : mixedPtr(text());
            return mixedPtr(keep(r));
        }
        case FF_SET_PARAMETER_ELEMENT_VALUE: {
            if (null) return mixedPtr(nullptr);
            SetParameterElementValueStruct r{index(), index(), mixedFloat(anyFloat(in_))};
            return mixedPtr(keep(r));
        }
        case FF_GET_PARAMETER_ELEMENT_NAME:
        case FF_GET_PARAMETER_ELEMENT_VALUE: {
            if (null) return mixedPtr(nullptr);
            GetParameterElementNameStruct r{index(), index()};
            return mixedPtr(keep(r));
        }
        case FF_GET_RANGE: {
            if (null) return mixedPtr(nullptr);
            GetRangeStruct r{index(), {anyFloat(in_), anyFloat(in_)}};
            return mixedPtr(keep(r));
        }
        case FF_GET_PARAM_GROUP:
        case FF_GET_PARAM_DISPLAY_NAME: {
            if (null) return mixedPtr(nullptr);
            // The buffer is exactly as long as the host says, so writing past it shows.
            const uint32_t size = in_.ConsumeIntegralInRange<uint32_t>(0, 64);
            GetParamGroupStruct r{index(), {nullptr, size}};
            if (size && in_.ConsumeIntegralInRange(0, 7) != 0) {
                records_.push_back(std::make_unique<Block>(size));
                r.stringBuffer.address = records_.back()->data();
            }
            return mixedPtr(keep(r));
        }
        case FF_SET_TIME: {
            if (null) return mixedPtr(nullptr);
            const double t = in_.ConsumeBool() ? static_cast<double>(anyFloat(in_)) : in_.ConsumeFloatingPoint<double>();
            return mixedPtr(keep(t));
        }
        case FF_SET_BEATINFO: {
            if (null) return mixedPtr(nullptr);
            SetBeatinfoStruct r{anyFloat(in_), anyFloat(in_)};
            return mixedPtr(keep(r));
        }
        case FF_SET_HOSTINFO: {
            if (null) return mixedPtr(nullptr);
            SetHostinfoStruct r{in_.ConsumeBool() ? text() : nullptr, in_.ConsumeBool() ? text() : nullptr};
            return mixedPtr(keep(r));
        }
        case FF_GET_PARAMETER_EVENTS: {
            if (null) return mixedPtr(nullptr);
            GetParamEventsStruct r{in_.ConsumeIntegral<uint32_t>(), nullptr};
            return mixedPtr(keep(r));
        }
        case FF_GET_THUMBNAIL: {
            if (null) return mixedPtr(nullptr);
            GetThumbnailStruct r{anySide(in_), anySide(in_), nullptr};
            return mixedPtr(keep(r));
        }
        default:
            // Codes taking a number (an index, a cap) or nothing.
            return mixedUInt(in_.ConsumeBool() ? index() : in_.ConsumeIntegral<uint32_t>());
        }
    }

    uint32_t index() {
        return in_.ConsumeBool() ? in_.ConsumeIntegralInRange<uint32_t>(0, 40) : in_.ConsumeIntegral<uint32_t>();
    }

    // Inputs: none, the real texture as it is, the real texture with any
    // stated sizes, a name that is no texture, or a null entry.
    ProcessOpenGLStruct* frame() {
        const uint32_t count = in_.ConsumeIntegralInRange<uint32_t>(0, 3);
        ProcessOpenGLStruct r{count, nullptr, gHost->fbo};
        if (count && in_.ConsumeIntegralInRange(0, 7) != 0) {
            records_.push_back(std::make_unique<Block>(sizeof(FFGLTextureStruct*) * count));
            auto** list = reinterpret_cast<FFGLTextureStruct**>(records_.back()->data());
            for (uint32_t i = 0; i < count; ++i) {
                const int kind = in_.ConsumeIntegralInRange(0, 7);
                if (kind == 0) {
                    list[i] = nullptr;
                    continue;
                }
                if (kind > 2) {
                    list[i] = keep(FFGLTextureStruct{kInputSide, kInputSide, kInputSide, kInputSide, gHost->input});
                    continue;
                }
                const uint32_t w = anySide(in_);
                const uint32_t h = anySide(in_);
                const uint32_t hwW = in_.ConsumeBool() ? w : anySide(in_);
                const uint32_t hwH = in_.ConsumeBool() ? h : anySide(in_);
                const uint32_t name = in_.ConsumeIntegralInRange(0, 7) == 0 ? in_.ConsumeIntegral<uint32_t>()
                                                                            : gHost->input;
                list[i] = keep(FFGLTextureStruct{w, h, hwW, hwH, name});
            }
            r.inputTextures = list;
        }
        return keep(r);
    }

    // Reads what the plug-in handed back as a host would: strings to their
    // end, the records it filled.
    void readResult(uint32_t code, FFMixed out) {
        const bool pointer = out.UIntValue != kFailure && out.PointerValue;
        const bool text = code == FF_GET_PARAMETER_NAME || code == FF_GET_PARAMETER_DISPLAY ||
                          code == FF_GET_PARAMETER_ELEMENT_NAME;
        if (text && pointer) {
            volatile size_t n = std::strlen(static_cast<const char*>(out.PointerValue));
            (void)n;
        }
        if (code == FF_GET_INFO && pointer) {
            PluginInfoStruct info;
            std::memcpy(&info, out.PointerValue, sizeof(info));
        }
        if (code == FF_GET_EXTENDED_INFO && pointer) {
            const auto* info = static_cast<const PluginExtendedInfoStruct*>(out.PointerValue);
            if (info->Description) {
                volatile size_t n = std::strlen(info->Description);
                (void)n;
            }
        }
    }

    class Block {
    public:
        explicit Block(size_t size) : bytes_(new char[size ? size : 1]()) {}
        char* data() { return bytes_.get(); }

    private:
        std::unique_ptr<char[]> bytes_;
    };

    FuzzedDataProvider& in_;
    std::vector<void*> live_;
    std::vector<void*> stale_;
    std::vector<std::unique_ptr<Block>> records_;
    std::deque<std::string> texts_;  // stays put as strings are added: the plug-in holds their pointers
    int frames_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static Host host;
    std::string error;
    host.gl = oruhost::HeadlessGL::create(error);
    if (!host.gl) {
        std::fprintf(stderr, "plugmain_fuzz: no GL context: %s\n", error.c_str());
        std::abort();
    }
    const char* frames = std::getenv("ORU_FUZZ_FRAMES");
    host.frames = !frames || std::strcmp(frames, "0") != 0;
    host.input = texture(static_cast<GLsizei>(kInputSide));
    host.output = texture(static_cast<GLsizei>(kTinySide));
    glGenFramebuffers(1, &host.fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, host.fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, host.output, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, static_cast<GLsizei>(kTinySide), static_cast<GLsizei>(kTinySide));
    gHost = &host;
    SetLogCallback(ignoreLog);
    plugMain(FF_INITIALISE_V2, mixedPtr(nullptr), nullptr);
    const FFGLViewportStruct viewport{0, 0, kTinySide, kTinySide};
    const FFMixed anchor = plugMain(FF_INSTANTIATE_GL, mixedPtr(&viewport), nullptr);
    requireNoPendingError(FF_INSTANTIATE_GL);
    if (anchor.UIntValue == kFailure || !anchor.PointerValue) {
        std::fprintf(stderr, "plugmain_fuzz: the plug-in refused its first instance\n");
        std::abort();
    }
    std::atexit(printCounts);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    Session session(in);
    for (size_t k = 0; k < kMaxCalls && in.remaining_bytes() > 0; ++k) session.call();
    return 0;
}

// OruDirty: a raw FFGL 2 effect written straight on the binary boundary, that
// breaks one rule on request so the host's checks can be seen to catch it.
// The environment variable ORU_DIRTY_MODE picks the rule (read on every call,
// so a test can switch it between calls); unset or "clean" keeps every rule,
// "copy" is an exact pass-through, "clock" draws the host's time, bar
// phase and tempo as a colour, "leak" keeps its GL objects when an instance
// goes, "leak-frames" keeps 16 KiB of memory from every frame, "crash"
// aborts in the process call and "hitch" takes 300 ms over the first frame
// after "Tint" turns "Cool", as a driver compiling a program late would.
//
// The clean effect inverts the premultiplied colour (rgb' = a - rgb) with a
// gain and a tint, so its output is neither flat nor the input.
#include "ffgl/FFGLAbi.h"

#include <GL/glew.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace ffgl;

namespace {

// A null from getenv becomes "clean" before the string is built. A name that no comparison
// matches, such as a typo, behaves like "clean".
std::string mode() {
    const char* m = std::getenv("ORU_DIRTY_MODE");
    return m ? m : "clean";
}

struct ParameterDef {
    const char* name;
    const char* displayName;
    uint32_t type;
    float defaultValue;
    float min;
    float max;
};

// Row order is the parameter number the host uses: process reads values[0], [1] and [2] as gain,
// tint and invert, and the element queries in dispatch compare against 1 for "Tint". Moving or
// inserting a row means changing those places too.
const ParameterDef kParameters[] = {
    {"Gain_Level", "Gain Level", FF_TYPE_STANDARD, 1.0f, 0.0f, 2.0f},
    {"Tint", "Tint", FF_TYPE_OPTION, 0.0f, 0.0f, 2.0f},
    {"Invert", "Invert", FF_TYPE_BOOLEAN, 1.0f, 0.0f, 1.0f},
};
// Bounds validIndex and sizes Instance::values, so it has to equal the number of rows above.
constexpr uint32_t kParameterCount = 3;
const char* const kTintLabels[] = {"Neutral", "Warm", "Cool"};
constexpr uint32_t kTintCount = 3;

PluginInfoStruct gInfo = {2, 1, {'O', 'R', 'D', 'T'}, "Oru Dirty", FF_EFFECT};
PluginExtendedInfoStruct gExtended = {1, 0, "Test plug-in that breaks one host rule on request", "", 0, nullptr};
LogFn gLog = nullptr;

// Draws without vertex data: gl_VertexID 0, 1 and 2 give p = (0,0), (2,0) and (0,2), hence corners
// (-1,-1), (3,-1) and (-1,3). That one triangle covers the whole viewport, and uv runs from 0 to 1
// across the part that shows.
const char* kVertex = R"(#version 410 core
out vec2 uv;
void main() {
    vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    uv = p;
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";

// Works on premultiplied colour, so the final clamp stops at alpha instead of 1. With alpha 0.5, a
// channel of 0.2 inverts to 0.3, a gain of 2 makes 0.6, and the clamp brings it back to 0.5. The
// looks other than 0 return before the clamp.
const char* kFragment = R"(#version 410 core
in vec2 uv;
out vec4 color;
uniform sampler2D inputTexture;
uniform vec2 maxUV;
uniform float gain;
uniform int tint;
uniform int invert;
uniform int look;  // 0 effect, 1 copy, 2 NaN, 3 flat, 4 colour above alpha, 5 clock
uniform vec3 clock;  // time, bar phase, bpm / 1000
void main() {
    vec4 c = texture(inputTexture, uv * maxUV);
    if (look == 5) { color = vec4(fract(clock.x), clock.y, clock.z, 1.0); return; }
    if (look == 1) { color = c; return; }
    if (look == 2) { color = vec4(intBitsToFloat(0x7fc00000)); return; }
    if (look == 3) { color = vec4(0.2, 0.3, 0.4, 1.0); return; }
    if (look == 4) { color = vec4(0.8, 0.8, 0.8, 0.5); return; }
    vec3 rgb = invert != 0 ? c.a - c.rgb : c.rgb;
    if (tint == 1) rgb *= vec3(1.0, 0.8, 0.6);
    if (tint == 2) rgb *= vec3(0.6, 0.8, 1.0);
    color = vec4(clamp(rgb * gain, 0.0, c.a), c.a);
}
)";

// State of one effect instance; its address is the id handed to the host. A GL name of 0 means not
// made yet, so releaseGL also works after an initGL that stopped half way.
struct Instance {
    float values[kParameterCount] = {kParameters[0].defaultValue, kParameters[1].defaultValue,
                                     kParameters[2].defaultValue};
    FFGLViewportStruct viewport{};
    double time = 0.0;
    float bpm = 120.0f;
    float barPhase = 0.0f;
    GLuint program = 0;
    GLuint vao = 0;
    // This texture and the sampler, buffer and framebuffer below take no part in the drawing;
    // breakRule needs them as something to leave bound.
    GLuint spareTexture = 0;
    GLuint sampler = 0;
    GLuint buffer = 0;
    GLuint framebuffer = 0;
    // FF_GET_PARAMETER_DISPLAY returns a pointer into this, so the text must outlive the call; the
    // next display query on the same instance overwrites it.
    char display[32] = {};
    float tintDrawn = 0.0f;
};

std::set<Instance*> gInstances;

// Looks the id up by address alone and dereferences nothing, so a null or unregistered id yields
// null instead of a read of foreign memory.
Instance* live(void* p) {
    auto* i = static_cast<Instance*>(p);
    return gInstances.count(i) ? i : nullptr;
}

GLuint compile(GLenum type, const char* source) {
    GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

// Needs the host's GL context current. On failure the names stored so far stay in inst, and the
// caller has to run releaseGL before dropping it.
bool initGL(Instance& inst) {
    glewExperimental = GL_TRUE;
    const GLenum status = glewInit();
    if (status != GLEW_OK && status != 4) return false;  // 4: no GLX display under EGL, entry points loaded
    // glewInit itself can raise a GL error in a core context. Reading until GL_NO_ERROR clears
    // each pending flag, so the host does not put it down to the plug-in.
    while (glGetError() != GL_NO_ERROR) {
    }
    GLuint vs = compile(GL_VERTEX_SHADER, kVertex);
    GLuint fs = compile(GL_FRAGMENT_SHADER, kFragment);
    if (!vs || !fs) return false;
    inst.program = glCreateProgram();
    glAttachShader(inst.program, vs);
    glAttachShader(inst.program, fs);
    glLinkProgram(inst.program);
    // An attached shader is just marked here and goes with its program, so inst keeps no shader
    // names. In "leak" mode the surviving program is what keeps both shaders alive.
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint linked = 0;
    glGetProgramiv(inst.program, GL_LINK_STATUS, &linked);
    if (!linked) return false;
    // A core profile refuses to draw without a bound vertex array, even though the vertex shader
    // reads no attributes.
    glGenVertexArrays(1, &inst.vao);
    glGenTextures(1, &inst.spareTexture);
    glGenSamplers(1, &inst.sampler);
    glGenBuffers(1, &inst.buffer);
    glGenFramebuffers(1, &inst.framebuffer);
    return true;
}

void releaseGL(Instance& inst) {
    if (inst.program) glDeleteProgram(inst.program);
    if (inst.vao) glDeleteVertexArrays(1, &inst.vao);
    if (inst.spareTexture) glDeleteTextures(1, &inst.spareTexture);
    if (inst.sampler) glDeleteSamplers(1, &inst.sampler);
    if (inst.buffer) glDeleteBuffers(1, &inst.buffer);
    if (inst.framebuffer) glDeleteFramebuffers(1, &inst.framebuffer);
}

// Leaves exactly one rule broken, after an otherwise clean frame.
void breakRule(Instance& inst, const std::string& m) {
    if (m == "program") glUseProgram(inst.program);
    // Goes back to unit 0 after binding, so that the binding on unit 5 is the sole difference and
    // not the active unit too.
    if (m == "texture5") {
        glActiveTexture(GL_TEXTURE5);
        glBindTexture(GL_TEXTURE_2D, inst.spareTexture);
        glActiveTexture(GL_TEXTURE0);
    }
    if (m == "active-unit") glActiveTexture(GL_TEXTURE3);
    if (m == "sampler") glBindSampler(2, inst.sampler);
    if (m == "vao") glBindVertexArray(inst.vao);
    if (m == "array-buffer") glBindBuffer(GL_ARRAY_BUFFER, inst.buffer);
    if (m == "blend") glEnable(GL_BLEND);
    if (m == "blend-func") glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    if (m == "blend-equation") glBlendEquation(GL_MAX);
    if (m == "depth-test") glEnable(GL_DEPTH_TEST);
    if (m == "depth-mask") glDepthMask(GL_FALSE);
    if (m == "depth-func") glDepthFunc(GL_LEQUAL);
    if (m == "cull") glEnable(GL_CULL_FACE);
    if (m == "front-face") glFrontFace(GL_CW);
    if (m == "polygon-mode") glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    if (m == "colour-mask") glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
    if (m == "scissor") glEnable(GL_SCISSOR_TEST);
    if (m == "stencil") glEnable(GL_STENCIL_TEST);
    if (m == "srgb") glEnable(GL_FRAMEBUFFER_SRGB);
    if (m == "framebuffer") glBindFramebuffer(GL_FRAMEBUFFER, inst.framebuffer);
    if (m == "read-framebuffer") glBindFramebuffer(GL_READ_FRAMEBUFFER, inst.framebuffer);
    if (m == "viewport") glViewport(0, 0, 7, 5);
    if (m == "pixel-store") glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (m == "gl-error") glEnable(0x0BADu);
}

// Draws into whatever framebuffer and viewport the host has bound, since it sets neither. The mode
// is read once, so one value governs the whole frame. A frame that leaves state behind still
// answers kSuccess; the host has to notice.
FFMixed process(Instance& inst, const ProcessOpenGLStruct* record) {
    const std::string m = mode();
    if (m == "process-fails") return mixedUInt(kFailure);
    if (m == "crash") std::abort();
    if (m == "leak-frames") {
        // Written to, so the pages are really taken.
        static std::vector<std::unique_ptr<char[]>> kept;
        kept.push_back(std::make_unique<char[]>(16 << 10));
        std::memset(kept.back().get(), 1, 16 << 10);
    }
    // 1.5 is half way between "Warm" at 1 and "Cool" at 2. Going from 0 to 2 sleeps once, as
    // tintDrawn then becomes 2; a new instance starts at 0, so a first frame in "Cool" sleeps too.
    if (m == "hitch" && inst.values[1] > 1.5f && inst.tintDrawn < 1.5f)
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    inst.tintDrawn = inst.values[1];
    if (m == "log" && gLog) {
        char text[] = "frame drawn\n";
        gLog(text);
    }
    // Tested before the first GL call, so a refused frame leaves the context as the host had it.
    // The order matters: each test guards the pointer that the next one reads.
    if (!record || record->numInputTextures < 1 || !record->inputTextures || !record->inputTextures[0])
        return mixedUInt(kFailure);
    const FFGLTextureStruct& input = *record->inputTextures[0];
    int look = 0;
    if (m == "copy") look = 1;
    if (m == "nan") look = 2;
    if (m == "flat") look = 3;
    if (m == "above-alpha") look = 4;
    if (m == "clock") look = 5;

    glUseProgram(inst.program);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, input.Handle);
    glUniform1i(glGetUniformLocation(inst.program, "inputTexture"), 0);
    // The picture may fill just part of its texture: 640 wide in a hardware width of 1024 gives
    // 0.625, and uv 1.0 then lands on the picture's edge instead of in the padding.
    glUniform2f(glGetUniformLocation(inst.program, "maxUV"),
                static_cast<float>(input.Width) / static_cast<float>(input.HardwareWidth),
                static_cast<float>(input.Height) / static_cast<float>(input.HardwareHeight));
    glUniform1f(glGetUniformLocation(inst.program, "gain"), inst.values[0]);
    // The cast truncates, so adding 0.5 rounds to the nearest option: 0.9 becomes 1.4 and then 1.
    glUniform1i(glGetUniformLocation(inst.program, "tint"), static_cast<GLint>(inst.values[1] + 0.5f));
    glUniform1i(glGetUniformLocation(inst.program, "invert"), inst.values[2] > 0.5f ? 1 : 0);
    glUniform1i(glGetUniformLocation(inst.program, "look"), look);
    // Scaled to fit a colour channel: 90 bpm is sent as 0.09. The shader takes the fraction of the
    // time, so 2.25 s shows as 0.25.
    glUniform3f(glGetUniformLocation(inst.program, "clock"), static_cast<float>(inst.time), inst.barPhase,
                inst.bpm / 1000.0f);
    glBindVertexArray(inst.vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    // Puts the bindings back to 0 and leaves unit 0 active, as the host's context contract
    // expects. This has to come before breakRule, or it would undo what that leaves behind.
    glBindVertexArray(0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glUseProgram(0);

    breakRule(inst, m);
    return mixedUInt(kSuccess);
}

bool validIndex(uint32_t i) { return i < kParameterCount; }

// Lets dispatch tell codes that need a live instance from unknown ones before it looks at the id.
// A code handled in dispatch's second switch must be listed here too.
bool isInstanceCode(uint32_t code) {
    switch (code) {
    case FF_DEINSTANTIATE_GL:
    case FF_PROCESS_OPENGL:
    case FF_SET_PARAMETER:
    case FF_GET_PARAMETER:
    case FF_GET_PARAMETER_DISPLAY:
    case FF_GET_PARAM_DISPLAY_NAME:
    case FF_GET_INPUT_STATUS:
    case FF_SET_TIME:
    case FF_SET_BEATINFO:
    case FF_SET_HOSTINFO:
    case FF_RESIZE:
    case FF_CONNECT:
    case FF_DISCONNECT: return true;
    default: return false;
    }
}

// Answers in two stages: codes about the plug-in return from the first switch without looking at
// instanceId, and instance codes fall out of it to the lookup and the second switch. What in
// holds, an index or a pointer, depends on the code.
FFMixed dispatch(uint32_t code, FFMixed in, void* instanceId) {
    const std::string m = mode();
    switch (code) {
    case FF_GET_INFO: return mixedPtr(&gInfo);
    case FF_GET_EXTENDED_INFO: return mixedPtr(&gExtended);
    case FF_INITIALISE_V2:
    case FF_DEINITIALISE: return mixedUInt(kSuccess);
    case FF_GET_NUM_PARAMETERS: return mixedUInt(kParameterCount);
    case FF_GET_PARAMETER_NAME:
        if (!validIndex(in.UIntValue)) return m == "null-name" ? mixedPtr(nullptr) : mixedUInt(kFailure);
        return mixedPtr(kParameters[in.UIntValue].name);
    case FF_GET_PARAMETER_TYPE:
        if (!validIndex(in.UIntValue)) return mixedUInt(kFailure);
        return mixedUInt(kParameters[in.UIntValue].type);
    case FF_GET_PARAMETER_DEFAULT:
        if (!validIndex(in.UIntValue)) return mixedUInt(kFailure);
        return mixedFloat(kParameters[in.UIntValue].defaultValue);
    case FF_GET_RANGE: {
        auto* q = static_cast<GetRangeStruct*>(in.PointerValue);
        if (!q || !validIndex(q->parameterNumber)) return mixedUInt(kFailure);
        q->range.min = kParameters[q->parameterNumber].min;
        q->range.max = kParameters[q->parameterNumber].max;
        if (m == "bad-range" && q->parameterNumber == 0) std::swap(q->range.min, q->range.max);
        return mixedUInt(kSuccess);
    }
    case FF_GET_NUM_PARAMETER_ELEMENTS:
        if (!validIndex(in.UIntValue)) return mixedUInt(kFailure);
        return mixedUInt(kParameters[in.UIntValue].type == FF_TYPE_OPTION ? kTintCount : 0);
    case FF_GET_PARAMETER_ELEMENT_NAME: {
        auto* q = static_cast<GetParameterElementNameStruct*>(in.PointerValue);
        if (!q || q->ParameterNumber != 1 || q->ElementNumber >= kTintCount) return mixedUInt(kFailure);
        return mixedPtr(kTintLabels[q->ElementNumber]);
    }
    case FF_GET_PARAMETER_ELEMENT_VALUE: {
        auto* q = static_cast<GetParameterElementValueStruct*>(in.PointerValue);
        if (!q || q->ParameterNumber != 1 || q->ElementNumber >= kTintCount) return mixedUInt(kFailure);
        return mixedFloat(static_cast<float>(q->ElementNumber));
    }
    case FF_GET_PLUGIN_CAPS:
        switch (in.UIntValue) {
        case FF_CAP_SET_TIME: return mixedUInt(kSupported);
        case FF_CAP_MINIMUM_INPUT_FRAMES:
        case FF_CAP_MAXIMUM_INPUT_FRAMES: return mixedUInt(1);
        default: return mixedUInt(kUnsupported);
        }
    case FF_INSTANTIATE_GL: {
        if (m == "refuse-instantiate" || !in.PointerValue) return mixedUInt(kFailure);
        auto* inst = new Instance();
        inst->viewport = *static_cast<const FFGLViewportStruct*>(in.PointerValue);
        if (!initGL(*inst)) {
            releaseGL(*inst);
            delete inst;
            return mixedUInt(kFailure);
        }
        gInstances.insert(inst);
        if (m == "instantiate-program") glUseProgram(inst->program);
        return mixedPtr(inst);
    }
    default:
        if (!isInstanceCode(code)) return mixedUInt(m == "unknown-code-success" ? kSuccess : kFailure);
        break;
    }

    Instance* inst = live(instanceId);
    if (!inst) return mixedUInt(kFailure);
    switch (code) {
    case FF_DEINSTANTIATE_GL:
        if (m != "leak") releaseGL(*inst);
        // Erased before the delete, so the set holds no freed address and a later call with this
        // id fails in live.
        gInstances.erase(inst);
        delete inst;
        return mixedUInt(kSuccess);
    case FF_PROCESS_OPENGL: return process(*inst, static_cast<const ProcessOpenGLStruct*>(in.PointerValue));
    case FF_SET_PARAMETER: {
        auto* r = static_cast<const SetParameterStruct*>(in.PointerValue);
        if (!r || !validIndex(r->ParameterNumber)) return mixedUInt(kFailure);
        // The value travels as the raw bits of a float: 0x3F800000 is stored as 1.0. It is not
        // limited to the parameter's range here.
        inst->values[r->ParameterNumber] = bitsFloat(r->NewParameterValue.UIntValue);
        return mixedUInt(kSuccess);
    }
    case FF_GET_PARAMETER:
        if (!validIndex(in.UIntValue)) return mixedUInt(kFailure);
        return mixedFloat(inst->values[in.UIntValue]);
    case FF_GET_PARAMETER_DISPLAY:
        if (!validIndex(in.UIntValue)) return mixedUInt(kFailure);
        std::snprintf(inst->display, sizeof(inst->display), "%.3f", static_cast<double>(inst->values[in.UIntValue]));
        return mixedPtr(inst->display);
    case FF_GET_PARAM_DISPLAY_NAME: {
        auto* q = static_cast<GetParamGroupStruct*>(in.PointerValue);
        if (!q || !validIndex(q->parameterNumber) || !q->stringBuffer.address) return mixedUInt(kFailure);
        const char* name = kParameters[q->parameterNumber].displayName;
        // Copies the shorter of the name and the buffer, without a terminator: "Gain Level" into 4
        // bytes gives "Gain".
        const size_t n = std::strlen(name) < q->stringBuffer.maxToWrite ? std::strlen(name) : q->stringBuffer.maxToWrite;
        std::memcpy(q->stringBuffer.address, name, n);
        return mixedUInt(kSuccess);
    }
    case FF_GET_INPUT_STATUS: return mixedUInt(in.UIntValue < 1 ? FF_INPUT_IN_USE : kFailure);
    case FF_SET_TIME: {
        const auto* t = static_cast<const double*>(in.PointerValue);
        if (!t) return mixedUInt(kFailure);
        inst->time = *t;
        return mixedUInt(kSuccess);
    }
    case FF_SET_BEATINFO: {
        const auto* b = static_cast<const SetBeatinfoStruct*>(in.PointerValue);
        if (!b) return mixedUInt(kFailure);
        inst->bpm = b->bpm;
        inst->barPhase = b->barPhase;
        return mixedUInt(kSuccess);
    }
    // Accepted without effect: process draws with the host's current viewport, so a resize leaves
    // nothing here to rebuild.
    case FF_SET_HOSTINFO:
    case FF_RESIZE:
    case FF_CONNECT:
    case FF_DISCONNECT: return mixedUInt(kSuccess);
    default: return mixedUInt(kFailure);
    }
}

}  // namespace

FFGL_EXPORT FFMixed FFGL_CALL plugMain(uint32_t functionCode, FFMixed inputValue, void* instanceID) {
    return dispatch(functionCode, inputValue, instanceID);
}

FFGL_EXPORT void FFGL_CALL SetLogCallback(LogFn log) { gLog = log; }

// Small third-party style FFGL 2 plug-ins written straight on plugMain, as
// frameworks other than ours answer the boundary: every parameter kind,
// empty display names ("show the name"), groups, option separators, file
// extensions and an FFT buffer. One source, several modules by ORU_THIRD_KIND:
//   0 OruKinds: an effect, rgb' = clamp(rgb * (Red, Green, Blue), 0, a), all
//     times Opacity, with one parameter of every kind;
//   1 OruMix: a mixer, mix(first, second, Mix);
//   2 OruGlow: a source of soft dots summed, clamped to valid colour;
//   3 OruRamp: a source of straight colour (x, y, 0.25) with alpha Alpha, as
//     sources written for API 2.2 and older return it; the API minor it
//     declares is ORU_THIRD_API_MINOR.
// ORU_THIRD_MODE, read on every call: "loose" answers success for indices
// past the end, as many frameworks do; "overbright" leaves OruGlow's sums
// above 1 (visible on float targets); "premultiplied" makes OruRamp multiply
// its colour by alpha; "straight" makes OruKinds and OruMix divide theirs by
// it; "crash" dereferences null in the third PROCESS_OPENGL of the module.
#include "HostAbi.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

using namespace ffgl;

namespace {

// An unset variable and an empty one both give an empty string, which matches no mode name, so the
// module then behaves normally. Returning std::string makes the callers' == compare text and not
// pointers.
std::string mode() {
    const char* m = std::getenv("ORU_THIRD_MODE");
    return m ? m : "";
}
bool loose() { return mode() == "loose"; }

// One row of the parameter table. A row's position is the index the host uses for it, and also its
// slot in Instance::values. For text and file rows def is not what the host is told: prototypeCall
// answers those defaults with strings.
struct Param {
    const char* name;
    uint32_t type;
    float def;
    float min;
    float max;
    const char* group;
};

#if ORU_THIRD_KIND == 0
// The order matters: process() reads slots 0, 1, 2 and 8 as Red, Green, Blue and Opacity, so a row
// inserted before Opacity would feed the shader the wrong value. The other rows are reported and
// can be set, but do not change the picture.
const Param kParams[] = {
    {"Red", FF_TYPE_RED, 1, 0, 1, "Colour"},     {"Green", FF_TYPE_GREEN, 1, 0, 1, "Colour"},
    {"Blue", FF_TYPE_BLUE, 1, 0, 1, "Colour"},   {"Centre X", FF_TYPE_XPOS, 0.5f, 0, 1, ""},
    {"Centre Y", FF_TYPE_YPOS, 0.5f, 0, 1, ""},  {"Hue", FF_TYPE_HUE, 0, 0, 1, "Shift"},
    {"Saturation", FF_TYPE_SATURATION, 1, 0, 1, "Shift"}, {"Brightness", FF_TYPE_BRIGHTNESS, 1, 0, 1, "Shift"},
    {"Opacity", FF_TYPE_ALPHA, 1, 0, 1, ""},     {"Amount", FF_TYPE_STANDARD, 1, 0, 2, "Look"},
    {"Mode", FF_TYPE_OPTION, 0, 0, 2, "Look"},   {"Steps", FF_TYPE_INTEGER, 4, 1, 16, "Look"},
    {"Bypass", FF_TYPE_BOOLEAN, 0, 0, 1, ""},    {"Flash", FF_TYPE_EVENT, 0, 0, 1, ""},
    {"Spectrum", FF_TYPE_BUFFER, 0, 0, 1, ""},   {"Caption", FF_TYPE_TEXT, 0, 0, 1, ""},
    {"Look File", FF_TYPE_FILE, 0, 0, 1, ""},
};
const PluginInfoStruct kInfo = {2, 1, {'O', 'K', 'N', 'D'}, "Oru Kinds", FF_EFFECT};
// Serves as the fewest textures process() accepts, the number it binds, and both the minimum and
// maximum input counts reported to the host, so these cannot drift apart.
constexpr uint32_t kInputs = 1;
#elif ORU_THIRD_KIND == 1
const Param kParams[] = {{"Mix", FF_TYPE_STANDARD, 0.5f, 0, 1, ""}};
const PluginInfoStruct kInfo = {2, 1, {'O', 'M', 'I', 'X'}, "Oru Mix", FF_MIXER};
constexpr uint32_t kInputs = 2;
#elif ORU_THIRD_KIND == 2
// The minimum stays above zero because the shader divides each distance by Size.
const Param kParams[] = {{"Size", FF_TYPE_STANDARD, 0.3f, 0.05f, 0.6f, ""}};
const PluginInfoStruct kInfo = {2, 1, {'O', 'G', 'L', 'W'}, "Oru Glow", FF_SOURCE};
constexpr uint32_t kInputs = 0;
#else
const Param kParams[] = {{"Alpha", FF_TYPE_STANDARD, 1.0f, 0.0f, 1.0f, ""}};
const PluginInfoStruct kInfo = {2, ORU_THIRD_API_MINOR, {'O', 'R', 'M', 'P'}, "Oru Ramp", FF_SOURCE};
constexpr uint32_t kInputs = 0;
#endif
constexpr uint32_t kCount = sizeof(kParams) / sizeof(kParams[0]);
const char* const kModeLabels[] = {"Normal", "Soft", "Hard"};
// Element 2 is "Hard", so the one separator belongs between "Soft" and "Hard".
constexpr uint32_t kModeSeparatorBefore = 2;
const char* const kExtensions[] = {"cube", "3dl"};
// Sizes Instance::buffer, is the element count reported for the buffer parameter, and bounds the
// element index on writes. All three have to agree.
constexpr uint32_t kBufferSize = 8;

const PluginExtendedInfoStruct kExtended = {1, 2, "Third-party style test plug-in", "", 0, nullptr};

// Everything one running copy of the plug-in owns. values has a slot for every row of kParams,
// including text, file and buffer rows whose real contents live in caption, file and buffer. The
// GL names belong to the context that was current in initGL.
struct Instance {
    std::vector<float> values;
    std::vector<float> buffer = std::vector<float>(kBufferSize, 0.0f);
    // The same text as the default reported for FF_TYPE_TEXT, so a fresh instance reads back its
    // declared default.
    std::string caption = "Hello";
    std::string file;
    GLuint program = 0;
    GLuint vao = 0;
    GLuint feedback = 0;
    double time = 0.0;
};
// The live instances. plugMain looks a host's ID up here by address before it dereferences it, so
// a null or already destroyed instance is answered with failure.
std::set<Instance*> gInstances;

// One triangle that covers the whole viewport, built from the vertex number without a vertex
// buffer. Vertices 0, 1 and 2 get uv (0,0), (2,0) and (0,2), hence positions (-1,-1), (3,-1) and
// (-1,3); the part inside the viewport has uv from 0 to 1.
const char* kVertex = R"(#version 410 core
out vec2 uv;
void main() {
    vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    uv = p;
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
})";

const char* kFragment = R"(#version 410 core
in vec2 uv;
out vec4 color;
uniform sampler2D first;
uniform sampler2D second;
uniform vec2 firstMax;
uniform vec2 secondMax;
uniform vec4 gain;    // kinds: r, g, b gain and opacity; mix: x; glow: x size
uniform int kind;
uniform int overbright;
uniform int straight;  // kinds and mix: divide by alpha; ramp: leave undivided
uniform float time;
void main() {
    if (kind == 0) {
        vec4 c = texture(first, uv * firstMax);
        color = vec4(clamp(c.rgb * gain.rgb, 0.0, c.a), c.a) * gain.a;
    } else if (kind == 1) {
        color = mix(texture(first, uv * firstMax), texture(second, uv * secondMax), gain.x);
    } else if (kind == 3) {
        color = vec4(uv.x, uv.y, 0.25, gain.x);
        if (straight == 0) color.rgb *= gain.x;
        return;
    } else {
        vec3 sum = vec3(0.0);
        for (int i = 0; i < 5; ++i) {
            vec2 centre = vec2(0.2 + 0.15 * float(i), 0.5 + 0.2 * sin(time + float(i)));
            float d = length(uv - centre) / gain.x;
            sum += vec3(0.9, 0.6, 0.3) * max(0.0, 1.0 - d);
        }
        if (overbright == 0) sum = min(sum, vec3(1.0));
        color = vec4(sum, overbright == 0 ? max(sum.r, max(sum.g, sum.b)) : 1.0);
    }
    if (straight != 0 && color.a > 0.0) color.rgb /= color.a;
})";

// Compile errors are not looked at here: a shader that failed to compile makes the link fail, and
// initGL reports that.
GLuint compile(GLenum type, const char* source) {
    GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    return shader;
}

// Needs the host's GL context current. The link result is returned only after the vertex array and
// feedback object have been made, so when linking fails the caller's releaseGL has the full set to
// delete.
bool initGL(Instance& inst) {
    // Makes GLEW load entry points that a core profile context does not advertise in the way GLEW
    // looks for them.
    glewExperimental = GL_TRUE;
    const GLenum status = glewInit();
    if (status != GLEW_OK && status != 4) return false;  // 4: no GLX display under EGL, entry points loaded
    // glewInit can itself raise a GL error in a core profile. Clearing the queue keeps that error
    // from being blamed on a later call; glGetError returns one error at a time, hence the loop.
    while (glGetError() != GL_NO_ERROR) {
    }
    const GLuint vs = compile(GL_VERTEX_SHADER, kVertex);
    const GLuint fs = compile(GL_FRAGMENT_SHADER, kFragment);
    inst.program = glCreateProgram();
    glAttachShader(inst.program, vs);
    glAttachShader(inst.program, fs);
    // No varyings captured; frameworks set this up for particles all the same.
    glTransformFeedbackVaryings(inst.program, 0, nullptr, GL_INTERLEAVED_ATTRIBS);
    glLinkProgram(inst.program);
    // An attached shader is only marked here; GL frees it when the program is deleted.
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint linked = 0;
    glGetProgramiv(inst.program, GL_LINK_STATUS, &linked);
    glGenVertexArrays(1, &inst.vao);
    glGenTransformFeedbacks(1, &inst.feedback);
    return linked != 0;
}

// Has to run with the context that initGL used current, since GL names mean nothing in another
// one.
void releaseGL(Instance& inst) {
    glDeleteProgram(inst.program);
    glDeleteVertexArrays(1, &inst.vao);
    glDeleteTransformFeedbacks(1, &inst.feedback);
}

// Shared by all instances of the module. It advances only while the mode is "crash", and only for
// calls that pass the input count check.
int gProcessCalls = 0;

// A plug-in's own fault, as a host meets it: an access through a pointer it
// never set.
void crash() {
    // The pointer itself is volatile, so the compiler must load it and cannot reason from its
    // known null value to drop the write.
    static int* volatile nowhere = nullptr;
    *nowhere = 1;
}

// Draws into whatever framebuffer and viewport the host has bound, as it sets neither. A completed
// draw ends with the program, vertex array and input textures unbound, so the host does not
// inherit them.
FFMixed process(Instance& inst, const ProcessOpenGLStruct* record) {
    if (!record || record->numInputTextures < kInputs) return mixedUInt(kFailure);
    if (mode() == "crash" && ++gProcessCalls == 3) crash();
    glUseProgram(inst.program);
    for (uint32_t i = 0; i < kInputs; ++i) {
        const FFGLTextureStruct* t = record->inputTextures[i];
        if (!t) return mixedUInt(kFailure);
        glActiveTexture(GL_TEXTURE0 + i);
        glBindTexture(GL_TEXTURE_2D, t->Handle);
        glUniform1i(glGetUniformLocation(inst.program, i == 0 ? "first" : "second"), static_cast<GLint>(i));
        // The picture may fill only part of its texture. A width of 1920 in a texture 2048 wide
        // gives 0.9375, and uv scaled by that stays off the padding.
        glUniform2f(glGetUniformLocation(inst.program, i == 0 ? "firstMax" : "secondMax"),
                    static_cast<float>(t->Width) / static_cast<float>(t->HardwareWidth),
                    static_cast<float>(t->Height) / static_cast<float>(t->HardwareHeight));
    }
    const std::vector<float>& v = inst.values;
    // The kind is a build-time constant, but these are plain ifs, so every branch must compile in
    // every module; v[8] is reached only in kind 0, which has that many rows. For the ramp, NaN
    // needs the isfinite test because std::clamp would let it through.
    if (ORU_THIRD_KIND == 0)
        glUniform4f(glGetUniformLocation(inst.program, "gain"), v[0], v[1], v[2], v[8]);
    else if (ORU_THIRD_KIND == 3)  // any value a host sends, drawn as an alpha
        glUniform4f(glGetUniformLocation(inst.program, "gain"), std::isfinite(v[0]) ? std::clamp(v[0], 0.0f, 1.0f) : 1.0f,
                    0.0f, 0.0f, 0.0f);
    else
        glUniform4f(glGetUniformLocation(inst.program, "gain"), v[0], 0.0f, 0.0f, 0.0f);
    glUniform1i(glGetUniformLocation(inst.program, "kind"), ORU_THIRD_KIND);
    glUniform1i(glGetUniformLocation(inst.program, "overbright"), mode() == "overbright" ? 1 : 0);
    // The ramp returns straight colour unless told otherwise, while the other kinds return
    // premultiplied colour unless told otherwise, so the default is 1 for kind 3 and 0 for the
    // rest.
    glUniform1i(glGetUniformLocation(inst.program, "straight"),
                ORU_THIRD_KIND == 3 ? (mode() == "premultiplied" ? 0 : 1) : (mode() == "straight" ? 1 : 0));
    glUniform1f(glGetUniformLocation(inst.program, "time"), static_cast<float>(inst.time));
    // No capture is begun, so the draw records nothing. The first bind is what turns the generated
    // name into an actual object.
    glBindTransformFeedback(GL_TRANSFORM_FEEDBACK, inst.feedback);
    glBindTransformFeedback(GL_TRANSFORM_FEEDBACK, 0);
    glBindVertexArray(inst.vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
    // Counting down leaves unit 0 active, which is GL's initial state. Testing before the
    // decrement keeps the unsigned index from wrapping and skips the loop when there are no
    // inputs.
    for (uint32_t i = kInputs; i-- > 0;) {
        glActiveTexture(GL_TEXTURE0 + i);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    glUseProgram(0);
    return mixedUInt(kSuccess);
}

// Frameworks often look an index up without checking it and answer success.
bool known(uint32_t index) { return index < kCount; }
// In loose mode the host gets kSuccess even where it asked for a type or a count, and has to cope
// with reading it as one.
FFMixed pastEnd() { return loose() ? mixedUInt(kSuccess) : mixedUInt(kFailure); }

// Writes into the host's buffer, at most maxToWrite bytes, and ends the text only if there is
// room: "Colour" with 6 bytes fills them with no terminator, with 7 it gets one, and with 4 it is
// cut to "Colo".
FFMixed copyString(const GetParamGroupStruct* q, const char* text) {
    if (!q || !q->stringBuffer.address) return mixedUInt(kFailure);
    const size_t n = std::min<size_t>(std::strlen(text), q->stringBuffer.maxToWrite);
    std::memcpy(q->stringBuffer.address, text, n);
    if (n < q->stringBuffer.maxToWrite) q->stringBuffer.address[n] = '\0';
    return mixedUInt(kSuccess);
}

// Answers calls that need no instance, from constant tables, so the host can ask them before it
// instantiates anything. The code decides which member of in is read: an index in UIntValue or a
// record in PointerValue. Returned pointers refer to static data, which the host must not free.
FFMixed prototypeCall(uint32_t code, FFMixed in) {
    static const char kEmpty[] = "";
    switch (code) {
    case FF_GET_PLUGIN_SHORT_NAME: return ORU_THIRD_KIND == 3 ? mixedPtr("Ramp") : mixedUInt(kFailure);
    case FF_GET_INFO: return mixedPtr(&kInfo);
    case FF_GET_EXTENDED_INFO: return mixedPtr(&kExtended);
    case FF_INITIALISE_V2:
    case FF_DEINITIALISE: return mixedUInt(kSuccess);
    case FF_GET_NUM_PARAMETERS: return mixedUInt(kCount);
    // The loose answer is a real empty string and not kSuccess, because the host reads the result
    // as a pointer.
    case FF_GET_PARAMETER_NAME: return known(in.UIntValue) ? mixedPtr(kParams[in.UIntValue].name) : (loose() ? mixedPtr(kEmpty) : mixedUInt(kFailure));
    case FF_GET_PARAMETER_TYPE: return known(in.UIntValue) ? mixedUInt(kParams[in.UIntValue].type) : pastEnd();
    case FF_GET_PARAMETER_DEFAULT:
        if (!known(in.UIntValue)) return pastEnd();
        if (kParams[in.UIntValue].type == FF_TYPE_TEXT) return mixedPtr("Hello");
        if (kParams[in.UIntValue].type == FF_TYPE_FILE) return mixedPtr(kEmpty);
        return mixedFloat(kParams[in.UIntValue].def);
    case FF_GET_RANGE: {
        auto* q = static_cast<GetRangeStruct*>(in.PointerValue);
        if (!q) return mixedUInt(kFailure);
        if (!known(q->parameterNumber)) return pastEnd();
        q->range = {kParams[q->parameterNumber].min, kParams[q->parameterNumber].max};
        return mixedUInt(kSuccess);
    }
    case FF_GET_NUM_PARAMETER_ELEMENTS:
        if (!known(in.UIntValue)) return pastEnd();
        if (kParams[in.UIntValue].type == FF_TYPE_OPTION) return mixedUInt(3);
        return mixedUInt(kParams[in.UIntValue].type == FF_TYPE_BUFFER ? kBufferSize : 0);
    case FF_GET_PARAMETER_ELEMENT_NAME:
    case FF_GET_PARAMETER_ELEMENT_VALUE: {
        auto* q = static_cast<GetParameterElementNameStruct*>(in.PointerValue);
        // Name and value queries share one record layout. An option's value is its position, so
        // "Hard" gives 2.0. Loose mode softens only the name query; a bad value query still fails.
        if (!q || !known(q->ParameterNumber) || kParams[q->ParameterNumber].type != FF_TYPE_OPTION || q->ElementNumber >= 3)
            return loose() && code == FF_GET_PARAMETER_ELEMENT_NAME ? mixedPtr(kEmpty) : mixedUInt(kFailure);
        if (code == FF_GET_PARAMETER_ELEMENT_NAME) return mixedPtr(kModeLabels[q->ElementNumber]);
        return mixedFloat(static_cast<float>(q->ElementNumber));
    }
    case FF_GET_NUM_ELEMENT_SEPARATORS:
        return mixedUInt(known(in.UIntValue) && kParams[in.UIntValue].type == FF_TYPE_OPTION ? 1 : 0);
    case FF_GET_SEPARATOR_ELEMENT_INDEX: return mixedUInt(kModeSeparatorBefore);
    case FF_GET_NUM_FILE_PARAMETER_EXTENSIONS:
        return mixedUInt(known(in.UIntValue) && kParams[in.UIntValue].type == FF_TYPE_FILE ? 2 : 0);
    case FF_GET_FILE_PARAMETER_EXTENSION: {
        auto* q = static_cast<GetFileParameterExtensionStruct*>(in.PointerValue);
        if (!q || q->ExtensionNumber >= 2) return mixedUInt(kFailure);
        return mixedPtr(kExtensions[q->ExtensionNumber]);
    }
    case FF_GET_PARAMETER_USAGE:
        return mixedUInt(known(in.UIntValue) && kParams[in.UIntValue].type == FF_TYPE_BUFFER ? FF_USAGE_FFT : 0);
    case FF_GET_PARAMETER_VISIBILITY: return mixedUInt(1);
    case FF_GET_PARAM_GROUP: {
        auto* q = static_cast<GetParamGroupStruct*>(in.PointerValue);
        if (!q || !known(q->parameterNumber)) return pastEnd();
        return copyString(q, kParams[q->parameterNumber].group);
    }
    case FF_GET_PLUGIN_CAPS:
        switch (in.UIntValue) {
        case FF_CAP_SET_TIME: return mixedUInt(kSupported);
        // The same number for minimum and maximum means the plug-in takes exactly kInputs inputs.
        case FF_CAP_MINIMUM_INPUT_FRAMES:
        case FF_CAP_MAXIMUM_INPUT_FRAMES: return mixedUInt(kInputs);
        default: return mixedUInt(kUnsupported);
        }
    default: return mixedUInt(kFailure);
    }
}

// plugMain has already found inst among the live instances. After FF_DEINSTANTIATE_GL the
// reference is dead, so that case must return at once.
FFMixed instanceCall(uint32_t code, FFMixed in, Instance& inst) {
    switch (code) {
    case FF_DEINSTANTIATE_GL:
        releaseGL(inst);
        gInstances.erase(&inst);
        delete &inst;
        return mixedUInt(kSuccess);
    case FF_PROCESS_OPENGL: return process(inst, static_cast<const ProcessOpenGLStruct*>(in.PointerValue));
    case FF_SET_PARAMETER: {
        auto* r = static_cast<const SetParameterStruct*>(in.PointerValue);
        if (!r || !known(r->ParameterNumber)) return pastEnd();
        const uint32_t type = kParams[r->ParameterNumber].type;
        if (type == FF_TYPE_TEXT || type == FF_TYPE_FILE) {
            // The text is copied into the instance, so the host's string need not outlive the
            // call. A null pointer clears it.
            const char* text = static_cast<const char*>(r->NewParameterValue.PointerValue);
            (type == FF_TYPE_TEXT ? inst.caption : inst.file) = text ? text : "";
        } else if (type != FF_TYPE_BUFFER) {
            // Numbers arrive as the bits of a float in an integer, so 0.5 comes as 0x3F000000.
            // They are stored as sent, not held to the row's range. Buffer rows are skipped above
            // because their data comes element by element.
            inst.values[r->ParameterNumber] = bitsFloat(r->NewParameterValue.UIntValue);
        }
        return mixedUInt(kSuccess);
    }
    case FF_SET_PARAMETER_ELEMENT_VALUE: {
        auto* r = static_cast<const SetParameterElementValueStruct*>(in.PointerValue);
        if (!r || !known(r->ParameterNumber) || r->ElementNumber >= kBufferSize) return mixedUInt(kFailure);
        inst.buffer[r->ElementNumber] = bitsFloat(r->NewParameterValue.UIntValue);
        return mixedUInt(kSuccess);
    }
    case FF_GET_PARAMETER: {
        const uint32_t i = in.UIntValue;
        if (!known(i)) return loose() ? mixedFloat(0.0f) : mixedUInt(kFailure);
        // Points into the instance's own string, so it holds only until that text is set again or
        // the instance is destroyed.
        if (kParams[i].type == FF_TYPE_TEXT) return mixedPtr(inst.caption.c_str());
        if (kParams[i].type == FF_TYPE_FILE) return mixedPtr(inst.file.c_str());
        // A button is momentary: it reads released again.
        if (kParams[i].type == FF_TYPE_EVENT) return mixedFloat(0.0f);
        return mixedFloat(inst.values[i]);
    }
    case FF_GET_PARAM_DISPLAY_NAME: {
        // Empty: show the name, as frameworks answer when nothing overrides it.
        auto* q = static_cast<GetParamGroupStruct*>(in.PointerValue);
        if (!q || !known(q->parameterNumber)) return pastEnd();
        return copyString(q, "");
    }
    case FF_GET_INPUT_STATUS: return mixedUInt(in.UIntValue < kInputs ? FF_INPUT_IN_USE : kFailure);
    case FF_SET_TIME:
        if (!in.PointerValue) return mixedUInt(kFailure);
        // Kept as a double and narrowed to float only when process() hands it to the shader, where
        // the glow alone uses it.
        inst.time = *static_cast<const double*>(in.PointerValue);
        return mixedUInt(kSuccess);
    case FF_SET_BEATINFO:
    case FF_SET_HOSTINFO:
    case FF_RESIZE:
    case FF_CONNECT:
    case FF_DISCONNECT: return mixedUInt(kSuccess);
    default: return mixedUInt(kFailure);
    }
}

}  // namespace

// The single entry point. Instantiation is handled here, calls on an instance go to instanceCall
// once the ID is verified, and everything else goes to prototypeCall. A new per-instance code must
// be added to the case list below as well as to instanceCall, or it ends up in prototypeCall and
// fails.
FFGL_EXPORT FFMixed FFGL_CALL plugMain(uint32_t functionCode, FFMixed inputValue, void* instanceID) {
    if (functionCode == FF_INSTANTIATE_GL) {
        if (!inputValue.PointerValue) return mixedUInt(kFailure);
        auto* inst = new Instance();
        // Pushed in table order, so values[i] belongs to kParams[i].
        for (const Param& p : kParams) inst->values.push_back(p.def);
        if (!initGL(*inst)) {
            releaseGL(*inst);
            delete inst;
            return mixedUInt(kFailure);
        }
        // Registered only once GL setup has succeeded, so an ID the host holds always passed
        // initGL.
        gInstances.insert(inst);
        return mixedPtr(inst);
    }
    switch (functionCode) {
    case FF_DEINSTANTIATE_GL:
    case FF_PROCESS_OPENGL:
    case FF_SET_PARAMETER:
    case FF_SET_PARAMETER_ELEMENT_VALUE:
    case FF_GET_PARAMETER:
    case FF_GET_PARAM_DISPLAY_NAME:
    case FF_GET_INPUT_STATUS:
    case FF_SET_TIME:
    case FF_SET_BEATINFO:
    case FF_SET_HOSTINFO:
    case FF_RESIZE:
    case FF_CONNECT:
    case FF_DISCONNECT: {
        auto* inst = static_cast<Instance*>(instanceID);
        // The lookup compares addresses only; nothing is read through inst until it has been
        // found.
        if (!gInstances.count(inst)) return mixedUInt(kFailure);
        return instanceCall(functionCode, inputValue, *inst);
    }
    default: return prototypeCall(functionCode, inputValue);
    }
}

// The plug-in logs nothing, so the callback is accepted and dropped.
FFGL_EXPORT void FFGL_CALL SetLogCallback(LogFn) {}

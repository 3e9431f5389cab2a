/*
 * Compares the current OpenGL state with fixed defaults plus the host's framebuffer, viewport and
 * pixel store values, and puts it back when they differ. The tables at the top drive both check()
 * and restore(), so a rule added to one usually reaches the other. CallMonitor brackets a piece of
 * code: enter() empties the error queue, captures the pixel store and judges the host's own state,
 * then leave() judges the state again against that capture. Findings are kept one by one in
 * issues_ and counted in seen_, which lets the log print a repeated one once. leave() depends on
 * the before_ that enter() stored, so the two must run in pairs.
 */
#include "ContextContract.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace oruhost {

namespace {

// A GL enum and the text reported for it. The value is a binding query in kTextureTargets, a
// capability in kMustBeOff and a pixel store parameter in kPixelStore.
struct NamedEnum {
    GLenum value;
    const char* name;
};

// Per-unit texture bindings: every target a 4.1 core context has.
const NamedEnum kTextureTargets[] = {
    {GL_TEXTURE_BINDING_1D, "GL_TEXTURE_1D"},
    {GL_TEXTURE_BINDING_2D, "GL_TEXTURE_2D"},
    {GL_TEXTURE_BINDING_3D, "GL_TEXTURE_3D"},
    {GL_TEXTURE_BINDING_1D_ARRAY, "GL_TEXTURE_1D_ARRAY"},
    {GL_TEXTURE_BINDING_2D_ARRAY, "GL_TEXTURE_2D_ARRAY"},
    {GL_TEXTURE_BINDING_RECTANGLE, "GL_TEXTURE_RECTANGLE"},
    {GL_TEXTURE_BINDING_CUBE_MAP, "GL_TEXTURE_CUBE_MAP"},
    {GL_TEXTURE_BINDING_CUBE_MAP_ARRAY, "GL_TEXTURE_CUBE_MAP_ARRAY"},
    {GL_TEXTURE_BINDING_BUFFER, "GL_TEXTURE_BUFFER"},
    {GL_TEXTURE_BINDING_2D_MULTISAMPLE, "GL_TEXTURE_2D_MULTISAMPLE"},
    {GL_TEXTURE_BINDING_2D_MULTISAMPLE_ARRAY, "GL_TEXTURE_2D_MULTISAMPLE_ARRAY"},
};

// glBindTexture takes a target, not the binding query that check() reads, so restore() needs this
// second list. A new texture target goes into both.
const GLenum kTextureBindTargets[] = {
    GL_TEXTURE_1D,       GL_TEXTURE_2D,        GL_TEXTURE_3D,     GL_TEXTURE_1D_ARRAY,
    GL_TEXTURE_2D_ARRAY, GL_TEXTURE_RECTANGLE, GL_TEXTURE_CUBE_MAP, GL_TEXTURE_CUBE_MAP_ARRAY,
    GL_TEXTURE_BUFFER,   GL_TEXTURE_2D_MULTISAMPLE, GL_TEXTURE_2D_MULTISAMPLE_ARRAY,
};
// Compares only the lengths: two lists of equal length with different targets would still compile.
static_assert(sizeof(kTextureBindTargets) / sizeof(kTextureBindTargets[0]) ==
                  sizeof(kTextureTargets) / sizeof(kTextureTargets[0]),
              "one bind target per binding query");

// check() reads query and reports name; restore() binds 0 to target.
struct BufferBinding {
    GLenum query;
    GLenum target;
    const char* name;
};

// The element array buffer is left out because its binding is part of the vertex array; check()
// and restore() treat it separately.
const BufferBinding kBufferBindings[] = {
    {GL_ARRAY_BUFFER_BINDING, GL_ARRAY_BUFFER, "array buffer bound"},
    {GL_UNIFORM_BUFFER_BINDING, GL_UNIFORM_BUFFER, "uniform buffer bound"},
    {GL_PIXEL_PACK_BUFFER_BINDING, GL_PIXEL_PACK_BUFFER, "pixel pack buffer bound"},
    {GL_PIXEL_UNPACK_BUFFER_BINDING, GL_PIXEL_UNPACK_BUFFER, "pixel unpack buffer bound"},
    {GL_COPY_READ_BUFFER_BINDING, GL_COPY_READ_BUFFER, "copy read buffer bound"},
    {GL_COPY_WRITE_BUFFER_BINDING, GL_COPY_WRITE_BUFFER, "copy write buffer bound"},
    {GL_TRANSFORM_FEEDBACK_BUFFER_BINDING, GL_TRANSFORM_FEEDBACK_BUFFER, "transform feedback buffer bound"},
    {GL_DRAW_INDIRECT_BUFFER_BINDING, GL_DRAW_INDIRECT_BUFFER, "draw indirect buffer bound"},
};

// Capabilities that must be off, with the name of the violation.
const NamedEnum kMustBeOff[] = {
    {GL_CULL_FACE, "face culling on"},
    {GL_DEPTH_TEST, "depth test on"},
    {GL_SCISSOR_TEST, "scissor test on"},
    {GL_STENCIL_TEST, "stencil test on"},
    {GL_FRAMEBUFFER_SRGB, "sRGB framebuffer conversion on"},
    {GL_RASTERIZER_DISCARD, "rasterizer discard on"},
    {GL_PROGRAM_POINT_SIZE, "program point size on"},
};

// These have no fixed required value: they are compared with what the host had before the call.
// PixelStore keeps bare values, so a value is matched to its parameter by its position in this
// table.
const NamedEnum kPixelStore[] = {
    {GL_PACK_ALIGNMENT, "GL_PACK_ALIGNMENT"},
    {GL_UNPACK_ALIGNMENT, "GL_UNPACK_ALIGNMENT"},
    {GL_PACK_ROW_LENGTH, "GL_PACK_ROW_LENGTH"},
    {GL_UNPACK_ROW_LENGTH, "GL_UNPACK_ROW_LENGTH"},
    {GL_PACK_SKIP_ROWS, "GL_PACK_SKIP_ROWS"},
    {GL_UNPACK_SKIP_ROWS, "GL_UNPACK_SKIP_ROWS"},
    {GL_PACK_SKIP_PIXELS, "GL_PACK_SKIP_PIXELS"},
    {GL_UNPACK_SKIP_PIXELS, "GL_UNPACK_SKIP_PIXELS"},
    {GL_PACK_IMAGE_HEIGHT, "GL_PACK_IMAGE_HEIGHT"},
    {GL_UNPACK_IMAGE_HEIGHT, "GL_UNPACK_IMAGE_HEIGHT"},
    {GL_PACK_SKIP_IMAGES, "GL_PACK_SKIP_IMAGES"},
    {GL_UNPACK_SKIP_IMAGES, "GL_UNPACK_SKIP_IMAGES"},
};

// For parameters with a single value only, since a longer answer would write past v. A query that
// fails leaves v untouched and so reads as 0, the same as nothing bound.
GLint getInt(GLenum pname) {
    GLint v = 0;
    glGetIntegerv(pname, &v);
    return v;
}

// Expects four values: {0, 0, 1920, 1080} becomes "0,0 1920x1080".
std::string viewportText(const GLint* v) {
    return std::to_string(v[0]) + "," + std::to_string(v[1]) + " " + std::to_string(v[2]) + "x" +
           std::to_string(v[3]);
}

// At least four hex digits, so GL_LINE reads "0x1B01". The longest result, "0x" with eight digits
// and the terminator, takes 11 of the 16 bytes.
std::string enumText(GLint v) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%04X", static_cast<unsigned>(v));
    return text;
}

}  // namespace

// A code without a case here comes back as hex text, so the result is never empty.
std::string glErrorName(GLenum error) {
    switch (error) {
    case GL_INVALID_ENUM: return "GL_INVALID_ENUM";
    case GL_INVALID_VALUE: return "GL_INVALID_VALUE";
    case GL_INVALID_OPERATION: return "GL_INVALID_OPERATION";
    case GL_INVALID_FRAMEBUFFER_OPERATION: return "GL_INVALID_FRAMEBUFFER_OPERATION";
    case GL_OUT_OF_MEMORY: return "GL_OUT_OF_MEMORY";
    case GL_STACK_UNDERFLOW: return "GL_STACK_UNDERFLOW";
    case GL_STACK_OVERFLOW: return "GL_STACK_OVERFLOW";
    default: return enumText(static_cast<GLint>(error));
    }
}

std::vector<GLenum> drainGLErrors() {
    std::vector<GLenum> errors;
    // Each glGetError call returns and clears one error, hence the loop. After 64 errors it gives
    // up and whatever is left stays queued.
    for (int i = 0; i < 64; ++i) {
        const GLenum e = glGetError();
        if (e == GL_NO_ERROR) break;
        errors.push_back(e);
    }
    return errors;
}

ContextContract::ContextContract() {
    // A failed query gives 0; the minimum of 1 keeps at least unit 0 and, below, draw buffer 0
    // under check.
    textureUnits_ = std::max(getInt(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS), 1);
    drawBuffers_ = std::max(getInt(GL_MAX_DRAW_BUFFERS), 1);
}

// Pushes the values in table order, which check() and restore() rely on when they index them.
PixelStore ContextContract::capturePixelStore() const {
    PixelStore store;
    for (const NamedEnum& p : kPixelStore) store.values.push_back(getInt(p.value));
    return store;
}

// Collects every violation instead of stopping at the first, so one call can report several. Its
// queries may raise GL errors of their own, which is why leave() drains the queue before and after
// it.
std::vector<Violation> ContextContract::check(const HostBinding& host, const PixelStore& before) const {
    std::vector<Violation> out;
    auto add = [&out](std::string name, std::string detail = {}) {
        out.push_back(Violation{std::move(name), std::move(detail)});
    };

    if (const GLint program = getInt(GL_CURRENT_PROGRAM)) add("program bound", "program " + std::to_string(program));
    if (const GLint pipeline = getInt(GL_PROGRAM_PIPELINE_BINDING))
        add("program pipeline bound", "pipeline " + std::to_string(pipeline));

    // Texture and sampler bindings are read through the active unit, so the loop has to move it.
    // The value is saved first, both to judge it and to put it back: GL_TEXTURE3 is reported as
    // "unit 3".
    const GLint active = getInt(GL_ACTIVE_TEXTURE);
    if (active != GL_TEXTURE0) add("active texture unit not 0", "unit " + std::to_string(active - GL_TEXTURE0));
    for (GLint unit = 0; unit < textureUnits_; ++unit) {
        glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + unit));
        for (const NamedEnum& t : kTextureTargets) {
            if (const GLint texture = getInt(t.value))
                add("texture bound on unit " + std::to_string(unit) + " (" + t.name + ")",
                    "texture " + std::to_string(texture));
        }
        if (const GLint sampler = getInt(GL_SAMPLER_BINDING))
            add("sampler bound on unit " + std::to_string(unit), "sampler " + std::to_string(sampler));
    }
    // Back to the unit that was found, even a wrong one; setting unit 0 is left to restore().
    glActiveTexture(static_cast<GLenum>(active));

    const GLint vao = getInt(GL_VERTEX_ARRAY_BINDING);
    if (vao) add("vertex array bound", "vertex array " + std::to_string(vao));
    // The element buffer belongs to the vertex array: only judged on its own
    // when no vertex array was left bound.
    if (!vao) {
        if (const GLint b = getInt(GL_ELEMENT_ARRAY_BUFFER_BINDING))
            add("element array buffer bound", "buffer " + std::to_string(b));
    }
    for (const BufferBinding& b : kBufferBindings) {
        if (const GLint buffer = getInt(b.query)) add(b.name, "buffer " + std::to_string(buffer));
    }

    // This query can return two values, front and back, so getInt() would be too small for it.
    // Where a context writes only one, the second keeps GL_FILL and passes.
    GLint polygonMode[2] = {GL_FILL, GL_FILL};
    glGetIntegerv(GL_POLYGON_MODE, polygonMode);
    if (polygonMode[0] != GL_FILL || polygonMode[1] != GL_FILL)
        add("polygon mode not fill", enumText(polygonMode[0]) + " " + enumText(polygonMode[1]));
    if (getInt(GL_FRONT_FACE) != GL_CCW) add("front face not counter-clockwise");

    for (const NamedEnum& cap : kMustBeOff) {
        if (glIsEnabled(cap.value)) add(cap.name);
    }

    // Blending and the colour mask exist per draw buffer. The offending indices are gathered into
    // one violation each: blending on buffers 0 and 2 gives the detail "draw buffer 0, 2".
    std::string blendBuffers;
    std::string maskBuffers;
    for (GLint i = 0; i < drawBuffers_; ++i) {
        const GLuint index = static_cast<GLuint>(i);
        if (glIsEnabledi(GL_BLEND, index)) blendBuffers += (blendBuffers.empty() ? "" : ", ") + std::to_string(i);
        GLboolean mask[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
        glGetBooleani_v(GL_COLOR_WRITEMASK, index, mask);
        if (!mask[0] || !mask[1] || !mask[2] || !mask[3])
            maskBuffers += (maskBuffers.empty() ? "" : ", ") + std::to_string(i);
    }
    if (!blendBuffers.empty()) add("blending on", "draw buffer " + blendBuffers);
    if (!maskBuffers.empty()) add("colour mask not all on", "draw buffer " + maskBuffers);
    if (getInt(GL_BLEND_EQUATION_RGB) != GL_FUNC_ADD || getInt(GL_BLEND_EQUATION_ALPHA) != GL_FUNC_ADD)
        add("blend equation not add");
    if (getInt(GL_BLEND_SRC_RGB) != GL_ONE || getInt(GL_BLEND_SRC_ALPHA) != GL_ONE ||
        getInt(GL_BLEND_DST_RGB) != GL_ZERO || getInt(GL_BLEND_DST_ALPHA) != GL_ZERO)
        add("blend factors not one, zero");

    GLboolean depthMask = GL_TRUE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
    if (!depthMask) add("depth writes off");
    if (getInt(GL_DEPTH_FUNC) != GL_LESS) add("depth function not less");

    // Draw and read framebuffers can be bound separately, so each is compared. The host's may be
    // other than 0 when it renders into a framebuffer object.
    const GLint draw = getInt(GL_DRAW_FRAMEBUFFER_BINDING);
    const GLint read = getInt(GL_READ_FRAMEBUFFER_BINDING);
    const GLint hostFbo = static_cast<GLint>(host.framebuffer);
    if (draw != hostFbo)
        add("draw framebuffer not the host's",
            "framebuffer " + std::to_string(draw) + ", host " + std::to_string(hostFbo));
    if (read != hostFbo)
        add("read framebuffer not the host's",
            "framebuffer " + std::to_string(read) + ", host " + std::to_string(hostFbo));
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    if (!std::equal(viewport, viewport + 4, host.viewport.begin()))
        add("viewport not the host's", viewportText(viewport) + ", host " + viewportText(host.viewport.data()));

    // Also bounded by the captured values, so an empty PixelStore skips this rule instead of
    // reading past its end. An unpack alignment of 4 that became 1 is reported as "1, was 4".
    for (size_t i = 0; i < std::size(kPixelStore) && i < before.values.size(); ++i) {
        const GLint now = getInt(kPixelStore[i].value);
        if (now != before.values[i])
            add(std::string("pixel store changed (") + kPixelStore[i].name + ")",
                std::to_string(now) + ", was " + std::to_string(before.values[i]));
    }
    return out;
}

// Sets everything without reading what is there, so it works whatever was broken. It must get the
// same host and before as the check, or the next check reports the difference.
void ContextContract::restore(const HostBinding& host, const PixelStore& before) const {
    glUseProgram(0);
    glBindProgramPipeline(0);
    for (GLint unit = 0; unit < textureUnits_; ++unit) {
        // glBindTexture acts on the active unit, so each unit is made active in turn, while
        // glBindSampler takes the unit as an argument. Unit 0 is made active again after the loop.
        glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + unit));
        for (GLenum target : kTextureBindTargets) glBindTexture(target, 0);
        glBindSampler(static_cast<GLuint>(unit), 0);
    }
    glActiveTexture(GL_TEXTURE0);
    // The vertex array goes first: unbinding the element buffer while the plug-in's vertex array
    // is still bound would strip that object of its index buffer.
    glBindVertexArray(0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    for (const BufferBinding& b : kBufferBindings) glBindBuffer(b.target, 0);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glFrontFace(GL_CCW);
    for (const NamedEnum& cap : kMustBeOff) glDisable(cap.value);
    // The forms without an index set all draw buffers at once, which covers the buffers check()
    // looks at one by one.
    glDisable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(GL_ONE, GL_ZERO);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    glDepthFunc(GL_LESS);
    // GL_FRAMEBUFFER binds both the draw and the read framebuffer.
    glBindFramebuffer(GL_FRAMEBUFFER, host.framebuffer);
    glViewport(host.viewport[0], host.viewport[1], host.viewport[2], host.viewport[3]);
    for (size_t i = 0; i < std::size(kPixelStore) && i < before.values.size(); ++i)
        glPixelStorei(kPixelStore[i].value, before.values[i]);
}

// Keeps a reference to the contract and the log pointer, so both must outlive the monitor.
CallMonitor::CallMonitor(const ContextContract& contract, std::ostream* log) : contract_(contract), log_(log) {}

// Every occurrence goes into issues_, but only the first of its kind is logged.
void CallMonitor::record(const std::string& call, bool byHost, const Violation& v) {
    issues_.push_back(CallIssue{call, byHost, v});
    // The detail is not part of the key: the same call leaving texture 5 and later texture 9 on
    // unit 0 counts as one violation seen twice.
    const std::string key = call + ": " + v.name;
    if (seen_[key]++ == 0 && log_) {
        *log_ << "oruhost: " << key;
        if (!v.detail.empty()) *log_ << " (" << v.detail << ")";
        *log_ << "\n";
    }
}

void CallMonitor::enter(const std::string& label) {
    // The queue may hold the host's own errors: they are not the plug-in's.
    for (GLenum e : drainGLErrors()) record("before " + label, true, Violation{"GL error " + glErrorName(e), ""});
    // Captured before the check, so the pixel store is compared with itself here and can't count
    // as the host's fault; only the fixed rules can.
    before_ = contract_.capturePixelStore();
    // A host that hands over a dirty context would blame the plug-in for its own mess.
    const std::vector<Violation> dirty = contract_.check(host_, before_);
    if (!dirty.empty()) {
        for (const Violation& v : dirty) record("before " + label, true, v);
        // Recorded as the host's, then put right, so that leave() finds only what the call itself
        // broke.
        contract_.restore(host_, before_);
        drainGLErrors();
    }
}

// Lists GL errors first, then state violations, and records them all against label.
std::vector<Violation> CallMonitor::leave(const std::string& label) {
    ++calls_;
    std::vector<Violation> found;
    // Drained before check(), whose own queries could otherwise add errors to the plug-in's.
    for (GLenum e : drainGLErrors()) found.push_back(Violation{"GL error " + glErrorName(e), ""});
    std::vector<Violation> state = contract_.check(host_, before_);
    found.insert(found.end(), state.begin(), state.end());
    // Only a broken state needs putting back; a GL error alone doesn't cause a restore.
    if (!state.empty()) contract_.restore(host_, before_);
    drainGLErrors();  // the checks themselves are not the plug-in's errors
    for (const Violation& v : found) record(label, false, v);
    return found;
}

void CallMonitor::beforeCall(uint32_t functionCode) { enter(functionName(functionCode)); }

// The returned list is dropped here; the findings stay available through issues().
void CallMonitor::afterCall(uint32_t functionCode) { leave(functionName(functionCode)); }

// The code must return normally: an exception would skip leave(), leaving the call unjudged and
// uncounted.
std::vector<Violation> CallMonitor::around(const std::string& label, const std::function<void()>& code) {
    enter(label);
    code();
    return leave(label);
}

// Comes out in the map's key order, sorted by call and then name, not in order of occurrence. The
// count includes the occurrence already logged.
void CallMonitor::printRepeats(std::ostream& out) const {
    for (const auto& [key, count] : seen_) {
        if (count > 1) out << "oruhost: " << key << " (seen " << count << " times)\n";
    }
}

}  // namespace oruhost

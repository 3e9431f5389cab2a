/*
 * Draws the set of small fields that later stages sample: a smoothed mask, motion, a body and
 * spring pair, and an optional low-passed inertia field. Each draw runs the passes in a fixed
 * chain, where the mask feeds the flow terms and the physics, and the new body field feeds the
 * inertia pass. Fields with a memory are pairs: a pass reads the current member, writes the next
 * one and then flips. Programs must be compiled and the targets made at the field size before
 * anything is drawn.
 */
#include "FieldStage.h"

#include <algorithm>

#include "PassShaders.h"
#include "PassUtil.h"

namespace fx {

namespace {

// The GL bindings of the whole stage: its passes follow one another with no
// host work between them, so a framebuffer, program or texture is bound only
// when it changes, and the host's bindings (its framebuffer, no program, no
// textures, unit 0 active) come back once, when the stage ends.
class StageBindings {
public:
    // Sets the viewport once for every pass. The destructor does not put the host's viewport back,
    // so whoever calls the draw has to restore it afterwards.
    StageBindings(GLuint hostFramebuffer, Size size) : host_(hostFramebuffer) {
        glViewport(0, 0, size.w, size.h);
    }
    ~StageBindings() {
        for (GLuint unit = 0; unit < kUnits; ++unit) {
            if (texture_[unit] == 0) continue;
            activate(unit);
            glBindTexture(GL_TEXTURE_2D, 0);
        }
        activate(0);
        if (program_ != 0) glUseProgram(0);
        if (framebuffer_ != 0) glBindFramebuffer(GL_FRAMEBUFFER, host_);
    }
    StageBindings(const StageBindings&) = delete;
    StageBindings& operator=(const StageBindings&) = delete;

    // The table starts at zero, which assumes the host hands over empty texture units. There is no
    // range check, so the unit must be below kUnits.
    void texture(GLuint unit, GLuint name) {
        if (texture_[unit] == name) return;
        activate(unit);
        glBindTexture(GL_TEXTURE_2D, name);
        texture_[unit] = name;
    }
    // One draw of `program` over the whole of `target` (every target of the
    // stage has the field size).
    template <class Setup>
    void pass(const ffglex::FFGLFBO& target, ffglex::FFGLShader& program, const ffglex::FFGLScreenQuad& quad,
              Setup&& setup) {
        if (framebuffer_ != target.GetGLID()) {
            framebuffer_ = target.GetGLID();
            glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
        }
        if (program_ != program.GetGLID()) {
            program_ = program.GetGLID();
            glUseProgram(program_);
        }
        setup(program);
        quad.Draw();
    }

private:
    static constexpr GLuint kUnits = 4;
    void activate(GLuint unit) {
        if (active_ == unit) return;
        glActiveTexture(GL_TEXTURE0 + unit);
        active_ = unit;
    }
    GLuint host_;
    GLuint framebuffer_ = 0;
    GLuint program_ = 0;
    GLuint active_ = 0;
    GLuint texture_[kUnits] = {0, 0, 0, 0};
};

}  // namespace

void FieldStage::configure(bool motionField, bool genericInertia) {
    motionOn_ = motionField;
    genericInertia_ = genericInertia;
}

bool FieldStage::compile() {
    // The chain stops at the first program that fails. The motion and inertia programs are
    // compiled only when configured, so configure has to come first.
    const bool ok = maskProgram_.Compile(kPassVS, kMaskFS) && blurProgram_.Compile(kPassVS, kBlurFS) &&
                    (!motionOn_ || motionProgram_.Compile(kPassVS, kMotionFS)) &&
                    flowProgram_.Compile(kPassVS, kFlowTermsFS) && physProgram_.Compile(kPassVS, kPhysFS) &&
                    fieldStabProgram_.Compile(kPassVS, kFieldStabFS) &&
                    (!genericInertia_ || inertiaProgram_.Compile(kPassVS, kInertiaFS));
    if (!ok) return false;
    // Each sampler reads one fixed unit, set once here rather than every frame.
    const struct {
        ffglex::FFGLShader* program;
        const char* sampler;
        int unit;
    } samplers[] = {
        {&maskProgram_, "inputTexture", 0}, {&blurProgram_, "src", 0},         {&fieldStabProgram_, "curTex", 0},
        {&fieldStabProgram_, "prevTex", 1}, {&motionProgram_, "inputTexture", 0}, {&motionProgram_, "prevTex", 1},
        {&flowProgram_, "fieldTex", 0},     {&flowProgram_, "physVTex", 1},    {&physProgram_, "fieldTex", 0},
        {&physProgram_, "physTex", 1},      {&physProgram_, "physVTex", 2},    {&physProgram_, "flowTex", 3},
        {&inertiaProgram_, "physTex", 0},
    };
    // A program left out by the configuration is not ready and is passed over.
    for (const auto& s : samplers)
        if (s.program->IsReady()) s.program->Set(s.sampler, s.unit);
    return true;
}

bool FieldStage::ensureTargets(Size size) {
    // Called every frame, so an unchanged, complete set returns at once. A changed size rebuilds
    // everything, and the fields lose their memory.
    if (size == size_ && complete_ && scratchA_.IsAllocated() && scratchB_.IsAllocated()) return true;
    // Nothing is drawn into a member that failed: the set counts as made only
    // once every member exists.
    complete_ = false;
    // Cleared until the last step succeeds, so a failure halfway makes the next call start over
    // instead of taking the early return.
    size_ = Size{};
    scratchA_.Release();
    scratchB_.Release();
    if (!scratchA_.Initialise(size.w, size.h, GL_RGBA16F) || !scratchB_.Initialise(size.w, size.h, GL_RGBA16F))
        return false;
    if (!mask_.reallocate(size, GL_RGBA16F)) return false;
    mask_.warm = 2;
    // The framebuffer the host bound is the one to come back to.
    GLint host = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &host);
    const GLuint hostFbo = static_cast<GLuint>(host);
    if (motionOn_) {
        if (!motion_.reallocate(size, GL_RGBA16F)) return false;
        clearTarget(motion_.member[0], hostFbo);
        clearTarget(motion_.member[1], hostFbo);
        motion_.warm = 2;
    }
    if (genericInertia_) {
        inertia_.Release();
        if (!inertia_.Initialise(size.w, size.h, GL_RGBA16F)) return false;
    }
    flowTerms_.Release();
    if (!flowTerms_.Initialise(size.w, size.h, GL_RGBA32F)) return false;
    if (!body_.reallocate(size, GL_RGBA16F) || !spring_.reallocate(size, GL_RGBA16F)) return false;
    for (int k = 0; k < 2; ++k) {
        clearTarget(body_.member[k], hostFbo);
        clearTarget(spring_.member[k], hostFbo);
    }
    // Both pairs must exist by now, since this hangs the texture of body member k on the
    // framebuffer of spring member k. New textures need attaching again, hence its place after the
    // reallocation.
    for (int k = 0; k < 2; ++k)
        if (!attachBody(k, hostFbo)) return false;
    body_.warm = 2;
    // Forgets the last time stamp, so the first frame on new targets takes the default step and
    // not the time since the old set was drawn.
    physClockSet_ = false;
    size_ = size;
    complete_ = true;
    return true;
}

bool FieldStage::attachBody(int k, GLuint hostFbo) {
    return attachSecondTarget(spring_.member[k], body_.member[k].GetTextureID(), hostFbo);
}

// Takes the seconds since the last call, held between 1/240 and 1/15. A gap of 0.02 s is used as
// it is, a pause of 0.5 s becomes about 0.067, and 0.001 s becomes about 0.0042. A first call, or
// a clock that stands still or runs backwards, gives 1/60.
void FieldStage::updateFrameStep(double now) {
    float dt = 1.0f / 60.0f;
    if (physClockSet_ && physClock_ < now) {
        const double d = now - physClock_;
        dt = d < 1.0 / 240.0 ? 1.0f / 240.0f : (d > 1.0 / 15.0 ? 1.0f / 15.0f : static_cast<float>(d));
    }
    physClock_ = now;
    physClockSet_ = true;
    frameStep_ = dt;
}

void FieldStage::draw(const FieldFrame& f, const ffglex::FFGLScreenQuad& quad) {
    const float tx = texelX(), ty = texelY();
    StageBindings gl(f.hostFramebuffer, size_);
    using Shader = ffglex::FFGLShader;

    // Mask, two blur axes, temporal stabiliser.
    gl.texture(0, f.input);
    gl.pass(scratchA_, maskProgram_, quad, [&](Shader& p) {
        p.Set("maxUV", f.maxU, f.maxV);
        p.Set("fieldTexel", tx, ty);
        p.Set("maskMode", f.maskMode);
        p.Set("lumaKey", f.lumaKey);
    });
    gl.texture(0, scratchA_.GetTextureID());
    // The blur goes from A to B along x, then from B back to A along y, because a pass must not
    // sample the texture it is drawing into.
    gl.pass(scratchB_, blurProgram_, quad, [&](Shader& p) {
        p.Set("dir", tx, 0.0f);
        p.Set("passIndex", 0.0f);
    });
    gl.texture(0, scratchB_.GetTextureID());
    gl.pass(scratchA_, blurProgram_, quad, [&](Shader& p) {
        p.Set("dir", 0.0f, ty);
        p.Set("passIndex", 1.0f);
    });
    gl.texture(0, scratchA_.GetTextureID());
    gl.texture(1, mask_.current().GetTextureID());
    gl.pass(mask_.next(), fieldStabProgram_, quad, [&](Shader& p) {
        p.Set("amin", f.amin);
        p.Set("warm", mask_.warmFlag());
    });
    mask_.flip();
    mask_.cool();

    // The motion field runs before the frame step update: it uses last frame's step.
    if (motionOn_) {
        // The clamp keeps the decay below 1 whatever the parameter holds; the result is then
        // adjusted to the length of the frame.
        const float decay = perSixtieth(std::clamp(f.motionDecay, 0.0f, 0.999f), frameStep_);
        gl.texture(0, f.input);
        gl.texture(1, motion_.current().GetTextureID());
        gl.pass(motion_.next(), motionProgram_, quad, [&](Shader& p) {
            p.Set("maxUV", f.maxU, f.maxV);
            p.Set("fieldTexel", tx, ty);
            p.Set("sens", f.motionSens);
            p.Set("decay", decay);
            p.Set("warm", motion_.warmFlag());
        });
        motion_.flip();
        motion_.cool();
    }

    // From here on the step is this frame's. Render reads frameStep() before calling draw, so the
    // stabiliser's amin also rests on the previous step.
    updateFrameStep(f.now);

    // Physics: the flow terms once per texel, then one draw writes both
    // fields from the current members.
    gl.texture(0, mask_.current().GetTextureID());
    gl.texture(1, spring_.current().GetTextureID());
    gl.pass(flowTerms_, flowProgram_, quad, [&](Shader& p) {
        p.Set("fieldTexel", tx, ty);
        p.Set("dt", frameStep_);
    });
    // Unit 0 still holds the mask from the flow draw; only the other three units change.
    gl.texture(1, body_.current().GetTextureID());
    gl.texture(2, spring_.current().GetTextureID());
    gl.texture(3, flowTerms_.GetTextureID());
    // Drawing into the next spring member also fills the next body member, attached as its second
    // target.
    gl.pass(spring_.next(), physProgram_, quad, [&](Shader& p) {
        p.Set("fieldTexel", tx, ty);
        p.Set("dt", frameStep_);
        p.Set("warm", body_.warmFlag());
        p.Set("inertia", f.inertia);
    });
    // The two pairs must flip together. If one flipped alone, the following physics draw would
    // write the body texture it is reading. The body's warm count serves for both.
    body_.flip();
    spring_.flip();
    body_.cool();

    // Reads the body field just written, hence after the flip. The target exists only with generic
    // inertia, so inertiaPre must not be set without it; Render and warm both see to that. At zero
    // inertia the old content stays, and mainSteps then leaves the inertia step out.
    if (f.inertiaPre && f.inertia > 0.0f) {
        gl.texture(0, body_.current().GetTextureID());
        gl.pass(inertia_, inertiaProgram_, quad, [&](Shader& p) { p.Set("aspYX", f.aspectYX); });
    }
}

// False means a needed program did not build, and set-up fails. Trouble with the scratch stage
// still returns true, as it costs only the early drawing. The scratch targets stay allocated for
// the later warm-ups, and the caller releases them.
bool FieldStage::warm(WarmUp& kit, const ffglex::FFGLScreenQuad& quad, FieldStage& scratch) const {
    for (const ffglex::FFGLShader* p : {&maskProgram_, &blurProgram_, &fieldStabProgram_, &flowProgram_, &physProgram_})
        if (!p->IsReady()) return false;
    if ((motionOn_ && !motionProgram_.IsReady()) || (genericInertia_ && !inertiaProgram_.IsReady())) return false;
    if (!kit.drawing()) return true;
    scratch.configure(motionOn_, genericInertia_);
    // The same programs, from the table.
    if (!scratch.compile() || !scratch.ensureTargets(kit.size())) return true;
    for (GLenum format : kit.inputFormats()) {
        const ffglex::FFGLFBO* input = kit.picture(format);
        if (!input) continue;
        FieldFrame f;
        f.hostFramebuffer = kit.hostFramebuffer();
        f.input = input->GetTextureID();
        f.inertiaPre = genericInertia_;
        scratch.draw(f, quad);
    }
    kit.restoreViewport();
    return true;
}

// The configuration flags survive, so compile and ensureTargets can build the stage again. The
// zeroed size and the cleared flag force that rebuild.
void FieldStage::release() {
    for (ffglex::FFGLShader* p : {&maskProgram_, &blurProgram_, &fieldStabProgram_, &motionProgram_, &flowProgram_,
                                  &physProgram_, &inertiaProgram_})
        p->FreeGLResources();
    scratchA_.Release();
    scratchB_.Release();
    inertia_.Release();
    flowTerms_.Release();
    for (PingPong* pair : {&mask_, &motion_, &body_, &spring_}) pair->release();
    complete_ = false;
    size_ = Size{};
}

}  // namespace fx

#include "FieldStage.h"

#include <algorithm>

#include "PassShaders.h"
#include "PassUtil.h"

namespace fx {

void FieldStage::configure(bool motionField, bool genericInertia) {
    motionOn_ = motionField;
    genericInertia_ = genericInertia;
}

bool FieldStage::compile() {
    return maskProgram_.Compile(kPassVS, kMaskFS) && blurProgram_.Compile(kPassVS, kBlurFS) &&
           (!motionOn_ || motionProgram_.Compile(kPassVS, kMotionFS)) && physProgram_.Compile(kPassVS, kPhysFS) &&
           fieldStabProgram_.Compile(kPassVS, kFieldStabFS) &&
           (!genericInertia_ || inertiaProgram_.Compile(kPassVS, kInertiaFS));
}

bool FieldStage::ensureTargets(Size size) {
    if (size == size_ && complete_ && scratchA_.IsAllocated() && scratchB_.IsAllocated()) return true;
    // Nothing is drawn into a member that failed: the set counts as made only
    // once every member exists.
    complete_ = false;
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
    if (!body_.reallocate(size, GL_RGBA16F) || !spring_.reallocate(size, GL_RGBA16F)) return false;
    for (int k = 0; k < 2; ++k) {
        clearTarget(body_.member[k], hostFbo);
        clearTarget(spring_.member[k], hostFbo);
    }
    body_.warm = 2;
    physClockSet_ = false;
    size_ = size;
    complete_ = true;
    return true;
}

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
    const GLuint host = f.hostFramebuffer;

    // Mask, two blur axes, temporal stabiliser.
    runPass(scratchA_, host, maskProgram_, quad, [&](ffglex::FFGLShader& p, UnitBindings& units) {
        units.bind(0, f.input);
        p.Set("inputTexture", 0);
        p.Set("maxUV", f.maxU, f.maxV);
        p.Set("fieldTexel", tx, ty);
        p.Set("maskMode", f.maskMode);
        p.Set("lumaKey", f.lumaKey);
    });
    runPass(scratchB_, host, blurProgram_, quad, [&](ffglex::FFGLShader& p, UnitBindings& units) {
        units.bind(0, scratchA_.GetTextureID());
        p.Set("src", 0);
        p.Set("dir", tx, 0.0f);
        p.Set("passIndex", 0.0f);
    });
    runPass(scratchA_, host, blurProgram_, quad, [&](ffglex::FFGLShader& p, UnitBindings& units) {
        units.bind(0, scratchB_.GetTextureID());
        p.Set("src", 0);
        p.Set("dir", 0.0f, ty);
        p.Set("passIndex", 1.0f);
    });
    runPass(mask_.next(), host, fieldStabProgram_, quad, [&](ffglex::FFGLShader& p, UnitBindings& units) {
        units.bind(0, scratchA_.GetTextureID());
        units.bind(1, mask_.current().GetTextureID());
        p.Set("curTex", 0);
        p.Set("prevTex", 1);
        p.Set("amin", f.amin);
        p.Set("warm", mask_.warmFlag());
    });
    mask_.flip();
    mask_.cool();

    // The motion field runs before the frame step update: it uses last frame's step.
    if (motionOn_) {
        const float decay = perSixtieth(std::clamp(f.motionDecay, 0.0f, 0.999f), frameStep_);
        runPass(motion_.next(), host, motionProgram_, quad, [&](ffglex::FFGLShader& p, UnitBindings& units) {
            units.bind(0, f.input);
            units.bind(1, motion_.current().GetTextureID());
            p.Set("inputTexture", 0);
            p.Set("prevTex", 1);
            p.Set("maxUV", f.maxU, f.maxV);
            p.Set("fieldTexel", tx, ty);
            p.Set("sens", f.motionSens);
            p.Set("decay", decay);
            p.Set("warm", motion_.warmFlag());
        });
        motion_.flip();
        motion_.cool();
    }

    updateFrameStep(f.now);

    // Physics: both stages read the same current members.
    for (int stage = 0; stage < 2; ++stage) {
        ffglex::FFGLFBO& target = stage == 0 ? spring_.next() : body_.next();
        runPass(target, host, physProgram_, quad, [&](ffglex::FFGLShader& p, UnitBindings& units) {
            units.bind(0, mask_.current().GetTextureID());
            units.bind(1, body_.current().GetTextureID());
            units.bind(2, spring_.current().GetTextureID());
            p.Set("fieldTex", 0);
            p.Set("physTex", 1);
            p.Set("physVTex", 2);
            p.Set("fieldTexel", tx, ty);
            p.Set("dt", frameStep_);
            p.Set("warm", body_.warmFlag());
            p.Set("inertia", f.inertia);
            p.Set("stage", static_cast<float>(stage));
        });
    }
    body_.flip();
    spring_.flip();
    body_.cool();

    if (f.inertiaPre && f.inertia > 0.0f) {
        runPass(inertia_, host, inertiaProgram_, quad, [&](ffglex::FFGLShader& p, UnitBindings& units) {
            units.bind(0, body_.current().GetTextureID());
            p.Set("physTex", 0);
            p.Set("aspYX", f.aspectYX);
        });
    }
}

void FieldStage::release() {
    for (ffglex::FFGLShader* p :
         {&maskProgram_, &blurProgram_, &fieldStabProgram_, &motionProgram_, &physProgram_, &inertiaProgram_})
        p->FreeGLResources();
    scratchA_.Release();
    scratchB_.Release();
    inertia_.Release();
    for (PingPong* pair : {&mask_, &motion_, &body_, &spring_}) pair->release();
    complete_ = false;
    size_ = Size{};
}

}  // namespace fx

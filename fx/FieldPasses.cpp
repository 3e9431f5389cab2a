// Stages 0 and 1: the steadied input and motion history at image size, then
// the field-size mask, motion and physics fields.
#include <algorithm>
#include <cmath>

#include "FXBase.h"
#include "PassShaders.h"
#include "PassUtil.h"

namespace {

// Per-sixtieth-of-a-second factors raised to 60 x dt, so smoothing does not
// depend on the frame rate.
float perFrame(float factorPer60th, float dt) {
    return static_cast<float>(std::pow(static_cast<double>(factorPer60th), 60.0 * static_cast<double>(dt)));
}

}  // namespace

bool FXBase::ensureFieldTargets(fx::Size size) {
    if (size == fieldSize_ && fieldsComplete_ && scratchA_.IsAllocated() && scratchB_.IsAllocated()) return true;
    // Nothing is drawn into a member that failed: the set counts as made only
    // once every member exists.
    fieldsComplete_ = false;
    fieldSize_ = fx::Size{};
    scratchA_.Release();
    scratchB_.Release();
    if (!scratchA_.Initialise(size.w, size.h, GL_RGBA16F) || !scratchB_.Initialise(size.w, size.h, GL_RGBA16F))
        return false;
    if (!maskField_.reallocate(size, GL_RGBA16F)) return false;
    maskField_.warm = 2;
    // The framebuffer the host bound is the one to come back to.
    GLint host = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &host);
    const GLuint hostFbo = static_cast<GLuint>(host);
    if (motionFieldOn_) {
        if (!motionField_.reallocate(size, GL_RGBA16F)) return false;
        fx::clearTarget(motionField_.member[0], hostFbo);
        fx::clearTarget(motionField_.member[1], hostFbo);
        motionField_.warm = 2;
    }
    if (genericInertia_) {
        inertiaField_.Release();
        if (!inertiaField_.Initialise(size.w, size.h, GL_RGBA16F)) return false;
    }
    if (!bodyField_.reallocate(size, GL_RGBA16F) || !springField_.reallocate(size, GL_RGBA16F)) return false;
    for (int k = 0; k < 2; ++k) {
        fx::clearTarget(bodyField_.member[k], hostFbo);
        fx::clearTarget(springField_.member[k], hostFbo);
    }
    bodyField_.warm = 2;
    physClockSet_ = false;
    fieldSize_ = size;
    fieldsComplete_ = true;
    return true;
}

void FXBase::stageStab(Frame& f) {
    const float e = paramOr("Edge_Smooth", 0.8f);
    // frameStep_ still holds the previous frame's step here.
    f.amin = e > 0.001f ? 1.0f - perFrame(0.9f * e, frameStep_) : 1.0f;
    f.reveal = ownsMotionParams_ && paramOr("Motion_Mode", 0.0f) > 0.5f && paramOr("Motion", 1.0f) > 0.001f;

    // 1. Decide.
    if (!((f.maskedScope && e > 0.001f) || f.reveal)) {
        stabOn_ = false;
        histOn_ = false;
        return;
    }
    // 2. Switching on restarts the warm-ups.
    if (!stabOn_) {
        stabInput_.warm = 2;
        motionHistory_.warm = 2;
    }
    stabOn_ = true;
    if (f.reveal) {
        if (!histOn_) motionHistory_.warm = 2;
        histOn_ = true;
    } else {
        histOn_ = false;
    }

    // 3. Size: the allocated input, never above the internal size when scaled.
    fx::Size size{f.inputHwWidth, f.inputHwHeight};
    if (f.scale < 0.999f) size = {std::min(size.w, f.internal.w), std::min(size.h, f.internal.h)};
    if (size != stabSize_ || !stabInput_.member[0].IsAllocated()) {
        stabInput_.reallocate(size, GL_RGBA8);
        motionHistory_.release();
        stabSize_ = size;
        stabInput_.warm = 2;
        motionHistory_.warm = 2;
        // Stale memory stays out of the first frames' fallbacks.
        for (ffglex::FFGLFBO& m : stabInput_.member) fx::clearTarget(m, f.hostFramebuffer);
        if (!stabInput_.allocated()) return;
    }

    // 4. History readiness.
    bool historyReady = false;
    if (f.reveal && compileLazy(histProgram_, histFailed_, kHistFS)) {
        if (!motionHistory_.allocated()) {
            if (motionHistory_.reallocate(stabSize_, GL_RGBA8)) {
                motionHistory_.warm = 2;
                for (ffglex::FFGLFBO& m : motionHistory_.member) fx::clearTarget(m, f.hostFramebuffer);
            }
        }
        historyReady = motionHistory_.allocated();
    }

    // 5. Input stabiliser; its result is the input from here on.
    fx::runPass(stabInput_.next(), f.hostFramebuffer, alphaStabProgram_, Quad(),
            [&](ffglex::FFGLShader& p, fx::UnitBindings& units) {
                units.bind(0, f.input);
                units.bind(1, stabInput_.current().GetTextureID());
                p.Set("inputTexture", 0);
                p.Set("prevTex", 1);
                p.Set("amin", f.amin);
                p.Set("warm", stabInput_.warmFlag());
            });
    stabInput_.flip();
    stabInput_.cool();
    f.input = stabInput_.current().GetTextureID();

    // 6. Motion history.
    if (f.reveal && historyReady) {
        const float sens = paramOr("Motion_Sens", 0.6f);
        const float decay = perFrame(std::clamp(paramOr("Motion_Decay", 0.92f), 0.0f, 0.999f), frameStep_);
        const float warm = motionHistory_.warm <= 0 && stabInput_.warm <= 0 ? 1.0f : 0.0f;
        fx::runPass(motionHistory_.next(), f.hostFramebuffer, histProgram_, Quad(),
                [&](ffglex::FFGLShader& p, fx::UnitBindings& units) {
                    units.bind(0, stabInput_.current().GetTextureID());
                    units.bind(1, stabInput_.next().GetTextureID());
                    units.bind(2, motionHistory_.current().GetTextureID());
                    p.Set("curTex", 0);
                    p.Set("prevTex", 1);
                    p.Set("histTex", 2);
                    p.Set("texel", 1.0f / static_cast<float>(stabSize_.w), 1.0f / static_cast<float>(stabSize_.h));
                    p.Set("thr", 0.14f - 0.11f * sens);
                    p.Set("decay", decay);
                    p.Set("warm", warm);
                });
        motionHistory_.flip();
        motionHistory_.cool();
    }
    restoreViewport(f);
}

void FXBase::updateFrameStep() {
    const double now = hostTime();
    float dt = 1.0f / 60.0f;
    if (physClockSet_ && physClock_ < now) {
        const double d = now - physClock_;
        dt = d < 1.0 / 240.0 ? 1.0f / 240.0f : (d > 1.0 / 15.0 ? 1.0f / 15.0f : static_cast<float>(d));
    }
    physClock_ = now;
    physClockSet_ = true;
    frameStep_ = dt;
}

void FXBase::stageFields(Frame& f) {
    const float texelX = 1.0f / static_cast<float>(fieldSize_.w);
    const float texelY = 1.0f / static_cast<float>(fieldSize_.h);
    const GLuint host = f.hostFramebuffer;

    // Mask, two blur axes, temporal stabiliser.
    fx::runPass(scratchA_, host, maskProgram_, Quad(), [&](ffglex::FFGLShader& p, fx::UnitBindings& units) {
        units.bind(0, f.input);
        p.Set("inputTexture", 0);
        p.Set("maxUV", f.maxU, f.maxV);
        p.Set("fieldTexel", texelX, texelY);
        p.Set("maskMode", f.maskMode);
        p.Set("lumaKey", f.lumaKey);
    });
    fx::runPass(scratchB_, host, blurProgram_, Quad(), [&](ffglex::FFGLShader& p, fx::UnitBindings& units) {
        units.bind(0, scratchA_.GetTextureID());
        p.Set("src", 0);
        p.Set("dir", texelX, 0.0f);
        p.Set("passIndex", 0.0f);
    });
    fx::runPass(scratchA_, host, blurProgram_, Quad(), [&](ffglex::FFGLShader& p, fx::UnitBindings& units) {
        units.bind(0, scratchB_.GetTextureID());
        p.Set("src", 0);
        p.Set("dir", 0.0f, texelY);
        p.Set("passIndex", 1.0f);
    });
    fx::runPass(maskField_.next(), host, fieldStabProgram_, Quad(), [&](ffglex::FFGLShader& p, fx::UnitBindings& units) {
        units.bind(0, scratchA_.GetTextureID());
        units.bind(1, maskField_.current().GetTextureID());
        p.Set("curTex", 0);
        p.Set("prevTex", 1);
        p.Set("amin", f.amin);
        p.Set("warm", maskField_.warmFlag());
    });
    maskField_.flip();
    maskField_.cool();

    // The motion field runs before the frame step update: it uses last frame's step.
    if (motionFieldOn_) {
        const float decay = perFrame(std::clamp(paramOr("Motion_Decay", 0.9f), 0.0f, 0.999f), frameStep_);
        fx::runPass(motionField_.next(), host, motionProgram_, Quad(), [&](ffglex::FFGLShader& p, fx::UnitBindings& units) {
            units.bind(0, f.input);
            units.bind(1, motionField_.current().GetTextureID());
            p.Set("inputTexture", 0);
            p.Set("prevTex", 1);
            p.Set("maxUV", f.maxU, f.maxV);
            p.Set("fieldTexel", texelX, texelY);
            p.Set("sens", paramOr("Motion_Sens", 0.5f));
            p.Set("decay", decay);
            p.Set("warm", motionField_.warmFlag());
        });
        motionField_.flip();
        motionField_.cool();
    }

    updateFrameStep();

    // Physics: both stages read the same current members.
    const float inertia = paramOr("Inertia", 1.0f);
    for (int stage = 0; stage < 2; ++stage) {
        ffglex::FFGLFBO& target = stage == 0 ? springField_.next() : bodyField_.next();
        fx::runPass(target, host, physProgram_, Quad(), [&](ffglex::FFGLShader& p, fx::UnitBindings& units) {
            units.bind(0, maskField_.current().GetTextureID());
            units.bind(1, bodyField_.current().GetTextureID());
            units.bind(2, springField_.current().GetTextureID());
            p.Set("fieldTex", 0);
            p.Set("physTex", 1);
            p.Set("physVTex", 2);
            p.Set("fieldTexel", texelX, texelY);
            p.Set("dt", frameStep_);
            p.Set("warm", bodyField_.warmFlag());
            p.Set("inertia", inertia);
            p.Set("stage", static_cast<float>(stage));
        });
    }
    bodyField_.flip();
    springField_.flip();
    bodyField_.cool();

    if (f.inertiaPre && inertia > 0.0f) {
        const float aspYX = static_cast<float>(f.viewport[3]) / static_cast<float>(std::max(f.viewport[2], 1));
        fx::runPass(inertiaField_, host, inertiaProgram_, Quad(), [&](ffglex::FFGLShader& p, fx::UnitBindings& units) {
            units.bind(0, bodyField_.current().GetTextureID());
            p.Set("physTex", 0);
            p.Set("aspYX", aspYX);
        });
    }
}

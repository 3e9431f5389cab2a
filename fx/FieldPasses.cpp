// Stages 0 and 1: the steadied input and motion history at image size, then
// the field stage (FieldStage) at field size.
#include <algorithm>
#include <cmath>

#include "FXBase.h"
#include "PassUtil.h"

bool FXBase::ensureFieldTargets(fx::Size size) { return fields_.ensureTargets(size); }

// Prepares the picture the later stages read: it decides whether smoothing or the reveal needs it,
// sizes the targets, steadies the input and then updates the motion history. When it returns
// early, f.input is still the texture it was given.
void FXBase::stageStab(Frame& f) {
    const float e = paramOr("Edge_Smooth", 0.8f);
    // The field stage still holds the previous frame's step here.
    f.amin = e > 0.001f ? 1.0f - fx::perSixtieth(0.9f * e, fields_.frameStep()) : 1.0f;
    f.reveal = ownsMotionParams_ && paramOr("Motion_Mode", 0.0f) > 0.5f && paramOr("Motion", 1.0f) > 0.001f;

    // 1. Decide.
    if (!((f.maskedScope && e > 0.001f) || f.reveal)) {
        // The targets stay allocated; only the flags drop, so switching on again restarts the
        // warm-ups below without a new allocation.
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
        // Covers the reveal being switched on while the stabiliser is already running: only the
        // history starts afresh.
        if (!histOn_) motionHistory_.warm = 2;
        histOn_ = true;
    } else {
        histOn_ = false;
    }

    // 3. Size: the allocated input, never above the internal size when scaled.
    fx::Size size{f.inputHwWidth, f.inputHwHeight};
    // Each axis is limited separately and never enlarged: a 3840 by 2160 input with an internal
    // size of 1920 by 1080 is steadied at 1920 by 1080, while a 1280 by 720 input keeps its size.
    if (f.scale < 0.999f) size = {std::min(size.w, f.internal.w), std::min(size.h, f.internal.h)};
    if (size != stabSize_ || !stabInput_.member[0].IsAllocated()) {
        stabInput_.reallocate(size, GL_RGBA8);
        // The history is only released here; step 4 allocates it again at the new size once the
        // reveal needs it.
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
    if (f.reveal && histProgram_.IsReady()) {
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
                p.Set("amin", f.amin);
                p.Set("warm", stabInput_.warmFlag());
            });
    // After the flip, current() is this frame's steadied image and next() still holds the previous
    // one. The motion history below compares these two, so it must run after the flip and before
    // the next stabiliser draw.
    stabInput_.flip();
    stabInput_.cool();
    f.input = stabInput_.current().GetTextureID();

    // 6. Motion history.
    if (f.reveal && historyReady) {
        const float sens = paramOr("Motion_Sens", 0.6f);
        const float decay = fx::perSixtieth(std::clamp(paramOr("Motion_Decay", 0.92f), 0.0f, 0.999f), fields_.frameStep());
        // Both warm-ups must have run out, because a difference against a previous image that is
        // not yet valid would count as motion.
        const float warm = motionHistory_.warm <= 0 && stabInput_.warm <= 0 ? 1.0f : 0.0f;
        fx::runPass(motionHistory_.next(), f.hostFramebuffer, histProgram_, Quad(),
                [&](ffglex::FFGLShader& p, fx::UnitBindings& units) {
                    units.bind(0, stabInput_.current().GetTextureID());
                    units.bind(1, stabInput_.next().GetTextureID());
                    units.bind(2, motionHistory_.current().GetTextureID());
                    p.Set("texel", 1.0f / static_cast<float>(stabSize_.w), 1.0f / static_cast<float>(stabSize_.h));
                    // More sensitivity lowers the threshold: 0 gives 0.14, 0.6 gives 0.074 and 1
                    // gives 0.03.
                    p.Set("thr", 0.14f - 0.11f * sens);
                    p.Set("decay", decay);
                    p.Set("warm", warm);
                });
        motionHistory_.flip();
        motionHistory_.cool();
    }
    restoreViewport(f);
}

// Must follow stageStab, which fills in f.amin and may replace f.input with the steadied image.
void FXBase::stageFields(Frame& f) {
    fx::FieldFrame in;
    in.hostFramebuffer = f.hostFramebuffer;
    in.input = f.input;
    in.maxU = f.maxU;
    in.maxV = f.maxV;
    in.maskMode = f.maskMode;
    in.lumaKey = f.lumaKey;
    in.amin = f.amin;
    in.motionSens = paramOr("Motion_Sens", 0.5f);
    in.motionDecay = paramOr("Motion_Decay", 0.9f);
    in.inertia = paramOr("Inertia", 1.0f);
    in.inertiaPre = f.inertiaPre;
    in.aspectYX = static_cast<float>(f.viewport[3]) / static_cast<float>(std::max(f.viewport[2], 1));
    in.now = hostTime();
    fields_.draw(in, Quad());
}

// The field stage: at 480 texels wide whatever the output size, the subject
// mask with its two blurs and its temporal stabiliser, the motion field, the
// frame step, the body physics (optical flow and the inertia spring) and, for
// large outputs, the inertia low-pass. Later stages read the fields it keeps.
#pragma once

#include "RenderTargets.h"
#include "WarmUp.h"
#include "ffgl/ffglex/FFGLFBO.h"
#include "ffgl/ffglex/FFGLScreenQuad.h"
#include "ffgl/ffglex/FFGLShader.h"

namespace fx {

// What one frame of the field stage reads.
struct FieldFrame {
    GLuint hostFramebuffer = 0;
    GLuint input = 0;  // the (stabilised) input, sampled at uv x maxUV
    float maxU = 1.0f, maxV = 1.0f;
    float maskMode = 0.0f;  // 0 alpha, 1 luma key, 2 full frame
    float lumaKey = 0.12f;
    float amin = 1.0f;         // the field stabiliser's lower bound
    float motionSens = 0.5f;   // "Motion_Sens"
    float motionDecay = 0.9f;  // "Motion_Decay", per sixtieth of a second
    float inertia = 1.0f;      // "Inertia"
    bool inertiaPre = false;   // low-pass the displacement once for a large output
    float aspectYX = 1.0f;     // host viewport height / width
    double now = 0.0;          // the host time
};

class FieldStage {
public:
    FieldStage() = default;
    FieldStage(const FieldStage&) = delete;
    FieldStage& operator=(const FieldStage&) = delete;

    // Fixed at construction: whether the motion field and the generic
    // inertia low-pass are used at all.
    void configure(bool motionField, bool genericInertia);
    // GL initialisation; false at the first program that does not compile.
    bool compile();
    // Makes sure every field-size target exists at `size`; false fails the frame.
    bool ensureTargets(Size size);
    // Every pass of the stage, the frame step update among them; the viewport
    // is left at the field size for the caller to restore.
    void draw(const FieldFrame& f, const ffglex::FFGLScreenQuad& quad);
    // GL initialisation, after every stage's compile: waits for this stage's
    // programs and draws each pass once into `scratch`, a stage made here of
    // the same configuration at the kit's size (for the driver's draw-time
    // compile), once for each input format, the low-pass too. The scratch
    // stays made for the later stages' warm-ups; the caller releases it.
    // False when a program did not build.
    bool warm(WarmUp& kit, const ffglex::FFGLScreenQuad& quad, FieldStage& scratch) const;
    // GL clean-up.
    void release();

    Size size() const { return size_; }
    bool hasMotion() const { return motionOn_; }
    // The frame step: this frame's after draw(), the previous one's before.
    float frameStep() const { return frameStep_; }
    const PingPong& mask() const { return mask_; }
    const PingPong& motion() const { return motion_; }
    const PingPong& body() const { return body_; }
    const PingPong& spring() const { return spring_; }
    const ffglex::FFGLFBO& inertia() const { return inertia_; }
    const ffglex::FFGLFBO& scratch(int i) const { return i == 0 ? scratchA_ : scratchB_; }
    float texelX() const { return 1.0f / static_cast<float>(size_.w); }
    float texelY() const { return 1.0f / static_cast<float>(size_.h); }

private:
    void updateFrameStep(double now);
    // The spring member's framebuffer also draws into the body member of the
    // same index (colour attachment 1), so one physics draw writes both.
    bool attachBody(int k, GLuint hostFbo);

    bool motionOn_ = false;
    bool genericInertia_ = false;
    ffglex::FFGLShader maskProgram_, blurProgram_, fieldStabProgram_, motionProgram_, flowProgram_, physProgram_,
        inertiaProgram_;
    ffglex::FFGLFBO scratchA_, scratchB_, inertia_;
    ffglex::FFGLFBO flowTerms_;  // the flow solve's per-texel terms, full float so they add up as they would
    PingPong mask_, motion_, body_, spring_;  // body and spring flip together, drawn by one pass
    bool complete_ = false;
    Size size_;
    float frameStep_ = 1.0f / 60.0f;
    double physClock_ = 0.0;
    bool physClockSet_ = false;
};

}  // namespace fx

// The echo stage: up to four past frames of the input at a budgeted size,
// captured every "Delay" (or the effect's interval) seconds, which the main
// pass reads as "echoTex0".."echoTex3", newest first.
#pragma once

#include "PassUtil.h"
#include "RenderTargets.h"
#include "WarmUp.h"
#include "ffgl/ffglex/FFGLFBO.h"
#include "ffgl/ffglex/FFGLScreenQuad.h"
#include "ffgl/ffglex/FFGLShader.h"

namespace fx {

// What one frame of the echo stage reads.
struct EchoFrame {
    GLuint hostFramebuffer = 0;
    GLuint input = 0;  // this frame's input
    float maxU = 1.0f, maxV = 1.0f;
    Viewport viewport;      // the host's; the slots' size follows it
    double now = 0.0;       // the host time
    double interval = 0.1;  // seconds between captures
};

class EchoStage {
public:
    static constexpr int kSlots = 4;

    EchoStage() = default;
    EchoStage(const EchoStage&) = delete;
    EchoStage& operator=(const EchoStage&) = delete;

    // Fixed at construction: how many slots (0 to 4) and their scale.
    void configure(int count, float echoScale);
    int count() const { return count_; }
    bool compile();
    // Makes sure the slots exist at the viewport's budgeted size; new slots
    // are all filled by the next capture.
    bool ensureTargets(const Viewport& viewport);
    // Captures this frame when the interval has passed (or after a reset).
    void draw(const EchoFrame& f, const ffglex::FFGLScreenQuad& quad);
    // GL initialisation, after every stage's compile: waits for the program
    // and captures once into `scratch`, a stage made here of the same
    // configuration at the kit's size, for each input format; the scratch
    // stays made for the main stage's warm-up. False when the program did
    // not build.
    bool warm(WarmUp& kit, const ffglex::FFGLScreenQuad& quad, EchoStage& scratch) const;
    void release();

    // Whether the main pass has echoes to read.
    bool ready() const { return count_ > 0 && size_.w > 0; }
    // Binds the slots to the main pass's echo units, newest first, and gives
    // each one's age in seconds at `now`.
    void bindNewest(UnitBindings& units, double now, float ages[kSlots]) const;

    Size size() const { return size_; }
    const ffglex::FFGLFBO& slot(int i) const { return slot_[i]; }
    int writeIndex() const { return write_; }

private:
    int count_ = 0;
    float echoScale_ = 0.5f;
    ffglex::FFGLShader program_;
    ffglex::FFGLFBO slot_[kSlots];
    Size size_;
    bool restart_ = false;  // the next capture fills every slot
    int write_ = 0;
    double time_[kSlots] = {0, 0, 0, 0};
    double lastCapture_ = 0.0;
    bool lastCaptureSet_ = false;
};

}  // namespace fx

// The input stage, at the input's allocated size: the input stabiliser, which
// steadies the host's alpha from frame to frame, and the motion history the
// motion reveal reads. While it runs, every later pass reads the stabilised
// input instead of the host's.
#pragma once

#include "PassUtil.h"
#include "RenderTargets.h"
#include "WarmUp.h"
#include "ffgl/ffglex/FFGLFBO.h"
#include "ffgl/ffglex/FFGLScreenQuad.h"
#include "ffgl/ffglex/FFGLShader.h"

namespace fx {

// What one frame of the input stage reads.
struct InputFrame {
    GLuint hostFramebuffer = 0;
    GLuint input = 0;                // the host's input 0
    Size allocated;                  // its hardware size
    Viewport viewport;               // the host's, restored when the stage drew
    float scale = 1.0f;              // the render scale
    Size internal;                   // the internal size at that scale
    bool steady = false;             // a masked scope with edge smoothing: stabilise the alpha
    bool reveal = false;             // the motion reveal is on: keep the motion history too
    float amin = 1.0f;               // the stabiliser's lower bound
    float motionSens = 0.5f;         // "Motion_Sens"
    float motionDecay = 0.9f;        // "Motion_Decay", per sixtieth of a second
    float frameStep = 1.0f / 60.0f;  // the previous frame's
};

class InputStage {
public:
    InputStage() = default;
    InputStage(const InputStage&) = delete;
    InputStage& operator=(const InputStage&) = delete;

    // Fixed at construction: whether the motion history can ever run.
    void configure(bool motionHistory) { historyWanted_ = motionHistory; }
    // GL initialisation; false at the first program that does not compile.
    bool compile();
    // Makes sure the stabiliser (and, with the reveal, the history) exists at
    // the size this frame calls for; false: the stage skips this frame.
    bool ensureTargets(const InputFrame& f);
    // Decides, draws, and returns the input every later pass reads.
    GLuint draw(const InputFrame& f, const ffglex::FFGLScreenQuad& quad);
    // GL initialisation, after every stage's compile: waits for the programs
    // and draws the stabiliser and the history once into a stage of its own
    // at the kit's size, for each input format. False when a program did not
    // build.
    bool warm(WarmUp& kit, const ffglex::FFGLScreenQuad& quad) const;
    // GL clean-up; the next frame starts with the warm-ups.
    void release();

    Size size() const { return size_; }
    const PingPong& stabilised() const { return stabilised_; }
    const PingPong& history() const { return history_; }

private:
    bool historyWanted_ = false;
    ffglex::FFGLShader stabProgram_, historyProgram_;
    PingPong stabilised_, history_;
    Size size_;
    bool stabOn_ = false;
    bool historyOn_ = false;
};

}  // namespace fx

// The input stage, at the picture's size: the input stabiliser, which
// steadies the host's alpha from frame to frame, and the motion history the
// motion reveal reads. While it runs, every later pass reads the stabilised
// picture instead of the host's input.
//
// The stabilised picture is one target, brought up to date a strip of rows at
// a time: each strip is stabilised into a scratch strip from this frame's
// input and the picture's previous frame, then copied over those rows. With
// the motion history, where each texel changed is noted between the two, once
// per texel, for the history pass's 3 x 3 count. Where the driver lets a
// pass read the texel it writes (texture barrier), the picture is stabilised
// in place in one pass instead; with the history the changes are drawn
// beside it, into a framebuffer that holds both. The stabiliser and the
// history read texels at their centres through a nearest, clamped sampler of
// the stage's own (the input, where it is resampled, through its own filter).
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
    Size picture;                    // its visible size
    float maxU = 1.0f, maxV = 1.0f;  // the picture's part of the host's texture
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

// Rows of the scratch strip for a picture `height` high: an eighth of it,
// at least 64.
int stabiliserStripRows(int height);

class InputStage {
public:
    // The motion history's texels: r trail, g raw motion.
    static constexpr GLenum kHistoryFormat = GL_RG8;
    InputStage() = default;
    InputStage(const InputStage&) = delete;
    InputStage& operator=(const InputStage&) = delete;

    // Fixed at construction: whether the motion history can ever run.
    void configure(bool motionHistory) { historyWanted_ = motionHistory; }
    // Strips even where the driver could stabilise in place (tests).
    void forceStrips(bool strips) { forceStrips_ = strips; }
    bool stabilisesInPlace() const { return inPlace_ && !forceStrips_; }
    // GL initialisation; false at the first program that does not compile.
    bool compile();
    // Makes sure the stabiliser (and, with the reveal, the history) exists at
    // the size this frame calls for; false: the stage skips this frame.
    bool ensureTargets(const InputFrame& f);
    // Decides, draws, and returns the input every later pass reads: the
    // host's, or the stabilised picture, which fills its whole texture.
    GLuint draw(const InputFrame& f, const ffglex::FFGLScreenQuad& quad);
    // GL initialisation, after every stage's compile: waits for the programs
    // and draws the stabiliser and the history once into a stage of its own
    // at the kit's size, for each input format. False when a program did not
    // build.
    bool warm(WarmUp& kit, const ffglex::FFGLScreenQuad& quad) const;
    // GL clean-up; the next frame starts with the warm-ups.
    void release();

    Size size() const { return size_; }
    const ffglex::FFGLFBO& stabilised() const { return picture_; }
    int stabilisedWarm() const { return stabWarm_; }
    // Frames the stabiliser has drawn since construction.
    unsigned stabilisedFrames() const { return stabFrames_; }
    const ffglex::FFGLFBO& strip() const { return strip_; }
    const ffglex::FFGLFBO& changes() const { return changes_; }
    const PingPong& history() const { return history_; }

private:
    // One strip: stabilised, changes noted, copied into the picture.
    void drawStrip(const InputFrame& f, const ffglex::FFGLScreenQuad& quad, int row0, int rows, bool noteChanges);
    // The framebuffer of the picture with the changes beside it, for the
    // in-place pass with the history; false when GL cannot make it.
    bool attachChanges(GLuint hostFramebuffer);
    // The sampler the input is read through: the host texture's own filter
    // where the stage resamples it.
    GLuint inputSampler(const InputFrame& f) const;

    bool historyWanted_ = false;
    bool inPlace_ = false;  // the driver has a texture barrier
    bool forceStrips_ = false;
    ffglex::FFGLShader stabProgram_, changeProgram_, historyProgram_;
    ffglex::FFGLFBO picture_, strip_, changes_;
    ffglex::Framebuffer pictureAndChanges_;
    ffglex::Sampler nearest_;
    PingPong history_;
    Size size_;
    int stabWarm_ = 0;
    unsigned stabFrames_ = 0;
    bool stabOn_ = false;
    bool historyOn_ = false;
};

}  // namespace fx

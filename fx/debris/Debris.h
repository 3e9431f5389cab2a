// The debris system: up to 96 pieces break off the moving subject, fly with
// its momentum, tumble, fall or rise, hit the body, the floor and the frame
// sides, settle and die, all on the GPU. Each piece's state is one texel in
// four 96 x 1 float textures, and its picture one tile of an atlas; state and
// atlas are double-buffered together.
//
// The framework runs it in two places of a frame: setUp before the main pass
// (which then draws into effectTarget()), step and draw after it.
#pragma once

#include <cstdint>

#include "DebrisLayout.h"
#include "DebrisMaterials.h"
#include "DebrisRenderer.h"
#include "ffgl/ffglex/FFGLFBO.h"
#include "ffgl/ffglex/FFGLScreenQuad.h"
#include "ffgl/ffglex/FFGLShader.h"
#include "fx/FieldStage.h"
#include "fx/RenderTargets.h"
#include "fx/WarmUp.h"

namespace fx {

static_assert(kAtlasColumns * kAtlasRows == kDebrisSlots, "one atlas tile a slot");
// The random rolls repeat after this many debris frames (the first is 1).
constexpr uint32_t kDebrisRollCycle = 9973;

// What one debris frame reads from the pipeline.
struct DebrisFrame {
    GLuint hostFramebuffer = 0;
    GLint viewport[4] = {0, 0, 0, 0};  // the host's, restored at the end of step
    float dt = 1.0f / 60.0f;           // the frame step
    int record = 0;                    // the material, 0..9
    DebrisControls controls;
    GLuint physField = 0;    // newest body field: rg body velocity, ba displacement
    GLuint maskField = 0;    // current mask field
    GLuint motionField = 0;  // current motion field, or 0 when the effect has none
};

class Debris {
public:
    Debris() = default;
    Debris(const Debris&) = delete;
    Debris& operator=(const Debris&) = delete;

    // Builds the programs at GL initialisation, so the first debris frame of
    // a show does not stall on compiling; a failure only turns debris off.
    void compile() { buildPrograms(); }
    // Makes sure the programs, the state, the atlas and the shared effect
    // target of (width, height) exist; false: no debris this frame.
    bool setUp(int width, int height, GLuint hostFramebuffer);
    // The shared effect target the main pass draws into in a debris frame.
    ffglex::FFGLFBO* effectTarget() const { return sharedTargetFBO(effect_); }
    // Advances every piece by one frame and captures new pieces' pictures.
    void step(const DebrisFrame& frame, const ffglex::FFGLScreenQuad& quad);
    // The frame's output into the host framebuffer.
    void draw(const DebrisFrame& frame, const ffglex::FFGLScreenQuad& quad);
    // GL initialisation, after every stage's compile: waits for the programs
    // and runs a frame of a debris system of its own at the kit's size, its
    // output into each host format, reading `fields` (the field stage's
    // scratch); every output program is drawn, pieces or not. A program
    // that did not build turns debris off, as in compile.
    void warm(WarmUp& kit, const FieldStage& fields, const ffglex::FFGLScreenQuad& quad);
    // GL clean-up: programs, targets and the shared target reference. The
    // next set-up starts with every slot free.
    void release();

    // What the system holds, for tests; state(k) and atlas() are the front
    // members (the latest).
    const ffglex::FFGLFBO& state(int k) const { return state_[k][index_]; }
    const ffglex::FFGLFBO& atlas() const { return atlas_[index_]; }
    Size storedSize() const { return stored_; }
    float clock() const { return ptime_; }
    uint32_t frameCount() const { return counter_; }
    bool setUpFailed() const { return failed_; }
    const ffglex::FFGLShader& simulation() const { return simulation_; }
    bool programsReady() const { return simulation_.IsReady() && atlasProgram_.IsReady() && renderer_.isBuilt(); }
    bool targetsExist() const;
    // For tests: every target creation after the next `n` fails (-1: none).
    void failCreationsAfter(int n) { failAfter_ = n; }

private:
    bool buildPrograms();
    float aspect() const;
    bool createTargets(GLuint hostFramebuffer);
    void releaseTargets();
    bool create(ffglex::FFGLFBO& target, int width, int height, GLenum format);

    ffglex::FFGLShader simulation_, atlasProgram_;
    DebrisRenderer renderer_;
    ffglex::FFGLFBO state_[4][2];
    ffglex::FFGLFBO atlas_[2];
    int index_ = 0;  // the member holding the current state and atlas
    SharedTargetHandle effect_ = nullptr;
    Size stored_;
    float ptime_ = 0.0f;
    uint32_t counter_ = 0;
    bool failed_ = false;
    int failAfter_ = -1;
};

}  // namespace fx

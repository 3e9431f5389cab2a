/*
 * Moves and draws debris pieces whose whole state lives in textures: four float targets with one
 * texel a slot, and an atlas of the pieces' pictures. Both exist twice, and index_ names the half
 * that holds the latest result. setUp() has to succeed first; step() then reads that half, writes
 * the other and flips, and draw() shows what step() left. The effect picture they read is a shared
 * target, so it must be filled before step() and still be intact at draw().
 */
#include "Debris.h"

#include <cmath>

#include "DebrisShaders.h"
#include "PassShaders.h"
#include "Prelude.h"
#include "fx/PassUtil.h"

namespace fx {

namespace {
// Unit 0 is the effect picture and 4 to 6 are the fields in step(), so the fourth state texture
// goes to 7.
constexpr int kSimulationUnits[4] = {1, 2, 3, 7};  // s0Tex..s3Tex
const char* const kStateNames[4] = {"s0Tex", "s1Tex", "s2Tex", "s3Tex"};
}  // namespace

// One missing target counts as none, which makes setUp() build the whole set again.
bool Debris::targetsExist() const {
    for (int m = 0; m < 2; ++m) {
        for (int k = 0; k < 4; ++k)
            if (!state_[k][m].IsAllocated()) return false;
        if (!atlas_[m].IsAllocated()) return false;
    }
    return true;
}

bool Debris::buildPrograms() {
    if (programsReady()) return true;
    // A failed build is remembered, so the compile is not repeated on each setUp(); release()
    // clears the mark.
    if (failed_) return false;
    if (simulation_.Compile(kPassVS, withDebrisPrelude(kDebrisSimFS)) && atlasProgram_.Compile(kPassVS, kDebrisAtlasFS) &&
        renderer_.build())
        return true;
    simulation_.FreeGLResources();
    atlasProgram_.FreeGLResources();
    renderer_.release();
    failed_ = true;
    return false;
}

bool Debris::create(ffglex::FFGLFBO& target, int width, int height, GLenum format) {
    // failAfter_ counts the creations still allowed: at 2, two go through and the third fails, as
    // do those after it. A negative value sets no limit.
    if (failAfter_ == 0) return false;
    if (failAfter_ > 0) --failAfter_;
    return target.Initialise(width, height, format);
}

bool Debris::createTargets(GLuint hostFramebuffer) {
    for (int m = 0; m < 2; ++m) {
        bool ok = true;
        for (int k = 0; k < 4 && ok; ++k) ok = create(state_[k][m], kDebrisSlots, 1, GL_RGBA32F);
        if (!ok || !create(atlas_[m], kAtlasWidth, kAtlasHeight, GL_RGBA8)) {
            // All or nothing: a later frame then neither skips the targets
            // that failed nor draws into them.
            releaseTargets();
            return false;
        }
    }
    // Cleared: every slot free, every tile empty.
    for (int m = 0; m < 2; ++m) {
        // Both halves are cleared, so it does not matter which one index_ names when the targets
        // are made.
        for (auto& pair : state_) clearTarget(pair[m], hostFramebuffer);
        clearTarget(atlas_[m], hostFramebuffer);
    }
    return true;
}

void Debris::releaseTargets() {
    for (auto& pair : state_)
        for (ffglex::FFGLFBO& t : pair) t.Release();
    for (ffglex::FFGLFBO& t : atlas_) t.Release();
}

bool Debris::setUp(int width, int height, GLuint hostFramebuffer) {
    if (width <= 0 || height <= 0) return false;
    if (!buildPrograms()) return false;
    if (!acquireSharedTarget(effect_, width, height)) return false;
    const Size size{width, height};
    // The slots and the atlas have fixed sizes, so width and height do not matter here and
    // existing targets are kept.
    if (!targetsExist() && !createTargets(hostFramebuffer)) return false;
    // A new internal size keeps the pieces and their pictures.
    stored_ = size;
    return true;
}

float Debris::aspect() const {
    // Before the first successful setUp() the height is 0, and about 16:9 is returned instead of
    // dividing by it.
    return stored_.h < 1 ? 1.7778f : static_cast<float>(stored_.w) / static_cast<float>(stored_.h);
}

void Debris::step(const DebrisFrame& frame, const ffglex::FFGLScreenQuad& quad) {
    // Wrapping keeps the clock fine enough for small steps: floats below 4096 lie at most 1/4096
    // apart. A clock at 4095.5 with a dt of 1 goes on at 0.5.
    ptime_ = std::fmod(ptime_ + frame.dt, 4096.0f);
    ++counter_;
    const int cycleFrame = static_cast<int>(counter_ % kDebrisRollCycle);
    const float asp = aspect();
    // frame.record indexes the table directly, here and in draw(), so the caller has to keep it in
    // range.
    const DebrisMaterial& material = kDebrisMaterials[frame.record].record;
    ffglex::FFGLFBO* effect = effectTarget();
    const int back = 1 - index_;

    // One pass for each state texture. All four read the old half, so no stage sees another's new
    // values and no pass reads the target it draws into.
    for (int stage = 0; stage < 4; ++stage) {
        runPass(state_[stage][back], frame.hostFramebuffer, simulation_, quad, [&](ffglex::FFGLShader& p, UnitBindings& units) {
            units.bind(0, effect->GetTextureID());
            p.Set("fxTex", 0);
            for (int k = 0; k < 4; ++k) {
                units.bind(static_cast<GLuint>(kSimulationUnits[k]), state_[k][index_].GetTextureID());
                p.Set(kStateNames[k], kSimulationUnits[k]);
            }
            units.bind(4, frame.physField);
            units.bind(5, frame.maskField);
            // Without a motion field the mask is bound here, so the sampler still has a texture,
            // and useMotion 0 tells the shader.
            units.bind(6, frame.motionField ? frame.motionField : frame.maskField);
            p.Set("physTex", 4);
            p.Set("fieldTex", 5);
            p.Set("motionTex", 6);
            p.Set("useMotion", frame.motionField ? 1.0f : 0.0f);
            p.Set("dt", frame.dt);
            p.Set("cycleFrame", cycleFrame);
            p.Set("stage", static_cast<float>(stage));
            p.Set("aspect", asp);
            sendSimulationMaterial(p, material, frame.controls);
        });
    }

    // Has to follow the four stages: it reads the new s0 and s2 from the back half, together with
    // the atlas of the step before.
    runPass(atlas_[back], frame.hostFramebuffer, atlasProgram_, quad, [&](ffglex::FFGLShader& p, UnitBindings& units) {
        units.bind(0, effect->GetTextureID());
        units.bind(1, atlas_[index_].GetTextureID());
        units.bind(2, state_[0][back].GetTextureID());
        units.bind(3, state_[2][back].GetTextureID());
        p.Set("fxTex", 0);
        p.Set("prevAtlas", 1);
        p.Set("s0Tex", 2);
        p.Set("s2Tex", 3);
        p.Set("aspect", asp);
    });

    // Flipped only now, since the passes above need index_ to name the old half.
    index_ = back;
    // The passes leave the viewport at their targets' sizes, so the frame's own is set again.
    glViewport(frame.viewport[0], frame.viewport[1], frame.viewport[2], frame.viewport[3]);
}

// Collects the half step() has just made current, with the same dt and clock, and leaves the
// drawing to the renderer. Nothing is advanced here.
void Debris::draw(const DebrisFrame& frame, const ffglex::FFGLScreenQuad& quad) {
    DebrisDrawInputs in;
    in.effect = effectTarget()->GetTextureID();
    in.effectSize[0] = effectTarget()->GetWidth();
    in.effectSize[1] = effectTarget()->GetHeight();
    in.atlas = atlas_[index_].GetTextureID();
    for (int k = 0; k < 4; ++k) in.state[k] = state_[k][index_].GetTextureID();
    in.lastDt = frame.dt;
    in.aspect = aspect();
    in.ptime = ptime_;
    in.material = &kDebrisMaterials[frame.record].record;
    in.hostFramebuffer = frame.hostFramebuffer;
    for (int k = 0; k < 4; ++k) in.viewport[k] = frame.viewport[k];
    renderer_.draw(in, quad);
}

void Debris::warm(WarmUp& kit, const FieldStage& fields, const ffglex::FFGLScreenQuad& quad) {
    if (failed_) return;
    if (!simulation_.IsReady() || !atlasProgram_.IsReady() || !renderer_.isBuilt()) {
        release();
        // After release(), which would clear the mark again.
        failed_ = true;
        return;
    }
    if (!kit.drawing()) return;
    // A separate instance takes the draws, so this one's pieces, atlas, clock and index stay as
    // they are.
    Debris scratch;
    const Size size = kit.size();
    if (scratch.setUp(size.w, size.h, kit.hostFramebuffer())) {
        DebrisFrame d;
        d.hostFramebuffer = kit.hostFramebuffer();
        const Viewport v = kit.viewport();
        d.viewport[0] = v.x;
        d.viewport[1] = v.y;
        d.viewport[2] = v.w;
        d.viewport[3] = v.h;
        d.physField = fields.body().current().GetTextureID();
        d.maskField = fields.mask().current().GetTextureID();
        // With 0 here step() binds the mask field in its place.
        d.motionField = fields.hasMotion() ? fields.motion().current().GetTextureID() : 0;
        scratch.step(d, quad);
        DebrisDrawInputs in;
        ffglex::FFGLFBO* effect = scratch.effectTarget();
        in.effect = effect->GetTextureID();
        in.effectSize[0] = effect->GetWidth();
        in.effectSize[1] = effect->GetHeight();
        // step() has flipped the index, so this is the half it wrote.
        in.atlas = scratch.atlas_[scratch.index_].GetTextureID();
        for (int k = 0; k < 4; ++k) in.state[k] = scratch.state_[k][scratch.index_].GetTextureID();
        in.aspect = scratch.aspect();
        in.material = &kDebrisMaterials[0].record;
        in.hostFramebuffer = kit.hostFramebuffer();
        for (int k = 0; k < 4; ++k) in.viewport[k] = d.viewport[k];
        std::vector<GLuint> outputs;
        for (GLenum format : kit.hostFormats())
            if (ffglex::FFGLFBO* target = kit.target(format)) outputs.push_back(target->GetGLID());
        scratch.renderer_.warm(in, outputs, quad);
    }
    // Also runs when setUp() failed part way, giving back the programs and the shared target it
    // may hold by then.
    scratch.release();
    kit.restoreViewport();
}

// The clock, the frame counter and index_ are not reset. That does no harm to a later setUp(),
// which clears both halves of the new targets.
void Debris::release() {
    simulation_.FreeGLResources();
    atlasProgram_.FreeGLResources();
    renderer_.release();
    releaseTargets();
    releaseSharedTarget(effect_);
    stored_ = Size{};
    failed_ = false;
}

}  // namespace fx

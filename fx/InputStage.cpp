/*
 * Keeps a picture of the input stabilised from frame to frame and, on request, a motion history
 * fed by where that picture changed. draw() hands the input straight back when neither is wanted
 * or the targets cannot be made. Otherwise it stabilises, either in one pass over its own picture
 * or strip by strip through a scratch target, then draws the history and returns the picture.
 * compile() must come first: it looks for the texture barrier and makes the sampler the passes
 * share. Two warm-up counters, restarted on a new size or on switching on, tell the shaders when
 * earlier contents may count.
 */
#include "InputStage.h"

#include <algorithm>

#include "PassShaders.h"

namespace fx {

// An eighth of the height rounded up, but at least 64 rows and at most the picture: 1080 gives
// 135, 270 gives 64, 40 gives 40, 0 gives 1. A picture so takes at most eight strips.
int stabiliserStripRows(int height) { return std::min(std::max(height, 1), std::max(64, (height + 7) / 8)); }

namespace {
bool hasTextureBarrier() {
    return (GLEW_ARB_texture_barrier && glTextureBarrier) || (GLEW_NV_texture_barrier && glTextureBarrierNV);
}
// Makes what was drawn into a target visible to a pass that reads it while
// it is attached.
void textureBarrier() {
    // The second branch checks nothing, so call this only where hasTextureBarrier() held.
    if (GLEW_ARB_texture_barrier && glTextureBarrier)
        glTextureBarrier();
    else
        glTextureBarrierNV();
}
}  // namespace

bool InputStage::compile() {
    inPlace_ = hasTextureBarrier();
    // The sampler overrides a texture's own filter, so the previous picture is read texel for
    // texel; filtering would blend neighbours into it on each frame. A repeated compile() keeps
    // the one it has.
    if (!nearest_.valid()) {
        if (!nearest_.create()) return false;
        glSamplerParameteri(nearest_.id(), GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glSamplerParameteri(nearest_.id(), GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glSamplerParameteri(nearest_.id(), GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glSamplerParameteri(nearest_.id(), GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    if (!stabProgram_.Compile(kPassVS, kAlphaStabFS)) return false;
    // The change program is compiled first, so a ready history program implies a ready change
    // program; later tests ask only about the history.
    if (historyWanted_ && (!changeProgram_.Compile(kPassVS, kChangeFS) || !historyProgram_.Compile(kPassVS, kHistFS)))
        return false;
    stabProgram_.Set("inputTexture", 0);
    stabProgram_.Set("prevTex", 1);
    if (historyProgram_.IsReady()) {
        changeProgram_.Set("curTex", 0);
        changeProgram_.Set("prevTex", 1);
        historyProgram_.Set("changeTex", 0);
        historyProgram_.Set("histTex", 1);
    }
    return true;
}

bool InputStage::ensureTargets(const InputFrame& f) {
    // The host's picture, never above the internal size when scaled; never
    // the texture it came in, whose size is the host's business.
    Size size{std::max(f.picture.w, 1), std::max(f.picture.h, 1)};
    // The smaller of the two on each side: 1920 by 1080 with an internal 960 by 540 gives 960 by
    // 540, while a smaller host picture is not enlarged.
    if (f.scale < 0.999f) size = {std::min(size.w, f.internal.w), std::min(size.h, f.internal.h)};
    if (size != size_ || !picture_.IsAllocated()) {
        // This framebuffer refers to the textures of picture_ and changes_, so it goes whenever
        // either is remade.
        pictureAndChanges_.release();
        picture_.Release();
        strip_.Release();
        changes_.Release();
        history_.release();
        size_ = size;
        stabWarm_ = 2;
        history_.warm = 2;
        if (!picture_.Initialise(size.w, size.h, GL_RGBA8)) return false;
        // Stale memory stays out of the first frames' fallbacks.
        clearTarget(picture_, f.hostFramebuffer);
    }
    // The scratch strip, only while the picture is brought up strip by strip.
    const bool strips = !stabilisesInPlace();
    if (!strips) {
        strip_.Release();
    } else if (!strip_.IsAllocated() && !strip_.Initialise(size_.w, stabiliserStripRows(size_.h), GL_RGBA8)) {
        return false;
    }
    if (f.reveal && historyProgram_.IsReady() && !(history_.allocated() && changes_.IsAllocated())) {
        pictureAndChanges_.release();
        changes_.Release();
        // The two are kept or dropped together. Failure costs only the history: the function still
        // returns true, the stabiliser runs, and the next frame with reveal tries again.
        if (changes_.Initialise(size_.w, size_.h, GL_R8) && history_.reallocate(size_, kHistoryFormat)) {
            history_.warm = 2;
            for (ffglex::FFGLFBO& m : history_.member) clearTarget(m, f.hostFramebuffer);
        } else {
            changes_.Release();
            history_.release();
        }
    }
    return true;
}

// Made on first use, with the picture at attachment 0 and the changes at 1. The draw buffers are
// state of the framebuffer object, so setting them once is enough. On false, draw() stabilises
// into the picture alone and skips the history.
bool InputStage::attachChanges(GLuint hostFramebuffer) {
    if (pictureAndChanges_.valid()) return true;
    if (!pictureAndChanges_.create()) return false;
    ffglex::ScopedFBOBinding fbo(pictureAndChanges_.id(), hostFramebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, picture_.GetTextureID(), 0);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, changes_.GetTextureID(), 0);
    static const GLenum kBoth[] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
    glDrawBuffers(2, kBoth);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        pictureAndChanges_.release();
        return false;
    }
    return true;
}

// Sampler 0 leaves the input its own filter, wanted when the picture is smaller than the host's on
// either side; at equal size texels match one to one.
GLuint InputStage::inputSampler(const InputFrame& f) const {
    return size_.w < f.picture.w || size_.h < f.picture.h ? 0 : nearest_.id();
}

// The order matters: the strip is drawn from the old picture, the changes compare the two, and
// only then does the strip overwrite its rows. Blitting earlier would leave the change pass
// nothing to find.
void InputStage::drawStrip(const InputFrame& f, const ffglex::FFGLScreenQuad& quad, int row0, int rows,
                           bool noteChanges) {
    {
        ffglex::ScopedFBOBinding fbo(strip_.GetGLID(), f.hostFramebuffer);
        glViewport(0, 0, size_.w, rows);
        ffglex::ScopedShaderBinding bind(stabProgram_.GetGLID());
        UnitBindings units;
        units.bind(0, f.input);
        units.bind(1, picture_.GetTextureID());
        ffglex::ScopedSamplerBinding input(0, inputSampler(f)), previous(1, nearest_.id());
        stabProgram_.Set("row0", row0);
        quad.Draw();
    }
    if (noteChanges) {
        ffglex::ScopedFBOBinding fbo(changes_.GetGLID(), f.hostFramebuffer);
        glViewport(0, row0, size_.w, rows);
        ffglex::ScopedShaderBinding bind(changeProgram_.GetGLID());
        UnitBindings units;
        units.bind(0, strip_.GetTextureID());
        units.bind(1, picture_.GetTextureID());
        changeProgram_.Set("row0", row0);
        quad.Draw();
    }
    // The strip replaces its rows of the picture, texel for texel.
    ffglex::ScopedFBOBinding fbo(picture_.GetGLID(), f.hostFramebuffer);
    // Only the read side moves to the strip; the picture stays the draw framebuffer.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, strip_.GetGLID());
    glBlitFramebuffer(0, 0, size_.w, rows, 0, row0, size_.w, row0 + rows, GL_COLOR_BUFFER_BIT, GL_NEAREST);
}

GLuint InputStage::draw(const InputFrame& f, const ffglex::FFGLScreenQuad& quad) {
    // 1. Decide.
    if (!(f.steady || f.reveal)) {
        // With both flags cleared, the next frame that wants either effect restarts its warm-up,
        // so a picture kept from before the pause does not count as the previous frame.
        stabOn_ = false;
        historyOn_ = false;
        return f.input;
    }
    // 2. Switching on restarts the warm-ups.
    if (!stabOn_) {
        stabWarm_ = 2;
        history_.warm = 2;
    }
    stabOn_ = true;
    if (f.reveal && !historyOn_) history_.warm = 2;
    historyOn_ = f.reveal;

    // 3-4. Targets.
    if (!ensureTargets(f)) return f.input;
    const bool inPlace = stabilisesInPlace();
    const bool historyReady = f.reveal && historyProgram_.IsReady() && history_.allocated() && changes_.IsAllocated() &&
                              (!inPlace || attachChanges(f.hostFramebuffer));

    // 5. The stabiliser, in place or strip by strip; its result is the input
    // from here on.
    stabProgram_.Set("maxUV", f.maxU, f.maxV);
    stabProgram_.Set("texel", 1.0f / static_cast<float>(size_.w), 1.0f / static_cast<float>(size_.h));
    stabProgram_.Set("amin", f.amin);
    // From a count of 2 this is 0 for two frames and 1 from the third.
    stabProgram_.Set("warm", stabWarm_ <= 0 ? 1.0f : 0.0f);
    // Higher sensitivity lowers the threshold: 0.14 at 0, 0.085 at 0.5, 0.03 at 1.
    const float thr = 0.14f - 0.11f * f.motionSens;
    if (historyReady) changeProgram_.Set("thr", thr);
    if (inPlace) {
        // Each texel read only by the pass that writes it, in one pass; with
        // the history, the changes drawn beside it.
        ffglex::ScopedFBOBinding fbo(historyReady ? pictureAndChanges_.id() : picture_.GetGLID(), f.hostFramebuffer);
        glViewport(0, 0, size_.w, size_.h);
        ffglex::ScopedShaderBinding bind(stabProgram_.GetGLID());
        UnitBindings units;
        units.bind(0, f.input);
        units.bind(1, picture_.GetTextureID());
        ffglex::ScopedSamplerBinding input(0, inputSampler(f)), previous(1, nearest_.id());
        stabProgram_.Set("row0", 0);
        stabProgram_.Set("thr", thr);
        textureBarrier();
        quad.Draw();
    } else {
        const int rows = strip_.GetHeight();
        // At 1081 rows a strip holds 136, so seven full strips are followed by one of 129.
        for (int row0 = 0; row0 < size_.h; row0 += rows)
            drawStrip(f, quad, row0, std::min(rows, size_.h - row0), historyReady);
    }
    if (stabWarm_ > 0) --stabWarm_;
    ++stabFrames_;

    // 6. The motion history.
    if (historyReady) {
        const float decay = perSixtieth(std::clamp(f.motionDecay, 0.0f, 0.999f), f.frameStep);
        // stabWarm_ has already been counted down for this frame, so the test sees the new value.
        const float warm = history_.warm <= 0 && stabWarm_ <= 0 ? 1.0f : 0.0f;
        ffglex::ScopedSamplerBinding changes(0, nearest_.id()), trail(1, nearest_.id());
        runPass(history_.next(), f.hostFramebuffer, historyProgram_, quad,
                [&](ffglex::FFGLShader& p, UnitBindings& units) {
                    units.bind(0, changes_.GetTextureID());
                    units.bind(1, history_.current().GetTextureID());
                    p.Set("texel", 1.0f / static_cast<float>(size_.w), 1.0f / static_cast<float>(size_.h));
                    p.Set("decay", decay);
                    p.Set("warm", warm);
                });
        // The pass reads current() while writing next(), so the flip has to wait until it is
        // drawn.
        history_.flip();
        history_.cool();
    }
    f.viewport.restore();
    return picture_.GetTextureID();
}

// Draws through a stage of its own, so this one's targets and warm-up counts stay as they are.
// False means a program is not ready; a scratch stage that fails to compile only skips the draws.
bool InputStage::warm(WarmUp& kit, const ffglex::FFGLScreenQuad& quad) const {
    if (!stabProgram_.IsReady() || (historyWanted_ && !historyProgram_.IsReady())) return false;
    if (!kit.drawing()) return true;
    InputStage scratch;
    scratch.configure(historyWanted_);
    if (scratch.compile()) {
        // Each input format, the picture alone and with its changes beside
        // it, read texel for texel and resampled below the render scale
        // (through the input's own filter): a program for each.
        for (GLenum format : kit.inputFormats()) {
            const ffglex::FFGLFBO* input = kit.picture(format);
            if (!input) continue;
            for (int reveal = 0; reveal <= (historyWanted_ ? 1 : 0); ++reveal)
                for (int resampled = 0; resampled <= 1; ++resampled) {
                    InputFrame f;
                    f.hostFramebuffer = kit.hostFramebuffer();
                    f.input = input->GetTextureID();
                    f.picture = kit.size();
                    f.viewport = kit.viewport();
                    f.scale = resampled ? 0.5f : 1.0f;
                    // Half the size, rounded up, makes inputSampler() choose the input's own
                    // filter.
                    f.internal = resampled ? Size{(kit.size().w + 1) / 2, (kit.size().h + 1) / 2} : kit.size();
                    f.steady = true;
                    f.reveal = reveal != 0;
                    scratch.draw(f, quad);
                }
        }
    }
    scratch.release();
    kit.restoreViewport();
    return true;
}

void InputStage::release() {
    pictureAndChanges_.release();
    nearest_.release();
    stabProgram_.FreeGLResources();
    changeProgram_.FreeGLResources();
    historyProgram_.FreeGLResources();
    picture_.Release();
    strip_.Release();
    changes_.Release();
    history_.release();
    size_ = Size{};
    // Clearing the flags is what restarts the warm-ups, since the counters themselves are not
    // reset here.
    stabOn_ = false;
    historyOn_ = false;
}

}  // namespace fx

#include "InputStage.h"

#include <algorithm>

#include "PassShaders.h"

namespace fx {

bool InputStage::compile() {
    if (!stabProgram_.Compile(kPassVS, kAlphaStabFS)) return false;
    if (historyWanted_ && !historyProgram_.Compile(kPassVS, kHistFS)) return false;
    stabProgram_.Set("inputTexture", 0);
    stabProgram_.Set("prevTex", 1);
    if (historyProgram_.IsReady()) {
        historyProgram_.Set("curTex", 0);
        historyProgram_.Set("prevTex", 1);
        historyProgram_.Set("histTex", 2);
    }
    return true;
}

bool InputStage::ensureTargets(const InputFrame& f) {
    // The allocated input, never above the internal size when scaled.
    Size size = f.allocated;
    if (f.scale < 0.999f) size = {std::min(size.w, f.internal.w), std::min(size.h, f.internal.h)};
    if (size != size_ || !stabilised_.member[0].IsAllocated()) {
        stabilised_.reallocate(size, GL_RGBA8);
        history_.release();
        size_ = size;
        stabilised_.warm = 2;
        history_.warm = 2;
        // Stale memory stays out of the first frames' fallbacks.
        for (ffglex::FFGLFBO& m : stabilised_.member) clearTarget(m, f.hostFramebuffer);
        if (!stabilised_.allocated()) return false;
    }
    if (f.reveal && historyProgram_.IsReady() && !history_.allocated()) {
        if (history_.reallocate(size_, GL_RGBA8)) {
            history_.warm = 2;
            for (ffglex::FFGLFBO& m : history_.member) clearTarget(m, f.hostFramebuffer);
        }
    }
    return true;
}

GLuint InputStage::draw(const InputFrame& f, const ffglex::FFGLScreenQuad& quad) {
    // 1. Decide.
    if (!(f.steady || f.reveal)) {
        stabOn_ = false;
        historyOn_ = false;
        return f.input;
    }
    // 2. Switching on restarts the warm-ups.
    if (!stabOn_) {
        stabilised_.warm = 2;
        history_.warm = 2;
    }
    stabOn_ = true;
    if (f.reveal && !historyOn_) history_.warm = 2;
    historyOn_ = f.reveal;

    // 3-4. Targets.
    if (!ensureTargets(f)) return f.input;
    const bool historyReady = f.reveal && historyProgram_.IsReady() && history_.allocated();

    // 5. The stabiliser; its result is the input from here on.
    runPass(stabilised_.next(), f.hostFramebuffer, stabProgram_, quad, [&](ffglex::FFGLShader& p, UnitBindings& units) {
        units.bind(0, f.input);
        units.bind(1, stabilised_.current().GetTextureID());
        p.Set("amin", f.amin);
        p.Set("warm", stabilised_.warmFlag());
    });
    stabilised_.flip();
    stabilised_.cool();

    // 6. The motion history.
    if (historyReady) {
        const float decay = perSixtieth(std::clamp(f.motionDecay, 0.0f, 0.999f), f.frameStep);
        const float warm = history_.warm <= 0 && stabilised_.warm <= 0 ? 1.0f : 0.0f;
        runPass(history_.next(), f.hostFramebuffer, historyProgram_, quad,
                [&](ffglex::FFGLShader& p, UnitBindings& units) {
                    units.bind(0, stabilised_.current().GetTextureID());
                    units.bind(1, stabilised_.next().GetTextureID());
                    units.bind(2, history_.current().GetTextureID());
                    p.Set("texel", 1.0f / static_cast<float>(size_.w), 1.0f / static_cast<float>(size_.h));
                    p.Set("thr", 0.14f - 0.11f * f.motionSens);
                    p.Set("decay", decay);
                    p.Set("warm", warm);
                });
        history_.flip();
        history_.cool();
    }
    f.viewport.restore();
    return stabilised_.current().GetTextureID();
}

bool InputStage::warm(WarmUp& kit, const ffglex::FFGLScreenQuad& quad) const {
    if (!stabProgram_.IsReady() || (historyWanted_ && !historyProgram_.IsReady())) return false;
    if (!kit.drawing()) return true;
    InputStage scratch;
    scratch.configure(historyWanted_);
    if (scratch.compile()) {
        for (GLenum format : kit.inputFormats()) {
            const ffglex::FFGLFBO* input = kit.picture(format);
            if (!input) continue;
            InputFrame f;
            f.hostFramebuffer = kit.hostFramebuffer();
            f.input = input->GetTextureID();
            f.allocated = kit.size();
            f.viewport = kit.viewport();
            f.internal = kit.size();
            f.steady = true;
            f.reveal = historyWanted_;
            scratch.draw(f, quad);
        }
    }
    scratch.release();
    kit.restoreViewport();
    return true;
}

void InputStage::release() {
    stabProgram_.FreeGLResources();
    historyProgram_.FreeGLResources();
    stabilised_.release();
    history_.release();
    size_ = Size{};
    stabOn_ = false;
    historyOn_ = false;
}

}  // namespace fx

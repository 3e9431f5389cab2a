/*
 * Keeps a ring of past input frames in framebuffers, captured at intervals, for a later pass to
 * sample along with their ages. configure comes first, since the slot count steers everything
 * else, then compile. draw sizes the slots and captures when one is due; bindNewest hands them out
 * newest first. Both rely on write_, the slot the next capture overwrites.
 */
#include "EchoStage.h"

#include <algorithm>

#include "OutputShaders.h"
#include "PassShaders.h"
#include "TextureUnits.h"

namespace fx {

void EchoStage::configure(int count, float echoScale) {
    count_ = std::clamp(count, 0, kSlots);
    echoScale_ = echoScale;
}

bool EchoStage::compile() {
    if (count_ == 0) return true;
    if (!program_.Compile(kPassVS, kEchoCopyFS)) return false;
    program_.Set("inputTexture", 0);
    return true;
}

bool EchoStage::ensureTargets(const Viewport& viewport) {
    const Size size = budgetedSize(viewport.w, viewport.h, echoScale_);
    if (size == size_ && slot_[0].IsAllocated()) return size_.w > 0;
    for (ffglex::FFGLFBO& slot : slot_) slot.Release();
    bool ok = true;
    for (int i = 0; i < count_ && ok; ++i) ok = slot_[i].Initialise(size.w, size.h, GL_RGBA8);
    // An empty size after a failure makes draw return early and try again next frame. New slots
    // hold no picture yet, hence the restart.
    size_ = ok ? size : Size{};
    restart_ = true;
    return ok;
}

void EchoStage::draw(const EchoFrame& f, const ffglex::FFGLScreenQuad& quad) {
    // 1. Slots at the budgeted size.
    ensureTargets(f.viewport);
    // 2. Timing: a clock that jumps restarts the slots.
    bool reset = restart_;
    restart_ = false;
    // Without the backward check, a clock going from 100 to 2 would hold captures off until it
    // passed 100 again.
    if (!lastCaptureSet_ || f.now < lastCapture_ || f.now - lastCapture_ > 1.5) reset = true;
    // 3.
    if (size_.w == 0 || (!reset && f.now - lastCapture_ < f.interval)) return;
    // 4. Capture: a reset fills every slot with this frame.
    auto capture = [&](int slot) {
        runPass(slot_[slot], f.hostFramebuffer, program_, quad, [&](ffglex::FFGLShader& p, UnitBindings& units) {
            units.bind(0, f.input);
            p.Set("maxUV", f.maxU, f.maxV);
        });
        time_[slot] = f.now;
    };
    if (reset) {
        for (int i = 0; i < count_; ++i) capture(i);
        write_ = 0;
    } else {
        capture(write_);
        write_ = (write_ + 1) % count_;
    }
    lastCapture_ = f.now;
    lastCaptureSet_ = true;
    f.viewport.restore();
}

void EchoStage::bindNewest(UnitBindings& units, double now, float ages[kSlots]) const {
    for (int i = 0; i < kSlots; ++i) {
        // Counts back from the last slot written, repeating the oldest once i runs past the count,
        // which must not be 0. With count_ 3 and write_ 1 the slots are 0, 2, 1, then 1 again;
        // adding count_ lifts a negative remainder.
        const int slot = ((write_ - 1 - std::min(i, count_ - 1)) % count_ + count_) % count_;
        units.bind(static_cast<GLuint>(kUnitEcho0 + i), slot_[slot].GetTextureID());
        const double age = now - time_[slot];
        ages[i] = age > 0.0 ? static_cast<float>(age) : 0.0f;
    }
}

bool EchoStage::warm(WarmUp& kit, const ffglex::FFGLScreenQuad& quad, EchoStage& scratch) const {
    if (count_ == 0) return true;
    if (!program_.IsReady()) return false;
    if (!kit.drawing()) return true;
    scratch.configure(count_, echoScale_);
    if (!scratch.compile()) return true;
    for (GLenum format : kit.inputFormats()) {
        const ffglex::FFGLFBO* input = kit.picture(format);
        if (!input) continue;
        // Every capture a reset: the slots fill whatever the clock.
        scratch.restart_ = true;
        // The clock stays at 0.0 for each format, so without the restart the 0.1 interval would
        // skip all but the first.
        scratch.draw(EchoFrame{kit.hostFramebuffer(), input->GetTextureID(), 1.0f, 1.0f, kit.viewport(), 0.0, 0.1},
                     quad);
    }
    kit.restoreViewport();
    return true;
}

void EchoStage::release() {
    program_.FreeGLResources();
    for (ffglex::FFGLFBO& slot : slot_) slot.Release();
    size_ = Size{};
    restart_ = false;
    // This alone makes the next draw refill every slot.
    lastCaptureSet_ = false;
}

}  // namespace fx

// What the renderer tests share: hand-made piece states uploaded as the four
// 96 x 1 float textures, an atlas and an effect picture with known contents,
// and the renderer and the reference loop drawn into float host targets.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "DebrisRefShaders.h"
#include "PassShaders.h"
#include "fx/debris/DebrisMaterials.h"
#include "fx/debris/DebrisRenderer.h"
#include "fx/debris/Prelude.h"
#include "fx/PassUtil.h"
#include "support/GLTest.h"

namespace debristest {

using orutest::RGBA;

constexpr int kSlots = 96;

// One slot's state, field by field as the four textures hold it.
struct Piece {
    float x = 0.5f, y = 0.5f, vx = 0.0f, vy = 0.0f;               // s0
    float life = 0.0f, gravity = 1.0f, angle = 0.0f, spin = 0.0f;  // s1
    float size = 0.05f, phase = 0.0f, spawned = 0.0f, lifeS = 1.0f;  // s2
    float z = 0.0f, zVel = 0.0f, tilt = 0.0f, tiltSpeed = 0.0f;      // s3
};
using Slots = std::array<Piece, kSlots>;

// A live piece at (x, y) of half extent `size`.
inline Piece live(float x, float y, float size, float life = 1.0f) {
    Piece p;
    p.x = x;
    p.y = y;
    p.size = size;
    p.life = life;
    return p;
}

// The four state textures of one frame.
class StateTextures {
public:
    StateTextures() {
        orutest::requireGL();
        glGenTextures(4, tex_);
        for (GLuint t : tex_) {
            glBindTexture(GL_TEXTURE_2D, t);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, kSlots, 1, 0, GL_RGBA, GL_FLOAT, nullptr);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        }
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    ~StateTextures() { glDeleteTextures(4, tex_); }
    StateTextures(const StateTextures&) = delete;
    StateTextures& operator=(const StateTextures&) = delete;

    void upload(const Slots& slots) {
        for (int k = 0; k < 4; ++k) {
            std::vector<float> texels(kSlots * 4);
            for (int i = 0; i < kSlots; ++i) {
                const float* f = &slots[static_cast<size_t>(i)].x + k * 4;
                std::copy(f, f + 4, texels.begin() + i * 4);
            }
            glBindTexture(GL_TEXTURE_2D, tex_[k]);
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kSlots, 1, GL_RGBA, GL_FLOAT, texels.data());
        }
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    GLuint operator[](int k) const { return tex_[k]; }

private:
    GLuint tex_[4] = {0, 0, 0, 0};
};
static_assert(sizeof(Piece) == 16 * sizeof(float), "four texels of four floats");

// The atlas: every tile its own colour and a gradient across it,
// premultiplied; some tiles half transparent, some with a clear corner.
inline RGBA atlasTexel(int x, int y) {
    const int slot = (y / 32) * 12 + x / 32;
    const float u = static_cast<float>(x % 32) / 31.0f, v = static_cast<float>(y % 32) / 31.0f;
    const float hue = static_cast<float>(slot) * 0.61803f;
    auto wave = [](float t) { return 0.5f + 0.5f * std::cos(6.28318f * t); };
    float a = slot % 5 == 3 ? 0.55f : 1.0f;
    if (slot % 3 == 0 && u > 0.8f && v > 0.8f) a = 0.0f;  // a transparent corner
    const float r = 0.15f + 0.7f * wave(hue) * (0.6f + 0.4f * u);
    const float g = 0.15f + 0.7f * wave(hue + 0.33f) * (0.6f + 0.4f * v);
    const float b = 0.15f + 0.7f * wave(hue + 0.67f);
    return {r * a, g * a, b * a, a};
}

inline std::vector<RGBA> atlasTexels() {
    std::vector<RGBA> t(384 * 256);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 384; ++x) t[static_cast<size_t>(y * 384 + x)] = atlasTexel(x, y);
    return t;
}

// The effect: an opaque subject (an ellipse in the middle with a floor band
// under it), transparent elsewhere, a soft edge, and a few texels with rgb
// above alpha, as a sloppy effect might leave them.
inline RGBA effectTexel(int x, int y, int w, int h) {
    const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(w);
    const float v = (static_cast<float>(y) + 0.5f) / static_cast<float>(h);
    const float du = (u - 0.5f) / 0.2f, dv = (v - 0.55f) / 0.33f;
    const float d = std::sqrt(du * du + dv * dv);
    float a = std::clamp((1.1f - d) * 4.0f, 0.0f, 1.0f);
    if (v < 0.06f && u > 0.6f) a = 1.0f;  // a lit floor patch
    const RGBA straight = {0.3f + 0.6f * u, 0.8f - 0.5f * v, 0.25f + 0.5f * (1.0f - u), 1.0f};
    if (a > 0.0f && a < 0.5f && (x + y) % 7 == 0) return {0.9f, 0.9f, 0.9f, a};  // not premultiplied
    return {straight.r * a, straight.g * a, straight.b * a, a};
}

inline std::vector<RGBA> effectTexels(int w, int h) {
    std::vector<RGBA> t(static_cast<size_t>(w * h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) t[static_cast<size_t>(y * w + x)] = effectTexel(x, y, w, h);
    return t;
}

// One frame's inputs besides the state.
struct FrameSetup {
    int record = 2;  // "Leaf Paper"
    float lastDt = 1.0f / 60.0f;
    float ptime = 1.25f;
    int outW = 160, outH = 90;
    int viewX = 0, viewY = 0;  // the host viewport's corner inside the target
    int targetW = 0, targetH = 0;  // 0: the output size
};

// The renderer and the reference, with everything they read.
class RenderRig {
public:
    RenderRig(int effectW = 96, int effectH = 54)
        : effectW_(effectW),
          effectH_(effectH),
          effect_(effectW, effectH, effectW, effectH, effectTexels(effectW, effectH)),
          atlas_(384, 256, 384, 256, atlasTexels()) {
        EXPECT_TRUE(quad_.Initialise());
        EXPECT_TRUE(renderer_.build());
        const std::string walk = fx::withDebrisRolls(kDebrisRenderRefFS);
        EXPECT_TRUE(reference_.Compile(kPassVS, walk));
        std::string shown = walk;
        shown.insert(shown.find('\n') + 1, "#define SHOWN\n");
        EXPECT_TRUE(shown_.Compile(kPassVS, shown));
    }
    ~RenderRig() {
        renderer_.release();
        reference_.FreeGLResources();
        shown_.FreeGLResources();
        quad_.Release();
    }
    RenderRig(const RenderRig&) = delete;
    RenderRig& operator=(const RenderRig&) = delete;

    fx::DebrisRenderer& renderer() { return renderer_; }
    const ffglex::FFGLScreenQuad& quad() const { return quad_; }
    StateTextures& state() { return state_; }
    GLuint effect() const { return effect_.name(); }
    void setEffect(GLuint texture) { effectOverride_ = texture; }

    fx::DebrisDrawInputs inputs(const FrameSetup& s, GLuint framebuffer) const {
        fx::DebrisDrawInputs in;
        in.effect = effectOverride_ ? effectOverride_ : effect_.name();
        in.effectSize[0] = effectW_;
        in.effectSize[1] = effectH_;
        in.atlas = atlas_.name();
        for (int k = 0; k < 4; ++k) in.state[k] = state_[k];
        in.lastDt = s.lastDt;
        in.aspect = static_cast<float>(effectW_) / static_cast<float>(effectH_);
        in.ptime = s.ptime;
        in.material = &fx::kDebrisMaterials[s.record].record;
        in.hostFramebuffer = framebuffer;
        in.viewport[0] = s.viewX;
        in.viewport[1] = s.viewY;
        in.viewport[2] = s.outW;
        in.viewport[3] = s.outH;
        return in;
    }

    // The renderer's output, read back over the whole target.
    std::vector<RGBA> product(const FrameSetup& s, const fx::DebrisMaterial* material = nullptr) {
        orutest::HostTarget target(targetW(s), targetH(s), GL_RGBA32F);
        target.clear({0.25f, 0.5f, 0.75f, 1.0f});
        glViewport(s.viewX, s.viewY, s.outW, s.outH);
        fx::DebrisDrawInputs in = inputs(s, target.fbo());
        if (material) in.material = material;
        renderer_.draw(in, quad_);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return target.read();
    }

    // The per-pixel walk over all slots, drawn the same way.
    std::vector<RGBA> reference(const FrameSetup& s) {
        orutest::HostTarget target(targetW(s), targetH(s), GL_RGBA32F);
        target.clear({0.25f, 0.5f, 0.75f, 1.0f});
        glViewport(s.viewX, s.viewY, s.outW, s.outH);
        drawReference(s);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return target.read();
    }

    // Which slots show at each pixel of the output, by the walk: the bins'
    // bits (24 per channel) as floats.
    std::vector<RGBA> shownSlots(const FrameSetup& s, const fx::DebrisMaterial* material = nullptr) {
        orutest::HostTarget target(s.outW, s.outH, GL_RGBA32F);
        target.clear({0.0f, 0.0f, 0.0f, 0.0f});
        glViewport(0, 0, s.outW, s.outH);
        drawReference(s, shown_, material);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return target.read();
    }

    // Into the bound framebuffer and viewport.
    void drawReference(const FrameSetup& s) { drawReference(s, reference_, nullptr); }
    void drawReference(const FrameSetup& s, ffglex::FFGLShader& p, const fx::DebrisMaterial* material) {
        fx::DebrisDrawInputs in = inputs(s, 0);
        if (material) in.material = material;
        p.Set("fxTex", 0);
        p.Set("atlasTex", 1);
        p.Set("s0Tex", 2);
        p.Set("s1Tex", 3);
        p.Set("s2Tex", 4);
        p.Set("s3Tex", 5);
        p.Set("lastDt", in.lastDt);
        p.Set("aspect", in.aspect);
        p.Set("ptime", in.ptime);
        fx::sendRenderMaterial(p, *in.material);
        {
            fx::UnitBindings units;
            units.bind(0, in.effect);
            units.bind(1, in.atlas);
            for (GLuint k = 0; k < 4; ++k) units.bind(2 + k, in.state[k]);
            ffglex::ScopedShaderBinding bind(p.GetGLID());
            quad_.Draw();
        }
    }

    int effectW() const { return effectW_; }
    int effectH() const { return effectH_; }

private:
    static int targetW(const FrameSetup& s) { return s.targetW > 0 ? s.targetW : s.outW; }
    static int targetH(const FrameSetup& s) { return s.targetH > 0 ? s.targetH : s.outH; }

    int effectW_, effectH_;
    orutest::HostTexture effect_;
    orutest::HostTexture atlas_;
    GLuint effectOverride_ = 0;
    StateTextures state_;
    ffglex::FFGLScreenQuad quad_;
    fx::DebrisRenderer renderer_;
    ffglex::FFGLShader reference_;
    ffglex::FFGLShader shown_;  // the walk's SHOWN form
};

// Largest difference of any channel between two pictures of equal size.
inline float maxDifference(const std::vector<RGBA>& a, const std::vector<RGBA>& b, size_t* where = nullptr) {
    float worst = 0.0f;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const float d = std::max({std::fabs(a[i].r - b[i].r), std::fabs(a[i].g - b[i].g), std::fabs(a[i].b - b[i].b),
                                  std::fabs(a[i].a - b[i].a)});
        if (!(d <= worst)) {
            worst = d;
            if (where) *where = i;
        }
    }
    return worst;
}

// Pixels where two pictures differ by more than `eps` in some channel.
inline int pixelsDiffering(const std::vector<RGBA>& a, const std::vector<RGBA>& b, float eps) {
    int n = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (std::fabs(a[i].r - b[i].r) > eps || std::fabs(a[i].g - b[i].g) > eps || std::fabs(a[i].b - b[i].b) > eps ||
            std::fabs(a[i].a - b[i].a) > eps)
            ++n;
    return n;
}

}  // namespace debristest

// Rigs for the field-pass tests. StageRig holds the field stage alone and
// hands it each frame's description; FieldsRig drives a small effect
// in-process the way the quickstart layer drives it (host time, GL
// initialisation with the host viewport, one process call per frame), for
// what the effect's frame decides around the stages. Targets are read back
// from the stages.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ffgl/ffglex/FFGLFBO.h"
#include "ffgl/ffglex/FFGLScreenQuad.h"
#include "ffgl/ffglex/GLLoader.h"
#include "ffgl/ffglex/Texture2D.h"
#include "fx/FXBase.h"
#include "fx/FieldStage.h"
#include "support/GLTest.h"

namespace fieldstest {

using orutest::RGBA;

// The effect's picture is flat magenta wherever the wrapper lets it show, so
// the input showing through (motion reveal) is easy to tell from it. The text
// names neither "inertia" nor the body velocity: the generic inertia is on.
inline const char* const kMagentaSource = "void main() { fragColor = vec4( 1.0, 0.0, 1.0, 1.0 ); }\n";

class FieldsProbe : public FXBase {
public:
    explicit FieldsProbe(int maskPreset, const std::string& source = kMagentaSource, int automaticMaterial = 0) {
        FinishSetup(source, false, automaticMaterial, maskPreset);
    }
    void set(const char* name, float value) {
        ffglqs::Param* p = GetParam(std::string(name));
        ASSERT_NE(p, nullptr) << name;
        p->SetValue(value);
    }
};

inline float channel(const RGBA& c, int i) { return i == 0 ? c.r : i == 1 ? c.g : i == 2 ? c.b : c.a; }

// What an 8-bit texture holds for a value.
inline float quantise(float v) { return std::round(std::clamp(v, 0.0f, 1.0f) * 255.0f) / 255.0f; }

inline float smoothstepRef(float a, float b, float x) {
    const float t = std::clamp((x - a) / (b - a), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

inline float lumaOf(const RGBA& c) { return 0.299f * c.r + 0.587f * c.g + 0.114f * c.b; }

// A read-back target, texel (x, y) from the bottom left.
struct Field {
    int w = 0, h = 0;
    std::vector<RGBA> px;
    const RGBA& at(int x, int y) const {
        x = std::clamp(x, 0, w - 1);
        y = std::clamp(y, 0, h - 1);
        return px[static_cast<size_t>(y * w + x)];
    }
    float at(int x, int y, int c) const { return channel(at(x, y), c); }
    // Bilinear with clamped edges, as the targets are sampled.
    float sample(float u, float v, int c) const {
        const float x = u * static_cast<float>(w) - 0.5f, y = v * static_cast<float>(h) - 0.5f;
        const float fx = std::floor(x), fy = std::floor(y);
        const int x0 = static_cast<int>(fx), y0 = static_cast<int>(fy);
        const float tx = x - fx, ty = y - fy;
        const float a = at(x0, y0, c) * (1 - tx) + at(x0 + 1, y0, c) * tx;
        const float b = at(x0, y0 + 1, c) * (1 - tx) + at(x0 + 1, y0 + 1, c) * tx;
        return a * (1 - ty) + b * ty;
    }
    float u(int x) const { return (static_cast<float>(x) + 0.5f) / static_cast<float>(w); }
    float v(int y) const { return (static_cast<float>(y) + 0.5f) / static_cast<float>(h); }
};

inline Field readTarget(const ffglex::FFGLFBO& t) {
    Field f;
    f.w = t.GetWidth();
    f.h = t.GetHeight();
    f.px.resize(static_cast<size_t>(f.w * f.h));
    GLint previous = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, t.GetGLID());
    glReadPixels(0, 0, f.w, f.h, GL_RGBA, GL_FLOAT, f.px.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous));
    return f;
}

inline Field readCurrent(const fx::PingPong& pair) { return readTarget(pair.member[pair.index]); }

// Fills a target with one value, as a test's way of setting a field's state.
inline void fillTarget(const ffglex::FFGLFBO& t, RGBA value) {
    GLint previous = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &previous);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, t.GetGLID());
    const GLfloat v[4] = {value.r, value.g, value.b, value.a};
    glClearBufferfv(GL_COLOR, 0, v);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(previous));
}

// What an input texture holds, as floats: the visible texels and the zero
// padding around them, sampled like the texture (bilinear, clamped edges).
struct Picture {
    int w = 0, h = 0;      // visible
    int hw = 0, hh = 0;    // allocated
    std::vector<RGBA> px;  // hw x hh, from the bottom
    const RGBA& at(int x, int y) const {
        x = std::clamp(x, 0, hw - 1);
        y = std::clamp(y, 0, hh - 1);
        return px[static_cast<size_t>(y * hw + x)];
    }
    // At texture coordinate (s, t) over the whole allocation.
    RGBA sample(float s, float t) const {
        const float x = s * static_cast<float>(hw) - 0.5f, y = t * static_cast<float>(hh) - 0.5f;
        const float fx = std::floor(x), fy = std::floor(y);
        const int x0 = static_cast<int>(fx), y0 = static_cast<int>(fy);
        const float tx = x - fx, ty = y - fy;
        RGBA r{};
        for (int c = 0; c < 4; ++c) {
            const float a = channel(at(x0, y0), c) * (1 - tx) + channel(at(x0 + 1, y0), c) * tx;
            const float b = channel(at(x0, y0 + 1), c) * (1 - tx) + channel(at(x0 + 1, y0 + 1), c) * tx;
            (c == 0 ? r.r : c == 1 ? r.g : c == 2 ? r.b : r.a) = a * (1 - ty) + b * ty;
        }
        return r;
    }
    float maxU() const { return static_cast<float>(w) / static_cast<float>(hw); }
    float maxV() const { return static_cast<float>(h) / static_cast<float>(hh); }
};

// The host's input: an RGBA8 texture of width x height premultiplied texels
// inside a padded allocation, refilled frame by frame.
class FieldsInput {
public:
    FieldsInput(int width, int height, int hwWidth = 0, int hwHeight = 0)
        : width_(width),
          height_(height),
          hwWidth_(hwWidth > 0 ? hwWidth : width),
          hwHeight_(hwHeight > 0 ? hwHeight : height) {
        orutest::requireGL();
        picture_.w = width_;
        picture_.h = height_;
        picture_.hw = hwWidth_;
        picture_.hh = hwHeight_;
        picture_.px.assign(static_cast<size_t>(hwWidth_ * hwHeight_), RGBA{0, 0, 0, 0});
        std::vector<uint8_t> zero(static_cast<size_t>(hwWidth_ * hwHeight_) * 4, 0);
        texture_.allocate(hwWidth_, hwHeight_, GL_RGBA8, zero.data());
    }
    FieldsInput(const FieldsInput&) = delete;
    FieldsInput& operator=(const FieldsInput&) = delete;

    // texel(x, y) gives the premultiplied colour of the visible texel (x, y).
    void fill(const std::function<RGBA(int x, int y)>& texel) {
        std::vector<uint8_t> bytes(static_cast<size_t>(width_ * height_) * 4);
        for (int y = 0; y < height_; ++y)
            for (int x = 0; x < width_; ++x) {
                const RGBA c = texel(x, y);
                uint8_t* p = &bytes[static_cast<size_t>(y * width_ + x) * 4];
                for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(std::lround(quantise(channel(c, i)) * 255.0f));
                picture_.px[static_cast<size_t>(y * hwWidth_ + x)] = {quantise(c.r), quantise(c.g), quantise(c.b),
                                                                      quantise(c.a)};
            }
        upload(bytes.data(), GL_RGBA);
    }
    // Straight 8-bit RGB rows from the bottom, alpha 1.
    void fillRGB(const std::vector<uint8_t>& rgb) { upload(rgb.data(), GL_RGB); }
    // What the texture holds since the last fill().
    const Picture& picture() const { return picture_; }

    GLuint name() const { return texture_.id(); }
    int width() const { return width_; }
    int height() const { return height_; }
    int hwWidth() const { return hwWidth_; }
    int hwHeight() const { return hwHeight_; }

private:
    void upload(const uint8_t* data, GLenum format) {
        glBindTexture(GL_TEXTURE_2D, texture_.id());
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width_, height_, format, GL_UNSIGNED_BYTE, data);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    ffglex::Texture2D texture_;
    int width_, height_, hwWidth_, hwHeight_;
    Picture picture_;
};

// The field stage on its own, at a fixed field size, drawing into its targets
// with the host's framebuffer bound around it.
class StageRig {
public:
    explicit StageRig(fx::Size size = {480, 16}, bool motionField = true, bool genericInertia = true)
        : host_(size.w, size.h) {
        orutest::requireGL();
        ready_ = ffglex::initGLLoader() && quad_.Initialise();
        stage_.configure(motionField, genericInertia);
        ready_ = ready_ && stage_.compile() && stage_.ensureTargets(size);
    }
    ~StageRig() {
        stage_.release();
        quad_.Release();
    }
    StageRig(const StageRig&) = delete;
    StageRig& operator=(const StageRig&) = delete;

    bool ready() const { return ready_; }
    fx::FieldStage& stage() { return stage_; }
    const ffglex::FFGLScreenQuad& quad() const { return quad_; }
    const orutest::HostTarget& host() const { return host_; }
    // What a frame of `in` at host time `t` reads; a test changes what it checks.
    fx::FieldFrame frameOf(const FieldsInput& in, double t) const {
        fx::FieldFrame f;
        f.hostFramebuffer = host_.fbo();
        f.input = in.name();
        f.maxU = in.picture().maxU();
        f.maxV = in.picture().maxV();
        f.now = t;
        return f;
    }
    void draw(const fx::FieldFrame& f) {
        host_.bindAsHost();
        stage_.draw(f, quad_);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }

    Field mask() const { return readCurrent(stage_.mask()); }
    Field motion() const { return readCurrent(stage_.motion()); }

private:
    bool ready_ = false;
    orutest::HostTarget host_;
    ffglex::FFGLScreenQuad quad_;
    fx::FieldStage stage_;
};

struct RigOptions {
    int maskPreset = 0;  // 0 Person/Alpha, 1 Person/Luma Key, 2 Full Frame
    std::string source = kMagentaSource;
    int automaticMaterial = 0;  // the debris material "Auto" picks
    // The viewport given at GL initialisation: the field keeps its aspect.
    int initWidth = 480, initHeight = 16;
    // The host's framebuffer.
    int hostWidth = 32, hostHeight = 16;
    // The viewport current in GL at each call; 0 means the host framebuffer's
    // size. A larger one stands for a large output without shading it all:
    // only the framebuffer's pixels are drawn.
    int viewportWidth = 0, viewportHeight = 0;
};

// One effect instance on the shared headless context.
class FieldsRig {
public:
    explicit FieldsRig(const RigOptions& o = {}) : options_(o) {
        orutest::requireGL();
        loaderReady_ = ffglex::initGLLoader();
        effect_ = std::make_unique<FieldsProbe>(o.maskPreset, o.source, o.automaticMaterial);
        host_ = std::make_unique<orutest::HostTarget>(o.hostWidth, o.hostHeight);
        init();
    }
    ~FieldsRig() { deinit(); }

    // The host's instantiate and de-instantiate calls on the same instance.
    void init() {
        const ffgl::FFGLViewportStruct vp{0, 0, static_cast<uint32_t>(options_.initWidth),
                                          static_cast<uint32_t>(options_.initHeight)};
        host_->bindAsHost();
        initialised_ = loaderReady_ && effect_->InitGL(vp) == ffgl::kSuccess;
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    void deinit() {
        if (initialised_) effect_->DeInitGL();
        initialised_ = false;
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    FieldsRig(const FieldsRig&) = delete;
    FieldsRig& operator=(const FieldsRig&) = delete;

    bool ready() const { return initialised_; }
    // The viewport current at the next calls (0: the framebuffer's size).
    void setViewport(int width, int height) {
        options_.viewportWidth = width;
        options_.viewportHeight = height;
    }
    // The host's resize call: the field follows the new aspect.
    void resize(int width, int height) {
        effect_->Resize({0, 0, static_cast<uint32_t>(width), static_cast<uint32_t>(height)});
    }
    FieldsProbe& fx() { return *effect_; }
    void set(const char* name, float value) { effect_->set(name, value); }
    const orutest::HostTarget& host() const { return *host_; }

    // One host frame at host time `t`.
    bool frame(const FieldsInput& in, double t) {
        effect_->SetTime(t);
        host_->bindAsHost();
        if (options_.viewportWidth > 0) glViewport(0, 0, options_.viewportWidth, options_.viewportHeight);
        const bool ok = process(in) == ffgl::kSuccess;
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return ok;
    }
    // The process call alone, with whatever binding and time the caller set.
    uint32_t process(const FieldsInput& in) {
        ffgl::FFGLTextureStruct tex{static_cast<uint32_t>(in.width()), static_cast<uint32_t>(in.height()),
                                    static_cast<uint32_t>(in.hwWidth()), static_cast<uint32_t>(in.hwHeight()),
                                    in.name()};
        ffgl::FFGLTextureStruct* list[] = {&tex};
        const ffgl::ProcessOpenGLStruct rec{1, list, host_->fbo()};
        return effect_->ProcessOpenGL(rec);
    }

    Field mask() const { return readCurrent(effect_->fieldStage().mask()); }
    Field motion() const { return readCurrent(effect_->fieldStage().motion()); }
    Field body() const { return readCurrent(effect_->fieldStage().body()); }
    Field spring() const { return readCurrent(effect_->fieldStage().spring()); }
    Field stabilised() const { return readTarget(effect_->inputStage().stabilised()); }
    Field history() const { return readCurrent(effect_->inputStage().history()); }
    Field inertia() const { return readTarget(effect_->fieldStage().inertia()); }
    std::vector<RGBA> output() const { return host_->read(); }

private:
    RigOptions options_;
    bool loaderReady_ = false;
    bool initialised_ = false;
    std::unique_ptr<FieldsProbe> effect_;
    std::unique_ptr<orutest::HostTarget> host_;
};

}  // namespace fieldstest

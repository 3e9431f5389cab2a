// Drives Print instances directly on the test context: a picture in, a
// float framebuffer out, parameters by name and a host clock under control.
#pragma once

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "support/GLTest.h"
#include "HostImage.h"
#include "PrintShaders.h"
#include "effects/print/Print.h"
#include "ffgl/ffglqs/Params.h"

namespace printtest {

struct Colour {
    float r, g, b;
};

inline Colour hexColour(unsigned h) {
    return {float((h >> 16) & 255u) / 255.0f, float((h >> 8) & 255u) / 255.0f, float(h & 255u) / 255.0f};
}

// A Print whose per-block choice (technique, ink swap, background) comes
// from the uniform "forcedH" instead of the block's hash, and whose
// "Palette" uniform may be overridden after the framework sent it.
class PinnedPrint : public Print {
public:
    PinnedPrint() : Print(pinnedSource()) {}
    float h[3] = {0.0f, 0.0f, 0.0f};
    bool overridePalette = false;
    float palette = 0.0f;

    static std::string pinnedSource() {
        std::string s = kPrintFS;
        const std::string line = "vec3 h = hash32( bid + shuffleStep * 13.7 );";
        const size_t at = s.find(line);
        EXPECT_NE(at, std::string::npos) << "the per-block choice moved; the pinned shader needs updating";
        if (at != std::string::npos) s.replace(at, line.size(), "vec3 h = forcedH;");
        return "uniform vec3 forcedH;\n" + s;
    }

protected:
    void BeforeMainDraw() override {
        GLint program = 0;
        glGetIntegerv(GL_CURRENT_PROGRAM, &program);
        const GLuint p = static_cast<GLuint>(program);
        glUniform3f(glGetUniformLocation(p, "forcedH"), h[0], h[1], h[2]);
        if (overridePalette) {
            // Put back after the draw: the framework does not send a value
            // it believes the program already has.
            const GLint loc = glGetUniformLocation(p, "Palette");
            glGetUniformfv(p, loc, &sentPalette_);
            glUniform1f(loc, palette);
        }
    }
    void AfterMainDraw() override {
        if (!overridePalette) return;
        GLint program = 0;
        glGetIntegerv(GL_CURRENT_PROGRAM, &program);
        const GLuint p = static_cast<GLuint>(program);
        glUniform1f(glGetUniformLocation(p, "Palette"), sentPalette_);
    }

private:
    float sentPalette_ = 0.0f;
};

class PrintFixture : public ::testing::Test {
protected:
    void SetUp() override { orutest::requireGL(); }

    // One live instance of each kind for the whole binary: the process-wide
    // program table then compiles each program once, not once per instance.
    static void SetUpTestSuite();
    static void TearDownTestSuite();

    // A new instance with GL initialised at width x height and the settings
    // that keep a frame a pure function of picture, parameters and clock.
    // Releases the instance's GL objects before it goes, as a host does.
    struct Release {
        void operator()(FXBase* fx) const {
            fx->DeInitGL();
            delete fx;
        }
    };
    template <class Effect>
    using Instance = std::unique_ptr<Effect, Release>;

    template <class Effect = Print>
    Instance<Effect> make(int width, int height) {
        Instance<Effect> fx(new Effect());
        std::string error;
        EXPECT_TRUE(target_.allocate(width, height, oruhost::HostTarget::Format::RGBA32F, error)) << error;
        target_.bind();
        const ffgl::FFGLViewportStruct viewport{0, 0, static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
        EXPECT_EQ(fx->InitGL(viewport), ffgl::kSuccess);
        set(*fx, "Inertia", 0.0f);
        set(*fx, "Render_Scale", 1.0f);  // Full
        set(*fx, "Scope", 0.0f);         // Full Frame
        return fx;
    }

    static void set(FXBase& fx, const char* name, float value) {
        ffglqs::Param* p = fx.GetParam(name);
        ASSERT_NE(p, nullptr) << name;
        p->SetValue(value);
    }

    void setInput(const oruhost::Image& picture) {
        std::string error;
        input_ = std::make_unique<oruhost::InputTexture>();
        ASSERT_TRUE(input_->upload(picture, error)) << error;
    }

    // One frame at host time `time` and bar phase `barPhase`; the result as
    // read back, top row first.
    oruhost::PremultipliedImage render(FXBase& fx, double time, float barPhase = 0.0f) {
        target_.bind();
        target_.clear();
        fx.SetTime(time);
        fx.SetBeatInfo(120.0f, barPhase);
        ffgl::FFGLTextureStruct* inputs[1] = {&input_->record()};
        const ffgl::ProcessOpenGLStruct frame{1, inputs, targetFramebuffer()};
        EXPECT_EQ(fx.ProcessOpenGL(frame), ffgl::kSuccess);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        return target_.read();
    }

    static oruhost::Image flat(int width, int height, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
        oruhost::Image image{width, height, {}};
        for (int i = 0; i < width * height; ++i) image.rgba.insert(image.rgba.end(), {r, g, b, a});
        return image;
    }

    // Smooth colour ramps with some structure, opaque.
    static oruhost::Image ramps(int width, int height) {
        oruhost::Image image{width, height, {}};
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const float u = float(x) / float(width), v = float(y) / float(height);
                const float wave = 0.5f + 0.5f * std::sin(u * 19.0f + v * 7.0f);
                image.rgba.push_back(static_cast<uint8_t>(255.0f * u));
                image.rgba.push_back(static_cast<uint8_t>(255.0f * v));
                image.rgba.push_back(static_cast<uint8_t>(255.0f * wave));
                image.rgba.push_back(255);
            }
        return image;
    }

    GLuint targetFramebuffer() const {
        GLint fbo = 0;
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &fbo);
        return static_cast<GLuint>(fbo);
    }

    oruhost::HostTarget target_;
    std::unique_ptr<oruhost::InputTexture> input_;

private:
    static std::vector<std::unique_ptr<FXBase, Release>>& keepers() {
        static std::vector<std::unique_ptr<FXBase, Release>> k;
        return k;
    }
};

inline void PrintFixture::SetUpTestSuite() {
    orutest::requireGL();
    if (!keepers().empty()) return;
    oruhost::HostTarget target;
    std::string error;
    if (!target.allocate(16, 16, oruhost::HostTarget::Format::RGBA8, error)) return;
    target.bind();
    const ffgl::FFGLViewportStruct viewport{0, 0, 16, 16};
    std::unique_ptr<FXBase, Release> plain(new Print()), pinned(new PinnedPrint());
    plain->InitGL(viewport);
    pinned->InitGL(viewport);
    keepers().push_back(std::move(plain));
    keepers().push_back(std::move(pinned));
}

inline void PrintFixture::TearDownTestSuite() { keepers().clear(); }

}  // namespace printtest

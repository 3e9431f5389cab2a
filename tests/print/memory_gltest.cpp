// The GPU memory an instance holds: every texture it made, found by name,
// sized and summed, after a few frames of a moving picture with each feature
// that allocates. Images the size of the picture grow with it; the fields are
// 480 texels wide whatever the output. Two outputs of one aspect tell the two
// apart, which gives the figure at 3840 x 2160 without drawing it, in output
// frames (3840 x 2160 RGBA8).
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "effects/print/Print.h"
#include "fx/FinishFields.h"
#include "ffgl/ffglex/GLLoader.h"
#include "ffgl/ffglqs/Params.h"
#include "support/GLTest.h"

namespace {

constexpr GLuint kNames = 20000;

struct Texture {
    GLuint name;
    int w, h;
    double bytes;
};

// Every 2D or buffer texture alive among the first kNames names.
std::vector<Texture> census() {
    std::vector<Texture> out;
    while (glGetError() != GL_NO_ERROR) {
    }
    for (GLuint n = 1; n < kNames; ++n) {
        if (!glIsTexture(n)) continue;
        glBindTexture(GL_TEXTURE_2D, n);
        if (glGetError() == GL_NO_ERROR) {
            GLint w = 0, h = 0, bits = 0;
            glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
            glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
            for (GLenum channel : {GL_TEXTURE_RED_SIZE, GL_TEXTURE_GREEN_SIZE, GL_TEXTURE_BLUE_SIZE,
                                   GL_TEXTURE_ALPHA_SIZE, GL_TEXTURE_DEPTH_SIZE}) {
                GLint b = 0;
                glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, channel, &b);
                bits += b;
            }
            glBindTexture(GL_TEXTURE_2D, 0);
            out.push_back({n, w, h, static_cast<double>(w) * h * bits / 8.0});
            continue;
        }
        glBindTexture(GL_TEXTURE_BUFFER, n);
        if (glGetError() == GL_NO_ERROR) {
            GLint size = 0;
            glGetTexLevelParameteriv(GL_TEXTURE_BUFFER, 0, GL_TEXTURE_BUFFER_SIZE, &size);
            glBindTexture(GL_TEXTURE_BUFFER, 0);
            out.push_back({n, size, 1, static_cast<double>(size)});
        }
        while (glGetError() != GL_NO_ERROR) {
        }
    }
    return out;
}

// The textures of `after` that `before` did not have.
std::vector<Texture> added(const std::vector<Texture>& before, const std::vector<Texture>& after) {
    std::vector<Texture> out;
    for (const Texture& t : after)
        if (std::none_of(before.begin(), before.end(), [&](const Texture& b) { return b.name == t.name; }))
            out.push_back(t);
    return out;
}

double total(const std::vector<Texture>& ts) {
    double sum = 0.0;
    for (const Texture& t : ts) sum += t.bytes;
    return sum;
}

class MemoryPrint : public Print {
public:
    void set(const std::string& name, float v) {
        ffglqs::Param* p = GetParam(name);
        ASSERT_NE(p, nullptr) << name;
        p->SetValue(v);
    }
};

// The host's side: a moving, keyed disc over a ramp in a texture of
// `texW` x `texH` of which the picture is `w` x `h`, said to be `hw` x `hh`
// (0: as it is), and an RGBA8 output.
class Host {
public:
    Host(int w, int h, int texW, int texH, int hw = 0, int hh = 0)
        : w_(w), h_(h), hw_(hw > 0 ? hw : texW), hh_(hh > 0 ? hh : texH) {
        glGenTextures(1, &input_);
        glBindTexture(GL_TEXTURE_2D, input_);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, texW, texH, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glBindTexture(GL_TEXTURE_2D, 0);
        target_ = std::make_unique<orutest::HostTarget>(w, h);
        pixels_.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
    }
    ~Host() { glDeleteTextures(1, &input_); }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    void frame(MemoryPrint& fx, int n) {
        const float r = 0.3f * static_cast<float>(h_), cx = static_cast<float>(w_) * (0.3f + 0.05f * static_cast<float>(n));
        for (int y = 0; y < h_; ++y)
            for (int x = 0; x < w_; ++x) {
                const float d = std::hypot(static_cast<float>(x) - cx, static_cast<float>(y) - 0.5f * static_cast<float>(h_));
                const float a = std::clamp(r - d, 0.0f, 1.0f);
                const bool check = ((x / 8) + (y / 8)) % 2 == 0;
                uint8_t* p = &pixels_[(static_cast<size_t>(y) * static_cast<size_t>(w_) + static_cast<size_t>(x)) * 4];
                p[0] = static_cast<uint8_t>(std::lround(a * (check ? 230.0f : 40.0f)));
                p[1] = static_cast<uint8_t>(std::lround(a * 120.0f));
                p[2] = static_cast<uint8_t>(std::lround(a * static_cast<float>(x % 256)));
                p[3] = static_cast<uint8_t>(std::lround(a * 255.0f));
            }
        glBindTexture(GL_TEXTURE_2D, input_);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w_, h_, GL_RGBA, GL_UNSIGNED_BYTE, pixels_.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        target_->bindAsHost();
        fx.SetTime(static_cast<double>(n) / 60.0);
        ffgl::FFGLTextureStruct tex{static_cast<uint32_t>(w_), static_cast<uint32_t>(h_), static_cast<uint32_t>(hw_),
                                    static_cast<uint32_t>(hh_), input_};
        ffgl::FFGLTextureStruct* list[] = {&tex};
        const ffgl::ProcessOpenGLStruct rec{1, list, target_->fbo()};
        ASSERT_EQ(fx.ProcessOpenGL(rec), ffgl::kSuccess) << "frame " << n;
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    void init(MemoryPrint& fx) {
        target_->bindAsHost();
        ASSERT_EQ(fx.InitGL({0, 0, static_cast<uint32_t>(w_), static_cast<uint32_t>(h_)}), ffgl::kSuccess);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    void deinit(MemoryPrint& fx) {
        target_->bindAsHost();
        fx.DeInitGL();
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }

private:
    int w_, h_, hw_, hh_;
    GLuint input_ = 0;
    std::unique_ptr<orutest::HostTarget> target_;
    std::vector<uint8_t> pixels_;
};

struct Setting {
    const char* label;
    std::vector<std::pair<std::string, float>> values;
    double frames;        // at most, at 3840 x 2160
    bool strips = false;  // as on a driver without a texture barrier
};

const std::vector<Setting>& settings() {
    static const std::vector<Setting> s = {
        {"defaults", {}, 2.0},
        {"Motion_Mode", {{"Motion_Mode", 1.0f}}, 3.0},
        {"Render_Scale 50%", {{"Render_Scale", 3.0f}}, 1.0},
        {"Motion_Mode at 50%", {{"Motion_Mode", 1.0f}, {"Render_Scale", 3.0f}}, 1.5},
        {"defaults, strips", {}, 2.0, true},
        {"Motion_Mode, strips", {{"Motion_Mode", 1.0f}}, 3.0, true},
        // The finish's own fields and tile marks come on top.
        {"3D finish", {{"Studio_3D", 1.0f}, {"Volume_3D", 1.0f}}, 2.0},
        {"Motion_Mode and 3D", {{"Motion_Mode", 1.0f}, {"Studio_3D", 1.0f}, {"Volume_3D", 1.0f}}, 3.0},
    };
    return s;
}

// What one instance holds after five frames of the moving picture.
std::vector<Texture> held(const Setting& setting, int w, int h, int hw, int hh) {
    Host host(w, h, hw, hh);
    MemoryPrint fx;
    for (const auto& v : setting.values) fx.set(v.first, v.second);
    fx.inputStage().forceStrips(setting.strips);
    const std::vector<Texture> before = census();
    host.init(fx);
    for (int n = 0; n < 5; ++n) host.frame(fx, n);
    const std::vector<Texture> ours = added(before, census());
    host.deinit(fx);
    EXPECT_TRUE(added(before, census()).empty()) << setting.label << ": every texture is gone after clean-up";
    return ours;
}

constexpr double kFrame4K = 3840.0 * 2160.0 * 4.0;
constexpr double kMiB = 1024.0 * 1024.0;

class Memory : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(keeper_) << "no GL"; }
    // One instance lives through the suite: the process-wide program table
    // then compiles each program once, not once per instance. Its own
    // textures are there before every census.
    static void SetUpTestSuite() {
        orutest::requireGL();
        if (!ffglex::initGLLoader()) return;
        keeperHost_ = std::make_unique<Host>(64, 36, 64, 36);
        keeper_ = std::make_unique<MemoryPrint>();
        keeperHost_->init(*keeper_);
    }
    static void TearDownTestSuite() {
        if (keeper_) keeperHost_->deinit(*keeper_);
        keeper_.reset();
        keeperHost_.reset();
        // Nothing left in flight when the context goes at exit.
        glFinish();
    }
    static std::unique_ptr<Host> keeperHost_;
    static std::unique_ptr<MemoryPrint> keeper_;
};
std::unique_ptr<Host> Memory::keeperHost_;
std::unique_ptr<MemoryPrint> Memory::keeper_;

// At 3840 x 2160: at most two output frames at defaults, three with Motion
// Mode, one at half the render scale, in place and strip by strip.
TEST_F(Memory, ImagesFitTheirFramesAt4K) {
    for (const Setting& s : settings()) {
        SCOPED_TRACE(s.label);
        // Two outputs of one aspect, so one field size: the rest grows with the area.
        const double small = total(held(s, 320, 180, 320, 180));
        const double large = total(held(s, 640, 360, 640, 360));
        const double perPixel = (large - small) / (640.0 * 360.0 - 320.0 * 180.0);
        const double fixed = small - perPixel * 320.0 * 180.0;
        const double at4K = fixed + perPixel * 3840.0 * 2160.0;
        std::printf("%-20s %8.1f MiB at 3840x2160 (%.2f output frames; fields and other fixed %.1f MiB)\n", s.label,
                    at4K / kMiB, at4K / kFrame4K, fixed / kMiB);
        EXPECT_LE(at4K, s.frames * kFrame4K) << at4K / kFrame4K << " output frames";
        EXPECT_GT(fixed, 0.0);
    }
}

// Every target follows the picture, not the texture the host says it
// allocated: a small picture in a large padded texture, and a 4 x 4 picture
// in a texture the host calls 16384 x 16384 (the texture itself is small).
TEST_F(Memory, TargetsFollowThePictureNotTheAllocation) {
    struct Case {
        int w, h, hw, hh, reportW, reportH;
    };
    for (const Case& c : {Case{160, 90, 512, 512, 512, 512}, Case{4, 4, 64, 64, 16384, 16384}}) {
        for (const Setting& s : settings()) {
            SCOPED_TRACE(std::string(s.label) + " at " + std::to_string(c.w) + " x " + std::to_string(c.h) + " in " +
                         std::to_string(c.reportW));
            Host host(c.w, c.h, c.hw, c.hh, c.reportW, c.reportH);
            MemoryPrint fx;
            for (const auto& v : s.values) fx.set(v.first, v.second);
            fx.inputStage().forceStrips(s.strips);
            const std::vector<Texture> before = census();
            host.init(fx);
            for (int n = 0; n < 4; ++n) host.frame(fx, n);
            const std::vector<Texture> ours = added(before, census());
            host.deinit(fx);
            // The fields are 480 wide (the finish's slopes two texels more
            // each side); everything else at most the picture.
            for (const Texture& t : ours) {
                EXPECT_LE(t.w, std::max(480 + 2 * fx::FinishFields::kPad, c.w))
                    << "texture " << t.name << " is " << t.w << " x " << t.h;
                EXPECT_LE(t.h, std::max(2048, c.h)) << "texture " << t.name << " is " << t.w << " x " << t.h;
            }
            EXPECT_LT(total(ours), 32.0 * kMiB);
        }
    }
}

}  // namespace

// The set-up's warm-up on a real GL, with Oru Print (every stage, the 3D
// finish, the motion reveal and debris): it hands the host its context and
// framebuffer back as they were, makes none of the instance's own targets,
// and the frames after it are those of an instance that did not draw it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "effects/print/Print.h"
#include "fx/RenderTargets.h"
#include "fx/WarmUp.h"
#include "fx/debris/DebrisMaterials.h"
#include "support/ExtraContext.h"
#include "support/GLTest.h"

namespace {

using orutest::HostTarget;
using orutest::HostTexture;
using orutest::RGBA;

constexpr int kW = 96, kH = 54;

ffgl::FFGLViewportStruct viewport(int w, int h) {
    return {0, 0, static_cast<uint32_t>(w), static_cast<uint32_t>(h)};
}

void set(FXBase& fx, const char* name, float value) {
    ffglqs::Param* p = fx.GetParam(std::string(name));
    ASSERT_NE(p, nullptr) << name;
    p->SetValue(value);
}

float materialValue(const char* label) {
    for (const auto& o : fx::debrisMaterialOptions())
        if (o.label == label) return o.value;
    ADD_FAILURE() << "no material " << label;
    return 0.0f;
}

// A keyed subject: an opaque warm disc on a transparent ground, sliding
// right frame by frame, so the mask, the motion and the debris all see it.
std::vector<RGBA> movingDisc(int frame) {
    std::vector<RGBA> t(static_cast<size_t>(kW * kH), RGBA{0, 0, 0, 0});
    const float cx = 20.0f + 3.0f * static_cast<float>(frame), cy = 27.0f;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const float dx = static_cast<float>(x) - cx, dy = static_cast<float>(y) - cy;
            if (dx * dx + dy * dy < 14.0f * 14.0f)
                t[static_cast<size_t>(y * kW + x)] = RGBA{0.9f, 0.5f * static_cast<float>(x) / kW, 0.2f, 1.0f};
        }
    return t;
}

struct Deinit {
    void operator()(Print* fx) const {
        fx->DeInitGL();
        delete fx;
    }
};
using Instance = std::unique_ptr<Print, Deinit>;

TEST(WarmUp, LeavesTheHostAloneAndMakesNoTargetOfItsOwn) {
    orutest::requireGL();
    const struct {
        const char* name;
        GLenum format;
    } hosts[] = {{"RGBA8", GL_RGBA8}, {"RGBA16F", GL_RGBA16F}, {"RGBA32F", GL_RGBA32F}};
    for (const auto& h : hosts) {
        SCOPED_TRACE(h.name);
        HostTarget out(kW, kH, h.format);
        out.clear({0.25f, 0.5f, 0.75f, 1.0f});
        const std::vector<RGBA> before = out.read();
        const std::size_t shared = fx::sharedTargetCount();
        orutest::ContractGuard guard;
        guard.setHost(out);
        Instance fx(new Print());
        uint32_t r = ffgl::kFailure;
        guard.around("InitGL", [&] { r = fx->InitGL(viewport(kW, kH)); });
        ASSERT_EQ(r, ffgl::kSuccess);
        EXPECT_TRUE(fx->DrewWarmUp()) << "the first instance of its programs draws them";
        // Nothing reached the host's picture.
        const std::vector<RGBA> after = out.read();
        ASSERT_EQ(after.size(), before.size());
        EXPECT_EQ(std::memcmp(after.data(), before.data(), after.size() * sizeof(RGBA)), 0)
            << "the host's framebuffer changed";
        // The instance's own targets and temporal state wait for its first frame.
        EXPECT_TRUE(fx->fieldStage().size().empty());
        EXPECT_TRUE(fx->inputStage().size().empty());
        EXPECT_FALSE(fx->inputStage().history().allocated());
        EXPECT_TRUE(fx->echoStage().size().empty());
        EXPECT_EQ(fx->mainStage().scaleTarget(), nullptr);
        EXPECT_TRUE(fx->mainStage().pre().size().empty());
        EXPECT_TRUE(fx->mainStage().state().size().empty());
        EXPECT_FALSE(fx->debris().targetsExist());
        EXPECT_EQ(fx->debris().frameCount(), 0u);
        EXPECT_TRUE(fx->debris().programsReady());
        EXPECT_EQ(fx::sharedTargetCount(), shared) << "the warm-up's internal targets went with it";
        guard.around("DeInitGL", [&] { fx->DeInitGL(); });
    }
}

// The frames of an instance that drew the warm-up are those of one that did
// not (ORU_WARM_UP=0), to the bit, through every change a show makes; each
// runs alone, from a fresh start of its programs. The warm-up is drawn once
// per kind on a context, and the inertia tile counts of the host's size are
// part of the kind: at 200 wide (4, 3 and 2 tiles across at the render
// scales) the kind is none an earlier test here met.
std::vector<std::vector<RGBA>> showFrames(GLenum format, int width, bool warm, bool& drew) {
    std::vector<std::vector<RGBA>> frames;
    HostTarget out(width, kH, format);
    orutest::ContractGuard guard;
    guard.setHost(out);
    if (!warm) setenv("ORU_WARM_UP", "0", 1);
    Instance fx(new Print());
    uint32_t r = ffgl::kFailure;
    guard.around("InitGL", [&] { r = fx->InitGL(viewport(width, kH)); });
    unsetenv("ORU_WARM_UP");
    drew = fx->DrewWarmUp();
    if (r != ffgl::kSuccess) {
        ADD_FAILURE() << "InitGL failed";
        return frames;
    }
    const struct {
        int frame;
        const char* name;
        float value;
    } changes[] = {
        {3, "Motion_Mode", 1.0f},   {6, "Studio_3D", 1.0f},
        {6, "Volume_3D", 1.0f},     {9, "Render_Scale", 3.0f},  // 50%
        {12, "Debris", 1.0f},       {12, "Material", materialValue("Leaf Paper")},
        {16, "Render_Scale", 0.0f}, {16, "Inertia", 2.0f},
        {19, "Material", materialValue("Gas Fire")},
    };
    for (int k = 0; k < 22; ++k) {
        for (const auto& c : changes)
            if (c.frame == k) set(*fx, c.name, c.value);
        HostTexture in(kW, kH, kW + 32, kH + 10, movingDisc(k));
        out.clear({0, 0, 0, 0});
        fx->SetTime(k / 60.0);
        fx->SetBeatInfo(120.0f, 0.0f);
        ffgl::FFGLTextureStruct tex{kW, kH, kW + 32, kH + 10, in.name()};
        ffgl::FFGLTextureStruct* list[] = {&tex};
        const ffgl::ProcessOpenGLStruct rec{1, list, out.fbo()};
        guard.around("ProcessOpenGL", [&] { r = fx->ProcessOpenGL(rec); });
        EXPECT_EQ(r, ffgl::kSuccess) << "frame " << k;
        frames.push_back(out.read());
    }
    EXPECT_GT(fx->debris().frameCount(), 5u) << "debris ran";
    out.bindAsHost();
    guard.around("DeInitGL", [&] { fx->DeInitGL(); });
    return frames;
}

TEST(WarmUp, FramesMatchThoseOfAnInstanceThatDidNotDrawIt) {
    orutest::requireGL();
    const struct {
        const char* name;
        GLenum format;
        int width;
    } hosts[] = {{"RGBA8", GL_RGBA8, 200}, {"RGBA32F", GL_RGBA32F, 200}};
    for (const auto& h : hosts) {
        SCOPED_TRACE(h.name);
        bool drew = false, drewToo = true;
        const std::vector<std::vector<RGBA>> warmed = showFrames(h.format, h.width, true, drew);
        const std::vector<std::vector<RGBA>> plain = showFrames(h.format, h.width, false, drewToo);
        EXPECT_TRUE(drew);
        EXPECT_FALSE(drewToo);
        ASSERT_EQ(warmed.size(), plain.size());
        for (size_t k = 0; k < warmed.size(); ++k) {
            ASSERT_EQ(warmed[k].size(), plain[k].size());
            int differ = 0;
            for (size_t i = 0; i < warmed[k].size(); ++i)
                differ += std::memcmp(&warmed[k][i], &plain[k][i], sizeof(RGBA)) != 0 ? 1 : 0;
            EXPECT_EQ(differ, 0) << "frame " << k << ": pixels that differ";
        }
    }
}

// Drawn once per kind on a context: not by an instance beside the first,
// nor by one made after every instance went (the driver's shader cache has
// what it compiled), but again for another host format and on another context.
TEST(WarmUp, DrawnOncePerKindOnAContext) {
    orutest::requireGL();
    // 200 high: tile counts up the picture that no earlier test here met.
    const int width = kW, height = 200;
    auto made = [&](GLenum format) {
        HostTarget out(width, height, format);
        out.bindAsHost();
        Instance fx(new Print());
        EXPECT_EQ(fx->InitGL(viewport(width, height)), ffgl::kSuccess);
        return fx;
    };
    {
        Instance first = made(GL_RGBA8);
        EXPECT_TRUE(first->DrewWarmUp());
        Instance beside = made(GL_RGBA8);
        EXPECT_FALSE(beside->DrewWarmUp());
    }
    EXPECT_FALSE(made(GL_RGBA8)->DrewWarmUp()) << "after the last instance went";
    EXPECT_TRUE(made(GL_RGBA16F)->DrewWarmUp()) << "another host format";
    orutest::ExtraContext other;
    ASSERT_TRUE(other.valid());
    ASSERT_TRUE(other.enter());
    {
        HostTarget out(width, height, GL_RGBA8);
        out.bindAsHost();
        Instance there(new Print());
        EXPECT_EQ(there->InitGL(viewport(width, height)), ffgl::kSuccess);
        EXPECT_TRUE(there->DrewWarmUp()) << "another context";
    }
    other.destroy();
}

// The host's format is read from what it bound; where nothing tells, the
// frames may meet RGBA8 or half float.
TEST(WarmUp, ReadsTheFormatTheHostBound) {
    orutest::requireGL();
    const struct {
        GLenum format;
    } cases[] = {{GL_RGBA8}, {GL_RGBA16F}, {GL_RGBA32F}};
    for (const auto& c : cases) {
        HostTarget out(8, 8, c.format);
        out.bindAsHost();
        EXPECT_EQ(fx::WarmUp::boundFormat(), c.format);
        EXPECT_EQ(fx::WarmUp::hostFormatsFor(fx::WarmUp::boundFormat()), std::vector<GLenum>{c.format});
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    EXPECT_EQ(fx::WarmUp::boundFormat(), 0u);
    EXPECT_EQ(fx::WarmUp::hostFormatsFor(0), (std::vector<GLenum>{GL_RGBA8, GL_RGBA16F}));
}

}  // namespace

// A host may ask for its first instance before its GL context is current on
// the calling thread. That instance is refused; once a context is current,
// instances are made and draw. Its own process, so that no earlier test has
// loaded GL for the plug-in or for the loader.
#include <EGL/egl.h>
#include <dlfcn.h>

#include <functional>
#include <vector>

#include "ffgl/FFGLAbi.h"
#include "ffgl/ffglex/GLLoader.h"
#include "support/GLTest.h"

using namespace ffgl;
using orutest::RGBA;

namespace {

// Print's parameters that leave the photograph, warmed, over the whole frame.
constexpr uint32_t kGutter = 7;
constexpr uint32_t kKeep = 8;
constexpr uint32_t kInertia = 20;
constexpr uint32_t kScope = 21;

// Runs `code` with no context current on this thread, then makes the
// context current again.
void withoutContext(const std::function<void()>& code) {
    EGLDisplay display = eglGetCurrentDisplay();
    EGLContext context = eglGetCurrentContext();
    ASSERT_NE(context, EGL_NO_CONTEXT);
    ASSERT_TRUE(eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
    code();
    ASSERT_TRUE(eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context));
}

TEST(LateContext, InstancesRefusedWithoutAContextThenMadeAndDrawn) {
    void* module = dlopen(ORU_PRINT_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    const auto plugMain = reinterpret_cast<PlugMainFn>(dlsym(module, "plugMain"));
    ASSERT_NE(plugMain, nullptr);

    // Nothing is current: GL answers nothing.
    ASSERT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
    EXPECT_FALSE(ffglex::initGLLoader());
    EXPECT_FALSE(ffglex::initGLLoader()) << "a second try without a context";
    // A host reads the parameters before its render thread has a context.
    EXPECT_EQ(plugMain(FF_INITIALISE_V2, mixedUInt(0), nullptr).UIntValue, kSuccess);
    EXPECT_EQ(plugMain(FF_GET_NUM_PARAMETERS, mixedUInt(0), nullptr).UIntValue, 25u);
    const FFGLViewportStruct viewport{0, 0, 8, 8};
    for (int attempt = 0; attempt < 2; ++attempt)
        EXPECT_EQ(plugMain(FF_INSTANTIATE_GL, mixedPtr(&viewport), nullptr).UIntValue, kFailure)
            << "attempt " << attempt;

    orutest::requireGL();
    EXPECT_TRUE(ffglex::initGLLoader());
    // Loaded once, it stays loaded, context or not.
    withoutContext([] { EXPECT_TRUE(ffglex::initGLLoader()); });

    const RGBA colour{0.4f, 0.5f, 0.6f, 1.0f};
    orutest::HostTexture in(8, 8, 8, 8, std::vector<RGBA>(64, colour));
    orutest::HostTarget out(8, 8);
    orutest::ContractGuard guard;
    guard.setHost(out);
    FFMixed made{};
    guard.around("instantiate", [&] { made = plugMain(FF_INSTANTIATE_GL, mixedPtr(&viewport), nullptr); });
    ASSERT_NE(made.UIntValue, kFailure);
    void* instance = made.PointerValue;
    ASSERT_NE(instance, nullptr);
    SetParameterStruct settings[] = {
        {kKeep, mixedFloat(1.0f)}, {kGutter, mixedFloat(0.0f)}, {kInertia, mixedFloat(0.0f)}, {kScope, mixedFloat(0.0f)}};
    for (SetParameterStruct& s : settings)
        ASSERT_EQ(plugMain(FF_SET_PARAMETER, mixedPtr(&s), instance).UIntValue, kSuccess) << s.ParameterNumber;

    FFGLTextureStruct texture{8, 8, 8, 8, in.name()};
    FFGLTextureStruct* inputs[] = {&texture};
    ProcessOpenGLStruct frame{1, inputs, out.fbo()};
    // The photograph keeps its colour under the warm tint of kept blocks.
    const RGBA want{colour.r * 1.025f, colour.g * 0.99f, colour.b * 0.95f, 1.0f};
    for (int n = 0; n < 3; ++n) {
        out.clear({1, 0, 1, 1});
        guard.setHost(out);
        uint32_t drawn = kFailure;
        guard.around("frame", [&] { drawn = plugMain(FF_PROCESS_OPENGL, mixedPtr(&frame), instance).UIntValue; });
        ASSERT_EQ(drawn, kSuccess) << "frame " << n;
        for (const RGBA& t : out.read()) {
            ASSERT_NEAR(t.r, want.r, 3.0f / 255.0f) << "frame " << n;
            ASSERT_NEAR(t.g, want.g, 3.0f / 255.0f) << "frame " << n;
            ASSERT_NEAR(t.b, want.b, 3.0f / 255.0f) << "frame " << n;
            ASSERT_NEAR(t.a, want.a, 1.0f / 255.0f) << "frame " << n;
        }
    }
    guard.around("deinstantiate", [&] {
        EXPECT_EQ(plugMain(FF_DEINSTANTIATE_GL, mixedUInt(0), instance).UIntValue, kSuccess);
    });
    EXPECT_EQ(plugMain(FF_DEINITIALISE, mixedUInt(0), nullptr).UIntValue, kSuccess);
    dlclose(module);
}

}  // namespace

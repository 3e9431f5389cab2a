// The context contract checker on a real GL 4.1 core context: every rule it
// knows is broken once and must be named, restored and not blamed on the next
// call; the host's own errors are never the plug-in's; pictures go in and come
// out the right way up; and OruDirty, loaded in-process, is caught breaking
// each rule in the call that broke it.
#include "ContextContract.h"
#include "HeadlessGL.h"
#include "HostImage.h"
#include "HostSession.h"
#include "PluginModule.h"

#include <gtest/gtest.h>

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>

namespace oruhost {
namespace {

using namespace ffgl;

// One context serves the whole process: the static local is built on the first call and later
// calls return the same object. Without it no case can run, so failure prints the reason and
// aborts rather than letting each test fail in turn.
HeadlessGL& context() {
    static std::unique_ptr<HeadlessGL> gl = [] {
        std::string error;
        auto created = HeadlessGL::create(error);
        if (!created) {
            std::fprintf(stderr, "no GL context: %s\n", error.c_str());
            std::abort();
        }
        return created;
    }();
    return *gl;
}

// The program is only bound, never drawn with, so the shaders do the least that links. It has to
// link, because glUseProgram on an unlinked program raises GL_INVALID_OPERATION and the "program
// bound" case would then see a GL error instead.
GLuint linkedProgram() {
    const char* vs = "#version 410 core\nvoid main() { gl_Position = vec4(0.0); }\n";
    const char* fs = "#version 410 core\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n";
    GLuint program = glCreateProgram();
    for (auto [type, src] : {std::pair<GLenum, const char*>{GL_VERTEX_SHADER, vs}, {GL_FRAGMENT_SHADER, fs}}) {
        GLuint shader = glCreateShader(type);
        glShaderSource(shader, 1, &src, nullptr);
        glCompileShader(shader);
        glAttachShader(program, shader);
        // An attached shader is only flagged for deletion here. It stays alive until the program
        // lets go of it, so deleting the program later frees both shaders.
        glDeleteShader(shader);
    }
    glLinkProgram(program);
    return program;
}

// GL objects the cases bind, made once.
struct Objects {
    // Zero means not made yet. The glDelete calls ignore zero, so TearDown can run after a SetUp
    // that stopped halfway.
    GLuint program = 0;
    GLuint texture2D = 0;
    GLuint sampler = 0;
    GLuint vao = 0;
    GLuint buffer = 0;
    GLuint framebuffer = 0;
};

// Each test gets a fresh contract, monitor, target and set of objects, but all tests share one GL
// context. State left behind by one test would therefore reach the next, which is why SetUp
// asserts a conforming start and TearDown restores it.
class ContractTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Called for its side effect: everything below makes GL calls and needs the context to
        // exist first.
        context();
        contract_ = std::make_unique<ContextContract>();
        std::string error;
        ASSERT_TRUE(target_.allocate(32, 16, HostTarget::Format::RGBA8, error)) << error;
        target_.bind();
        monitor_ = std::make_unique<CallMonitor>(*contract_, nullptr);
        // The framebuffer and viewport rules are judged against this binding, so it must be given
        // again whenever the target is reallocated.
        monitor_->setHostBinding(target_.binding());
        objects_.program = linkedProgram();
        // Gen calls only reserve names; the object comes into being at its first bind. For the
        // texture that first bind also fixes its target, so the cases bind this one to
        // GL_TEXTURE_2D only.
        glGenTextures(1, &objects_.texture2D);
        glGenSamplers(1, &objects_.sampler);
        glGenVertexArrays(1, &objects_.vao);
        glGenBuffers(1, &objects_.buffer);
        glGenFramebuffers(1, &objects_.framebuffer);
        // An error left over from setup would be logged as a host issue at the first monitored
        // call and upset tests that count issues, so the queue must be empty here.
        ASSERT_TRUE(drainGLErrors().empty());
        ASSERT_TRUE(contract_->check(target_.binding(), contract_->capturePixelStore()).empty());
    }
    void TearDown() override {
        // State goes back before the objects are deleted, so nothing is deleted while a test's
        // binding still holds it.
        contract_->restore(target_.binding(), contract_->capturePixelStore());
        glDeleteProgram(objects_.program);
        glDeleteTextures(1, &objects_.texture2D);
        glDeleteSamplers(1, &objects_.sampler);
        glDeleteVertexArrays(1, &objects_.vao);
        glDeleteBuffers(1, &objects_.buffer);
        glDeleteFramebuffers(1, &objects_.framebuffer);
        target_.release();
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        drainGLErrors();
    }
    // Keeps order and duplicates, so comparing the result with a one-element vector also proves
    // that nothing else was reported.
    std::vector<std::string> names(const std::vector<Violation>& found) {
        std::vector<std::string> out;
        for (const Violation& v : found) out.push_back(v.name);
        return out;
    }

    // Declared before monitor_, which is built from a reference to it: members are destroyed in
    // reverse order, so the monitor goes first.
    std::unique_ptr<ContextContract> contract_;
    std::unique_ptr<CallMonitor> monitor_;
    HostTarget target_;
    Objects objects_;
};

// rule is the exact violation name expected, and breakIt must break that rule and no other.
struct BrokenRule {
    const char* rule;
    std::function<void(const Objects&)> breakIt;
};

TEST_F(ContractTest, NamesEveryBrokenRuleAndRestoresIt) {
    // Several cases change the smallest part of a rule: blending on draw buffer 1 alone, the
    // colour mask of buffer 2 alone, the alpha half of the blend equation, a viewport one pixel
    // too narrow. A check that looked only at buffer 0 or at the RGB half would miss them. The
    // negative viewport width is rejected by GL and leaves the viewport as it was, so only the
    // error is reported.
    const BrokenRule cases[] = {
        {"program bound", [](const Objects& o) { glUseProgram(o.program); }},
        {"active texture unit not 0", [](const Objects&) { glActiveTexture(GL_TEXTURE3); }},
        {"texture bound on unit 3 (GL_TEXTURE_2D)",
         [](const Objects& o) {
             glActiveTexture(GL_TEXTURE3);
             glBindTexture(GL_TEXTURE_2D, o.texture2D);
             // Back to unit 0, or the active unit rule would be reported as well.
             glActiveTexture(GL_TEXTURE0);
         }},
        {"sampler bound on unit 2", [](const Objects& o) { glBindSampler(2, o.sampler); }},
        {"vertex array bound", [](const Objects& o) { glBindVertexArray(o.vao); }},
        {"array buffer bound", [](const Objects& o) { glBindBuffer(GL_ARRAY_BUFFER, o.buffer); }},
        {"uniform buffer bound", [](const Objects& o) { glBindBuffer(GL_UNIFORM_BUFFER, o.buffer); }},
        {"pixel pack buffer bound", [](const Objects& o) { glBindBuffer(GL_PIXEL_PACK_BUFFER, o.buffer); }},
        {"pixel unpack buffer bound", [](const Objects& o) { glBindBuffer(GL_PIXEL_UNPACK_BUFFER, o.buffer); }},
        {"polygon mode not fill", [](const Objects&) { glPolygonMode(GL_FRONT_AND_BACK, GL_LINE); }},
        {"face culling on", [](const Objects&) { glEnable(GL_CULL_FACE); }},
        {"front face not counter-clockwise", [](const Objects&) { glFrontFace(GL_CW); }},
        {"blending on", [](const Objects&) { glEnable(GL_BLEND); }},
        {"blending on", [](const Objects&) { glEnablei(GL_BLEND, 1); }},
        {"blend equation not add", [](const Objects&) { glBlendEquationSeparate(GL_FUNC_ADD, GL_MAX); }},
        {"blend factors not one, zero", [](const Objects&) { glBlendFuncSeparate(GL_ONE, GL_ZERO, GL_ONE, GL_ONE); }},
        {"depth test on", [](const Objects&) { glEnable(GL_DEPTH_TEST); }},
        {"depth writes off", [](const Objects&) { glDepthMask(GL_FALSE); }},
        {"depth function not less", [](const Objects&) { glDepthFunc(GL_ALWAYS); }},
        {"colour mask not all on", [](const Objects&) { glColorMask(GL_FALSE, GL_TRUE, GL_TRUE, GL_TRUE); }},
        {"colour mask not all on", [](const Objects&) { glColorMaski(2, GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE); }},
        {"scissor test on", [](const Objects&) { glEnable(GL_SCISSOR_TEST); }},
        {"stencil test on", [](const Objects&) { glEnable(GL_STENCIL_TEST); }},
        {"sRGB framebuffer conversion on", [](const Objects&) { glEnable(GL_FRAMEBUFFER_SRGB); }},
        {"rasterizer discard on", [](const Objects&) { glEnable(GL_RASTERIZER_DISCARD); }},
        {"program point size on", [](const Objects&) { glEnable(GL_PROGRAM_POINT_SIZE); }},
        {"draw framebuffer not the host's",
         [](const Objects& o) { glBindFramebuffer(GL_DRAW_FRAMEBUFFER, o.framebuffer); }},
        {"read framebuffer not the host's",
         [](const Objects& o) { glBindFramebuffer(GL_READ_FRAMEBUFFER, o.framebuffer); }},
        {"viewport not the host's", [](const Objects&) { glViewport(0, 0, 31, 16); }},
        {"pixel store changed (GL_UNPACK_ALIGNMENT)", [](const Objects&) { glPixelStorei(GL_UNPACK_ALIGNMENT, 1); }},
        {"pixel store changed (GL_PACK_ROW_LENGTH)", [](const Objects&) { glPixelStorei(GL_PACK_ROW_LENGTH, 9); }},
        {"GL error GL_INVALID_ENUM", [](const Objects&) { glEnable(0x0BADu); }},
        {"GL error GL_INVALID_VALUE", [](const Objects&) { glViewport(0, 0, -1, 1); }},
    };
    for (const BrokenRule& c : cases) {
        const std::vector<Violation> found = monitor_->around("CALL", [&] { c.breakIt(objects_); });
        EXPECT_EQ(names(found), std::vector<std::string>{c.rule}) << c.rule;
        // Put back: the next call is judged on its own.
        EXPECT_TRUE(monitor_->around("NEXT", [] {}).empty()) << "not restored after: " << c.rule;
    }
    // A leftover does not show in the result of the NEXT call, because around returns nothing for
    // state that was already wrong before it. It would be logged as the host's instead, so this
    // loop is what catches an incomplete restore.
    for (const CallIssue& issue : monitor_->issues()) EXPECT_FALSE(issue.byHost) << issue.violation.name;
}

TEST_F(ContractTest, ChecksEveryTargetOnEveryUnit) {
    // Every texture unit has a separate binding point for each of these targets, so a check of
    // GL_TEXTURE_2D alone would overlook the others. The name is the text expected inside the
    // violation.
    const struct {
        GLenum target;
        const char* name;
    } targets[] = {
        {GL_TEXTURE_1D, "GL_TEXTURE_1D"},
        {GL_TEXTURE_2D, "GL_TEXTURE_2D"},
        {GL_TEXTURE_3D, "GL_TEXTURE_3D"},
        {GL_TEXTURE_1D_ARRAY, "GL_TEXTURE_1D_ARRAY"},
        {GL_TEXTURE_2D_ARRAY, "GL_TEXTURE_2D_ARRAY"},
        {GL_TEXTURE_RECTANGLE, "GL_TEXTURE_RECTANGLE"},
        {GL_TEXTURE_CUBE_MAP, "GL_TEXTURE_CUBE_MAP"},
        {GL_TEXTURE_CUBE_MAP_ARRAY, "GL_TEXTURE_CUBE_MAP_ARRAY"},
        {GL_TEXTURE_BUFFER, "GL_TEXTURE_BUFFER"},
        {GL_TEXTURE_2D_MULTISAMPLE, "GL_TEXTURE_2D_MULTISAMPLE"},
        {GL_TEXTURE_2D_MULTISAMPLE_ARRAY, "GL_TEXTURE_2D_MULTISAMPLE_ARRAY"},
    };
    const GLint lastUnit = contract_->textureUnits() - 1;
    // GL 4.1 promises at least 16 units, so the last index is 15 or more. That also keeps units 0,
    // 7 and the last one distinct.
    ASSERT_GE(lastUnit, 15);
    size_t i = 0;
    for (const auto& t : targets) {
        for (GLint unit : {GLint{0}, GLint{7}, lastUnit}) {
            // A new texture for each pass: the first bind fixes a texture's target, and binding it
            // to another target later raises GL_INVALID_OPERATION.
            GLuint texture = 0;
            glGenTextures(1, &texture);
            const std::vector<Violation> found = monitor_->around("CALL", [&] {
                glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + unit));
                glBindTexture(t.target, texture);
                glActiveTexture(GL_TEXTURE0);
            });
            const std::string expected = "texture bound on unit " + std::to_string(unit) + " (" + t.name + ")";
            EXPECT_EQ(names(found), std::vector<std::string>{expected});
            // Deleting a texture also unbinds it from the current context, so this must come after
            // the monitor has looked.
            glDeleteTextures(1, &texture);
            ++i;
        }
    }
    // 11 targets times 3 units, so a shortened table or loop does not pass unnoticed.
    EXPECT_EQ(i, 33u);
}

TEST_F(ContractTest, HostErrorsAndHostMessAreNotBlamedOnTheCall) {
    glEnable(0x0BADu);  // the host's own error, queued before the call
    EXPECT_TRUE(monitor_->around("CALL", [] {}).empty());
    // The same state that counts as a violation when set inside a call; here it is set outside, so
    // it must be logged as the host's and not returned.
    glUseProgram(objects_.program);  // the host forgot its program
    EXPECT_TRUE(monitor_->around("CALL", [] {}).empty());
    // One issue for each of the two messes. Had the first call not drained the error, it would
    // turn up again at the second and make three.
    ASSERT_EQ(monitor_->issues().size(), 2u);
    EXPECT_TRUE(monitor_->issues()[0].byHost);
    EXPECT_EQ(monitor_->issues()[0].call, "before CALL");
    EXPECT_EQ(monitor_->issues()[0].violation.name, "GL error GL_INVALID_ENUM");
    EXPECT_EQ(monitor_->issues()[1].violation.name, "program bound");
    EXPECT_TRUE(monitor_->issues()[1].byHost);
    // And an error the call makes itself is its own, even after host errors.
    glEnable(0x0BADu);
    // Binding a name that glGenTextures never returned is GL_INVALID_OPERATION in a core profile.
    // It differs on purpose from the GL_INVALID_ENUM queued just before, so a host error leaking
    // into the result would be recognised.
    const auto found = monitor_->around("CALL", [] { glBindTexture(GL_TEXTURE_2D, 123456789u); });
    EXPECT_EQ(names(found), std::vector<std::string>{"GL error GL_INVALID_OPERATION"});
}

TEST_F(ContractTest, InputTextureIsPaddedPremultipliedAndBottomUp) {
    // 3x2 picture, top row first: red, green, blue / half-alpha white, clear, black.
    Image picture{3, 2, {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 128, 90, 90, 90, 0, 0, 0, 0, 255}};
    InputTexture input;
    std::string error;
    ASSERT_TRUE(input.upload(picture, error)) << error;
    const FFGLTextureStruct& r = input.record();
    EXPECT_EQ(r.Width, 3u);
    EXPECT_EQ(r.Height, 2u);
    // The texture is larger than the picture, so the picture ends at 3/96 across and 2/96 up in
    // texture coordinates. A plug-in that samples up to 1.0 without scaling by Width /
    // HardwareWidth reads padding.
    EXPECT_EQ(r.HardwareWidth, 96u);
    EXPECT_EQ(r.HardwareHeight, 96u);
    EXPECT_GT(r.HardwareWidth, r.Width);

    // The texture is read through a framebuffer, bound for reading only so that the host's draw
    // binding stays in place.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, objects_.framebuffer);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, r.Handle, 0);
    std::vector<uint8_t> texels(static_cast<size_t>(r.HardwareWidth) * r.HardwareHeight * 4);
    glReadPixels(0, 0, static_cast<GLsizei>(r.HardwareWidth), static_cast<GLsizei>(r.HardwareHeight), GL_RGBA,
                 GL_UNSIGNED_BYTE, texels.data());
    // This bind happened outside a monitored call, so nobody else puts the host's read framebuffer
    // back.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, target_.binding().framebuffer);
    auto texel = [&](int x, int y) {
        // Rows are tightly packed at four bytes a texel: texel(0, 1) starts at byte 1 * 96 * 4 =
        // 384.
        const uint8_t* p = &texels[(static_cast<size_t>(y) * r.HardwareWidth + x) * 4];
        return std::vector<int>{p[0], p[1], p[2], p[3]};
    };
    // Row 0 of the texture is the picture's bottom row.
    EXPECT_EQ(texel(0, 0), (std::vector<int>{128, 128, 128, 128}));  // 255 * 128 / 255, premultiplied
    EXPECT_EQ(texel(1, 0), (std::vector<int>{0, 0, 0, 0}));          // colour under zero alpha is gone
    // Opaque black differs from the clear texel beside it in alpha only, so this shows that alpha
    // is carried over.
    EXPECT_EQ(texel(2, 0), (std::vector<int>{0, 0, 0, 255}));
    EXPECT_EQ(texel(0, 1), (std::vector<int>{255, 0, 0, 255}));
    EXPECT_EQ(texel(2, 1), (std::vector<int>{0, 0, 255, 255}));
    // Outside the picture: loud padding.
    EXPECT_EQ(texel(3, 0), (std::vector<int>{255, 0, 255, 255}));
    // The three samples are the first column to the right of the picture, the first row above it
    // and the far corner, so an off-by-one at either edge shows.
    EXPECT_EQ(texel(0, 2), (std::vector<int>{255, 0, 255, 255}));
    EXPECT_EQ(texel(95, 95), (std::vector<int>{255, 0, 255, 255}));
    EXPECT_TRUE(drainGLErrors().empty());
}

TEST_F(ContractTest, TargetReadsBackTopRowFirst) {
    target_.bind();
    target_.clear();
    // glClear respects the scissor box, so only one row of 32 pixels gets the colour and the rest
    // keeps the cleared value.
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, 32, 1);  // GL's bottom row
    glClearColor(0.5f, 0.0f, 0.0f, 0.5f);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    const PremultipliedImage image = target_.read();
    ASSERT_EQ(image.width, 32);
    ASSERT_EQ(image.height, 16);
    // GL row 0 must come out as image row 16 - 1 - 0 = 15. In 8 bits 0.5 is stored as 127/255 or
    // 128/255, about 0.002 off, so the tolerance is one step of 1/255.
    EXPECT_NEAR(image.at(5, 15)[0], 0.5f, 1.0f / 255.0f);
    EXPECT_NEAR(image.at(5, 15)[3], 0.5f, 1.0f / 255.0f);
    EXPECT_EQ(image.at(5, 14)[3], 0.0f);
    EXPECT_EQ(image.at(5, 0)[3], 0.0f);
    // The scissor box and clear colour are still changed at this point, so this also pins down
    // that neither is part of the contract, and that read() leaves the checked state as it should
    // be.
    EXPECT_TRUE(contract_->check(target_.binding(), contract_->capturePixelStore()).empty());
}

// OruDirty in-process, driven like a host, one broken rule at a time.
class DirtyPluginTest : public ContractTest {
protected:
    void SetUp() override {
        ContractTest::SetUp();
        std::string error;
        module_ = PluginModule::load(ORU_DIRTY_PLUGIN, error);
        ASSERT_TRUE(module_) << error;
        // Set before initialise, so the module's first call is already observed.
        module_->setObserver(monitor_.get());
        ASSERT_TRUE(module_->initialise());
        // Same size as the target, so input and output pixels can be compared one to one.
        ASSERT_TRUE(input_.upload(makeTestCard(32, 16), error)) << error;
    }
    void TearDown() override {
        // The variable belongs to the process and would otherwise carry over into the next test.
        unsetenv("ORU_DIRTY_MODE");
        // The module is null if loading failed in SetUp. It is shut down before the base TearDown,
        // while the monitor it reports to and the GL objects still exist.
        if (module_) module_->deinitialise();
        module_.reset();
        ContractTest::TearDown();
    }
    // One instance, one frame; returns (call, rule) for everything it broke.
    std::vector<std::string> frameIssues(const char* mode, PremultipliedImage* output = nullptr) {
        // Set before instantiate, because one of the modes breaks its rule in that call rather
        // than in process.
        setenv("ORU_DIRTY_MODE", mode, 1);
        // The monitor's list grows over the whole test, so only entries from this index on belong
        // to this frame.
        const size_t before = monitor_->issues().size();
        target_.bind();
        FFGLViewportStruct viewport{0, 0, 32, 16};
        void* instance = module_->instantiate(viewport);
        EXPECT_NE(instance, nullptr) << mode;
        if (!instance) return {};
        double time = 0.25;
        module_->setTime(instance, time);
        FFGLTextureStruct* inputs[] = {&input_.record()};
        ProcessOpenGLStruct process{1, inputs, target_.binding().framebuffer};
        // Cleared between monitored calls, so whatever is read back later was drawn by this frame.
        target_.clear();
        EXPECT_TRUE(module_->process(instance, process)) << mode;
        // Read straight after process, while the frame is still the last thing drawn into the
        // target.
        if (output) *output = target_.read();
        // Back to clean before deinstantiate, since anything that call broke would also land in
        // this frame's list.
        setenv("ORU_DIRTY_MODE", "clean", 1);
        EXPECT_TRUE(module_->deinstantiate(instance));
        std::vector<std::string> found;
        for (size_t i = before; i < monitor_->issues().size(); ++i) {
            const CallIssue& issue = monitor_->issues()[i];
            // A host issue here would mean that the driving code, or a restore after an earlier
            // frame, left the context in a wrong state.
            EXPECT_FALSE(issue.byHost) << issue.violation.name;
            found.push_back(issue.call + ": " + issue.violation.name);
        }
        return found;
    }

    std::unique_ptr<PluginModule> module_;
    InputTexture input_;
};

TEST_F(DirtyPluginTest, EachBrokenRuleIsNamedWithTheCallThatBrokeIt) {
    // The whole list must match in order and number, so a mode that breaks one rule must not be
    // charged with a second. Binding GL_FRAMEBUFFER sets both the draw and the read binding, hence
    // the one mode with two entries, draw first.
    const struct {
        const char* mode;
        std::vector<std::string> expected;
    } cases[] = {
        {"clean", {}},
        {"copy", {}},
        {"program", {"PROCESS_OPENGL: program bound"}},
        {"texture5", {"PROCESS_OPENGL: texture bound on unit 5 (GL_TEXTURE_2D)"}},
        {"active-unit", {"PROCESS_OPENGL: active texture unit not 0"}},
        {"sampler", {"PROCESS_OPENGL: sampler bound on unit 2"}},
        {"vao", {"PROCESS_OPENGL: vertex array bound"}},
        {"array-buffer", {"PROCESS_OPENGL: array buffer bound"}},
        {"blend", {"PROCESS_OPENGL: blending on"}},
        {"blend-func", {"PROCESS_OPENGL: blend factors not one, zero"}},
        {"blend-equation", {"PROCESS_OPENGL: blend equation not add"}},
        {"depth-test", {"PROCESS_OPENGL: depth test on"}},
        {"depth-mask", {"PROCESS_OPENGL: depth writes off"}},
        {"depth-func", {"PROCESS_OPENGL: depth function not less"}},
        {"cull", {"PROCESS_OPENGL: face culling on"}},
        {"front-face", {"PROCESS_OPENGL: front face not counter-clockwise"}},
        {"polygon-mode", {"PROCESS_OPENGL: polygon mode not fill"}},
        {"colour-mask", {"PROCESS_OPENGL: colour mask not all on"}},
        {"scissor", {"PROCESS_OPENGL: scissor test on"}},
        {"stencil", {"PROCESS_OPENGL: stencil test on"}},
        {"srgb", {"PROCESS_OPENGL: sRGB framebuffer conversion on"}},
        {"framebuffer",
         {"PROCESS_OPENGL: draw framebuffer not the host's", "PROCESS_OPENGL: read framebuffer not the host's"}},
        {"read-framebuffer", {"PROCESS_OPENGL: read framebuffer not the host's"}},
        {"viewport", {"PROCESS_OPENGL: viewport not the host's"}},
        {"pixel-store", {"PROCESS_OPENGL: pixel store changed (GL_UNPACK_ALIGNMENT)"}},
        {"gl-error", {"PROCESS_OPENGL: GL error GL_INVALID_ENUM"}},
        {"instantiate-program", {"INSTANTIATE_GL: program bound"}},
    };
    // All modes run through the same loaded module and context, so each frame also depends on the
    // one before having been restored.
    for (const auto& c : cases) EXPECT_EQ(frameIssues(c.mode), c.expected) << c.mode;
}

TEST_F(DirtyPluginTest, CleanOutputFollowsItsFormula) {
    std::string error;
    // The 8-bit target from SetUp moves in steps of 1/255, too coarse for the 1/1024 limit below.
    // Half floats just under 1 are 1/2048 apart.
    ASSERT_TRUE(target_.allocate(32, 16, HostTarget::Format::RGBA16F, error)) << error;
    // SetUp gave the monitor the binding of the old target; the framebuffer rules must be judged
    // against the new one.
    monitor_->setHostBinding(target_.binding());
    PremultipliedImage out;
    EXPECT_TRUE(frameIssues("clean", &out).empty());
    // The reference is computed on the CPU from the same card that was uploaded in SetUp.
    const PremultipliedImage in = premultiply(makeTestCard(32, 16));
    // Invert on, gain 1, no tint: rgb' = a - rgb, alpha unchanged.
    float worst = 0.0f;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 32; ++x) {
            for (int c = 0; c < 4; ++c) {
                // Inverting a premultiplied colour subtracts it from alpha, not from 1. With alpha
                // 0.5 and stored red 0.2 the straight red is 0.4, its inverse 0.6, and
                // premultiplied again 0.3, which is 0.5 - 0.2.
                const float expected = c == 3 ? in.at(x, y)[3] : in.at(x, y)[3] - in.at(x, y)[c];
                // Keeps the largest error over all 32 * 16 * 4 = 2048 values, so a wrong formula
                // gives one failure and not thousands.
                worst = std::max(worst, std::fabs(out.at(x, y)[c] - expected));
            }
        }
    }
    EXPECT_LT(worst, 1.0f / 1024.0f);
    PremultipliedImage copy;
    EXPECT_TRUE(frameIssues("copy", &copy).empty());
    // With no formula in between, this compares the path from upload through the plug-in to
    // read-back, including orientation, with the source picture.
    EXPECT_LT(maxDifference(copy, in), 1.0f / 1024.0f);
}

}  // namespace
}  // namespace oruhost

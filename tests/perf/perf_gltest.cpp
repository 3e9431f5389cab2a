// The frame log on real GL: the ring of timestamp queries read back, and the
// log through FXBase's render calls with the clock driven by the test.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "ffgl/FFGLPluginInfo.h"
#include "fx/TestEffects.h"
#include "perf/PerfQueryRing.h"
#include "perf/PerfSampler.h"
#include "support/GLTest.h"

namespace {

namespace fs = std::filesystem;
using orutest::HostTarget;
using orutest::HostTexture;
using orutest::RGBA;
using perf::PerfQueryRing;

uint32_t noFactory(CFFGLPlugin**) { return ffgl::kFailure; }

// The log names the plug-in from the registered record, cut to 16 characters.
const ffgl::CFFGLPluginInfo gInfo(noFactory, {"PRFT", "Perf Test Effect Long", "", "", 1, 0});

// A little GPU work between two stamps.
void drawSomething(const HostTarget& target) {
    target.bindAsHost();
    glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glClearColor(0, 0, 0, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

TEST(PerfQueryRing, ABusySlotLeavesTheFrameUntimedUntilItsResultIsRead) {
    orutest::requireGL();
    while (glGetError() != GL_NO_ERROR) {
    }
    HostTarget target(8, 8);
    PerfQueryRing ring;
    for (int frame = 0; frame < PerfQueryRing::kSlots; ++frame) {
        ASSERT_TRUE(ring.beginFrame()) << frame;
        drawSomething(target);
        ring.endFrame();
    }
    for (int i = 0; i < PerfQueryRing::kSlots; ++i) EXPECT_TRUE(ring.pending(i)) << i;
    EXPECT_EQ(ring.position(), 0);

    // The fifth frame finds slot 0 still waiting to be read: not timed, and
    // the ring does not move on.
    EXPECT_FALSE(ring.beginFrame());
    drawSomething(target);
    ring.endFrame();
    EXPECT_EQ(ring.position(), 0);

    glFinish();
    std::vector<std::pair<uint64_t, uint64_t>> read;
    ring.collect([&](uint64_t start, uint64_t end) { read.emplace_back(start, end); });
    ASSERT_EQ(read.size(), 4u);
    // Real timestamps, frame after frame.
    uint64_t previous = 0;
    for (const auto& [start, end] : read) {
        EXPECT_GT(start, 0u);
        EXPECT_LE(previous, start);
        EXPECT_LE(start, end);
        previous = end;
    }
    for (int i = 0; i < PerfQueryRing::kSlots; ++i) EXPECT_FALSE(ring.pending(i)) << i;
    ring.collect([&](uint64_t, uint64_t) { ADD_FAILURE() << "a pair read twice"; });

    EXPECT_TRUE(ring.beginFrame());
    ring.endFrame();
    EXPECT_EQ(ring.position(), 1);
    ring.release();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST(PerfQueryRing, ReleaseDeletesTheQueriesAndTheNextFrameMakesNewOnes) {
    orutest::requireGL();
    PerfQueryRing ring;
    EXPECT_FALSE(ring.made());
    ASSERT_TRUE(ring.beginFrame());
    ring.endFrame();
    std::vector<GLuint> names;
    for (int i = 0; i < PerfQueryRing::kSlots; ++i)
        for (int which = 0; which < 2; ++which) names.push_back(ring.query(i, which));
    EXPECT_TRUE(glIsQuery(names[0]));
    ring.release();
    EXPECT_FALSE(ring.made());
    for (GLuint n : names) EXPECT_FALSE(glIsQuery(n)) << n;
    EXPECT_FALSE(ring.pending(0));

    ASSERT_TRUE(ring.beginFrame());
    EXPECT_TRUE(ring.made());
    EXPECT_EQ(ring.position(), 0);
    ring.endFrame();
    glFinish();
    int samples = 0;
    ring.collect([&](uint64_t, uint64_t) { ++samples; });
    EXPECT_EQ(samples, 1);
    ring.release();
}

// ---------------------------------------------------------------------------
// Through FXBase

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces the process's services and switch for one test and puts them back.
class ProcessPerf {
public:
    ProcessPerf() : saved_(perf::perfServices()), savedSwitch_(perf::perfSwitch()) {
        perf::perfSwitch() = perf::PerfSwitch{};
    }
    ~ProcessPerf() {
        perf::perfServices() = saved_;
        perf::perfSwitch() = savedSwitch_;
    }
    ProcessPerf(const ProcessPerf&) = delete;
    ProcessPerf& operator=(const ProcessPerf&) = delete;

private:
    perf::PerfServices saved_;
    perf::PerfSwitch savedSwitch_;
};

TEST(PerfLogThroughFXBase, SuccessfulFramesAreCountedAndTimedOnTheGpu) {
    orutest::requireGL();
    const fs::path folder = fs::temp_directory_path() / ("oru-perf-gl-" + std::to_string(::getpid())) / "OruFX";
    fs::remove_all(folder.parent_path());
    fs::create_directories(folder);
    std::ofstream(folder / "perf_on").put('\n');
    const std::vector<std::string> candidates = {folder.string() + "/"};

    ProcessPerf scope;
    double now = 0.0;
    perf::PerfServices& sv = perf::perfServices();
    sv.now = [&] { return now; };
    sv.perfVariable = [] { return false; };
    sv.candidates = [&]() -> const std::vector<std::string>& { return candidates; };
    sv.timeStamp = [] { return std::string("2025-03-14 15:09:26"); };

    HostTarget out(64, 2);
    HostTexture in(16, 12, 16, 16, std::vector<RGBA>(16 * 12, RGBA{0.5f, 0.25f, 0.75f, 1}));
    orutest::PipelineEffect fx;
    orutest::ContractGuard guard;
    guard.setHost(out);
    uint32_t result = ffgl::kFailure;
    guard.around("InitGL", [&] { result = fx.InitGL({0, 0, 64, 2}); });
    ASSERT_EQ(result, ffgl::kSuccess);

    ffgl::FFGLTextureStruct tex{16, 12, 16, 16, in.name()};
    ffgl::FFGLTextureStruct* list[] = {&tex};
    const ffgl::ProcessOpenGLStruct withInput{1, list, out.fbo()};
    const ffgl::ProcessOpenGLStruct withoutInput{0, nullptr, out.fbo()};
    const auto process = [&](const ffgl::ProcessOpenGLStruct& rec) {
        uint32_t r = ffgl::kFailure;
        guard.setHost(out);
        guard.around("ProcessOpenGL", [&] { r = fx.ProcessOpenGL(rec); });
        return r;
    };

    // A call that fails early does not even look at the switch.
    EXPECT_EQ(process(withoutInput), ffgl::kFailure);
    EXPECT_FALSE(fx.GetPerfSampler().on());

    // Ten frames a second for five seconds, a failing call after each
    // successful one; a host that waits for each frame, so results arrive.
    for (int k = 0; k <= 50; ++k) {
        now = k * 0.1;
        ASSERT_EQ(process(withInput), ffgl::kSuccess) << k;
        glFinish();
        if (k < 50) {
            EXPECT_EQ(fx.GetPerfSampler().window().frames, k + 1);
            EXPECT_EQ(process(withoutInput), ffgl::kFailure);
            EXPECT_EQ(fx.GetPerfSampler().window().frames, k + 1);
        }
    }
    const std::string text = readFile(folder / "perf.log");
    std::smatch m;
    const std::regex line(
        "2025-03-14 15:09:26  Perf Test Effect     64x2     scale 100%   10\\.2 fps  gpu +([0-9]+\\.[0-9]{2}) ms "
        "\\(max +([0-9]+\\.[0-9]{2})\\)  cpu  0\\.00 ms \\(max  0\\.00\\)\n");
    ASSERT_TRUE(std::regex_match(text, m, line)) << text;
    // Timed on the GPU: an average, not the -1 of a window without samples.
    EXPECT_LE(std::stod(m[1]), std::stod(m[2]));

    const GLuint first = fx.GetPerfSampler().ring().query(0, 0);
    EXPECT_TRUE(glIsQuery(first));
    guard.around("DeInitGL", [&] { fx.DeInitGL(); });
    EXPECT_FALSE(fx.GetPerfSampler().ring().made());
    EXPECT_FALSE(glIsQuery(first));
    fs::remove_all(folder.parent_path());
}

}  // namespace

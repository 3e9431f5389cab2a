// oruhost soak end to end: it must stop on each kind of fault a plug-in can
// have (OruDirty breaks one rule on request), name where and how to replay it,
// pass a clean plug-in, and repeat itself exactly from a seed.
#include "Subprocess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

namespace {

using orutest::RunResult;
using orutest::runProcess;

const std::string kHost = ORU_HOST_EXE;
const std::string kDirty = ORU_DIRTY_PLUGIN;

RunResult soak(const std::string& plugin, const std::string& seed, const std::string& dirtyMode = "",
               const std::vector<std::string>& more = {}) {
    std::vector<std::string> argv{kHost, "soak", plugin, "--frames", "200", "--seed", seed, "--size", "48x27"};
    argv.insert(argv.end(), more.begin(), more.end());
    if (dirtyMode.empty()) return runProcess(argv);
    return runProcess(argv, {{"ORU_DIRTY_MODE", dirtyMode}});
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct FaultCase {
    const char* mode;
    const char* expected;  // in the failure line
};

// One fault of each family: a leak across instances, a leak in every frame
// (16 KiB a frame, four times the tolerance over the steady frames), a bad
// picture, an error left in the queue, broken state, a refused frame.
const FaultCase kFaults[] = {
    {"leak", "live GL objects grew from "},
    {"leak-frames", "FAIL: heap in use grew by "},
    {"nan", "output read back after PROCESS_OPENGL: "},
    {"above-alpha", "output read back after PROCESS_OPENGL: "},
    {"gl-error", ", PROCESS_OPENGL: GL error GL_INVALID_ENUM"},
    {"blend", ", PROCESS_OPENGL: blending on"},
    {"texture5", ", PROCESS_OPENGL: "},
    {"process-fails", "PROCESS_OPENGL answered failure"},
};

class SoakFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(SoakFault, StopsWithTheFrameInstanceCallAndSeed) {
    const FaultCase& c = GetParam();
    const RunResult r = soak(kDirty, "77", c.mode, {"--contexts", "2"});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "FAIL: ")) << r.out;
    EXPECT_TRUE(has(r.out, c.expected)) << r.out;
    EXPECT_TRUE(has(r.out, "; seed 77; replay: oruhost soak " + kDirty + " --frames 200 --seed 77")) << r.out;
    EXPECT_TRUE(has(r.out, "result: FAIL")) << r.out;
    if (std::string(c.mode) == "leak-frames") {
        // 16 KiB a frame from the fixture; the driver's own heap moves a
        // little over the same frames (llvmpipe exactly none, zink less).
        const std::string after = "FAIL: heap in use grew by ";
        const size_t at = r.out.find(after);
        ASSERT_NE(at, std::string::npos) << r.out;
        const double perFrame = std::atof(r.out.c_str() + at + after.size());
        EXPECT_GT(perFrame, 8.0) << r.out;
        EXPECT_LT(perFrame, 32.0) << r.out;
        EXPECT_TRUE(has(r.out, " KiB per frame over 16 steady frames of one unchanging instance (")) << r.out;
        EXPECT_TRUE(has(r.out, " KiB in all, past the tolerance of 64 KiB); seed 77")) << r.out;
    }
    if (std::string(c.mode).rfind("leak", 0) != 0) {
        EXPECT_TRUE(has(r.out, "FAIL: frame ")) << r.out;
        EXPECT_TRUE(has(r.out, ", instance ")) << r.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, SoakFault, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<FaultCase>& param) {
                             std::string name = param.param.mode;
                             for (char& ch : name) ch = ch == '-' ? '_' : ch;
                             return name;
                         });

TEST(Soak, ACrashNamesTheCallItDiedInAndTheSeed) {
    const RunResult r = soak(kDirty, "5", "crash");
    EXPECT_EQ(r.signal, SIGABRT) << r.out << r.err;
    EXPECT_TRUE(has(r.err, "oruhost: soak: FAIL: the plug-in crashed (signal 06, SIGABRT) in PROCESS_OPENGL at frame 0, "
                           "instance 1 (context "))
        << r.err;
    EXPECT_TRUE(has(r.err, "; seed 5; replay: oruhost soak " + kDirty + " --frames ")) << r.err;
}

#if defined(ORU_COPY_PLUGIN)
// A well-behaved plug-in passes, with its figures in the last lines, and the
// same seed makes the same run.
TEST(Soak, ACleanPluginPassesAndASeedReplaysTheRun) {
    const RunResult a = soak(ORU_COPY_PLUGIN, "123", "", {"--contexts", "2", "--instances", "5"});
    ASSERT_EQ(a.exitCode, 0) << a.out << a.err;
    EXPECT_TRUE(has(a.out, "GL objects: ")) << a.out;
    EXPECT_TRUE(has(a.out, "resident memory: ")) << a.out;
    EXPECT_TRUE(has(a.out, "result: ok\n")) << a.out;
    const RunResult b = soak(ORU_COPY_PLUGIN, "123", "", {"--contexts", "2", "--instances", "5"});
    ASSERT_EQ(b.exitCode, 0) << b.out << b.err;
    // Everything after the timing: calls, instances, refusals, read-backs.
    const auto counts = [](const std::string& out) {
        const size_t at = out.find(" frames/s), ");
        return at == std::string::npos ? std::string() : out.substr(at, out.find('\n', at) - at);
    };
    EXPECT_FALSE(counts(a.out).empty()) << a.out;
    EXPECT_EQ(counts(a.out), counts(b.out));
    const RunResult c = soak(ORU_COPY_PLUGIN, "124", "", {"--contexts", "2", "--instances", "5"});
    EXPECT_NE(counts(a.out), counts(c.out)) << "another seed, another run";
}
#endif

TEST(Soak, BadArgumentsAreUsageErrors) {
    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
             {"--contexts", "3"}, {"--contexts", "0"}, {"--check-every", "0"}, {"--instances", "x"}, {"--warmup", "200"}}) {
        const RunResult r = soak(kDirty, "1", "", bad);
        EXPECT_EQ(r.exitCode, 2) << bad[0] << " " << bad[1] << "\n" << r.out << r.err;
        EXPECT_TRUE(has(r.err, "oruhost: error: bad " + bad[0])) << r.err;
    }
}

}  // namespace

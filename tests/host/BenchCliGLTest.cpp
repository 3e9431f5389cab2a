// oruhost bench, run as a user runs it, briefly: the shape of its report, a
// steady state without allocations, compiles or lookups for Oru Print, and
// the same counters catching a plug-in that looks its uniforms up every frame
// and a first frame that allocates. No timing is judged.
#include "HostImage.h"
#include "Subprocess.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

namespace {

using orutest::RunResult;
using orutest::runProcess;

const std::string kHost = ORU_HOST_EXE;
const std::string kScratch = ORU_TEST_SCRATCH;
const std::string kCard = kScratch + "/bench-card.png";

RunResult bench(const std::string& plugin, const std::vector<std::string>& extra) {
    std::vector<std::string> argv{kHost, "bench", plugin, "--size", "64x36", "--in", kCard};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return runProcess(argv);
}

// The report line that starts with `label` (after its indent), or "".
std::string lineOf(const std::string& text, const std::string& label) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const size_t start = line.find_first_not_of(' ');
        if (start != std::string::npos && line.compare(start, label.size(), label) == 0) return line;
    }
    return "";
}

// The numbers at the end of a table row, one per column.
std::vector<long long> counts(const std::string& line) {
    std::vector<long long> v;
    std::istringstream words(line);
    std::vector<std::string> all;
    for (std::string w; words >> w;) all.push_back(w);
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        if (it->find_first_not_of("0123456789") != std::string::npos) break;
        v.insert(v.begin(), std::stoll(*it));
    }
    return v;
}

bool matches(const std::string& line, const char* pattern) { return std::regex_match(line, std::regex(pattern)); }

class BenchTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string error;
        ASSERT_TRUE(oruhost::writePng(kCard, oruhost::makeTestCard(48, 32), error)) << error;
    }
};

TEST_F(BenchTest, PrintReportsTimesStagesAndACleanSteadyState) {
    const RunResult r = bench(ORU_PRINT_PLUGIN, {"--frames", "2", "--warmup", "2", "--calls"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string& out = r.out;

    EXPECT_TRUE(matches(lineOf(out, "plug-in"), "  plug-in   .*OruPrint\\.so \\(Oru Print\\)")) << out;
    EXPECT_TRUE(matches(lineOf(out, "baseline"), "  baseline  .*OruCopy\\.so \\(Oru Copy\\)")) << out;
    EXPECT_TRUE(matches(lineOf(out, "input"), "  input     .*bench-card\\.png, 48x32")) << out;
    EXPECT_TRUE(matches(lineOf(out, "size"), "  size      64x36, 2 warm-up and 2 timed frames.*")) << out;

    // Frame times: gpu and cpu medians, and their ratio.
    const char* number = " +[0-9]+\\.[0-9]{3}";
    EXPECT_TRUE(matches(lineOf(out, "Oru Print "), std::string("  Oru Print *").append(number).append(number).c_str()))
        << out;
    EXPECT_TRUE(matches(lineOf(out, "Oru Copy (baseline)"),
                        std::string("  Oru Copy \\(baseline\\) *").append(number).append(number).c_str()))
        << out;
    EXPECT_TRUE(matches(lineOf(out, "ratio"), "  ratio +[0-9]+\\.[0-9]{2}x +[0-9]+\\.[0-9]{2}x")) << out;

    // One figure per pipeline stage, in pipeline order, and their sum.
    size_t at = out.find("stages of Oru Print");
    ASSERT_NE(at, std::string::npos) << out;
    for (const char* stage : {"stab", "fields", "hist", "pre", "state", "main", "blit", "debris", "sum"}) {
        const std::regex row(std::string("\n  ") + stage + " +[0-9]+\\.[0-9]{3}\n");
        std::smatch m;
        const std::string rest = out.substr(at);
        ASSERT_TRUE(std::regex_search(rest, m, row)) << stage << "\n" << out;
        at += static_cast<size_t>(m.position(0)) + 1;
    }

    // Steady state: calls happen, but nothing is allocated, compiled, looked
    // up or waited for.
    const std::vector<long long> calls = counts(lineOf(out, "calls (median)"));
    ASSERT_EQ(calls.size(), 2u) << out;
    EXPECT_GT(calls[0], 0);
    EXPECT_GT(calls[1], 0);
    for (const char* zero : {"glTexImage2D", "glCompileShader", "glGetUniformLocation", "glFinish", "glReadPixels",
                             "glGetQueryObject* for a result", "other allocations", "other compiles", "other waits",
                             "uniform locations looked up twice"}) {
        EXPECT_EQ(counts(lineOf(out, zero)), (std::vector<long long>{0, 0})) << zero << "\n" << out;
    }
    EXPECT_NE(out.find("\nsteady state: clean"), std::string::npos) << out;
    EXPECT_TRUE(matches(lineOf(out, "counted: all"), "counted: all [0-9]+ GL entry points Oru Print imports")) << out;
    EXPECT_EQ(out.find("counted: NOT"), std::string::npos) << out;

    // The per-entry-point list: every frame draws.
    const std::vector<long long> draws = counts(lineOf(out, "glDrawArrays"));
    ASSERT_EQ(draws.size(), 2u) << out;
    EXPECT_GT(draws[0], 0);
    EXPECT_EQ(draws[1], 1);  // the copy draws once
}

// The counters are not blind: a plug-in that looks its uniforms up every frame
// is caught, and so is the allocating first frame of Print.
TEST_F(BenchTest, CountersCatchLookupsAndAllocations) {
    const RunResult dirty = bench(ORU_DIRTY_PLUGIN, {"--frames", "2", "--warmup", "1"});
    ASSERT_EQ(dirty.exitCode, 0) << dirty.err;
    const std::vector<long long> lookups = counts(lineOf(dirty.out, "glGetUniformLocation"));
    ASSERT_EQ(lookups.size(), 2u) << dirty.out;
    EXPECT_GT(lookups[0], 0) << dirty.out;
    EXPECT_EQ(lookups[1], 0) << dirty.out;
    EXPECT_GT(counts(lineOf(dirty.out, "uniform locations looked up twice")).at(0), 0) << dirty.out;
    EXPECT_NE(dirty.out.find("\nsteady state: NOT clean: glGetUniformLocation"), std::string::npos) << dirty.out;
    EXPECT_NE(dirty.out.find("none: the plug-in has no pass timers"), std::string::npos) << dirty.out;

    const RunResult first = bench(ORU_PRINT_PLUGIN, {"--frames", "1", "--warmup", "0"});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    const std::vector<long long> allocations = counts(lineOf(first.out, "glTexImage2D"));
    ASSERT_EQ(allocations.size(), 2u) << first.out;
    EXPECT_GT(allocations[0], 0) << first.out;
    EXPECT_NE(first.out.find("\nsteady state: NOT clean: glTexImage2D"), std::string::npos) << first.out;
}

TEST_F(BenchTest, BadArgumentsAreUsageErrors) {
    const struct {
        std::vector<std::string> args;
        const char* mentions;
    } cases[] = {
        {{"--frames", "0"}, "bad --frames '0'"},
        {{"--warmup", "-1"}, "bad --warmup '-1'"},
        {{"--frames", "many"}, "bad --frames 'many'"},
        {{"--baseline", kScratch + "/no-such-plugin.so"}, "cannot open baseline"},
        {{"--frames", "1", "--set", "Nope=1"}, "unknown parameter 'Nope'"},
    };
    for (const auto& c : cases) {
        const RunResult r = bench(ORU_PRINT_PLUGIN, c.args);
        EXPECT_EQ(r.exitCode, 2) << c.mentions << "\n" << r.err;
        EXPECT_NE(r.err.find(c.mentions), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "") << c.mentions;
    }
}

}  // namespace

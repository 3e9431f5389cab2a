// oruhost bench, run as a user runs it, briefly: the shape of its report (a
// wall-time headline against the copy for every size asked for), a steady
// state without allocations, compiles or lookups for Oru Print, and the same
// counters catching a plug-in that looks its uniforms up every frame and a
// first frame that allocates. No timing is judged, only how the figures hang
// together.
#include "HostImage.h"
#include "Subprocess.h"

#include <gtest/gtest.h>

#include <algorithm>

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

// The report's part for one size: from its headline to the next blank line.
std::string sizeBlock(const std::string& text, const std::string& size) {
    const size_t at = text.find("\n" + size + ": ");
    if (at == std::string::npos) return "";
    const size_t end = text.find("\n\n", at + 1);
    return text.substr(at + 1, end == std::string::npos ? std::string::npos : end - at);
}

// The decimal numbers of a table row, in order.
std::vector<double> figures(const std::string& line) {
    std::vector<double> v;
    const std::regex number("[0-9]+\\.[0-9]+");
    for (auto it = std::sregex_iterator(line.begin(), line.end(), number); it != std::sregex_iterator(); ++it)
        v.push_back(std::stod(it->str()));
    return v;
}

// One size's headline and wall table: the headline names both plug-ins with
// the medians of the table below it and their ratio; the table's spread is in
// order. Figures are printed rounded, so the ratio is checked within that.
void expectHeadline(const std::string& out, const std::string& size) {
    SCOPED_TRACE(size);
    const std::string block = sizeBlock(out, size);
    ASSERT_NE(block, "") << out;
    std::smatch m;
    const std::string headline = block.substr(0, block.find('\n'));
    ASSERT_TRUE(std::regex_match(headline, m,
                                 std::regex(size + ": Oru Print ([0-9]+\\.[0-9]{3}) ms a frame, Oru Copy "
                                                   "([0-9]+\\.[0-9]{3}) ms: ([0-9]+\\.[0-9]{2})x the copy")))
        << headline;
    const double print = std::stod(m[1]);
    const double copy = std::stod(m[2]);
    const double ratio = std::stod(m[3]);
    ASSERT_GT(copy, 0.0005);
    EXPECT_GE(ratio, (print - 0.0005) / (copy + 0.0005) - 0.005) << headline;
    EXPECT_LE(ratio, (print + 0.0005) / (copy - 0.0005) + 0.005) << headline;

    EXPECT_TRUE(matches(lineOf(block, "wall ms a frame"), "  wall ms a frame, of 2 +median +q1 +q3 +min +max"))
        << block;
    const struct {
        const char* label;
        double median;
    } rows[] = {{"Oru Print ", print}, {"Oru Copy (baseline)", copy}};
    for (const auto& row : rows) {
        const std::vector<double> f = figures(lineOf(block, row.label));
        ASSERT_EQ(f.size(), 5u) << row.label << "\n" << block;
        EXPECT_EQ(f[0], row.median) << row.label;
        EXPECT_LE(f[3], f[1]) << row.label;  // min <= q1 <= median <= q3 <= max
        EXPECT_LE(f[1], f[0]) << row.label;
        EXPECT_LE(f[0], f[2]) << row.label;
        EXPECT_LE(f[2], f[4]) << row.label;
    }

    // The timestamp and CPU figures stay, under their own heading, after it.
    const size_t secondary = block.find("\n  secondary, medians ");
    ASSERT_NE(secondary, std::string::npos) << block;
    const std::string rest = block.substr(secondary);
    const char* number = " +[0-9]+\\.[0-9]{3}";
    EXPECT_TRUE(matches(lineOf(rest, "secondary, medians"), "  secondary, medians +gpu ms +cpu ms")) << block;
    EXPECT_TRUE(matches(lineOf(rest, "Oru Print "), std::string("  Oru Print *").append(number).append(number).c_str()))
        << block;
    EXPECT_TRUE(matches(lineOf(rest, "Oru Copy (baseline)"),
                        std::string("  Oru Copy \\(baseline\\) *").append(number).append(number).c_str()))
        << block;
    EXPECT_TRUE(matches(lineOf(rest, "ratio"), "  ratio +[0-9]+\\.[0-9]{2}x +[0-9]+\\.[0-9]{2}x")) << block;
}

class BenchTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string error;
        ASSERT_TRUE(oruhost::writePng(kCard, oruhost::makeTestCard(48, 32), error)) << error;
    }
};

TEST_F(BenchTest, PrintReportsTimesStagesAndACleanSteadyState) {
    // A second size, repeating --size: both are measured, each with the copy.
    const RunResult r = bench(ORU_PRINT_PLUGIN, {"--size", "32x18", "--frames", "2", "--warmup", "2", "--calls"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string& out = r.out;

    EXPECT_TRUE(matches(lineOf(out, "plug-in"), "  plug-in   .*OruPrint\\.so \\(Oru Print\\)")) << out;
    EXPECT_TRUE(matches(lineOf(out, "baseline"), "  baseline  .*OruCopy\\.so \\(Oru Copy\\)")) << out;
    EXPECT_TRUE(matches(lineOf(out, "input"), "  input     .*bench-card\\.png, 48x32")) << out;
    EXPECT_TRUE(matches(lineOf(out, "sizes"), "  sizes     64x36, 32x18; 2 warm-up and 2 timed frames each.*")) << out;

    // Per size, in the order given: the headline, then the stages from the
    // pass timers, one figure per pipeline stage in pipeline order, their sum
    // and that run's wall time.
    ASSERT_LT(out.find("\n64x36: "), out.find("\n32x18: ")) << out;
    for (const char* size : {"64x36", "32x18"}) {
        expectHeadline(out, size);
        const std::string block = sizeBlock(out, size);
        size_t at = block.find("stages of Oru Print");
        ASSERT_NE(at, std::string::npos) << block;
        for (const char* stage : {"stab", "fields", "hist", "pre", "state", "main", "blit", "debris", "sum", "wall"}) {
            const std::regex row(std::string("\n  ") + stage + " +[0-9]+\\.[0-9]{3}\n");
            std::smatch m;
            const std::string rest = block.substr(at);
            ASSERT_TRUE(std::regex_search(rest, m, row)) << size << " " << stage << "\n" << block;
            at += static_cast<size_t>(m.position(0)) + 1;
        }
    }
    EXPECT_NE(out.find("\nsecondary figures, not the frame's cost\n"), std::string::npos) << out;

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
    const std::vector<long long> draws = counts(lineOf(out, "glDrawArrays "));
    ASSERT_EQ(draws.size(), 2u) << out;
    EXPECT_GT(draws[0], 0);
    EXPECT_EQ(draws[1], 1);  // the copy draws once
}

// The counters are not blind: a plug-in that looks its uniforms up every frame
// is caught, and so is the allocating first frame of Print.
TEST_F(BenchTest, CountersCatchLookupsAndAllocations) {
    // Sizes as a list too: each gets its headline against the copy, in order,
    // and the counts cover them all.
    const RunResult dirty = bench(ORU_DIRTY_PLUGIN, {"--size", "32x18,16x16", "--frames", "2", "--warmup", "1"});
    ASSERT_EQ(dirty.exitCode, 0) << dirty.err;
    size_t previous = 0;
    for (const char* size : {"64x36", "32x18", "16x16"}) {
        const std::string block = sizeBlock(dirty.out, size);
        EXPECT_TRUE(matches(block.substr(0, block.find('\n')),
                            (std::string(size) + ": .+ [0-9]+\\.[0-9]{3} ms a frame, Oru Copy [0-9]+\\.[0-9]{3} ms: "
                                                 "[0-9]+\\.[0-9]{2}x the copy")
                                .c_str()))
            << size << "\n" << dirty.out;
        const size_t at = dirty.out.find("\n" + std::string(size) + ": ");
        EXPECT_GT(at, previous) << size;
        previous = at;
    }
    EXPECT_NE(dirty.out.find("\nGL calls per frame in steady state, over every size\n"), std::string::npos)
        << dirty.out;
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

// A source built the way other frameworks build them, benched from a folder
// without the repository's pictures: no input is needed, and its transform
// feedback calls are counted like every other entry point it imports.
TEST_F(BenchTest, ASourceNeedsNoInputAndEveryImportIsCounted) {
    const RunResult r = runProcess({kHost, "bench", ORU_GLOW_PLUGIN, "--size", "32x18", "--frames", "2", "--warmup",
                                    "1", "--calls"},
                                   {}, kScratch);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(matches(lineOf(r.out, "input"), "  input     none: a source takes no input")) << r.out;
    EXPECT_TRUE(matches(lineOf(r.out, "counted: all"), "counted: all [0-9]+ GL entry points Oru Glow imports")) << r.out;
    EXPECT_EQ(r.out.find("counted: NOT"), std::string::npos) << r.out;
    EXPECT_EQ(counts(lineOf(r.out, "glBindTransformFeedback")), (std::vector<long long>{2, 0})) << r.out;
    EXPECT_EQ(counts(lineOf(r.out, "glDrawArrays")), (std::vector<long long>{1, 1})) << r.out;

    // An effect without --in draws the host's test card.
    const RunResult effect = runProcess({kHost, "bench", ORU_DIRTY_PLUGIN, "--size", "32x18", "--frames", "1"}, {},
                                        kScratch);
    ASSERT_EQ(effect.exitCode, 0) << effect.err;
    EXPECT_TRUE(matches(lineOf(effect.out, "input"), "  input     the host's test card at each size")) << effect.out;
}

// The start-up report of a plug-in that stalls on the first frame after one
// change: every change on its own and a resize, the stall first, the rest in
// falling order of first frame to steady frame; what it says of the shader
// cache follows the environment.
TEST_F(BenchTest, StartupReportPutsTheWorstChangeFirst) {
    const std::vector<std::string> argv{kHost, "bench", ORU_DIRTY_PLUGIN, "--startup", "--size", "64x36", "--frames", "2"};
    const RunResult r = runProcess(argv, {{"ORU_DIRTY_MODE", "hitch"}, {"MESA_SHADER_CACHE_DISABLE", "true"}});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string& out = r.out;
    EXPECT_NE(out.find("start-up of "), std::string::npos) << out;
    EXPECT_NE(out.find("shader cache is off"), std::string::npos) << out;
    for (const char* label : {"steady frame, starting setting", "instantiate", "frame 1", "frame 2", "frame 3",
                              "second instance: instantiate", "second instance: first frame"})
        EXPECT_EQ(figures(lineOf(out, label)).size(), label[0] == 's' && label[1] == 't' ? 1u : 2u)
            << label << "\n" << out;

    const size_t table = out.find("worst first\n");
    ASSERT_NE(table, std::string::npos) << out;
    std::istringstream lines(out.substr(table));
    std::vector<std::string> labels;
    std::vector<double> ratios;
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (!std::regex_match(line, m, std::regex("  (.+?) +([0-9.]+) ms +([0-9.]+) ms +([0-9]+\\.[0-9]{2})"))) continue;
        labels.push_back(m[1]);
        ratios.push_back(std::stod(m[4]));
    }
    const std::vector<std::string> expected{"Gain_Level = 0.000", "Gain_Level = 2.000", "Tint = \"Warm\"",
                                            "Tint = \"Cool\"", "Invert = off", "resize to 48x26"};
    ASSERT_EQ(labels.size(), expected.size()) << out;
    for (const std::string& e : expected)
        EXPECT_NE(std::find(labels.begin(), labels.end(), e), labels.end()) << e << "\n" << out;
    EXPECT_EQ(labels[0], "Tint = \"Cool\"") << out;
    EXPECT_GT(ratios[0], 3.0) << "300 ms over a frame of a few" << out;
    EXPECT_TRUE(std::is_sorted(ratios.rbegin(), ratios.rend())) << out;

    const RunResult warm = runProcess(argv, {{"ORU_DIRTY_MODE", "clean"}});
    ASSERT_EQ(warm.exitCode, 0) << warm.err;
    EXPECT_NE(warm.out.find("MESA_SHADER_CACHE_DISABLE=true"), std::string::npos) << warm.out;
    EXPECT_EQ(warm.out.find("shader cache is off"), std::string::npos) << warm.out;
}

// Oru Print's report holds each option of its option parameters and both ends
// of its ranges, at the steady frames of a quick look.
TEST_F(BenchTest, StartupReportCoversEveryOptionOfOruPrint) {
    const RunResult r = runProcess({kHost, "bench", ORU_PRINT_PLUGIN, "--startup", "--size", "32x18", "--frames", "1"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const char* row : {"Material = \"Leaf Paper\"", "Material = \"Digital\"", "Render_Scale = \"50%\"",
                            "Motion_Mode = \"Motion\"", "Palette = \"Blueprint\"", "Mask_Source = \"Luma Key\"",
                            "Beat_Sync = on", "Shuffle = 4.000", "Shuffle = 0.000", "resize to 24x12"}) {
        const std::string line = lineOf(r.out, row);
        EXPECT_EQ(figures(line.substr(std::min(line.size(), line.find(row) + std::string(row).size()))).size(), 3u)
            << row << "\n" << r.out;
    }
    EXPECT_EQ(lineOf(r.out, "Material = \"None\""), "") << "the starting setting is not a change";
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
        {{"--size", "64x"}, "bad --size '64x'"},
        {{"--size", "0x36"}, "bad --size '0x36'"},
        {{"--size", "32x18,wide"}, "bad --size 'wide'"},
        {{"--size", "32x18,"}, "bad --size '32x18,'"},
        {{"--size", ""}, "bad --size ''"},
        {{"--size", "32x18", "--size", "99999x18"}, "bad --size '99999x18'"},
        {{"--frames", "1", "--size", "32x18,60000x18"}, "bad --size 60000x18: this GL context takes at most"},
    };
    for (const auto& c : cases) {
        const RunResult r = bench(ORU_PRINT_PLUGIN, c.args);
        EXPECT_EQ(r.exitCode, 2) << c.mentions << "\n" << r.err;
        EXPECT_NE(r.err.find(c.mentions), std::string::npos) << r.err;
        // One line, the host's own.
        EXPECT_EQ(r.err.rfind("oruhost: error: ", 0), 0u) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
        EXPECT_EQ(r.out, "") << c.mentions;
    }
}

}  // namespace

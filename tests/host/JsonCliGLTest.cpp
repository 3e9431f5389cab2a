// check, soak and bench --json FILE: the file parses as JSON and carries
// what the text output says, line for line and figure for figure; and the
// writer escapes what JSON needs escaped.
#include "HostText.h"
#include "JsonOut.h"
#include "JsonRead.h"
#include "Subprocess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

namespace {

using orutest::Json;
using orutest::JsonReader;
using orutest::RunResult;
using orutest::runProcess;

// ORU_HOST_EXE and ORU_TEST_SCRATCH come from the build as string macros, so the tests run the
// built program as a separate process and see just its exit code, its output and the report it
// writes.
const std::string kHost = ORU_HOST_EXE;
const std::string kScratch = ORU_TEST_SCRATCH;

// Puts the program's path in front of the arguments and runs it. A mode goes into both environment
// variables, so a case need not say which one its plug-in reads; an empty mode adds neither
// variable, rather than setting them to an empty text.
RunResult host(const std::vector<std::string>& args, const std::string& mode = "") {
    std::vector<std::string> argv{kHost};
    argv.insert(argv.end(), args.begin(), args.end());
    if (mode.empty()) return runProcess(argv);
    return runProcess(argv, {{"ORU_THIRD_MODE", mode}, {"ORU_DIRTY_MODE", mode}});
}

// A report that was never written does not pass unnoticed: the stream gives no bytes, and the
// parser then throws "end of text" at byte 0, which fails the test.
Json readJson(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return JsonReader::parse(text.str());
}

// A newline at the very end adds no empty entry, so back() on the result is the last line really
// printed. Empty text gives an empty vector, which has no back().
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The line of `text` that starts with `prefix`, without it.
std::string after(const std::string& text, const std::string& prefix) {
    // The first matching line wins. rfind with position 0 can match at the start of the line and
    // nowhere else, so a prefix in mid-line does not count.
    for (const std::string& line : lines(text))
        if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
    return "(no line " + prefix + ")";
}

TEST(Json, WriterEscapesWhatJsonNeedsAndReadsBack) {
    using oruhost::JsonValue;
    JsonValue v = JsonValue::object();
    v.set("text", JsonValue::string("a \"quoted\" back\\slash, tab\t, newline\n, bell\x07 and é"));
    // JSON has no NaN, so the writer must put null here; a bare nan would make the parse throw.
    v.set("nan", JsonValue::number(std::nan("")));
    v.set("third", JsonValue::number(1.0 / 3.0));
    // This is 2 to the 53rd plus 1, the first whole number a double cannot hold. The check further
    // down therefore compares the digits as written, since comparing numbers would hide a rounding
    // to 9007199254740992.
    v.set("big", JsonValue::integer(9007199254740993LL));
    // set hands back a reference to the stored value, and the pushes through it must show up
    // inside v for the list checks to pass.
    JsonValue& list = v.set("list", JsonValue::array());
    list.push(JsonValue::boolean(true));
    list.push(JsonValue::boolean(false));
    list.push(JsonValue::array());
    v.set("empty", JsonValue::object());
    const Json back = JsonReader::parse(v.dump());
    EXPECT_EQ(back["text"].text, "a \"quoted\" back\\slash, tab\t, newline\n, bell\x07 and é");
    EXPECT_EQ(back["nan"].kind, Json::Kind::Null);
    // Exact equality is meant: the writer must print enough digits for the same double to come
    // back.
    EXPECT_EQ(back["third"].number, 1.0 / 3.0);
    EXPECT_EQ(back["big"].text, "9007199254740993");
    EXPECT_TRUE(back["list"][0].boolean);
    EXPECT_FALSE(back["list"][1].boolean);
    EXPECT_EQ(back["list"][2].size(), 0u);
    EXPECT_EQ(back["empty"].kind, Json::Kind::Object);
    // Keys must come out in the order they were set, not sorted.
    EXPECT_EQ(back.keys, (std::vector<std::string>{"text", "nan", "third", "big", "list", "empty"}));
}

TEST(Json, CheckWritesEveryLineWithItsLevel) {
    const struct {
        std::string plugin;
        const char* mode;
        int exit;
    } cases[] = {
        {ORU_KINDS_PLUGIN, "loose", 0},   // warnings
        {ORU_RAMP23_PLUGIN, "", 1},       // a failure
        {ORU_DIRTY_PLUGIN, "blend", 1},   // contract failures
    };
    for (const auto& c : cases) {
        const std::string path = kScratch + "/check.json";
        // The cases share one path. Without this, a run that wrote nothing would be judged by the
        // report of the case before it.
        std::remove(path.c_str());
        const RunResult r = host({"check", c.plugin, "--frames", "6", "--size", "32x18", "--json", path}, c.mode);
        ASSERT_EQ(r.exitCode, c.exit) << c.plugin << "\n" << r.out << r.err;
        const Json json = readJson(path);
        EXPECT_EQ(json["command"].text, "check");
        EXPECT_EQ(json["plugin"].text, c.plugin);
        std::vector<std::string> text = lines(r.out);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(json["summary"].text, text.back());
        // The last printed line is the summary, which has its own key. Once it is taken off, each
        // line left must pair with one entry of "checks", at the same index.
        text.pop_back();
        ASSERT_EQ(json["checks"].size(), text.size()) << r.out;
        int failures = 0;
        int warnings = 0;
        for (size_t i = 0; i < text.size(); ++i) {
            const Json& check = json["checks"][i];
            const std::string& level = check["level"].text;
            // Labels are padded to five characters, so level "warn" with text "x" must equal the
            // printed line "WARN x". A level outside the three becomes "?", which matches no label
            // and fails the comparison.
            const std::string label = level == "ok" ? "ok   " : level == "warn" ? "WARN " : level == "fail" ? "FAIL " : "?";
            EXPECT_EQ(label + check["text"].text, text[i]);
            failures += level == "fail";
            warnings += level == "warn";
        }
        // The report's totals are held against a recount of its own entries, and those were just
        // matched to the printed lines.
        EXPECT_EQ(json["failures"].number, failures);
        EXPECT_EQ(json["warnings"].number, warnings);
        // Warnings alone leave the result "ok" and the exit code 0; a failure turns both.
        EXPECT_EQ(json["result"].text, c.exit ? "fail" : "ok");
        if (c.exit == 0) {
            EXPECT_GT(warnings, 0) << "the case is there for its warnings";
        }
    }
}

TEST(Json, SoakWritesTheFailureItsReplayAndTheFigures) {
    const struct {
        std::string plugin;
        int exit;
    } cases[] = {
        {ORU_RAMP21_PLUGIN, 0},
        {ORU_RAMP23_PLUGIN, 1},  // straight colour from a 2.3 source
    };
    for (const auto& c : cases) {
        const std::string path = kScratch + "/soak.json";
        std::remove(path.c_str());
        // A fixed seed lets the expected replay command be spelled out. With a warm-up of 20 out
        // of 40 frames and 2 checkpoints, the report should hold 3 points, the first at frame 20.
        const RunResult r = host({"soak", c.plugin, "--frames", "40", "--seed", "77", "--instances", "2", "--size",
                                  "48x27", "--warmup", "20", "--checkpoints", "2", "--json", path});
        ASSERT_EQ(r.exitCode, c.exit) << r.out << r.err;
        const Json json = readJson(path);
        EXPECT_EQ(json["command"].text, "soak");
        EXPECT_EQ(json["seed"].text, "77");
        EXPECT_EQ(json["plan"]["frames"].number, 40);
        EXPECT_EQ(json["plan"]["size"].text, "48x27");
        EXPECT_EQ("result: " + std::string(c.exit ? "FAIL" : "ok"), lines(r.out).back());
        EXPECT_EQ(json["result"].text, c.exit ? "fail" : "ok");
        if (c.exit) {
            // FAIL: TEXT; seed 77; replay: COMMAND
            const std::string fail = after(r.out, "FAIL: ");
            EXPECT_EQ(fail, json["failure"]["text"].text + "; seed 77; replay: " + json["failure"]["replay"].text);
            // The space after 77 belongs to the check: without it a command with seed 770 would
            // pass too.
            EXPECT_EQ(json["failure"]["replay"].text.rfind("oruhost soak " + c.plugin + " --frames 40 --seed 77 ", 0),
                      0u);
        } else {
            // The key has to be present with null as its value, because looking up a missing key
            // throws.
            EXPECT_EQ(json["failure"].kind, Json::Kind::Null);
            // After the warm-up, at each step after it, at the end.
            const Json& points = json["figures"]["checkpoints"];
            // This must stop the test on a mismatch, since points[2] below throws on a shorter
            // list.
            ASSERT_EQ(points.size(), 3u);
            const Json& first = points[0];
            const Json& last = points[2];
            EXPECT_EQ(first["frame"].number, 20);
            // The printed sentence is rebuilt from the report's first and last points, so both
            // outputs must carry the same object counts.
            EXPECT_EQ(after(r.out, "GL objects: "), oruhost::fixedText(first["glObjects"].number, 0) +
                                                        " after the warm-up (frame 20), " +
                                                        oruhost::fixedText(last["glObjects"].number, 0) +
                                                        " at the end (tolerance 8)");
            EXPECT_EQ(json["figures"]["steady"]["frames"].number, 16);
        }
        // frames: N in S s (R frames/s), C calls, M instances made, F calls refused, B outputs read back
        const std::string figures = after(r.out, "frames: ");
        // From here on the checks run for the failing case as well: a failed soak must still
        // report its figures.
        const Json& f = json["figures"];
        EXPECT_EQ(figures.substr(0, figures.find(' ')), f["frames"].text);
        // The comma and space in front pin the whole number: 23 calls in the report cannot match
        // "123 calls" in the text. The seconds and the rate in that line are not compared.
        EXPECT_NE(figures.find(", " + f["calls"].text + " calls, " + f["instancesMade"].text + " instances made, " +
                               f["callsRefused"].text + " calls refused, " + f["outputsReadBack"].text +
                               " outputs read back"),
                  std::string::npos)
            << figures;
    }
}

#if defined(ORU_COPY_PLUGIN)
TEST(Json, BenchWritesTheFiguresOfTheTable) {
    const std::string path = kScratch + "/bench.json";
    std::remove(path.c_str());
    const RunResult r = host({"bench", ORU_KINDS_PLUGIN, "--size", "32x18,48x27", "--frames", "4", "--warmup", "1",
                              "--json", path});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Json json = readJson(path);
    EXPECT_EQ(json["command"].text, "bench");
    EXPECT_EQ(json["plugin"]["name"].text, "Oru Kinds");
    EXPECT_EQ(json["baseline"]["name"].text, "Oru Copy");
    EXPECT_EQ(json["timedFrames"].number, 4);
    ASSERT_EQ(json["sizes"].size(), 2u);
    for (const Json& size : json["sizes"].items) {
        // "32x18: Oru Kinds 0.123 ms a frame, Oru Copy 0.100 ms: 1.23x the copy"
        const std::string headline = after(r.out, size["size"].text + ": ");
        // Timings differ from run to run, so no fixed values are expected. The report's full
        // figures are rounded to three decimals, as the text shows them, and then compared as
        // strings.
        const auto ms = [](const Json& v) { return oruhost::fixedText(v.number, 3); };
        EXPECT_EQ(headline, "Oru Kinds " + ms(size["plugin"]["wallMs"]["median"]) + " ms a frame, Oru Copy " +
                                ms(size["baseline"]["wallMs"]["median"]) + " ms: " +
                                oruhost::fixedText(size["ratio"]["wall"].number, 2) + "x the copy");
        const Json& wall = size["plugin"]["wallMs"];
        EXPECT_LE(wall["min"].number, wall["q1"].number);
        EXPECT_LE(wall["q1"].number, wall["median"].number);
        EXPECT_LE(wall["median"].number, wall["q3"].number);
        EXPECT_LE(wall["q3"].number, wall["max"].number);
    }
    // "  Oru Kinds   median q1 q3 min max" of the last size, in the table's rounding.
    const Json& last = json["sizes"][1]["plugin"]["wallMs"];
    std::string row;
    // The order of this list is the order of the table's columns, which is not the ascending order
    // checked above.
    for (const char* k : {"median", "q1", "q3", "min", "max"}) row += " " + oruhost::fixedText(last[k].number, 3);
    bool found = false;
    for (const std::string& line : lines(r.out)) {
        if (line.rfind("  Oru Kinds ", 0) != 0) continue;
        // The prefix is 12 characters long: two spaces, "Oru Kinds" and one space. Reading cell by
        // cell drops the column padding, so the result has one space before each cell, just like
        // row.
        std::istringstream cells(line.substr(12));
        std::string got;
        for (std::string cell; cells >> cell;) got += " " + cell;
        // A row that differs is no failure in itself, as the rows of the other size begin the same
        // way; one match is enough.
        found = found || got == row;
    }
    EXPECT_TRUE(found) << row << "\n" << r.out;
#if defined(__linux__)
    const Json& calls = json["calls"]["plugin"];
    EXPECT_EQ(after(r.out, "  calls (median)").find(oruhost::fixedText(calls["median"].number, 0)) != std::string::npos,
              true)
        << r.out;
    // The test plug-in looks its uniforms up every frame, as frameworks often do.
    std::string dirty;
    // Joins the findings with commas, as the text does: two findings a and b give "a, b", and none
    // leaves the string empty, which selects the "clean" sentence below.
    for (const Json& d : json["calls"]["steadyStateNotClean"].items) dirty += (dirty.empty() ? "" : ", ") + d.text;
    EXPECT_EQ(after(r.out, "steady state: "), dirty.empty() ? "clean (no allocation, no compile, no repeated uniform "
                                                              "lookup, no wait for the GPU)"
                                                            : "NOT clean: " + dirty);
    // Makes sure the run really took the "NOT clean" branch of the comparison above.
    EXPECT_FALSE(dirty.empty());
#endif
}
#endif

}  // namespace

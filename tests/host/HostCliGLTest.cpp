// oruhost end to end, run as a user runs it: bad arguments, the validator on
// clean and misbehaving plug-ins, pictures through a pass-through plug-in,
// parameter and clock plumbing, and the info text.
#include "HostImage.h"
#include "Subprocess.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

using orutest::RunResult;
using orutest::runProcess;
using namespace oruhost;

// These paths are macros given on the compiler's command line. The build has to define all three,
// or the file does not compile.
const std::string kHost = ORU_HOST_EXE;
const std::string kDirty = ORU_DIRTY_PLUGIN;
const std::string kScratch = ORU_TEST_SCRATCH;

// All tests write into this one folder, so a new test needs output names that no other test reads.
std::string scratch(const std::string& name) { return kScratch + "/" + name; }

// Runs the host as a child process, so a crash in it comes back as a signal in the result instead
// of ending the test program. The plug-in's misbehaviour is chosen through the environment
// variable ORU_DIRTY_MODE. With an empty mode the variable is not passed at all, which is the
// well-behaved case.
RunResult host(const std::vector<std::string>& args, const std::string& dirtyMode = "") {
    std::vector<std::string> argv{kHost};
    argv.insert(argv.end(), args.begin(), args.end());
    if (dirtyMode.empty()) return runProcess(argv);
    return runProcess(argv, {{"ORU_DIRTY_MODE", dirtyMode}});
}

// Counts newline characters, not pieces of text: "a\nb" gives 1. A message that lacks its final
// newline therefore counts as no line, and the one-line checks fail on it.
size_t lineCount(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

// A stat that fails for whatever reason counts as absent, so a path in an unreadable folder gives
// false too.
bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Big flat blocks so scaled copies can be compared away from the edges:
// opaque blue, fully transparent with colour left in it, orange at alpha 77,
// green at alpha 200.
Image blocks(int width, int height) {
    // The cast comes before the multiplication so that the byte count is worked out in size_t and
    // not in int.
    Image img{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 4)};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &img.rgba[(static_cast<size_t>(y) * width + x) * 4];
            // Numbers the quarters 0 and 1 along the top, 2 and 3 along the bottom. In a 40x30
            // picture, pixel (25, 20) gives 1 + 2 = 3, the green block.
            const int block = (x < width / 2 ? 0 : 1) + (y < height / 2 ? 0 : 2);
            static const uint8_t kBlock[4][4] = {{20, 40, 230, 255}, {200, 100, 50, 0}, {250, 140, 20, 77}, {30, 220, 90, 200}};
            std::copy(kBlock[block], kBlock[block] + 4, p);
        }
    }
    return img;
}

// Holds no members of its own. What the tests share are the input files written once for the
// suite, and they must leave those files unchanged.
class CliTest : public ::testing::Test {
protected:
    // googletest calls this once, before the suite's first test. It has to return void, because a
    // failing ASSERT leaves it with a plain return.
    static void SetUpTestSuite() {
        std::string error;
        // The 64x48 size is repeated in the expected text of the refused-instantiation case, so
        // the two change together.
        ASSERT_TRUE(writePng(scratch("card.png"), makeTestCard(64, 48), error)) << error;
        ASSERT_TRUE(writePng(scratch("blocks.png"), blocks(40, 30), error)) << error;
        // This file exists and can be opened but holds no image data, so it reaches the decoder,
        // unlike the path of the missing picture.
        FILE* f = std::fopen(scratch("corrupt.png").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("this is not a picture\n", f);
        std::fclose(f);
    }
};

// Each row is a complete command line with one thing wrong, so the message can be tied to that one
// mistake.
TEST_F(CliTest, BadArgumentsGiveOneClearLine) {
    const std::string card = scratch("card.png");
    const std::string out = scratch("bad-args-out.png");
    const struct {
        const char* name;
        std::vector<std::string> args;
        // Value for ORU_DIRTY_MODE. Two rows need the plug-in itself to refuse a call; the others
        // leave it empty.
        const char* mode;
        // A piece of stderr that must appear. Long pieces pin the list of valid names or the range
        // as well as the complaint.
        const char* mentions;
    } cases[] = {
        {"unknown parameter", {"render", kDirty, "--in", card, "--out", out, "--set", "Nope=1"}, "",
         "unknown parameter 'Nope'; valid names: Gain_Level, Tint, Invert"},
        {"value outside range", {"render", kDirty, "--in", card, "--out", out, "--set", "Gain_Level=5"}, "",
         "value 5 for Gain_Level is outside its range 0.0000 .. 2.0000"},
        {"unknown option label", {"render", kDirty, "--in", card, "--out", out, "--set", "Tint=Purple"}, "",
         "unknown option 'Purple' for Tint; options: Neutral, Warm, Cool"},
        {"not a number", {"render", kDirty, "--in", card, "--out", out, "--set", "Gain Level=lots"}, "",
         "expected a number"},
        {"missing image", {"render", kDirty, "--in", scratch("missing.png"), "--out", out}, "", "cannot read image"},
        {"corrupt image", {"render", kDirty, "--in", scratch("corrupt.png"), "--out", out}, "", "cannot read image"},
        {"missing plug-in", {"render", scratch("missing.so"), "--in", card, "--out", out}, "", "cannot load plug-in"},
        {"not a plug-in", {"info", ORU_NOENTRY_MODULE}, "", "exports no plugMain"},
        {"check of a missing plug-in", {"check", scratch("missing.so")}, "", "cannot load plug-in"},
        {"instantiate refused", {"render", kDirty, "--in", card, "--out", out}, "refuse-instantiate",
         "the plug-in refused INSTANTIATE_GL at 64x48"},
        {"process refused", {"render", kDirty, "--in", card, "--out", out}, "process-fails",
         "PROCESS_OPENGL with failure at frame 0"},
        {"size without x", {"render", kDirty, "--in", card, "--out", out, "--size", "640"}, "", "bad size '640'"},
        {"zero size", {"render", kDirty, "--in", card, "--out", out, "--size", "0x10"}, "", "bad size '0x10'"},
        {"size with junk", {"render", kDirty, "--in", card, "--out", out, "--size", "64x48px"}, "", "bad size"},
        {"size past the context", {"render", kDirty, "--in", card, "--out", out, "--size", "60000x10"}, "",
         "this GL context takes at most"},
        {"zero frames", {"render", kDirty, "--in", card, "--out", out, "--frames", "0"}, "", "bad --frames '0'"},
        {"frames not a number", {"render", kDirty, "--in", card, "--out", out, "--frames", "ten"}, "", "bad --frames"},
        {"zero fps", {"render", kDirty, "--in", card, "--out", out, "--fps", "0"}, "", "bad --fps"},
        {"bpm not a number", {"render", kDirty, "--in", card, "--out", out, "--bpm", "fast"}, "", "bad --bpm"},
        {"string conversion in output", {"render", kDirty, "--in", card, "--out", scratch("f%s.png")}, "",
         "bad output pattern"},
        {"two frame numbers", {"render", kDirty, "--in", card, "--out", scratch("f%d_%04d.png")}, "",
         "more than one frame number"},
        {"no size and no input", {"render", kDirty, "--out", out}, "", "--size is needed"},
        {"unwritable output", {"render", kDirty, "--in", card, "--out", scratch("no/such/dir/out.png")}, "",
         "cannot write image"},
        {"missing --out", {"render", kDirty, "--in", card}, "", "--out is required"},
        {"unknown command", {"paint", kDirty}, "", "oruhost: error:"},
        {"no command", {}, "", "oruhost: error:"},
    };
    // These are EXPECT checks, so one bad row does not hide the rows after it. The row's name is
    // printed with each failure.
    for (const auto& c : cases) {
        const RunResult r = host(c.args, c.mode);
        EXPECT_EQ(r.signal, 0) << c.name << " crashed";
        EXPECT_NE(r.exitCode, 0) << c.name;
        // A negative code would pass the check for non-zero, so a positive one is asked for as
        // well.
        EXPECT_GT(r.exitCode, 0) << c.name;
        EXPECT_EQ(lineCount(r.err), 1u) << c.name << ":\n" << r.err;
        EXPECT_NE(r.err.find(c.mentions), std::string::npos) << c.name << ":\n" << r.err;
        // With a start position of 0, rfind can match only at the very beginning, so the prefix
        // has to open the output and not just occur in it.
        EXPECT_EQ(r.err.rfind("oruhost: error: ", 0), 0u) << c.name << ":\n" << r.err;
    }
}

// The baseline for the misbehaving modes below: with no mode set, the same plug-in must give
// neither a failure nor a warning. If this test fails, the failures of the mode tests say little.
TEST_F(CliTest, CheckPassesACleanPlugin) {
    const RunResult r = host({"check", kDirty});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("FAIL"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("WARN"), std::string::npos) << r.out;
    // From here on the lines prove that the checks ran. An output without FAIL and WARN could also
    // come from a validator that skipped them.
    EXPECT_NE(r.out.find("ok   GL context contract kept after every call"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ok   no GL errors caused by the plug-in"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ok   output not equal to the input"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ok   RESIZE to 320x200"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ok   no GL objects left by an instance made, drawn and deleted"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("values set through ranges, options, strings and buffers"), std::string::npos) << r.out;
    // The newline on both sides pins the whole line, so "result: ok (1 warning)" would not match.
    EXPECT_NE(r.out.find("\nresult: ok\n"), std::string::npos) << r.out;
    EXPECT_TRUE(r.err.empty()) << r.err;
}

TEST_F(CliTest, CheckTellsAPassThroughFromAnEffect) {
    // Equal to the input through the whole sweep: a warning, not a failure.
    const RunResult strict = host({"check", kDirty}, "copy");
    // A warning leaves the exit code at 0, so a script that looks at the code alone accepts this
    // plug-in.
    EXPECT_EQ(strict.exitCode, 0) << strict.out;
    EXPECT_NE(strict.out.find("WARN output not equal to the input: it equals the input in every frame"),
              std::string::npos)
        << strict.out;
    EXPECT_NE(strict.out.find("result: ok (1 warning)"), std::string::npos) << strict.out;
    // The same plug-in and mode with --allow-identity: the finding turns into a note on the line,
    // and the warning and its count go away.
    const RunResult allowed = host({"check", kDirty, "--allow-identity"}, "copy");
    EXPECT_EQ(allowed.exitCode, 0) << allowed.out << allowed.err;
    EXPECT_NE(allowed.out.find("(identity allowed)"), std::string::npos) << allowed.out;
    EXPECT_EQ(allowed.out.find("WARN"), std::string::npos) << allowed.out;
}

TEST_F(CliTest, CheckFailsWhatBreaksAShowAndWarnsOfTheRest) {
    // 48 frames on two instances, and one frame in each of the two leak rounds.
    const struct {
        // Each mode makes the plug-in break one rule. The counts in the expected lines follow from
        // the number of calls: 48 frames times 2 instances plus 2 leak rounds is 98 draws, and 2
        // instances plus 2 leak rounds is 4 instantiations.
        const char* mode;
        // Also picks the expected result line below: 1 means FAIL, 0 means accepted with exactly
        // one warning. A mode that sets off two warnings does not fit this table.
        int exitCode;
        const char* line;    // on stdout
        // In the framebuffer row this names the read binding while the stdout line names the draw
        // binding, so that one row covers both.
        const char* logged;  // on stderr, "" when nothing is
    } cases[] = {
        {"program", 1, "FAIL GL context contract kept after every call: PROCESS_OPENGL: program bound (98 times)",
         "oruhost: PROCESS_OPENGL: program bound"},
        {"texture5", 1, "FAIL GL context contract kept after every call: PROCESS_OPENGL: texture bound on unit 5 (GL_TEXTURE_2D)",
         "oruhost: PROCESS_OPENGL: texture bound on unit 5 (GL_TEXTURE_2D)"},
        {"blend", 1, "FAIL GL context contract kept after every call: PROCESS_OPENGL: blending on",
         "oruhost: PROCESS_OPENGL: blending on"},
        {"framebuffer", 1, "FAIL GL context contract kept after every call: PROCESS_OPENGL: draw framebuffer not the host's",
         "oruhost: PROCESS_OPENGL: read framebuffer not the host's"},
        {"gl-error", 1, "FAIL no GL errors caused by the plug-in: PROCESS_OPENGL: GL error GL_INVALID_ENUM (98 times)",
         "oruhost: PROCESS_OPENGL: GL error GL_INVALID_ENUM"},
        {"instantiate-program", 1, "FAIL GL context contract kept after every call: INSTANTIATE_GL: program bound (4 times)",
         "oruhost: INSTANTIATE_GL: program bound"},
        {"nan", 1, "FAIL valid premultiplied output in every frame", ""},
        {"above-alpha", 1, "pixels with colour above alpha", ""},
        {"process-fails", 1, "FAIL 48 frames on 2 instance(s)", ""},
        {"refuse-instantiate", 1, "FAIL the plug-in refused INSTANTIATE_GL", ""},
        {"leak", 1,
         // Names made but never bound are no objects yet; the shaders live on in the program.
         "FAIL no GL objects left by an instance made, drawn and deleted: each one leaves 1 vertex array, "
         "1 program, 2 shaders, 1 sampler",
         ""},
        {"flat", 0, "WARN output not flat: every pixel is the same in every frame", ""},
        {"null-name", 0,
         "WARN parameter index 3 (one past the end) answers failure: GET_PARAMETER_NAME did not (hosts never ask)", ""},
        {"bad-range", 0, "WARN parameter 0 (Gain_Level): range 2.0000 .. 0.0000 is not finite and increasing", ""},
        {"unknown-code-success", 0, "WARN old-interface and unknown codes answer failure", ""},
    };
    for (const auto& c : cases) {
        const RunResult r = host({"check", kDirty}, c.mode);
        // A mode may spoil the picture or the GL state, but the validator has to live through it
        // and report. Only the crash mode, tested apart, may end the process.
        EXPECT_EQ(r.signal, 0) << c.mode;
        EXPECT_EQ(r.exitCode, c.exitCode) << c.mode << "\n" << r.out;
        EXPECT_NE(r.out.find(c.line), std::string::npos) << c.mode << "\n" << r.out;
        // The leading newline makes sure the result starts a line of its own and is not part of a
        // check's text.
        EXPECT_NE(r.out.find(c.exitCode ? "\nresult: FAIL" : "\nresult: ok (1 warning)"), std::string::npos)
            << c.mode << "\n" << r.out;
        // An empty string here asks nothing of stderr; it does not demand that stderr is empty.
        if (*c.logged) {
            EXPECT_NE(r.err.find(c.logged), std::string::npos) << c.mode << "\n" << r.err;
        }
    }
}

TEST_F(CliTest, CheckLinesAreWrittenAsTheyAreKnown) {
    // A plug-in that takes the process down still leaves every line before it.
    const RunResult r = host({"check", kDirty}, "crash");
    // The process must end by abort itself. An ordinary exit, even with an error code, would mean
    // that the crash was caught or never happened.
    EXPECT_EQ(r.signal, SIGABRT) << r.out;
    // These lines were written before the abort, which does not flush C++ streams. They reach the
    // pipe only if the host pushes out each line as it goes.
    EXPECT_NE(r.out.find("ok   INSTANTIATE_GL at 256x144 RGBA16F, 160x240 RGBA8\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ok   a new instance holds the defaults"), std::string::npos) << r.out;
    // Not a terminal: no progress line.
    EXPECT_EQ(r.err.find('\r'), std::string::npos) << r.err;
}

// Gives the three options values other than their defaults and checks that the quantities derived
// from them follow.
TEST_F(CliTest, CheckFramesSizeAndInstances) {
    const RunResult r = host({"check", kDirty, "--frames", "6", "--size", "64x36", "--instances", "3"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // The further instances get sizes derived from the first: 64x36 leads to 40x60 and 32x18. The
    // first step has the same ratios as 256x144 to 160x240 in the default run, 5/8 of the width
    // and 5/3 of the height.
    EXPECT_NE(r.out.find("ok   INSTANTIATE_GL at 64x36 RGBA16F, 40x60 RGBA8, 32x18 RGBA32F\n"), std::string::npos)
        << r.out;
    // 6 frames on each of 3 instances make 18 calls. The wrap of the bar phase moves with the
    // frame count, so even a short run contains one.
    EXPECT_NE(r.out.find("ok   6 frames on 3 instance(s) (18 PROCESS_OPENGL calls, bar phase wrapping at frame 3)"),
              std::string::npos)
        << r.out;
    // The new size scales as well: 64x36 to 80x50 has the ratios of 256x144 to 320x200. The resize
    // falls inside the six frames, so drawing goes on after it.
    EXPECT_NE(r.out.find("ok   RESIZE to 80x50 at frame 4"), std::string::npos) << r.out;

    // Rows at the limits use the nearest refused value: 2 where 3 is the least number of frames,
    // and 0 and 17 around the 1 to 16 instances.
    const struct {
        std::vector<std::string> args;
        const char* says;
    } bad[] = {
        {{"--frames", "2"}, "bad --frames '2': expected 3..100000"},
        {{"--frames", "many"}, "bad --frames 'many'"},
        {{"--instances", "0"}, "bad --instances '0': expected 1..16"},
        {{"--instances", "17"}, "bad --instances '17'"},
        {{"--size", "64"}, "bad size '64'"},
        {{"--size", "60000x16"}, "past this GL context's largest side"},
    };
    for (const auto& b : bad) {
        std::vector<std::string> args{"check", kDirty};
        args.insert(args.end(), b.args.begin(), b.args.end());
        const RunResult e = host(args);
        EXPECT_NE(e.exitCode, 0) << b.says;
        // Both streams are searched, so the test fixes the wording of a refusal but not the stream
        // it is written to.
        EXPECT_NE((e.err + e.out).find(b.says), std::string::npos) << b.says << "\n" << e.err << e.out;
    }
}

// A render also watches the GL state, although its purpose is a picture, and a broken contract
// makes the run fail.
TEST_F(CliTest, RenderReportsContractViolations) {
    const RunResult r = host({"render", kDirty, "--in", scratch("card.png"), "--out", scratch("blend.png"), "--frames", "3"},
                             "blend");
    // The exact code is asked for, since the frames themselves can be drawn and written without an
    // error here.
    EXPECT_EQ(r.exitCode, 1);
    // The first sighting is logged with its detail, here the draw buffer.
    EXPECT_NE(r.err.find("oruhost: PROCESS_OPENGL: blending on (draw buffer 0"), std::string::npos) << r.err;
    // Repeats are gathered into one count. A render of 3 frames gives 3, with none of the extra
    // draws that the validator adds for its leak rounds.
    EXPECT_NE(r.err.find("PROCESS_OPENGL: blending on (seen 3 times)"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("broke the GL context contract"), std::string::npos) << r.err;
}

// Premultiplied 8-bit value of a straight pixel channel.
double premultiplied(const Image& img, int x, int y, int c) {
    // The width is that of the picture passed in, so input and output of different sizes can both
    // be read through this.
    const uint8_t* p = &img.rgba[(static_cast<size_t>(y) * img.width + x) * 4];
    // Adding 127 before the whole-number division rounds to the nearest step: 140 at alpha 77 is
    // 10780, plus 127 is 10907, and over 255 gives 42. At alpha 0 the result is 0 whatever colour
    // the pixel holds.
    return c == 3 ? p[3] : std::floor((p[c] * p[3] + 127) / 255);
}

// The output must show the input scaled to its size: wherever the bilinear
// footprint in the input is one flat colour, premultiplied values agree within
// one 8-bit step. Returns how many pixels were compared.
size_t expectCopy(const Image& in, const Image& out, const std::string& what) {
    // Counts output pixels, while the counter below it counts single channels, so one bad pixel
    // can add up to 4 there.
    size_t compared = 0;
    size_t wrong = 0;
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            // Maps the centre of an output pixel into input pixels. From 64 to 128 wide, x = 1
            // gives 1.5 * 64 / 128 - 0.5 = 0.25, between columns 0 and 1. At equal sizes u is
            // exactly x.
            const double u = (x + 0.5) * in.width / out.width - 0.5;
            const double v = (y + 0.5) * in.height / out.height - 0.5;
            const int x0 = static_cast<int>(std::floor(u));
            const int y0 = static_cast<int>(std::floor(v));
            // An exact hit reads one column only. Without this the last column of a same-size copy
            // would reach for a neighbour outside the picture and be skipped, and the callers that
            // expect every pixel would fail.
            const int x1 = u == x0 ? x0 : x0 + 1;
            const int y1 = v == y0 ? y0 : y0 + 1;
            // Near the border the result depends on how the sampler treats coordinates outside the
            // texture, so those pixels are left out. From 64 to 128 wide, x = 0 gives -0.25 and is
            // skipped.
            if (x0 < 0 || y0 < 0 || x1 >= in.width || y1 >= in.height) continue;
            bool flat = true;
            for (int c = 0; c < 4; ++c) {
                const double p = premultiplied(in, x0, y0, c);
                // Compares premultiplied values, so pixels at alpha 0 count as equal even when the
                // colours stored in them differ.
                flat = flat && premultiplied(in, x1, y0, c) == p && premultiplied(in, x0, y1, c) == p &&
                       premultiplied(in, x1, y1, c) == p;
            }
            if (!flat) continue;
            ++compared;
            const uint8_t* o = &out.rgba[(static_cast<size_t>(y) * out.width + x) * 4];
            for (int c = 0; c < 4; ++c) {
                const double expected = premultiplied(in, x0, y0, c);
                // The output file holds straight colour, so it is multiplied by its alpha again.
                // The product stays a fraction, so no second rounding is added to the error.
                const double got = c == 3 ? o[3] : o[c] * o[3] / 255.0;
                // The tiny extra term absorbs floating-point error at a difference of exactly one
                // step. The counter goes up only when the first condition holds, so it counts
                // mismatches, and the first five are printed in full.
                if (std::fabs(got - expected) > 1.0 + 1e-9 && wrong++ < 5)
                    ADD_FAILURE() << what << ": pixel " << x << "," << y << " channel " << c << " is " << got
                                  << ", expected " << expected;
            }
        }
    }
    // Fails once for the whole picture with the total, however many mismatches went unprinted.
    EXPECT_EQ(wrong, 0u) << what;
    // The caller must check this count. A picture without one flat footprint would otherwise pass
    // with nothing compared.
    return compared;
}

// A plug-in together with the mode that turns it into a pass-through. An empty mode means it
// copies its input without being asked.
struct CopyPlugin {
    std::string path;
    std::string mode;
};

// The dirty plug-in is in the list in every build, so a loop over it is never empty. The other one
// joins when the build defines its path.
std::vector<CopyPlugin> copyPlugins() {
    std::vector<CopyPlugin> list{{kDirty, "copy"}};
#ifdef ORU_COPY_PLUGIN
    list.push_back({ORU_COPY_PLUGIN, ""});
#endif
    return list;
}

TEST_F(CliTest, RenderThroughAPassThroughReproducesTheInput) {
    // Same-size runs check plain copying. The scaled ones cover enlarging, shrinking to 23x17, and
    // 50x70, which narrows the card while making it taller.
    const struct {
        const char* input;
        const char* size;  // "" for the input's size
        // True where the sizes match: each footprint is then a single pixel and always flat.
        // Scaling loses the borders and the colour edges, so those rows ask for more than a third
        // of the pixels.
        bool everyPixel;
    } cases[] = {
        {"card.png", "", true},
        {"blocks.png", "", true},
        {"card.png", "128x96", false},
        {"blocks.png", "120x90", false},
        {"blocks.png", "23x17", false},
        {"card.png", "50x70", false},
    };
    for (const CopyPlugin& plugin : copyPlugins()) {
        for (const auto& c : cases) {
            const std::string what = plugin.path + " " + c.input + " " + c.size;
            const std::string outPath = scratch("copy-out.png");
            // The same output name serves all the cases. With the old file gone, a run that writes
            // nothing cannot pass on the picture of the case before it.
            std::remove(outPath.c_str());
            std::vector<std::string> args{"render", plugin.path, "--in", scratch(c.input), "--out", outPath};
            if (*c.size) args.insert(args.end(), {"--size", c.size});
            const RunResult r = host(args, plugin.mode);
            ASSERT_EQ(r.exitCode, 0) << what << "\n" << r.err;
            Image in, out;
            std::string error;
            ASSERT_TRUE(loadImage(scratch(c.input), in, error)) << error;
            ASSERT_TRUE(loadImage(outPath, out, error)) << error;
            if (*c.size) {
                // Without --size the output must take the input's size, which is checked in the
                // other branch.
                EXPECT_EQ(std::to_string(out.width) + "x" + std::to_string(out.height), c.size) << what;
            } else {
                EXPECT_EQ(out.width, in.width);
                EXPECT_EQ(out.height, in.height);
            }
            const size_t compared = expectCopy(in, out, what);
            if (c.everyPixel)
                EXPECT_EQ(compared, static_cast<size_t>(out.width) * out.height) << what;
            else
                EXPECT_GT(compared, static_cast<size_t>(out.width) * out.height / 3) << what;
        }
    }
#ifndef ORU_COPY_PLUGIN
    // Says in the log that the run covered one plug-in fewer. A list that is merely shorter would
    // go unnoticed.
    std::printf("OruCopy is not built: only OruDirty's pass-through was rendered\n");
#endif
}

TEST_F(CliTest, SetReachesThePluginByNameDisplayNameAndLabel) {
    // Clean OruDirty: premultiplied rgb' = clamp((invert ? a - rgb : rgb) * gain * tint, 0, a).
    const std::string outPath = scratch("set-out.png");
    // Each setting takes another way in: Invert by its name, Gain Level by its display name, Warm
    // by an option label. Invert has to be switched off because its default is on.
    const RunResult r = host({"render", kDirty, "--in", scratch("card.png"), "--out", outPath, "--set", "Invert=off",
                              "--set", "Gain Level=0.5", "--set", "Tint=Warm"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    Image in, out;
    std::string error;
    ASSERT_TRUE(loadImage(scratch("card.png"), in, error)) << error;
    ASSERT_TRUE(loadImage(outPath, out, error)) << error;
    // The factors for Warm, in the order red, green, blue.
    const double tint[3] = {1.0, 0.8, 0.6};
    // Keeps the largest error instead of checking each channel, so a wrong formula gives one
    // failure and not thousands.
    double worst = 0.0;
    for (int y = 0; y < in.height; ++y) {
        for (int x = 0; x < in.width; ++x) {
            const uint8_t* o = &out.rgba[(static_cast<size_t>(y) * out.width + x) * 4];
            for (int c = 0; c < 4; ++c) {
                // Opaque green 200 becomes 200 * 0.5 * 0.8 = 80. All the factors are at most 1, so
                // the upper clamp at alpha never acts and can be left out here.
                const double expected = c == 3 ? premultiplied(in, x, y, 3) : premultiplied(in, x, y, c) * 0.5 * tint[c];
                const double got = c == 3 ? o[3] : o[c] * o[3] / 255.0;
                worst = std::max(worst, std::fabs(got - expected));
            }
        }
    }
    EXPECT_LE(worst, 1.0 + 1e-6);
}

TEST_F(CliTest, HostClockReachesThePlugin) {
    // Frame 15 at 30 fps and 90 bpm: time 0.5 s, 0.75 beats = bar phase 0.1875.
    const std::string outPath = scratch("clock-out.png");
    // The output name has no frame number, so the file holds the last frame of the 16, which is
    // number 15.
    const RunResult r = host({"render", kDirty, "--in", scratch("card.png"), "--out", outPath, "--frames", "16",
                              "--fps", "30", "--bpm", "90"},
                             "clock");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    Image out;
    std::string error;
    ASSERT_TRUE(loadImage(outPath, out, error)) << error;
    // In this mode the plug-in paints the clock it was given into the picture: time in red, bar
    // phase in green, tempo in blue. The three expected values, about 127.5, 47.8 and 23, lie far
    // enough apart that swapped channels fail.
    EXPECT_NEAR(out.rgba[0], 0.5 * 255, 1.0);
    EXPECT_NEAR(out.rgba[1], 0.1875 * 255, 1.0);
    EXPECT_NEAR(out.rgba[2], 0.09 * 255, 1.0);
    EXPECT_EQ(out.rgba[3], 255);
}

TEST_F(CliTest, RealtimePacesFramesOnTheWallClock) {
    // Frames 0 to 3 at 20 fps start at 0, 50, 100 and 150 ms at the earliest.
    const auto start = std::chrono::steady_clock::now();
    // Four frames have three gaps between them, so the least duration is 3 * 50 ms, not 4 * 50 ms.
    const RunResult r = host({"render", kDirty, "--in", scratch("card.png"), "--out", scratch("realtime.png"),
                              "--frames", "4", "--fps", "20", "--realtime"},
                             "clock");
    // The span also contains starting the process and writing the file, which can only lengthen
    // it.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Only the lower limit is checked. An upper one would fail on a busy machine.
    EXPECT_GE(seconds, 0.15);
    // The host clock is still the frame's: frame 3 at 20 fps is 0.15 s.
    Image out;
    std::string error;
    ASSERT_TRUE(loadImage(scratch("realtime.png"), out, error)) << error;
    // 0.15 * 255 is about 38. A plug-in clock taken from real elapsed time would include start-up
    // and drift away from it.
    EXPECT_NEAR(out.rgba[0], 0.15 * 255, 1.0);
}

TEST_F(CliTest, FramePatternWritesEveryFrame) {
    // The host receives the pattern itself and fills in the frame number. No shell is shown to
    // expand it, and the names built below use the same conversion.
    const RunResult r = host({"render", kDirty, "--in", scratch("card.png"), "--out", scratch("seq_%03d.png"),
                              "--frames", "3"},
                             "clock");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (int i = 0; i < 3; ++i) {
        char name[32];
        std::snprintf(name, sizeof(name), "seq_%03d.png", i);
        Image frame;
        std::string error;
        ASSERT_TRUE(loadImage(scratch(name), frame, error)) << error;
        // One frame at 60 fps adds 4.25 steps of red, more than the tolerance of 1, so two frames
        // written in the wrong order are noticed.
        EXPECT_NEAR(frame.rgba[0], std::fmod(i / 60.0, 1.0) * 255, 1.0) << name;  // time i / 60
    }
    // Numbers start at 0, so three frames end at 002.
    EXPECT_FALSE(exists(scratch("seq_003.png")));
}

TEST_F(CliTest, NumberedInputIsReadOnePictureAFrame) {
    // Pictures 5, 6 and 7 of a sequence, each a different flat colour.
    const uint8_t colours[3][4] = {{200, 20, 20, 255}, {20, 200, 20, 255}, {20, 20, 200, 128}};
    std::string error;
    // Flat pictures make each frame recognisable by colour alone. The third has alpha 128, so
    // partly transparent input is covered as well.
    for (int i = 0; i < 3; ++i) {
        Image flat{8, 6, {}};
        for (int p = 0; p < 8 * 6; ++p) flat.rgba.insert(flat.rgba.end(), colours[i], colours[i] + 4);
        char name[32];
        std::snprintf(name, sizeof(name), "in_%02d.png", 5 + i);
        ASSERT_TRUE(writePng(scratch(name), flat, error)) << error;
    }
    for (const CopyPlugin& plugin : copyPlugins()) {
        // --first moves the input numbers only: frame 0 reads in_05.png and writes inseq_0.png.
        const RunResult r = host({"render", plugin.path, "--in", scratch("in_%02d.png"), "--first", "5", "--out",
                                  scratch("inseq_%d.png"), "--frames", "3"},
                                 plugin.mode);
        ASSERT_EQ(r.exitCode, 0) << plugin.path << "\n" << r.err;
        for (int i = 0; i < 3; ++i) {
            Image in, out;
            char inName[32], outName[32];
            std::snprintf(inName, sizeof(inName), "in_%02d.png", 5 + i);
            std::snprintf(outName, sizeof(outName), "inseq_%d.png", i);
            ASSERT_TRUE(loadImage(scratch(inName), in, error)) << error;
            ASSERT_TRUE(loadImage(scratch(outName), out, error)) << error;
            // Equal sizes and flat colour leave no pixel out, so all 48 must have been compared.
            EXPECT_EQ(expectCopy(in, out, plugin.path + " " + outName), size_t(8 * 6));
        }
    }

    // A missing picture, or one of another size, stops the run with one line.
    const struct {
        const char* what;
        std::vector<std::string> args;
        const char* says;
    } bad[] = {
        {"past the end", {"--first", "6", "--frames", "3"}, "in_08.png"},
        {"bad --first", {"--first", "-1"}, "bad --first"},
    };
    for (const auto& b : bad) {
        // The options of each row are added at the end. The first row starts at 6 and asks for 3
        // frames, so it needs pictures 6, 7 and 8.
        std::vector<std::string> args{"render", kDirty, "--in", scratch("in_%02d.png"), "--out", scratch("bad.png")};
        args.insert(args.end(), b.args.begin(), b.args.end());
        const RunResult r = host(args, "copy");
        EXPECT_NE(r.exitCode, 0) << b.what;
        EXPECT_EQ(lineCount(r.err), 1u) << b.what << ": " << r.err;
        EXPECT_NE(r.err.find(b.says), std::string::npos) << b.what << ": " << r.err;
    }
    // 10 wide where the pictures before it are 8 wide, and equal in height, so a difference in one
    // side alone must be noticed.
    ASSERT_TRUE(writePng(scratch("in_08.png"), blocks(10, 6), error)) << error;
    const RunResult r = host({"render", kDirty, "--in", scratch("in_%02d.png"), "--first", "6", "--frames", "3",
                              "--out", scratch("bad.png")},
                             "copy");
    EXPECT_NE(r.exitCode, 0);
    // The third picture is the one that differs, so sizes have to be compared as each picture is
    // read and not just at the start.
    EXPECT_NE(r.err.find("unlike the sequence's first picture"), std::string::npos) << r.err;
}

TEST_F(CliTest, PluginLogLinesReachStderr) {
    const RunResult r = host({"render", kDirty, "--in", scratch("card.png"), "--out", scratch("log.png")}, "log");
    EXPECT_EQ(r.exitCode, 0);
    // The whole stream is compared, so a second log line or a message from the host itself would
    // fail this.
    EXPECT_EQ(r.err, "plug-in log: frame drawn\n");
}

TEST_F(CliTest, InfoIsExactText) {
    const RunResult r = host({"info", kDirty});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Compared character by character, column padding included. A change to a heading, a default
    // or the width of a cell has to be made here too. The default of 1 for Invert is why other
    // tests switch it off by hand.
    EXPECT_EQ(r.out,
              "id: ORDT\n"
              "name: Oru Dirty\n"
              "short name: (none)\n"
              "api: 2.1\n"
              "type: effect\n"
              "colour: premultiplied (an effect declaring API 2.1 gets premultiplied inputs and returns premultiplied "
              "colour, whatever its API)\n"
              "version: 1.0\n"
              "description: Test plug-in that breaks one host rule on request\n"
              "about:\n"
              "caps: set-time yes, min inputs 1, max inputs 1, top-left orientation no\n"
              "parameters: 3\n"
              "index  name        display name  type      min     max     default  details\n"
              "0      Gain_Level  Gain Level    standard  0.0000  2.0000  1.0000   -\n"
              "1      Tint        Tint          option    0.0000  2.0000  0.0000   Neutral | Warm | Cool\n"
              "2      Invert      Invert        boolean   0.0000  1.0000  1.0000   -\n");
    EXPECT_TRUE(r.err.empty()) << r.err;
}

#ifdef ORU_PRINT_PLUGIN
TEST_F(CliTest, OruPrintListsItsParametersDeterministically) {
    // Two separate processes, so text that depended on addresses or on leftover state could differ
    // between them.
    const RunResult first = host({"info", ORU_PRINT_PLUGIN});
    const RunResult second = host({"info", ORU_PRINT_PLUGIN});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    EXPECT_EQ(first.out, second.out);
    EXPECT_NE(first.out.find("id: ORPT\nname: Oru Print\n"), std::string::npos) << first.out;
    EXPECT_NE(first.out.find("\napi: 2.1\ntype: effect\ncolour: premultiplied (an effect "), std::string::npos) << first.out;
    // The number is fixed here, so adding or removing a parameter of that plug-in means changing
    // this line.
    EXPECT_NE(first.out.find("parameters: 25\n"), std::string::npos) << first.out;
}
#endif

}  // namespace

// oruhost on plug-ins written the way other frameworks write them (see
// plugins/ThirdPartyPlugin.cpp): every parameter kind through info, --set and
// check, a mixer and a source rendered without an input file from any folder,
// loose answers as warnings and values above 1 on a float target as a failure.
#include "HostImage.h"
#include "Subprocess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>

namespace {

using orutest::RunResult;
using orutest::runProcess;
using namespace oruhost;

const std::string kHost = ORU_HOST_EXE;
const std::string kKinds = ORU_KINDS_PLUGIN;
const std::string kMix = ORU_MIX_PLUGIN;
const std::string kGlow = ORU_GLOW_PLUGIN;
// Serves both as the place for output files and as the working folder of runs that write to a
// relative path.
const std::string kScratch = ORU_TEST_SCRATCH;

// A mode given here reaches the fixture plug-ins as ORU_THIRD_MODE; an empty one leaves the
// variable out of the call. `cwd` matters for tests that pass relative file names.
RunResult host(const std::vector<std::string>& args, const std::string& mode = "", const std::string& cwd = "") {
    std::vector<std::string> argv{kHost};
    argv.insert(argv.end(), args.begin(), args.end());
    if (mode.empty()) return runProcess(argv, {}, cwd);
    return runProcess(argv, {{"ORU_THIRD_MODE", mode}}, cwd);
}

// Straight 8-bit pixel as premultiplied 0..1 values.
std::array<double, 4> premultipliedAt(const Image& img, int x, int y) {
    const uint8_t* p = &img.rgba[(static_cast<size_t>(y) * img.width + x) * 4];
    const double a = p[3] / 255.0;
    // PNG files hold straight alpha, while the test cards are compared premultiplied, so colour is
    // scaled back by alpha: level 128 at alpha 128 is 0.502 * 0.502, about 0.252. Alpha itself is
    // passed on unscaled.
    return {p[0] / 255.0 * a, p[1] / 255.0 * a, p[2] / 255.0 * a, a};
}

TEST(ThirdParty, InfoNamesEveryKind) {
    const RunResult r = host({"info", kKinds});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Finds where the table starts, so that the text printed before it stays free to change.
    const size_t table = r.out.find("parameters: 17\n");
    ASSERT_NE(table, std::string::npos) << r.out;
    // Compares everything from the table to the end of the output: column widths, order and number
    // format are all fixed, and nothing may follow the last row. A new parameter or a longer name
    // in the fixture changes this text.
    EXPECT_EQ(r.out.substr(table),
              "parameters: 17\n"
              "index  name        display name  group   type        min     max      default  details\n"
              "0      Red         Red           Colour  red         0.0000  1.0000   1.0000   -\n"
              "1      Green       Green         Colour  green       0.0000  1.0000   1.0000   -\n"
              "2      Blue        Blue          Colour  blue        0.0000  1.0000   1.0000   -\n"
              "3      Centre X    Centre X      -       x position  0.0000  1.0000   0.5000   -\n"
              "4      Centre Y    Centre Y      -       y position  0.0000  1.0000   0.5000   -\n"
              "5      Hue         Hue           Shift   hue         0.0000  1.0000   0.0000   -\n"
              "6      Saturation  Saturation    Shift   saturation  0.0000  1.0000   1.0000   -\n"
              "7      Brightness  Brightness    Shift   brightness  0.0000  1.0000   1.0000   -\n"
              "8      Opacity     Opacity       -       alpha       0.0000  1.0000   1.0000   -\n"
              "9      Amount      Amount        Look    standard    0.0000  2.0000   1.0000   -\n"
              "10     Mode        Mode          Look    option      0.0000  2.0000   0.0000   Normal | Soft | --- | Hard\n"
              "11     Steps       Steps         Look    integer     1.0000  16.0000  4.0000   -\n"
              "12     Bypass      Bypass        -       boolean     0.0000  1.0000   0.0000   -\n"
              "13     Flash       Flash         -       event       0.0000  1.0000   0.0000   -\n"
              "14     Spectrum    Spectrum      -       buffer      0.0000  1.0000   0.0000   8 values; FFT\n"
              "15     Caption     Caption       -       text        0.0000  1.0000   \"Hello\"  -\n"
              "16     Look File   Look File     -       file        0.0000  1.0000   \"\"       files cube, 3dl\n");
    // A string default read as a float would change from run to run.
    EXPECT_EQ(host({"info", kKinds}).out, r.out);
}

TEST(ThirdParty, CheckPassesEachAndSaysWhatItIs) {
    const struct {
        const std::string* plugin;
        const char* says;
    } cases[] = {
        {&kKinds, "parameter sweep: 87 values set through ranges, options, strings and buffers"},
        {&kMix, "type mixer"},
        {&kGlow, "ok   output not equal to the input (a source has no input)"},
    };
    for (const auto& c : cases) {
        // Small frames and few of them keep the run short; the full set of checks still has to
        // come out without a remark.
        const RunResult r = host({"check", *c.plugin, "--frames", "12", "--size", "64x36"});
        EXPECT_EQ(r.exitCode, 0) << *c.plugin << "\n" << r.out << r.err;
        EXPECT_EQ(r.out.find("FAIL"), std::string::npos) << r.out;
        // Warnings need a search of their own, since a run with warnings also ends with exit code
        // 0.
        EXPECT_EQ(r.out.find("WARN"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
        // The newline on both sides makes this the bare verdict: "result: ok (2 warnings)" would
        // not match.
        EXPECT_NE(r.out.find("\nresult: ok\n"), std::string::npos) << r.out;
    }
}

TEST(ThirdParty, LooseAnswersWarnAndOverbrightOutputFails) {
    const RunResult loose = host({"check", kKinds, "--frames", "12", "--size", "64x36"}, "loose");
    // Loose answers are tolerated: they are reported, but the exit code stays 0 so that a usable
    // plug-in is not turned away.
    EXPECT_EQ(loose.exitCode, 0) << loose.out;
    // The plug-in has 17 parameters numbered 0 to 16, so 17 is the first index that does not
    // exist. The message must list the calls that answered it wrongly.
    EXPECT_NE(loose.out.find("WARN parameter index 17 (one past the end) answers failure: GET_PARAMETER_NAME, "
                             "GET_PARAMETER_TYPE, GET_PARAMETER_DEFAULT"),
              std::string::npos)
        << loose.out;
    EXPECT_NE(loose.out.find("WARN instance calls with an index past the end answer failure: GET_PARAMETER, "
                             "SET_PARAMETER, GET_PARAM_DISPLAY_NAME did not"),
              std::string::npos)
        << loose.out;
    // The count matches the two messages above, one for the calls made by index and one for the
    // instance calls, so a third warning would fail here.
    EXPECT_NE(loose.out.find("\nresult: ok (2 warnings)\n"), std::string::npos) << loose.out;

    // Sums above 1 show on the float target (the first instance) only; the
    // source declares API 2.1, so its colour is straight, yet not past 1.
    const RunResult over = host({"check", kGlow, "--frames", "6", "--size", "64x36"}, "overbright");
    EXPECT_EQ(over.exitCode, 1) << over.out;
    // The failure must name the RGBA16F instance: a float target keeps values above 1, while an
    // 8-bit one clamps them to 1 and hides the fault.
    EXPECT_NE(over.out.find("FAIL valid straight output in every frame (finite, 0..1; colour above alpha is straight "
                            "colour): frame 0: instance 1 (RGBA16F): "),
              std::string::npos)
        << over.out;
    // The number of bad values is left out of the match, since it depends on how much of the
    // picture the dots cover.
    EXPECT_NE(over.out.find(" values outside 0..1\n"), std::string::npos) << over.out;
    EXPECT_NE(over.out.find("\nresult: FAIL (1 check failed)\n"), std::string::npos) << over.out;
}

// The third PROCESS_OPENGL of the module dereferences null: the last line
// before the process dies says where, and the process still dies of it.
TEST(ThirdParty, ACrashNamesTheCallTheInstanceAndTheFrame) {
    const struct {
        std::vector<std::string> args;
        const char* line;
    } cases[] = {
        // Two instances a frame: the third call is the first instance's second frame.
        {{"check", kKinds, "--frames", "6", "--size", "32x18"},
         "oruhost: check: FAIL: the plug-in crashed (signal 11, SIGSEGV) in PROCESS_OPENGL, instance 1, frame 1\n"},
        {{"render", kKinds, "--size", "32x18", "--frames", "5", "--out", kScratch + "/crash.png"},
         "oruhost: render: FAIL: the plug-in crashed (signal 11, SIGSEGV) in PROCESS_OPENGL, instance 1, frame 2\n"},
        {{"soak", kKinds, "--frames", "20", "--seed", "3", "--instances", "1", "--contexts", "1", "--size", "32x18"},
         "oruhost: soak: FAIL: the plug-in crashed (signal 11, SIGSEGV) in PROCESS_OPENGL at frame 2, instance 1 "
         "(context 1, "},
    };
    for (const auto& c : cases) {
        const RunResult r = host(c.args, "crash");
        EXPECT_EQ(r.signal, SIGSEGV) << c.args[0] << "\n" << r.err;
        // Takes the last line the host began, because other output may come before it; the crash
        // report must be the final word.
        const size_t last = r.err.rfind("oruhost: ");
        ASSERT_NE(last, std::string::npos) << r.err;
        // Compares as many characters as the expected text has. The soak line is cut after
        // "(context 1, " because more detail follows there, while the other two include their
        // newline and so fix the whole line.
        EXPECT_EQ(r.err.substr(last, std::string(c.line).size()), c.line) << r.err;
    }
    // Runs the soak case again to look at the end of its report: the replay command must repeat
    // the seed and the options given, or the crash could not be reproduced from the message.
    const RunResult soak = host(cases[2].args, "crash");
    EXPECT_NE(soak.err.find("; seed 3; replay: oruhost soak " + kKinds + " --frames 20 --seed 3 --instances 1 "),
              std::string::npos)
        << soak.err;
}

// A flat picture makes any pixel stand for the whole and gives the same colour after scaling, so
// the tests need not model how a smaller input is enlarged.
void writeSolid(const std::string& path, int w, int h, std::array<uint8_t, 4> rgba) {
    Image image{w, h, {}};
    for (int i = 0; i < w * h; ++i) image.rgba.insert(image.rgba.end(), rgba.begin(), rgba.end());
    std::string error;
    ASSERT_TRUE(writePng(path, image, error)) << error;
}

// OruMix draws mix(first, second, Mix): with two pictures of their own, the
// second input is seen to be the second picture.
TEST(ThirdParty, AMixersSecondInputIsGivenApart) {
    const std::string a = kScratch + "/mix-a.png";
    const std::string b = kScratch + "/mix-b.png";
    // A pattern, not a file: the host puts a number in for each frame, which lets the second input
    // change over time while the first stays still.
    const std::string b2 = kScratch + "/mix-b-%04d.png";
    writeSolid(a, 16, 8, {200, 0, 0, 255});
    writeSolid(b, 12, 6, {0, 0, 100, 255});  // at its own size, as a second layer may be
    // The sequence on disk starts at 0001, so frame 0 shows the blue picture and frame 1 the green
    // one. The output files are numbered from 0000.
    writeSolid(kScratch + "/mix-b-0001.png", 12, 6, {0, 0, 100, 255});
    writeSolid(kScratch + "/mix-b-0002.png", 12, 6, {0, 250, 0, 255});
    const std::string out = kScratch + "/mix-out-%04d.png";
    const RunResult r = host({"render", kMix, "--in", a, "--in2", b2, "--frames", "2", "--set", "Mix=0.25", "--out", out});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Three quarters of the first picture and one quarter of the second: frame 0 is (150, 0, 25)
    // and frame 1 is (150, 62.5, 0). The tolerance of 1 accepts 62.5 rounded either way.
    const double want[2][3] = {{0.75 * 200, 0.0, 0.25 * 100}, {0.75 * 200, 0.25 * 250, 0.0}};
    for (int frame = 0; frame < 2; ++frame) {
        Image image;
        std::string error;
        char name[64];
        std::snprintf(name, sizeof(name), "/mix-out-%04d.png", frame);
        ASSERT_TRUE(loadImage(kScratch + name, image, error)) << error;
        // The index (4 * 16 + 8) * 4 = 288 is the red byte of pixel (8, 4), the middle of the
        // output. It relies on the output taking the first input's width of 16, not the second's
        // 12.
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(image.rgba[(4 * 16 + 8) * 4 + c], want[frame][c], 1.0) << frame << c;
    }

    // check: the same picture twice is a pass-through of the first; two differ.
    const RunResult same = host({"check", kMix, "--in", a, "--in2", a, "--frames", "6", "--size", "32x18"});
    // Mixing a picture with itself returns it whatever the Mix value, so the output equals the
    // input throughout. The host reports this as a warning, as it cannot tell it from a plug-in
    // that does nothing.
    EXPECT_NE(same.out.find("WARN output not equal to the input: it equals the input in every frame"), std::string::npos)
        << same.out;
    const RunResult apart = host({"check", kMix, "--in", a, "--in2", b, "--frames", "6", "--size", "32x18"});
    EXPECT_EQ(apart.exitCode, 0) << apart.out << apart.err;
    // The size shown is the file's own, 12x6, even though the picture is scaled for each instance.
    EXPECT_NE(apart.out.find("ok   input 2: " + b + " (12x6, scaled to each instance's size)\n"), std::string::npos)
        << apart.out;
    EXPECT_NE(apart.out.find("ok   output not equal to the input\n"), std::string::npos) << apart.out;

    // Two frames and no warm-up: the timings are of no interest here, just that the second input
    // is accepted and named in the report.
    const RunResult bench = host({"bench", kMix, "--in", a, "--in2", b, "--size", "16x8", "--frames", "2", "--warmup", "0"});
    EXPECT_EQ(bench.exitCode, 0) << bench.err;
    EXPECT_NE(bench.out.find("  input 2   " + b + ", 12x6\n"), std::string::npos) << bench.out;

    const RunResult soak = host({"soak", kMix, "--in", a, "--in2", b, "--frames", "20", "--seed", "4", "--size", "32x18"});
    EXPECT_EQ(soak.exitCode, 0) << soak.out << soak.err;

    // An effect has no second input: the user's mistake, said before anything is drawn.
    for (const std::string command : {"render", "check", "bench", "soak"}) {
        std::vector<std::string> args{command, kKinds, "--in", a, "--in2", b};
        // Render is given an output file so that a missing one cannot be the reason for the exit
        // code 2 expected below.
        if (command == "render") args.insert(args.end(), {"--out", kScratch + "/mix-none.png"});
        const RunResult misfit = host(args);
        EXPECT_EQ(misfit.exitCode, 2) << command << "\n" << misfit.out << misfit.err;
        EXPECT_NE(misfit.err.find("oruhost: error: --in2 is a mixer's second input, and this plug-in takes 1 input\n"),
                  std::string::npos)
            << command << "\n" << misfit.err;
    }
}

TEST(ThirdParty, SetTakesEveryKind) {
    // Without --in the effect draws the host's test card; colours scale it.
    const std::string out = kScratch + "/kinds-set.png";
    // Red, Blue and Opacity change the expected picture; the other settings have to be accepted
    // and leave it alone. The caption holds a comma, a space and letters outside ASCII, and must
    // not be split like a number list. Spectrum is given first as a single number and then as all
    // eight.
    const RunResult r = host({"render", kKinds, "--size", "48x32", "--out", out, "--set", "Red=0.5", "--set",
                              "Blue=0.25", "--set", "Opacity=0.8", "--set", "Caption=Grüße, world", "--set",
                              "Look File=looks/warm.cube", "--set", "Spectrum=0.5", "--set",
                              "Spectrum=0,0.1,0.2,0.3,0.4,0.5,0.6,0.7", "--set", "Flash=on", "--set", "Steps=9"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    Image picture;
    std::string error;
    ASSERT_TRUE(loadImage(out, picture, error)) << error;
    // Rebuilds the card with the function the host's library offers, so the expected picture needs
    // no stored file and follows any change to the card.
    const PremultipliedImage card = premultiply(makeTestCard(48, 32, 0));
    // Green is not set, so it stays at its default of 1.
    const double gain[3] = {0.5, 1.0, 0.25};
    double worst = 0.0;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 48; ++x) {
            const std::array<double, 4> got = premultipliedAt(picture, x, y);
            const float* in = card.at(x, y);
            for (int c = 0; c < 4; ++c) {
                // Colour is scaled by its gain, held to at most alpha as premultiplied colour must
                // be, and then all four channels are scaled by Opacity. Red 0.6 at alpha 1 becomes
                // 0.6 * 0.5 * 0.8 = 0.24, with alpha 0.8.
                const double expected = (c == 3 ? in[3] : std::min<double>(in[c] * gain[c], in[3])) * 0.8;
                worst = std::max(worst, std::fabs(got[static_cast<size_t>(c)] - expected));
            }
        }
    }
    // One and a half 8-bit steps leave room for rounding in the target and in the conversion to
    // straight alpha and back.
    EXPECT_LE(worst, 1.5 / 255.0);

    // Values that must be refused, not repaired: 1.5 is not clamped to 1, a list of three is not
    // padded to eight, and the empty place in "0.1,,0.3" is not read as 0.
    const struct {
        const char* assignment;
        const char* says;
    } bad[] = {
        {"Red=1.5", "value 1.5 for Red is outside its range 0.0000 .. 1.0000"},
        {"Spectrum=0.1,0.2,0.3", "3 numbers for its 8 elements"},
        {"Spectrum=0.1,,0.3", "expected a number"},
        {"Spectrum=2", "outside its range"},
        {"Centre X=left", "expected a number"},
    };
    for (const auto& b : bad) {
        const RunResult e = host({"render", kKinds, "--size", "8x8", "--out", kScratch + "/kinds-bad.png", "--set",
                                  b.assignment});
        // Exit code 2, as for other mistakes in the command; the plug-in itself did nothing wrong.
        EXPECT_EQ(e.exitCode, 2) << b.assignment;
        EXPECT_NE(e.err.find(b.says), std::string::npos) << b.assignment << ": " << e.err;
    }
}

TEST(ThirdParty, RenderNeedsNoInputFileInAnyFolder) {
    // From a folder with nothing in it: the mixer gets two different cards.
    const RunResult mix = host({"render", kMix, "--size", "40x30", "--out", "mix.png", "--set", "Mix=0.25"}, "",
                               kScratch);
    ASSERT_EQ(mix.exitCode, 0) << mix.err;
    Image picture;
    std::string error;
    // The command named just "mix.png", so finding the file here also shows that relative paths
    // are taken from the working folder.
    ASSERT_TRUE(loadImage(kScratch + "/mix.png", picture, error)) << error;
    const PremultipliedImage first = premultiply(makeTestCard(40, 30, 0));
    const PremultipliedImage second = premultiply(makeTestCard(40, 30, 1));
    // Guards the test itself: if the two cards were nearly alike, the mix would match either one
    // and a host that gave the same card twice would pass.
    ASSERT_GT(maxDifference(first, second), 0.5f);
    double worst = 0.0;
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 40; ++x) {
            const std::array<double, 4> got = premultipliedAt(picture, x, y);
            for (int c = 0; c < 4; ++c) {
                // The mix is taken on premultiplied values, alpha included: 0.8 in the first card
                // and 0.2 in the second give 0.6 + 0.05 = 0.65.
                const double expected = first.at(x, y)[c] * 0.75 + second.at(x, y)[c] * 0.25;
                worst = std::max(worst, std::fabs(got[static_cast<size_t>(c)] - expected));
            }
        }
    }
    EXPECT_LE(worst, 1.5 / 255.0);

    const RunResult glow = host({"render", kGlow, "--size", "40x30", "--out", "glow.png"}, "", kScratch);
    ASSERT_EQ(glow.exitCode, 0) << glow.err;
    ASSERT_TRUE(loadImage(kScratch + "/glow.png", picture, error)) << error;
    // Soft dots on a transparent ground.
    size_t lit = 0;
    // Starts at byte 3 and steps by 4, so it reads alpha alone and counts the pixels that are not
    // fully transparent.
    for (size_t i = 3; i < picture.rgba.size(); i += 4) lit += picture.rgba[i] > 0 ? 1 : 0;
    // Of 1200 pixels more than 120 and fewer than 1080 must be covered: an empty picture fails the
    // first limit, a filled background the second.
    EXPECT_GT(lit, size_t(40 * 30 / 10));
    EXPECT_LT(lit, size_t(40 * 30 * 9 / 10));
    // Looks at the largest byte of the picture, alpha included, so that dots too faint to be seen
    // do not pass on coverage alone.
    EXPECT_GT(*std::max_element(picture.rgba.begin(), picture.rgba.end()), 200);
}

}  // namespace

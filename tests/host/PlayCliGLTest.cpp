// oruhost play end to end in a real window (Xvfb and Mesa): the window shows
// what render draws, beside the panel; --set and --script reach the plug-in;
// an instance that leaves GL objects is caught when the window closes; and
// the errors a user meets are one line and a non-zero exit.
#include "HostImage.h"
#include "Subprocess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <set>

namespace {

using orutest::RunResult;
using orutest::runProcess;
using namespace oruhost;

// The executable, the plug-ins and the samples folder reach the test as compile definitions, so it
// runs the built program as a user would and sees just exit code, signal, output and files.
const std::string kHost = ORU_HOST_EXE;
const std::string kKinds = ORU_KINDS_PLUGIN;
const std::string kDirty = ORU_DIRTY_PLUGIN;
const std::string kClip = std::string(ORU_SAMPLES_DIR) + "/vtest.avi";
// Size of the sample clip. The picture is shown 1:1 from the top left, so the width is also the x
// at which the panel begins; a clip of another size needs new numbers here.
constexpr int kClipWidth = 768;
constexpr int kClipHeight = 576;

// The "play-" prefix keeps these files apart from other tests' files with the same short names,
// such as mix-a.png.
std::string scratch(const std::string& name) { return std::string(ORU_TEST_SCRATCH) + "/play-" + name; }

// Runs the host with `args` after the program name and hands `env` to the child process, which is
// how the fixture plug-ins are told to misbehave.
RunResult host(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env = {}) {
    std::vector<std::string> argv{kHost};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProcess(argv, env);
}

// Counts newline characters, not text runs: a message without its final newline gives 0, so an
// expected count of 1 also demands that the line is ended.
size_t lineCount(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

// Uses EXPECT because the ASSERT macros return without a value and cannot stand in a function that
// returns an image.
Image load(const std::string& path) {
    Image image;
    std::string error;
    EXPECT_TRUE(loadImage(path, image, error)) << error;
    return image;
}

// Rows run from the top, four bytes a pixel. The cast comes first so that the product is formed in
// size_t. There is no range check: callers compare sizes or keep to known ones.
const uint8_t* pixel(const Image& image, int x, int y) {
    return &image.rgba[(static_cast<size_t>(y) * image.width + x) * 4];
}

// The largest channel difference between the window's picture (composited
// over black) and a render's PNG (straight alpha) premultiplied the same way.
int pictureDifference(const Image& shot, const Image& rendered) {
    int worst = 0;
    // The loops follow the render's size, because the window is wider: the same x and y name the
    // same picture pixel in both, and the panel is left out.
    for (int y = 0; y < rendered.height; ++y) {
        for (int x = 0; x < rendered.width; ++x) {
            const uint8_t* s = pixel(shot, x, y);
            const uint8_t* r = pixel(rendered, x, y);
            for (int c = 0; c < 3; ++c) {
                // Adding 127 before dividing by 255 rounds to the nearest level: colour 201 at
                // alpha 128 is 25728, plus 127 is 25855, which gives 101, where plain division
                // would give 100.
                const int over = (r[c] * r[3] + 127) / 255;
                worst = std::max(worst, std::abs(over - static_cast<int>(s[c])));
            }
        }
    }
    return worst;
}

// The largest value of `channel` in the picture region.
int channelMax(const Image& shot, int channel) {
    int most = 0;
    // Stops at the clip's edges, so that bright text or sliders in the panel cannot stand in for a
    // channel missing from the picture.
    for (int y = 0; y < kClipHeight; ++y)
        for (int x = 0; x < kClipWidth; ++x) most = std::max(most, static_cast<int>(pixel(shot, x, y)[channel]));
    return most;
}

// The ASSERT leaves this helper alone; the calling test goes on and then fails at the host run
// that needs the file.
void writeText(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs(text.c_str(), f);
    std::fclose(f);
}

#if defined(ORU_PRINT_PLUGIN)
// Both commands draw three frames of the same clip, so an effect that changes with time is
// compared at the same moment. Empty error output is asked of play as well as exit code 0, since a
// warning need not change the code.
TEST(PlayCli, WindowShowsWhatRenderDrawsBesideThePanel) {
    const std::string shot = scratch("print.png");
    const std::string reference = scratch("print-render.png");
    const RunResult played = host({"play", ORU_PRINT_PLUGIN, "--in", kClip, "--step", "--frames", "3", "--screenshot", shot});
    ASSERT_EQ(played.exitCode, 0) << played.err;
    EXPECT_EQ(played.err, "");
    const RunResult rendered = host({"render", ORU_PRINT_PLUGIN, "--in", kClip, "--frames", "3", "--out", reference});
    ASSERT_EQ(rendered.exitCode, 0) << rendered.err;

    const Image window = load(shot);
    const Image picture = load(reference);
    ASSERT_EQ(picture.width, kClipWidth);
    // These are ASSERTs because the comparison reads the window at the render's coordinates: a
    // smaller window would be read past its end. The extra 300 columns are the least room the
    // panel must have.
    ASSERT_GE(window.width, kClipWidth + 300);
    ASSERT_GE(window.height, kClipHeight);
    // The plug-in's frame 3 where the picture sits, 1:1 at the top left.
    EXPECT_LE(pictureDifference(window, picture), 2);

    // The panel: drawn over the right part, with text in it (many shades).
    std::set<uint32_t> shades;
    size_t lit = 0;
    size_t total = 0;
    for (int y = 0; y < window.height; ++y) {
        for (int x = kClipWidth; x < window.width; ++x) {
            const uint8_t* p = pixel(window, x, y);
            ++total;
            // A pixel counts as lit when its three channels add up to more than 24, so near-black
            // background does not pass as a drawn panel.
            if (p[0] + p[1] + p[2] > 24) ++lit;
            // Packs the colour into one integer to count distinct ones: (16, 32, 48) becomes
            // 0x102030. A flat fill yields a single shade, while smoothed letter edges yield many.
            shades.insert(static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2]);
        }
    }
    EXPECT_GT(lit, total / 2) << "the panel is not drawn";
    EXPECT_GT(shades.size(), 20u) << "the panel shows no text";
}
#endif

// OruKinds multiplies each channel by its Red, Green and Blue parameters.
TEST(PlayCli, SetAndScriptReachThePlugin) {
    const std::string script = scratch("script.txt");
    // Frames count from 0. Green goes off at frame 2, the third one drawn. At 10 frames a second
    // 0.35 s falls at 3.5, between frames 3 and 4, so Blue goes off at frame 4, the first one not
    // before that time.
    writeText(script,
              "# timed changes\n"
              "2 Green=0\n"
              "0.35s Blue=0  # the clip has 10 frames a second: frame 4\n");
    // The screenshot shows the last frame drawn, numbered one less than --frames: 2 shows frame 1,
    // before both changes; 4 shows frame 3, after Green's; 5 shows frame 4, after Blue's too. The
    // flags say which channels must still be visible.
    const struct {
        const char* frames;
        bool red;
        bool green;
        bool blue;
    } cases[] = {
        {"2", false, true, true},   // --set only
        {"4", false, false, true},  // the frame step has come
        {"5", false, false, false}, // so has the timed one
    };
    for (const auto& c : cases) {
        const std::string shot = scratch(std::string("kinds-") + c.frames + ".png");
        // A new process for each case starts from the plug-in's defaults, so a change made by the
        // script in one case cannot carry over to the next.
        const RunResult r = host({"play", kKinds, "--in", kClip, "--step", "--frames", c.frames, "--set", "Red=0",
                                  "--script", script, "--screenshot", shot});
        ASSERT_EQ(r.exitCode, 0) << c.frames << ": " << r.err;
        const Image window = load(shot);
        // A channel multiplied by 0 must stay at 40 or below over the whole picture, and one left
        // at 1 must pass 40 somewhere. The comparison is matched with the flag, so a channel that
        // goes dark too early fails as well.
        EXPECT_EQ(channelMax(window, 0) > 40, c.red) << c.frames;
        EXPECT_EQ(channelMax(window, 1) > 40, c.green) << c.frames;
        EXPECT_EQ(channelMax(window, 2) > 40, c.blue) << c.frames;
    }
}

TEST(PlayCli, AVideoLoopsFromItsFirstFrame) {
    // Three flat frames, red, green, blue, losslessly.
    const uint8_t colours[3][3] = {{230, 20, 20}, {20, 230, 20}, {20, 20, 230}};
    std::string error;
    for (int f = 0; f < 3; ++f) {
        Image frame{64, 48, std::vector<uint8_t>(64 * 48 * 4, 255)};
        // Copies three bytes into each group of four, leaving alpha at the 255 the vector was
        // filled with; the frames are opaque and their colours reach the window unscaled.
        for (size_t i = 0; i < frame.rgba.size(); i += 4) std::copy_n(colours[f], 3, &frame.rgba[i]);
        ASSERT_TRUE(writePng(scratch("loop-" + std::to_string(f + 1) + ".png"), frame, error)) << error;
    }
    const std::string clip = scratch("loop.mkv");
    // Going through env finds ffmpeg on the PATH. -y replaces a clip left by an earlier run, and
    // -nostdin keeps ffmpeg from waiting on the terminal. The FFV1 codec is lossless, so the flat
    // colours survive encoding.
    const RunResult made = runProcess({"/usr/bin/env", "ffmpeg", "-nostdin", "-v", "error", "-y", "-framerate", "5", "-i",
                                       scratch("loop-%d.png"), "-c:v", "ffv1", clip});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    // The last frame, then the first two again.
    for (int frames : {3, 4, 5}) {
        const std::string shot = scratch("loop-shot.png");
        const RunResult r = host({"play", kKinds, "--in", clip, "--step", "--frames", std::to_string(frames),
                                  "--screenshot", shot});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const uint8_t* p = pixel(load(shot), 32, 24);
        // The last frame drawn has index frames - 1, taken modulo the clip's three: 3 gives 2
        // (blue), 4 gives 0 (red), 5 gives 1 (green). A player that held the last picture would
        // stay blue and fail on 4.
        const uint8_t* want = colours[(frames - 1) % 3];
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(p[c], want[c], 4) << frames << " frames, channel " << c;
    }
}

TEST(PlayCli, ClosingCatchesAnInstanceThatLeavesGLObjects) {
    // The same command without the fault comes first: it must be silent, so the message below can
    // be put down to the leak mode and not to objects of the host's own.
    const RunResult clean = host({"play", kDirty, "--in", kClip, "--step", "--frames", "2"});
    EXPECT_EQ(clean.exitCode, 0) << clean.err;
    EXPECT_EQ(clean.err, "");
    const RunResult leaky = host({"play", kDirty, "--in", kClip, "--step", "--frames", "2"}, {{"ORU_DIRTY_MODE", "leak"}});
    EXPECT_EQ(leaky.exitCode, 1);
    EXPECT_NE(leaky.err.find("oruhost: error: the plug-in left GL objects behind when it closed: 1 vertex array"),
              std::string::npos)
        << leaky.err;
}

TEST(PlayCli, ACrashNamesTheCallTheInstanceAndTheFrame) {
    // The fixture crashes in its third PROCESS_OPENGL call. Play has one instance here, called
    // once a frame, so that call is frame 2 counted from 0, well before the five frames asked for.
    const RunResult r = host({"play", kKinds, "--size", "32x18", "--step", "--frames", "5"}, {{"ORU_THIRD_MODE", "crash"}});
    // The process must still die of the signal after its message is written; a handler that turned
    // the crash into an ordinary exit would fail here.
    EXPECT_EQ(r.signal, SIGSEGV) << r.err;
    EXPECT_NE(r.err.find("oruhost: play: FAIL: the plug-in crashed (signal 11, SIGSEGV) in PROCESS_OPENGL, instance 1, "
                         "frame 2\n"),
              std::string::npos)
        << r.err;
}

// Red text in the panel: where the host lists what broke the contract.
size_t redTextPixels(const Image& window) {
    size_t red = 0;
    for (int y = 0; y < window.height; ++y) {
        for (int x = kClipWidth; x < window.width; ++x) {
            const uint8_t* p = pixel(window, x, y);
            // Strong red with weak green and blue: (220, 80, 80) counts, while white text at (220,
            // 220, 220) does not. The scan starts at the panel's edge, so red in the clip is not
            // counted.
            if (p[0] > 180 && p[1] < 120 && p[2] < 120) ++red;
        }
    }
    return red;
}

TEST(PlayCli, AContractViolationIsShownAndPrintedOnce) {
    const std::string cleanShot = scratch("dirty-clean.png");
    const RunResult clean = host({"play", kDirty, "--in", kClip, "--step", "--frames", "4", "--screenshot", cleanShot});
    ASSERT_EQ(clean.exitCode, 0) << clean.err;
    // The panel of a well-behaved run must hold no such red at all. Without this, the count at the
    // end could be met by the panel's normal drawing.
    EXPECT_EQ(redTextPixels(load(cleanShot)), 0u);

    const std::string shot = scratch("dirty-blend.png");
    const RunResult r = host({"play", kDirty, "--in", kClip, "--step", "--frames", "4", "--screenshot", shot},
                             {{"ORU_DIRTY_MODE", "blend"}});
    EXPECT_EQ(r.exitCode, 1);
    const std::string line = "oruhost: PROCESS_OPENGL: blending on (draw buffer";
    // This must be an ASSERT: the next search starts one past the first hit, and npos plus one
    // wraps to 0, which would search from the beginning again.
    ASSERT_NE(r.err.find(line), std::string::npos) << r.err;
    // Looks for a second copy after the first. The plug-in draws four frames in this mode, yet the
    // message may stand there once.
    EXPECT_EQ(r.err.find(line, r.err.find(line) + 1), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("oruhost: error: the plug-in broke the GL context contract"), std::string::npos) << r.err;
    // The screenshot is expected even though the run ends with exit code 1, since it is the
    // evidence that the user could see the message in the window.
    EXPECT_GT(redTextPixels(load(shot)), 20u);
}

// A source of straight colour (x, y, 0.25) at alpha 0.5: declaring API 2.1 it
// is shown multiplied by its alpha over black; declaring 2.3 the same colour
// is wrong, said once and the exit is 1.
TEST(PlayCli, AStraightSourceIsShownPremultipliedAndJudgedByItsApi) {
    // These must agree with the --size text in `args`, because the expected colours below are
    // worked out from them.
    constexpr int w = 32;
    constexpr int h = 16;
    // The list ends with --screenshot on purpose: the lambda appends the file path straight after
    // it as its value.
    const std::vector<std::string> args{"--size", "32x16", "--set", "Alpha=0.5", "--step", "--frames", "3",
                                        "--hide-panel", "--screenshot"};
    const auto play = [&](const std::string& plugin, const std::string& shot, const std::string& mode) {
        std::vector<std::string> all{"play", plugin};
        all.insert(all.end(), args.begin(), args.end());
        all.push_back(shot);
        return host(all, {{"ORU_THIRD_MODE", mode}});
    };
    for (const auto& [plugin, mode] : {std::pair{std::string(ORU_RAMP21_PLUGIN), std::string()},
                                       std::pair{std::string(ORU_RAMP23_PLUGIN), std::string("premultiplied")}}) {
        const std::string shot = scratch("ramp.png");
        const RunResult r = play(plugin, shot, mode);
        ASSERT_EQ(r.exitCode, 0) << plugin << "\n" << r.err;
        const Image window = load(shot);
        int worst = 0;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                // Values are taken at pixel centres and halved by the alpha; y is turned round
                // because image rows run downwards while the ramp rises. The left column gives 0.5
                // / 32 * 0.5 * 255, level 2, the right one level 126. Blue is 0.25 * 0.5 = 0.125,
                // level 32.
                const double want[3] = {(x + 0.5) / w * 0.5, (h - y - 0.5) / h * 0.5, 0.125};
                for (int c = 0; c < 3; ++c)
                    worst = std::max(worst, std::abs(static_cast<int>(std::lround(want[c] * 255.0)) - pixel(window, x, y)[c]));
            }
        }
        EXPECT_LE(worst, 2) << plugin;
    }
    // Colour above alpha 0.5 wherever x or y passes one half: all but a quarter.
    const RunResult wrong = play(ORU_RAMP23_PLUGIN, scratch("ramp-wrong.png"), "");
    EXPECT_EQ(wrong.exitCode, 1) << wrong.err;
    // Of 32 * 16 = 512 pixels, the 16 * 8 = 128 with both x and y below one half keep their colour
    // under alpha 0.5; the other 384 exceed it. Blue, at 0.25, never does.
    EXPECT_NE(wrong.err.find("oruhost: frame 0: output is not valid premultiplied colour: 384 pixels with colour above alpha\n"),
              std::string::npos)
        << wrong.err;
    EXPECT_NE(wrong.err.find("oruhost: error: the plug-in drew invalid colour"), std::string::npos) << wrong.err;
}

// A mixer's second source beside the first: mix(first, second, Mix) in the window.
TEST(PlayCli, AMixerTakesASecondSource) {
    const std::string a = scratch("mix-a.png");
    const std::string b = scratch("mix-b.png");
    std::string error;
    for (const auto& [path, colour] : {std::pair{a, std::array<uint8_t, 4>{200, 0, 0, 255}},
                                       std::pair{b, std::array<uint8_t, 4>{0, 0, 100, 255}}}) {
        // Starts with no pixels and appends 128 of them, which brings the vector to the 16 * 8 * 4
        // bytes the size calls for.
        Image image{16, 8, {}};
        for (int i = 0; i < 16 * 8; ++i) image.rgba.insert(image.rgba.end(), colour.begin(), colour.end());
        ASSERT_TRUE(writePng(path, image, error)) << error;
    }
    const std::string shot = scratch("mix.png");
    // Mix=0.25 keeps three quarters of the first picture, red 200 * 0.75 = 150, and takes a
    // quarter of the second, blue 100 * 0.25 = 25. With the sources swapped it would be red 50 and
    // blue 75, so the order is tested too.
    const RunResult r = host({"play", ORU_MIX_PLUGIN, "--in", a, "--in2", b, "--set", "Mix=0.25", "--step", "--frames",
                              "2", "--hide-panel", "--screenshot", shot});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const uint8_t* p = pixel(load(shot), 8, 4);
    EXPECT_NEAR(p[0], 150, 1);
    EXPECT_NEAR(p[1], 0, 1);
    EXPECT_NEAR(p[2], 25, 1);
    const RunResult misfit = host({"play", kKinds, "--in", a, "--in2", b, "--frames", "1"});
    // Exit code 2 marks a mistake in the command, where a fault of the plug-in gives 1.
    EXPECT_EQ(misfit.exitCode, 2);
    EXPECT_NE(misfit.err.find("--in2 is a mixer's second input, and this plug-in takes 1 input"), std::string::npos)
        << misfit.err;
}

TEST(PlayCli, ErrorsGiveOneClearLine) {
    // The two scripts fail at different stages: this one reads well but names a parameter the
    // plug-in lacks, while the other has a word where the time belongs.
    const std::string badScript = scratch("bad-script.txt");
    writeText(badScript, "2 Nope=1\n");
    const std::string brokenScript = scratch("broken-script.txt");
    writeText(brokenScript, "soon Red=0\n");
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::pair<std::string, std::string>> env;
        const char* mentions;
    } cases[] = {
        {"no display", {"play", kKinds, "--in", kClip}, {{"DISPLAY", ""}}, "cannot open a window: no display"},
        {"no camera", {"play", kKinds, "--in", "/dev/video99"}, {}, "no camera at /dev/video99"},
        {"plug-in fails to load", {"play", scratch("missing.so"), "--in", kClip}, {}, "cannot load plug-in"},
        {"plug-in refuses to instantiate", {"play", kDirty, "--in", kClip}, {{"ORU_DIRTY_MODE", "refuse-instantiate"}},
         "the plug-in refused INSTANTIATE_GL at 768x576"},
        {"unknown parameter", {"play", kKinds, "--in", kClip, "--set", "Nope=1"}, {}, "unknown parameter 'Nope'"},
        {"script with an unknown parameter", {"play", kKinds, "--in", kClip, "--script", badScript}, {},
         "bad-script.txt line 1: unknown parameter 'Nope'"},
        {"script line without a time", {"play", kKinds, "--in", kClip, "--script", brokenScript}, {},
         "script line 1: bad frame 'soon'"},
        {"missing input", {"play", kKinds, "--in", scratch("missing.png")}, {}, "cannot read image"},
        {"no input and no size", {"play", kKinds}, {}, "--size is needed"},
    };
    for (const auto& c : cases) {
        const RunResult r = host(c.args, c.env);
        EXPECT_EQ(r.signal, 0) << c.name << " crashed";
        // Any non-zero code will do here; tests that care about 1 or 2 ask for it themselves.
        EXPECT_GT(r.exitCode, 0) << c.name;
        EXPECT_EQ(lineCount(r.err), 1u) << c.name << ":\n" << r.err;
        EXPECT_NE(r.err.find(c.mentions), std::string::npos) << c.name << ":\n" << r.err;
        // rfind limited to position 0 can match just at the start of the text. Together with the
        // line count it means that nothing is printed before or after the one error.
        EXPECT_EQ(r.err.rfind("oruhost: error: ", 0), 0u) << c.name << ":\n" << r.err;
    }
}

}  // namespace

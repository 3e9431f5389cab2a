// oruhost render with video files end to end: frames through the pipes
// unchanged, the clock on the video's frame times, the same picture as a
// numbered sequence gives, and every failure ending in one line, a non-zero
// exit, no child left behind and nothing under the output's name.
#include "HostImage.h"
#include "Subprocess.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>

namespace {

using orutest::RunResult;
using orutest::runProcess;
using namespace oruhost;

const std::string kHost = ORU_HOST_EXE;
const std::string kDir = std::string(ORU_TEST_SCRATCH) + "/video";
constexpr int kClipFrames = 8;  // at 5 frames a second, 64x48

std::string at(const std::string& name) { return kDir + "/" + name; }

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string whichFfmpeg() {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin";
    for (size_t start = 0; start <= dirs.size();) {
        const size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string candidate = dirs.substr(start, end - start) + "/ffmpeg";
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return "";
}

RunResult ffmpeg(std::vector<std::string> args) {
    args.insert(args.begin(), {whichFfmpeg(), "-nostdin", "-v", "error", "-y"});
    return runProcess(args);
}

// Every frame of a video as pictures, in order.
std::vector<Image> decodeFrames(const std::string& video, const std::string& tag) {
    const std::string pattern = at("frames-" + tag + "-%04d.png");
    std::vector<std::string> args{"-i", "file:" + video, "-fps_mode", "passthrough", "-f", "image2", pattern};
    // An animated PNG loops forever unless told not to.
    if (video.size() > 5 && video.substr(video.size() - 5) == ".apng")
        args.insert(args.begin(), {"-f", "apng", "-ignore_loop", "1"});
    const RunResult r = ffmpeg(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<Image> frames;
    for (int n = 1;; ++n) {
        char name[64];
        std::snprintf(name, sizeof(name), "frames-%s-%04d.png", tag.c_str(), n);
        Image image;
        std::string error;
        if (!loadImage(at(name), image, error)) break;
        std::remove(at(name).c_str());
        frames.push_back(image);
    }
    return frames;
}

// Largest difference of premultiplied colour and of alpha, in 1/255 steps.
int maxPremultipliedStep(const Image& a, const PremultipliedImage& b) {
    const PremultipliedImage pa = premultiply(a);
    if (a.width != b.width || a.height != b.height) return 1000;
    float worst = 0.0f;
    for (size_t i = 0; i < pa.rgba.size(); ++i) worst = std::max(worst, std::fabs(pa.rgba[i] - b.rgba[i]));
    return static_cast<int>(std::lround(worst * 255.0f));
}

// Largest channel difference in 1/255 steps, colour over black (video has no alpha).
int maxStep(const Image& a, const Image& b) {
    if (a.width != b.width || a.height != b.height) return 1000;
    int worst = 0;
    for (size_t i = 0; i < a.rgba.size(); i += 4)
        for (size_t c = 0; c < 3; ++c) {
            const int va = (a.rgba[i + c] * a.rgba[i + 3] + 127) / 255;
            const int vb = (b.rgba[i + c] * b.rgba[i + 3] + 127) / 255;
            worst = std::max(worst, std::abs(va - vb));
        }
    return worst;
}

std::vector<std::string> leftovers() {
    std::vector<std::string> names;
    DIR* dir = opendir(kDir.c_str());
    while (dirent* e = dir ? readdir(dir) : nullptr)
        if (std::string(e->d_name).find(".partial-") != std::string::npos) names.push_back(e->d_name);
    if (dir) closedir(dir);
    return names;
}

RunResult render(const std::string& plugin, std::vector<std::string> args,
                 const std::vector<std::pair<std::string, std::string>>& env = {}, const std::string& cwd = "") {
    args.insert(args.begin(), {kHost, "render", plugin});
    return runProcess(args, env, cwd);
}

class VideoCliTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        mkdir(kDir.c_str(), 0755);
        ASSERT_FALSE(whichFfmpeg().empty()) << "needs ffmpeg (scripts/setup.sh installs it)";
        // Lossless, so what goes in can be compared with what comes out.
        const RunResult r = ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=5", "-frames:v",
                                    std::to_string(kClipFrames), "-c:v", "ffv1", at("clip.mkv")});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        clip_ = decodeFrames(at("clip.mkv"), "clip");
        ASSERT_EQ(clip_.size(), static_cast<size_t>(kClipFrames));
        // The same frames keyed: alpha from a ramp across that moves with
        // time, clear at one end and opaque at the other.
        std::string error;
        for (int n = 0; n < kClipFrames; ++n) {
            Image frame = clip_[static_cast<size_t>(n)];
            for (int y = 0; y < frame.height; ++y)
                for (int x = 0; x < frame.width; ++x)
                    frame.rgba[(static_cast<size_t>(y) * frame.width + x) * 4 + 3] =
                        static_cast<uint8_t>(std::clamp((x - 8 - 4 * n) * 8 + y, 0, 255));
            char name[32];
            std::snprintf(name, sizeof(name), "keyed-%04d.png", n + 1);
            ASSERT_TRUE(writePng(at(name), frame, error)) << error;
            keyed_.push_back(frame);
        }
        for (const char* clip : {"keyed.mkv", "keyed.mov"}) {
            // FFV1 and PNG in QuickTime: lossless, with alpha.
            const bool mkv = std::string(clip) == "keyed.mkv";
            const RunResult k = ffmpeg({"-framerate", "5", "-i", at("keyed-%04d.png"), "-c:v", mkv ? "ffv1" : "png",
                                        "-pix_fmt", mkv ? "bgra" : "rgba", at(clip)});
            ASSERT_EQ(k.exitCode, 0) << k.err;
        }
    }
    static std::vector<Image> clip_;
    static std::vector<Image> keyed_;
};
std::vector<Image> VideoCliTest::clip_;
std::vector<Image> VideoCliTest::keyed_;

#if defined(ORU_COPY_PLUGIN)
// apng is lossless RGBA: a pass-through must give back every frame as it came.
TEST_F(VideoCliTest, PassThroughGivesBackTheClipsFrames) {
    const struct {
        std::vector<std::string> extra;
        size_t firstFrame;  // 0-based frame of the clip the output starts at
        size_t count;
    } cases[] = {
        {{}, 0, kClipFrames},
        {{"--first", "3", "--frames", "4"}, 2, 4},
        {{"--first", "6"}, 5, 3},
        {{"--frames", "100"}, 0, kClipFrames},  // stops at the clip's end
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"--in", at("clip.mkv"), "--out", at("copy.apng")};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const RunResult r = render(ORU_COPY_PLUGIN, args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err.find("frame "), std::string::npos) << "stderr is no terminal: no progress line";
        const std::vector<Image> out = decodeFrames(at("copy.apng"), "copy");
        ASSERT_EQ(out.size(), c.count) << r.err;
        for (size_t i = 0; i < out.size(); ++i)
            EXPECT_LE(maxStep(out[i], clip_[c.firstFrame + i]), 1) << "frame " << i << " first " << c.firstFrame;
    }
}

// A keyed clip's alpha reaches the plug-in: a pass-through gives it back.
TEST_F(VideoCliTest, AlphaOfTheClipReachesThePlugIn) {
    for (const char* clip : {"keyed.mkv", "keyed.mov"}) {
        const RunResult r = render(ORU_COPY_PLUGIN, {"--in", at(clip), "--out", at("alpha-%04d.png")});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        for (int n = 0; n < kClipFrames; ++n) {
            char name[32];
            std::snprintf(name, sizeof(name), "alpha-%04d.png", n);
            Image out;
            std::string error;
            ASSERT_TRUE(loadImage(at(name), out, error)) << error;
            EXPECT_LE(maxPremultipliedStep(out, premultiply(keyed_[static_cast<size_t>(n)])), 1) << clip << " frame " << n;
        }
    }
}

// --over puts the output on a picture, a sequence or a video, scaled to the
// output size, frame for frame from the same --first, as a layer stack does.
TEST_F(VideoCliTest, OverCompositesOnWhatIsBelow) {
    std::string error;
    // A picture of another size than the output, and a sequence numbered as ffmpeg numbers.
    const Image card = makeTestCard(96, 60);
    ASSERT_TRUE(writePng(at("under-card.png"), card, error)) << error;
    for (int n = 0; n < kClipFrames; ++n) {
        char name[32];
        std::snprintf(name, sizeof(name), "under-%04d.png", n + 1);
        ASSERT_TRUE(writePng(at(name), clip_[static_cast<size_t>(7 - n)], error)) << error;
    }
    const RunResult s = ffmpeg({"-i", at("clip.mkv"), "-frames:v", "3", "-c:v", "ffv1", at("short.mkv")});
    ASSERT_EQ(s.exitCode, 0) << s.err;
    const PremultipliedImage cardBelow = resized(premultiply(card), 64, 48);
    const auto clipBelow = [](size_t frame) { return premultiply(clip_[std::min<size_t>(frame, kClipFrames - 1)]); };
    const auto reversedBelow = [](size_t frame) { return premultiply(clip_[7 - frame]); };
    const struct {
        const char* name;
        std::string over;
        std::vector<std::string> extra;
        size_t firstFrame;  // 0-based frame of the keyed clip the output starts at
        size_t count;
        std::function<PremultipliedImage(size_t)> below;  // by the output's frame; the keyed clip's at the same time
        const char* out;
        size_t repeat = 1;  // output frames per frame of the clips
    } cases[] = {
        {"video", at("clip.mkv"), {}, 0, kClipFrames, clipBelow, "over-%04d.png"},
        {"video from --first", at("clip.mkv"), {"--first", "3", "--frames", "4"}, 2, 4,
         [&](size_t f) { return clipBelow(f + 2); }, "over-%04d.png"},
        {"video at twice the rate", at("clip.mkv"), {"--fps", "10", "--frames", "4"}, 0, 4,
         [&](size_t f) { return clipBelow(f / 2); }, "over-%04d.png", 2},
        // Its last frame stays once it ends: the keyed clip runs on.
        {"shorter video", at("short.mkv"), {}, 0, kClipFrames, [&](size_t f) { return clipBelow(std::min<size_t>(f, 2)); },
         "over-%04d.png"},
        {"picture", at("under-card.png"), {}, 0, kClipFrames, [&](size_t) { return cardBelow; }, "over-%04d.png"},
        {"sequence", at("under-%04d.png"), {"--first", "2", "--frames", "3"}, 1, 3,
         [&](size_t f) { return reversedBelow(f + 1); }, "over-%04d.png"},
        {"video out", at("clip.mkv"), {}, 0, kClipFrames, clipBelow, "over.apng"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"--in", at("keyed.mkv"), "--over", c.over, "--out", at(c.out)};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const RunResult r = render(ORU_COPY_PLUGIN, args);
        ASSERT_EQ(r.exitCode, 0) << c.name << ": " << r.err;
        std::vector<Image> out;
        if (std::string(c.out) == "over.apng") {
            out = decodeFrames(at(c.out), "over");
        } else {
            for (size_t n = 0; n < c.count; ++n) {
                char name[32];
                std::snprintf(name, sizeof(name), c.out, static_cast<int>(n));
                out.emplace_back();
                ASSERT_TRUE(loadImage(at(name), out.back(), error)) << c.name << ": " << error;
                std::remove(at(name).c_str());
            }
        }
        ASSERT_EQ(out.size(), c.count) << c.name;
        for (size_t n = 0; n < c.count; ++n) {
            PremultipliedImage expected = premultiply(keyed_[c.firstFrame + n / c.repeat]);
            compositeOver(expected, c.below(n));
            EXPECT_LE(maxPremultipliedStep(out[n], expected), 2) << c.name << ": frame " << n;
        }
    }
}

TEST_F(VideoCliTest, Mp4IsH264AtTheClipsRateAndSize) {
    const RunResult r = render(ORU_COPY_PLUGIN, {"--in", at("clip.mkv"), "--out", at("copy.mp4")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const RunResult probe = runProcess({whichFfmpeg().substr(0, whichFfmpeg().size() - 6) + "ffprobe", "-v", "error",
                                        "-show_entries", "stream=codec_name,pix_fmt,width,height,r_frame_rate",
                                        "-of", "csv=p=0", at("copy.mp4")});
    EXPECT_EQ(probe.out, "h264,64,48,yuv420p,5/1\n") << probe.err;
    const std::vector<Image> out = decodeFrames(at("copy.mp4"), "mp4");
    ASSERT_EQ(out.size(), static_cast<size_t>(kClipFrames));
    // 4:2:0 chroma smears the test card's sharp colour edges; the mean stays close.
    for (size_t i = 0; i < out.size(); ++i) {
        double sum = 0.0;
        for (size_t k = 0; k < out[i].rgba.size(); ++k) sum += std::abs(out[i].rgba[k] - clip_[i].rgba[k]);
        EXPECT_LT(sum / static_cast<double>(out[i].rgba.size()), 6.0) << "frame " << i;
    }
}

// Names a shell would split, expand or take as options reach ffmpeg as files.
TEST_F(VideoCliTest, AnyFileNameIsJustAFile) {
    const std::string odd = "-in ;touch pwned 'q\" $(touch pwned2) a:b.mkv";
    std::ifstream src(at("clip.mkv"), std::ios::binary);
    std::ofstream(at(odd), std::ios::binary) << src.rdbuf();
    const std::string out = "-out ;x 'y\" http:z.apng";
    const RunResult r = render(ORU_COPY_PLUGIN, {"--in=" + odd, "--out=" + out, "--frames", "2"}, {}, kDir);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(decodeFrames(at(out), "odd").size(), 2u);
    EXPECT_FALSE(exists(at("pwned")));
    EXPECT_FALSE(exists(at("pwned2")));
    std::remove(at(odd).c_str());
    std::remove(at(out).c_str());
}
#endif

// A source draws its host clock: frame n of the output is at the video's time
// of that frame, whatever frame the run starts at and whatever rate it asks.
TEST_F(VideoCliTest, ClockFollowsTheVideosFrameTimes) {
    const struct {
        std::vector<std::string> extra;
        double fps;
        long long firstClockFrame;
        size_t count;
    } cases[] = {
        {{"--frames", "3"}, 5.0, 0, 3},
        {{"--first", "4", "--frames", "2"}, 5.0, 3, 2},
        {{"--fps", "10", "--frames", "3"}, 10.0, 0, 3},
        {{"--fps", "10"}, 10.0, 0, 2 * kClipFrames},  // twice the rate, each frame twice
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"--in", at("clip.mkv"), "--out", at("glow.apng")};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const RunResult r = render(ORU_GLOW_PLUGIN, args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::vector<Image> out = decodeFrames(at("glow.apng"), "glow");
        ASSERT_EQ(out.size(), c.count);
        for (size_t i = 0; i < std::min<size_t>(out.size(), 3); ++i) {
            const std::string still = at("glow-still.png");
            const RunResult s =
                render(ORU_GLOW_PLUGIN, {"--size", "64x48", "--fps", std::to_string(c.fps), "--frames",
                                         std::to_string(c.firstClockFrame + static_cast<long long>(i) + 1), "--out",
                                         still});
            ASSERT_EQ(s.exitCode, 0) << s.err;
            Image expected;
            std::string error;
            ASSERT_TRUE(loadImage(still, expected, error)) << error;
            EXPECT_LE(maxStep(out[i], expected), 1) << "frame " << i << " from clock frame " << c.firstClockFrame;
        }
    }
}

TEST_F(VideoCliTest, FailuresSayWhyAndLeaveNoFile) {
    std::ofstream(at("broken.mp4")) << "not a video at all\n";
    mkdir(at("folder.mp4").c_str(), 0755);
    const std::string old = at("old.mp4");
    const auto fakePath = [](const std::string& mode) {
        return std::vector<std::pair<std::string, std::string>>{
            {"PATH", std::string(ORU_FAKE_FFMPEG_DIR) + ":" + std::getenv("PATH")},
            {"ORU_FAKE_FFMPEG", mode},
            {"ORU_REAL_FFMPEG", whichFfmpeg()}};
    };
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::pair<std::string, std::string>> env;
        const char* mentions;
    } cases[] = {
        {"missing input", {"--in", at("nowhere.mp4"), "--out", old}, {}, "No such file"},
        {"broken input", {"--in", at("broken.mp4"), "--out", old}, {}, "broken.mp4"},
        {"past the end", {"--in", at("clip.mkv"), "--first", "40", "--out", old}, {}, "no frame 40"},
        {"nothing to go over", {"--in", at("clip.mkv"), "--over", at("nowhere.png"), "--out", old}, {}, "--over"},
        {"broken video to go over", {"--in", at("clip.mkv"), "--over", at("broken.mp4"), "--out", old}, {},
         "broken.mp4"},
        {"output folder missing", {"--in", at("clip.mkv"), "--out", at("no/such/out.mp4")}, {}, "No such file"},
        {"output is a folder", {"--in", at("clip.mkv"), "--out", at("folder.mp4")}, {}, "folder"},
        {"odd size for H.264", {"--in", at("clip.mkv"), "--size", "63x48", "--out", old}, {}, "even"},
        {"encoder fails", {"--in", at("clip.mkv"), "--out", old}, fakePath("encoder-fails"), "fake encoder gave up"},
        {"encoder quits", {"--in", at("clip.mkv"), "--out", old}, fakePath("encoder-quits"), "encoder"},
        {"encoder hangs", {"--in", at("clip.mkv"), "--out", old}, fakePath("encoder-hangs"), "encoder"},
        {"decoder fails", {"--in", at("clip.mkv"), "--out", old}, fakePath("decoder-fails"), "fake decoder broke"},
    };
    for (const auto& c : cases) {
        std::ofstream(old) << "the last good video\n";
        const RunResult r = render(ORU_GLOW_PLUGIN, c.args, c.env);
        EXPECT_NE(r.exitCode, 0) << c.name;
        EXPECT_EQ(r.signal, 0) << c.name << ": killed, not an error";
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": " << r.err;
        EXPECT_EQ(r.err.rfind("oruhost: error: ", 0), 0u) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find(c.mentions), std::string::npos) << c.name << ": " << r.err;
        std::ifstream kept(old);
        std::string line;
        std::getline(kept, line);
        EXPECT_EQ(line, "the last good video") << c.name;
        EXPECT_EQ(leftovers(), std::vector<std::string>{}) << c.name;
    }
}

// The children of a running process, from /proc.
std::vector<pid_t> childrenOf(pid_t pid) {
    std::ifstream list("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    std::vector<pid_t> children;
    for (pid_t child = 0; list >> child;) children.push_back(child);
    return children;
}

// Whether a process is gone or only waits to be reaped: a helper that ended
// in the same moment as the render is handed to init, which reaps it a little
// later.
bool dead(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return true;
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && (text[close + 2] == 'Z' || text[close + 2] == 'X');
}

// A render stopped from outside, as a terminal's Ctrl-C or a service
// manager stops it: its decoder and encoder go, its partial video goes, the
// old video under the output's name stays, and it dies of the signal.
TEST_F(VideoCliTest, AStopRemovesThePartialVideoAndTheHelpers) {
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        const std::string old = at("stopped.mp4");
        std::ofstream(old) << "the last good video\n";
        const std::string errPath = at("stopped-err.txt");
        // Ten seconds of a source over the clip, paced on the wall clock.
        const std::vector<std::string> args{kHost, "render", ORU_GLOW_PLUGIN, "--size", "64x48", "--over",
                                            at("clip.mkv"), "--frames", "100", "--fps", "10", "--realtime",
                                            "--out", old};
        const pid_t pid = fork();
        if (pid == 0) {
            const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(err, 2);
            std::vector<char*> argv;
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        ASSERT_GT(pid, 0);
        std::vector<pid_t> helpers;
        for (int wait = 0; wait < 400 && (leftovers().empty() || helpers.size() < 2); ++wait) {
            usleep(50 * 1000);
            helpers = childrenOf(pid);
        }
        ASSERT_EQ(leftovers().size(), 1u) << "no partial video appeared";
        ASSERT_EQ(helpers.size(), 2u) << "a decoder and an encoder";
        kill(pid, signal);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        for (const pid_t helper : helpers) EXPECT_TRUE(dead(helper)) << helper;
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
        std::ifstream kept(old);
        std::string line;
        std::getline(kept, line);
        EXPECT_EQ(line, "the last good video");
        std::ifstream err(errPath);
        const std::string said((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
        EXPECT_EQ(said, std::string("oruhost: render: stopped by ") + (signal == SIGINT ? "SIGINT" : "SIGTERM") +
                            "; its helpers and partial files removed\n");
    }
}

}  // namespace

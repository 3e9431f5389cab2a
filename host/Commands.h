// The oruhost commands. Each returns the process exit code: 0 when all went
// well (warnings included), kExitFailure when the plug-in failed or broke the
// context contract, kExitUsage for bad arguments.
#pragma once

#include <string>
#include <vector>

namespace oruhost {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// "oruhost: error: <message>" on stderr; returns code.
int reportError(const std::string& message, int code);

int runInfo(const std::string& pluginPath);

struct RenderOptions {
    std::string pluginPath;
    std::string inputPath;  // empty for a source plug-in; a %04d in it reads one picture a frame; or a video
    std::string inputPath2;  // a mixer's second input, the same kinds; empty: the first's picture
    std::string first = "1";  // the number of the first picture of an input sequence or frame of a video
    std::string outputPattern;
    std::string overPath;  // a picture, %04d sequence or video the output is composited over; empty: none
    std::string size;  // "WxH", empty for the input's size
    std::string frames;  // empty: 1, or all of an input video
    std::string fps;     // empty: 60, or an input video's rate
    bool realtime = false;  // pace the frames to fps on the wall clock
    std::string bpm = "120";
    std::vector<std::string> settings;  // NAME=VALUE
};
int runRender(const RenderOptions& options);

struct PlayOptions {
    std::string pluginPath;
    std::string inputPath;  // a video, a %04d sequence, a still, a camera /dev/videoN; empty: the test card
    std::string inputPath2;  // a mixer's second input, the same kinds; empty: the first's
    std::string first = "1";
    std::string size;       // "WxH", empty for the input's size
    std::string fps;        // host clock with --step, a sequence's rate; empty: the video's rate, or 60
    std::string bpm = "120";
    std::vector<std::string> settings;  // NAME=VALUE at the start
    std::string scriptPath;             // timed NAME=VALUE changes
    std::string frames;                 // empty: until the window closes
    std::string screenshotPath;         // the window's last frame, panel included
    std::string recordPath;             // a video of the plug-in's output
    std::string fullscreen;             // a monitor number
    bool step = false;                  // deterministic clock: every frame 1/fps on, every video frame shown
    bool finishTiming = false;
    bool hidePanel = false;
};
// Linux only: a window and a panel.
int runPlay(const PlayOptions& options);

struct CheckOptions {
    std::string pluginPath;
    std::string inputPath;   // every first input, scaled to each instance; empty: the test card
    std::string inputPath2;  // a mixer's second input; empty: as the first (another test card without --in)
    bool allowIdentity = false;
    std::string frames = "48";
    std::string size = "256x144";  // the first instance's; the others derive from it
    std::string instances = "2";
    std::string jsonPath;  // every check with its level and text, as a file
};
int runCheck(const CheckOptions& options);

struct BenchOptions {
    std::string pluginPath;
    std::string baselinePath;  // empty: OruCopy beside the plug-in
    std::string inputPath;     // empty: the host's test card at each size
    std::string inputPath2;    // a mixer's second input; empty: as the first
    std::vector<std::string> sizes;  // each "WxH" or "WxH,WxH,..."; none for 1920x1080
    std::string frames = "30";
    std::string warmup = "3";
    std::vector<std::string> settings;  // NAME=VALUE, for the plug-in only
    bool listCalls = false;
    bool startup = false;  // the start-up report instead, at the first size
    bool framesGiven = false;  // with startup, --frames counts each steady figure's frames (default 4)
    std::string jsonPath;      // the figures, as a file
};
int runBench(const BenchOptions& options);

struct SoakOptions {
    std::string pluginPath;
    std::string inputPath;   // scaled to each input's size; empty: the test card
    std::string inputPath2;  // a mixer's second input; empty: as the first
    std::string frames = "600";
    std::string seed;  // empty: a new one, printed
    std::string instances = "4";
#if defined(_WIN32)
    std::string contexts = "1";  // a second context needs EGL
#else
    std::string contexts = "2";
#endif
    std::string size = "160x90";  // the largest output and input
    std::string checkEvery = "10";
    std::string warmup;  // empty: a fifth of the frames
    std::string checkpoints = "4";
    std::string jsonPath;  // the plan, the result, the failure and its replay line, the figures
};
int runSoak(const SoakOptions& options);

}  // namespace oruhost

// oruhost: a headless FFGL 2 host.
//   oruhost info PLUGIN
//   oruhost render PLUGIN [--in IMAGE|VIDEO] --out IMAGE|VIDEO [--over IMAGE|VIDEO] [--first N] [--size WxH] [--frames N]
//                 [--fps F] [--realtime] [--bpm B] [--set NAME=VALUE ...]
//   oruhost check PLUGIN [--frames N] [--size WxH] [--instances N] [--allow-identity]
//   oruhost play PLUGIN [--in VIDEO|IMAGE|PATTERN|/dev/videoN] [--set NAME=VALUE ...] [--script FILE] [--step]
//                       [--frames N] [--screenshot PNG] [--record VIDEO] [--fullscreen MONITOR] (Linux)
//   oruhost bench PLUGIN [--size WxH[,WxH...]] [--frames N] [--warmup N] [--in IMAGE] [--baseline PLUGIN]
//                        [--set NAME=VALUE ...] [--calls] [--startup]
//   oruhost soak PLUGIN [--frames N] [--seed S] [--instances K] [--contexts 1|2] [--size WxH] [--check-every N]
//                       [--warmup N] [--checkpoints N]
#include "Commands.h"

#if defined(_WIN32)
#include "HostFiles.h"

#include <windows.h>
// shellapi.h needs windows.h first.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#endif

#include <CLI/CLI.hpp>

#include <iostream>

namespace oruhost {

// Hands back the code it was given, so a command can report and leave in one statement, as in
// return reportError(text, code). The newline is added here, so the message comes without one.
int reportError(const std::string& message, int code) {
    std::cerr << "oruhost: error: " << message << "\n" << std::flush;
    return code;
}

}  // namespace oruhost

namespace {

// Declares the subcommands with their options bound to local variables, parses the command line
// once, then calls the run function of the subcommand that was given. CLI11 keeps references to
// the bound variables and writes to them during the parse, so they have to stay in scope until
// then. The result is the process's exit code.
int run(int argc, char** argv) {
    using namespace oruhost;
    CLI::App app{"oruhost: a headless FFGL 2 host"};
    // A command line without a subcommand is a parse error, so it ends with kExitUsage in the
    // catch below and never gets as far as the dispatch. At most one of the tests there can be
    // true.
    app.require_subcommand(1);
    // One line per problem, like every other error of the host.
    app.failure_message([](const CLI::App*, const CLI::Error& e) {
        // Used by app.exit() for real errors only; a request for help prints the help text
        // instead. The prefix repeats the one in reportError, so change both together.
        return std::string("oruhost: error: ") + e.what() + " (see --help)\n";
    });

    std::string plugin;
    CLI::App* info = app.add_subcommand("info", "Show the plug-in's information, capabilities and parameters");
    // A name without dashes makes a positional argument. With required() a missing module is
    // refused by the parser, before runInfo is called.
    info->add_option("PLUGIN", plugin, "Plug-in module (.so or .dll)")->required();

    // An option left out keeps the value its field has in RenderOptions. The defaults quoted in
    // the help texts below are plain words, so a changed default must be changed there too.
    RenderOptions render;
    CLI::App* renderCmd = app.add_subcommand("render", "Render frames through the plug-in into an image");
    renderCmd->add_option("PLUGIN", render.pluginPath, "Plug-in module (.so or .dll)")->required();
    // The parser does not look into the path: whether it is a picture, a numbered sequence or a
    // video is not decided here, and a %04d goes on as typed.
    renderCmd->add_option("--in", render.inputPath,
                          "Input image; a %04d in it reads a numbered sequence, one picture a frame; or a "
                          "video (.mp4, .mov, .mkv, .webm, .avi...) that ffmpeg reads (default: the host's test card)");
    renderCmd->add_option("--in2", render.inputPath2,
                          "A mixer's second input: a picture, a numbered sequence or a video, frame for frame with "
                          "--in from the same --first, at its own size (default: --in's picture)");
    renderCmd->add_option("--first", render.first,
                          "Number of the first picture of an input sequence or frame of a video (default 1)");
    renderCmd
        ->add_option("--out", render.outputPattern,
                     "Output PNG; a %04d in it writes every frame; or a video: H.264 for .mp4, .mov, .m4v, .mkv, "
                     "ffmpeg's choice for other containers")
        ->required();
    renderCmd->add_option("--over", render.overPath,
                          "Composite the output over this picture, numbered sequence or video, scaled to the output "
                          "size, frame for frame with the input from the same --first, as a layer over the one "
                          "below it (default: nothing under it)");
    renderCmd->add_option("--size", render.size, "Output size WxH (default: the input's size)");
    renderCmd->add_option("--frames", render.frames, "Frames to render (default 1, or all of an input video)");
    renderCmd->add_option("--fps", render.fps,
                          "Frames per second of the host clock and an output video (default 60, or the input "
                          "video's rate)");
    renderCmd->add_flag("--realtime", render.realtime,
                        "Start each frame no earlier than its time at --fps on the wall clock, as a live host does");
    renderCmd->add_option("--bpm", render.bpm, "Tempo in beats per minute, four beats a bar (default 120)");
    // Kept as text: no check is attached here, so a setting without an equals sign gets past the
    // parser too.
    renderCmd->add_option("--set", render.settings, "NAME=VALUE, in the parameter's own units or an option label");

    CheckOptions checkOptions;
    CLI::App* check = app.add_subcommand(
        "check", "Validate any FFGL 2 plug-in; non-zero exit on any failure, warnings are only counted");
    check->add_option("PLUGIN", checkOptions.pluginPath, "Plug-in module (.so or .dll)")->required();
    // The lower limit is only words here, with no range check attached: --frames 2 parses and is
    // passed on to runCheck.
    check->add_option("--frames", checkOptions.frames, "Frames each instance draws (default 48, at least 3)");
    check->add_option("--size", checkOptions.size,
                      "Size WxH of the first instance; the others are derived from it (default 256x144)");
    check->add_option("--instances", checkOptions.instances, "Instances drawing side by side (default 2)");
    check->add_option("--in", checkOptions.inputPath,
                      "Input image, scaled to each instance's size (default: the host's test card)");
    check->add_option("--in2", checkOptions.inputPath2,
                      "A mixer's second input image (default: as the first, or another test card)");
    check->add_option("--json", checkOptions.jsonPath,
                      "Also write every check (level and text) and the result to this file as JSON");
    check->add_flag("--allow-identity", checkOptions.allowIdentity,
                    "Accept output equal to the input (a pass-through plug-in)");

    BenchOptions bench;
    CLI::App* benchCmd = app.add_subcommand(
        "bench", "Time the plug-in per frame beside the pass-through plug-in, and count its GL calls");
    benchCmd->add_option("PLUGIN", bench.pluginPath, "Plug-in module (.so or .dll)")->required();
    // Each --size takes a single argument, so in "--size 640x360 PLUGIN" the module is not
    // swallowed as a second size. No delimiter is set, so "1280x720,1920x1080" arrives as one
    // piece of text that still has to be split at the comma.
    benchCmd
        ->add_option("--size", bench.sizes, "Output sizes WxH, comma-separated or repeated (default 1920x1080)")
        ->allow_extra_args(false);
    benchCmd->add_option("--frames", bench.frames, "Timed frames at each size (default 30)");
    benchCmd->add_option("--warmup", bench.warmup, "Frames drawn before timing starts (default 3)");
    benchCmd->add_option("--in", bench.inputPath, "Input image (default: the host's test card at each size)");
    benchCmd->add_option("--in2", bench.inputPath2, "A mixer's second input image (default: as the first)");
    benchCmd->add_option("--baseline", bench.baselinePath, "Baseline plug-in (default OruCopy beside PLUGIN)");
    benchCmd->add_option("--set", bench.settings, "NAME=VALUE for the plug-in, as for render");
    benchCmd->add_option("--json", bench.jsonPath, "Also write the figures to this file as JSON");
    benchCmd->add_flag("--calls", bench.listCalls, "Also list the GL calls per frame by entry point");
    benchCmd->add_flag("--startup", bench.startup,
                       "Report start-up instead: instantiate, first frames, the first frame after each parameter "
                       "change and a resize against the steady frame of each setting, at the first --size");

#if defined(ORU_HOST_PLAY)
    // The options, the subcommand and its dispatch line below share one condition. A build without
    // ORU_HOST_PLAY does not know the word play and answers it with a usage error.
    PlayOptions play;
    CLI::App* playCmd = app.add_subcommand("play", "Show the plug-in live in a window with a panel of its parameters");
    playCmd->add_option("PLUGIN", play.pluginPath, "Plug-in module (.so)")->required();
    playCmd->add_option("--in", play.inputPath,
                        "A video (looped), a picture, a numbered sequence (%04d, looped) or a camera /dev/videoN "
                        "(default: the host's test card)");
    playCmd->add_option("--in2", play.inputPath2,
                        "A mixer's second input, any source --in takes, at its own size (default: --in's)");
    playCmd->add_option("--first", play.first, "Number of the first picture of a sequence or frame of a video");
    playCmd->add_option("--size", play.size, "Output size WxH (default: the input's size)");
    playCmd->add_option("--fps", play.fps,
                        "Frames per second of a sequence, a resampled video and --step's clock (default: the "
                        "video's rate, or 60)");
    playCmd->add_option("--bpm", play.bpm, "Tempo at the start, four beats a bar (default 120)");
    playCmd->add_option("--set", play.settings, "NAME=VALUE at the start, as for render");
    playCmd->add_option("--script", play.scriptPath,
                        "Timed changes, one a line: FRAME NAME=VALUE or SECONDSs NAME=VALUE");
    playCmd->add_flag("--step", play.step,
                      "Deterministic clock: each frame 1/fps after the last and every video frame in turn, as render");
    playCmd->add_option("--frames", play.frames, "Close after this many frames (default: when the window closes)");
    playCmd->add_option("--screenshot", play.screenshotPath, "Write the window's last frame, panel included, as PNG");
    playCmd->add_option("--record", play.recordPath, "Write the plug-in's output as a video, as render does");
    playCmd->add_option("--fullscreen", play.fullscreen, "Full screen on this monitor (1 is the first)");
    playCmd->add_flag("--finish", play.finishTiming, "Time the plug-in to glFinish (slows the live view)");
    playCmd->add_flag("--hide-panel", play.hidePanel, "Start with the panel hidden (H shows it)");
#endif
    // The soak defaults must be in place before the options are declared, because two of the help
    // texts below are put together from the fields themselves.
    SoakOptions soak;
    CLI::App* soakCmd = app.add_subcommand(
        "soak", "Abuse the plug-in as a careless host would for many frames; non-zero exit on the first fault");
    soakCmd->add_option("PLUGIN", soak.pluginPath, "Plug-in module (.so or .dll)")->required();
    soakCmd->add_option("--frames", soak.frames, "Frames to run (default 600)");
    soakCmd->add_option("--json", soak.jsonPath,
                        "Also write the result, the failure with its replay line and the figures to this file as JSON");
    soakCmd->add_option("--in", soak.inputPath, "Input image, scaled to each input's size (default: the test card)");
    soakCmd->add_option("--in2", soak.inputPath2, "A mixer's second input image (default: as the first)");
    soakCmd->add_option("--seed", soak.seed, "Seed of every random choice, to replay a run (default: a new one)");
    soakCmd->add_option("--instances", soak.instances, "Most instances alive at once (default 4)");
    // The default shown is read from the field now, before the parse can overwrite it, so the help
    // follows a change of the initial value. The joining with + works because the field is a
    // string and not a number.
    soakCmd->add_option("--contexts", soak.contexts, "GL contexts the instances are spread over, 1 or 2 (default " +
                                                         soak.contexts + "; 2 needs EGL, on Linux)");
    soakCmd->add_option("--size", soak.size, "Largest output and input size WxH (default 160x90)");
    soakCmd->add_option("--check-every", soak.checkEvery, "Read every output back every N frames (default 10)");
    soakCmd->add_option("--warmup", soak.warmup,
                        "Frames before GL objects and memory are first measured (default a fifth of the frames)");
    soakCmd->add_option("--checkpoints", soak.checkpoints,
                        "Steps from the first measurement, after the warm-up, to the last, at the end (default " +
                            soak.checkpoints + ")");

    try {
        // Comes after every add_option and add_flag, since only options declared by then are
        // recognised. CLI11 skips argv[0] as the program's name.
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Prints the help or the error line and returns CLI11's own code for it.
        const int code = app.exit(e);
        // Help also arrives as an exception, with code 0, and has to stay a success. Any other
        // code becomes kExitUsage: a missing required option, 106 in CLI11, does not reach the
        // shell as 106.
        return code == 0 ? 0 : kExitUsage;
    }
    // The star matters: the App converts to true when its subcommand was on the command line,
    // while the bare pointer would be true every time.
    if (*info) return runInfo(plugin);
    if (*renderCmd) return runRender(render);
    if (*check) return runCheck(checkOptions);
    if (*benchCmd) {
        // Tells an explicit --frames from the default, which the value alone cannot: "--frames 30"
        // sets this to true although 30 is also the stated default. The count is known only after
        // the parse, and the name must match the one declared above.
        bench.framesGiven = benchCmd->count("--frames") > 0;
        return runBench(bench);
    }
#if defined(ORU_HOST_PLAY)
    if (*playCmd) return runPlay(play);
#endif
    if (*soakCmd) return runSoak(soak);
    // Reached only if a subcommand is declared above without a dispatch line here, so a new one
    // needs both.
    return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
    // Arguments as UTF-8 whatever the code page; output bytes unchanged (no
    // CRLF), so the info text matches the Linux build's byte for byte.
    (void)argc;
    (void)argv;
    int wargc = 0;
    // Returns one block holding the array and its strings, which the caller frees with LocalFree.
    wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &wargc);
    std::vector<std::string> args;
    // Copies each argument into a string of its own, so the block can be freed right after the
    // loop.
    for (int i = 0; i < wargc; ++i) args.push_back(oruhost::narrow(wargv[i]));
    LocalFree(wargv);
    std::vector<char*> pointers;
    // A separate loop, once args is complete: a push_back that reallocates args could move the
    // strings and leave earlier pointers dangling.
    for (std::string& a : args) pointers.push_back(a.data());
    // Ends the array with a null as a C argv does. It is not counted: three arguments make four
    // pointers, and wargc stays 3.
    pointers.push_back(nullptr);
    // Set before run, so that help and error lines already go out in this mode.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // The pointers lead into args, which lives until run has returned.
    return run(wargc, pointers.data());
#else
    return run(argc, argv);
#endif
}

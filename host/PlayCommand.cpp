// oruhost play: a plug-in live in a window, on a clip, pictures, a still or a
// camera, with a panel of its parameters. The plug-in draws into the host
// session's framebuffer, as for render, which is then shown in the window
// beside the panel.
#include "Commands.h"
#include "CrashLine.h"
#include "FrameSource.h"
#include "GLObjectCensus.h"
#include "HostFiles.h"
#include "HostSession.h"
#include "HostText.h"
#include "PlayPanel.h"
#include "PlayScript.h"
#include "PlayShow.h"
#include "PlayWindow.h"
#include "StopCleanup.h"
#include "VideoPipe.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <set>

namespace oruhost {

namespace {

constexpr long long kMaxFrames = 100000000;
// Bounds the size while no GL context exists yet; runPlay holds it against the context's own limit
// later.
constexpr int kMaxSizeSyntax = 65536;
constexpr int kMinWindowHeight = 540;
constexpr double kDefaultFps = 60.0;
constexpr double kFirstFrameSeconds = 30.0;  // ffmpeg starting on a loaded machine
constexpr long long kColourCheckEvery = 30;  // frames between read-backs of the output
// About 0.00195, which is less than one step of an 8-bit channel (1/255, about 0.0039).
constexpr float kValidTolerance = 2.0f / 1024.0f;

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system time during a run moves neither the frames nor
// the frame rate.
double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Where the output goes in the window: fitted into what the panel leaves,
// at the top; 1:1 when the window has the picture's size.
struct Placement {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};
// The smaller of the two scales makes the whole picture fit: 1920x1080 into an area of 960x700
// takes 0.5 and not 0.648, giving 960x540 at x 0, y 160. The picture's sides must not be 0, as
// they divide; a very flat picture still gets one row.
Placement place(int pictureWidth, int pictureHeight, int areaWidth, int areaHeight) {
    const double scale = std::min(static_cast<double>(areaWidth) / pictureWidth,
                                  static_cast<double>(areaHeight) / pictureHeight);
    Placement p;
    p.width = std::max(1, static_cast<int>(std::lround(pictureWidth * scale)));
    p.height = std::max(1, static_cast<int>(std::lround(pictureHeight * scale)));
    p.x = (areaWidth - p.width) / 2;
    p.y = areaHeight - p.height;  // GL counts rows from the bottom
    return p;
}

// The window as shown, top row first, opaque.
bool writeScreenshot(const std::string& path, int width, int height, std::string& error) {
    // Reads whatever framebuffer is bound, so the caller binds the window's first and calls this
    // before the buffers are swapped.
    Image shot{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 4)};
    // At four bytes a pixel each row is a multiple of 4, GL's default pack alignment, so the rows
    // arrive without padding.
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, shot.rgba.data());
    const size_t row = static_cast<size_t>(width) * 4;
    std::vector<uint8_t> flipped(shot.rgba.size());
    for (int y = 0; y < height; ++y)
        std::copy_n(&shot.rgba[static_cast<size_t>(height - 1 - y) * row], row, &flipped[static_cast<size_t>(y) * row]);
    // Alpha is the fourth byte of each pixel. It is overwritten because the window's alpha would
    // otherwise make parts of the PNG see-through.
    for (size_t i = 3; i < flipped.size(); i += 4) flipped[i] = 255;
    shot.rgba.swap(flipped);
    return writePng(path, shot, error);
}

// Options checked before any window opens.
struct PlayPlan {
    // Empty when --size was not given; the first source's size is used then.
    std::optional<Size> size;
    long long frames = 0;  // 0: until closed
    // Empty when --fps was not given; stepping and recording then follow the source's rate.
    std::optional<double> fps;
    double bpm = 120.0;
    long long first = 1;
    std::vector<ScriptStep> script;
    // Stays 0 without --fullscreen; given numbers count from 1.
    int monitor = 0;
};

// Stops at the first option that does not fit, with the reason in `error`. An empty string means
// the option was not given, except for bpm and first: those are parsed in every run, so they must
// hold a number even when the user set none.
bool planPlay(const PlayOptions& o, PlayPlan& plan, std::string& error) {
    if (!o.size.empty()) {
        plan.size = parseSize(o.size, kMaxSizeSyntax, error);
        if (!plan.size) return false;
    }
    if (!o.frames.empty()) {
        const std::optional<long long> n = parseInteger(o.frames);
        if (!n || *n < 1 || *n > kMaxFrames) {
            error = "bad --frames '" + printable(o.frames) + "': expected 1.." + std::to_string(kMaxFrames);
            return false;
        }
        plan.frames = *n;
    }
    if (!o.fps.empty()) {
        plan.fps = parseNumber(o.fps);
        if (!plan.fps || *plan.fps <= 0.0 || *plan.fps > 1000.0) {
            error = "bad --fps '" + printable(o.fps) + "': expected a number above 0, at most 1000";
            return false;
        }
    }
    const std::optional<double> bpm = parseNumber(o.bpm);
    if (!bpm || *bpm <= 0.0 || *bpm > 1000.0) {
        error = "bad --bpm '" + printable(o.bpm) + "': expected a number above 0, at most 1000";
        return false;
    }
    plan.bpm = *bpm;
    const std::optional<long long> first = parseInteger(o.first);
    if (!first || *first < 0 || *first > kMaxFrames) {
        error = "bad --first '" + printable(o.first) + "': expected 0.." + std::to_string(kMaxFrames);
        return false;
    }
    plan.first = *first;
    // Zero is a good first number for numbered pictures, so the range test above lets it through
    // and it is refused here for videos alone.
    if (isVideoPath(o.inputPath) && plan.first < 1) {
        error = "bad --first '0': a video's frames count from 1";
        return false;
    }
    if (!o.scriptPath.empty()) {
        std::vector<uint8_t> bytes;
        if (!readFile(o.scriptPath, bytes, error)) return false;
        std::optional<std::vector<ScriptStep>> steps = parseScript(std::string(bytes.begin(), bytes.end()), error);
        if (!steps) {
            // The parser's message knows nothing of the file, so the path is put before it.
            error = printable(o.scriptPath) + ": " + error;
            return false;
        }
        plan.script = std::move(*steps);
    }
    if (!o.recordPath.empty() && !isVideoPath(o.recordPath)) {
        error = "bad --record '" + printable(o.recordPath) + "': expected a video (.mp4, .mkv, .mov...)";
        return false;
    }
    if (!o.fullscreen.empty()) {
        const std::optional<long long> m = parseInteger(o.fullscreen);
        if (!m || *m < 1 || *m > 64) {
            error = "bad --fullscreen '" + printable(o.fullscreen) + "': expected a monitor number from 1";
            return false;
        }
        plan.monitor = static_cast<int>(*m);
    }
    // With no source to take a size from, the test card and the output need one from the user.
    if (!plan.size && o.inputPath.empty()) {
        error = "--size is needed when there is no --in";
        return false;
    }
    return true;
}

std::string sourceText(const SourceInfo& info, const std::string& path) {
    switch (info.kind) {
    case SourceInfo::Kind::TestCard: return "test card";
    case SourceInfo::Kind::Still: return "still " + printable(path);
    case SourceInfo::Kind::Sequence: return "pictures " + printable(path) + ", looped";
    case SourceInfo::Kind::Video: return "video " + printable(path) + ", looped";
    case SourceInfo::Kind::Camera: return "camera " + printable(path);
    }
    return "";
}

// The plug-in in the window: its instance, the panel, the clock and what
// goes out (screenshot, recording).
class Player {
public:
    // `second`, when given, is a mixer's second input; otherwise it gets `source` too.
    Player(const PlayOptions& options, const PlayPlan& plan, HostSession& session, PlayWindow& window,
           PlayPanel& panel, FrameSource& source, FrameSource* second)
        : options_(options), plan_(plan), session_(session), window_(window), panel_(panel), source_(source),
          second_(second),
          tempo_(plan.bpm), instance_(session, HostTarget::Format::RGBA8), show_(session.colour().output) {}

    int run(const Size& outSize, const std::vector<InputTexture*>& inputs, const FrameRate& rate);

private:
    bool setUp(const Size& outSize, std::string& error);
    bool apply(const ParameterSetting& setting, std::string& error);
    void applyPanel(const PanelActions& actions, double time);
    bool frame(long long n, bool last, const std::vector<InputTexture*>& inputs, std::string& error);
    void noteProblems();
    void checkColour(long long n);
    int finish(const std::string& failure);

    const PlayOptions& options_;
    const PlayPlan& plan_;
    HostSession& session_;
    PlayWindow& window_;
    PlayPanel& panel_;
    FrameSource& source_;
    FrameSource* second_;
    Tempo tempo_;
    HostInstance instance_;
    PlayShow show_;
    std::string badPicture_;  // the first output that was not valid colour by the plug-in's convention
    PanelState state_;
    std::unique_ptr<ScriptClock> script_;
    // The script clock answers with step indexes, which are looked up here, so this must keep the
    // length and order of plan_.script.
    std::vector<ParameterSetting> scriptSettings_;  // one for each script step, in its order
    std::vector<uint32_t> eventsDown_;              // events to put back to 0 after this frame
    // Taken in setUp before the plug-in has an instance, and compared in finish() after it has
    // closed.
    GLObjectCensus census_;
    VideoWriter writer_;
    Clock::time_point start_ = Clock::now();
    double fpsSince_ = 0.0;
    long long fpsFrames_ = 0;
    // How many of the monitor's issues have been looked at; noteProblems goes on from here.
    size_t issuesShown_ = 0;
    bool sourceFailed_ = false;
    bool panelShown_ = true;
    double stepFps_ = kDefaultFps;
    // Frames to add to the stepped clock, so that a video started at --first keeps its place in
    // time: --first 31 gives 30, which at 30 fps starts the clock at 1.0 s.
    long long clockOffset_ = 0;
};

// The one way in for --set, script and panel values. The plug-in is asked first and state_ follows
// only when it accepts, so the panel does not show a value that was refused.
bool Player::apply(const ParameterSetting& setting, std::string& error) {
    if (!instance_.apply(setting)) {
        error = "the plug-in refused SET_PARAMETER " + setting.description;
        return false;
    }
    if (setting.index < state_.values.size()) {
        // The panel's state holds one number per parameter, so a buffer is represented by its
        // first element.
        if (setting.kind == ValueKind::Text)
            state_.texts[setting.index] = setting.text;
        else
            state_.values[setting.index] = setting.kind == ValueKind::Buffer && !setting.values.empty()
                                               ? setting.values.front()
                                               : setting.value;
        // A pressed event is queued, and frame() puts it back to 0 once the plug-in has drawn with
        // it. Without that the plug-in would go on reading it as pressed.
        if (state_.parameters[setting.index].type == ffgl::FF_TYPE_EVENT && setting.value != 0.0f)
            eventsDown_.push_back(setting.index);
    }
    return true;
}

// The order matters. The parameters can only be read in full from an instance, and assignments can
// only be resolved against those parameters. All of --set and the script is resolved before the
// first value is sent. On failure the instance may already exist, and run() leaves closing it to
// finish().
bool Player::setUp(const Size& outSize, std::string& error) {
    // The host's own objects first, so the census counts only the plug-in's.
    if (!show_.create(error)) return false;
    census_ = GLObjectCensus::take();
    // Comes after the census, so the framebuffer made here counts as growth until finish()
    // releases it.
    if (!instance_.create(outSize.width, outSize.height, error)) return false;
    instance_.bind();
    state_.parameters = queryParameters(session_.module(), instance_.handle());
    defaultValues(state_.parameters, state_.values, state_.texts);
    std::vector<ParameterSetting> settings;
    for (const std::string& assignment : options_.settings) {
        const std::optional<ParameterSetting> s = resolveSetting(state_.parameters, assignment, error);
        if (!s) return false;
        settings.push_back(*s);
    }
    // Every step resolved now, so a typo stops the run before it starts.
    for (const ScriptStep& step : plan_.script) {
        const std::optional<ParameterSetting> s = resolveSetting(state_.parameters, step.assignment, error);
        if (!s) {
            error = printable(options_.scriptPath) + " line " + std::to_string(step.line) + ": " + error;
            return false;
        }
        scriptSettings_.push_back(*s);
    }
    script_ = std::make_unique<ScriptClock>(plan_.script);
    session_.module().setHostInfo(instance_.handle(), "oruhost", "1.0");
    // Sent in the order listed, so when a parameter is given twice the last value stands. Script
    // steps are applied later, on top of these.
    for (const ParameterSetting& s : settings) {
        if (!apply(s, error)) return false;
    }
    const ffgl::PluginInfoStruct* info = session_.module().info();
    // The name may fill its array without a terminator, so its length is bounded by the array.
    state_.title = info ? printable(std::string(info->PluginName, strnlen(info->PluginName, sizeof(info->PluginName))))
                        : "plug-in";
    state_.outputWidth = outSize.width;
    state_.outputHeight = outSize.height;
    state_.source = sourceText(source_.info(), options_.inputPath);
    state_.finishTiming = options_.finishTiming;
    state_.bpm = plan_.bpm;
    panelShown_ = !options_.hidePanel;
    return true;
}

// Called after the frame has been presented, so what the user changed in the panel reaches the
// plug-in's drawing with the next frame.
void Player::applyPanel(const PanelActions& actions, double time) {
    std::string error;
    // The defaults of a reset are appended to the panel's own settings, so when both come in one
    // frame the defaults are applied last and win.
    std::vector<ParameterSetting> settings = actions.settings;
    if (actions.reset) {
        std::vector<float> values;
        std::vector<std::string> texts;
        defaultValues(state_.parameters, values, texts);
        for (const ParameterInfo& p : state_.parameters) {
            // An event's default is no event.
            if (p.type != ffgl::FF_TYPE_EVENT) settings.push_back(settingFor(p, values[p.index], texts[p.index]));
        }
    }
    for (const ParameterSetting& s : settings) {
        // Shown in the panel and printed once by the monitor's log, not fatal.
        if (!apply(s, error)) std::cerr << "oruhost: " << error << "\n";
    }
    if (actions.bpm) tempo_.set(*actions.bpm, time);
    // A tap is timed by the real clock, since the user taps in real time, while `time` is the
    // frame's; on a stepped run the two drift apart.
    if (actions.tap) tempo_.tap(secondsSince(start_), time);
}

// Contract violations and a stopped source, as the panel lists them.
void Player::noteProblems() {
    // The index resumes where the last call stopped, so each issue is looked at once. The text is
    // still compared with the list, because the same violation can come back as a new issue and
    // should take one line in the panel.
    const std::vector<CallIssue>& issues = session_.monitor().issues();
    for (; issuesShown_ < issues.size(); ++issuesShown_) {
        const CallIssue& issue = issues[issuesShown_];
        const std::string text = (issue.byHost ? "host " : "") + issue.call + ": " + issue.violation.name;
        if (std::find(state_.problems.begin(), state_.problems.end(), text) == state_.problems.end())
            state_.problems.push_back(text);
    }
    // The flag lets one failure through, to the log and to the panel; without it each later frame
    // would print it again. A failure noted here does not end the run by itself.
    if (!sourceFailed_) {
        const std::string failure = second_ && !second_->failure().empty() ? second_->failure() : source_.failure();
        if (!failure.empty()) {
            sourceFailed_ = true;
            std::cerr << "oruhost: " << failure << "\n";
            state_.problems.push_back(failure);
        }
    }
}

// Now and then the output read back and judged as check judges it, by the
// colour convention of the plug-in's type and API version.
void Player::checkColour(long long n) {
    // Looks at frames 0, 30, 60 and so on, since reading pixels back makes the CPU wait for the
    // GPU. The first bad picture ends the checking, and finish() turns it into a failed run.
    if (!badPicture_.empty() || n % kColourCheckEvery != 0) return;
    const ColourConvention& colour = session_.colour();
    const PremultipliedVerdict verdict = checkOutput(instance_.target().read(), colour.output, kValidTolerance);
    if (verdict.valid()) return;
    badPicture_ = "frame " + std::to_string(n) + ": output is not valid " + colourName(colour.output) +
                  " colour: " + verdict.describe();
    std::cerr << "oruhost: " << badPicture_ << "\n";
    state_.problems.push_back(badPicture_);
}

// One round of the loop: settings that are due, input pictures, the plug-in's drawing, then the
// window and the panel. False, with the reason in `error`, ends the run. Panel and keyboard input
// is taken last and so acts from the next frame.
bool Player::frame(long long n, bool last, const std::vector<InputTexture*>& inputs, std::string& error) {
    crashline::setFrame(n);
    const double wall = secondsSince(start_);
    // A stepped run derives its time from the frame number, so it gives the same times however
    // slow the machine is: frame 90 at 60 fps is 1.5 s. A live run uses the real time since the
    // loop began.
    const double time = options_.step ? static_cast<double>(clockOffset_ + n) / stepFps_ : wall;
    // Applied before the drawing, so a step already shows in the frame it is due in. Unlike a
    // value from the panel, one the plug-in refuses stops the run.
    for (size_t step : script_->due(n, time)) {
        if (!apply(scriptSettings_[step], error)) return false;
    }
    // Uploads reuse their texture, allocated before the plug-in came.
    const Image* picture = options_.step ? source_.nextFrame() : source_.frameAt(wall);
    if (!picture) {
        error = source_.failure().empty() ? "the source ended" : source_.failure();
        return false;
    }
    // A still is uploaded with frame 0 only; its texture keeps the picture for the rest of the
    // run.
    if (!source_.still() || n == 0) {
        for (size_t i = 0; i < inputs.size(); ++i) {
            // Input 1 is left out when there is a second source, whose picture is uploaded further
            // down. Without one, each input gets the same picture.
            if ((i != 1 || !second_) && !inputs[i]->upload(*picture, error)) return false;
        }
    }
    if (second_ && inputs.size() > 1) {
        // Advanced the same way as the first source, by one frame or to the same moment, so a
        // mixer's two inputs stay in step.
        const Image* other = options_.step ? second_->nextFrame() : second_->frameAt(wall);
        if (!other) {
            error = second_->failure().empty() ? "the second source ended" : second_->failure();
            return false;
        }
        if ((!second_->still() || n == 0) && !inputs[1]->upload(*other, error)) return false;
    }
    const FrameTiming timing = tempo_.at(time);
    state_.barPhase = timing.barPhase;
    state_.bpm = tempo_.bpm();
    const Clock::time_point drawStart = Clock::now();
    if (!instance_.renderFrame(timing, inputs)) {
        error = "the plug-in answered PROCESS_OPENGL with failure at frame " + std::to_string(n);
        return false;
    }
    // GL calls may return before the GPU has done the work. With this wait the time below covers
    // the drawing itself, without it mostly the issuing of commands.
    if (state_.finishTiming) glFinish();
    const double ms = secondsSince(drawStart) * 1000.0;
    // A running average that keeps the panel's figure readable: 10 ms so far and a new 20 ms give
    // 11 ms. Frame 0 sets the start, as averaging with the initial value would skew the first
    // readings.
    state_.pluginMs = n == 0 ? ms : 0.9 * state_.pluginMs + 0.1 * ms;
    // Must come after renderFrame, or the plug-in would never draw with the event set. The zero is
    // sent directly and not through apply(), and the panel's value is brought in line by hand.
    for (uint32_t index : eventsDown_) {
        if (!instance_.setParameter(index, 0.0f)) {
            error = "the plug-in refused SET_PARAMETER " + printable(state_.parameters[index].label()) + " = 0";
            return false;
        }
        state_.values[index] = 0.0f;
    }
    eventsDown_.clear();
    // Takes the instance's own picture at the output size, so the recording has neither the panel
    // nor the window's scaling in it.
    if (!options_.recordPath.empty() && !writer_.write(instance_.shown(), error)) return false;
    checkColour(n);

    // The output into the window, then the panel over it.
    int width = 0;
    int height = 0;
    window_.framebufferSize(width, height);
    // A window narrower than the panel gives it the full width. That leaves no room for the
    // picture, and drawing it is then skipped below, as it is for a window of height 0.
    const int panelWidth = panelShown_ ? std::min(PlayPanel::kWidth, width) : 0;
    // The window's framebuffer for reading too: the screenshot reads it.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, width, height);
    glClear(GL_COLOR_BUFFER_BIT);
    if (width - panelWidth > 0 && height > 0) {
        const Placement at = place(instance_.target().width(), instance_.target().height(), width - panelWidth, height);
        show_.draw(instance_.target(), at.x, at.y, at.width, at.height);
    }
    noteProblems();
    ++fpsFrames_;
    // The rate is averaged over at least a second and then counted afresh: 61 frames in 1.02 s
    // show as 59.8.
    if (wall - fpsSince_ >= 1.0) {
        state_.fps = static_cast<double>(fpsFrames_) / (wall - fpsSince_);
        fpsSince_ = wall;
        fpsFrames_ = 0;
    }
    PanelActions actions;
    if (panelShown_) actions = panel_.draw(state_, width, height);
    // After the panel is drawn, so that it is in the shot, and before present(), because the back
    // buffer's content is undefined once it has been swapped.
    if (last && !options_.screenshotPath.empty() && !writeScreenshot(options_.screenshotPath, width, height, error))
        return false;
    window_.present(!options_.step);
    applyPanel(actions, time);
    window_.poll();
    // While the user types in the panel, an H belongs to the text and must not hide the panel.
    if (!panel_.typing() && window_.pressed(GLFW_KEY_H)) panelShown_ = !panelShown_;
    return true;
}

// Each way out goes through finish(), so the plug-in is closed and the exit code settled there,
// also when setUp fails halfway.
int Player::run(const Size& outSize, const std::vector<InputTexture*>& inputs, const FrameRate& rate) {
    std::string error;
    if (!setUp(outSize, error)) return finish(error);
    stepFps_ = plan_.fps ? *plan_.fps : rate.value();
    if (source_.info().kind == SourceInfo::Kind::Video && options_.step) clockOffset_ = plan_.first - 1;
    if (!options_.recordPath.empty()) {
        // The rate is written as a fraction in thousandths: 29.97 becomes 29970/1000. Without
        // --fps the source's own fraction is passed on unrounded.
        const FrameRate recordRate = plan_.fps ? FrameRate{std::llround(*plan_.fps * 1000.0), 1000} : rate;
        if (!writer_.open(options_.recordPath, outSize.width, outSize.height, recordRate, error)) return finish(error);
    }
    // Set again here, so that loading and setting up do not count as playing time and frame 0
    // starts near 0 s.
    start_ = Clock::now();
    for (long long n = 0; plan_.frames == 0 || n < plan_.frames; ++n) {
        // A close asked for draws one more frame, the one a screenshot shows.
        const bool last = window_.closing() || (plan_.frames > 0 && n + 1 == plan_.frames);
        if (!frame(n, last, inputs, error)) return finish(error);
        if (last) break;
    }
    // A recording counts as made only once the writer has finished, so a failure here fails the
    // run even though each frame was written.
    if (!options_.recordPath.empty() && !writer_.finish(error)) return finish(error);
    return finish(sourceFailed_ ? source_.failure() : "");
}

// De-instantiates and de-initialises, then counts what the plug-in left on
// the context: nothing may outlive DEINITIALISE.
int Player::finish(const std::string& failure) {
    // Closing belongs to no frame, so the last frame's number is taken back from the crash line.
    crashline::setFrame(-1);
    std::string error = failure;
    // Asked before destroy(), because alive() goes by the handle, and the census below needs to
    // know whether there was an instance at all.
    const bool created = instance_.alive();
    // Here and below the first reason is kept: a later failure is often only a consequence and
    // must not replace it.
    if (created && !instance_.destroy() && error.empty()) error = "the plug-in refused DEINSTANTIATE_GL";
    // The host's own framebuffer goes too, so what is left is the plug-in's.
    instance_.target().release();
    // Releasing the framebuffer can change what is bound, so the monitor is given the present
    // binding before close() calls into the plug-in again.
    session_.monitor().setHostBinding(currentHostBinding());
    std::string closing;
    if (!session_.close(instance_, closing) && error.empty()) error = closing;
    // Without an instance the run may have failed before the census was taken, and there would be
    // nothing to compare with.
    if (created) {
        const std::string left = GLObjectCensus::growth(census_, GLObjectCensus::take());
        if (!left.empty() && error.empty()) error = "the plug-in left GL objects behind when it closed: " + left;
    }
    // Comes last, so it decides the result only of a run that had no other failure.
    if (error.empty() && !badPicture_.empty()) error = "the plug-in drew invalid colour (" + badPicture_ + ")";
    if (!error.empty()) return reportError(error, kExitFailure);
    return 0;
}

}  // namespace

// What can be checked without GL comes first, so a mistyped option or a source that will not open
// ends with a usage error and no window. Window, panel, plug-in and textures follow in that order,
// each needing the ones before.
int runPlay(const PlayOptions& options) {
    std::string error;
    PlayPlan plan;
    if (!planPlay(options, plan, error)) return reportError(error, kExitUsage);
    // The OruFX effects take their time from the host clock on a stepped run.
    if (options.step) setenv("FX_DEMO_CLOCK", "1", 0);

    std::optional<FrameRate> rate;
    if (plan.fps) rate = FrameRate{std::llround(*plan.fps * 1000.0), 1000};
    // Zeros stand for a size not given, which planPlay allows only when there is an input path.
    const int cardWidth = plan.size ? plan.size->width : 0;
    const int cardHeight = plan.size ? plan.size->height : 0;
    std::unique_ptr<FrameSource> source =
        FrameSource::open(options.inputPath, plan.first, cardWidth, cardHeight, rate, error);
    if (!source) return reportError(error, kExitUsage);
    // A mixer's second input: any source the first may be, at its own size.
    std::unique_ptr<FrameSource> second;
    if (!options.inputPath2.empty()) {
        second = FrameSource::open(options.inputPath2, plan.first, cardWidth, cardHeight, rate, error);
        if (!second) return reportError("--in2: " + error, kExitUsage);
    }
    // Without --size the first source decides; the second may have another size and has no say in
    // the output's.
    const Size outSize = plan.size ? *plan.size : Size{source->info().width, source->info().height};

    // The panel's width is added to the picture's, so the picture can be shown 1:1 beside it. The
    // least height leaves room for the panel; a lower picture then sits at the top.
    const int panelWidth = options.hidePanel ? 0 : PlayPanel::kWidth;
    std::unique_ptr<PlayWindow> window =
        PlayWindow::open("oruhost play", outSize.width + panelWidth, std::max(outSize.height, kMinWindowHeight),
                         plan.monitor, error);
    if (!window) return reportError(error, kExitFailure);
    std::unique_ptr<PlayPanel> panel = PlayPanel::create(window->handle(), error);
    if (!panel) return reportError(error, kExitFailure);

    // In place before the plug-in is loaded, so that a crash in its loading code is covered as
    // well.
    crashline::install("play");
    stopcleanup::install("play");
    // Runs on the window's context, current since the window was opened. Locals go in reverse
    // order, so the session, declared after the window, is gone before that context is.
    std::unique_ptr<HostSession> session = HostSession::openOnCurrentContext(options.pluginPath, std::cerr, error);
    if (!session) return reportError(error, kExitFailure);
    if (outSize.width > session->maxSide() || outSize.height > session->maxSide())
        return reportError("bad size " + sizeText(outSize) + ": this GL context takes at most " +
                               std::to_string(session->maxSide()) + " a side",
                           kExitUsage);
    if (!session->start(error)) return reportError(error, kExitFailure);

    // A camera or decoder can take a while to deliver. The wait is here, ahead of the player's
    // clock, so it does not eat into the playing time.
    if (!source->waitFirst(kFirstFrameSeconds))
        return reportError(source->failure().empty() ? "no picture from " + printable(options.inputPath) + " in " +
                                                           std::to_string(static_cast<int>(kFirstFrameSeconds)) + " s"
                                                     : source->failure(),
                           kExitFailure);
    std::vector<std::unique_ptr<InputTexture>> textures;
    std::vector<InputTexture*> inputs;
    // Allocated now at the source's size, so every frame only replaces texels
    // and the plug-in's census does not count them.
    const Image blank{source->info().width, source->info().height,
                      std::vector<uint8_t>(static_cast<size_t>(source->info().width) * source->info().height * 4)};
    const uint32_t inputCount = session->inputCount();
    // How many inputs the plug-in takes is known only now that it is loaded, yet it is the user's
    // option that does not fit, hence the usage exit code.
    if (second && inputCount < 2) return reportError(secondInputMisfit(inputCount), kExitUsage);
    if (second && !second->waitFirst(kFirstFrameSeconds))
        return reportError(second->failure().empty() ? "no picture from " + printable(options.inputPath2) + " in " +
                                                           std::to_string(static_cast<int>(kFirstFrameSeconds)) + " s"
                                                     : second->failure(),
                           kExitFailure);
    // A source plug-in takes no inputs, so both lists stay empty and nothing is uploaded for it.
    for (uint32_t i = 0; i < inputCount; ++i) {
        // Input 1 has the second source's size when there is one; the others have the first's.
        const SourceInfo& from = i == 1 && second ? second->info() : source->info();
        const Image sized{from.width, from.height, std::vector<uint8_t>(static_cast<size_t>(from.width) * from.height * 4)};
        textures.push_back(std::make_unique<InputTexture>());
        if (!textures.back()->upload(i == 1 && second ? sized : blank, error)) return reportError(error, kExitFailure);
        // `textures` owns these and is declared before the player, so the pointers stay good for
        // the whole run.
        inputs.push_back(textures.back().get());
    }
    Player player(options, plan, *session, *window, *panel, *source, second.get());
    return player.run(outSize, inputs, source->info().rate);
}

}  // namespace oruhost

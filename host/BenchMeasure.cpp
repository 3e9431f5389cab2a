/*
 * Renders the same frames with a plug-in and, if one is given, a baseline, and collects the wall,
 * CPU and GPU time of each timed frame into one Measurement per module. startSubject brings up a
 * module with its inputs and instance and puts a BenchObserver in front of the session's monitor;
 * the observer takes the stamps around the process call. measureSize drives the frames, reads the
 * observer after each one and closes the modules in reverse order. measureStagesApart runs
 * measureSize in a forked child and reads the figures back as text from a pipe.
 */
#include "BenchMeasure.h"

#include "ElfImports.h"
#include "HostSession.h"
#include "Parameters.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>

#if ORU_GL_CALL_COUNTER
#include "HostFiles.h"

#include <sys/wait.h>
#include <unistd.h>
#endif

namespace oruhost {

namespace {

// Brackets each measured process call, inside the contract checks so that
// neither their GL work nor their time is counted. The host's own GL calls
// here (glFinish, timestamps) happen while the tally is off.
class BenchObserver : public CallObserver {
public:
    explicit BenchObserver(CallMonitor& monitor) : monitor_(monitor) {}
    ~BenchObserver() override {
        // The names are made by the first measured call, so there may be none to delete. Both are
        // made together, so the first one stands for the pair. The GL context must still exist
        // here.
        if (queries_[0]) glDeleteQueries(2, queries_);
    }

    // Switched on around one renderFrame at a time. While it is off, calls pass straight to the
    // monitor and the last figures stay as they are.
    void measure(bool on) { measuring_ = on; }

    void beforeCall(uint32_t code) override {
        monitor_.beforeCall(code);
        if (code != ffgl::FF_PROCESS_OPENGL || !measuring_) return;
        // The same two queries serve every measured frame, so a frame's result has to be read
        // before the next frame stamps over it.
        if (!queries_[0]) glGenQueries(2, queries_);
        glQueryCounter(queries_[0], GL_TIMESTAMP);
        // Nothing of the previous frame, the target's clear or the first
        // stamp is left in the pipe: the frame is measured alone.
        glFinish();
#if ORU_GL_CALL_COUNTER
        glcount::beginCall();
#endif
        // The clock starts after the counters are on and stops before they are turned off, so
        // switching them is not part of the plug-in's time.
        start_ = std::chrono::steady_clock::now();
    }

    void afterCall(uint32_t code) override {
        if (code == ffgl::FF_PROCESS_OPENGL && measuring_) {
            const auto end = std::chrono::steady_clock::now();
#if ORU_GL_CALL_COUNTER
            glcount::endCall();
#endif
            // What the call queued goes to the GPU before the second stamp,
            // as at the end of a host's frame; a renderer that stamps in
            // submission order (llvmpipe) would otherwise miss the last batch.
            glFlush();
            glQueryCounter(queries_[1], GL_TIMESTAMP);
            glFinish();
            const auto done = std::chrono::steady_clock::now();
            // cpuMs_ ends when the call returns, wallMs_ when glFinish does. A call that returns
            // after 2 ms and whose GPU work is done at 9 ms gives 2 and 9.
            cpuMs_ = std::chrono::duration<double, std::milli>(end - start_).count();
            wallMs_ = std::chrono::duration<double, std::milli>(done - start_).count();
        }
        monitor_.afterCall(code);
    }

    // The last measured call; waits for its GPU work.
    double wallMs() const { return wallMs_; }
    double cpuMs() const { return cpuMs_; }
    double gpuMs() const {
        GLuint64 begin = 0;
        GLuint64 end = 0;
        glGetQueryObjectui64v(queries_[0], GL_QUERY_RESULT, &begin);
        glGetQueryObjectui64v(queries_[1], GL_QUERY_RESULT, &end);
        // The stamps are unsigned nanoseconds, so a second stamp that is not later gives 0 instead
        // of wrapping to a huge number. A difference of 2,500,000 becomes 2.5 ms.
        return end > begin ? static_cast<double>(end - begin) / 1e6 : 0.0;
    }

private:
    // Borrowed from the session and still told of every call, so it must outlive the observer.
    CallMonitor& monitor_;
    bool measuring_ = false;
    GLuint queries_[2] = {0, 0};
    std::chrono::steady_clock::time_point start_;
    double wallMs_ = 0.0;
    double cpuMs_ = 0.0;
};

std::string pluginName(PluginModule& module, const std::string& path) {
    const ffgl::PluginInfoStruct* info = module.info();
    if (!info) return path;
    // The name is a fixed-size array that may fill its last byte without a terminating zero, so
    // the length is bounded by the array. Without module info the path serves as the name.
    const std::string name(info->PluginName, strnlen(info->PluginName, sizeof(info->PluginName)));
    return printable(name);
}

// One module being measured: its session, inputs, instance and observer.
struct Subject {
    // Members are destroyed from the last to the first, so the observer, the instance and the
    // textures go before the session they depend on. Keep the session first.
    std::unique_ptr<HostSession> session;
    std::vector<std::unique_ptr<InputTexture>> textures;
    // Plain pointers into `textures`, in the form renderFrame takes; they own nothing.
    std::vector<InputTexture*> inputs;
    std::unique_ptr<HostInstance> instance;
    std::unique_ptr<BenchObserver> observer;
    std::string path;
    std::string role;  // how errors name it: "" for the plug-in, "baseline: "
    // Belongs to the caller of measureSize. It must be set before startSubject, which writes to
    // it.
    Measurement* out = nullptr;

    Subject() = default;
    Subject(const Subject&) = delete;
    Subject& operator=(const Subject&) = delete;
    ~Subject() {
        // The module calls its observer until it is unloaded.
        if (session && observer) session->module().setObserver(&session->monitor());
    }
};

// Loads the module, on the context of `shared` when given, and makes its
// instance at `size`. A wrong --set or size is the user's mistake, not the
// plug-in's: `usage` tells.
bool startSubject(Subject& s, const BenchPlan& o, const Size& size, bool applySettings, const HostSession* shared,
                  std::string& error, bool& usage) {
    s.session = HostSession::open(s.path, std::cerr, error, shared);
    if (!s.session) return false;
    HostSession& session = *s.session;
    // Checked before start, so that a size the context cannot hold is reported as wrong use before
    // any texture or target is made at it.
    if (size.width > session.maxSide() || size.height > session.maxSide()) {
        usage = true;
        error = "bad --size " + sizeText(size) + ": this GL context takes at most " +
                std::to_string(session.maxSide()) + " a side";
        return false;
    }
    if (!session.start(error)) return false;
    s.out->name = pluginName(session.module(), s.path);
    const GLubyte* version = glGetString(GL_VERSION);
    const GLubyte* renderer = glGetString(GL_RENDERER);
    s.out->glVersion = std::string(version ? reinterpret_cast<const char*>(version) : "?") + " on " +
                       (renderer ? reinterpret_cast<const char*>(renderer) : "?");
    const uint32_t inputCount = session.inputCount();
    s.out->inputCount = inputCount;
    s.out->colour = session.colour().output;
    s.out->colourWhy = session.colour().why;
    // Points into the plan without copying; null means that no picture was given.
    const InputPictures given{o.picture ? &*o.picture : nullptr, o.picture2 ? &*o.picture2 : nullptr};
    if (!uploadInputsAsGiven(inputCount, size.width, size.height, given, s.textures, error)) return false;
    for (auto& texture : s.textures) s.inputs.push_back(texture.get());

    s.instance = std::make_unique<HostInstance>(session, HostTarget::Format::RGBA8);
    if (!s.instance->create(size.width, size.height, error)) return false;
    s.instance->bind();
    // measureSize passes true for the plug-in and false for the baseline, so the baseline gets
    // none of the --set values.
    if (applySettings) {
        const std::vector<ParameterInfo> parameters = queryParameters(session.module(), s.instance->handle());
        for (const std::string& assignment : o.settings) {
            const std::optional<ParameterSetting> setting = resolveSetting(parameters, assignment, error);
            if (!setting) {
                usage = true;
                return false;
            }
            // A setting that resolves but is refused counts as the plug-in's failure, so `usage`
            // stays false.
            if (!s.instance->apply(*setting)) {
                error = "the plug-in refused SET_PARAMETER " + setting->description;
                return false;
            }
        }
    }
    session.module().setHostInfo(s.instance->handle(), "oruhost", "1.0");
    // Goes in last, so none of the set-up calls pass through it. It forwards to the session's
    // monitor, so the contract checks go on during measuring.
    s.observer = std::make_unique<BenchObserver>(session.monitor());
    session.module().setObserver(s.observer.get());
    return true;
}

}  // namespace

bool measureSize(const BenchPlan& o, const Size& size, const std::string& baselinePath, bool stages,
                 Measurement& plugin, Measurement& baseline, std::string& error, bool& usage) {
    usage = false;
    // The baseline borrows the plug-in's context, so it goes first.
    Subject subjects[2];
    subjects[0].path = o.pluginPath;
    subjects[0].out = &plugin;
    subjects[1].path = baselinePath;
    subjects[1].role = "baseline: ";
    subjects[1].out = &baseline;
    const size_t count = baselinePath.empty() ? 1 : 2;
    // Runs backwards, so that the baseline is closed before the plug-in whose context it borrows.
    // Each module gets its monitor back before close, and its observer is freed after. Every
    // subject is closed even when one fails, and the first failure is the one reported.
    auto closeAll = [&](bool ok) {
        // An earlier failure keeps its own reason.
        for (size_t i = count; i-- > 0;) {
            Subject& s = subjects[i];
            if (!s.session || !s.instance) continue;
            s.session->module().setObserver(&s.session->monitor());
            std::string closing;
            if (!s.session->close(*s.instance, closing) && ok) {
                error = s.role + closing;
                ok = false;
            }
            s.observer.reset();
        }
        return ok;
    };
    for (size_t i = 0; i < count; ++i) {
        Subject& s = subjects[i];
        // The plug-in's session has to be open before the baseline can share it. On failure the
        // Subject destructors clean up whatever was started.
        if (!startSubject(s, o, size, i == 0, i == 0 ? nullptr : subjects[0].session.get(), error, usage)) {
            error = s.role + error;
            return false;
        }
    }

#if ORU_GL_CALL_COUNTER
    // Any glewInit (a module's first instance) puts the real entry points
    // back: the counters go in after every instance is made.
    glcount::install(stages);
#else
    (void)stages;
#endif
    bool ok = true;
    for (long long frame = 0; ok && frame < o.warmup + o.frames; ++frame) {
        // With 3 warm-up and 30 timed frames the loop runs frames 0 to 32 and keeps the figures
        // from frame 3 on.
        const bool timed = frame >= o.warmup;
        for (size_t turn = 0; ok && turn < count; ++turn) {
            // Even frames go plug-in then baseline, odd frames the other way round. With one
            // subject both formulas give index 0.
            Subject& s = subjects[frame % 2 == 0 ? turn : count - 1 - turn];
            Measurement& out = *s.out;
#if ORU_GL_CALL_COUNTER
            const uint64_t repeatedBefore = glcount::repeatedLookups();
#endif
            s.observer->measure(true);
            // The timing depends on the frame number alone, so both modules are asked for the same
            // moment.
            if (!s.instance->renderFrame(timingForFrame(frame, 60.0, 120.0f), s.inputs)) {
                error = s.role + "the plug-in answered PROCESS_OPENGL with failure at frame " + std::to_string(frame);
                ok = false;
            }
            s.observer->measure(false);
            const double gpu = s.observer->gpuMs();
#if ORU_GL_CALL_COUNTER
            // Added before the warm-up check below, so lookups made in warm-up frames count too.
            out.repeatedLookups += glcount::repeatedLookups() - repeatedBefore;
#endif
            if (!ok || !timed) continue;
            // Each timed frame adds one entry to every list, so the same index means the same
            // frame in all of them.
            out.wallMs.push_back(s.observer->wallMs());
            out.cpuMs.push_back(s.observer->cpuMs());
            out.gpuMs.push_back(gpu);
#if ORU_GL_CALL_COUNTER
            const glcount::CallTally& tally = glcount::lastCall();
            out.calls.push_back(tally.calls);
            out.resultWaits.push_back(tally.resultWaits);
            if (stages) {
                out.stageMs.push_back(tally.stageMs);
                // Keeps the largest number of stages seen in a timed frame, capped at kStageCount
                // so that it can bound an index into stageMs.
                out.stagesReported = std::max(out.stagesReported, std::min(tally.stagesSeen, kStageCount));
            }
#endif
        }
    }
#if ORU_GL_CALL_COUNTER
    // Reached after a failed frame too, since the loop ends by its condition and does not return.
    glcount::remove();
    for (size_t i = 0; i < count; ++i) {
        if (const auto imports = glImports(subjects[i].path)) {
            subjects[i].out->imports = *imports;
            // Tells an import list that was read and is empty from one that could not be read.
            subjects[i].out->importsKnown = true;
        }
    }
#endif
    return closeAll(ok);
}

#if ORU_GL_CALL_COUNTER
// The child's figures come back one frame per line; its other diagnostics
// pass through to standard error, less the plug-in's own "passes ms:" reports.
bool measureStagesApart(const BenchPlan& o, const Size& size, Measurement& out, std::string& error, bool& usage) {
    usage = false;
    int results[2];
    int diagnostics[2];
    if (pipe(results) != 0) {
        error = "cannot make a pipe for the stage run";
        return false;
    }
    if (pipe(diagnostics) != 0) {
        close(results[0]);
        close(results[1]);
        error = "cannot make a pipe for the stage run";
        return false;
    }
    // Text still buffered at the fork would exist in both processes and could be printed twice.
    std::cout.flush();
    std::cerr.flush();
    const pid_t pid = fork();
    if (pid < 0) {
        for (int fd : {results[0], results[1], diagnostics[0], diagnostics[1]}) close(fd);
        error = "cannot start the stage run";
        return false;
    }
    if (pid == 0) {
        close(results[0]);
        close(diagnostics[0]);
        // Once the spare descriptor is closed, 2 is the child's one write end of the diagnostics
        // pipe.
        dup2(diagnostics[1], 2);
        close(diagnostics[1]);
        setenv("FX_PASS_TIMES", "1", 1);
        Measurement m;
        Measurement none;
        std::string why;
        std::string text;
        bool wrongUse = false;
        if (measureSize(o, size, std::string(), true, m, none, why, wrongUse)) {
            // The answer is a "stages" line and then one line per frame: "frame", the wall time
            // and kStageCount stage times. A failure sends a single "usage" or "error" line
            // instead.
            text += "stages " + std::to_string(m.stagesReported) + "\n";
            for (size_t f = 0; f < m.stageMs.size() && f < m.wallMs.size(); ++f) {
                text += "frame " + fixedText(m.wallMs[f], 6);
                for (double ms : m.stageMs[f]) text += " " + fixedText(ms, 6);
                text += "\n";
            }
        } else {
            text += std::string(wrongUse ? "usage " : "error ") + why + "\n";
        }
        std::fflush(stderr);
        // Lets the parent see the end of the diagnostics.
        close(2);
        size_t written = 0;
        while (written < text.size()) {
            // A pipe may take part of the text, so the loop goes on from what was written.
            const ssize_t n = write(results[1], text.data() + written, text.size() - written);
            if (n <= 0) break;
            written += static_cast<size_t>(n);
        }
        close(results[1]);
        // Skips the exit handlers and stream buffers the child inherited from the parent.
        _exit(0);
    }
    // The parent has to drop its own write ends, or reading would not come to an end when the
    // child closes its side.
    close(results[1]);
    close(diagnostics[1]);
    std::string fromChild[2];
    // Read first and wait after: a child with more output than a pipe holds would block on writing
    // while the parent waited for it.
    readUntilClosed(results[0], diagnostics[0], fromChild[0], fromChild[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    std::istringstream diag(fromChild[1]);
    for (std::string line; std::getline(diag, line);) {
        if (line.rfind("passes ms:", 0) != 0) std::cerr << line << "\n";
    }
    std::istringstream lines(fromChild[0]);
    bool answered = false;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string word;
        words >> word;
        if (word == "error" || word == "usage") {
            usage = word == "usage";
            std::getline(words >> std::ws, error);
            return false;
        }
        if (word == "stages") {
            words >> out.stagesReported;
            answered = true;
        }
        if (word == "frame") {
            double wall = 0.0;
            words >> wall;
            // Starts at zero, so a stage time missing from the line reads as 0.
            std::array<double, kStageCount> frame{};
            for (double& ms : frame) words >> ms;
            out.wallMs.push_back(wall);
            out.stageMs.push_back(frame);
        }
    }
    // The "stages" line is sent even when no frame was timed, so its absence means the child ended
    // before it could answer.
    if (!answered) {
        error = WIFSIGNALED(status) ? "the stage run was killed by signal " + std::to_string(WTERMSIG(status))
                                    : "the stage run ended without an answer";
        return false;
    }
    return true;
}
#endif


}  // namespace oruhost

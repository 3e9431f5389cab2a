/*
 * Drives one plug-in through frames of randomly shaped work and records the first thing that goes
 * wrong, along with the figures a leak would show in. run() opens the session and the contexts,
 * puts SoakObserver between the module and its monitor, then loops over the frames: measure at
 * checkpoints, perhaps create or destroy an instance, draw each live one, finish the GL work. Soak
 * and SoakObserver write to the same SoakFailure, and once it is set the loops stop and later
 * problems are dropped. GL work on an instance needs its own context current, so it goes through
 * enter() first. Teardown runs in a fixed order: instances, contexts, then the session's finish.
 */
#include "SoakRun.h"

#include "CrashLine.h"
#include "HostSession.h"
#include "SoakContexts.h"
#include "SoakSteps.h"

#include <GL/glew.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace oruhost {

namespace {

constexpr float kValidTolerance = 2.0f / 1024.0f;  // half-float rounding
constexpr double kFrameStep = 1.0 / 60.0;

// Checks the contract after every call into the plug-in and blames the first
// broken rule on the step that made the call.
class SoakObserver : public CallObserver {
public:
    SoakObserver(CallMonitor& monitor, SoakFailure& failure) : monitor_(monitor), failure_(failure) {}

    void setWhere(const std::string& where) {
        // The pointer handed on belongs to this member, not to the caller's string, so it stays
        // valid until the next setWhere.
        where_ = where;
        crashline::setPlace(where_.c_str());
    }
    long long calls() const { return calls_; }

    void beforeCall(uint32_t functionCode) override {
        monitor_.beforeCall(functionCode);
        // A rule found broken here was broken before the plug-in ran; an issue marked byHost is
        // then reported as a host fault before the named call.
        blame(functionName(functionCode));
    }
    void afterCall(uint32_t functionCode) override {
        ++calls_;
        monitor_.afterCall(functionCode);
        blame(functionName(functionCode));
    }

private:
    // Compares the length of the monitor's issue list with what was already looked at. With seen_
    // at 1 and three issues listed, issue 1 is reported and seen_ jumps to 3, so several issues
    // from one call give one failure, the earliest.
    void blame(const std::string& call) {
        const auto& issues = monitor_.issues();
        if (issues.size() == seen_) return;
        const CallIssue& issue = issues[seen_];
        // Moved on even when a failure is already recorded, so old issues are not blamed on a
        // later call.
        seen_ = issues.size();
        if (failure_.seen) return;
        failure_.seen = true;
        failure_.text = where_ + ", " + (issue.byHost ? "host fault before " : "") + call + ": " +
                        issue.violation.name + (issue.violation.detail.empty() ? "" : " (" + issue.violation.detail + ")");
    }

    CallMonitor& monitor_;
    SoakFailure& failure_;
    std::string where_ = "start";
    size_t seen_ = 0;
    long long calls_ = 0;
};

struct SoakInstance {
    int id = 0;
    // Counted from 0, as SoakContexts wants it; messages print it plus one, so index 1 reads as
    // context 2.
    int context = 0;
    HostTarget::Format format = HostTarget::Format::RGBA8;
    std::unique_ptr<HostInstance> host;
    std::vector<std::unique_ptr<InputTexture>> textures;
    // Borrowed from textures, in the order renderFrame gets them. The textures sit on the heap, so
    // these pointers survive the instance being moved into or within live_.
    std::vector<InputTexture*> inputs;
    Size output;
    Size input;
    double time = 0.0;
    float bpm = 120.0f;
};

class Soak {
public:
    Soak(const SoakPlan& plan, std::ostream& log, SoakFigures& figures, SoakFailure& failure)
        : plan_(plan), log_(log), figures_(figures), failure_(failure), rng_(plan.seed) {}

    bool run();

private:
    bool failed() const { return failure_.seen; }
    // Keeps the first failure only; false, for returning.
    bool fail(const std::string& what) {
        // A rule broken inside a call is recorded by the observer before the call returns, so when
        // the same call also answers failure, the broken rule is what gets reported.
        if (failure_.seen) return false;
        failure_.seen = true;
        failure_.text = where_ + ": " + what;
        return false;
    }
    void at(const SoakInstance* inst);
    bool enter(const SoakInstance& inst);
    void showFrames();
    void create();
    bool make(SoakInstance inst, const Size& input);
    void steady();
    void destroy(size_t k);
    void destroyAll();
    bool upload(SoakInstance& inst, const Size& size);
    void abuse(SoakInstance& inst);
    void frame(SoakInstance& inst, bool readBack);
    void measure();

    const SoakPlan& plan_;
    std::ostream& log_;
    SoakFigures& figures_;
    SoakFailure& failure_;
    // The source of the run's random choices, drawn in a fixed order. Adding, removing or
    // reordering a draw changes what an existing seed replays.
    SoakRng rng_;
    std::unique_ptr<HostSession> session_;
    std::unique_ptr<SoakContexts> contexts_;
    std::unique_ptr<SoakObserver> observer_;
    std::vector<ParameterInfo> parameters_;
    std::vector<SoakInstance> live_;
    uint32_t inputCount_ = 1;
    long long frame_ = -1;
    int nextId_ = 1;
    std::string where_ = "start";
};

void Soak::at(const SoakInstance* inst) {
    where_ = "frame " + std::to_string(frame_);
    if (inst)
        where_ += ", instance " + std::to_string(inst->id) + " (context " + std::to_string(inst->context + 1) + ", " +
                  sizeText(inst->output) + " " + formatName(inst->format) + ")";
    if (observer_) observer_->setWhere(where_);
}

// Names the instance before switching, so that a failed switch and whatever follows are blamed on
// it.
bool Soak::enter(const SoakInstance& inst) {
    at(&inst);
    if (contexts_->makeCurrent(inst.context)) return true;
    fail("host could not make context " + std::to_string(inst.context + 1) + " current");
    return false;
}

bool Soak::upload(SoakInstance& inst, const Size& size) {
    std::string error;
    inst.input = size;
    const InputPictures pictures{plan_.picture ? &*plan_.picture : nullptr, plan_.picture2 ? &*plan_.picture2 : nullptr};
    if (!uploadInputs(inputCount_, size.width, size.height, pictures, inst.textures, error)) {
        fail("host could not upload its test card: " + error);
        return false;
    }
    // Rebuilt after each upload, because uploadInputs may have replaced the textures the old
    // pointers led to. The instance's context must be current here.
    inst.inputs.clear();
    for (auto& t : inst.textures) inst.inputs.push_back(t.get());
    return true;
}

void Soak::create() {
    SoakInstance inst;
    inst.context = rng_.below(contexts_->count());
    inst.format = randomFormat(rng_);
    inst.output = randomSize(rng_, plan_.size);
    inst.time = rng_.unit() * 100.0;
    // Half the inputs match the output's size; the others get a size of their own.
    const Size input = rng_.chance(0.5) ? inst.output : randomSize(rng_, plan_.size);
    make(std::move(inst), input);
}

// Instantiates `inst` as shaped, with an input of the given size.
bool Soak::make(SoakInstance inst, const Size& input) {
    // Taken before anything can fail, so even an instance that never gets made has its own number
    // in the failure line.
    inst.id = nextId_++;
    if (!enter(inst)) return false;
    inst.host = std::make_unique<HostInstance>(*session_, inst.format);
    std::string error;
    if (!inst.host->create(inst.output.width, inst.output.height, error)) return fail(error);
    ++figures_.made;
    if (!upload(inst, input)) return false;
    // Joins live_ only when complete. After an earlier return the half-made instance is released
    // at once, while its context is still current.
    live_.push_back(std::move(inst));
    return true;
}

// A leak in every frame hides among instances coming and going, each with
// tens of MiB of driver memory; here one instance draws frame after frame
// with nothing else changing, so anything the heap gains is the frames'.
void Soak::steady() {
    SoakInstance shape;
    shape.output = plan_.size;
    // Keeps the defaults of SoakInstance: first context, RGBA8, and the plan's full size for both
    // output and input. The measurement before this has emptied live_, so nothing else is drawing.
    if (!make(std::move(shape), plan_.size)) return;
    SoakInstance& inst = live_.back();
    abuse(inst);  // whatever values, then kept
    double time = 0.0;
    // Draws the given number of frames and returns the heap in use afterwards. Time runs on from
    // one call to the next, so the second batch continues the first.
    const auto draw = [&](int frames) {
        for (int k = 0; k < frames && !failed(); ++k) {
            time += kFrameStep;
            FrameTiming timing;
            timing.time = time;
            // One bar every 2 seconds, which is four beats at 120 bpm: at time 3.0 the product is
            // 1.5 and the phase 0.5.
            timing.barPhase = static_cast<float>(std::fmod(time * 0.5, 1.0));
            if (!inst.host->renderFrame(timing, inst.inputs)) fail("PROCESS_OPENGL answered failure");
            // As a host shows each frame: a software rasteriser otherwise
            // piles up every frame's commands until its queue is full.
            glFinish();
        }
        releaseFreeHeap();
        return heapBytesInUse();
    };
    at(&inst);
    // The first batch lets lazy allocations settle, so the baseline is taken from an instance
    // already running.
    const size_t before = draw(plan_.steadyWarmup);
    const size_t after = draw(plan_.steadyFrames);
    // Zero after a failure, which makes the report pass over a growth figure from an unfinished
    // batch.
    figures_.steadyFrames = failed() ? 0 : plan_.steadyFrames;
    figures_.steadyGrowth = static_cast<long long>(after) - static_cast<long long>(before);
    log_ << "soak: " << plan_.steadyFrames << " frames of one instance, nothing else changing: heap in use "
         << before / 1024 << " KiB before, " << after / 1024 << " KiB after\n"
         << std::flush;
    destroyAll();
}

// Each context's frame is finished, as a host showing it waits for it: a
// driver may free a deleted object's storage only once it has seen the
// commands that used it done (zink does), and a host that never waits would
// see every deleted instance's targets pile up.
void Soak::showFrames() {
    // Leaves the last context current, so code that follows must enter an instance's context again
    // before touching it.
    for (int c = 0; c < contexts_->count() && !failed(); ++c) {
        if (!contexts_->makeCurrent(c)) fail("cannot make context " + std::to_string(c) + " current");
        glFinish();
    }
}

void Soak::destroy(size_t k) {
    SoakInstance& inst = live_[k];
    // GL object names belong to a context, so deleting under another one would miss these objects
    // or hit a different instance's.
    if (!enter(inst)) return;
    if (!inst.host->destroy()) fail("DEINSTANTIATE_GL answered failure");
    inst.host.reset();
    inst.textures.clear();
    live_.erase(live_.begin() + static_cast<std::ptrdiff_t>(k));
}

// Takes instances from the back, so no others shift. If enter() fails the instance stays in live_,
// and the test of failed() is what ends the loop.
void Soak::destroyAll() {
    while (!live_.empty() && !failed()) destroy(live_.size() - 1);
}

// Parameter values of every kind, wild ones included, and the host's reads.
void Soak::abuse(SoakInstance& inst) {
    PluginModule& module = session_->module();
    void* handle = inst.host->handle();
    inst.host->bind();
    const int sets = rng_.below(4);
    for (int i = 0; i < sets && !failed(); ++i) {
        const WildSetting s = wildSetting(parameters_, rng_);
        bool accepted = false;
        switch (s.kind) {
        case ValueKind::Number: accepted = module.setParameter(handle, s.index, s.value); break;
        case ValueKind::Text: accepted = module.setParameterText(handle, s.index, s.text); break;
        case ValueKind::Buffer: accepted = module.setParameterElement(handle, s.index, s.element, s.value); break;
        }
        // Refusing a wild value is a legitimate answer, so it is counted and not treated as a
        // failure.
        if (!accepted) ++figures_.refused;
    }
    if (parameters_.empty() || !rng_.chance(0.2) || failed()) return;
    // A host's interface reads back what it shows, now and then past the end.
    const uint32_t index = static_cast<uint32_t>(rng_.below(static_cast<int>(parameters_.size()) + 2));
    if (!module.parameterDisplay(handle, index)) ++figures_.refused;
    if (index < parameters_.size() && parameters_[index].kind() == ValueKind::Number &&
        !module.getParameter(handle, index))
        ++figures_.refused;
}

void Soak::frame(SoakInstance& inst, bool readBack) {
    if (!enter(inst)) return;
    std::string error;
    if (rng_.chance(0.03)) {
        inst.output = randomSize(rng_, plan_.size);
        if (!inst.host->resize(inst.output.width, inst.output.height, error)) {
            fail(error);
            return;
        }
        // Repeats the place so that later messages carry the new size.
        at(&inst);
    }
    if (rng_.chance(0.03) && !upload(inst, randomSize(rng_, plan_.size))) return;
    abuse(inst);
    if (failed()) return;
    const FrameTiming timing = nextTiming(rng_, inst.time, inst.bpm, kFrameStep);
    if (!inst.host->renderFrame(timing, inst.inputs)) {
        fail("PROCESS_OPENGL answered failure");
        return;
    }
    if (!readBack || failed()) return;
    ++figures_.readBacks;
    const PremultipliedVerdict verdict =
        checkOutput(inst.host->target().read(), session_->colour().output, kValidTolerance);
    if (!verdict.valid()) fail("output read back after PROCESS_OPENGL: " + verdict.describe());
}

void Soak::measure() {
    // With no instances left, whatever the figures still show was left behind by deleted ones or
    // is held by the driver or the plug-in.
    destroyAll();
    if (failed()) return;
    SoakCheckpoint c;
    c.frame = frame_;
    c.census = contexts_->census();
    c.objects = totalObjects(c.census);
    // Must come before both memory readings, or pages kept by the allocator would count as
    // resident.
    releaseFreeHeap();
    c.heap = heapBytesInUse();
    c.resident = residentBytes();
    figures_.checkpoints.push_back(c);
    log_ << "soak: frame " << frame_ << ", every instance deleted: " << c.objects << " GL objects, heap in use "
         << c.heap / 1024 << " KiB, resident memory " << c.resident / 1024 << " KiB\n"
         << std::flush;
}

// The first checkpoint after the warm-up, the last at the end, the others
// evenly between.
bool isCheckpoint(const SoakPlan& plan, long long frame) {
    if (frame < plan.warmup) return false;
    const long long span = plan.frames - plan.warmup;
    const long long steps = std::max(1, plan.checkpoints);
    // Frame warmup + span * k / steps for some k in 0..steps-1.
    for (long long k = 0; k < steps; ++k)
        if (frame == plan.warmup + span * k / steps) return true;
    return false;
}

bool Soak::run() {
    crashline::install("soak");
    std::string error;
    session_ = HostSession::open(plan_.pluginPath, log_, error);
    if (!session_) return fail(error);
    contexts_ = SoakContexts::open(plan_.contexts, error);
    if (!contexts_) return fail(error);
    if (plan_.size.width > session_->maxSide() || plan_.size.height > session_->maxSide())
        return fail(sizeText(plan_.size) + " is past this GL context's largest side");
    observer_ = std::make_unique<SoakObserver>(session_->monitor(), failure_);
    // Set before start(), so the calls made while starting are checked and counted too.
    session_->module().setObserver(observer_.get());
    if (!session_->start(error)) return fail(error);
    parameters_ = queryParameters(session_->module(), nullptr);
    inputCount_ = session_->inputCount();
    if (plan_.picture2 && inputCount_ < 2) {
        // Marks a mistake in the command line. The place is still "start", so the text begins
        // "start: ", which runSoak cuts off before printing.
        failure_.usage = true;
        // The observer is destroyed before the session, as it is declared after it, so the module
        // must be pointed back at the session's own monitor.
        session_->module().setObserver(&session_->monitor());
        return fail(secondInputMisfit(inputCount_));
    }

    const auto started = std::chrono::steady_clock::now();
    for (frame_ = 0; frame_ < plan_.frames && !failed(); ++frame_) {
        at(nullptr);
        // Comes before the create below: measuring deletes every instance, and the empty list then
        // forces a new one, so a checkpoint frame still draws.
        if (isCheckpoint(plan_, frame_)) measure();
        if (live_.empty() || (static_cast<int>(live_.size()) < plan_.instances && rng_.chance(0.08))) create();
        // Spares the last instance, so each frame has something to draw.
        if (live_.size() > 1 && rng_.chance(0.04)) destroy(static_cast<size_t>(rng_.below(static_cast<int>(live_.size()))));
        // With checkEvery at 50, frames 0, 50, 100 and so on read back every live instance.
        const bool readBack = frame_ % plan_.checkEvery == 0;
        for (size_t k = 0; k < live_.size() && !failed(); ++k) frame(live_[k], readBack);
        showFrames();
        // Counts finished frames only: a failure in frame 7 leaves the figure at 7, for frames 0
        // to 6.
        if (!failed()) figures_.frames = frame_ + 1;
    }
    at(nullptr);
    // Here frame_ equals plan_.frames, which becomes the frame number of the last checkpoint.
    if (!failed() && plan_.warmup < plan_.frames) measure();
    if (!failed() && plan_.steadyFrames > 0) steady();
    figures_.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    crashline::uninstall();
    // Whatever failed, the instances go before their contexts do.
    for (size_t k = live_.size(); k-- > 0;) {
        // After a failure destroyAll() would stop at once, so the leftovers are released directly,
        // each in its own context. After a good run the list is already empty.
        contexts_->makeCurrent(live_[k].context);
        live_[k].host.reset();
        live_[k].textures.clear();
    }
    live_.clear();
    contexts_.reset();
    // Closing the contexts made the first one current again, so the monitor is given the binding
    // found there before finish() calls the plug-in.
    session_->monitor().setHostBinding(currentHostBinding());
    figures_.calls = observer_->calls();
    if (!session_->finish() && !failed()) fail("DEINITIALISE answered failure");
    // Waits until finish() is done, so that the closing calls are still checked by the observer.
    session_->module().setObserver(&session_->monitor());
    return !failed();
}

}  // namespace

bool soakPlugin(const SoakPlan& plan, std::ostream& log, SoakFigures& figures, SoakFailure& failure) {
    Soak soak(plan, log, figures, failure);
    return soak.run();
}

}  // namespace oruhost

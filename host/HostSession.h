// Driving a plug-in the way a host does, shared by the commands (and later a
// benchmark): the module with its contract monitor, instances with their own
// output framebuffers, and one frame at a time.
#pragma once

#include "ColourRule.h"
#include "ContextContract.h"
#include "HeadlessGL.h"
#include "HostImage.h"
#include "Parameters.h"
#include "PluginModule.h"

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace oruhost {

// The framebuffer and viewport bound right now.
HostBinding currentHostBinding();

// The host's own input pictures: the test card at `size`, another variant
// for each further input, so a mixer's two inputs differ.
bool uploadTestCards(uint32_t count, int width, int height, std::vector<std::unique_ptr<InputTexture>>& textures,
                     std::string& error);

// Pictures a user gave for the inputs (--in, --in2); null for the test card.
struct InputPictures {
    const Image* first = nullptr;
    const Image* second = nullptr;  // a mixer's second input; the first's picture when null
    bool any() const { return first || second; }
};
// Input i at width x height: the picture given for it, scaled, or the test
// card variant i.
Image inputPicture(const InputPictures& pictures, uint32_t index, int width, int height);
// Why --in2 does not fit a plug-in with `inputs` inputs.
std::string secondInputMisfit(uint32_t inputs);
// As given, each picture at its own size, as a host hands a layer's texture
// over; the test card at width x height for an input without one.
bool uploadInputsAsGiven(uint32_t count, int width, int height, const InputPictures& pictures,
                         std::vector<std::unique_ptr<InputTexture>>& textures, std::string& error);
// As uploadTestCards, each input the picture given for it, scaled.
bool uploadInputs(uint32_t count, int width, int height, const InputPictures& pictures,
                  std::vector<std::unique_ptr<InputTexture>>& textures, std::string& error);

// Host clock for frame n: time n / fps; beat position from the tempo, four
// beats a bar, the bar phase wrapping from 1 back to 0.
struct FrameTiming {
    double time = 0.0;
    float bpm = 120.0f;
    float barPhase = 0.0f;
};
FrameTiming timingForFrame(long long frame, double fps, float bpm);

// A GL context, the contract checks and one loaded plug-in; initialised on
// open, de-initialised when it goes.
class HostSession {
public:
    // log receives contract violations and plug-in log lines as they happen.
    // With `shared`, the plug-in runs on that session's context, current now,
    // instead of one of its own, as effects in one host chain do; `shared`
    // must outlive this session.
    static std::unique_ptr<HostSession> open(const std::string& pluginPath, std::ostream& log, std::string& error,
                                             const HostSession* shared = nullptr);
    // The plug-in on the context current now, which the caller made (a
    // window's) and keeps alive past this session.
    static std::unique_ptr<HostSession> openOnCurrentContext(const std::string& pluginPath, std::ostream& log,
                                                             std::string& error);
    ~HostSession();
    HostSession(const HostSession&) = delete;
    HostSession& operator=(const HostSession&) = delete;

    PluginModule& module() { return *module_; }
    CallMonitor& monitor() { return *monitor_; }
    const ContextContract& contract() const { return *contract_; }

    // GET_INFO then INITIALISE_V2, as a host starts. False with a reason.
    bool start(std::string& error);
    // DEINITIALISE; runs at most once (also from the destructor).
    bool finish();
    // The end of a command's run: de-instantiates `instance`, de-initialises,
    // reports repeated contract violations on stderr. False, with the reason,
    // when the plug-in refused either call or broke the context contract.
    bool close(class HostInstance& instance, std::string& error);

    // Inputs the plug-in wants: none for a source, two for a mixer, one for an
    // effect, within its minimum and maximum input capabilities.
    uint32_t inputCount();

    // Largest framebuffer side this context takes.
    int maxSide() const { return maxSide_; }

    // The colour convention of the plug-in's output, by its type and declared
    // API version, as read by start() (premultiplied before it).
    const ColourConvention& colour() const { return colour_; }

private:
    HostSession() = default;
    static std::unique_ptr<HostSession> attach(std::unique_ptr<HostSession> session, const std::string& pluginPath,
                                               std::ostream& log, std::string& error);
    std::unique_ptr<HeadlessGL> gl_;
    std::unique_ptr<ContextContract> contract_;
    std::unique_ptr<CallMonitor> monitor_;
    std::unique_ptr<PluginModule> module_;
    bool started_ = false;
    int maxSide_ = 0;
    ColourConvention colour_;
};

// One plug-in instance with the framebuffer it draws into.
class HostInstance {
public:
    HostInstance(HostSession& session, HostTarget::Format format);
    ~HostInstance();  // de-instantiates if still alive
    HostInstance(const HostInstance&) = delete;
    HostInstance& operator=(const HostInstance&) = delete;

    // Allocates the framebuffer, binds it and calls INSTANTIATE_GL.
    bool create(int width, int height, std::string& error);
    // New framebuffer size, then RESIZE.
    bool resize(int width, int height, std::string& error);
    // DEINSTANTIATE_GL with the framebuffer still bound; false if refused.
    bool destroy();

    void* handle() const { return handle_; }
    HostSession& session() { return session_; }
    bool alive() const { return handle_ != nullptr; }
    HostTarget& target() { return target_; }

    // Binds this instance's framebuffer for the calls that follow.
    void bind();
    bool setParameter(uint32_t index, float value);
    bool apply(const ParameterSetting& setting);
    // SET_TIME, SET_BEATINFO, then PROCESS_OPENGL into the cleared framebuffer.
    bool renderFrame(const FrameTiming& timing, const std::vector<InputTexture*>& inputs);
    // The last frame as the host composites it: premultiplied, whatever the
    // plug-in's convention.
    PremultipliedImage shown();

private:
    HostSession& session_;
    HostTarget target_;
    HostTarget::Format format_;
    void* handle_ = nullptr;
};

}  // namespace oruhost

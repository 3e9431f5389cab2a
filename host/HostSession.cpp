/*
 * Drives one plug-in through its life as a host would, while a CallMonitor observes the calls. A
 * session is opened on its own, a shared or the current context, then started; instances are
 * created, set, rendered and read back, and close() tears both down and gives the verdict. Before
 * an instance calls its plug-in it binds its target and tells the monitor, so the GL state and the
 * expected binding stay in step. Instances refer to their session and must be destroyed before it.
 */
#include "HostSession.h"

#include "CrashLine.h"

#include <algorithm>
#include <cmath>
#include <iostream>

namespace oruhost {

using namespace ffgl;

namespace {

// One stream for the whole process, since the callback carries only text: the session attached
// last receives the lines of all plug-ins. It must outlive every plug-in that may still log.
std::ostream* gPluginLog = nullptr;

// Plug-ins log through this; the text is theirs, so it is escaped.
void logFromPlugin(char* text) {
    if (!text || !gPluginLog) return;
    std::string line(text);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    std::string safe;
    // The loop variable is unsigned so that UTF-8 bytes from 0x80 up are not taken for negative
    // control codes; they pass unchanged, while inner line breaks and escape codes become '?'.
    for (unsigned char c : line) safe += (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
    *gPluginLog << "plug-in log: " << safe << "\n";
}

}  // namespace

HostBinding currentHostBinding() {
    HostBinding b;
    GLint fbo = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &fbo);
    b.framebuffer = static_cast<GLuint>(fbo);
    glGetIntegerv(GL_VIEWPORT, b.viewport.data());
    return b;
}

// Card i uses variant i, so a plug-in that swaps or repeats its inputs shows it. On failure the
// vector keeps the textures made so far, the failed one last.
bool uploadTestCards(uint32_t count, int width, int height, std::vector<std::unique_ptr<InputTexture>>& textures,
                     std::string& error) {
    textures.clear();
    for (uint32_t i = 0; i < count; ++i) {
        textures.push_back(std::make_unique<InputTexture>());
        if (!textures.back()->upload(makeTestCard(width, height, static_cast<int>(i)), error)) return false;
    }
    return true;
}

Image inputPicture(const InputPictures& pictures, uint32_t index, int width, int height) {
    // Inputs after the first fall back to the first picture when no second is given. With only a
    // second picture, input 0 gets a test card.
    const Image* given = index == 0 ? pictures.first : (pictures.second ? pictures.second : pictures.first);
    if (!given) return makeTestCard(width, height, static_cast<int>(index));
    // Returning early avoids the 8-bit premultiplied round trip, which loses colour at low alpha:
    // 200 at alpha 10 is stored as 8 and would come back as 204.
    if (given->width == width && given->height == height) return *given;
    return unpremultiply(resized(premultiply(*given), width, height));
}

std::string secondInputMisfit(uint32_t inputs) {
    return "--in2 is a mixer's second input, and this plug-in takes " + std::to_string(inputs) +
           (inputs == 1 ? " input" : " inputs");
}

// Given pictures keep their own sizes, so the inputs may differ; width and height apply only to
// test cards.
bool uploadInputsAsGiven(uint32_t count, int width, int height, const InputPictures& pictures,
                         std::vector<std::unique_ptr<InputTexture>>& textures, std::string& error) {
    textures.clear();
    for (uint32_t i = 0; i < count; ++i) {
        const Image* given = i == 0 ? pictures.first : (pictures.second ? pictures.second : pictures.first);
        textures.push_back(std::make_unique<InputTexture>());
        if (!textures.back()->upload(given ? *given : makeTestCard(width, height, static_cast<int>(i)), error))
            return false;
    }
    return true;
}

bool uploadInputs(uint32_t count, int width, int height, const InputPictures& pictures,
                  std::vector<std::unique_ptr<InputTexture>>& textures, std::string& error) {
    textures.clear();
    for (uint32_t i = 0; i < count; ++i) {
        textures.push_back(std::make_unique<InputTexture>());
        if (!textures.back()->upload(inputPicture(pictures, i, width, height), error)) return false;
    }
    return true;
}

// fps must not be zero. Time is computed from the frame number rather than summed, so rounding
// does not build up over a long run.
FrameTiming timingForFrame(long long frame, double fps, float bpm) {
    FrameTiming t;
    t.time = static_cast<double>(frame) / fps;
    t.bpm = bpm;
    // Counts four beats to a bar: frame 45 at 30 fps is 1.5 s, which at 120 bpm is 3 beats or 0.75
    // bar, so the phase is 0.75.
    const double bars = t.time * bpm / 60.0 / 4.0;
    t.barPhase = static_cast<float>(bars - std::floor(bars));
    return t;
}

namespace {

// Largest framebuffer side the current context takes.
int contextMaxSide() {
    GLint maxTexture = 0;
    GLint maxViewport[2] = {0, 0};
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture);
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, maxViewport);
    // A target must fit both as a texture and as a viewport, so the smallest limit counts.
    return std::min({maxTexture, maxViewport[0], maxViewport[1]});
}

}  // namespace

std::unique_ptr<HostSession> HostSession::open(const std::string& pluginPath, std::ostream& log, std::string& error,
                                               const HostSession* shared) {
    std::unique_ptr<HostSession> session(new HostSession());
    // A sharing session owns no context: the one it borrows from must outlive it and be current.
    if (shared) {
        session->maxSide_ = shared->maxSide_;
    } else {
        std::string why;
        session->gl_ = HeadlessGL::create(why);
        if (!session->gl_) {
            error = "cannot create an OpenGL 4.1 context: " + why;
            return nullptr;
        }
        session->maxSide_ = contextMaxSide();
    }
    return attach(std::move(session), pluginPath, log, error);
}

std::unique_ptr<HostSession> HostSession::openOnCurrentContext(const std::string& pluginPath, std::ostream& log,
                                                               std::string& error) {
    std::unique_ptr<HostSession> session(new HostSession());
    session->maxSide_ = contextMaxSide();
    return attach(std::move(session), pluginPath, log, error);
}

std::unique_ptr<HostSession> HostSession::attach(std::unique_ptr<HostSession> session, const std::string& pluginPath,
                                                 std::ostream& log, std::string& error) {
    session->contract_ = std::make_unique<ContextContract>();
    session->monitor_ = std::make_unique<CallMonitor>(*session->contract_, &log);
    // Recorded before the plug-in is loaded, so the reference is the host's own state.
    session->monitor_->setHostBinding(currentHostBinding());
    session->module_ = PluginModule::load(pluginPath, error);
    if (!session->module_) return nullptr;
    session->module_->setObserver(session->monitor_.get());
    // Set before the callback is handed over, because the plug-in may log at once.
    gPluginLog = &log;
    session->module_->setLogCallback(logFromPlugin);
    return session;
}

// finish() covers a session that was started but not closed. The callback is withdrawn while the
// library is still loaded.
HostSession::~HostSession() {
    finish();
    if (module_) module_->setLogCallback(nullptr);
    // Unload before the context goes: a plug-in may still hold GL names.
    module_.reset();
}

bool HostSession::start(std::string& error) {
    const PluginInfoStruct* info = module_->info();
    if (!info) {
        error = "the plug-in answered GET_INFO with failure";
        return false;
    }
    // shown() depends on this, so start() must succeed before a frame is read through it.
    colour_ = colourConvention(*info);
    if (!module_->initialise()) {
        error = "the plug-in answered INITIALISE_V2 with failure";
        return false;
    }
    // Set only on success, so finish() never deinitialises a plug-in that refused to start.
    started_ = true;
    return true;
}

bool HostSession::finish() {
    if (!started_) return true;
    // Cleared before the call, so close() followed by the destructor deinitialises only once, even
    // after a refusal.
    started_ = false;
    return module_->deinitialise();
}

uint32_t HostSession::inputCount() {
    const PluginInfoStruct* info = module_->info();
    uint32_t wanted = 1;
    if (info && info->PluginType == FF_SOURCE) wanted = 0;
    if (info && info->PluginType == FF_MIXER) wanted = 2;
    const uint32_t minimum = module_->pluginCaps(FF_CAP_MINIMUM_INPUT_FRAMES);
    const uint32_t maximum = module_->pluginCaps(FF_CAP_MAXIMUM_INPUT_FRAMES);
    // The maximum can only lower the count given by the type, and the minimum, applied last, wins
    // if the two conflict. An effect starts at 1: a maximum of 0 gives 0, a minimum of 2 gives 2.
    // Minimums above 8 are ignored.
    if (maximum != kFailure && maximum < wanted) wanted = maximum;
    if (minimum != kFailure && minimum > wanted && minimum <= 8) wanted = minimum;
    return wanted;
}

HostInstance::HostInstance(HostSession& session, HostTarget::Format format) : session_(session), format_(format) {}

HostInstance::~HostInstance() {
    // Comes before the target's release because deinstantiating binds that target.
    destroy();
    // Deleting a bound framebuffer leaves framebuffer 0 bound: that is the
    // host's binding from now on.
    target_.release();
    session_.monitor().setHostBinding(currentHostBinding());
}

void HostInstance::bind() {
    target_.bind();
    session_.monitor().setHostBinding(target_.binding());
}

// Each object holds one plug-in instance; call destroy() before creating again, since handle_ is
// overwritten.
bool HostInstance::create(int width, int height, std::string& error) {
    if (!target_.allocate(width, height, format_, error)) return false;
    bind();
    FFGLViewportStruct viewport{0, 0, static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
    const int number = crashline::nextInstanceNumber();
    handle_ = session_.module().instantiate(viewport);
    if (handle_) crashline::noteInstance(handle_, number);
    if (!handle_) {
        error = "the plug-in refused INSTANTIATE_GL at " + std::to_string(width) + "x" + std::to_string(height);
        return false;
    }
    return true;
}

bool HostInstance::resize(int width, int height, std::string& error) {
    // The target changes first, so the plug-in hears of the new size with the new framebuffer
    // bound. If it refuses, the target keeps the new size.
    if (!target_.allocate(width, height, format_, error)) return false;
    bind();
    FFGLViewportStruct viewport{0, 0, static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
    if (!session_.module().resize(handle_, viewport)) {
        error = "the plug-in answered RESIZE to " + std::to_string(width) + "x" + std::to_string(height) +
                " with failure";
        return false;
    }
    return true;
}

bool HostInstance::destroy() {
    if (!handle_) return true;
    bind();
    const bool ok = session_.module().deinstantiate(handle_);
    crashline::forgetInstance(handle_);
    // Dropped even after a refusal, so the failure is reported once and never retried by the
    // destructor.
    handle_ = nullptr;
    return ok;
}

bool HostInstance::setParameter(uint32_t index, float value) {
    bind();
    return session_.module().setParameter(handle_, index, value);
}

bool HostInstance::apply(const ParameterSetting& setting) {
    bind();
    return applySetting(session_.module(), handle_, setting);
}

bool HostInstance::renderFrame(const FrameTiming& timing, const std::vector<InputTexture*>& inputs) {
    bind();
    PluginModule& module = session_.module();
    module.setTime(handle_, timing.time);
    module.setBeatInfo(handle_, timing.bpm, timing.barPhase);
    std::vector<FFGLTextureStruct*> records;
    // The plug-in gets pointers to the textures' own records, so the inputs must be non-null and
    // stay alive through process().
    for (InputTexture* input : inputs) records.push_back(&input->record());
    target_.clear();
    ProcessOpenGLStruct process{};
    process.numInputTextures = static_cast<uint32_t>(records.size());
    process.inputTextures = records.empty() ? nullptr : records.data();
    // Lets the plug-in return to the host's framebuffer after passes into its own.
    process.HostFBO = target_.binding().framebuffer;
    return module.process(handle_, process);
}

PremultipliedImage HostInstance::shown() {
    PremultipliedImage image = target_.read();
    toPremultiplied(image, session_.colour().output);
    return image;
}

bool HostSession::close(HostInstance& instance, std::string& error) {
    bool ok = instance.destroy();
    // finish() stands first so that it runs even when the instance refused; the other order would
    // skip it.
    ok = finish() && ok;
    monitor_->printRepeats(std::cerr);
    if (!ok) {
        error = "the plug-in refused DEINSTANTIATE_GL or DEINITIALISE";
        return false;
    }
    // Asked after teardown, so breaches during the final calls count too.
    if (!monitor_->clean()) {
        error = "the plug-in broke the GL context contract (see above)";
        return false;
    }
    return true;
}

}  // namespace oruhost

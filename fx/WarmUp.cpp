/*
 * Keeps what a round of set-up draws needs: small framebuffers listed by format, and the host's
 * bindings and viewport. The constructor records the host's state, make() fills the two lists on
 * demand, and the destructor empties them and puts the host's state back, so the kit has to be
 * destroyed on the context it was made on. Apart from the instances, one process-wide set
 * remembers which kinds of warm-up were already asked for.
 */
#include "WarmUp.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

#include "platform/Platform.h"

namespace fx {

WarmUp::WarmUp(std::vector<GLenum> hostFormats, bool drawing) : hostFormats_(std::move(hostFormats)), draw_(drawing) {
    // RGBA8 comes first and is not repeated: a host list of RGBA16F alone gives RGBA8, RGBA16F.
    inputFormats_.push_back(GL_RGBA8);
    for (GLenum f : hostFormats_)
        if (std::find(inputFormats_.begin(), inputFormats_.end(), f) == inputFormats_.end()) inputFormats_.push_back(f);
    GLint draw = 0, read = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
    hostDraw_ = static_cast<GLuint>(draw);
    hostRead_ = static_cast<GLuint>(read);
    GLint v[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, v);
    host_ = Viewport{v[0], v[1], v[2], v[3]};
}

WarmUp::~WarmUp() {
    for (auto* list : {&pictures_, &targets_})
        for (auto& entry : *list) entry.second->Release();
    // Bound after the releases, since deleting a bound framebuffer resets its binding to 0.
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, hostDraw_);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, hostRead_);
    host_.restore();
}

ffglex::FFGLFBO* WarmUp::make(std::vector<std::pair<GLenum, std::unique_ptr<ffglex::FFGLFBO>>>& list, GLenum format) {
    // A format that failed keeps its unallocated entry, so later calls return null without trying
    // again.
    for (auto& entry : list)
        if (entry.first == format) return entry.second->IsAllocated() ? entry.second.get() : nullptr;
    // The list holds pointers to the framebuffers, so one already handed out stays valid when the
    // list grows.
    list.emplace_back(format, std::make_unique<ffglex::FFGLFBO>());
    ffglex::FFGLFBO& fbo = *list.back().second;
    if (!fbo.Initialise(kSide, kSide, format)) return nullptr;
    clearTarget(fbo, hostDraw_);
    // clearTarget binds one framebuffer for both; the host's read one comes back too.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, hostRead_);
    return &fbo;
}

// Pictures and targets are separate even for one format, so a pass can read the one while it draws
// into the other.
const ffglex::FFGLFBO* WarmUp::picture(GLenum format) { return make(pictures_, format); }
ffglex::FFGLFBO* WarmUp::target(GLenum format) { return make(targets_, format); }

GLenum WarmUp::boundFormat() {
    GLint fbo = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &fbo);
    if (fbo == 0) return 0;
    GLint type = GL_NONE;
    glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                          GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &type);
    // Asked first because the queries below raise a GL error when nothing is attached.
    if (type == GL_NONE) return 0;
    GLint component = GL_NONE, red = 0, alpha = 0;
    glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                          GL_FRAMEBUFFER_ATTACHMENT_COMPONENT_TYPE, &component);
    glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                          GL_FRAMEBUFFER_ATTACHMENT_RED_SIZE, &red);
    glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                          GL_FRAMEBUFFER_ATTACHMENT_ALPHA_SIZE, &alpha);
    // A format without alpha counts as unknown, and so does one that matches no row below, such as
    // RGB10_A2 with its 10 bits of red.
    if (alpha == 0) return 0;
    if (component == GL_FLOAT && red == 16) return GL_RGBA16F;
    if (component == GL_FLOAT && red == 32) return GL_RGBA32F;
    if (component == GL_UNSIGNED_NORMALIZED && red == 8) return GL_RGBA8;
    if (component == GL_UNSIGNED_NORMALIZED && red == 16) return GL_RGBA16;
    return 0;
}

bool WarmUp::firstOfItsKind(const std::string& program, const std::vector<GLenum>& formats,
                            const std::vector<int>& more) {
    uint64_t h = 1469598103934665603ull;  // FNV-1a
    for (const char c : program) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    // The context by its handle, not by the id an instance holds: the id
    // retires with the last instance, and the context's compiled code stays.
    std::string key = std::to_string(reinterpret_cast<uintptr_t>(platform::currentGLContext())) + "/" +
                      std::to_string(h);
    for (GLenum f : formats) key += "/" + std::to_string(f);
    // The extra slash keeps the lists apart: formats {1} with more {2} ends in "/1//2", formats
    // {1, 2} with nothing more in "/1/2/".
    key += "/";
    for (int m : more) key += "/" + std::to_string(m);
    static std::mutex mutex;
    static std::set<std::string> done;
    std::lock_guard<std::mutex> lock(mutex);
    // insert() tests and records in one step under the lock, so of two threads with the same key
    // just one gets true.
    return done.insert(key).second;
}

std::vector<GLenum> WarmUp::hostFormatsFor(GLenum bound) {
    if (bound != 0) return {bound};
    return {GL_RGBA8, GL_RGBA16F};
}

}  // namespace fx

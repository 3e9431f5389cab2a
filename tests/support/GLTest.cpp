/*
 * Gives tests one headless GL context per process and the host side of a draw: padded input
 * textures, an output framebuffer with float read-back, and checks around a piece of code.
 * Constructing a texture, target or guard calls requireGL() first, so a test need not set up GL
 * itself. Code under test runs inside ContractGuard::around(), after setHost() has bound the
 * output and told the monitor what is bound.
 */
#include "GLTest.h"

#include <cmath>
#include <cstdlib>
#include <string>

namespace orutest {

namespace {
// Returns a reference so that requireGL() can fill the pointer; the function-local static then
// keeps the context until the process exits.
std::unique_ptr<oruhost::HeadlessGL>& context() {
    static std::unique_ptr<oruhost::HeadlessGL> gl;
    return gl;
}

// Clamps before scaling, so values outside 0 to 1 cannot wrap in the cast, and fmax turns a NaN
// into 0. Halves round up: 0.5 gives 127.5, stored as 128.
uint8_t toByte(float v) {
    const float c = std::fmin(std::fmax(v, 0.0f), 1.0f);
    return static_cast<uint8_t>(std::lround(c * 255.0f));
}
}  // namespace

void requireGL() {
    if (context()) return;
    std::string error;
    context() = oruhost::HeadlessGL::create(error);
    if (!context()) {
        std::fprintf(stderr, "no headless GL context: %s\n", error.c_str());
        std::abort();
    }
    // A leg of the suite names the driver it means to test (the test
    // command's zink leg does): a silent fall-back to another is a failure.
    const char* wanted = std::getenv("ORU_GL_RENDERER");
    const GLubyte* renderer = glGetString(GL_RENDERER);
    const std::string name = renderer ? reinterpret_cast<const char*>(renderer) : "";
    // An unset or empty variable accepts whichever renderer came up. A null renderer string became
    // an empty name above, so it fails any name asked for.
    if (wanted && *wanted && name.find(wanted) == std::string::npos) {
        std::fprintf(stderr, "the GL renderer is '%s', not the '%s' this run asks for\n", name.c_str(), wanted);
        std::abort();
    }
}

HostTexture::HostTexture(int width, int height, int hwWidth, int hwHeight, const std::vector<RGBA>& texels)
    : width_(width), height_(height), hwWidth_(hwWidth), hwHeight_(hwHeight) {
    requireGL();
    std::vector<uint8_t> bytes(static_cast<size_t>(hwWidth * hwHeight) * 4, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const RGBA& t = texels[static_cast<size_t>(y * width + x)];
            // Source rows are `width` long, destination rows `hwWidth`. With width 2 and hwWidth
            // 4, texel (1, 1) is read from index 3 and written at byte 20; the padding keeps its
            // zeros.
            uint8_t* p = &bytes[static_cast<size_t>(y * hwWidth + x) * 4];
            p[0] = toByte(t.r);
            p[1] = toByte(t.g);
            p[2] = toByte(t.b);
            p[3] = toByte(t.a);
        }
    hold_ = ffglex::holdContext();
    texture_.allocate(hwWidth, hwHeight, GL_RGBA8, bytes.data());
}

HostTexture::~HostTexture() {
    // The texture goes while the hold still keeps its context; the reverse order could retire the
    // context first.
    texture_.release();
    ffglex::releaseContext(hold_);
}

HostTarget::HostTarget(int width, int height, GLenum format) : width_(width), height_(height) {
    requireGL();
    glGenTextures(1, &texture_);
    glBindTexture(GL_TEXTURE_2D, texture_);
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format), width, height, 0, GL_RGBA,
                 format == GL_RGBA8 ? GL_UNSIGNED_BYTE : GL_FLOAT, nullptr);
    // With only level 0 allocated, the default mipmapped minifying filter would leave the texture
    // incomplete for sampling.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenFramebuffers(1, &fbo_);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_, 0);
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

HostTarget::~HostTarget() {
    glDeleteFramebuffers(1, &fbo_);
    glDeleteTextures(1, &texture_);
}

void HostTarget::bindAsHost() const {
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    glViewport(0, 0, width_, height_);
}

void HostTarget::clear(RGBA c) const {
    bindAsHost();
    glClearColor(c.r, c.g, c.b, c.a);
    glClear(GL_COLOR_BUFFER_BIT);
    glClearColor(0, 0, 0, 0);
}

// RGBA is four consecutive floats, so GL writes straight into the vector, and RGBA8 texels arrive
// as 0 to 1. The caller's read binding is put back afterwards.
std::vector<RGBA> HostTarget::read() const {
    std::vector<RGBA> out(static_cast<size_t>(width_ * height_));
    GLint previous = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
    glReadPixels(0, 0, width_, height_, GL_RGBA, GL_FLOAT, out.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous));
    return out;
}

ContractGuard::ContractGuard() {
    requireGL();
    contract_ = std::make_unique<oruhost::ContextContract>();
    // The monitor is built on the contract, so the contract must exist first; as the later member,
    // the monitor is also destroyed first.
    monitor_ = std::make_unique<oruhost::CallMonitor>(*contract_, nullptr);
}

void ContractGuard::setHost(const HostTarget& target) { setHost(target.fbo(), target.width(), target.height()); }

void ContractGuard::setHost(GLuint fbo, int width, int height) {
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glViewport(0, 0, width, height);
    oruhost::HostBinding b;
    b.framebuffer = fbo;
    b.viewport = {0, 0, width, height};
    // The monitor gets the same framebuffer and viewport as were just bound, so both must change
    // together.
    monitor_->setHostBinding(b);
}

void ContractGuard::around(const std::string& label, const std::function<void()>& code) {
    const std::vector<oruhost::Violation> broken = monitor_->around(label, code);
    // Each violation is reported as a separate non-fatal failure, so the test carries on and shows
    // them all.
    for (const auto& v : broken) ADD_FAILURE() << label << " broke the context contract: " << v.name << " " << v.detail;
}

}  // namespace orutest

#include "GLErrors.h"

#include "GL.h"

namespace ffglex {

namespace {

// The codes a host's own mistakes raise, each with a call that raises it
// again and changes nothing else. Out of memory cannot be raised on purpose.
struct Raiser {
    GLenum code;
    void (*raise)();
};
const Raiser kRaisers[] = {
    {GL_INVALID_ENUM, [] { (void)glIsEnabled(GL_NONE); }},
    {GL_INVALID_VALUE, [] { glDeleteTextures(-1, nullptr); }},
    {GL_INVALID_OPERATION,
     [] {
         GLuint unused = 0;
         glGetQueryObjectuiv(0, GL_QUERY_RESULT_AVAILABLE, &unused);
     }},
};
constexpr int kRaiserCount = static_cast<int>(sizeof(kRaisers) / sizeof(kRaisers[0]));

// Bounded: a lost context may report errors for ever.
template <typename Each>
void drain(Each each) {
    for (int i = 0; i < 16; ++i) {
        const GLenum e = glGetError();
        if (e == GL_NO_ERROR) return;
        each(e);
    }
}

}  // namespace

GLErrorScope::GLErrorScope() {
    drain([this](GLenum e) {
        for (int k = 0; k < kRaiserCount; ++k)
            if (kRaisers[k].code == e) host_ |= 1u << k;
    });
}

bool GLErrorScope::failed() {
    drain([this](GLenum) { ours_ = true; });
    return ours_;
}

GLErrorScope::~GLErrorScope() {
    failed();
    for (int k = 0; k < kRaiserCount; ++k)
        if (host_ & (1u << k)) kRaisers[k].raise();
}

}  // namespace ffglex

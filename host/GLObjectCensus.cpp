#include "GLObjectCensus.h"

#include <GL/glew.h>

#include <vector>

namespace oruhost {

namespace {

// Past the names of any sane plug-in and host together; a few hundred
// thousand cheap queries.
constexpr GLuint kLastName = 16384;

struct Kind {
    const char* one;
    const char* many;
    GLboolean(GLAPIENTRY* is)(GLuint);
};

// Wrappers, so the GLEW pointers are read when called, not when the table is made.
const std::array<Kind, GLObjectCensus::kKinds>& kinds() {
    static const std::array<Kind, GLObjectCensus::kKinds> table{{
        {"texture", "textures", [](GLuint n) -> GLboolean { return glIsTexture(n); }},
        {"buffer", "buffers", [](GLuint n) -> GLboolean { return glIsBuffer(n); }},
        {"framebuffer", "framebuffers", [](GLuint n) -> GLboolean { return glIsFramebuffer(n); }},
        {"renderbuffer", "renderbuffers", [](GLuint n) -> GLboolean { return glIsRenderbuffer(n); }},
        {"vertex array", "vertex arrays", [](GLuint n) -> GLboolean { return glIsVertexArray(n); }},
        {"program", "programs", [](GLuint n) -> GLboolean { return glIsProgram(n); }},
        {"shader", "shaders", [](GLuint n) -> GLboolean { return glIsShader(n); }},
        {"sampler", "samplers", [](GLuint n) -> GLboolean { return glIsSampler(n); }},
        {"query", "queries", [](GLuint n) -> GLboolean { return glIsQuery(n); }},
        {"transform feedback", "transform feedbacks", [](GLuint n) -> GLboolean { return glIsTransformFeedback(n); }},
        {"program pipeline", "program pipelines", [](GLuint n) -> GLboolean { return glIsProgramPipeline(n); }},
    }};
    return table;
}

}  // namespace

GLObjectCensus GLObjectCensus::take() {
    GLObjectCensus census;
    for (size_t k = 0; k < kKinds; ++k) {
        for (GLuint name = 1; name <= kLastName; ++name) {
            if (kinds()[k].is(name)) ++census.live[k];
        }
    }
    // Asking about a name is never an error, but leave the queue as found.
    while (glGetError() != GL_NO_ERROR) {
    }
    return census;
}

std::string GLObjectCensus::growth(const GLObjectCensus& before, const GLObjectCensus& after) {
    std::string text;
    for (size_t k = 0; k < kKinds; ++k) {
        if (after.live[k] <= before.live[k]) continue;
        const size_t n = after.live[k] - before.live[k];
        if (!text.empty()) text += ", ";
        text += std::to_string(n) + " " + (n == 1 ? kinds()[k].one : kinds()[k].many);
    }
    return text;
}

}  // namespace oruhost

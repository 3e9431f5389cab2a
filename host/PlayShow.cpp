/*
 * Puts a rendered picture into the window in one of two ways, chosen by colour_. Premultiplied
 * output needs no GL objects; straight output goes through the program, vertex array and sampler
 * that create builds and the destructor deletes. create must therefore have succeeded before draw
 * is used for straight output, and the GL context must still be current when the object is
 * destroyed.
 */
#include "PlayShow.h"

#include "PlayShowShaders.h"

#include <string>

namespace oruhost {

namespace {

// A shader that fails to compile is still returned: the link then fails in create, which reports
// the text left in log.
GLuint compile(GLenum type, const char* body, std::string& log) {
    const std::string text = std::string("#version 410 core\n") + body;
    const char* source = text.c_str();
    GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char buffer[1024] = {};
        glGetShaderInfoLog(shader, sizeof(buffer), nullptr, buffer);
        log = buffer;
    }
    return shader;
}

}  // namespace

PlayShow::~PlayShow() {
    if (program_) glDeleteProgram(program_);
    if (vao_) glDeleteVertexArrays(1, &vao_);
    if (sampler_) glDeleteSamplers(1, &sampler_);
}

bool PlayShow::create(std::string& error) {
    if (colour_ == OutputColour::Premultiplied) return true;
    std::string log;
    const GLuint vs = compile(GL_VERTEX_SHADER, kPlayShowVS, log);
    const GLuint fs = compile(GL_FRAGMENT_SHADER, kPlayShowFS, log);
    program_ = glCreateProgram();
    glAttachShader(program_, vs);
    glAttachShader(program_, fs);
    glLinkProgram(program_);
    // An attached shader is only marked for deletion and goes when the program does, so neither
    // name has to be kept.
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint linked = 0;
    glGetProgramiv(program_, GL_LINK_STATUS, &linked);
    if (!linked) {
        error = "cannot build the program that shows straight colour: " + log;
        return false;
    }
    glGenVertexArrays(1, &vao_);
    // A name becomes an object when first bound: made one now, before the
    // plug-in's objects are counted.
    glBindVertexArray(vao_);
    glBindVertexArray(0);
    glGenSamplers(1, &sampler_);
    glSamplerParameteri(sampler_, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glSamplerParameteri(sampler_, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glSamplerParameteri(sampler_, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(sampler_, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return true;
}

void PlayShow::draw(const HostTarget& target, int x, int y, int width, int height) {
    if (colour_ == OutputColour::Premultiplied) {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, target.binding().framebuffer);
        const bool oneToOne = width == target.width() && height == target.height();
        // At equal sizes, say 640x360 to 640x360, nearest copies each pixel unchanged; 1280x720
        // into 640x360 needs the linear filter.
        glBlitFramebuffer(0, 0, target.width(), target.height(), x, y, x + width, y + height, GL_COLOR_BUFFER_BIT,
                          oneToOne ? GL_NEAREST : GL_LINEAR);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        return;
    }
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    glViewport(x, y, width, height);
    glUseProgram(program_);
    glUniform1i(glGetUniformLocation(program_, "picture"), 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, target.colourTexture());
    // The sampler overrides the texture's own filter and wrap settings, so those stay untouched.
    // Left bound, it would also override the next texture used on unit 0.
    glBindSampler(0, sampler_);
    glBindVertexArray(vao_);
    // No attributes are set up, but a core context refuses to draw without a vertex array bound.
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
    glBindSampler(0, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glUseProgram(0);
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
}

}  // namespace oruhost

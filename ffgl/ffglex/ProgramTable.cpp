#include "ProgramTable.h"

#include <list>
#include <mutex>

#include "FFGLShader.h"
#include "platform/Platform.h"

namespace ffglex {

namespace {

struct Entry {
    platform::GLContextHandle context;
    std::string vertex, geometry, fragment;
    GLuint program;
    int refs;
};

std::mutex& tableMutex() {
    static std::mutex m;
    return m;
}
std::list<Entry>& table() {
    static std::list<Entry> t;
    return t;
}

std::string infoLog(GLuint object, bool isProgram) {
    GLint len = 0;
    if (isProgram)
        glGetProgramiv(object, GL_INFO_LOG_LENGTH, &len);
    else
        glGetShaderiv(object, GL_INFO_LOG_LENGTH, &len);
    if (len <= 1) return std::string();
    std::string log(static_cast<size_t>(len), '\0');
    GLsizei written = 0;
    if (isProgram)
        glGetProgramInfoLog(object, len, &written, &log[0]);
    else
        glGetShaderInfoLog(object, len, &written, &log[0]);
    log.resize(static_cast<size_t>(written));
    return log;
}

GLuint compileStage(GLenum stage, const std::string& text, const char* errorPrefix) {
    const GLuint shader = glCreateShader(stage);
    if (!shader) return 0;
    const char* src = text.c_str();
    const GLint length = static_cast<GLint>(text.size());
    glShaderSource(shader, 1, &src, &length);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        logShaderError(errorPrefix, infoLog(shader, false));
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

GLuint compileProgram(const ProgramSources& s) {
    const GLuint vs = compileStage(GL_VERTEX_SHADER, s.vertex, "Vertex Shader error: ");
    if (!vs) return 0;
    GLuint gs = 0;
    if (!s.geometry.empty()) {
        gs = compileStage(GL_GEOMETRY_SHADER, s.geometry, "Geometry Shader error: ");
        if (!gs) {
            glDeleteShader(vs);
            return 0;
        }
    }
    const GLuint fs = compileStage(GL_FRAGMENT_SHADER, s.fragment, "Fragment Shader error: ");
    if (!fs) {
        glDeleteShader(vs);
        if (gs) glDeleteShader(gs);
        return 0;
    }
    GLuint program = glCreateProgram();
    if (program) {
        glAttachShader(program, vs);
        if (gs) glAttachShader(program, gs);
        glAttachShader(program, fs);
        glLinkProgram(program);
        GLint ok = GL_FALSE;
        glGetProgramiv(program, GL_LINK_STATUS, &ok);
        if (ok != GL_TRUE) {
            logShaderError("Fragment Shader error: ", infoLog(program, true));
            glDeleteProgram(program);
            program = 0;
        } else {
            glDetachShader(program, vs);
            if (gs) glDetachShader(program, gs);
            glDetachShader(program, fs);
        }
    }
    glDeleteShader(vs);
    if (gs) glDeleteShader(gs);
    glDeleteShader(fs);
    return program;
}

}  // namespace

GLuint acquireProgram(const ProgramSources& sources) {
    const platform::GLContextHandle context = platform::currentGLContext();
    std::lock_guard<std::mutex> lock(tableMutex());
    auto& t = table();
    for (auto it = t.begin(); it != t.end(); ++it) {
        if (it->context != context || it->vertex != sources.vertex || it->geometry != sources.geometry ||
            it->fragment != sources.fragment)
            continue;
        if (glIsProgram(it->program) == GL_TRUE) {
            ++it->refs;
            return it->program;
        }
        // The host deleted it or the context was recreated with the same
        // handle: forget the stale entry and compile afresh.
        t.erase(it);
        break;
    }
    const GLuint program = compileProgram(sources);
    if (program) t.push_back(Entry{context, sources.vertex, sources.geometry, sources.fragment, program, 1});
    return program;
}

void releaseProgram(GLuint program) {
    if (!program) return;
    const platform::GLContextHandle context = platform::currentGLContext();
    std::lock_guard<std::mutex> lock(tableMutex());
    auto& t = table();
    for (auto it = t.begin(); it != t.end(); ++it) {
        if (it->context != context || it->program != program) continue;
        if (--it->refs <= 0) {
            glDeleteProgram(program);
            t.erase(it);
        }
        return;
    }
}

std::size_t programTableSize() {
    std::lock_guard<std::mutex> lock(tableMutex());
    return table().size();
}

}  // namespace ffglex

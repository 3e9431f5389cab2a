/*
 * Takes a share of a program from the program table and sends uniform values to it. Compile may
 * return with the link still pending; until something needs the program, the Set overloads only
 * queue their values through send. The first call that needs it goes through finish, which waits
 * for the link and replays the queue. Share, queue and cached locations all belong to one program,
 * so FreeGLResources resets them together.
 */
#include "FFGLShader.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "ProgramTable.h"
#include "platform/Platform.h"

namespace ffglex {

void logShaderError(const char* prefix, const std::string& log) {
    const std::string line = std::string(prefix) + log + "\n";
    platform::debugOutput(line.c_str());
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}

bool FFGLShader::Compile(const std::string& vertexText, const std::string& fragmentText) {
    return Compile(vertexText, std::string(), fragmentText);
}

bool FFGLShader::Compile(const std::string& vertexText, const std::string& geometryText,
                         const std::string& fragmentText) {
    // Lets go before acquiring, so recompiling the same texts as their only holder builds a new
    // program instead of reusing the old one.
    FreeGLResources();
    share_ = acquireProgram(ProgramSources{vertexText, geometryText, fragmentText});
    return share_.program != 0;
}

void FFGLShader::FreeGLResources() {
    // A pending program is let go unwaited: deleting it is all GL needs.
    releaseProgram(share_);
    // Cleared because releaseProgram leaves the share as it was: a second call would otherwise
    // drop another holder's reference.
    share_ = ProgramShare{};
    queued_.clear();
    locations_.clear();
}

bool FFGLShader::finish() const {
    if (!share_.pending) return share_.program != 0;
    const bool ok = finishProgram(share_);
    std::vector<Queued> queued;
    // Emptied on failure too, where the values are dropped. finishProgram has cleared `pending` by
    // now, so the replayed sends reach GL instead of queueing again.
    queued.swap(queued_);
    if (ok) {
        // The values wait for the program, not for one another: send them in order.
        FFGLShader& self = const_cast<FFGLShader&>(*this);
        for (const Queued& q : queued) self.send(q.name.c_str(), q.kind, q.count, q.bits);
    }
    return ok;
}

GLint FFGLShader::GetUniformLocation(const char* name) {
    if (!finish()) return -1;
    auto it = locations_.find(name);
    if (it != locations_.end()) return it->second;
    const GLint loc = glGetUniformLocation(share_.program, name);
    // A missing name is kept as -1, so it costs one GL query too.
    locations_.emplace(name, loc);
    return loc;
}

namespace {
enum : int { kInt = 1, kFloat = 2 };

// T must be 32 bits wide, with at most four values. Slots past the last value stay unset, so
// readers must stop at the count.
template <typename T>
void toBits(std::initializer_list<T> values, uint32_t bits[4]) {
    int n = 0;
    for (T v : values) std::memcpy(&bits[n++], &v, sizeof(uint32_t));
}
}  // namespace

// glProgramUniform* needs 4.1, which every host has, and leaves the bound
// program alone. A value the program already holds is not sent again: the
// framework gives most uniforms the same value frame after frame.
void FFGLShader::send(const char* name, int kind, int count, const uint32_t* bits) {
    if (share_.pending) {
        // Asking for a location would wait for the link.
        Queued q{name, kind, count, {0, 0, 0, 0}};
        for (int i = 0; i < count; ++i) q.bits[i] = bits[i];
        queued_.push_back(std::move(q));
        return;
    }
    const GLint loc = GetUniformLocation(name);
    if (loc < 0) return;
    // The record is shared by the holders of the program, so the comparison is with the value any
    // of them sent last. It compares bits and kind: an int 1 after a float 1.0 is sent.
    if (share_.uniforms && !share_.uniforms->change(loc, kind, bits, count)) return;
    float f[4];
    std::memcpy(f, bits, sizeof(uint32_t) * static_cast<size_t>(count));
    const GLuint p = share_.program;
    if (kind == kInt) {
        GLint i;
        std::memcpy(&i, bits, sizeof(i));
        glProgramUniform1i(p, loc, i);
    } else if (count == 1) {
        glProgramUniform1f(p, loc, f[0]);
    } else if (count == 2) {
        glProgramUniform2f(p, loc, f[0], f[1]);
    } else if (count == 3) {
        glProgramUniform3f(p, loc, f[0], f[1], f[2]);
    } else {
        glProgramUniform4f(p, loc, f[0], f[1], f[2], f[3]);
    }
}

void FFGLShader::Set(const char* name, int value) {
    uint32_t bits[4];
    toBits({value}, bits);
    send(name, kInt, 1, bits);
}
void FFGLShader::Set(const char* name, float value) {
    uint32_t bits[4];
    toBits({value}, bits);
    send(name, kFloat, 1, bits);
}
void FFGLShader::Set(const char* name, float x, float y) {
    uint32_t bits[4];
    toBits({x, y}, bits);
    send(name, kFloat, 2, bits);
}
void FFGLShader::Set(const char* name, float x, float y, float z) {
    uint32_t bits[4];
    toBits({x, y, z}, bits);
    send(name, kFloat, 3, bits);
}
void FFGLShader::Set(const char* name, float x, float y, float z, float w) {
    uint32_t bits[4];
    toBits({x, y, z, w}, bits);
    send(name, kFloat, 4, bits);
}

}  // namespace ffglex

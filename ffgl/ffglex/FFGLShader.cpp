/*
 * Borrows a linked program from the program table and sends it uniform values. Nothing is sent
 * until Compile succeeds. Each Set then finds the name's location, asks the share's uniform record
 * whether the value is new, and calls GL only if so. FreeGLResources hands the share back and
 * forgets the locations.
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
    // The old share goes first, so a failed compile leaves the shader not ready instead of on its
    // former program.
    FreeGLResources();
    share_ = acquireProgram(ProgramSources{vertexText, geometryText, fragmentText});
    return share_.program != 0;
}

void FFGLShader::FreeGLResources() {
    releaseProgram(share_);
    share_ = ProgramShare{};
    // Locations hold for one linked program; kept longer, they could address a different uniform
    // in the next.
    locations_.clear();
}

GLint FFGLShader::GetUniformLocation(const char* name) {
    if (!share_.program) return -1;
    auto it = locations_.find(name);
    if (it != locations_.end()) return it->second;
    const GLint loc = glGetUniformLocation(share_.program, name);
    // A miss is stored too, so an unknown name costs one GL query per program.
    locations_.emplace(name, loc);
    return loc;
}

namespace {
enum : int { kInt = 1, kFloat = 2 };

template <typename T>
bool changed(const ProgramShare& share, GLint loc, int kind, std::initializer_list<T> values) {
    // Unknown names and a shader without a program both arrive as -1 and stop here.
    if (loc < 0) return false;
    if (!share.uniforms) return true;
    uint32_t bits[4] = {0, 0, 0, 0};
    int n = 0;
    // Raw bits let ints and floats share one record: 1.0f goes in as 0x3F800000, the int 1 as 1. T
    // must be four bytes wide, with at most four values.
    for (T v : values) std::memcpy(&bits[n++], &v, sizeof(uint32_t));
    return share.uniforms->change(loc, kind, bits, n);
}
}  // namespace

// glProgramUniform* needs 4.1, which every host has, and leaves the bound
// program alone. A value the program already holds is not sent again: the
// framework gives most uniforms the same value frame after frame.
void FFGLShader::Set(const char* name, int value) {
    const GLint loc = GetUniformLocation(name);
    if (changed(share_, loc, kInt, {value})) glProgramUniform1i(share_.program, loc, value);
}
void FFGLShader::Set(const char* name, float value) {
    const GLint loc = GetUniformLocation(name);
    if (changed(share_, loc, kFloat, {value})) glProgramUniform1f(share_.program, loc, value);
}
void FFGLShader::Set(const char* name, float x, float y) {
    const GLint loc = GetUniformLocation(name);
    if (changed(share_, loc, kFloat, {x, y})) glProgramUniform2f(share_.program, loc, x, y);
}
void FFGLShader::Set(const char* name, float x, float y, float z) {
    const GLint loc = GetUniformLocation(name);
    if (changed(share_, loc, kFloat, {x, y, z})) glProgramUniform3f(share_.program, loc, x, y, z);
}
void FFGLShader::Set(const char* name, float x, float y, float z, float w) {
    const GLint loc = GetUniformLocation(name);
    if (changed(share_, loc, kFloat, {x, y, z, w})) glProgramUniform4f(share_.program, loc, x, y, z, w);
}

}  // namespace ffglex
